#pragma once

#include "account.h"
#include "certificates.h"
#include "creds/httpcredentials.h"
#include "networkjobs.h"
#include "testserver.h"

#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslCertificate>

namespace TWC {

/** HTTP credentials that never prompt; a test that wants a login gives it in the constructor. */
class SilentHttpCredentials : public HttpCredentials
{
public:
    using HttpCredentials::HttpCredentials;
    void askFromUser() override { }
};

inline ScriptedReply scripted(const QByteArray &method, const QString &path, int status, const QByteArray &body = {},
    const HeaderList &headers = {})
{
    ScriptedReply reply;
    reply.method = method;
    reply.path = path;
    reply.status = status;
    reply.body = body;
    reply.headers = headers;
    return reply;
}

/** Switches the server, before its start, to TLS with a self-signed certificate that no one vouches for; returns it. */
inline QSslCertificate useSelfSignedCertificate(TestServer &server)
{
    server.setTls(true);
    const KeyAndCertificate self = Certificates::makeCa(QStringLiteral("localhost"));
    server.setServerCertificate(self.certificatePem, self.privateKeyPem);
    return QSslCertificate(self.certificatePem);
}

/** One GET of status.php through the account; the HTTP status, 0 when the connection was refused, -1 on no answer. */
inline int fetchStatus(const AccountPtr &account)
{
    QUrl url = account->url();
    url.setPath(QStringLiteral("/status.php"));
    auto *job = account->sendRequest("GET", url);
    QSignalSpy done(job, &SimpleNetworkJob::finishedSignal);
    if (!done.wait(10000))
        return -1;
    return done.first().first().value<QNetworkReply *>()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

/** The request the server saw last, or an empty one. */
inline LoggedRequest lastRequest(const TestServer &server)
{
    const QList<LoggedRequest> log = server.requests();
    return log.isEmpty() ? LoggedRequest() : log.last();
}

} // namespace TWC
