#pragma once

// Helpers around the protocol test server: scripted replies, the request log,
// addresses and its generated CA. Header-only: the test links veldora_testserver.

#include "certificates.h"
#include "testserver.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantMap>

namespace TWC {

/** A canned answer for the next request on method and path. */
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

/** The capabilities with the notifications app announced. */
inline QJsonObject withNotifications(QJsonObject capabilities)
{
    capabilities.insert(QStringLiteral("notifications"),
        QJsonObject { { QStringLiteral("ocs-endpoints"), QJsonArray { QStringLiteral("list"), QStringLiteral("get") } } });
    return capabilities;
}

/** The request the server saw last, or an empty one. */
inline LoggedRequest lastRequest(const TestServer &server)
{
    const QList<LoggedRequest> log = server.requests();
    return log.isEmpty() ? LoggedRequest() : log.last();
}

/** The requests the server saw with this method, in order. */
inline QList<LoggedRequest> requestsTo(const TestServer &server, const QByteArray &method)
{
    QList<LoggedRequest> result;
    for (const LoggedRequest &r : server.requests()) {
        if (r.method == method)
            result.append(r);
    }
    return result;
}

/** How many requests with this method the server saw whose target holds `targetPart`. */
inline int requestsContaining(const TestServer &server, const QByteArray &method, const QByteArray &targetPart)
{
    int n = 0;
    for (const LoggedRequest &r : server.requests()) {
        if (r.method == method && r.target.contains(targetPart))
            ++n;
    }
    return n;
}

/** The fields of a form body (application/x-www-form-urlencoded), decoded. */
inline QMap<QString, QString> decodedForm(const QByteArray &body)
{
    QMap<QString, QString> map;
    for (const QByteArray &pair : body.split('&')) {
        const int eq = pair.indexOf('=');
        map.insert(QUrl::fromPercentEncoding(pair.left(eq)), QUrl::fromPercentEncoding(pair.mid(eq + 1)));
    }
    return map;
}

/** The form body of the server's last request with this method, decoded; empty when there was none. */
inline QMap<QString, QString> lastFormOf(const TestServer &server, const QByteArray &method)
{
    const QList<LoggedRequest> requests = requestsTo(server, method);
    return requests.isEmpty() ? QMap<QString, QString>() : decodedForm(requests.last().body);
}

/** The requests the server saw whose target starts with prefix, in order. */
inline QList<LoggedRequest> requestsBelow(const TestServer &server, const QByteArray &prefix)
{
    QList<LoggedRequest> result;
    for (const LoggedRequest &r : server.requests()) {
        if (r.target.startsWith(prefix))
            result.append(r);
    }
    return result;
}

/** The targets of every request the server saw, in order. */
inline QList<QByteArray> requestTargets(const TestServer &server)
{
    QList<QByteArray> result;
    for (const LoggedRequest &r : server.requests())
        result.append(r.target);
    return result;
}

/** The server's default capabilities with the given entries added, as an account takes them. */
inline QVariantMap capabilitiesWith(const QJsonObject &extra)
{
    QJsonObject capabilities = TestServer::defaultCapabilities();
    for (auto it = extra.begin(); it != extra.end(); ++it)
        capabilities.insert(it.key(), it.value());
    return capabilities.toVariantMap();
}

/** The server's address with `path` ("/status.php"). */
inline QUrl urlAt(const TestServer &server, const QString &path)
{
    QUrl url = server.url();
    url.setPath(path);
    return url;
}

/** `config` trusting the server's generated CA and nothing else. */
inline QSslConfiguration trustingServerCa(QSslConfiguration config, const TestServer &server)
{
    config.setCaCertificates(QSslCertificate::fromData(server.caCertificatePem()));
    return config;
}

/** Switches the server, before its start, to TLS with a self-signed certificate that no one vouches for; returns it. */
inline QSslCertificate useSelfSignedCertificate(TestServer &server)
{
    server.setTls(true);
    const KeyAndCertificate self = Certificates::makeCa(QStringLiteral("localhost"));
    server.setServerCertificate(self.certificatePem, self.privateKeyPem);
    return QSslCertificate(self.certificatePem);
}

/** A client certificate for `commonName` from the CA of a server of its own; empty if that did not start. */
inline ClientCertificate clientCertificateOfNewCa(const QString &commonName)
{
    QTemporaryDir root;
    TestServer server(root.path());
    server.setTls(true);
    return server.start() ? server.issueClientCertificate(commonName) : ClientCertificate();
}

/** A name other than "localhost" that /etc/hosts maps to 127.0.0.1, or empty: Qt sends requests to
 *  loopback address literals and "localhost" past the application's proxy, not to this one. */
inline QString loopbackAlias()
{
    QFile hosts(QStringLiteral("/etc/hosts"));
    if (!hosts.open(QIODevice::ReadOnly))
        return {};
    while (!hosts.atEnd()) {
        const QString line = QString::fromUtf8(hosts.readLine()).section(QLatin1Char('#'), 0, 0);
        const QStringList fields = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (fields.size() < 2 || fields.first() != QLatin1String("127.0.0.1"))
            continue;
        for (const QString &name : fields.mid(1)) {
            if (name != QLatin1String("localhost") && !name.startsWith(QLatin1String("localhost.")))
                return name;
        }
    }
    return {};
}

} // namespace TWC
