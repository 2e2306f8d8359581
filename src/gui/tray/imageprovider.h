#pragma once

#include <QQuickImageProvider>

namespace TWC {

// "image://avatars/<id>": an account's avatar by account id, or the placeholders "fallbackWhite" and "fallbackBlack".
class ImageProvider : public QQuickImageProvider {
public:
    ImageProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

} // namespace TWC
