/*
 * Runs the propagator without a server and checks what it starts, in which order, what it reports
 * and what it leaves on disk and in the journal. Most tests build a Run, which owns a temporary
 * folder, a journal and a ScriptedPropagator. Its createJob() hands out a ScriptedJob for paths
 * listed in scripts and the real job otherwise, so a test can fix the outcome of single items
 * while the scheduling and folder handling around them stay real. Scripts must be in place before
 * start(). Results arrive through the event loop as itemCompleted and finished signals, which Run
 * collects for the propagator it created itself.
 */
#include "account.h"
#include "bulkpropagatordownloadjob.h"
#include "filesystem.h"
#include "syncjournaldb.h"
#include "tarnwickpropagator.h"
#include "updatee2eefoldermetadatajob.h"
#include "testfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

// What a scripted job does; keyed by the item's path.
struct Script
{
    // Must stay the first member: the tests write Script { status } and rely on aggregate
    // initialization to set this field and leave the others at their defaults.
    SyncFileItem::Status status = SyncFileItem::Success;
    bool hang = false; // finishes only when told or aborted
    bool ignoreAbort = false; // never reports an asynchronous abort
    // Returned by isLikelyFinishedQuickly(), which matters for admitting jobs beyond the transfer
    // limit; see testTransferAdmission().
    bool quick = false;
    PropagatorJob::JobParallelism parallelism = PropagatorJob::FullParallelism;
    int httpCode = 0;
};

// A job that does no work on its item. It ends through done() in one of three ways: at once in
// start(), later through finish() if it hangs, or through abort().
class ScriptedJob : public PropagateItemJob
{
    Q_OBJECT
public:
    // The list is borrowed and may be null, in which case starts are not recorded. It is touched
    // in start() alone, so a job waiting for its deletion does not need it any more.
    ScriptedJob(TarnwickPropagator *propagator, const SyncFileItemPtr &item, const Script &script, QStringList *started)
        : PropagateItemJob(propagator, item)
        , _script(script)
        , _started(started)
    {
    }
    // The HTTP code goes onto the item before done() is called, so it is already there when the
    // status is handled. A hanging job returns without done() and so keeps its place as a running
    // job.
    void start() override
    {
        if (_started)
            _started->append(_item->_file);
        _item->_httpStatusCode = quint16(_script.httpCode);
        if (!_script.hang)
            done(_script.status);
    }
    void finish(SyncFileItem::Status status) { done(status); }
    JobParallelism parallelism() const override { return _script.parallelism; }
    bool isLikelyFinishedQuickly() override { return _script.quick; }
    // Only a running job reacts, so a second abort() after done() does not report the item twice.
    // The item is completed first and abortFinished() follows, for an asynchronous abort only.
    // With ignoreAbort neither happens, which leaves the propagator waiting for its watchdog.
    void abort(AbortType type) override
    {
        if (_script.ignoreAbort || _state != Running)
            return;
        done(SyncFileItem::NormalError, QStringLiteral("aborted"));
        if (type == Asynchronous)
            Q_EMIT abortFinished();
    }
    Script _script;

private:
    QStringList *_started;
};

// The real propagator, with jobs scripted per item where the test says so.
class ScriptedPropagator : public TarnwickPropagator
{
public:
    using TarnwickPropagator::TarnwickPropagator;
    // The caller gets the new job, as with the base method; jobs keeps just a guarded pointer so
    // that a test can reach it.
    PropagateItemJob *createJob(const SyncFileItemPtr &item) override
    {
        if (!scripts.contains(item->_file))
            return TarnwickPropagator::createJob(item);
        auto *job = new ScriptedJob(this, item, scripts.value(item->_file), &started);
        jobs.insert(item->_file, job);
        return job;
    }
    // Looked up when a job is created and then copied into it, so a later change here does not
    // affect a job that exists.
    QHash<QString, Script> scripts;
    // The QPointer turns null when the job is deleted, so a lookup made after the end of a run can
    // yield null.
    QHash<QString, QPointer<ScriptedJob>> jobs;
    // Paths in the order in which start() was called, not in the order of creation. Jobs from the
    // base class do not appear here.
    QStringList started;
};

// The modification time is positive on purpose: a new folder with a time of 0 makes its run fail,
// see testNewFolderMetadata().
SyncFileItemPtr makeItem(const QString &file, SyncInstructions instruction, ItemType type = ItemTypeFile,
    SyncFileItem::Direction direction = SyncFileItem::Down)
{
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->_instruction = instruction;
    item->_type = type;
    item->_direction = direction;
    item->_modtime = 1700000000;
    return item;
}

// A propagator over a real folder and journal, with the reports it makes.
struct Run
{
    // The order of the members matters. They are destroyed from last to first, so the spy and the
    // propagator go before the journal, the excluded set and the folder that the propagator was
    // given.
    QTemporaryDir dir;
    QSet<QString> bulkExcluded;
    std::unique_ptr<SyncJournalDb> journal;
    std::unique_ptr<ScriptedPropagator> propagator;
    QList<SyncFileItemPtr> completed;
    // Filled together with completed: the category at an index belongs to the item at the same
    // index.
    QList<ErrorCategory> categories;
    std::unique_ptr<QSignalSpy> finished;

    // The account is null, so nothing here can talk to a server. The lambda and the spy are tied
    // to this propagator; a test that puts another one in its place must connect its own spy,
    // since completed and finished will not hear of the new one. The lambda also holds this, so a
    // Run must stay where it was constructed.
    Run()
    {
        journal = std::make_unique<SyncJournalDb>(dir.filePath(QStringLiteral(".sync.db")));
        propagator = std::make_unique<ScriptedPropagator>(AccountPtr(), dir.path(), QStringLiteral("/"), journal.get(), bulkExcluded);
        // The waits in the abort tests are chosen around this value: 20 ms is before the watchdog,
        // 80 and 100 ms are past it.
        propagator->setAbortWatchdogInterval(std::chrono::milliseconds(50));
        QObject::connect(propagator.get(), &TarnwickPropagator::itemCompleted, propagator.get(),
            [this](const SyncFileItemPtr &item, ErrorCategory category) {
                completed << item;
                categories << category;
            });
        finished = std::make_unique<QSignalSpy>(propagator.get(), &TarnwickPropagator::finished);
    }
    QString local(const QString &path) const { return dir.path() + QLatin1Char('/') + path; }
    // QSignalSpy::wait() waits for a further signal and would miss one emitted during start(),
    // hence the check for an empty spy first. A run that does not finish before the timeout yields
    // NoStatus, so a caller comparing the result fails instead of reading an absent entry.
    SyncFileItem::Status runToEnd(SyncFileItemVector items)
    {
        propagator->start(std::move(items));
        if (finished->isEmpty() && !finished->wait())
            return SyncFileItem::NoStatus;
        return finished->at(0).at(0).value<SyncFileItem::Status>();
    }
    // The names are read now, not when the items were reported. The items are shared, so a path
    // changed in between shows its latest value.
    QStringList completedFiles() const
    {
        QStringList files;
        for (const auto &item : completed)
            files << item->_file;
        return files;
    }
};

} // namespace

class TestTarnwickPropagator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Keeps whatever uses the standard locations out of the user's real settings and data folders.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // An item that failed in discovery fails the run with its text; an encryption-metadata item gets the
    // migration job of its top-level folder; a folder's own item that only syncs gets no job.
    void testItemsFailCleanly()
    {
        QSet<QString> bulkExcluded;
        TarnwickPropagator propagator(AccountPtr(), QStringLiteral("/sync"), QStringLiteral("/remote"), nullptr, bulkExcluded);
        // The constructor adds the closing slash, which lets fullLocalPath() simply append: /sync/
        // and a/b give /sync/a/b.
        QCOMPARE(propagator.localPath(), QStringLiteral("/sync/"));
        QCOMPARE(propagator.remotePath(), QStringLiteral("/remote/"));
        QCOMPARE(propagator.fullLocalPath(QStringLiteral("a/b")), QStringLiteral("/sync/a/b"));
        // Compares addresses: the propagator works on the caller's set and not on a copy, so the
        // set has to outlive it.
        QCOMPARE(&propagator.bulkUploadBlackList(), &bulkExcluded);

        // createJob() passes ownership to the caller, and this job never enters a run, so the
        // unique_ptr has to delete it.
        const std::unique_ptr<PropagateItemJob> migration(propagator.createJob(
            makeItem(QStringLiteral("top/nested"), TRELM_INSTRUCTION_UPDATE_ENCRYPTION_METADATA, ItemTypeDirectory)));
        const auto *migrationJob = qobject_cast<UpdateMigratedE2eeMetadataJob *>(migration.get());
        QVERIFY(migrationJob);
        // Only the first part of top/nested counts: the job is for /remote/top, not for the nested
        // folder itself.
        QCOMPARE(migrationJob->fullRemotePath(), QStringLiteral("/remote/top"));
        QVERIFY(!propagator.createJob(makeItem(QStringLiteral("dir"), TRELM_INSTRUCTION_SYNC, ItemTypeDirectory)));

        auto failed = makeItem(QStringLiteral("b"), TRELM_INSTRUCTION_ERROR);
        failed->_errorString = QStringLiteral("known problem");

        QList<SyncFileItemPtr> completed;
        connect(&propagator, &TarnwickPropagator::itemCompleted, this,
            [&completed](const SyncFileItemPtr &item, ErrorCategory) { completed << item; });
        QSignalSpy finished(&propagator, &TarnwickPropagator::finished);
        propagator.start({ failed });
        QCOMPARE(finished.count(), 0); // reported later, as real work is
        QVERIFY(finished.wait());
        QCOMPARE(finished.at(0).at(0).value<SyncFileItem::Status>(), SyncFileItem::NormalError);
        QCOMPARE(completed, (QList<SyncFileItemPtr>{ failed }));
        QCOMPARE(failed->_status, SyncFileItem::NormalError);
        QCOMPARE(failed->_errorString, QStringLiteral("known problem"));
    }

    void testPaths()
    {
        QSet<QString> bulkExcluded;
        TarnwickPropagator inFolder(AccountPtr(), QStringLiteral("/sync"), QStringLiteral("/dir"), nullptr, bulkExcluded);
        // The remote folder and its slash are cut off: /dir/a/b under /dir/ leaves a/b. With the
        // root as remote folder, as below, just the leading slash goes and dir stays part of the
        // path.
        QCOMPARE(inFolder.fulllRemotePathToPathInSyncJournalDb(QStringLiteral("/dir/a/b")), QStringLiteral("a/b"));
        TarnwickPropagator atRoot(AccountPtr(), QStringLiteral("/sync"), QStringLiteral("/"), nullptr, bulkExcluded);
        QCOMPARE(atRoot.fulllRemotePathToPathInSyncJournalDb(QStringLiteral("/dir/a/b")), QStringLiteral("dir/a/b"));
    }

    // A run without items still finishes, through the event loop.
    void testEmptyRun()
    {
        Run run;
        run.propagator->start({});
        QCOMPARE(run.finished->count(), 0);
        QVERIFY(run.finished->wait());
        QCOMPARE(run.finished->at(0).at(0).value<SyncFileItem::Status>(), SyncFileItem::Success);
        // The run as a whole shows up only in finished; there is no item reported for the root
        // folder.
        QVERIFY(run.completed.isEmpty());
    }

    // Finished jobs go through deleteLater(); the propagator may be gone by then.
    void testJobsOutliveThePropagator()
    {
        Run run;
        // The item has no script, so the real removal job runs. Nothing named gone exists in the
        // folder, and removing what is already absent counts as success.
        QCOMPARE(run.runToEnd({ makeItem(QStringLiteral("gone"), TRELM_INSTRUCTION_REMOVE) }), SyncFileItem::Success);
        // The order is the point of the test: the propagator goes first, and only then are the
        // pending deletions carried out, so the destructors of the jobs run without it.
        run.propagator.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(run.completedFiles(), QStringList{ QStringLiteral("gone") });
    }

    // The last error status of the content wins; statuses that are no error do not count.
    void testRunStatus_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<int>("expected");
        // A later success does not clear an earlier error.
        QTest::newRow("soft then success") << QList<int>{ SyncFileItem::SoftError, SyncFileItem::Success } << int(SyncFileItem::SoftError);
        // The later status wins although the earlier one is the harder error, so the result is not
        // the worst status but the last error.
        QTest::newRow("normal then soft") << QList<int>{ SyncFileItem::NormalError, SyncFileItem::SoftError } << int(SyncFileItem::SoftError);
        QTest::newRow("no errors") << QList<int>{ SyncFileItem::FileIgnored, SyncFileItem::Conflict, SyncFileItem::FileLocked,
            SyncFileItem::Restoration, SyncFileItem::FileNameInvalid, SyncFileItem::FileNameInvalidOnServer,
            SyncFileItem::FileNameClash } << int(SyncFileItem::Success);
    }
    void testRunStatus()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(int, expected);
        Run run;
        SyncFileItemVector items;
        for (int i = 0; i < statuses.size(); ++i) {
            const QString name = QStringLiteral("f%1").arg(i);
            // Sets the status alone; the job ends at once and may run in parallel with the others.
            run.propagator->scripts.insert(name, Script { SyncFileItem::Status(statuses.at(i)) });
            items << makeItem(name, TRELM_INSTRUCTION_SYNC);
        }
        QCOMPARE(int(run.runToEnd(items)), expected);
        // Every item is reported, including those after a failed one: these errors do not stop the
        // siblings.
        QCOMPARE(run.completed.size(), statuses.size());
    }

    // A running job that must finish first keeps every later sibling from starting.
    void testWaitForFinished()
    {
        Run run;
        Script waiting;
        waiting.hang = true;
        waiting.parallelism = PropagatorJob::WaitForFinished;
        run.propagator->scripts.insert(QStringLiteral("a"), waiting);
        run.propagator->scripts.insert(QStringLiteral("b"), Script {});
        run.propagator->start({ makeItem(QStringLiteral("a"), TRELM_INSTRUCTION_SYNC), makeItem(QStringLiteral("b"), TRELM_INSTRUCTION_SYNC) });
        QTRY_COMPARE(run.propagator->started, QStringList { QStringLiteral("a") });
        // Gives the scheduler time to start b wrongly. Without this pause the next check could
        // pass merely because b had not had its turn yet.
        QTest::qWait(30);
        QCOMPARE(run.propagator->started, QStringList { QStringLiteral("a") });
        // The job is still hanging and so still exists, which is why the guarded pointer can be
        // used without a null check.
        run.propagator->jobs.value(QStringLiteral("a"))->finish(SyncFileItem::Success);
        QVERIFY(run.finished->wait());
        QCOMPARE(run.propagator->started, (QStringList { QStringLiteral("a"), QStringLiteral("b") }));
    }

    // A folder whose own job fails starts none of its content.
    void testFailedFolderSkipsContent()
    {
        Run run;
        run.propagator->scripts.insert(QStringLiteral("d"), Script { SyncFileItem::NormalError });
        // A script for the content makes a wrong start visible: it would appear in started.
        run.propagator->scripts.insert(QStringLiteral("d/x"), Script {});
        const auto status = run.runToEnd({ makeItem(QStringLiteral("d"), TRELM_INSTRUCTION_NEW, ItemTypeDirectory),
            makeItem(QStringLiteral("d/x"), TRELM_INSTRUCTION_NEW) });
        QCOMPARE(status, SyncFileItem::NormalError);
        QCOMPARE(run.propagator->started, QStringList { QStringLiteral("d") });
    }

    // A new server folder gets its time and record after its content; an invalid time is never written.
    void testNewFolderMetadata_data()
    {
        QTest::addColumn<qint64>("modtime");
        QTest::newRow("valid") << qint64(1600000000);
        QTest::newRow("invalid") << qint64(0);
    }
    void testNewFolderMetadata()
    {
        QFETCH(qint64, modtime);
        Run run;
        // The scripted job for d creates nothing, so the folder has to exist before its time can
        // be set.
        QVERIFY(QDir().mkpath(run.local(QStringLiteral("d"))));
        // Taken before the run, so that the invalid case can show that the time on disk was left
        // as it was.
        const time_t before = FileSystem::getModTime(run.local(QStringLiteral("d")));
        auto folder = makeItem(QStringLiteral("d"), TRELM_INSTRUCTION_NEW, ItemTypeDirectory);
        folder->_modtime = modtime;
        // Expected again in the journal record, which shows that the record was written from this
        // item.
        folder->_etag = "e1";
        run.propagator->scripts.insert(QStringLiteral("d"), Script {});
        run.propagator->scripts.insert(QStringLiteral("d/x"), Script {});
        const auto status = run.runToEnd({ folder, makeItem(QStringLiteral("d/x"), TRELM_INSTRUCTION_NEW) });

        SyncJournalFileRecord record;
        // A true result means that the lookup worked, not that there is a record; an absent one
        // shows in isValid().
        QVERIFY(run.journal->getFileRecord(QStringLiteral("d"), &record));
        if (modtime > 0) {
            QCOMPARE(status, SyncFileItem::Success);
            QCOMPARE(qint64(FileSystem::getModTime(run.local(QStringLiteral("d")))), modtime);
            QCOMPARE(record._etag, QByteArray("e1"));
        } else {
            // The jobs of the folder and its content both succeed, so the failure comes from the
            // closing step on the folder alone, and it becomes the status of the run.
            QCOMPARE(status, SyncFileItem::NormalError);
            QCOMPARE(folder->_errorString, QStringLiteral("Error updating metadata due to invalid modification time"));
            QCOMPARE(FileSystem::getModTime(run.local(QStringLiteral("d"))), before);
        }
    }

    // Server permissions without C and K make the folder read-only; later ones that allow adding undo it.
    void testFolderReadOnlyState()
    {
        Run run;
        const QString path = run.local(QStringLiteral("d"));
        QVERIFY(QDir().mkpath(path));
        auto folder = makeItem(QStringLiteral("d"), TRELM_INSTRUCTION_UPDATE_METADATA, ItemTypeDirectory);
        // Has neither C nor K. The second run uses the same letters plus these two, so they alone
        // account for the different outcome.
        folder->_remotePerm = RemotePermissions::fromDbValue("WDNV");
        QCOMPARE(run.runToEnd({ folder }), SyncFileItem::Success);
        QVERIFY(FileSystem::isFolderReadOnly(path.toStdString()));
        // The change of the folder's permissions must not leave an error text on an item that
        // succeeded.
        QVERIFY(folder->_errorString.isEmpty());

        // This Run only lends its members. Its propagator is replaced by one over the first run's
        // folder and journal, so the second run meets the folder read-only as the first left it.
        // The spy in it still belongs to the replaced propagator, hence the local one.
        Run again;
        again.propagator = std::make_unique<ScriptedPropagator>(AccountPtr(), run.dir.path(), QStringLiteral("/"), run.journal.get(), again.bulkExcluded);
        QSignalSpy finished(again.propagator.get(), &TarnwickPropagator::finished);
        auto writable = makeItem(QStringLiteral("d"), TRELM_INSTRUCTION_UPDATE_METADATA, ItemTypeDirectory);
        writable->_remotePerm = RemotePermissions::fromDbValue("WDNVCK");
        again.propagator->start({ writable });
        QVERIFY(finished.wait());
        QVERIFY(!FileSystem::isFolderReadOnly(path.toStdString()));
    }

    // A folder with an invalid name below keeps its old record, so the next run descends again.
    void testInvalidNameKeepsFolderRecord()
    {
        Run run;
        auto folder = makeItem(QStringLiteral("d"), TRELM_INSTRUCTION_UPDATE_METADATA, ItemTypeDirectory);
        auto invalid = makeItem(QStringLiteral("d/bad"), TRELM_INSTRUCTION_IGNORE);
        // Set before the run, as discovery would have left it. Neither item has a script, so real
        // jobs handle both.
        invalid->_status = SyncFileItem::FileNameInvalid;
        QVERIFY(QDir().mkpath(run.local(QStringLiteral("d"))));
        // An invalid name is not an error for the run, so the status gives no hint; the missing
        // record below does.
        QCOMPARE(run.runToEnd({ folder, invalid }), SyncFileItem::Success);
        SyncJournalFileRecord record;
        QVERIFY(run.journal->getFileRecord(QStringLiteral("d"), &record));
        // The journal was empty at the start, so keeping the old record means here that there is
        // still none.
        QVERIFY(!record.isValid());
        QVERIFY(folder->_hasInvalidNameChild);
    }

    // Folder deletions run last, and not at all after a fatal error.
    void testDeletionsLast_data()
    {
        QTest::addColumn<int>("firstStatus");
        QTest::addColumn<QStringList>("expectedStarted");
        QTest::addColumn<int>("expectedRun");
        // The folder removal a is handed in first and still starts last.
        QTest::newRow("success") << int(SyncFileItem::Success) << QStringList { "b", "a" } << int(SyncFileItem::Success);
        QTest::newRow("soft error") << int(SyncFileItem::SoftError) << QStringList { "b", "a" } << int(SyncFileItem::SoftError);
        // The fatal error of b ends the run, so a is missing from the started jobs and the folder
        // stays.
        QTest::newRow("fatal") << int(SyncFileItem::FatalError) << QStringList { "b" } << int(SyncFileItem::FatalError);
    }
    void testDeletionsLast()
    {
        QFETCH(int, firstStatus);
        QFETCH(QStringList, expectedStarted);
        QFETCH(int, expectedRun);
        Run run;
        run.propagator->scripts.insert(QStringLiteral("a"), Script {});
        // The status of b is the only thing that differs between the rows.
        run.propagator->scripts.insert(QStringLiteral("b"), Script { SyncFileItem::Status(firstStatus) });
        auto removed = makeItem(QStringLiteral("a"), TRELM_INSTRUCTION_REMOVE, ItemTypeDirectory);
        const auto status = run.runToEnd({ removed, makeItem(QStringLiteral("a/x"), TRELM_INSTRUCTION_REMOVE),
            makeItem(QStringLiteral("b"), TRELM_INSTRUCTION_SYNC) });
        QCOMPARE(int(status), expectedRun);
        // What goes with the folder gets no job of its own; it is counted with the folder.
        QCOMPARE(removed->_affectedItemCount, 2u);
        QTest::qWait(80); // past the abort watchdog
        // Run sets the watchdog to 50 ms, so after 80 ms a second finished signal caused by it
        // would be counted here.
        QCOMPARE(run.finished->count(), 1);
        QCOMPARE(run.propagator->started, expectedStarted);
    }

    // A file that replaces a folder waits for everything else, like the folder deletions.
    void testTypeChangeRunsLast()
    {
        Run run;
        run.propagator->scripts.insert(QStringLiteral("t"), Script {});
        run.propagator->scripts.insert(QStringLiteral("u"), Script {});
        // The type change is handed in first, so the order of the started jobs can only come from
        // the propagator holding it back.
        run.runToEnd({ makeItem(QStringLiteral("t"), TRELM_INSTRUCTION_TYPE_CHANGE), makeItem(QStringLiteral("u"), TRELM_INSTRUCTION_SYNC) });
        QCOMPARE(run.propagator->started, (QStringList { "u", "t" }));
    }

    // A deletion or type change that runs after its folder has written its record leaves that
    // record without an etag: a failure or a crash in it must not hide the change from the next run.
    void testFolderAboveLateDeletionRecordsNoEtag_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("etag");
        // In this row and the next the item below runs after the folder's record is written. The
        // download in the third row is done by then, so the folder can take its real etag.
        QTest::newRow("type change below")
            << int(TRELM_INSTRUCTION_TYPE_CHANGE) << int(ItemTypeFile) << QByteArray("_invalid_");
        QTest::newRow("folder removal below")
            << int(TRELM_INSTRUCTION_REMOVE) << int(ItemTypeDirectory) << QByteArray("_invalid_");
        QTest::newRow("file download below") << int(TRELM_INSTRUCTION_NEW) << int(ItemTypeFile) << QByteArray("e1");
    }
    void testFolderAboveLateDeletionRecordsNoEtag()
    {
        QFETCH(int, instruction);
        QFETCH(int, type);
        QFETCH(QByteArray, etag);
        Run run;
        QVERIFY(QDir().mkpath(run.local(QStringLiteral("d"))));
        auto folder = makeItem(QStringLiteral("d"), TRELM_INSTRUCTION_NEW, ItemTypeDirectory);
        folder->_etag = "e1";
        run.propagator->scripts.insert(QStringLiteral("d"), Script {});
        run.propagator->scripts.insert(QStringLiteral("d/x"), Script {});
        const auto below = makeItem(QStringLiteral("d/x"), SyncInstructions(instruction), ItemType(type));
        // The item below succeeds in each row. The etag is thus held back in advance because of
        // what is still to come, not as a reaction to a failure.
        QCOMPARE(run.runToEnd({ folder, below }), SyncFileItem::Success);
        // The order is the same in all rows, so it cannot show which items were delayed; the etag
        // in the record does.
        QCOMPARE(run.propagator->started, (QStringList { "d", "d/x" }));
        SyncJournalFileRecord record;
        QVERIFY(run.journal->getFileRecord(QStringLiteral("d"), &record) && record.isValid());
        QCOMPARE(record._etag, etag);
    }

    // A folder moved into a local folder that replaced a server file waits a run: the folder it
    // left keeps no new etag, so the next run lists it and meets what the server added to the
    // moved folder there. A move that goes ahead lets the folder record its etag.
    void testMoveHeldByTypeChangeKeepsSourceFolderListed_data()
    {
        QTest::addColumn<bool>("intoTypeChange");
        QTest::addColumn<QByteArray>("etag");
        QTest::newRow("into a folder made of a file") << true << QByteArray("_invalid_");
        QTest::newRow("into a new folder") << false << QByteArray("e2");
    }
    void testMoveHeldByTypeChangeKeepsSourceFolderListed()
    {
        QFETCH(bool, intoTypeChange);
        QFETCH(QByteArray, etag);
        Run run;
        QVERIFY(QDir().mkpath(run.local(QStringLiteral("d"))));
        // The local move has already happened: docs lies under n on disk, and the rename is still
        // to be carried to the server.
        QVERIFY(QDir().mkpath(run.local(QStringLiteral("n/docs"))));
        auto source = makeItem(QStringLiteral("d"), TRELM_INSTRUCTION_UPDATE_METADATA, ItemTypeDirectory);
        source->_etag = "e2";
        // An upload with a type change and the type directory describes a local folder that took
        // the place of a server file.
        auto target = makeItem(QStringLiteral("n"),
            intoTypeChange ? TRELM_INSTRUCTION_TYPE_CHANGE : TRELM_INSTRUCTION_NEW, ItemTypeDirectory, SyncFileItem::Up);
        auto move = makeItem(QStringLiteral("d/docs"), TRELM_INSTRUCTION_RENAME, ItemTypeDirectory, SyncFileItem::Up);
        // The item is filed under its old path d/docs, which makes it content of d, the folder
        // whose record is checked.
        move->_originalPath = move->_file;
        move->_renameTarget = QStringLiteral("n/docs");
        move->_etag = "e3";
        run.propagator->scripts.insert(QStringLiteral("n"), Script {});
        // The move that waits gets no job of its own; the one that goes ahead is scripted.
        if (!intoTypeChange)
            run.propagator->scripts.insert(QStringLiteral("d/docs"), Script {});
        QCOMPARE(run.runToEnd({ source, target, move }), SyncFileItem::Success);
        // Setting the instruction to TRELM_INSTRUCTION_NONE is how the move is put off. The run
        // still succeeds, so the caller learns nothing from its status.
        QCOMPARE(move->_instruction, intoTypeChange ? TRELM_INSTRUCTION_NONE : TRELM_INSTRUCTION_RENAME);
        SyncJournalFileRecord record;
        QVERIFY(run.journal->getFileRecord(QStringLiteral("d"), &record) && record.isValid());
        // A move that goes ahead leaves d with its own e2. The e3 belongs to the moved folder and
        // must not turn up here.
        QCOMPARE(record._etag, etag);
    }

    void testErrorCategory_data()
    {
        QTest::addColumn<int>("networkError");
        QTest::addColumn<int>("category");
        QTest::newRow("none") << int(QNetworkReply::NoError) << int(ErrorCategory::NoError);
        QTest::newRow("closed") << int(QNetworkReply::RemoteHostClosedError) << int(ErrorCategory::NetworkError);
        QTest::newRow("temporary") << int(QNetworkReply::TemporaryNetworkFailureError) << int(ErrorCategory::NetworkError);
        // Only the closed connection and the temporary failure above count as network errors. A
        // timeout, a missing proxy and a server error are all generic.
        QTest::newRow("timeout") << int(QNetworkReply::TimeoutError) << int(ErrorCategory::GenericError);
        QTest::newRow("proxy") << int(QNetworkReply::ProxyNotFoundError) << int(ErrorCategory::GenericError);
        QTest::newRow("server") << int(QNetworkReply::InternalServerError) << int(ErrorCategory::GenericError);
        // A number that the enumeration does not name falls through to NoError.
        QTest::newRow("undefined") << 12345 << int(ErrorCategory::NoError);
    }
    void testErrorCategory()
    {
        QFETCH(int, networkError);
        QFETCH(int, category);
        QCOMPARE(int(PropagatorJob::errorCategoryFromNetworkError(QNetworkReply::NetworkError(networkError))), category);
    }

    // Items below a file that conflicts with a server folder are left to the next run.
    void testConflictPrefixSkips()
    {
        Run run;
        run.propagator->scripts.insert(QStringLiteral("f"), Script {});
        run.propagator->scripts.insert(QStringLiteral("g"), Script {});
        auto x = makeItem(QStringLiteral("f/x"), TRELM_INSTRUCTION_NEW);
        auto y = makeItem(QStringLiteral("f/y"), TRELM_INSTRUCTION_NEW);
        // Two items below f show that the prefix stays in force after the first skip, and g shows
        // that it ends with the folder: g is unrelated and still runs.
        run.runToEnd({ makeItem(QStringLiteral("f"), TRELM_INSTRUCTION_CONFLICT), x, y, makeItem(QStringLiteral("g"), TRELM_INSTRUCTION_SYNC) });
        // The skipped items are changed in place, so the caller can see on them that nothing was
        // done.
        QCOMPARE(x->_instruction, TRELM_INSTRUCTION_NONE);
        QCOMPARE(y->_instruction, TRELM_INSTRUCTION_NONE);
        QCOMPARE(run.propagator->started, (QStringList { "f", "g" }));
    }

    // A run limited by a file pattern keeps the matching files and their parent folders.
    void testFilePattern()
    {
        Run run;
        SyncOptions options;
        options.setFilePattern(QStringLiteral("b.txt"));
        run.propagator->setSyncOptions(options);
        // c.txt has a script as well although it must not run: if the pattern let it through, it
        // would appear in started.
        for (const char *name : { "d", "d/e", "d/e/b.txt", "c.txt" })
            run.propagator->scripts.insert(QString::fromLatin1(name), Script {});
        run.runToEnd({ makeItem(QStringLiteral("c.txt"), TRELM_INSTRUCTION_SYNC),
            makeItem(QStringLiteral("d"), TRELM_INSTRUCTION_NEW, ItemTypeDirectory),
            makeItem(QStringLiteral("d/e"), TRELM_INSTRUCTION_NEW, ItemTypeDirectory),
            makeItem(QStringLiteral("d/e/b.txt"), TRELM_INSTRUCTION_NEW) });
        // Neither d nor d/e matches b.txt; they are kept because the matching file lies below
        // them.
        QCOMPARE(run.propagator->started, (QStringList { "d", "d/e", "d/e/b.txt" }));
    }

    // A folder the server removed while a new local folder appeared inside it is uploaded again.
    void testRemovedFolderWithNewChild()
    {
        auto a = makeItem(QStringLiteral("a"), TRELM_INSTRUCTION_REMOVE, ItemTypeDirectory, SyncFileItem::Down);
        auto b = makeItem(QStringLiteral("a/b"), TRELM_INSTRUCTION_REMOVE, ItemTypeFile, SyncFileItem::Down);
        auto c = makeItem(QStringLiteral("a/c"), TRELM_INSTRUCTION_NEW, ItemTypeDirectory, SyncFileItem::Up);
        // The list holds shared pointers, so changes made through it can be read from a, b and c.
        SyncFileItemVector items { a, b, c };
        TarnwickPropagator::adjustDeletedFoldersWithNewChildren(items);
        QCOMPARE(a->_instruction, TRELM_INSTRUCTION_NEW);
        QCOMPARE(a->_direction, SyncFileItem::Up);
        // Only the folder is turned into an upload, because c needs it as a parent. The file b was
        // removed on the server and stays removed.
        QCOMPARE(b->_instruction, TRELM_INSTRUCTION_REMOVE);
        QCOMPARE(c->_direction, SyncFileItem::Up);
    }

    // Successive failures are ignored longer and longer, within the caps of 403 and 413.
    void testBlacklistProgression_data()
    {
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<QList<qint64>>("durations");
        // Each failure multiplies the duration by 5 until the cap: 25, 125 and so on to 78125,
        // where the next step of 390625 is cut to 86400.
        QTest::newRow("500") << 500 << QList<qint64>{ 25, 125, 625, 3125, 15625, 78125, 86400 };
        // The cap is lower here: 3125 times 5 is 15625, which is cut to 3600.
        QTest::newRow("403") << 403 << QList<qint64>{ 25, 125, 625, 3125, 3600, 3600 };
        // Begins at the cap straight away, so a second failure cannot raise it.
        QTest::newRow("413") << 413 << QList<qint64>{ 86400, 86400 };
    }
    void testBlacklistProgression()
    {
        QFETCH(int, httpCode);
        QFETCH(QList<qint64>, durations);
        Run run;
        Script failing { SyncFileItem::NormalError };
        failing.httpCode = httpCode;
        run.propagator->scripts.insert(QStringLiteral("f"), failing);
        for (qsizetype i = 0; i < durations.size(); ++i) {
            // Each round is a new run over the same journal. The entry written by one round is
            // what the next one builds on, and it is the only state carried over.
            run.propagator = std::make_unique<ScriptedPropagator>(AccountPtr(), run.dir.path(), QStringLiteral("/"), run.journal.get(), run.bulkExcluded);
            run.propagator->scripts.insert(QStringLiteral("f"), failing);
            QSignalSpy finished(run.propagator.get(), &TarnwickPropagator::finished);
            auto item = makeItem(QStringLiteral("f"), TRELM_INSTRUCTION_SYNC);
            // From the second round on there is an entry in the journal, and the item is flagged
            // to match it.
            item->_isInErrorBlacklist = i > 0;
            run.propagator->start({ item });
            QVERIFY(finished.wait());
            const auto entry = run.journal->errorBlacklistEntry(QStringLiteral("f"));
            QCOMPARE(entry._ignoreDuration, durations.at(i));
            QCOMPARE(entry._retryCount, int(i + 1));
            // The same failure is reported differently once the item was flagged: NormalError in
            // the first round, BlacklistedError after that.
            QCOMPARE(item->_status, i > 0 ? SyncFileItem::BlacklistedError : SyncFileItem::NormalError);
        }
    }

    // A soft error is forgiven once; success wipes the entry, also under the path before a rename.
    void testBlacklistSoftErrorAndSuccess()
    {
        Run run;
        Script soft { SyncFileItem::SoftError };
        soft.httpCode = 502;
        SyncFileItem::Status statuses[2];
        for (int i = 0; i < 2; ++i) {
            run.propagator = std::make_unique<ScriptedPropagator>(AccountPtr(), run.dir.path(), QStringLiteral("/"), run.journal.get(), run.bulkExcluded);
            run.propagator->scripts.insert(QStringLiteral("f"), soft);
            QSignalSpy finished(run.propagator.get(), &TarnwickPropagator::finished);
            // The item is not flagged as blacklisted in either round, so the different outcome of
            // the second one comes from the entry in the journal.
            auto item = makeItem(QStringLiteral("f"), TRELM_INSTRUCTION_SYNC);
            run.propagator->start({ item });
            QVERIFY(finished.wait());
            statuses[i] = item->_status;
            if (i == 0) {
                const auto entry = run.journal->errorBlacklistEntry(QStringLiteral("f"));
                // The first soft error is written down with a retry count of 1 but with no time to
                // ignore the item, so the next run tries it again.
                QCOMPARE(entry._ignoreDuration, qint64(0));
                QCOMPARE(entry._retryCount, 1);
            }
        }
        QCOMPARE(statuses[0], SyncFileItem::SoftError);
        // The second soft error in a row is hardened to a normal one.
        QCOMPARE(statuses[1], SyncFileItem::NormalError);

        // Written by hand, as if the item had failed under its former path. Together with the
        // entry for f from the rounds above, there are now two to be wiped.
        SyncJournalErrorBlacklistRecord old;
        old._file = QStringLiteral("old/f");
        old._retryCount = 1;
        old._ignoreDuration = 25;
        old._lastTryTime = 1;
        QVERIFY(run.journal->setErrorBlacklistEntry(old));
        run.propagator = std::make_unique<ScriptedPropagator>(AccountPtr(), run.dir.path(), QStringLiteral("/"), run.journal.get(), run.bulkExcluded);
        run.propagator->scripts.insert(QStringLiteral("f"), Script {});
        QSignalSpy finished(run.propagator.get(), &TarnwickPropagator::finished);
        auto item = makeItem(QStringLiteral("f"), TRELM_INSTRUCTION_SYNC);
        item->_isInErrorBlacklist = true;
        // Links the item to its former path; without it nothing would connect f with the entry for
        // old/f.
        item->_originalPath = QStringLiteral("old/f");
        run.propagator->start({ item });
        QVERIFY(finished.wait());
        QVERIFY(!run.journal->errorBlacklistEntry(QStringLiteral("f")).isValid());
        QVERIFY(!run.journal->errorBlacklistEntry(QStringLiteral("old/f")).isValid());
    }

    // Restorations report Restoration on success and keep the reason of a failure.
    void testRestoration()
    {
        Run run;
        run.propagator->scripts.insert(QStringLiteral("ok"), Script {});
        run.propagator->scripts.insert(QStringLiteral("bad"), Script { SyncFileItem::SoftError });
        auto ok = makeItem(QStringLiteral("ok"), TRELM_INSTRUCTION_SYNC);
        auto bad = makeItem(QStringLiteral("bad"), TRELM_INSTRUCTION_SYNC);
        ok->_isRestoration = true;
        bad->_isRestoration = true;
        // The failing item comes first, so the run also shows that its soft error does not keep
        // the other from being restored.
        run.runToEnd({ bad, ok });
        QCOMPARE(ok->_status, SyncFileItem::Restoration);
        QCOMPARE(bad->_status, SyncFileItem::SoftError);
        // The item had no error text before, so nothing stands in front of the separator.
        QVERIFY(bad->_errorString.startsWith(QStringLiteral("; Restoration Failed: ")));
    }

    // The transfer limit, and the few quick jobs admitted beyond it up to the hard limit.
    void testTransferLimits_data()
    {
        QTest::addColumn<int>("parallel");
        QTest::addColumn<int>("downloadLimit");
        QTest::addColumn<int>("transfers");
        QTest::addColumn<int>("hard");
        // Half of the parallel jobs may be transfers: 6 gives 3, 4 gives 2, 2 gives 1. The hard
        // limit is the full number.
        QTest::newRow("default") << 6 << 0 << 3 << 6;
        QTest::newRow("four") << 4 << 0 << 2 << 4;
        QTest::newRow("two") << 2 << 0 << 1 << 2;
        // Both limits stay at 1 or more; with 0 nothing could ever start.
        QTest::newRow("none") << 0 << 0 << 1 << 1;
        // The download limit brings the transfers down to 1 but leaves the hard limit at 6.
        QTest::newRow("bandwidth limit") << 6 << 100 << 1 << 6;
    }
    void testTransferLimits()
    {
        QFETCH(int, parallel);
        QFETCH(int, downloadLimit);
        QFETCH(int, transfers);
        QFETCH(int, hard);
        Run run;
        SyncOptions options;
        options._maxParallelJobs = parallel;
        run.propagator->setSyncOptions(options);
        run.propagator->_downloadLimit = downloadLimit;
        QCOMPARE(run.propagator->maximumActiveTransferJob(), transfers);
        QCOMPARE(run.propagator->hardMaximumActiveJob(), hard);
    }

    void testTransferAdmission_data()
    {
        QTest::addColumn<int>("active");
        QTest::addColumn<int>("quick");
        QTest::addColumn<bool>("admitted");
        QTest::newRow("below limit") << 2 << 0 << true;
        QTest::newRow("at limit") << 3 << 0 << false;
        // The rows fit a limit of 3 that grows by one for each quick job, up to the hard limit of
        // 6. Here 3 active is below 3 + 1; in the next row 4 is not below 3 + 1, and in the one
        // after that 4 is below 3 + 2.
        QTest::newRow("one quick") << 3 << 1 << true;
        QTest::newRow("fifth with one quick") << 4 << 1 << false;
        QTest::newRow("fifth with two quick") << 4 << 2 << true;
        QTest::newRow("hard limit") << 6 << 3 << false;
    }
    void testTransferAdmission()
    {
        QFETCH(int, active);
        QFETCH(int, quick);
        QFETCH(bool, admitted);
        Run run;
        QList<ScriptedJob *> transfers;
        for (int i = 0; i < active; ++i) {
            Script script;
            script.quick = i < quick;
            // These jobs only occupy slots. They are built directly and never started, so they
            // need no list for recording starts.
            auto *job = new ScriptedJob(run.propagator.get(), makeItem(QStringLiteral("t%1").arg(i), TRELM_INSTRUCTION_SYNC), script, nullptr);
            run.propagator->_activeJobList.append(job);
            transfers << job;
        }
        run.propagator->scripts.insert(QStringLiteral("next"), Script {});
        run.propagator->start({ makeItem(QStringLiteral("next"), TRELM_INSTRUCTION_SYNC) });
        // Long enough for the scheduler to have its turn, so that a missing start means refusal
        // and not delay.
        QTest::qWait(40);
        QCOMPARE(run.propagator->started.contains(QStringLiteral("next")), admitted);
        // A transfer that ends frees its slot.
        qDeleteAll(transfers);
        // Nothing here clears the list: a job that is destroyed takes itself off it.
        QVERIFY(run.propagator->_activeJobList.isEmpty());
        // The jobs were deleted without finishing, so the test asks for the next round itself. In
        // the admitted rows next has started already and the check below holds at once.
        run.propagator->scheduleNextJob();
        QTRY_VERIFY(run.propagator->started.contains(QStringLiteral("next")));
    }

    // Abort ends the run once; errors of items that end meanwhile are soft and not blacklisted.
    void testAbortTwiceFinishesOnce()
    {
        Run run;
        Script hanging;
        hanging.hang = true;
        // Outside an abort, this code on a normal error leads to an ignore duration of 25, see
        // testBlacklistProgression(). The 0 expected at the end is therefore due to the abort.
        hanging.httpCode = 500;
        run.propagator->scripts.insert(QStringLiteral("a"), hanging);
        run.propagator->start({ makeItem(QStringLiteral("a"), TRELM_INSTRUCTION_SYNC) });
        // The abort has to meet a running job, so the test waits until it has started.
        QTRY_COMPARE(run.propagator->started.size(), 1);
        run.propagator->abort();
        run.propagator->abort();
        QVERIFY(run.finished->wait());
        QTest::qWait(100); // past the watchdog
        QCOMPARE(run.finished->count(), 1);
        QCOMPARE(run.completed.size(), 1);
        // The job itself reports NormalError when aborted; the propagator softens it.
        QCOMPARE(run.completed.first()->_status, SyncFileItem::SoftError);
        QCOMPARE(run.journal->errorBlacklistEntry(QStringLiteral("a"))._ignoreDuration, qint64(0));
    }

    // A job that never reports its abort is cut short by the watchdog.
    void testAbortWatchdog()
    {
        Run run;
        Script deaf;
        deaf.hang = true;
        deaf.ignoreAbort = true;
        run.propagator->scripts.insert(QStringLiteral("a"), deaf);
        run.propagator->start({ makeItem(QStringLiteral("a"), TRELM_INSTRUCTION_SYNC) });
        QTRY_COMPARE(run.propagator->started.size(), 1);
        run.propagator->abort();
        // Still within the 50 ms of the watchdog: the run must not be over while the propagator is
        // waiting for the job.
        QTest::qWait(20);
        QCOMPARE(run.finished->count(), 0);
        QVERIFY(run.finished->wait(1000));
        QCOMPARE(run.finished->at(0).at(0).value<SyncFileItem::Status>(), SyncFileItem::NormalError);
        // The job never called done(), so its item is not reported, although the run has ended
        // with an error.
        QVERIFY(run.completed.isEmpty());
    }

    void testAbortBeforeStart()
    {
        Run run;
        run.propagator->abort();
        // With nothing to wait for, finished is emitted within abort() itself, so no event loop is
        // needed.
        QCOMPARE(run.finished->count(), 1);
        QCOMPARE(run.finished->at(0).at(0).value<SyncFileItem::Status>(), SyncFileItem::NormalError);
    }

    // Ignored and failed items are reported as discovery left them; a case clash under the server's name.
    void testIgnoreJob_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("presetStatus");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("reportedFile");
        // Without a preset status the instruction decides: ignore gives FileIgnored and error
        // gives NormalError. In the last row the preset FileNameClash is kept instead.
        QTest::newRow("ignored") << int(TRELM_INSTRUCTION_IGNORE) << int(SyncFileItem::NoStatus) << int(SyncFileItem::FileIgnored) << "x";
        QTest::newRow("error") << int(TRELM_INSTRUCTION_ERROR) << int(SyncFileItem::NoStatus) << int(SyncFileItem::NormalError) << "x";
        QTest::newRow("case clash") << int(TRELM_INSTRUCTION_IGNORE) << int(SyncFileItem::FileNameClash) << int(SyncFileItem::FileNameClash) << "X";
    }
    void testIgnoreJob()
    {
        QFETCH(int, instruction);
        QFETCH(int, presetStatus);
        QFETCH(int, expected);
        QFETCH(QString, reportedFile);
        Run run;
        // The record is there in all rows. In the first two the item keeps its name x, so the
        // record is used for a case clash only, where the name becomes its base path X.
        ConflictRecord clash;
        clash.path = "x";
        clash.basePath = "X";
        run.journal->setCaseConflictRecord(clash);
        auto item = makeItem(QStringLiteral("x"), SyncInstructions(instruction));
        item->_status = SyncFileItem::Status(presetStatus);
        item->_errorString = QStringLiteral("from discovery");
        run.runToEnd({ item });
        QCOMPARE(int(item->_status), expected);
        QCOMPARE(item->_file, reportedFile);
        QCOMPARE(item->_errorString, QStringLiteral("from discovery"));
        // Even the failed item has the category NoError, since no network request was involved.
        QCOMPARE(run.categories, QList<ErrorCategory> { ErrorCategory::NoError });
    }

    // A placeholder that the plug-in could not mark is a failure, not a success.
    void testVfsMarkFailureReported()
    {
        Run run;
        SyncOptions options;
        options._vfs = QSharedPointer<Vfs>(new VfsOff);
        run.propagator->setSyncOptions(options);
        // Connected before the run, as the signal is emitted in the course of it.
        QSignalSpy touched(run.propagator.get(), &TarnwickPropagator::touchedFile);
        auto item = makeItem(QStringLiteral("p"), TRELM_INSTRUCTION_UPDATE_VFS_METADATA);
        QCOMPARE(run.runToEnd({ item }), SyncFileItem::NormalError);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QVERIFY(item->_errorString.startsWith(QStringLiteral("Could not mark the placeholder as in sync")));
        // The file is announced as touched even though marking it failed.
        QCOMPARE(touched.count(), 1);
    }

    // The record of a renamed item goes under its new path, with the inode of the file there.
    void testUpdateMetadataRenamed()
    {
        Run run;
        // Only the new path exists on disk, so an inode found in the record cannot have come from
        // the old one.
        QVERIFY(TestFiles::writeFile(run.local(QStringLiteral("new"))));
        auto item = makeItem(QStringLiteral("old"), TRELM_INSTRUCTION_RENAME);
        item->_renameTarget = QStringLiteral("new");
        // The static method is given the folder as a plain string, so the closing slash that the
        // constructor would have added has to be supplied here.
        const auto result = TarnwickPropagator::staticUpdateMetadata(*item, run.dir.path() + QLatin1Char('/'), nullptr,
            run.journal.get(), Vfs::AllMetadata);
        QVERIFY(result);
        SyncJournalFileRecord record;
        QVERIFY(run.journal->getFileRecord(QStringLiteral("new"), &record));
        QVERIFY(record.isValid());
        quint64 inode = 0;
        QVERIFY(FileSystem::getInode(run.local(QStringLiteral("new")), &inode));
        QCOMPARE(record._inode, inode);
    }

    // A conflict copy keeps the local file under the conflict name and records where it came from.
    void testCreateConflict()
    {
        Run run;
        QVERIFY(QDir().mkpath(run.local(QStringLiteral("a"))));
        QVERIFY(TestFiles::writeFile(run.local(QStringLiteral("a/b.txt")), "local"));
        QVERIFY(FileSystem::setModTime(run.local(QStringLiteral("a/b.txt")), 1600000000));
        auto item = makeItem(QStringLiteral("a/b.txt"), TRELM_INSTRUCTION_CONFLICT);
        // Equal to the time just set on the file. It comes back below as the base modification
        // time in the conflict record.
        item->_previousModtime = 1600000000;
        QString error;
        QVERIFY(run.propagator->createConflict(item, nullptr, &error));
        // The file was moved and not copied, which leaves its name free for the server's version.
        QVERIFY(!QFileInfo::exists(run.local(QStringLiteral("a/b.txt"))));
        const QStringList copies = QDir(run.local(QStringLiteral("a"))).entryList(QDir::Files);
        QCOMPARE(copies.size(), 1);
        // Without an account there is no user name between "copy" and the date;
        // testConflictUpload() covers the other form.
        QVERIFY2(QRegularExpression(QStringLiteral("^b \\(conflicted copy \\d{4}-\\d\\d-\\d\\d \\d{6}\\)\\.txt$")).match(copies.first()).hasMatch(),
            qPrintable(copies.first()));
        // The record is filed under the path of the copy relative to the sync folder, so the
        // folder a has to be put in front of the bare file name.
        const ConflictRecord record = run.journal->conflictRecord(("a/" + copies.first()).toUtf8());
        QVERIFY(record.isValid());
        QCOMPARE(record.basePath, QByteArray("a/b.txt"));
        QCOMPARE(record.baseModtime, qint64(1600000000));
        QVERIFY(run.propagator->_anotherSyncNeeded);

        // A file that is not there makes the call return false and fill in the error text, which
        // names the full local path.
        QVERIFY(!run.propagator->createConflict(makeItem(QStringLiteral("missing"), TRELM_INSTRUCTION_CONFLICT), nullptr, &error));
        QCOMPARE(error, QStringLiteral("Impossible to get modification time for file in conflict %1").arg(run.local(QStringLiteral("missing"))));
    }

    // With conflict uploads, the copy carries the user's name and is uploaded in the same folder job.
    void testConflictUpload()
    {
        Run run;
        AccountPtr account = Account::create();
        account->setCapabilities({ { QStringLiteral("uploadConflictFiles"), true } });
        account->setDavDisplayName(QStringLiteral("Alice"));
        // The propagator from Run has no account, so it is replaced by one that can see the
        // capability and the display name.
        run.propagator = std::make_unique<ScriptedPropagator>(account, run.dir.path(), QStringLiteral("/"), run.journal.get(), run.bulkExcluded);
        QSignalSpy newItems(run.propagator.get(), &TarnwickPropagator::newItem);
        QVERIFY(TestFiles::writeFile(run.local(QStringLiteral("README")), "local"));
        auto item = makeItem(QStringLiteral("README"), TRELM_INSTRUCTION_CONFLICT);
        // The length of the text local just written. The upload item created for the copy takes
        // its size from here, as checked at the end.
        item->_previousSize = 5;
        PropagatorCompositeJob composite(run.propagator.get());
        QString error;
        QVERIFY(run.propagator->createConflict(item, &composite, &error));
        QCOMPARE(newItems.count(), 1);
        // The copy is only queued in the composite it was given; nothing has started it yet.
        QCOMPARE(composite._waitingTasks.size(), 1);
        const SyncFileItemPtr upload = composite._waitingTasks.first();
        QVERIFY2(upload->_file.startsWith(QStringLiteral("README (conflicted copy Alice ")), qPrintable(upload->_file));
        QVERIFY(QFileInfo::exists(run.local(upload->_file)));
        QCOMPARE(upload->_direction, SyncFileItem::Up);
        QCOMPARE(upload->_instruction, TRELM_INSTRUCTION_NEW);
        QCOMPARE(upload->_size, qint64(5));
    }

    void testCreateCaseClashConflict()
    {
        Run run;
        QVERIFY(TestFiles::writeFile(run.local(QStringLiteral("Doc.txt")), "existing"));
        QVERIFY(TestFiles::writeFile(run.local(QStringLiteral(".tmp")), "downloaded"));
        auto item = makeItem(QStringLiteral("Doc.txt"), TRELM_INSTRUCTION_NEW);
        // The result is an optional error text, so an empty one means success.
        const auto error = run.propagator->createCaseClashConflict(item, run.local(QStringLiteral(".tmp")));
        QVERIFY(!error);
        // The downloaded file itself is moved to the clash name and does not stay behind under its
        // temporary one.
        QVERIFY(!QFileInfo::exists(run.local(QStringLiteral(".tmp"))));
        const QStringList clashes = QDir(run.dir.path()).entryList({ QStringLiteral("Doc (case clash from *).txt") }, QDir::Files);
        QCOMPARE(clashes.size(), 1);
        // The lookup goes by the name of the new file and leads back to the name it clashed with.
        QCOMPARE(run.journal->caseConflictRecordByPath(clashes.first()).basePath, QByteArray("Doc.txt"));

        const auto missing = run.propagator->createCaseClashConflict(makeItem(QStringLiteral("none"), TRELM_INSTRUCTION_NEW), run.local(QStringLiteral("x")));
        QVERIFY(missing);
        QVERIFY(missing->startsWith(QStringLiteral("Impossible to get modification time for file in conflict")));
    }

    // Only placeholders are made in bulk; an item of another type handed over is failed, not dropped.
    void testBulkDownloadReportsANonVirtualItem()
    {
        QSet<QString> bulkExcluded;
        TarnwickPropagator propagator(AccountPtr(), QStringLiteral("/sync"), QStringLiteral("/remote"), nullptr, bulkExcluded);
        QList<SyncFileItemPtr> completed;
        connect(&propagator, &TarnwickPropagator::itemCompleted, this,
            [&completed](const SyncFileItemPtr &item, ErrorCategory) { completed << item; });
        BulkPropagatorDownloadJob job(&propagator, nullptr);
        job.addDownloadItem(makeItem(QStringLiteral("plain"), TRELM_INSTRUCTION_NEW, ItemTypeFile, SyncFileItem::Down));
        // The item is reported within addDownloadItem() itself, so the test needs no event loop.
        QCOMPARE(completed.size(), 1);
        QCOMPARE(completed.first()->_status, SyncFileItem::NormalError);
        QCOMPARE(completed.first()->_errorString,
            QStringLiteral("File plain cannot be downloaded because it is non virtual!"));
        // Nothing is left for it to do.
        QVERIFY(!job.scheduleSelfOrChild());
    }
};

// The waits above need an event loop, which this main function provides without a graphical
// environment.
QTEST_GUILESS_MAIN(TestTarnwickPropagator)
#include "tst_tarnwickpropagator.moc"
