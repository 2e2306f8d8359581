#pragma once

#include "accountfwd.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QTemporaryFile;

namespace TWC {

class EncryptedFolderMetadataHandler;
class GETFileJob;
class SyncJournalDb;
class VfsCfApi;

// Downloads one placeholder's content for the fetch callback that waits for
// it. The callback connects to two local servers of the job: the data server
// gets the file's bytes, unframed, the cancellation server the word
// "cancelled" when the job is cancelled. Both live in the user's runtime
// folder, which only the user can enter, and take only peers of this user.
//
// An end-to-end encrypted file is decrypted into a private, nameless file
// first and sent only once its tag verified: the reading program never sees
// bytes that may not be the file's.
class HydrationJob : public QObject {
    Q_OBJECT

public:
    enum Status {
        Success = 0,
        Error,
        Cancelled,
    };
    Q_ENUM(Status)

    explicit HydrationJob(QObject *parent = nullptr);
    ~HydrationJob() override;

    void setAccount(const AccountPtr &account) { _account = account; }
    void setRemotePath(const QString &remotePath) { _remotePath = remotePath; }
    void setLocalPath(const QString &localPath) { _localPath = localPath; }
    void setJournal(SyncJournalDb *journal) { _journal = journal; }
    void setRequestId(const QString &requestId) { _requestId = requestId; }
    void setFolderPath(const QString &folderPath) { _folderPath = folderPath; }
    void setIsEncryptedFile(bool isEncrypted) { _isEncryptedFile = isEncrypted; }
    // The file's path on the server below the sync folder's remote path, as the journal has it.
    void setE2eMangledName(const QString &mangledName) { _e2eMangledName = mangledName; }
    // What the journal says the server has: the download must deliver exactly this.
    void setExpected(qint64 size, const QByteArray &etag)
    {
        _expectedSize = size;
        _expectedEtag = etag;
    }

    QString requestId() const { return _requestId; }
    QString folderPath() const { return _folderPath; }
    QString localPath() const { return _localPath; }
    Status status() const { return _status; }
    int errorCode() const { return _errorCode; }
    int statusCode() const { return _statusCode; }
    QString errorString() const { return _errorString; }

    // The socket path of a request's data server, and of its cancellation server.
    static QString serverName(const QString &requestId);
    static QString cancellationServerName(const QString &requestId);

    void start();
    void cancel();
    void finalize(VfsCfApi *vfs);

signals:
    void finished(HydrationJob *job);

private slots:
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);

private:
    QLocalServer *listen(const QString &name);
    QLocalSocket *takeConnection(QLocalServer *server);
    void onCancellationServerNewConnection();
    void handleNewConnection();
    void handleNewConnectionForEncryptedFile();
    void onGetFinished();
    void sendPlaintext();
    void emitFinished(Status status);

    AccountPtr _account;
    QString _remotePath;
    QString _localPath;
    SyncJournalDb *_journal = nullptr;
    bool _isCancelled = false;
    bool _isFinished = false;
    QString _requestId;
    QString _folderPath;
    bool _isEncryptedFile = false;
    QString _e2eMangledName;
    qint64 _expectedSize = 0;
    QByteArray _expectedEtag;

    QLocalServer *_transferDataServer = nullptr;
    QLocalServer *_signalServer = nullptr;
    QLocalSocket *_transferDataSocket = nullptr;
    QLocalSocket *_signalSocket = nullptr;
    QPointer<GETFileJob> _job;
    qint64 _bytesWritten = 0;
    std::unique_ptr<EncryptedFolderMetadataHandler> _metadataHandler;
    // The decrypted content, held back until the download verified it.
    std::unique_ptr<QTemporaryFile> _plaintext;

    Status _status = Success;
    int _errorCode = 0;
    int _statusCode = 0;
    QString _errorString;
};

} // namespace TWC
