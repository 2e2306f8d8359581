/*
 * Watches a folder tree on a separate thread and carries what it finds over to the thread of the
 * backend object. The thread arms the watch, passes on batches of changes until a stop or a
 * failure, then pauses and arms again. Stopping needs both the flag and a wake-up, since the
 * thread may be blocked in the watch or in the pause.
 */
#include "folders/folderwatcher_linux.h"

#include "utility.h"

#include <QElapsedTimer>
#include <QLoggingCategory>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcFolderWatcher)

namespace {
// After a failed watch, the pause before the next try.
constexpr int retryMs = 2000;
} // namespace

WatcherThread::WatcherThread(const QString &path)
    : _path(Utility::trailingSlashPath(path))
    , _watch(path)
{
}

// The thread must have ended before its members go, as run() uses them to the last.
WatcherThread::~WatcherThread()
{
    stop();
    wait();
}

// The flag is set before the wake-ups, so whichever wait ends finds it set and the loop finishes.
void WatcherThread::stop()
{
    _stop.store(1);
    _watch.stop();
    QMutexLocker lock(&_pauseMutex);
    _pauseCondition.wakeAll();
}

void WatcherThread::pause(int msecs)
{
    QMutexLocker lock(&_pauseMutex);
    // Checking under the mutex closes the gap before the wait: stop() cannot send its wake-up
    // between the two.
    if (!_stop.load())
        _pauseCondition.wait(&_pauseMutex, msecs);
}

void WatcherThread::run()
{
    bool reportedFailure = false;
    while (!_stop.load()) {
        QString error;
        QString incomplete;
        QElapsedTimer armTime;
        armTime.start();
        if (_watch.arm(&error, &incomplete)) {
            // Set-up time grows with the tree; say what a large one costs.
            qCInfo(lcFolderWatcher) << "Watching" << _path << "with" << _watch.watchCount() << "watches, armed in"
                                    << armTime.elapsed() << "ms";
            if (!incomplete.isEmpty())
                emit watchIncomplete(incomplete);
            // This is emitted again after each successful re-arm, which is harmless because
            // setReady() only sets a flag to true.
            emit ready();
            watchChanges();
        } else {
            qCWarning(lcFolderWatcher) << "Failed to watch" << _path << ", error:" << error;
            // A folder that is not watched reports nothing: say so once.
            if (!reportedFailure)
                emit watchIncomplete(error);
            reportedFailure = true;
        }
        pause(retryMs);
    }
}

void WatcherThread::watchChanges()
{
    Platform::DirWatch::TreeWatch::Batch batch;
    for (;;) {
        switch (_watch.wait(&batch)) {
        case Platform::DirWatch::TreeWatch::Wait::Stopped:
            qCDebug(lcFolderWatcher) << "Received stop event, aborting folder watcher thread";
            return;
        case Platform::DirWatch::TreeWatch::Wait::Failed:
            qCWarning(lcFolderWatcher) << "Watching" << _path << "failed:" << _watch.errorString();
            return;
        case Platform::DirWatch::TreeWatch::Wait::Changes:
            break;
        }
        for (const QString &path : std::as_const(batch.paths))
            emit changed(path);
        if (batch.overflow) {
            qCWarning(lcFolderWatcher) << "The notification queue overflowed! Triggering a generic change";
            emit lostChanges();
            // Reporting the root makes the receiver expand it and report the tree's visible
            // entries as changed.
            emit changed(_path);
        }
        if (!batch.incomplete.isEmpty())
            emit watchIncomplete(batch.incomplete);
    }
}

FolderWatcherPrivate::FolderWatcherPrivate(const QString &path)
    : _thread(std::make_unique<WatcherThread>(path))
{
    // Queued delivery runs the receivers in this object's thread, so _ready is written there and
    // not by the watcher thread. Connecting before start() keeps early signals from being lost.
    connect(_thread.get(), &WatcherThread::changed, this, &FolderWatcherBackend::changed, Qt::QueuedConnection);
    connect(_thread.get(), &WatcherThread::lostChanges, this, &FolderWatcherBackend::lostChanges, Qt::QueuedConnection);
    connect(_thread.get(), &WatcherThread::watchIncomplete, this, &FolderWatcherBackend::watchIncomplete,
        Qt::QueuedConnection);
    connect(
        _thread.get(), &WatcherThread::ready, this, [this] { setReady(); }, Qt::QueuedConnection);
    _thread->start();
}

FolderWatcherPrivate::~FolderWatcherPrivate()
{
    _thread->stop();
    _thread->wait();
}

} // namespace TWC
