#include "tarnwickgui.h"

#include "account.h"
#include "accountmanager.h"
#include "folderman.h"
#include "systray.h"
#include "wizard/tarnwicksetupwizard.h"

#include <QLoggingCategory>
#include <QUrl>
#include <QWidget>

#include <algorithm>

namespace TWC {

Q_LOGGING_CATEGORY(lcTarnwickGui, "quillmere.gui.tray", QtInfoMsg)

// The tray window and the dialogs come with the tray; until then each request
// is logged, so that the start-up and the forwarded commands can be followed.
tarnWickGui::tarnWickGui(QObject *parent)
    : QObject(parent)
{
    Systray::instance();
    if (auto *folderMan = FolderMan::instance()) {
        connect(folderMan, &FolderMan::folderSyncStateChange, this, &tarnWickGui::slotComputeOverallSyncStatus);
    }
}

void tarnWickGui::raiseDialog(QWidget *raiseWidget)
{
    if (!raiseWidget)
        return;
    raiseWidget->showNormal();
    raiseWidget->raise();
    raiseWidget->activateWindow();
}

void tarnWickGui::setupTrayWindow()
{
    qCInfo(lcTarnwickGui) << "Setting up the tray window";
}

void tarnWickGui::hideAndShowTray()
{
    qCInfo(lcTarnwickGui) << "Showing the tray icon again";
}

// The icon comes with the tray; until then the tooltip it would show is logged when it changes.
void tarnWickGui::slotComputeOverallSyncStatus()
{
    auto *folderMan = FolderMan::instance();
    if (!folderMan) {
        return;
    }
    const Folder::Map &map = folderMan->map();
    const QList<Folder *> folders(map.cbegin(), map.cend());
    SyncResult::Status status = SyncResult::Undefined;
    bool conflicts = false;
    ProgressInfo *progress = nullptr;
    FolderMan::trayOverallStatus(folders, &status, &conflicts, &progress);
    const bool allPaused = !folders.isEmpty()
        && std::all_of(folders.cbegin(), folders.cend(), [](const Folder *f) { return f->syncPaused(); });
    const QString tooltip = FolderMan::trayTooltipStatusString(status, conflicts, allPaused, progress);
    if (tooltip != _lastTooltip) {
        _lastTooltip = tooltip;
        qCInfo(lcTarnwickGui) << "Tray tooltip:" << tooltip;
    }
}

void tarnWickGui::slotTrayMessageIfServerUnsupported(Account *account)
{
    if (!account || !account->serverVersionUnsupported())
        return;
    qCInfo(lcTarnwickGui) << "Unsupported Server Version";
}

void tarnWickGui::slotNeedToAcceptTermsOfService(AccountPtr account, AccountState::State state)
{
    qCInfo(lcTarnwickGui) << "Terms of service to accept for" << (account ? account->displayName() : QString())
                          << state;
}

void tarnWickGui::slotOpenMainDialog()
{
    qCInfo(lcTarnwickGui) << "Opening the main window";
}

void tarnWickGui::slotOpenSettingsDialog()
{
    if (AccountManager::instance()->accounts().isEmpty()) {
        slotNewAccountWizard();
        return;
    }
    qCInfo(lcTarnwickGui) << "Opening the settings";
}

void tarnWickGui::slotNewAccountWizard()
{
    TarnwickSetupWizard::runWizard(nullptr, nullptr);
}

void tarnWickGui::slotToggleLogBrowser()
{
    qCInfo(lcTarnwickGui) << "Toggling the log window";
}

void tarnWickGui::slotShowShareDialog(const QString &localPath)
{
    qCInfo(lcTarnwickGui) << "Share dialog for" << localPath;
}

void tarnWickGui::slotShowFileActivityDialog(const QString &localPath)
{
    qCInfo(lcTarnwickGui) << "File activity for" << localPath;
}

void tarnWickGui::slotShowTrayUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl)
{
    qCInfo(lcTarnwickGui) << "Update message" << title << message << webUrl;
}

void tarnWickGui::slotShutdown()
{
    qCInfo(lcTarnwickGui) << "Shutting down the tray";
}

} // namespace TWC
