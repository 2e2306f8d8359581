// Connections, fetches and their transfers, shared by both operating-system
// sides; the simulated side's entry points.
#include "cfcore_p.h"
#include "ownwalk.h"
#include "platform/xattr.h"
#include "simulatedside.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace TWC::Platform::CloudFiles {

void resetApiControls();

// An entry is shared by the connection's list and by the thread itself, so the thread can still
// set `done` after CfDisconnectSyncRoot has detached it and cleared the list. `done` is read and
// written with `mutex` held.
struct Connection::CallbackThread {
    std::thread thread;
    bool done = false;
};

namespace {
// Guards the three tables and the two key counters below, and the changing fields of connections
// and transfers. It is not recursive, so connectionFor, isConnected, transferPendingFor and
// cancelTransfer must be called without it. finish takes `mountsMutex` while holding it, so code
// that holds `mountsMutex` must never take this one.
std::mutex mutex;
// Signalled with `mutex` held when a piece arrives, a fetch ends or a callback thread is done.
// Three kinds of waiter share it (readers, the timeout threads and the disconnect), so each
// wake-up has to go to all of them.
std::condition_variable changed;
QHash<CF_CONNECTION_KEY, std::shared_ptr<Connection>> connections;
// Holds pending fetches only: finish removes an entry in the same locked step that ends it.
// Whoever still has the shared pointer can go on reading the outcome from it.
QHash<CF_TRANSFER_KEY, std::shared_ptr<Transfer>> transfers;
// Filled by CfReportProviderProgress and kept after the transfer has ended, so a test can ask
// afterwards; TestControl::reset empties it.
QHash<CF_TRANSFER_KEY, TestControl::Progress> progress;
CF_CONNECTION_KEY lastConnectionKey = 0;
CF_TRANSFER_KEY lastTransferKey = 0;

// Mounted roots and the descriptors of the folders they cover.
std::mutex mountsMutex;
// Both members are borrowed from the connection's mount. An entry must therefore leave
// `mountedRoots`, under `mountsMutex`, before that mount is destroyed.
struct MountedRoot {
    int fd;
    FuseMount *mount;
};
QHash<QString, MountedRoot> mountedRoots;
// Read without the lock, so that path lookups cost nothing while no root is mounted.
std::atomic<int> mountCount { 0 };

std::atomic<int> failExecuteCount { 0 };
std::atomic<HRESULT> failExecuteResult { E_FAIL };
std::atomic<int> transferDelayMs { 0 };
// Counts the bytes of one transfer, not of all together; -1 means no limit, and 0 makes the first
// piece fail.
std::atomic<qint64> transferByteLimit { -1 };
std::atomic<bool> fetchHangs { false };
std::atomic<int> joinTimeoutMs { 10000 };
std::atomic<int> transferTimeoutMs { 60000 };
std::atomic<bool> fuseEnabled { true };
std::atomic<bool> processInfoWithheld { false };
std::atomic<bool> warnedNoFuse { false };
std::mutex hangMutex;
std::condition_variable hangReleased;

// Paths are compared as text throughout, so both sides must have this form: no trailing slash, no
// "." or ".." and no doubled separators. Symbolic links are not resolved.
QString clean(const QString &path)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(path));
}

// The separator check keeps siblings with a common prefix apart: "/home/u/Cloud2/a" starts with
// "/home/u/Cloud" but has '2' where the slash must be. Both paths must have been through clean().
bool isBelow(const QString &path, const QString &root)
{
    return path == root
        || (path.startsWith(root) && path.size() > root.size() && path.at(root.size()) == QLatin1Char('/'));
}

qint64 mtimeNs(const struct stat &st)
{
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Called with `mutex` held; runs `fn` on a thread the connection keeps.
void runOnThread(Connection &c, std::function<void()> fn)
{
    // Threads that have finished are joined here, so none pile up.
    for (auto it = c.threads.begin(); it != c.threads.end();) {
        // `done` is set as the thread's last step under `mutex`, which the caller holds here, so
        // the join waits only for the thread to exit and cannot deadlock. A callback thread that
        // starts another one does not join itself, as its own flag is still false.
        if ((*it)->done) {
            (*it)->thread.join();
            it = c.threads.erase(it);
        } else {
            ++it;
        }
    }
    auto entry = std::make_shared<Connection::CallbackThread>();
    entry->thread = std::thread([entry, fn = std::move(fn)] {
        fn();
        std::lock_guard<std::mutex> lock(mutex);
        entry->done = true;
        changed.notify_all();
    });
    c.threads.push_back(entry);
}

// Sets only the modification time and leaves the access time alone. Writing and punching both move
// the modification time, which would make a fetched placeholder look edited by the user.
void restoreTime(int fd, qint64 ns)
{
    struct timespec times[2];
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = { ns / 1000000000, ns % 1000000000 };
    ::futimens(fd, times);
}

// Turns the half-open range [from, to) back into a hole that reads as zeros, and keeps the file's
// size.
void punch(int fd, qint64 from, qint64 to)
{
    ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, to - from);
}

// The placeholder a fetch writes, opened for writing; -1 when its path no
// longer leads to it without a link.
int openForTransfer(const Transfer &t)
{
    const auto place = placeOf(t.path);
    if (!place.valid())
        return -1;
    const int fd = ::openat(place.folder(), place.name().constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st;
    // The name may by now belong to another file, for instance after a rename over it. Comparing
    // device and inode with those noted when the fetch began keeps the provider's data out of that
    // file.
    if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_dev != t.device || st.st_ino != t.inode)) {
        ::close(fd);
        errno = ESTALE;
        return -1;
    }
    return fd;
}

// Called with `mutex` held, once the fetch has ended.
void closeWhenIdle(Transfer &t)
{
    // A writer uses the descriptor without the lock. Closing it under such a writer could let its
    // number be reused, and the data would land in an unrelated file. When finish finds writers,
    // the last of them closes it in CfExecute.
    if (t.writers == 0 && t.fd >= 0) {
        ::close(t.fd);
        t.fd = -1;
    }
}

// Called with `mutex` held.
void finish(Transfer &t, bool ok)
{
    // Completion, failure, cancelling and the timeout can race for the same fetch. The first one
    // decides the outcome and the later calls do nothing, so the promise gets exactly one result.
    if (t.phase != Transfer::Phase::Pending)
        return;
    t.phase = ok ? Transfer::Phase::Done : Transfer::Phase::Failed;
    if (!ok && !t.arrived.isEmpty()) {
        // What arrived of a failed fetch goes again: the placeholder stays
        // as clean as it was. A piece still being written goes when its
        // write is done.
        const int fd = t.fd >= 0 ? t.fd : openForTransfer(t);
        if (fd >= 0) {
            for (auto it = t.arrived.constBegin(); it != t.arrived.constEnd(); ++it)
                punch(fd, it.key(), it.value());
            restoreTime(fd, t.mtimeNs);
            if (fd != t.fd)
                ::close(fd);
        }
    }
    closeWhenIdle(t);
    t.promise.addResult(ok);
    t.promise.finish();
    transfers.remove(t.key);
    changed.notify_all();
    // The mount's cached view of the file (its blocks, its pages) is stale now.
    invalidateCached(t.path);
}

CF_CALLBACK callbackOf(const Connection &c, CF_CALLBACK_TYPE type)
{
    return c.callbacks.value(type, nullptr);
}

// `info` points into `process` and `identity` of the same object. It is therefore shared by
// pointer and never copied, and the callback's thread holds a reference so that the pointers stay
// good until the callback returns.
struct CallbackData {
    CF_PROCESS_INFO process;
    CF_CALLBACK_INFO info;
    CF_CALLBACK_PARAMETERS parameters;
    QByteArray identity;
};

std::shared_ptr<CallbackData> callbackData(const Connection &c, const QString &path, CF_TRANSFER_KEY key, qint64 size,
    const QByteArray &identity, quint32 pid, const QString &appId)
{
    auto d = std::make_shared<CallbackData>();
    d->identity = identity;
    d->process.ProcessId = pid;
    d->process.ApplicationId = appId;
    d->info.ConnectionKey = c.key;
    d->info.CallbackContext = c.context;
    d->info.NormalizedPath = path;
    d->info.TransferKey = key;
    d->info.FileSize = size;
    d->info.FileIdentity = d->identity.constData();
    d->info.FileIdentityLength = DWORD(d->identity.size());
    // Without the flag the provider sees a null ProcessInfo, although the process id and program
    // were filled in above.
    if ((c.flags & CF_CONNECT_FLAG_REQUIRE_PROCESS_INFO) && !processInfoWithheld)
        d->info.ProcessInfo = &d->process;
    return d;
}
} // namespace

std::mutex &coreMutex()
{
    return mutex;
}

// `arrived` maps the start of each range to its end, which is exclusive. CfExecute merges ranges
// that touch, so one entry must hold the whole span: with {0: 8192}, covers(4096, 8192) steps back
// to the entry at 0 and is true, while covers(4096, 8193) is false. Call it with `mutex` held.
bool Transfer::covers(qint64 from, qint64 to) const
{
    if (from >= to)
        return true;
    auto it = arrived.upperBound(from);
    if (it == arrived.constBegin())
        return false;
    --it;
    return it.key() <= from && it.value() >= to;
}

// Leads around the mount to the folder beneath it, so that the emulation's own file access does
// not come back to it through FUSE. With the root "/home/u/Cloud" on descriptor 7,
// "/home/u/Cloud/a/b" becomes "/proc/self/fd/7/a/b" and the root itself "/proc/self/fd/7/". The
// result holds only while that descriptor is open, so do not store it.
QString backingPath(const QString &path)
{
    if (mountCount == 0)
        return path;
    const QString p = clean(path);
    std::lock_guard<std::mutex> lock(mountsMutex);
    for (auto it = mountedRoots.constBegin(); it != mountedRoots.constEnd(); ++it) {
        if (isBelow(p, it.key()))
            return QStringLiteral("/proc/self/fd/%1/").arg(it->fd) + p.mid(it.key().size() + 1);
    }
    return path;
}

ConfinedPath::Place placeOf(const QString &path)
{
    const QString root = registeredRootOf(path);
    if (root.isEmpty())
        return ConfinedPath::Place(QString(), path);
    // Root and path are both translated, so that one is still a prefix of the other when the root
    // is mounted.
    ConfinedPath::Place place(backingPath(root), backingPath(path));
    if (!place.valid() && (place.failure() == ELOOP || place.failure() == ENOTDIR)) {
        qCInfo(lcCloudFiles).noquote() << place.error();
        // Logging may change errno, and callers build their HRESULT from it.
        errno = place.failure();
    }
    return place;
}

// Returns a new descriptor that the caller closes, or -1 with errno set. `covered` becomes true
// only when the folder was opened beneath a mount; a plain open and a failure both leave it false.
int openFolderForOwnWalk(const QString &path, bool *covered)
{
    *covered = false;
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (mountCount > 0) {
        // For a root itself the list of components below is empty and the descriptor of "." is
        // returned. Opening "." instead of duplicating the mount's descriptor gives the caller its
        // own read position in the folder.
        const QString p = clean(path);
        std::lock_guard<std::mutex> lock(mountsMutex);
        for (auto it = mountedRoots.constBegin(); it != mountedRoots.constEnd(); ++it) {
            // Without the mount's device, attributes kept in memory would
            // not be found under it: such a walk goes through the mount.
            if (!isBelow(p, it.key()) || !it->mount->device())
                continue;
            // Opened under the lock: a root leaves the table before its
            // descriptor is closed.
            // Each folder below the root is opened without following a link, as below.
            int fd = ::openat(it->fd, ".", flags);
            const QStringList components = p.mid(it.key().size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
            for (const QString &component : components) {
                if (fd < 0)
                    break;
                const int next = ::openat(fd, QFile::encodeName(component).constData(), flags | O_NOFOLLOW);
                // close() may overwrite the reason why the openat of this component failed.
                const int err = errno;
                ::close(fd);
                errno = err;
                fd = next;
            }
            *covered = fd >= 0;
            return fd;
        }
    }
    // Below a sync root the folder is reached without passing a link: one swapped in since
    // the folder above was listed would lead the walk out of the root.
    if (const QString root = ConfinedPath::rootOf(path); !root.isEmpty()) {
        const ConfinedPath::Place place(root, path);
        const int fd = place.valid() ? ::openat(place.folder(), place.name().constData(), flags | O_NOFOLLOW) : -1;
        // A link, or a file, at the folder's place or on the way to it.
        if (fd < 0 && (errno == ENOTDIR || errno == ELOOP))
            errno = ELOOP;
        return fd;
    }
    return ::open(QFile::encodeName(path).constData(), flags);
}

// Called from finish with `mutex` held, so it takes only `mountsMutex`. The mount gets the path
// below its root with the leading slash, such as "/a/b", and an empty string for the root.
void invalidateCached(const QString &path)
{
    if (mountCount == 0)
        return;
    const QString p = clean(path);
    std::lock_guard<std::mutex> lock(mountsMutex);
    for (auto it = mountedRoots.constBegin(); it != mountedRoots.constEnd(); ++it) {
        if (isBelow(p, it.key()))
            it->mount->invalidate(p.mid(it.key().size()));
    }
}

// Passes over a connection that is being closed. The result can still be closed right after the
// lock is released, so whoever starts work on it must check `alive` again under `mutex`, as
// startFetch does.
std::shared_ptr<Connection> connectionFor(const QString &path)
{
    const QString p = clean(path);
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto &c : qAsConst(connections)) {
        if (c->alive && isBelow(p, c->root))
            return c;
    }
    return {};
}

// Counts a connection that is still shutting down too: the root cannot be connected again until
// the old mount is gone and the entry removed.
bool isConnected(const QString &root)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto &c : qAsConst(connections)) {
        if (c->root == root)
            return true;
    }
    return false;
}

bool transferPendingFor(const QString &path)
{
    const QString p = clean(path);
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto &t : qAsConst(transfers)) {
        if (t->path == p)
            return true;
    }
    return false;
}

// An empty result with `error` at S_OK means there is nothing to fetch: not a dehydrated
// placeholder, an empty file, or a range past the end. Otherwise the fetch is entered in
// `transfers` and the provider's callback starts on its own thread; the data comes back through
// CfExecute, and readers wait in waitFor or on the promise.
std::shared_ptr<Transfer> startFetch(const ReadRequest &request, HRESULT *error)
{
    *error = S_OK;
    const QString path = clean(request.path);
    if (request.offset < 0 || request.length < 0) {
        *error = E_INVALIDARG;
        return {};
    }
    const auto connection = connectionFor(path);
    struct stat st;
    const auto place = placeOf(path);
    if (!place.valid() || ::fstatat(place.folder(), place.name().constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        *error = lastErrorResult(errno);
        return {};
    }
    PlaceholderState state;
    if (State::read(path, st, &state) != State::Status::Ok || !state.placeholder || !state.dehydrated)
        return {};
    if (st.st_size == 0) {
        // Nothing to fetch: an empty placeholder is hydrated by being read.
        state.dehydrated = false;
        State::write(path, st, state);
        return {};
    }
    // The range is cut at the end of the file: offset 4096 and length 8192 in a file of 10000
    // bytes give an end of 10000 and a fetch of 5904 bytes.
    const qint64 end = std::min<qint64>(request.offset + request.length, st.st_size);
    if (request.offset >= end)
        return {};
    if (!connection) {
        *error = HRESULT_FROM_WIN32(ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING);
        return {};
    }

    std::lock_guard<std::mutex> lock(mutex);
    // The connection was looked up before the lock was taken, and a disconnect may have come
    // between. Since CfDisconnectSyncRoot clears `alive` under this mutex before it collects the
    // fetches to cancel, a fetch added after this check is sure to be collected.
    if (!connection->alive) {
        *error = HRESULT_FROM_WIN32(ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING);
        return {};
    }
    // Readers of the same range share one fetch.
    for (const auto &t : qAsConst(transfers)) {
        // The pending fetch must contain the whole range: one for [0, 8192) serves a read of
        // [4096, 8192), but a read of [4096, 12288) starts its own.
        if (t->path == path && t->offset <= request.offset && t->offset + t->length >= end) {
            ++t->waiters;
            return t;
        }
    }
    const CF_CALLBACK fetch = callbackOf(*connection, CF_CALLBACK_TYPE_FETCH_DATA);
    if (!fetch) {
        *error = HRESULT_FROM_WIN32(ERROR_CLOUD_FILE_INVALID_REQUEST);
        return {};
    }
    auto t = std::make_shared<Transfer>();
    t->key = ++lastTransferKey;
    t->connection = connection;
    t->path = path;
    // Together with the inode this identifies the file for openForTransfer, which looks the path
    // up again when the first piece comes.
    t->device = st.st_dev;
    t->inode = st.st_ino;
    t->fileSize = st.st_size;
    t->offset = request.offset;
    t->length = end - request.offset;
    t->mtimeNs = mtimeNs(st);
    t->waiters = 1;
    t->promise.start();
    // Entered before the callback's thread starts, because the provider may call CfExecute with
    // this key at once.
    transfers.insert(t->key, t);

    auto data = callbackData(*connection, path, t->key, st.st_size, state.identity, request.pid, request.appId);
    data->parameters.FetchData.RequiredFileOffset = t->offset;
    data->parameters.FetchData.RequiredLength = t->length;
    runOnThread(*connection, [data, fetch] {
        if (!fetchHangs) {
            fetch(&data->info, &data->parameters);
            return;
        }
        // A hanging callback never reaches the provider, not even when it is released. The fetch
        // then stays pending until it is cancelled or times out.
        std::unique_lock<std::mutex> hang(hangMutex);
        hangReleased.wait(hang, [] { return !fetchHangs; });
    });
    // The provider may answer after its callback has returned, but not
    // forever: unanswered, the fetch is cancelled as the system would.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(transferTimeoutMs));
    // This second thread per fetch sleeps until finish signals the end or the deadline passes. The
    // inner block releases `mutex` before cancelTransfer takes it. Arriving pieces do not extend
    // the deadline, which covers the whole fetch.
    runOnThread(*connection, [t, deadline] {
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (changed.wait_until(lock, deadline, [&] { return t->phase != Transfer::Phase::Pending; }))
                return;
        }
        qCWarning(lcCloudFiles) << "fetch" << t->key << "of" << t->path << "was not answered in time";
        cancelTransfer(t->key);
    });
    return t;
}

// Waits for just the asked range, so a reader can go on before the rest of the fetch has arrived.
// `interrupted` runs with `mutex` held and must not call anything here that locks it.
bool waitFor(const std::shared_ptr<Transfer> &t, qint64 from, qint64 to, const std::function<bool()> &interrupted)
{
    std::unique_lock<std::mutex> lock(mutex);
    // Asked at most every 50 ms, not at every piece that arrives.
    auto nextAsk = std::chrono::steady_clock::now();
    for (;;) {
        if (t->covers(from, to))
            return true;
        if (t->phase != Transfer::Phase::Pending)
            return false;
        if (interrupted && std::chrono::steady_clock::now() >= nextAsk) {
            if (interrupted())
                return false;
            nextAsk = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        }
        changed.wait_for(lock, std::chrono::milliseconds(50));
    }
}

// An unknown key or a fetch that has already ended is ignored. The provider is told on a separate
// thread, because its callback may call CfExecute, which needs the `mutex` held here.
void cancelTransfer(CF_TRANSFER_KEY key)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto t = transfers.value(key);
    if (!t)
        return;
    t->cancelled = true;
    finish(*t, false);
    const auto c = t->connection.lock();
    if (!c)
        return;
    if (const CF_CALLBACK cancel = callbackOf(*c, CF_CALLBACK_TYPE_CANCEL_FETCH_DATA)) {
        auto data = callbackData(*c, t->path, key, t->fileSize, QByteArray(), 0, QString());
        data->parameters.FetchData.RequiredFileOffset = t->offset;
        data->parameters.FetchData.RequiredLength = t->length;
        runOnThread(*c, [data, cancel] { cancel(&data->info, &data->parameters); });
    }
}

// The caller waits until the provider's callback has returned, so it must not hold `mutex`. The
// transfer key is 0, "none", as no fetch belongs to a notification.
void notify(CF_CALLBACK_TYPE type, const ReadRequest &request)
{
    const QString path = clean(request.path);
    const auto c = connectionFor(path);
    if (!c)
        return;
    const CF_CALLBACK callback = callbackOf(*c, type);
    if (!callback)
        return;
    auto data = callbackData(*c, path, 0, 0, QByteArray(), request.pid, request.appId);
    data->parameters.FetchData.RequiredFileOffset = request.offset;
    data->parameters.FetchData.RequiredLength = request.length;
    std::thread([data, callback] { callback(&data->info, &data->parameters); }).join();
}

HRESULT CfConnectSyncRoot(const QString &syncRootPath, const CF_CALLBACK_REGISTRATION *callbackTable,
    void *callbackContext, DWORD connectFlags, CF_CONNECTION_KEY *connectionKey)
{
    if (!callbackTable || !connectionKey)
        return E_INVALIDARG;
    *connectionKey = 0;
    const QString root = clean(syncRootPath);
    // Only a registered root itself can be connected, not a folder below one.
    if (registeredRootOf(root) != root)
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    if (isConnected(root))
        return HRESULT_FROM_WIN32(ERROR_CLOUD_FILE_ALREADY_CONNECTED);
    auto c = std::make_shared<Connection>();
    c->root = root;
    c->context = callbackContext;
    c->flags = connectFlags;
    for (auto *r = callbackTable; r->Type != CF_CALLBACK_TYPE_NONE; ++r)
        c->callbacks.insert(r->Type, r->Callback);

    if (fuseEnabled) {
        if (!FuseMount::clearStale(root))
            return HRESULT_FROM_WIN32(ERROR_CLOUD_FILE_ALREADY_CONNECTED);
        QString why;
        c->mount = FuseMount::mount(root, connectFlags, &why);
        // Failing to mount does not fail the connection: the simulated side works without FUSE.
        // The exchange makes sure the warning is logged once per process.
        if (!c->mount && !warnedNoFuse.exchange(true)) {
            qCWarning(lcCloudFiles) << "FUSE cannot be used (" << why
                                    << "): programs will read placeholders as empty until they are hydrated";
        }
    }
    if (c->mount) {
        struct stat covered;
        // Set before the root enters `mountedRoots`, because from then on openFolderForOwnWalk
        // hands out folders beneath the mount.
        if (c->mount->device() && ::fstat(c->mount->rootFd(), &covered) == 0)
            Xattr::setDeviceAlias(c->mount->device(), covered.st_dev);
        std::lock_guard<std::mutex> lock(mountsMutex);
        mountedRoots.insert(root, { c->mount->rootFd(), c->mount.get() });
        ++mountCount;
    }
    std::lock_guard<std::mutex> lock(mutex);
    c->key = ++lastConnectionKey;
    connections.insert(c->key, c);
    *connectionKey = c->key;
    return S_OK;
}

// The order matters: refuse new fetches, fail those in flight, wait for the callback threads, then
// unmount and only at the end drop the entry. Called from a fetch or cancel callback of the same
// connection, it would wait for its own thread until the join timeout.
HRESULT CfDisconnectSyncRoot(CF_CONNECTION_KEY connectionKey)
{
    std::shared_ptr<Connection> c;
    {
        std::lock_guard<std::mutex> lock(mutex);
        c = connections.value(connectionKey);
        if (!c || !c->alive)
            return HRESULT_FROM_WIN32(ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING);
        c->alive = false;
    }
    // Fetches in flight fail and their providers hear of it.
    QList<CF_TRANSFER_KEY> inFlight;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto &t : qAsConst(transfers)) {
            if (t->connection.lock() == c)
                inFlight.append(t->key);
        }
    }
    // cancelTransfer locks `mutex` itself, which is why the keys were collected first. A fetch
    // that ended in between is no longer found and is skipped.
    for (const auto key : qAsConst(inFlight))
        cancelTransfer(key);
    {
        std::unique_lock<std::mutex> lock(mutex);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(joinTimeoutMs));
        const auto allDone
            = [&] { return std::all_of(c->threads.begin(), c->threads.end(), [](const auto &e) { return e->done; }); };
        // This covers the cancel callbacks just started and the timeout threads, which finish has
        // woken. The wait releases `mutex`, which each thread needs to set its `done`.
        if (!changed.wait_until(lock, deadline, allDone))
            qCWarning(lcCloudFiles) << "callbacks of" << c->root << "did not return; leaving them behind";
        for (auto &e : c->threads) {
            if (e->done)
                e->thread.join();
            else
                e->thread.detach();
        }
        c->threads.clear();
    }
    if (c->mount) {
        {
            std::lock_guard<std::mutex> lock(mountsMutex);
            // Taken out under the lock before the mount is destroyed below, so no lookup can meet
            // a closed descriptor or a dangling pointer.
            mountedRoots.remove(c->root);
            --mountCount;
        }
        if (c->mount->device())
            Xattr::removeDeviceAlias(c->mount->device());
        c->mount.reset();
    }
    std::lock_guard<std::mutex> lock(mutex);
    connections.remove(connectionKey);
    return S_OK;
}

// Works in three steps: check the piece under the lock, write it without the lock, then record it
// under the lock again. The fetch can end during the gap, so its phase is checked anew each time
// the lock is taken.
HRESULT CfExecute(const CF_OPERATION_INFO *opInfo, CF_OPERATION_PARAMETERS *opParams)
{
    if (failExecuteCount > 0) {
        --failExecuteCount;
        return failExecuteResult;
    }
    if (!opInfo || !opParams || opInfo->Type != CF_OPERATION_TYPE_TRANSFER_DATA)
        return E_INVALIDARG;
    const auto &data = opParams->TransferData;
    std::shared_ptr<Transfer> t;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto c = connections.value(opInfo->ConnectionKey);
        if (!c || !c->alive)
            return HRESULT_FROM_WIN32(ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING);
        t = transfers.value(opInfo->TransferKey);
        if (!t || t->connection.lock() != c)
            return HRESULT_FROM_WIN32(ERROR_CLOUD_FILE_INVALID_REQUEST);
        if (data.CompletionStatus != STATUS_SUCCESS) {
            // The provider could not get the data: the pending read fails.
            finish(*t, false);
            return S_OK;
        }
        const qint64 end = data.Offset + data.Length;
        const bool endsFile = end == t->fileSize;
        // In a file of 10000 bytes, offset 0 with 8192 bytes and offset 8192 with 1808 bytes are
        // accepted. Offset 0 with 1808 bytes is refused, as a partial page is allowed only when it
        // ends the file.
        if (data.Offset < 0 || data.Length <= 0 || end > t->fileSize || !data.Buffer
            || data.Offset % CF_TRANSFER_ALIGNMENT != 0 || (data.Length % CF_TRANSFER_ALIGNMENT != 0 && !endsFile))
            return E_INVALIDARG;
    }
    if (transferDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(int(transferDelayMs)));

    const auto refused = [&] {
        // Reached only by a piece that found its fetch pending and lost it afterwards. A piece
        // that comes later no longer finds the key and gets the invalid request error above.
        return HRESULT_FROM_WIN32(t->cancelled ? ERROR_CLOUD_FILE_REQUEST_CANCELED : ERROR_CLOUD_FILE_INVALID_REQUEST);
    };
    int fd = -1;
    qint64 length = data.Length;
    bool overLimit = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (t->phase != Transfer::Phase::Pending)
            return refused();
        // One descriptor for all pieces of the transfer.
        if (t->fd < 0 && (t->fd = openForTransfer(*t)) < 0) {
            // Read before finish, whose own file calls can change errno.
            const HRESULT hr = lastErrorResult(errno);
            finish(*t, false);
            return hr;
        }
        fd = t->fd;
        // Keeps the descriptor open while this piece is written without the lock; see
        // closeWhenIdle.
        ++t->writers;
        const qint64 limit = transferByteLimit;
        // With a limit of 10000 and 8192 bytes written, a piece of 4096 is cut to 1808. Those are
        // still written, then the fetch fails as on a full disk. The bytes are reserved here,
        // under the lock, so that pieces written in parallel share one limit.
        overLimit = limit >= 0 && t->written + length > limit;
        if (overLimit)
            length = std::max<qint64>(0, limit - t->written);
        t->written += length;
    }
    // Written without the lock, straight from the provider's buffer, so that
    // readers of what has already arrived go on meanwhile.
    const char *buffer = static_cast<const char *>(data.Buffer);
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(fd, buffer + done, size_t(length - done), data.Offset + done);
        if (n <= 0)
            break;
        done += n;
    }
    restoreTime(fd, t->mtimeNs);

    std::lock_guard<std::mutex> lock(mutex);
    // Gives back what was reserved but not written.
    t->written -= length - done;
    --t->writers;
    if (t->phase != Transfer::Phase::Pending) {
        // The fetch ended while this piece was written: the piece goes too.
        if (done > 0) {
            punch(fd, data.Offset, data.Offset + done);
            restoreTime(fd, t->mtimeNs);
        }
        closeWhenIdle(*t);
        return refused();
    }
    if (done > 0) {
        // Merge [Offset, Offset + done) into what has arrived.
        qint64 from = data.Offset, to = data.Offset + done;
        // With {0: 4096} recorded and a piece at [4096, 8192), the entry before is taken in
        // because it ends where the piece begins. The loop widens the range to [0, 8192), removes
        // the old entry, and one entry is left.
        auto it = t->arrived.upperBound(from);
        if (it != t->arrived.begin() && std::prev(it).value() >= from)
            --it;
        while (it != t->arrived.end() && it.key() <= to) {
            from = std::min(from, it.key());
            to = std::max(to, it.value());
            it = t->arrived.erase(it);
        }
        t->arrived.insert(from, to);
    }
    if (overLimit || done < length) {
        finish(*t, false);
        return HRESULT_FROM_WIN32(112); // ERROR_DISK_FULL
    }
    if (t->covers(0, t->fileSize)) {
        // The whole file is here: hydrated and in sync.
        struct stat st;
        PlaceholderState state;
        // The status is read after restoreTime, so the snapshot holds the placeholder's original
        // modification time. The state is written before finish, so readers who wait on the
        // promise find the file hydrated.
        if (::fstat(fd, &st) == 0 && State::read(t->path, st, &state) == State::Status::Ok) {
            state.dehydrated = false;
            state.inSync = true;
            state.takeSnapshot(st);
            State::write(t->path, st, state);
        }
        finish(*t, true);
    } else if (t->covers(t->offset, t->offset + t->length)) {
        // The asked part is here but not the whole file, so the stored state stays dehydrated.
        finish(*t, true);
    }
    // Wakes readers in waitFor whose range is complete although the fetch goes on.
    changed.notify_all();
    return S_OK;
}

// Accepted only while the fetch is pending, as finish takes the key out of `transfers`. Each
// report replaces the one before.
HRESULT CfReportProviderProgress(CF_CONNECTION_KEY connectionKey, CF_TRANSFER_KEY transferKey,
    LARGE_INTEGER providerProgressTotal, LARGE_INTEGER providerProgressCompleted)
{
    if (providerProgressTotal < 0 || providerProgressCompleted < 0 || providerProgressCompleted > providerProgressTotal)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(mutex);
    const auto c = connections.value(connectionKey);
    if (!c || !c->alive)
        return HRESULT_FROM_WIN32(ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING);
    const auto t = transfers.value(transferKey);
    if (!t || t->connection.lock() != c)
        return HRESULT_FROM_WIN32(ERROR_CLOUD_FILE_INVALID_REQUEST);
    progress.insert(transferKey, { providerProgressTotal, providerProgressCompleted });
    return S_OK;
}

namespace Simulated {

Read requestRead(const QString &path, qint64 offset, qint64 length, quint32 pid, const QString &appId)
{
    Read read;
    HRESULT error = S_OK;
    const auto t = startFetch({ path, offset, length, pid, appId }, &error);
    if (t) {
        read.transferKey = t->key;
        std::lock_guard<std::mutex> lock(mutex);
        read.result = t->promise.future();
        return read;
    }
    // No fetch was started, so the future is already finished: true when there was nothing to
    // fetch, false on an error.
    QPromise<bool> done;
    done.start();
    done.addResult(SUCCEEDED(error));
    done.finish();
    read.result = done.future();
    return read;
}

void cancel(CF_TRANSFER_KEY transferKey)
{
    cancelTransfer(transferKey);
}

void notifyOpen(const QString &path, quint32 pid, const QString &appId)
{
    notify(CF_CALLBACK_TYPE_NOTIFY_FILE_OPEN_COMPLETION, { path, 0, 0, pid, appId });
}

void notifyClose(const QString &path, quint32 pid, const QString &appId)
{
    notify(CF_CALLBACK_TYPE_NOTIFY_FILE_CLOSE_COMPLETION, { path, 0, 0, pid, appId });
}

void validate(const QString &path, qint64 offset, qint64 length, quint32 pid, const QString &appId)
{
    notify(CF_CALLBACK_TYPE_VALIDATE_DATA, { path, offset, length, pid, appId });
}

} // namespace Simulated

namespace TestControl {

void failNextExecute(int count, HRESULT hr)
{
    // Set before the count, so that a CfExecute on another thread that sees the count also gets
    // this result.
    failExecuteResult = hr;
    failExecuteCount = count;
}

void setTransferDelayMs(int ms)
{
    transferDelayMs = ms;
}
void setTransferByteLimit(qint64 bytes)
{
    transferByteLimit = bytes;
}

void setFetchCallbackHangs(bool hangs)
{
    {
        // Changed under the lock so that a callback thread about to wait cannot miss the release.
        std::lock_guard<std::mutex> lock(hangMutex);
        fetchHangs = hangs;
    }
    hangReleased.notify_all();
}

void setCallbackJoinTimeoutMs(int ms)
{
    joinTimeoutMs = ms;
}
void setTransferTimeoutMs(int ms)
{
    transferTimeoutMs = ms;
}
void setFuseEnabled(bool enabled)
{
    fuseEnabled = enabled;
}
void setProcessInfoWithheld(bool withheld)
{
    processInfoWithheld = withheld;
}

Progress providerProgress(CF_TRANSFER_KEY key)
{
    std::lock_guard<std::mutex> lock(mutex);
    return progress.value(key);
}

bool isMounted(CF_CONNECTION_KEY key)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto c = connections.value(key);
    return c && c->mount;
}

// Connections and fetches are left as they are, and the key counters go on, so keys stay unique
// across tests.
void reset()
{
    failExecuteCount = 0;
    transferDelayMs = 0;
    transferByteLimit = -1;
    // Goes through the setter, as callbacks that still hang must be woken as well.
    setFetchCallbackHangs(false);
    joinTimeoutMs = 10000;
    transferTimeoutMs = 60000;
    fuseEnabled = true;
    processInfoWithheld = false;
    setStateBackend(StateBackend::Automatic);
    {
        std::lock_guard<std::mutex> lock(mutex);
        progress.clear();
    }
    resetApiControls();
}

} // namespace TestControl

} // namespace TWC::Platform::CloudFiles
