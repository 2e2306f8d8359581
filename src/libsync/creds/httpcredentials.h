#pragma once

#include "veldorasynclib.h"

#include "accessmanager.h"
#include "creds/abstractcredentials.h"
#include "creds/keychainbackend.h"

#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>

class QAuthenticator;

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcHttpCredentials)

/**
 * A login with user name and password (or app password), optionally with a TLS
 * client certificate. The user name lives in the account's credential settings,
 * the secrets in the keychain only. Subclasses supply askFromUser().
 */
class VELDORASYNC_EXPORT HttpCredentials : public AbstractCredentials
{
    Q_OBJECT
    friend class HttpCredentialsAccessManager;

public:
    // A request on which this is true gets no authorization header.
    static constexpr QNetworkRequest::Attribute DontAddCredentialsAttribute = QNetworkRequest::User;

    HttpCredentials();
    HttpCredentials(const QString &user, const QString &password, const QByteArray &certificateBundle = {},
        const QByteArray &clientCertPassword = {});

    void setAccount(Account *account) override;
    QString authType() const override;
    QString user() const override;
    QString password() const override;
    QNetworkAccessManager *createQNAM() const override;
    bool ready() const override;
    void fetchFromKeychain(const QString &appName = QString()) override;
    bool stillValid(QNetworkReply *reply) override;
    void persist() override;
    void invalidateToken() override;
    void forgetSensitiveData() override;
    bool retryIfNeeded(AbstractNetworkJob *job) override;
    QStringList keychainKeys() const override;
    virtual bool sslIsTrusted() { return false; }

    QString fetchUser();

    // For the interactive subclasses.
    QString previousPassword() const { return _previousPassword; }
    QString fetchErrorString() const { return _fetchErrorString; }

protected:
    bool unpackClientCertBundle();
    void fetchFromKeychainHelper();
    void deleteOldKeychainEntries();

    QString _user;
    QString _password;
    QString _previousPassword;
    QString _fetchErrorString;
    bool _ready = false;
    QByteArray _clientCertBundle;
    QByteArray _clientCertPassword;
    QSslKey _clientSslKey;
    QSslCertificate _clientSslCertificate;
    bool _keychainMigration = false;
    // The legacy entries wait for the new ones: deleted once every write of persist() succeeded.
    bool _deleteOldEntriesWhenWritten = false;
    bool _writeFailed = false;
    QString _writeError; // the first failure of the current persist()

private Q_SLOTS:
    void slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator);

private:
    using KeychainResult = KeychainBackend::Result;

    // The steps of the keychain chains; each continues the next when its job is done.
    void slotReadClientCertPasswordJobDone(const KeychainResult &job);
    void slotReadClientCertPEMJobDone(const KeychainResult &job);
    void slotReadClientKeyPEMJobDone(const KeychainResult &job);
    void slotReadPasswordFromKeychain();
    void slotReadJobDone(const KeychainResult &job);
    void slotWriteClientCertPasswordJobDone(const KeychainResult &job);
    void slotWriteClientCertPEMJobDone(const KeychainResult &job);
    void slotWriteClientKeyPEMJobDone(const KeychainResult &job);
    void slotWritePasswordToKeychain();
    void slotWriteJobDone(const KeychainResult &job);
    void noteWriteFailure(const KeychainResult &job);

    QString keychainKeyFor(const QString &key, bool withAccountId) const;
    void readEntry(const QString &key, bool withAccountId, void (HttpCredentials::*step)(const KeychainResult &));
    void writeEntry(const QString &key, const QByteArray &data, void (HttpCredentials::*step)(const KeychainResult &));
};

/**
 * The access manager of HTTP credentials: Basic authorization and the client
 * certificate on every request to the account's own origin.
 */
class VELDORASYNC_EXPORT HttpCredentialsAccessManager : public AccessManager
{
    Q_OBJECT
public:
    HttpCredentialsAccessManager(const HttpCredentials *cred, QObject *parent = nullptr);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    QPointer<const HttpCredentials> _cred;
};

} // namespace TWC
