#include "creds/keychainchunk.h"

#include "account.h"
#include "creds/abstractcredentials.h"
#include "theme.h"

#include <QCoreApplication>

namespace TWC {

Q_LOGGING_CATEGORY(lcKeychainChunk, "quillmere.sync.credentials.keychainchunk", QtInfoMsg)

namespace KeychainChunk {

    namespace {
        QString chunkName(const QString &key, int index)
        {
            return index == 0 ? key : key + QLatin1Char('.') + QString::number(index);
        }
    } // namespace

    QStringList chunkKeys(const Account &account, const QString &key)
    {
        QStringList keys;
        for (int index = 0; index < maxChunkCount; ++index) {
            const QString name = AbstractCredentials::keychainKey(account.url().toString(), chunkName(key, index), account.id());
            if (!name.isEmpty())
                keys.append(name);
        }
        return keys;
    }

    Job::Job(QObject *parent)
        : QObject(parent)
        , _serviceName(Theme::instance()->appName())
        , _appName(QCoreApplication::applicationName())
    {
    }

    Job::~Job()
    {
        _chunkBuffer.clear();
        _chunkCount = 0;
    }

    QKeychain::Error Job::error() const
    {
        return _error;
    }

    QString Job::errorString() const
    {
        return _errorString;
    }

    QByteArray Job::binaryData() const
    {
        return _chunkBuffer;
    }

    QString Job::textData() const
    {
        return QString::fromUtf8(_chunkBuffer);
    }

    bool Job::insecureFallback() const
    {
        return _insecureFallback;
    }

    bool Job::autoDelete() const
    {
        return _autoDelete;
    }

    void Job::setAutoDelete(bool autoDelete)
    {
        _autoDelete = autoDelete;
    }

    void Job::setAppName(const QString &appName)
    {
        _appName = appName;
    }

    void Job::jobKeyPrependAppName(QString &key)
    {
        key = _appName + QLatin1Char('_') + key;
    }

    QString Job::chunkKey(int index) const
    {
        const QString name = chunkName(_key, index);
        if (!_account)
            return name;
        const QString appName = index == 0 && _firstChunkWithAppName ? _appName : QString();
        return AbstractCredentials::keychainKey(_account->url().toString(), name,
            _keychainMigration ? QString() : _account->id(), appName);
    }

    void Job::setError(QKeychain::Error error, const QString &errorString)
    {
        _error = error;
        _errorString = errorString;
    }

    void Job::runBlocking()
    {
        const bool autoDelete = _autoDelete;
        _autoDelete = false;
        QEventLoop loop;
        _loop = &loop;
        _finished = false;
        startJob();
        if (!_finished)
            loop.exec();
        _loop = nullptr;
        _autoDelete = autoDelete;
        if (_autoDelete)
            deleteLater();
    }

    void Job::finishJob(const std::function<void()> &emitFinished)
    {
        _finished = true;
        if (_loop)
            _loop->quit();
        emitFinished();
        if (_autoDelete)
            deleteLater();
    }

    // Writing

    WriteJob::WriteJob(Account *account, const QString &key, const QByteArray &data, QObject *parent)
        : Job(parent)
    {
        _account = account;
        _key = key;
        _chunkBuffer = data;
    }

    WriteJob::WriteJob(const QString &key, const QByteArray &data, QObject *parent)
        : Job(parent)
    {
        _key = key;
        jobKeyPrependAppName(_key);
        _chunkBuffer = data;
    }

    void WriteJob::start()
    {
        startJob();
    }

    bool WriteJob::exec()
    {
        runBlocking();
        if (_error != QKeychain::NoError) {
            qCWarning(lcKeychainChunk) << "WritePasswordJob failed with" << _errorString;
            return false;
        }
        return true;
    }

    void WriteJob::startJob()
    {
        setError(QKeychain::NoError, QString());
        _chunkCount = 0;
        // A cut value would read back as a different secret: refuse it whole.
        if (_chunkBuffer.size() > chunkSize * maxChunkCount) {
            qCWarning(lcKeychainChunk) << "Refusing to write" << _chunkBuffer.size() << "bytes under" << _key
                                       << ": at most" << chunkSize * maxChunkCount << "fit in the keychain";
            setError(QKeychain::OtherError,
                     tr("The value of %1 bytes is too long for the keychain, which holds at most %2 bytes.")
                         .arg(_chunkBuffer.size())
                         .arg(chunkSize * maxChunkCount));
            _chunkBuffer.clear();
            finishJob([this] { emit finished(this); });
            return;
        }
        writeNextChunk();
    }

    void WriteJob::writeNextChunk()
    {
        if (_chunkBuffer.isEmpty()) {
            // Chunks of an earlier, longer value would be read back after ours.
            _staleChunk = _chunkCount;
            deleteNextStaleChunk();
            return;
        }
        const QByteArray chunk = _chunkBuffer.left(chunkSize);
        _chunkBuffer.remove(0, chunk.size());
        const int index = _chunkCount++;
        KeychainBackend::instance()->writeEntry(_serviceName, chunkKey(index), chunk, this,
                                                [this](const KeychainBackend::Result &r) { slotWriteJobDone(r); });
    }

    void WriteJob::slotWriteJobDone(const KeychainBackend::Result &result)
    {
        if (result.error != QKeychain::NoError) {
            setError(result.error, result.errorString);
            qCWarning(lcKeychainChunk) << "Error while writing" << chunkKey(_chunkCount - 1) << "chunk" << result.errorString;
            _chunkBuffer.clear();
            finishJob([this] { emit finished(this); });
            return;
        }
        writeNextChunk();
    }

    void WriteJob::deleteNextStaleChunk()
    {
        if (_staleChunk >= maxChunkCount) {
            finishJob([this] { emit finished(this); });
            return;
        }
        KeychainBackend::instance()->deleteEntry(_serviceName, chunkKey(_staleChunk), this,
                                                 [this](const KeychainBackend::Result &r) { slotCleanupDone(r); });
    }

    void WriteJob::slotCleanupDone(const KeychainBackend::Result &result)
    {
        if (result.error != QKeychain::NoError && result.error != QKeychain::EntryNotFound) {
            setError(result.error, result.errorString);
            qCWarning(lcKeychainChunk) << "Unable to delete stale chunk" << chunkKey(_staleChunk) << result.errorString;
            finishJob([this] { emit finished(this); });
            return;
        }
        ++_staleChunk;
        deleteNextStaleChunk();
    }

    // Reading

    ReadJob::ReadJob(Account *account, const QString &key, bool migrateKeychainEntries, QObject *parent)
        : Job(parent)
    {
        _account = account;
        _key = key;
        _keychainMigration = migrateKeychainEntries;
        _firstChunkWithAppName = true;
    }

    ReadJob::ReadJob(const QString &key, QObject *parent)
        : Job(parent)
    {
        _key = key;
        jobKeyPrependAppName(_key);
    }

    void ReadJob::start()
    {
        startJob();
    }

    bool ReadJob::exec()
    {
        runBlocking();
        if (_error != QKeychain::NoError) {
            _chunkCount = 0;
            _chunkBuffer.clear();
            if (_error != QKeychain::EntryNotFound)
                qCWarning(lcKeychainChunk) << "ReadPasswordJob failed with" << _errorString;
            return false;
        }
        return true;
    }

    void ReadJob::startJob()
    {
        _chunkCount = 0;
        _chunkBuffer.clear();
        setError(QKeychain::NoError, QString());
        KeychainBackend::instance()->readEntry(_serviceName, chunkKey(0), this,
                                               [this](const KeychainBackend::Result &r) { slotReadJobDone(r); });
    }

    void ReadJob::slotReadJobDone(const KeychainBackend::Result &result)
    {
        if (result.error == QKeychain::NoError && !result.data.isEmpty()) {
            _chunkBuffer.append(result.data);
            ++_chunkCount;
            if (_chunkCount < maxChunkCount) {
                KeychainBackend::instance()->readEntry(_serviceName, chunkKey(_chunkCount), this,
                                                       [this](const KeychainBackend::Result &r) { slotReadJobDone(r); });
                return;
            }
            qCWarning(lcKeychainChunk) << "Maximum chunk count for" << _key << "reached, ignoring after" << maxChunkCount;
        } else if (result.error != QKeychain::NoError && (result.error != QKeychain::EntryNotFound || _chunkCount == 0)) {
            // A missing later chunk is the normal end of a series.
            setError(result.error, result.errorString);
            qCWarning(lcKeychainChunk) << "Unable to read" << _key << "chunk" << _chunkCount << result.errorString;
        }
        finishJob([this] { emit finished(this); });
    }

    // Deleting

    DeleteJob::DeleteJob(Account *account, const QString &key, bool migrateKeychainEntries, QObject *parent)
        : Job(parent)
    {
        _account = account;
        _key = key;
        _keychainMigration = migrateKeychainEntries;
    }

    DeleteJob::DeleteJob(const QString &key, QObject *parent)
        : Job(parent)
    {
        _key = key;
        jobKeyPrependAppName(_key);
    }

    void DeleteJob::start()
    {
        startJob();
    }

    bool DeleteJob::exec()
    {
        runBlocking();
        if (_error != QKeychain::NoError) {
            _chunkCount = 0;
            if (_error != QKeychain::EntryNotFound)
                qCWarning(lcKeychainChunk) << "DeletePasswordJob failed with" << _errorString;
            return false;
        }
        return true;
    }

    void DeleteJob::startJob()
    {
        _chunkCount = 0;
        setError(QKeychain::NoError, QString());
        KeychainBackend::instance()->deleteEntry(_serviceName, chunkKey(0), this,
                                                 [this](const KeychainBackend::Result &r) { slotDeleteJobDone(r); });
    }

    void DeleteJob::slotDeleteJobDone(const KeychainBackend::Result &result)
    {
        if (result.error == QKeychain::NoError) {
            ++_chunkCount;
            if (_chunkCount < maxChunkCount) {
                KeychainBackend::instance()->deleteEntry(_serviceName, chunkKey(_chunkCount), this,
                                                         [this](const KeychainBackend::Result &r) { slotDeleteJobDone(r); });
                return;
            }
            qCWarning(lcKeychainChunk) << "Maximum chunk count for" << _key << "reached, ignoring after" << maxChunkCount;
        } else if (result.error != QKeychain::EntryNotFound || _chunkCount == 0) {
            setError(result.error, result.errorString);
            qCWarning(lcKeychainChunk) << "Unable to delete" << _key << "chunk" << _chunkCount << result.errorString;
        }
        finishJob([this] { emit finished(this); });
    }

} // namespace KeychainChunk
} // namespace TWC
