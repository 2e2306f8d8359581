#pragma once

#include "accountfwd.h"
#include "accountstate.h"
#include "folders/folder.h"
#include "progressdispatcher.h"

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

class QWidget;

namespace TWC {

class Account;
class Application;
class Folder;
class LogBrowser;
class SettingsDialog;
class Systray;

// The one way to the tray program's windows: the tray icon and its state, balloons and message
// boxes, the settings and log windows, the account wizard, and tray clicks.
class tarnWickGui : public QObject {
    Q_OBJECT
public:
    explicit tarnWickGui(Application *parent);
    ~tarnWickGui() override;

    // Shows, raises and activates a top-level window of the program.
    static void raiseDialog(QWidget *raiseWidget);

    void createTray();
    // Hides the tray icon and shows it again, so the shell registers it anew.
    void hideAndShowTray();

signals:
    void isShowingSettingsDialog();

public slots:
    void slotComputeOverallSyncStatus();
    void slotShowTrayMessage(const QString &title, const QString &msg);
    void slotShowTrayUpdateMessage(const QString &title, const QString &msg, const QUrl &webUrl);
    void slotFolderOpenAction(const QString &alias);
    void slotUpdateProgress(const QString &folder, const TWC::ProgressInfo &progress);
    void slotShowGuiMessage(const QString &title, const QString &message);
    void slotShowSettings();
    void slotShowSyncProtocol();
    void slotShutdown();
    void slotSyncStateChange(TWC::Folder *folder);
    void slotTrayClicked(QSystemTrayIcon::ActivationReason reason);
    void slotToggleLogBrowser();
    void slotOpenTarnWick();
    void slotOpenSettingsDialog();
    void slotOpenMainDialog();
    void slotSettingsDialogActivated();
    void slotHelp();
    void slotOpenPath(const QString &path);
    void slotTrayMessageIfServerUnsupported(TWC::Account *account);
    void slotNeedToAcceptTermsOfService(TWC::AccountPtr account, TWC::AccountState::State state);
    void slotShowShareDialog(const QString &localPath);
    void slotShowFileActivityDialog(const QString &localPath);
    void slotNewAccountWizard();
    void slotLogin();
    void slotLogout();

private:
    void registerQmlTypes();

    QPointer<Systray> _tray;
    QPointer<SettingsDialog> _settingsDialog;
    QPointer<LogBrowser> _logBrowser;
    Application *_app;
    Folder::Map _folderMap;
    QList<Folder *> _folders;
    QString _lastIconName;
    bool _lastMono = false;
    QString _lastTooltip;
};

} // namespace TWC
