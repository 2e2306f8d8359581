/*
 * Records folders that passed the size limit in the journal's selective sync lists, tells the user
 * about them, and asks before a mass deletion goes on. A big folder is first put on the block or
 * allow list if both could be read, then on the undecided list through markUndecided, and a
 * message follows if that worked. Paths enter the lists with a trailing slash, and lookups compare
 * that same form. The deletion question pauses the folder, and the answer reaches the waiting
 * callback through the box's finished signal.
 */
#include "folders/folder.h"

#include "askhook.h"
#include "configfile.h"
#include "filesystem.h"
#include "folders/folder_p.h"
#include "folders/folderman.h"
#include "logger.h"
#include "theme.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace TWC {

namespace {
QString withTrailingSlash(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// Takes the number from the pair and ignores its first half, the on/off flag. The configuration is
// read on each call, so a message shows the limit set at that moment.
qint64 sizeLimitMb()
{
    return ConfigFile().newBigFolderSizeLimit().second;
}
} // namespace

// Returns false if the undecided list could not be read, and then leaves it untouched, since
// writing back a list that failed to load could drop entries. A folder already listed also gives
// true, but without a second newBigFolderDiscovered signal.
bool Folder::markUndecided(const QString &folder)
{
    bool undecidedOk = false;
    QStringList undecided = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &undecidedOk);
    if (!undecidedOk)
        return false;
    if (!undecided.contains(folder)) {
        undecided.append(folder);
        _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, undecided);
        emit newBigFolderDiscovered(folder);
    }
    return true;
}

void Folder::slotNewBigFolderDiscovered(const QString &path, bool isExternal)
{
    const QString folder = withTrailingSlash(path);

    bool blockOk = false;
    bool allowOk = false;
    QStringList blockList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &blockOk);
    const QStringList allowList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &allowOk);
    // Both lists must have loaded before one is written back, or entries could be lost. A folder
    // on either list was decided earlier, so that decision stands.
    if (blockOk && allowOk && !blockList.contains(folder) && !allowList.contains(folder)) {
        blockList.append(folder);
        _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blockList);
    }

    if (!markUndecided(folder))
        return;
    QString message = isExternal
        ? tr("A folder from an external storage has been added.\n")
        : tr("A new folder larger than %1 MB has been added: %2.\n").arg(sizeLimitMb()).arg(path);
    message += tr("Please go in the settings to select it if you wish to download it.");
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(), message);
}

void Folder::slotExistingFolderNowBig(const QString &folderPath)
{
    const QString folder = withTrailingSlash(folderPath);
    const bool stopSyncing = ConfigFile().stopSyncingExistingFoldersOverLimit();

    bool blockOk = false;
    bool allowOk = false;
    QStringList blockList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &blockOk);
    QStringList allowList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &allowOk);
    // This keeps the message from repeating: the branch below puts the folder on one of the two
    // lists, and the next report for it ends here.
    if (blockList.contains(folder) || allowList.contains(folder)) {
        return;
    }

    if (blockOk && allowOk) {
        // The block entry is saved before the running sync is aborted, so the run that the timer
        // starts afterwards can read it. With the setting off the folder is allowed instead, and
        // the current run carries on.
        if (stopSyncing) {
            blockList.append(folder);
            _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blockList);
            slotTerminateSync();
            scheduleThisFolderSoon();
        } else {
            allowList.append(folder);
            _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, allowList);
        }
    }

    if (!markUndecided(folder))
        return;
    const QString consequence = stopSyncing
        ? tr("Synchronisation of this folder has been disabled.")
        : tr("Synchronisation of this folder can be disabled in the settings window.");
    // Path and consequence are filled in by one arg call, so a "%3" inside a folder name is not
    // replaced by the consequence text.
    const QString message = tr("A folder has surpassed the set folder size limit of %1MB: %2.\n%3")
                                .arg(sizeLimitMb())
                                .arg(folderPath, consequence);
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(), message);
}

// The engine waits for the answer; the folder stays paused while the question is open and
// gets its own pause state back afterwards.
void Folder::slotAboutToRemoveAllFiles(SyncFileItem::Direction direction, std::function<void(bool)> callback)
{
    // Down means the files vanished on the server, so restoring uploads the local copies; in the
    // other case restoring downloads them.
    const bool serverSide = direction == SyncFileItem::Down;
    const QString text = serverSide
        ? tr("A large number of files in the server have been deleted.\n"
             "Please confirm if you'd like to proceed with these deletions.\n"
             "Alternatively, you can restore all deleted files by uploading from '%1' folder to the server.")
        : tr("A large number of files in your local '%1' folder have been deleted.\n"
             "Please confirm if you'd like to proceed with these deletions.\n"
             "Alternatively, you can restore all deleted files by downloading them from the server.");

    auto *box = new QMessageBox(
        QMessageBox::Warning, tr("Remove all files?"), text.arg(shortLocalPathForDisplay()), QMessageBox::NoButton);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
    box->addButton(tr("Proceed with Deletion"), QMessageBox::DestructiveRole);
    QPushButton *restoreButton = box->addButton(
        serverSide ? tr("Restore Files to Server") : tr("Restore Files from Server"), QMessageBox::AcceptRole);

    const bool wasPaused = syncPaused();
    if (!wasPaused) {
        setSyncPaused(true);
    }

    // The answer counts once, however often the box reports that it finished.
    connect(
        box, &QMessageBox::finished, this,
        [this, box, restoreButton, wasPaused, callback] {
            const bool restore = box->clickedButton() == restoreButton;
            callback(restore);
            // Emptying the file table makes the journal forget what was synced. The next run then
            // sees the remaining copies as new files to transfer, not as deletions to repeat,
            // which is why the table is cleared before the run is requested.
            if (restore) {
                FileSystem::setFolderMinimumPermissions(path());
                _journal.clearFileTable();
                _knownRootEtag.clear();
                slotScheduleThisFolder();
            }
            setSyncPaused(wasPaused);
        },
        Qt::SingleShotConnection);
    // The box has no parent, so its lifetime is tied to the folder here. The context object of the
    // connection above likewise drops the handler once the folder is gone.
    connect(this, &QObject::destroyed, box, &QObject::deleteLater);
    AskHook::open(*box);
}

} // namespace TWC
