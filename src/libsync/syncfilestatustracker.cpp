/*
 * Tracks which status each path of a sync folder has and emits fileStatusChanged when it may have
 * changed. Before propagation, slotAboutToPropagate rebuilds the problem map from the engine's
 * items and counts the pending paths; slotItemCompleted takes the counts back item by item, and
 * slotSyncFinished drops what is left. Statuses are worked out on demand in
 * resolveSyncAndErrorStatus, with fileStatus checking exclusion rules, touched paths and the
 * journal before it. Maps and counts therefore have to be updated before a status is resolved and
 * emitted.
 */
#include "syncfilestatustracker.h"

#include "syncengine.h"
#include "syncjournaldb.h"
#include "trelm_exclude.h"

#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcStatusTracker, "quillmere.sync.statustracker", QtInfoMsg)

namespace {
    // The blacklist flag is enough on its own, so an item can show as failed before it has any
    // result status. SoftError alone does not count here, unlike in SyncFileItem::hasErrorStatus.
    bool hasErrorStatus(const SyncFileItem &item)
    {
        const auto status = item._status;
        return item._instruction == TRELM_INSTRUCTION_ERROR || status == SyncFileItem::NormalError
            || status == SyncFileItem::FatalError || status == SyncFileItem::DetailError
            || status == SyncFileItem::BlacklistedError || item._isInErrorBlacklist;
    }

    // Callers test hasErrorStatus first, so an item that fits both, such as an ignored one with
    // the blacklist flag, is recorded as an error.
    bool hasExcludedStatus(const SyncFileItem &item)
    {
        const auto status = item._status;
        return item._instruction == TRELM_INSTRUCTION_IGNORE || status == SyncFileItem::FileIgnored
            || status == SyncFileItem::Conflict || status == SyncFileItem::Restoration || status == SyncFileItem::FileLocked;
    }

    // Decides whether an item takes part in the sync counts. Counting up before propagation and
    // down on completion both use this test, so an item's instruction must stay on the same side
    // of it in between, or the counts no longer balance.
    bool isPropagated(const SyncFileItem &item)
    {
        const auto instruction = item._instruction;
        return instruction != TRELM_INSTRUCTION_NONE && instruction != TRELM_INSTRUCTION_IGNORE
            && instruction != TRELM_INSTRUCTION_UPDATE_METADATA && instruction != TRELM_INSTRUCTION_ERROR;
    }

    // An internal consistency check: logged, never fatal.
    void check(bool holds, const char *what)
    {
        if (!holds)
            qCCritical(lcStatusTracker) << "Check failed:" << what;
    }

    bool startsWithInsensitive(const QString &path, const QString &prefix)
    {
        return path.startsWith(prefix, Qt::CaseInsensitive);
    }
}


SyncFileStatusTracker::SyncFileStatusTracker(SyncEngine *syncEngine)
    : _syncEngine(syncEngine)
{
    connect(syncEngine, &SyncEngine::aboutToPropagate, this, &SyncFileStatusTracker::slotAboutToPropagate);
    connect(syncEngine, &SyncEngine::itemCompleted, this, &SyncFileStatusTracker::slotItemCompleted);
    connect(syncEngine, &SyncEngine::finished, this, &SyncFileStatusTracker::slotSyncFinished);
    connect(syncEngine, &SyncEngine::started, this, &SyncFileStatusTracker::slotSyncEngineRunningChanged);
    // Qt runs slots in the order they were connected, so the counts are already cleared when this
    // second finished slot announces the sync folder.
    connect(syncEngine, &SyncEngine::finished, this, &SyncFileStatusTracker::slotSyncEngineRunningChanged);
}

// Gives a path's own problem, or a warning if an error lies below it: an error at "a/b/c" makes
// "a" a StatusWarning, while excluded entries below do not. The map is sorted, so lower_bound
// lands on the path or the first entry after it, and the entries sharing its prefix follow in one
// run.
SyncFileStatus::SyncFileStatusTag SyncFileStatusTracker::lookupProblem(const QString &pathToMatch, const ProblemsMap &problemMap)
{
    for (auto it = problemMap.lower_bound(pathToMatch); it != problemMap.cend(); ++it) {
        const QString &problemPath = it->first;
        if (problemPath.compare(pathToMatch, Qt::CaseInsensitive) == 0)
            return it->second;
        // The separator test keeps siblings apart: for "a", an error at "ab" is passed over and
        // one at "a/b" counts. The index is in range because an equal path has already returned.
        if (it->second == SyncFileStatus::StatusError && startsWithInsensitive(problemPath, pathToMatch)
            && (pathToMatch.isEmpty() || problemPath.at(pathToMatch.size()) == QLatin1Char('/')))
            return SyncFileStatus::StatusWarning;
        // Sharing the prefix is enough to go on. For "a", the entry "a b" sorts before "a/c", as a
        // space comes before '/', and stopping there would miss an error at "a/c".
        if (!startsWithInsensitive(problemPath, pathToMatch))
            break;
    }
    return SyncFileStatus::StatusNone;
}

SyncFileStatus SyncFileStatusTracker::resolveSyncAndErrorStatus(const QString &relativePath, SharedFlag sharedFlag,
    PathKnownFlag isPathKnown)
{
    SyncFileStatus status(isPathKnown == KnownPath ? SyncFileStatus::StatusUpToDate : SyncFileStatus::StatusNone);
    // Pending work hides a recorded problem, which shows again once the count is back at 0.
    if (_syncCount.value(relativePath) != 0) {
        status.set(SyncFileStatus::StatusSync);
    } else {
        const auto problem = lookupProblem(relativePath, _problems);
        if (problem != SyncFileStatus::StatusNone)
            status.set(problem);
    }
    if (sharedFlag == UnknownShared)
        qCCritical(lcStatusTracker) << "Check failed: sharedFlag != UnknownShared"
                                    << "The shared status needs to have been fetched from a SyncFileItem or the DB at this point.";
    if (sharedFlag == SharedItem)
        status.setShared(true);
    return status;
}

// The order of the checks sets their priority: an excluded path stays excluded even when touched,
// and a touched path shows as syncing whatever the journal or the problem map holds. A path
// without a valid record starts from no status instead of up to date.
SyncFileStatus SyncFileStatusTracker::fileStatus(const QString &relativePath)
{
    check(!relativePath.endsWith(QLatin1Char('/')), "!relativePath.endsWith(QLatin1Char('/'))");
    if (relativePath.isEmpty())
        return resolveSyncAndErrorStatus(QString(), NotSharedItem);

    const QString localPath = _syncEngine->localPath();
    if (_syncEngine->excludedFiles().isExcluded(localPath + relativePath, localPath, _syncEngine->ignoreHiddenFiles()))
        return SyncFileStatus(SyncFileStatus::StatusExcluded);

    if (_touchedPaths.contains(relativePath))
        return SyncFileStatus(SyncFileStatus::StatusSync);

    SyncJournalFileRecord record;
    if (_syncEngine->journal()->getFileRecord(relativePath, &record) && record.isValid())
        return resolveSyncAndErrorStatus(relativePath,
            record._remotePerm.hasPermission(RemotePermissions::IsShared) ? SharedItem : NotSharedItem);

    return resolveSyncAndErrorStatus(relativePath, NotSharedItem, UnknownPath);
}

QString SyncFileStatusTracker::getSystemDestination(const QString &relativePath) const
{
    QString systemPath = _syncEngine->localPath() + relativePath;
    // For the empty path this drops the separator that ends the local path, so the sync folder is
    // announced without one.
    if (systemPath.endsWith(QLatin1Char('/')))
        systemPath.chop(1);
    return systemPath;
}

// Announces the folders above a path from the top down, but not the path itself: "a/b/c" gives "",
// "a" and "a/b". A parent's warning is derived from the problem map and not stored, so call this
// after changing the map.
void SyncFileStatusTracker::invalidateParentPaths(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString parent = parts.mid(0, i).join(QLatin1Char('/'));
        Q_EMIT fileStatusChanged(getSystemDestination(parent), fileStatus(parent));
    }
}

QString SyncFileStatusTracker::announceCountChange(const QString &relativePath, SharedFlag sharedFlag)
{
    const SyncFileStatus status = sharedFlag == UnknownShared ? fileStatus(relativePath)
                                                              : resolveSyncAndErrorStatus(relativePath, sharedFlag);
    Q_EMIT fileStatusChanged(getSystemDestination(relativePath), status);
    check(!relativePath.endsWith(QLatin1Char('/')), "!relativePath.endsWith('/')");
    const qsizetype slash = relativePath.lastIndexOf(QLatin1Char('/'));
    if (slash != -1)
        return relativePath.left(slash);
    // The literal matters: it is empty but not null, so the callers go on to the sync folder,
    // while QString() ends their recursion.
    return relativePath.isEmpty() ? QString() : QStringLiteral("");
}

// Only the step from 0 to 1 is announced and passed up, so a folder counts its direct children
// with work, plus its own item if that is propagated. With a/b and a/c pending, the first sets
// a/b, "a" and "" to 1; the second sets a/c to 1, raises "a" to 2 and stops.
void SyncFileStatusTracker::incrementSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag)
{
    if (_syncCount[relativePath]++ != 0)
        return;
    const QString parent = announceCountChange(relativePath, sharedFlag);
    if (!parent.isNull())
        incrementSyncCountAndEmitStatusChanged(parent, UnknownShared);
}

// Mirrors the increment: when a/b completes, "a" falls from 2 to 1 and keeps syncing; when a/c
// completes, "a" reaches 0 and the sync folder is counted down too.
void SyncFileStatusTracker::decrementSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag)
{
    if (--_syncCount[relativePath] != 0)
        return;
    // A leftover zero entry would make the next run's check for an empty map fail.
    _syncCount.remove(relativePath);
    const QString parent = announceCountChange(relativePath, sharedFlag);
    if (!parent.isNull())
        decrementSyncCountAndEmitStatusChanged(parent, UnknownShared);
}

// Expects a full path inside the sync folder, as the length of the local path is cut off its
// front. The path shows as syncing until the next slotAboutToPropagate.
void SyncFileStatusTracker::slotPathTouched(const QString &fileName)
{
    const QString folderPath = _syncEngine->localPath();
    check(fileName.startsWith(folderPath), "fileName.startsWith(folderPath)");
    _touchedPaths.insert(fileName.mid(folderPath.size()));
    Q_EMIT fileStatusChanged(fileName, SyncFileStatus(SyncFileStatus::StatusSync));
}

void SyncFileStatusTracker::slotAddSilentlyExcluded(const QString &folderPath)
{
    // The problem map supplies the status for lookups; the second map remembers that it was set
    // from here and not by an item.
    _problems[folderPath] = SyncFileStatus::StatusExcluded;
    _silentlyExcludedPaths[folderPath] = SyncFileStatus::StatusExcluded;
    Q_EMIT fileStatusChanged(getSystemDestination(folderPath), resolveSyncAndErrorStatus(folderPath, NotSharedItem));
}

void SyncFileStatusTracker::slotCheckAndRemoveSilentlyExcluded(const QString &folderPath)
{
    const auto it = _silentlyExcludedPaths.find(folderPath);
    if (it == _silentlyExcludedPaths.end())
        return;
    _silentlyExcludedPaths.erase(it);
    Q_EMIT fileStatusChanged(getSystemDestination(folderPath), SyncFileStatus(SyncFileStatus::StatusUpToDate));
}

void SyncFileStatusTracker::slotAboutToPropagate(SyncFileItemVector &items)
{
    check(_syncCount.isEmpty(), "_syncCount.isEmpty()");
    // Starting from an empty map forgets problems this run no longer reports; the old ones are
    // kept aside to be announced below.
    ProblemsMap oldProblems;
    std::swap(_problems, oldProblems);

    for (const SyncFileItemPtr &item : std::as_const(items)) {
        const QString path = item->destination();
        qCInfo(lcStatusTracker) << "Investigating" << path << item->_status << item->_instruction << item->_direction
                                << (item->_instruction == TRELM_INSTRUCTION_RENAME ? item->_file : QString());
        _touchedPaths.remove(path);
        if (hasErrorStatus(*item)) {
            _problems[path] = SyncFileStatus::StatusError;
            _silentlyExcludedPaths.erase(path);
            invalidateParentPaths(path);
        } else if (hasExcludedStatus(*item)) {
            _problems[path] = SyncFileStatus::StatusExcluded;
            _silentlyExcludedPaths.erase(path);
        }
        if (item->_instruction != TRELM_INSTRUCTION_REMOVE)
            item->_discoveryTrace.clear();
        const SharedFlag sharedFlag = item->_remotePerm.hasPermission(RemotePermissions::IsShared) ? SharedItem : NotSharedItem;
        if (isPropagated(*item))
            incrementSyncCountAndEmitStatusChanged(path, sharedFlag);
        else
            Q_EMIT fileStatusChanged(getSystemDestination(path), resolveSyncAndErrorStatus(path, sharedFlag));
    }

    QSet<QString> touched;
    // fileStatus reads _touchedPaths, so the set is emptied first; otherwise the paths left
    // without an item would be reported as syncing again.
    std::swap(_touchedPaths, touched);
    for (const QString &path : std::as_const(touched))
        Q_EMIT fileStatusChanged(getSystemDestination(path), fileStatus(path));

    for (const auto &[path, tag] : oldProblems) {
        // The item loop has announced the paths that are still problems. The others may have no
        // item in this run, such as a failed file that was deleted, so their new status and their
        // parents' are sent here.
        if (_problems.count(path) != 0)
            continue;
        if (tag == SyncFileStatus::StatusError)
            invalidateParentPaths(path);
        Q_EMIT fileStatusChanged(getSystemDestination(path), fileStatus(path));
    }
}

void SyncFileStatusTracker::slotItemCompleted(const SyncFileItemPtr &item)
{
    const QString path = item->destination();
    qCDebug(lcStatusTracker) << "Item completed" << path << item->_status << item->_instruction;
    if (hasErrorStatus(*item)) {
        _problems[path] = SyncFileStatus::StatusError;
        invalidateParentPaths(path);
    } else if (hasExcludedStatus(*item)) {
        _problems[path] = SyncFileStatus::StatusExcluded;
    } else {
        _problems.erase(path);
    }
    _silentlyExcludedPaths.erase(path);
    const SharedFlag sharedFlag = item->_remotePerm.hasPermission(RemotePermissions::IsShared) ? SharedItem : NotSharedItem;
    if (isPropagated(*item))
        decrementSyncCountAndEmitStatusChanged(path, sharedFlag);
    else
        Q_EMIT fileStatusChanged(getSystemDestination(path), resolveSyncAndErrorStatus(path, sharedFlag));
}

void SyncFileStatusTracker::slotSyncFinished()
{
    QHash<QString, int> oldCounts;
    // Items that never completed, as in an aborted run, leave counts behind. With the map swapped
    // out, fileStatus no longer sees these paths as syncing.
    std::swap(_syncCount, oldCounts);
    for (auto it = oldCounts.cbegin(); it != oldCounts.cend(); ++it) {
        if (!it.key().endsWith(QLatin1Char('/')))
            Q_EMIT fileStatusChanged(getSystemDestination(it.key()), fileStatus(it.key()));
    }
}

// Serves both the start and the end of a run. The status comes from the counts and problems alone,
// and for the empty path an error anywhere gives a warning.
void SyncFileStatusTracker::slotSyncEngineRunningChanged()
{
    Q_EMIT fileStatusChanged(getSystemDestination(QString()), resolveSyncAndErrorStatus(QString(), NotSharedItem));
}

} // namespace TWC
