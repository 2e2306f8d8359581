#include "confinedpath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TWC::Platform::ConfinedPath {

namespace {
    QMutex testMutex;
    std::function<void()> testHook;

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
        const QString cleanRoot = QDir::cleanPath(root);
        const QString cleanPath = QDir::cleanPath(path);
        const QString prefix = cleanRoot.endsWith(QLatin1Char('/')) ? cleanRoot : cleanRoot + QLatin1Char('/');
        if (!cleanPath.startsWith(prefix) || cleanPath.size() == prefix.size())
            return {};
        return cleanPath.mid(prefix.size()).split(QLatin1Char('/'));
    }

    // Opens one folder below `parent` without following a link; `shown` names it in errors.
    Fd openFolderAt(const Fd &parent, const QString &name, const QString &shown, QString *error)
    {
        const QByteArray encoded = QFile::encodeName(name);
        Fd fd(::openat(parent.get(), encoded.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        int err = errno;
        struct stat st;
        if (fd.valid() && (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode))) {
            fd = Fd(); // a descriptor of the link itself
            err = ENOTDIR;
        }
        if (!fd.valid())
            setError(error, err == ELOOP || err == ENOTDIR ? linkError(shown) : systemError(err));
        return fd;
    }

    // The parent folder of `path`, reached from `root` without following links,
    // and the last component. With `create`, missing folders are made on the way.
    Fd openParent(const QString &root, const QString &path, QString *name, QString *error, bool create = false)
    {
        const QStringList components = componentsBelow(root, path);
        if (components.isEmpty()) {
            setError(error,
                QStringLiteral("%1 is not inside %2").arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(root)));
            return Fd();
        }
        Fd fd(::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!fd.valid()) {
            setError(error, systemError(errno));
            return fd;
        }
        QString shown = QDir::cleanPath(root);
        for (qsizetype i = 0; i + 1 < components.size(); ++i) {
            shown += QLatin1Char('/') + components.at(i);
            if (create)
                ::mkdirat(fd.get(), QFile::encodeName(components.at(i)).constData(), 0777);
            Fd next = openFolderAt(fd, components.at(i), shown, error);
            if (!next.valid())
                return next;
            fd = std::move(next);
        }
        *name = components.last();
        return fd;
    }

    bool sameFile(int fd1, int fd2)
    {
        struct stat st1;
        struct stat st2;
        return ::fstat(fd1, &st1) == 0 && ::fstat(fd2, &st2) == 0 && st1.st_dev == st2.st_dev
            && st1.st_ino == st2.st_ino;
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
    if (file->open(mode | QIODevice::Append | QIODevice::ExistingOnly) && sameFile(file->handle(), confined.get()))
        return true;
    const QString reason = file->isOpen() ? linkError(QFileInfo(file->fileName()).path()) : file->errorString();
    file->close();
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
    if (::mkdirat(parent.get(), QFile::encodeName(name).constData(), 0777) != 0 && errno != EEXIST) {
        setError(error, systemError(errno));
        return false;
    }
    return openFolderAt(parent, name, QDir::cleanPath(path), error).valid();
}

bool rename(const QString &root, const QString &from, const QString &to, Existing existing, QString *error)
{
    QString fromName;
    QString toName;
    const Fd fromParent = openParent(root, from, &fromName, error);
    if (!fromParent.valid())
        return false;
    const Fd toParent = openParent(root, to, &toName, error);
    if (!toParent.valid())
        return false;
    runTestHook();
    const QByteArray source = QFile::encodeName(fromName);
    const QByteArray target = QFile::encodeName(toName);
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
                errno = EEXIST;
            } else {
                result = ::renameat(fromParent.get(), source.constData(), toParent.get(), target.constData());
            }
        }
    }
    if (result != 0) {
        setError(error, systemError(errno));
        return false;
    }
    return true;
}

void setBeforeLastStepForTest(std::function<void()> hook)
{
    QMutexLocker lock(&testMutex);
    testHook = std::move(hook);
}

} // namespace TWC::Platform::ConfinedPath
