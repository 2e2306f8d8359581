#pragma once

#include <QImage>
#include <QQuickAsyncImageProvider>
#include <QQuickImageResponse>

namespace TWC {

// One answer of the "avatars" provider: at once from local data, or once the server sent the avatar.
class ImageResponse : public QQuickImageResponse {
    Q_OBJECT
public:
    ImageResponse(const QString &id, const QSize &requestedSize);
    ~ImageResponse() override;

    QQuickTextureFactory *textureFactory() const override;
    // The answer, null until finished or when there is none; for tests.
    QImage image() const { return _image; }

    // A request without a size asks the server for this one.
    static constexpr int defaultAvatarSize = 64;

private:
    void finishWith(const QImage &image);

    QImage _image;
};

// "image://avatars/<id>": the placeholders "fallbackWhite" and "fallbackBlack", an account's cached
// avatar by account id, or "user-id=<user>/local-account:<account display name>" from that account's server.
class ImageProvider : public QQuickAsyncImageProvider {
public:
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;
};

} // namespace TWC
