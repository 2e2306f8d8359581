#pragma once

#include "veldorasynclib.h"

#include "accountfwd.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QUrl>

namespace TWC {

/**
 * Downloads the bytes behind a URL with the account's connection; the request
 * is sent on construction. Credentials go with it only to the account's own
 * origin, also across redirects.
 */
class VELDORASYNC_EXPORT IconJob : public QObject
{
    Q_OBJECT
public:
    explicit IconJob(AccountPtr account, const QUrl &url, QObject *parent = nullptr);

Q_SIGNALS:
    void jobFinished(QByteArray iconData);
    void error(QNetworkReply::NetworkError errorType);

private:
    void send(const QUrl &url);
    void finished(QNetworkReply *reply);

    AccountPtr _account;
    int _redirectCount = 0;
};

} // namespace TWC
