/*
 * Checks the local disk before anything is written to it: whether enough space is left, and
 * whether a name collides with an entry that differs only in case. The space check compares the
 * free bytes with two limits, which are read from the environment once and then kept. The name
 * checks share one case-insensitive folder listing and report nothing where the file system tells
 * case apart.
 */
#include "tarnwickpropagator_p.h"

#include "filesystembase.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringList>

namespace TWC {

namespace {
    // Falls back to the default only when the text is not a number; 0 and negative values are
    // accepted.
    qint64 limitFromEnvironment(const char *name, qint64 defaultValue)
    {
        bool ok = false;
        const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
        return ok ? value : defaultValue;
    }

    // The names of the folder's entries that a lookup of `path` ignoring case
    // finds, the exact name first when it is among them.
    QStringList entriesIgnoringCase(const QString &path)
    {
        const QFileInfo info(QDir::cleanPath(path));
        const QString name = info.fileName();
        QStringList matches;
        const auto names = info.dir().entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QString &entry : names) {
            if (entry == name)
                matches.prepend(entry);
            else if (entry.compare(name, Qt::CaseInsensitive) == 0)
                matches.append(entry);
        }
        return matches;
    }
}

qint64 freeSpaceLimit()
{
    static const qint64 limit = limitFromEnvironment("TARNWICK_FREE_SPACE_BYTES", 1000000000);
    return limit;
}

// Kept between 0 and the general limit, so the critical level is never above the ordinary one:
// with a general limit of 300000000 the default 512000000 drops to 300000000.
qint64 criticalFreeSpaceLimit()
{
    static const qint64 limit = limitFromEnvironment("TARNWICK_CRITICAL_FREE_SPACE_BYTES", 512000000);
    return qMax(qint64(0), qMin(limit, freeSpaceLimit()));
}

DiskSpaceResult diskSpaceCheck(const QString &localPath, qint64 committedDiskSpace)
{
    const qint64 freeBytes = Utility::freeDiskSpace(localPath);
    // A negative value means that the free space is unknown, which does not hold up the sync.
    if (freeBytes < 0)
        return DiskSpaceOk;
    if (freeBytes < criticalFreeSpaceLimit())
        return DiskSpaceCritical;
    // With the default limits, 1500000000 free and 600000000 committed leave 900000000, which is a
    // failure though not critical.
    if (freeBytes - committedDiskSpace < freeSpaceLimit())
        return DiskSpaceFailure;
    return DiskSpaceOk;
}

QString caseClashingEntry(const QString &localPath, const QString &relativePath)
{
    const QString file = localPath + relativePath;
    if (file.isEmpty() || !Utility::fsCasePreserving())
        return {};
    const QStringList found = entriesIgnoringCase(FileSystem::longWinPath(file));
    // An exact match is listed first, so a file that exists under its own name is no clash even
    // beside a case variant.
    if (found.isEmpty() || file.endsWith(found.first()))
        return {};
    return QFileInfo(file).dir().filePath(found.first());
}

bool localFileNameClash(const QString &localPath, const QString &relativePath)
{
    const QString clashing = caseClashingEntry(localPath, relativePath);
    if (clashing.isEmpty())
        return false;
    qCWarning(lcPropagator) << "Detected case clash between" << localPath + relativePath << "and" << clashing;
    return true;
}

bool hasCaseClashAccessibilityProblem(const QString &localPath, const QString &relativePath)
{
    // A lookup that respects case reaches every entry by its own name.
    if (!Utility::fsCasePreserving())
        return false;
    const QStringList found = entriesIgnoringCase(FileSystem::longWinPath(localPath + relativePath));
    // One match is the file itself or a single variant; only two or more entries compete for the
    // same lookup.
    if (found.size() < 2)
        return false;
    qCWarning(lcPropagator) << "Found two filepaths that only differ in case: " << found.at(0) << found.at(1);
    return true;
}

} // namespace TWC
