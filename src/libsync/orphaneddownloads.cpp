/*
 * Sweeps a sync folder for stale temporary downloads, with the journal holding the time of the
 * last sweep. The temporary names still recorded for resumable paths are collected first, then the
 * walk deletes old files with a matching name that are not among them, and the sweep time is
 * stored last.
 */
#include "orphaneddownloads.h"

#include "filesystem.h"
#include "syncjournaldb.h"

#include <QDirIterator>
#include <QLoggingCategory>
#include <QRegularExpression>

namespace TWC {

Q_LOGGING_CATEGORY(lcOrphanedDownloads, "quillmere.sync.engine.orphaneddownloads", QtInfoMsg)

namespace {
const QString lastCheckKey = QStringLiteral("orphaned_downloads_checked");
constexpr qint64 daySecs = 24 * 60 * 60;
} // namespace

QStringList removeOrphanedDownloads(
    SyncJournalDb &journal, const QString &localRoot, const QSet<QString> &resumable, const QDateTime &now)
{
    const qint64 nowSecs = now.toSecsSinceEpoch();
    const qint64 lastCheck = journal.keyValueStoreGetInt(lastCheckKey, 0);
    // A stored time of 0 means no sweep yet. A stored time ahead of `now`, as after the clock was
    // set back, does not block the sweep.
    if (lastCheck > 0 && nowSecs - lastCheck < daySecs && nowSecs >= lastCheck)
        return {};

    QSet<QString> named;
    for (const QString &path : resumable) {
        const SyncJournalDb::DownloadInfo info = journal.getDownloadInfo(path);
        if (info._valid)
            named.insert(info._tmpfile);
    }

    // Matches ".report.pdf.~1a2b", but not "report.pdf.~1a2b", which lacks the leading dot.
    static const QRegularExpression temporaryName(QStringLiteral("^\\..+\\.~[0-9a-f]{1,8}$"));
    const QDateTime cutoff = now.addSecs(-daySecs);
    const QDir root(localRoot);
    QStringList removed;
    QDirIterator it(
        localRoot, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink() || !temporaryName.match(info.fileName()).hasMatch() || info.lastModified() >= cutoff)
            continue;
        const QString relative = root.relativeFilePath(info.filePath());
        if (named.contains(relative))
            continue;
        QString error;
        if (FileSystem::removeBelowRoot(localRoot, info.filePath(), &error)) {
            qCInfo(lcOrphanedDownloads) << "Removed a partial download that no run resumes:" << relative;
            removed.append(relative);
        } else {
            qCWarning(lcOrphanedDownloads) << "Could not remove the partial download" << relative << error;
        }
    }
    // Stored even when some removals failed, so those files wait for the next daily sweep.
    journal.keyValueStoreSet(lastCheckKey, nowSecs);
    return removed;
}

} // namespace TWC
