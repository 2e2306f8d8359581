/*
 * Holds the application's one folder manager, queues folders for syncing and looks through stored
 * folder settings for newer layouts. A folder enters the queue through scheduleFolder, which turns
 * away null, already queued and unready ones and announces an addition with scheduleQueueChanged.
 * backwardMigrationSettingsKeys only reads the settings and reports group paths to its caller. The
 * two alias functions share one token table, so both directions stay in step.
 */
#include "folderman.h"

#include "configfile.h"
#include "networkjobs.h"
#include "socketapi/socketapi.h"

#include <QLoggingCategory>
#include <QSettings>

namespace TWC {

Q_LOGGING_CATEGORY(lcFolderMan, "quillmere.gui.folder.manager", QtInfoMsg)

namespace {
// The newest folder entry this client reads; the folder-type groups have a
// layout version of their own, 1.
constexpr int maxFolderSettingsVersion = 13;
constexpr int folderGroupsVersion = 1;
} // namespace

FolderMan *FolderMan::_instance = nullptr;

FolderMan::FolderMan()
    : _socketApi(std::make_unique<SocketApi>())
{
    // One manager may exist at a time, which debug builds assert. _socketApi was built before this
    // body runs, so instance() doesn't yet return this object while SocketApi is being
    // constructed.
    Q_ASSERT(!_instance);
    _instance = this;
}

FolderMan::~FolderMan()
{
    // The body runs before the members are destroyed, so code called during their destruction gets
    // null from instance() and not a half-destroyed manager.
    _instance = nullptr;
}

FolderMan *FolderMan::instance()
{
    return _instance;
}

// Folders are created once the folder objects exist; until then none is set up.
int FolderMan::setupFolders()
{
    unloadAndDeleteAllFolders();
    qCInfo(lcFolderMan) << "Setup folders from settings file";
    return 0;
}

void FolderMan::unloadAndDeleteAllFolders()
{
    qCInfo(lcFolderMan) << "Unloading all folders";
}

void FolderMan::setSyncEnabled(bool enabled)
{
    _syncEnabled = enabled;
}

Folder *FolderMan::folderForPath(const QString &) const
{
    return nullptr;
}

// Appends to both lists without clearing them. group() returns the path of the current nesting, so
// each beginGroup must be matched by endGroup on both branches; one left open would falsify the
// paths that follow.
void FolderMan::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    const auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    const QStringList ids = settings->childGroups();
    for (const QString &id : ids) {
        settings->beginGroup(id);
        for (const auto &group :
            { QStringLiteral("Folders"), QStringLiteral("Multifolders"), QStringLiteral("FoldersWithPlaceholders") }) {
            settings->beginGroup(group);
            const int groupVersion = settings->value(QStringLiteral("version"), 1).toInt();
            qCInfo(lcFolderMan) << "FolderDefinition::maxSettingsVersion:" << maxFolderSettingsVersion;
            // A missing version counts as 1. A group of version 2 is above 1 and is reported
            // whole, without a look at its folders. In a readable group a folder of version 14 is
            // reported and one of version 13 is not.
            if (groupVersion > folderGroupsVersion) {
                qCInfo(lcFolderMan) << "Ignoring group:" << group << "version:" << groupVersion;
                deleteKeys->append(settings->group());
            } else {
                const QStringList aliases = settings->childGroups();
                for (const QString &alias : aliases) {
                    settings->beginGroup(alias);
                    const int version = settings->value(QStringLiteral("version"), 1).toInt();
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

namespace {
// The tokens consist of letters and underscores, so escaping one character never produces another
// from the table and the order of the pairs doesn't matter there: a/b:c becomes
// a__SLASH__b__COLON__c.
const std::pair<QLatin1String, QLatin1String> aliasTokens[] = {
    { QLatin1String("/"), QLatin1String("__SLASH__") },
    { QLatin1String("\\"), QLatin1String("__BSLASH__") },
    { QLatin1String("?"), QLatin1String("__QMARK__") },
    { QLatin1String("%"), QLatin1String("__PERCENT__") },
    { QLatin1String("*"), QLatin1String("__STAR__") },
    { QLatin1String(":"), QLatin1String("__COLON__") },
    { QLatin1String("|"), QLatin1String("__PIPE__") },
    { QLatin1String("\""), QLatin1String("__QUOTE__") },
    { QLatin1String("<"), QLatin1String("__LESS_THAN__") },
    { QLatin1String(">"), QLatin1String("__GREATER_THAN__") },
};
} // namespace

QString FolderMan::escapeAlias(const QString &alias)
{
    QString result = alias;
    for (const auto &[character, token] : aliasTokens) {
        result.replace(character, token);
    }
    return result;
}

QString FolderMan::unescapeAlias(const QString &alias)
{
    QString result = alias;
    for (const auto &[character, token] : aliasTokens) {
        result.replace(token, character);
    }
    return result;
}

// Queues the folder once; starting the queue belongs to the scheduler.
void FolderMan::scheduleFolder(Folder *folder)
{
    // Null has to be caught before the log line below, which already reads the alias.
    if (!folder) {
        qCCritical(lcFolderMan) << "slotScheduleSync called with null folder";
        return;
    }
    qCInfo(lcFolderMan) << "Schedule folder " + folder->alias() + " to sync!";
    if (_syncQueue.contains(folder)) {
        qCInfo(lcFolderMan) << "Sync for folder " + folder->alias() + " already scheduled, do not enqueue!";
        return;
    }
    if (!folder->canSync()) {
        qCInfo(lcFolderMan) << "Folder is not ready to sync, not scheduled!";
        return;
    }
    // Status and queue are updated before the signal, so directly connected slots find the folder
    // in scheduleQueue().
    folder->markNotYetStarted();
    _syncQueue.append(folder);
    emit scheduleQueueChanged();
}

void FolderMan::scheduleFolderForImmediateSync(Folder *folder)
{
    // Raised first, so the flag is already set when scheduleFolder emits scheduleQueueChanged.
    _startNextImmediately = true;
    scheduleFolder(folder);
}

void FolderMan::slotScheduleETagJob(const QString &, RequestEtagJob *job)
{
    job->start();
}

void FolderMan::slotSyncOnceFileUnlocks(const QString &path)
{
    qCInfo(lcFolderMan) << "Locked file seen, to sync once it is unlocked:" << path;
}

void FolderMan::slotAccountStateChanged() { }

void FolderMan::slotServerVersionChanged() { }

void FolderMan::slotScheduleAppRestart()
{
    qCInfo(lcFolderMan) << "Application restart requested";
}

} // namespace TWC
