/*
 * Supplies what local sockets and lock files between processes of one user need: a private folder,
 * a name suffix per user, a check of who is at the other end of a socket, and record locks.
 * Folders are accepted only after their owner and mode were checked. The test overrides share one
 * mutex and are looked at before the system is asked.
 */
#include "platform/localipc.h"

#include "platform/platformlog.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TWC::Platform::LocalIpc {

namespace {

std::mutex overrideMutex;
std::optional<QString> runtimeFolderOverride;
std::optional<unsigned> peerUidOverride;

bool isPrivateFolder(const QByteArray &path)
{
    struct stat st { };
    // lstat, so that a link is judged as a link and refused, wherever it points.
    if (::lstat(path.constData(), &st) != 0)
        return false;
    // No bit for group or others may be set: 0700 passes, while 0750 leaves 050 and is refused.
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// `path` as a folder of ours alone: created 0700 when missing, refused when
// it is a link, belongs to someone else or is open to others.
bool ensurePrivateFolder(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    // An existing folder is no error here, but it must still pass the check below, as someone else
    // may have created it.
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    if (isPrivateFolder(encoded))
        return true;
    qCWarning(lcPlatform) << "Refusing folder for local sockets and locks, it is not private to this user:" << path;
    return false;
}

} // namespace

QString runtimeFolder()
{
    {
        std::lock_guard<std::mutex> lock(overrideMutex);
        if (runtimeFolderOverride)
            return *runtimeFolderOverride;
    }
    const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && isPrivateFolder(xdg)) {
        const QString folder = QFile::decodeName(xdg) + QStringLiteral("/veldora");
        if (ensurePrivateFolder(folder))
            return folder;
    }
    // The temporary folder is shared between users, so the user id is part of the name, as in
    // "veldora-1000".
    const QString folder = QDir::tempPath() + QStringLiteral("/veldora-") + QString::number(::geteuid());
    return ensurePrivateFolder(folder) ? folder : QString();
}

QString userSuffix()
{
    // The id is written in hexadecimal: 1000 gives "-3e8".
    return QLatin1Char('-') + QString::number(::geteuid(), 16);
}

bool peerIsCurrentUser(qintptr socketDescriptor)
{
    {
        std::lock_guard<std::mutex> lock(overrideMutex);
        if (peerUidOverride)
            return *peerUidOverride == ::geteuid();
    }
    struct ucred cred { };
    socklen_t len = sizeof(cred);
    // The kernel supplies these credentials, not the peer's own messages. If they cannot be read,
    // the peer counts as foreign.
    if (::getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::geteuid();
}

bool lockRecord(int fd, bool exclusive, bool wait, int *error)
{
    // Start and length stay zero, which covers the whole file however far it grows.
    struct flock fl { };
    fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    int rc;
    do {
        // Open-file-description locks belong to the open file, so two opens within one process
        // conflict as well. A wait interrupted by a signal is started again.
        rc = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && error)
        *error = errno;
    return rc == 0;
}

bool unlockRecord(int fd)
{
    struct flock fl { };
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

bool isSameFile(int fd, const QString &path)
{
    struct stat open { };
    struct stat named { };
    if (::fstat(fd, &open) != 0 || ::stat(QFile::encodeName(path).constData(), &named) != 0)
        return false;
    // Device and inode together identify a file, so a path that was deleted and created again
    // while `fd` stayed open is told apart.
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

void setRuntimeFolderForTest(const std::optional<QString> &folder)
{
    std::lock_guard<std::mutex> lock(overrideMutex);
    runtimeFolderOverride = folder;
}

void setPeerUidForTest(std::optional<unsigned> uid)
{
    std::lock_guard<std::mutex> lock(overrideMutex);
    peerUidOverride = uid;
}

} // namespace TWC::Platform::LocalIpc
