#pragma once

#include "trelmlib.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

// Change notifications for a whole folder tree, the Linux form of a
// directory-change read over a subtree: inotify, one watch per folder. A
// folder that appears is watched and listed at once, so what was created in it
// before its watch was armed is reported too. Links are reported but never
// followed. The object is used by one thread; only stop() may be called from
// another.
namespace TWC::Platform::DirWatch {

class TRELM_EXPORT TreeWatch {
public:
    // `root` is the folder to watch, with or without a trailing "/".
    explicit TreeWatch(const QString &root);
    ~TreeWatch();
    Q_DISABLE_COPY_MOVE(TreeWatch)

    // Opens the notification queue and watches the root and every folder
    // below it. False (with `error` set) when the root cannot be watched;
    // `incomplete` tells why a folder below is not watched (a full watch
    // table), empty when all are.
    bool arm(QString *error, QString *incomplete);

    struct Batch {
        // Changed, created, removed and renamed paths (both names of a
        // rename), each once, in the order they were seen; a new folder is
        // reported by its own path and whatever it already held.
        QStringList paths;
        // The kernel dropped notifications (queue overflow): anything may
        // have changed. The tree's watches have been completed again.
        bool overflow = false;
        // Why some folder could not be watched, empty when all are.
        QString incomplete;
    };
    enum class Wait { Changes, Stopped, Failed };
    // Blocks until notifications arrive or stop() is called.
    Wait wait(Batch *batch);
    // Wakes a wait() on another thread; every later wait() returns Stopped.
    void stop();

    int watchCount() const;
    QString errorString() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Test control: after `watches` watches per tree, adding one fails as if the
// user's watch table were full; a negative value lifts the limit.
TRELM_EXPORT void setWatchLimitForTest(int watches);

} // namespace TWC::Platform::DirWatch
