/*
 * Takes raw change reports from a backend, widens a reported folder to its contents, drops quick
 * repeats and emits one signal per changed path. Lock files seen on the way are gathered in two
 * sets, which a restarting timer hands out once things are quiet. Lost or incomplete notifications
 * and a failed self-test are passed on so that the folder can fall back to a full scan. init() has
 * to supply a backend before reports arrive or the self-test can go ahead.
 */
#include "folders/folderwatcher.h"

#include "account.h"
#include "capabilities.h"
#include "filesystem.h"
#include "folders/folder.h"
#include "folders/folderwatcher_linux.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

namespace TWC {

// The threshold is info, so the debug messages of this category stay silent unless logging rules
// turn them on.
Q_LOGGING_CATEGORY(lcFolderWatcher, "quillmere.gui.folderwatcher", QtInfoMsg)

namespace {
// Identical reports within this time are one report.
constexpr int duplicateReportMs = 1000;
constexpr int lockChangeQuietMs = 500;
constexpr int notReadyRetryMs = 1000;
constexpr int notificationTestMs = 5000;
} // namespace

FolderWatcherBackend::~FolderWatcherBackend() = default;

FolderWatcher::FolderWatcher(Folder *folder)
    : QObject(folder)
    , _folder(folder)
{
    _lockChangeDebouncingTimer.setSingleShot(true);
    _lockChangeDebouncingTimer.setInterval(lockChangeQuietMs);
    connect(&_lockChangeDebouncingTimer, &QTimer::timeout, this, &FolderWatcher::lockChangeDebouncingTimerTimedOut,
        Qt::UniqueConnection);
    if (folder && folder->accountState() && folder->accountState()->account()) {
        connect(folder->accountState()->account().data(), &Account::capabilitiesChanged, this,
            &FolderWatcher::folderAccountCapabilitiesChanged);
        // The signal only tells of later changes, so the present capabilities are read here once.
        folderAccountCapabilitiesChanged();
    }
}

FolderWatcher::~FolderWatcher() = default;

void FolderWatcher::init(const QString &path)
{
    init(path, std::make_unique<FolderWatcherPrivate>(path));
}

void FolderWatcher::init(const QString &, std::unique_ptr<FolderWatcherBackend> backend)
{
    // The earlier backend (and its thread) goes first.
    _d.reset();
    _d = std::move(backend);
    connect(_d.get(), &FolderWatcherBackend::changed, this,
        static_cast<void (FolderWatcher::*)(const QString &)>(&FolderWatcher::changeDetected));
    connect(_d.get(), &FolderWatcherBackend::lostChanges, this, &FolderWatcher::lostChanges);
    // Changes may already have been missed in the unwatched folders, so the watcher is marked
    // unreliable and lostChanges is emitted as well. The latter happens on each such report,
    // becameUnreliable only on the first.
    connect(_d.get(), &FolderWatcherBackend::watchIncomplete, this, [this](const QString &reason) {
        markUnreliable(reason);
        emit lostChanges();
    });
    _timer.start();
}

// Nothing sets _isReliable back to true, so one failure holds for the life of this object, even
// after another init().
void FolderWatcher::markUnreliable(const QString &message)
{
    // The folder reads this before each run: an unreliable watcher means a full scan.
    const bool wasReliable = _isReliable;
    _isReliable = false;
    if (wasReliable)
        emit becameUnreliable(message);
}

namespace {
// Depth first: each folder is followed at once by its own entries. Links
// are listed but not entered, so a link to an ancestor cannot make this
// endless. Hidden entries are left out.
void appendEntriesBelow(const QString &dir, QStringList *list)
{
    const QStringList names = QDir(dir).entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString &name : names) {
        const QString child = dir + QLatin1Char('/') + name;
        list->append(child);
        const QFileInfo info(child);
        if (info.isDir() && !info.isSymLink())
            appendEntriesBelow(child, list);
    }
}
} // namespace

QStringList FolderWatcher::expandDirectory(const QString &path) const
{
    // The reported path itself is listed unfiltered, even if it is hidden or no longer exists.
    // Deletions and the hidden test file depend on this.
    QStringList list { path };
    // cleanPath drops a trailing slash, so "/s/" yields "/s/a" and not "/s//a" for an entry.
    if (!QFileInfo(path).isSymLink() && FileSystem::isDir(path))
        appendEntriesBelow(QDir::cleanPath(path), &list);
    return list;
}

void FolderWatcher::changeDetected(const QString &path)
{
    changeDetected(expandDirectory(path));
}

void FolderWatcher::slotLockFileDetectedExternally(const QString &path)
{
    qCInfo(lcFolderWatcher) << "Lock file detected externally, probably a newly-uploaded office file: " << path;
    changeDetected(expandDirectory(path));
}

void FolderWatcher::changeDetected(const QStringList &paths)
{
    // Comparing sets makes the order of paths irrelevant. A dropped repeat does not restart the
    // timer: with the same set at 0, 600 and 1100 ms, the second is dropped and the third goes
    // through.
    const QSet<QString> pathSet(paths.cbegin(), paths.cend());
    if (pathSet == _lastPaths && _timer.isValid() && _timer.elapsed() < duplicateReportMs)
        return;
    _lastPaths = pathSet;
    _timer.start();

    QSet<QString> changedPaths;
    for (const QString &path : paths) {
        // Clearing the path is how the self-test passes; its timeout looks only at whether the
        // path is still set.
        if (!_testNotificationPath.isEmpty() && Utility::fileNamesEqual(path, _testNotificationPath))
            _testNotificationPath.clear();

        const QString pattern = FileSystem::filePathLockFilePatternMatch(path);
        const auto lockInfo = FileSystem::lockFileTargetFilePath(path, pattern);
        if (_shouldWatchForFileUnlocking && lockInfo.type == FileSystem::FileLockingInfo::Unlocked
            && !lockInfo.path.isEmpty()) {
            // A target is moved between the sets, never kept in both, so the latest event wins
            // when the timer fires.
            _lockedFiles.remove(lockInfo.path);
            _unlockedFiles.insert(lockInfo.path);
        }
        if (lockInfo.type == FileSystem::FileLockingInfo::Locked && !lockInfo.path.isEmpty()) {
            _unlockedFiles.remove(lockInfo.path);
            _lockedFiles.insert(lockInfo.path);
        }
        if (!path.isEmpty())
            changedPaths.insert(path);
    }

    // Each start begins the wait anew: reports at 0 and 400 ms let the timer fire at about 900 ms.
    // Any further report prolongs it while a set is filled, even one without a lock file.
    if (!_lockedFiles.isEmpty() || !_unlockedFiles.isEmpty())
        _lockChangeDebouncingTimer.start();

    if (changedPaths.isEmpty())
        return;
    qCInfo(lcFolderWatcher) << "Detected changes in paths:" << changedPaths;
    for (const QString &path : std::as_const(changedPaths))
        emit pathChanged(path);
}

// Each set is copied and cleared before its signal, so a slot that reports new changes fills a
// fresh set and its entries are not wiped afterwards.
void FolderWatcher::lockChangeDebouncingTimerTimedOut()
{
    if (!_unlockedFiles.isEmpty()) {
        const QSet<QString> released = _unlockedFiles;
        _unlockedFiles.clear();
        emit filesLockReleased(released);
    }
    if (!_lockedFiles.isEmpty()) {
        const QSet<QString> imposed = _lockedFiles;
        _lockedFiles.clear();
        emit filesLockImposed(imposed);
        emit lockedFilesFound(imposed);
    }
}

void FolderWatcher::folderAccountCapabilitiesChanged()
{
    // Unlocking on the server is asked only of a server that locks.
    if (_folder && _folder->accountState() && _folder->accountState()->account())
        _shouldWatchForFileUnlocking = _folder->accountState()->account()->capabilities().filesLockAvailable();
}

void FolderWatcher::startNotificationTest(const QString &path)
{
    _testNotificationPath = path;
    startNotificationTestWhenReady();
}

void FolderWatcher::startNotificationTestWhenReady()
{
    // Touching the file before notifications are armed would fail the test wrongly, so this asks
    // again every second until the backend is ready.
    if (!_d || !_d->isReady()) {
        QTimer::singleShot(notReadyRetryMs, this, &FolderWatcher::startNotificationTestWhenReady);
        return;
    }
    const QString path = _testNotificationPath;
    if (QFile::exists(path)) {
        // An existing file gets a modification time one second later, which is a real change to
        // notice; a missing one is created empty instead.
        const auto mtime = FileSystem::getModTime(path);
        qCDebug(lcFolderWatcher) << "setModTime" << path << mtime + 1;
        FileSystem::setModTime(path, mtime + 1);
    } else {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Append))
            f.close();
    }
    FileSystem::setFileHidden(path, true);

    // The timer is bound to this object, so nothing runs if the watcher is destroyed within the 5
    // s.
    QTimer::singleShot(notificationTestMs, this, [this] {
        if (!_testNotificationPath.isEmpty())
            markUnreliable(tr("The watcher did not receive a test notification."));
        _testNotificationPath.clear();
    });
}

} // namespace TWC
