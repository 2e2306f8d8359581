#include "iconutils.h"

#include "theme.h"

#include <QFile>
#include <QIcon>
#include <QLoggingCategory>
#include <QPainter>
#include <QSvgRenderer>

namespace TWC::Ui::IconUtils {

Q_LOGGING_CATEGORY(lcIconUtils, "quillmere.gui.iconutils", QtInfoMsg)

namespace {
    QString themePath(const QString &relative) { return QString::fromLatin1(Theme::themePrefix) + relative; }

    // The drawing filled with one colour, keeping its alpha.
    QImage tinted(const QImage &drawing, const QColor &color)
    {
        QImage result(drawing.size(), QImage::Format_ARGB32_Premultiplied);
        result.fill(color);
        QPainter painter(&result);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(0, 0, drawing);
        return result;
    }

    QImage render(QSvgRenderer &renderer, const QSize &size)
    {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        return image;
    }
}

QStringList baseColors()
{
    return { QStringLiteral("black"), QStringLiteral("white"), QStringLiteral("colored") };
}

QImage createSvgImageWithCustomColor(const QString &fileName, const QColor &customColor, QSize *originalSize,
    const QSize &requestedSize)
{
    if (fileName.isEmpty() || !customColor.isValid()) {
        qCWarning(lcIconUtils) << "invalid fileName or customColor";
        return {};
    }
    const QSize size = requestedSize.isValid() ? requestedSize : (originalSize ? *originalSize : requestedSize);

    const QImage ready = loadImageFromThemeColorFolder(fileName, customColor, baseColors(), size);
    if (!ready.isNull())
        return ready;

    const QString basePath = findBaseSvgPath(fileName, baseColors());
    if (basePath.isEmpty()) {
        qCWarning(lcIconUtils) << "Failed to find base SVG file for" << fileName;
        return {};
    }
    const QImage result = drawSvgWithCustomFillColor(basePath, customColor, originalSize, size);
    if (result.isNull())
        qCWarning(lcIconUtils) << "Failed to load pixmap for" << fileName;
    return result;
}

QImage drawSvgWithCustomFillColor(const QString &sourceSvgPath, const QColor &fillColor, QSize *originalSize,
    const QSize &requestedSize)
{
    QSvgRenderer renderer;
    if (!renderer.load(sourceSvgPath)) {
        qCWarning(lcIconUtils) << "Could no load initial SVG image";
        return {};
    }
    const QSize target = requestedSize.isValid() && requestedSize.width() != 0 && requestedSize.height() != 0
        ? requestedSize
        : renderer.defaultSize();
    if (!target.isValid() || target.isEmpty())
        return {};
    if (originalSize)
        *originalSize = renderer.defaultSize();
    return tinted(render(renderer, target), fillColor);
}

QImage renderSvg(const QByteArray &svg, const QSize &size, const QColor &tint)
{
    QSvgRenderer renderer(svg);
    if (!renderer.isValid() || size.isEmpty())
        return {};
    const QImage drawing = render(renderer, size);
    return tint.isValid() ? tinted(drawing, tint) : drawing;
}

QString themeColorFolderName(const QColor &color)
{
    if (color == QColor(Qt::black))
        return QStringLiteral("black");
    if (color == QColor(Qt::white))
        return QStringLiteral("white");
    return color.name(QColor::HexRgb).toLower();
}

QImage loadImageFromThemeColorFolder(const QString &fileName, const QColor &color, const QStringList &baseColors,
    const QSize &size)
{
    const QString folder = themeColorFolderName(color);
    const QString path = themePath(folder + QLatin1Char('/') + fileName);
    if (!baseColors.contains(folder) || !QFile::exists(path))
        return {};
    if (size.width() <= 0 || size.height() <= 0)
        return QImage(path);
    return QIcon(path).pixmap(size).toImage();
}

QString findBaseSvgPath(const QString &fileName, const QStringList &baseColors)
{
    const QString base = themePath(fileName);
    if (QFile::exists(base))
        return base;
    for (const QString &color : baseColors) {
        const QString path = themePath(color + QLatin1Char('/') + fileName);
        if (QFile::exists(path))
            return path;
    }
    return {};
}

} // namespace TWC::Ui::IconUtils
