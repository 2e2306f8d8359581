/*
 * Probes files for record locks held by others and takes whole-file locks of its own. The probe
 * opens the file briefly and only queries, so it leaves no lock behind. ExclusiveLock uses flock
 * instead and keeps its descriptor open for as long as it holds the lock. The two kinds are
 * separate on local Linux file systems, so the probe does not see an ExclusiveLock there.
 */
#include "filelock.h"

#include <QDir>
#include <QFile>
#include <QMutex>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TWC::Platform::FileLock {

namespace {
    QMutex testMutex;
    QStringList testLocked;
}

bool isLockedByOtherProgram(const QString &path)
{
    {
        QMutexLocker lock(&testMutex);
        if (!testLocked.isEmpty() && testLocked.contains(QDir::cleanPath(path)))
            return true;
    }
    const QByteArray p = QFile::encodeName(path);
    if (p.isEmpty())
        return false;
    // Only plain files are probed: opening a device or FIFO may have effects.
    struct stat st;
    if (::stat(p.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // O_NONBLOCK keeps the open from hanging if the file was replaced by a FIFO since the stat.
    const int fd = ::open(p.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    // Asks about a write lock, which conflicts with read and write locks alike; start 0 and length
    // 0 cover the whole file.
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    // A fresh open file description holds no lock, so any conflict is someone else's.
    const bool locked = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    ::close(fd);
    return locked;
}

void setLockedPathsForTest(const QStringList &paths)
{
    QMutexLocker lock(&testMutex);
    testLocked.clear();
    for (const auto &p : paths)
        testLocked.append(QDir::cleanPath(p));
}

ExclusiveLock::~ExclusiveLock()
{
    unlock();
}

ExclusiveLock::Result ExclusiveLock::tryLock(const QString &path)
{
    // The path is not compared: an object that holds a lock must unlock before it can take another
    // file.
    if (_fd >= 0)
        return Result::Acquired;
    _error.clear();
    const QByteArray p = QFile::encodeName(path);
    const int fd = ::open(p.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
    if (fd < 0) {
        _error = QString::fromLocal8Bit(std::strerror(errno));
        return Result::Failed;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Saved first, because close() may change errno.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Result::HeldByOther;
        _error = QString::fromLocal8Bit(std::strerror(error));
        return Result::Failed;
    }
    _fd = fd;
    return Result::Acquired;
}

void ExclusiveLock::unlock()
{
    if (_fd < 0)
        return;
    // Closing the only descriptor of the open file description drops the lock.
    ::close(_fd);
    _fd = -1;
}

} // namespace TWC::Platform::FileLock
