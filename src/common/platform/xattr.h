#pragma once

#include "trelmlib.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

struct stat;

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
// For directory walks, without a further lstat: the attribute of the entry
// `entryName` of the folder `folderPath`, whose lstat the caller has in `st`.
TRELM_EXPORT Status getEntry(const QByteArray &folderPath, const char *entryName, const struct stat &st, const char *name,
    QByteArray *value);
// The attribute of an open file or folder; `path` names it in log lines.
TRELM_EXPORT Status getOpen(int fd, const QByteArray &path, const char *name, QByteArray *value);
// A mount that passes through to a folder it covers shows that folder's files
// under a device of its own: the table keeps them under the covered folder's
// device, whichever way they are reached, and keeps them when the mount goes.
TRELM_EXPORT void setDeviceAlias(dev_t shown, dev_t covered);
TRELM_EXPORT void removeDeviceAlias(dev_t shown);
// Drops the table's entries of a file that is about to go.
TRELM_EXPORT void forget(const QString &path);
// The same for the entry whose lstat (or fstat) is `st`.
TRELM_EXPORT void forgetStat(const struct stat &st);

// Test control: act as if no file system had extended attributes.
TRELM_EXPORT void setUnsupportedForTest(bool unsupported);

} // namespace TWC::Platform::Xattr
