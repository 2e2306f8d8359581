/*
 * Holds the state of a folder's sync as a plain value that can be copied and replaced whole.
 * Completed items feed the counters, flags and first-item pointers, while status, folder and extra
 * error texts come in through setters. The getters only read these members, and the two conflict
 * counters are summed for the question of unresolved conflicts.
 */
#pragma once

#include "veldorasynclib.h"

#include "syncfileitem.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

namespace TWC {

// The outcome of one folder's sync run, filled by the folder from the engine's signals.
class VELDORASYNC_EXPORT SyncResult
{
    Q_GADGET
public:
    enum Status {
        Undefined = 0,
        NotYetStarted = 1,
        SyncPrepare = 2,
        SyncRunning = 3,
        SyncAbortRequested = 4,
        Success = 5,
        // A run that ended well but left some files out, as the status text says; separate from
        // Error.
        Problem = 6,
        Error = 7,
        SetupError = 8,
        Paused = 9,
    };
    Q_ENUM(Status)

    [[nodiscard]] Status status() const { return _status; }
    void setStatus(Status status);
    [[nodiscard]] QString statusString() const;
    [[nodiscard]] QDateTime syncTime() const { return _syncTime; }
    [[nodiscard]] QString folder() const { return _folder; }
    void setFolder(const QString &folder) { _folder = folder; }

    [[nodiscard]] QStringList errorStrings() const { return _errors; }
    // Gives the oldest text only, or a null string when there is none.
    [[nodiscard]] QString errorString() const { return _errors.isEmpty() ? QString() : _errors.first(); }
    // Adds text without raising the error count, so the list can be longer than numErrorItems().
    void appendErrorString(const QString &error) { _errors.append(error); }
    // Drops the texts only; the error count and the first error item stay.
    void clearErrors() { _errors.clear(); }
    // Assigns a default object, which also clears the folder and the sync time, so setFolder() has
    // to be called again afterwards.
    void reset() { *this = SyncResult(); }

    [[nodiscard]] bool foundFilesNotSynced() const { return _foundFilesNotSynced; }
    [[nodiscard]] bool folderStructureWasChanged() const { return _folderStructureWasChanged; }
    [[nodiscard]] int numNewItems() const { return _numNewItems; }
    [[nodiscard]] int numRemovedItems() const { return _numRemovedItems; }
    [[nodiscard]] int numUpdatedItems() const { return _numUpdatedItems; }
    [[nodiscard]] int numRenamedItems() const { return _numRenamedItems; }
    [[nodiscard]] int numNewConflictItems() const { return _numNewConflictItems; }
    [[nodiscard]] int numOldConflictItems() const { return _numOldConflictItems; }
    // Overwrites the count instead of adding: after setNumOldConflictItems(3), one more old
    // conflict that completes makes it 4.
    void setNumOldConflictItems(int n) { _numOldConflictItems = n; }
    [[nodiscard]] int numErrorItems() const { return _numErrorItems; }
    [[nodiscard]] int numLockedItems() const { return _numLockedItems; }
    // With no new conflict and two old ones the sum is 2, so old conflicts alone are enough for
    // true.
    [[nodiscard]] bool hasUnresolvedConflicts() const { return _numNewConflictItems + _numOldConflictItems > 0; }
    [[nodiscard]] bool hasLockedFiles() const { return _numLockedItems > 0; }

    // These getters return a reference to the member: it must not outlive this object, and reset()
    // changes what it shows. The pointer is null while no such item was seen, so check it before
    // use.
    [[nodiscard]] const SyncFileItemPtr &firstItemNew() const { return _firstItemNew; }
    [[nodiscard]] const SyncFileItemPtr &firstItemDeleted() const { return _firstItemDeleted; }
    [[nodiscard]] const SyncFileItemPtr &firstItemUpdated() const { return _firstItemUpdated; }
    [[nodiscard]] const SyncFileItemPtr &firstItemRenamed() const { return _firstItemRenamed; }
    [[nodiscard]] const SyncFileItemPtr &firstNewConflictItem() const { return _firstNewConflictItem; }
    [[nodiscard]] const SyncFileItemPtr &firstItemError() const { return _firstItemError; }
    [[nodiscard]] const SyncFileItemPtr &firstItemLocked() const { return _firstItemLocked; }

    // Call once per completed item, as nothing here detects a repeat and a second call would count
    // it twice.
    void processCompletedItem(const SyncFileItemPtr &item);

private:
    Status _status = Undefined;
    // Invalid until the first setStatus().
    QDateTime _syncTime;
    QString _folder;
    QStringList _errors;
    bool _foundFilesNotSynced = false;
    bool _folderStructureWasChanged = false;

    // Only items that came down from the server are counted as new, removed, updated or renamed.
    int _numNewItems = 0;
    int _numRemovedItems = 0;
    int _numUpdatedItems = 0;
    int _numRenamedItems = 0;
    int _numNewConflictItems = 0;
    int _numOldConflictItems = 0;
    int _numErrorItems = 0;
    // Overlaps the other counters, because a locked item may be counted in one of them too.
    int _numLockedItems = 0;

    // Each is set by the first item of its kind and kept until reset, sharing ownership of that
    // item.
    SyncFileItemPtr _firstItemNew;
    SyncFileItemPtr _firstItemDeleted;
    SyncFileItemPtr _firstItemUpdated;
    SyncFileItemPtr _firstItemRenamed;
    SyncFileItemPtr _firstNewConflictItem;
    SyncFileItemPtr _firstItemError;
    SyncFileItemPtr _firstItemLocked;
};

} // namespace TWC
