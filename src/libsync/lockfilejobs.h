#pragma once

#include "veldorasynclib.h"

#include "abstractnetworkjob.h"
#include "syncfileitem.h"

#include <QLoggingCategory>
#include <QPointer>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcLockFileJob)

class SyncJournalDb;
class SyncJournalFileRecord;

/**
 * Locks or unlocks one file on the server (LOCK/UNLOCK with the server's user
 * lock extension), writes the lock state the server answers into the file's
 * journal record and makes the local file read-only when someone else holds it.
 */
class VELDORASYNC_EXPORT LockFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    static constexpr int LOCKED_HTTP_ERROR_CODE = 423;
    static constexpr int PRECONDITION_FAILED_ERROR_CODE = 412;

    /** path lies below the WebDAV root and begins with remoteRootPath, the sync folder's remote path ending in "/". */
    LockFileJob(AccountPtr account, SyncJournalDb *journal, const QString &path, const QString &remoteRootPath,
        const QString &localRootPath, const QString &etag, SyncFileItem::LockStatus wantedLockState,
        SyncFileItem::LockOwnerType lockOwnerType, QObject *parent = nullptr);

    void start() override;

    /** What a LOCK or UNLOCK reply body says; fields the body lacks keep their defaults. */
    struct Reply {
        SyncFileItem::LockStatus lockState = SyncFileItem::LockStatus::UnlockedItem;
        SyncFileItem::LockOwnerType ownerType = SyncFileItem::LockOwnerType::UserLock;
        QString ownerDisplayName;
        QString editorName;
        QString ownerId;
        QByteArray etag;
        qint64 lockTime = 0;
        qint64 lockTimeout = 0;
        QString lockToken;
    };
    static Reply parseReply(const QByteArray &body);

Q_SIGNALS:
    void finishedWithError(int httpErrorCode, const QString &errorString, const QString &lockOwnerName);
    void finishedWithoutError();

private:
    bool finished() override;
    SyncJournalFileRecord handleReply();
    QString relativePath() const;

    // The folder owning the journal may go while the request is out.
    QPointer<SyncJournalDb> _journal;
    SyncFileItem::LockStatus _wantedLockState = SyncFileItem::LockStatus::LockedItem;
    SyncFileItem::LockOwnerType _wantedLockOwnerType = SyncFileItem::LockOwnerType::UserLock;
    SyncFileItem::LockStatus _replyLockState = SyncFileItem::LockStatus::UnlockedItem;
    SyncFileItem::LockOwnerType _replyLockOwnerType = SyncFileItem::LockOwnerType::UserLock;
    QString _replyOwnerDisplayName;
    QString _replyEditorName;
    QString _replyOwnerId;
    QByteArray _replyEtag;
    qint64 _replyLockTime = 0;
    qint64 _replyLockTimeout = 0;
    QString _replyLockToken;
    QString _remoteRootPath;
    QString _localRootPath;
    QString _etag;
};

} // namespace TWC
