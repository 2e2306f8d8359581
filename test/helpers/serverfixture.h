#pragma once

// An account signed in to a running test server, and the credentials the tests
// sign in with. Header-only: the test links veldorasync and veldora_testserver.

#include "accessmanager.h"
#include "account.h"
#include "creds/abstractcredentials.h"
#include "creds/httpcredentials.h"
#include "networkjobs.h"
#include "serverhelpers.h"
#include "testfiles.h"
#include "testserver.h"

#include <QDeadlineTimer>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace TWC {

/** Adds Basic authorization to every request, as the HTTP credentials do. */
class BasicAuthAccessManager : public AccessManager
{
public:
    explicit BasicAuthAccessManager(const QByteArray &userPass)
        : _authorization("Basic " + userPass.toBase64())
    {
    }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override
    {
        QNetworkRequest req(request);
        req.setRawHeader("Authorization", _authorization);
        return AccessManager::createRequest(op, req, outgoingData);
    }

private:
    QByteArray _authorization;
};

/** A fixed login with a password; the access manager and the retry hook are switchable. */
class FixedLoginCredentials : public AbstractCredentials
{
public:
    FixedLoginCredentials(const QString &user, const QString &password)
        : _user(user)
        , _password(password)
    {
    }

    QString authType() const override { return QStringLiteral("test"); }
    QString user() const override { return _user; }
    QString password() const override { return _password; }
    QNetworkAccessManager *createQNAM() const override
    {
        if (managerFactory)
            return managerFactory();
        return new BasicAuthAccessManager((_user + QLatin1Char(':') + _password).toUtf8());
    }
    bool ready() const override { return true; }
    void fetchFromKeychain(const QString & = QString()) override { Q_EMIT fetched(); }
    void askFromUser() override { Q_EMIT asked(); }
    bool stillValid(QNetworkReply *reply) override
    {
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 401;
    }
    void persist() override { }
    void invalidateToken() override { }
    void forgetSensitiveData() override { }
    bool retryIfNeeded(AbstractNetworkJob *job) override { return retryHook ? retryHook(job) : false; }

    std::function<QNetworkAccessManager *()> managerFactory;
    std::function<bool(AbstractNetworkJob *)> retryHook;

private:
    QString _user;
    QString _password;
};

/** A fixed login that counts as read from the keychain, so a connection check never waits for it. */
class KnownCredentials : public FixedLoginCredentials
{
public:
    using FixedLoginCredentials::FixedLoginCredentials;
    void fetchFromKeychain(const QString & = QString()) override
    {
        _wasFetched = true;
        Q_EMIT fetched();
    }
};

/** HTTP credentials that never prompt; a test that wants a login gives it in the constructor. */
class SilentHttpCredentials : public HttpCredentials
{
public:
    using HttpCredentials::HttpCredentials;
    void askFromUser() override { }
    QSslCertificate clientCertificate() const { return _clientSslCertificate; }
    QSslKey clientKey() const { return _clientSslKey; }
};

/** A fresh account for `url` that owns `credentials`. */
inline AccountPtr makeAccount(const QUrl &url, AbstractCredentials *credentials)
{
    AccountPtr account = Account::create();
    account->setUrl(url);
    account->setCredentials(credentials);
    return account;
}

/** The account trusts the server's generated CA and nothing else. */
inline void trustServerCa(const AccountPtr &account, const TestServer &server)
{
    account->setSslConfiguration(trustingServerCa(account->getOrCreateSslConfig(), server));
}

/** Runs the event loop until done() holds, at most timeoutMs; whether it holds. */
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs = 5000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(10);
    return done();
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

/**
 * A running test server with user alice and an account signed in to it with
 * `Credentials` (constructed from user and password), over TLS if asked.
 */
template <typename Credentials = FixedLoginCredentials>
struct ServerFixture
{
    static inline const QString user = QStringLiteral("alice");
    static inline const QString password = QStringLiteral("secret-pw");

    QTemporaryDir dir;
    TestServer server { dir.filePath(QStringLiteral("server")) };
    AccountPtr account;
    Credentials *credentials = nullptr;

    bool start(bool tls = false)
    {
        server.addUser(user, password, QStringLiteral("Alice"));
        server.setTls(tls);
        if (!server.start())
            return false;
        credentials = new Credentials(user, password);
        account = makeAccount(server.url(), credentials);
        account->setDavUser(user);
        if (tls)
            trustServerCa(account, server);
        return true;
    }

    /** The server's address with `path`. */
    QUrl at(const QString &path) const { return urlAt(server, path); }

    /** Puts content on the server's disk at itemPath ("alice/dir/a.txt"), with the folders above it. */
    bool writeFile(const QString &itemPath, const QByteArray &content) { return TestFiles::writeFile(server.localPath(itemPath), content); }
};

} // namespace TWC
