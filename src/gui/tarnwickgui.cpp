#include "tarnwickgui.h"

#include "account.h"
#include "accountmanager.h"
#include "application.h"
#include "clientsideencryptiontokenselector.h"
#include "tray/emojimodel.h"
#include "filedetails/datefieldbackend.h"
#include "filedetails/fileactivitylistmodel.h"
#include "filedetails/filedetails.h"
#include "filedetails/share.h"
#include "filedetails/sharee.h"
#include "filedetails/shareemodel.h"
#include "filedetails/sharemodel.h"
#include "filedetails/sortedsharemodel.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "guiutility.h"
#include "settings/logbrowser.h"
#include "logger.h"
#include "settings/settingsdialog.h"
#include "systray.h"
#include "theme.h"
#include "tray/activitylistmodel.h"
#include "tray/callstatechecker.h"
#include "tray/sortedactivitylistmodel.h"
#include "tray/syncconflictsmodel.h"
#include "tray/syncstatussummary.h"
#include "tray/unifiedsearchresultslistmodel.h"
#include "tray/usermodel.h"
#include "userstatusconnector.h"
#include "tray/userstatusselectormodel.h"
#include "wizard/tarnwicksetupwizard.h"

#include <QApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QQmlEngine>
#include <QTimer>

namespace TWC {

Q_LOGGING_CATEGORY(lcTarnwickGui, "com.quillmere.tarnwickgui", QtInfoMsg)

namespace {
    constexpr char qmlModule[] = "com.quillmere.desktopclient";
}

tarnWickGui::tarnWickGui(Application *parent)
    : QObject(parent)
    , _tray(Systray::instance())
    , _app(parent)
{
    _tray->setTrayEngine(new QQmlApplicationEngine(this));
    _lastIconName = QStringLiteral("state-offline");
    _lastMono = Theme::instance()->systrayUseMonoIcons();
    _tray->setTrayIcon(_lastIconName, Theme::instance()->folderOfflineIcon(true));
    _tray->show();

    connect(_tray.data(), &QSystemTrayIcon::activated, this, &tarnWickGui::slotTrayClicked);
    connect(_tray.data(), &Systray::openHelp, this, &tarnWickGui::slotHelp);
    connect(_tray.data(), &Systray::openAccountWizard, this, &tarnWickGui::slotNewAccountWizard);
    connect(_tray.data(), &Systray::openSettings, this, &tarnWickGui::slotShowSettings);
    connect(_tray.data(), &Systray::shutdown, this, &QCoreApplication::quit);

    connect(ProgressDispatcher::instance(), &ProgressDispatcher::progressInfo, this, &tarnWickGui::slotUpdateProgress);
    if (auto *folderMan = FolderMan::instance()) {
        connect(folderMan, &FolderMan::folderSyncStateChange, this, &tarnWickGui::slotSyncStateChange);
        connect(folderMan, &FolderMan::folderSyncStateChange, this, &tarnWickGui::slotComputeOverallSyncStatus);
    }
    connect(Logger::instance(), &Logger::guiLog, this, &tarnWickGui::slotShowTrayMessage);
    connect(Logger::instance(), &Logger::guiMessage, this, &tarnWickGui::slotShowGuiMessage);

    registerQmlTypes();
}

tarnWickGui::~tarnWickGui()
{
    if (_tray)
        _tray->releaseEngine();
}

// Once per process: QML keeps registrations for the program's life.
void tarnWickGui::registerQmlTypes()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;

    qmlRegisterType<SyncStatusSummary>(qmlModule, 1, 0, "SyncStatusSummary");
    qmlRegisterType<EmojiModel>(qmlModule, 1, 0, "EmojiModel");
    qmlRegisterType<UserStatusSelectorModel>(qmlModule, 1, 0, "UserStatusSelectorModel");
    qmlRegisterType<ActivityListModel>(qmlModule, 1, 0, "ActivityListModel");
    qmlRegisterType<FileActivityListModel>(qmlModule, 1, 0, "FileActivityListModel");
    qmlRegisterType<SortedActivityListModel>(qmlModule, 1, 0, "SortedActivityListModel");
    qmlRegisterType<CallStateChecker>(qmlModule, 1, 0, "CallStateChecker");
    qmlRegisterType<Quick::DateFieldBackend>(qmlModule, 1, 0, "DateFieldBackend");
    qmlRegisterType<FileDetails>(qmlModule, 1, 0, "FileDetails");
    qmlRegisterType<ShareModel>(qmlModule, 1, 0, "ShareModel");
    qmlRegisterType<ShareeModel>(qmlModule, 1, 0, "ShareeModel");
    qmlRegisterType<SortedShareModel>(qmlModule, 1, 0, "SortedShareModel");
    qmlRegisterType<SyncConflictsModel>(qmlModule, 1, 0, "SyncConflictsModel");

    qmlRegisterUncreatableType<QAbstractItemModel>(qmlModule, 1, 0, "QAbstractItemModel", QStringLiteral("QAbstractItemModel"));
    qmlRegisterUncreatableType<FileTagModel>(qmlModule, 1, 0, "FileTagModel", QStringLiteral("A file details object makes it"));
    // Value types reach QML by their meta-objects (enums and all), as uncreatable names.
    qmlRegisterUncreatableMetaObject(Activity::staticMetaObject, qmlModule, 1, 0, "Activity", QStringLiteral("Activity"));
    qmlRegisterUncreatableMetaObject(
        ParloNotificationData::staticMetaObject, qmlModule, 1, 0, "ParloNotificationData", QStringLiteral("ParloNotificationData"));
    qmlRegisterUncreatableType<UnifiedSearchResultsListModel>(
        qmlModule, 1, 0, "UnifiedSearchResultsListModel", QStringLiteral("UnifiedSearchResultsListModel"));
    qmlRegisterUncreatableMetaObject(UserStatus::staticMetaObject, qmlModule, 1, 0, "UserStatus", QStringLiteral("Access to Status enum"));
    qmlRegisterUncreatableMetaObject(Sharee::staticMetaObject, qmlModule, 1, 0, "Sharee", QStringLiteral("Access to Type enum"));
    qmlRegisterUncreatableType<ClientSideEncryptionTokenSelector>(
        qmlModule, 1, 0, "ClientSideEncryptionTokenSelector", QStringLiteral("Access to the certificate selector"));

    qRegisterMetaType<ActivityListModel *>("ActivityListModel*");
    qRegisterMetaType<UnifiedSearchResultsListModel *>("UnifiedSearchResultsListModel*");
    qRegisterMetaType<UserStatus>("UserStatus");
    qRegisterMetaType<SharePtr>("SharePtr");
    qRegisterMetaType<ShareePtr>("ShareePtr");
    qRegisterMetaType<Sharee>("Sharee");
    qRegisterMetaType<ActivityList>("ActivityList");
    qRegisterMetaType<ActivityLink>("ActivityLink");
    qRegisterMetaType<PreviewData>("PreviewData");
    qRegisterMetaType<Activity::RichSubjectParameter>("Activity::RichSubjectParameter");

    qmlRegisterSingletonInstance(qmlModule, 1, 0, "UserModel", UserModel::instance());
    qmlRegisterSingletonInstance(qmlModule, 1, 0, "UserAppsModel", UserAppsModel::instance());
    qmlRegisterSingletonInstance(qmlModule, 1, 0, "Theme", Theme::instance());
    qmlRegisterSingletonInstance(qmlModule, 1, 0, "Systray", Systray::instance());
}

void tarnWickGui::createTray()
{
    if (_tray)
        _tray->create();
}

void tarnWickGui::hideAndShowTray()
{
    if (!_tray)
        return;
    _tray->hide();
    _tray->show();
}

// On this platform the window manager decides about the focus; asking for it is all a program may do.
// A dialog with a parent is a window of its own and comes to the front; a widget inside a window does not.
void tarnWickGui::raiseDialog(QWidget *raiseWidget)
{
    if (!raiseWidget || !raiseWidget->isWindow())
        return;
    raiseWidget->showNormal();
    raiseWidget->raise();
    raiseWidget->activateWindow();
}

void tarnWickGui::slotComputeOverallSyncStatus()
{
    bool allSignedOut = true;
    QStringList problemAccounts;
    for (const AccountStatePtr &account : AccountManager::instance()->accounts()) {
        if (!account->isSignedOut())
            allSignedOut = false;
        if (!account->isConnected())
            problemAccounts.append(account->account()->displayName());
    }

    // The list is made again only when the registry's map changed: holding a copy of the map keeps
    // its data, so that any change to the registry's map detaches from it.
    if (auto *folderMan = FolderMan::instance()) {
        const Folder::Map &map = folderMan->map();
        if (!map.isSharedWith(_folderMap)) {
            _folderMap = map;
            _folders = QList<Folder *>(map.cbegin(), map.cend());
        }
    } else {
        _folderMap.clear();
        _folders.clear();
    }
    const QList<Folder *> &folders = _folders;
    const bool allPaused = !folders.isEmpty()
        && std::all_of(folders.cbegin(), folders.cend(), [](const Folder *f) { return f->syncPaused(); });

    // The icon is looked up only when it changes: the progress of a run asks for it many times a second.
    bool offline = false;
    SyncResult::Status iconStatus = SyncResult::Undefined;
    QString tooltip;
    if (!problemAccounts.isEmpty()) {
        offline = true;
        tooltip = tr("Disconnected from %1").arg(problemAccounts.join(QLatin1String(", ")));
    } else if (allSignedOut) {
        offline = true;
        tooltip = tr("Please sign in");
    } else if (allPaused) {
        iconStatus = SyncResult::Paused;
        tooltip = tr("Account synchronization is disabled");
    } else if (folders.isEmpty()) {
        iconStatus = SyncResult::Problem;
        tooltip = tr("There are no sync folders configured.");
    } else {
        SyncResult::Status status = SyncResult::Undefined;
        bool unresolvedConflicts = false;
        ProgressInfo *progress = nullptr;
        FolderMan::trayOverallStatus(folders, &status, &unresolvedConflicts, &progress);
        iconStatus = status;
        if (iconStatus == SyncResult::Undefined || (iconStatus == SyncResult::Success && unresolvedConflicts))
            iconStatus = SyncResult::Problem;
        tooltip = FolderMan::trayTooltipStatusString(status, unresolvedConflicts, false, progress);
    }
    const QString iconName = offline ? QStringLiteral("state-offline") : Theme::syncStateIconName(iconStatus);

    if (!_tray)
        return;
    Theme *theme = Theme::instance();
    const bool mono = theme->systrayUseMonoIcons();
    if (iconName != _lastIconName || mono != _lastMono) {
        _lastIconName = iconName;
        _lastMono = mono;
        _tray->setTrayIcon(iconName, offline ? theme->folderOfflineIcon(true) : theme->syncStateIcon(iconStatus, true));
    }
    if (tooltip != _lastTooltip) {
        _lastTooltip = tooltip;
        qCInfo(lcApplication) << "Tray tooltip:" << tooltip;
        _tray->setTrayToolTip(tooltip);
    }
}

void tarnWickGui::slotShowTrayMessage(const QString &title, const QString &msg)
{
    qCDebug(lcTarnwickGui) << "Going to show notification with title: '" << title << "' and message: '" << msg << "'";
    if (_tray)
        _tray->showMessage(title, msg);
    else
        qCWarning(lcApplication) << "Tray not ready: " << msg;
}

void tarnWickGui::slotShowTrayUpdateMessage(const QString &title, const QString &msg, const QUrl &webUrl)
{
    if (_tray)
        _tray->showUpdateMessage(title, msg, webUrl);
    else
        qCWarning(lcApplication) << "Tray not ready: " << msg;
}

void tarnWickGui::slotFolderOpenAction(const QString &alias)
{
    auto *folderMan = FolderMan::instance();
    Folder *folder = folderMan ? folderMan->folder(alias) : nullptr;
    if (!folder)
        return;
    qCInfo(lcApplication) << "opening local url " << folder->path();
    Utility::openLocalPath(folder->path());
}

void tarnWickGui::slotUpdateProgress(const QString &, const ProgressInfo &progress)
{
    switch (progress.status()) {
    case ProgressInfo::Done:
        QTimer::singleShot(2000, this, &tarnWickGui::slotComputeOverallSyncStatus);
        break;
    case ProgressInfo::Propagation:
        slotComputeOverallSyncStatus();
        break;
    default:
        break;
    }
}

void tarnWickGui::slotShowGuiMessage(const QString &title, const QString &message)
{
    auto *box = new QMessageBox;
    box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setText(message);
    box->setWindowTitle(title);
    box->setIcon(QMessageBox::Information);
    box->open();
}

void tarnWickGui::slotShowSettings()
{
    if (!_settingsDialog) {
        _settingsDialog = new SettingsDialog(this);
        _settingsDialog->setAttribute(Qt::WA_DeleteOnClose);
        if (_tray)
            connect(_tray.data(), &Systray::hideSettingsDialog, _settingsDialog.data(), &QWidget::close);
        _settingsDialog->show();
    }
    raiseDialog(_settingsDialog);
}

void tarnWickGui::slotShowSyncProtocol()
{
    slotShowSettings();
}

void tarnWickGui::slotShutdown()
{
    qCInfo(lcApplication) << "Shutting down the tray";
    if (_settingsDialog)
        _settingsDialog->close();
    if (_logBrowser)
        _logBrowser->deleteLater();
}

void tarnWickGui::slotSyncStateChange(Folder *folder)
{
    if (!folder)
        return;
    const SyncResult result = folder->syncResult();
    qCInfo(lcApplication) << "Sync state changed for folder " + folder->remoteUrl().toString() + ": " + result.statusString();
    switch (result.status()) {
    case SyncResult::Success:
    case SyncResult::Problem:
    case SyncResult::SyncAbortRequested:
    case SyncResult::Error:
        Logger::instance()->enterNextLogFile(QStringLiteral("quillmere.log"), Logger::LogType::Log);
        break;
    default:
        break;
    }
}

void tarnWickGui::slotTrayClicked(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick) {
        if (User *user = UserModel::instance()->currentUser(); user && user->hasLocalFolder())
            UserModel::instance()->openCurrentAccountLocalFolder();
        return;
    }
    if (reason != QSystemTrayIcon::Trigger || !_tray)
        return;
    if (TarnwickSetupWizard::bringWizardToFrontIfVisible())
        return;
    if (_tray->raiseDialogs())
        return;
    if (_tray->isOpen()) {
        _tray->hideWindow();
    } else if (AccountManager::instance()->accounts().isEmpty()) {
        slotOpenSettingsDialog();
    } else {
        _tray->showWindow();
    }
}

void tarnWickGui::slotToggleLogBrowser()
{
    qCInfo(lcApplication) << "Toggling the log window";
    if (!_logBrowser)
        _logBrowser = new LogBrowser;
    if (_logBrowser->isVisible())
        _logBrowser->hide();
    else
        raiseDialog(_logBrowser);
}

void tarnWickGui::slotOpenTarnWick()
{
    QObject *source = sender();
    if (!source)
        return;
    const auto account = source->property("tw_account").value<AccountPtr>();
    if (account)
        Utility::openBrowser(account->url());
}

void tarnWickGui::slotOpenSettingsDialog()
{
    if (AccountManager::instance()->accounts().isEmpty()) {
        qCInfo(lcApplication) << "No configured folders yet, starting setup wizard";
        slotNewAccountWizard();
        return;
    }
    if (_settingsDialog && QApplication::activeWindow() == _settingsDialog)
        _settingsDialog->close();
    else
        slotShowSettings();
}

void tarnWickGui::slotOpenMainDialog()
{
    if (_tray)
        _tray->showWindow();
}

void tarnWickGui::slotSettingsDialogActivated()
{
    emit isShowingSettingsDialog();
}

void tarnWickGui::slotHelp()
{
    Utility::openBrowser(QUrl(Theme::instance()->helpUrl()));
}

void tarnWickGui::slotOpenPath(const QString &path)
{
    Utility::openLocalPath(path);
}

void tarnWickGui::slotTrayMessageIfServerUnsupported(Account *account)
{
    if (!account || !account->serverVersionUnsupported())
        return;
    slotShowTrayMessage(tr("Unsupported Server Version"),
        tr("The server on account %1 runs an unsupported version %2. Using this client with unsupported server "
           "versions is untested and potentially dangerous. Proceed at your own risk.")
            .arg(account->displayName(), account->serverVersion()));
}

void tarnWickGui::slotNeedToAcceptTermsOfService(AccountPtr account, AccountState::State state)
{
    if (!account || state != AccountState::NeedToSignTermsOfService)
        return;
    slotShowTrayMessage(tr("Terms of service"),
        tr("Your account %1 requires you to accept the terms of service of your server. You will be redirected to %2 "
           "to acknowledge that you have read it and agrees with it.")
            .arg(account->displayName(), account->url().toString()));
    Utility::openBrowser(account->url());
}

void tarnWickGui::slotShowShareDialog(const QString &localPath)
{
    if (_tray)
        _tray->createShareDialog(localPath);
}

void tarnWickGui::slotShowFileActivityDialog(const QString &localPath)
{
    if (_tray)
        _tray->createFileActivityDialog(localPath);
}

void tarnWickGui::slotNewAccountWizard()
{
    if (!AccountManager::instance()->accounts().isEmpty())
        return;
    TarnwickSetupWizard::runWizard(qApp, SLOT(slottarnWickWizardDone(int)));
}

void tarnWickGui::slotLogin()
{
    if (QObject *source = sender()) {
        if (const auto state = source->property("tw_account").value<AccountStatePtr>()) {
            state->account()->resetRejectedCertificates();
            state->signIn();
            return;
        }
    }
    for (const AccountStatePtr &state : AccountManager::instance()->accounts())
        state->signIn();
}

void tarnWickGui::slotLogout()
{
    QList<AccountStatePtr> states = AccountManager::instance()->accounts();
    if (QObject *source = sender()) {
        if (const auto state = source->property("tw_account").value<AccountStatePtr>())
            states = { state };
    }
    for (const AccountStatePtr &state : states)
        state->signOutByUi();
}

} // namespace TWC
