#pragma once

#include "trelmlib.h"

#include <QByteArray>
#include <QString>

// User extended attributes "user.veldora.<name>". Where the file system has
// none, the values live in a process-wide table keyed by device and inode.
namespace TWC::Platform::Xattr {

enum class Status {
    Ok,
    NoAttribute, // the path exists but has no such attribute
    NoPath,
    Failed,
};

TRELM_EXPORT Status get(const QString &path, const char *name, QByteArray *value);
// Also works on a file without write permission that the caller owns.
TRELM_EXPORT Status set(const QString &path, const char *name, const QByteArray &value);
TRELM_EXPORT Status remove(const QString &path, const char *name);
// Drops the table's entries of a file that is about to go.
TRELM_EXPORT void forget(const QString &path);

// Test control: act as if no file system had extended attributes.
TRELM_EXPORT void setUnsupportedForTest(bool unsupported);

} // namespace TWC::Platform::Xattr
