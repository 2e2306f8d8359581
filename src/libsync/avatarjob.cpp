/*
 * Builds the address of a user's picture, fetches it and reports the outcome as an image. The
 * constructor settles the address or leaves it empty; start sends the request or, without a valid
 * address, queues a null image; finished decodes the reply. Cutting a picture to a circle is a
 * separate static step that the job does not apply itself.
 */
#include "avatarjob.h"

#include "account.h"

#include <QPainter>
#include <QPainterPath>

namespace TWC {

Q_LOGGING_CATEGORY(lcAvatarJob, "quillmere.sync.networkjob.avatar", QtInfoMsg)

AvatarJob::AvatarJob(AccountPtr account, const QString &userId, int size, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
{
    // The user id is one path segment: "/", "?" or ".." in it must not change the request.
    // "." and ".." cannot be sent as a segment at all (the URL layer folds them away).
    if (userId.isEmpty() || isDotSegment(userId)) {
        qCWarning(lcAvatarJob) << "No avatar address for the user id" << userId;
        return;
    }
    const bool legacy = account->serverVersionInt() < Account::makeServerVersion(10, 0, 0);
    QUrl url = concatEncodedUrlPath(account->url(),
        legacy ? QStringLiteral("index.php/avatar") : QStringLiteral("remote.php/dav/avatars"));
    const QString size_ = QString::number(size);
    // The path is read encoded and set in tolerant mode, so an escaped "/" in the id stays
    // escaped. For "ann" at size 128 it ends in avatars/ann/128.png, or avatar/ann/128 before
    // version 10.
    url.setPath(url.path(QUrl::FullyEncoded) + QLatin1Char('/') + encodeUrlPathSegment(userId) + QLatin1Char('/')
            + (legacy ? size_ : size_ + QLatin1String(".png")),
        QUrl::TolerantMode);
    _avatarUrl = url;
}

void AvatarJob::start()
{
    if (!_avatarUrl.isValid()) {
        // Queued, so that a caller may still connect after start returns.
        QMetaObject::invokeMethod(
            this,
            [this] {
                Q_EMIT avatarPixmap(QImage());
                deleteLater();
            },
            Qt::QueuedConnection);
        return;
    }
    sendRequest("GET", _avatarUrl, QNetworkRequest());
    AbstractNetworkJob::start();
}

QImage AvatarJob::makeCircularAvatar(const QImage &image)
{
    if (image.isNull())
        return image;

    // The width sets the side: a 64 x 80 image keeps its top 64 rows.
    const int side = image.width();
    QImage output(side, side, QImage::Format_ARGB32);
    output.fill(Qt::transparent);

    QPainter painter(&output);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addEllipse(0, 0, side, side);
    painter.setClipPath(path, Qt::ReplaceClip);
    painter.drawImage(0, 0, image);
    painter.end();
    return output;
}

bool AvatarJob::finished()
{
    QImage avatarImage;
    if (reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
        const QByteArray data = reply()->readAll();
        if (!data.isEmpty() && avatarImage.loadFromData(data))
            qCDebug(lcAvatarJob) << "Retrieved Avatar pixmap!";
        else
            avatarImage = QImage();
    }
    Q_EMIT avatarPixmap(avatarImage);
    return true;
}

} // namespace TWC
