#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <optional>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcCmd)

// The command line of one run of the console client.
struct CommandOptions
{
    QString sourceDir; // absolute, ends in "/"
    QString serverUrl;
    QString remoteFolder = QStringLiteral("/");
    QString userName;
    QString password;
    std::optional<QString> proxy;
    bool silent = false;
    bool trustSsl = false;
    bool useNetrc = false;
    bool interactive = true;
    bool ignoreHiddenFiles = false; // hidden files are always synchronised
    bool logDebug = false;
    QString excludeFile;
    QString unsyncedFoldersFile;
    qint32 maxSyncRetries = 3;
    qint32 uploadLimit = 0; // bytes per second, 0 means no limit
    qint32 downloadLimit = 0;
};

// What a command line asks for; only Sync comes with complete options.
enum class CommandLineAction {
    Sync,
    Help, // no arguments or --help
    Version,
    UsageError,
    SourceDirMissing,
};

struct ParsedCommandLine
{
    CommandLineAction action = CommandLineAction::UsageError;
    CommandOptions options;
    QString missingSourceDir; // SourceDirMissing: the folder as given, with its "/" added
};

// Reads the argument list (program name first). Touches nothing but the file system
// check of the source folder.
ParsedCommandLine parseOptions(const QStringList &arguments);

void printUsage();
void printVersion();

// For every action but Sync: writes the help, the version or the missing-folder
// message and gives the exit code (0 for an asked-for help or version, 1 otherwise).
int answerWithoutSync(const ParsedCommandLine &parsed);

// --logdebug: the process-wide logger writes everything, debug lines included, to standard output.
void startDebugLogging();

// A password on the command line (option or URL) can be read by every local user
// while the program runs, and --trust accepts any certificate; both work, with a warning.
void warnAboutUnsafeOptions(const CommandOptions &options);

} // namespace TWC
