// Building the folders from the settings file: entries a newer version wrote
// are skipped, old journal locations and the legacy per-folder files migrated.
#include "folders/folderman.h"
#include "integration/navigationpanehelper.h"

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "socketapi/socketapi.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QUuid>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

namespace {
// The newest folder entry this client reads; the folder-type groups have a
// layout version of their own.
constexpr int maxFolderSettingsVersion = 13;
// A group with a higher version is skipped as a whole, without a look at its entries.
constexpr int folderGroupsVersion = 1;

// setupFolders reads these three groups and backwardMigrationSettingsKeys checks their versions. A
// further group has to be added in both places, or its entries would be loaded without a version
// check.
const QString foldersGroup = QStringLiteral("Folders");
const QString multifoldersGroup = QStringLiteral("Multifolders");
const QString placeholdersGroup = QStringLiteral("FoldersWithPlaceholders");

// The plug-in of the entry's mode, or null with the warning; an entry
// without one is skipped and its settings stay as they are.
std::unique_ptr<Vfs> vfsForEntry(Vfs::Mode mode)
{
    auto vfs = createVfsFromPlugin(mode);
    if (!vfs)
        qCWarning(lcFolderMan) << "Could not load plugin for mode" << Vfs::modeToString(mode);
    return vfs;
}
} // namespace

// Rebuilds the folder list from nothing and returns the number of folders. Without any account
// groups in the settings it falls back to setupFoldersMigration. Versions are checked before an
// entry is loaded, since an entry of a newer layout must not be interpreted or written back.
int FolderMan::setupFolders()
{
    Utility::registerUriHandlerForLocalEditing();
    // Existing folders go first, so that the count returned below covers just what this call has
    // set up.
    unloadAndDeleteAllFolders();

    QStringList skipSettingsKeys;
    const auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    const QStringList accountsWithSettings = settings->childGroups();
    if (accountsWithSettings.isEmpty()) {
        // The map was emptied above, so a positive result means that at least one legacy folder
        // was taken over; the accounts are then saved as well.
        const int r = setupFoldersMigration();
        if (r > 0)
            AccountManager::instance()->save(false);
        return r;
    }

    qCInfo(lcFolderMan) << "Setup folders from settings file";
    // Groups and single entries that are too new go into the same list. That works because both
    // are stored as full group paths: the lambda below looks up the group, setupFoldersHelper the
    // entry.
    backwardMigrationSettingsKeys(&skipSettingsKeys, &skipSettingsKeys);

    const auto accounts = AccountManager::instance()->accounts();
    for (const auto &accountState : accounts) {
        // An account can be known without having folder settings. Skipping it avoids opening a
        // group that does not exist.
        const QString id = accountState->account()->id();
        if (!accountsWithSettings.contains(id))
            continue;
        settings->beginGroup(id);
        const auto process = [&](const QString &group, bool backwardsCompatible, bool foldersWithPlaceholders) {
            settings->beginGroup(group);
            // group() returns the path from the root of the settings. It matches the stored keys
            // because backwardMigrationSettingsKeys opens its settings and groups in the same way.
            if (skipSettingsKeys.contains(settings->group())) {
                qCWarning(lcFolderMan) << "Folder structure" << group << "is too new, ignoring";
            } else {
                setupFoldersHelper(
                    *settings, accountState.data(), skipSettingsKeys, backwardsCompatible, foldersWithPlaceholders);
            }
            settings->endGroup();
        };
        // The first flag turns on the journal migration and the preference for this group; the
        // second makes a folder keep being saved in the placeholders group.
        process(foldersGroup, true, false);
        process(multifoldersGroup, false, false);
        process(placeholdersGroup, false, true);
        settings->endGroup();
    }

    emit folderListChanged(_folderMap);
    for (Folder *f : std::as_const(_folderMap))
        f->saveSettingsIfNeeded();
    return _folderMap.size();
}

// Expects settings to be positioned inside one of the folder groups, and leaves them there. The
// result is the size of the whole folder map, not the number of entries added by this call.
int FolderMan::setupFoldersHelper(QSettings &settings, AccountState *accountState, const QStringList &ignoreKeys,
    bool backwardsCompatible, bool foldersWithPlaceholders)
{
    const QStringList aliases = settings.childGroups();
    for (const QString &folderAlias : aliases) {
        settings.beginGroup(folderAlias);
        // The full path is available only while the entry's group is open, hence the short
        // beginGroup and endGroup pair around the test.
        const bool tooNew = ignoreKeys.contains(settings.group());
        settings.endGroup();
        if (tooNew) {
            qCInfo(lcFolderMan) << "Folder" << folderAlias << "is too new, ignoring";
            // The alias is remembered in unescaped form although no folder is created for it. Its
            // settings are not changed here.
            _blockedAliases.insert(unescapeAlias(folderAlias));
            continue;
        }

        settings.beginGroup(folderAlias);
        FolderDefinition folderDefinition;
        FolderDefinition::load(settings, folderAlias, &folderDefinition);
        // A folder from before the side-bar entries gets its CLSID now, saved below.
        const bool newClsid = _navigationPaneHelper->showInExplorerNavigationPane() && folderDefinition.navigationPaneClsid.isNull();
        if (newClsid)
            folderDefinition.navigationPaneClsid = QUuid::createUuid();
        const QString defaultJournalPath = folderDefinition.defaultJournalPath(accountState->account());
        // Filled in before the test for a leading dot below, so an entry without a journal path is
        // not by itself taken for one with an old absolute path.
        if (folderDefinition.journalPath.isEmpty())
            folderDefinition.journalPath = defaultJournalPath;

        // A path starting with a dot is relative to the synced folder. Anything else is moved to
        // the default name there, and the entry is then finished within this block.
        if (!folderDefinition.journalPath.startsWith(QLatin1Char('.'))) {
            // An absolute journal an old version kept elsewhere moves into the folder.
            const QString oldJournal = folderDefinition.journalPath;
            folderDefinition.journalPath = defaultJournalPath;
            _socketApiServer->slotUnregisterPath(folderAlias);
            bool moved = true;
            // SQLite keeps recent changes in the -wal file and its index in -shm. They have to
            // move together with the main file under matching names, or changes not yet written
            // back would be lost.
            for (const QString &suffix : { QString(), QStringLiteral("-shm"), QStringLiteral("-wal") }) {
                const QString from = oldJournal + suffix;
                // The side files exist only at times, so a missing one is not a failure. If none
                // of the three exists, moved stays true.
                if (!QFile::exists(from))
                    continue;
                const QString to = QDir(folderDefinition.localPath).filePath(defaultJournalPath + suffix);
                // rename stands before the && so that the remaining files are still tried after a
                // failure. QFile::rename does not overwrite, so an existing target also counts as
                // a failure.
                moved = QFile::rename(from, to) && moved;
            }
            if (moved) {
                qCInfo(lcFolderMan) << "Successfully migrated syncjournal database.";
            } else {
                qCWarning(lcFolderMan) << "Wasn't able to move 3.0 syncjournal database files to new location. "
                                          "One-time loss off sync settings possible.";
            }
            // The folder is set up even if the move failed, with its journal at the new place;
            // what the old journal held is then not carried over.
            auto vfs = vfsForEntry(folderDefinition.virtualFilesMode);
            if (vfs) {
                // Saved at once so that the new journal path is stored; with the old one left in
                // the settings, the next start would enter this block again.
                if (Folder *f = addFolderInternal(folderDefinition, accountState, std::move(vfs)))
                    f->saveToSettings();
            }
            // The early continue skips the endGroup at the end of the loop. Without this one, the
            // next alias would be looked up inside the current entry.
            settings.endGroup();
            continue;
        }

        // An entry may name a journal such as ._sync_1a.db while the default is now .sync_1a.db.
        // It switches to the default only if no file exists under the old name, so an existing
        // journal stays in use.
        if (folderDefinition.journalPath.startsWith(QLatin1String("._sync_"))
            && defaultJournalPath.startsWith(QLatin1String(".sync_"))
            && !QFile::exists(folderDefinition.journalFilePath())) {
            folderDefinition.journalPath = defaultJournalPath;
        }
        // Needs the final journal path, so it comes after the corrections above, and before the
        // folder is created with that journal.
        if (backwardsCompatible)
            SyncJournalDb::maybeMigrateDb(folderDefinition.localPath, folderDefinition.journalFilePath());

        auto vfs = vfsForEntry(folderDefinition.virtualFilesMode);
        // Ownership of the plug-in passes to addFolderInternal. The result is null both without a
        // plug-in and when adding fails; the entry is then passed over and the loop goes on.
        Folder *f = vfs ? addFolderInternal(folderDefinition, accountState, std::move(vfs)) : nullptr;
        if (f) {
            // Entries without a version count as version 1. In those, usePlaceholders stood for
            // files kept online until needed, which the root pin state now expresses.
            if (settings.value(QStringLiteral("version"), 1).toInt() == 1
                && settings.value(QStringLiteral("usePlaceholders"), false).toBool()) {
                qCInfo(lcFolderMan) << "Migrate: From usePlaceholders to PinState::OnlineOnly";
                f->setRootPinState(PinState::OnlineOnly);
            }
            // Both markers are set before the possible saveToSettings below, so that the save
            // already finds them in place.
            if (backwardsCompatible)
                f->setPreferFoldersGroup(true);
            if (foldersWithPlaceholders)
                f->setSaveInFoldersWithPlaceholders();
            // An entry that already had its CLSID, or needs none, is not written here.
            if (newClsid)
                f->saveToSettings();
            // Comes last, when pin state and markers are in place. The start itself goes through
            // the queue timer, so loading the remaining entries is not interrupted by a sync.
            scheduleFolder(f);
            emit folderSyncStateChange(f);
        }
        settings.endGroup();
    }
    return _folderMap.size();
}

// Collects the paths of settings that are too new: whole groups go into deleteKeys, single entries
// into ignoreKeys. Nothing is removed here; the caller decides. Both pointers may refer to the
// same list, as in setupFolders, since they are only appended to.
void FolderMan::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    const auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    const QStringList ids = settings->childGroups();
    for (const QString &id : ids) {
        settings->beginGroup(id);
        for (const QString &group : { foldersGroup, multifoldersGroup, placeholdersGroup }) {
            settings->beginGroup(group);
            // A missing version reads as 1, so groups from before versioning are accepted. Version
            // 2 is above the limit of 1, and the entries in such a group are not examined.
            const int groupVersion = settings->value(QStringLiteral("version"), 1).toInt();
            qCInfo(lcFolderMan) << "FolderDefinition::maxSettingsVersion:" << maxFolderSettingsVersion;
            if (groupVersion > folderGroupsVersion) {
                qCInfo(lcFolderMan) << "Ignoring group:" << group << "version:" << groupVersion;
                deleteKeys->append(settings->group());
            } else {
                const QStringList aliases = settings->childGroups();
                for (const QString &alias : aliases) {
                    settings->beginGroup(alias);
                    const int version = settings->value(QStringLiteral("version"), 1).toInt();
                    // An entry with version 13 is still loaded, one with 14 is left alone.
                    if (version > maxFolderSettingsVersion) {
                        qCInfo(lcFolderMan) << "Ignoring folder:" << alias << "version:" << version;
                        ignoreKeys->append(settings->group());
                    }
                    settings->endGroup();
                }
            }
            settings->endGroup();
        }
        settings->endGroup();
    }
}

// Looks for legacy entries in the configuration files of one directory and returns the size of the
// folder map. A discovered legacy directory takes precedence over the current one.
int FolderMan::setupFoldersMigration()
{
    ConfigFile cfg;
    // Keeps the current configuration path even when the files are read from a legacy directory
    // below.
    _legacyConfigDir = cfg.configPath();
    QString dirPath = _legacyConfigDir;
    const QString legacy = ConfigFile::discoveredLegacyConfigPath();
    if (!legacy.isEmpty()) {
        qCInfo(lcFolderMan) << "Starting folder migration from legacy path:" << legacy;
        dirPath = legacy;
    }
    qCInfo(lcFolderMan) << "Setup folders from" << dirPath;

    const QDir dir(dirPath);
    // Hidden files are included, as a legacy definition may be stored in one.
    const QStringList files = dir.entryList({ QStringLiteral("*.cfg") }, QDir::Files | QDir::Hidden, QDir::NoSort);
    const auto accounts = AccountManager::instance()->accounts();
    // Our own settings file sits there too; what it holds is no legacy entry.
    const QString ownSettings = QFileInfo(cfg.configFile()).canonicalFilePath();
    for (const QString &file : files) {
        // Canonical paths are compared so that a symbolic link to our settings file is recognised
        // too. If that file does not exist yet, its canonical path is empty and no existing file
        // matches it.
        if (QFileInfo(dir.filePath(file)).canonicalFilePath() == ownSettings)
            continue;
        // The file does not tell in advance whose folders it holds, so it is tried with every
        // account; two files and two accounts make four calls. An account without entries in the
        // file adds nothing.
        for (const auto &accountState : accounts)
            setupLegacyFolder(dir.filePath(file), accountState.data());
    }
    emit folderListChanged(_folderMap);
    return _folderMap.size();
}

// Checks the file, opens the account's section and has both folder groups migrated. A file that
// cannot be read or has no groups is skipped with a warning, and the caller goes on with the next.
void FolderMan::setupLegacyFolder(const QString &fileNamePath, AccountState *accountState)
{
    qCInfo(lcFolderMan) << "  ` -> setting up:" << fileNamePath;
    if (!QFileInfo(fileNamePath).isReadable()) {
        qCWarning(lcFolderMan) << "Cannot read folder definition for alias " << fileNamePath;
        return;
    }
    QSettings settings(fileNamePath, QSettings::IniFormat);
    qCInfo(lcFolderMan) << "    -> file path: " << settings.fileName();
    if (settings.childGroups().isEmpty()) {
        qCWarning(lcFolderMan) << "empty file:" << fileNamePath;
        return;
    }
    if (!accountState) {
        qCCritical(lcFolderMan) << "can't create folder without an account";
        return;
    }
    const QString accountId = accountState->account()->id();
    settings.beginGroup(QStringLiteral("Accounts"));
    qCDebug(lcFolderMan) << "try to migrate accountId:" << accountId;
    settings.beginGroup(accountId);

    // migrateLegacyGroup lists the child groups of the current position, so the group must be open
    // before the call; the name passed along serves its log messages.
    settings.beginGroup(placeholdersGroup);
    migrateLegacyGroup(settings, placeholdersGroup, accountState);
    settings.endGroup();

    settings.beginGroup(foldersGroup);
    migrateLegacyGroup(settings, foldersGroup, accountState);
    settings.endGroup();

    // Closes the account's group and then Accounts, matching the two beginGroup calls above.
    settings.endGroup();
    settings.endGroup();
    _navigationPaneHelper->scheduleUpdateCloudStorageRegistry();
}

// Turns each entry of the open group into a folder of the given account. An incomplete entry or
// one whose folder cannot be created is skipped, and its legacy settings stay unchanged.
void FolderMan::migrateLegacyGroup(QSettings &settings, const QString &type, AccountState *accountState)
{
    const QStringList aliases = settings.childGroups();
    if (aliases.isEmpty()) {
        qCDebug(lcFolderMan) << "There are no" << type << "to migrate from account" << accountState->account()->id();
        return;
    }
    for (const QString &alias : aliases) {
        settings.beginGroup(alias);
        qCDebug(lcFolderMan) << "try to migrate" << type << "alias:" << alias;
        const QString localPath = settings.value(QStringLiteral("localPath")).toString();
        const QString targetPath = settings.value(QStringLiteral("targetPath")).toString();
        const QString journalPath = settings.value(QStringLiteral("journalPath")).toString();
        const bool paused = settings.value(QStringLiteral("paused"), false).toBool();
        const bool ignoreHiddenFiles = settings.value(QStringLiteral("ignoreHiddenFiles"), false).toBool();
        // The default is a bool, so a missing key gives the text "false" rather than an empty
        // string.
        const QString modeText = settings.value(QStringLiteral("virtualFilesMode"), false).toString();

        // Names the first missing value only: with both paths and the journal empty, the log
        // mentions localPath. A folder cannot be placed without all three.
        const char *missing = localPath.isEmpty() ? "localPath is empty"
            : targetPath.isEmpty()                ? "targetPath is empty"
            : journalPath.isEmpty()               ? "journalPath is empty"
                                                  : nullptr;
        if (missing) {
            qCDebug(lcFolderMan) << missing;
            // The group must be closed before continue, or the next alias would be searched for
            // below this one.
            settings.endGroup();
            continue;
        }
        qCDebug(lcFolderMan) << type << "located at" << localPath;

        FolderDefinition folderDefinition;
        folderDefinition.alias = alias;
        folderDefinition.localPath = localPath;
        folderDefinition.targetPath = targetPath;
        folderDefinition.journalPath = journalPath;
        folderDefinition.paused = paused;
        folderDefinition.ignoreHiddenFiles = ignoreHiddenFiles;
        // For a text that names no mode, virtualFilesMode keeps the value a new FolderDefinition
        // starts with.
        if (const auto mode = Vfs::modeFromString(modeText)) {
            folderDefinition.virtualFilesMode = *mode;
        } else {
            qCWarning(lcFolderMan) << "Unknown virtualFilesMode:" << modeText << "assuming 'off'";
        }
        qCDebug(lcFolderMan) << "folderDefinition.alias" << folderDefinition.alias;
        qCDebug(lcFolderMan) << "folderDefinition.virtualFilesMode" << folderDefinition.virtualFilesMode;

        auto vfs = vfsForEntry(folderDefinition.virtualFilesMode);
        Folder *f = vfs ? addFolderInternal(folderDefinition, accountState, std::move(vfs)) : nullptr;
        if (f) {
            bool ok = false;
            // The journal may already hold a blacklist. If reading it fails, the entries from the
            // legacy file are still taken over.
            QStringList blackList = f->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
            if (!ok)
                qCInfo(lcFolderMan) << "There was a problem retrieving the database selective sync for " << f;
            // Both sources are joined without removing duplicates, so an entry found in both is
            // handed over twice.
            blackList.append(settings.value(QStringLiteral("blackList")).toStringList());
            if (!blackList.isEmpty()) {
                qCInfo(lcFolderMan) << "Legacy selective sync list found:" << blackList;
                for (const QString &entry : std::as_const(blackList))
                    f->takeOverLegacyBlacklistEntry(entry);
                // The legacy key is removed once its entries are with the folder. The open group
                // makes the name relative, so other entries keep their lists.
                settings.remove(QStringLiteral("blackList"));
            }
            f->saveToSettings();
            qCInfo(lcFolderMan) << "Migrated!" << f->path();
            // Writes the removal to the legacy file now, after the folder has been saved, instead
            // of leaving it to the destructor of the settings object.
            settings.sync();
            // The blacklist was handed over before this point, so the folder's first run from the
            // queue comes after that.
            scheduleFolder(f);
            emit folderSyncStateChange(f);
            Utility::migrateFavLink(f->cleanPath());
        }
        settings.endGroup();
    }
}

} // namespace TWC
