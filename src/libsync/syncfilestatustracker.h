/*
 * Declares the object that turns one engine's runs into a status per path. The public slots take
 * in touched paths and silent exclusions, the private ones follow the engine, and results leave
 * through fileStatus or the fileStatusChanged signal. Its maps and counts use paths relative to
 * the sync folder, with an empty string for the folder itself, while the signal carries full
 * system paths.
 */
#pragma once

#include "veldorasynclib.h"

#include "syncfileitem.h"
#include "syncfilestatus.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <map>

namespace TWC {

class SyncEngine;

// Which status the desktop integration shows for each path of one sync folder;
// follows one engine's runs and announces every change.
class VELDORASYNC_EXPORT SyncFileStatusTracker : public QObject
{
    Q_OBJECT
public:
    explicit SyncFileStatusTracker(SyncEngine *syncEngine);
    [[nodiscard]] SyncFileStatus fileStatus(const QString &relativePath);

public Q_SLOTS:
    void slotPathTouched(const QString &fileName);
    void slotAddSilentlyExcluded(const QString &folderPath);
    void slotCheckAndRemoveSilentlyExcluded(const QString &folderPath);

Q_SIGNALS:
    void fileStatusChanged(const QString &systemFileName, TWC::SyncFileStatus fileStatus);

private Q_SLOTS:
    void slotAboutToPropagate(TWC::SyncFileItemVector &items);
    void slotItemCompleted(const TWC::SyncFileItemPtr &item);
    void slotSyncFinished();
    void slotSyncEngineRunningChanged();

private:
    struct PathComparator
    {
        // Must ignore case just as lookupProblem's prefix test does, or entries with a common
        // prefix would not lie next to each other. Paths that differ only in case share one entry.
        bool operator()(const QString &lhs, const QString &rhs) const
        {
            return lhs.compare(rhs, Qt::CaseInsensitive) < 0;
        }
    };
    using ProblemsMap = std::map<QString, SyncFileStatus::SyncFileStatusTag, PathComparator>;
    // UnknownShared makes announceCountChange fetch the flag through fileStatus;
    // resolveSyncAndErrorStatus expects one of the other two.
    enum SharedFlag { UnknownShared = 0, NotSharedItem = 1, SharedItem = 2 };
    enum PathKnownFlag { UnknownPath = 0, KnownPath = 1 };

    [[nodiscard]] static SyncFileStatus::SyncFileStatusTag lookupProblem(const QString &pathToMatch, const ProblemsMap &problemMap);
    SyncFileStatus resolveSyncAndErrorStatus(const QString &relativePath, SharedFlag sharedFlag, PathKnownFlag isPathKnown = KnownPath);
    void invalidateParentPaths(const QString &path);
    [[nodiscard]] QString getSystemDestination(const QString &relativePath) const;
    // Announces the path's status; the parent the count change moves on to ("" the sync folder), null for none.
    QString announceCountChange(const QString &relativePath, SharedFlag sharedFlag);
    void incrementSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag);
    void decrementSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag);

    // Not owned, and used without a null check, so it must be valid for as long as the tracker is
    // in use.
    SyncEngine *_syncEngine;
    ProblemsMap _problems;
    ProblemsMap _silentlyExcludedPaths;
    QSet<QString> _touchedPaths;
    // Pending work per path, including the folders above; a path without an entry counts as 0.
    QHash<QString, int> _syncCount;
};

} // namespace TWC
