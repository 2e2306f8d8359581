#pragma once

#include "veldorasynclib.h"

#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QObject>
#include <QRunnable>
#include <QUrl>

class QSettings;

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcClientProxy)

/**
 * The application-wide proxy from the settings file (or the system's), the
 * proxy part of a legacy import and the lookup of the system proxy off the GUI
 * thread. Per-account proxies are the account's own.
 */
class VELDORASYNC_EXPORT ClientProxy : public QObject
{
    Q_OBJECT
public:
    static constexpr char proxyTypeC[] = "Proxy/type";
    static constexpr char proxyHostC[] = "Proxy/host";
    static constexpr char proxyPortC[] = "Proxy/port";
    static constexpr char proxyUserC[] = "Proxy/user";
    static constexpr char proxyPassC[] = "Proxy/pass";
    static constexpr char proxyNeedsAuthC[] = "Proxy/needsAuth";

    explicit ClientProxy(QObject *parent = nullptr);

    static bool isUsingSystemDefault();
    /** The receiver's slot (a SLOT() signature taking a QNetworkProxy) gets exactly one answer, queued. */
    static void lookupSystemProxyAsync(const QUrl &url, QObject *dst, const char *slot);
    /** "type://host:port"; never the user or password. */
    static QString printQNetworkProxy(const QNetworkProxy &proxy);
    static const char *proxyTypeToCStr(QNetworkProxy::ProxyType type);

public Q_SLOTS:
    void setupQtProxyFromConfig();
    void saveProxyConfigurationFromSettings(const QSettings &settings);
    void cleanupGlobalNetworkConfiguration();
};

/** One system proxy lookup on the global thread pool. */
class VELDORASYNC_EXPORT SystemProxyRunnable : public QObject, public QRunnable
{
    Q_OBJECT
public:
    explicit SystemProxyRunnable(const QUrl &url);
    void run() override;

Q_SIGNALS:
    void systemProxyLookedUp(const QNetworkProxy &url);

private:
    QUrl _url;
};

} // namespace TWC
