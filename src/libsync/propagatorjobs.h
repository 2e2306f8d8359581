#pragma once

#include "veldorasynclib.h"

#include "platform/confinedpath.h"
#include "tarnwickpropagator.h"

#include <QLoggingCategory>

namespace TWC {

VELDORASYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPropagateLocalRemove)
VELDORASYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPropagateLocalMkdir)
VELDORASYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPropagateLocalRename)

/**
 * Removes a local file or folder that the server no longer has, for good or
 * into the trash, with its journal records. A folder is removed only when
 * everything in it is what the journal knows: a file that is new or changed
 * locally keeps the whole folder for the next run.
 */
class VELDORASYNC_EXPORT PropagateLocalRemove : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateLocalRemove(TarnwickPropagator *propagator, const SyncFileItemPtr &item)
        : PropagateItemJob(propagator, item)
    {
    }
    void start() override;

private:
    // The folder tree removed from the sync folder, if it is the one discovery saw.
    Platform::ConfinedPath::Outcome removeTree(const Platform::ConfinedPath::Seen &seen);
    [[nodiscard]] bool matchesDiscovery(const Platform::ConfinedPath::Seen &now) const;
    void changedLocally(const QString &message);
    // The first entry below the folder that the journal does not know as it is on disk, or empty.
    QString firstUnsyncedEntry(const QString &absolutePath);
    bool isPlaceholderOfRemovedFolder(const QString &absolutePath);

    bool _moveToTrash = false;
};

/** Creates a local folder that appeared on the server, with its journal record. */
class VELDORASYNC_EXPORT PropagateLocalMkdir : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateLocalMkdir(TarnwickPropagator *propagator, const SyncFileItemPtr &item)
        : PropagateItemJob(propagator, item)
    {
    }
    void start() override;
    // A file of the folder's name is removed first (a type change).
    void setDeleteExistingFile(bool enabled) { _deleteExistingFile = enabled; }

private:
    void startLocalMkdir();

    bool _deleteExistingFile = false;
};

/** Renames a local item as the server did, moving its journal records and those below it. */
class VELDORASYNC_EXPORT PropagateLocalRename : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateLocalRename(TarnwickPropagator *propagator, const SyncFileItemPtr &item);
    [[nodiscard]] JobParallelism parallelism() const override
    {
        return _item->isDirectory() ? WaitForFinished : FullParallelism;
    }
    void start() override;

private:
    bool deleteOldDbRecord(const QString &fileName);
    // Moves the records strictly below the renamed folder; false on a journal failure.
    bool moveChildRecords(const QString &existingFile);
};

} // namespace TWC
