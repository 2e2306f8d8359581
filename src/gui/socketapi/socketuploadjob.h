#pragma once

#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

namespace TWC {

class SocketApiJobV2;
class SyncEngine;
class SyncJournalDb;

// One upload of a local folder into a new server folder, outside the sync folders: the folder
// is made with MKCOL, a one-shot engine with a throw-away journal fills it, and the request
// gets exactly one reply, the files handled or an error. The job deletes itself after it.
class SocketUploadJob : public QObject {
    Q_OBJECT
public:
    explicit SocketUploadJob(const QSharedPointer<SocketApiJobV2> &job);
    ~SocketUploadJob() override;

    void start();

    // Why a request cannot be carried out as it stands; empty when it can. Checks only the
    // paths' form, not the disk.
    static QString argumentError(const QString &localPath, const QString &remotePath);

private:
    void finishWithResult();
    void finishWithError(const QString &text);
    // Ends the run (waiting for a running engine to stop), then goes.
    void finish();

    QSharedPointer<SocketApiJobV2> _apiJob;
    QString _localPath;
    QString _remotePath;
    QString _pattern;
    QTemporaryFile _tmp;
    QPointer<SyncJournalDb> _db;
    QPointer<SyncEngine> _engine;
    QStringList _syncedFiles;
    bool _replied = false;
    bool _engineDone = false;
};

} // namespace TWC
