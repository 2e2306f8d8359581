/*
 * Serves SVG icons to QML, recoloured on request: the id is split into a file name and a colour,
 * and IconUtils does the drawing.
 */
#include "svgimageprovider.h"

#include "iconutils.h"

#include <QLoggingCategory>

namespace TWC::Ui {

Q_LOGGING_CATEGORY(lcSvgImageProvider, "quillmere.gui.svgimageprovider", QtInfoMsg)

SvgImageProvider::SvgImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QImage SvgImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    // The id "folder.svg/red" gives that file in red and "folder.svg" alone gives black, while an
    // empty id or one of slashes only leaves no parts.
    const QStringList parts = id.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        qCWarning(lcSvgImageProvider) << "Image id is incorrect!" << id;
        return {};
    }
    const QString fileName = parts.first();
    const QColor color = parts.size() > 1 ? QColor(parts.at(1)) : QColor(Qt::black);
    // Theme file names only: nothing that climbs out of the theme folder.
    if (fileName.isEmpty() || !color.isValid() || fileName == QLatin1String("..")) {
        qCWarning(lcSvgImageProvider) << "Image id is incorrect!" << id;
        return {};
    }
    // A size without a positive width and height becomes 64x64 before drawing; a null pointer is
    // passed on as it is.
    if (size && (size->width() <= 0 || size->height() <= 0))
        *size = QSize(64, 64);
    return IconUtils::createSvgImageWithCustomColor(fileName, color, size, requestedSize);
}

} // namespace TWC::Ui
