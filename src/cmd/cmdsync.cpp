#include "cmdsync.h"

#include "account.h"
#include "configfile.h"
#include "platform/sessionend.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "syncoptions.h"
#include "tarnsql.h"
#include "trelm_exclude.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <memory>

namespace TWC {

QStringList parseUnsyncedFolders(const QByteArray &content)
{
    QStringList folders;
    const QStringList lines = QString::fromUtf8(content).split(QLatin1Char('\n'));
    for (QString line : lines) {
        // A file written on Windows ends its lines in CR LF; the CR is no part of a name.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (!line.endsWith(QLatin1Char('/')))
            line += QLatin1Char('/');
        folders.append(line);
    }
    return folders;
}

QStringList readUnsyncedFolders(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCCritical(lcCmd).noquote() << "Could not open file containing the list of unsynced folders:" << path;
        return {};
    }
    return parseUnsyncedFolders(file.readAll());
}

void selectiveSyncFixup(SyncJournalDb *journal, const QStringList &unsyncedFolders)
{
    // A journal another run holds stays untouched; the engine reports it. The
    // journal holds its file exclusively once open: the check of the file goes first.
    if (!journal->acquireFileLock())
        return;
    {
        SqlDatabase db;
        if (!db.openOrCreateReadWrite(journal->databaseFilePath()))
            return;
    }
    bool ok = false;
    const QStringList oldList = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    if (!ok)
        return;
    const QSet<QString> oldSet(oldList.begin(), oldList.end());
    const QSet<QString> newSet(unsyncedFolders.begin(), unsyncedFolders.end());
    for (const QString &path : (oldSet - newSet) + (newSet - oldSet))
        journal->schedulePathForRemoteDiscovery(path);
    journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, unsyncedFolders);
}

namespace {
    // A list file applies to the folder it lies in, so one outside the sync folder
    // would apply to nothing in it. Such a list is read from a copy under the name
    // of a list for the whole folder. A list inside the sync folder, or one that
    // cannot be copied (and so fails to load), is taken as it is.
    QString userExcludeList(const CommandOptions &options, std::unique_ptr<QTemporaryDir> &copyDir)
    {
        const QString path = QFileInfo(options.excludeFile).absoluteFilePath();
        if (path.startsWith(options.sourceDir))
            return options.excludeFile;
        // Made only when needed: a run that is killed leaves its temporary folder behind.
        copyDir = std::make_unique<QTemporaryDir>();
        if (!copyDir->isValid())
            return options.excludeFile;
        const QString copy = copyDir->filePath(QStringLiteral("sync-exclude.lst"));
        return QFile::copy(path, copy) ? copy : options.excludeFile;
    }

    enum class PassOutcome {
        Finished,
        ExcludeListUnreadable,
        Interrupted,
    };

    struct Pass
    {
        int resultCode = 1;
        SyncEngine::AnotherSyncNeeded followUp = SyncEngine::NoFollowUp;
        PassOutcome outcome = PassOutcome::Finished;
    };

    // The status of a run ended by SIGTERM or SIGINT, as a shell reports such an end.
    int interruptedStatus(int signalNumber)
    {
        return 128 + signalNumber;
    }

    Pass runPass(const AccountPtr &account, const CommandOptions &options, const QUrl &url, const QString &user)
    {
        const QStringList unsyncedFolders =
            options.unsyncedFoldersFile.isEmpty() ? QStringList() : readUnsyncedFolders(options.unsyncedFoldersFile);
        Cmd cmd;
        const QString journalPath =
            options.sourceDir + SyncJournalDb::makeDbName(options.sourceDir, url, options.remoteFolder, user);
        SyncJournalDb journal(journalPath);
        if (!unsyncedFolders.isEmpty())
            selectiveSyncFixup(&journal, unsyncedFolders);

        SyncOptions syncOptions;
        syncOptions.fillFromEnvironmentVariables();
        syncOptions.verifyChunkSizes();
        syncOptions.setIsCmd(true);

        Pass pass;
        {
            SyncEngine engine(account, options.sourceDir, syncOptions, options.remoteFolder, &journal);
            engine.setIgnoreHiddenFiles(options.ignoreHiddenFiles);
            // The options hold bytes per second already.
            engine.setNetworkLimits(options.uploadLimit, options.downloadLimit);

            QObject::connect(&engine, &SyncEngine::finished, qApp, [](bool success) { qApp->exit(success ? 0 : 1); });
            QObject::connect(&engine, &SyncEngine::transmissionProgress, &cmd, &Cmd::transmissionProgressSlot);
            QObject::connect(&engine, &SyncEngine::syncError, &cmd, [](const QString &message, ErrorCategory) {
                qCWarning(lcCmd).noquote() << "Sync error:" << message;
            });
            // A refused name does not fail the run, but the run says that it left files out.
            QStringList skipped;
            QObject::connect(&engine, &SyncEngine::itemCompleted, &cmd, [&skipped](const SyncFileItemPtr &item) {
                if (item->_instruction == TRELM_INSTRUCTION_IGNORE && !item->_errorString.isEmpty())
                    skipped.append(item->destination());
            });

            const QString systemList = ConfigFile::excludeFileFromSystem();
            std::unique_ptr<QTemporaryDir> excludeCopyDir;
            if (options.excludeFile.isEmpty()) {
                engine.excludedFiles().addExcludeFilePath(systemList);
            } else {
                engine.excludedFiles().addExcludeFilePath(userExcludeList(options, excludeCopyDir));
                if (QFileInfo::exists(systemList))
                    engine.excludedFiles().addExcludeFilePath(systemList);
            }
            if (!engine.excludedFiles().reloadExcludeFiles()) {
                qCCritical(lcCmd) << "Cannot load system exclude list or list supplied via --exclude";
                pass.outcome = PassOutcome::ExcludeListUnreadable;
                return pass;
            }

            // Ended from outside: the engine stops its jobs and leaves the journal as after a
            // finished run, so that the next run picks up the rest of the work.
            Platform::SessionEnd *sessionEnd = Platform::SessionEnd::install();
            if (sessionEnd) {
                QObject::connect(sessionEnd, &Platform::SessionEnd::requested, &engine, [&engine] {
                    if (engine.isSyncRunning())
                        engine.abort();
                    else
                        qApp->exit(1);
                });
            }
            if (!sessionEnd || sessionEnd->signalTaken() == 0) {
                QMetaObject::invokeMethod(&engine, &SyncEngine::startSync, Qt::QueuedConnection);
                pass.resultCode = QCoreApplication::exec();
            }
            if (sessionEnd && sessionEnd->signalTaken() != 0) {
                pass.outcome = PassOutcome::Interrupted;
                pass.resultCode = interruptedStatus(sessionEnd->signalTaken());
            }
            if (!skipped.isEmpty()) {
                qCWarning(lcCmd).noquote()
                    << "Not synced:" << skipped.size()
                    << "file(s) or folder(s), for the reasons given above:" << skipped.join(QLatin1String(", "));
            }
            pass.followUp = engine.isAnotherSyncNeeded();
        }
        return pass;
    }
} // namespace

int runSyncPasses(const AccountPtr &account, const CommandOptions &options, const QUrl &credentialFreeUrl,
    const QString &user)
{
    int restartCount = 0;
    for (;;) {
        const Pass pass = runPass(account, options, credentialFreeUrl, user);
        if (pass.outcome == PassOutcome::ExcludeListUnreadable)
            return 1;
        if (pass.outcome == PassOutcome::Interrupted) {
            qCWarning(lcCmd) << "The sync was interrupted";
            return pass.resultCode;
        }
        if (pass.followUp == SyncEngine::NoFollowUp)
            return pass.resultCode;
        if (restartCount >= options.maxSyncRetries) {
            qCWarning(lcCmd) << "Another sync is needed, but not done because restart count is exceeded" << restartCount;
            return pass.resultCode;
        }
        ++restartCount;
        qCDebug(lcCmd) << "Restarting Sync, because another sync is needed" << restartCount;
    }
}

} // namespace TWC
