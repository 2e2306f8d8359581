#pragma once

#include "trelmlib.h"

#include <QIODevice>
#include <QString>

#include <functional>

class QFile;

// Writes below a root folder that never pass a symbolic link, the Linux form
// of opening every component with FILE_FLAG_OPEN_REPARSE_POINT: each folder
// below the root is opened with O_NOFOLLOW from the one above it, and the
// last step (create, mkdir, rename) works on those descriptors. A folder
// swapped for a link, to anywhere, stops the walk with an error instead of
// leading out of the root. The root itself is followed: it is the user's.
// Paths are absolute and lie below `root`; `error` (may be null) gets the
// reason of a failure.
namespace TWC::Platform::ConfinedPath {

// Whether the folder of `path` is reached from `root` without a link, now.
TRELM_EXPORT bool parentReachable(const QString &root, const QString &path, QString *error);

// Opens `file` (its name set) for writing at its end, so that nothing is cut
// before the file is known to be the right one. `mode` holds WriteOnly; with
// NewOnly the file is created and must not exist yet.
TRELM_EXPORT bool openForWriting(const QString &root, QFile *file, QIODevice::OpenMode mode, QString *error);

// Creates the missing folders of `path`, `path` itself included.
TRELM_EXPORT bool makePath(const QString &root, const QString &path, QString *error);

enum class Existing { Keep, Replace };

// Renames `from` to `to`. With `Keep` an existing `to` makes it fail.
TRELM_EXPORT bool rename(const QString &root, const QString &from, const QString &to, Existing existing,
    QString *error);

// Test control: runs once the parent folders are open, before the last step.
TRELM_EXPORT void setBeforeLastStepForTest(std::function<void()> hook);

} // namespace TWC::Platform::ConfinedPath
