#pragma once

#include "accountfwd.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace TWC {

class GETFileJob;
class SyncJournalDb;
class VfsCfApi;

// Downloads one placeholder's content for the fetch callback that waits for
// it. The callback connects to two local servers of the job: the data server
// gets the file's bytes, unframed, the cancellation server the word
// "cancelled" when the job is cancelled. Both live in the user's runtime
// folder, which only the user can enter, and take only peers of this user.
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

private:
    QLocalServer *listen(const QString &name);
    QLocalSocket *takeConnection(QLocalServer *server);
    void onCancellationServerNewConnection();
    void handleNewConnection();
    void onGetFinished();
    void emitFinished(Status status);

    AccountPtr _account;
    QString _remotePath;
    QString _localPath;
    SyncJournalDb *_journal = nullptr;
    bool _isCancelled = false;
    bool _isFinished = false;
    QString _requestId;
    QString _folderPath;
    qint64 _expectedSize = 0;
    QByteArray _expectedEtag;

    QLocalServer *_transferDataServer = nullptr;
    QLocalServer *_signalServer = nullptr;
    QLocalSocket *_transferDataSocket = nullptr;
    QLocalSocket *_signalSocket = nullptr;
    QPointer<GETFileJob> _job;
    qint64 _bytesWritten = 0;

    Status _status = Success;
    int _errorCode = 0;
    int _statusCode = 0;
    QString _errorString;
};

} // namespace TWC
