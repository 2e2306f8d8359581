#pragma once

#include <QColor>
#include <QImage>
#include <QQuickAsyncImageProvider>
#include <QStringList>

#include <functional>

namespace TWC {

// "image://tray-image-provider/<source>;<source>…[/<colour>]": the first source that gives an image,
// each source percent-encoded; a theme resource, a local file's type icon (":/fileicon" + path), or a
// URL on an account's own server. SVG answers are tinted with the colour.
class TrayImageProvider : public QQuickAsyncImageProvider {
public:
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;
};

// One request: walks its sources until one answers. Signals `finished` once; the engine deletes it after.
class AsyncImageResponse : public QQuickImageResponse {
    Q_OBJECT
public:
    AsyncImageResponse(const QString &id, const QSize &requestedSize);
    QQuickTextureFactory *textureFactory() const override;

private:
    void processNextImage();
    void processNetworkReply(const QByteArray &body);
    void finish(const QImage &image);
    void finishOnGuiThread(std::function<QImage()> render);

    QImage _image;
    QStringList _candidateSources;
    QSize _requestedSize;
    QColor _tintColor;
    int _nextSourceIndex = 0;
};

} // namespace TWC
