#include "abstractcredentials.h"

#include "asserts.h"

#include <QCoreApplication>

namespace TWC {

Q_LOGGING_CATEGORY(lcCredentials, "quillmere.sync.credentials", QtInfoMsg)

AbstractCredentials::AbstractCredentials() = default;

void AbstractCredentials::setAccount(Account *account)
{
    TWC_ENFORCE(!_account);
    _account = account;
}

bool AbstractCredentials::retryIfNeeded(AbstractNetworkJob *)
{
    return false;
}

QStringList AbstractCredentials::keychainKeys() const
{
    return {};
}

QString AbstractCredentials::keychainKey(const QString &url, const QString &user, const QString &accountId,
    const QString &appName)
{
    QString u(url);
    if (u.isEmpty()) {
        qCWarning(lcCredentials) << "Empty url in keyChain, error!";
        return QString();
    }
    if (user.isEmpty()) {
        qCWarning(lcCredentials) << "Error: User is empty!";
        return QString();
    }

    if (!u.endsWith(QLatin1Char('/')))
        u.append(QLatin1Char('/'));

    QString key = user + QLatin1Char(':') + u;
    if (!accountId.isEmpty())
        key += QLatin1Char(':') + accountId;

    const QString prefix = appName.isEmpty() ? QCoreApplication::applicationName() : appName;
    return prefix + QLatin1Char('_') + key;
}

} // namespace TWC
