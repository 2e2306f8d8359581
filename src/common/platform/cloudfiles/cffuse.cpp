// The FUSE side: a connected sync root is mounted over its own folder, with
// that folder held open underneath, so that every program's access goes
// through here. Each operation passes straight through to the covered folder;
// only reads of dehydrated data wait for a fetch. See README.md.
#define FUSE_USE_VERSION 312
#include "cfcore_p.h"
#include "ownwalk.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <mutex>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace TWC::Platform::CloudFiles {

namespace {
constexpr const char fsName[] = "veldora-cloudfiles";
constexpr const char stateAttribute[] = "user.veldora.cfstate";

struct OpenFile;

struct Mount {
    QString root;
    int rootFd = -1;
    dev_t device = 0;
    DWORD flags = 0;
    struct fuse *fuse = nullptr;
    std::thread loop;
    // Files still open when the mount goes get no release: they are closed and freed with it.
    std::mutex openMutex;
    std::set<OpenFile *> openFiles;
};

struct OpenFile {
    int fd = -1;
    // Set while the file may still need a fetch before it can be read.
    bool maybeDehydrated = false;
    // The fetch this open file asked for; it goes when the last file that
    // asked for it is closed unfinished (the reader gave up or was killed).
    std::shared_ptr<Transfer> fetch;
};

Mount &mount()
{
    return *static_cast<Mount *>(fuse_get_context()->private_data);
}

const char *rel(const char *path)
{
    return path[1] ? path + 1 : ".";
}

QString fullPath(const char *path)
{
    return mount().root + (path[1] ? QFile::decodeName(path) : QString());
}

QByteArray backingName(const char *path)
{
    return "/proc/self/fd/" + QByteArray::number(mount().rootFd) + (path[1] ? QByteArray(path) : QByteArray());
}

int err(int rc)
{
    return rc < 0 ? -errno : rc;
}

OpenFile *openFile(fuse_file_info *fi)
{
    return reinterpret_cast<OpenFile *>(fi->fh);
}

// The process of a requesting thread, and its program.
quint32 processOf(pid_t tid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(tid));
    if (status.open(QIODevice::ReadOnly)) {
        while (!status.atEnd()) {
            const QByteArray line = status.readLine();
            if (line.startsWith("Tgid:"))
                return line.mid(5).trimmed().toUInt();
        }
    }
    return quint32(tid);
}

// Whether a reader is gone or going: ended, a zombie, or killed while it
// waits here (the kernel holds a killed reader until its request is answered).
bool isGone(pid_t tid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(tid));
    if (!status.open(QIODevice::ReadOnly))
        return true;
    constexpr quint64 sigkill = quint64(1) << (SIGKILL - 1);
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("State:") && (line.contains("zombie") || line.contains("dead")))
            return true;
        if ((line.startsWith("SigPnd:") || line.startsWith("ShdPnd:"))
            && (line.mid(7).trimmed().toULongLong(nullptr, 16) & sigkill))
            return true;
    }
    return false;
}

QString programOf(quint32 pid)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
}

bool dehydrated(const QString &path, const struct stat &st)
{
    PlaceholderState state;
    return State::read(path, st, &state) == State::Status::Ok && state.placeholder && state.dehydrated;
}

void clearDehydrated(const QString &path)
{
    struct stat st;
    PlaceholderState state;
    const auto place = placeOf(path);
    if (place.valid() && ::fstatat(place.folder(), place.name().constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
        && State::read(path, st, &state) == State::Status::Ok && state.dehydrated) {
        state.dehydrated = false;
        State::write(path, st, state);
    }
}

// Waits until [offset, offset + size) of a dehydrated file is here. An
// open file that holds the fetch cancels it when it is closed; without
// one, the fetch goes when its reader does.
// Waits for [offset, end) of a fetch; a reader that goes cancels it when
// nobody else wants it.
int waitForRange(const std::shared_ptr<Transfer> &t, qint64 offset, qint64 end, pid_t tid, bool joined)
{
    bool interrupted = false;
    if (joined) {
        std::lock_guard<std::mutex> lock(coreMutex());
        ++t->waiters;
    }
    const bool ok = waitFor(t, offset, end, [&] { return interrupted = isGone(tid); });
    bool unwanted = false;
    {
        std::lock_guard<std::mutex> lock(coreMutex());
        unwanted = --t->waiters == 0 && t->holders == 0;
    }
    if (ok)
        return 0;
    if (interrupted && unwanted)
        cancelTransfer(t->key);
    return interrupted ? -EINTR : -EIO;
}

int ensureData(const char *path, int fd, off_t offset, size_t size, OpenFile *holder)
{
    const pid_t tid = fuse_get_context()->pid;
    if (holder && holder->fetch) {
        // The fetch this file asked for: only its range is waited for.
        const auto t = holder->fetch;
        const qint64 end = std::min<qint64>(offset + qint64(size), t->fileSize);
        if (offset >= end)
            return 0;
        const int rc = waitForRange(t, offset, end, tid, true);
        if (rc == 0 || t->phase != Transfer::Phase::Failed) {
            std::lock_guard<std::mutex> lock(coreMutex());
            if (t->phase == Transfer::Phase::Done && t->covers(0, t->fileSize))
                holder->maybeDehydrated = false;
            return rc;
        }
        // Failed or cancelled: a later read may ask again.
        std::lock_guard<std::mutex> lock(coreMutex());
        --t->holders;
        holder->fetch.reset();
        return rc;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return -errno;
    const qint64 end = std::min<qint64>(offset + qint64(size), st.st_size);
    if (offset >= end && st.st_size > 0)
        return 0;
    const QString full = fullPath(path);
    if (!dehydrated(full, st)) {
        if (holder)
            holder->maybeDehydrated = false;
        return 0;
    }
    const quint32 pid = processOf(tid);
    // The client's own I/O must never wait for itself.
    if (pid == quint32(::getpid()) && (mount().flags & CF_CONNECT_FLAG_BLOCK_SELF_IMPLICIT_HYDRATION))
        return -EIO;
    HRESULT error = S_OK;
    // Whole files are fetched (full hydration); readers of one file share it.
    const auto t = startFetch({ full, 0, st.st_size, pid, programOf(pid) }, &error);
    if (!t)
        return FAILED(error) ? -EIO : 0;
    if (holder) {
        std::lock_guard<std::mutex> lock(coreMutex());
        ++t->holders;
        holder->fetch = t;
    }
    return waitForRange(t, offset, end, tid, false);
}

void *opInit(fuse_conn_info *, fuse_config *cfg)
{
    cfg->use_ino = 1;
    cfg->readdir_ino = 1;
    cfg->entry_timeout = 60.0;
    cfg->attr_timeout = 60.0;
    cfg->negative_timeout = 0;
    // No interrupt signals to the workers: a reader that goes is seen
    // by its process ending and its file closing.
    cfg->intr = 0;
    // Open files that are removed go at once, never as ".fuse_hidden" names.
    cfg->hard_remove = 1;
    return fuse_get_context()->private_data;
}

int opGetattr(const char *path, struct stat *st, fuse_file_info *fi)
{
    if (fi)
        return err(::fstat(openFile(fi)->fd, st));
    return err(::fstatat(mount().rootFd, rel(path), st, AT_SYMLINK_NOFOLLOW));
}

int opReadlink(const char *path, char *buf, size_t size)
{
    const ssize_t n = ::readlinkat(mount().rootFd, rel(path), buf, size - 1);
    if (n < 0)
        return -errno;
    buf[n] = 0;
    return 0;
}

int opMkdir(const char *path, mode_t mode)
{
    return err(::mkdirat(mount().rootFd, rel(path), mode));
}
int opUnlink(const char *path)
{
    return err(::unlinkat(mount().rootFd, rel(path), 0));
}
// Removes what a killed run left of placeholders it was creating in the folder.
void removeCreationTemporaries(const char *path)
{
    const int fd = ::openat(mount().rootFd, rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    DIR *dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    while (const dirent *e = ::readdir(dir)) {
        if (isCreationTemporary(QFile::decodeName(e->d_name)) && ::unlinkat(fd, e->d_name, 0) != 0
            && (errno == EISDIR || errno == EPERM))
            ::unlinkat(fd, e->d_name, AT_REMOVEDIR);
    }
    ::closedir(dir);
}

int opRmdir(const char *path)
{
    int rc = ::unlinkat(mount().rootFd, rel(path), AT_REMOVEDIR);
    // The listings hide those leftovers: they must not keep a folder that looks empty.
    if (rc != 0 && errno == ENOTEMPTY) {
        removeCreationTemporaries(path);
        rc = ::unlinkat(mount().rootFd, rel(path), AT_REMOVEDIR);
    }
    return err(rc);
}
int opSymlink(const char *target, const char *path)
{
    return err(::symlinkat(target, mount().rootFd, rel(path)));
}

int opRename(const char *from, const char *to, unsigned int flags)
{
    return err(::renameat2(mount().rootFd, rel(from), mount().rootFd, rel(to), flags));
}

int opLink(const char *from, const char *to)
{
    return err(::linkat(mount().rootFd, rel(from), mount().rootFd, rel(to), 0));
}

int opChmod(const char *path, mode_t mode, fuse_file_info *fi)
{
    if (fi)
        return err(::fchmod(openFile(fi)->fd, mode));
    return err(::fchmodat(mount().rootFd, rel(path), mode, 0));
}

int opChown(const char *path, uid_t uid, gid_t gid, fuse_file_info *fi)
{
    if (fi)
        return err(::fchown(openFile(fi)->fd, uid, gid));
    return err(::fchownat(mount().rootFd, rel(path), uid, gid, AT_SYMLINK_NOFOLLOW));
}

int opTruncate(const char *path, off_t size, fuse_file_info *fi)
{
    int fd = fi ? openFile(fi)->fd : ::openat(mount().rootFd, rel(path), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -errno;
    // Data that is kept must be here first; cutting it all needs none.
    int rc = size > 0 ? ensureData(path, fd, 0, size_t(size), nullptr) : 0;
    if (rc == 0)
        rc = err(::ftruncate(fd, size));
    if (rc == 0)
        clearDehydrated(fullPath(path));
    if (!fi)
        ::close(fd);
    return rc;
}

int openWith(const char *path, fuse_file_info *fi, int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return -e;
    }
    auto *file = new OpenFile { fd, S_ISREG(st.st_mode) && dehydrated(fullPath(path), st), {} };
    if (file->maybeDehydrated && (fi->flags & O_ACCMODE) != O_RDONLY) {
        // A writer works on the real content.
        const int rc = (fi->flags & O_TRUNC) ? 0 : ensureData(path, fd, 0, size_t(st.st_size), nullptr);
        if (rc != 0) {
            ::close(fd);
            delete file;
            return rc;
        }
        clearDehydrated(fullPath(path));
        file->maybeDehydrated = false;
    }
    // Dehydrated data is never cached; hydrated files keep their pages,
    // which the emulation drops whenever it changes a file.
    fi->direct_io = file->maybeDehydrated;
    fi->keep_cache = !file->maybeDehydrated;
    fi->fh = reinterpret_cast<uint64_t>(file);
    std::lock_guard<std::mutex> lock(mount().openMutex);
    mount().openFiles.insert(file);
    return 0;
}

int opOpen(const char *path, fuse_file_info *fi)
{
    const int fd = ::openat(mount().rootFd, rel(path), (fi->flags & ~O_NOFOLLOW) | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    return openWith(path, fi, fd);
}

int opCreate(const char *path, mode_t mode, fuse_file_info *fi)
{
    const int fd = ::openat(mount().rootFd, rel(path), fi->flags | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0)
        return -errno;
    return openWith(path, fi, fd);
}

int opReadBuf(const char *path, fuse_bufvec **bufp, size_t size, off_t offset, fuse_file_info *fi)
{
    OpenFile *file = openFile(fi);
    if (file->maybeDehydrated) {
        if (const int rc = ensureData(path, file->fd, offset, size, file); rc != 0)
            return rc;
    }
    auto *vec = static_cast<fuse_bufvec *>(std::malloc(sizeof(fuse_bufvec)));
    if (!vec)
        return -ENOMEM;
    *vec = FUSE_BUFVEC_INIT(size);
    vec->buf[0].flags = fuse_buf_flags(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    vec->buf[0].fd = file->fd;
    vec->buf[0].pos = offset;
    *bufp = vec;
    return 0;
}

int opWriteBuf(const char *, fuse_bufvec *buf, off_t offset, fuse_file_info *fi)
{
    fuse_bufvec dst = FUSE_BUFVEC_INIT(fuse_buf_size(buf));
    dst.buf[0].flags = fuse_buf_flags(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    dst.buf[0].fd = openFile(fi)->fd;
    dst.buf[0].pos = offset;
    return int(fuse_buf_copy(&dst, buf, FUSE_BUF_SPLICE_NONBLOCK));
}

int opStatfs(const char *, struct statvfs *st)
{
    return err(::fstatvfs(mount().rootFd, st));
}
int opFlush(const char *, fuse_file_info *)
{
    return 0;
}

int opRelease(const char *, fuse_file_info *fi)
{
    OpenFile *file = openFile(fi);
    {
        std::lock_guard<std::mutex> lock(mount().openMutex);
        mount().openFiles.erase(file);
    }
    ::close(file->fd);
    if (file->fetch) {
        bool unwanted = false;
        {
            std::lock_guard<std::mutex> lock(coreMutex());
            unwanted = --file->fetch->holders == 0 && file->fetch->waiters == 0
                && file->fetch->phase == Transfer::Phase::Pending;
        }
        if (unwanted)
            cancelTransfer(file->fetch->key);
    }
    delete file;
    return 0;
}

int opFsync(const char *, int datasync, fuse_file_info *fi)
{
    return err(datasync ? ::fdatasync(openFile(fi)->fd) : ::fsync(openFile(fi)->fd));
}

// An open folder and where its listing stands, so that the listing is
// handed out in pieces with offsets (which lets the kernel keep the
// attributes that come with each entry).
struct OpenDir {
    DIR *dir = nullptr;
    dirent *entry = nullptr;
    off_t offset = 0;
};

int opOpendir(const char *path, fuse_file_info *fi)
{
    const int fd = ::openat(mount().rootFd, rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        const int e = errno;
        ::close(fd);
        return -e;
    }
    fi->fh = reinterpret_cast<uint64_t>(new OpenDir { dir, nullptr, 0 });
    // The kernel keeps listings until a change through the mount, or the
    // emulation's invalidation, drops them: a walk of a folder that did
    // not change costs no listing.
    fi->cache_readdir = 1;
    fi->keep_cache = 1;
    return 0;
}

int opReaddir(
    const char *, void *buf, fuse_fill_dir_t filler, off_t offset, fuse_file_info *fi, fuse_readdir_flags flags)
{
    auto *d = reinterpret_cast<OpenDir *>(fi->fh);
    if (offset != d->offset) {
        ::seekdir(d->dir, offset);
        d->entry = nullptr;
        d->offset = offset;
    }
    const bool plus = flags & FUSE_READDIR_PLUS;
    for (;;) {
        if (!d->entry && !(d->entry = ::readdir(d->dir)))
            break;
        // Items the emulation is still creating are not shown before they have their names.
        if (d->entry->d_name[0] == '.' && isCreationTemporary(QFile::decodeName(d->entry->d_name))) {
            d->entry = nullptr;
            d->offset = ::telldir(d->dir);
            continue;
        }
        struct stat st = {};
        fuse_fill_dir_flags fill = fuse_fill_dir_flags(0);
        if (plus && std::strcmp(d->entry->d_name, "..") != 0
            && ::fstatat(::dirfd(d->dir), d->entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            fill = FUSE_FILL_DIR_PLUS;
        } else {
            st.st_ino = d->entry->d_ino;
            st.st_mode = DTTOIF(d->entry->d_type);
        }
        const off_t next = ::telldir(d->dir);
        if (filler(buf, d->entry->d_name, &st, next, fill))
            break;
        d->entry = nullptr;
        d->offset = next;
    }
    return 0;
}

int opReleasedir(const char *, fuse_file_info *fi)
{
    auto *d = reinterpret_cast<OpenDir *>(fi->fh);
    ::closedir(d->dir);
    delete d;
    return 0;
}

int opUtimens(const char *path, const struct timespec tv[2], fuse_file_info *fi)
{
    if (fi)
        return err(::futimens(openFile(fi)->fd, tv));
    return err(::utimensat(mount().rootFd, rel(path), tv, AT_SYMLINK_NOFOLLOW));
}

// The placeholder state is the emulation's own: other programs neither see
// nor change it.
bool isState(const char *name)
{
    return std::strcmp(name, stateAttribute) == 0;
}

int opSetxattr(const char *path, const char *name, const char *value, size_t size, int flags)
{
    if (isState(name))
        return -EPERM;
    return err(::lsetxattr(backingName(path).constData(), name, value, size, flags));
}

int opGetxattr(const char *path, const char *name, char *value, size_t size)
{
    if (isState(name))
        return -ENODATA;
    return int(err(int(::lgetxattr(backingName(path).constData(), name, value, size))));
}

int opListxattr(const char *path, char *list, size_t size)
{
    char all[65536];
    const ssize_t n = ::llistxattr(backingName(path).constData(), all, sizeof all);
    if (n < 0)
        return -errno;
    size_t out = 0;
    for (ssize_t i = 0; i < n;) {
        const size_t len = std::strlen(all + i) + 1;
        if (!isState(all + i)) {
            if (size) {
                if (out + len > size)
                    return -ERANGE;
                std::memcpy(list + out, all + i, len);
            }
            out += len;
        }
        i += ssize_t(len);
    }
    return int(out);
}

int opRemovexattr(const char *path, const char *name)
{
    if (isState(name))
        return -EPERM;
    return err(::lremovexattr(backingName(path).constData(), name));
}

fuse_operations makeOperations()
{
    fuse_operations ops = {};
    ops.init = opInit;
    ops.getattr = opGetattr;
    ops.readlink = opReadlink;
    ops.mkdir = opMkdir;
    ops.unlink = opUnlink;
    ops.rmdir = opRmdir;
    ops.symlink = opSymlink;
    ops.rename = opRename;
    ops.link = opLink;
    ops.chmod = opChmod;
    ops.chown = opChown;
    ops.truncate = opTruncate;
    ops.open = opOpen;
    ops.create = opCreate;
    ops.read_buf = opReadBuf;
    ops.write_buf = opWriteBuf;
    ops.statfs = opStatfs;
    ops.flush = opFlush;
    ops.release = opRelease;
    ops.fsync = opFsync;
    ops.opendir = opOpendir;
    ops.readdir = opReaddir;
    ops.releasedir = opReleasedir;
    ops.utimens = opUtimens;
    ops.setxattr = opSetxattr;
    ops.getxattr = opGetxattr;
    ops.listxattr = opListxattr;
    ops.removexattr = opRemovexattr;
    return ops;
}

const fuse_operations operations = makeOperations();

QString unescapeMountField(const QByteArray &field)
{
    QByteArray out;
    for (int i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            out += char(field.mid(i + 1, 3).toInt(nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return QFile::decodeName(out);
}

// The device of the mount of ours that sits on `root` (in this mount
// namespace), read without asking the mount itself; 0 when there is none.
dev_t ourMountOn(const QString &root)
{
    QFile info(QStringLiteral("/proc/self/mountinfo"));
    if (!info.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : info.readAll().split('\n')) {
        const int dash = line.indexOf(" - ");
        if (dash < 0)
            continue;
        const QList<QByteArray> fields = line.left(dash).split(' ');
        const QList<QByteArray> tail = line.mid(dash + 3).split(' ');
        if (fields.size() < 5 || tail.size() < 2)
            continue;
        if (unescapeMountField(fields[4]) == root && tail[0].startsWith("fuse") && tail[1] == fsName) {
            const QList<QByteArray> device = fields[2].split(':');
            return device.size() == 2 ? makedev(device[0].toUInt(), device[1].toUInt()) : 0;
        }
    }
    return 0;
}
} // namespace

struct FuseMount::Private : Mount { };

bool TestControl::fuseUsable(QString *why)
{
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        *why = QStringLiteral("/dev/fuse cannot be opened: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    if (::geteuid() != 0 && QStandardPaths::findExecutable(QStringLiteral("fusermount3")).isEmpty()) {
        *why = QStringLiteral("fusermount3 is not installed");
        return false;
    }
    return true;
}

bool FuseMount::clearStale(const QString &root)
{
    if (!ourMountOn(root))
        return true;
    struct stat st;
    if (::stat(QFile::encodeName(root).constData(), &st) == 0 || errno != ENOTCONN)
        return false; // still served, by another process
    qCInfo(lcCloudFiles) << "clearing the mount left over" << root << "by a process that has gone";
    if (::geteuid() == 0)
        ::umount2(QFile::encodeName(root).constData(), MNT_DETACH);
    else
        QProcess::execute(
            QStringLiteral("fusermount3"), { QStringLiteral("-u"), QStringLiteral("-z"), QStringLiteral("--"), root });
    return !ourMountOn(root);
}

std::unique_ptr<FuseMount> FuseMount::mount(const QString &root, DWORD connectFlags, QString *why)
{
    if (!TestControl::fuseUsable(why))
        return {};
    std::unique_ptr<FuseMount> m(new FuseMount);
    m->d = std::make_unique<Private>();
    auto &d = *m->d;
    d.root = root;
    d.flags = connectFlags;
    // Held open before the mount covers it: the emulation's way underneath.
    d.rootFd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d.rootFd < 0) {
        *why = QString::fromLocal8Bit(strerror(errno));
        return {};
    }
    const QByteArray options = QByteArray("fsname=") + fsName + ",subtype=" + fsName + ",default_permissions";
    const char *argv[] = { fsName, "-o", options.constData(), nullptr };
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char **>(argv));
    d.fuse = fuse_new(&args, &operations, sizeof operations, &d);
    fuse_opt_free_args(&args);
    if (!d.fuse) {
        *why = QStringLiteral("the FUSE session could not be set up");
        ::close(d.rootFd);
        return {};
    }
    if (fuse_mount(d.fuse, QFile::encodeName(root).constData()) != 0) {
        *why = QStringLiteral("mounting over %1 failed").arg(root);
        fuse_destroy(d.fuse);
        ::close(d.rootFd);
        return {};
    }
    struct fuse *fuse = d.fuse;
    d.loop = std::thread([fuse] {
        fuse_loop_config *config = fuse_loop_cfg_create();
        // Enough workers that programs blocked in fetches do not hold up the
        // client's own I/O.
        fuse_loop_cfg_set_max_threads(config, 64);
        fuse_loop_cfg_set_idle_threads(config, 8);
        fuse_loop_mt(fuse, config);
        fuse_loop_cfg_destroy(config);
    });
    // Not by a stat through the mount: its answer would stay cached, and a
    // mount left by this process could then not be told from a live one.
    d.device = ourMountOn(root);
    qCInfo(lcCloudFiles) << "serving" << root << "through FUSE";
    return m;
}

FuseMount::~FuseMount()
{
    if (!d)
        return;
    fuse_exit(d->fuse);
    fuse_unmount(d->fuse);
    if (d->loop.joinable())
        d->loop.join();
    fuse_destroy(d->fuse);
    for (OpenFile *file : d->openFiles) {
        ::close(file->fd);
        delete file;
    }
    ::close(d->rootFd);
    qCInfo(lcCloudFiles) << "stopped serving" << d->root << "through FUSE";
}

void FuseMount::invalidate(const QString &path)
{
    const QByteArray p = path.isEmpty() ? QByteArray("/") : QFile::encodeName(path);
    fuse_invalidate_path(d->fuse, p.constData());
}

int FuseMount::rootFd() const
{
    return d->rootFd;
}

dev_t FuseMount::device() const
{
    return d->device;
}

} // namespace TWC::Platform::CloudFiles
