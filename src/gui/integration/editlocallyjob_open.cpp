// Edit locally, from the local path to the open file: a running sync is
// stopped, the item synced alone, the file locked where the server offers
// it, and opened in its default application.
#include "integration/editlocallyjob.h"

#include "account.h"
#include "askhook.h"
#include "capabilities.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "guiutility.h"
#include "syncengine.h"
#include "syncjournalfilerecord.h"
#include "systray.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPushButton>
#include <QTimer>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcEditLocallyJob)

namespace {
QString startErrorTitle()
{
    return EditLocallyJob::tr("Could not start editing locally.");
}

QString syncErrorMessage()
{
    return EditLocallyJob::tr("An error occurred trying to synchronise the file to edit locally.");
}

// Opening such a file in its default application would run it.
bool wouldRun(const QString &path)
{
    // The kinds are tested in order of cost: folder, permission and suffix, then the MIME type,
    // which may need to read the file's content.
    const QFileInfo info(path);
    // Folders leave first, because on Unix a folder that can be entered also reports itself as
    // executable and would bring up the question for nothing.
    if (info.isDir())
        return false;
    // A desktop entry counts by its suffix alone, in upper or lower case, so "Tool.DESKTOP"
    // without the execute bit still brings up the question.
    if (info.isExecutable() || info.suffix().compare(QLatin1String("desktop"), Qt::CaseInsensitive) == 0)
        return true;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
    static const char *const running[] = { "application/x-executable", "application/x-sharedlib", "application/x-desktop",
        "application/x-shellscript", "application/x-ms-dos-executable", "application/x-msdownload", "application/x-msi",
        "application/vnd.microsoft.portable-executable", "application/x-java-archive", "application/vnd.appimage" };
    for (const char *name : running) {
        // inherits() holds for the type itself and for the types derived from it, so a script type
        // based on the shell script type needs no entry of its own.
        if (type.inherits(QLatin1String(name)))
            return true;
    }
    return false;
}
} // namespace

// Entry to this half of the job. Either path leads to startSyncBeforeOpening(): at once when the
// folder is idle, or from the folder's syncFinished once the running sync has stopped.
void EditLocallyJob::startEditLocally()
{
    if (_fileName.isEmpty() || _localFilePath.isEmpty() || !_folderForFile) {
        qCWarning(lcEditLocallyJob) << "Could not start to edit locally."
                                    << "fileName:" << _fileName << "localFilePath:" << _localFilePath
                                    << "folderForFile:" << _folderForFile.data();
        showError(startErrorTitle(), tr("An error occurred during setup."));
        return;
    }
    if (_folderForFile->isBusy()) {
        // Connected before the sync is told to stop, so that a syncFinished sent during
        // slotTerminateSync() is not missed.
        _folderSyncFinishedConnection = connect(_folderForFile, &Folder::syncFinished, this, [this] {
            // The handler serves one signal. startSyncBeforeOpening() may store a new connection
            // in the same member and force another sync, whose end would otherwise run this
            // handler again.
            disconnect(_folderSyncFinishedConnection);
            _folderSyncFinishedConnection = {};
            startSyncBeforeOpening();
        });
        _folderForFile->setSilenceErrorsUntilNextSync(true);
        _folderForFile->slotTerminateSync();
        // Remembers that a sync was cut short, so that a full one is started again once the file
        // is opened or the user has declined to open it.
        _restartFolderSyncAfterOpen = true;
        return;
    }
    startSyncBeforeOpening();
}

// Each path that raises no error ends in processLocalItem(): directly when the journal already
// knows parent and file, else after the item completed or the sync finished, whichever comes
// first.
void EditLocallyJob::startSyncBeforeOpening()
{
    // Tested again because this may run from a signal, long after startEditLocally() looked, and
    // the folder may have been removed meanwhile.
    if (!_folderForFile) {
        showError(startErrorTitle(), syncErrorMessage());
        return;
    }
    if (!eraseBlacklistRecordForItem()) {
        showError(startErrorTitle(), syncErrorMessage());
        return;
    }
    if (!checkIfParentSyncNeeded()) {
        processLocalItem();
        return;
    }
    SyncEngine &engine = _folderForFile->syncEngine();
    connect(&engine, &SyncEngine::itemDiscovered, this, &EditLocallyJob::slotItemDiscovered);
    // A run that reports nothing of the item (a folder that did not change, say) must not leave the job waiting.
    _folderSyncFinishedConnection = connect(_folderForFile, &Folder::syncFinished, this, [this] {
        disconnectFolderSignals();
        processLocalItem();
    });
    // The options must be in place before the sync is forced, and the parent item must already
    // hold the direction and instruction that checkIfParentSyncNeeded() gave it.
    engine.setSingleItemDiscoveryOptions({ _relPathParent, _relativePathToRemoteRoot, _fileParentItem });
    FolderMan::instance()->forceSyncForFolder(_folderForFile);
}

// Clears a recorded error that could keep the coming sync away from the item. True means the sync
// may go on, also when there was no entry to clear; false means an invalid state or a busy folder.
bool EditLocallyJob::eraseBlacklistRecordForItem()
{
    if (!_folderForFile || !isFileParentItemValid()) {
        qCWarning(lcEditLocallyJob) << "_folderForFile or _fileParentItem is invalid!";
        return false;
    }
    // A file directly in the root can have no parent item. There is then no entry to look up, and
    // returning here keeps the lines below from using a null item.
    if (!_fileParentItem && _relPathParent == QLatin1String("/"))
        return true;
    if (_folderForFile->isBusy()) {
        qCWarning(lcEditLocallyJob) << "_folderForFile is syncing";
        return false;
    }
    // The entry looked up and wiped is that of the parent folder, not of the file itself.
    if (_folderForFile->journalDb().errorBlacklistEntry(_fileParentItem->_file).isValid())
        _folderForFile->journalDb().wipeErrorBlacklistEntry(_fileParentItem->_file);
    return true;
}

// Answers whether a sync must run before opening and, on the way, sets direction and instruction
// on _fileParentItem, which startSyncBeforeOpening() then hands to the engine. The order of the
// calls therefore matters.
bool EditLocallyJob::checkIfParentSyncNeeded()
{
    if (_relPathParent == QLatin1String("/") || !_fileParentItem || _fileParentItem->isEmpty())
        return true;
    SyncJournalDb &journal = _folderForFile->journalDb();
    SyncJournalFileRecord parentRecord;
    // A parent the journal does not know yet is treated as new on the server and is to be brought
    // down.
    if (!journal.getFileRecord(_fileParentItem->_file, &parentRecord) || !parentRecord.isValid()) {
        _fileParentItem->_direction = SyncFileItem::Down;
        _fileParentItem->_instruction = TRELM_INSTRUCTION_NEW;
        return true;
    }
    // Both etag and modification time must differ to enter here. The newer side wins: with 100 in
    // the journal and 200 in the item the direction is Down, with 300 in the journal it is Up.
    if (parentRecord._etag != _fileParentItem->_etag && parentRecord._modtime != _fileParentItem->_modtime) {
        _fileParentItem->_direction
            = parentRecord._modtime < _fileParentItem->_modtime ? SyncFileItem::Down : SyncFileItem::Up;
        _fileParentItem->_instruction = TRELM_INSTRUCTION_UPDATE_METADATA;
        return true;
    }
    // The parent needs no sync for its own sake, so the file's record decides: with a valid record
    // the result is false and the sync is skipped, without one the file still has to be fetched.
    _fileParentItem->_direction = SyncFileItem::Down;
    _fileParentItem->_instruction = TRELM_INSTRUCTION_UPDATE_METADATA;
    SyncJournalFileRecord fileRecord;
    return !(journal.getFileRecord(_relativePathToRemoteRoot, &fileRecord) && fileRecord.isValid());
}

// Waits for the one item of this job among those the engine discovers, then either finishes at
// once or goes on to wait for its completion.
void EditLocallyJob::slotItemDiscovered(const SyncFileItemPtr &item)
{
    if (!item || item->isEmpty()) {
        qCWarning(lcEditLocallyJob) << "invalid item";
        showError(startErrorTitle(), syncErrorMessage());
        return;
    }
    // Items with another path are passed over with the connection kept, since the wanted one may
    // still follow.
    if (item->_file != _relativePathToRemoteRoot || !_folderForFile)
        return;
    SyncEngine &engine = _folderForFile->syncEngine();
    disconnect(&engine, &SyncEngine::itemDiscovered, this, &EditLocallyJob::slotItemDiscovered);
    // With nothing to do for the item, its discovery already counts as its completion.
    if (item->_instruction == TRELM_INSTRUCTION_NONE) {
        slotItemCompleted(item);
        return;
    }
    // Connected only now that the item has work to do. disconnectFolderSignals() removes this
    // connection again.
    connect(&engine, &SyncEngine::itemCompleted, this, &EditLocallyJob::slotItemCompleted);
}

void EditLocallyJob::slotItemCompleted(const SyncFileItemPtr &item)
{
    if (!item || item->isEmpty()) {
        qCWarning(lcEditLocallyJob) << "invalid item";
        return;
    }
    if (item->_file != _relativePathToRemoteRoot || !_folderForFile)
        return;
    // Must come before processLocalItem(): it stops the pending syncFinished handler from
    // processing the file a second time, and it would also cut the engine connections that
    // lockFile() makes if it ran later.
    disconnectFolderSignals();
    processLocalItem();
}

void EditLocallyJob::processLocalItem()
{
    if (!_folderForFile) {
        showError(startErrorTitle(), syncErrorMessage());
        return;
    }
    // A sync that ended without bringing the file is noticed here, since the syncFinished handler
    // comes here whatever the outcome was.
    if (!QFileInfo::exists(_localFilePath)) {
        showError(tr("Could not find a file for local editing. Make sure its path is valid and it is synced locally."), _relPath);
        return;
    }
    SyncJournalFileRecord record;
    _folderForFile->journalDb().getFileRecord(_relativePathToRemoteRoot, &record);
    // Folders are opened without a lock. Journal and disk are both asked, so a folder known to
    // just one of them is still recognised.
    if (record.isDirectory() || QFileInfo(_localFilePath).isDir()) {
        openFile();
        return;
    }
    if (_accountState->account()->capabilities().filesLockAvailable())
        lockFile(QString::fromUtf8(record._etag));
    else
        openFile();
}

// A successful request does not open the file by itself: it starts a sync of the single item, and
// the file is opened when the engine reports that item as locked. A refused request goes to
// fileLockError(), which opens it too.
void EditLocallyJob::lockFile(const QString &etag)
{
    const AccountPtr account = _accountState->account();
    SyncJournalDb *journal = &_folderForFile->journalDb();
    if (account->fileLockStatus(journal, _relativePathToRemoteRoot) == SyncFileItem::LockStatus::LockedItem) {
        fileAlreadyLocked();
        return;
    }
    SyncEngine *engine = &_folderForFile->syncEngine();
    // Filters by path and lock state, because the engine reports other items as well, and this one
    // may be reported while still unlocked.
    const auto lockedItem = [this](const SyncFileItemPtr &item) {
        if (item && item->_file == _relativePathToRemoteRoot && item->_locked == SyncFileItem::LockStatus::LockedItem)
            fileLockSuccess(item);
    };
    // The item can show up as locked in either signal. The first match drops the whole list in
    // fileLockProcedureComplete(), so there is one notice and one opening.
    _lockConnections.append(connect(engine, &SyncEngine::itemCompleted, this, lockedItem));
    _lockConnections.append(connect(engine, &SyncEngine::itemDiscovered, this, lockedItem));
    // The sync brings the item with its lock time and timeout, from which the notice computes the
    // minutes left.
    _lockConnections.append(connect(account.data(), &Account::lockFileSuccess, this, [this, engine] {
        engine->setSingleItemDiscoveryOptions({ _relPathParent, _relativePathToRemoteRoot, _fileParentItem });
        FolderMan::instance()->forceSyncForFolder(_folderForFile);
    }));
    _lockConnections.append(connect(account.data(), &Account::lockFileError, this, &EditLocallyJob::fileLockError));
    // The lock takes the path below the WebDAV root with its leading slash, as the other lock callers give it.
    account->setLockFileState(QLatin1Char('/') + _relPath, _folderForFile->remotePathTrailingSlash(), _folderForFile->path(),
        etag, journal, SyncFileItem::LockStatus::LockedItem, SyncFileItem::LockOwnerType::TokenLock);
}

// Both arguments are in seconds, the first since the epoch. With a lock taken at 1000 for 1800 the
// expiry is 2800; at 2000 there are 800 seconds left, which gives 13 full minutes.
int EditLocallyJob::minutesUntilLockExpires(qint64 lockTime, qint64 lockTimeout)
{
    const qint64 expiry = lockTime + lockTimeout;
    const qint64 seconds = QDateTime::currentDateTime().secsTo(QDateTime::fromSecsSinceEpoch(expiry));
    // An expired lock gives 0 instead of a negative number, and so does one with less than a
    // minute left.
    return seconds > 0 ? int(seconds / 60) : 0;
}

void EditLocallyJob::showLockNotice(const QString &title, qint64 lockTime, qint64 lockTimeout, bool success)
{
    const QString message = tr("Lock will last for %1 minutes. You can also unlock this file manually once you are finished editing.")
                                .arg(minutesUntilLockExpires(lockTime, lockTimeout));
    fileLockProcedureComplete(title, message, success);
}

void EditLocallyJob::fileAlreadyLocked()
{
    // No sync item is at hand on this path, so lock time and timeout are read from the journal.
    SyncJournalFileRecord record;
    _folderForFile->journalDb().getFileRecord(_relativePathToRemoteRoot, &record);
    showLockNotice(tr("File %1 already locked.").arg(_fileName), record._lockstate._lockTime, record._lockstate._lockTimeout, true);
}

void EditLocallyJob::fileLockSuccess(const SyncFileItemPtr &item)
{
    qCDebug(lcEditLocallyJob) << "File lock succeeded, showing notification" << _relPath;
    showLockNotice(tr("File %1 now locked.").arg(_fileName), item->_lockTime, item->_lockTimeout, true);
}

// A failed lock does not end the job: the user sees a warning with the error text, and the file is
// opened without the lock.
void EditLocallyJob::fileLockError(const QString &errorMessage)
{
    qCWarning(lcEditLocallyJob) << "File lock failed, showing notification" << _relPath << errorMessage;
    fileLockProcedureComplete(tr("File %1 could not be locked.").arg(_fileName), errorMessage, false);
}

// The lock step's common end, reached with the file newly locked, already locked or not lockable:
// it notifies, drops the lock connections and opens the file.
void EditLocallyJob::fileLockProcedureComplete(const QString &notificationTitle, const QString &notificationMessage, bool success)
{
    if (auto *tray = Systray::instance())
        tray->showMessage(notificationTitle, notificationMessage, success ? QSystemTrayIcon::Information : QSystemTrayIcon::Warning);
    // Dropped before openFile(), which may wait on a question to the user. A late lock signal
    // arriving meanwhile would otherwise run this a second time.
    for (const QMetaObject::Connection &connection : std::as_const(_lockConnections))
        disconnect(connection);
    _lockConnections.clear();
    openFile();
}

// Ends the waiting for a sync. The members are reset as well, so that a second call finds nothing
// left to do.
void EditLocallyJob::disconnectFolderSignals()
{
    // Some of these connections come from the account and not from the engine, so the general
    // disconnect below would not reach them.
    for (const QMetaObject::Connection &connection : std::as_const(_lockConnections))
        disconnect(connection);
    _lockConnections.clear();
    disconnect(_folderSyncFinishedConnection);
    _folderSyncFinishedConnection = {};
    if (_folderForFile) {
        // Null for signal and slot removes every connection from the engine to this job, lambdas
        // included. The folder's own syncFinished is a different sender and is handled above.
        disconnect(&_folderForFile->syncEngine(), nullptr, this, nullptr);
    }
}

void EditLocallyJob::openFile()
{
    if (_localFilePath.isEmpty()) {
        qCWarning(lcEditLocallyJob) << "Could not edit locally. Invalid local file path.";
        showError(startErrorTitle(), tr("Invalid local file path."));
        return;
    }
    if (wouldRun(_localFilePath)) {
        // A file from the server that would run as a program is opened only when the user says so.
        QMessageBox box(QMessageBox::Warning, tr("Open %1?").arg(_fileName), tr("Open %1?").arg(_fileName));
        box.setTextFormat(Qt::PlainText);
        Utility::setPlainInformativeText(
            box, tr("\"%1\" is a program or a script: opening it runs it on this computer.").arg(_fileName));
        QPushButton *open = box.addButton(tr("Open"), QMessageBox::AcceptRole);
        box.addButton(QMessageBox::Cancel);
        // Cancel is the default, so pressing Enter without reading does not run the program.
        box.setDefaultButton(QMessageBox::Cancel);
        AskHook::exec(box);
        // Compared with the Open button itself, so that closing the window counts as a refusal
        // too.
        if (box.clickedButton() != open) {
            qCInfo(lcEditLocallyJob) << "Not opening a file that would run:" << _localFilePath;
            if (auto *tray = Systray::instance())
                tray->destroyEditFileLocallyLoadingDialog();
            if (_restartFolderSyncAfterOpen && _folderForFile)
                _folderForFile->startSync(QStringList());
            // A refusal is a normal end, not an error: the loading dialog goes, an interrupted
            // sync is started again, and the job reports finished.
            emit finished();
            return;
        }
    }
    // The desktop's open is not thread-safe: it runs here, on the GUI thread, after the
    // current event, so that the dialog and the notices are shown first.
    QTimer::singleShot(0, this, [this] { openFileDone(Utility::openLocalPath(_localFilePath)); });
}

// The last step, run from the timer with the result of the open. The loading dialog and the
// interrupted sync are dealt with first, as both are due whether or not the open worked.
void EditLocallyJob::openFileDone(bool opened)
{
    if (auto *tray = Systray::instance())
        tray->destroyEditFileLocallyLoadingDialog();
    if (_restartFolderSyncAfterOpen && _folderForFile)
        _folderForFile->startSync(QStringList());
    if (!opened) {
        // A failure is reported in place of finished(), so just one of the two signals leaves this
        // method.
        emit callShowError(tr("Could not open %1").arg(_fileName), tr("Please try again."));
        return;
    }
    emit finished();
}

} // namespace TWC
