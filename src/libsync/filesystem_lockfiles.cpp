/*
 * Recognises office lock files by their name prefix and finds the document each belongs to.
 * findAllLockFilesInDir filters a folder with filePathLockFilePatternMatch; the prefix that
 * function returns is what lockFileTargetFilePath takes as its pattern. From there the document's
 * name is rebuilt and looked up in the lock file's folder, and whether the lock file still exists
 * decides between Locked and Unlocked. isMatchingOfficeFileExtension is a separate test on the
 * path's extension.
 */
#include "filesystem.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace TWC {
namespace FileSystem {

namespace {
    // In the order they are tried.
    const QStringList &lockFilePrefixes()
    {
        static const QStringList prefixes = { QStringLiteral(".~lock."), QStringLiteral("~$") };
        return prefixes;
    }

    // Looks for a prefix anywhere in the name, whereas filePathLockFilePatternMatch wants it at
    // the start.
    bool containsLockFilePrefix(const QString &name)
    {
        const auto &prefixes = lockFilePrefixes();
        return std::any_of(prefixes.cbegin(), prefixes.cend(), [&name](const QString &p) { return name.contains(p); });
    }

    // The document `documentName` in `dirPath`: the file of exactly that name,
    // else the shortest one whose name ends with it (a "~$" lock file replaces
    // the first characters of long names), the first in name order among
    // equally short ones, so that the choice never depends on listing order.
    QString findMatchingUnlockedFileInDir(const QString &dirPath, const QString &documentName)
    {
        const QDir dir(dirPath);
        QString best;
        const auto names = dir.entryList(QDir::Files, QDir::Unsorted);
        for (const QString &name : names) {
            // Without this, a lock file would match itself: "~$port.docx" ends with "port.docx".
            if (containsLockFilePrefix(name))
                continue;
            if (name == documentName)
                return dir.absoluteFilePath(name);
            if (!name.endsWith(documentName))
                continue;
            // For "port.docx", "report.docx" (11 characters) is preferred to "my-report.docx"
            // (14).
            if (best.isEmpty() || name.size() < best.size() || (name.size() == best.size() && name < best))
                best = name;
        }
        return best.isEmpty() ? QString() : dir.absoluteFilePath(best);
    }
}

bool isMatchingOfficeFileExtension(const QString &path)
{
    static const QByteArray extensions[] = { "doc", "docx", "xls", "xlsx", "ppt", "pptx", "odt", "odp" };
    const QStringList parts = path.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    // A path without a dot has no extension and never matches. The comparison is case-sensitive,
    // and the list holds lower-case extensions.
    const QByteArray extension = parts.size() < 2 ? QByteArray() : parts.last().toUtf8();
    return std::find(std::cbegin(extensions), std::cend(extensions), extension) != std::cend(extensions);
}

QString filePathLockFilePatternMatch(const QString &path)
{
    qCDebug(lcFileSystem) << "Checking if it is a lock file:" << path;
    // Skipping empty parts makes a trailing slash harmless: for "/a/~$x.docx/" the last part is
    // still "~$x.docx".
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return QString();

    const QString &fileName = parts.last();
    QString result;
    for (const QString &prefix : lockFilePrefixes()) {
        if (fileName.startsWith(prefix)) {
            result = prefix;
            break;
        }
    }
    if (!result.isEmpty())
        qCDebug(lcFileSystem) << "Found a lock file with prefix:" << result << "in path:" << path;
    return result;
}

QStringList findAllLockFilesInDir(const QString &dirPath)
{
    QStringList result;
    // Hidden is needed because names starting with ".~lock." begin with a dot, which hides them on
    // Unix.
    const auto entries = QDir(dirPath).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        if (!filePathLockFilePatternMatch(entry.filePath()).isEmpty())
            result.append(entry.filePath());
    }
    return result;
}

FileLockingInfo lockFileTargetFilePath(const QString &lockFilePath, const QString &lockFileNamePattern)
{
    FileLockingInfo result;
    if (lockFileNamePattern.isEmpty())
        return result;

    // Only the file name is a lock-file name; folders keep theirs.
    const int slash = lockFilePath.lastIndexOf(QLatin1Char('/'));
    QString name = lockFilePath.mid(slash + 1);
    name.remove(lockFileNamePattern);

    // Traced for ".~lock.report.odt#": removing the prefix leaves "report.odt#", the parts are
    // "report" and "odt#", the last is reduced to "odt", and joining gives "report.odt".
    QStringList parts = name.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() < 2)
        return result;
    // A marker after the extension (LibreOffice appends "#") is no part of it.
    QByteArray extension = parts.takeLast().toUtf8();
    extension.removeIf([](char c) {
        return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    });
    parts.append(QString::fromUtf8(extension));
    const QString documentName = parts.join(QLatin1Char('.'));

    qCDebug(lcFileSystem) << "Assumed locked/unlocked file path" << lockFilePath.left(slash + 1) + documentName
                          << "Going to try to find matching file";
    // A bare file name gives no folder to search, so the result stays Unset with an empty path.
    if (slash < 0)
        return result;

    // For a file directly under "/" the text before the slash is empty, so the root is named
    // explicitly.
    const QString folder = slash > 0 ? lockFilePath.left(slash) : QStringLiteral("/");
    const QString found = findMatchingUnlockedFileInDir(folder, documentName);
    if (found.isEmpty() || !QFile::exists(found))
        return result;
    result.path = found;
    // The lock file may be gone by now, for instance when its removal is what led here; the
    // document then counts as unlocked.
    result.type = QFile::exists(lockFilePath) ? FileLockingInfo::Locked : FileLockingInfo::Unlocked;
    return result;
}

} // namespace FileSystem
} // namespace TWC
