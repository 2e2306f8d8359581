#pragma once

#include "trelmlib.h"

#include <QByteArray>
#include <QString>

#include <optional>

struct stat;

// Windows file attributes. Read-only is the owner write bit; hidden, system
// and offline are kept in the extended attribute "user.veldora.attributes";
// a name starting with "." is always hidden. Directory, sparse and reparse
// point (a soft link) come from lstat and cannot be set.
//
// A folder whose entry gets stored bits is marked first ("user.veldora.hasattrs"),
// so that directory walks read the entries' bits only in marked folders. The
// marker is not taken away when the bits go: a stale one only costs a read.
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

// For directory walks: whether entries of the open folder `folderFd` (at
// `folderPath`) may carry stored bits. Asked once per folder.
TRELM_EXPORT bool folderMayHoldStored(int folderFd, const QByteArray &folderPath);
// The same for a folder by path.
TRELM_EXPORT bool folderMayHoldStored(const QString &folderPath);
// The stored hidden, system and offline bits of the entry `name` of the
// folder `folderPath`, whose lstat the caller has in `st`.
TRELM_EXPORT quint32 storedOfEntry(const QByteArray &folderPath, const char *name, const struct stat &st);
// Call after the client moved an entry to `newPath`: an entry with stored bits
// marks its new folder. False when that marker cannot be written.
TRELM_EXPORT bool noteMoved(const QString &newPath);

} // namespace TWC::Platform::FileAttributes
