/*
 * Watches a folder tree through inotify, folder by folder, and turns the raw notifications into
 * batches of changed paths. arm() opens a fresh queue and fills the watch tables through
 * addTree(). wait() then polls the queue beside a stop descriptor, and readEvents() passes what it
 * reads to handle(), which collects paths and keeps the tables in step with the folders. The first
 * half of a rename is parked until its partner arrives or the queue falls quiet. arm() must
 * succeed before wait(); the tables have no lock, so they belong to one thread.
 */
#include "dirwatch.h"

#include "platformlog.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TWC::Platform::DirWatch {

namespace {
// Read afresh for each watch that is added, so a new limit also applies to a tree that is already
// armed.
std::atomic<int> watchLimit { -1 };

// IN_ONLYDIR with IN_DONT_FOLLOW makes adding a watch fail with ENOTDIR on a file or a link, which
// addWatch() takes as no loss. IN_EXCL_UNLINK silences files that are still open after their name
// was removed.
constexpr uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM
    | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW | IN_EXCL_UNLINK | IN_ONLYDIR;

// How long the second half of a rename is waited for before the first
// counts as a move out of the tree.
constexpr int moveQuietMs = 20;

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}
} // namespace

struct TreeWatch::Private {
    QString root;
    int fd = -1;
    int stopFd = -1;
    std::atomic<bool> stopped { false };
    // The two tables mirror each other: notifications carry only a descriptor, while renames and
    // removals are looked up by path. A change to one needs the matching change to the other.
    QHash<int, QString> wdPath;
    QHash<QString, int> pathWd;
    struct Move {
        QString path;
        bool isDir = false;
    };
    // First halves of renames, keyed by the cookie that the kernel puts into both halves.
    QHash<uint32_t, Move> pendingMoves;
    QString error;
    // Set by handle() when the root is deleted, moved or no longer watched; wait() then answers
    // Failed until arm() succeeds again.
    bool rootGone = false;

    // The list keeps the order of first sight, the set makes the check for duplicates cheap when a
    // tree holds many entries.
    struct Collect {
        Batch *batch;
        QSet<QString> seen;
        void add(const QString &path)
        {
            if (!seen.contains(path)) {
                seen.insert(path);
                batch->paths.append(path);
            }
        }
    };

    // Watches `dir` and every folder below it; with `found`, also reports
    // what they hold, which may have been created before the watches.
    void addTree(const QString &dir, Collect *found, QString *incomplete);
    bool addWatch(const QString &dir, QString *incomplete);
    void renameTree(const QString &from, const QString &to);
    void dropTree(const QString &dir);
    void readEvents(Collect *collect, QString *incomplete);
    void settleMoves(Collect *collect);
    void handle(const inotify_event *ev, Collect *collect, QString *incomplete);
};

TreeWatch::TreeWatch(const QString &root)
    : d(std::make_unique<Private>())
{
    // Without a trailing slash the root compares equal to the paths in the tables, and appending
    // "/name" gives no double slash.
    d->root = QDir::cleanPath(root);
    d->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

TreeWatch::~TreeWatch()
{
    if (d->fd >= 0)
        ::close(d->fd);
    if (d->stopFd >= 0)
        ::close(d->stopFd);
}

bool TreeWatch::Private::addWatch(const QString &dir, QString *incomplete)
{
    const int limit = watchLimit.load();
    int wd = -1;
    // Preset so that reaching the test limit takes the same way as a full kernel table.
    int err = ENOSPC;
    if (limit < 0 || wdPath.size() < limit) {
        wd = ::inotify_add_watch(fd, QFile::encodeName(dir).constData(), watchMask);
        err = errno;
    }
    // Just the first failure is kept and logged while `incomplete` holds text, so a full table
    // does not flood the log with one line per folder.
    if (wd < 0) {
        // A folder that vanished or was replaced by a file is no loss.
        if (err != ENOENT && err != ENOTDIR && incomplete && incomplete->isEmpty()) {
            *incomplete = err == ENOSPC
                ? QStringLiteral("The watch table is full (fs.inotify.max_user_watches): %1 is not watched").arg(dir)
                : QStringLiteral("%1 cannot be watched: %2").arg(dir, errnoText(err));
            qCWarning(lcPlatform) << "Cannot watch" << dir << errnoText(err);
        }
        return false;
    }
    // The kernel hands out the same descriptor again for a folder it watches already.
    const QString old = wdPath.value(wd);
    // This can follow an overflow that lost a rename: the rescan meets the folder under its new
    // name, and the old name must not keep pointing at the descriptor.
    if (!old.isEmpty() && old != dir)
        pathWd.remove(old);
    wdPath.insert(wd, dir);
    pathWd.insert(dir, wd);
    return true;
}

void TreeWatch::Private::addTree(const QString &top, Collect *found, QString *incomplete)
{
    // An explicit stack instead of recursion, so deep trees cost heap and not call stack.
    QStringList stack { top };
    while (!stack.isEmpty()) {
        const QString dir = stack.takeLast();
        // The watch comes before the listing. An entry created in between is then seen by one or
        // both, and Collect removes the duplicate; the other way round it could be missed. A
        // folder that cannot be watched is not descended into either.
        if (!addWatch(dir, incomplete))
            continue;
        DIR *dp = ::opendir(QFile::encodeName(dir).constData());
        if (!dp)
            continue;
        while (const dirent *de = ::readdir(dp)) {
            if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0)
                continue;
            const QString path = dir + QLatin1Char('/') + QFile::decodeName(de->d_name);
            bool isDir = de->d_type == DT_DIR;
            // Some file systems do not give the type in the directory entry, so it is asked for
            // here. Links are not followed, which keeps the walk inside the tree and free of
            // loops.
            if (de->d_type == DT_UNKNOWN) {
                struct stat st;
                isDir = ::fstatat(::dirfd(dp), de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            if (found)
                found->add(path);
            if (isDir)
                stack.append(path);
        }
        ::closedir(dp);
    }
}

void TreeWatch::Private::renameTree(const QString &from, const QString &to)
{
    // The slash keeps siblings out: renaming "/t/a" must not touch "/t/ab".
    const QString prefix = from + QLatin1Char('/');
    // Gathered first, because changing the hash while iterating over it would invalidate the
    // iterator.
    QList<QPair<QString, int>> moved;
    for (auto it = pathWd.cbegin(); it != pathWd.cend(); ++it) {
        if (it.key() == from || it.key().startsWith(prefix))
            moved.append({ it.key(), it.value() });
    }
    for (const auto &[path, wd] : moved) {
        // Swaps the leading part: with `from` "/t/a" and `to` "/t/b", "/t/a/x" leaves "/x" and
        // becomes "/t/b/x", and "/t/a" itself leaves nothing and becomes "/t/b".
        const QString now = to + path.mid(from.size());
        pathWd.remove(path);
        pathWd.insert(now, wd);
        wdPath.insert(wd, now);
    }
}

void TreeWatch::Private::dropTree(const QString &dir)
{
    const QString prefix = dir + QLatin1Char('/');
    QList<QPair<QString, int>> gone;
    for (auto it = pathWd.cbegin(); it != pathWd.cend(); ++it) {
        if (it.key() == dir || it.key().startsWith(prefix))
            gone.append({ it.key(), it.value() });
    }
    // Removing a watch queues an IN_IGNORED for it; as the descriptor is gone from wdPath by then,
    // handle() skips that notification.
    for (const auto &[path, wd] : gone) {
        ::inotify_rm_watch(fd, wd);
        pathWd.remove(path);
        wdPath.remove(wd);
    }
}

void TreeWatch::Private::handle(const inotify_event *ev, Collect *collect, QString *incomplete)
{
    // Tested before the lookup, since an overflow notification belongs to no watch and its
    // descriptor is -1.
    if (ev->mask & IN_Q_OVERFLOW) {
        collect->batch->overflow = true;
        return;
    }
    const auto known = wdPath.constFind(ev->wd);
    if (known == wdPath.cend())
        return;
    // A copy, because the tables may change further down while the path is still needed.
    const QString dir = known.value();
    if (ev->mask & IN_IGNORED) {
        // A folder deleted and created again under the same name may already have a new descriptor
        // here; the late notice for the old one must not remove it.
        if (pathWd.value(dir) == ev->wd)
            pathWd.remove(dir);
        wdPath.remove(ev->wd);
        if (dir == root)
            rootGone = true;
        return;
    }
    if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        // Below the root the parent's entry event tells the same; the root
        // itself gone ends this watch.
        if (dir == root)
            rootGone = true;
        return;
    }
    // Without a name the notification is about the watched folder itself, not about an entry in
    // it.
    if (ev->len == 0)
        return;
    const QString path = dir + QLatin1Char('/') + QFile::decodeName(ev->name);
    const bool isDir = ev->mask & IN_ISDIR;
    if (ev->mask & IN_MOVED_FROM) {
        // Not reported yet: only the second half, or its absence, tells whether this is a rename
        // or a move out of the tree.
        pendingMoves.insert(ev->cookie, { path, isDir });
        return;
    }
    if (ev->mask & IN_MOVED_TO) {
        const auto from = pendingMoves.constFind(ev->cookie);
        if (from != pendingMoves.cend()) {
            // The watches follow the folder itself, not its name, so after a rename within the
            // tree they stay valid and just their recorded paths need changing.
            collect->add(from->path);
            collect->add(path);
            if (from->isDir)
                renameTree(from->path, path);
            pendingMoves.erase(from);
            return;
        }
        // Moved in from outside the tree: like a creation.
        collect->add(path);
        if (isDir)
            addTree(path, collect, incomplete);
        return;
    }
    if (ev->mask & IN_CREATE) {
        collect->add(path);
        if (isDir)
            addTree(path, collect, incomplete);
        return;
    }
    // For a deleted folder the tables are cleaned up by the IN_IGNORED that the kernel sends when
    // its watch ends.
    if (ev->mask & IN_DELETE) {
        collect->add(path);
        return;
    }
    // Content or attribute changes; a folder's own attributes are not a change of its files.
    if (!isDir)
        collect->add(path);
}

void TreeWatch::Private::readEvents(Collect *collect, QString *incomplete)
{
    // Aligned because the records are read in place.
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // The queue is non-blocking, so a drained queue ends the loop here with EAGAIN.
        if (n <= 0)
            return;
        for (ssize_t off = 0; off < n;) {
            const auto *ev = reinterpret_cast<const inotify_event *>(buf + off);
            handle(ev, collect, incomplete);
            // `len` counts the name with its zero padding: "a.txt" is padded to 16 bytes, so with
            // the 16-byte header the next record starts 32 bytes on.
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
    }
}

void TreeWatch::Private::settleMoves(Collect *collect)
{
    // What is still parked has left the tree. The watches of a folder would go with it and report
    // changes from outside, so they are dropped.
    for (auto it = pendingMoves.cbegin(); it != pendingMoves.cend(); ++it) {
        collect->add(it->path);
        if (it->isDir)
            dropTree(it->path);
    }
    pendingMoves.clear();
}

bool TreeWatch::arm(QString *error, QString *incomplete)
{
    // A new queue each time: a second arm starts from scratch.
    if (d->fd >= 0)
        ::close(d->fd);
    // Descriptors are numbered per queue, so entries from the closed one would name the wrong
    // folders.
    d->wdPath.clear();
    d->pathWd.clear();
    d->pendingMoves.clear();
    d->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (d->fd < 0 || d->stopFd < 0) {
        d->error = QStringLiteral("Cannot open a notification queue: %1").arg(errnoText(errno));
        *error = d->error;
        return false;
    }
    QString why;
    // The root is tried alone first, as its failure is fatal while one further down only makes the
    // watch incomplete. A missing root leaves `why` empty.
    if (!d->addWatch(d->root, &why)) {
        d->error = why.isEmpty() ? QStringLiteral("%1 does not exist").arg(d->root) : why;
        *error = d->error;
        return false;
    }
    d->rootGone = false;
    d->addTree(d->root, nullptr, incomplete);
    return true;
}

TreeWatch::Wait TreeWatch::wait(Batch *batch)
{
    *batch = Batch();
    Private::Collect collect { batch, {} };
    while (!d->stopped.load()) {
        pollfd fds[2] = { { d->stopFd, POLLIN, 0 }, { d->fd, POLLIN, 0 } };
        // With a parked rename the poll gives up after 20 ms without news and settles it;
        // otherwise it sleeps until something happens.
        const int timeout = d->pendingMoves.isEmpty() ? -1 : moveQuietMs;
        const int r = ::poll(fds, 2, timeout);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            d->error = QStringLiteral("poll: %1").arg(errnoText(errno));
            return Wait::Failed;
        }
        if (fds[0].revents)
            return Wait::Stopped;
        if (fds[1].revents & POLLIN) {
            d->readEvents(&collect, &batch->incomplete);
        } else if (fds[1].revents) {
            d->error = QStringLiteral("The notification queue failed");
            return Wait::Failed;
        } else {
            d->settleMoves(&collect);
        }
        // The second halves may be among the lost notifications, so parked moves are forgotten.
        // The rescan restores missing watches and lists no paths, because `overflow` already says
        // that anything may have changed.
        if (batch->overflow) {
            d->pendingMoves.clear();
            d->addTree(d->root, nullptr, &batch->incomplete);
        }
        if (d->rootGone) {
            d->error = QStringLiteral("%1 was removed or moved").arg(d->root);
            return Wait::Failed;
        }
        // A parked move holds the batch back, so that both names of a rename arrive together.
        if (d->pendingMoves.isEmpty() && (!batch->paths.isEmpty() || batch->overflow || !batch->incomplete.isEmpty()))
            return Wait::Changes;
    }
    return Wait::Stopped;
}

void TreeWatch::stop()
{
    // The flag is set before the wake-up, and the eventfd is never read, so it stays readable and
    // later waits stop too.
    d->stopped.store(true);
    const uint64_t one = 1;
    if (d->stopFd >= 0)
        (void)!::write(d->stopFd, &one, sizeof one);
}

int TreeWatch::watchCount() const
{
    return d->wdPath.size();
}

QString TreeWatch::errorString() const
{
    return d->error;
}

void setWatchLimitForTest(int watches)
{
    watchLimit.store(watches);
}

} // namespace TWC::Platform::DirWatch
