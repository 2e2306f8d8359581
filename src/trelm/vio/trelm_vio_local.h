#pragma once

#include "trelm.h"
#include "trelmlib.h"

#include <QString>

#include <memory>
#include <sys/stat.h>

namespace TWC {
class Vfs;
}

struct trelm_vio_handle_t;

// The platform data of one entry that `Vfs::statTypeVirtualFile` receives as
// its untyped argument on this platform. Valid only during that call.
struct trelm_vio_local_entry_data
{
    // The entry itself, a soft link not followed (lstat).
    struct stat stat;
    // The folder as the caller named it, ending with '/', and the entry's name
    // as the directory holds it: raw bytes, NUL-terminated.
    const char *folder;
    const char *name;
    // TWC::Platform::FileAttributes bits. A plug-in may clear ReparsePoint of
    // a placeholder folder; the reader classifies by what it finds here after
    // an unclaimed call.
    quint32 attributes;
};

// Null with errno EACCES when the folder cannot be listed (missing ones too,
// so that a folder gone meanwhile is not a fatal error of the walk).
TRELM_EXPORT trelm_vio_handle_t *trelm_vio_local_opendir(const QString &name);
// The next entry, never "." or "..". Null at the end (errno 0) or on failure
// (errno set). An entry whose status cannot be read comes back as
// ItemTypeSkip with errno telling why.
TRELM_EXPORT std::unique_ptr<trelm_file_stat_s> trelm_vio_local_readdir(trelm_vio_handle_t *handle, TWC::Vfs *vfs);
// Frees the handle; -1 with errno EBADF when closing failed.
TRELM_EXPORT int trelm_vio_local_closedir(trelm_vio_handle_t *handle);
// Fills inode, size and modtime of `buf`; 0, or -1 with errno set.
TRELM_EXPORT int trelm_vio_local_stat(const QString &uri, trelm_file_stat_s *buf);
// When `uri` (a soft link not followed) came into being, in milliseconds since
// 1970-01-01 UTC; 0 when it cannot be read or the file system does not keep it.
TRELM_EXPORT int64_t trelm_vio_local_birthtime(const QString &uri);
