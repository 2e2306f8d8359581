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

} // namespace TWC::Platform::FileLock
