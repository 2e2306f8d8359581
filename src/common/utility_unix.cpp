// The shell, registry and system helpers, on the platform layer.
#include "utility.h"

#include "asserts.h"
#include "filesystembase.h"
#include "platform/autostart.h"
#include "platform/diskspace.h"
#include "platform/fileattributes.h"
#include "platform/knownfolders.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/username.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryFile>

namespace TWC {

namespace Utility {

namespace {
    namespace Registry = Platform::Registry;
    namespace Attr = Platform::FileAttributes;

    const QString runKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    const QString personalizeKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");
    constexpr long errorMoreData = 234;

    QString keyPath(const HKEY &root, const QString &subKey)
    {
        if (root.path.isEmpty())
            return subKey;
        if (subKey.isEmpty())
            return root.path;
        return root.path + QLatin1Char('\\') + subKey;
    }

    QString lastPathComponent(const QString &folder)
    {
        return QDir::cleanPath(QDir::fromNativeSeparators(folder)).section(QLatin1Char('/'), -1);
    }

    QString executablePath()
    {
        return QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    }

    const QString &defaultDisplayName()
    {
        static const QString name = QStringLiteral("Veldora");
        return name;
    }
}

QVariant registryGetKeyValue(HKEY hRootKey, const QString &subKey, const QString &valueName)
{
    const QString key = keyPath(hRootKey, subKey);
    // One read of the hive: a missing key reads as a missing value, as a separate check of the key would say.
    Registry::Value value;
    long result = Registry::readValue(hRootKey.hive, key, valueName, &value);
    TWC_ASSERT(result == 0L || result == 2L);
    if (result != 0)
        return QVariant();

    // Integers are read into four bytes: a larger one does not fit.
    if (result == 0 && value.type == Registry::QWord)
        result = errorMoreData;
    TWC_ASSERT(result == 0L || result == 2L);
    if (result != 0)
        return QVariant();

    switch (value.type) {
    case Registry::String:
    case Registry::ExpandString: {
        QString text = value.data.toString();
        if (text.endsWith(QChar(0)))
            text.chop(1);
        return text;
    }
    case Registry::Binary: {
        // Only the task bar record is read this way; its 13th byte is the screen edge.
        const QByteArray bytes = value.data.toByteArray();
        if (bytes.size() < 13) {
            qCWarning(lcUtility) << "binary registry value" << valueName << "in" << key << "is shorter than 13 bytes";
            return QVariant();
        }
        return int(qint8(bytes.at(12)));
    }
    default:
        return int(qint32(value.data.toUInt()));
    }
}

bool registrySetKeyValue(HKEY hRootKey, const QString &subKey, const QString &valueName, DWORD type, const QVariant &value)
{
    Registry::Value stored;
    if (type == REG_SZ || type == REG_EXPAND_SZ)
        stored = { type, value.toString() };
    else
        stored = { REG_DWORD, quint32(value.toLongLong()) };
    const long result = Registry::writeValue(hRootKey.hive, keyPath(hRootKey, subKey), valueName, stored);
    TWC_ASSERT(result == 0L);
    return result == 0;
}

bool registryDeleteKeyTree(HKEY hRootKey, const QString &subKey)
{
    const QString key = keyPath(hRootKey, subKey);
    long result = Registry::keyExists(hRootKey.hive, key);
    TWC_ASSERT(result == 0L);
    if (result != 0)
        return false;
    result = Registry::deleteTree(hRootKey.hive, key);
    TWC_ASSERT(result == 0L);
    return result == 0;
}

bool registryDeleteKeyValue(HKEY hRootKey, const QString &subKey, const QString &valueName)
{
    const QString key = keyPath(hRootKey, subKey);
    long result = Registry::keyExists(hRootKey.hive, key);
    TWC_ASSERT(result == 0L);
    if (result != 0)
        return false;
    result = Registry::deleteValue(hRootKey.hive, key, valueName);
    TWC_ASSERT(result == 0L);
    return result == 0;
}

bool registryKeyExists(HKEY hRootKey, const QString &subKey)
{
    return Registry::keyExists(hRootKey.hive, keyPath(hRootKey, subKey)) != Registry::NotFound;
}

bool registryWalkSubKeys(HKEY hRootKey, const QString &subKey, const std::function<void(HKEY, const QString &)> &callback)
{
    const QString key = keyPath(hRootKey, subKey);
    QStringList names;
    const long result = Registry::subKeys(hRootKey.hive, key, &names);
    TWC_ASSERT(result == 0L);
    if (result != 0)
        return false;
    const HKEY opened { hRootKey.hive, key };
    for (const auto &name : std::as_const(names))
        callback(opened, name);
    return true;
}

bool registryWalkValues(HKEY hRootKey, const QString &subKey, const std::function<void(const QString &, bool *)> &callback)
{
    QStringList names;
    const long result = Registry::valueNames(hRootKey.hive, keyPath(hRootKey, subKey), &names);
    TWC_ASSERT(result == 0L);
    if (result != 0)
        return false;
    for (const auto &name : std::as_const(names)) {
        bool done = false;
        callback(name, &done);
        if (done)
            break;
    }
    return true;
}

bool hasLaunchOnStartup(const QString &appName)
{
    Registry::Value value;
    return Registry::readValue(Registry::Hive::CurrentUser, runKey, appName, &value) == Registry::Ok;
}

bool hasSystemLaunchOnStartup(const QString &appName)
{
    Registry::Value value;
    return Registry::readValue(Registry::Hive::LocalMachine, runKey, appName, &value) == Registry::Ok;
}

void setLaunchOnStartup(const QString &appName, const QString &guiName, bool launch)
{
    if (launch) {
        // Quoted, so that a path with blanks cannot turn into another command.
        const Registry::Value value { Registry::String, QString(QLatin1Char('"') + executablePath() + QLatin1Char('"')) };
        if (Registry::writeValue(Registry::Hive::CurrentUser, runKey, appName, value) != Registry::Ok)
            qCWarning(lcUtility) << "could not write the start-at-login value" << appName;
        Platform::Autostart::setEntry(appName, guiName, QCoreApplication::applicationFilePath());
        return;
    }
    const long result = Registry::deleteValue(Registry::Hive::CurrentUser, runKey, appName);
    if (result != Registry::Ok && result != Registry::NotFound)
        qCWarning(lcUtility) << "could not remove the start-at-login value" << appName;
    Platform::Autostart::removeEntry(appName);
}

void setupDesktopIni(const QString &folder, const QString &localizedResourceName)
{
    const QString path = folder + QLatin1String("/Desktop.ini");
    QFile file(path);
    if (localizedResourceName.isEmpty() && file.exists()) {
        qCWarning(lcUtility) << path << "already exists, not overwriting it to set the folder icon.";
        return;
    }
    qCDebug(lcUtility) << "Creating" << path << "to set a folder icon in Explorer.";
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCWarning(lcUtility) << "could not write" << path << file.errorString();
        return;
    }
    QString content = QLatin1String("[.ShellClassInfo]\r\nIconResource=") + executablePath() + QLatin1String(",0\r\n");
    if (!localizedResourceName.isEmpty())
        content += QLatin1String("LocalizedResourceName=") + localizedResourceName + QLatin1String("\r\n");
    file.write(content.toUtf8());
    file.close();

    if (const auto attrs = Attr::get(folder))
        Attr::set(folder, *attrs | Attr::System);
    Attr::set(path, Attr::System | Attr::Hidden);
}

void setupFavLink(const QString &folder)
{
    setupDesktopIni(folder);
    const QString links = systemPathToLinks();
    if (links.isEmpty()) {
        qCWarning(lcUtility) << "SHGetKnownFolderPath for " << folder << "has failed.";
        return;
    }
    const QString linkName = links + QLatin1Char('/') + lastPathComponent(folder) + QLatin1String(".lnk");
    qCDebug(lcUtility) << "Creating favorite link from" << folder << "to" << linkName;
    if (!Platform::KnownFolders::createShellLink(folder, linkName))
        qCWarning(lcUtility) << "linking" << folder << "to" << linkName << "failed!";
}

void removeFavLink(const QString &folder)
{
    if (!QFile::remove(folder + QLatin1String("/Desktop.ini")))
        qCWarning(lcUtility) << "Remove Desktop.ini from" << folder << " has failed. Make sure it exists and is not locked by another process.";

    const auto attrs = Attr::get(folder);
    if (!attrs || !Attr::set(folder, *attrs & ~quint32(Attr::System)))
        qCWarning(lcUtility) << "Remove system file attribute failed for:" << folder;

    const QString links = Platform::KnownFolders::path(Platform::KnownFolders::Folder::Links);
    if (links.isEmpty()) {
        qCWarning(lcUtility) << "SHGetKnownFolderPath for " << folder << "has failed.";
        return;
    }
    const QString linkName = links + QLatin1Char('/') + syncFolderDisplayName(lastPathComponent(folder), defaultDisplayName())
        + QLatin1String(".lnk");
    qCDebug(lcUtility) << "Removing favorite link from" << folder << "to" << linkName;
    if (!QFile::remove(linkName))
        qCWarning(lcUtility) << "Removing a favorite link from" << folder << "to" << linkName << "failed.";
}

void migrateFavLink(const QString &folder)
{
    const QString folderName = lastPathComponent(folder);
    const QString displayName = syncFolderDisplayName(folderName, defaultDisplayName());
    setupDesktopIni(folder, displayName);

    const QString links = systemPathToLinks();
    if (links.isEmpty()) {
        qCWarning(lcUtility) << "SHGetKnownFolderPath for links has failed.";
        return;
    }
    const QString oldLink = links + QLatin1Char('/') + folderName + QLatin1String(".lnk");
    const QString newLink = links + QLatin1Char('/') + displayName + QLatin1String(".lnk");
    if (QFileInfo::exists(newLink)) {
        qCWarning(lcUtility) << "New lnk file already exists" << newLink;
        return;
    }
    qCDebug(lcUtility) << "Renaming favorite link from" << oldLink << "to" << newLink;
    if (!QFile::rename(oldLink, newLink))
        qCWarning(lcUtility) << "renaming" << oldLink << "to" << newLink << "failed!";
}

QString syncFolderDisplayName(const QString &currentDisplayName, const QString &newName)
{
    if (!currentDisplayName.startsWith(QLatin1String("Quillmere"))) {
        qCWarning(lcUtility) << "Nothings needs to be rename for" << currentDisplayName;
        return currentDisplayName;
    }
    int digitsStart = currentDisplayName.size();
    while (digitsStart > 0 && currentDisplayName.at(digitsStart - 1) >= QLatin1Char('0')
        && currentDisplayName.at(digitsStart - 1) <= QLatin1Char('9'))
        --digitsStart;
    return newName + currentDisplayName.mid(digitsStart);
}

QString systemPathToLinks()
{
    static const QString links = [] {
        const QString path = Platform::KnownFolders::path(Platform::KnownFolders::Folder::Links);
        if (path.isEmpty())
            qCWarning(lcUtility) << "SHGetKnownFolderPath failed.";
        return path;
    }();
    return links;
}

void registerUriHandlerForLocalEditing()
{
}

QList<ProcessInfosForOpenFile> queryProcessInfosKeepingFileOpen(const QString &filePath)
{
    QList<ProcessInfosForOpenFile> result;
    const auto processes = Platform::Processes::holdingFile(filePath);
    for (const auto &process : processes) {
        if (!process.name.isEmpty())
            result.append({ process.pid, process.name });
    }
    return result;
}

QString getCurrentUserName()
{
    int error = 0;
    const QString name = Platform::UserName::current(&error);
    if (name.isEmpty())
        qCWarning(lcUtility) << "Could not retrieve Windows user name." << formatWinError(error);
    return name;
}

QRect getTaskbarDimensions()
{
    return QRect();
}

bool hasDarkSystray()
{
    const QVariant light = registryGetKeyValue(HKEY_CURRENT_USER, personalizeKey, QStringLiteral("SystemUsesLightTheme"));
    return !(light.isValid() && light.toInt() == 1);
}

bool canCreateFileInPath(const QString &path)
{
    QString folder = path;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    QTemporaryFile probe(folder + QLatin1String("~$write-test-file-XXXXXX"));
    return probe.open();
}

qint64 freeDiskSpace(const QString &path)
{
    return Platform::DiskSpace::freeBytes(FileSystem::longWinPath(path));
}

void UnixTimeToLargeIntegerFiletime(qint64 t, qint64 *filetime)
{
    *filetime = t * 10000000 + 116444736000000000LL;
}

} // namespace Utility

} // namespace TWC
