#pragma once

#include "trelmlib.h"

#include <QList>
#include <QString>

#include <optional>

// The ordered access list of a file or folder, kept in the extended
// attribute "user.veldora.acl" and applied as mode bits: while the list
// holds the client's deny entry, the path lacks its owner write bit. The
// layer remembers whether it took that bit, and gives back only a bit it took.
namespace TWC::Platform::AccessList {

enum : quint8 {
    AccessAllowed = 0,
    AccessDenied = 1,
};

enum : quint8 {
    ObjectInherit = 0x1,
    ContainerInherit = 0x2,
    Inherited = 0x10,
};

// The write rights the client's deny entry takes from the local Users group.
constexpr quint32 ClientDenyMask = 0x10156;
TRELM_EXPORT QString usersSid();

struct Entry
{
    quint8 type = AccessAllowed;
    quint8 flags = 0;
    quint32 mask = 0;
    QString sid;

    bool operator==(const Entry &o) const { return type == o.type && flags == o.flags && mask == o.mask && sid == o.sid; }
};

TRELM_EXPORT Entry clientDenyEntry();
// Only this one entry is ever added or removed by the client.
TRELM_EXPORT bool isClientDeny(const Entry &entry);

// The entries in order (empty for a path without a stored list), or nullopt
// when the path is missing or its list cannot be read; `error` gets an errno value.
TRELM_EXPORT std::optional<QList<Entry>> read(const QString &path, int *error = nullptr);
TRELM_EXPORT bool write(const QString &path, const QList<Entry> &entries, int *error = nullptr);

} // namespace TWC::Platform::AccessList
