#include "accesslist.h"
#include "platformlog.h"
#include "confinedpath.h"
#include "xattr.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <sys/stat.h>

namespace TWC::Platform::AccessList {

namespace {
    constexpr char attrName[] = "acl";
    // First line of the attribute when the layer took the owner write bit.
    const QByteArray takenLine = QByteArrayLiteral("owner-write-taken");

    struct Stored
    {
        QList<Entry> entries;
        bool ownerWriteTaken = false;
    };

    // One entry a line: type, flags, mask (hexadecimal), SID.
    QByteArray serialize(const Stored &s)
    {
        QByteArray out;
        if (s.ownerWriteTaken)
            out += takenLine + '\n';
        for (const auto &e : s.entries)
            out += QByteArray::number(e.type) + ' ' + QByteArray::number(e.flags) + ' ' + QByteArray::number(e.mask, 16)
                + ' ' + e.sid.toUtf8() + '\n';
        return out;
    }

    std::optional<Stored> parse(const QByteArray &data)
    {
        Stored s;
        for (const auto &line : data.split('\n')) {
            if (line.isEmpty())
                continue;
            if (line == takenLine) {
                s.ownerWriteTaken = true;
                continue;
            }
            const auto fields = line.split(' ');
            bool ok1 = false, ok2 = false, ok3 = false;
            Entry e;
            if (fields.size() == 4) {
                e.type = quint8(fields[0].toUInt(&ok1));
                e.flags = quint8(fields[1].toUInt(&ok2));
                e.mask = fields[2].toUInt(&ok3, 16);
                e.sid = QString::fromUtf8(fields[3]);
            }
            if (!ok1 || !ok2 || !ok3 || e.sid.isEmpty())
                return std::nullopt;
            s.entries.append(e);
        }
        return s;
    }

    std::optional<Stored> readStored(const QString &path, int *error)
    {
        QByteArray value;
        switch (Xattr::get(path, attrName, &value)) {
        case Xattr::Status::Ok:
            if (auto s = parse(value))
                return s;
            qCWarning(lcPlatform) << "the access list of" << path << "is damaged";
            *error = EINVAL;
            return std::nullopt;
        case Xattr::Status::NoAttribute:
            return Stored();
        case Xattr::Status::NoPath:
            *error = ENOENT;
            return std::nullopt;
        case Xattr::Status::Failed:
            break;
        }
        *error = EIO;
        return std::nullopt;
    }

    bool hasClientDeny(const QList<Entry> &entries)
    {
        return std::any_of(entries.cbegin(), entries.cend(), isClientDeny);
    }

    // The mode of the entry itself: a link put there meanwhile is not followed.
    bool chmodPath(const QByteArray &p, mode_t mode, int *error)
    {
        if (::fchmodat(AT_FDCWD, p.constData(), mode, AT_SYMLINK_NOFOLLOW) == 0)
            return true;
        *error = errno;
        return false;
    }
}

QString usersSid()
{
    return QStringLiteral("S-1-5-32-545");
}

Entry clientDenyEntry()
{
    return { AccessDenied, quint8(ObjectInherit | ContainerInherit), ClientDenyMask, usersSid() };
}

bool isClientDeny(const Entry &entry)
{
    return entry.type == AccessDenied && entry.mask == ClientDenyMask && entry.sid == usersSid();
}

std::optional<QList<Entry>> read(const QString &path, int *error)
{
    int localError = 0;
    auto s = readStored(path, error ? error : &localError);
    if (!s)
        return std::nullopt;
    return s->entries;
}

bool write(const QString &path, const QList<Entry> &entries, int *error)
{
    int localError = 0;
    int &err = error ? *error : localError;
    // Below a sync root the entry is reached without passing a link.
    const ConfinedPath::Place place(ConfinedPath::rootOf(path), path);
    if (!place.valid()) {
        qCInfo(lcPlatform).noquote() << place.error();
        err = place.failure();
        return false;
    }
    const QByteArray p = place.systemName();
    struct stat st;
    if (p.isEmpty() || ::lstat(p.constData(), &st) != 0) {
        err = errno ? errno : ENOENT;
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        // What a link points to is not ours to protect or open up.
        qCInfo(lcPlatform) << path << "is a symbolic link: its access list is left alone";
        err = ELOOP;
        return false;
    }
    auto old = readStored(path, &err);
    if (!old)
        return false;

    Stored next { entries, old->ownerWriteTaken };
    const mode_t mode = st.st_mode & 07777;
    const bool denyNow = hasClientDeny(entries);
    const bool takeBit = denyNow && (mode & S_IWUSR);
    const bool giveBack = !denyNow && old->ownerWriteTaken;
    if (takeBit)
        next.ownerWriteTaken = true;
    if (giveBack) {
        next.ownerWriteTaken = false;
        if (!chmodPath(p, mode | S_IWUSR, &err))
            return false;
    }

    const auto status = (next.entries.isEmpty() && !next.ownerWriteTaken) ? Xattr::remove(path, attrName)
                                                                          : Xattr::set(path, attrName, serialize(next));
    if (status != Xattr::Status::Ok && status != Xattr::Status::NoAttribute) {
        err = status == Xattr::Status::NoPath ? ENOENT : EIO;
        return false;
    }
    return !takeBit || chmodPath(p, mode_t(mode & ~S_IWUSR), &err);
}

} // namespace TWC::Platform::AccessList
