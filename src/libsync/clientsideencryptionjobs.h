#pragma once

#include "veldorasynclib.h"

#include "abstractnetworkjob.h"
#include "quillmeresslcertificate.h"

#include <QBuffer>
#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QSslKey>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcCseJob)
Q_DECLARE_LOGGING_CATEGORY(lcSignPublicKeyApiJob)
Q_DECLARE_LOGGING_CATEGORY(lcStorePublicKeyApiJob)
Q_DECLARE_LOGGING_CATEGORY(lcStorePrivateKeyApiJob)

class SyncJournalDb;

/**
 * "ocs/v2.php/apps/end_to_end_encryption/api/v1/" or ".../v2/" when the server
 * announces an end-to-end encryption API of 2.0 or more.
 */
VELDORASYNC_EXPORT QString e2eeBaseUrl(const AccountPtr &account);

/** Whether requests of the account take the second API's form (tokens, counter, signature as headers). */
VELDORASYNC_EXPORT bool e2eeUsesApiVersion2(const AccountPtr &account);

/** "name=" and the value with every byte but the unreserved characters percent-encoded: a form body. */
VELDORASYNC_EXPORT QByteArray e2eeFormField(const char *name, const QByteArray &value);

/** The lock token of a lock reply ("ocs" / "data" / "e2e-token"); empty when the reply has none. */
VELDORASYNC_EXPORT QByteArray e2eeLockTokenFromReply(const QJsonDocument &json);

/** The text member of a key reply's "ocs" / "data" object ("public-key", "private-key"); empty when absent. */
VELDORASYNC_EXPORT QByteArray e2eeReplyData(const QJsonDocument &json, const char *member);

/** The PEM certificate of one user in "ocs" / "data" / "public-keys"; empty when absent. */
VELDORASYNC_EXPORT QByteArray e2eeUserCertificateFromReply(const QJsonDocument &json, const QString &userId);

/** The certificates of "ocs" / "data" / "public-keys" for the ids asked for (exact letter case); others are left. */
VELDORASYNC_EXPORT QHash<QString, QuillmereSslCertificate> e2eeCertificatesFromReply(
    const QJsonDocument &json, const QStringList &userIds);

// The jobs of the end-to-end encryption API. Each sends one request and reports
// the reply through its signals; the file-id jobs take the API version for the
// path when constructed and for headers and query when started. Lock tokens are
// never logged.

class VELDORASYNC_EXPORT GetMetadataApiJob : public AbstractNetworkJob {
    Q_OBJECT
public:
    GetMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, QObject *parent = nullptr);
    /** The signature header of the reply: empty before it, on the first API, or when it has none. */
    QByteArray signature() const { return _signature; }

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void jsonReceived(const QJsonDocument &json, int statusCode);
    void error(const QByteArray &fileId, int httpReturnCode);

protected:
    bool finished() override;

private:
    QByteArray _fileId;
    QByteArray _signature;
};

class VELDORASYNC_EXPORT StoreMetaDataApiJob : public AbstractNetworkJob {
    Q_OBJECT
public:
    StoreMetaDataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
        const QByteArray &b64Metadata, const QByteArray &signature, QObject *parent = nullptr);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode);

protected:
    bool finished() override;

private:
    QByteArray _fileId;
    QByteArray _token;
    QByteArray _b64Metadata;
    QByteArray _signature;
};

/** Note the argument order: the metadata before the token, unlike the store job. */
class VELDORASYNC_EXPORT UpdateMetadataApiJob : public AbstractNetworkJob {
    Q_OBJECT
public:
    UpdateMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &b64Metadata,
        const QByteArray &lockedToken, const QByteArray &signature, QObject *parent = nullptr);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode);

protected:
    bool finished() override;

private:
    QByteArray _fileId;
    QByteArray _b64Metadata;
    QByteArray _token;
    QByteArray _signature;
};

class VELDORASYNC_EXPORT DeleteMetadataApiJob : public AbstractNetworkJob {
    Q_OBJECT
public:
    DeleteMetadataApiJob(
        const AccountPtr &account, const QByteArray &fileId, const QByteArray &token, QObject *parent = nullptr);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpErrorCode);

protected:
    bool finished() override;

private:
    QByteArray _fileId;
    QByteArray _token;
};

/**
 * Locks a folder for a metadata change. A token the journal still holds for the
 * folder is lifted first (an unlock that rolls back); the new token is kept in
 * the journal, encrypted for the user, until an unlock gets an answer. The job
 * always ends with success or error.
 */
class VELDORASYNC_EXPORT LockEncryptFolderApiJob : public AbstractNetworkJob {
    Q_OBJECT
public:
    LockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId,
        const QByteArray &certificateSha256Fingerprint, SyncJournalDb *journalDb, const QSslKey &publicKey,
        QObject *parent = nullptr);

    /** The metadata counter sent on the second API (not when 0); set before start. */
    void setCounter(quint64 counter);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void success(const QByteArray &fileId, const QByteArray &token);
    void error(const QByteArray &fileId, int httpErrorCode, const QString &errorMessage);

protected:
    bool finished() override;

private:
    void unlockStoredToken(const QByteArray &storedToken);
    void sendLockRequest();

    QByteArray _fileId;
    QByteArray _certificateSha256Fingerprint;
    QPointer<SyncJournalDb> _journalDb;
    quint64 _counter = 0;
};

class VELDORASYNC_EXPORT UnlockEncryptFolderApiJob : public AbstractNetworkJob {
    Q_OBJECT
public:
    UnlockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
        SyncJournalDb *journalDb, QObject *parent = nullptr);

    bool shouldRollbackMetadataChanges() const { return _shouldRollbackMetadataChanges; }

public Q_SLOTS:
    void start() override;
    /** With true the server discards the metadata changes made under the lock. */
    void setShouldRollbackMetadataChanges(bool shouldRollbackMetadataChanges);

Q_SIGNALS:
    /** Emitted first, whatever the outcome. */
    void done();
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode, const QString &errorMessage);

protected:
    bool finished() override;

private:
    QByteArray _fileId;
    QByteArray _token;
    QPointer<SyncJournalDb> _journalDb;
    bool _shouldRollbackMetadataChanges = false;
};

class VELDORASYNC_EXPORT SetEncryptionFlagApiJob : public AbstractNetworkJob {
    Q_OBJECT
public:
    enum FlagAction {
        Clear = 0,
        Set = 1,
    };
    Q_ENUM(FlagAction)

    SetEncryptionFlagApiJob(
        const AccountPtr &account, const QByteArray &fileId, FlagAction flagAction = Set, QObject *parent = nullptr);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode, const QString &errorMessage);

protected:
    bool finished() override;

private:
    QByteArray _fileId;
    FlagAction _flagAction = Set;
};

/** Base of the three key jobs: one form body, the parsed reply with the HTTP status, whatever it is. */
class VELDORASYNC_EXPORT E2eeKeyApiJob : public AbstractNetworkJob {
    Q_OBJECT
public:
    E2eeKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void jsonReceived(const QJsonDocument &json, int statusCode);

protected:
    bool finished() override;
    void setFormField(const char *name, const QByteArray &value);

    virtual QByteArray verb() const = 0;
    virtual const QLoggingCategory &category() const = 0;
    virtual const char *failureText() const = 0;

private:
    QBuffer _body;
};

class VELDORASYNC_EXPORT SignPublicKeyApiJob : public E2eeKeyApiJob {
    Q_OBJECT
public:
    using E2eeKeyApiJob::E2eeKeyApiJob;
    void setCsr(const QByteArray &csr) { setFormField("csr", csr); }

protected:
    QByteArray verb() const override { return QByteArrayLiteral("POST"); }
    const QLoggingCategory &category() const override { return lcSignPublicKeyApiJob(); }
    const char *failureText() const override { return "Sending the certificate signing request ended with"; }
};

class VELDORASYNC_EXPORT StorePublicKeyApiJob : public E2eeKeyApiJob {
    Q_OBJECT
public:
    using E2eeKeyApiJob::E2eeKeyApiJob;
    void setPublicKey(const QByteArray &publicKey) { setFormField("publicKey", publicKey); }

protected:
    QByteArray verb() const override { return QByteArrayLiteral("PUT"); }
    const QLoggingCategory &category() const override { return lcStorePublicKeyApiJob(); }
    const char *failureText() const override { return "Sending public key ended with"; }
};

class VELDORASYNC_EXPORT StorePrivateKeyApiJob : public E2eeKeyApiJob {
    Q_OBJECT
public:
    using E2eeKeyApiJob::E2eeKeyApiJob;
    void setPrivateKey(const QByteArray &privateKey) { setFormField("privateKey", privateKey); }

protected:
    QByteArray verb() const override { return QByteArrayLiteral("POST"); }
    const QLoggingCategory &category() const override { return lcStorePrivateKeyApiJob(); }
    const char *failureText() const override { return "Sending private key ended with"; }
};

} // namespace TWC
