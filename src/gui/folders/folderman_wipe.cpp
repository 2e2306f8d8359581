// Leaving a share, wiping an account's local data on the server's request,
// removing local copies of encrypted files, and starting a folder afresh.
#include "folders/folderman.h"
#include "integration/navigationpanehelper.h"

#include "account.h"
#include "accountstate.h"
#include "filesystem.h"
#include "simpleapijob.h"
#include "socketapi/socketapi.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "updatee2eefolderusersmetadatajob.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

namespace {
// A wipe removes sync folders only: never the file system's root, the home folder or a folder
// that holds it, whatever a folder's settings say.
bool mayWipe(const QString &path)
{
    const auto canonical = [](const QString &p) {
        const QFileInfo info(p);
        const QString c = info.canonicalFilePath();
        return QDir::cleanPath(c.isEmpty() ? info.absoluteFilePath() : c);
    };
    const QString target = canonical(path);
    const QString home = canonical(QDir::homePath());
    if (target.isEmpty() || target == QLatin1String("/"))
        return false;
    return target != home && !home.startsWith(target + QLatin1Char('/'));
}

QString withoutTrailingSlash(QString path)
{
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// `localFile` relative to the folder: only the leading folder path goes.
QString relativeToFolder(const Folder *folder, const QString &localFile)
{
    const QString folderPath = folder->path();
    QString relative = localFile;
    if (relative.startsWith(folderPath, FolderMan::pathCaseSensitivity()))
        relative = relative.mid(folderPath.size());
    else if (QString(relative + QLatin1Char('/')).compare(folderPath, FolderMan::pathCaseSensitivity()) == 0)
        relative.clear();
    return Utility::noLeadingSlashPath(relative);
}
} // namespace

void FolderMan::leaveShare(const QString &localFile)
{
    const QString path = withoutTrailingSlash(localFile);
    Folder *folder = folderForPath(path);
    if (!folder)
        return;
    const QString relative = relativeToFolder(folder, path);
    SyncJournalFileRecord record;
    // Only a share received from another user can be left: a DELETE of one's
    // own item would delete it on the server.
    if (relative.isEmpty() || !folder->journalDb().getFileRecord(relative, &record) || !record.isValid()
        || !record._isShared || record._sharedByMe) {
        qCWarning(lcFolderMan) << "Not leaving" << path << ": it is not a share received by this user";
        return;
    }
    if (!record.isE2eEncrypted()) {
        slotLeaveShare(path, QByteArray());
        return;
    }
    // The user leaves the encrypted folder's user list first, under the folder's lock; the DELETE
    // then carries the lock's token and the folder is unlocked once it is answered.
    if (_leaveShareMetadataJob)
        _leaveShareMetadataJob->deleteLater();
    const AccountPtr account = folder->accountState()->account();
    auto *job = new UpdateE2eeFolderUsersMetadataJob(account, &folder->journalDb(), folder->remotePath(),
        UpdateE2eeFolderUsersMetadataJob::Remove, folder->remotePathTrailingSlash() + relative, account->davUser());
    job->setParent(this);
    _leaveShareMetadataJob = job;
    connect(
        job, &UpdateE2eeFolderUsersMetadataJob::finished, this, [this, job, path](int code, const QString &message) {
            if (code != 200) {
                qCWarning(lcFolderMan) << "Could not remove share from E2EE folder's metadata!" << code << message;
                return;
            }
            slotLeaveShare(path, job->folderToken());
        });
    job->start(true);
}

void FolderMan::slotLeaveShare(const QString &localFile, const QByteArray &folderToken)
{
    Folder *folder = folderForPath(localFile);
    if (!folder) {
        qCWarning(lcFolderMan) << "Could not find a folder for localFile:" << localFile;
        return;
    }
    const QString relative = relativeToFolder(folder, withoutTrailingSlash(localFile));
    QString remote = folder->remotePathTrailingSlash() + relative;
    if (!remote.startsWith(QLatin1Char('/')))
        remote.prepend(QLatin1Char('/'));
    const AccountPtr account = folder->accountState()->account();
    QString davPath = account->davPath();
    if (davPath.endsWith(QLatin1Char('/')))
        davPath.chop(1);
    // The job's URL takes the path decoded and percent-encodes it on the wire.
    auto *job = new SimpleApiJob(account, davPath + remote, this);
    job->setVerb(SimpleApiJob::Delete);
    job->addRawHeader("e2e-token", folderToken);
    // An encrypted share's folder stays locked until the DELETE is answered.
    const QPointer<UpdateE2eeFolderUsersMetadataJob> metadataJob = _leaveShareMetadataJob;
    connect(job, &SimpleApiJob::resultReceived, this,
        [this, guarded = QPointer<Folder>(folder), metadataJob](int statusCode) {
            qCDebug(lcFolderMan) << "slotLeaveShare callback statusCode" << statusCode;
            if (!metadataJob) {
                if (guarded)
                    scheduleFolder(guarded);
                return;
            }
            connect(metadataJob, &UpdateE2eeFolderUsersMetadataJob::folderUnlocked, this, [this, guarded, metadataJob] {
                if (guarded)
                    scheduleFolder(guarded);
                metadataJob->deleteLater();
            });
            metadataJob->unlockFolder(EncryptedFolderMetadataHandler::Success);
        });
    job->start();
}

void FolderMan::slotWipeFolderForAccount(AccountState *accountState)
{
    QList<Folder *> folders;
    for (Folder *f : std::as_const(_folderMap)) {
        if (f->accountState() == accountState)
            folders.append(f);
    }
    // Done only when every folder's local data is gone; an account without folders has nothing left.
    bool success = true;
    for (Folder *f : std::as_const(folders)) {
        qCInfo(lcFolderMan) << "Removing " << f->alias();
        const bool wasRunning = f == _runningFolder || f->isBusy();
        if (wasRunning)
            f->slotTerminateSync();
        if (dequeue(f))
            emit scheduleQueueChanged();
        f->wipeForRemoval();

        const QString path = f->path();
        if (!mayWipe(path)) {
            qCWarning(lcFolderMan) << "wipe: refusing to remove" << path << "(the root or the home folder)";
            success = false;
        } else if (QDir(path).exists()) {
            const bool removed = FileSystem::removeRecursively(path);
            if (removed)
                qCInfo(lcFolderMan) << "wipe: Removed  file " << path;
            else
                qCWarning(lcFolderMan) << "Failed to remove existing folder " << path;
            success = success && removed;
        } else {
            qCWarning(lcFolderMan) << "folder does not exist, can not remove.";
        }

        f->setSyncPaused(true);
        f->removeSettingsEntries();
        unloadFolder(f);
        if (wasRunning) {
            // The aborted run reports its end to the scheduler, which starts the next run only
            // then; the folder goes after that.
            connect(f, &Folder::syncFinished, this, &FolderMan::slotFolderSyncFinished);
            connect(f, &Folder::syncFinished, f, &QObject::deleteLater);
        } else {
            delete f;
        }
    }
    emit folderListChanged(_folderMap);
    _navigationPaneHelper->scheduleUpdateCloudStorageRegistry();
    emit wipeDone(accountState, success);
    startScheduledSyncSoon();
}

void FolderMan::removeE2eFiles(const AccountPtr &account) const
{
    for (Folder *f : _folderMap) {
        if (f->accountState()->account()->id() == account->id())
            f->removeLocalE2eFiles();
    }
}

QString FolderMan::getBackupName(QString fullPathName)
{
    if (fullPathName.endsWith(QLatin1Char('/')))
        fullPathName.chop(1);
    if (fullPathName.isEmpty())
        return QString();
    QString newName = fullPathName + tr(" (backup)");
    for (int i = 2; QFileInfo::exists(newName); ++i)
        newName = fullPathName + tr(" (backup %1)").arg(i);
    return newName;
}

bool FolderMan::startFromScratch(const QString &localFolder)
{
    if (localFolder.isEmpty())
        return false;
    const QFileInfo info(withoutTrailingSlash(localFolder));
    const QString folderName = info.fileName();
    const QString parentDir = info.dir().path();
    const QString path = info.filePath();

    if (info.exists()) {
        if (info.isDir() && QDir(path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            qCDebug(lcFolderMan) << "startFromScratch: Directory is empty!";
            return true;
        }
        if (Folder *f = folderForPath(path)) {
            if (path.startsWith(f->cleanPath(), pathCaseSensitivity()))
                _socketApiServer->slotUnregisterPath(f->alias());
            f->journalDb().close();
            f->slotTerminateSync();
        }
        const QString backup = getBackupName(parentDir + QLatin1Char('/') + folderName);
        QString error;
        if (!FileSystem::rename(path, backup, &error)) {
            qCWarning(lcFolderMan) << "startFromScratch: Could not rename" << path << "to" << backup
                                   << "error:" << error;
            return false;
        }
    }
    if (!QDir(parentDir).mkdir(folderName)) {
        qCWarning(lcFolderMan) << "startFromScratch: Could not mkdir" << path;
        return false;
    }
    return true;
}

} // namespace TWC
