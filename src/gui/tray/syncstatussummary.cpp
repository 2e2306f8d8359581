#include "syncstatussummary.h"

#include "folder.h"
#include "folderman.h"
#include "theme.h"
#include "usermodel.h"

namespace TWC {

SyncStatusSummary::SyncStatusSummary(QObject *parent)
    : QObject(parent)
    , _syncIcon(Theme::instance()->syncStatusOk())
    , _syncStatusString(tr("All synced!"))
{
}

// The least the row needs until the summary follows each run: offline, syncing or all synced.
void SyncStatusSummary::load()
{
    User *user = UserModel::instance()->currentUser();
    if (!user)
        return;
    _accountState = user->accountState();
    if (!_accountState->isConnected()) {
        setSyncing(false);
        setSyncIcon(Theme::instance()->folderOffline());
        setSyncStatusString(tr("Offline"));
        return;
    }
    bool running = false;
    if (auto *folderMan = FolderMan::instance()) {
        for (const Folder *folder : folderMan->map()) {
            if (folder->accountState() == _accountState.data() && folder->syncResult().status() == SyncResult::SyncRunning)
                running = true;
        }
    }
    setSyncing(running);
    setSyncIcon(running ? Theme::instance()->syncStatusRunning() : Theme::instance()->syncStatusOk());
    setSyncStatusString(running ? tr("Syncing") : tr("All synced!"));
}

void SyncStatusSummary::setSyncIcon(const QUrl &icon)
{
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

void SyncStatusSummary::setSyncStatusString(const QString &text)
{
    if (text == _syncStatusString)
        return;
    _syncStatusString = text;
    emit syncStatusStringChanged();
}

} // namespace TWC
