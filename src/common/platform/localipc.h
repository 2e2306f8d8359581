#pragma once

#include "trelmlib.h"

#include <QString>

#include <optional>

// What the single-instance channel and the local servers need of the system
// in place of Windows session-scoped kernel objects: a folder only this user
// can enter, names that carry the user, the peer's user on a local socket, and
// record locks that stand in for named semaphores and mutexes.
namespace TWC::Platform::LocalIpc {

// A folder (mode 0700, owned by us) for sockets, lock files and shared-memory
// keys: "veldora" below $XDG_RUNTIME_DIR when that is ours alone, else
// "<temp>/veldora-<uid>". Created on demand; empty when neither can be made
// safe (someone else owns the path, or it is open to others).
TRELM_EXPORT QString runtimeFolder();

// The part of a name that Windows takes from the session id: "-" and the
// effective uid in lower-case hexadecimal.
TRELM_EXPORT QString userSuffix();

// True when the process at the other end of the connected local socket runs
// as our effective user (SO_PEERCRED).
TRELM_EXPORT bool peerIsCurrentUser(qintptr socketDescriptor);

// Record locks (open-file-description locks over the whole file): shared or
// exclusive, waited for or not. They belong to the open file, so two holders
// in one process exclude each other, and the kernel drops them when the file
// is closed or the process ends, crash or not. `error` gets errno on failure.
TRELM_EXPORT bool lockRecord(int fd, bool exclusive, bool wait, int *error = nullptr);
TRELM_EXPORT bool unlockRecord(int fd);
// True while `path` still names the file open on `fd` (not removed or replaced).
TRELM_EXPORT bool isSameFile(int fd, const QString &path);

// Test controls: use `folder` as the runtime folder (nullopt: the real one);
// report `uid` as every peer's user (nullopt: ask the kernel).
TRELM_EXPORT void setRuntimeFolderForTest(const std::optional<QString> &folder);
TRELM_EXPORT void setPeerUidForTest(std::optional<unsigned> uid);

} // namespace TWC::Platform::LocalIpc
