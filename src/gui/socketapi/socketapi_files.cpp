// The context menu's actions that change an item: conflicts, deleting, moving, locks, encryption.

#include "socketapi/socketapi.h"

#include "socketapi/socketlistener.h"

#include "account.h"
#include "accountstate.h"
#include "askhook.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "encryptfolderjob.h"
#include "filesystembase.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "platform/confinedpath.h"
#include "tray/conflictdialog.h"
#include "tray/conflictsolver.h"
#include "utility.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace TWC {

namespace {

// Carries out the context menu entries that change an item on disk or on the server. A command
// gets a path as the client sent it, turns it into a FileData and stops before acting if no sync
// folder owns it. Commands do not answer the listener: the user learns the outcome from dialogs
// and message boxes, and some refusals go only to the log. After resolving, moving or locking, a
// sync run is scheduled to bring the other side in line.
void showBox(QMessageBox::Icon icon, const QString &title, const QString &text)
{
    // Names from disk and the server's words are shown as they are, never as markup.
    QMessageBox box(icon, title, text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    AskHook::exec(box);
}

// The isDir test must come first, because a QDir on a missing path or on a plain file lists
// nothing and would pass for empty. Hidden and system entries count, so a directory holding only a
// dotfile is not empty.
bool isEmptyDirectory(const QString &path)
{
    return FileSystem::isDir(path)
        && QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

} // namespace

// Pairs the conflict copy with the file it came from and lets the dialog settle which one stays. A
// sync run follows only if the user accepts.
void SocketApi::command_RESOLVE_CONFLICT(const QString &argument, SocketListener *)
{
    const FileData fileData = FileData::forPathInFolder(argument);
    if (!fileData.folder || !Utility::isConflictFile(fileData.relativePath))
        return;
    const QString baseRelative = QString::fromUtf8(
        fileData.folder->journalDb().conflictFileBaseName(fileData.relativePath.toUtf8()));
    // Without a base name there is no second version to compare with, so no dialog opens.
    if (baseRelative.isEmpty())
        return;
    const QDir root(fileData.folder->path());
    ConflictDialog dialog;
    dialog.setBaseFilename(QFileInfo(baseRelative).fileName());
    // Here the conflict copy is the local version and the file under the base name is the remote
    // one. Both names are relative to the sync folder, so root makes them absolute: base
    // "docs/a.txt" is titled "a.txt" but opened as "docs/a.txt" below the root.
    dialog.setLocalVersionFilename(root.filePath(fileData.relativePath));
    dialog.setRemoteVersionFilename(root.filePath(baseRelative));
    if (AskHook::exec(dialog) == QDialog::Accepted)
        fileData.folder->scheduleThisFolderSoon();
}

void SocketApi::command_DELETE_ITEM(const QString &argument, SocketListener *)
{
    // Deleting takes a whole tree after one question: only below a sync folder, never through
    // a ".." step (the solver also keeps every step inside the folder).
    const FileData fileData = FileData::forPathInFolder(argument);
    // An empty relative path is the sync folder itself, which must not be deleted from here.
    if (!fileData.folder || fileData.relativePath.isEmpty()) {
        qCWarning(lcSocketApi) << "Not deleting" << argument << ": not in a sync folder";
        return;
    }
    ConflictSolver solver;
    // Only the local side is named. Keeping the remote version then means giving up this local
    // item.
    solver.setLocalVersionFilename(fileData.localPath);
    solver.solve(ConflictSolver::KeepRemoteVersion);
}

// Suggests a place, asks the user, checks the answer, renames, and then tells the folder about
// both paths.
void SocketApi::command_MOVE_ITEM(const QString &argument, SocketListener *)
{
    const FileData fileData = FileData::forPathInFolder(argument);
    if (!fileData.folder || fileData.relativePath.isEmpty())
        return;
    Folder *folder = fileData.folder;
    QString suggestion = fileData.relativePath;
    // For a conflict copy the suggestion is the original name, so the user need not strip the
    // conflict marking by hand.
    if (Utility::isConflictFile(fileData.relativePath)) {
        const QByteArray base = folder->journalDb().conflictFileBaseName(fileData.relativePath.toUtf8());
        if (!base.isEmpty())
            suggestion = QString::fromUtf8(base);
    }
    const bool isDirectory = FileSystem::isDir(fileData.localPath);
    const SyncJournalFileRecord parentRecord = fileData.parentData().journalRecord();
    if (parentRecord.isValid()) {
        const auto needed = isDirectory ? RemotePermissions::CanAddFolder : RemotePermissions::CanAddFile;
        // If the parent is known to refuse new items of this kind, the directory part is dropped
        // and the suggestion lands at the top of the sync folder: "docs/a.txt" becomes "a.txt".
        // Null permissions are no refusal and leave the suggestion alone.
        if (!parentRecord._remotePerm.isNull() && !parentRecord._remotePerm.hasPermission(needed))
            suggestion = QFileInfo(suggestion).fileName();
    }
    suggestion = QDir(folder->path()).filePath(suggestion);

    QFileDialog dialog(nullptr, tr("Select new location …"), suggestion);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
    dialog.selectFile(suggestion);
    if (AskHook::exec(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString chosen = dialog.selectedFiles().constFirst();

    // The item moves only to a free place of its own sync folder, where the next run uploads it.
    const FileData target = FileData::forPathInFolder(chosen);
    // Stays empty as long as the move may go on; a failed check or a failed rename fills it with
    // the text for the user.
    QString refusal;
    // A place outside every sync folder, or one with a ".." step, has a null folder and fails the
    // first test. The symlink test is separate because exists() follows links and reports false
    // for a dangling one.
    if (target.folder != folder || target.relativePath.isEmpty())
        refusal = tr("The new location must lie in the sync folder %1.").arg(QDir::toNativeSeparators(folder->path()));
    else if (QFileInfo(target.localPath).exists() || QFileInfo(target.localPath).isSymLink())
        refusal = tr("Something named %1 exists already.").arg(QDir::toNativeSeparators(target.localPath));
    QString error;
    // Runs only if no check refused. Existing::Keep is passed although the target was just tested,
    // since something may appear there in between.
    if (refusal.isEmpty()
        && !Platform::ConfinedPath::rename(
            folder->cleanPath(), fileData.localPath, target.localPath, Platform::ConfinedPath::Existing::Keep, &error)) {
        refusal = error;
    }
    if (!refusal.isEmpty()) {
        qCWarning(lcSocketApi) << "Not moving" << fileData.localPath << "to" << chosen << ":" << refusal;
        showBox(QMessageBox::Warning, tr("Could not move %1").arg(QFileInfo(fileData.localPath).fileName()), refusal);
        return;
    }
    // Both ends need a local look: the old path to notice that the item is gone, the new one to
    // find it.
    folder->schedulePathForLocalDiscovery(fileData.relativePath);
    folder->schedulePathForLocalDiscovery(target.relativePath);
    folder->scheduleThisFolderSoon();
}

// Does the work for both lock commands. It needs a connected account, and unlocking also needs the
// account's consent for this file.
void SocketApi::setLockState(const QString &argument, bool lock)
{
    const FileData fileData = FileData::forPath(argument);
    Folder *folder = fileData.folder;
    if (!folder || !folder->accountState() || !folder->accountState()->isConnected())
        return;
    const AccountPtr account = folder->accountState()->account();
    SyncJournalDb *journal = &folder->journalDb();
    if (!lock && !account->fileCanBeUnlocked(journal, fileData.relativePath))
        return;
    const SyncJournalFileRecord record = fileData.journalRecord();
    // A new lock is a user lock, while an unlock passes on the owner type that the journal
    // recorded for the existing lock.
    const auto ownerType = lock ? SyncFileItem::LockOwnerType::UserLock
                                : static_cast<SyncFileItem::LockOwnerType>(record._lockstate._lockOwnerType);
    account->setLockFileState(fileData.serverPath, folder->remotePathTrailingSlash(), folder->path(),
        QString::fromUtf8(record._etag), journal,
        lock ? SyncFileItem::LockStatus::LockedItem : SyncFileItem::LockStatus::UnlockedItem, ownerType);
    // The lock is held on the server, so the path is marked for remote rather than local discovery
    // before the run is scheduled.
    journal->schedulePathForRemoteDiscovery(fileData.relativePath);
    folder->scheduleThisFolderSoon();
}

void SocketApi::command_LOCK_FILE(const QString &argument, SocketListener *)
{
    setLockState(argument, true);
}

void SocketApi::command_UNLOCK_FILE(const QString &argument, SocketListener *)
{
    setLockState(argument, false);
}

// Checks the request, then starts a job that reports back through its finished signal after this
// method has returned.
void SocketApi::command_ENCRYPT(const QString &argument, SocketListener *)
{
    const FileData fileData = FileData::forPathInFolder(argument);
    Folder *folder = fileData.folder;
    if (!folder)
        return;
    const AccountPtr account = folder->accountState()->account();
    // What the menu required, once more: the request may come from any client.
    const SyncJournalFileRecord record = fileData.journalRecord();
    const QString path = Utility::noTrailingSlashPath(Utility::noLeadingSlashPath(record.path()));
    // An empty path is the sync folder itself. A valid parent record means the item is nested:
    // with "docs" in the journal, "docs/new" is refused.
    if (!record.isValid() || path.isEmpty() || record.isE2eEncrypted() || !record._e2eMangledName.isEmpty()
        || !isEmptyDirectory(fileData.localPath) || fileData.parentData().journalRecord().isValid()
        || !account->capabilities().clientSideEncryptionAvailable()) {
        qCWarning(lcSocketApi) << "Not encrypting" << argument << ": not an empty folder directly below the sync folder";
        return;
    }
    if (!account->e2e() || !account->e2e()->isInitialized()) {
        showBox(QMessageBox::Critical, tr("Failed to encrypt folder at \"%1\"").arg(fileData.relativePath),
            tr("The account %1 does not have end-to-end encryption configured. "
               "Please configure this in your account settings to enable folder encryption.")
                .arg(account->prettyName()));
        return;
    }
    auto *job = new EncryptFolderJob(account, &folder->journalDb(), path, path, folder->remotePath(), record._fileId,
        nullptr, {}, this);
    job->setProperty("folder", QVariant::fromValue(folder));
    job->setProperty("path", record.path());
    // Copied for the lambda, which runs when fileData no longer exists.
    const QString relativePath = fileData.relativePath;
    connect(job, &EncryptFolderJob::finished, this, [job, relativePath](int status) {
        // Deletion waits for the event loop, so errorString() can still be read below.
        job->deleteLater();
        if (status == EncryptFolderJob::Error) {
            showBox(QMessageBox::Critical, tr("Failed to encrypt folder"),
                tr("Could not encrypt the following folder: \"%1\".\n\nServer replied with error: %2")
                    .arg(relativePath, job->errorString()));
        } else {
            showBox(QMessageBox::Information, tr("Folder encrypted successfully"),
                tr("The following folder was encrypted successfully: \"%1\"").arg(relativePath));
        }
    });
    // Started only after the connection is made, so that an early finish is not missed.
    job->start();
}

} // namespace TWC
