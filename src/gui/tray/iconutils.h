#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QStringList>

namespace TWC::Ui::IconUtils {

// The theme folders with ready-made colour variants, in the order they are searched.
QStringList baseColors();

QImage createSvgImageWithCustomColor(const QString &fileName, const QColor &customColor, QSize *originalSize = nullptr,
    const QSize &requestedSize = {});
QImage drawSvgWithCustomFillColor(const QString &sourceSvgPath, const QColor &fillColor, QSize *originalSize = nullptr,
    const QSize &requestedSize = {});
// Paints the SVG into a transparent image of `size` and keeps `tint` where the drawing is opaque;
// an invalid tint leaves the drawing's own colours.
QImage renderSvg(const QByteArray &svg, const QSize &size, const QColor &tint);

QString themeColorFolderName(const QColor &color);
QImage loadImageFromThemeColorFolder(const QString &fileName, const QColor &color, const QStringList &baseColors,
    const QSize &size);
QString findBaseSvgPath(const QString &fileName, const QStringList &baseColors);

} // namespace TWC::Ui::IconUtils
