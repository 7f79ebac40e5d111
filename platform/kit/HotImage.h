#pragma once

#include <QIcon>

class QAbstractButton;

namespace kit {

// An image button of the kit that shows its hot image while the mouse is over it.
void SetHotImage(QAbstractButton& button, const QIcon& image, const QIcon& hotImage);

}  // namespace kit
