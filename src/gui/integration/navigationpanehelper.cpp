/*
 * Keeps one entry per sync folder in the navigation pane of the Windows Explorer, written to the
 * current user's registry. Switching the setting gives each folder a new CLSID or a null one and
 * starts a timer; when it fires, updateCloudStorageRegistry() compares the registry with the
 * folders. It collects the entries that carry the application's marker, writes those of the
 * current folders and removes the rest. writeFolderEntry() and removeEntry() must stay in step,
 * since what one writes the other has to delete.
 */
#include "integration/navigationpanehelper.h"

#include "configfile.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "platform/registry.h"
#include "theme.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcNavPane, "quillmere.gui.folder.navigationpane", QtInfoMsg)

namespace Registry = Platform::Registry;

namespace {
constexpr int updateDelayMs = 500;
const QString nameSpaceKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\NameSpace");
const QString hideDesktopIconsKey
    = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\HideDesktopIcons\\NewStartPanel");
// Entries an earlier release made carry its name as their marker.
const QString legacyMarker = QStringLiteral("Quillmere");

QString clsidKey(const QString &clsid)
{
    return QStringLiteral("Software\\Classes\\CLSID\\") + clsid;
}

// The same class as 32-bit programs on a 64-bit Windows see it. Without this copy their file
// dialogs would not find the entry.
QString wowClsidKey(const QString &clsid)
{
    return QStringLiteral("Software\\Classes\\Wow6432Node\\CLSID\\") + clsid;
}

Registry::Value sz(const QString &text)
{
    return { Registry::String, text };
}

Registry::Value dword(quint32 value)
{
    return { Registry::DWord, value };
}

void write(const QString &key, const QString &name, const Registry::Value &value)
{
    Registry::writeValue(Registry::Hive::CurrentUser, key, name, value);
}
} // namespace

NavigationPaneHelper::NavigationPaneHelper(FolderMan *folderMan)
    : _folderMan(folderMan)
    , _showInExplorerNavigationPane(ConfigFile().showInExplorerNavigationPane())
{
    // The timer is a member and also a child of this object. Members are destroyed before the
    // QObject base, and the timer then leaves the list of children, so it is not deleted twice.
    _updateCloudStorageRegistryTimer.setParent(this);
    _updateCloudStorageRegistryTimer.setObjectName(QStringLiteral("updateCloudStorageRegistryTimer"));
    _updateCloudStorageRegistryTimer.setSingleShot(true);
    connect(&_updateCloudStorageRegistryTimer, &QTimer::timeout, this, &NavigationPaneHelper::updateCloudStorageRegistry);
    // Folders get their CLSIDs before the first update is scheduled. As these are newly made at
    // each start, entries left from an earlier run match no folder and are removed by that update.
    applySettingToFolders();
    scheduleUpdateCloudStorageRegistry();
}

void NavigationPaneHelper::setShowInExplorerNavigationPane(bool show)
{
    // An unchanged value must stop here, as going on would give each folder a new CLSID and
    // rewrite all the entries.
    if (_showInExplorerNavigationPane == show)
        return;
    _showInExplorerNavigationPane = show;
    applySettingToFolders();
    scheduleUpdateCloudStorageRegistry();
}

// A null UUID stands for "no entry": updateCloudStorageRegistry() skips folders that have one.
void NavigationPaneHelper::applySettingToFolders()
{
    for (Folder *folder : _folderMan->map())
        folder->setNavigationPaneClsid(_showInExplorerNavigationPane ? QUuid::createUuid() : QUuid());
}

void NavigationPaneHelper::scheduleUpdateCloudStorageRegistry()
{
    // A burst of changes is written once, 500 ms after its first request.
    if (!_updateCloudStorageRegistryTimer.isActive())
        _updateCloudStorageRegistryTimer.start(updateDelayMs);
}

// Works by elimination: every marked entry starts as a candidate for removal, and those still used
// by a folder are taken off the list. With A and B in the registry and folders using B and C, B
// and C are written and A is removed.
void NavigationPaneHelper::updateCloudStorageRegistry()
{
    const QString appName = Theme::instance()->appName();
    QList<QUuid> entriesToRemove;
    if (Registry::keyExists(Registry::Hive::CurrentUser, nameSpaceKey) == Registry::Ok) {
        QStringList subKeys;
        Registry::subKeys(Registry::Hive::CurrentUser, nameSpaceKey, &subKeys);
        for (const QString &subKey : std::as_const(subKeys)) {
            Registry::Value marker;
            Registry::readValue(
                Registry::Hive::CurrentUser, nameSpaceKey + QLatin1Char('\\') + subKey, QStringLiteral("ApplicationName"), &marker);
            const QString markerText = marker.data.toString();
            qCDebug(lcNavPane) << "Searching for user with subKey:" << subKey << "for appName:" << markerText;
            // Entries of other programs lie under the same key, and the marker is what tells them
            // apart. A missing marker reads as empty text.
            if (markerText != appName && markerText != legacyMarker)
                continue;
            // A name that is no UUID would turn into the null CLSID's keys: such an entry is left as it is.
            const QUuid clsid = QUuid::fromString(subKey);
            if (clsid.isNull()) {
                qCWarning(lcNavPane) << "Skipping an entry whose name is not a CLSID:" << subKey;
                continue;
            }
            qCDebug(lcNavPane) << "Going to remove:" << subKey;
            // Just noted here, since deleting now would change the key while the decision which
            // entries to keep is still to come.
            entriesToRemove.append(clsid);
        }
    }

    // With the setting off this part is skipped and the whole list stays, so all marked entries
    // are removed.
    if (_showInExplorerNavigationPane) {
        for (const Folder *folder : _folderMan->map()) {
            const QUuid clsid = folder->definition().navigationPaneClsid;
            if (clsid.isNull())
                continue;
            entriesToRemove.removeOne(clsid);
            // Written also when the entry exists already, so that a changed folder name, path or
            // program location reaches the registry.
            writeFolderEntry(*folder);
        }
    }

    for (const QUuid &clsid : std::as_const(entriesToRemove))
        removeEntry(clsid);

    updateBookmarks();
}

void NavigationPaneHelper::writeFolderEntry(const Folder &folder)
{
    // toString() puts the UUID in braces, the form in which the registry names its CLSID keys.
    const QString clsid = folder.definition().navigationPaneClsid.toString();
    const QString name = folder.sidebarDisplayName();
    const QString target = QDir::toNativeSeparators(folder.cleanPath());
    qCDebug(lcNavPane) << "Folder" << folder.path() << "will use shortcutname" << name;
    qCDebug(lcNavPane) << "Explorer Cloud storage provider: saving path" << target << "to CLSID" << clsid;

    const QString executable = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    const QStringList classKeys { clsidKey(clsid), wowClsidKey(clsid) };
    // Writes each value under both class keys, so that the 64-bit and the 32-bit view cannot drift
    // apart.
    const auto both = [&](const QString &sub, const QString &valueName, const Registry::Value &value) {
        for (const QString &key : classKeys)
            write(key + sub, valueName, value);
    };
    // An empty value name means the key's default value, which holds the name shown in the pane.
    both(QString(), QString(), sz(name));
    both(QStringLiteral("\\DefaultIcon"), QString(), sz(executable));
    both(QString(), QStringLiteral("System.IsPinnedToNameSpaceTree"), dword(1));
    both(QString(), QStringLiteral("SortOrderIndex"), dword(0x41));
    // Stored as an expandable string, since %systemroot% has to be resolved when the value is
    // read; a plain string would keep it as literal text.
    both(QStringLiteral("\\InProcServer32"), QString(),
        { Registry::ExpandString, QStringLiteral("%systemroot%\\system32\\shell32.dll") });
    both(QStringLiteral("\\Instance"), QStringLiteral("CLSID"), sz(QStringLiteral("{0E5AAE11-A475-4c5b-AB00-C66DE400274E}")));
    both(QStringLiteral("\\Instance\\InitPropertyBag"), QStringLiteral("Attributes"), dword(0x11));
    // The folder that the entry opens. It is given with backslashes, as native Windows paths are.
    both(QStringLiteral("\\Instance\\InitPropertyBag"), QStringLiteral("TargetFolderPath"), sz(target));
    both(QStringLiteral("\\ShellFolder"), QStringLiteral("FolderValueFlags"), dword(0x28));
    both(QStringLiteral("\\ShellFolder"), QStringLiteral("Attributes"), dword(0xF080004D));

    const QString nameSpaceEntry = nameSpaceKey + QLatin1Char('\\') + clsid;
    write(nameSpaceEntry, QString(), sz(name));
    // An entry below Desktop\NameSpace would also put an icon on the desktop. The value 1 under
    // the entry's CLSID hides that icon and leaves the pane entry alone.
    write(hideDesktopIconsKey, clsid, dword(1));
    // The marker that updateCloudStorageRegistry() looks for. An entry without it would not be
    // recognised later and would stay after its folder is gone.
    write(nameSpaceEntry, QStringLiteral("ApplicationName"), sz(Theme::instance()->appName()));
}

// Undoes writeFolderEntry(): both class trees and the name space entry go with all their subkeys.
void NavigationPaneHelper::removeEntry(const QUuid &clsid)
{
    const QString text = clsid.toString();
    qCInfo(lcNavPane) << "Explorer Cloud storage provider: now unused, removing own CLSID" << text;
    Registry::deleteTree(Registry::Hive::CurrentUser, clsidKey(text));
    Registry::deleteTree(Registry::Hive::CurrentUser, wowClsidKey(text));
    Registry::deleteTree(Registry::Hive::CurrentUser, nameSpaceKey + QLatin1Char('\\') + text);
    // The key is shared with the desktop icons of other programs, so just this CLSID's value is
    // deleted and the key stays.
    Registry::deleteValue(Registry::Hive::CurrentUser, hideDesktopIconsKey, text);
}

} // namespace TWC
