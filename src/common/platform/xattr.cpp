/*
 * Reads, writes and removes attributes through the system calls, and falls back to a table in
 * memory when the file system has none, the entry is neither a file nor a folder, or a test asks
 * for it. The getters differ in how they get the stat data and make the call, then share
 * readValue; set and remove share change. Table entries are keyed by device and inode, not by
 * path, so they survive a rename and serve all hard links of a file. One mutex guards the table,
 * the warned devices and the aliases.
 */
#include "xattr.h"
#include "platformlog.h"
#include "confinedpath.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QSet>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace TWC {
Q_LOGGING_CATEGORY(lcPlatform, "quillmere.sync.platform", QtInfoMsg)
}

namespace TWC::Platform::Xattr {

namespace {
    struct Inode
    {
        dev_t dev;
        ino_t ino;
        bool operator==(const Inode &o) const { return dev == o.dev && ino == o.ino; }
    };
    size_t qHash(const Inode &i, size_t seed = 0) { return ::qHash(quint64(i.dev), seed) ^ ::qHash(quint64(i.ino), seed); }

    // Atomic because readValue and change test it without holding the mutex.
    std::atomic<bool> forcedUnsupported { false };
    QMutex tableMutex;
    QHash<Inode, QHash<QByteArray, QByteArray>> table;
    QSet<dev_t> warnedDevices;
    // Maps a mount's own device to the device it covers. With 50 mapped to 8, inode 12 has the key
    // {8, 12} through either device, so both must show the same inode numbers. The lookup is one
    // step: an alias of an alias is not followed.
    QHash<dev_t, dev_t> deviceAliases;

    // Called with the mutex held.
    Inode keyOf(const struct stat &st) { return { deviceAliases.value(st.st_dev, st.st_dev), st.st_ino }; }

    QByteArray fullName(const char *name) { return QByteArray("user.veldora.") + name; }

    bool isUnsupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

    // Linux keeps user attributes only on files and folders; soft links and
    // special files use the table, without a warning.
    bool needsTable(const struct stat &st) { return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode); }

    // Called with the mutex held.
    void warnOnce(const QByteArray &p, const struct stat &st)
    {
        // This is the device as lstat shows it, not its alias, so a mount and the folder it covers
        // can each warn once.
        const dev_t dev = st.st_dev;
        if (needsTable(st) || warnedDevices.contains(dev))
            return;
        warnedDevices.insert(dev);
        qCWarning(lcPlatform) << "no extended attributes on the file system of" << QFile::decodeName(p) << "; keeping file attributes in memory";
    }

    // lstat describes a soft link itself, not its target, so a link gets its own table entry.
    bool lstatPath(const QByteArray &p, struct stat *st) { return !p.isEmpty() && ::lstat(p.constData(), st) == 0; }

    Status tableGet(const QByteArray &p, const struct stat &st, const QByteArray &key, QByteArray *value)
    {
        QMutexLocker lock(&tableMutex);
        warnOnce(p, st);
        // value() returns an empty hash for an unknown inode and, unlike operator[], adds nothing
        // to the table.
        const auto attrs = table.value(keyOf(st));
        const auto it = attrs.constFind(key);
        if (it == attrs.constEnd())
            return Status::NoAttribute;
        *value = *it;
        return Status::Ok;
    }

    Status tableSet(const QByteArray &p, const struct stat &st, const QByteArray &key, const QByteArray *value)
    {
        QMutexLocker lock(&tableMutex);
        warnOnce(p, st);
        // operator[] creates the entry even when the call is a removal; the isEmpty check below
        // drops it again.
        auto &attrs = table[keyOf(st)];
        if (value) {
            attrs.insert(key, *value);
            return Status::Ok;
        }
        const bool had = attrs.remove(key) > 0;
        // Removing the entry ends the life of the hash that attrs refers to, so the result was
        // taken before and attrs must not be used after.
        if (attrs.isEmpty())
            table.remove(keyOf(st));
        return had ? Status::Ok : Status::NoAttribute;
    }

    // Runs `op`; when the caller owns the file but lacks write permission
    // (a read-only file), lends itself the owner write bit for the call.
    template <typename Op>
    int withOwnerWrite(const QByteArray &p, const struct stat &st, Op op)
    {
        int rc = op();
        // The retry needs EACCES, ownership and a missing write bit together. A file of mode 0444
        // becomes 0644 for the second try and then returns to 0444.
        if (rc == 0 || errno != EACCES || st.st_uid != ::geteuid() || (st.st_mode & S_IWUSR))
            return rc;
        if (S_ISLNK(st.st_mode) || ::fchmodat(AT_FDCWD, p.constData(), (st.st_mode & 07777) | S_IWUSR, AT_SYMLINK_NOFOLLOW) != 0)
            return rc;
        rc = op();
        // Restoring the mode can overwrite errno, which the caller reads when op has failed.
        const int saved = errno;
        ::fchmodat(AT_FDCWD, p.constData(), st.st_mode & 07777, AT_SYMLINK_NOFOLLOW);
        errno = saved;
        return rc;
    }

    // `read` is getxattr on the entry, returning the length or -1 with errno.
    template <typename Read>
    Status readValue(const QByteArray &p, const struct stat &st, const QByteArray &key, QByteArray *value, Read read)
    {
        if (forcedUnsupported || needsTable(st))
            return tableGet(p, st, key, value);
        // Most values should fit the first buffer. On ERANGE it grows fourfold, 256, 1024, 4096,
        // 16384, 65536, and an ERANGE at 65536 is reported as a failure.
        QByteArray buf(256, Qt::Uninitialized);
        for (;;) {
            const ssize_t n = read(key.constData(), buf.data(), size_t(buf.size()));
            if (n >= 0) {
                buf.truncate(int(n));
                *value = buf;
                return Status::Ok;
            }
            // Copied at once, because later calls, logging among them, may change errno.
            const int err = errno;
            if (err == ERANGE && buf.size() < 65536) {
                buf.resize(buf.size() * 4);
                continue;
            }
            if (err == ENODATA)
                return Status::NoAttribute;
            if (isUnsupported(err))
                return tableGet(p, st, key, value);
            if (err == ENOENT)
                return Status::NoPath;
            qCWarning(lcPlatform) << "reading the attribute" << key << "of" << QFile::decodeName(p) << "failed:" << strerror(err);
            return Status::Failed;
        }
    }
}

Status get(const QString &path, const char *name, QByteArray *value)
{
    const QByteArray p = QFile::encodeName(path);
    struct stat st;
    if (!lstatPath(p, &st))
        return Status::NoPath;
    return readValue(p, st, fullName(name), value, [&](const char *key, char *buf, size_t size) {
        return ::lgetxattr(p.constData(), key, buf, size);
    });
}

// Since st comes from the caller, a stale one would pick the wrong table entry; the system call
// itself goes by the path.
Status getEntry(const QByteArray &folderPath, const char *entryName, const struct stat &st, const char *name, QByteArray *value)
{
    QByteArray p = folderPath;
    if (!p.endsWith('/'))
        p += '/';
    p += entryName;
    return readValue(p, st, fullName(name), value, [&](const char *key, char *buf, size_t size) {
        return ::lgetxattr(p.constData(), key, buf, size);
    });
}

Status getOpen(int fd, const QByteArray &path, const char *name, QByteArray *value)
{
    struct stat st;
    // A descriptor that is not open counts as a missing path; other fstat errors are failures.
    if (::fstat(fd, &st) != 0)
        return errno == EBADF ? Status::NoPath : Status::Failed;
    return readValue(path, st, fullName(name), value, [&](const char *key, char *buf, size_t size) {
        return ::fgetxattr(fd, key, buf, size);
    });
}

// A null value removes the attribute, any other value stores it.
static Status change(const QString &path, const char *name, const QByteArray *value)
{
    // Below a sync root the entry is reached without passing a link.
    const ConfinedPath::Place place(ConfinedPath::rootOf(path), path);
    if (!place.valid()) {
        qCInfo(lcPlatform).noquote() << place.error();
        return Status::NoPath;
    }
    const QByteArray p = place.systemName();
    // The system calls use p, while this is the caller's path, needed for the table's warning.
    const QByteArray shown = QFile::encodeName(path);
    struct stat st;
    if (!lstatPath(p, &st))
        return Status::NoPath;
    const QByteArray key = fullName(name);
    if (forcedUnsupported || needsTable(st))
        return tableSet(shown, st, key, value);

    // lsetxattr with flags 0 both creates an attribute and replaces an existing one. Like
    // lremovexattr, it does not follow a soft link in the last part of the path.
    const int rc = withOwnerWrite(p, st, [&] {
        return value ? ::lsetxattr(p.constData(), key.constData(), value->constData(), size_t(value->size()), 0)
                     : ::lremovexattr(p.constData(), key.constData());
    });
    if (rc == 0)
        return Status::Ok;
    const int err = errno;
    if (err == ENODATA)
        return Status::NoAttribute;
    // The same fallback as in readValue, so a value stored in the table here is found there by the
    // next read.
    if (isUnsupported(err))
        return tableSet(shown, st, key, value);
    if (err == ENOENT)
        return Status::NoPath;
    qCWarning(lcPlatform) << "writing the attribute" << key << "of" << path << "failed:" << strerror(err);
    return Status::Failed;
}

Status set(const QString &path, const char *name, const QByteArray &value)
{
    return change(path, name, &value);
}

Status remove(const QString &path, const char *name)
{
    return change(path, name, nullptr);
}

void forget(const QString &path)
{
    struct stat st;
    // Another hard link keeps the attributes.
    if (!lstatPath(QFile::encodeName(path), &st) || st.st_nlink > 1)
        return;
    QMutexLocker lock(&tableMutex);
    // The file system may give a freed inode number to a new file, which would then inherit these
    // attributes.
    table.remove(keyOf(st));
}

// Works without a path, so it can also serve an entry that has already been unlinked, as long as
// st is at hand.
void forgetStat(const struct stat &st)
{
    if (st.st_nlink > 1)
        return;
    QMutexLocker lock(&tableMutex);
    table.remove(keyOf(st));
}

void setDeviceAlias(dev_t shown, dev_t covered)
{
    QMutexLocker lock(&tableMutex);
    // Table entries already stored under the shown device are not moved, so the alias has to be
    // set before attributes are kept for that mount.
    deviceAliases.insert(shown, covered);
}

void removeDeviceAlias(dev_t shown)
{
    QMutexLocker lock(&tableMutex);
    deviceAliases.remove(shown);
}

void setUnsupportedForTest(bool unsupported)
{
    forcedUnsupported = unsupported;
    // Forgetting the warned devices lets each one warn again after the switch.
    QMutexLocker lock(&tableMutex);
    warnedDevices.clear();
}

} // namespace TWC::Platform::Xattr
