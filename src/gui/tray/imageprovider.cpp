#include "imageprovider.h"

#include "account.h"
#include "accountmanager.h"
#include "avatarjob.h"
#include "tray/usermodel.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>
#include <QThread>

namespace TWC {

Q_LOGGING_CATEGORY(lcImageProvider, "quillmere.gui.imageprovider", QtInfoMsg)

ImageResponse::ImageResponse(const QString &id, const QSize &requestedSize)
{
    if (id == QLatin1String("fallbackWhite") || id == QLatin1String("fallbackBlack")) {
        QImage image(128, 128, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QSvgRenderer renderer(id == QLatin1String("fallbackWhite") ? QStringLiteral(":/client/theme/white/user.svg")
                                                                    : QStringLiteral(":/client/theme/black/user.svg"));
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        finishWith(image);
        return;
    }

    static const QString userPrefix = QStringLiteral("user-id=");
    if (id.startsWith(userPrefix)) {
        const QStringList pieces = id.section(QLatin1Char('='), -1).split(QStringLiteral("/local-account:"));
        const QString userId = pieces.constFirst();
        const QString accountName = pieces.constLast();
        const AccountStatePtr state = AccountManager::instance()->account(accountName);
        if (!state || !state->account()) {
            qCWarning(lcImageProvider) << "Invalid account:" << accountName;
            finishWith({});
            return;
        }
        const AccountPtr account = state->account();
        const int size = requestedSize.width() < 1 ? defaultAvatarSize : requestedSize.width();
        QPointer<ImageResponse> self(this);
        // The job belongs with the account's access manager, on its thread; the answer comes back here.
        QMetaObject::invokeMethod(account->networkAccessManager(), [self, account, userId, size] {
            if (!self)
                return;
            auto *job = new AvatarJob(account, userId, size);
            QObject::connect(job, &AvatarJob::avatarPixmap, self.data(), [self](const QImage &image) {
                if (self)
                    self->finishWith(AvatarJob::makeCircularAvatar(image));
            });
            job->start();
        });
        return;
    }

    const QString accountId = QString::number(id.toLongLong());
    QImage image;
    // The users and their cached avatars live on the GUI thread.
    // The users and their cached avatars live on the GUI thread.
    QMetaObject::invokeMethod(
        UserModel::instance(),
        [&image, accountId] {
            for (const User *user : UserModel::instance()->users()) {
                if (user->accountState()->account()->id() == accountId) {
                    image = AvatarJob::makeCircularAvatar(user->accountState()->account()->avatar());
                    break;
                }
            }
        },
        QThread::currentThread() == UserModel::instance()->thread() ? Qt::DirectConnection : Qt::BlockingQueuedConnection);
    finishWith(image);
}

ImageResponse::~ImageResponse() = default;

void ImageResponse::finishWith(const QImage &image)
{
    _image = image;
    // Queued: the engine connects to the signal only once the response has been made.
    QMetaObject::invokeMethod(this, &ImageResponse::finished, Qt::QueuedConnection);
}

QQuickTextureFactory *ImageResponse::textureFactory() const
{
    return QQuickTextureFactory::textureFactoryForImage(_image);
}

QQuickImageResponse *ImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    return new TWC::ImageResponse(id, requestedSize);
}

} // namespace TWC
