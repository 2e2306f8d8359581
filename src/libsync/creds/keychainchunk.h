#pragma once

#include "veldorasynclib.h"
#include "creds/keychainbackend.h"

#include <QLoggingCategory>
#include <QEventLoop>
#include <QObject>
#include <QStringList>

#include <functional>

namespace TWC {

class Account;

VELDORASYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcKeychainChunk)

namespace KeychainChunk {

    // A value is kept as up to maxChunkCount keychain entries of chunkSize bytes:
    // the key itself, then key.1 to key.9.
    constexpr int chunkSize = 2048;
    constexpr int maxChunkCount = 10;

    // The names of every entry a value written under `key` of `account` may take.
    VELDORASYNC_EXPORT QStringList chunkKeys(const Account &account, const QString &key);

    class VELDORASYNC_EXPORT Job : public QObject
    {
        Q_OBJECT
    public:
        explicit Job(QObject *parent = nullptr);
        ~Job() override;

        QKeychain::Error error() const;
        QString errorString() const;
        QByteArray binaryData() const;
        QString textData() const;

        bool insecureFallback() const;
        bool autoDelete() const;
        void setAutoDelete(bool autoDelete);
        void setAppName(const QString &appName);

    protected:
        void jobKeyPrependAppName(QString &key);
        QString chunkKey(int index) const;
        void setError(QKeychain::Error error, const QString &errorString);
        // Runs the job to its end in a local event loop; the job stays alive
        // for the caller and is deleted later when auto-delete is on.
        void runBlocking();
        // Ends the job: `emitFinished` sends the subclass's signal.
        void finishJob(const std::function<void()> &emitFinished);

        QString _serviceName;
        // Account form: keys are made with AbstractCredentials::keychainKey from the account.
        Account *_account = nullptr;
        bool _keychainMigration = false; // look for the older keys without the account id
        bool _firstChunkWithAppName = false; // a read names the job's app for its first chunk
        QString _key;
        QString _appName;
        bool _insecureFallback = false;
        bool _autoDelete = true;
        QKeychain::Error _error = QKeychain::NoError;
        QString _errorString;
        int _chunkCount = 0;
        QByteArray _chunkBuffer;

    private:
        virtual void startJob() = 0;
        bool _finished = false;
        QEventLoop *_loop = nullptr;
    };

    class VELDORASYNC_EXPORT WriteJob : public Job
    {
        Q_OBJECT
    public:
        WriteJob(Account *account, const QString &key, const QByteArray &data, QObject *parent = nullptr);
        WriteJob(const QString &key, const QByteArray &data, QObject *parent = nullptr);
        void start();
        bool exec();

    signals:
        void finished(TWC::KeychainChunk::WriteJob *incomingJob);

    private slots:
        void slotWriteJobDone(const TWC::KeychainBackend::Result &result);
        void slotCleanupDone(const TWC::KeychainBackend::Result &result);

    private:
        void startJob() override;
        void writeNextChunk();
        void deleteNextStaleChunk();
        int _staleChunk = 0;
    };

    class VELDORASYNC_EXPORT ReadJob : public Job
    {
        Q_OBJECT
    public:
        ReadJob(Account *account, const QString &key, bool migrateKeychainEntries, QObject *parent = nullptr);
        explicit ReadJob(const QString &key, QObject *parent = nullptr);
        void start();
        bool exec();

    signals:
        void finished(TWC::KeychainChunk::ReadJob *incomingJob);

    private slots:
        void slotReadJobDone(const TWC::KeychainBackend::Result &result);

    private:
        void startJob() override;
    };

    class VELDORASYNC_EXPORT DeleteJob : public Job
    {
        Q_OBJECT
    public:
        DeleteJob(Account *account, const QString &key, bool migrateKeychainEntries, QObject *parent = nullptr);
        explicit DeleteJob(const QString &key, QObject *parent = nullptr);
        void start();
        bool exec();

    signals:
        void finished(TWC::KeychainChunk::DeleteJob *incomingJob);

    private slots:
        void slotDeleteJobDone(const TWC::KeychainBackend::Result &result);

    private:
        void startJob() override;
    };

} // namespace KeychainChunk
} // namespace TWC
