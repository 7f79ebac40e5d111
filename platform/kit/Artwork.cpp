/*
 * Renders compiled-in SVG resources into pixmaps and icons of a requested size, with ArtworkIcon
 * wrapping ArtworkPixmap's result.
 */
#include "Artwork.h"

#include <QPainter>
#include <QSvgRenderer>

namespace kit {

QPixmap ArtworkPixmap(const QString& resourcePath, QSize size)
{
    QPixmap pixmap(size);
    // Cleared first, so the parts the drawing leaves uncovered stay see-through; a resource that
    // fails to load yields a fully transparent image of the requested size.
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(resourcePath);
    if (renderer.isValid()) {
        QPainter painter(&pixmap);
        renderer.render(&painter);
    }
    return pixmap;
}

QIcon ArtworkIcon(const QString& resourcePath, QSize size)
{
    return QIcon(ArtworkPixmap(resourcePath, size));
}

}  // namespace kit
