/*
 * Answers how much space is free on a volume by asking statvfs, unless a test has forced an
 * answer.
 */
#include "diskspace.h"
#include "platformlog.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/statvfs.h>

namespace TWC::Platform::DiskSpace {

namespace {
    // Differs from -1, so that a test can also force the failure answer.
    constexpr qint64 noOverride = -2;
    std::atomic<qint64> testBytes { noOverride };
}

qint64 freeBytes(const QString &path)
{
    // Loaded once, so the value compared is the value returned.
    const qint64 forced = testBytes;
    if (forced != noOverride)
        return forced;
    struct statvfs fs;
    const QByteArray p = QFile::encodeName(path);
    if (p.isEmpty() || ::statvfs(p.constData(), &fs) != 0) {
        qCWarning(lcPlatform) << "statvfs failed for" << path << ":" << strerror(errno);
        return -1;
    }
    // Blocks are counted in f_frsize units: 1000 blocks of 4096 bytes give 4096000. Widening first
    // avoids overflow in narrower types.
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}

void setOverrideForTest(std::optional<qint64> bytes)
{
    testBytes = bytes ? *bytes : noOverride;
}

} // namespace TWC::Platform::DiskSpace
