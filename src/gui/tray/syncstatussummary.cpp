/*
 * Boils the folders of the current account down to one status row: an icon, two texts, a busy
 * flag, a file count and a progress fraction. load() binds the account, connects its folders and
 * replays their last results. From then on a folder's state change passes through
 * applyFolderSyncState(), which records or forgets failures, and on to showSyncState(). Progress
 * reports set the fraction at once but park their texts for a queued showProgressTexts(). Code
 * that shows a state flushes parked texts first, so that they cannot land on top of it later.
 */
#include "syncstatussummary.h"

#include "folders/folderman.h"
#include "theme.h"
#include "usermodel.h"
#include "utility.h"

#include <cmath>

namespace TWC {

SyncStatusSummary::SyncStatusSummary(QObject *parent)
    : QObject(parent)
    , _syncIcon(Theme::instance()->syncStatusOk())
    , _syncStatusString(tr("All synced!"))
{
    if (auto *folderMan = FolderMan::instance()) {
        connect(folderMan, &FolderMan::folderListChanged, this, &SyncStatusSummary::trackFolderProgress);
        // The signal comes for folders of all accounts, so those of other accounts are dropped
        // here, as is everything before load() has bound one.
        connect(folderMan, &FolderMan::folderSyncStateChange, this, [this](Folder *folder) {
            if (folder && _accountState && folder->accountState() == _accountState.data())
                applyFolderSyncState(folder);
        });
    }
}

void SyncStatusSummary::load()
{
    User *user = UserModel::instance()->currentUser();
    if (!user)
        return;
    bindAccountState(user->accountState());
    // Failures belong to the account shown before; the loop below records those of the current
    // folders anew.
    _erroredFolderAliases.clear();
    auto *folderMan = FolderMan::instance();
    if (!folderMan)
        return;
    // Needs the account bound above, since it compares each folder with _accountState.
    trackFolderProgress(folderMan->map());
    if (folderMan->map().isEmpty()) {
        resetToIdleState();
        return;
    }
    for (Folder *folder : folderMan->map()) {
        if (folder->accountState() == _accountState.data())
            applyFolderSyncState(folder);
    }
}

void SyncStatusSummary::bindAccountState(const AccountStatePtr &accountState)
{
    // Reloading the same account must not connect again, or each connection change would run the
    // reset twice.
    if (accountState == _accountState)
        return;
    // Without this, the previous account going offline would still reset the row.
    if (_accountState)
        disconnect(_accountState.data(), &AccountState::isConnectedChanged, this, &SyncStatusSummary::resetToIdleState);
    _accountState = accountState;
    connect(_accountState.data(), &AccountState::isConnectedChanged, this, &SyncStatusSummary::resetToIdleState);
}

void SyncStatusSummary::trackFolderProgress(const Folder::Map &folders)
{
    for (Folder *folder : folders) {
        // This runs again with every change of the folder list. The unique connection keeps a
        // known folder from reporting twice, and it needs a member function as slot: Qt does not
        // support it for lambdas.
        if (_accountState && folder->accountState() == _accountState.data())
            connect(folder, &Folder::progressInfo, this, &SyncStatusSummary::applyProgress, Qt::UniqueConnection);
        else
            disconnect(folder, &Folder::progressInfo, this, &SyncStatusSummary::applyProgress);
    }
}

bool SyncStatusSummary::showOfflineIfDisconnected()
{
    // Writes parked progress texts now, so that the call still queued finds nothing pending and
    // cannot replace "Offline".
    showProgressTexts();
    // True tells the caller that the offline row is already shown and it must stop. Having no
    // account yet does not count as offline.
    if (!_accountState || _accountState->isConnected())
        return false;
    setSyncing(false);
    setTotalFiles(0);
    setSyncStatusString(tr("Offline"));
    setSyncStatusDetailString(_accountState->state() == AccountState::NeedToSignTermsOfService
            ? tr("You need to accept the terms of service")
            : QString());
    setSyncIcon(Theme::instance()->folderOffline());
    return true;
}

void SyncStatusSummary::applyFolderSyncState(Folder *folder)
{
    if (showOfflineIfDisconnected())
        return;
    const SyncResult &result = folder->syncResult();
    SyncResult::Status status = result.status();
    // Unresolved conflicts alone decide between Success and Problem: a folder reporting Problem
    // without any is treated as a success. States before the actual run are shown as running.
    switch (status) {
    case SyncResult::Success:
    case SyncResult::Problem:
        status = result.hasUnresolvedConflicts() ? SyncResult::Problem : SyncResult::Success;
        break;
    case SyncResult::Undefined:
    case SyncResult::SyncPrepare:
        status = SyncResult::SyncRunning;
        break;
    default:
        break;
    }
    // Other states, such as running or paused, leave the record alone, so a failed folder stays
    // recorded until it succeeds.
    if (status == SyncResult::Problem || status == SyncResult::Error || status == SyncResult::SetupError)
        _erroredFolderAliases.insert(folder->alias());
    else if (status == SyncResult::Success)
        _erroredFolderAliases.remove(folder->alias());
    showSyncState(status);
}

void SyncStatusSummary::showSyncState(SyncResult::Status status)
{
    if (showOfflineIfDisconnected())
        return;
    const Theme *theme = Theme::instance();
    const auto show = [this](bool syncing, const QString &text, const QString &detail, const QUrl &icon) {
        setSyncing(syncing);
        // Back to zero, so that the next run starts with "Checking folder changes" until a
        // progress report brings a file count.
        if (!syncing)
            setTotalFiles(0);
        setSyncStatusString(text);
        setSyncStatusDetailString(detail);
        setSyncIcon(icon);
    };
    switch (status) {
    case SyncResult::NotYetStarted:
    case SyncResult::SyncRunning:
        show(true, _totalFiles > 0 ? tr("Syncing changes") : tr("Checking folder changes"), QString(),
            theme->syncStatusRunning());
        break;
    case SyncResult::SyncAbortRequested:
    case SyncResult::Paused:
        show(false, tr("Sync paused"), QString(), theme->syncStatusPause());
        break;
    case SyncResult::Error:
    case SyncResult::SetupError:
        show(false, tr("Some files couldn't be synced!"), tr("See below for errors"), theme->syncStatusError());
        break;
    case SyncResult::Undefined:
    case SyncResult::Problem:
        show(false, tr("Some files could not be synced!"), tr("See below for warnings"), theme->syncStatusWarning());
        break;
    case SyncResult::SyncPrepare:
    case SyncResult::Success:
        // Another folder's error stays in view until that folder succeeds, as an idle row, so that
        // "Sync now" is there again.
        if (_erroredFolderAliases.isEmpty())
            show(false, tr("All synced!"), QString(), theme->syncStatusOk());
        else if (recordedErrorIsAnError())
            show(false, tr("Some files couldn't be synced!"), tr("See below for errors"), theme->syncStatusError());
        else
            show(false, tr("Some files could not be synced!"), tr("See below for warnings"), theme->syncStatusWarning());
        break;
    }
}

bool SyncStatusSummary::recordedErrorIsAnError() const
{
    const auto *folderMan = FolderMan::instance();
    for (const QString &alias : _erroredFolderAliases) {
        // Reads the folder's present result, not the one at the time of recording. A folder that
        // is gone counts as Undefined and thus as a warning at most.
        const Folder *folder = folderMan ? folderMan->folder(alias) : nullptr;
        const SyncResult::Status status = folder ? folder->syncResult().status() : SyncResult::Undefined;
        if (status == SyncResult::Error || status == SyncResult::SetupError)
            return true;
    }
    return false;
}

void SyncStatusSummary::resetToIdleState()
{
    // Flushed before the texts below are set, for otherwise the queued call would put "Syncing
    // file..." back on an idle row.
    showProgressTexts();
    setSyncing(false);
    setTotalFiles(0);
    setSyncStatusDetailString(QString());
    if (!_accountState || _accountState->isConnected()) {
        setSyncStatusString(tr("All synced!"));
        setSyncIcon(Theme::instance()->syncStatusOk());
    } else {
        setSyncStatusString(tr("Offline"));
        setSyncIcon(Theme::instance()->folderOffline());
    }
}

void SyncStatusSummary::applyProgress(const ProgressInfo &progress)
{
    // The totals can lag behind the counters: file 5 of a reported 3 is shown as 5 of 5.
    const qint64 totalFiles = qMax(progress.currentFile(), progress.totalFiles());
    setTotalFiles(totalFiles);
    const qint64 totalSize = qMax(progress.completedSize(), progress.totalSize());
    double percent = 0;
    if (totalFiles > 0) {
        // Bytes and files are added up, so that empty files move the bar too: one of four empty
        // files done gives (0 + 1) / (0 + 4), or 25 percent. With no files the division is skipped
        // and the progress is 0.
        percent = std::round(double(progress.completedSize() + progress.completedFiles()) / double(totalSize + totalFiles) * 100.0);
        percent = qBound(0.0, percent, 100.0);
    }
    setSyncProgress(percent / 100.0);
    const bool trustEta = totalSize > 0 && progress.trustEta();
    // Overwrites figures not shown yet, as only the newest report matters. The estimate is read
    // only when it is trusted.
    _pendingTexts = { progress.currentFile(), totalFiles, progress.completedSize(), totalSize, trustEta,
        trustEta ? progress.totalProgress().estimatedEta : 0 };
    // A sync reports far more often than the row is painted: the texts follow at the end of this
    // event-loop turn, from the last report, and before any state shown after it.
    if (!_progressTextsPending) {
        _progressTextsPending = true;
        QMetaObject::invokeMethod(this, &SyncStatusSummary::showProgressTexts, Qt::QueuedConnection);
    }
}

void SyncStatusSummary::showProgressTexts()
{
    if (!_progressTextsPending)
        return;
    // Cleared first, so the next report queues a new call. When a state change got here before the
    // queued call, that call returns at the check above.
    _progressTextsPending = false;
    const ProgressTexts &p = _pendingTexts;
    // A run without bytes to transfer leaves the detail text as it was, and one without files
    // leaves the main text.
    if (p.totalSize > 0) {
        // The cached size starts at -1, which no positive total equals, so the first one is always
        // formatted.
        if (p.totalSize != _formattedTotalSize) {
            _formattedTotalSize = p.totalSize;
            _formattedTotal = Utility::octetsToString(p.totalSize);
        }
        const QString completed = Utility::octetsToString(p.completedSize);
        setSyncStatusDetailString(p.trustEta
                ? tr("%1 of %2 · %3 left").arg(completed, _formattedTotal, Utility::durationToDescriptiveString1(p.eta))
                : tr("%1 of %2").arg(completed, _formattedTotal));
    }
    if (p.totalFiles > 0)
        setSyncStatusString(tr("Syncing file %1 of %2").arg(p.currentFile).arg(p.totalFiles));
}

void SyncStatusSummary::setSyncProgress(double progress)
{
    // qFuzzyCompare() is unreliable when a value is 0; adding 1 moves both sides into the range 1
    // to 2. Progress comes in whole percents, so real steps are far larger than the tolerance.
    if (qFuzzyCompare(progress + 1.0, _progress + 1.0))
        return;
    _progress = progress;
    emit syncProgressChanged();
}

void SyncStatusSummary::setSyncIcon(const QUrl &icon)
{
    // As in the other setters, an unchanged value emits nothing, which keeps QML bindings from
    // being re-evaluated when a state is shown again.
    if (icon == _syncIcon)
        return;
    _syncIcon = icon;
    emit syncIconChanged();
}

void SyncStatusSummary::setSyncing(bool syncing)
{
    if (syncing == _isSyncing)
        return;
    _isSyncing = syncing;
    emit syncingChanged();
}

void SyncStatusSummary::setTotalFiles(qlonglong totalFiles)
{
    if (totalFiles == _totalFiles)
        return;
    _totalFiles = totalFiles;
    emit totalFilesChanged();
}

void SyncStatusSummary::setSyncStatusString(const QString &text)
{
    if (text == _syncStatusString)
        return;
    _syncStatusString = text;
    emit syncStatusStringChanged();
}

void SyncStatusSummary::setSyncStatusDetailString(const QString &text)
{
    if (text == _syncStatusDetailString)
        return;
    _syncStatusDetailString = text;
    emit syncStatusDetailStringChanged();
}

} // namespace TWC
