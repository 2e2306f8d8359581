/*
 * Turns the items completed in a sync run into counters, flags, error texts and the first item of
 * several kinds, and gives each status a text. An item first updates the flags and the locked
 * count, then ends in an error or conflict branch or goes on to the transfer counters. Everything
 * here only accumulates, so totals carry over until the object is reset.
 */
#include "syncresult.h"

#include "progressdispatcher.h"

namespace TWC {

void SyncResult::setStatus(Status status)
{
    _status = status;
    // Every call restamps the time, even for SyncPrepare, so it marks the last status set rather
    // than the end of a run.
    _syncTime = QDateTime::currentDateTimeUtc();
}

QString SyncResult::statusString() const
{
    switch (_status) {
    case Undefined:
        return QStringLiteral("Undefined");
    case NotYetStarted:
        return QStringLiteral("Not yet started");
    case SyncPrepare:
        return QStringLiteral("Preparing to sync");
    case SyncRunning:
        return QStringLiteral("Sync running");
    case SyncAbortRequested:
        return QStringLiteral("Sync request cancelled");
    case Success:
        return QStringLiteral("Success");
    case Problem:
        return QStringLiteral("Success, some files were ignored.");
    case Error:
        return QStringLiteral("Error");
    case SetupError:
        return QStringLiteral("Setup error");
    case Paused:
        return QStringLiteral("Sync paused");
    }
    // Reached only for a value outside the enumerators.
    return QString();
}

namespace {
    void rememberFirst(SyncFileItemPtr *first, const SyncFileItemPtr &item)
    {
        if (!*first)
            *first = item;
    }
}

void SyncResult::processCompletedItem(const SyncFileItemPtr &item)
{
    if (Progress::isWarningKind(item->_status))
        _foundFilesNotSynced = true;

    // Stands before all returns, so a folder change that failed or went up to the server also sets
    // the flag.
    if (item->isDirectory()
        && (item->_instruction == TRELM_INSTRUCTION_REMOVE || item->_instruction == TRELM_INSTRUCTION_RENAME
            || item->_instruction == TRELM_INSTRUCTION_NEW || item->_instruction == TRELM_INSTRUCTION_TYPE_CHANGE)) {
        _folderStructureWasChanged = true;
    }

    // Does not return: a locked item still passes through the switches below.
    if (item->_status == SyncFileItem::FileLocked) {
        ++_numLockedItems;
        rememberFirst(&_firstItemLocked, item);
    }

    switch (item->_status) {
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
        // The two-argument arg() fills both places in one pass, so a "%2" within a file name stays
        // untouched.
        _errors.append(QObject::tr("%1: %2").arg(item->_file, item->_errorString));
        ++_numErrorItems;
        rememberFirst(&_firstItemError, item);
        return;
    case SyncFileItem::Conflict:
    case SyncFileItem::FileNameInvalid:
    case SyncFileItem::FileNameInvalidOnServer:
    case SyncFileItem::FileNameClash:
        // The instruction separates a conflict found in this run from an older one, which is
        // counted but not remembered as a first item.
        if (item->_instruction == TRELM_INSTRUCTION_CONFLICT) {
            ++_numNewConflictItems;
            rememberFirst(&_firstNewConflictItem, item);
        } else {
            ++_numOldConflictItems;
        }
        return;
    default:
        break;
    }

    // Uploads stop here, after they had their chance to count as errors, conflicts or locked
    // files.
    if (item->hasErrorStatus() || item->_status == SyncFileItem::FileIgnored || item->_direction != SyncFileItem::Down) {
        if (item->_instruction == TRELM_INSTRUCTION_IGNORE)
            _foundFilesNotSynced = true;
        return;
    }

    switch (item->_instruction) {
    case TRELM_INSTRUCTION_REMOVE:
        ++_numRemovedItems;
        rememberFirst(&_firstItemDeleted, item);
        break;
    case TRELM_INSTRUCTION_RENAME:
        rememberFirst(&_firstItemRenamed, item);
        ++_numRenamedItems;
        break;
    case TRELM_INSTRUCTION_NEW:
    // A type change counts as new, since the item replaces one of another kind.
    case TRELM_INSTRUCTION_TYPE_CHANGE:
        ++_numNewItems;
        rememberFirst(&_firstItemNew, item);
        break;
    case TRELM_INSTRUCTION_SYNC:
        ++_numUpdatedItems;
        rememberFirst(&_firstItemUpdated, item);
        break;
    default:
        break;
    }
}

} // namespace TWC
