#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace TWC {

class Folder;

// What tells the watcher about changes in a folder tree. In production the
// folder's own notification thread (FolderWatcherPrivate); tests hand in a
// backend they drive by hand.
class FolderWatcherBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~FolderWatcherBackend() override;

    // True once notifications are armed; never false again.
    bool isReady() const { return _ready; }

signals:
    void changed(const QString &path);
    // Notifications were dropped: the next run has to look at everything.
    void lostChanges();
    // Some folders of the tree cannot be watched; their changes go unseen.
    void watchIncomplete(const QString &reason);

protected:
    void setReady() { _ready = true; }

private:
    bool _ready = false;
};

// Turns the change notifications of a sync folder's tree into reports of
// changed paths, recognises office lock files coming and going, and checks
// once with a hidden test file that notifications really arrive.
class FolderWatcher : public QObject {
    Q_OBJECT
public:
    explicit FolderWatcher(Folder *folder = nullptr);
    ~FolderWatcher() override;

    // Starts watching `path` on a thread of its own.
    void init(const QString &path);
    // Watches through `backend` instead (tests).
    void init(const QString &path, std::unique_ptr<FolderWatcherBackend> backend);

    // Touches the file at `path` and expects a report of it within 5 s.
    void startNotificationTest(const QString &path);

    // False once notifications proved unreliable: a failed self-test or
    // folders that cannot be watched. The folder then scans the whole tree.
    bool isReliable() const { return _isReliable; }

    void slotLockFileDetectedExternally(const QString &path);

public slots:
    void changeDetected(const QString &path);
    void changeDetected(const QStringList &paths);
    void folderAccountCapabilitiesChanged();
    void startNotificationTestWhenReady();
    void lockChangeDebouncingTimerTimedOut();

signals:
    void pathChanged(const QString &path);
    void filesLockReleased(const QSet<QString> &files);
    void filesLockImposed(const QSet<QString> &files);
    void lockedFilesFound(const QSet<QString> &files);
    void lostChanges();
    void becameUnreliable(const QString &message);

private:
    void markUnreliable(const QString &message);
    QStringList expandDirectory(const QString &path) const;

    QPointer<Folder> _folder;
    std::unique_ptr<FolderWatcherBackend> _d;
    QElapsedTimer _timer;
    QSet<QString> _lastPaths;
    bool _isReliable = true;
    bool _shouldWatchForFileUnlocking = false;
    QString _testNotificationPath;
    QSet<QString> _unlockedFiles;
    QSet<QString> _lockedFiles;
    QTimer _lockChangeDebouncingTimer;
};

} // namespace TWC
