/*
 * Collects local paths for the next partial discovery while the current run works through its own
 * set. Starting a partial run moves the collected set aside; completed items then leave that
 * second set, while unfinished ones enter the first. The end of the run drops what is left of the
 * second set or, after a failure, merges it back.
 */
#include "localdiscoverytracker.h"

#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcLocalDiscoveryTracker, "sync.localdiscoverytracker", QtInfoMsg)

LocalDiscoveryTracker::LocalDiscoveryTracker() = default;

void LocalDiscoveryTracker::addTouchedPath(const QString &relativePath)
{
    qCDebug(lcLocalDiscoveryTracker) << "inserted touched" << relativePath;
    _localDiscoveryPaths.insert(relativePath);
}

void LocalDiscoveryTracker::startSyncFullDiscovery()
{
    _localDiscoveryPaths.clear();
    _pathsOfCurrentRun.clear();
    qCDebug(lcLocalDiscoveryTracker) << "full discovery";
}

// After this call localDiscoveryPaths() returns only paths added since, so read the set
// beforehand.
void LocalDiscoveryTracker::startSyncPartialDiscovery()
{
    if (lcLocalDiscoveryTracker().isDebugEnabled()) {
        QStringList paths;
        for (const QString &path : _localDiscoveryPaths)
            paths.append(path);
        qCDebug(lcLocalDiscoveryTracker) << "partial discovery with paths: " << paths;
    }
    _pathsOfCurrentRun = std::move(_localDiscoveryPaths);
    // A moved-from std::set has unspecified contents; clear() guarantees that the next collection
    // starts empty.
    _localDiscoveryPaths.clear();
}

void LocalDiscoveryTracker::slotItemCompleted(const SyncFileItemPtr &item)
{
    const bool done = item->_status == SyncFileItem::Conflict || item->_status == SyncFileItem::FileIgnored
        || item->_status == SyncFileItem::Restoration || item->_status == SyncFileItem::Success
        || (item->_status == SyncFileItem::NoStatus
            && (item->_instruction == TRELM_INSTRUCTION_NONE || item->_instruction == TRELM_INSTRUCTION_UPDATE_METADATA));
    // The path goes into the next run's set because slotSyncFinished() clears the other one even
    // on success.
    if (!done) {
        // Look at it again next time.
        _localDiscoveryPaths.insert(item->_file);
        qCWarning(lcLocalDiscoveryTracker) << "inserted error item" << item->_file;
        return;
    }
    if (_pathsOfCurrentRun.erase(item->_file) > 0)
        qCDebug(lcLocalDiscoveryTracker) << "wiped successful item" << item->_file;
    // With a.txt renamed to b.txt and both in the set, erasing a.txt alone would bring b.txt back
    // after a failed run.
    if (!item->_renameTarget.isEmpty() && _pathsOfCurrentRun.erase(item->_renameTarget) > 0)
        qCDebug(lcLocalDiscoveryTracker) << "wiped successful item" << item->_renameTarget;
}

void LocalDiscoveryTracker::slotSyncFinished(bool success)
{
    if (success) {
        qCDebug(lcLocalDiscoveryTracker) << "sync success, forgetting last sync's local discovery path list";
    } else {
        // The paths that did not complete must be looked at again.
        _localDiscoveryPaths.insert(_pathsOfCurrentRun.begin(), _pathsOfCurrentRun.end());
        qCWarning(lcLocalDiscoveryTracker) << "sync failed, keeping last sync's local discovery path list";
    }
    _pathsOfCurrentRun.clear();
}

} // namespace TWC
