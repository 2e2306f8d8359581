#pragma once

#include "veldorasynclib.h"

#include "accountfwd.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"

#include <QList>
#include <QObject>
#include <QSharedPointer>

namespace TWC {

class Vfs;

Q_DECLARE_LOGGING_CATEGORY(lcCleanupPolls)

// Settles, before a new sync starts, the uploads of an earlier run that the
// server was still finishing when that run ended: one request per poll, one
// after another, each success written to the journal; a poll the server has
// not settled yet is asked again at the next start. Deletes itself at the end.
class VELDORASYNC_EXPORT CleanupPollsJob : public QObject
{
    Q_OBJECT
public:
    CleanupPollsJob(AccountPtr account, SyncJournalDb *journal, const QString &localPath, const QSharedPointer<Vfs> &vfs,
        QObject *parent = nullptr);
    ~CleanupPollsJob() override;

    // Polls the next stored upload; finished() when none is left.
    void start();

Q_SIGNALS:
    void finished();
    void aborted(const QString &error, TWC::ErrorCategory category);

private Q_SLOTS:
    void slotPollFinished();

private:
    QList<SyncJournalDb::PollInfo> _pollInfos;
    AccountPtr _account;
    SyncJournalDb *_journal;
    QString _localPath;
    QSharedPointer<Vfs> _vfs;
};

} // namespace TWC
