#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace TWC {

// A program and its arguments, as a detached process start takes them.
struct InstallerCommand {
    QString program;
    QStringList arguments;
};

// How an installer is started: an .exe silently, an .msi through msiexec, after which PowerShell starts
// the client again. None for any other file. Endings in any case.
std::optional<InstallerCommand> installerCommand(const QString &installer, const QString &logFile, const QString &selfExe);

// Starts an installer command as a detached process.
class InstallerLauncher
{
public:
    // True only when something was started.
    static bool start(const InstallerCommand &command);
};

} // namespace TWC
