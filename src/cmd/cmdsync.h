#pragma once

#include "accountfwd.h"
#include "cmd.h"

#include <QObject>
#include <QStringList>
#include <QUrl>

namespace TWC {

class SyncJournalDb;

// The receiver of the engine's progress; the console client prints none.
class Cmd : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void transmissionProgressSlot() { }
};

// The lines of an unsynced-folders file: blank lines and lines starting with "#"
// are skipped, a line keeps its blanks, and every entry ends in "/".
QStringList parseUnsyncedFolders(const QByteArray &content);

// The file's list; a file that cannot be opened gives an empty list and a message.
QStringList readUnsyncedFolders(const QString &path);

// Makes `unsyncedFolders` the journal's block list; every folder that joins or
// leaves the list is read again from the server on the next discovery. Called
// before the journal is first used (it then holds its file exclusively).
void selectiveSyncFixup(SyncJournalDb *journal, const QStringList &unsyncedFolders);

// Sync passes until one needs no follow-up or the retries are used up; the exit
// code of the last pass (0 success, 1 failure).
int runSyncPasses(const AccountPtr &account, const CommandOptions &options, const QUrl &credentialFreeUrl,
    const QString &user);

} // namespace TWC
