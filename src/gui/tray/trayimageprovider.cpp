#include "trayimageprovider.h"

#include "account.h"
#include "accountmanager.h"

#include <QIcon>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>
#include <QQuickTextureFactory>

namespace TWC {

Q_LOGGING_CATEGORY(lcTrayImageProvider, "quillmere.gui.trayimageprovider", QtInfoMsg)

namespace {

    // The account whose server the URL is on: same scheme, host and port, and below its path.
    AccountPtr accountForUrl(const QUrl &url)
    {
        for (const AccountStatePtr &state : AccountManager::instance()->accounts()) {
            const QUrl base = state->account()->url();
            if (base.scheme() != url.scheme() || base.host().compare(url.host(), Qt::CaseInsensitive) != 0
                || base.port(base.scheme() == QLatin1String("https") ? 443 : 80)
                    != url.port(url.scheme() == QLatin1String("https") ? 443 : 80))
                continue;
            QString basePath = base.path();
            if (!basePath.endsWith(QLatin1Char('/')))
                basePath += QLatin1Char('/');
            if (url.path().startsWith(basePath) || url.path() == base.path())
                return state->account();
        }
        return {};
    }

    class AsyncImageResponse : public QQuickImageResponse {
    public:
        AsyncImageResponse(const QString &id, const QSize &requestedSize)
            : _requestedSize(requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(64, 64))
        {
            QString sources = id;
            const int lastSlash = sources.lastIndexOf(QLatin1Char('/'));
            if (lastSlash >= 0) {
                const QColor color(sources.mid(lastSlash + 1));
                if (color.isValid()) {
                    _tintColor = color;
                    sources.truncate(lastSlash);
                }
            }
            for (const QString &source : sources.split(QLatin1Char(';'), Qt::SkipEmptyParts))
                _candidateSources.append(QUrl::fromPercentEncoding(source.toUtf8()));
            QMetaObject::invokeMethod(this, [this] { processNextImage(); }, Qt::QueuedConnection);
        }

        QQuickTextureFactory *textureFactory() const override { return QQuickTextureFactory::textureFactoryForImage(_image); }

    private:
        void finish(const QImage &image)
        {
            _image = image;
            emit finished();
        }

        void processNextImage()
        {
            if (_nextSourceIndex >= _candidateSources.size())
                return finish({});
            const QString source = _candidateSources.at(_nextSourceIndex++);
            if (source.startsWith(QLatin1String(":/client/"))) {
                return finish(QIcon(source).pixmap(_requestedSize).toImage());
            }
            const QUrl url(source);
            const AccountPtr account = url.isValid() && !url.scheme().isEmpty() ? accountForUrl(url) : AccountPtr();
            if (!account) {
                qCWarning(lcTrayImageProvider) << "Image source is not on an account's server:" << url.toDisplayString();
                return finish({});
            }
            QPointer<QNetworkReply> reply = account->sendRawRequest("GET", url);
            connect(reply, &QNetworkReply::finished, this, [this, reply] {
                processNetworkReply(reply);
                if (reply)
                    reply->deleteLater();
            });
        }

        void processNetworkReply(QNetworkReply *reply)
        {
            const QByteArray body = reply ? reply->readAll() : QByteArray();
            if (body.isEmpty() || body == "[]")
                return processNextImage();
            if (body.startsWith("<svg")) {
                QSvgRenderer renderer(body);
                if (!renderer.isValid())
                    return processNextImage();
                QImage image(_requestedSize, QImage::Format_ARGB32_Premultiplied);
                image.fill(Qt::transparent);
                {
                    QPainter painter(&image);
                    renderer.render(&painter);
                }
                if (_tintColor.isValid()) {
                    QImage tinted(_requestedSize, QImage::Format_ARGB32_Premultiplied);
                    tinted.fill(_tintColor);
                    QPainter painter(&tinted);
                    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
                    painter.drawImage(0, 0, image);
                    image = tinted;
                }
                return finish(image);
            }
            finish(QImage::fromData(body));
        }

        QImage _image;
        QStringList _candidateSources;
        QSize _requestedSize;
        QColor _tintColor;
        int _nextSourceIndex = 0;
    };

} // namespace

QQuickImageResponse *TrayImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    return new AsyncImageResponse(id, requestedSize);
}

} // namespace TWC
