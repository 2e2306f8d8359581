// The bulk upload against the test server: the multipart request itself, and
// the job that forms batches, sends them and completes every file once.

#include "bulkpropagatorjob.h"
#include "childprocess.h"
#include "filesystem.h"
#include "putmultifilejob.h"
#include "serverfixture.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "tarnwickpropagator.h"
#include "utility.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

using namespace TWC;

namespace {

// Seconds since the epoch, far enough in the past that a file written by a test already passes the
// minimum age for uploads. Tests that need a young or a changed file move away from this value on
// purpose.
const qint64 oldMtime = 1700000000;

// One part as partsOf() cuts it out of a body: names and values are trimmed, the content is the
// exact bytes.
struct Part
{
    // Sorted by name, so the order on the wire is lost here. A name that occurs twice keeps its
    // last value, and value() gives an empty array for a missing header as well as for an empty
    // one; use contains() to tell them apart.
    QMap<QByteArray, QByteArray> headers;
    // The names in the order they were received, which the sorted map cannot show; the test of the
    // header order depends on it.
    QList<QByteArray> headerOrder;
    QByteArray content;
};

// The parts of a logged multipart request, as the server received them.
QList<Part> partsOf(const LoggedRequest &request)
{
    // The boundary is one of the parameters of the content type, as in: multipart/related;
    // boundary="abc". The nine characters of "boundary=" are cut off, and the quotes, when
    // present, are stripped afterwards, because the delimiters in the body carry the bare value.
    QByteArray boundary;
    for (const QByteArray &parameter : request.header("Content-Type").split(';')) {
        if (parameter.trimmed().startsWith("boundary="))
            boundary = parameter.trimmed().mid(9);
    }
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    QList<Part> parts;
    const QByteArray delimiter = "--" + boundary;
    // A delimiter that opens a part is followed by a line break, while the closing one is followed
    // by two dashes. A body without parts therefore has no match, the position stays negative and
    // the list comes back empty.
    const QByteArray partStart = delimiter + "\r\n";
    const QByteArray partEnd = "\r\n" + delimiter;
    const QByteArray body = request.body;
    qsizetype pos = body.indexOf(partStart);
    while (pos >= 0) {
        // Steps over the delimiter and its line break, to the first byte of the headers.
        pos += delimiter.size() + 2;
        const qsizetype headerEnd = body.indexOf("\r\n\r\n", pos);
        const qsizetype next = body.indexOf(partEnd, pos);
        // A part without the end of its headers or without a following delimiter was cut off; it
        // is dropped, and the parts read so far are returned.
        if (headerEnd < 0 || next < 0)
            break;
        Part part;
        // Splitting at the line feed leaves a carriage return at the end of each line, which the
        // trimming removes. Only the first colon separates name from value, so values may contain
        // colons themselves, as "SHA1:..." does.
        for (const QByteArray &line : body.mid(pos, headerEnd - pos).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(colon).trimmed();
            part.headers.insert(name, line.mid(colon + 1).trimmed());
            part.headerOrder.append(name);
        }
        // The content lies between the blank line and the line break that belongs to the next
        // delimiter. For an empty file the two meet: next equals headerEnd + 4, and the length is
        // 0.
        part.content = body.mid(headerEnd + 4, next - headerEnd - 4);
        parts.append(part);
        // Here next points at the line break before a delimiter, so next + 2 is the delimiter
        // itself, which is where the loop expects to start. Two dashes right behind it mark the
        // end of the body and stop the loop.
        pos = body.mid(next + 2 + delimiter.size(), 2) == "--" ? -1 : next + 2;
    }
    return parts;
}

QByteArray md5Hex(const QByteArray &content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
}

// The checksum with its type in front, the form in which both the TW-Checksum header and the
// journal's checksum field are compared.
QByteArray sha1Header(const QByteArray &content)
{
    return "SHA1:" + QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
}

// Placeholders that fail their update, or a pin state to look at.
class ScriptedVfs : public VfsOff
{
public:
    // Decides by the item's path alone and touches no file. Locked is a regular result value,
    // whereas the returned string becomes the error side of the Result; testFinalizationFails()
    // expects the job to treat the two differently.
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(
        const QString &, const SyncFileItem &item, const QString &, UpdateMetadataTypes) override
    {
        if (item._file == lockedFile)
            return ConvertToPlaceholderResult::Locked;
        if (item._file == failingFile)
            return QStringLiteral("the placeholder cannot be written");
        return ConvertToPlaceholderResult::Ok;
    }
    // Only remembers the state, so that a test can set one before a run and look at it afterwards.
    bool setPinState(const QString &path, PinState state) override
    {
        pinStates[path] = state;
        return true;
    }
    // A path without an entry counts as inherited. value() does not insert, so asking leaves the
    // map as it was.
    Optional<PinState> pinState(const QString &path) override { return pinStates.value(path, PinState::Inherited); }

    // Path as in the item, relative to the sync folder. Left empty, neither this nor the next name
    // matches an item that has a path, and every conversion succeeds.
    QString lockedFile;
    QString failingFile;
    QHash<QString, PinState> pinStates;
};

// Copied when the item completes, because the item itself is shared and may change later.
struct Report
{
    SyncFileItem::Status status;
    QString error;
};

// What one run() observed. The signal handlers fill it while the job lives, and the tests read it
// afterwards.
struct BulkOutcome
{
    // A list for each path, not a single report, so that a file completed twice shows up as two
    // entries instead of overwriting the first.
    QHash<QString, QList<Report>> reports; // by the item's path at its end
    int finishedSignals = 0;
    // NoStatus is also what a job without errors ends with, so this value alone does not show that
    // the job has finished; finishedSignals does.
    SyncFileItem::Status finalStatus = SyncFileItem::NoStatus;

    // The first report counts. NoStatus means that the file was not reported, which keeps it
    // distinct from Success.
    SyncFileItem::Status status(const QString &file) const
    {
        return reports.value(file).isEmpty() ? SyncFileItem::NoStatus : reports.value(file).first().status;
    }
    // Empty both for a file without an error and for one that was never reported, so it says
    // something only together with status() or eachReportedOnce().
    QString error(const QString &file) const { return reports.value(file).isEmpty() ? QString() : reports.value(file).first().error; }
    // Every file named once, no other.
    bool eachReportedOnce(const QStringList &files) const
    {
        // With equal counts, one report for each listed name leaves no room for another name. If a
        // and b are expected but a and c were reported, the counts match, and then b fails with 0
        // reports. The list must not name a file twice.
        if (reports.size() != files.size())
            return false;
        return std::all_of(files.begin(), files.end(), [this](const QString &f) { return reports.value(f).size() == 1; });
    }
};

} // namespace

// Each test function, and each of its data rows, gets its own server, account, local folder,
// journal and propagator from init(). A test describes local files with localItem(), scripts
// faults on the server or in _vfs, and lets run() drive the job. It then compares four places: the
// reports in the outcome, the request log, the server's files and the journal.
class TestBulkPropagatorJob : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerFixture<>> _fx;
    // Holds the local files and also the journal's database, so it has to outlive _journal.
    std::unique_ptr<QTemporaryDir> _local;
    // The propagator gets a plain pointer to it; it must be created before the propagator and
    // destroyed after it.
    std::unique_ptr<SyncJournalDb> _journal;
    // Handed to the propagator at construction. The tests look here for the files that a refusal
    // has put on the list.
    QSet<QString> _bulkBlackList;
    std::unique_ptr<TarnwickPropagator> _propagator;
    // The same object that the sync options hold, so a test can script it after init() has set
    // everything up.
    QSharedPointer<ScriptedVfs> _vfs;

    QString localPath(const QString &name) const { return _local->filePath(name); }

    // Writes the file and returns an item that agrees with it in size and modification time, as if
    // discovery had just seen it. Tests of a mismatch change one of the two sides afterwards. A
    // failed write only warns, because QVERIFY returns without a value and so does not fit a
    // function that returns one.
    SyncFileItemPtr localItem(const QString &name, const QByteArray &content, qint64 mtime = oldMtime)
    {
        // The time is set after the content, since writing the file would move it to the present
        // again.
        if (!TestFiles::writeFile(localPath(name), content) || !FileSystem::setModTime(localPath(name), time_t(mtime)))
            qWarning("cannot write %s", qPrintable(name));
        auto item = SyncFileItemPtr::create();
        item->_file = name;
        item->_type = ItemTypeFile;
        item->_direction = SyncFileItem::Up;
        // A new file is the default. Tests of an update switch to the sync instruction and supply
        // an etag.
        item->_instruction = TRELM_INSTRUCTION_NEW;
        item->_size = content.size();
        item->_modtime = mtime;
        return item;
    }

    // The log holds every request the server received; only the uploads to the bulk endpoint are
    // picked, in the order of the log, so that other traffic does not disturb the counts.
    QList<LoggedRequest> bulkRequests() const
    {
        QList<LoggedRequest> found;
        for (const LoggedRequest &request : _fx->server.requests()) {
            if (request.method == "POST" && request.target == "/remote.php/dav/bulk")
                found.append(request);
        }
        return found;
    }

    // The client and the server agree on the server's version.
    void setServerVersion(const QString &version)
    {
        _fx->account->setServerVersion(version);
        _fx->server.setStatus(QJsonObject { { QStringLiteral("installed"), true },
            { QStringLiteral("version"), QString(version + QStringLiteral(".0")) }, { QStringLiteral("versionstring"), version } });
    }

    // Runs a job over the items until it has finished. The eager scheduler asks
    // it again every few milliseconds, as the composite above it may.
    BulkOutcome run(const std::deque<SyncFileItemPtr> &items, bool eagerScheduler = true)
    {
        // The handlers below write into this local variable through references. All of them use
        // the job as their context object, so deleting the job before the return also ends the
        // connections.
        BulkOutcome outcome;
        // Becomes null if the job is deleted elsewhere; the delete at the end then does nothing.
        QPointer<BulkPropagatorJob> job = new BulkPropagatorJob(_propagator.get(), items);
        // Completion is announced by the propagator, not by the job. The path is read at that
        // moment, so a changed path counts under its final name.
        connect(_propagator.get(), &TarnwickPropagator::itemCompleted, job.data(),
            [&outcome](const SyncFileItemPtr &item, ErrorCategory) {
                outcome.reports[item->_file].append({ item->_status, item->_errorString });
            });
        connect(job.data(), &PropagatorJob::finished, job.data(), [&outcome](SyncFileItem::Status status) {
            ++outcome.finishedSignals;
            outcome.finalStatus = status;
        });
        QTimer scheduler;
        scheduler.setInterval(3);
        // A job that has finished must not be asked again, although the timer may still fire until
        // it is stopped after the extra wait.
        connect(&scheduler, &QTimer::timeout, job.data(), [job] {
            if (job->_state != PropagatorJob::Finished)
                job->scheduleSelfOrChild();
        });
        // Without the eager scheduler this is the only call the test makes; whatever happens after
        // it is driven by the job and the answers it receives.
        job->scheduleSelfOrChild();
        if (eagerScheduler)
            scheduler.start();
        // A timeout only warns. The outcome then keeps 0 finished signals, and the checks of the
        // calling test fail on that or on missing reports.
        if (!waitUntil([&outcome] { return outcome.finishedSignals > 0; }, 30000))
            qWarning("the bulk job did not finish");
        QTest::qWait(100); // a late second report or end would have come by now
        scheduler.stop();
        delete job.data();
        return outcome;
    }

    // The account's files lie below its user folder on the server, so "a.txt" is read from
    // "alice/a.txt". The names given to setBulkUploadFaults() carry the same prefix.
    QByteArray serverContent(const QString &name) const { return TestFiles::readFile(_fx->server.localPath(QStringLiteral("alice/") + name)); }

private Q_SLOTS:
    void initTestCase()
    {
        // Keeps whatever is written to the standard locations apart from the user's own settings
        // and data.
        QStandardPaths::setTestModeEnabled(true);
        // Needed so that a signal spy can store the status argument of finished() and value() can
        // read it back.
        qRegisterMetaType<SyncFileItem::Status>();
    }

    void init()
    {
        // The order follows the dependencies: the propagator needs the account, the folder and the
        // journal at construction, so those three come first.
        _fx = std::make_unique<ServerFixture<>>();
        QVERIFY(_fx->start());
        _local = std::make_unique<QTemporaryDir>();
        QVERIFY(_local->isValid());
        _journal = std::make_unique<SyncJournalDb>(_local->filePath(QStringLiteral(".sync_journal.db")));
        // A plain member that lives as long as the test object, so entries of an earlier test or
        // data row would otherwise still be there.
        _bulkBlackList.clear();
        _propagator = std::make_unique<TarnwickPropagator>(_fx->account, _local->path(), QStringLiteral("/"), _journal.get(), _bulkBlackList);
        // A fresh object each time, so that no scripted failure or pin state carries over into the
        // next test.
        _vfs = QSharedPointer<ScriptedVfs>::create();
        SyncOptions options;
        options._vfs = _vfs;
        _propagator->setSyncOptions(options);
    }

    void cleanup()
    {
        // A static setting that outlives the test: the row with the young file raises it to an
        // hour, and with that value left in place later tests would start from a different minimum
        // age. Resetting it here also works after a failed check, because cleanup() still runs
        // then.
        SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(2000);
        // Torn down from user to used: the propagator holds the journal and the account, and the
        // journal's file lies in the local folder.
        _propagator.reset();
        _journal.reset();
        _fx.reset();
        _local.reset();
    }

    // The request itself: one part per device in order, each with its own
    // headers in byte order of their names, an empty file with all of them.
    void testMultiFileRequestBody()
    {
        QVERIFY(TestFiles::writeFile(localPath(QStringLiteral("a")), "alpha"));
        QVERIFY(TestFiles::writeFile(localPath(QStringLiteral("empty")), QByteArray()));
        std::vector<SingleUploadFileData> devices;
        for (const auto &[name, value] : { std::pair { "a", "one" }, std::pair { "empty", "two" } }) {
            SingleUploadFileData data;
            // The size matches the file's content, 5 bytes for "alpha" and 0 for the empty file.
            data._device = std::make_unique<UploadDevice>(localPath(QLatin1String(name)), 0, name == std::string("a") ? 5 : 0, nullptr);
            QVERIFY(data._device->open(QIODevice::ReadOnly));
            // Listed out of byte order on purpose; the parts have to arrive as A-First,
            // X-File-Path, X-Shared. X-Shared occurs in both parts with different values, so
            // headers that end up in the wrong part are noticed.
            data._headers = { { "X-Shared", value }, { "A-First", "1" }, { "X-File-Path", QByteArray("/") + name } };
            // The data owns its device through a unique pointer, so it can only be moved into the
            // list.
            devices.push_back(std::move(data));
        }
        QPointer<PutMultiFileJob> job = new PutMultiFileJob(_fx->account,
            Utility::concatUrlPath(_fx->account->url(), QStringLiteral("/remote.php/dav/bulk")), std::move(devices));
        QSignalSpy finished(job.data(), &PutMultiFileJob::finishedSignal);
        int httpStatus = 0;
        // The reply is read inside the signal, because the job is already gone when the wait below
        // ends.
        connect(job, &PutMultiFileJob::finishedSignal, this,
            [&] { httpStatus = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); });
        job->start();
        // The job deletes itself when it is done, and the guarded pointer then turns null. Waiting
        // for that covers both the answer and the clean-up.
        QVERIFY(waitUntil([&] { return job.isNull(); }, 10000));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(httpStatus, 200);

        const auto requests = bulkRequests();
        QCOMPARE(requests.size(), 1);
        QVERIFY(requests.first().header("Content-Type").startsWith("multipart/related"));
        const QList<Part> parts = partsOf(requests.first());
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts[0].content, QByteArray("alpha"));
        QCOMPARE(parts[0].headers.value("X-Shared"), QByteArray("one"));
        QCOMPARE(parts[1].content, QByteArray());
        QCOMPARE(parts[1].headers.value("X-Shared"), QByteArray("two"));
        QCOMPARE(parts[1].headerOrder, (QList<QByteArray> { "A-First", "X-File-Path", "X-Shared" }));
    }

    void testEmptyMultiFileRequest()
    {
        // With no devices the request still goes out and the job still finishes once; the body
        // just contains no part.
        QPointer<PutMultiFileJob> job = new PutMultiFileJob(_fx->account,
            Utility::concatUrlPath(_fx->account->url(), QStringLiteral("/remote.php/dav/bulk")), {});
        QSignalSpy finished(job.data(), &PutMultiFileJob::finishedSignal);
        job->start();
        QVERIFY(waitUntil([&] { return job.isNull(); }, 10000));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(bulkRequests().size(), 1);
        QVERIFY(partsOf(bulkRequests().first()).isEmpty());
    }

    // Every file accepted: stored on the server, recorded with the server's
    // etag and id, its upload record gone, each reported once; servers before
    // 32 get every part's MD5, later ones none.
    void testAllAccepted_data()
    {
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<bool>("md5");
        QTest::newRow("server 30") << QStringLiteral("30.0.4") << true;
        QTest::newRow("server 32") << QStringLiteral("32.0.0") << false;
    }

    void testAllAccepted()
    {
        QFETCH(QString, serverVersion);
        QFETCH(bool, md5);
        setServerVersion(serverVersion);
        // Besides a plain file there is a path with a folder and a space, which has to survive the
        // trip through the X-File-Path header, and an empty file, which has no bytes to report as
        // progress.
        const QHash<QString, QByteArray> contents { { QStringLiteral("a.txt"), "first file" },
            { QStringLiteral("sub dir/b.txt"), "second, in a folder" }, { QStringLiteral("empty"), QByteArray() } };
        // Puts the folder in place on the server before the upload into it.
        QVERIFY(TestFiles::writeFile(_fx->server.localPath(QStringLiteral("alice/sub dir/keep")), "k"));
        std::deque<SyncFileItemPtr> items;
        // The names are listed again because a hash has no fixed order, and the queue should be
        // the same in each run.
        for (const QString &name : { QStringLiteral("a.txt"), QStringLiteral("sub dir/b.txt"), QStringLiteral("empty") })
            items.push_back(localItem(name, contents.value(name)));

        QHash<QString, QList<qint64>> progress;
        connect(_propagator.get(), &TarnwickPropagator::progress, this,
            [&progress](const SyncFileItem &item, qint64 bytes) { progress[item._file].append(bytes); });
        const BulkOutcome outcome = run(items);
        QVERIFY(outcome.eachReportedOnce(contents.keys()));
        QCOMPARE(outcome.finishedSignals, 1);
        // A job whose files were all accepted ends with NoStatus, not with Success; only the
        // single files carry Success.
        QCOMPARE(outcome.finalStatus, SyncFileItem::NoStatus);
        // Each file's own bytes, growing up to its size: the body's progress shared out in part order.
        for (auto it = contents.cbegin(); it != contents.cend(); ++it) {
            const QList<qint64> reported = progress.value(it.key());
            // Equal neighbours are allowed, so a value may be repeated but must never fall back.
            QVERIFY(std::is_sorted(reported.begin(), reported.end()));
            // The last report must be the full size. If nothing was reported, the index is -1 and
            // the default -1 is compared, which cannot equal a size. The empty file is left out,
            // as it may have no report at all.
            if (!it.value().isEmpty())
                QCOMPARE(reported.value(reported.size() - 1, -1), qint64(it.value().size()));
        }
        QVERIFY(!_propagator->_anotherSyncNeeded);
        for (auto it = contents.cbegin(); it != contents.cend(); ++it) {
            QCOMPARE(outcome.status(it.key()), SyncFileItem::Success);
            QCOMPARE(serverContent(it.key()), it.value());
            SyncJournalFileRecord record;
            QVERIFY(_journal->getFileRecord(it.key(), &record) && record.isValid());
            QCOMPARE(record._etag, _fx->server.etag(QStringLiteral("alice/") + it.key()));
            QCOMPARE(record._fileId, _fx->server.fileId(QStringLiteral("alice/") + it.key()));
            QCOMPARE(record._checksumHeader, sha1Header(it.value()));
            QVERIFY(!_journal->getUploadInfo(it.key())._valid);
        }

        const auto requests = bulkRequests();
        // All three files fit into one batch, so a second request would mean that the batch was
        // split or sent again.
        QCOMPARE(requests.size(), 1);
        const QList<Part> parts = partsOf(requests.first());
        QCOMPARE(parts.size(), 3);
        for (const Part &part : parts) {
            // The header holds the path with a leading slash, the items' paths have none.
            const QString name = QString::fromUtf8(part.headers.value("X-File-Path")).mid(1);
            QVERIFY2(contents.contains(name), qPrintable(name));
            QCOMPARE(part.content, contents.value(name));
            QCOMPARE(part.headers.value("Content-Length"), QByteArray::number(contents.value(name).size()));
            QCOMPARE(part.headers.value("X-File-Mtime"), QByteArray::number(oldMtime));
            QCOMPARE(part.headers.value("TW-Checksum"), sha1Header(contents.value(name)));
            // For a later server the expected value is an empty array, which is what value()
            // returns for a header that is not there.
            QCOMPARE(part.headers.value("X-File-MD5"), md5 ? md5Hex(contents.value(name)) : QByteArray());
            // These items are new and have no etag, so there is nothing for the server to match
            // against.
            QVERIFY(!part.headers.contains("If-Match"));
        }
    }

    void testEmptyQueueSendsNothing()
    {
        BulkPropagatorJob job(_propagator.get(), {});
        QSignalSpy finished(&job, &PropagatorJob::finished);
        // False tells the scheduler that nothing was started. The end is announced later from the
        // event loop, which is why the spy is still empty at this point.
        QVERIFY(!job.scheduleSelfOrChild());
        QVERIFY(finished.isEmpty()); // not inside the scheduler's pass
        QTest::qWait(50);
        // Asking again after the end must neither start anything nor produce a second finished
        // signal; the count below covers both passes.
        QVERIFY(!job.scheduleSelfOrChild());
        QTest::qWait(50);
        QVERIFY(bulkRequests().isEmpty());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::NoStatus);
    }

    // One file refused by the server: it alone fails, with the server's
    // message, once; the others succeed; the job ends with the error.
    void testOneFileRefused()
    {
        BulkUploadFaults faults;
        faults.failures.insert(QStringLiteral("alice/b"), QStringLiteral("Quota exceeded"));
        _fx->server.setBulkUploadFaults(faults);
        // The refused file stands between two good ones, so the test shows that neither the entry
        // before it nor the one after it is affected.
        std::deque<SyncFileItemPtr> items { localItem(QStringLiteral("a"), "aa"), localItem(QStringLiteral("b"), "bb"),
            localItem(QStringLiteral("c"), "cc") };
        const BulkOutcome outcome = run(items);

        QVERIFY(outcome.eachReportedOnce({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }));
        QCOMPARE(outcome.status(QStringLiteral("a")), SyncFileItem::Success);
        QCOMPARE(outcome.status(QStringLiteral("c")), SyncFileItem::Success);
        QCOMPARE(outcome.status(QStringLiteral("b")), SyncFileItem::NormalError);
        QCOMPARE(outcome.error(QStringLiteral("b")), QStringLiteral("Quota exceeded"));
        QCOMPARE(outcome.finishedSignals, 1);
        QCOMPARE(outcome.finalStatus, SyncFileItem::NormalError);
        QVERIFY(_bulkBlackList.contains(QStringLiteral("b")));
        QVERIFY(!_bulkBlackList.contains(QStringLiteral("a")));
        QVERIFY(_propagator->_anotherSyncNeeded);
        // The request as a whole is answered; the 412 is the status the job gives to an item whose
        // own entry reports an error.
        QCOMPARE(items[1]->_httpStatusCode, quint16(412));
        // The failure is counted in the upload record, which stays.
        const auto uploadInfo = _journal->getUploadInfo(QStringLiteral("b"));
        QVERIFY(uploadInfo._valid);
        QCOMPARE(uploadInfo._errorCount, 1);
        SyncJournalFileRecord record;
        // Either result is fine: no lookup, or a lookup that found nothing. What must not exist is
        // a valid record, since that would mark the refused file as synchronized.
        QVERIFY(!_journal->getFileRecord(QStringLiteral("b"), &record) || !record.isValid());
    }

    // A reply that leaves a file out, or does not arrive whole: the files it
    // names are completed from it, every other one fails, each once.
    void testIncompleteReply_data()
    {
        QTest::addColumn<int>("replyStatus");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<int>("firstStatus");
        QTest::addColumn<QString>("missingError");
        // The number in the message is Qt's error code and not the HTTP status:
        // InternalServerError has the value 401, so a reply with status 500 gives "Network error:
        // 401". The file that the reply does name still succeeds.
        QTest::newRow("left out after a network error")
            << 500 << false << int(SyncFileItem::Success) << QStringLiteral("Network error: %1").arg(int(QNetworkReply::InternalServerError));
        QTest::newRow("left out without an error")
            << 200 << false << int(SyncFileItem::Success) << QStringLiteral("The server's answer to the bulk upload did not report on this file.");
        // Here the first file fails too, because what arrives is too short to name it. The
        // expected text is only the beginning of the message, as the code behind it is left open.
        QTest::newRow("connection cut") << 200 << true << int(SyncFileItem::NormalError) << QStringLiteral("Network error: ");
    }

    void testIncompleteReply()
    {
        QFETCH(int, replyStatus);
        QFETCH(bool, cut);
        QFETCH(int, firstStatus);
        QFETCH(QString, missingError);
        BulkUploadFaults faults;
        faults.omitted.append(QStringLiteral("alice/two"));
        faults.replyStatus = replyStatus;
        _fx->server.setBulkUploadFaults(faults);
        if (cut) {
            ScriptedReply rule;
            rule.method = "POST";
            rule.path = QStringLiteral("/remote.php/dav/bulk");
            // Five bytes cannot hold a complete reply object, so no entry can be read from it.
            rule.cutAfterBodyBytes = 5;
            _fx->server.addScriptedReply(rule);
        }
        const BulkOutcome outcome = run({ localItem(QStringLiteral("one"), "1"), localItem(QStringLiteral("two"), "2") });

        QVERIFY(outcome.eachReportedOnce({ QStringLiteral("one"), QStringLiteral("two") }));
        QCOMPARE(int(outcome.status(QStringLiteral("one"))), firstStatus);
        QCOMPARE(outcome.status(QStringLiteral("two")), SyncFileItem::NormalError);
        // Compared by its beginning, because the row with the cut connection gives only the first
        // words.
        QVERIFY2(outcome.error(QStringLiteral("two")).startsWith(missingError), qPrintable(outcome.error(QStringLiteral("two"))));
        QCOMPARE(outcome.finishedSignals, 1);
        QCOMPARE(outcome.finalStatus, SyncFileItem::NormalError);
        QCOMPARE(bulkRequests().size(), 1); // nothing goes out twice
    }

    // How one reply entry is read, with the server's answer scripted.
    void testReplyEntry_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("removedMeanwhile");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QByteArray>("fileId");
        // Success has to be stated: an entry that does not say error is false counts as refused,
        // here with an empty message.
        QTest::newRow("no error member") << QByteArray("{\"message\":\"\"}") << false << int(SyncFileItem::NormalError)
                                         << QString() << QByteArray();
        // The number 0 is not the boolean false, so this is a refusal as well, and the entry's
        // message becomes the error text.
        QTest::newRow("error not false") << QByteArray("{\"error\":0,\"message\":\"odd\"}") << false
                                         << int(SyncFileItem::NormalError) << QStringLiteral("odd") << QByteArray();
        QTest::newRow("no etag, file gone") << QByteArray("{\"error\":false}") << true << int(SyncFileItem::SoftError)
                                            << QStringLiteral("The local file was removed during sync.") << QByteArray();
        // With an etag the server has clearly stored the file, so the upload counts as a success
        // although the local file is gone; a further sync is requested to deal with the removal.
        QTest::newRow("etag, file gone") << QByteArray("{\"error\":false,\"etag\":\"e\",\"fileid\":\"7\"}") << true
                                         << int(SyncFileItem::Success) << QString() << QByteArray("7");
        QTest::newRow("fileid wins over TW-FileID") << QByteArray("{\"error\":false,\"etag\":\"e\",\"TW-FileID\":\"1\",\"fileid\":\"2\"}")
                                                    << false << int(SyncFileItem::Success) << QString() << QByteArray("2");
        // TW-FileID alone is not taken as the id, which stays empty. Together with the row above,
        // this shows that the id comes from "fileid".
        QTest::newRow("no fileid") << QByteArray("{\"error\":false,\"etag\":\"e\",\"TW-FileID\":\"1\"}") << false
                                   << int(SyncFileItem::Success) << QString() << QByteArray();
    }

    void testReplyEntry()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, removedMeanwhile);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(QByteArray, fileId);
        // The entry is keyed by the path with a leading slash, the same form as in the X-File-Path
        // header.
        ScriptedReply reply = scripted("POST", QStringLiteral("/remote.php/dav/bulk"), 200, "{\"/x\":" + entry + "}",
            { { "Content-Type", "application/json" } });
        // Leaves a gap between the sent body and the answer in which the local file can disappear.
        reply.delayMs = 300;
        _fx->server.addScriptedReply(reply);
        const auto item = localItem(QStringLiteral("x"), "content");
        // The handler may run several times; once the file is gone, further attempts to remove it
        // have no effect.
        if (removedMeanwhile) {
            // Once the body has gone out, while the server still holds its answer back.
            connect(_propagator.get(), &TarnwickPropagator::progress, this, [this] { QFile::remove(localPath(QStringLiteral("x"))); });
        }
        const BulkOutcome outcome = run({ item });
        QVERIFY(outcome.eachReportedOnce({ QStringLiteral("x") }));
        QCOMPARE(int(outcome.status(QStringLiteral("x"))), status);
        QCOMPARE(outcome.error(QStringLiteral("x")), error);
        // Only a refused entry gets 412. The soft error for the removed file keeps the 200 of the
        // reply, because the server itself did not complain.
        QCOMPARE(item->_httpStatusCode, quint16(status == SyncFileItem::NormalError ? 412 : 200));
        if (status == SyncFileItem::Success) {
            QCOMPARE(item->_fileId, fileId);
            QCOMPARE(item->_etag, QByteArray("e"));
            QCOMPARE(_propagator->_anotherSyncNeeded, removedMeanwhile);
        }
    }

    // Batches are formed from the sizes discovery saw: bounded by the size
    // limit (the file that crosses it still belongs to the batch), by the byte
    // cap and by the count cap.
    void testBatches_data()
    {
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::addColumn<qint64>("maxChunkSize");
        QTest::addColumn<int>("requests");
        // Larger than the sum of the sizes in each row that uses it except the last, so there the
        // split has to come from the caps and not from this limit.
        const qint64 noLimit = 5000000000LL;
        QTest::newRow("all in one") << QList<qint64> { 10, 10, 10 } << noLimit << 1;
        // 3,000,000 is below the limit of 5,000,000, and the second file brings the sum to
        // 6,000,000. It still joins and closes the batch, so the third file needs a request of its
        // own.
        QTest::newRow("crossing file joins the batch") << QList<qint64> { 3000000, 3000000, 3000000 } << qint64(5000000) << 2;
        // The first file crosses the limit by itself and closes its batch at once; the file of 1
        // byte goes into the next one.
        QTest::newRow("a large file alone") << QList<qint64> { 6000000, 1 } << qint64(5000000) << 2;
        QTest::newRow("byte cap") << QList<qint64> { 6000000, 6000000, 6000000 } << noLimit << 2;
        // One file more than a batch may hold, each counted as 1 byte, so that neither size limit
        // can be reached first.
        QTest::newRow("count cap") << QList<qint64>(BulkPropagatorJob::batchFileLimit + 1, 1) << noLimit << 2;
        // 3,000,000,000 does not fit into a signed 32-bit number and would turn into
        // -1,294,967,296. A sum kept in such a type would seem far below the limits, and both
        // files would land in one request.
        QTest::newRow("sizes beyond 32 bits") << QList<qint64> { 3000000000LL, 3000000000LL } << noLimit << 2;
    }

    void testBatches()
    {
        QFETCH(QList<qint64>, sizes);
        QFETCH(qint64, maxChunkSize);
        QFETCH(int, requests);
        // Starts from the current options and changes one value, so the virtual file system set in
        // init() stays in place.
        SyncOptions options = _propagator->syncOptions();
        options.setMaxChunkSize(maxChunkSize);
        _propagator->setSyncOptions(options);
        std::deque<SyncFileItemPtr> items;
        QStringList names;
        for (int i = 0; i < sizes.size(); ++i) {
            names.append(QStringLiteral("f%1").arg(i));
            // The real files are tiny, 1 to 3 bytes of one letter; file 4, for example, is "ee".
            items.push_back(localItem(names.last(), QByteArray(1 + i % 3, char('a' + i % 26))));
            // The size is overwritten after the file was written, so gigabytes can be simulated
            // without being created. The batches have to follow this number, not the size on disk.
            items.back()->_size = sizes[i];
        }
        const BulkOutcome outcome = run(items);
        QVERIFY(outcome.eachReportedOnce(names));
        for (const QString &name : std::as_const(names))
            QCOMPARE(outcome.status(name), SyncFileItem::Success);
        QCOMPARE(outcome.finalStatus, SyncFileItem::NoStatus);
        const auto sent = bulkRequests();
        QCOMPARE(sent.size(), requests);
        // No file goes out twice, also while earlier requests are in flight.
        qsizetype parts = 0;
        // Added up over all requests, the parts must equal the number of files: a higher sum means
        // that a file was sent twice, a lower one that a file was left out.
        for (const LoggedRequest &request : sent)
            parts += partsOf(request).size();
        QCOMPARE(parts, names.size());
    }

    // Files refused before their request: each once, with its reason; the
    // batch's request still goes out for the others, also when the refused
    // file was the last one pending.
    void testRefusedBeforeSending_data()
    {
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // The placeholder is filled with the local path in the test, since the temporary folder is
        // not known when the rows are built.
        QTest::newRow("removed") << QStringLiteral("removed") << int(SyncFileItem::SoftError)
                                 << QStringLiteral("File Removed (start upload) %1");
        QTest::newRow("still being written") << QStringLiteral("young") << int(SyncFileItem::SoftError)
                                             << QStringLiteral("Local file changed during sync.");
        QTest::newRow("changed since discovery") << QStringLiteral("changed") << int(SyncFileItem::SoftError)
                                                 << QStringLiteral("Local file changed during syncing. It will be resumed.");
    }

    void testRefusedBeforeSending()
    {
        QFETCH(QString, refusal);
        QFETCH(int, status);
        QFETCH(QString, error);
        const auto kept = localItem(QStringLiteral("kept"), "kept content");
        auto refused = localItem(QStringLiteral("refused"), "refused content");
        // One minute old: too young for a minimum age of an hour, while the other file with its
        // old time passes the same check.
        const qint64 recent = time(nullptr) - 60;
        if (refusal == QLatin1String("removed")) {
            QVERIFY(QFile::remove(localPath(QStringLiteral("refused"))));
        } else if (refusal == QLatin1String("young")) {
            // Young for a minimum age of an hour, so that the test's own duration does not matter.
            SyncEngine::minimumFileAgeForUpload = std::chrono::hours(1);
            QVERIFY(FileSystem::setModTime(localPath(QStringLiteral("refused")), time_t(recent)));
        } else if (refusal == QLatin1String("changed")) {
            // Still an old file, but 60 seconds newer on disk than the item says, so the
            // difference itself is the reason for the refusal and not the file's age.
            QVERIFY(FileSystem::setModTime(localPath(QStringLiteral("refused")), time_t(oldMtime + 60)));
        }

        // Both orders: the refused file first pending, then last.
        for (const bool refusedLast : { false, true }) {
            // Both passes use the same server, so the log is emptied to let the counts below apply
            // to one pass only.
            _fx->server.clearRequests();
            const std::deque<SyncFileItemPtr> items = refusedLast ? std::deque<SyncFileItemPtr> { kept, refused }
                                                                  : std::deque<SyncFileItemPtr> { refused, kept };
            // The flag stays set once it is raised; without this reset the second pass could
            // succeed on the result of the first.
            _propagator->_anotherSyncNeeded = false;
            kept->_modtime = oldMtime;
            // The same two items go through both passes, so their times are set anew. In the young
            // case the item agrees with the disk, which leaves the age as the only reason to
            // refuse the file.
            refused->_modtime = refusal == QLatin1String("young") ? recent : oldMtime;
            const BulkOutcome outcome = run(items);
            QVERIFY(outcome.eachReportedOnce({ QStringLiteral("kept"), QStringLiteral("refused") }));
            QCOMPARE(outcome.status(QStringLiteral("kept")), SyncFileItem::Success);
            QCOMPARE(int(outcome.status(QStringLiteral("refused"))), status);
            // Only the text for the removed file has a placeholder; calling arg() on the others
            // would print a warning.
            QCOMPARE(outcome.error(QStringLiteral("refused")), error.contains(QLatin1String("%1")) ? error.arg(localPath(QStringLiteral("refused"))) : error);
            QCOMPARE(outcome.finishedSignals, 1);
            QCOMPARE(serverContent(QStringLiteral("kept")), QByteArray("kept content"));
            QCOMPARE(bulkRequests().size(), 1);
            QCOMPARE(partsOf(bulkRequests().first()).size(), 1);
            QVERIFY(_propagator->_anotherSyncNeeded); // the refused file is tried again
        }
    }

    // Part headers that depend on the item and the journal.
    void testPartHeaders()
    {
        QVERIFY(TestFiles::writeFile(_fx->server.localPath(QStringLiteral("alice/changed")), "old"));
        // The server's etag is fixed to the value the item carries, so the condition sent with the
        // update holds.
        QVERIFY(_fx->server.setEtag(QStringLiteral("alice/changed"), "etag-1"));
        auto changed = localItem(QStringLiteral("changed"), "new");
        changed->_instruction = TRELM_INSTRUCTION_SYNC;
        // Stored without quotes; the If-Match header is expected to add them.
        changed->_etag = "etag-1";
        auto placeholderEtag = localItem(QStringLiteral("fresh"), "x");
        placeholderEtag->_instruction = TRELM_INSTRUCTION_SYNC;
        // This value stands in the etag field but is not to be sent as a condition: the part must
        // come without If-Match, although the instruction is the same as for the file above.
        placeholderEtag->_etag = "empty_etag";
        auto recall = localItem(QStringLiteral("dir/.sys.admin#recall#"), "r");
        auto conflict = localItem(QStringLiteral("c (conflicted copy).txt"), "c");
        ConflictRecord record;
        // The record is found by the path of the conflict file, so it has to equal the item's path
        // and be in the journal before the run.
        record.path = "c (conflicted copy).txt";
        record.baseFileId = "00000042id";
        record.baseModtime = 1600000000;
        record.baseEtag = "base-etag";
        record.basePath = "c.txt";
        _journal->setConflictRecord(record);

        const BulkOutcome outcome = run({ changed, placeholderEtag, recall, conflict });
        QCOMPARE(outcome.status(QStringLiteral("changed")), SyncFileItem::Success);
        QCOMPARE(serverContent(QStringLiteral("changed")), QByteArray("new"));

        QHash<QString, Part> byPath;
        for (const Part &part : partsOf(bulkRequests().first()))
            byPath.insert(QString::fromUtf8(part.headers.value("X-File-Path")), part);
        // Four distinct paths are required before the lookups, because the index operator would
        // quietly add an empty part for a missing path.
        QCOMPARE(byPath.size(), 4);
        QCOMPARE(byPath[QStringLiteral("/changed")].headers.value("If-Match"), QByteArray("\"etag-1\""));
        QVERIFY(!byPath[QStringLiteral("/fresh")].headers.contains("If-Match"));
        QCOMPARE(byPath[QStringLiteral("/dir/.sys.admin#recall#")].headers.value("TW-Tag"), QByteArray(".sys.admin#recall#"));
        QVERIFY(!byPath[QStringLiteral("/changed")].headers.contains("TW-Tag"));
        // The reference stays valid because the later lookups find existing keys and so do not
        // grow the hash.
        const auto &conflictHeaders = byPath[QStringLiteral("/c (conflicted copy).txt")].headers;
        QCOMPARE(conflictHeaders.value("TW-Conflict"), QByteArray("1"));
        QCOMPARE(conflictHeaders.value("TW-ConflictBaseFileId"), QByteArray("00000042id"));
        QCOMPARE(conflictHeaders.value("TW-ConflictBaseMtime"), QByteArray("1600000000"));
        QCOMPARE(conflictHeaders.value("TW-ConflictBaseEtag"), QByteArray("base-etag"));
        QCOMPARE(conflictHeaders.value("TW-ConflictInitialBasePath"), QByteArray("c.txt"));
        QCOMPARE(byPath[QStringLiteral("/fresh")].headers.value("Content-Type"), QByteArray("application/octet-stream"));
    }

    // A file whose write-back fails has failed, once: a journal or placeholder
    // error is fatal, a locked placeholder a soft error.
    void testFinalizationFails_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // The text from the virtual file system is kept and follows a fixed beginning.
        QTest::newRow("placeholder error") << false << int(SyncFileItem::FatalError)
                                           << QStringLiteral("Error updating metadata: the placeholder cannot be written");
        QTest::newRow("placeholder locked") << true << int(SyncFileItem::SoftError) << QStringLiteral("The file b is currently in use");
    }

    void testFinalizationFails()
    {
        QFETCH(bool, locked);
        QFETCH(int, status);
        QFETCH(QString, error);
        (locked ? _vfs->lockedFile : _vfs->failingFile) = QStringLiteral("b");
        // Set up before the run, as the propagator's finished signal is sent while the job is
        // still working.
        QSignalSpy propagatorFinished(_propagator.get(), &TarnwickPropagator::finished);
        const BulkOutcome outcome = run({ localItem(QStringLiteral("a"), "a"), localItem(QStringLiteral("b"), "b") });
        QVERIFY(outcome.eachReportedOnce({ QStringLiteral("a"), QStringLiteral("b") }));
        QCOMPARE(outcome.status(QStringLiteral("a")), SyncFileItem::Success);
        QCOMPARE(int(outcome.status(QStringLiteral("b"))), status);
        QCOMPARE(outcome.error(QStringLiteral("b")), error);
        // The job ends with NormalError in both rows, whether the file's own status is soft or
        // fatal.
        QCOMPARE(outcome.finalStatus, SyncFileItem::NormalError);
        // A fatal error stops the whole propagation.
        QCOMPARE(propagatorFinished.size(), locked ? 0 : 1);
        // The server has accepted the file, yet its upload record stays, because the record is
        // removed only when the write-back has succeeded too.
        QCOMPARE(_journal->getUploadInfo(QStringLiteral("b"))._valid, true);
    }

    // A new file in an online-only folder becomes unspecified once uploaded.
    void testOnlineOnlyPinStateCleared()
    {
        // Set before the upload, as if the new file had taken the state over from its folder.
        _vfs->pinStates.insert(QStringLiteral("n"), PinState::OnlineOnly);
        const BulkOutcome outcome = run({ localItem(QStringLiteral("n"), "n") });
        QCOMPARE(outcome.status(QStringLiteral("n")), SyncFileItem::Success);
        QCOMPARE(_vfs->pinStates.value(QStringLiteral("n")), PinState::Unspecified);
    }

    // After errors in two batches the job stops forming batches; the files it
    // does not send are reported too, so that the next run tries them.
    void testStopsAfterRepeatedErrors()
    {
        BulkUploadFaults faults;
        // Only the first file is refused. It goes out in the first request and the second file in
        // the second; the remaining four are never sent, which is why two requests are expected.
        faults.failures.insert(QStringLiteral("alice/f0"), QStringLiteral("refused"));
        _fx->server.setBulkUploadFaults(faults);
        std::deque<SyncFileItemPtr> items;
        QStringList names;
        for (int i = 0; i < 6; ++i) {
            names.append(QStringLiteral("f%1").arg(i));
            items.push_back(localItem(names.last(), "content"));
            // One byte above the cap closes the batch with this file, whatever the real size on
            // disk is.
            items.back()->_size = BulkPropagatorJob::batchByteLimit + 1; // one file per batch
        }
        // Batch after batch, each formed when the one before it has its answer.
        const BulkOutcome outcome = run(items, false);
        QVERIFY(outcome.eachReportedOnce(names));
        QCOMPARE(outcome.status(QStringLiteral("f0")), SyncFileItem::NormalError);
        QCOMPARE(outcome.status(QStringLiteral("f1")), SyncFileItem::Success);
        for (int i = 2; i < 6; ++i) {
            QCOMPARE(outcome.status(names[i]), SyncFileItem::SoftError);
            // A soft error with its own text: the server has not judged these files, so they are
            // not marked like the refused one.
            QCOMPARE(outcome.error(names[i]), QStringLiteral("The file was not uploaded because the bulk upload stopped after repeated errors."));
        }
        QCOMPARE(outcome.finishedSignals, 1);
        QCOMPARE(outcome.finalStatus, SyncFileItem::NormalError);
        QCOMPARE(bulkRequests().size(), 2);
    }

    // A file that cannot be opened ends the job without a request; the other
    // files of its batch and the queue are reported as not sent.
    void testDeviceDoesNotOpen()
    {
        std::deque<SyncFileItemPtr> items { localItem(QStringLiteral("a"), "a"), localItem(QStringLiteral("b"), "b"),
            localItem(QStringLiteral("c"), "c") };
        // A folder where the file was: it exists, but no upload device opens it (a mode-000 file would, for root).
        QVERIFY(QFile::remove(localPath(QStringLiteral("b"))));
        QVERIFY(QDir(_local->path()).mkdir(QStringLiteral("b")));
        // A new folder has the present time. It gets the time the item expects, so that the file
        // is not refused earlier as changed and the job reaches the point where it opens it.
        QVERIFY(FileSystem::setModTime(localPath(QStringLiteral("b")), time_t(oldMtime)));
        const BulkOutcome outcome = run(items);
        QVERIFY(outcome.eachReportedOnce({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }));
        QCOMPARE(outcome.status(QStringLiteral("b")), SyncFileItem::NormalError);
        // The text comes from the failed opening and may differ between systems, so only its
        // presence is checked.
        QVERIFY(!outcome.error(QStringLiteral("b")).isEmpty());
        // One file stands before the failing one and one after it; neither has been sent, and both
        // get the soft error.
        QCOMPARE(outcome.status(QStringLiteral("a")), SyncFileItem::SoftError);
        QCOMPARE(outcome.status(QStringLiteral("c")), SyncFileItem::SoftError);
        QCOMPARE(outcome.finalStatus, SyncFileItem::NormalError);
        QVERIFY(bulkRequests().isEmpty());
    }

    // Switches read once per process, each in a child of its own.
    void testEnvironmentSwitches_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::newRow("no transmission checksum") << QStringLiteral("TARNWICK_DISABLE_CHECKSUM_UPLOAD");
        QTest::newRow("lazy operations") << QStringLiteral("TARNWICK_LAZYOPS");
        QTest::newRow("names that differ in case") << QStringLiteral("TARNWICK_TEST_CASE_PRESERVING");
    }

    void testEnvironmentSwitches()
    {
        QFETCH(QString, variable);
        // The parent only starts a child that has the variable set and runs the same row; the
        // checks below are made in the child alone.
        if (!ChildProcess::isChild()) {
            ChildProcess::runCurrentTestInChild({ { variable, QStringLiteral("1") } });
            return;
        }
        const auto plain = localItem(QStringLiteral("plain"), "p");
        const auto clash = localItem(QStringLiteral("Clash"), "c");
        // Gives the second item a neighbour whose name differs only in its first letter. This
        // needs a file system that distinguishes case, otherwise the write would replace the
        // item's own file. Only the last row checks what becomes of that item.
        QVERIFY(TestFiles::writeFile(localPath(QStringLiteral("clash")), "other"));
        const BulkOutcome outcome = run({ plain, clash });
        QCOMPARE(outcome.status(QStringLiteral("plain")), SyncFileItem::Success);
        const Part part = partsOf(bulkRequests().first()).first();
        if (variable == QLatin1String("TARNWICK_DISABLE_CHECKSUM_UPLOAD")) {
            // The header must be there and be empty. The comparison alone would also pass for a
            // missing header, hence the separate check.
            QVERIFY(part.headers.contains("TW-Checksum"));
            QCOMPARE(part.headers.value("TW-Checksum"), QByteArray());
        } else if (variable == QLatin1String("TARNWICK_LAZYOPS")) {
            QCOMPARE(part.headers.value("TW-LazyOps"), QByteArray("true"));
        } else {
            QCOMPARE(outcome.status(QStringLiteral("Clash")), SyncFileItem::NormalError);
            QCOMPARE(outcome.error(QStringLiteral("Clash")),
                QStringLiteral("File Clash cannot be uploaded because another file with the same name, differing only in case, exists"));
            // The clashing file was refused before sending, so the request carries only the plain
            // one.
            QCOMPARE(partsOf(bulkRequests().first()).size(), 1);
        }
    }

    // The etag of a reply entry: the vendor's, else "ETag", else "etag", unquoted.
    void testEtagFromReply_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QByteArray>("etag");
        // All three names are present, and the quotes inside the JSON string are removed: "v" with
        // its quotes becomes v.
        QTest::newRow("vendor first") << QByteArray("{\"TW-ETag\":\"\\\"v\\\"\",\"ETag\":\"e\",\"etag\":\"l\"}") << QByteArray("v");
        QTest::newRow("then ETag") << QByteArray("{\"ETag\":\"\\\"e\\\"\",\"etag\":\"l\"}") << QByteArray("e");
        // The mark of a weak etag goes as well, so W/"l" becomes l.
        QTest::newRow("then etag") << QByteArray("{\"etag\":\"W/\\\"l\\\"\"}") << QByteArray("l");
        // A number is not accepted as an etag; the result is empty rather than "7".
        QTest::newRow("none") << QByteArray("{\"etag\":7}") << QByteArray();
    }

    void testEtagFromReply()
    {
        QFETCH(QByteArray, entry);
        QFETCH(QByteArray, etag);
        // Both functions are static and need neither a job nor a request, so the parsing is tested
        // on its own.
        QCOMPARE(BulkPropagatorJob::getEtagFromJsonReply(BulkPropagatorJob::parseReply(entry)), etag);
    }
};

// The job needs an event loop and networking but no display, so a main function without GUI
// support is enough.
QTEST_GUILESS_MAIN(TestBulkPropagatorJob)
#include "tst_bulkpropagatorjob.moc"
