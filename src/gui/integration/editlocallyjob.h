#pragma once

#include "accountstate.h"
#include "syncfileitem.h"

#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

class QNetworkReply;

namespace TWC {

class Folder;

// Carries out one verified edit-locally request: finds the sync folder of
// the file, brings the local copy up to date with a sync of that item alone,
// locks the file on servers that offer locking and opens it.
class EditLocallyJob : public QObject {
    Q_OBJECT
public:
    EditLocallyJob(const AccountStatePtr &accountState, const QString &relPath, QObject *parent = nullptr);

    // The folder of the account that syncs a path below the user's files root.
    static Folder *findFolderForFile(const QString &relPath, const QString &userId);
    static int minutesUntilLockExpires(qint64 lockTime, qint64 lockTimeout);

Q_SIGNALS:
    void error(const QString &title, const QString &message);
    void finished();
    void callShowError(const QString &title, const QString &message);

public Q_SLOTS:
    void startSetup();
    void startEditLocally();
    void fetchRemoteFileParentInfo();
    void startSyncBeforeOpening();
    void proceedWithSetup();
    void findAfolderAndConstructPaths();
    void showError(const QString &title, const QString &message);
    void slotItemDiscovered(const TWC::SyncFileItemPtr &item);
    void slotItemCompleted(const TWC::SyncFileItemPtr &item);
    void slotLsColJobFinishedWithError(QNetworkReply *reply);
    void slotDirectoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    void processLocalItem();
    void openFile();
    void lockFile(const QString &etag);
    void fileAlreadyLocked();
    void fileLockSuccess(const TWC::SyncFileItemPtr &item);
    void fileLockError(const QString &errorMessage);
    void fileLockProcedureComplete(const QString &notificationTitle, const QString &notificationMessage, bool success);
    void disconnectFolderSignals();

private:
    bool eraseBlacklistRecordForItem();
    bool checkIfParentSyncNeeded();
    bool isFileParentItemValid() const;
    QString relativePathToRemoteRoot() const;
    void showLockNotice(const QString &title, qint64 lockTime, qint64 lockTimeout, bool success);
    void openFileDone(bool opened);

    bool _restartFolderSyncAfterOpen = false;
    AccountStatePtr _accountState;
    QString _relPath;
    QString _relativePathToRemoteRoot;
    QString _relPathParent;
    SyncFileItemPtr _fileParentItem;
    QString _fileName;
    QString _localFilePath;
    QPointer<Folder> _folderForFile; // not owned; gone when the folder is removed meanwhile
    QMetaObject::Connection _folderSyncFinishedConnection;
    QList<QMetaObject::Connection> _lockConnections;
};

} // namespace TWC
