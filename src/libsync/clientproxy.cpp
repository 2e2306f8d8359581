/*
 * Turns the stored proxy settings into Qt's application-wide proxy, and moves or removes those
 * settings. setupQtProxyFromConfig() reads ConfigFile and installs one fixed proxy, while
 * saveProxyConfigurationFromSettings() only writes to ConfigFile, so an import takes effect once
 * the set-up runs after it. The system lookup is separate: it runs on a pool thread, answers
 * through a signal and changes no global state.
 */
#include "clientproxy.h"

#include "configfile.h"

#include <QNetworkProxyFactory>
#include <QSettings>
#include <QThreadPool>

namespace TWC {

Q_LOGGING_CATEGORY(lcClientProxy, "quillmere.sync.clientproxy", QtInfoMsg)

namespace {
    QNetworkProxy noProxy()
    {
        // The type is spelled out because a default-constructed QNetworkProxy has type
        // DefaultProxy, which defers to the application proxy and does not mean a direct
        // connection.
        return QNetworkProxy(QNetworkProxy::NoProxy, QString(), 0, QString(), QString());
    }
}

ClientProxy::ClientProxy(QObject *parent)
    : QObject(parent)
{
}

bool ClientProxy::isUsingSystemDefault()
{
    ConfigFile cfg;
    // Without a settings file the system proxy applies; setupQtProxyFromConfig() follows the same
    // rule.
    if (!cfg.exists())
        return true;
    return cfg.proxyType() == QNetworkProxy::DefaultProxy;
}

const char *ClientProxy::proxyTypeToCStr(QNetworkProxy::ProxyType type)
{
    switch (type) {
    case QNetworkProxy::DefaultProxy:
        return "DefaultProxy";
    case QNetworkProxy::Socks5Proxy:
        return "Socks5Proxy";
    case QNetworkProxy::NoProxy:
        return "NoProxy";
    case QNetworkProxy::HttpProxy:
        return "HttpProxy";
    case QNetworkProxy::HttpCachingProxy:
        return "HttpCachingProxy";
    case QNetworkProxy::FtpCachingProxy:
        return "FtpCachingProxy";
    }
    // Reached only by a value outside the enumerators above, such as a bad number cast to the
    // type.
    return "NoProxy";
}

QString ClientProxy::printQNetworkProxy(const QNetworkProxy &proxy)
{
    return QStringLiteral("%1://%2:%3").arg(QLatin1String(proxyTypeToCStr(proxy.type())), proxy.hostName()).arg(proxy.port());
}

void ClientProxy::setupQtProxyFromConfig()
{
    ConfigFile cfg;
    QNetworkProxy proxy;
    // The configured proxy, built only where it is used: the password is a keychain read.
    auto configuredProxy = [&cfg] {
        QNetworkProxy configured;
        // Without a host name, port and credentials are left out too. The result still has type
        // DefaultProxy, so callers must set the type after assigning it.
        if (!cfg.proxyHostName().isEmpty()) {
            configured.setHostName(cfg.proxyHostName());
            configured.setPort(static_cast<quint16>(cfg.proxyPort()));
            if (cfg.proxyNeedsAuth()) {
                configured.setUser(cfg.proxyUser());
                configured.setPassword(cfg.proxyPassword());
            }
        }
        return configured;
    };

    bool useSystemProxy = !cfg.exists();
    if (!useSystemProxy) {
        switch (cfg.proxyType()) {
        case QNetworkProxy::DefaultProxy:
            useSystemProxy = true;
            break;
        case QNetworkProxy::Socks5Proxy:
            proxy = configuredProxy();
            proxy.setType(QNetworkProxy::Socks5Proxy);
            qCInfo(lcClientProxy) << "Set proxy configuration to SOCKS5" << printQNetworkProxy(proxy);
            break;
        case QNetworkProxy::NoProxy:
            qCInfo(lcClientProxy) << "Set proxy configuration to use NO proxy";
            QNetworkProxyFactory::setUseSystemConfiguration(false);
            QNetworkProxy::setApplicationProxy(noProxy());
            // Leaves early because the direct connection is already installed.
            return;
        case QNetworkProxy::HttpProxy:
            proxy = configuredProxy();
            proxy.setType(QNetworkProxy::HttpProxy);
            qCInfo(lcClientProxy) << "Set proxy configuration to HTTP" << printQNetworkProxy(proxy);
            break;
        // The caching proxy types and unknown numbers are not applied: the application proxy stays
        // as it was.
        default:
            return;
        }
    }

    if (useSystemProxy) {
        qCInfo(lcClientProxy) << "Set proxy configuration to use the preferred system proxy for http tcp connections";
        QNetworkProxyQuery query;
        query.setProtocolTag(QStringLiteral("http"));
        query.setQueryType(QNetworkProxyQuery::TcpSocket);
        const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(query);
        // Only the first candidate is used, and an empty list means a direct connection.
        proxy = proxies.isEmpty() ? noProxy() : proxies.first();
    }

    // Turns off Qt's per-request system lookup, so the single proxy set next applies
    // application-wide.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    QNetworkProxy::setApplicationProxy(proxy);
}

void ClientProxy::saveProxyConfigurationFromSettings(const QSettings &settings)
{
    // The type decides whether there is anything to import: without it the other keys are not even
    // read, and ConfigFile stays untouched.
    if (settings.value(QLatin1String(proxyTypeC)).isNull()) {
        qCDebug(lcClientProxy) << "No Proxy settings found.";
        return;
    }

    // The number is Qt's own enum value, so 3 means HttpProxy; text that is not a number becomes
    // 0, which is DefaultProxy.
    const int proxyType = settings.value(QLatin1String(proxyTypeC)).toInt();
    // The settings file keeps the password as Base64 of its UTF-8 bytes.
    const QString password = QString::fromUtf8(QByteArray::fromBase64(settings.value(QLatin1String(proxyPassC)).toByteArray()));
    const QString user = settings.value(QLatin1String(proxyUserC)).toString();
    const bool needsAuth = settings.value(QLatin1String(proxyNeedsAuthC)).toBool();
    const int port = settings.value(QLatin1String(proxyPortC)).toInt();
    const QString host = settings.value(QLatin1String(proxyHostC)).toString();

    ConfigFile().setProxyType(proxyType, host, port, needsAuth, user, password);
}

void ClientProxy::cleanupGlobalNetworkConfiguration()
{
    QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
    // Removes just these six keys; the rest of the settings file is kept.
    for (const char *key : {proxyTypeC, proxyHostC, proxyPortC, proxyUserC, proxyPassC, proxyNeedsAuthC})
        settings.remove(QLatin1String(key));
    settings.sync();
}

void ClientProxy::lookupSystemProxyAsync(const QUrl &url, QObject *dst, const char *slot)
{
    // Has no parent and is not deleted here: QRunnable's auto-delete is on by default, so the pool
    // frees it after run().
    auto runnable = new SystemProxyRunnable(url);
    // Connect before starting, or a fast lookup could emit its only signal with nobody listening.
    QObject::connect(runnable, SIGNAL(systemProxyLookedUp(QNetworkProxy)), dst, slot);
    QThreadPool::globalInstance()->start(runnable);
}

SystemProxyRunnable::SystemProxyRunnable(const QUrl &url)
    : _url(url)
{
}

void SystemProxyRunnable::run()
{
    // The signal is emitted on a pool thread and queued to the receiver, and Qt can copy the
    // argument into the queue only if its type is registered under this name.
    qRegisterMetaType<QNetworkProxy>("QNetworkProxy");
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(_url, QNetworkProxyQuery::UrlRequest));
    // An empty result is answered as NoProxy, so the receiver is not left waiting.
    Q_EMIT systemProxyLookedUp(proxies.isEmpty() ? noProxy() : proxies.first());
}

} // namespace TWC
