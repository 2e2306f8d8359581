/*
 * Answers an image request from a list of sources and hands the result to Qt Quick as a texture.
 * The constructor splits the id into sources and an optional colour, then queues
 * processNextImage(), which draws a local icon on the GUI thread or sends a request through the
 * matching account. An empty network answer leads back to processNextImage() for the next source.
 * Every path ends in finish(), which stores the image and signals.
 */
#include "trayimageprovider.h"

#include "account.h"
#include "accountmanager.h"
#include "iconutils.h"

#include <QCoreApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QNetworkReply>
#include <QQuickTextureFactory>

namespace TWC {

Q_LOGGING_CATEGORY(lcTrayImageProvider, "quillmere.gui.trayimageprovider", QtInfoMsg)

namespace {

    // Fills in the scheme's default port, so that an https URL with an explicit 443 and one
    // without a port compare equal.
    int portOf(const QUrl &url) { return url.port(url.scheme() == QLatin1String("https") ? 443 : 80); }

    // The account whose server the URL is on: same scheme, host and port, and below its path at a
    // segment boundary. Only that account's credentials may go with the request.
    AccountPtr accountForUrl(const QUrl &url)
    {
        for (const AccountStatePtr &state : AccountManager::instance()->accounts()) {
            const QUrl base = state->account()->url();
            if (base.scheme() != url.scheme() || base.host().compare(url.host(), Qt::CaseInsensitive) != 0
                || portOf(base) != portOf(url) || !url.userInfo().isEmpty())
                continue;
            QString basePath = base.path();
            // With the slash added, a base path of /cloud matches /cloud/x but not /cloudy/x. The
            // base path itself, without a slash, is let in by the second comparison below.
            if (!basePath.endsWith(QLatin1Char('/')))
                basePath += QLatin1Char('/');
            if (url.path().startsWith(basePath) || url.path() == base.path())
                return state->account();
        }
        return {};
    }

} // namespace

AsyncImageResponse::AsyncImageResponse(const QString &id, const QSize &requestedSize)
    : _requestedSize(requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(64, 64))
{
    // Sources are percent-encoded, so a raw "/" can only start the tint colour.
    QString sources = id;
    const int lastSlash = sources.lastIndexOf(QLatin1Char('/'));
    if (lastSlash >= 0) {
        const QColor color(sources.mid(lastSlash + 1));
        if (color.isValid()) {
            _tintColor = color;
            sources.truncate(lastSlash);
        }
    }
    // The split comes before the decoding, so a semicolon encoded as %3B stays inside its source.
    for (const QString &source : sources.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        _candidateSources.append(QUrl::fromPercentEncoding(source.toUtf8()));
    // Queued, so that a caller sees `finished` after it has connected to it.
    QMetaObject::invokeMethod(this, [this] { processNextImage(); }, Qt::QueuedConnection);
}

QQuickTextureFactory *AsyncImageResponse::textureFactory() const
{
    return QQuickTextureFactory::textureFactoryForImage(_image);
}

void AsyncImageResponse::finish(const QImage &image)
{
    // The image must be stored before the signal, because the receiver answers it by calling
    // textureFactory().
    _image = image;
    emit finished();
}

void AsyncImageResponse::finishOnGuiThread(std::function<QImage()> render)
{
    // Icons and pixmaps belong to the GUI thread; the response may live on an image thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, render = std::move(render)] {
            // Runs on the application object's thread; the finished QImage then goes back to the
            // response's own thread, where _image is written.
            const QImage image = render();
            QMetaObject::invokeMethod(this, [this, image] { finish(image); });
        });
}

void AsyncImageResponse::processNextImage()
{
    // Running past the last source ends the request with a null image.
    if (_nextSourceIndex < 0 || _nextSourceIndex >= _candidateSources.size())
        return finish({});
    const QString source = _candidateSources.at(_nextSourceIndex);
    const QSize size = _requestedSize;

    if (source.startsWith(QLatin1String(":/client"))) {
        return finishOnGuiThread([source, size] { return QIcon(source).pixmap(size).toImage(); });
    }
    if (source.startsWith(QLatin1String(":/fileicon"))) {
        // The prefix ":/fileicon" is 10 characters long, so ":/fileicon/home/a.txt" leaves
        // "/home/a.txt".
        const QString localPath = source.mid(10);
        return finishOnGuiThread([localPath, size] {
            const QFileIconProvider provider;
            const QImage image = provider.icon(QFileInfo(localPath)).pixmap(size).toImage();
            if (!image.isNull())
                return image;
            // Without an icon of its own the file shows its type's icon from the desktop theme.
            const QMimeType type = QMimeDatabase().mimeTypeForFile(localPath);
            return QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName())).pixmap(size).toImage();
        });
    }

    const QUrl url(source, QUrl::StrictMode);
    const AccountPtr account = url.isValid() && !url.scheme().isEmpty() ? accountForUrl(url) : AccountPtr();
    if (!account) {
        qCWarning(lcTrayImageProvider) << "Image source is not on an account's server:" << url.toDisplayString();
        return finish({});
    }
    // Advanced before the request goes out, so that an empty answer makes processNextImage() take
    // the following source instead of asking this one again.
    ++_nextSourceIndex;
    QNetworkAccessManager *manager = account->networkAccessManager();
    // A network access manager may be used only from the thread it lives on, so the request is
    // made there and just the body's bytes come back.
    QMetaObject::invokeMethod(manager, [this, account, url] {
        QNetworkReply *reply = account->sendRawRequest("GET", url);
        connect(reply, &QNetworkReply::finished, reply, [this, reply] {
            const QByteArray body = reply->readAll();
            reply->deleteLater();
            QMetaObject::invokeMethod(this, [this, body] { processNetworkReply(body); });
        });
    });
}

void AsyncImageResponse::processNetworkReply(const QByteArray &body)
{
    // An empty body and an empty JSON array both count as no image.
    if (body.isEmpty() || body == "[]")
        return processNextImage();
    if (body.startsWith("<svg")) {
        const QImage image = Ui::IconUtils::renderSvg(body, _requestedSize, _tintColor);
        if (image.isNull())
            return processNextImage();
        return finish(image);
    }
    // Other formats are decoded at their own size and without the tint.
    finish(QImage::fromData(body));
}

QQuickImageResponse *TrayImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    return new AsyncImageResponse(id, requestedSize);
}

} // namespace TWC
