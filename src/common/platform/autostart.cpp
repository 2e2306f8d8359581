#include "autostart.h"
#include "platformlog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>

namespace TWC::Platform::Autostart {

namespace {
    QMutex folderMutex;
    std::optional<QString> testFolder;
    std::optional<QStringList> testSystemFolders;

    QStringList systemFolders()
    {
        QMutexLocker lock(&folderMutex);
        if (testSystemFolders)
            return *testSystemFolders;
        const QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
        return dirs.isEmpty() ? QStringList { QStringLiteral("/etc/xdg") } : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    }

    QString folder()
    {
        QMutexLocker lock(&folderMutex);
        if (testFolder)
            return *testFolder;
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1String("/autostart");
    }

    QString escapeString(QString s)
    {
        return s.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
            .replace(QLatin1Char('\n'), QLatin1String("\\n"))
            .replace(QLatin1Char('\r'), QLatin1String("\\r"))
            .replace(QLatin1Char('\t'), QLatin1String("\\t"));
    }
}

QString entryPath(const QString &appName)
{
    return folder() + QLatin1Char('/') + appName + QLatin1String(".desktop");
}

QString systemEntryPath(const QString &appName)
{
    const QStringList folders = systemFolders();
    for (const QString &folder : folders) {
        const QString path = folder + QLatin1String("/autostart/") + appName + QLatin1String(".desktop");
        if (QFileInfo(path).isFile())
            return path;
    }
    return QString();
}

QString execValue(const QString &executable)
{
    // Inside double quotes '"', '`', '$' and '\' take a backslash; '%' is
    // doubled for the field codes; then the whole value is string-escaped.
    QString quoted;
    for (const QChar c : executable) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
        if (c == QLatin1Char('%'))
            quoted += c;
    }
    return escapeString(QLatin1Char('"') + quoted + QLatin1Char('"'));
}

bool setEntry(const QString &appName, const QString &displayName, const QString &executable)
{
    const QString path = entryPath(appName);
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        qCWarning(lcPlatform) << "cannot create the autostart folder for" << path;
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcPlatform) << "cannot write" << path << file.errorString();
        return false;
    }
    const QString content = QLatin1String("[Desktop Entry]\nType=Application\nName=") + escapeString(displayName)
        + QLatin1String("\nExec=") + execValue(executable) + QLatin1String("\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    file.write(content.toUtf8());
    if (!file.commit()) {
        qCWarning(lcPlatform) << "cannot write" << path << file.errorString();
        return false;
    }
    return true;
}

bool removeEntry(const QString &appName)
{
    QFile file(entryPath(appName));
    if (!file.exists() || file.remove())
        return true;
    qCWarning(lcPlatform) << "cannot remove" << file.fileName() << file.errorString();
    return false;
}

void setFolderForTest(const std::optional<QString> &folder)
{
    QMutexLocker lock(&folderMutex);
    testFolder = folder;
}

void setSystemFoldersForTest(const std::optional<QStringList> &folders)
{
    QMutexLocker lock(&folderMutex);
    testSystemFolders = folders;
}

} // namespace TWC::Platform::Autostart
