// The shell, registry and system helpers, on the platform layer.
#include "utility.h"

#include "asserts.h"
#include "filesystembase.h"
#include "platform/autostart.h"
#include "platform/diskspace.h"
#include "platform/fileattributes.h"
#include "platform/foldericon.h"
#include "platform/knownfolders.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/username.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QUrl>

namespace TWC {

namespace Utility {

namespace {
    namespace Registry = Platform::Registry;
    namespace Attr = Platform::FileAttributes;

    // setLaunchOnStartup deletes the value named after the application under this key; no function
    // here writes one.
    const QString runKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    const QString personalizeKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");
    // Stands for "the data does not fit" when registryGetKeyValue meets an integer wider than four
    // bytes.
    constexpr long errorMoreData = 234;

    // Joins the path a key already carries with a sub key, adding the backslash only when both
    // parts are there. A root "Software\A" with sub key "B" gives "Software\A\B", and either part
    // alone is returned unchanged. Each registry helper that takes a root goes through here, which
    // is why a key from registryWalkSubKeys can serve as a root again.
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
        // Cleaning first drops a trailing slash, after which the last section would otherwise be
        // empty: "/home/a/Sync/" gives "Sync". The root folder "/" still gives an empty name,
        // which removeOurLink turns down.
        return QDir::cleanPath(QDir::fromNativeSeparators(folder)).section(QLatin1Char('/'), -1);
    }

    const QString &defaultDisplayName()
    {
        static const QString name = QStringLiteral("Veldora");
        return name;
    }

    // The program's icon as installed beside it (share/icons/hicolor/scalable/apps/, the name of its
    // desktop entry); empty where it is not, as in a build tree.
    QString programIconFile()
    {
        // The ".." is resolved as text by cleanPath: a program folder "/usr/bin" leads to
        // "/usr/share/icons/...".
        const QString program = Platform::KnownFolders::path(Platform::KnownFolders::Folder::Program);
        const QString icon = QDir::cleanPath(program + QLatin1String("/../share/icons/hicolor/scalable/apps/org.quillmere.Veldora.svg"));
        return QFileInfo::exists(icon) ? icon : QString();
    }

    // Earlier starts wrote Explorer's icon file into sync folders and marked it system and hidden,
    // and the folder system: that mark tells our file from one the user keeps, which stays.
    void removeOurDesktopIni(const QString &folder)
    {
        // A missing file and attributes that cannot be read both end as nullopt, and then nothing
        // is touched. Both bits must be set; a file that is only hidden stays.
        const QString path = folder + QLatin1String("/Desktop.ini");
        const auto attrs = QFileInfo::exists(path) ? Attr::get(path) : std::nullopt;
        const quint32 ours = Attr::System | Attr::Hidden;
        if (!attrs || (*attrs & ours) != ours)
            return;
        QFile file(path);
        // The second proof of origin: a file with the right attributes but another beginning is
        // kept. The expected text is 32 bytes long, so reading 64 is enough.
        if (!file.open(QIODevice::ReadOnly) || !file.read(64).startsWith("[.ShellClassInfo]\r\nIconResource="))
            return;
        file.close();
        if (!file.remove()) {
            qCWarning(lcUtility) << "Remove Desktop.ini from" << folder << " has failed. Make sure it exists and is not locked by another process.";
            return;
        }
        qCInfo(lcUtility) << "Removed the Explorer folder icon file an earlier start left in" << folder;
        // Reached only once the file is gone. After a failed removal the folder keeps its mark and
        // the next call tries again. Only the system bit is cleared; the folder's other attributes
        // are written back as read.
        if (const auto folderAttrs = Attr::get(folder); folderAttrs && (*folderAttrs & Attr::System))
            Attr::set(folder, *folderAttrs & ~quint32(Attr::System));
    }

    // The same for the link file an earlier start kept for the folder among its Links.
    void removeOurLink(const QString &folder, const QString &name)
    {
        const QString links = Platform::KnownFolders::path(Platform::KnownFolders::Folder::Links);
        if (links.isEmpty() || name.isEmpty())
            return;
        QFile link(links + QLatin1Char('/') + name + QLatin1String(".lnk"));
        if (!link.open(QIODevice::ReadOnly))
            return;
        // The line breaks on both sides make the whole line match, so a link to "/home/a/Sync2" is
        // not taken for one to "/home/a/Sync". The URL is compared in its encoded form, with a
        // space as "%20".
        const QByteArray target = "\nURL=" + QUrl::fromLocalFile(QFileInfo(folder).absoluteFilePath()).toEncoded() + '\n';
        // Only the first 64 KiB are searched, which bounds the read if a large file happens to
        // have this name.
        const bool ours = link.read(64 * 1024).contains(target);
        link.close();
        if (ours && link.remove())
            qCInfo(lcUtility) << "Removed the link file an earlier start left for" << folder;
        // rmdir removes only an empty directory, so the Links folder goes with its last entry and
        // stays while it holds anything else.
        QDir().rmdir(links);
    }
}

// Text comes back as a QString and other supported types as an int. An invalid QVariant means that
// there is no usable value, so callers test isValid() before they trust a 0.
QVariant registryGetKeyValue(HKEY hRootKey, const QString &subKey, const QString &valueName)
{
    const QString key = keyPath(hRootKey, subKey);
    // One read of the hive: a missing key reads as a missing value, as a separate check of the key would say.
    Registry::Value value;
    long result = Registry::readValue(hRootKey.hive, key, valueName, &value);
    // 0 is success and 2 is "not found", which is an ordinary answer here; other codes trip the
    // assertion.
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
        // Stored text may include its terminating null, which would otherwise count as a character
        // and break comparisons. One is removed at most.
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
        // The byte is read as signed: 3 stays 3, while 0xFF becomes -1.
        return int(qint8(bytes.at(12)));
    }
    default:
        // The 32 bits are reinterpreted as signed, so a stored 0xFFFFFFFF is returned as -1.
        return int(qint32(value.data.toUInt()));
    }
}

// Numbers keep their low 32 bits: -1 is stored as 0xFFFFFFFF, and registryGetKeyValue returns it
// as -1 again. A value that does not convert to a number is stored as 0.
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

// The key has to exist: a missing one trips the assertion and gives false. Where that is
// uncertain, ask registryKeyExists first.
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

// Expects the key to exist, and reports a failed deletion of the value in the same way as a
// missing key.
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
    // The names are collected before the first callback, so a callback may delete or add sub keys
    // without disturbing the loop.
    const long result = Registry::subKeys(hRootKey.hive, key, &names);
    TWC_ASSERT(result == 0L);
    if (result != 0)
        return false;
    // Carries the full path of the walked key, so the callback can pass it on as a root with the
    // name as sub key.
    const HKEY opened { hRootKey.hive, key };
    for (const auto &name : std::as_const(names))
        callback(opened, name);
    return true;
}

// False means that the names could not be listed. A walk that the callback ends early still
// returns true.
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
    return QFileInfo::exists(Platform::Autostart::entryPath(appName));
}

bool hasSystemLaunchOnStartup(const QString &appName)
{
    return !Platform::Autostart::systemEntryPath(appName).isEmpty();
}

void setLaunchOnStartup(const QString &appName, const QString &guiName, bool launch)
{
    // An earlier start also kept a Run value in the registry store; nothing on Linux reads it.
    const long leftover = Registry::deleteValue(Registry::Hive::CurrentUser, runKey, appName);
    // A missing value is the normal case and stays quiet. Other failures are only logged; the
    // autostart entry is changed regardless.
    if (leftover != Registry::Ok && leftover != Registry::NotFound)
        qCWarning(lcUtility) << "could not remove the start-at-login value" << appName;
    if (launch)
        Platform::Autostart::setEntry(appName, guiName, QCoreApplication::applicationFilePath());
    else
        Platform::Autostart::removeEntry(appName);
}

void setupDesktopIni(const QString &folder, const QString &localizedResourceName)
{
    // Explorer's icon file has no reader here: a leftover of an earlier start goes, and the file
    // manager gets the icon through GIO's metadata instead. The display name stays the folder's.
    Q_UNUSED(localizedResourceName)
    removeOurDesktopIni(folder);
    Platform::FolderIcon::set(folder, programIconFile());
}

void setupFavLink(const QString &folder)
{
    setupDesktopIni(folder);
}

void removeFavLink(const QString &folder)
{
    removeOurDesktopIni(folder);
    // Only an installed program sets the icon, so only one takes it away.
    if (!programIconFile().isEmpty())
        Platform::FolderIcon::unset(folder);
    // An earlier link may bear the folder's own name or its renamed form: for "Quillmere2" both
    // "Quillmere2.lnk" and "Veldora2.lnk" are tried. When the two names are equal, the second call
    // finds nothing left to do.
    removeOurLink(folder, lastPathComponent(folder));
    removeOurLink(folder, syncFolderDisplayName(lastPathComponent(folder), defaultDisplayName()));
}

// Unlike removeFavLink, this keeps the folder in use: the icon is set again and only the old link
// files go.
void migrateFavLink(const QString &folder)
{
    setupDesktopIni(folder);
    removeOurLink(folder, lastPathComponent(folder));
    removeOurLink(folder, syncFolderDisplayName(lastPathComponent(folder), defaultDisplayName()));
}

QString syncFolderDisplayName(const QString &currentDisplayName, const QString &newName)
{
    if (!currentDisplayName.startsWith(QLatin1String("Quillmere"))) {
        qCWarning(lcUtility) << "Nothings needs to be rename for" << currentDisplayName;
        return currentDisplayName;
    }
    // Walks back over trailing ASCII digits, so that numbered folders stay distinct. "Quillmere12"
    // has 11 characters and stops at 9, which gives newName + "12"; without digits the result is
    // newName alone. Text between the prefix and the digits is dropped.
    int digitsStart = currentDisplayName.size();
    while (digitsStart > 0 && currentDisplayName.at(digitsStart - 1) >= QLatin1Char('0')
        && currentDisplayName.at(digitsStart - 1) <= QLatin1Char('9'))
        --digitsStart;
    return newName + currentDisplayName.mid(digitsStart);
}

QString systemPathToLinks()
{
    // Looked up once per process: an empty result is kept as well, and its warning appears only
    // once.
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
        // Processes without a readable name are left out, so the list can be shorter than the
        // number of holders.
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
    // Only an explicit 1 counts as light; a missing value or any other number reports a dark tray.
    return !(light.isValid() && light.toInt() == 1);
}

bool canCreateFileInPath(const QString &path)
{
    QString folder = path;
    // Without the slash the probe's name would be glued to the folder's: "/a/b" would test "/a"
    // instead of "/a/b".
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    // Creating a real file also catches what permission bits do not show, such as a read-only
    // mount. The X's become a unique name, so no existing file is hit, and the probe is deleted
    // when it goes out of scope.
    QTemporaryFile probe(folder + QLatin1String("~$write-test-file-XXXXXX"));
    return probe.open();
}

qint64 freeDiskSpace(const QString &path)
{
    return Platform::DiskSpace::freeBytes(FileSystem::longWinPath(path));
}

// Scales seconds to 100-nanosecond steps and adds the distance from 1601 to 1970, which is
// 11644473600 seconds. So t = 0 gives 116444736000000000, and t = -11644473600 gives 0. `filetime`
// must point to valid storage.
void UnixTimeToLargeIntegerFiletime(qint64 t, qint64 *filetime)
{
    *filetime = t * 10000000 + 116444736000000000LL;
}

} // namespace Utility

} // namespace TWC
