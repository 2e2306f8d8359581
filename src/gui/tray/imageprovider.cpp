#include "imageprovider.h"

#include "account.h"
#include "accountmanager.h"

#include <QPainter>
#include <QSvgRenderer>

namespace TWC {

ImageProvider::ImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QImage ImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    QImage image;
    if (id == QLatin1String("fallbackWhite") || id == QLatin1String("fallbackBlack")) {
        image = QImage(128, 128, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QSvgRenderer renderer(id == QLatin1String("fallbackWhite") ? QStringLiteral(":/client/theme/white/user.svg")
                                                                    : QStringLiteral(":/client/theme/black/user.svg"));
        QPainter painter(&image);
        renderer.render(&painter);
    } else {
        for (const AccountStatePtr &account : AccountManager::instance()->accounts()) {
            if (account->account()->id() == id)
                image = account->account()->avatar();
        }
    }
    if (size)
        *size = image.size();
    if (!image.isNull() && requestedSize.isValid() && !requestedSize.isEmpty())
        image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace TWC
