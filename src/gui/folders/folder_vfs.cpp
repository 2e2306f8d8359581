/*
 * Runs the folder's virtual file support: starting it, switching it on or off, converting files to
 * placeholders and fetching single files on request. startVfs connects and starts the current _vfs
 * and opens the journal beside it. A mode switch clears the old placeholders, replaces _vfs, goes
 * through startVfs again and then converts and saves. A requested download is just noted in the
 * journal and left to a scheduled sync run, whereas hydrations done by the Vfs itself report back
 * through the hydration slots.
 */
#include "folders/folder.h"

#include "accountmanager.h"
#include "filesystem.h"
#include "folders/folder_p.h"
#include "folders/folderman.h"
#include "localdiscoverytracker.h"
#include "syncfilestatustracker.h"
#include "syncjournalfilerecord.h"
#include "theme.h"
#include "folders/vfsdownloaderrordialog.h"

namespace TWC {

namespace {
const QString placeholdersCorrectedKey = QStringLiteral("placeholders_corrected");
} // namespace

void Folder::startVfs()
{
    const auto available = Vfs::checkAvailability(path(), _vfs->mode());
    // Leaves with a setup error before anything is connected, started or opened.
    if (!available) {
        _result.appendErrorString(available.error());
        _result.setStatus(SyncResult::SetupError);
        return;
    }

    VfsSetupParams params;
    params.filesystemPath = path();
    params.displayName = sidebarDisplayName();
    qCDebug(lcFolder) << "Display name for VFS folder will be:" << params.displayName;
    params.alias = alias();
    params.navigationPaneClsid = _definition.navigationPaneClsid.toString();
    params.remotePath = remotePathTrailingSlash();
    params.account = _accountState->account();
    params.journal = &_journal;
    params.providerName = Theme::instance()->appNameGUI();
    params.providerVersion = Theme::instance()->version();
    params.multipleAccountsRegistered = AccountManager::instance() && AccountManager::instance()->accounts().size() > 1;

    // Connected before the start, so signals sent while the Vfs starts up are not missed.
    connect(_vfs.data(), &Vfs::beginHydrating, this, &Folder::slotHydrationStarts);
    connect(_vfs.data(), &Vfs::doneHydrating, this, &Folder::slotHydrationDone);
    connect(_vfs.data(), &Vfs::failureHydrating, this, &Folder::slotHydrationFailed);
    connect(&_engine->syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged, _vfs.data(),
        &Vfs::fileStatusChanged);

    _vfs->start(params);

    const QString dbPath = _journal.databaseFilePath();
    // SQLite must be able to write to the database and its two side files, and to create those in
    // the folder, so read-only flags are lifted before the journal is opened.
    FileSystem::setFileReadOnly(dbPath, false);
    FileSystem::setFileReadOnly(dbPath + QLatin1String("-wal"), false);
    FileSystem::setFileReadOnly(dbPath + QLatin1String("-shm"), false);
    FileSystem::setFolderPermissions(path(), FileSystem::FolderPermissions::ReadWrite);
    _journal.open();

    // Keeps the database's side files from showing up as files waiting to be synced.
    _vfs->fileStatusChanged(dbPath + QLatin1String("-wal"), SyncFileStatus::StatusExcluded);
    _vfs->fileStatusChanged(dbPath + QLatin1String("-shm"), SyncFileStatus::StatusExcluded);
}

bool Folder::virtualFilesEnabled() const
{
    return _definition.virtualFilesMode != Vfs::Off && !_vfsSwitchPending && _vfs;
}

// Not simply the opposite of virtualFilesEnabled: while a switch is pending, both return false.
bool Folder::supportsSelectiveSync() const
{
    return !_vfsSwitchPending && (_definition.virtualFilesMode == Vfs::Off || !_vfs);
}

void Folder::setVirtualFilesEnabled(bool enabled)
{
    Vfs::Mode newMode = Vfs::Off;
    if (enabled) {
        // Switching on keeps a mode that is already active, so a repeated request changes nothing
        // and ends at the comparison below.
        newMode = _definition.virtualFilesMode != Vfs::Off ? _definition.virtualFilesMode : bestAvailableVfsMode();
    }
    if (newMode == _definition.virtualFilesMode) {
        return;
    }

    // Without the new mode's plug-in nothing changes: the placeholders stay as they are.
    std::unique_ptr<Vfs> newVfs = createVfsFromPlugin(newMode);
    if (!newVfs) {
        qCWarning(lcFolder) << "Could not load plugin for mode" << Vfs::modeToString(newMode) << "; folder" << alias()
                            << "keeps" << Vfs::modeToString(_vfs->mode());
        return;
    }

    // Needs the old _vfs and the journal's records, so it must run before the old object is
    // stopped and replaced.
    SyncEngine::wipeVirtualFiles(path(), _journal, *_vfs);

    _vfs->stop();
    _vfs->unregisterFolder();
    disconnect(_vfs.data(), nullptr, this, nullptr);
    disconnect(&_engine->syncFileStatusTracker(), nullptr, _vfs.data(), nullptr);

    // Object and mode are exchanged before startVfs, which checks availability with the mode of
    // the new object and connects its signals.
    _vfs.reset(newVfs.release());
    _definition.virtualFilesMode = newMode;
    startVfs();

    // Set before saveToSettings, which picks the settings group by it; switching off lets the
    // folder move back to one of the other groups.
    _saveInPlaceholdersGroup = newMode != Vfs::Off;
    if (newMode != Vfs::Off) {
        convertFilesToPlaceholders();
    }
    saveToSettings();
}

void Folder::convertFilesToPlaceholders()
{
    SyncEngine::switchToVirtualFiles(path(), _journal, *_vfs);
    _needsSettingsSave = true;
}

// Each startSync comes through here, but the conversion is done once per journal. The marker is
// stored after the work, so an interrupted conversion is repeated, and a new database starts
// without it.
void Folder::correctPlaceholderFiles()
{
    if (_definition.virtualFilesMode == Vfs::Off) {
        return;
    }
    if (_journal.keyValueStoreGetInt(placeholdersCorrectedKey, 0) != 0) {
        return;
    }
    qCDebug(lcFolder) << "Make sure all virtual files are placeholder files";
    SyncEngine::switchToVirtualFiles(path(), _journal, *_vfs);
    _needsSettingsSave = true;
    _journal.keyValueStoreSet(placeholdersCorrectedKey, 1);
}

void Folder::setRootPinState(PinState state)
{
    if (!_vfs->setPinState(QString(), state)) {
        qCWarning(lcFolder) << "Could not set root pin state of" << alias();
    }
    // The new state affects files throughout the tree, so the next ordinary run must read the disk
    // in full.
    slotNextSyncFullLocalDiscovery();
}

void Folder::implicitlyHydrateFile(const QString &relativePath)
{
    qCInfo(lcFolder) << "Implicitly hydrate virtual file:" << relativePath;

    SyncJournalFileRecord record;
    if (!_journal.getFileRecord(relativePath.toUtf8(), &record)) {
        qCWarning(lcFolder) << "could not get file from local DB" << relativePath;
        return;
    }
    if (!record.isValid()) {
        qCInfo(lcFolder) << "Did not find file in db";
        return;
    }
    if (!record.isVirtualFile()) {
        qCInfo(lcFolder) << "The file is not virtual";
        return;
    }

    // The record's type carries the request: the next sync run finds the file marked for download
    // and fetches it. If the write fails, nothing is scheduled, as the run would not know about
    // the request.
    record._type = ItemTypeVirtualFileDownload;
    const auto written = _journal.setFileRecord(record);
    if (!written) {
        qCWarning(lcFolder) << "Error when setting the file record to the database" << record._path << written.error();
        return;
    }

    const auto pinState = _vfs->pinState(relativePath);
    // An online-only pin contradicts a local copy, so it is reset to unspecified. A failure is
    // logged and the download still goes ahead.
    if (pinState && *pinState == PinState::OnlineOnly) {
        if (!_vfs->setPinState(relativePath, PinState::Unspecified)) {
            qCWarning(lcFolder) << "Could not set pin state of" << relativePath << "to unspecified";
        }
    }

    // Reported as touched, so a run that relies on the journal still looks at this path.
    _discoveryTracker->addTouchedPath(relativePath);
    slotScheduleThisFolder();
}

void Folder::slotHydrationStarts() { }

// Ends a single hydration, not a sync run: the result goes out directly, and the failure count,
// follow-ups and scan timer stay as they are.
void Folder::slotHydrationDone()
{
    _result.setStatus(SyncResult::Success);
    emit syncFinished(_result);
    emit syncStateChange();
}

void Folder::slotHydrationFailed(int errorCode, int statusCode, const QString &errorString, const QString &fileName)
{
    _result.setStatus(SyncResult::Error);
    // The error text is inserted last, so percent sequences within it are not taken for
    // placeholders.
    const QString message = tr("Virtual file download failed with code \"%1\", status \"%2\" and error message \"%3\"")
                                .arg(errorCode)
                                .arg(statusCode)
                                .arg(errorString);
    _result.appendErrorString(message);

    auto *dialog = new VfsDownloadErrorDialog(fileName, message);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    dialog->activateWindow();
    dialog->raise();
}

} // namespace TWC
