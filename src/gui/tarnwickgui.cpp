#include "tarnwickgui.h"

#include "account.h"
#include "accountmanager.h"
#include "systray.h"
#include "wizard/tarnwicksetupwizard.h"

#include <QLoggingCategory>
#include <QUrl>
#include <QWidget>

namespace TWC {

Q_LOGGING_CATEGORY(lcTarnwickGui, "quillmere.gui.tray", QtInfoMsg)

// The tray window and the dialogs come with the tray; until then each request
// is logged, so that the start-up and the forwarded commands can be followed.
tarnWickGui::tarnWickGui(QObject *parent)
    : QObject(parent)
{
    Systray::instance();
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

void tarnWickGui::slotComputeOverallSyncStatus() { }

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
