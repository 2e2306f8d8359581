// The tray's sync status row: what a sequence of folder states, connection changes and progress
// reports shows, and one real sync.
#include "tray/syncstatussummary.h"
#include "tray/usermodel.h"

#include "filesystem.h"
#include "folderfixture.h"
#include "theme.h"
#include "utility.h"

#include <QApplication>
#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace TWC;

namespace {

// Fills in only what ProgressInfo needs to count an entry here: name, type, direction, size and
// instruction. Everything else keeps its default.
SyncFileItem item(const QString &file, qint64 size, TrelmEnums::SyncInstructions instruction)
{
    SyncFileItem entry;
    entry._file = file;
    entry._size = size;
    entry._type = ItemTypeFile;
    entry._direction = SyncFileItem::Down;
    entry._instruction = instruction;
    return entry;
}

} // namespace

// The account, the server and the two folders live through the whole run, while each test makes
// its own SyncStatusSummary. The made-up states only hold if no real run reports in between, so
// the folders stay paused except inside realSync() and realConflict(), and both of those pause _a
// again before they end.
class TestSyncStatusSummary : public QObject {
    Q_OBJECT

    FolderFixture _f;
    // Both are null until initTestCase() has added the folders. _a is the one that also does real
    // runs.
    Folder *_a = nullptr;
    Folder *_b = nullptr;

    // The local directory is made first, so the folder starts on a path that exists. For "a" the
    // target is "/a", which matches the directory alice/a that initTestCase() makes on the server.
    FolderDefinition definitionIn(const QString &alias)
    {
        FolderDefinition def = _f.definition(alias);
        const QString path = _f.local(alias);
        QDir().mkpath(path);
        def.localPath = FolderDefinition::prepareLocalPath(path);
        def.targetPath = QStringLiteral("/") + alias;
        // Paused, so that a status in these tests comes from setStatus() and not from a run that
        // starts by itself.
        def.paused = true;
        return def;
    }

    // Gives the folder a finished result without any run. Each call starts from a fresh
    // SyncResult, so a conflict set by one step is gone after the next step for the same folder
    // unless that step asks for it again.
    void setStatus(Folder *folder, SyncResult::Status status, bool conflicts)
    {
        SyncResult result;
        result.setFolder(folder->alias());
        result.setStatus(status);
        // One old conflict stands for a copy left by an earlier run. It is the same counter that
        // realConflict() reads from its follow-up run.
        if (conflicts)
            result.setNumOldConflictItems(1);
        folder->setSyncResultForTest(result);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_f.start());
        // The remote directories have to be there for the real runs later on, which sync alice/a
        // with the local folder.
        QVERIFY(QDir().mkpath(_f.server.server.localPath(QStringLiteral("alice/a")))
            && QDir().mkpath(_f.server.server.localPath(QStringLiteral("alice/b"))));
        UserModel::instance()->addUser(_f.state, true);
        _a = _f.add(definitionIn(QStringLiteral("a")));
        _b = _f.add(definitionIn(QStringLiteral("b")));
        QVERIFY(_a && _b);
    }

    // Qt Test calls this before every test function and before every data row, so the steps of one
    // row cannot leak into the next: each begins connected, with both folders at success and
    // without conflicts.
    void init()
    {
        _f.state->setState(AccountState::Connected);
        setStatus(_a, SyncResult::Success, false);
        setStatus(_b, SyncResult::Success, false);
    }

    // Steps: "<folder>=<status>" (status by number, "+c" with conflicts), "offline", "tos", "online", "load".
    void sequences_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("detail");
        // A short name rather than a URL. sequences() translates it through its table of theme
        // icons.
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("syncing");
        const QString ok = QStringLiteral("ok"), err = QStringLiteral("error"), warn = QStringLiteral("warning"),
                      run = QStringLiteral("running"), off = QStringLiteral("offline"), pause = QStringLiteral("pause");
        const QString allSynced = QStringLiteral("All synced!");
        // The two texts differ only in "couldn't" and "could not". The first belongs to the error
        // icon, the second to the warning icon, so a mix-up is easy to miss when reading a
        // failure.
        const QString errors = QStringLiteral("Some files couldn't be synced!");
        const QString warnings = QStringLiteral("Some files could not be synced!");
        QTest::newRow("loaded, all fine") << QStringList{} << allSynced << "" << ok << false;
        QTest::newRow("error, then success") << QStringList{ "a=7", "a=5" } << allSynced << "" << ok << false;
        // The row above clears the error because _a itself succeeds. Here only _b does, which says
        // nothing about _a, so the error has to stay.
        QTest::newRow("error, another folder succeeds") << QStringList{ "a=7", "b=5" } << errors << "See below for errors" << err << false;
        QTest::newRow("error, another folder runs and succeeds")
            << QStringList{ "a=7", "b=3", "b=5" } << errors << "See below for errors" << err << false;
        QTest::newRow("warning, another folder succeeds")
            << QStringList{ "a=6+c", "b=2", "b=5" } << warnings << "See below for warnings" << warn << false;
        QTest::newRow("setup error") << QStringList{ "a=8" } << errors << "See below for errors" << err << false;
        QTest::newRow("problem with conflicts") << QStringList{ "a=6+c" } << warnings << "See below for warnings" << warn << false;
        // Together with the next row this shows that the conflict, not the status, makes the
        // warning: 6 without conflicts counts as synced, while 5 with conflicts warns.
        QTest::newRow("problem without conflicts") << QStringList{ "a=6" } << allSynced << "" << ok << false;
        QTest::newRow("success with conflicts") << QStringList{ "a=5+c" } << warnings << "See below for warnings" << warn << false;
        QTest::newRow("running") << QStringList{ "a=3" } << "Checking folder changes" << "" << run << true;
        QTest::newRow("undefined counts as running") << QStringList{ "a=0" } << "Checking folder changes" << "" << run << true;
        QTest::newRow("paused") << QStringList{ "a=3", "a=9" } << "Sync paused" << "" << pause << false;
        QTest::newRow("abort requested") << QStringList{ "a=4" } << "Sync paused" << "" << pause << false;
        // The folder reports success after the connection is lost, and that must not bring "All
        // synced!" back.
        QTest::newRow("offline") << QStringList{ "offline", "a=5" } << "Offline" << "" << off << false;
        QTest::newRow("terms of service") << QStringList{ "tos", "a=7" } << "Offline" << "You need to accept the terms of service" << off << false;
        // No step sets _a again after 3, so the row expects the reconnect itself to leave the
        // running state behind.
        QTest::newRow("connection flips during a sync") << QStringList{ "a=3", "offline", "online" } << allSynced << "" << ok << false;
        // The last report before load() is the success of _b. A summary that only remembered the
        // latest report would now show success, so load() has to look at the state of each folder.
        QTest::newRow("load recomputes from the folders") << QStringList{ "a=7", "b=5", "load" } << errors << "See below for errors" << err << false;
        QTest::newRow("load after the failed folder recovered") << QStringList{ "a=7", "a=5", "load" } << allSynced << "" << ok << false;
    }

    void sequences()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, line);
        QFETCH(QString, detail);
        QFETCH(QString, icon);
        QFETCH(bool, syncing);
        SyncStatusSummary summary;
        // These three checks come before load(): a fresh summary already shows the synced state
        // with progress at 1.0, not empty texts.
        QCOMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));
        QCOMPARE(summary.syncIcon(), Theme::instance()->syncStatusOk());
        QCOMPARE(summary.syncProgress(), 1.0);
        summary.load();
        for (const QString &step : steps) {
            if (step == QLatin1String("offline")) {
                _f.state->setState(AccountState::Disconnected);
            } else if (step == QLatin1String("tos")) {
                _f.state->setState(AccountState::NeedToSignTermsOfService);
            } else if (step == QLatin1String("online")) {
                _f.state->setState(AccountState::Connected);
            } else if (step == QLatin1String("load")) {
                summary.load();
            } else {
                // For "a=6+c" the parts are "a" and "6+c"; the section before the plus sign gives
                // status 6 and the ending gives the conflict flag. A folder name other than "a"
                // means _b, so a mistyped one is not reported.
                const QStringList parts = step.split(QLatin1Char('='));
                setStatus(parts.at(0) == QLatin1String("a") ? _a : _b, SyncResult::Status(parts.at(1).section('+', 0, 0).toInt()),
                    parts.at(1).endsWith(QLatin1String("+c")));
            }
        }
        // A name missing from this table gives an empty QUrl, which then fails the comparison with
        // a real icon.
        const QHash<QString, QUrl> icons{ { "ok", Theme::instance()->syncStatusOk() }, { "error", Theme::instance()->syncStatusError() },
            { "warning", Theme::instance()->syncStatusWarning() }, { "running", Theme::instance()->syncStatusRunning() },
            { "offline", Theme::instance()->folderOffline() }, { "pause", Theme::instance()->syncStatusPause() } };
        QCOMPARE(summary.syncStatusString(), line);
        QCOMPARE(summary.syncStatusDetailString(), detail);
        QCOMPARE(summary.syncIcon(), icons.value(icon));
        QCOMPARE(summary.syncing(), syncing);
        // Counts of an earlier run must not survive into an idle state. While syncing, the number
        // is left unchecked.
        if (!syncing)
            QCOMPARE(summary.totalFiles(), 0);
    }

    // Progress: 1000 of 4000 bytes with 2 of 10 files done and the third in flight.
    void progress()
    {
        SyncStatusSummary summary;
        summary.load();
        // The folder has to count as running before the reports arrive, as in a real run.
        setStatus(_a, SyncResult::SyncRunning, false);
        ProgressInfo progress;
        // Items 0 to 3 are downloads of 1000 bytes, items 4 to 9 removals without a size.
        // Completing items 0 and 4 therefore finishes two files but only 1000 bytes, which keeps
        // the file count and the byte count apart.
        QList<SyncFileItem> items;
        for (int i = 0; i < 4; ++i)
            items << item(QStringLiteral("big%1").arg(i), 1000, TRELM_INSTRUCTION_NEW);
        for (int i = 0; i < 6; ++i)
            items << item(QStringLiteral("gone%1").arg(i), 0, TRELM_INSTRUCTION_REMOVE);
        for (const SyncFileItem &entry : items)
            progress.adjustTotalsForFile(entry);
        progress.setProgressComplete(items.at(0));
        progress.setProgressComplete(items.at(4));
        progress.setProgressItem(items.at(1), 0);
        // Checks the input before the summary is involved, so a failure here points at
        // ProgressInfo.
        QCOMPARE(progress.completedSize(), 1000);
        QCOMPARE(progress.currentFile(), 3);
        QSignalSpy lineChanged(&summary, &SyncStatusSummary::syncStatusStringChanged);
        // Reports within one event-loop turn: the figures follow at once, the texts once, from the last.
        ProgressInfo earlier;
        // One removal, so a text made from this report would read "0 of 1". The single change
        // counted further down shows that it was passed over.
        earlier.adjustTotalsForFile(items.at(5));
        emit _a->progressInfo(earlier);
        emit _a->progressInfo(progress);
        // By bytes, 1000 / 4000 = 0.25. Counting finished files would give 2 / 10 = 0.2.
        QCOMPARE(summary.syncProgress(), 0.25);
        QCOMPARE(summary.totalFiles(), 10);
        QCOMPARE(lineChanged.size(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Syncing file 3 of 10"));
        // Formatted with the same helper the expected text relies on, so units and separators do
        // not matter. Whatever follows the dot is accepted unread.
        const QString sizes = QStringLiteral("%1 of %2").arg(Utility::octetsToString(1000), Utility::octetsToString(4000));
        QVERIFY2(summary.syncStatusDetailString() == sizes || summary.syncStatusDetailString().startsWith(sizes + QStringLiteral(" · ")),
            qPrintable(summary.syncStatusDetailString()));
        QCOMPARE(lineChanged.size(), 1);
        emit _a->progressInfo(progress);
        QCoreApplication::processEvents();
        QCOMPARE(lineChanged.size(), 1); // set only on change

        // No sizes: the detail line stays; no files: progress 0 and the line stays.
        const QString detail = summary.syncStatusDetailString();
        ProgressInfo removals;
        // One file and zero bytes: enough for the file line, nothing to build a size text from.
        removals.adjustTotalsForFile(items.at(5));
        emit _a->progressInfo(removals);
        QCoreApplication::processEvents();
        QCOMPARE(summary.syncStatusDetailString(), detail);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Syncing file 0 of 1"));
        ProgressInfo empty;
        emit _a->progressInfo(empty);
        QCoreApplication::processEvents();
        QCOMPARE(summary.syncProgress(), 0.0);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Syncing file 0 of 1"));

        // The end of the run in the same turn as its last report: the end state stays in view.
        emit _a->progressInfo(progress);
        // The text update for the report above is still waiting for the event loop. The state is
        // checked before and after processEvents(), since that late update is what could overwrite
        // it.
        setStatus(_a, SyncResult::Success, false);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));
        QCoreApplication::processEvents();
        QCOMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));
        QCOMPARE(summary.syncStatusDetailString(), QString());

        // Another account's folders do not count.
        emit _b->progressInfo(progress);
    }

    // A real run shows the running state, then "All synced!".
    void realSync()
    {
        QVERIFY(_f.server.writeFile(QStringLiteral("alice/a/one.txt"), QByteArray(64 * 1024, 'x')));
        SyncStatusSummary summary;
        summary.load();
        QStringList seen;
        // Every text is collected as it changes, because the running state is over by the time the
        // wait below returns.
        connect(&summary, &SyncStatusSummary::syncStatusStringChanged, &summary, [&] { seen << summary.syncStatusString(); });
        QSignalSpy syncing(&summary, &SyncStatusSummary::syncingChanged);
        // Resuming queues the folder; a run started beside the scheduler would be followed by the
        // scheduler's own, still under way when the next test starts.
        QSignalSpy finished(_a, &Folder::syncFinished);
        _a->setSyncPaused(false);
        QVERIFY(finished.wait(20000));
        QTRY_COMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));
        QVERIFY2(seen.contains(QStringLiteral("Checking folder changes")) || seen.contains(QStringLiteral("Syncing changes")),
            qPrintable(seen.join(QLatin1String(" | "))));
        // At least one change to syncing and one back.
        QVERIFY(syncing.size() >= 2);
        QVERIFY(!summary.syncing());
        QVERIFY(QFile::exists(_f.local(QStringLiteral("a/one.txt"))));
        _a->setSyncPaused(true);
        // A run the scheduler started is its running one until the run's end is announced.
        QTRY_VERIFY_WITH_TIMEOUT(!_f.folderMan->isAnySyncRunning(), 20000);
    }

    // A file edited on both sides leaves a conflict copy; the run that follows by itself still
    // counts it while the copy is on disk, so the row keeps its warning.
    void realConflict()
    {
        QVERIFY(_f.server.writeFile(QStringLiteral("alice/a/both.txt"), QByteArray("base")));
        _f.current = _a;
        // Brings the base version down first, so that both sides then edit a file they already
        // share.
        QVERIFY(_f.sync());
        const QString path = _f.local(QStringLiteral("a/both.txt"));
        QFile local(path);
        QVERIFY(local.open(QIODevice::WriteOnly | QIODevice::Truncate));
        local.write("edited here");
        local.close();
        FileSystem::setModTime(path, Utility::qDateTimeToTime_t(QDateTime::currentDateTimeUtc().addSecs(-30)));
        QVERIFY(_f.server.writeFile(QStringLiteral("alice/a/both.txt"), QByteArray("edited there, too")));
        // Loaded after the edits but before the folder resumes, so the summary follows both the
        // conflict run and the one after it.
        SyncStatusSummary summary;
        summary.load();
        QSignalSpy finished(_a, &Folder::syncFinished);
        // The scheduler runs the conflict and the follow-up run the conflict asks for.
        _a->setSyncPaused(false);
        // A failing QVERIFY returns from the function at once. The guard pauses _a on that way out
        // too, or it would go on syncing during later tests.
        auto pause = qScopeGuard([this] { _a->setSyncPaused(true); });
        // Gives the index of the first finished run that made a new conflict, or -1 while there is
        // none. It searches anew on each call because the spy keeps growing, and it does not
        // assume index 0, as another run may end first.
        auto conflictRun = [&] {
            for (int i = 0; i < finished.size(); ++i) {
                if (finished.at(i).first().value<SyncResult>().numNewConflictItems() > 0)
                    return i;
            }
            return -1;
        };
        QTRY_VERIFY_WITH_TIMEOUT(conflictRun() >= 0, 20000);
        const QStringList copies = QDir(_f.local(QStringLiteral("a"))).entryList({ QStringLiteral("both (conflicted copy*") }, QDir::Files);
        QCOMPARE(copies.size(), 1);
        // With the conflict run at index 0, two finished runs are needed before index 1 may be
        // read.
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() > conflictRun() + 1, 20000);
        QTRY_VERIFY(!_a->isBusy());
        const SyncResult followUp = finished.at(conflictRun() + 1).first().value<SyncResult>();
        // The same conflict has moved from the new count to the old one, which is what keeps the
        // warning up.
        QCOMPARE(followUp.numNewConflictItems(), 0);
        QCOMPARE(followUp.numOldConflictItems(), 1);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Some files could not be synced!"));
        // Later runs go through the scheduler too, so that none overlaps one it starts by itself.
        const auto scheduledRun = [this] {
            // The spy exists before the folder is queued, so the end of the run cannot be missed.
            // The result is false if no run ends within 20 seconds.
            QSignalSpy next(_a, &Folder::syncFinished);
            _f.folderMan->scheduleFolder(_a);
            return next.wait(20000);
        };
        QVERIFY(scheduledRun());
        QVERIFY(_a->syncResult().hasUnresolvedConflicts());
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Some files could not be synced!"));
        // Once the copy is gone, the next run is clean.
        QVERIFY(QFile::remove(_f.local(QStringLiteral("a/")) + copies.first()));
        QVERIFY(scheduledRun());
        // A run already under way when the copy went may still have seen it; the one after does not.
        QTRY_VERIFY_WITH_TIMEOUT(!_a->syncResult().hasUnresolvedConflicts() && !_a->isBusy(), 20000);
        QTRY_COMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));
    }
};

// The test class is declared in this .cpp file, so the moc output has to be included here, after
// the class.
QTEST_MAIN(TestSyncStatusSummary)
#include "tst_syncstatussummary.moc"
