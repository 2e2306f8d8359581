#include "folders/lockwatcher.h"

#include "filesystembase.h"

#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcLockWatcher, "quillmere.gui.lockwatcher", QtInfoMsg)

namespace {
constexpr int checkIntervalMs = 20000;
}

LockWatcher::LockWatcher(QObject *parent)
    : QObject(parent)
{
    connect(&_timer, &QTimer::timeout, this, &LockWatcher::checkFiles);
    _timer.start(checkIntervalMs);
}

void LockWatcher::addFile(const QString &path)
{
    qCInfo(lcLockWatcher) << "Watching for lock of" << path << "being released";
    _watchedPaths.insert(path);
}

void LockWatcher::checkFiles()
{
    // A copy: a receiver may add files while this runs.
    const QSet<QString> watched = _watchedPaths;
    QSet<QString> unlocked;
    for (const QString &path : watched) {
        // A file that is gone is not locked either.
        if (!FileSystem::isFileLocked(path)) {
            qCInfo(lcLockWatcher) << "Lock of" << path << "was released";
            emit fileUnlocked(path);
            unlocked.insert(path);
        }
    }
    _watchedPaths.subtract(unlocked);
}

} // namespace TWC
