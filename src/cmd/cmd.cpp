/*
 * Turns the argument list into a ParsedCommandLine and handles what can be answered without
 * syncing. parseOptions() chooses an action and fills the options; for anything but Sync,
 * answerWithoutSync() prints the answer and gives the exit code. The two functions at the end
 * serve a run that goes ahead: one switches on debug logging, the other warns about risky options.
 */
#include "cmd.h"

#include "logger.h"
#include "theme.h"

#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace TWC {

Q_LOGGING_CATEGORY(lcCmd, "quillmere.cmd", QtInfoMsg)

namespace {
    // Written by hand, apart from the parser: an option added to parseOptionList(), or a changed
    // default, has to be entered here as well.
    const char usageText[] = "veldoracmd - command line Veldora client tool\n"
                             "\n"
                             "Usage: veldoracmd [OPTION] <source_dir> <server_url>\n"
                             "\n"
                             "A proxy can either be set manually using --httpproxy.\n"
                             "Otherwise, the setting from a configured sync client will be used.\n"
                             "\n"
                             "Deletions are not confirmed: what is deleted on one side is deleted on the other.\n"
                             "If the folder on the server turns up empty, every local file synced before is\n"
                             "deleted as well; if it is gone, the run fails and deletes nothing.\n"
                             "\n"
                             "Options:\n"
                             "  --silent, -s           Don't be so verbose\n"
                             "  --httpproxy [proxy]    Specify a http proxy to use.\n"
                             "                         Proxy is http://server:port\n"
                             "  --trust                Trust the SSL certification.\n"
                             "  --exclude [file]       Exclude list file\n"
                             "  --unsyncedfolders [file]    File containing the list of unsynced remote folders (selective sync)\n"
                             "  --user, -u [name]      Use [name] as the login name\n"
                             "  --password, -p [pass]  Use [pass] as password\n"
                             "  -n                     Use netrc (5) for login\n"
                             "  --non-interactive      Do not block execution with interaction and tries to read $QM_USER "
                             "and $QM_PASSWORD if not set by other means\n"
                             "  --max-sync-retries [n] Retries maximum n times (default to 3)\n"
                             "  --uplimit [n]          Limit the upload speed of files to n KB/s\n"
                             "  --downlimit [n]        Limit the download speed of files to n KB/s\n"
                             "  -h                     Sync hidden files, do not ignore them\n"
                             "  --version, -v          Display version and exit\n"
                             "  --logdebug             More verbose logging\n"
                             "  --path                 Path to a folder on a remote server\n"
                             "\n";

    // Not a number reads as 0.
    qint32 decimal(const QString &value)
    {
        bool ok = false;
        // A number outside the int range fails like text does: 3000000000 gives 0. The fixed base
        // makes 010 ten, not eight.
        const int n = value.toInt(&ok, 10);
        return ok ? n : 0;
    }

    // KB/s into bytes per second; a limit too large for the field becomes the largest one.
    qint32 speedLimit(const QString &value)
    {
        // Multiplied in 64 bits, because a 32-bit product would overflow before it could be
        // clamped: 3000000 KB/s is 3000000000 bytes, which then becomes 2147483647.
        const qint64 bytes = qint64(decimal(value)) * 1000;
        return qint32(std::clamp<qint64>(bytes, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()));
    }

    // Parses the options between the program name and the two positional arguments;
    // false on anything that is no option or lacks its value.
    bool parseOptionList(const QStringList &args, CommandOptions &options)
    {
        // The index moves one step for a flag and two for an option with a value. For -s --uplimit
        // 50, -s is taken alone, then --uplimit takes 50 and stores 50000.
        for (qsizetype i = 0; i < args.size(); ++i) {
            const QString &option = args.at(i);
            // A value must not look like an option; an option last in the list has none.
            const bool hasValue = i + 1 < args.size() && !args.at(i + 1).startsWith(QLatin1Char('-'));
            auto is = [&option](const char *name) { return option == QLatin1String(name); };

            // Flags are tested before hasValue is looked at, so they may stand last or directly
            // before another option.
            if (is("-s") || is("--silent")) {
                options.silent = true;
            } else if (is("--trust")) {
                options.trustSsl = true;
            } else if (is("-n")) {
                options.useNetrc = true;
            } else if (is("-h")) {
                // This is not a help switch: -h turns off the default of ignoring hidden files.
                options.ignoreHiddenFiles = false;
            } else if (is("--non-interactive")) {
                options.interactive = false;
            } else if (is("--logdebug")) {
                options.logDebug = true;
            } else if (!hasValue) {
                // Reached by a value option with nothing usable after it and by an unknown option
                // alike. A password that starts with a dash also ends here.
                return false;
            } else {
                // A repeated option overwrites its earlier value, so the last one wins. If a later
                // argument is refused, the values stored so far stay in options.
                const QString &value = args.at(++i);
                if (is("--httpproxy"))
                    options.proxy = value;
                else if (is("-u") || is("--user"))
                    options.userName = value;
                else if (is("-p") || is("--password"))
                    options.password = value;
                else if (is("--exclude"))
                    options.excludeFile = value;
                else if (is("--unsyncedfolders"))
                    options.unsyncedFoldersFile = value;
                else if (is("--max-sync-retries"))
                    options.maxSyncRetries = decimal(value);
                else if (is("--uplimit"))
                    options.uploadLimit = speedLimit(value);
                else if (is("--downlimit"))
                    options.downloadLimit = speedLimit(value);
                else if (is("--path"))
                    options.remoteFolder = value;
                else
                    return false;
            }
        }
        return true;
    }
} // namespace

// Expects the program name at index 0. The last two arguments are taken as source folder and
// server URL whatever they look like; options are only recognised before them.
ParsedCommandLine parseOptions(const QStringList &arguments)
{
    ParsedCommandLine parsed;
    if (arguments.size() < 3) {
        // value() gives an empty string when there is no such index, where at() would assert, so a
        // call without arguments is fine here.
        const QString only = arguments.value(1);
        if (arguments.size() == 2 && (only == QLatin1String("-v") || only == QLatin1String("--version")))
            parsed.action = CommandLineAction::Version;
        else if (arguments.size() < 2 || only == QLatin1String("--help"))
            parsed.action = CommandLineAction::Help;
        else
            parsed.action = CommandLineAction::UsageError;
        return parsed;
    }

    CommandOptions &options = parsed.options;
    options.serverUrl = arguments.last();
    QString sourceDir = arguments.at(arguments.size() - 2);
    if (!sourceDir.endsWith(QLatin1Char('/')))
        sourceDir += QLatin1Char('/');
    const QFileInfo source(sourceDir);
    // Checked before the options are parsed, so a missing folder is reported even when an option
    // is wrong too.
    if (!source.exists()) {
        parsed.action = CommandLineAction::SourceDirMissing;
        parsed.missingSourceDir = sourceDir;
        return parsed;
    }
    // The absolute form no longer depends on the working directory: data, given in /home, becomes
    // /home/data/. The slash is checked again below because this is a newly built string.
    options.sourceDir = source.absoluteFilePath();
    if (!options.sourceDir.endsWith(QLatin1Char('/')))
        options.sourceDir += QLatin1Char('/');

    // Leaves out the program name and the two positional arguments. Six arguments, such as
    // veldoracmd -u alice -s /data URL, give mid(1, 3), which is -u alice -s; three give an empty
    // list, which parses as valid.
    const bool optionsOk = parseOptionList(arguments.mid(1, arguments.size() - 3), options);
    parsed.action = optionsOk && !options.serverUrl.isEmpty() ? CommandLineAction::Sync : CommandLineAction::UsageError;
    return parsed;
}

void printUsage()
{
    std::fputs(usageText, stdout);
    std::fflush(stdout);
}

void printVersion()
{
    // The temporary byte array lives until the end of the full expression, so the pointer stays
    // valid while fputs reads it.
    std::fputs(Theme::instance()->versionSwitchOutput().toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// The return value is meant as the process exit code. Callers handle Sync themselves; passed in
// here, it would be answered like a usage error.
int answerWithoutSync(const ParsedCommandLine &parsed)
{
    switch (parsed.action) {
    case CommandLineAction::Help:
        printUsage();
        return 0;
    case CommandLineAction::Version:
        printVersion();
        return 0;
    case CommandLineAction::SourceDirMissing:
        std::fprintf(stderr, "Source dir '%s' does not exist.\n", parsed.missingSourceDir.toLocal8Bit().constData());
        return 1;
    case CommandLineAction::UsageError:
    case CommandLineAction::Sync:
        break;
    }
    // A typo in a script must not look like a successful run.
    printUsage();
    return 1;
}

void startDebugLogging()
{
    Logger *logger = Logger::instance();
    logger->setLogFile(QStringLiteral("-"));
    logger->setLogDebug(true);
}

void warnAboutUnsafeOptions(const CommandOptions &options)
{
    if (!options.password.isEmpty() || !QUrl::fromUserInput(options.serverUrl).password().isEmpty()) {
        qCWarning(lcCmd).noquote() << "The password given on the command line can be read by every user of this"
                                      " computer while the program runs; -n with a netrc file or the password"
                                      " prompt keep it private.";
    }
    if (options.trustSsl) {
        qCWarning(lcCmd).noquote() << "--trust accepts every server certificate: the connection is not protected"
                                      " against anyone who can intercept it.";
    }
}

} // namespace TWC
