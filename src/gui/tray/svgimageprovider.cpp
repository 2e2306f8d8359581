#include "svgimageprovider.h"

#include "theme.h"

#include <QFile>
#include <QLoggingCategory>
#include <QPainter>
#include <QSvgRenderer>

namespace TWC::Ui {

Q_LOGGING_CATEGORY(lcSvgImageProvider, "quillmere.gui.svgimageprovider", QtInfoMsg)

namespace {
    // The glyph itself, else its first colour variant.
    QString baseSvgPath(const QString &fileName)
    {
        const QString prefix = QString::fromLatin1(Theme::themePrefix);
        for (const QString &folder : { QString(), QStringLiteral("black/"), QStringLiteral("white/"), QStringLiteral("colored/") }) {
            const QString path = prefix + folder + fileName;
            if (QFile::exists(path))
                return path;
        }
        return {};
    }
}

SvgImageProvider::SvgImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QImage SvgImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const QStringList parts = id.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString fileName = parts.value(0);
    const QColor color = parts.size() > 1 ? QColor(parts.at(1)) : QColor(Qt::black);
    if (fileName.isEmpty() || !color.isValid() || fileName.contains(QLatin1String(".."))) {
        qCWarning(lcSvgImageProvider) << "Image id is incorrect!" << id;
        return {};
    }
    const QString path = baseSvgPath(fileName);
    QSvgRenderer renderer;
    if (path.isEmpty() || !renderer.load(path)) {
        qCWarning(lcSvgImageProvider) << "Failed to find base SVG file for" << fileName;
        return {};
    }
    QSize target = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(64, 64);
    if (size)
        *size = renderer.defaultSize();

    QImage glyph(target, QImage::Format_ARGB32_Premultiplied);
    glyph.fill(Qt::transparent);
    {
        QPainter painter(&glyph);
        renderer.render(&painter);
    }
    QImage tinted(target, QImage::Format_ARGB32_Premultiplied);
    tinted.fill(color);
    {
        QPainter painter(&tinted);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(0, 0, glyph);
    }
    return tinted;
}

} // namespace TWC::Ui
