#pragma once

#include "trelmlib.h"

#include <QString>

#include <optional>

// Windows file attributes. Read-only is the owner write bit; hidden, system
// and offline are kept in the extended attribute "user.veldora.attributes";
// a name starting with "." is always hidden. Directory, sparse and reparse
// point (a soft link) come from lstat and cannot be set.
namespace TWC::Platform::FileAttributes {

enum : quint32 {
    ReadOnly = 0x1,
    Hidden = 0x2,
    System = 0x4,
    Directory = 0x10,
    Sparse = 0x200,
    ReparsePoint = 0x400,
    Offline = 0x1000,
};

// Empty when the path does not exist (a soft link itself is looked at).
TRELM_EXPORT std::optional<quint32> get(const QString &path);
// Writes the read-only, hidden, system and offline bits of `attributes`.
// Making a file read-only takes all write bits, making it writable gives
// back the owner write bit.
TRELM_EXPORT bool set(const QString &path, quint32 attributes);

} // namespace TWC::Platform::FileAttributes
