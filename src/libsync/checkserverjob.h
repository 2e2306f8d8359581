#pragma once

#include "veldorasynclib.h"

#include "abstractnetworkjob.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QSslConfiguration>
#include <QUrl>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcCheckServerJob)

/**
 * Fetches status.php, follows the server across permanent redirects to its
 * real base address, retries once under "quillmere/" (a server found there is
 * based there), and reports whether a server answers. The connection's TLS
 * details go into the account.
 */
class VELDORASYNC_EXPORT CheckServerJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit CheckServerJob(AccountPtr account, QObject *parent = nullptr);
    void start() override;

    static bool installed(const QJsonObject &info);
    static QString version(const QJsonObject &info);
    static QString versionString(const QJsonObject &info);

Q_SIGNALS:
    /** url is the base address to use from now on, info the status.php object. */
    void instanceFound(const QUrl &url, const QJsonObject &info);
    void instanceNotFound(QNetworkReply *reply);
    void timeout(const QUrl &url);

protected:
    bool finished() override;
    void onTimedOut() override;

protected Q_SLOTS:
    virtual void metaDataChangedSlot();
    virtual void encryptedSlot();

public Q_SLOTS:
    void slotRedirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount);

private:
    QUrl _serverUrl;
    bool _retriedUnderSubfolder = false;
    int _permanentRedirectCount = 0;
};

/** Copies the non-empty TLS details of a connection (peer chain, cipher, session ticket) into account. */
VELDORASYNC_EXPORT void copyTlsDetailsToAccount(const QSslConfiguration &config, AccountPtr account);

} // namespace TWC
