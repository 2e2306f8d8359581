#pragma once

#include "trelmlib.h"

#include <QIODevice>
#include <QString>
#include <QStringList>

#include <functional>

class QFile;

// Writes below a root folder that never pass a symbolic link, the Linux form
// of opening every component with FILE_FLAG_OPEN_REPARSE_POINT: each folder
// below the root is opened with O_NOFOLLOW from the one above it, and the
// last step (create, mkdir, rename) works on those descriptors. A folder
// swapped for a link, to anywhere, stops the walk with an error instead of
// leading out of the root. The root itself is followed: it is the user's.
// Paths are absolute and lie below `root`; `error` (may be null) gets the
// reason of a failure.
namespace TWC::Platform::ConfinedPath {

// Whether the folder of `path` is reached from `root` without a link, now.
TRELM_EXPORT bool parentReachable(const QString &root, const QString &path, QString *error);

// Opens `file` (its name set) for writing at its end, so that nothing is cut
// before the file is known to be the right one. `mode` holds WriteOnly; with
// NewOnly the file is created and must not exist yet.
TRELM_EXPORT bool openForWriting(const QString &root, QFile *file, QIODevice::OpenMode mode, QString *error);

// Creates the missing folders of `path`, `path` itself included.
TRELM_EXPORT bool makePath(const QString &root, const QString &path, QString *error);

// What a run saw of an entry it may now remove or replace, compared with the
// entry found, read from its own descriptor. Zero device or inode, negative
// size and zero time are not compared: a folder has no size, a placeholder's
// size and time on disk are not the file's.
struct Seen
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modtime = 0;
};

enum class Outcome {
    Done,
    Missing, // nothing stood there: nothing to do
    Changed, // not the entry seen, or a link on the way to it: left alone
    Failed,
};

enum class FolderAbove { AsItIs, LendsWrite };

// Removes the file, link or other non-folder `path`; a link itself goes, never
// what it points to. With `seen`, only the entry seen goes. With `LendsWrite`
// a write-protected folder above lends its owner write bit for the step, as a
// sync run's removals need.
TRELM_EXPORT Outcome removeFile(const QString &root, const QString &path, const Seen *seen, QString *error,
    FolderAbove above = FolderAbove::LendsWrite);

// Removes the empty folder `path` (a link there is not removed).
TRELM_EXPORT Outcome removeEmptyFolder(const QString &root, const QString &path, QString *error);

// Reports an entry of a removed tree: its path, and whether it was a folder.
using RemovedEntry = std::function<void(const QString &path, bool isFolder)>;

// Removes the folder tree `path` depth-first, never passing a link: links
// inside go as links. A link standing at `path` itself goes as a link too,
// unless `seen` says a folder was seen there. Write-protected folders of the
// tree are opened up as they go; one that stays gets its mode back. Goes on
// past failures, reporting each to `onFailed` and `errors` (may be null).
TRELM_EXPORT Outcome removeTree(const QString &root, const QString &path, const Seen *seen,
    const RemovedEntry &onRemoved, const RemovedEntry &onFailed, QStringList *errors);

enum class Existing { Keep, Replace };

// Renames `from` to `to`. With `Keep` an existing `to` makes it fail. With
// `Replace` and `seenTarget`, an existing `to` must be the entry seen
// (`Changed` otherwise); `seenSource` is checked the same way for `from`.
TRELM_EXPORT bool rename(const QString &root, const QString &from, const QString &to, Existing existing,
    QString *error);
TRELM_EXPORT Outcome renameChecked(const QString &root, const QString &from, const QString &to, Existing existing,
    const Seen *seenSource, const Seen *seenTarget, QString *error);

// The entry `path` as seen now, without following a link at it or above it.
TRELM_EXPORT Outcome look(const QString &root, const QString &path, Seen *seen, bool *isFolder, QString *error);

// Sets the modification (and access) time of the file or folder `path`,
// never of what a link points to.
TRELM_EXPORT bool setModTime(const QString &root, const QString &path, qint64 modtime, QString *error);

// An entry reached from `root` without passing a link: the folder holding it,
// opened without following links, and its own name there. Calls on it by
// `folder()` and `name()` (`*at` with AT_SYMLINK_NOFOLLOW or O_NOFOLLOW), or
// by `systemName()` (its name under /proc/self/fd, for calls that take only a
// name, such as lsetxattr), cannot be led out of the root. `path` may be the
// root itself (named "."). With an empty `root` nothing is confined: the
// entry goes by its path, for callers that also serve paths outside any root.
class TRELM_EXPORT Place
{
public:
    Place(const QString &root, const QString &path);
    Place(Place &&other) noexcept;
    Place(const Place &) = delete;
    Place &operator=(const Place &) = delete;
    ~Place();

    // False when the folder could not be reached; errno holds the reason
    // (ELOOP or ENOTDIR: a link or a file on the way).
    [[nodiscard]] bool valid() const { return _valid; }
    [[nodiscard]] int folder() const { return _folder; }
    [[nodiscard]] const QByteArray &name() const { return _name; }
    [[nodiscard]] QByteArray systemName() const;
    [[nodiscard]] const QString &error() const { return _error; }
    // The errno of the failed walk (0 when valid).
    [[nodiscard]] int failure() const { return _failure; }

private:
    int _folder = -1;
    bool _owned = false;
    bool _valid = false;
    int _failure = 0;
    QByteArray _name;
    QString _error;
};

// The sync roots of the process, so that calls given only a path (attributes,
// access lists, extended attributes) reach entries below a root through a
// `Place`. Counted: a root stays until each registration is taken back.
TRELM_EXPORT void registerRoot(const QString &root);
TRELM_EXPORT void unregisterRoot(const QString &root);
// The registered root that holds `path` (not the root itself), or empty.
TRELM_EXPORT QString rootOf(const QString &path);

// Test control: runs once the parent folders are open, before the last step.
TRELM_EXPORT void setBeforeLastStepForTest(std::function<void()> hook);

} // namespace TWC::Platform::ConfinedPath
