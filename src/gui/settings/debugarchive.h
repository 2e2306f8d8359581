#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace TWC {

// A local file and the name it gets inside the debug archive.
struct DebugArchiveEntry {
    QString localFilename;
    QString zipFilename;
};

// The local files of the debug archive: settings, logs, every folder's journal.
QList<DebugArchiveEntry> debugArchiveEntries();

// The command line as the archive records it: the value of a secret option is masked.
QString debugArchiveParameters(const QStringList &arguments);

// Writes the archive; on failure the user is told and false comes back.
bool writeDebugArchive(const QString &filename);

} // namespace TWC
