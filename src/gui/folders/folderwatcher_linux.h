#pragma once

#include "folders/folderwatcher.h"
#include "platform/dirwatch.h"

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

namespace TWC {

// Waits for the notifications of one folder tree and posts every changed path.
class WatcherThread : public QThread {
    Q_OBJECT
public:
    explicit WatcherThread(const QString &path);
    ~WatcherThread() override;

    // Ends run() soon, from any thread.
    void stop();

signals:
    void changed(const QString &path);
    void lostChanges();
    void watchIncomplete(const QString &reason);
    void ready();

protected:
    void run() override;

private:
    // Waits for changes until stopped or the watch fails.
    void watchChanges();
    void pause(int msecs);

    const QString _path; // with a trailing "/"
    Platform::DirWatch::TreeWatch _watch;
    std::atomic<int> _stop { 0 };
    QMutex _pauseMutex;
    QWaitCondition _pauseCondition;
};

// The production backend: a notification thread for the watcher's folder.
class FolderWatcherPrivate : public FolderWatcherBackend {
    Q_OBJECT
public:
    explicit FolderWatcherPrivate(const QString &path);
    // Stops the thread and waits for it.
    ~FolderWatcherPrivate() override;

private:
    std::unique_ptr<WatcherThread> _thread;
};

} // namespace TWC
