#pragma once

#include "cfapi.h"

#include <QString>
#include <QStringList>

// Fault switches and probes of the emulation, for tests. Refusing
// machine-registry writes is Registry::setMachineWritesFailForTest.
namespace TWC::Platform::CloudFiles::TestControl {

// The next `count` calls of CfExecute, or of CfSetPinState, fail with `hr`
// and change nothing.
TRELM_EXPORT void failNextExecute(int count, HRESULT hr);
TRELM_EXPORT void failNextPinCalls(int count, HRESULT hr);
// The next freeing of a file's data (a dehydration) stops after `steps` of
// its writes to the disk (its new state, the data freed, its time kept) and
// fails, leaving the file as a process killed there leaves it.
TRELM_EXPORT void killNextFreeingAfter(int steps);
// currentUserSidString answers the empty string.
TRELM_EXPORT void setEmptyUserSid(bool empty);
// Every transfer piece waits this long before it is written (slow transfers).
TRELM_EXPORT void setTransferDelayMs(int ms);
// A transfer takes at most this many bytes, then fails as a full disk would
// (partial transfers); negative: no limit.
TRELM_EXPORT void setTransferByteLimit(qint64 bytes);
// FETCH_DATA callbacks are replaced by one that does not return until the
// switch is turned off again.
TRELM_EXPORT void setFetchCallbackHangs(bool hangs);
// How long a disconnect waits for callbacks before it leaves them behind,
// and how long a fetch may stay unanswered before it fails.
TRELM_EXPORT void setCallbackJoinTimeoutMs(int ms);
TRELM_EXPORT void setTransferTimeoutMs(int ms);
// Whether connecting mounts the root through FUSE (on by default).
TRELM_EXPORT void setFuseEnabled(bool enabled);
// Callbacks get no process information, even where the connection asked for it.
TRELM_EXPORT void setProcessInfoWithheld(bool withheld);

enum class StateBackend {
    // A user extended attribute on the item, or the sidecar store where the
    // file system has none.
    Automatic,
    // The sidecar store only, as on a file system without user attributes.
    Sidecar,
};
TRELM_EXPORT void setStateBackend(StateBackend backend);
// Where the sidecar stores live (empty: the user's data folder).
TRELM_EXPORT void setSidecarFolder(const QString &folder);
// The paths the sidecar store of the sync root `root` holds records for.
TRELM_EXPORT QStringList sidecarPaths(const QString &root);

struct Progress {
    qint64 total = -1;
    qint64 completed = -1;
};
// The last provider progress reported for a transfer.
TRELM_EXPORT Progress providerProgress(CF_TRANSFER_KEY key);
// Whether the root is served through a FUSE mount by this process.
TRELM_EXPORT bool isMounted(CF_CONNECTION_KEY key);
// Whether FUSE can be used by this process at all, and if not, why.
TRELM_EXPORT bool fuseUsable(QString *why);

// All switches back to their defaults.
TRELM_EXPORT void reset();

} // namespace TWC::Platform::CloudFiles::TestControl
