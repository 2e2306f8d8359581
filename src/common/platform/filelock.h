#pragma once

#include "trelmlib.h"

#include <QString>
#include <QStringList>

// Whether another program holds a lock on a file, the Linux form of a
// Windows sharing violation: a probe with an open-file-description lock
// query (F_OFD_GETLK), which sees OFD and POSIX record locks. A file we may
// not open (read-only, unreadable) is not locked.
namespace TWC::Platform::FileLock {

TRELM_EXPORT bool isLockedByOtherProgram(const QString &path);

// Test control: these paths count as locked, whatever the probe says.
TRELM_EXPORT void setLockedPathsForTest(const QStringList &paths);

// An exclusive advisory lock (flock) on a file, never waited for. The file is
// created when missing and left in place: removing it would let two holders
// lock two different files. The lock belongs to this object's open file
// description, so a second holder in the same process is refused like one in
// another process; the kernel drops it when the process ends, crash or not.
class TRELM_EXPORT ExclusiveLock
{
public:
    enum class Result {
        Acquired,
        HeldByOther,
        Failed, // the file cannot be opened or the file system takes no locks
    };

    ExclusiveLock() = default;
    ~ExclusiveLock();
    Q_DISABLE_COPY_MOVE(ExclusiveLock)

    // Acquired at once when this object holds the lock already. A link in place
    // of the file is not followed.
    Result tryLock(const QString &path);
    void unlock();
    bool isLocked() const { return _fd >= 0; }
    // Why the last tryLock failed.
    QString errorString() const { return _error; }

private:
    int _fd = -1;
    QString _error;
};

} // namespace TWC::Platform::FileLock
