#include "fileattributes.h"
#include "platformlog.h"
#include "xattr.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace TWC::Platform::FileAttributes {

namespace {
    constexpr quint32 storedBits = Hidden | System | Offline;
    constexpr char attrName[] = "attributes";

    // The stored bits, or nullopt after a read failure.
    std::optional<quint32> storedAttributes(const QString &path)
    {
        QByteArray value;
        switch (Xattr::get(path, attrName, &value)) {
        case Xattr::Status::Ok:
            return value.toUInt() & storedBits;
        case Xattr::Status::NoAttribute:
            return 0;
        default:
            return std::nullopt;
        }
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
    const QByteArray p = QFile::encodeName(path);
    if (p.isEmpty() || ::lstat(p.constData(), &st) != 0)
        return false;

    const auto stored = storedAttributes(path);
    if (!stored)
        return false;
    const quint32 wanted = attributes & storedBits;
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
    if (newMode != mode && ::chmod(p.constData(), newMode) != 0) {
        qCWarning(lcPlatform) << "changing the mode of" << path << "failed:" << strerror(errno);
        return false;
    }
    return true;
}

} // namespace TWC::Platform::FileAttributes
