#pragma once

#include "veldorasynclib.h"

#include "syncfileitem.h"

#include <QObject>
#include <QString>

#include <set>

namespace TWC {

// The local paths the next run must look at again, so that it can skip the rest
// of the local tree (a partial local discovery). Paths are relative to the folder.
class VELDORASYNC_EXPORT LocalDiscoveryTracker : public QObject
{
    Q_OBJECT
public:
    LocalDiscoveryTracker();

    void addTouchedPath(const QString &relativePath);
    [[nodiscard]] const std::set<QString> &localDiscoveryPaths() const { return _localDiscoveryPaths; }

    // The whole tree will be read: nothing needs remembering.
    void startSyncFullDiscovery();
    // Hands the collected paths to the run that starts now.
    void startSyncPartialDiscovery();

public Q_SLOTS:
    void slotItemCompleted(const TWC::SyncFileItemPtr &item);
    void slotSyncFinished(bool success);

private:
    std::set<QString> _localDiscoveryPaths;
    std::set<QString> _pathsOfCurrentRun;
};

} // namespace TWC
