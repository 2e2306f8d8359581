#include "fileattributes.h"
#include "platformlog.h"
#include "confinedpath.h"
#include "xattr.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <sys/stat.h>

namespace TWC::Platform::FileAttributes {

namespace {
    constexpr quint32 storedBits = Hidden | System | Offline;
    constexpr char attrName[] = "attributes";
    constexpr char markerName[] = "hasattrs";

    std::optional<quint32> bitsOf(Xattr::Status status, const QByteArray &value)
    {
        switch (status) {
        case Xattr::Status::Ok:
            return value.toUInt() & storedBits;
        case Xattr::Status::NoAttribute:
            return 0;
        default:
            return std::nullopt;
        }
    }

    // The stored bits, or nullopt after a read failure.
    std::optional<quint32> storedAttributes(const QString &path)
    {
        QByteArray value;
        const auto status = Xattr::get(path, attrName, &value);
        return bitsOf(status, value);
    }

    // Marks the folder that holds `path`. The marker goes first, so that no
    // entry ever has stored bits in an unmarked folder.
    bool markFolderOf(const QString &path)
    {
        const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        const int slash = absolute.lastIndexOf(QLatin1Char('/'));
        if (slash < 0 || absolute.size() == 1)
            return true; // the root folder is nobody's entry
        const QString folder = slash == 0 ? QStringLiteral("/") : absolute.left(slash);
        QByteArray value;
        if (Xattr::get(folder, markerName, &value) == Xattr::Status::Ok)
            return true;
        if (Xattr::set(folder, markerName, QByteArrayLiteral("1")) == Xattr::Status::Ok)
            return true;
        qCWarning(lcPlatform) << "cannot mark" << folder << "as holding entries with stored attributes, for" << path;
        return false;
    }
}

std::optional<quint32> get(const QString &path)
{
    struct stat st;
    const QByteArray p = QFile::encodeName(path);
    if (p.isEmpty() || ::lstat(p.constData(), &st) != 0)
        return std::nullopt;

    // An attribute that cannot be read (already logged) counts as not set.
    quint32 attrs = storedAttributes(path).value_or(0);
    if (QFileInfo(path).fileName().startsWith(QLatin1Char('.')))
        attrs |= Hidden;
    if (S_ISDIR(st.st_mode))
        attrs |= Directory;
    if (S_ISLNK(st.st_mode))
        attrs |= ReparsePoint;
    else if (!(st.st_mode & S_IWUSR))
        attrs |= ReadOnly;
    if (S_ISREG(st.st_mode) && qint64(st.st_blocks) * 512 < qint64(st.st_size))
        attrs |= Sparse;
    return attrs;
}

bool set(const QString &path, quint32 attributes)
{
    struct stat st;
    // Below a sync root the entry is reached without passing a link.
    const ConfinedPath::Place place(ConfinedPath::rootOf(path), path);
    if (!place.valid()) {
        qCInfo(lcPlatform).noquote() << place.error();
        return false;
    }
    const QByteArray p = place.systemName();
    if (p.isEmpty() || ::lstat(p.constData(), &st) != 0)
        return false;

    const auto stored = storedAttributes(path);
    if (!stored)
        return false;
    const quint32 wanted = attributes & storedBits;
    if (wanted && !markFolderOf(path))
        return false;
    if (wanted != *stored) {
        const auto status = wanted ? Xattr::set(path, attrName, QByteArray::number(wanted))
                                   : Xattr::remove(path, attrName);
        if (status != Xattr::Status::Ok)
            return false;
    }

    if (S_ISLNK(st.st_mode))
        return true;
    const mode_t mode = st.st_mode & 07777;
    const mode_t newMode = (attributes & ReadOnly) ? mode_t(mode & ~(S_IWUSR | S_IWGRP | S_IWOTH))
                                                   : mode_t(mode | S_IWUSR);
    // The entry itself: a link put there since the lstat is not followed.
    if (newMode != mode && ::fchmodat(AT_FDCWD, p.constData(), newMode, AT_SYMLINK_NOFOLLOW) != 0) {
        qCWarning(lcPlatform) << "changing the mode of" << path << "failed:" << strerror(errno);
        return false;
    }
    return true;
}

bool folderMayHoldStored(int folderFd, const QByteArray &folderPath)
{
    QByteArray value;
    // A marker that cannot be read counts as set.
    return Xattr::getOpen(folderFd, folderPath, markerName, &value) != Xattr::Status::NoAttribute;
}

bool folderMayHoldStored(const QString &folderPath)
{
    QByteArray value;
    return Xattr::get(folderPath, markerName, &value) != Xattr::Status::NoAttribute;
}

quint32 storedOfEntry(const QByteArray &folderPath, const char *name, const struct stat &st)
{
    QByteArray value;
    const auto status = Xattr::getEntry(folderPath, name, st, attrName, &value);
    // An attribute that cannot be read (already logged) counts as not set.
    return bitsOf(status, value).value_or(0);
}

bool noteMoved(const QString &newPath)
{
    QByteArray value;
    const auto status = Xattr::get(newPath, attrName, &value);
    if (status == Xattr::Status::NoPath)
        return true;
    const auto bits = bitsOf(status, value);
    return (bits && !*bits) || markFolderOf(newPath);
}

} // namespace TWC::Platform::FileAttributes
