#pragma once

#include <QQuickAsyncImageProvider>

namespace TWC {

// "image://tray-image-provider/<source>;<source>…[/<colour>]": the first source that gives an image,
// each source percent-encoded; a theme resource, or a URL on an account's own server.
class TrayImageProvider : public QQuickAsyncImageProvider {
public:
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;
};

} // namespace TWC
