// Sync-root registrations, handles, placeholders and pin states.
#include "cfcore_p.h"
#include "ownwalk.h"
#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TWC::Platform::CloudFiles {

// Messages below info level stay off unless the logging rules turn them on.
Q_LOGGING_CATEGORY(lcCloudFiles, "quillmere.sync.platform.cloudfiles", QtInfoMsg)

namespace {
namespace Registry = Platform::Registry;

// Value name: the root's path in hexadecimal (value names are matched
// without regard to case; paths are not); data: provider name and version.
const QString registrationsKey = QStringLiteral("Software\\Veldora\\CloudFiles\\SyncRoots");

// Guards `roots` and `rootsLoaded`. It is not recursive, and isRegistered and registeredRootOf
// lock it themselves, so neither may be called by code that already holds it.
std::mutex rootsMutex;
// While false, the next loadRoots reads the registry; resetApiControls sets it back to false.
bool rootsLoaded = false;
// Registered roots as cleaned absolute paths. CfRegisterSyncRoot refuses a root above or below
// another one, so the first match in a search can be taken as the match.
QStringList roots;

// How many further calls of CfSetPinState fail with `failPinResult` before the real work is done
// again.
std::atomic<int> failPinCount { 0 };
std::atomic<HRESULT> failPinResult { E_FAIL };
// While true, currentUserSidString returns an empty string.
std::atomic<bool> emptySid { false };
// Steps the next freeing of data takes before it stops as a kill would; negative: all.
std::atomic<int> freeingSteps { -1 };
// Kept per thread, as on Windows, so a failure in one thread does not overwrite the code another
// is about to read. Successful calls leave the old value in place.
thread_local DWORD lastError = 0;

// What a HANDLE of this API points to. CfOpenFileWithOplock allocates it, and CloseHandle closes
// the descriptor and deletes it, so the pointer must not be used after that.
struct Handle {
    // May be an O_PATH descriptor when the file could not be opened for reading: good for fstat
    // and for reopen, not for reading data.
    int fd = -1;
    // The cleaned path at the time of opening. It does not follow a later rename, so readItem
    // compares what stands there now with `fd`.
    QString path;
    bool isDir = false;
};

// Turns the opaque handle into its Handle, or null for a null or invalid one. The pointer itself
// cannot be checked: a handle already closed must not get here.
Handle *handleOf(HANDLE h)
{
    if (!h || h == INVALID_HANDLE_VALUE)
        return nullptr;
    auto *handle = static_cast<Handle *>(h);
    return handle->fd >= 0 ? handle : nullptr;
}

// Gives paths the one form in which roots are stored and compared: "/home/u//Sync/" and
// "/home/u/x/../Sync" both become "/home/u/Sync". This works on the text alone, so symbolic links
// are not resolved.
QString clean(const QString &path)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(path));
}

bool isBelow(const QString &path, const QString &root)
{
    // The character after the prefix decides: with root "/a/b", "/a/b/c" has '/' at index 4 and
    // matches, while "/a/bc" has 'c' there and does not. The index is valid because a path that
    // starts with the root and differs from it is longer. A root of "/" ends in the separator
    // itself and needs no such check.
    return path == root
        || (path.startsWith(root) && (root.endsWith(QLatin1Char('/')) || path.at(root.size()) == QLatin1Char('/')));
}

// Called with rootsMutex held.
void loadRoots()
{
    if (rootsLoaded)
        return;
    // Set before the registry is read, so the registry is read once and later calls work on the
    // list in memory until resetApiControls.
    rootsLoaded = true;
    QStringList names;
    Registry::valueNames(Registry::Hive::CurrentUser, registrationsKey, &names);
    // Undoes the encoding of CfRegisterSyncRoot: "2f61" gives the bytes of "/a". Hexadecimal
    // digits decode the same in either case, so a store that changes the case of names does no
    // harm.
    for (const auto &name : names)
        roots.append(QString::fromUtf8(QByteArray::fromHex(name.toLatin1())));
}

// True for a root itself, not for items below it; registeredRootOf answers for those. `root` must
// already be cleaned, since the text is compared as it is.
bool isRegistered(const QString &root)
{
    std::lock_guard<std::mutex> lock(rootsMutex);
    loadRoots();
    return roots.contains(root);
}

bool lstatOf(const QString &path, struct stat *st)
{
    // The last name is examined inside the folder that placeOf reached, and a symbolic link there
    // is reported as a link, not as its target. False covers both a folder that cannot be reached
    // and a missing name.
    const auto place = placeOf(path);
    return place.valid() && ::fstatat(place.folder(), place.name().constData(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The file of an open handle once more, for writing: the handle's own file,
// whatever now stands at its path.
int reopen(const Handle &handle, int flags)
{
    // Opening the descriptor's entry in /proc leads to the same inode even after a rename, and
    // checks the access rights again for the new mode. That is how a handle opened for reading, or
    // with O_PATH alone, gets a writable descriptor. The caller must close the result.
    return ::open(QByteArray("/proc/self/fd/" + QByteArray::number(handle.fd)).constData(), flags | O_CLOEXEC);
}

HRESULT fail(DWORD error)
{
    // Packs a Win32 code into the HRESULT range that systemMessage takes apart again: 112 (0x70)
    // becomes 0x80070070.
    return HRESULT_FROM_WIN32(error);
}

// The state of an open placeholder-to-be; `result` is set on failure.
struct Item {
    // Borrowed from the caller of the API function; an Item never closes it.
    Handle *handle = nullptr;
    // Taken from the open descriptor, then brought up to date by finishKilledFreeing. Later steps
    // pass it as `expected` to detect that the path has come to lead to another file.
    struct stat st = {};
    PlaceholderState state;
    // Starts as Failed, so an item that readItem gave up on early is not taken for one with a
    // known state.
    State::Status status = State::Status::Failed;
};

void finishKilledFreeing(const QString &path, struct stat *st, PlaceholderState *state);

// Common entry of the calls that change an item: checks the handle, the registration and the
// identity of the file, then reads its state. S_OK also covers an item without any state, so
// callers must look at `status` before they rely on `state`.
HRESULT readItem(HANDLE h, Item *item)
{
    item->handle = handleOf(h);
    if (!item->handle)
        return fail(ERROR_INVALID_HANDLE);
    if (::fstat(item->handle->fd, &item->st) != 0)
        return lastErrorResult(errno);
    if (registeredRootOf(item->handle->path).isEmpty())
        return fail(ERROR_CLOUD_FILE_INVALID_REQUEST);
    // The state is kept by path: the handle's file must still stand there,
    // reached without a link.
    struct stat named;
    // An inode number is unique within one device, so both are compared. An editor that saves by
    // renaming a new file over the old one leaves the same path with another inode; writing state
    // there would describe the wrong file.
    if (!lstatOf(item->handle->path, &named) || named.st_dev != item->st.st_dev || named.st_ino != item->st.st_ino) {
        qCWarning(lcCloudFiles) << item->handle->path << "no longer leads to the file opened: left alone";
        return fail(ERROR_FILE_NOT_FOUND);
    }
    item->status = State::read(item->handle->path, item->st, &item->state);
    // Done before the caller looks at the state, so sync checks and snapshots see the file's own
    // time and not the one a killed freeing left.
    if (item->status == State::Status::Ok)
        finishKilledFreeing(item->handle->path, &item->st, &item->state);
    // A status of None is passed on as success: CfConvertToPlaceholder needs such items, while
    // CfUpdatePlaceholder refuses them.
    return item->status == State::Status::Failed ? E_FAIL : S_OK;
}

qint64 filetimeToNs(LARGE_INTEGER ft)
{
    // Windows counts steps of 100 ns from 1601. 116444736000000000 therefore gives 0, the start of
    // 1970, and 10000000 steps more give 1000000000 ns, one second.
    return (ft - 116444736000000000LL) * 100;
}

// Sets the modification time (ns since 1970) of an open file.
bool setMtime(int fd, qint64 ns)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is; tv_sec is then ignored.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = ns / 1000000000;
    times[1].tv_nsec = ns % 1000000000;
    // Division rounds toward zero, so times before 1970 give a negative remainder, which futimens
    // rejects. For ns = -1 the parts 0 and -1 become -1 s and 999999999 ns.
    if (times[1].tv_nsec < 0) {
        times[1].tv_sec -= 1;
        times[1].tv_nsec += 1000000000;
    }
    return ::futimens(fd, times) == 0;
}

qint64 mtimeNs(const struct stat &st)
{
    // The counterpart of setMtime in the same unit, so a file's time can be compared directly with
    // the snapshot's.
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Declared here because freeData uses it before its definition. The default for `expected` stands
// in this declaration and must not be repeated below.
bool writeState(const QString &path, PlaceholderState state, bool snapshot, const struct stat *expected = nullptr);

// Whether the freeing of data under way stops after the step it took, as if its process was killed.
bool killedAfterStep()
{
    int left = freeingSteps.load();
    // Negative means no stop is asked for. If another thread changed the counter in between, the
    // exchange fails and this step counts as not stopped.
    if (left < 0 || !freeingSteps.compare_exchange_strong(left, left - 1))
        return false;
    // With a count of 2, the first call stores 1 and goes on; the second finds 1 and reports the
    // kill.
    if (left > 1)
        return false;
    // Switches the control off again, so one request stops one freeing.
    freeingSteps = -1;
    return true;
}

// Frees the data of a file, keeps its size and modification time, and leaves
// it with the state `freed` (dehydrated); `kept` again if the data stays.
// The state goes first, marked as a freeing under way: a process killed on
// the way leaves a dehydrated placeholder that still holds its data, which a
// read fetches anew, or one without data whose time the punched hole made
// new, which finishKilledFreeing puts back; never a file of zeros that reads
// as the synced content or as the user's edit.
HRESULT freeData(const Item &item, const PlaceholderState &freed, const PlaceholderState &kept)
{
    // Checked before anything is touched, so a refused call leaves both state and data as they
    // were.
    if (transferPendingFor(item.handle->path))
        return fail(ERROR_CLOUD_FILE_IN_USE);
    // The handle's own descriptor was not opened for writing, which punching a hole requires.
    const int fd = reopen(*item.handle, O_WRONLY);
    if (fd < 0)
        return lastErrorResult(errno);
    // Leaves behind whatever the steps so far have done, with no rollback, just as a killed
    // process would. The descriptor alone is closed.
    const auto stop = [fd] {
        ::close(fd);
        return E_FAIL;
    };
    // The mark stays in the stored state even when S_OK is returned. Callers must then write their
    // own state, which lacks it, to complete the freeing.
    PlaceholderState underWay = freed;
    underWay.freeing = true;
    // The snapshot records size, time and inode while the data is still there; finishKilledFreeing
    // needs exactly these values. If the state cannot be written, the data is not touched.
    if (!writeState(item.handle->path, underWay, true, &item.st) || killedAfterStep())
        return stop();
    // An empty file has nothing to free, and fallocate rejects a length of 0. KEEP_SIZE must go
    // with PUNCH_HOLE, and the file keeps its length and reads as zeros.
    if (item.st.st_size > 0 && ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, item.st.st_size) != 0) {
        // Saved at once, because close and the state write may change errno.
        const int err = errno;
        ::close(fd);
        // The former state goes back with its own old snapshot; a new one would declare the
        // present content to be the synced content.
        writeState(item.handle->path, kept, false, &item.st);
        return lastErrorResult(err);
    }
    if (killedAfterStep())
        return stop();
    // Punching the hole sets a new modification time. Without this the file would differ from its
    // snapshot and read as changed.
    setMtime(fd, mtimeNs(item.st));
    if (killedAfterStep())
        return stop();
    ::close(fd);
    return S_OK;
}

// What a freeing of data killed on its way left: its mark is dropped, and a
// file it left without data but with the new time of the punched hole gets
// its own time back, so that it reads in sync again and as unchanged. Only a
// file still of the size and inode the freeing saw and holding no data at all
// is given its time: one written to since has a change of its own, which
// stays. `st` follows what was done.
void finishKilledFreeing(const QString &path, struct stat *st, PlaceholderState *state)
{
    // Size and inode must match the snapshot. A file that grew or was replaced after the kill has
    // content of its own and is left alone.
    if (!state->freeing || !state->placeholder || !state->dehydrated || S_ISDIR(st->st_mode)
        || qint64(st->st_size) != state->snapSize || quint64(st->st_ino) != state->snapInode)
        return;
    // An equal time means the process stopped before the hole was punched or after the time was
    // put back. Either way the mark alone is left to drop.
    if (mtimeNs(*st) != state->snapMtimeNs) {
        // The mark stays set, so a later read of the state tries again.
        if (transferPendingFor(path))
            return;
        const auto place = placeOf(path);
        if (!place.valid())
            return;
        // Without O_NONBLOCK, opening a pipe put at this name could wait for a writer forever;
        // O_NOFOLLOW refuses a link put there.
        const int fd = ::openat(place.folder(), place.name().constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            return;
        struct stat now;
        // The item may have been replaced between the caller's stat and this open, so the opened
        // file is compared again before its time is changed.
        bool restored = ::fstat(fd, &now) == 0 && now.st_dev == st->st_dev && now.st_ino == st->st_ino
            && now.st_size == st->st_size;
        if (restored) {
            // Cleared so that the ENXIO tested next can only come from lseek.
            errno = 0;
            // Looking for data from offset 0 fails with ENXIO when the file is one hole up to its
            // end. One written block makes lseek return its offset, and the new time then stays as
            // a sign of the change. The second fstat fetches the restored time for the caller.
            restored = ::lseek(fd, 0, SEEK_DATA) < 0 && errno == ENXIO && setMtime(fd, state->snapMtimeNs)
                && ::fstat(fd, &now) == 0;
        }
        ::close(fd);
        if (!restored)
            return;
        *st = now;
    }
    qCInfo(lcCloudFiles) << path << "was left by a freeing of its data that did not end: finished";
    state->freeing = false;
    // Stored together with the refreshed `st`, so the caller's copies and the stored record agree.
    State::write(path, *st, *state);
    invalidateCached(path);
}

// With `expected`, only while `path` is still that file.
bool writeState(const QString &path, PlaceholderState state, bool snapshot, const struct stat *expected)
{
    struct stat st;
    // Examines the path anew, because the caller's data may predate steps that changed the file's
    // time or size.
    if (!lstatOf(path, &st))
        return false;
    if (expected && (st.st_dev != expected->st_dev || st.st_ino != expected->st_ino)) {
        qCWarning(lcCloudFiles) << path << "is no longer the file opened: its state is left alone";
        return false;
    }
    // A snapshot declares the present size, time and inode to be the synced ones. It is taken on
    // request alone: otherwise a local edit made since the last one would be hidden.
    if (snapshot)
        state.takeSnapshot(st);
    state.logicalSize = S_ISDIR(st.st_mode) ? 0 : st.st_size;
    const bool ok = State::write(path, st, state);
    // Dropped even when the write failed, so the next query goes back to the stored state.
    invalidateCached(path);
    return ok;
}

// Followed by eight hexadecimal digits. createPlaceholder builds such names and
// isCreationTemporary recognizes them, so the two must change together.
constexpr QLatin1String creationPrefix(".veldora-new.~");

// Creates one placeholder in `base` under a temporary name, gives it its
// size, time and state there, and only then moves it to its own name,
// without replacing anything: a run killed on the way leaves a complete
// placeholder or a temporary, never a plain file of zeros.
HRESULT createPlaceholder(const QString &base, const CF_PLACEHOLDER_CREATE_INFO &info)
{
    const QString path = base + QLatin1Char('/') + info.RelativeFileName;
    // Every step works in the folder reached here, without passing a link.
    const auto place = placeOf(path);
    if (!place.valid())
        return lastErrorResult(place.failure());
    const int folder = place.folder();
    const QByteArray p = place.name();
    const bool isDir = info.FsMetadata.BasicInfo.FileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    PlaceholderState state;
    state.placeholder = true;
    state.inSync = info.Flags & CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC;
    // Copies the caller's bytes, so the buffer may go away after the call. CfCreatePlaceholders
    // has already limited the length.
    state.identity = QByteArray(static_cast<const char *>(info.FileIdentity), int(info.FileIdentityLength));
    struct stat st;
    if (::fstatat(folder, p.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // An existing folder becomes a placeholder folder; anything else keeps its name.
        if (!isDir || !S_ISDIR(st.st_mode))
            return fail(ERROR_FILE_EXISTS);
        // The folder's content stays, but its state is built from scratch: identity and sync mark
        // come from `info`, and a former pin state is not carried over.
        return writeState(path, state, true) ? S_OK : E_FAIL;
    }

    QString temp;
    QByteArray t;
    int fd = -1;
    // At most 16 names are tried, and another one only when the name is taken. Other errors would
    // come back with a new name too, so they end the call.
    for (int attempt = 0;; ++attempt) {
        // Padded to eight lowercase digits: 0x1a2b gives "00001a2b". isCreationTemporary rejects
        // shorter names and capital letters.
        temp = base + QLatin1Char('/') + creationPrefix
            + QStringLiteral("%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        t = QFile::encodeName(temp.mid(base.size() + 1));
        // O_EXCL makes the open fail on an existing name, as mkdirat does by itself, so nobody
        // else's file is ever taken for the temporary.
        const bool created = isDir
            ? ::mkdirat(folder, t.constData(), 0777) == 0
            : (fd = ::openat(folder, t.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666)) >= 0;
        if (created)
            break;
        if (errno != EEXIST || attempt == 15)
            return lastErrorResult(errno);
    }
    // Callers pass lastErrorResult(errno) as the argument, which is evaluated before unlinkat can
    // change errno.
    const auto discard = [&](HRESULT hr) {
        ::unlinkat(folder, t.constData(), isDir ? AT_REMOVEDIR : 0);
        return hr;
    };
    if (!isDir) {
        // A sparse file of the logical size: no data blocks.
        const bool sized = ::ftruncate(fd, info.FsMetadata.FileSize) == 0;
        // Saved before setMtime and close, either of which may overwrite the reason why ftruncate
        // failed.
        const int err = errno;
        if (sized && info.FsMetadata.BasicInfo.LastWriteTime > 0)
            setMtime(fd, filetimeToNs(info.FsMetadata.BasicInfo.LastWriteTime));
        ::close(fd);
        if (!sized)
            return discard(lastErrorResult(err));
        // Also set for a file of size 0, although it has no data to fetch.
        state.dehydrated = true;
    }
    // The rename keeps what the snapshot holds (size, time, inode).
    if (::fstatat(folder, t.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return discard(lastErrorResult(errno));
    // Taken after the size and time were set; an earlier snapshot would differ from the finished
    // file, which would then not read as in sync.
    state.takeSnapshot(st);
    state.logicalSize = isDir ? 0 : st.st_size;
    // The record must exist before the rename, so that the item is a placeholder from the moment
    // it shows up under its own name. The final path goes along because the item moves there next.
    if (!State::write(temp, st, state, path))
        return discard(E_FAIL);

    // If a user created an item of this name since the check above, the call fails with EEXIST and
    // that item is kept.
    int rc = ::renameat2(folder, t.constData(), folder, p.constData(), RENAME_NOREPLACE);
    // EINVAL is how a file system without support for the flag answers. Folders cannot have hard
    // links, so they take a plain rename; a file gets its second name first and then loses the
    // temporary one.
    if (rc != 0 && errno == EINVAL) {
        // A file system without the flag: a hard link never replaces either.
        rc = isDir ? ::renameat(folder, t.constData(), folder, p.constData())
                   : ::linkat(folder, t.constData(), folder, p.constData(), 0);
        if (rc == 0 && !isDir)
            ::unlinkat(folder, t.constData(), 0);
    }
    if (rc != 0) {
        // Saved because `discard` calls unlinkat, which may change errno.
        const int err = errno;
        discard(S_OK);
        // A folder made by someone else meanwhile becomes the placeholder folder.
        if (isDir && err == EEXIST && ::fstatat(folder, p.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISDIR(st.st_mode))
            return writeState(path, state, true) ? S_OK : E_FAIL;
        return lastErrorResult(err);
    }
    invalidateCached(path);
    return S_OK;
}

// With `expected`, only while `path` is still that file or folder.
HRESULT setPin(
    const QString &path, CF_PIN_STATE pin, bool self, bool children, const struct stat *expected = nullptr)
{
    // Sets the pin state of an item, of what lies below it, or of both, and calls itself for each
    // entry of a folder. Every level keeps its folder open while it works on the levels below.
    struct stat st;
    if (!lstatOf(path, &st))
        return lastErrorResult(errno);
    if (expected && (st.st_dev != expected->st_dev || st.st_ino != expected->st_ino)) {
        qCWarning(lcCloudFiles) << path << "is no longer the item opened: its pin state is left alone";
        return E_FAIL;
    }
    PlaceholderState state;
    const auto status = State::read(path, st, &state);
    // An unreadable state is not overwritten, because its identity and sync data would be lost
    // with it.
    if (status == State::Status::Failed)
        return E_FAIL;
    // False for a "children only" request and for plain folders met on the way down, which are
    // passed through without a state of their own.
    if (self) {
        if (status != State::Status::Ok || !state.placeholder)
            return fail(ERROR_NOT_A_CLOUD_FILE);
        state.pin = pin;
        // Written directly and not through writeState: snapshot and logical size stay as they
        // were, so pinning an edited file does not make it look synced.
        if (!State::write(path, st, state))
            return E_FAIL;
        invalidateCached(path);
    }
    if (!children || !S_ISDIR(st.st_mode))
        return S_OK;
    const auto place = placeOf(path);
    // O_DIRECTORY and O_NOFOLLOW make this fail if the folder was replaced by a file or a link
    // since it was examined.
    const int fd = place.valid()
        ? ::openat(place.folder(), place.name().constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
        : -1;
    // On success the stream owns the descriptor and closedir closes it; on failure it must be
    // closed here.
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        const int err = errno;
        if (fd >= 0)
            ::close(fd);
        return lastErrorResult(err);
    }
    // Holds the first failure. The remaining entries are still handled, so one bad item does not
    // stop the rest from being pinned.
    HRESULT result = S_OK;
    while (const dirent *e = ::readdir(dir)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
            continue;
        const QString entry = QFile::decodeName(e->d_name);
        // These names belong to placeholders still being created or left by a killed run, and may
        // vanish or be renamed at any moment.
        if (isCreationTemporary(entry))
            continue;
        const QString child = path + QLatin1Char('/') + entry;
        struct stat cst;
        PlaceholderState cstate;
        // An entry removed since readdir is no error, and links are not followed, so the walk
        // cannot leave the tree through one.
        if (!lstatOf(child, &cst) || S_ISLNK(cst.st_mode))
            continue;
        // Items below that are no placeholders keep no pin state.
        const auto cstatus = State::read(child, cst, &cstate);
        const bool isPlaceholder = cstatus == State::Status::Ok && cstate.placeholder;
        if (!isPlaceholder && !S_ISDIR(cst.st_mode))
            continue;
        // Plain folders are entered with `self` false, since placeholders may lie deeper inside
        // them.
        const HRESULT hr = setPin(child, pin, isPlaceholder, true);
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    ::closedir(dir);
    return result;
}
} // namespace

bool isCreationTemporary(QStringView name)
{
    // Expects a bare name, not a path. The exact length is part of the test:
    // ".veldora-new.~00001a2b" passes, while one digit more or less does not.
    if (name.size() != creationPrefix.size() + 8 || !name.startsWith(creationPrefix))
        return false;
    for (const QChar c : name.mid(creationPrefix.size())) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

// Removes an item that a killed createPlaceholder left, and returns true if it is gone. Each
// doubt, from the name to the state and the blocks, ends in false with the item still in place.
bool removeCreationLeftover(const QString &path)
{
    // Without a slash, lastIndexOf gives -1 and the whole string is taken as the name.
    if (!isCreationTemporary(QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1)))
        return false;
    struct stat st;
    if (!lstatOf(path, &st) || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
        return false;
    PlaceholderState state;
    QString sidecarKey;
    const auto status = State::readLeftover(path, st, &state, &sidecarKey);
    // An unreadable record could belong to anything, and a record that is no placeholder's was not
    // made by createPlaceholder, so both keep the item.
    if (status == State::Status::Failed || (status == State::Status::Ok && !state.placeholder))
        return false;
    // Killed before it got its record: only while it holds no data.
    if (status == State::Status::None && S_ISREG(st.st_mode) && st.st_blocks != 0)
        return false;
    const auto place = placeOf(path);
    // A folder goes only while it is empty: what it holds is not judged here.
    if (!place.valid()
        || ::unlinkat(place.folder(), place.name().constData(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0)
        return false;
    // The record goes after the item. The other way round, a failed unlink would leave an item
    // stripped of its state. A record that stays behind is logged and does not undo the success.
    if (!sidecarKey.isEmpty() && !State::forget(sidecarKey, st))
        qCWarning(lcCloudFiles) << "the sidecar store keeps the record of" << path;
    invalidateCached(path);
    qCInfo(lcCloudFiles) << "removed" << path << "that an unfinished placeholder creation left";
    return true;
}

// Returns the root at or above `path`, or an empty string. The result is a copy, so it stays
// usable after the lock is released and the list changes.
QString registeredRootOf(const QString &path)
{
    const QString p = clean(path);
    std::lock_guard<std::mutex> lock(rootsMutex);
    loadRoots();
    for (const auto &root : qAsConst(roots)) {
        if (isBelow(p, root))
            return root;
    }
    return QString();
}

// Maps errno values to the codes callers compare against. Each value gives a failure, even 0, so
// the result can be returned from an error path without a further check.
HRESULT lastErrorResult(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return fail(ERROR_FILE_NOT_FOUND);
    case EACCES:
    case EPERM:
    case EROFS:
        return fail(ERROR_ACCESS_DENIED);
    case EEXIST:
        return fail(ERROR_FILE_EXISTS);
    case ENOSPC:
        return fail(112); // ERROR_DISK_FULL
    default:
        return E_FAIL;
    }
}

HRESULT CfRegisterSyncRoot(const QString &syncRootPath, const CF_SYNC_REGISTRATION *registration,
    const CF_SYNC_POLICIES *policies, DWORD registerFlags)
{
    if (!registration || !policies || registration->ProviderName.isEmpty())
        return E_INVALIDARG;
    // Cleaned first, so that "/a/b/" and "/a/b" count as the same root.
    const QString root = clean(syncRootPath);
    struct stat st;
    if (root.isEmpty() || !QDir::isAbsolutePath(root) || ::stat(QFile::encodeName(root).constData(), &st) != 0)
        return fail(ERROR_FILE_NOT_FOUND);
    if (!S_ISDIR(st.st_mode))
        return E_INVALIDARG;
    // Held from the nesting check until the root is in the list; otherwise two threads could each
    // register a root inside the other's.
    std::lock_guard<std::mutex> lock(rootsMutex);
    loadRoots();
    for (const auto &other : qAsConst(roots)) {
        // With the update flag the same root passes, and its provider name and version are written
        // again. Without it a second registration is refused.
        if (other == root) {
            if (!(registerFlags & CF_REGISTER_FLAG_UPDATE))
                return fail(ERROR_FILE_EXISTS);
        } else if (isBelow(root, other) || isBelow(other, root)) {
            // Sync roots do not nest.
            return fail(ERROR_CLOUD_FILE_INVALID_REQUEST);
        }
    }
    Registry::Value value;
    value.type = Registry::String;
    // Name and version are joined by a line break, so "P" and "1.0" are stored as "P\n1.0".
    value.data = QString(registration->ProviderName + QLatin1Char('\n') + registration->ProviderVersion);
    // "/a" becomes "2f61". Two paths that differ in case alone get different names this way, which
    // they would not as plain text.
    const QString name = QString::fromLatin1(root.toUtf8().toHex());
    if (Registry::writeValue(Registry::Hive::CurrentUser, registrationsKey, name, value) != Registry::Ok)
        return fail(ERROR_ACCESS_DENIED);
    // The list follows once the registry write succeeded, so memory does not claim a root that was
    // not stored. An update finds its root already here.
    if (!roots.contains(root))
        roots.append(root);
    return S_OK;
}

HRESULT CfUnregisterSyncRoot(const QString &syncRootPath)
{
    const QString root = clean(syncRootPath);
    // Locks rootsMutex by itself, so the lock below must be taken after this call; holding it
    // earlier would deadlock.
    if (!isRegistered(root))
        return fail(ERROR_NOT_FOUND);
    // A connected root must be disconnected first; its registration stays untouched.
    if (isConnected(root))
        return fail(ERROR_CLOUD_FILE_IN_USE);
    const QString name = QString::fromLatin1(root.toUtf8().toHex());
    if (Registry::deleteValue(Registry::Hive::CurrentUser, registrationsKey, name) != Registry::Ok)
        return fail(ERROR_ACCESS_DENIED);
    std::lock_guard<std::mutex> lock(rootsMutex);
    roots.removeAll(root);
    return S_OK;
}

// Opens the item for the other calls. No lock is held on the file, so it can change or be replaced
// while the handle is open, and readItem checks for that each time. Whether the path lies in a
// registered root is not checked here.
HRESULT CfOpenFileWithOplock(const QString &filePath, DWORD, HANDLE *protectedHandle)
{
    if (!protectedHandle)
        return E_INVALIDARG;
    *protectedHandle = INVALID_HANDLE_VALUE;
    const QString path = clean(filePath);
    const auto place = placeOf(path);
    if (!place.valid())
        return lastErrorResult(place.failure());
    const QByteArray p = place.name();
    // O_RDONLY opens folders as well as files, O_NOFOLLOW refuses a link, and O_NONBLOCK keeps a
    // pipe from blocking the call.
    int fd = ::openat(place.folder(), p.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // O_PATH needs no read permission on the file itself, so the state of an unreadable file can
    // still be queried.
    if (fd < 0 && errno == EACCES)
        fd = ::openat(place.folder(), p.constData(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return lastErrorResult(errno);
    struct stat st;
    ::fstat(fd, &st);
    *protectedHandle = new Handle { fd, path, S_ISDIR(st.st_mode) };
    // The caller now owns the handle and must pass it to CfCloseHandle or CloseHandle once.
    return S_OK;
}

void CfCloseHandle(HANDLE fileHandle)
{
    // Both ways of opening yield the same kind of Handle, so either closing function fits either
    // of them.
    CloseHandle(fileHandle);
}

HANDLE CreateFileW(const QString &path)
{
    HANDLE h = INVALID_HANDLE_VALUE;
    const HRESULT hr = CfOpenFileWithOplock(path, 0, &h);
    if (FAILED(hr)) {
        // Keeps the Win32 code and drops the upper half: 0x80070002 becomes 2.
        lastError = DWORD(hr) & 0xFFFF;
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

void CloseHandle(HANDLE handle)
{
    // CreateFileW returns the invalid value on failure, so callers may close its result without
    // testing it.
    if (!handle || handle == INVALID_HANDLE_VALUE)
        return;
    auto *h = static_cast<Handle *>(handle);
    if (h->fd >= 0)
        ::close(h->fd);
    delete h;
}

DWORD GetLastError()
{
    return lastError;
}

DWORD GetFileAttributesW(const QString &path)
{
    struct stat st;
    if (!lstatOf(clean(path), &st)) {
        lastError = DWORD(lastErrorResult(errno)) & 0xFFFF;
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = 0;
    if (S_ISDIR(st.st_mode))
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    // Looks at the owner's write bit alone, whatever rights the current user has through group,
    // others or as root.
    if (!(st.st_mode & S_IWUSR))
        attributes |= FILE_ATTRIBUTE_READONLY;
    PlaceholderState state;
    // An unreadable state gives no cloud bits: such an item is no placeholder to us.
    const auto status = State::read(clean(path), st, &state);
    // A query may thus repair a file: it puts back the time and drops the mark that a killed
    // freeing left.
    if (status == State::Status::Ok)
        finishKilledFreeing(clean(path), &st, &state);
    if (status == State::Status::Ok && state.placeholder) {
        attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        // Sparse here means that the content is still to be fetched: a dehydrated, pinned,
        // writable file reports REPARSE_POINT, SPARSE_FILE and PINNED.
        if (state.dehydrated && !S_ISDIR(st.st_mode))
            attributes |= FILE_ATTRIBUTE_SPARSE_FILE;
        // Any other pin state sets neither bit, so it cannot be told from these attributes.
        if (state.pin == CF_PIN_STATE_PINNED)
            attributes |= FILE_ATTRIBUTE_PINNED;
        else if (state.pin == CF_PIN_STATE_UNPINNED)
            attributes |= FILE_ATTRIBUTE_UNPINNED;
    }
    // The normal attribute stands alone: it is returned when no other bit applies, and never
    // together with one.
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

HRESULT CfCreatePlaceholders(const QString &baseDirectoryPath, CF_PLACEHOLDER_CREATE_INFO *placeholderArray,
    DWORD placeholderCount, DWORD, DWORD *entriesProcessed)
{
    // Set first, so the caller reads 0 after every early return.
    if (entriesProcessed)
        *entriesProcessed = 0;
    if (!placeholderArray && placeholderCount > 0)
        return E_INVALIDARG;
    const QString base = clean(baseDirectoryPath);
    struct stat bst;
    // Does not follow a link, so a base that is a link to a folder is refused as no folder.
    if (!lstatOf(base, &bst))
        return lastErrorResult(errno);
    if (!S_ISDIR(bst.st_mode))
        return E_INVALIDARG;
    if (registeredRootOf(base).isEmpty())
        return fail(ERROR_CLOUD_FILE_INVALID_REQUEST);
    // Keeps the first failure while the loop goes on. If the second of three names is taken, the
    // other two are created, the count is 2, and the call returns the "file exists" error; each
    // entry's own outcome is in its Result.
    HRESULT overall = S_OK;
    for (DWORD i = 0; i < placeholderCount; ++i) {
        auto &info = placeholderArray[i];
        info.Result = S_OK;
        const QString &name = info.RelativeFileName;
        // A name must be one plain component, since it is appended to the base: a slash or ".."
        // would create the item elsewhere.
        if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".")
            || name == QLatin1String("..") || info.FileIdentityLength > CF_PLACEHOLDER_MAX_FILE_IDENTITY_LENGTH
            || info.FsMetadata.FileSize < 0) {
            info.Result = E_INVALIDARG;
        } else {
            info.Result = createPlaceholder(base, info);
        }
        if (FAILED(info.Result)) {
            if (SUCCEEDED(overall))
                overall = info.Result;
            continue;
        }
        if (entriesProcessed)
            ++*entriesProcessed;
    }
    invalidateCached(base);
    return overall;
}

HRESULT CfConvertToPlaceholder(
    HANDLE fileHandle, const void *fileIdentity, DWORD fileIdentityLength, DWORD convertFlags, USN *, OVERLAPPED *)
{
    Item item;
    if (const HRESULT hr = readItem(fileHandle, &item); FAILED(hr))
        return hr;
    if (fileIdentityLength > CF_PLACEHOLDER_MAX_FILE_IDENTITY_LENGTH || (fileIdentityLength && !fileIdentity))
        return E_INVALIDARG;
    const bool dehydrate = convertFlags & CF_CONVERT_FLAG_DEHYDRATE;
    // Freeing data needs the caller to vouch that it is the synced content.
    if (dehydrate && (item.handle->isDir || !(convertFlags & CF_CONVERT_FLAG_MARK_IN_SYNC)))
        return E_INVALIDARG;
    // An existing placeholder has to go through CfUpdatePlaceholder, which honours its sync state
    // and keeps its identity.
    if (item.status == State::Status::Ok && item.state.placeholder)
        return fail(ERROR_CLOUD_FILE_INVALID_REQUEST);
    PlaceholderState state;
    state.placeholder = true;
    state.inSync = convertFlags & CF_CONVERT_FLAG_MARK_IN_SYNC;
    state.identity = QByteArray(static_cast<const char *>(fileIdentity), int(fileIdentityLength));
    if (dehydrate) {
        state.dehydrated = true;
        // If the data cannot be freed, item.state is written back as it was before the conversion.
        if (const HRESULT hr = freeData(item, state, item.state); FAILED(hr))
            return hr;
    }
    // After a freeing this write also completes it: `state` carries no freeing mark, and the
    // snapshot is taken anew from the file with its time restored.
    return writeState(item.handle->path, state, true, &item.st) ? S_OK : E_FAIL;
}

HRESULT CfUpdatePlaceholder(HANDLE fileHandle, const CF_FS_METADATA *fsMetadata, const void *fileIdentity,
    DWORD fileIdentityLength, const CF_FILE_RANGE *dehydrateRangeArray, DWORD dehydrateRangeCount, DWORD updateFlags,
    USN *, OVERLAPPED *)
{
    Item item;
    if (const HRESULT hr = readItem(fileHandle, &item); FAILED(hr))
        return hr;
    if (item.status != State::Status::Ok || !item.state.placeholder)
        return fail(ERROR_NOT_A_CLOUD_FILE);
    if (fileIdentityLength > CF_PLACEHOLDER_MAX_FILE_IDENTITY_LENGTH || (fileIdentityLength && !fileIdentity))
        return E_INVALIDARG;
    const bool dehydrate = updateFlags & CF_UPDATE_FLAG_DEHYDRATE;
    if ((dehydrateRangeCount && !dehydrate) || (dehydrateRangeCount && !dehydrateRangeArray)
        || (dehydrate && item.handle->isDir))
        return E_INVALIDARG;
    // Determined from the state and file as found, before any flag of this call takes effect.
    const bool inSync = item.state.readsInSync(item.st);
    if ((updateFlags & CF_UPDATE_FLAG_VERIFY_IN_SYNC) && !inSync)
        return fail(ERROR_CLOUD_FILE_NOT_IN_SYNC);

    PlaceholderState state = item.state;
    // A length of 0 keeps the stored identity; it does not clear it.
    if (fileIdentityLength)
        state.identity = QByteArray(static_cast<const char *>(fileIdentity), int(fileIdentityLength));
    const bool mark = updateFlags & CF_UPDATE_FLAG_MARK_IN_SYNC;
    if (mark)
        state.inSync = true;
    if (dehydrate) {
        // Only the whole file is freed, and only data that is on the server:
        // the placeholder in sync and, when the caller says what it synced,
        // the file still of that size and time.
        for (DWORD i = 0; i < dehydrateRangeCount; ++i) {
            const auto &range = dehydrateRangeArray[i];
            // For a file of 1000 bytes a range from 0 of length 1000 or more is accepted; one of
            // 999, or one starting at 1, is refused.
            if (range.StartingOffset != 0 || range.Length < item.st.st_size)
                return E_INVALIDARG;
        }
        // Tests the state from before the call, so asking for MARK_IN_SYNC together with the
        // dehydration does not get an edited file freed.
        if (!inSync)
            return fail(ERROR_CLOUD_FILE_NOT_IN_SYNC);
        // Times are compared in whole seconds: a file changed at 100.9 s matches a given time of
        // 100.0 s, while 101.0 s does not.
        if (fsMetadata
            && (fsMetadata->FileSize != qint64(item.st.st_size)
                || filetimeToNs(fsMetadata->BasicInfo.LastWriteTime) / 1000000000 != qint64(item.st.st_mtim.tv_sec)))
            return fail(ERROR_CLOUD_FILE_NOT_IN_SYNC);
        // A file without its data has nothing to free; the call then just updates the state.
        if (!state.dehydrated) {
            state.dehydrated = true;
            if (const HRESULT hr = freeData(item, state, item.state); FAILED(hr))
                return hr;
        }
    } else if (fsMetadata) {
        // ftruncate needs a writable descriptor, but a folder cannot be opened for writing;
        // futimens works on a read-only one too.
        const int fd = reopen(*item.handle, item.handle->isDir ? O_RDONLY : O_WRONLY);
        if (fd < 0)
            return lastErrorResult(errno);
        // Only a dehydrated file changes its (logical) size; a hydrated one
        // has the size of its content.
        if (state.dehydrated && fsMetadata->FileSize != qint64(item.st.st_size)
            && ::ftruncate(fd, fsMetadata->FileSize) != 0) {
            const int err = errno;
            ::close(fd);
            return lastErrorResult(err);
        }
        const auto &basic = fsMetadata->BasicInfo;
        struct timespec times[2];
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_nsec = UTIME_OMIT;
        // A time of 0 or less means "not given" and leaves the file's own time alone.
        if (basic.LastAccessTime > 0) {
            const qint64 ns = filetimeToNs(basic.LastAccessTime);
            times[0] = { ns / 1000000000, ns % 1000000000 };
        }
        if (basic.LastWriteTime > 0) {
            const qint64 ns = filetimeToNs(basic.LastWriteTime);
            times[1] = { ns / 1000000000, ns % 1000000000 };
        }
        ::futimens(fd, times);
        ::close(fd);
    }
    // A placeholder that was in sync and only got metadata stays in sync.
    const bool snapshot = mark || (inSync && state.inSync);
    // An edited file updated without the mark keeps its old snapshot, so the edit still shows. One
    // that was in sync gets a new snapshot, because the times and size set above would otherwise
    // count as a change.
    return writeState(item.handle->path, state, snapshot, &item.st) ? S_OK : E_FAIL;
}

HRESULT CfGetPlaceholderInfo(HANDLE fileHandle, CF_PLACEHOLDER_INFO_CLASS infoClass, void *infoBuffer,
    DWORD infoBufferLength, DWORD *returnedLength)
{
    if (returnedLength)
        *returnedLength = 0;
    if (infoClass != CF_PLACEHOLDER_INFO_BASIC || !infoBuffer)
        return E_INVALIDARG;
    Handle *handle = handleOf(fileHandle);
    if (!handle)
        return fail(ERROR_INVALID_HANDLE);
    struct stat st;
    if (::fstat(handle->fd, &st) != 0)
        return lastErrorResult(errno);
    PlaceholderState state;
    const auto status = State::read(handle->path, st, &state);
    if (status == State::Status::Failed)
        return E_FAIL;
    if (status == State::Status::None || !state.placeholder)
        return fail(ERROR_NOT_A_CLOUD_FILE);
    // Comes before readsInSync below, which compares the file's time with the snapshot.
    finishKilledFreeing(handle->path, &st, &state);
    // The identity starts inside the structure, so the size is counted from its offset: 10
    // identity bytes need that offset plus 10, whatever the structure's own size.
    const DWORD needed = DWORD(offsetof(CF_PLACEHOLDER_BASIC_INFO, FileIdentity) + size_t(state.identity.size()));
    // A buffer that is too small gets nothing written to it, and the returned length stays 0.
    if (infoBufferLength < needed)
        return fail(ERROR_MORE_DATA);
    auto *info = static_cast<CF_PLACEHOLDER_BASIC_INFO *>(infoBuffer);
    info->PinState = state.pin;
    info->InSyncState = state.readsInSync(st) ? CF_IN_SYNC_STATE_IN_SYNC : CF_IN_SYNC_STATE_NOT_IN_SYNC;
    info->FileId = LARGE_INTEGER(st.st_ino);
    struct stat rst;
    // 0 when the root cannot be examined, for instance after it was removed; the rest of the
    // information is still given.
    info->SyncRootFileId = lstatOf(registeredRootOf(handle->path), &rst) ? LARGE_INTEGER(rst.st_ino) : 0;
    info->FileIdentityLength = ULONG(state.identity.size());
    std::memcpy(info->FileIdentity, state.identity.constData(), size_t(state.identity.size()));
    if (returnedLength)
        *returnedLength = needed;
    return S_OK;
}

HRESULT CfSetPinState(HANDLE fileHandle, CF_PIN_STATE pinState, DWORD pinFlags, OVERLAPPED *)
{
    // Stands before all checks, so a forced failure is reported even for an invalid handle.
    if (failPinCount > 0) {
        --failPinCount;
        return failPinResult;
    }
    Item item;
    if (const HRESULT hr = readItem(fileHandle, &item); FAILED(hr))
        return hr;
    // Flags are bits, so a value above both known ones together must contain an unknown bit.
    if (pinState < CF_PIN_STATE_UNSPECIFIED || pinState > CF_PIN_STATE_INHERIT
        || pinFlags > (CF_SET_PIN_FLAG_RECURSE | CF_SET_PIN_FLAG_RECURSE_ONLY))
        return E_INVALIDARG;
    const bool childrenOnly = pinFlags & CF_SET_PIN_FLAG_RECURSE_ONLY;
    const bool children = childrenOnly || (pinFlags & CF_SET_PIN_FLAG_RECURSE);
    if (childrenOnly && !item.handle->isDir)
        return E_INVALIDARG;
    // Without flags the item alone is changed, with RECURSE the item and all below it, with
    // RECURSE_ONLY just what lies below.
    return setPin(item.handle->path, pinState, !childrenOnly, children, &item.st);
}

QString currentUserSidString()
{
    if (emptySid)
        return QString();
    // For effective user id 1000 this gives "S-1-22-1-1000", the form Samba uses for Unix users.
    return QStringLiteral("S-1-22-1-%1").arg(::geteuid());
}

QString systemMessage(HRESULT hr)
{
    // Whole values come first, because some of them, such as E_FAIL, are no wrapped Win32 codes
    // and would be turned away below.
    switch (DWORD(hr)) {
    case DWORD(S_OK):
        return QStringLiteral("The operation completed successfully.");
    case DWORD(E_FAIL):
        return QStringLiteral("Unspecified error");
    case DWORD(E_INVALIDARG):
        return QStringLiteral("The parameter is incorrect.");
    case DWORD(E_OUTOFMEMORY):
        return QStringLiteral("Not enough memory resources are available to complete this operation.");
    case DWORD(STATUS_UNSUCCESSFUL):
        return QStringLiteral("The requested operation was unsuccessful.");
    }
    // Only 0x8007xxxx holds a Win32 code in its lower half: 0x80070005 goes on as 5, access
    // denied. Other values, and codes without a text here, give an empty string.
    if ((DWORD(hr) & 0xFFFF0000u) != 0x80070000u)
        return QString();
    switch (DWORD(hr) & 0xFFFFu) {
    case ERROR_FILE_NOT_FOUND:
        return QStringLiteral("The system cannot find the file specified.");
    case ERROR_ACCESS_DENIED:
        return QStringLiteral("Access is denied.");
    case ERROR_INVALID_HANDLE:
        return QStringLiteral("The handle is invalid.");
    case ERROR_FILE_EXISTS:
        return QStringLiteral("The file exists.");
    case 112:
        return QStringLiteral("There is not enough space on the disk.");
    case ERROR_MORE_DATA:
        return QStringLiteral("More data is available.");
    case ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING:
        return QStringLiteral("The cloud file provider is not running.");
    case ERROR_NOT_A_CLOUD_FILE:
        return QStringLiteral("The file is not a cloud file.");
    case ERROR_CLOUD_FILE_NOT_IN_SYNC:
        return QStringLiteral("The file is not in sync with the cloud.");
    case ERROR_CLOUD_FILE_ALREADY_CONNECTED:
        return QStringLiteral("The cloud sync root is already connected with another cloud sync provider.");
    case ERROR_CLOUD_FILE_INVALID_REQUEST:
        return QStringLiteral("The cloud operation is invalid.");
    case ERROR_CLOUD_FILE_IN_USE:
        return QStringLiteral("The operation cannot be performed on cloud files in use.");
    case ERROR_CLOUD_FILE_REQUEST_CANCELED:
        return QStringLiteral("The cloud operation was canceled by user.");
    case ERROR_NOT_FOUND:
        return QStringLiteral("Element not found.");
    }
    return QString();
}

namespace TestControl {
void failNextPinCalls(int count, HRESULT hr)
{
    // Stored before the count, so a call that sees the count also finds the result meant for it.
    failPinResult = hr;
    failPinCount = count;
}

void setEmptyUserSid(bool empty)
{
    emptySid = empty;
}

void killNextFreeingAfter(int steps)
{
    // 1 stops after the state is written, 2 after the hole is punched, 3 after the time is put
    // back. 0 or less switches the control off.
    freeingSteps = steps > 0 ? steps : -1;
}
} // namespace TestControl

void resetApiControls()
{
    failPinCount = 0;
    emptySid = false;
    freeingSteps = -1;
    std::lock_guard<std::mutex> lock(rootsMutex);
    // Forgets the list in memory alone; the registrations stay in the registry and are read again
    // at the next use.
    rootsLoaded = false;
    roots.clear();
}

} // namespace TWC::Platform::CloudFiles
