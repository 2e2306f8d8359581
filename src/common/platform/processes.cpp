/*
 * Finds the processes holding a file by comparing the device and inode behind each descriptor link
 * under the proc root with those of the file. holdingFile takes the root once, then reads a
 * process's start time before and after the descriptor and name lookups, so that an id reused in
 * between is noticed. The root is the only shared state and is copied under its mutex.
 */
#include "processes.h"
#include "platformlog.h"

#include <QDir>
#include <QFile>
#include <QMutex>

#include <optional>
#include <sys/stat.h>

namespace TWC::Platform::Processes {

namespace {
    QMutex rootMutex;
    QString procRoot = QStringLiteral("/proc");

    QString currentRoot()
    {
        QMutexLocker lock(&rootMutex);
        return procRoot;
    }

    // Field 22 of /proc/<pid>/stat; the name in field 2 may hold blanks and
    // parentheses, so the fields are counted from the last ')'.
    std::optional<quint64> startTimeOf(const QString &pidDir)
    {
        QFile f(pidDir + QLatin1String("/stat"));
        if (!f.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray data = f.readAll();
        const int close = data.lastIndexOf(')');
        if (close < 0)
            return std::nullopt;
        // In "42 (a) b) S 1" the last ')' leaves "S 1": the parenthesis and the blank after it are
        // skipped.
        const auto fields = data.mid(close + 2).split(' ');
        // After the name come field 3 (state) onwards: field 22 is index 19.
        if (fields.size() < 20)
            return std::nullopt;
        bool ok = false;
        const quint64 t = fields.at(19).toULongLong(&ok);
        return ok ? std::optional<quint64>(t) : std::nullopt;
    }

    bool holds(const QString &pidDir, dev_t dev, ino_t ino)
    {
        QDir fdDir(pidDir + QLatin1String("/fd"));
        // Unreadable for processes of other users: nothing to see there.
        const auto fds = fdDir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        for (const auto &fd : fds) {
            struct stat st;
            // stat follows the descriptor link to the open file, so a hard link or a renamed file
            // still matches. Inode numbers are unique only within one device, hence both are
            // compared.
            if (::stat(QFile::encodeName(fdDir.filePath(fd)).constData(), &st) == 0 && st.st_dev == dev && st.st_ino == ino)
                return true;
        }
        return false;
    }
}

QList<Info> holdingFile(const QString &path)
{
    QList<Info> result;
    struct stat target;
    const QByteArray p = QFile::encodeName(path);
    if (p.isEmpty() || ::stat(p.constData(), &target) != 0)
        return result;

    const QString root = currentRoot();
    const auto pids = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const auto &pidText : pids) {
        bool isPid = false;
        const quint32 pid = pidText.toUInt(&isPid);
        // Drops entries such as "self", which would list the calling process twice.
        if (!isPid)
            continue;
        const QString pidDir = root + QLatin1Char('/') + pidText;
        const auto before = startTimeOf(pidDir);
        if (!before || !holds(pidDir, target.st_dev, target.st_ino))
            continue;

        QFile comm(pidDir + QLatin1String("/comm"));
        const QString name = comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
        const auto after = startTimeOf(pidDir);
        // A different start time means the id now belongs to another process, and the name read
        // may be that one's.
        if (name.isEmpty() || after != before) {
            qCWarning(lcPlatform) << "process" << pid << "went away while looking at who holds" << path;
            continue;
        }
        result.append({ pid, name, *before });
    }
    return result;
}

void setProcRootForTest(const QString &root)
{
    QMutexLocker lock(&rootMutex);
    procRoot = root.isEmpty() ? QStringLiteral("/proc") : root;
}

} // namespace TWC::Platform::Processes
