#include "installerlauncher.h"

#include "updater.h"

namespace TWC {

namespace {

// Ready for a single-quoted PowerShell string, which reads the typographic single quotes as quotes too.
QString powerShellQuoted(const QString &value)
{
    QString quoted;
    quoted.reserve(value.size());
    for (const QChar c : value) {
        quoted.append(c);
        if (c == QLatin1Char('\'') || c == QChar(0x2018) || c == QChar(0x2019) || c == QChar(0x201A) || c == QChar(0x201B))
            quoted.append(c);
    }
    return quoted.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

} // namespace

std::optional<InstallerCommand> installerCommand(const QString &installer, const QString &logFile, const QString &selfExe)
{
    if (installer.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        return InstallerCommand{installer, {QStringLiteral("/S"), QStringLiteral("/launch")}};
    if (installer.endsWith(QLatin1String(".msi"), Qt::CaseInsensitive)) {
        // One substitution step: a path's own "%1" stays text.
        const QString command = QStringLiteral("&{msiexec /i '%1' /L*V '%2'| Out-Null ; &'%3'}")
                                    .arg(powerShellQuoted(installer), powerShellQuoted(logFile), powerShellQuoted(selfExe));
        return InstallerCommand{QStringLiteral("powershell.exe"), {QStringLiteral("-Command"), command}};
    }
    return std::nullopt;
}

bool InstallerLauncher::start(const InstallerCommand &command)
{
    // Windows installers do not run here; Linux builds are updated by the distribution's packages.
    qCWarning(lcUpdater) << "Refusing to start" << command.program << command.arguments
                         << ": a Windows installer cannot run on this system";
    return false;
}

} // namespace TWC
