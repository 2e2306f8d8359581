/*
 * Checks, and where it can repairs, the write permissions of a journal and its three SQLite
 * companion files, stopping at the first file that stays unwritable.
 */
#include "syncjournaldb_p.h"

#include <QFile>
#include <QFileInfo>

namespace TWC {

bool journalFilesWritable(const QString &path)
{
    const QFileInfo journal(path);
    // A new journal is SQLite's to create, with its companions.
    if (!journal.exists())
        return true;
    // Only companions are repaired; a read-only journal is reported and left as it is.
    if (!journal.isWritable()) {
        qCWarning(lcJournal).noquote() << "The sync journal" << path
                                       << "cannot be written: check the permissions of that file";
        return false;
    }
    for (const char *suffix : { "-wal", "-shm", "-journal" }) {
        const QString companion = path + QLatin1String(suffix);
        const QFileInfo info(companion);
        if (!info.exists() || info.isWritable())
            continue;
        // The companion takes the journal's own permissions, found writable above: a 0444 "-wal"
        // beside a 0644 journal becomes 0644.
        if (!QFile::setPermissions(companion, QFile::permissions(path))) {
            qCWarning(lcJournal).noquote()
                << "The sync journal" << path << "cannot be written: its file" << companion << "is read-only";
            return false;
        }
        qCInfo(lcJournal).noquote() << "Made" << companion << "writable again, as its journal is";
    }
    return true;
}

} // namespace TWC
