// The folder registry: aliases in settings, path checks for new folders, the
// tray's overall status, starting from scratch, and (with real folders on an
// account of the test server) registration, lookups, scheduling, set-up from
// the settings file, leaving shares and remote wipe.
#include "folders/folderman.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "childprocess.h"
#include "configfile.h"
#include "e2etesthelpers.h"
#include "encryptedfoldermetadatahandler.h"
#include "logcapture.h"
#include "serverfixture.h"
#include "serverhelpers.h"
#include "syncengine.h"
#include "syncjournalfilerecord.h"
#include "testfiles.h"
#include "updatee2eefolderusersmetadatajob.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>


using namespace TWC;

namespace {

// Folders on an account of the test server, registered with a registry of their own.
struct Folders {
    QTemporaryDir local; // outlives the folders and their watchers
    ServerFixture<KnownCredentials> f;
    AccountStatePtr state;
    // Declared last and so destroyed first: the registry and its folders go while the account
    // state, the server and the local directory still exist.
    FolderMan folderMan;

    // Must succeed before add() is called. The state is set to Connected before the registry
    // listens, so the registry hears only of later changes, such as those disconnectDeschedules()
    // makes.
    bool start()
    {
        if (!f.start())
            return false;
        state = AccountStatePtr(new AccountState(f.account));
        state->setState(AccountState::Connected);
        QObject::connect(state.data(), &AccountState::stateChanged, &folderMan, &FolderMan::slotAccountStateChanged);
        return true;
    }

    // Creates the local directory and registers it, with the trailing slash the definition uses.
    // Returns null when the directory can't be made. The alias is only a wish: a second
    // "Documents" comes back as "1".
    Folder *add(const QString &alias, const QString &localName, const QString &remote = QStringLiteral("/"))
    {
        FolderDefinition definition;
        definition.alias = alias;
        definition.localPath = local.filePath(localName) + QLatin1Char('/');
        definition.targetPath = remote;
        if (!QDir().mkpath(definition.localPath))
            return nullptr;
        return folderMan.addFolder(state.data(), definition);
    }

    // Ends the wait before the next start now.
    bool fireQueueStart()
    {
        auto *timer = folderMan.findChild<QTimer *>(QStringLiteral("queueStartTimer"));
        if (!timer || !timer->isActive())
            return false;
        // Restarting with 0 replaces the interval, and the timer fires on the next pass of the
        // event loop. Nothing has started yet when this returns; the caller still has to wait.
        timer->start(0);
        return true;
    }

    QList<QTimer *> delayedSchedules() const
    {
        QList<QTimer *> timers;
        for (QTimer *t : folderMan.findChildren<QTimer *>(QStringLiteral("delayedSchedule"))) {
            // A timer that has fired may still be a child of the registry, so only running ones
            // count as waits.
            if (t->isActive())
                timers.append(t);
        }
        return timers;
    }

    // The full interval of the pending start, not the time left of it; -1 when no start is
    // pending. The value 0 means the start comes on the next pass of the event loop.
    int queueStartDelay()
    {
        auto *timer = folderMan.findChild<QTimer *>(QStringLiteral("queueStartTimer"));
        return timer && timer->isActive() ? timer->interval() : -1;
    }
};

// Runs `folder` until its run ended; whether it did.
bool runToEnd(Folder *folder)
{
    // The spy sees only runs that end after this call. If the run is already over and no other
    // follows, this waits the full 20 s and returns false, which is why some callers don't rely on
    // the result alone.
    QSignalSpy finished(folder, &Folder::syncFinished);
    return finished.wait(20000);
}

// The runs going on at one moment, from a folder's start of a run to its engine's end, and
// the most seen at once.
struct RunCounter {
    // The connections are bound to this object, so they end with the counter and can't write to
    // one that is gone.
    QObject context;
    int running = 0;
    // Never goes down. If a starts, ends, and then b starts, it stays 1; if b starts before a's
    // engine has finished, it becomes 2 and keeps that.
    int most = 0;

    void watch(Folder *folder)
    {
        QObject::connect(folder, &Folder::syncStarted, &context, [this] { most = std::max(most, ++running); });
        QObject::connect(&folder->syncEngine(), &SyncEngine::finished, &context, [this] { --running; });
    }
};

// Whether the scheduler's log shows every run ending before the next one starts.
bool runsOneAtATime(const LogCapture &log)
{
    // True between a start line and the next finish line. Start, finish, start passes; start,
    // start fails. A run still open at the end of the log is no failure, nor is a finish line
    // without a start.
    bool open = false;
    for (const QString &line : log.messages()) {
        if (line.startsWith(QLatin1String(">========== Sync started"))) {
            if (open)
                return false;
            open = true;
        } else if (line.startsWith(QLatin1String("<========== Sync finished"))) {
            open = false;
        }
    }
    return true;
}

// Runs `command` with `path` as its argument in a shell of its own, as another program would.
bool shell(const QString &command, const QString &path)
{
    // The "sh" after the command becomes $0, so the path arrives as $1 and needs no quoting of its
    // own. The call blocks until the shell ends; a shell that can't start or crashes gives a
    // negative code and so false.
    return QProcess::execute(QStringLiteral("sh"), { QStringLiteral("-c"), command, QStringLiteral("sh"), path }) == 0;
}

} // namespace

// Tests of the static helpers use paths below _dir; tests with real folders each build a Folders
// of their own, so that no queue, timer or account state passes from one to the next. The account
// manager and the settings file are shared by the whole process, which is why setupFromSettings()
// clears up behind itself.
class TestFolderMan : public QObject {
    Q_OBJECT

private:
    // Replaced by init() before each row, which deletes the previous directory with everything in
    // it.
    std::unique_ptr<QTemporaryDir> _dir;
    // A settings file of this run's own: the suite runs other programs at the same time, and the accounts
    // they save must not land in ours.
    QTemporaryDir _confDir;
    // Only builds the path; nothing is created.
    QString at(const QString &rel) const { return _dir->path() + QLatin1Char('/') + rel; }

private slots:
    void initTestCase()
    {
        // Test mode points QStandardPaths at separate locations, away from the user's real
        // settings and data.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_confDir.isValid());
        // Has to come before a test first touches the settings, or accounts and folders would be
        // written to another place.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
    }

    void init() { _dir = std::make_unique<QTemporaryDir>(); }

    void aliasEscaping_data()
    {
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("group");
        QTest::newRow("plain") << "Documents"
                               << "Documents";
        // QSettings takes a slash in a key as the start of a subgroup, so an alias that serves as
        // a group name can't hold one.
        QTest::newRow("slash and colon") << "a/b:c"
                                         << "a__SLASH__b__COLON__c";
        // Each character gets a word with two underscores on either side, so between two
        // neighbours four stand in a row.
        QTest::newRow("every character")
            << "/\\?%*:|\"<>[]"
            << "__SLASH____BSLASH____QMARK____PERCENT____STAR____COLON____PIPE____QUOTE____LESS_THAN____GREATER_"
               "THAN____PAR_OPEN____PAR_CLOSE__";
    }

    void aliasEscaping()
    {
        QFETCH(QString, alias);
        QFETCH(QString, group);
        QCOMPARE(FolderMan::escapeAlias(alias), group);
        // Together with the line above this proves the round trip: an alias read back from its
        // group name is the one that was stored.
        QCOMPARE(FolderMan::unescapeAlias(group), alias);
    }

    void localPathUsable_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << ""
                               << "Please choose a different location. The selected folder isn't valid.";
        QTest::newRow("existing folder") << "free"
                                         << "";
        // Nothing exists at this path yet. It is judged by the nearest folder that does exist,
        // "free", which holds no journal.
        QTest::newRow("missing below an existing folder") << "free/new/deeper"
                                                          << "";
        QTest::newRow("a file") << "file.txt"
                                << "Please choose a different location. The path %1 isn't a folder.";
        QTest::newRow("holds a journal")
            << "journal"
            << "Please choose a different location. %1 is already being used as a sync folder.";
        QTest::newRow("missing below a folder with a journal: names that folder")
            << "journal/sync"
            << "Please choose a different location. %1 is already being used as a sync folder.";
        // The climb stops at the first folder that exists. "journal/sub" exists and holds no
        // journal itself, so the one above isn't seen, while the missing "journal/sync" leads up
        // to "journal" and is refused.
        QTest::newRow("existing below a folder with a journal: only its own count") << "journal/sub"
                                                                                    << "";
    }

    void localPathUsable()
    {
        QFETCH(QString, path);
        QFETCH(QString, message);
        QVERIFY(QDir().mkpath(at("free")));
        QVERIFY(QDir().mkpath(at("journal/sub")));
        // The file name alone marks the folder as in use; no SyncJournalDb is needed to create it.
        QVERIFY(TestFiles::writeFile(at("journal/.sync_1a2b.db")));
        QVERIFY(TestFiles::writeFile(at("file.txt")));
        // An empty path has to stay empty: at("") would name the temporary directory, which
        // exists, and the first row would test something else.
        const QString full = path.isEmpty() ? QString() : at(path);
        // The journal message names the folder that holds the journal.
        const QString named = path.startsWith(QLatin1String("journal")) ? at("journal") : full;
        // QString::arg() warns when the text has no place marker, so it is called only for the
        // messages that hold %1.
        QCOMPARE(FolderMan::checkLocalPathUsable(full),
            message.contains(QLatin1String("%1")) ? message.arg(named) : message);
    }

    void canonicalLocalPath()
    {
        QVERIFY(QDir().mkpath(at("real")));
        QVERIFY(QFile::link(at("real"), at("link")));
        // canonicalFilePath() gives an empty string for a missing path. Here the existing part is
        // resolved and the missing rest appended: link/new/deeper becomes real/new/deeper. The
        // expected side is resolved as well, since the temporary directory may itself lie behind a
        // link.
        QCOMPARE(FolderMan::canonicalLocalPath(at("link/new/deeper")),
            QFileInfo(at("real")).canonicalFilePath() + "/new/deeper");
        QCOMPARE(FolderMan::canonicalLocalPath(at("real")), QFileInfo(at("real")).canonicalFilePath());
    }

    void journalsOfSeveralAccounts()
    {
        QVERIFY(QDir().mkpath(at("shared")));
        FolderMan folderMan;
        QVERIFY(TestFiles::writeFile(at("shared/.sync_a.db")));
        QCOMPARE(FolderMan::numberOfSyncJournals(at("shared")), 1);
        // One journal belongs to one account and is a supported set-up, so the folder passes.
        QVERIFY(folderMan.unsupportedConfigurationError(at("shared")).isValid());
        QVERIFY(TestFiles::writeFile(at("shared/._sync_b.db")));
        QVERIFY(TestFiles::writeFile(at("shared/sync_c.db")));
        // Three files but two journals: names beginning with ".sync_" and "._sync_" count, the one
        // without a leading dot doesn't.
        QCOMPARE(FolderMan::numberOfSyncJournals(at("shared")), 2);
        const auto error = folderMan.unsupportedConfigurationError(at("shared"));
        QVERIFY(!error.isValid());
        QVERIFY(error.error().startsWith(
            QStringLiteral("The folder %1 is linked to multiple accounts.").arg(at("shared"))));
        // The full message names the folder three times, so each place marker in it must have been
        // filled.
        QCOMPARE(error.error().count(at("shared")), 3);
    }

    void tooltip_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("conflicts");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("text");
        QTest::newRow("undefined") << int(SyncResult::Undefined) << false << false << "Undefined state.";
        QTest::newRow("not yet started") << int(SyncResult::NotYetStarted) << false << false
                                         << "Waiting to start syncing.";
        QTest::newRow("preparing") << int(SyncResult::SyncPrepare) << false << false << "Preparing for sync.";
        QTest::newRow("running, no progress") << int(SyncResult::SyncRunning) << false << false << "Sync is running.";
        QTest::newRow("abort") << int(SyncResult::SyncAbortRequested) << false << false
                               << "Sync request was cancelled.";
        QTest::newRow("success") << int(SyncResult::Success) << false << false << "Last sync was successful.";
        // A run that ended with problems reads the same as a successful one in the tooltip.
        QTest::newRow("problem") << int(SyncResult::Problem) << false << false << "Last sync was successful.";
        QTest::newRow("success, conflicts")
            << int(SyncResult::Success) << true << false << "Sync finished with unresolved conflicts.";
        QTest::newRow("error") << int(SyncResult::Error) << false << false << "";
        // An error has no text of its own here, so only the pause note is left, with the leading
        // space that otherwise parts it from the status.
        QTest::newRow("error, paused") << int(SyncResult::Error) << false << true << " (Sync is paused)";
        QTest::newRow("setup error") << int(SyncResult::SetupError) << false << false << "Setup error.";
        QTest::newRow("paused") << int(SyncResult::Paused) << false << false << "Sync is paused.";
        QTest::newRow("success, paused") << int(SyncResult::Success) << false << true
                                         << "Last sync was successful. (Sync is paused)";
    }

    void tooltip()
    {
        QFETCH(int, status);
        QFETCH(bool, conflicts);
        QFETCH(bool, paused);
        QFETCH(QString, text);
        // Without progress details the running status falls back to its general text.
        QCOMPARE(FolderMan::trayTooltipStatusString(SyncResult::Status(status), conflicts, paused, nullptr), text);
    }

    void backupNames()
    {
        // Neither an empty path nor the root has a name to add "(backup)" to, so both give an
        // empty result.
        QCOMPARE(FolderMan::getBackupName(QString()), QString());
        QCOMPARE(FolderMan::getBackupName("/"), QString());
        QVERIFY(QDir().mkpath(at("Sync (backup)")));
        // The trailing slash is dropped before the suffix is added. The first backup carries no
        // number, so with "Sync (backup)" taken the next is "Sync (backup 2)", then "(backup 3)".
        QCOMPARE(FolderMan::getBackupName(at("Sync/")), at("Sync (backup 2)"));
        QVERIFY(QDir().mkpath(at("Sync (backup 2)")));
        QCOMPARE(FolderMan::getBackupName(at("Sync")), at("Sync (backup 3)"));
        QCOMPARE(FolderMan::getBackupName(at("Other")), at("Other (backup)"));
    }

    void startFromScratch()
    {
        FolderMan folderMan;
        // An empty path is refused outright.
        QVERIFY(!folderMan.startFromScratch(QString()));

        // A folder with files moves aside to the first free backup name.
        QVERIFY(TestFiles::writeFile(at("Sync/a.txt"), "keep"));
        QVERIFY(QDir().mkpath(at("Sync (backup)")));
        QVERIFY(folderMan.startFromScratch(at("Sync/")));
        // Read back from "(backup 2)" because "(backup)" was created just before: the files must
        // land there with their content and must not be mixed into the existing backup.
        QCOMPARE(TestFiles::readFile(at("Sync (backup 2)/a.txt")), QByteArray("keep"));
        // QDir::isEmpty() leaves hidden entries out unless asked, so the filter names them.
        QVERIFY(QDir(at("Sync")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

        // An empty folder stays where it is.
        QVERIFY(folderMan.startFromScratch(at("Sync/")));
        // If the empty folder had been moved again, it would have taken this next free name.
        QVERIFY(!QFileInfo::exists(at("Sync (backup 3)")));

        // A hidden file is content too.
        QVERIFY(TestFiles::writeFile(at("Sync/.hidden")));
        QVERIFY(folderMan.startFromScratch(at("Sync/")));
        QVERIFY(QFileInfo::exists(at("Sync (backup 3)/.hidden")));

        // No parent: nothing to create it in.
        QVERIFY(!folderMan.startFromScratch(at("missing/Sync/")));
        // The refusal must leave no trace either: the missing parent isn't created along the way.
        QVERIFY(!QFileInfo::exists(at("missing")));
    }

    // The expected values fit 5 s times the square root of the last run's length over 10 s. A run
    // of 1 s gives 5000 * sqrt(0.1) = 1581 ms, one of 60 s gives 5000 * sqrt(6) = 12247 ms.
    void nextSyncDelay_data()
    {
        QTest::addColumn<qint64>("lastRunMs");
        QTest::addColumn<qint64>("sinceMs");
        QTest::addColumn<qint64>("delayMs");
        QTest::newRow("no run yet") << qint64(0) << qint64(0) << qint64(100);
        // The curve alone would give 50 ms for a run of 1 ms; the result is raised to 100 ms.
        QTest::newRow("1 ms") << qint64(1) << qint64(0) << qint64(100);
        QTest::newRow("1 s") << qint64(1000) << qint64(0) << qint64(1581);
        QTest::newRow("10 s") << qint64(10000) << qint64(0) << qint64(5000);
        // The time since the last run ended is taken off the pause: 5000 - 2000 = 3000 ms.
        QTest::newRow("10 s, ended 2 s ago") << qint64(10000) << qint64(2000) << qint64(3000);
        QTest::newRow("60 s") << qint64(60000) << qint64(0) << qint64(12247);
        // The curve would give about 94.9 s for an hour, so the limit of 60 s applies.
        QTest::newRow("1 h: capped") << qint64(3600000) << qint64(0) << qint64(60000);
        // 5000 - 90000 is negative; the result still stays at 1 ms or more, so it can be used as a
        // timer interval.
        QTest::newRow("long past: at least 1 ms") << qint64(10000) << qint64(90000) << qint64(1);
    }

    void nextSyncDelay()
    {
        QFETCH(qint64, lastRunMs);
        QFETCH(qint64, sinceMs);
        QFETCH(qint64, delayMs);
        QCOMPARE(FolderMan::nextSyncDelayMsecs(lastRunMs, sinceMs), delayMs);
    }

    void backOff_data()
    {
        QTest::addColumn<int>("failedRuns");
        QTest::addColumn<int>("delaySeconds");
        QTest::addColumn<qint64>("sinceMs");
        QTest::addColumn<bool>("followUpLater");
        QTest::addColumn<int>("timed");
        // The enum travels as an int through the data table, which spares it a registration as a
        // Qt meta type.
        const int none = int(FolderMan::TimedSync::None);
        const int retry = int(FolderMan::TimedSync::Retry);
        const int force = int(FolderMan::TimedSync::ForceInterval);
        QTest::newRow("clean, recent") << 0 << 0 << qint64(20000) << false << none;
        QTest::newRow("clean, follow-up later, after 10 s") << 0 << 0 << qint64(10001) << true << retry;
        // The limit itself is not enough: exactly 10000 ms brings no retry, 10001 ms does.
        QTest::newRow("1 failure, 10 s") << 1 << 0 << qint64(10000) << false << none;
        QTest::newRow("1 failure, after 10 s") << 1 << 0 << qint64(10001) << false << retry;
        // A second failure in a row stretches the wait from 10 s to 60 s, so 30 s is still too
        // early.
        QTest::newRow("2 failures, after 10 s") << 2 << 0 << qint64(30000) << false << none;
        QTest::newRow("2 failures, after 60 s") << 2 << 0 << qint64(60001) << false << retry;
        // From the third failure on the timed retry falls away and the delay column takes over: 10
        // s for three and four failures, 30 s for five and six, 60 s for seven.
        QTest::newRow("3 failures: no timed retry") << 3 << 10 << qint64(600000) << false << none;
        QTest::newRow("4 failures") << 4 << 10 << qint64(0) << false << none;
        QTest::newRow("5 failures") << 5 << 30 << qint64(0) << false << none;
        QTest::newRow("6 failures") << 6 << 30 << qint64(0) << false << none;
        // One millisecond past the force interval of 7200000 ms, that is two hours, which the test
        // passes in. That reason applies even after seven failures.
        QTest::newRow("7 failures, past the force interval") << 7 << 60 << qint64(7200001) << false << force;
    }

    void backOff()
    {
        QFETCH(int, failedRuns);
        QFETCH(int, delaySeconds);
        QFETCH(qint64, sinceMs);
        QFETCH(bool, followUpLater);
        QFETCH(int, timed);
        QCOMPARE(FolderMan::failureDelay(failedRuns).count(), delaySeconds);
        QCOMPARE(int(FolderMan::timedSyncReason(sinceMs, 7200000, failedRuns, followUpLater)), timed);
    }

    void registryAndLookups()
    {
        Folders folders;
        QVERIFY(folders.start());
        Folder *a = folders.add("Documents", "Sync");
        QVERIFY(a);
        Folder *b = folders.add("Documents", "Other");
        QVERIFY(b);
        // The alias is taken, so the second folder gets a number in its place; lookups and
        // settings use that number from then on.
        QCOMPARE(b->alias(), QStringLiteral("1"));
        QCOMPARE(folders.folderMan.folder("1"), b);
        QCOMPARE(folders.folderMan.folder(QString()), nullptr);

        const QString sync = folders.local.filePath("Sync");
        QCOMPARE(folders.folderMan.folderForPath(sync + "/a.txt"), a);
        // The folder's own path belongs to it, even without the trailing slash.
        QCOMPARE(folders.folderMan.folderForPath(sync), a);
        // "Syncx" begins with "Sync" but is a different directory: the comparison must end at a
        // path separator.
        QCOMPARE(folders.folderMan.folderForPath(sync + "x/a.txt"), nullptr);
        // One case rule on Linux: another case is another folder.
        QCOMPARE(folders.folderMan.folderForPath(folders.local.filePath("SYNC") + "/a.txt"), nullptr);

        QVERIFY(TestFiles::writeFile(sync + "/Photos/a.jpg"));
        QCOMPARE(folders.folderMan.findFileInLocalFolders("Photos/a.jpg", AccountPtr()),
            QStringList { sync + "/Photos/a.jpg" });
        // The leading slash makes no difference. A null account, as above, still finds the file.
        QCOMPARE(folders.folderMan.findFileInLocalFolders("/Photos/a.jpg", folders.f.account),
            QStringList { sync + "/Photos/a.jpg" });

        // Removing an idle folder: gone at once, with its settings entry and journal.
        const QString journal = b->definition().journalFilePath();
        // The first run may have ended before runToEnd() began to listen; then the journal on disk
        // is proof enough. Without a journal the check after the removal would say nothing.
        QVERIFY(runToEnd(b) || QFileInfo::exists(journal));
        QPointer<Folder> guard(b);
        folders.folderMan.removeFolder(b);
        // QPointer turns null when its object is deleted. No event loop has run since
        // removeFolder(), so an idle folder must be deleted within that call.
        QVERIFY(!guard);
        QVERIFY(!QFileInfo::exists(journal));
        QVERIFY(!folders.folderMan.map().contains("1"));
        // Either the whole group of folders is missing from the account's settings or this entry
        // is; both count as removed.
        QVERIFY(!folders.state->settings()->childGroups().contains("Folders")
            || !folders.state->settings()->value("Folders/1/localPath").isValid());
    }

    void caseInsensitiveWhereTheFileSystemIs()
    {
        // The parent process only starts this same test in a child that has the variable set, and
        // then returns. The checks below run in the child alone, so the variable doesn't reach the
        // other tests.
        if (!ChildProcess::isChild()) {
            ChildProcess::runCurrentTestInChild({ { "TARNWICK_TEST_CASE_PRESERVING", "1" } });
            return;
        }
        Folders folders;
        QVERIFY(folders.start());
        Folder *a = folders.add("A", "Sync");
        QVERIFY(a);
        // In registryAndLookups() a path in another case finds no folder; with the variable set,
        // "sYNC" and "Sync" are one.
        QCOMPARE(folders.folderMan.folderForPath(folders.local.filePath("sYNC") + "/a.txt"), a);
        QCOMPARE(folders.folderMan.checkPathValidityForNewFolder(folders.local.filePath("SYNC/sub")).first,
            FolderMan::PathInsideSyncFolder);
    }

    void pathValidityAgainstFolders()
    {
        Folders folders;
        QVERIFY(folders.start());
        QVERIFY(folders.add("A", "me/Sync"));
        // The URL carries the user name, so the check can tell two accounts on one server apart.
        QUrl sameUser = folders.f.account->url();
        sameUser.setUserName(folders.f.user);
        QUrl otherUser = sameUser;
        otherUser.setUserName("bob");
        // Without a URL no account is compared, and only the place on disk counts.
        const auto check = [&](const QString &rel, const QUrl &url = QUrl()) {
            return folders.folderMan.checkPathValidityForNewFolder(folders.local.filePath(rel), url);
        };
        QCOMPARE(check("me").first, FolderMan::PathHoldsSyncFolder);
        QCOMPARE(check("me").second,
            QStringLiteral("Please choose a different location. %1 is already being used as a sync folder.")
                .arg(folders.local.filePath("me")));
        QVERIFY(QDir().mkpath(folders.local.filePath("me/Sync/Sub")));
        // The directory exists here and holds no journal itself, so the check gets as far as the
        // registered folders and answers with the more exact reason. A missing one is refused
        // earlier, as the next check shows.
        QCOMPARE(check("me/Sync/Sub").first, FolderMan::PathInsideSyncFolder);
        // Missing below the folder: its journal makes the path unusable.
        QCOMPARE(check("me/Sync/New").first, FolderMan::PathUnusable);
        QCOMPARE(check("me/Other").first, FolderMan::PathOk);
        // Another case is another folder on Linux.
        QCOMPARE(check("me/sync/Sub").first, FolderMan::PathOk);
        // The same folder again: judged by account once its journal is out of the way.
        for (const QString &name :
            QDir(folders.local.filePath("me/Sync")).entryList({ ".sync_*" }, QDir::Files | QDir::Hidden))
            QVERIFY(QFile::remove(folders.local.filePath("me/Sync/" + name)));
        // The same directory may serve two users of one server. For the user who already syncs it,
        // it is refused.
        QCOMPARE(check("me/Sync", otherUser).first, FolderMan::PathOk);
        QCOMPARE(check("me/Sync", sameUser).first, FolderMan::PathSameFolderSameServer);

        // A free name next to the existing folder, or the same one when it may exist.
        QCOMPARE(folders.folderMan.findGoodPathForNewSyncFolder(folders.local.filePath("me/New"), sameUser, 0),
            folders.local.filePath("me/New"));
        QVERIFY(QDir().mkpath(folders.local.filePath("me/New")));
        // The name is taken and no existing folder is allowed, so a number is added: "New" becomes
        // "New2".
        QCOMPARE(folders.folderMan.findGoodPathForNewSyncFolder(folders.local.filePath("me/New"), sameUser, 0),
            folders.local.filePath("me/New2"));
        // The last argument allows an existing folder, so the same path comes back without a
        // number.
        QCOMPARE(folders.folderMan.findGoodPathForNewSyncFolder(folders.local.filePath("me/New"), sameUser, 1),
            folders.local.filePath("me/New"));
        // Below a sync folder: handed back unchanged.
        QCOMPARE(folders.folderMan.findGoodPathForNewSyncFolder(folders.local.filePath("me/Sync/x"), sameUser, 0),
            folders.local.filePath("me/Sync/x"));
    }

    void schedulingOrder()
    {
        Folders folders;
        QVERIFY(folders.start());
        // Switched off before the folders are added, so that queued folders stay put and the order
        // can be compared.
        folders.folderMan.setSyncEnabled(false);
        Folder *a = folders.add("a", "A");
        Folder *b = folders.add("b", "B");
        Folder *c = folders.add("c", "C");
        QVERIFY(a && b && c);
        QStringList started;
        for (Folder *f : { a, b, c })
            connect(f, &Folder::syncStarted, this, [&started, f] { started.append(f->alias()); });

        folders.folderMan.scheduleFolder(a);
        folders.folderMan.scheduleFolder(b);
        // A second request for a folder already in the queue neither adds it again nor moves it.
        folders.folderMan.scheduleFolder(a);
        QCOMPARE(folders.folderMan.scheduleQueue(), (QList<Folder *> { a, b }));
        // A forced sync goes first.
        folders.folderMan.forceSyncForFolder(c);
        QCOMPARE(folders.folderMan.scheduleQueue(), (QList<Folder *> { c, a, b }));
        // With no finished run to go by, the pause is the shortest one, 100 ms.
        QCOMPARE(folders.queueStartDelay(), 100);

        // Queued but held while syncing is off; turned on, the queue runs in order, one at a time.
        QVERIFY(folders.fireQueueStart());
        QTest::qWait(50);
        // The timer has fired by now, yet nothing may start while syncing is off; the queue must
        // survive this for the next step.
        QVERIFY(started.isEmpty());
        folders.folderMan.setSyncEnabled(true);
        // Three starts alone aren't enough: the last run has to be over too before its duration is
        // read below.
        QVERIFY(waitUntil([&] { return started.size() == 3 && !folders.folderMan.isAnySyncRunning(); }, 30000));
        QCOMPARE(started, (QStringList { "c", "a", "b" }));

        // After a run the pause follows the last run's duration, less the time since it ended.
        folders.folderMan.scheduleFolder(a);
        const int delay = folders.queueStartDelay();
        QVERIFY(delay >= 1);
        // b ran last, so its duration sets the pause. The time since its end only shortens it,
        // which makes the value for zero elapsed time the upper bound.
        QVERIFY(delay <= FolderMan::nextSyncDelayMsecs(b->msecLastSyncDuration(), 0));
    }

    void immediateSyncStartsAtOnce()
    {
        Folders folders;
        QVERIFY(folders.start());
        Folder *a = folders.add("a", "A");
        QVERIFY(a);
        // The result is ignored on purpose: this just gives a run that adding the folder may have
        // set off the time to end. The next wait then makes sure that nothing runs and no start is
        // pending.
        QVERIFY(runToEnd(a) || true);
        QVERIFY(
            waitUntil([&] { return !folders.folderMan.isAnySyncRunning() && folders.queueStartDelay() < 0; }, 20000));
        folders.folderMan.scheduleFolderForImmediateSync(a);
        // An immediate request skips the pause; the run still begins only when the event loop
        // turns.
        QCOMPARE(folders.queueStartDelay(), 0);
        QVERIFY(runToEnd(a));
        folders.folderMan.scheduleFolder(a);
        // An ordinary request after that run waits again, so the immediate start was good for one
        // time only.
        QVERIFY(folders.queueStartDelay() > 0);
    }

    void disconnectDeschedules()
    {
        Folders folders;
        QVERIFY(folders.start());
        // Off for the whole test, so only the change of connection, and no run, can empty the
        // queue.
        folders.folderMan.setSyncEnabled(false);
        Folder *a = folders.add("a", "A");
        Folder *b = folders.add("b", "B");
        QVERIFY(a && b);
        folders.folderMan.scheduleFolder(a);
        folders.folderMan.scheduleFolder(b);
        // Created after the folders are queued, so it records only the changes that follow.
        QSignalSpy queueChanged(&folders.folderMan, &FolderMan::scheduleQueueChanged);
        // Reaches the registry through the connection made in Folders::start(), directly and
        // without an event loop.
        folders.state->setState(AccountState::Disconnected);
        QVERIFY(folders.folderMan.scheduleQueue().isEmpty());
        QVERIFY(!queueChanged.isEmpty());
        // Not connected: not queued.
        folders.folderMan.scheduleFolder(a);
        QVERIFY(folders.folderMan.scheduleQueue().isEmpty());
        // Connected again: every folder of the account queued, in alias order.
        folders.state->setState(AccountState::Connected);
        QCOMPARE(folders.folderMan.scheduleQueue(), (QList<Folder *> { a, b }));
    }

    // A folder held while the terms of service wait for signing: a change made meanwhile is
    // synced once they are signed, without waiting for another change.
    void signedTermsQueueTheHeldFolder()
    {
        Folders folders;
        QVERIFY(folders.start());
        TestServer &server = folders.f.server;
        Folder *folder = folders.add("t", "T");
        QVERIFY(folder);
        folders.folderMan.scheduleFolder(folder);
        // The first run has to be over before the terms change; otherwise it could be the one that
        // picks up the new file.
        QVERIFY(waitUntil([&] { return !folders.folderMan.isAnySyncRunning() && folders.queueStartDelay() < 0; }, 20000));

        // The connection drops; the check that follows finds the terms unsigned.
        server.setTermsOfService(0);
        folders.state->setState(AccountState::Disconnected);
        // The check runs in the background, so the new state has to be waited for.
        folders.state->checkConnectivity();
        QVERIFY(waitUntil([&] { return folders.state->state() == AccountState::NeedToSignTermsOfService; }, 20000));
        QVERIFY(!folder->canSync());
        // Capturing starts before the file is written, or the message could be missed.
        LogCapture log(QStringLiteral("quillmere.gui.folder.manager"));
        QVERIFY(TestFiles::writeFile(folder->path() + "while-held.txt", "held"));
        // This message shows that the change was noticed and turned away while the folder was
        // held. If the terms were signed sooner, the file could be noticed only afterwards, and
        // the test would no longer cover the held case.
        QVERIFY(waitUntil([&] { return log.contains(QStringLiteral("Folder is not ready to sync, not scheduled!")); },
            10000));

        server.setTermsOfService(1);
        folders.state->checkConnectivity();
        QVERIFY(waitUntil([&] { return folders.state->isConnected(); }, 20000));
        // Nothing has touched the local folder since the signing, so the upload can only come from
        // the registry queueing the folder by itself.
        QVERIFY(waitUntil([&] { return QFileInfo::exists(server.localPath("alice/while-held.txt")); }, 10000));
    }

    // An office file locked and unlocked while another folder syncs: the folder waits its turn in
    // the queue, and no two runs overlap.
    void officeLocksWaitForTheRunningFolder()
    {
        Folders folders;
        QVERIFY(folders.start());
        TestServer &server = folders.f.server;
        QVERIFY(folders.f.writeFile("alice/A/doc.odt", "office"));
        QVERIFY(folders.f.writeFile("alice/B/b.txt", "b"));
        // Set before the folders are added, so they start out with an account that already offers
        // file locking.
        folders.f.account->setCapabilities(
            capabilitiesWith({ { QStringLiteral("files"), QJsonObject { { QStringLiteral("locking"), "1.0" } } } }));
        Folder *a = folders.add("a", "A", "/A");
        Folder *b = folders.add("b", "B", "/B");
        QVERIFY(a && b);
        RunCounter runs;
        runs.watch(a);
        runs.watch(b);
        // All three are needed: between two runs nothing is running while a folder still waits in
        // the queue or a start is pending.
        const auto idle = [&] {
            return !folders.folderMan.isAnySyncRunning() && folders.folderMan.scheduleQueue().isEmpty()
                && folders.queueStartDelay() < 0;
        };
        folders.folderMan.scheduleFolder(a);
        folders.folderMan.scheduleFolder(b);
        QVERIFY(waitUntil([&] { return QFileInfo::exists(a->path() + "doc.odt") && QFileInfo::exists(b->path() + "b.txt")
                              && idle(); },
            30000));
        QVERIFY(waitUntil([&] { return QFileInfo::exists(a->path() + ".quillmeresync.log"); }, 10000));
        // The etag checks after the first runs are over.
        QTest::qWait(1000);
        QVERIFY(waitUntil(idle, 20000));

        LogCapture log(QStringLiteral("quillmere.gui.folder.manager"));
        // The name LibreOffice gives its lock file: ".~lock." before the document's name and "#"
        // after it.
        const QString lockFile = a->path() + ".~lock.doc.odt#";
        struct Step {
            QByteArray method;
            QString command;
        };
        // The order matters: the second step removes the lock file that the first one created.
        for (const Step &step : { Step { "LOCK", QStringLiteral("touch \"$1\"") },
                 Step { "UNLOCK", QStringLiteral("rm \"$1\"") } }) {
            // The other folder's listing is answered slowly, so that it is still running when the
            // lock request returns.
            ScriptedReply slow;
            slow.method = "PROPFIND";
            slow.path = QStringLiteral("/remote.php/dav/files/alice/B*");
            slow.delayMs = 3000;
            server.addScriptedReply(slow);
            // A new spy for each step, so a's start in the LOCK step can't stand in for the one in
            // the UNLOCK step.
            QSignalSpy aStarted(a, &Folder::syncStarted);
            folders.folderMan.scheduleFolder(b);
            QVERIFY(folders.fireQueueStart());
            // The lock file must appear while b is in the middle of its run; only then does a have
            // something to wait for.
            QVERIFY(waitUntil([&] { return b->isBusy(); }, 5000));
            QVERIFY(shell(step.command, lockFile));
            // The request log isn't cleared between the steps, but each method is expected only
            // once in the whole test, so one is the right count both times.
            QVERIFY2(waitUntil([&] { return requestsTo(server, step.method).size() == 1; }, 10000), step.method);
            QVERIFY(waitUntil([&] { return !aStarted.isEmpty() && idle(); }, 30000));
            // The counter has been watching since before the first runs, so this covers every run
            // so far and not just this step.
            QCOMPARE(runs.most, 1);
            QVERIFY2(runsOneAtATime(log), qPrintable(log.messages().join(QLatin1Char('\n'))));
            // Removes the slow answer, so the next step begins with a quick server and adds its
            // own delay.
            server.clearScriptedReplies();
        }
    }

    // Wiping an account while its folder syncs: the other account's folder starts only once the
    // aborted run has ended.
    void wipeWaitsForTheAbortedRun()
    {
        Folders folders;
        QVERIFY(folders.start());
        TestServer &server = folders.f.server;
        QVERIFY(folders.f.writeFile("alice/W/w.txt", "w"));
        QVERIFY(folders.f.writeFile("alice/K/k.txt", "k"));
        // A second account for the same user on the same server. Its own id keeps it apart from
        // the one being wiped.
        AccountPtr other = makeAccount(server.url(),
            new KnownCredentials(ServerFixture<KnownCredentials>::user, ServerFixture<KnownCredentials>::password));
        other->setDavUser(ServerFixture<KnownCredentials>::user);
        other->setId(QStringLiteral("kept"));
        AccountStatePtr otherState(new AccountState(other));
        // Unlike the state in Folders, this one isn't connected to the registry; a change of its
        // state would go unnoticed there.
        otherState->setState(AccountState::Connected);

        folders.folderMan.setSyncEnabled(false);
        Folder *wiped = folders.add("w", "W", "/W");
        // Built by hand because Folders::add() registers with the first account only.
        FolderDefinition kept;
        kept.alias = QStringLiteral("k");
        kept.localPath = folders.local.filePath("K") + QLatin1Char('/');
        kept.targetPath = QStringLiteral("/K");
        QVERIFY(QDir().mkpath(kept.localPath));
        Folder *k = folders.folderMan.addFolder(otherState.data(), kept);
        QVERIFY(wiped && k);
        RunCounter runs;
        runs.watch(wiped);
        runs.watch(k);
        QVERIFY(TestFiles::writeFile(wiped->path() + "up.txt", "upload"));
        // Old enough to be uploaded in the first run.
        QFile upload(wiped->path() + "up.txt");
        QVERIFY(upload.open(QIODevice::ReadWrite));
        QVERIFY(upload.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        upload.close();
        // The upload is answered slowly: an aborted run waits for the answer of a file sent whole.
        ScriptedReply slow;
        slow.method = "PUT";
        slow.path = QStringLiteral("/remote.php/dav/files/alice/W/up.txt");
        slow.delayMs = 3000;
        server.addScriptedReply(slow);

        LogCapture log(QStringLiteral("quillmere.gui.folder.manager"));
        folders.folderMan.scheduleFolder(wiped);
        folders.folderMan.scheduleFolder(k);
        // The folder to be wiped must come first, so that it is the one running when the wipe
        // arrives.
        QCOMPARE(folders.folderMan.scheduleQueue(), (QList<Folder *> { wiped, k }));
        folders.folderMan.setSyncEnabled(true);
        QVERIFY(folders.fireQueueStart());
        // The PUT has arrived and its answer takes 3 s, so the run is certainly still in progress
        // during the wipe below.
        QVERIFY(waitUntil([&] { return !requestsTo(server, "PUT").isEmpty(); }, 20000));

        QSignalSpy kFinished(k, &Folder::syncFinished);
        folders.folderMan.slotWipeFolderForAccount(folders.state.data());
        // The outcome is stored and checked only after the counter, so that overlapping runs are
        // reported as such and not hidden behind a timeout.
        const bool keptRunEnded = waitUntil([&] { return !kFinished.isEmpty(); }, 30000);
        QCOMPARE(runs.most, 1);
        QVERIFY(keptRunEnded);
        QVERIFY(QFileInfo::exists(k->path() + "k.txt"));
        QVERIFY2(runsOneAtATime(log), qPrintable(log.messages().join(QLatin1Char('\n'))));
        // otherState is declared after `folders` and so is released first. The folder was added
        // with its plain pointer and has to be gone by then.
        folders.folderMan.removeFolder(k);
    }

    // A folder removed just after its engine finished, before the scheduler heard of that end:
    // the folder queued behind it still starts.
    void removingTheFolderThatJustRanStartsTheNext()
    {
        Folders folders;
        QVERIFY(folders.start());
        folders.folderMan.setSyncEnabled(false);
        Folder *a = folders.add("a", "A");
        Folder *b = folders.add("b", "B");
        QVERIFY(a && b);
        // The watchers' self-tests and the runs they ask for are over.
        QVERIFY(waitUntil([&] { return QFileInfo::exists(b->path() + ".quillmeresync.log"); }, 10000));
        // Runs asked for late would otherwise mix with the two queued below and upset the expected
        // order.
        QTest::qWait(2500);
        folders.folderMan.scheduleFolder(a);
        folders.folderMan.scheduleFolder(b);
        QCOMPARE(folders.folderMan.scheduleQueue(), (QList<Folder *> { a, b }));
        QSignalSpy bStarted(b, &Folder::syncStarted);
        // The queued connection runs the removal on a later pass of the event loop. A direct one
        // would remove the folder, and with it the engine, while that engine is still sending the
        // signal.
        connect(
            &a->syncEngine(), &SyncEngine::finished, this, [&] { folders.folderMan.removeFolder(a); },
            Qt::QueuedConnection);
        folders.folderMan.setSyncEnabled(true);
        // b has no other trigger: if the scheduler kept waiting for the removed folder's end,
        // these 5 s would run out.
        QVERIFY(waitUntil([&] { return !bStarted.isEmpty(); }, 5000));
        QVERIFY(runToEnd(b));
    }

    void backOffQueuesOnceAndNeverAGoneFolder()
    {
        Folders folders;
        QVERIFY(folders.start());
        // A server folder that does not exist: every run fails.
        Folder *bad = folders.add("bad", "Bad", "/missing");
        Folder *other = folders.add("other", "Other", "/missing2");
        QVERIFY(bad && other);
        // Failed runs, one after the other, until three are counted.
        for (int i = 0; i < 6 && bad->consecutiveFailingSyncs() < 3; ++i) {
            // Forcing moves the folder to the front, but a start is only possible once no other
            // run is going on. Failed runs the registry starts by itself count as well, so fewer
            // than three forced ones may do; the limit of six keeps the loop from running on.
            QVERIFY(waitUntil([&] { return !folders.folderMan.isAnySyncRunning(); }, 20000));
            folders.folderMan.forceSyncForFolder(bad);
            QVERIFY(folders.fireQueueStart());
            QVERIFY(runToEnd(bad));
        }
        QVERIFY(waitUntil([&] { return !folders.folderMan.isAnySyncRunning(); }, 20000));
        QCOMPARE(bad->consecutiveFailingSyncs(), 3);

        // Asked twice within its 10 s: it stands in the queue once when the waits end.
        const int before = int(folders.delayedSchedules().size());
        folders.folderMan.scheduleFolder(bad);
        folders.folderMan.scheduleFolder(bad);
        const QList<QTimer *> waits = folders.delayedSchedules();
        QCOMPARE(int(waits.size()), before + 2);
        // Three failures in a row mean 10 s, the same value backOff() expects for that count.
        for (QTimer *t : waits)
            QCOMPARE(t->interval(), 10000);
        // With syncing off the folder stays in the queue, where it can be counted.
        folders.folderMan.setSyncEnabled(false);
        for (QTimer *t : waits)
            t->start(0);
        QVERIFY(waitUntil([&] { return folders.delayedSchedules().isEmpty(); }, 5000));
        // Each request had its own timer, so several ends arrive for one folder; the ones after
        // the first find it already queued.
        QCOMPARE(int(folders.folderMan.scheduleQueue().count(bad)), 1);

        // A folder removed during its wait is not queued when the wait ends.
        for (int i = 0; i < 6 && other->consecutiveFailingSyncs() < 3; ++i) {
            // Syncing was switched off for the count above and has to be on again for `other` to
            // run and fail.
            folders.folderMan.setSyncEnabled(true);
            QVERIFY(waitUntil([&] { return !folders.folderMan.isAnySyncRunning(); }, 20000));
            folders.folderMan.forceSyncForFolder(other);
            QVERIFY(folders.fireQueueStart());
            QVERIFY(runToEnd(other));
        }
        QVERIFY(waitUntil([&] { return !folders.folderMan.isAnySyncRunning(); }, 20000));
        folders.folderMan.scheduleFolder(other);
        const QList<QTimer *> pending = folders.delayedSchedules();
        QCOMPARE(int(pending.size()), 1);
        folders.folderMan.removeFolder(other);
        // The timer is used after the folder is gone, so it must not belong to the folder. When it
        // ends, it has to notice that its folder no longer exists.
        pending.first()->start(0);
        QVERIFY(waitUntil([&] { return folders.delayedSchedules().isEmpty(); }, 5000));
        // Every entry left in the queue is `bad`; comparing counts this way also passes when the
        // queue is empty.
        QCOMPARE(int(folders.folderMan.scheduleQueue().size()), int(folders.folderMan.scheduleQueue().count(bad)));
    }

    void overallStatus()
    {
        Folders folders;
        QVERIFY(folders.start());
        Folder *good = folders.add("good", "Good");
        Folder *bad = folders.add("bad", "Bad", "/missing");
        QVERIFY(good && bad);
        QVERIFY(waitUntil(
            [&] {
                return !folders.folderMan.isAnySyncRunning() && folders.queueStartDelay() < 0
                    && folders.folderMan.scheduleQueue().isEmpty();
            },
            30000));
        // Each folder is run once more, so its result comes from a run this test has watched to
        // its end.
        folders.folderMan.forceSyncForFolder(good);
        QVERIFY(folders.fireQueueStart());
        QVERIFY(runToEnd(good));
        folders.folderMan.forceSyncForFolder(bad);
        // Right after a run ends there may be no pending start yet, so this asks until there is
        // one. It returns true just once, as the wait ends there.
        QVERIFY(waitUntil([&] { return folders.fireQueueStart(); }, 5000));
        QVERIFY(runToEnd(bad));
        QCOMPARE(good->syncResult().status(), SyncResult::Success);
        QCOMPARE(bad->syncResult().status(), SyncResult::Error);

        SyncResult::Status status;
        // Starts as true, so the check for false below shows that the call has written it.
        bool conflicts = true;
        ProgressInfo *progress = nullptr;
        FolderMan::trayOverallStatus({ good }, &status, &conflicts, &progress);
        QCOMPARE(status, SyncResult::Success);
        QVERIFY(!conflicts);
        QVERIFY(progress);
        FolderMan::trayOverallStatus({ good, bad }, &status, &conflicts, nullptr);
        // One folder in error outweighs the successful one.
        QCOMPARE(status, SyncResult::Error);
        FolderMan::trayOverallStatus({}, &status, &conflicts, nullptr);
        // No folders is not a success: there is simply nothing to report.
        QCOMPARE(status, SyncResult::Undefined);
        good->setSyncPaused(true);
        FolderMan::trayOverallStatus({ good }, &status, &conflicts, nullptr);
        QCOMPARE(status, SyncResult::Paused);
        // The same folder twice is enough to ask about a list of several; when all of them are
        // paused, the whole is paused.
        FolderMan::trayOverallStatus({ good, good }, &status, &conflicts, nullptr);
        QCOMPARE(status, SyncResult::Paused);
    }

    void leaveShare_data()
    {
        QTest::addColumn<QString>("remoteRoot");
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<bool>("byMe");
        // The path the DELETE request must carry. Empty means that no request may be sent.
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("received, at the root")
            << "/"
            << "Shared" << true << false << QByteArray("/remote.php/dav/files/alice/Shared");
        // The remote root goes in front of the item, and the name is percent-encoded: the space
        // becomes %20 and "#" becomes %23. Left as it is, "#" would start a URL fragment and cut
        // off the name.
        QTest::newRow("received, below the server root, odd name")
            << "/Team"
            << "Sh ared#1" << true << false << QByteArray("/remote.php/dav/files/alice/Team/Sh%20ared%231");
        QTest::newRow("shared by me: kept") << "/"
                                            << "Mine" << true << true << QByteArray();
        QTest::newRow("not shared: kept") << "/"
                                          << "Plain" << false << false << QByteArray();
    }

    void leaveShare()
    {
        QFETCH(QString, remoteRoot);
        QFETCH(QString, item);
        QFETCH(bool, shared);
        QFETCH(bool, byMe);
        QFETCH(QByteArray, target);
        Folders folders;
        QVERIFY(folders.start());
        Folder *folder = folders.add("f", "F", remoteRoot);
        QVERIFY(folder);
        // The share flags are written straight into the journal; no folder of that name is created
        // on the server, since only the request counts.
        SyncJournalFileRecord record;
        record._path = item.toUtf8();
        record._type = ItemTypeDirectory;
        record._isShared = shared;
        record._sharedByMe = byMe;
        record._fileId = "id1";
        record._etag = "e1";
        QVERIFY(folder->journalDb().setFileRecord(record).isValid());
        QVERIFY(QDir().mkpath(folder->path() + item));
        // The folder's own runs may already have sent requests; only those after this point belong
        // to leaveShare().
        folders.f.server.clearRequests();
        folders.folderMan.leaveShare(folder->path() + item + "/");
        // A request that must not come can't be waited for, so a fixed time has to pass before the
        // log is read.
        QTest::qWait(300);
        const QList<LoggedRequest> deletes = requestsTo(folders.f.server, "DELETE");
        if (target.isEmpty()) {
            QVERIFY(deletes.isEmpty());
        } else {
            QCOMPARE(deletes.size(), 1);
            QCOMPARE(deletes.first().target, target);
        }
    }

    // An encrypted share is left by taking the user out of its user list under the folder's lock; the DELETE
    // carries the lock's token and the folder is unlocked after it. A refused update deletes nothing.
    void leaveEncryptedShare_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("left") << false;
        QTest::newRow("update refused") << true;
    }

    void leaveEncryptedShare()
    {
        QFETCH(bool, refused);
        const QList<KeyAndCertificate> keys = E2eTest::makeUsers({ QStringLiteral("alice"), QStringLiteral("bob") });
        Folders folders;
        QVERIFY(folders.start());
        TestServer &server = folders.f.server;
        const AccountPtr account = folders.f.account;
        account->setCapabilities(
            capabilitiesWith({ { QStringLiteral("end-to-end-encryption"), TestServer::e2eCapability("2.0") } }));
        // Gives alice's account her keys. It has to be ready before the metadata is created below.
        E2eTest::makeReady(*account->e2e(), keys.at(0));
        Folder *folder = folders.add("f", "F");
        QVERIFY(folder);
        // No sync run of its own gets in the way.
        folders.folderMan.setSyncEnabled(false);

        // An encrypted folder shared with alice: she and bob are in its user list.
        QVERIFY(QDir().mkpath(server.localPath("alice/Shared")));
        QVERIFY(QDir().mkpath(folder->path() + "Shared"));
        QVERIFY(server.setEncrypted("alice/Shared", true));
        {
            // Gives the folder its first metadata, with alice as the user. The fetch has to come
            // first and may find nothing, since the folder was only just marked as encrypted.
            EncryptedFolderMetadataHandler handler(account, "/Shared", "/", nullptr, "Shared");
            QSignalSpy fetched(&handler, &EncryptedFolderMetadataHandler::fetchFinished);
            handler.fetchMetadata(EncryptedFolderMetadataHandler::AllowEmptyMetadata);
            QVERIFY(fetched.wait(10000));
            QCOMPARE(fetched.first().first().toInt(), 200);
            QSignalSpy uploaded(&handler, &EncryptedFolderMetadataHandler::uploadFinished);
            // The lock is given back after the upload, because the job that adds bob has to lock
            // the folder again.
            handler.uploadMetadata(EncryptedFolderMetadataHandler::DoNotKeepLock);
            QVERIFY(uploaded.wait(10000));
            QCOMPARE(uploaded.first().first().toInt(), 200);
        }
        SyncJournalFileRecord record;
        record._path = "Shared";
        record._type = ItemTypeDirectory;
        record._isShared = true;
        // The server's real file id: the address of the refused request is built from its numeric
        // part further down.
        record._fileId = server.fileId("alice/Shared");
        record._etag = server.etag("alice/Shared");
        record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(folder->journalDb().setFileRecord(record).isValid());
        {
            // The journal record has to be stored before this, as the job is given the journal to
            // work with. With bob added, the list isn't empty once alice is taken out.
            UpdateE2eeFolderUsersMetadataJob add(account, &folder->journalDb(), "/",
                UpdateE2eeFolderUsersMetadataJob::Add, "/Shared", "bob", QSslCertificate(keys.at(1).certificatePem));
            QSignalSpy added(&add, &UpdateE2eeFolderUsersMetadataJob::finished);
            add.start();
            QVERIFY(added.wait(20000));
            QCOMPARE(added.first().first().toInt(), 200);
        }
        // The content is encrypted, so the test compares it as a whole: unchanged after a refusal,
        // different after alice has left.
        const QByteArray metadataBefore = server.e2eFolder("alice/Shared").metadata.value_or(QByteArray());
        const QByteArray id = e2eeNumericFileId(record._fileId);
        // Added only now, so the uploads that prepare the folder still go through. From here on
        // the metadata update is answered with 403.
        if (refused)
            server.addScriptedReply(scripted("PUT",
                QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/v2/meta-data/") + QString::fromLatin1(id),
                403));

        LogCapture log(QStringLiteral("quillmere.gui.folder.manager"));
        server.clearRequests();
        folders.folderMan.leaveShare(folder->path() + "Shared/");
        // The missing lock token alone proves nothing, since the folder isn't locked before the
        // call either. The log line shows that the work was done or given up.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return server.e2eFolder("alice/Shared").lockToken.isEmpty()
                    && log.contains(refused ? "Could not remove share" : "Schedule folder f");
            },
            20000));
        // Leaves time for a late request, such as a DELETE after a refusal, to reach the log.
        QTest::qWait(200);
        // Boils the request log down to the steps that matter. Reads of the metadata are left out,
        // and the token is noted by its presence, because its value differs from run to run.
        QStringList order;
        for (const LoggedRequest &r : server.requests()) {
            if (r.target.contains("/lock/"))
                order.append(QString::fromLatin1(r.method) + " lock");
            else if (r.target.contains("/meta-data/") && r.method != "GET")
                order.append(QString::fromLatin1(r.method) + " meta-data");
            else if (r.target.startsWith("/remote.php/dav/files/alice/Shared") && r.method == "DELETE")
                order.append(QStringLiteral("DELETE Shared") + (r.header("e2e-token").isEmpty() ? "" : " +token"));
        }
        if (refused) {
            // No DELETE for the share itself, but the lock taken at the start is still released.
            QCOMPARE(order, QStringList({ "POST lock", "PUT meta-data", "DELETE lock" }));
            QCOMPARE(server.e2eFolder("alice/Shared").metadata.value_or(QByteArray()), metadataBefore);
        } else {
            // The user list changes before the DELETE, and the lock is held until both are done.
            QCOMPARE(order, QStringList({ "POST lock", "PUT meta-data", "DELETE Shared +token", "DELETE lock" }));
            QVERIFY(server.e2eFolder("alice/Shared").metadata.value_or(QByteArray()) != metadataBefore);
        }
    }

    void remoteWipe_data()
    {
        QTest::addColumn<int>("folderCount");
        QTest::addColumn<bool>("firstIsHome");
        QTest::addColumn<bool>("success");
        QTest::newRow("no folders: done") << 0 << false << true;
        QTest::newRow("two folders") << 2 << false << true;
        // The removal makes read-only folders writable, so the home folder is what cannot go.
        QTest::newRow("the first is the home folder: not done") << 2 << true << false;
    }

    void remoteWipe()
    {
        QFETCH(int, folderCount);
        QFETCH(bool, firstIsHome);
        QFETCH(bool, success);
        Folders folders;
        QVERIFY(folders.start());
        QList<QPointer<Folder>> added;
        for (int i = 0; i < folderCount; ++i) {
            Folder *f = folders.add(QStringLiteral("w%1").arg(i), QStringLiteral("W%1").arg(i));
            QVERIFY(f);
            // A file in a subfolder, so the wipe has to clear more than the top level.
            QVERIFY(TestFiles::writeFile(f->path() + "sub/data.txt"));
            added.append(f);
        }
        QSignalSpy done(&folders.folderMan, &FolderMan::wipeDone);
        const QByteArray home = qgetenv("HOME");
        // Makes the first sync folder the home folder for the time of the wipe. The old value is
        // put back straight after it, before a check can leave the function.
        if (firstIsHome)
            qputenv("HOME", QFile::encodeName(folders.local.filePath("W0")));
        folders.folderMan.slotWipeFolderForAccount(folders.state.data());
        qputenv("HOME", home);
        // No event loop runs after the call, so with idle folders, or none at all, the signal must
        // be sent before it returns, and exactly once.
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.first().at(1).toBool(), success);
        // The folders leave the registry even when the files of one could not be removed.
        QVERIFY(folders.folderMan.map().isEmpty());
        QVERIFY(folders.folderMan.scheduleQueue().isEmpty());
        if (firstIsHome) {
            QVERIFY(QFileInfo::exists(folders.local.filePath("W0/sub/data.txt")));
            // One folder that stays must not keep the wipe from clearing the next.
            QVERIFY(!QFileInfo::exists(folders.local.filePath("W1")));
        } else {
            for (int i = 0; i < folderCount; ++i)
                QVERIFY(!QFileInfo::exists(folders.local.filePath(QStringLiteral("W%1").arg(i))));
        }
    }

    // Both set-ups in one function: the legacy files are read only while the
    // settings hold no account, and the first set-up saves the account.
    void setupFromSettings()
    {
        ServerFixture<KnownCredentials> f;
        QVERIFY(f.start());
        QTemporaryDir local;
        FolderMan folderMan;
        // The set-up reads its accounts from the shared manager, so the account has to be added
        // there; the Folders helper doesn't do that.
        AccountState *state = AccountManager::instance()->addAccount(f.account);
        state->setState(AccountState::Connected);
        const QString id = f.account->id();
        // Runs on an early return from a failed check too. The folders go before the account they
        // belong to, and the guard is declared after the registry, so the registry still exists
        // then.
        const auto cleanup = qScopeGuard([&] {
            folderMan.unloadAndDeleteAllFolders();
            AccountManager::instance()->deleteAccount(state);
        });
        // An empty key removes everything in the group, so the settings hold no account and the
        // legacy file gets its turn.
        ConfigFile::settingsWithGroup("Accounts")->remove(QString());

        // A legacy per-folder file in the configuration folder.
        const QString legacyLocal = local.filePath("Legacy") + "/";
        QVERIFY(QDir().mkpath(legacyLocal));
        const QString legacyFile = ConfigFile().configPath() + "legacy.cfg";
        {
            // The inner scope ends this object, which writes the file to disk before the set-up
            // reads it.
            QSettings legacy(legacyFile, QSettings::IniFormat);
            legacy.beginGroup(QStringLiteral("Accounts/%1/Folders/legacy").arg(id));
            legacy.setValue("localPath", legacyLocal);
            legacy.setValue("targetPath", "/");
            legacy.setValue("journalPath", ".sync_legacy.db");
            legacy.setValue("blackList", QStringList { "/skip" });
            legacy.endGroup();
            // An entry without a local path can't become a folder; it is skipped and not counted,
            // so the set-up below returns 1.
            legacy.setValue(QStringLiteral("Accounts/%1/Folders/nolocal/targetPath").arg(id), "/");
        }
        QCOMPARE(folderMan.setupFolders(), 1);
        Folder *legacyFolder = folderMan.folder("legacy");
        QVERIFY(legacyFolder);
        QCOMPARE(folderMan.scheduleQueue(), QList<Folder *> { legacyFolder });
        bool ok = false;
        // The list moves from the file into the journal in the journal's own form: "/skip" turns
        // into "skip/".
        QCOMPARE(legacyFolder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList { "skip/" });
        // Once moved, the list is gone from the legacy file, so it can't be taken over a second
        // time.
        QVERIFY(!QSettings(legacyFile, QSettings::IniFormat)
                     .contains(QStringLiteral("Accounts/%1/Folders/legacy/blackList").arg(id)));
        QVERIFY(ConfigFile::settingsWithGroup("Accounts")->childGroups().contains(id));
        // With this file out of the way, the second set-up below can only draw on the settings.
        QVERIFY(QFile::remove(legacyFile));

        // The settings of a newer version beside ours.
        const QString docs = local.filePath("Docs") + "/";
        const QString moved = local.filePath("Moved") + "/";
        QVERIFY(QDir().mkpath(docs));
        QVERIFY(QDir().mkpath(moved));
        const QString oldJournal = local.filePath("old.db");
        {
            // A real journal with one record, closed before the set-up moves it. The record serves
            // as proof later that the database itself was taken over.
            SyncJournalDb old(oldJournal);
            SyncJournalFileRecord record;
            record._path = "kept.txt";
            record._type = ItemTypeFile;
            record._etag = "e1";
            record._fileId = "id1";
            QVERIFY(old.setFileRecord(record).isValid());
            old.close();
        }
        {
            auto settings = ConfigFile::settingsWithGroup("Accounts");
            // Clears what the first set-up saved, so the count of 2 below comes from these entries
            // alone.
            settings->remove(QString());
            settings->beginGroup(id);
            const auto entry = [&](const QString &group, const QString &alias, const QString &localPath, int version) {
                settings->beginGroup(group + "/" + FolderMan::escapeAlias(alias));
                settings->setValue("localPath", localPath);
                settings->setValue("targetPath", "/");
                settings->setValue("version", version);
                settings->setValue("virtualFilesMode", "off");
                settings->endGroup();
            };
            entry("Folders", "a/b:c", docs, 13);
            // The same directory as the entry before it, with the version one higher: 13 is still
            // read, 14 is skipped as too new.
            entry("Folders", "newer", docs, 14);
            entry("Multifolders", "moved", moved, 2);
            // An absolute path outside the folder, so the journal has to be moved and renamed.
            settings->setValue("Multifolders/moved/journalPath", oldJournal);
            settings->setValue("FoldersWithPlaceholders/version", 2);
            entry("FoldersWithPlaceholders", "placeholders", docs, 2);
        }
        LogCapture log(QStringLiteral("quillmere.gui.folder.manager"));
        // Four entries, two folders: "a/b:c" and "moved" are set up, "newer" and "placeholders"
        // are not.
        QCOMPARE(folderMan.setupFolders(), 2);
        QVERIFY(log.contains("is too new, ignoring"));
        Folder *read = folderMan.folder("a/b:c");
        Folder *movedFolder = folderMan.folder("moved");
        QVERIFY(read && movedFolder);
        QVERIFY(!folderMan.folder("newer"));
        QVERIFY(!folderMan.folder("placeholders"));
        // The old journal and its companion now sit in the folder under the default name; not queued.
        const QString journalName = movedFolder->definition().journalPath;
        QVERIFY(journalName.startsWith(".sync_"));
        QVERIFY(!QFileInfo::exists(oldJournal));
        SyncJournalFileRecord kept;
        // The record written to the old file is found, so the journal was moved and not started
        // afresh.
        QVERIFY(movedFolder->journalDb().getFileRecord(QStringLiteral("kept.txt"), &kept) && kept.isValid());
        QCOMPARE(folderMan.scheduleQueue(), QList<Folder *> { read });

        // A skipped alias is never handed to a new folder.
        FolderDefinition definition;
        // Asks for exactly the alias of the skipped entry. Were it granted, saving the new folder
        // would overwrite the settings kept for the newer version.
        definition.alias = "newer";
        definition.localPath = local.filePath("Fresh") + "/";
        definition.targetPath = "/";
        QVERIFY(QDir().mkpath(definition.localPath));
        Folder *fresh = folderMan.addFolder(state, definition);
        QVERIFY(fresh);
        QVERIFY(fresh->alias() != "newer");

        // Written back so that the newer version still finds its entries.
        auto settings = ConfigFile::settingsWithGroup("Accounts");
        settings->beginGroup(id);
        // Still the version written above: neither the set-up nor adding a folder has touched the
        // entry.
        QCOMPARE(settings->value("Folders/newer/version").toInt(), 14);
        QCOMPARE(settings->value("FoldersWithPlaceholders/version").toInt(), 2);
        QVERIFY(settings->contains("FoldersWithPlaceholders/placeholders/localPath"));
        // Stored again with the journal's new name (in the group its path calls for).
        QCOMPARE(settings
                     ->value(settings->contains("Folders/moved/journalPath") ? "Folders/moved/journalPath"
                                                                             : "Multifolders/moved/journalPath")
                     .toString(),
            journalName);
        QVERIFY(settings->childGroups().contains("Folders"));
        // The entry is found under the escaped name; the plain "a/b:c" would lead into a subgroup.
        QVERIFY(settings->value(QStringLiteral("Folders/%1/localPath").arg(FolderMan::escapeAlias("a/b:c"))).isValid());
    }

    void oneEtagRequestAtATime()
    {
        Folders folders;
        QVERIFY(folders.start());
        QVERIFY(folders.f.writeFile("alice/a/x.txt", "x"));
        QVERIFY(folders.f.writeFile("alice/b/y.txt", "y"));
        Folder *a = folders.add("a", "A", "/a");
        Folder *b = folders.add("b", "B", "/b");
        QVERIFY(a && b);
        // Settled: the account's own check and the runs it queued are over.
        QTest::qWait(1000);
        QVERIFY(waitUntil(
            [&] {
                return !folders.folderMan.isAnySyncRunning() && folders.folderMan.scheduleQueue().isEmpty()
                    && folders.queueStartDelay() < 0;
            },
            20000));
        // The first answer takes a while; the second request waits for it.
        ScriptedReply slow;
        slow.method = "PROPFIND";
        slow.path = "/remote.php/dav/files/alice/a*";
        slow.delayMs = 1500;
        // A complete answer with an etag, so that the first request ends normally, just 1.5 s
        // late, and frees the way for the second.
        slow.status = 207;
        slow.body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>"
                    "/remote.php/dav/files/alice/a/</d:href><d:propstat><d:prop><d:getetag>\"e2\"</d:getetag>"
                    "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
        folders.f.server.addScriptedReply(slow);
        folders.f.server.clearRequests();
        // Counts only requests of depth 0 for the two remote folders, which ask about the folder
        // itself. Listings with a greater depth, as a sync run makes them, are left out. The
        // header's name is accepted in either spelling.
        const auto etagChecks = [&] {
            int n = 0;
            for (const LoggedRequest &r : requestsTo(folders.f.server, "PROPFIND")) {
                const bool depth0 = r.headers.contains({ "Depth", "0" }) || r.headers.contains({ "depth", "0" });
                if (depth0
                    && (r.target.startsWith("/remote.php/dav/files/alice/a")
                        || r.target.startsWith("/remote.php/dav/files/alice/b")))
                    ++n;
            }
            return n;
        };
        a->slotRunEtagJob();
        b->slotRunEtagJob();
        QTest::qWait(700);
        // 700 ms in, the first answer is still 800 ms away, so b's request must not have been sent
        // yet.
        QCOMPARE(etagChecks(), 1);
        // Once a's answer is in, b's request follows without being asked for again.
        QVERIFY(waitUntil([&] { return etagChecks() == 2; }, 10000));
    }
};

// As this class is defined in a .cpp too, its moc file is included at the end.
QTEST_MAIN(TestFolderMan)
#include "tst_folderman.moc"
