#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace kit {

// The program's artwork is drawn as SVG and compiled in as resources; this renders it to the size
// that a control needs.
QPixmap ArtworkPixmap(const QString& resourcePath, QSize size);
QIcon ArtworkIcon(const QString& resourcePath, QSize size);

}  // namespace kit
