#pragma once

#include <QQuickImageProvider>

namespace TWC::Ui {

// "image://svgimage-custom-color/<file>/<colour>": a theme icon drawn in the given colour.
class SvgImageProvider : public QQuickImageProvider {
public:
    SvgImageProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

} // namespace TWC::Ui
