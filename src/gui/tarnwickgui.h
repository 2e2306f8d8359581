#pragma once

#include "accountfwd.h"
#include "accountstate.h"

#include <QObject>

class QWidget;

namespace TWC {

class Account;

// The tray: icon, tray window, and the windows opened from it.
class tarnWickGui : public QObject {
    Q_OBJECT
public:
    explicit tarnWickGui(QObject *parent = nullptr);

    // Shows, raises and activates a window of the program.
    static void raiseDialog(QWidget *raiseWidget);

    void setupTrayWindow();
    // Hides the tray icon and shows it again, so the shell registers it anew.
    void hideAndShowTray();

signals:
    void isShowingSettingsDialog();

public slots:
    void slotComputeOverallSyncStatus();
    void slotTrayMessageIfServerUnsupported(TWC::Account *account);
    void slotNeedToAcceptTermsOfService(TWC::AccountPtr account, TWC::AccountState::State state);
    void slotOpenMainDialog();
    void slotOpenSettingsDialog();
    void slotNewAccountWizard();
    void slotToggleLogBrowser();
    void slotShowShareDialog(const QString &localPath);
    void slotShowFileActivityDialog(const QString &localPath);
    void slotShowTrayUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl);
    void slotShutdown();

private:
    QString _lastTooltip;
};

} // namespace TWC
