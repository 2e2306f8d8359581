/*
 * Builds the running tray program and takes it down again. The constructor parses the command
 * line, stores override options, loads accounts and folders, creates the tray and then wires them
 * together; several kinds of start end early on the way. Each account's signals are connected to
 * the tray and the folder manager when it is added and cut when it is removed. Quitting runs
 * slotCleanup, which saves and unloads while the event loop's objects still exist, and the
 * destructor then shuts down what is left, folders before accounts.
 */
#include "application.h"
#include "application_p.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "accountsetupcommandlinemanager.h"
#include "configfile.h"
#include "integration/editlocallymanager.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "logger.h"
#include "platform/sessionend.h"
#include "socketapi/shellextensionsserver.h"
#include "socketapi/socketapi.h"
#include "systray.h"
#include "tarnwickgui.h"
#include "theme.h"
#include "updater/updater.h"
#include "utility.h"
#include "vfs.h"
#include "wizard/tarnwicksetupwizard.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QMetaEnum>
#include <QNetworkInformation>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>

namespace TWC {

Q_LOGGING_CATEGORY(lcApplication, "quillmere.gui.application", QtInfoMsg)

namespace {

// Separate from AccountState::checkIntervalMsecs, which has the same value; changing one does not
// change the other.
constexpr auto checkConnectionInterval = std::chrono::milliseconds(62000);

} // namespace

Application::Application(int &argc, char **argv)
    : SharedTools::QtSingleApplication(Theme::instance()->appName(), argc, argv)
    , _theme(Theme::instance())
{
    _startedAt.start();

    // OPENSSL_CONF and the QML import path stay as the system sets them: a
    // writable program or current folder must not choose crypto providers or QML modules.

    if (qEnvironmentVariableIsSet("VMWARE") || qEnvironmentVariable("SESSIONNAME").startsWith(QLatin1String("RDP-"))) {
        qputenv("SVGA_ALLOW_LLVMPIPE", QByteArray());
        qCInfo(lcApplication)
            << "Disabling graphics acceleration, application might be running in a virtual or in a remote desktop.";
    }

    setOrganizationDomain(QStringLiteral("org.quillmere.Veldora"));
    setDesktopFileName(QStringLiteral("org.quillmere.Veldora"));
    setApplicationName(_theme->appName());
    setWindowIcon(_theme->applicationIcon());

    // Tested before anything below can write a configuration: once a file exists, the old folder
    // is no longer moved.
    if (!ConfigFile().exists())
        moveLegacySettingsFolder();

    // The arguments are copied into _commandLine before argc and argv are handed to
    // blankSecretArguments. Parsing reads the copy, so these two steps must keep their order.
    _commandLine = withSecretsFromStandardInput(arguments());
    blankSecretArguments(argc, argv);
    QString error;
    if (!parseOptions(_commandLine, OptionSource::StartUp, &error))
        exitWithHint(error);

    // This and the following early returns leave _gui unset, which is why other methods test it
    // before use.
    if (_helpOnly || _versionOnly)
        return;
    if (_quitInstance) {
        // quit has no effect before the event loop runs, so it is posted to be the first thing the
        // loop does.
        QTimer::singleShot(0, this, &QApplication::quit);
        return;
    }
    // A second start stops here, before it sets up logging, migrates the configuration or stores
    // overrides that the running instance is using.
    if (isInstanceRunning())
        return;

    setupLogging();
    setupTranslations();

    // The question is passed in as a callback that returns true only when Continue was clicked;
    // any other way out of the box counts as a refusal.
    if (!configVersionMigration([](const QString &text) {
            QMessageBox box(QMessageBox::Warning, Theme::instance()->appNameGUI(), text);
            box.addButton(tr("Quit"), QMessageBox::AcceptRole);
            const QAbstractButton *proceed = box.addButton(tr("Continue"), QMessageBox::DestructiveRole);
            box.exec();
            return box.clickedButton() == proceed;
        })) {
        QTimer::singleShot(0, this, &QApplication::quit);
        qCWarning(lcApplication) << "Config version migration was not possible.";
    }

    {
        ConfigFile cfg;
        bool overridden = false;
        if (!_overrideServerUrl.isEmpty()) {
            cfg.setOverrideServerUrl(_overrideServerUrl);
            overridden = true;
        }
        if (!_overrideLocalDir.isEmpty()) {
            cfg.setOverrideLocalDir(_overrideLocalDir);
            overridden = true;
        }
        // Tests for null rather than empty, so an empty language that is not null is still stored.
        if (!_userEnforcedLanguage.isNull()) {
            cfg.setLanguage(_userEnforcedLanguage);
            overridden = true;
        }
        // Only a given --isvfsenabled is stored: a start without it keeps the
        // choice an earlier start stored for the wizard.
        const auto *accountSetup = AccountSetupCommandLineManager::instance();
        // Unlike the three options above, this one does not set overridden, so a start with only
        // this option goes on normally.
        if (accountSetup->isVfsOptionGiven())
            cfg.setVfsEnabled(accountSetup->vfsRequested());
        // These options only store their value for the next start.
        if (overridden) {
            // Tells the code that created this object why construction ended early, as no tray or
            // account signals are set up on this path.
            _overridesStored = true;
            return;
        }

        // A timeout already set takes precedence; the configured value only fills in for 0.
        if (AbstractNetworkJob::httpTimeout == 0)
            AbstractNetworkJob::httpTimeout = cfg.timeout();

        if (_theme->showVirtualFilesOption() && bestAvailableVfsMode() == Vfs::Off)
            qCWarning(lcApplication) << "Theme wants to show vfs mode, but no vfs plugins are available";
        if (isVfsPluginAvailable(Vfs::WindowsCfApi))
            qCInfo(lcApplication) << "VFS windows plugin is available";
        if (isVfsPluginAvailable(Vfs::WithSuffix))
            qCInfo(lcApplication) << "VFS suffix plugin is available";

        _theme->setSystrayUseMonoIcons(cfg.monoIcons());
    }
    connect(this, &Application::systemPaletteChanged, _theme, &Theme::systemPaletteHasChanged);

    _shellExtensionsServer = std::make_unique<ShellExtensionsServer>();

    connect(this, &SharedTools::QtSingleApplication::messageReceived, this, &Application::slotParseMessage);

    // Has to come before the connections below, which use _folderManager without a test.
    setupAccountsAndFolders();

    // The program lives in the tray, so closing its last window must not end it.
    setQuitOnLastWindowClosed(false);

    _gui = new tarnWickGui(this);
    connect(_theme, &Theme::systrayUseMonoIconsChanged, _gui.data(), &tarnWickGui::slotComputeOverallSyncStatus);
    if (_showLogWindow)
        _gui->slotToggleLogBrowser();

    _proxy.setupQtProxyFromConfig();

    connect(AccountManager::instance(), &AccountManager::accountAdded, this, &Application::slotAccountStateAdded);
    connect(AccountManager::instance(), &AccountManager::accountRemoved, this, &Application::slotAccountStateRemoved);
    // Accounts loaded before the connections above were made announced themselves to nobody, so
    // they are passed through the same slot by hand.
    for (const auto &state : AccountManager::instance()->accounts())
        slotAccountStateAdded(state.data());

    connect(
        _folderManager->socketApi(), &SocketApi::shareCommandReceived, _gui.data(), &tarnWickGui::slotShowShareDialog);
    connect(_folderManager->socketApi(), &SocketApi::fileActivityCommandReceived, _gui.data(),
        &tarnWickGui::slotShowFileActivityDialog);

    connect(&_checkConnectionTimer, &QTimer::timeout, this, &Application::slotCheckConnection);
    _checkConnectionTimer.setInterval(checkConnectionInterval);
    _checkConnectionTimer.start();
    // Gives the first check on the first turn of the event loop instead of after a full interval
    // of 62 s.
    QTimer::singleShot(0, this, &Application::slotCheckConnection);

    // Without a backend that knows reachability there is nothing to connect to, and accounts then
    // notice a returning network through their own timers.
    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
            &Application::slotSystemOnlineConfigurationChanged);
    }

    auto *updaterScheduler = new UpdaterScheduler(this);
    connect(
        updaterScheduler, &UpdaterScheduler::updaterAnnouncement, _gui.data(), &tarnWickGui::slotShowTrayUpdateMessage);
    connect(
        updaterScheduler, &UpdaterScheduler::requestRestart, _folderManager.get(), &FolderMan::slotScheduleAppRestart);

    connect(this, &QCoreApplication::aboutToQuit, this, &Application::slotCleanup);
    // The end of the desktop session, a service stop or Ctrl+C end the program as Quit does.
    if (auto *sessionEnd = Platform::SessionEnd::install()) {
        // Going through quit makes aboutToQuit fire, so accounts are saved and folders unloaded by
        // slotCleanup on these ways out too.
        connect(sessionEnd, &Platform::SessionEnd::requested, this, [](int signalNumber) {
            qCInfo(lcApplication) << "Quitting on signal" << signalNumber;
            QCoreApplication::quit();
        });
    }
    connect(_gui.data(), &tarnWickGui::isShowingSettingsDialog, this, &Application::slotGuiIsShowingSettings);

    _gui->createTray();

    // Comes last because the requests work with the accounts, folders and tray prepared above.
    handleStartRequests();
}

// Carries out what the command line asked for, once. The URL is cleared after use, and the account
// setup manager is destroyed even when no account was requested, so whatever needs its options has
// to read them before this point.
void Application::handleStartRequests()
{
    if (_editFileLocallyUrl.isValid()) {
        EditLocallyManager::instance()->handleRequest(_editFileLocallyUrl);
        _editFileLocallyUrl.clear();
    }

    if (AccountSetupCommandLineManager::instance()->isCommandLineParsed())
        AccountSetupCommandLineManager::instance()->setupAccountFromCommandLine();
    AccountSetupCommandLineManager::destroy();
}

// Repeats the unloading of slotCleanup for starts that end without aboutToQuit. Folders go before
// the accounts they sync with, and the folder manager itself is released last.
Application::~Application()
{
    if (_folderManager)
        _folderManager->unloadAndDeleteAllFolders();
    // Accounts removed while shutting down must not start the wizard.
    disconnect(
        AccountManager::instance(), &AccountManager::accountRemoved, this, &Application::slotAccountStateRemoved);
    AccountManager::instance()->shutdown();
    _shellExtensionsServer.reset();
    _folderManager.reset();
}

void Application::slotAccountStateAdded(AccountState *accountState)
{
    connect(accountState, &AccountState::stateChanged, _gui.data(), &tarnWickGui::slotComputeOverallSyncStatus);
    connect(accountState->account().data(), &Account::serverVersionChanged, _gui.data(),
        [gui = _gui](const AccountPtr &account) {
            // The lambda holds its own guarded pointer, which turns null once the tray object is
            // gone.
            if (gui)
                gui->slotTrayMessageIfServerUnsupported(account.data());
        });
    connect(
        accountState, &AccountState::termsOfServiceChanged, _gui.data(), &tarnWickGui::slotNeedToAcceptTermsOfService);
    connect(accountState, &AccountState::stateChanged, _folderManager.get(), &FolderMan::slotAccountStateChanged);
    connect(accountState->account().data(), &Account::serverVersionChanged, _folderManager.get(),
        &FolderMan::slotServerVersionChanged);
    // The signal reports only later changes, so a version already known is checked here once.
    if (_gui)
        _gui->slotTrayMessageIfServerUnsupported(accountState->account().data());
}

void Application::slotAccountStateRemoved(AccountState *accountState)
{
    if (_gui) {
        disconnect(accountState, &AccountState::stateChanged, _gui.data(), &tarnWickGui::slotComputeOverallSyncStatus);
        // A lambda cannot be named when disconnecting, so the null slot cuts every connection from
        // this signal to the tray object.
        disconnect(accountState->account().data(), &Account::serverVersionChanged, _gui.data(), nullptr);
    }
    if (_folderManager) {
        disconnect(
            accountState, &AccountState::stateChanged, _folderManager.get(), &FolderMan::slotAccountStateChanged);
        disconnect(accountState->account().data(), &Account::serverVersionChanged, _folderManager.get(),
            &FolderMan::slotServerVersionChanged);
    }
    // Removing the last account leaves nothing to sync, so the wizard opens. The destructor
    // disconnects this slot first, or shutting down would lead here too.
    if (_gui && AccountManager::instance()->accounts().isEmpty())
        TarnwickSetupWizard::runWizard(this, SLOT(slottarnWickWizardDone(int)));
}

void Application::slottarnWickWizardDone(int result)
{
    // Done before the result is looked at, so that syncing is switched on again after a cancelled
    // wizard as well.
    if (_folderManager)
        _folderManager->setSyncEnabled(true);
    if (result != QDialog::Accepted)
        return;
    // slotCheckConnection may have stopped the timer when there was no account, so it is started
    // again now that one can exist.
    _checkConnectionTimer.start();
    slotCheckConnection();
    Utility::setLaunchOnStartup(_theme->appName(), _theme->appNameGUI(), true);
    Systray::instance()->showWindow();
}

// With accounts present it returns and the timer keeps running. When none are left, the next tick
// opens the settings and stops the timer, which only a completed wizard starts again.
void Application::slotCheckConnection()
{
    if (!AccountManager::instance()->accounts().isEmpty())
        return;
    // Once: the wizard must not pop up again on every tick.
    if (_gui)
        _gui->slotOpenSettingsDialog();
    _checkConnectionTimer.stop();
}

void Application::slotSystemOnlineConfigurationChanged()
{
    const auto reachability = QNetworkInformation::instance()->reachability();
    // Site is enough, as the server may stand in the local network. Other values, such as a lost
    // connection, trigger nothing here; the accounts find that out through their own checks.
    if (reachability != QNetworkInformation::Reachability::Site
        && reachability != QNetworkInformation::Reachability::Online)
        return;
    for (const auto &state : AccountManager::instance()->accounts())
        state->systemOnlineConfigurationChanged();
}

void Application::slotGuiIsShowingSettings()
{
    emit isShowingSettingsDialog();
}

// Saves the accounts first, while folders and tray are still in place. The tray object is shut
// down at once but deleted later, so calls still under way on it can finish.
void Application::slotCleanup()
{
    AccountManager::instance()->save();
    if (_folderManager)
        _folderManager->unloadAndDeleteAllFolders();
    if (_gui) {
        _gui->slotShutdown();
        _gui->deleteLater();
    }
}

void Application::slotCrash()
{
    Utility::crash();
}

void Application::showMainDialog()
{
    if (_gui)
        _gui->slotOpenMainDialog();
}

// The availability is only logged; the icon is taken down and put up again whatever it says,
// provided the tray object exists.
void Application::tryTrayAgain()
{
    qCInfo(lcApplication) << "Trying tray icon, tray available:" << Systray::isSystemTrayAvailable();
    if (_gui)
        _gui->hideAndShowTray();
}

} // namespace TWC
