#include "application.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "accountsetupcommandlinemanager.h"
#include "configfile.h"
#include "editlocallymanager.h"
#include "folder.h"
#include "folderman.h"
#include "logger.h"
#include "shellextensionsserver.h"
#include "socketapi/socketapi.h"
#include "systray.h"
#include "tarnwickgui.h"
#include "theme.h"
#include "updater/updater.h"
#include "utility.h"
#include "vfs.h"
#include "wizard/tarnwicksetupwizard.h"

#include <QDesktopServices>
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
#include <QSystemTrayIcon>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>

namespace TWC {

Q_LOGGING_CATEGORY(lcApplication, "quillmere.gui.application", QtInfoMsg)

namespace {

constexpr char parseOptionsPrefix[] = "MSG_PARSEOPTIONS:";
constexpr char showMainDialogText[] = "MSG_SHOWMAINDIALOG";
constexpr char virtualFileSuffix[] = ".Veldora_virtual";
constexpr char editLocallyScheme[] = "qm://open";
constexpr auto checkConnectionInterval = std::chrono::milliseconds(62000);
constexpr auto showMainDialogMinimumAge = 10000;
constexpr char redacted[] = "********";

// Options whose value is a secret: never logged, and "-" reads it from
// standard input, out of sight of the process list.
const QStringList &secretOptions()
{
    static const QStringList options { QStringLiteral("--apppassword") };
    return options;
}

[[noreturn]] void exitWithHint(const QString &message)
{
    static const QString binaryName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    std::fprintf(stderr, "%s\n", qPrintable(message));
    std::fprintf(stderr, "Try '%s --help' for more information\n", qPrintable(binaryName));
    std::exit(1);
}

// Help and version go to standard output: a window would wait for a click
// that a script or a headless start never gives.
void showText(const QString &text)
{
    std::fputs(qPrintable(text), stdout);
    std::fflush(stdout);
}

QString applicationTrPath()
{
    const QString devTrPath = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/gui/");
    if (QDir(devTrPath).exists()) {
        qCWarning(lcApplication) << "Running from build location! Translations may be incomplete!";
        return devTrPath;
    }
    return QCoreApplication::applicationDirPath() + QStringLiteral("/i18n/");
}

QStringList withSecretsFromStandardInput(QStringList arguments)
{
    for (int i = 0; i + 1 < arguments.size(); ++i) {
        if (secretOptions().contains(arguments.at(i)) && arguments.at(i + 1) == QLatin1String("-")) {
            QFile input;
            if (input.open(stdin, QIODevice::ReadOnly, QFile::DontCloseHandle))
                arguments[i + 1] = QString::fromUtf8(input.readLine()).trimmed();
        }
    }
    return arguments;
}

QString plural(int count, const char *one, const char *several, const char *comment)
{
    return count == 1 ? QCoreApplication::translate("TWC::Application", one, comment)
                      : QCoreApplication::translate("TWC::Application", several, comment, count);
}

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

    if (!ConfigFile().exists())
        moveLegacySettingsFolder();

    _commandLine = withSecretsFromStandardInput(arguments());
    QString error;
    if (!parseOptions(_commandLine, OptionSource::StartUp, &error))
        exitWithHint(error);

    if (_helpOnly || _versionOnly)
        return;
    if (_quitInstance) {
        QTimer::singleShot(0, this, &QApplication::quit);
        return;
    }
    if (isInstanceRunning())
        return;

    setupLogging();
    setupTranslations();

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
        if (!_userEnforcedLanguage.isNull()) {
            cfg.setLanguage(_userEnforcedLanguage);
            overridden = true;
        }
        // Only a given --isvfsenabled is stored: a start without it keeps the
        // choice an earlier start stored for the wizard.
        const auto *accountSetup = AccountSetupCommandLineManager::instance();
        if (accountSetup->isVfsOptionGiven())
            cfg.setVfsEnabled(accountSetup->vfsRequested());
        // These options only store their value for the next start.
        if (overridden) {
            _overridesStored = true;
            return;
        }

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

    setupAccountsAndFolders();

    setQuitOnLastWindowClosed(false);

    _gui = new tarnWickGui(this);
    connect(_theme, &Theme::systrayUseMonoIconsChanged, _gui.data(), &tarnWickGui::slotComputeOverallSyncStatus);
    if (_showLogWindow)
        _gui->slotToggleLogBrowser();

    _proxy.setupQtProxyFromConfig();

    connect(AccountManager::instance(), &AccountManager::accountAdded, this, &Application::slotAccountStateAdded);
    connect(AccountManager::instance(), &AccountManager::accountRemoved, this, &Application::slotAccountStateRemoved);
    for (const auto &state : AccountManager::instance()->accounts())
        slotAccountStateAdded(state.data());

    connect(
        _folderManager->socketApi(), &SocketApi::shareCommandReceived, _gui.data(), &tarnWickGui::slotShowShareDialog);
    connect(_folderManager->socketApi(), &SocketApi::fileActivityCommandReceived, _gui.data(),
        &tarnWickGui::slotShowFileActivityDialog);

    connect(&_checkConnectionTimer, &QTimer::timeout, this, &Application::slotCheckConnection);
    _checkConnectionTimer.setInterval(checkConnectionInterval);
    _checkConnectionTimer.start();
    QTimer::singleShot(0, this, &Application::slotCheckConnection);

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
    connect(_gui.data(), &tarnWickGui::isShowingSettingsDialog, this, &Application::slotGuiIsShowingSettings);

    _gui->setupTrayWindow();

    if (_editFileLocallyUrl.isValid()) {
        EditLocallyManager::instance()->handleRequest(_editFileLocallyUrl);
        _editFileLocallyUrl.clear();
    }

    if (AccountSetupCommandLineManager::instance()->isCommandLineParsed())
        AccountSetupCommandLineManager::instance()->setupAccountFromCommandLine();
    AccountSetupCommandLineManager::destroy();
}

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

// Messages between instances

QString Application::showMainDialogMessage()
{
    return QString::fromLatin1(showMainDialogText);
}

QString Application::parseOptionsMessage(const QStringList &arguments)
{
    return QString::fromLatin1(parseOptionsPrefix) + joinForwardedArguments(arguments);
}

QString Application::joinForwardedArguments(const QStringList &arguments)
{
    QStringList escaped;
    escaped.reserve(arguments.size());
    for (QString argument : arguments) {
        argument.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('|'), QStringLiteral("\\|"));
        escaped.append(argument);
    }
    return escaped.join(QLatin1Char('|'));
}

QStringList Application::splitForwardedArguments(const QString &joined)
{
    QStringList arguments;
    QString current;
    for (qsizetype i = 0; i < joined.size(); ++i) {
        const QChar c = joined.at(i);
        if (c == QLatin1Char('\\') && i + 1 < joined.size()) {
            current.append(joined.at(++i));
        } else if (c == QLatin1Char('|')) {
            arguments.append(std::exchange(current, QString()));
        } else {
            current.append(c);
        }
    }
    arguments.append(current);
    return arguments;
}

QStringList Application::redactedArguments(const QStringList &arguments)
{
    QStringList result = arguments;
    for (int i = 0; i < result.size(); ++i) {
        if (secretOptions().contains(result.at(i)) && i + 1 < result.size()) {
            result[++i] = QString::fromLatin1(redacted);
        } else if (result.at(i).startsWith(QLatin1String(editLocallyScheme))) {
            // The link's token opens the file: keep only where it points.
            result[i] = QUrl::fromUserInput(result.at(i)).adjusted(QUrl::RemoveQuery).toString();
        }
    }
    return result;
}

// Options

QString Application::helpText()
{
    const auto line = [](const char *option, const char *description, int width = 27) -> QString {
        return QStringLiteral("  ") + QString::fromLatin1(option).leftJustified(width) + QStringLiteral(": ")
            + QString::fromLatin1(description) + QLatin1Char('\n');
    };
    const QString continuation = QString(31, QLatin1Char(' '));
    QString text;
    text += Theme::instance()->appName() + QStringLiteral(" version ") + Theme::instance()->version()
        + QLatin1Char('\n');
    text += QStringLiteral("File synchronisation desktop utility.\n\n");
    text += QStringLiteral("Options:\n");
    text += line("--help, -h", "show this help screen.");
    text += line("--version, -v", "show version information.");
    text += line("-q --quit", "quit the running instance");
    text += line("--logwindow, -l", "open a window to show log output.");
    text += line("--logfile <filename>", "write log output to file <filename>.");
    text += line("--logdir <name>", "write each sync log output in a new file");
    text += continuation + QStringLiteral("in folder <name>.\n");
    text += line("--logexpire <hours>", "removes logs older than <hours> hours.");
    text += continuation + QStringLiteral("(to be used with --logdir)\n");
    text += line("--logflush", "flush the log file after every write.");
    text += line("--logdebug", "also output debug-level messages in the log.");
    text += line("--confdir <dirname>", "Use the given configuration folder.");
    text += line("--background", "launch the application in the background.");
    text += line("--overrideserverurl",
        "specify a server URL to use for the force override to be used in the account setup wizard.");
    text += line("--overridelocaldir", "specify a local dir to be used in the account setup wizard.");
    text += line("--userid", "userId (username as on the server) to pass when creating an account via command-line.");
    text += line("--apppassword", "appPassword to pass when creating an account via command-line.");
    text += continuation + QStringLiteral("\"-\" reads it from standard input.\n");
    text += line("--set-language <lang>", "specify a language to use for the client, regardless of the OS language.");
    text += line("--localdirpath",
        "(optional) path where to create a local sync folder when creating an account via command-line.");
    text += line("--isvfsenabled",
        "whether to set a VFS or non-VFS folder (1 for 'yes' or 0 for 'no') when creating an account via "
        "command-line.");
    text += line("--remotedirpath", "(optional) path to a remote subfolder when creating an account via command-line.");
    text += line("--serverurl", "a server URL to use when creating an account via command-line.");
    text += line(
        "--forcelegacyconfigimport", "forcefully import account configurations from legacy clients (if available).");
    text += line("--reverse", "use a reverse layout direction.", 21);
    return text;
}

void Application::showHelp()
{
    _helpOnly = true;
    showText(helpText());
}

void Application::showVersion()
{
    showText(_theme->versionSwitchOutput());
}

bool Application::parseOptions(const QStringList &arguments, OptionSource source, QString *error)
{
    const bool forwarded = source == OptionSource::Forwarded;
    QStringListIterator it(arguments);
    if (it.hasNext())
        it.next(); // the program
    const auto hasValue = [&it] { return it.hasNext() && !it.peekNext().startsWith(QLatin1String("--")); };
    const auto fail = [error](const QString &message) {
        *error = message;
        return false;
    };
    // Options that only mean something when the program starts; a running
    // instance must not, for one, move its settings folder under its accounts.
    const auto skipStartUpOnly = [&](const QString &option, bool takesValue) {
        if (takesValue && hasValue())
            it.next();
        qCInfo(lcApplication) << "Ignoring" << option << "sent by another instance";
    };

    QStringList virtualFiles;
    while (it.hasNext()) {
        const QString option = it.next();
        if (option == QLatin1String("--help") || option == QLatin1String("-h")) {
            if (forwarded) {
                skipStartUpOnly(option, false);
                continue;
            }
            _helpOnly = true;
            break;
        } else if (option == QLatin1String("--quit") || option == QLatin1String("-q")) {
            _quitInstance = true;
        } else if (option == QLatin1String("--logwindow") || option == QLatin1String("-l")) {
            _showLogWindow = true;
        } else if (option == QLatin1String("--logfile")) {
            if (!hasValue())
                return fail(QStringLiteral("Log file not specified"));
            _logFile = it.next();
        } else if (option == QLatin1String("--logdir")) {
            if (!hasValue())
                return fail(QStringLiteral("Log dir not specified"));
            _logDir = it.next();
        } else if (option == QLatin1String("--logexpire")) {
            if (!hasValue())
                return fail(QStringLiteral("Log expiration not specified"));
            _logExpire = it.next().toInt();
        } else if (option == QLatin1String("--logflush")) {
            _logFlush = true;
        } else if (option == QLatin1String("--logdebug") || option == QLatin1String("--debug")) {
            _logDebug = true;
        } else if (option == QLatin1String("--confdir")) {
            if (forwarded) {
                skipStartUpOnly(option, true);
                continue;
            }
            if (!hasValue())
                return fail(QStringLiteral("Path for confdir not specified"));
            if (!ConfigFile::setConfDir(it.next()))
                return fail(QStringLiteral("Invalid path passed to --confdir"));
        } else if (option == QLatin1String("--background")) {
            _backgroundMode = true;
        } else if (option == QLatin1String("--version") || option == QLatin1String("-v")) {
            if (forwarded) {
                skipStartUpOnly(option, false);
                continue;
            }
            _versionOnly = true;
        } else if (option == QLatin1String("--reverse")) {
            if (forwarded) {
                skipStartUpOnly(option, false);
                continue;
            }
            setLayoutDirection(layoutDirection() == Qt::LeftToRight ? Qt::RightToLeft : Qt::LeftToRight);
        } else if (option.endsWith(QLatin1String(virtualFileSuffix))) {
            virtualFiles.append(option);
        } else if (option.startsWith(QLatin1String(editLocallyScheme))) {
            const QUrl url = QUrl::fromUserInput(option);
            if (!url.isValid()) {
                const QString message = tr("The supplied url for local file editing '%1' is invalid!").arg(option);
                qCInfo(lcApplication) << message;
                return fail(message);
            }
            _editFileLocallyUrl = url;
        } else if (option == QLatin1String("--overrideserverurl") || option == QLatin1String("--overridelocaldir")
            || option == QLatin1String("--set-language")) {
            if (forwarded) {
                skipStartUpOnly(option, true);
                continue;
            }
            if (option == QLatin1String("--set-language")) {
                if (hasValue()) {
                    // An empty value is a choice too: the system language from the next start on.
                    const QString language = it.next();
                    _userEnforcedLanguage = language.isNull() ? QStringLiteral("") : language;
                }
                continue;
            }
            const bool isServerUrl = option == QLatin1String("--overrideserverurl");
            const QString message = QStringLiteral("Invalid URL passed to ") + option;
            if (!hasValue())
                return fail(message);
            const QString value = it.next();
            if (isServerUrl) {
                const QUrl url(value, QUrl::StrictMode);
                if (!(value.startsWith(QLatin1String("http://")) || value.startsWith(QLatin1String("https://")))
                    || !url.isValid())
                    return fail(message);
                _overrideServerUrl = value;
            } else {
                _overrideLocalDir = value;
            }
        } else if (option == QLatin1String("--forcelegacyconfigimport")) {
            if (forwarded) {
                skipStartUpOnly(option, false);
                continue;
            }
            AccountManager::instance()->setForceLegacyImport(true);
        } else {
            QString accountSetupError;
            if (!AccountSetupCommandLineManager::instance()->parseCommandlineOption(option, it, accountSetupError))
                return fail(accountSetupError.isEmpty()
                        ? QStringLiteral("Unrecognized option '") + option + QLatin1Char('\'')
                        : accountSetupError);
        }
    }
    // Opened once the event loop runs, so after the folders exist.
    for (const QString &file : std::as_const(virtualFiles))
        QTimer::singleShot(0, this, [this, file] { openVirtualFile(file); });
    return true;
}

void Application::slotParseMessage(const QString &message, QObject *)
{
    if (message.startsWith(QLatin1String(parseOptionsPrefix))) {
        const QStringList options = splitForwardedArguments(message.mid(int(qstrlen(parseOptionsPrefix))));
        const auto saved = std::make_tuple(_showLogWindow, _quitInstance, _logFile, _logDir, _logExpire, _logFlush,
            _logDebug, _backgroundMode, _editFileLocallyUrl);
        _showLogWindow = false;
        QString error;
        if (!parseOptions(options, OptionSource::Forwarded, &error)) {
            // A typo in a later start must not end the running client.
            qCWarning(lcApplication) << "Ignoring the command line of another instance:" << error;
            std::tie(_showLogWindow, _quitInstance, _logFile, _logDir, _logExpire, _logFlush, _logDebug,
                _backgroundMode, _editFileLocallyUrl)
                = saved;
            AccountSetupCommandLineManager::destroy();
            return;
        }
        setupLogging();
        if (_showLogWindow && _gui)
            _gui->slotToggleLogBrowser();
        if (_quitInstance)
            quit();
        if (_editFileLocallyUrl.isValid()) {
            EditLocallyManager::instance()->handleRequest(_editFileLocallyUrl);
            _editFileLocallyUrl.clear();
        }
        if (AccountSetupCommandLineManager::instance()->isCommandLineParsed())
            AccountSetupCommandLineManager::instance()->setupAccountFromCommandLine();
        AccountSetupCommandLineManager::destroy();
    } else if (message.startsWith(QLatin1String(showMainDialogText))) {
        qCInfo(lcApplication) << "Running for" << _startedAt.elapsed() / 1000.0 << "sec";
        if (_startedAt.elapsed() < showMainDialogMinimumAge) {
            qCWarning(lcApplication) << "Ignoring MSG_SHOWMAINDIALOG, possibly double-invocation of client via "
                                        "session restore and auto start";
            return;
        }
        if (!_gui)
            return;
        if (AccountManager::instance()->accounts().isEmpty())
            _gui->slotNewAccountWizard();
        else
            _gui->slotOpenMainDialog();
    }
}

void Application::openVirtualFile(const QString &filename)
{
    const QString suffix = QString::fromLatin1(virtualFileSuffix);
    if (!filename.endsWith(suffix)) {
        qCWarning(lcApplication) << "Can only handle file ending in .tarnwick. Unable to open" << filename;
        return;
    }
    Folder *folder = _folderManager ? _folderManager->folderForPath(filename) : nullptr;
    if (!folder) {
        qCWarning(lcApplication) << "Can't find sync folder for" << filename;
        return;
    }
    const QString relativePath = QDir::cleanPath(filename).mid(folder->cleanPath().length() + 1);
    folder->implicitlyHydrateFile(relativePath);
    const QString normalName = filename.left(filename.size() - suffix.size());
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(folder, &Folder::syncFinished, folder, [connection, normalName] {
        QObject::disconnect(*connection);
        if (QFile::exists(normalName))
            QDesktopServices::openUrl(QUrl::fromLocalFile(normalName));
    });
}

bool Application::event(QEvent *event)
{
    if (event->type() == QEvent::ApplicationPaletteChange) {
        qCInfo(lcApplication) << "application palette changed";
        emit systemPaletteChanged();
    } else if (event->type() == QEvent::FileOpen) {
        const auto *openEvent = static_cast<QFileOpenEvent *>(event);
        if (!openEvent->file().isEmpty()) {
            const QString file = openEvent->file();
            qCDebug(lcApplication) << "QFileOpenEvent" << file;
            QTimer::singleShot(0, this, [this, file] { openVirtualFile(file); });
        } else {
            const QUrl url = openEvent->url();
            if (!url.isValid() || url.isEmpty()) {
                const QString message
                    = tr("The supplied url for local file editing '%1' is invalid!").arg(url.toString());
                qCInfo(lcApplication) << message;
                exitWithHint(message);
            }
            qCInfo(lcApplication) << "Opening local file for editing: " << url.adjusted(QUrl::RemoveQuery);
            EditLocallyManager::instance()->handleRequest(url);
        }
    }
    return SharedTools::QtSingleApplication::event(event);
}

// Logging and translations

void Application::setupLogging()
{
    Logger *logger = Logger::instance();
    const ConfigFile cfg;
    logger->setLogFile(_logFile);
    if (_logFile.isEmpty())
        logger->setLogDir(_logDir.isEmpty() ? cfg.logDir() : _logDir);
    logger->setLogExpire(_logExpire > 0 ? _logExpire : cfg.logExpire());
    logger->setLogFlush(_logFlush || cfg.logFlush());
    logger->setLogDebug(_logDebug || cfg.logDebug());
    if (!logger->isLoggingToFile() && cfg.automaticLogDir())
        logger->setupTemporaryFolderLogDir();
    logger->enterNextLogFile(QStringLiteral("quillmere.log"), Logger::LogType::Log);
    logger->enterNextLogFile(QStringLiteral("permanent_delete.log"), Logger::LogType::DeleteLog);

    qCInfo(lcApplication) << "##################" << _theme->appName() << "locale:" << QLocale::system().name()
                          << "ui_lang:" << property("ui_lang") << "version:" << _theme->version()
                          << "os:" << Utility::platformName();
    qCInfo(lcApplication) << "Arguments:" << redactedArguments(_commandLine);
}

void Application::setupTranslations()
{
    const QStringList uiLanguages = QLocale::system().uiLanguages();
    qCInfo(lcApplication) << "System UI languages are:" << uiLanguages;

    QString language = ConfigFile().language();
    if (language.isEmpty())
        language = _theme->enforcedLocale();
    if (language.isEmpty() && !uiLanguages.isEmpty())
        language = QString(uiLanguages.first()).replace(QLatin1Char('-'), QLatin1Char('_'));
    if (language == QLatin1String("zh_Hans"))
        language = QStringLiteral("zh_CN");
    else if (language == QLatin1String("zh_Hant"))
        language = QStringLiteral("zh_TW");
    qCInfo(lcApplication) << "selected application language:" << language;

    auto *translator = new QTranslator(this);
    auto *qtTranslator = new QTranslator(this);
    auto *qtkeychainTranslator = new QTranslator(this);

    const QString trPath = applicationTrPath();
    if (!QDir(trPath).exists()) {
        qCWarning(lcApplication) << trPath
                                 << "folder containing translations is missing. Impossible to load translations";
        return;
    }
    const QString trFile = QStringLiteral("client_") + language;
    qCDebug(lcApplication) << "trying to load" << language << "in" << trFile << "from" << trPath;
    if (translator->load(trFile, trPath) || language.startsWith(QLatin1String("en"))) {
        qCInfo(lcApplication) << "Using" << language << "translation";
        setProperty("ui_lang", language);
        const QString qtTrPath = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        const QString qtTrFile = QStringLiteral("qt_") + language;
        const QString qtBaseTrFile = QStringLiteral("qtbase_") + language;
        if (!qtTranslator->load(qtTrFile, qtTrPath) && !qtTranslator->load(qtTrFile, trPath)
            && !qtTranslator->load(qtBaseTrFile, qtTrPath) && !qtTranslator->load(qtBaseTrFile, trPath)) {
            qCDebug(lcApplication) << "impossible to load Qt translation catalog" << qtBaseTrFile;
        }
        const QString qtkeychainTrFile = QStringLiteral("qtkeychain_") + language;
        if (!qtkeychainTranslator->load(qtkeychainTrFile, qtTrPath)
            && !qtkeychainTranslator->load(qtkeychainTrFile, trPath)) {
            qCDebug(lcApplication) << "impossible to load QtKeychain translation catalog" << qtkeychainTrFile;
        }
        for (auto *loaded : { translator, qtTranslator, qtkeychainTranslator }) {
            if (!loaded->isEmpty())
                installTranslator(loaded);
        }
    } else {
        qCWarning(lcApplication) << "translation catalog failed to load";
        qCDebug(lcApplication) << "folder content" << QDir(trPath).entryList().join(QStringLiteral(", "));
    }
    if (!property("ui_lang").isValid())
        setProperty("ui_lang", QStringLiteral("C"));
}

// Settings folder and version migration

void Application::moveLegacySettingsFolder()
{
    QString oldDir
        = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/veldora");
    if (oldDir.endsWith(QLatin1Char('/')))
        oldDir.chop(1);
    if (!QFileInfo(oldDir).isDir())
        return;
    QString newDir = ConfigFile().configPath();
    if (newDir.endsWith(QLatin1Char('/')))
        newDir.chop(1);
    // Where the configuration and data locations coincide the settings are
    // already in place: moving the folder onto itself would only fail.
    if (QFileInfo(oldDir).canonicalFilePath() == QFileInfo(newDir).canonicalFilePath())
        return;

    qCInfo(lcApplication) << "Migrating old config from" << oldDir << "to" << newDir;
    if (QDir().rename(oldDir, newDir))
        return;
    qCWarning(lcApplication) << "Failed to move the old config directory to its new location (" << oldDir << "to"
                             << newDir << ")";
    if (!QFileInfo(newDir).isDir() && !QDir().mkpath(newDir))
        return;
    const QStringList files = QDir(oldDir).entryList(QDir::Files | QDir::Hidden);
    qCInfo(lcApplication) << "Will move the individual files" << files;
    for (const QString &name : files) {
        if (!QFile::rename(oldDir + QLatin1Char('/') + name, newDir + QLatin1Char('/') + name))
            qCWarning(lcApplication) << "Fallback move of " << name << "also failed";
    }
}

bool Application::configVersionMigration(const AskToContinue &askToContinue)
{
    ConfigFile cfg;
    if (!cfg.shouldTryToMigrate()) {
        qCInfo(lcApplication)
            << "This is not an upgrade/downgrade/migration. Proceed to read current application config file.";
        cfg.setMigrationPhase(ConfigFile::Done);
        return true;
    }
    cfg.setMigrationPhase(ConfigFile::SetupConfigFile);
    QStringList deleteKeys;
    QStringList ignoreKeys;
    AccountManager::backwardMigrationSettingsKeys(&deleteKeys, &ignoreKeys);
    FolderMan::backwardMigrationSettingsKeys(&deleteKeys, &ignoreKeys);
    qCDebug(lcApplication) << "Migration is in progress:" << cfg.isMigrationInProgress();

    qCInfo(lcApplication) << "Version changed. Removing updater settings from config.";
    cfg.cleanUpdaterConfiguration();

    // So that the start-up entry names the program that runs now.
    const bool launch = cfg.launchOnSystemStartup();
    cfg.setLaunchOnSystemStartup(launch);
    Utility::setLaunchOnStartup(Theme::instance()->appName(), Theme::instance()->appNameGUI(), launch);

    cfg.setPromptDeleteFiles(false);

    QStringList backups;
    const QDir configDir(cfg.configPath());
    const QFileInfoList cfgFiles
        = configDir.entryInfoList({ QStringLiteral("*.cfg") }, QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &file : cfgFiles) {
        backups.append(cfg.backup(file.fileName()));
        if (file.absoluteFilePath() != QFileInfo(cfg.configFile()).absoluteFilePath()
            && !QFile::rename(file.absoluteFilePath(), cfg.configFile())) {
            qCWarning(lcApplication) << "Failed to rename configuration file from" << file.absoluteFilePath() << "to"
                                     << cfg.configFile();
        }
    }

    if (cfg.showConfigBackupWarning() && !backups.isEmpty()) {
        const QString versionKind = cfg.isDowngrade()
            ? QCoreApplication::translate("TWC::Application", "newer", "newer software version")
            : QCoreApplication::translate("TWC::Application", "older", "older software version");
        const QString consequence = deleteKeys.isEmpty() ? QCoreApplication::translate("TWC::Application", "ignoring")
                                                         : QCoreApplication::translate("TWC::Application", "deleting");
        const QString text = QCoreApplication::translate("TWC::Application",
            "Some settings were configured in %1 versions of this client and use features that are not "
            "available in this version.<br><br>Continuing will mean <b>%2 these settings</b>.<br><br>The "
            "current configuration file was already backed up to <i>%3</i>.")
                                 .arg(versionKind, consequence, backups.join(QStringLiteral("<br>")));
        if (!askToContinue(text))
            return false;
    }

    if (!deleteKeys.isEmpty()) {
        QSettings settings(cfg.configFile(), QSettings::IniFormat);
        for (const QString &key : std::as_const(deleteKeys)) {
            settings.remove(key);
            qCInfo(lcApplication) << "Migration: removed" << key << "key from settings.";
        }
    }

    cfg.setClientPreviousVersionString(cfg.clientVersionString());
    cfg.setClientVersionString(Theme::instance()->version());
    return true;
}

// Accounts and folders

void Application::setupAccountsAndFolders()
{
    _folderManager = std::make_unique<FolderMan>();
    ConfigFile().setMigrationPhase(ConfigFile::SetupUsers);
    const auto result = restoreLegacyAccount();
    const QString resultName
        = QString::fromLatin1(QMetaEnum::fromType<AccountManager::AccountsRestoreResult>().valueToKey(result));
    if (result == AccountManager::AccountsRestoreFailure || result == AccountManager::AccountsNotFound) {
        qCWarning(lcApplication) << "Migration result: " << resultName;
        qCWarning(lcApplication)
            << "No accounts were migrated, prompting user to set up accounts and folders from scratch.";
        ConfigFile().setMigrationPhase(ConfigFile::Done);
        return;
    }

    ConfigFile().setMigrationPhase(ConfigFile::SetupFolders);
    const int foldersCount = _folderManager->setupFolders();
    _folderManager->setSyncEnabled(true);
    const auto accounts = AccountManager::instance()->accounts();
    QStringList names;
    for (const auto &state : accounts)
        names.append(state->account()->prettyName());

    if (result == AccountManager::AccountsRestoreSuccessFromLegacyVersion && _theme->displayLegacyImportDialog()
        && !AccountManager::instance()->forceLegacyImport() && !accounts.isEmpty()) {
        auto *box
            = new QMessageBox(QMessageBox::Information, tr("Legacy import"), legacyImportNotice(names, foldersCount));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }

    QStringList lines;
    for (const QString &name : std::as_const(names))
        lines.append(QStringLiteral("- ") + name);
    qCWarning(lcApplication) << "Account(s) setup result:" << resultName << foldersCount << "folder(s) migrated"
                             << accounts.size() << "account(s) migrated:" << lines.join(QLatin1Char('\n'));
}

QString Application::legacyImportNotice(const QStringList &accountNames, int folderCount)
{
    QStringList lines;
    for (const QString &name : accountNames)
        lines.append(QStringLiteral("- ") + name);
    return QCoreApplication::translate("TWC::Application", "Imported %1 and %2 from a legacy desktop client.\n%3",
        "number of accounts and folders imported. list of users.")
        .arg(plural(int(accountNames.size()), "1 account", "%n accounts", "number of accounts imported"),
            plural(folderCount, "1 folder", "%n folders", "number of folders imported"), lines.join(QLatin1Char('\n')));
}

AccountManager::AccountsRestoreResult Application::restoreLegacyAccount()
{
    const bool allowLegacy = ConfigFile().overrideServerUrl().isEmpty();
    auto result = AccountManager::instance()->restore(allowLegacy);
    if (result != AccountManager::AccountsRestoreFailure)
        return result;
    Utility::sleep(5);
    result = AccountManager::instance()->restore(allowLegacy);
    if (result != AccountManager::AccountsRestoreFailure)
        return result;
    qCCritical(lcApplication) << "Could not read the account settings, quitting";
    QMessageBox::critical(nullptr, tr("Error accessing the configuration file"),
        tr("There was an error while accessing the configuration file at %1. Please make sure the file can be "
           "accessed by your system account.")
            .arg(ConfigFile().configFile()),
        QMessageBox::Ok);
    QTimer::singleShot(0, this, &QApplication::quit);
    return AccountManager::AccountsRestoreFailure;
}

void Application::slotAccountStateAdded(AccountState *accountState)
{
    connect(accountState, &AccountState::stateChanged, _gui.data(), &tarnWickGui::slotComputeOverallSyncStatus);
    connect(accountState->account().data(), &Account::serverVersionChanged, _gui.data(),
        [gui = _gui](const AccountPtr &account) {
            if (gui)
                gui->slotTrayMessageIfServerUnsupported(account.data());
        });
    connect(
        accountState, &AccountState::termsOfServiceChanged, _gui.data(), &tarnWickGui::slotNeedToAcceptTermsOfService);
    connect(accountState, &AccountState::stateChanged, _folderManager.get(), &FolderMan::slotAccountStateChanged);
    connect(accountState->account().data(), &Account::serverVersionChanged, _folderManager.get(),
        &FolderMan::slotServerVersionChanged);
    if (_gui)
        _gui->slotTrayMessageIfServerUnsupported(accountState->account().data());
}

void Application::slotAccountStateRemoved(AccountState *accountState)
{
    if (_gui) {
        disconnect(accountState, &AccountState::stateChanged, _gui.data(), &tarnWickGui::slotComputeOverallSyncStatus);
        disconnect(accountState->account().data(), &Account::serverVersionChanged, _gui.data(), nullptr);
    }
    if (_folderManager) {
        disconnect(
            accountState, &AccountState::stateChanged, _folderManager.get(), &FolderMan::slotAccountStateChanged);
        disconnect(accountState->account().data(), &Account::serverVersionChanged, _folderManager.get(),
            &FolderMan::slotServerVersionChanged);
    }
    if (_gui && AccountManager::instance()->accounts().isEmpty())
        TarnwickSetupWizard::runWizard(this, SLOT(slottarnWickWizardDone(int)));
}

void Application::slottarnWickWizardDone(int result)
{
    if (_folderManager)
        _folderManager->setSyncEnabled(true);
    if (result != QDialog::Accepted)
        return;
    _checkConnectionTimer.start();
    slotCheckConnection();
    Utility::setLaunchOnStartup(_theme->appName(), _theme->appNameGUI(), true);
    Systray::instance()->showWindow();
}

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

void Application::tryTrayAgain()
{
    qCInfo(lcApplication) << "Trying tray icon, tray available:" << QSystemTrayIcon::isSystemTrayAvailable();
    if (_gui)
        _gui->hideAndShowTray();
}

} // namespace TWC
