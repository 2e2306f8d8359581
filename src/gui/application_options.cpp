#include "application.h"
#include "application_p.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "accountsetupcommandlinemanager.h"
#include "configfile.h"
#include "integration/editlocallymanager.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "guiutility.h"
#include "logger.h"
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
#include <cstring>
#include <cstdlib>

namespace TWC {

namespace {

constexpr char parseOptionsPrefix[] = "MSG_PARSEOPTIONS:";
constexpr char showMainDialogText[] = "MSG_SHOWMAINDIALOG";
constexpr char virtualFileSuffix[] = ".Veldora_virtual";
constexpr char editLocallyScheme[] = "qm://open";
constexpr auto showMainDialogMinimumAge = 10000;
constexpr char redacted[] = "********";

// Help and version go to standard output: a window would wait for a click
// that a script or a headless start never gives.
void showText(const QString &text)
{
    std::fputs(qPrintable(text), stdout);
    std::fflush(stdout);
}

// Options whose value is a secret: never logged, and "-" reads it from
// standard input, out of sight of the process list.
const QStringList &secretOptions()
{
    static const QStringList options { QStringLiteral("--apppassword") };
    return options;
}

} // namespace

[[noreturn]] void exitWithHint(const QString &message)
{
    static const QString binaryName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    std::fprintf(stderr, "%s\n", qPrintable(message));
    std::fprintf(stderr, "Try '%s --help' for more information\n", qPrintable(binaryName));
    std::exit(1);
}

void blankSecretArguments(int argc, char **argv)
{
    for (int i = 0; i + 1 < argc; ++i) {
        if (secretOptions().contains(QString::fromLocal8Bit(argv[i])))
            std::memset(argv[i + 1], 0, std::strlen(argv[i + 1]));
    }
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
        handleStartRequests();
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
            Utility::openLocalPath(normalName);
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

} // namespace TWC
