/*
 * Moves a folder's definition between memory and QSettings and picks the group it is stored in.
 * Loading brings the local and target paths into one fixed form, so later code can join and
 * compare them. Saving from a folder first clears its entry from the three groups and then writes
 * it to one, because a change of mode or of neighbouring folders can move it. Work that changes
 * placeholders sets a flag, and saveSettingsIfNeeded writes the settings for it later.
 */
#include "folders/folder.h"

#include "creds/abstractcredentials.h"
#include "folders/folder_p.h"
#include "folders/folderman.h"
#include "utility.h"

#include <QDir>
#include <QSettings>

namespace TWC {

namespace {
const QString foldersGroup = QStringLiteral("Folders");
const QString multifoldersGroup = QStringLiteral("Multifolders");
const QString placeholdersGroup = QStringLiteral("FoldersWithPlaceholders");
} // namespace

// Expects the settings object to be inside the folder's own group already, with alias still in its
// escaped form. Missing keys fall back to defaults, and the result is true in each case.
bool FolderDefinition::load(QSettings &settings, const QString &alias, FolderDefinition *folder)
{
    folder->alias = FolderMan::unescapeAlias(alias);
    folder->localPath = settings.value(QStringLiteral("localPath")).toString();
    folder->journalPath = settings.value(QStringLiteral("journalPath")).toString();
    folder->targetPath = settings.value(QStringLiteral("targetPath")).toString();
    folder->paused = settings.value(QStringLiteral("paused"), false).toBool();
    folder->ignoreHiddenFiles = settings.value(QStringLiteral("ignoreHiddenFiles"), true).toBool();
    folder->navigationPaneClsid = settings.value(QStringLiteral("navigationPaneClsid")).toUuid();

    folder->virtualFilesMode = Vfs::Off;
    const QString modeName = settings.value(QStringLiteral("virtualFilesMode")).toString();
    // Without a mode name the entry may come from the older boolean setting, which maps to the
    // suffix mode and is flagged as an upgrade. A name that is present but unknown leaves the mode
    // at Off.
    if (modeName.isEmpty()) {
        if (settings.value(QStringLiteral("usePlaceholders")).toBool()) {
            folder->virtualFilesMode = Vfs::WithSuffix;
            folder->upgradeFromLegacyPlaceholders = true;
        }
    } else if (const auto mode = Vfs::modeFromString(modeName)) {
        folder->virtualFilesMode = *mode;
    } else {
        qCWarning(lcFolder) << "Unknown virtualFilesMode:" << modeName << "assuming 'off'";
    }

    folder->localPath = prepareLocalPath(folder->localPath);
    folder->targetPath = prepareTargetPath(folder->targetPath);
    return true;
}

void FolderDefinition::save(QSettings &settings, const FolderDefinition &folder)
{
    settings.setValue(QStringLiteral("localPath"), folder.localPath);
    settings.setValue(QStringLiteral("journalPath"), folder.journalPath);
    settings.setValue(QStringLiteral("targetPath"), folder.targetPath);
    settings.setValue(QStringLiteral("paused"), folder.paused);
    settings.setValue(QStringLiteral("ignoreHiddenFiles"), folder.ignoreHiddenFiles);
    settings.setValue(QStringLiteral("virtualFilesMode"), Vfs::modeToString(folder.virtualFilesMode));
    settings.setValue(QStringLiteral("version"), folder.virtualFilesMode == Vfs::WindowsCfApi ? 3 : 2);
    // A null id removes the key, so an earlier id does not linger and get loaded again.
    if (folder.navigationPaneClsid.isNull()) {
        settings.remove(QStringLiteral("navigationPaneClsid"));
    } else {
        settings.setValue(QStringLiteral("navigationPaneClsid"), folder.navigationPaneClsid);
    }
}

QString FolderDefinition::journalFilePath() const
{
    // journalPath is normally relative to the local folder; QDir returns an absolute one
    // unchanged.
    return QDir(localPath).filePath(journalPath);
}

QString FolderDefinition::defaultJournalPath(const AccountPtr &account) const
{
    // Credentials may be absent, in which case the name is built with an empty user.
    const QString user = account->credentials() ? account->credentials()->user() : QString();
    return SyncJournalDb::makeDbName(localPath, account->url(), targetPath, user);
}

QString FolderDefinition::prepareLocalPath(const QString &path)
{
    QString result = path;
    result.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return Utility::trailingSlashPath(result);
}

// Yields a leading slash and drops one trailing slash: "Docs/" becomes "/Docs". The chop comes
// first so that the root survives: "/" is cut to an empty string and then becomes "/" again, as
// does an empty path.
QString FolderDefinition::prepareTargetPath(const QString &path)
{
    QString result = path;
    if (result.endsWith(QLatin1Char('/'))) {
        result.chop(1);
    }
    if (!result.startsWith(QLatin1Char('/'))) {
        result.prepend(QLatin1Char('/'));
    }
    return result;
}

void Folder::removeSettingsEntries() const
{
    const auto settings = _accountState->settings();
    const QString escaped = FolderMan::escapeAlias(_definition.alias);
    // The entry may sit in any of these groups from an earlier save, and a leftover copy would be
    // a second definition of the same folder. Each beginGroup needs its endGroup, or the next
    // group would nest inside it.
    for (const QString &group : { foldersGroup, multifoldersGroup, placeholdersGroup }) {
        settings->beginGroup(group);
        settings->remove(escaped);
        settings->endGroup();
    }
}

// Active virtual files or the saved preference for them lead to the placeholders group. After
// that, a folder that prefers the plain group or has its path to itself goes to Folders. Two
// accounts syncing the same local path, with neither condition met, end up in Multifolders.
void Folder::saveToSettings() const
{
    removeSettingsEntries();

    const auto settings = _accountState->settings();
    bool pathShared = false;
    if (auto *folderMan = FolderMan::instance()) {
        const Folder::Map folders = folderMan->map();
        for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
            // The folder itself may already be in the map, and matching it would make each path
            // look shared.
            if (it.value() != this && it.value()->cleanPath() == cleanPath()) {
                pathShared = true;
                break;
            }
        }
    }

    QString group = multifoldersGroup;
    if ((_definition.virtualFilesMode != Vfs::Off && !_vfsSwitchPending && _vfs) || _saveInPlaceholdersGroup) {
        group = placeholdersGroup;
    } else if (_preferFoldersGroup || !pathShared) {
        group = foldersGroup;
    }

    settings->beginGroup(group);
    settings->beginGroup(FolderMan::escapeAlias(_definition.alias));
    FolderDefinition::save(*settings, _definition);
    // Written out at once, so the status logged next reflects the outcome of this save.
    settings->sync();
    qCInfo(lcFolder) << "Saved folder" << _definition.alias << "to settings, status" << settings->status();
}

void Folder::saveSettingsIfNeeded()
{
    if (!_needsSettingsSave) {
        return;
    }
    // Cleared before saving, so each request leads to one write. convertFilesToPlaceholders and
    // correctPlaceholderFiles set it.
    _needsSettingsSave = false;
    saveToSettings();
}

} // namespace TWC
