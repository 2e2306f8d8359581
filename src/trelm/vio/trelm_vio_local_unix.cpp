#include "trelm_vio_local.h"

#include "platform/cloudfiles/ownwalk.h"
#include "platform/fileattributes.h"
#include "vfs.h"

#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcTrelmVioLocal, "quillmere.sync.trelm.vio_local", QtInfoMsg)

namespace Attr = TWC::Platform::FileAttributes;

struct trelm_vio_handle_t
{
    DIR *dir = nullptr;
    // The folder's path as the system takes it, ending with '/'.
    QByteArray path;
    // The folder's path as the caller named it, ending with '/'.
    QByteArray named;
    // Unless the layer marked the folder, no entry has stored attributes to read.
    bool mayHoldStored = true;
};

namespace {

int64_t entrySize(const struct stat &st)
{
    // Folders have no size of their own, as on Windows.
    return S_ISDIR(st.st_mode) ? 0 : int64_t(st.st_size);
}

// The Windows attribute bits of an entry, as the platform layer defines them.
quint32 entryAttributes(const trelm_vio_handle_t &handle, const char *name, const struct stat &st)
{
    quint32 attrs = handle.mayHoldStored ? Attr::storedOfEntry(handle.path, name, st) : 0;
    if (name[0] == '.')
        attrs |= Attr::Hidden;
    if (S_ISDIR(st.st_mode))
        attrs |= Attr::Directory;
    if (S_ISLNK(st.st_mode))
        attrs |= Attr::ReparsePoint;
    else if (!(st.st_mode & S_IWUSR))
        attrs |= Attr::ReadOnly;
    if (S_ISREG(st.st_mode) && int64_t(st.st_blocks) * 512 < int64_t(st.st_size))
        attrs |= Attr::Sparse;
    return attrs;
}

ItemType classify(const struct stat &st, bool isDir, quint32 attrs)
{
    // Every reparse point here is a soft link.
    const bool isLink = attrs & Attr::ReparsePoint;
    if (isDir)
        return isLink ? ItemTypeSoftLink : ItemTypeDirectory;
    if (isLink)
        return S_ISLNK(st.st_mode) ? ItemTypeSoftLink : ItemTypeFile;
    if (attrs & Attr::Offline)
        return ItemTypeSkip;
    // FIFOs, sockets and devices stand for Windows device files.
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return ItemTypeSkip;
    return ItemTypeFile;
}

}

trelm_vio_handle_t *trelm_vio_local_opendir(const QString &name)
{
    const QByteArray path = QFile::encodeName(name);
    bool covered = false;
    const int fd = path.isEmpty() ? -1 : TWC::Platform::CloudFiles::openFolderForOwnWalk(name, &covered);
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        // A link where a folder below a sync root was is told apart: the folder is not read.
        const bool link = fd < 0 && errno == ELOOP;
        if (fd >= 0)
            ::close(fd);
        errno = link ? ELOOP : EACCES;
        return nullptr;
    }
    auto handle = new trelm_vio_handle_t;
    handle->dir = dir;
    // A folder under the client's own mount: its entries are reached
    // through the open folder, never through the mount.
    if (covered)
        handle->path = "/proc/self/fd/" + QByteArray::number(dirfd(dir)) + '/';
    else
        handle->path = path.endsWith('/') ? path : path + '/';
    handle->named = path.endsWith('/') ? path : path + '/';
    handle->mayHoldStored = Attr::folderMayHoldStored(dirfd(dir), path);
    return handle;
}

std::unique_ptr<trelm_file_stat_s> trelm_vio_local_readdir(trelm_vio_handle_t *handle, TWC::Vfs *vfs)
{
    if (!handle || !handle->dir) {
        errno = EBADF;
        return nullptr;
    }
    for (;;) {
        errno = 0;
        const struct dirent *entry = ::readdir(handle->dir);
        if (!entry) {
            if (errno == 0)
                return nullptr;
            qCWarning(lcTrelmVioLocal) << "readdir error" << errno << strerror(errno);
            errno = EACCES;
            return nullptr;
        }
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;

        // The name goes out as the folder holds it; discovery reports names
        // that are not UTF-8 instead of the reader mangling them.
        auto fileStat = std::make_unique<trelm_file_stat_s>();
        fileStat->path = QByteArray(name);

        trelm_vio_local_entry_data data;
        data.folder = handle->named.constData();
        data.name = name;
        if (::fstatat(dirfd(handle->dir), name, &data.stat, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since the listing, or not ours to look at: discovery drops it.
            const int err = errno;
            fileStat->type = ItemTypeSkip;
            errno = err;
            return fileStat;
        }
        data.attributes = entryAttributes(*handle, name, data.stat);

        const bool isDir = S_ISDIR(data.stat.st_mode);
        if (!vfs || !vfs->statTypeVirtualFile(fileStat.get(), &data))
            fileStat->type = classify(data.stat, isDir, data.attributes);
        if (data.attributes & Attr::Hidden)
            fileStat->hidden = true;

        fileStat->size = entrySize(data.stat);
        fileStat->modtime = int64_t(data.stat.st_mtim.tv_sec);
        fileStat->inode = uint64_t(data.stat.st_ino);
        fileStat->device = uint64_t(data.stat.st_dev);
        return fileStat;
    }
}

int trelm_vio_local_closedir(trelm_vio_handle_t *handle)
{
    if (!handle) {
        errno = EBADF;
        return -1;
    }
    const int rc = handle->dir ? ::closedir(handle->dir) : -1;
    delete handle;
    if (rc != 0) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

int trelm_vio_local_stat(const QString &uri, trelm_file_stat_s *buf)
{
    const QByteArray path = QFile::encodeName(uri);
    struct stat st;
    if (path.isEmpty() || ::lstat(path.constData(), &st) != 0) {
        const int err = path.isEmpty() ? ENOENT : errno;
        qCCritical(lcTrelmVioLocal) << "lstat failed on" << uri << strerror(err);
        errno = err;
        return -1;
    }
    buf->inode = uint64_t(st.st_ino);
    buf->device = uint64_t(st.st_dev);
    buf->size = entrySize(st);
    buf->modtime = int64_t(st.st_mtim.tv_sec);
    return 0;
}

int64_t trelm_vio_local_birthtime(const QString &uri)
{
    const QByteArray path = QFile::encodeName(uri);
    struct statx stx;
    if (path.isEmpty() || ::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &stx) != 0
        || !(stx.stx_mask & STATX_BTIME))
        return 0;
    return int64_t(stx.stx_btime.tv_sec) * 1000 + stx.stx_btime.tv_nsec / 1000000;
}
