#pragma once

#include "accessmanager.h"
#include "creds/abstractcredentials.h"
#include "creds/keychainbackend.h"
#include "creds/webflowcredentialsdialog.h"

#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>

class QAuthenticator;

namespace TWC {

namespace KeychainChunk {
class ReadJob;
class WriteJob;
} // namespace KeychainChunk

// A login name and an app password issued by the server (login flow v2, the web
// view or the command line), optionally with a client certificate, its key and
// up to ten CA certificates. The login name is a credential setting of the
// account, the secrets live in the keychain.
class WebFlowCredentials : public AbstractCredentials {
    Q_OBJECT
    friend class WebFlowCredentialsAccessManager;

public:
    static constexpr int maxCaCertificates = 10;

    WebFlowCredentials();
    WebFlowCredentials(const QString &user, const QString &password,
        const QSslCertificate &certificate = QSslCertificate(), const QSslKey &key = QSslKey(),
        const QList<QSslCertificate> &caCertificates = {});

    void setAccount(Account *account) override;
    QString authType() const override;
    QString user() const override;
    QString password() const override;
    QNetworkAccessManager *createQNAM() const override;
    bool ready() const override;
    void fetchFromKeychain(const QString &appName = QString()) override;
    void askFromUser() override;
    bool stillValid(QNetworkReply *reply) override;
    void persist() override;
    void invalidateToken() override;
    // Sign-out: the password goes; the client certificate, key and CA entries stay for a re-login.
    void forgetSensitiveData() override;
    // The account is being removed: every entry of this login goes.
    void forgetForRemoval();
    QStringList keychainKeys() const override;

    QSslCertificate clientCertificate() const { return _clientSslCertificate; }
    QSslKey clientKey() const { return _clientSslKey; }
    QList<QSslCertificate> caCertificates() const { return _clientSslCaCertificates; }
    // The re-login dialog while one is shown.
    WebFlowCredentialsDialog *askDialog() const { return _askDialog; }

private slots:
    void slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator);
    void slotFinished(QNetworkReply *reply);
    void slotAskFromUserCredentialsProvided(const QString &user, const QString &password, const QString &host);
    void slotAskFromUserCancelled();

private:
    using KeychainResult = KeychainBackend::Result;

    void fetchUser();
    void fetchFromKeychainHelper();
    void slotReadClientCertPEMJobDone(KeychainChunk::ReadJob *job);
    void slotReadClientKeyPEMJobDone(KeychainChunk::ReadJob *job);
    void readSingleClientCaCertPEM();
    void slotReadClientCaCertsPEMJobDone(KeychainChunk::ReadJob *job);
    void startPasswordRead();
    void slotReadPasswordJobDone(const KeychainResult &result);
    void slotWriteClientCertPEMJobDone();
    void slotWriteClientKeyPEMJobDone();
    void writeSingleClientCaCertPEM();
    void slotWriteClientCaCertsPEMJobDone(KeychainChunk::WriteJob *job);
    void writePassword();
    void noteWriteError(QKeychain::Error error, const QString &errorString);
    void slotWriteJobDone(const KeychainResult &result);
    void forget(bool withCertificates);
    void deleteKeychainEntries(bool oldKeychainEntries, bool withCertificates);
    void startReadJob(const QString &key, void (WebFlowCredentials::*done)(KeychainChunk::ReadJob *));
    void startWriteJob(
        const QString &key, const QByteArray &data, const std::function<void(KeychainChunk::WriteJob *)> &done);
    QString passwordKey(bool withAccountId, const QString &appName) const;
    bool isOwnOrigin(const QUrl &url) const;

    QList<QSslCertificate> _clientSslCaCertificatesWriteQueue;
    QString _user;
    QString _password;
    QSslKey _clientSslKey;
    QSslCertificate _clientSslCertificate;
    QList<QSslCertificate> _clientSslCaCertificates;
    bool _ready = false;
    bool _credentialsValid = false;
    bool _keychainMigration = false;
    QString _keychainAppName;
    QPointer<WebFlowCredentialsDialog> _askDialog;
    // The legacy entries wait for the new ones: deleted once every write of persist() succeeded.
    bool _deleteLegacyEntriesWhenWritten = false;
    QString _writeError; // empty while every write of the current persist() succeeded
    int _legacyCaCertificateCount = 0;
};

// The access manager of web-flow credentials: Basic authorization and the client
// certificate on the requests to the account's own scheme, host and port.
class WebFlowCredentialsAccessManager : public AccessManager {
    Q_OBJECT
public:
    explicit WebFlowCredentialsAccessManager(const WebFlowCredentials *cred, QObject *parent = nullptr);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    QPointer<const WebFlowCredentials> _cred;
};

} // namespace TWC
