/*
 * Answers which kind of file system holds a path by mapping the type number from statfs to a name
 * and a remote flag. An answer stored by a test comes first and skips even the check for an
 * absolute path.
 */
#include "volume.h"
#include "platformlog.h"

#include <QDir>
#include <QFile>
#include <QMutex>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstring>
#include <sys/vfs.h>

namespace TWC::Platform::Volume {

namespace {
    QMutex overrideMutex;
    std::optional<Info> testOverride;

    // statfs f_type magic numbers (linux/magic.h and file system sources).
    constexpr quint32 msdosMagic = 0x4d44;
    constexpr quint32 exfatMagic = 0x2011bab0;
    constexpr quint32 remoteMagics[] = {
        0x6969, // nfs
        0x517b, // smb
        0xff534d42, // cifs
        0xfe534d42, // smb2
        0x65735546, // fuse
        0x73757245, // coda
        0x5346414f, // afs
        0x01021997, // 9p
        0x00c36400, // ceph
        0x564c, // ncp
    };
}

std::optional<Info> info(const QString &path)
{
    {
        QMutexLocker lock(&overrideMutex);
        if (testOverride)
            return testOverride;
    }
    if (!path.startsWith(QLatin1Char('/')))
        return std::nullopt;

    QString probe = QDir::cleanPath(path);
    struct statfs fs;
    // A missing path fails with ENOENT, so the probe climbs one level at a time, from /a/b/c to
    // /a/b to /a, until statfs succeeds. Another error, or a failure at the root, ends the search.
    while (::statfs(QFile::encodeName(probe).constData(), &fs) != 0) {
        if (errno != ENOENT || probe == QLatin1String("/")) {
            qCWarning(lcPlatform) << "statfs failed for" << path << ":" << strerror(errno);
            return std::nullopt;
        }
        probe = QDir::cleanPath(probe + QLatin1String("/.."));
    }

    // f_type can be a signed type, so the cast makes a number with the top bit set, such as
    // 0xff534d42, compare equal to its table entry.
    const auto type = quint32(fs.f_type);
    Info result;
    result.fileSystemName = type == msdosMagic ? QStringLiteral("FAT32")
        : type == exfatMagic                   ? QStringLiteral("exFAT")
                                               : QStringLiteral("NTFS");
    result.remote = std::find(std::begin(remoteMagics), std::end(remoteMagics), type) != std::end(remoteMagics);
    return result;
}

void setOverrideForTest(const std::optional<Info> &info)
{
    QMutexLocker lock(&overrideMutex);
    testOverride = info;
}

} // namespace TWC::Platform::Volume
