#pragma once

#include "accessmanager.h"
#include "account.h"
#include "creds/abstractcredentials.h"
#include "testserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QTemporaryDir>

namespace TWC {

/** Adds Basic authorization to every request, as the HTTP credentials do. */
class BasicAuthAccessManager : public AccessManager
{
    Q_OBJECT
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

/** A login with a password; the reply seam and the credential hooks are switchable for tests. */
class TestCredentials : public AbstractCredentials
{
    Q_OBJECT
public:
    TestCredentials(const QString &user, const QString &password)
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
    void persist() override {}
    void invalidateToken() override {}
    void forgetSensitiveData() override {}
    bool retryIfNeeded(AbstractNetworkJob *job) override { return retryHook ? retryHook(job) : false; }

    std::function<QNetworkAccessManager *()> managerFactory;
    std::function<bool(AbstractNetworkJob *)> retryHook;

private:
    QString _user;
    QString _password;
};

/** A running test server with user alice and an account signed in to it. */
struct ServerFixture
{
    QTemporaryDir dir;
    TestServer server{dir.filePath(QStringLiteral("server"))};
    AccountPtr account;
    TestCredentials *credentials = nullptr;

    bool start(bool tls = false)
    {
        server.addUser(QStringLiteral("alice"), QStringLiteral("secret-pw"), QStringLiteral("Alice"));
        server.setTls(tls);
        if (!server.start())
            return false;
        account = Account::create();
        account->setUrl(server.url());
        account->setDavUser(QStringLiteral("alice"));
        credentials = new TestCredentials(QStringLiteral("alice"), QStringLiteral("secret-pw"));
        account->setCredentials(credentials);
        if (tls) {
            QSslConfiguration config = account->getOrCreateSslConfig();
            config.setCaCertificates(QSslCertificate::fromData(server.caCertificatePem()));
            account->setSslConfiguration(config);
        }
        return true;
    }

    /** Puts content on the server's disk at itemPath ("alice/dir/a.txt"), with the folders above it. */
    bool writeFile(const QString &itemPath, const QByteArray &content)
    {
        const QString disk = server.localPath(itemPath);
        QFile file(disk);
        return QDir().mkpath(QFileInfo(disk).path()) && file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }
};

} // namespace TWC
