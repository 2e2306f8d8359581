/*
 * Supplies the default state of a directory entry and sets file times, folding the system's errors
 * into three that a caller can tell apart.
 */
#include "trelm.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

trelm_file_stat_s::trelm_file_stat_s()
    : modtime(0)
    , size(0)
    , inode(0)
    , device(0)
    , type(ItemTypeSkip)
    , hidden(false)
    , metadata_missing(false)
{
}

trelm_file_stat_s::trelm_file_stat_s(const trelm_file_stat_s &other) = default;
trelm_file_stat_s::trelm_file_stat_s(trelm_file_stat_s &&other) noexcept = default;
trelm_file_stat_s &trelm_file_stat_s::operator=(const trelm_file_stat_s &other) = default;
trelm_file_stat_s &trelm_file_stat_s::operator=(trelm_file_stat_s &&other) noexcept = default;
trelm_file_stat_s::~trelm_file_stat_s() = default;

namespace {
std::atomic<int> injectedUtimesErrno { 0 };

// The caller tells "folder missing", "not allowed" and "file missing" apart,
// and nothing finer.
int utimesErrno(int posixErrno, const QString &uri)
{
    switch (posixErrno) {
    case EACCES:
    case EPERM:
        return EACCES;
    case ENOTDIR:
        return ENOTDIR;
    case ENOENT:
        // ENOENT alone does not say which part of the path is missing, so the parent is looked up:
        // for /a/b.txt, a missing /a gives ENOTDIR, an existing one ENOENT.
        return QFileInfo(QFileInfo(uri).absolutePath()).isDir() ? ENOENT : ENOTDIR;
    default:
        return ENOENT;
    }
}
}

int c_utimes(const QString &uri, int64_t time)
{
    const QByteArray path = QFile::encodeName(uri);
    struct timespec times[2];
    times[0].tv_sec = time;
    times[0].tv_nsec = 0;
    times[1] = times[0];

    int rc;
    if (const int injected = injectedUtimesErrno.load()) {
        // An injected error goes through the same mapping as a real one, so EPERM comes out as
        // EACCES; the file's times are not touched.
        errno = injected;
        rc = -1;
    } else {
        rc = utimensat(AT_FDCWD, path.constData(), times, 0);
    }
    if (rc == 0)
        return 0;

    const int mapped = utimesErrno(errno, uri);
    // Set last, since the folder lookup in utimesErrno may itself change errno.
    errno = mapped;
    return -1;
}

void c_utimes_injectErrno(int posixErrno)
{
    injectedUtimesErrno.store(posixErrno);
}
