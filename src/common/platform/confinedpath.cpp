/*
 * Creates, opens, renames, removes and dates entries below a root folder so that a symbolic link
 * somewhere below that root cannot lead the operation elsewhere. A walk from the root opens one
 * folder after the other by descriptor, and the last step then acts on a single name relative to
 * the descriptor of the parent. What look records about an entry can be handed to a later rename
 * or removal, which refuses when the entry no longer matches. Place gives other code the same walk
 * as a folder and a name. The registered roots and the test hook are shared by the whole process,
 * each behind its own mutex.
 */
#include "confinedpath.h"
#include "xattr.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QStringList>

#include "platformlog.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TWC::Platform::ConfinedPath {

namespace {
    QMutex rootsMutex;
    // Cleaned root path to the number of registrations still open, guarded by rootsMutex. A count
    // stays above 0, as the entry is erased when it drops to 0.
    QHash<QString, int> registeredRoots;
    QMutex testMutex;
    std::function<void()> testHook;

    // Sole owner of a descriptor: it can be moved but not copied, so that each descriptor is
    // closed once. A value of -1 stands for none.
    class Fd
    {
    public:
        explicit Fd(int fd = -1)
            : _fd(fd)
        {
        }
        Fd(Fd &&other) noexcept
            : _fd(other._fd)
        {
            other._fd = -1;
        }
        Fd &operator=(Fd &&other) noexcept
        {
            // The swap hands the old descriptor to `other`, which closes it when it dies. In
            // openParent this releases the previous folder at the end of each turn of the loop.
            std::swap(_fd, other._fd);
            return *this;
        }
        Fd(const Fd &) = delete;
        Fd &operator=(const Fd &) = delete;
        ~Fd()
        {
            if (_fd >= 0)
                ::close(_fd);
        }
        [[nodiscard]] int get() const { return _fd; }
        [[nodiscard]] bool valid() const { return _fd >= 0; }

    private:
        int _fd;
    };

    void setError(QString *error, const QString &text)
    {
        if (error)
            *error = text;
    }

    QString linkError(const QString &path)
    {
        return QStringLiteral("%1 is a symbolic link or not a folder: nothing is written through it")
            .arg(QDir::toNativeSeparators(path));
    }

    // The text of a failed system call, in the form the rest of the client shows.
    QString systemError(int err)
    {
        return QStringLiteral("SystemError: %1: %2").arg(err).arg(qt_error_string(err));
    }

    void runTestHook()
    {
        // The hook is copied and called without the lock, so a hook that itself calls
        // setBeforeLastStepForTest does not deadlock on testMutex.
        std::function<void()> hook;
        {
            QMutexLocker lock(&testMutex);
            hook = testHook;
        }
        if (hook)
            hook();
    }

    // The components of `path` below `root`; empty when it does not lie below.
    QStringList componentsBelow(const QString &root, const QString &path)
    {
        // Both paths are cleaned as text, so ".." is resolved before the comparison. With root
        // "/a/b/" and path "/a/b/x/../d/e" the prefix is "/a/b/" and the result is "d", "e". The
        // slash at the end of the prefix keeps "/a/bc" from passing as a path below "/a/b". The
        // root itself gives an empty list, too.
        const QString cleanRoot = QDir::cleanPath(root);
        const QString cleanPath = QDir::cleanPath(path);
        const QString prefix = cleanRoot.endsWith(QLatin1Char('/')) ? cleanRoot : cleanRoot + QLatin1Char('/');
        if (!cleanPath.startsWith(prefix) || cleanPath.size() == prefix.size())
            return {};
        return cleanPath.mid(prefix.size()).split(QLatin1Char('/'));
    }

    // Opens one folder below `parent` without following a link; `shown` names it in errors.
    Fd openFolderAt(const Fd &parent, const QString &name, const QString &shown, QString *error, int *failure = nullptr)
    {
        const QByteArray encoded = QFile::encodeName(name);
        // O_PATH needs no read permission on the folder, so folders that may only be searched can
        // still be walked through. Such a descriptor serves the *at calls, but not reading entries
        // or fchmod.
        Fd fd(::openat(parent.get(), encoded.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        int err = errno;
        struct stat st;
        if (fd.valid() && (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode))) {
            // The assignment closes the rejected descriptor, which may change errno; the reason is
            // therefore set by hand in `err`.
            fd = Fd(); // a descriptor of the link itself
            err = ENOTDIR;
        }
        if (!fd.valid()) {
            setError(error, err == ELOOP || err == ENOTDIR ? linkError(shown) : systemError(err));
            if (failure)
                *failure = err;
        }
        return fd;
    }

    // The parent folder of `path`, reached from `root` without following links,
    // and the last component. With `create`, missing folders are made on the way.
    Fd openParent(const QString &root, const QString &path, QString *name, QString *error, bool create = false,
        int *failure = nullptr)
    {
        // A path that is not strictly below the root fails here with `*failure` left as it was.
        // Callers start it at 0, which walkOutcome turns into Failed.
        const QStringList components = componentsBelow(root, path);
        if (components.isEmpty()) {
            setError(error,
                QStringLiteral("%1 is not inside %2").arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(root)));
            return Fd();
        }
        // The root is opened without O_NOFOLLOW: it may itself be a link, and only what lies below
        // it is held to the rule.
        Fd fd(::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!fd.valid()) {
            if (failure)
                *failure = errno;
            setError(error, systemError(errno));
            return fd;
        }
        QString shown = QDir::cleanPath(root);
        // Stops before the last component. For the components "a", "b", "c" it opens "a" and "b"
        // and returns the descriptor of "b" with "c" in `*name`, without looking at whether "c"
        // exists.
        for (qsizetype i = 0; i + 1 < components.size(); ++i) {
            shown += QLatin1Char('/') + components.at(i);
            // The result is not checked: an existing folder fails with EEXIST, which is fine, and
            // after any other failure the open that follows finds no folder and reports it.
            if (create)
                ::mkdirat(fd.get(), QFile::encodeName(components.at(i)).constData(), 0777);
            Fd next = openFolderAt(fd, components.at(i), shown, error, failure);
            if (!next.valid())
                return next;
            fd = std::move(next);
        }
        *name = components.last();
        return fd;
    }

    bool sameFile(int fd1, int fd2)
    {
        // Device and inode together identify a file. Both descriptors are open during the
        // comparison, so neither inode number can be freed and given to another file meanwhile.
        struct stat st1;
        struct stat st2;
        return ::fstat(fd1, &st1) == 0 && ::fstat(fd2, &st2) == 0 && st1.st_dev == st2.st_dev
            && st1.st_ino == st2.st_ino;
    }

    bool matches(const struct stat &st, const Seen &seen)
    {
        // A field at its neutral value (0 for device, inode and modtime, negative for size) is not
        // compared. The size is also ignored when the entry is now a folder. Times compare in
        // whole seconds: a recorded 100 matches a file time of 100.9 s, but not 101.0 s.
        return (seen.device == 0 || seen.device == quint64(st.st_dev)) && (seen.inode == 0 || seen.inode == quint64(st.st_ino))
            && (seen.size < 0 || S_ISDIR(st.st_mode) || seen.size == qint64(st.st_size))
            && (seen.modtime == 0 || seen.modtime == qint64(st.st_mtim.tv_sec));
    }

    QString changedError(const QString &path)
    {
        return QStringLiteral("%1 has changed since the folder was read: left alone").arg(QDir::toNativeSeparators(path));
    }

    // While alive, the folder `fd` (opened for reading, not O_PATH) has its owner
    // write bit, lent when it lacked it; the mode comes back unless `keep()`.
    class WriteLend
    {
    public:
        explicit WriteLend(int fd)
            : _fd(fd)
        {
            struct stat st;
            // Only a folder that this user owns and that lacks the owner write bit is changed. In
            // the other cases _lent stays false and the destructor does nothing.
            if (::fstat(fd, &st) != 0 || (st.st_mode & S_IWUSR) || st.st_uid != ::geteuid())
                return;
            // The permission bits are kept in full, with setuid, setgid and sticky, so that the
            // destructor restores exactly these. A folder of mode 0555 has 0755 while the bit is
            // lent.
            _mode = st.st_mode & 07777;
            _lent = ::fchmod(fd, _mode | S_IWUSR) == 0;
        }
        WriteLend(const WriteLend &) = delete;
        WriteLend &operator=(const WriteLend &) = delete;
        ~WriteLend()
        {
            if (_lent)
                ::fchmod(_fd, _mode);
        }
        // The folder is gone: nothing to give back.
        void keep() { _lent = false; }

    private:
        int _fd;
        mode_t _mode = 0;
        bool _lent = false;
    };

    // `name` removed from the folder `parent` (a descriptor of any kind); a
    // write-protected folder lends its owner write bit for the step.
    int unlinkIn(const Fd &parent, const QByteArray &name, int flags)
    {
        if (::unlinkat(parent.get(), name.constData(), flags) == 0)
            return 0;
        // Only a refusal for lack of permission is worth a second try. Other errors, such as
        // ENOENT or ENOTEMPTY, would not go away with a write bit.
        if (errno != EACCES && errno != EPERM)
            return errno;
        const int err = errno;
        // `parent` may be an O_PATH descriptor, on which fchmod fails, so the same folder is
        // opened again for reading through ".". If that is refused, the first error is returned.
        const Fd readable(::openat(parent.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!readable.valid())
            return err;
        const WriteLend lend(readable.get());
        // The result is worked out before `lend` is destroyed, so the fchmod that restores the
        // mode cannot disturb the errno returned here.
        return ::unlinkat(parent.get(), name.constData(), flags) == 0 ? 0 : errno;
    }

    QString removeEntryError(const QString &path, int err)
    {
        return QCoreApplication::translate("FileSystem", "Error removing \"%1\": %2")
            .arg(QDir::toNativeSeparators(path), systemError(err));
    }

    QString removeFolderError(const QString &path)
    {
        return QCoreApplication::translate("FileSystem", "Could not remove folder \"%1\"").arg(QDir::toNativeSeparators(path));
    }

    void addError(QStringList *errors, const QString &text)
    {
        if (errors)
            errors->append(text);
    }

    void failed(const QString &path, bool isFolder, const QString &text, const RemovedEntry &onFailed, QStringList *errors)
    {
        // Every failure of a tree removal is logged, whether or not the caller passed a list or a
        // callback; both of these may be absent.
        qCWarning(lcPlatform).noquote() << text;
        addError(errors, text);
        if (onFailed)
            onFailed(path, isFolder);
    }

    // A failed walk: a link or a non-folder on the way means the tree is not the one seen.
    Outcome walkOutcome(int failure)
    {
        // ENOENT means that a folder on the way is gone, and with it the entry. A failure of 0,
        // left by a path outside the root, ends as Failed.
        if (failure == ENOENT)
            return Outcome::Missing;
        return failure == ELOOP || failure == ENOTDIR ? Outcome::Changed : Outcome::Failed;
    }

    // The entries of the open folder `folder`, read before any is removed.
    QList<QByteArray> entryNames(int folder)
    {
        QList<QByteArray> names;
        // A folder may be readable but not searchable: "." would not open.
        const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
        DIR *dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (!dir) {
            if (copy >= 0)
                ::close(copy);
            return names;
        }
        while (const dirent *entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.append(QByteArray(entry->d_name));
        }
        ::closedir(dir);
        return names;
    }

    // Empties the folder `folder` (at `shown`) depth-first; true when it is empty.
    bool removeContents(const Fd &folder, const QString &shown, const RemovedEntry &onRemoved,
        const RemovedEntry &onFailed, QStringList *errors)
    {
        // One failure does not stop the walk: the remaining entries are still removed, and only
        // the result says that something was left. Each level of recursion keeps a descriptor
        // open, so nesting depth costs descriptors.
        bool all = true;
        for (const QByteArray &name : entryNames(folder.get())) {
            const QString entryPath = shown + QLatin1Char('/') + QFile::decodeName(name);
            struct stat st;
            if (::fstatat(folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                // Gone meanwhile, or in a folder that is listed but not searchable.
                if (errno != ENOENT) {
                    failed(entryPath, false, removeEntryError(entryPath, errno), onFailed, errors);
                    all = false;
                }
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                // Opened for reading rather than with O_PATH, since the listing and the lent write
                // bit both need it. O_NOFOLLOW covers the case that the folder was replaced by a
                // link after the fstatat above.
                const Fd sub(::openat(folder.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!sub.valid()) {
                    failed(entryPath, true, removeFolderError(entryPath), onFailed, errors);
                    all = false;
                    continue;
                }
                // Lent before the descent, so that the entries inside can be removed at the first
                // attempt. If something stays behind, the folder gets its old mode back when
                // `lend` goes out of scope.
                WriteLend lend(sub.get());
                // The entry that could not be removed has been reported at its own level, so the
                // folders above it are kept without a report of their own.
                if (!removeContents(sub, entryPath, onRemoved, onFailed, errors)) {
                    all = false;
                    continue;
                }
                if (const int err = unlinkIn(folder, name, AT_REMOVEDIR)) {
                    failed(entryPath, true, removeFolderError(entryPath), onFailed, errors);
                    all = false;
                    continue;
                }
                lend.keep();
                if (onRemoved)
                    onRemoved(entryPath, true);
                continue;
            }
            if (const int err = unlinkIn(folder, name, 0)) {
                failed(entryPath, false, removeEntryError(entryPath, err), onFailed, errors);
                all = false;
                continue;
            }
            // The stat comes from before the removal, because the name can no longer be looked up
            // now. This runs only once the file is really gone.
            Xattr::forgetStat(st);
            if (onRemoved)
                onRemoved(entryPath, false);
        }
        return all;
    }
}

bool parentReachable(const QString &root, const QString &path, QString *error)
{
    QString name;
    return openParent(root, path, &name, error).valid();
}

bool openForWriting(const QString &root, QFile *file, QIODevice::OpenMode mode, QString *error)
{
    QString name;
    const Fd parent = openParent(root, file->fileName(), &name, error);
    if (!parent.valid())
        return false;
    runTestHook();
    const bool create = mode.testFlag(QIODevice::NewOnly);
    // Without NewOnly the file has to exist already, as O_CREAT is absent. With it, O_EXCL makes
    // an existing entry of any kind fail with EEXIST, a link included.
    int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC;
    if (create)
        flags |= O_CREAT | O_EXCL;
    const QByteArray encoded = QFile::encodeName(name);
    const Fd confined(::openat(parent.get(), encoded.constData(), flags, 0666));
    if (!confined.valid()) {
        const int err = errno;
        setError(error, err == ELOOP ? linkError(file->fileName()) : systemError(err));
        return false;
    }
    // QFile opens by name; it must be the file opened above, not one a link leads to.
    mode &= ~QIODevice::OpenMode(QIODevice::NewOnly);
    // ExistingOnly keeps QFile from creating a file wherever the name leads. The descriptors are
    // compared while `confined` is still open.
    if (file->open(mode | QIODevice::Append | QIODevice::ExistingOnly) && sameFile(file->handle(), confined.get()))
        return true;
    // An open QFile at this point means that the two descriptors differ, otherwise QFile itself
    // failed. This must be decided before close(), after which isOpen() is false in both cases.
    const QString reason = file->isOpen() ? linkError(QFileInfo(file->fileName()).path()) : file->errorString();
    file->close();
    // Takes back the file created above, by way of the parent descriptor, so that a failed
    // creation leaves no empty file.
    if (create)
        ::unlinkat(parent.get(), encoded.constData(), 0);
    setError(error, reason);
    return false;
}

bool makePath(const QString &root, const QString &path, QString *error)
{
    QString name;
    const Fd parent = openParent(root, path, &name, error, true);
    if (!parent.valid())
        return false;
    runTestHook();
    // The walk has made the folders above; this makes the last one. For "/r/a/b" below "/r",
    // openParent creates "a" and this step "b".
    if (::mkdirat(parent.get(), QFile::encodeName(name).constData(), 0777) != 0 && errno != EEXIST) {
        setError(error, systemError(errno));
        return false;
    }
    // EEXIST also comes for a file or a link of that name, so the path counts as made only if a
    // real folder can be opened there.
    return openFolderAt(parent, name, QDir::cleanPath(path), error).valid();
}

bool rename(const QString &root, const QString &from, const QString &to, Existing existing, QString *error)
{
    return renameChecked(root, from, to, existing, nullptr, nullptr, error) == Outcome::Done;
}

Outcome renameChecked(const QString &root, const QString &from, const QString &to, Existing existing,
    const Seen *seenSource, const Seen *seenTarget, QString *error)
{
    QString fromName;
    QString toName;
    int failure = 0;
    const Fd fromParent = openParent(root, from, &fromName, error, false, &failure);
    // A missing parent is reported as Failed, not Missing: for a rename, only the Changed outcome
    // is told apart.
    if (!fromParent.valid())
        return walkOutcome(failure) == Outcome::Changed ? Outcome::Changed : Outcome::Failed;
    const Fd toParent = openParent(root, to, &toName, error, false, &failure);
    if (!toParent.valid())
        return walkOutcome(failure) == Outcome::Changed ? Outcome::Changed : Outcome::Failed;
    runTestHook();
    const QByteArray source = QFile::encodeName(fromName);
    const QByteArray target = QFile::encodeName(toName);
    struct stat st;
    // A source that cannot be examined counts as changed, as does one that differs from what was
    // seen.
    if (seenSource
        && (::fstatat(fromParent.get(), source.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !matches(st, *seenSource))) {
        setError(error, changedError(from));
        return Outcome::Changed;
    }
    // A target that is gone is no obstacle, as nothing would be overwritten. Without Replace the
    // check is not needed: an existing target makes the rename fail anyway.
    if (existing == Existing::Replace && seenTarget
        && ::fstatat(toParent.get(), target.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !matches(st, *seenTarget)) {
        setError(error, changedError(to));
        return Outcome::Changed;
    }
    int result = 0;
    if (existing == Existing::Replace) {
        result = ::renameat(fromParent.get(), source.constData(), toParent.get(), target.constData());
    } else {
        result = ::renameat2(
            fromParent.get(), source.constData(), toParent.get(), target.constData(), RENAME_NOREPLACE);
        if (result != 0 && errno == EINVAL) {
            // A file system without the no-replace flag: check first.
            struct stat st;
            if (::fstatat(toParent.get(), target.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                // Sets the error that RENAME_NOREPLACE would have given; `result` is still
                // nonzero, so the common failure branch below reports it.
                errno = EEXIST;
            } else {
                result = ::renameat(fromParent.get(), source.constData(), toParent.get(), target.constData());
            }
        }
    }
    if (result != 0) {
        setError(error, systemError(errno));
        return Outcome::Failed;
    }
    return Outcome::Done;
}

Outcome removeFile(const QString &root, const QString &path, const Seen *seen, QString *error, FolderAbove above)
{
    QString name;
    int failure = 0;
    const Fd parent = openParent(root, path, &name, error, false, &failure);
    if (!parent.valid())
        return walkOutcome(failure);
    runTestHook();
    const QByteArray encoded = QFile::encodeName(name);
    struct stat st;
    if (::fstatat(parent.get(), encoded.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        setError(error, systemError(err));
        return err == ENOENT ? Outcome::Missing : Outcome::Failed;
    }
    // A folder is refused here even when it matches. With `seen` that is Changed, since a file was
    // expected; without it there is nothing to compare with and the outcome is Failed.
    if ((seen && !matches(st, *seen)) || S_ISDIR(st.st_mode)) {
        setError(error, changedError(path));
        return seen ? Outcome::Changed : Outcome::Failed;
    }
    int err = 0;
    if (above == FolderAbove::LendsWrite)
        err = unlinkIn(parent, encoded, 0);
    else if (::unlinkat(parent.get(), encoded.constData(), 0) != 0)
        err = errno;
    if (err) {
        setError(error, systemError(err));
        return err == ENOENT ? Outcome::Missing : Outcome::Failed;
    }
    Xattr::forgetStat(st);
    return Outcome::Done;
}

Outcome removeEmptyFolder(const QString &root, const QString &path, QString *error)
{
    QString name;
    int failure = 0;
    const Fd parent = openParent(root, path, &name, error, false, &failure);
    if (!parent.valid())
        return walkOutcome(failure);
    runTestHook();
    // The kernel itself refuses a folder that has content, which ends as Failed with nothing
    // removed. ENOTDIR means that something other than a folder has the name now, hence Changed.
    if (const int err = unlinkIn(parent, QFile::encodeName(name), AT_REMOVEDIR)) {
        setError(error, systemError(err));
        return err == ENOENT ? Outcome::Missing : err == ENOTDIR ? Outcome::Changed : Outcome::Failed;
    }
    return Outcome::Done;
}

Outcome removeTree(const QString &root, const QString &path, const Seen *seen, const RemovedEntry &onRemoved,
    const RemovedEntry &onFailed, QStringList *errors)
{
    QString name;
    QString error;
    int failure = 0;
    const QString shown = QDir::cleanPath(path);
    const Fd parent = openParent(root, path, &name, &error, false, &failure);
    // The root itself cannot be removed this way: it has no components below itself, so the walk
    // fails and the outcome is Failed. A missing tree is not reported as a failure to the
    // callbacks.
    if (!parent.valid()) {
        const Outcome outcome = walkOutcome(failure);
        if (outcome != Outcome::Missing)
            failed(shown, true, error, onFailed, errors);
        return outcome;
    }
    runTestHook();
    const QByteArray encoded = QFile::encodeName(name);
    const Fd folder(::openat(parent.get(), encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
        const int err = errno;
        if (err == ENOENT)
            return Outcome::Missing;
        if (err != ELOOP && err != ENOTDIR) {
            failed(shown, true, removeEntryError(shown, err), onFailed, errors);
            return Outcome::Failed;
        }
        // A link or file where a folder was: only the entry itself may go.
        if (seen) {
            failed(shown, true, changedError(shown), onFailed, errors);
            return Outcome::Changed;
        }
        // Without `seen` the caller made no claim about what is there, so the link or file is
        // unlinked by name; the target of a link is not touched.
        if (const int unlinkErr = unlinkIn(parent, encoded, 0)) {
            failed(shown, false, removeEntryError(shown, unlinkErr), onFailed, errors);
            return Outcome::Failed;
        }
        if (onRemoved)
            onRemoved(shown, false);
        return Outcome::Done;
    }
    struct stat st;
    // The check is made on the open descriptor, so the folder compared is the same one that
    // removeContents empties.
    if (seen && (::fstat(folder.get(), &st) != 0 || !matches(st, *seen))) {
        failed(shown, true, changedError(shown), onFailed, errors);
        return Outcome::Changed;
    }
    WriteLend lend(folder.get());
    if (!removeContents(folder, shown, onRemoved, onFailed, errors))
        return Outcome::Failed;
    if (const int err = unlinkIn(parent, encoded, AT_REMOVEDIR)) {
        // The folder was emptied but somebody else removed it first: the outcome is Missing and
        // onRemoved is not called for the folder, though it was for the entries removed inside.
        if (err == ENOENT)
            return Outcome::Missing;
        failed(shown, true, removeFolderError(shown), onFailed, errors);
        return Outcome::Failed;
    }
    // Must come before `lend` is destroyed, which would otherwise change the mode of a folder that
    // no longer exists.
    lend.keep();
    if (onRemoved)
        onRemoved(shown, true);
    return Outcome::Done;
}

Outcome look(const QString &root, const QString &path, Seen *seen, bool *isFolder, QString *error)
{
    QString name;
    int failure = 0;
    const Fd parent = openParent(root, path, &name, error, false, &failure);
    if (!parent.valid())
        return walkOutcome(failure);
    // A link is described as itself, not its target. `*seen` is written only on success, and a
    // folder gets the size -1, which matches() does not compare.
    struct stat st;
    if (::fstatat(parent.get(), QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        setError(error, systemError(err));
        return err == ENOENT ? Outcome::Missing : Outcome::Failed;
    }
    *seen = { quint64(st.st_dev), quint64(st.st_ino), S_ISDIR(st.st_mode) ? -1 : qint64(st.st_size),
        qint64(st.st_mtim.tv_sec) };
    if (isFolder)
        *isFolder = S_ISDIR(st.st_mode);
    return Outcome::Done;
}

bool setModTime(const QString &root, const QString &path, qint64 modtime, QString *error)
{
    QString name;
    const Fd parent = openParent(root, path, &name, error);
    if (!parent.valid())
        return false;
    runTestHook();
    // Sets the access time along with the modification time, both with zero nanoseconds. A link
    // has its own times changed, not those of its target.
    const struct timespec times[2] = { { time_t(modtime), 0 }, { time_t(modtime), 0 } };
    if (::utimensat(parent.get(), QFile::encodeName(name).constData(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        setError(error, systemError(errno));
        return false;
    }
    return true;
}

Place::Place(const QString &root, const QString &path)
{
    // An empty root means no confinement: the whole path becomes the name, relative to the working
    // directory, and there is no descriptor to close.
    if (root.isEmpty()) {
        _folder = AT_FDCWD;
        _name = QFile::encodeName(path);
        _valid = true;
        return;
    }
    // The root has no parent inside the confinement, so it is addressed as "." in its own
    // descriptor.
    if (QDir::cleanPath(path) == QDir::cleanPath(root)) {
        _folder = ::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        _name = QByteArrayLiteral(".");
    } else {
        QString name;
        Fd parent = openParent(root, path, &name, &_error, false, &_failure);
        // `parent` closes its descriptor at the end of this block, so the Place keeps a duplicate
        // that it closes itself.
        _folder = parent.valid() ? ::fcntl(parent.get(), F_DUPFD_CLOEXEC, 0) : -1;
        _name = QFile::encodeName(name);
    }
    _owned = _folder >= 0;
    _valid = _owned;
    if (!_valid) {
        if (_failure == 0)
            _failure = errno;
        if (_error.isEmpty())
            _error = systemError(_failure);
        errno = _failure;
    }
}

Place::Place(Place &&other) noexcept
    : _folder(other._folder)
    , _owned(other._owned)
    , _valid(other._valid)
    , _failure(other._failure)
    , _name(std::move(other._name))
    , _error(std::move(other._error))
{
    // The number stays in `other`, but without ownership its destructor leaves the descriptor to
    // the new object.
    other._owned = false;
    other._valid = false;
}

Place::~Place()
{
    if (_owned)
        ::close(_folder);
}

QByteArray Place::systemName() const
{
    if (_folder == AT_FDCWD)
        return _name;
    // For calls that take only a path, such as lgetxattr. With descriptor 7 and the name "a.txt"
    // this is "/proc/self/fd/7/a.txt", which the kernel resolves from the open folder even if that
    // has been renamed. It holds only in this process and while this Place lives.
    return QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(_folder) + '/' + _name;
}

void registerRoot(const QString &root)
{
    QMutexLocker lock(&rootsMutex);
    ++registeredRoots[QDir::cleanPath(root)];
}

void unregisterRoot(const QString &root)
{
    QMutexLocker lock(&rootsMutex);
    const auto it = registeredRoots.find(QDir::cleanPath(root));
    // A root registered twice stays known after one call, with a count of 1. An unknown root is
    // ignored.
    if (it != registeredRoots.end() && --*it <= 0)
        registeredRoots.erase(it);
}

QString rootOf(const QString &path)
{
    QMutexLocker lock(&rootsMutex);
    if (registeredRoots.isEmpty())
        return QString();
    const QString clean = QDir::cleanPath(path);
    for (auto it = registeredRoots.constBegin(); it != registeredRoots.constEnd(); ++it) {
        // The comparison is strict: a path equal to a root is not below it. The answer is the
        // cleaned form of the root, not the text passed to registerRoot.
        if (!componentsBelow(it.key(), clean).isEmpty())
            return it.key();
    }
    return QString();
}

// An empty function turns the hook off. It runs after the parent folder is opened and before the
// entry is touched, which lets a test swap folders at that moment.
void setBeforeLastStepForTest(std::function<void()> hook)
{
    QMutexLocker lock(&testMutex);
    testHook = std::move(hook);
}

} // namespace TWC::Platform::ConfinedPath
