#pragma once

// Inside the emulation: the placeholder state store, the connections with
// their transfers, and the mapping of mounted roots to their covered folders.
#include "cfapi.h"
#include "cftestcontrol.h"
#include "platform/confinedpath.h"

#include <QByteArray>
#include <QFuture>
#include <QLoggingCategory>
#include <QMap>
#include <QPromise>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/types.h>

struct stat;

namespace TWC::Platform::CloudFiles {

Q_DECLARE_LOGGING_CATEGORY(lcCloudFiles)

// The state of one item, as stored (see cfstate.cpp for the format).
struct PlaceholderState {
    bool placeholder = false;
    bool dehydrated = false;
    bool inSync = false; // as marked; see readsInSync
    // A freeing of the data under way, the snapshot taken before it: a process killed on the way
    // leaves it set, and the next look at the file finishes what the freeing left (see cfapi.cpp).
    bool freeing = false;
    CF_PIN_STATE pin = CF_PIN_STATE_UNSPECIFIED;
    // What the file looked like when it was marked in sync.
    qint64 snapSize = 0;
    qint64 snapMtimeNs = 0;
    quint64 snapInode = 0;
    QByteArray identity;
    qint64 logicalSize = 0;

    // In sync as marked and not written to since.
    bool readsInSync(const struct stat &st) const;
    // The file is still the one the snapshot was taken of.
    bool matchesSnapshot(const struct stat &st) const;
    void takeSnapshot(const struct stat &st);
};

namespace State {
enum class Status {
    Ok,
    None, // no state: not a placeholder
    Failed, // the file or its state cannot be read
};
QByteArray encode(const PlaceholderState &s);
bool decode(const QByteArray &bytes, PlaceholderState *s);
// `path` is the real (backing) path; `st` its lstat.
Status read(const QString &path, const struct stat &st, PlaceholderState *s);
// A record kept in the sidecar store is filed under `storedAs` (default:
// `path`): an item created under a temporary name files it under its own.
bool write(const QString &path, const struct stat &st, const PlaceholderState &s, const QString &storedAs = {});
// The record of an item left under a creation temporary's name `path`: its
// own, or the sidecar entry that its creation filed under the item's own name
// in the same folder, still matching its snapshot. `*sidecarKey` names that
// sidecar entry (empty when the record is kept elsewhere).
Status readLeftover(const QString &path, const struct stat &st, PlaceholderState *s, QString *sidecarKey);
// Drops the sidecar entry `key` while it still belongs to the inode of `st`.
bool forget(const QString &key, const struct stat &st);
} // namespace State

// The registered sync root that holds `path`, or empty.
QString registeredRootOf(const QString &path);
bool transferPendingFor(const QString &path);
bool isConnected(const QString &root);

// The real path of `path`: below a mounted root, the folder the mount covers
// (through the descriptor held open on it), so that the emulation never goes
// through its own mount.
QString backingPath(const QString &path);

// The entry `path` as the emulation reaches it: from its registered root
// (below the mount's cover), never passing a link on the way; outside every
// root, by its path.
ConfinedPath::Place placeOf(const QString &path);

struct Connection;

struct Transfer {
    CF_TRANSFER_KEY key = 0;
    std::weak_ptr<Connection> connection;
    QString path; // as the reader named it
    quint64 device = 0; // of the placeholder the fetch writes
    quint64 inode = 0;
    qint64 fileSize = 0;
    qint64 offset = 0; // the required range
    qint64 length = 0;
    qint64 mtimeNs = 0; // the placeholder's, restored after writes
    QMap<qint64, qint64> arrived; // start -> end, merged
    qint64 written = 0; // with the pieces being written
    // Where the pieces are written: open from the first piece until the
    // fetch has ended and no piece is being written.
    int fd = -1;
    int writers = 0;
    enum class Phase {
        Pending,
        Done,
        Failed,
    } phase
        = Phase::Pending;
    bool cancelled = false;
    int waiters = 0; // reads waiting for it
    int holders = 0; // open files of the mount that asked for it
    QPromise<bool> promise;

    bool covers(qint64 from, qint64 to) const;
};

// Connections and transfers are guarded by coreMutex.
std::mutex &coreMutex();

struct Connection {
    CF_CONNECTION_KEY key = 0;
    QString root;
    QMap<int, CF_CALLBACK> callbacks;
    void *context = nullptr;
    DWORD flags = 0;
    bool alive = true;
    struct CallbackThread;
    std::vector<std::shared_ptr<CallbackThread>> threads;
    std::unique_ptr<class FuseMount> mount;
};

// The live connection that serves `path`, or none.
std::shared_ptr<Connection> connectionFor(const QString &path);

struct ReadRequest {
    QString path;
    qint64 offset = 0;
    qint64 length = 0;
    quint32 pid = 0;
    QString appId;
};

// Starts (or, for the same file and range, joins) a fetch: the FETCH_DATA
// callback runs on a thread of its own. Empty when the file is no
// dehydrated placeholder of a connected root; `error` says why.
std::shared_ptr<Transfer> startFetch(const ReadRequest &request, HRESULT *error);
// Waits until [from, to) has arrived or the transfer failed; `interrupted`
// is polled while waiting and, when it answers true, ends the wait as a failure.
bool waitFor(const std::shared_ptr<Transfer> &t, qint64 from, qint64 to, const std::function<bool()> &interrupted);
// Fails the transfer and tells the provider through CANCEL_FETCH_DATA.
void cancelTransfer(CF_TRANSFER_KEY key);
void notify(CF_CALLBACK_TYPE type, const ReadRequest &request);

// The mount of one connection (cffuse.cpp).
class FuseMount {
public:
    // Mounts over `root`; empty when FUSE cannot be used here.
    static std::unique_ptr<FuseMount> mount(const QString &root, DWORD connectFlags, QString *why);
    // Clears a mount over `root` whose serving process has gone; false when
    // another process still serves one there.
    static bool clearStale(const QString &root);
    ~FuseMount();
    // Drops what the kernel caches of `path` after the emulation changed it.
    void invalidate(const QString &path);
    int rootFd() const;
    // The device the mount shows for its files (0 when unknown); the folder
    // under it has another.
    dev_t device() const;

private:
    FuseMount() = default;
    struct Private;
    std::unique_ptr<Private> d;
};

// Drops the mount's cached view of a path the emulation changed.
void invalidateCached(const QString &path);

HRESULT lastErrorResult(int err);

} // namespace TWC::Platform::CloudFiles
