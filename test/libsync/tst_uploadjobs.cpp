// Uploads through the real propagator against the test server: single PUT,
// old-style chunks, upload folders, resume, refusals and their bookkeeping.

#include "filesystem.h"
#include "propagateupload.h"
#include "serverfixture.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <cstdio>

using namespace TWC;

namespace {

// Repeats 23 byte values from seed up, 'a' to 'w' by default. The default chunk size of 100000 is
// no multiple of 23 (100000 % 23 is 19), so each later chunk starts at another place in the cycle,
// and a swapped or misplaced chunk shows up when the whole content is compared. Another seed
// changes the byte at every position while the size stays the same.
QByteArray pattern(qint64 size, char seed = 'a')
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(seed + i % 23);
    return bytes;
}

// Builds what the server claims to support. Without "chunking" the key is left out altogether, and
// files larger than one chunk then go as old-style chunks. resetCodes lists the HTTP statuses that
// count towards dropping a failing upload's resume data. SHA1 is fixed as upload checksum so that
// the tests can compute the expected TW-Checksum themselves.
QVariantMap capabilities(bool chunkingNg, const QVariantList &resetCodes = {})
{
    QVariantMap dav;
    if (chunkingNg)
        dav.insert(QStringLiteral("chunking"), QStringLiteral("1.0"));
    dav.insert(QStringLiteral("httpErrorCodesThatResetFailingChunkedUploads"), resetCodes);
    QVariantMap checksums;
    checksums.insert(QStringLiteral("supportedTypes"), QVariantList{QStringLiteral("SHA1")});
    checksums.insert(QStringLiteral("preferredUploadType"), QStringLiteral("SHA1"));
    return {{QStringLiteral("dav"), dav}, {QStringLiteral("checksums"), checksums}};
}

} // namespace

// Qt Test runs each private slot between init() and cleanup(), once for each row that a slot's
// _data companion adds. Rows therefore share no server, folder or journal; what one row leaves
// behind cannot help or spoil the next.
class TestUploadJobs : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerFixture<>> _fx;
    // The journal's database file lies inside this folder, so the journal has to be closed before
    // the folder goes. Members are destroyed in reverse order of declaration, which is why
    // _journal is declared after _local.
    std::unique_ptr<QTemporaryDir> _local;
    std::unique_ptr<SyncJournalDb> _journal;
    // Needs its slash at both ends, since serverItem() simply joins user, root and file name:
    // "alice" + "/" + "f.txt", or "alice" + "/Sync Root/" + "locked file.bin".
    QString _remoteRoot = QStringLiteral("/");
    // Also decides the kind of upload: the tests raise it above the file's size to get one PUT and
    // keep it below to get chunks. init() puts it back to 100000 after a test that changed it.
    qint64 _chunkSize = 100000;
    // One hour back, so that files written by the tests are not held back as still being written.
    // It is computed once for the test object, so two writes of a file carry exactly the same time
    // unless a test asks for another.
    qint64 _fileTime = QDateTime::currentSecsSinceEpoch() - 3600;

    QString serverItem(const QString &file) const
    {
        return ServerFixture<>::user + _remoteRoot + file;
    }

    // Reads the file from the server's storage on disk instead of downloading it, so the request
    // log stays as the propagator left it. A missing file and an empty one both give an empty
    // array; a test that must tell them apart checks for existence itself.
    QByteArray serverContent(const QString &file) const
    {
        QFile f(_fx->server.localPath(serverItem(file)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Opening for writing cuts an existing file to nothing and fills it again in place, so it
    // remains the same file on disk. The time is set after close(), because buffered bytes written
    // out later would move it to the present. An mtime of 0 stands for _fileTime.
    bool writeLocal(const QString &file, const QByteArray &content, qint64 mtime = 0)
    {
        const QString path = _local->filePath(file);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            return false;
        f.close();
        return FileSystem::setModTime(path, mtime ? mtime : _fileTime);
    }

    // Plays the part of discovery: size and time are taken from the disk at this moment, so
    // whatever a test does to the file afterwards counts as a change after discovery. Call it
    // after writeLocal(). The inode is left unset; a test that needs it fills it in.
    SyncFileItemPtr item(const QString &file, SyncInstructions instruction = TRELM_INSTRUCTION_NEW)
    {
        auto item = SyncFileItemPtr::create();
        item->_file = file;
        item->_type = ItemTypeFile;
        item->_direction = SyncFileItem::Up;
        item->_instruction = instruction;
        item->_size = QFileInfo(_local->filePath(file)).size();
        item->_modtime = FileSystem::getModTime(_local->filePath(file));
        return item;
    }

    // What is worth keeping of a propagator that no longer exists once propagate() has returned.
    // NoStatus means that the run did not finish in time.
    struct Run
    {
        SyncFileItem::Status status = SyncFileItem::NoStatus;
        bool anotherSyncNeeded = false;
        QHash<QString, qint64> remainingQuota;
        QStringList exceptionsAtReport; // the server exception names as done() reported each item
    };

    // Each call builds a new propagator on the same account and journal, so a second call behaves
    // like a later sync run: what it knows of an interrupted upload it can only have from the
    // journal and the server. setUp runs after the options are set and before the start, the place
    // to change limits or connect to signals.
    Run propagate(const SyncFileItemVector &items, const std::function<void(TarnwickPropagator &)> &setUp = {})
    {
        QSet<QString> bulk;
        TarnwickPropagator propagator(_fx->account, _local->path(), _remoteRoot, _journal.get(), bulk);
        SyncOptions options;
        options._initialChunkSize = _chunkSize;
        // The tests reckon with chunks cut at _chunkSize and not adapted on the way; offsets such
        // as 0, 100000 and 200000 rest on that. The adaptation has its own test,
        // testChunkSizeAdaptation().
        options._targetChunkUploadDuration = std::chrono::milliseconds(0);
        // One job at a time keeps the requests in a fixed order. The tests compare lists of PUT
        // targets in sequence, and scripted replies of the kind "one passes, the next fails" must
        // meet the intended chunk.
        options._maxParallelJobs = 1;
        propagator.setSyncOptions(options);
        if (setUp)
            setUp(propagator);
        Run run;
        // The name is copied at the moment of the signal. Looking at the item after the run would
        // not show whether the name was already there when the item was reported.
        connect(&propagator, &TarnwickPropagator::itemCompleted, this,
            [&run](const SyncFileItemPtr &item) { run.exceptionsAtReport.append(item->_serverExceptionName); });
        QSignalSpy finished(&propagator, &TarnwickPropagator::finished);
        // start() takes the list by rvalue, while the caller's list is const. The copy holds the
        // same shared items, so the caller sees status and error text in its own pointers
        // afterwards.
        SyncFileItemVector copy = items;
        propagator.start(std::move(copy));
        // After 30 seconds without the signal the default Run is returned, with NoStatus, no quota
        // and anotherSyncNeeded false. The checks the caller makes on its items are then what
        // reports the failure.
        if (!finished.wait(30000))
            return run;
        run.status = finished.at(0).at(0).value<SyncFileItem::Status>();
        run.anotherSyncNeeded = propagator._anotherSyncNeeded;
        run.remainingQuota = propagator._remainingQuota;
        return run;
    }

    // Keeps the order of the log, which reaches back to the last clearRequests() or, without one,
    // to the start of the row's server. A test with two runs has to clear in between if it wants
    // to count the second alone.
    QList<LoggedRequest> requests(const QByteArray &method) const
    {
        QList<LoggedRequest> out;
        for (const LoggedRequest &r : _fx->server.requests()) {
            if (r.method == method)
                out.append(r);
        }
        return out;
    }

    // Decoding makes paths easy to compare but hides how they were encoded. A test about the
    // encoding itself must read r.target directly.
    static QString targetPath(const LoggedRequest &r) { return QUrl::fromPercentEncoding(r.target); }

    // The next requests on method and path (or prefix*): `passing` answered as usual, then `count` refused with status.
    void failRequests(const QByteArray &method, const QString &path, int status, int passing = 0, int count = 1,
        const QByteArray &exception = "Sabre\\DAV\\Exception\\ServiceUnavailable")
    {
        // Replies are used up in the order they were added, so the passing ones must be added
        // first. This one sets no status, which leaves the answer to the server's normal handling.
        // With passing 2 and count 1, two chunks are stored and the third is refused.
        if (passing > 0) {
            ScriptedReply pass;
            pass.method = method;
            pass.path = path;
            pass.count = passing;
            _fx->server.addScriptedReply(pass);
        }
        ScriptedReply reply;
        reply.method = method;
        reply.path = path;
        reply.count = count;
        reply.status = status;
        // The error format of a sabre/dav server. The client takes the exception's name from the
        // s:exception element, and testServerRefusals() checks that very name.
        reply.body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\"><s:exception>"
            + exception + "</s:exception><s:message>refused</s:message></d:error>";
        _fx->server.addScriptedReply(reply);
    }

    // For a file without a record rec stays as constructed, and isValid() is false. Tests use this
    // to show that an upload which did not succeed was not entered in the journal.
    SyncJournalFileRecord record(const QString &file)
    {
        SyncJournalFileRecord rec;
        _journal->getFileRecord(file, &rec);
        return rec;
    }

private Q_SLOTS:
    // Sends Qt's standard locations to separate test folders, so the run does not read or write
    // the settings and data of the user who starts it.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // The folder comes before the journal, whose database is created in it. Assigning _local also
    // removes the previous row's folder, which is possible because cleanup() has closed the old
    // journal by then. Capabilities begin without upload folders; a test that needs them sets its
    // own before propagate().
    void init()
    {
        _fx = std::make_unique<ServerFixture<>>();
        QVERIFY(_fx->start());
        _fx->account->setCapabilities(capabilities(false));
        _local = std::make_unique<QTemporaryDir>();
        _journal = std::make_unique<SyncJournalDb>(_local->filePath(QStringLiteral(".sync_test.db")));
        _remoteRoot = QStringLiteral("/");
        _chunkSize = 100000;
    }

    // _local is left to the next init() or to the destructor. The journal has to be gone by then,
    // since its database would otherwise be deleted while open.
    void cleanup()
    {
        _journal.reset();
        _fx.reset();
    }

    // One PUT: the If-Match rules, the checksum, the server's answer in the journal.
    void testSinglePut_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<QByteArray>("etag"); // "current": the server's etag
        QTest::addColumn<bool>("deleteExisting");
        QTest::addColumn<QByteArray>("ifMatch"); // "current": the quoted server etag
        QTest::addColumn<int>("status");

        // The item carries the server's current etag in this row too, so the missing If-Match
        // follows from the instruction and not from a missing etag. The server already holds an
        // f.txt here, and the unconditional PUT replaces it.
        QTest::newRow("new file: no If-Match") << int(TRELM_INSTRUCTION_NEW) << QByteArray("current") << false << QByteArray() << int(SyncFileItem::Success);
        QTest::newRow("changed file: If-Match") << int(TRELM_INSTRUCTION_SYNC) << QByteArray("current") << false << QByteArray("current") << int(SyncFileItem::Success);
        QTest::newRow("stale etag: 412, soft") << int(TRELM_INSTRUCTION_SYNC) << QByteArray("old") << false << QByteArray("\"old\"") << int(SyncFileItem::SoftError);
        QTest::newRow("empty_etag: no If-Match") << int(TRELM_INSTRUCTION_SYNC) << QByteArray("empty_etag") << false << QByteArray() << int(SyncFileItem::Success);
        // The old item is removed by a DELETE before the PUT, so there is no version left for an
        // If-Match to name.
        QTest::newRow("type change: delete first, no If-Match") << int(TRELM_INSTRUCTION_TYPE_CHANGE) << QByteArray("current") << true << QByteArray() << int(SyncFileItem::Success);
    }
    void testSinglePut()
    {
        QFETCH(int, instruction);
        QFETCH(QByteArray, etag);
        QFETCH(bool, deleteExisting);
        QFETCH(QByteArray, ifMatch);
        QFETCH(int, status);

        QVERIFY(_fx->writeFile(serverItem(QStringLiteral("f.txt")), "old content"));
        const QByteArray serverEtag = _fx->server.etag(serverItem(QStringLiteral("f.txt")));
        const QByteArray content = pattern(1000);
        QVERIFY(writeLocal(QStringLiteral("f.txt"), content));
        auto it = item(QStringLiteral("f.txt"), SyncInstructions(instruction));
        // The real etag exists only once the server file has been written, so the rows cannot
        // contain it and use the word "current" instead. The values "old" and "empty_etag" go into
        // the item as they are.
        it->_etag = etag == "current" ? serverEtag : etag;
        _fx->server.clearRequests();

        const Run run = propagate({it});
        QCOMPARE(int(it->_status), status);
        const auto puts = requests("PUT");
        QCOMPARE(puts.size(), 1);
        // Etags are held without quotes, both by the server fixture and in the item, while the
        // header needs them quoted. This is why quotes are added around serverEtag here and why
        // the stale row spells out "\"old\"".
        QCOMPARE(puts.first().header("If-Match"), ifMatch == "current" ? '"' + serverEtag + '"' : ifMatch);
        QCOMPARE(requests("DELETE").size(), deleteExisting ? 1 : 0);
        if (status == SyncFileItem::Success) {
            QCOMPARE(serverContent(QStringLiteral("f.txt")), content);
            QCOMPARE(puts.first().header("TW-Total-Length"), QByteArray("1000"));
            QCOMPARE(puts.first().header("TW-Chunked"), QByteArray());
            QCOMPARE(puts.first().header("TW-Checksum"),
                "SHA1:" + QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex());
            QCOMPARE(puts.first().header("X-TW-Mtime"), QByteArray::number(_fileTime));
            const SyncJournalFileRecord rec = record(QStringLiteral("f.txt"));
            // The server's etag is read again after the upload, since the PUT has changed it. The
            // journal must hold this new one; with the etag that was sent, the next sync would
            // take the user's own upload for a change on the server.
            QCOMPARE(rec._etag, _fx->server.etag(serverItem(QStringLiteral("f.txt"))));
            QCOMPARE(rec._fileId, _fx->server.fileId(serverItem(QStringLiteral("f.txt"))));
            QCOMPARE(rec._modtime, _fileTime);
            QVERIFY(!_journal->getUploadInfo(QStringLiteral("f.txt"))._valid);
        } else {
            // The server's version is looked at again; nothing was written over it.
            QCOMPARE(serverContent(QStringLiteral("f.txt")), QByteArray("old content"));
            QVERIFY(run.anotherSyncNeeded);
            QVERIFY(!record(QStringLiteral("f.txt")).isValid());
        }
    }

    // A file still being written waits for the next run; one dated in the future goes.
    void testMinimumFileAge_data()
    {
        QTest::addColumn<qint64>("ageSecs");
        QTest::addColumn<bool>("uploaded");
        QTest::newRow("written a moment ago") << qint64(0) << false;
        QTest::newRow("dated 20 s ahead") << qint64(-20) << true;
        QTest::newRow("an hour old") << qint64(3600) << true;
    }
    void testMinimumFileAge()
    {
        QFETCH(qint64, ageSecs);
        QFETCH(bool, uploaded);
        // The age is subtracted from the present, so -20 gives a time 20 seconds ahead. Such a
        // file has a negative age, and this row makes sure that it is not mistaken for one that is
        // too young; it would otherwise wait until its date had passed.
        QVERIFY(writeLocal(QStringLiteral("w.txt"), "fresh", QDateTime::currentSecsSinceEpoch() - ageSecs));
        auto it = item(QStringLiteral("w.txt"));
        const Run run = propagate({it});
        QCOMPARE(requests("PUT").size(), uploaded ? 1 : 0);
        QCOMPARE(it->_status, uploaded ? SyncFileItem::Success : SyncFileItem::SoftError);
        if (!uploaded) {
            QCOMPARE(it->_errorString, QStringLiteral("Local file changed during sync."));
            QVERIFY(run.anotherSyncNeeded);
        }
    }

    // Another file moved onto the name after discovery, even of the same size and time, is not
    // the one discovery decided to send (it may be a placeholder, whose bytes are not its file's):
    // it waits for the next run. The same file written again in place still goes.
    void testFileReplacedBeforeUpload_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("another file moved onto the name") << true;
        QTest::newRow("the file written again in place") << false;
    }
    void testFileReplacedBeforeUpload()
    {
        QFETCH(bool, replaced);
        QVERIFY(writeLocal(QStringLiteral("f.txt"), "seen by discovery"));
        auto it = item(QStringLiteral("f.txt"));
        // Records which file discovery saw. With the inode in the item the upload can tell a
        // different file under the same name from the same file with new bytes.
        QVERIFY(FileSystem::getInode(_local->filePath(QStringLiteral("f.txt")), &it->_inode));
        // Both texts are 17 bytes long, and writeLocal() gives both files the same time. Size and
        // time therefore cannot reveal the exchange, and the inode alone is left to do it.
        const QByteArray other = "a second file, 17";
        QCOMPARE(other.size(), it->_size);
        if (replaced) {
            QVERIFY(writeLocal(QStringLiteral("other.txt"), other));
            // std::rename() replaces an existing target on POSIX systems, whereas QFile::rename()
            // refuses to. Afterwards the name f.txt belongs to the inode of other.txt.
            QCOMPARE(std::rename(QFile::encodeName(_local->filePath(QStringLiteral("other.txt"))).constData(),
                         QFile::encodeName(_local->filePath(QStringLiteral("f.txt"))).constData()),
                0);
        } else {
            // Truncates and refills the same file, so the inode stays the one in the item. The new
            // bytes are sent, although they are not those present at discovery.
            QVERIFY(writeLocal(QStringLiteral("f.txt"), other));
        }
        const Run run = propagate({ it });
        QCOMPARE(requests("PUT").size(), replaced ? 0 : 1);
        if (replaced) {
            QCOMPARE(it->_status, SyncFileItem::SoftError);
            QCOMPARE(it->_errorString, QStringLiteral("Local file changed during syncing. It will be resumed."));
            QVERIFY(run.anotherSyncNeeded);
            QVERIFY(!record(QStringLiteral("f.txt")).isValid());
        } else {
            QCOMPARE(it->_status, SyncFileItem::Success);
            QCOMPARE(serverContent(QStringLiteral("f.txt")), other);
        }
    }

    // A file removed after discovery, also with its folder made a file, is reported gone and tried again next run.
    void testFileRemovedBeforeUpload_data()
    {
        QTest::addColumn<bool>("folderMadeAFile");
        QTest::newRow("file removed") << false;
        QTest::newRow("its folder made a file") << true;
    }
    void testFileRemovedBeforeUpload()
    {
        QFETCH(bool, folderMadeAFile);
        QVERIFY(QDir(_local->path()).mkdir(QStringLiteral("D")));
        QVERIFY(writeLocal(QStringLiteral("D/gone.txt"), "gone"));
        // Made while the file still exists, so the item has a proper size and time. The removal
        // that follows is then news to the upload.
        auto it = item(QStringLiteral("D/gone.txt"));
        QVERIFY(QDir(_local->filePath(QStringLiteral("D"))).removeRecursively());
        // With D a plain file, looking up D/gone.txt fails because a part of the path is not a
        // folder, a different system error from "no such file". Both have to lead to the same
        // message.
        if (folderMadeAFile)
            QVERIFY(writeLocal(QStringLiteral("D"), "a file now"));
        propagate({ it });
        QCOMPARE(requests("PUT").size(), 0);
        QCOMPARE(it->_status, SyncFileItem::SoftError);
        QCOMPARE(it->_errorString, QStringLiteral("File Removed (start upload) %1").arg(_local->filePath(QStringLiteral("D/gone.txt"))));
    }

    // A file cut short while its body goes up, in one PUT or in a chunk of an upload folder:
    // the item ends softly, the run goes on to the next one and asks for another, which sends
    // what the file holds then.
    void testFileShrinksWhileItGoesUp_data()
    {
        QTest::addColumn<bool>("uploadFolder");
        QTest::newRow("one PUT") << false;
        QTest::newRow("a chunk of an upload folder") << true;
    }
    void testFileShrinksWhileItGoesUp()
    {
        QFETCH(bool, uploadFolder);
        _fx->account->setCapabilities(capabilities(uploadFolder));
        // The file has 3 MiB. Chunks of 1 MiB put the cut inside the body of a chunk, while a
        // limit of 8 MiB lets the whole file go in one PUT.
        _chunkSize = uploadFolder ? 1024 * 1024 : 8 * 1024 * 1024;
        const QByteArray content = pattern(3 * 1024 * 1024);
        QVERIFY(writeLocal(QStringLiteral("cut.bin"), content));
        QVERIFY(writeLocal(QStringLiteral("after.txt"), "after"));
        const auto cut = item(QStringLiteral("cut.bin")), after = item(QStringLiteral("after.txt"));
        bool wasCut = false;
        const Run run = propagate({ cut, after }, [&wasCut, this](TarnwickPropagator &p) {
            // Held to 64 KiB a second, so that the cut comes while the body is on its way.
            p._uploadLimit = 64 * 1024;
            // The limit was changed after the propagator had been built, so the bandwidth manager
            // is made to look at it now and not at some later tick of its timer. At 64 KiB a
            // second the full 3 MiB would need 48 seconds, which leaves ample time to cut the
            // file.
            p._bandwidthManager.switchingTimerExpired();
            // Cuts the file to exactly the number of bytes reported as sent, so the next read
            // finds the end. wasCut takes the result of resize(): a failed attempt is repeated at
            // the next progress signal, and after a successful one the file is left alone. Reports
            // of 0 bytes are passed over, so something remains for the second run.
            connect(&p, &TarnwickPropagator::progress, &p, [&wasCut, this](const SyncFileItem &item, qint64 bytes) {
                // What went out was read: the file ends before the next read.
                if (!wasCut && item._file == QLatin1String("cut.bin") && bytes > 0)
                    wasCut = QFile(_local->filePath(QStringLiteral("cut.bin"))).resize(bytes);
            });
        });
        // If no progress signal had led to a cut, the checks below would say nothing about a
        // shrinking file.
        QVERIFY(wasCut);
        QCOMPARE(run.status, SyncFileItem::SoftError);
        QCOMPARE(cut->_status, SyncFileItem::SoftError);
        QCOMPARE(cut->_errorString, QStringLiteral("Local file changed during sync."));
        QVERIFY(run.anotherSyncNeeded);
        QCOMPARE(after->_status, SyncFileItem::Success);
        // Asks for existence, because serverContent() would return an empty array for an empty
        // file too. Neither a shortened nor an empty cut.bin may appear on the server.
        QVERIFY(!QFileInfo::exists(_fx->server.localPath(serverItem(QStringLiteral("cut.bin")))));
        QVERIFY(!record(QStringLiteral("cut.bin")).isValid());

        // Kept open until the time has been set, since setFileTime() works only on an open file.
        // The cut moved the file's time to the present, which would make the second run hold it
        // back as too young.
        QFile cutFile(_local->filePath(QStringLiteral("cut.bin")));
        QVERIFY(cutFile.open(QIODevice::ReadOnly));
        const QByteArray left = cutFile.readAll();
        QVERIFY(!left.isEmpty() && left.size() < content.size());
        // The next run comes later: the file is past the age an upload waits for.
        QVERIFY(cutFile.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-60), QFileDevice::FileModificationTime));
        const auto again = item(QStringLiteral("cut.bin"));
        propagate({ again });
        QCOMPARE(again->_status, SyncFileItem::Success);
        QCOMPARE(serverContent(QStringLiteral("cut.bin")), left);
    }

    // A 507 lowers the folder's known quota below the file; later uploads of that size are refused unsent.
    void testQuotaBookkeeping()
    {
        // The server allows 160000 bytes. a (200000) is sent and answered with 507, and the known
        // quota becomes 199999, one byte less than a. b (150000) fits and goes up, leaving 49999.
        // c (200000) is above that and is refused without a request. The outcome depends on this
        // order of the items.
        QVERIFY(writeLocal(QStringLiteral("a.bin"), pattern(200000)));
        QVERIFY(writeLocal(QStringLiteral("b.bin"), pattern(150000)));
        QVERIFY(writeLocal(QStringLiteral("c.bin"), pattern(200000)));
        _fx->server.setUserQuota(ServerFixture<>::user, 160000);
        _chunkSize = 1000000; // single PUTs
        const auto a = item(QStringLiteral("a.bin")), b = item(QStringLiteral("b.bin")), c = item(QStringLiteral("c.bin"));
        int storageSignals = 0;
        const Run run = propagate({a, b, c}, [&storageSignals](TarnwickPropagator &p) {
            QObject::connect(&p, &TarnwickPropagator::insufficientRemoteStorage, &p, [&storageSignals] { ++storageSignals; });
        });
        QCOMPARE(a->_status, SyncFileItem::DetailError);
        QCOMPARE(a->_errorString, QStringLiteral("Upload of %1 exceeds the quota for the folder").arg(Utility::octetsToString(200000)));
        QCOMPARE(b->_status, SyncFileItem::Success);
        QCOMPARE(c->_status, SyncFileItem::DetailError);
        // No PUT for c reaches the server, as the list of targets below shows. The client sets the
        // 507 itself, so the refusal looks the same to the user as a's.
        QCOMPARE(c->_httpStatusCode, quint16(507));
        QCOMPARE(storageSignals, 2);
        // 199999 after a's refusal, less b's bytes after its upload.
        QCOMPARE(run.remainingQuota.value(QStringLiteral(".")), qint64(199999 - 150000));
        QStringList putTargets;
        for (const auto &r : requests("PUT"))
            putTargets.append(targetPath(r).section(QLatin1Char('/'), -1));
        QCOMPARE(putTargets, (QStringList{QStringLiteral("a.bin"), QStringLiteral("b.bin")}));
    }

    // Old-style chunks: names, the last one alone, and the resume point after a failed chunk.
    void testOldStyleChunksResume()
    {
        // With chunks of 100000 this makes three, of 100000, 100000 and 50000 bytes, numbered from
        // 0. The names end in the number of chunks and the chunk's own number, so the first ends
        // in -3-0.
        const QByteArray content = pattern(250000);
        QVERIFY(writeLocal(QStringLiteral("big.bin"), content));
        // Chunk 0 goes through, chunk 1 fails.
        failRequests("PUT", QStringLiteral("/remote.php/dav/files/alice/big.bin-chunking-*"), 500, 1);
        auto first = item(QStringLiteral("big.bin"));
        propagate({first});
        QCOMPARE(first->_status, SyncFileItem::NormalError);
        const auto info = _journal->getUploadInfo(QStringLiteral("big.bin"));
        QVERIFY(info._valid);
        // The number of the first chunk still to be sent: chunk 0 arrived, chunk 1 did not.
        QCOMPARE(info._chunk, 1);
        QVERIFY(info._transferid != 0);
        const auto firstPuts = requests("PUT");
        QVERIFY(!firstPuts.isEmpty());
        // The number in the chunk names is the journal's transfer id combined with the chunk size
        // by exclusive or. Chunks cut at another size therefore get another number and are not put
        // together with these.
        const uint wireId = info._transferid ^ uint(_chunkSize);
        QCOMPARE(targetPath(firstPuts.first()), QStringLiteral("/remote.php/dav/files/alice/big.bin-chunking-%1-3-0").arg(wireId));
        QCOMPARE(firstPuts.first().header("TW-Chunked"), QByteArray("1"));

        // The scripted refusal was for one request and is used up, so the second run meets a
        // server that answers normally. Clearing the log leaves only the resumed chunks to
        // compare.
        _fx->server.clearRequests();
        auto second = item(QStringLiteral("big.bin"));
        propagate({second});
        QCOMPARE(second->_status, SyncFileItem::Success);
        QStringList targets;
        for (const auto &r : requests("PUT"))
            targets.append(targetPath(r).section(QLatin1Char('/'), -1));
        // Resumed at chunk 1 with the same transfer number; the last chunk carries the checksum.
        QCOMPARE(targets, (QStringList{QStringLiteral("big.bin-chunking-%1-3-1").arg(wireId),
                              QStringLiteral("big.bin-chunking-%1-3-2").arg(wireId)}));
        QVERIFY(requests("PUT").last().header("TW-Checksum").startsWith("SHA1:"));
        QCOMPARE(serverContent(QStringLiteral("big.bin")), content);
        QCOMPARE(record(QStringLiteral("big.bin"))._etag, _fx->server.etag(serverItem(QStringLiteral("big.bin"))));
        QVERIFY(!_journal->getUploadInfo(QStringLiteral("big.bin"))._valid);
    }

    // Upload folders: five-digit chunk names, their offsets, the MOVE of .file and its headers.
    void testUploadFolder()
    {
        _fx->account->setCapabilities(capabilities(true));
        const QByteArray content = pattern(250000);
        QVERIFY(writeLocal(QStringLiteral("ng.bin"), content));
        QVERIFY(_fx->writeFile(serverItem(QStringLiteral("ng.bin")), "older"));
        auto it = item(QStringLiteral("ng.bin"), TRELM_INSTRUCTION_SYNC);
        const QByteArray oldEtag = _fx->server.etag(serverItem(QStringLiteral("ng.bin")));
        it->_etag = oldEtag;
        propagate({it});
        QCOMPARE(it->_status, SyncFileItem::Success);
        QCOMPARE(serverContent(QStringLiteral("ng.bin")), content);
        // The assembling MOVE has also done away with the upload folder; nothing of it stays
        // behind on the server.
        QCOMPARE(_fx->server.uploadFolderCount(), 0);

        const auto mkcols = requests("MKCOL");
        QCOMPARE(mkcols.size(), 1);
        const QString folder = targetPath(mkcols.first());
        QVERIFY2(folder.startsWith(QStringLiteral("/remote.php/dav/uploads/alice/")), qPrintable(folder));
        QCOMPARE(mkcols.first().header("TW-Total-Length"), QByteArray("250000"));
        QStringList chunks, offsets;
        for (const auto &r : requests("PUT")) {
            // Cutting off the MKCOL's path leaves "/00001" and so on. The comparison thus also
            // shows that the chunks went into the folder that was created, and that numbering
            // starts at 1 here, not at 0 as with old-style chunks.
            chunks.append(targetPath(r).mid(folder.size()));
            offsets.append(QString::fromLatin1(r.header("TW-Chunk-Offset")));
            QCOMPARE(r.header("Destination"), _fx->account->davUrl().toString().toUtf8() + "ng.bin");
            // A chunk is a new file in the upload folder, so the etag of the destination would be
            // the wrong condition for it. The check on the old version is made once, by the MOVE.
            QCOMPARE(r.header("If-Match"), QByteArray());
        }
        QCOMPARE(chunks, (QStringList{QStringLiteral("/00001"), QStringLiteral("/00002"), QStringLiteral("/00003")}));
        QCOMPARE(offsets, (QStringList{QStringLiteral("0"), QStringLiteral("100000"), QStringLiteral("200000")}));
        const auto moves = requests("MOVE");
        QCOMPARE(moves.size(), 1);
        QCOMPARE(targetPath(moves.first()), folder + QStringLiteral("/.file"));
        QCOMPARE(moves.first().header("TW-Total-Length"), QByteArray("250000"));
        QCOMPARE(moves.first().header("If-Match"), QByteArray());
        // The etag condition names the destination.
        QCOMPARE(moves.first().header("If"), "</remote.php/dav/files/alice/ng.bin> ([\"" + oldEtag + "\"])");
        QCOMPARE(record(QStringLiteral("ng.bin"))._fileId, _fx->server.fileId(serverItem(QStringLiteral("ng.bin"))));
    }

    // The upload folder, its chunks and its MOVE keep the user id as one encoded path segment.
    void testUploadFolderUnderAnEncodedUserId()
    {
        _fx->account->setCapabilities(capabilities(true));
        // Slash, space, question mark and hash would each break or split a URL if they went in as
        // they are, and the ë needs its UTF-8 bytes encoded. A raw slash would make two path
        // segments of one user id.
        _fx->account->setDavUser(QString::fromUtf8("team/zo\xc3\xab ?#"));
        QVERIFY(writeLocal(QStringLiteral("ng.bin"), pattern(150000)));
        // The server knows no such user: its upload folder answers as it would for one.
        for (const QByteArray method : { "MKCOL", "PUT", "MOVE" }) {
            ScriptedReply reply = scripted(method, QStringLiteral("/remote.php/dav/uploads/*"), 201, {},
                { { "ETag", "\"e1\"" }, { "TW-FileId", "00000001oc" } });
            // A count of -1 keeps the reply in use, since 150000 bytes in chunks of 100000 need
            // two PUTs. The ETag and file id in it let the MOVE pass as a complete answer.
            reply.count = -1;
            _fx->server.addScriptedReply(reply);
        }
        propagate({ item(QStringLiteral("ng.bin")) });

        QStringList targets;
        // Compares the raw targets, since targetPath() would turn %2F back into a slash and hide
        // the difference this test is about.
        for (const LoggedRequest &r : _fx->server.requests()) {
            if (r.target.startsWith("/remote.php/dav/uploads/"))
                targets << QString::fromUtf8(r.method + ' ' + r.target);
        }
        QVERIFY(!targets.isEmpty());
        const QString folder = targets.first().mid(targets.first().indexOf(QLatin1Char('/')));
        QVERIFY2(QRegularExpression(QStringLiteral("^/remote\\.php/dav/uploads/team%2Fzo%C3%AB%20%3F%23/\\d+$"))
                     .match(folder)
                     .hasMatch(),
            qPrintable(folder));
        QCOMPARE(targets,
            (QStringList { "MKCOL " + folder, "PUT " + folder + "/00001", "PUT " + folder + "/00002",
                "MOVE " + folder + "/.file" }));
    }

    // Resume after a gap: chunks past it are deleted first, the upload goes on after the run without gap.
    void testUploadFolderResumeWithGap()
    {
        _fx->account->setCapabilities(capabilities(true));
        // Four chunks, the last of 50000 bytes. The first two are stored and the third is refused,
        // so 00001 and 00002 are on the server when the first run ends.
        const QByteArray content = pattern(350000);
        QVERIFY(writeLocal(QStringLiteral("r.bin"), content));
        failRequests("PUT", QStringLiteral("/remote.php/dav/uploads/alice/*"), 500, 2);
        auto first = item(QStringLiteral("r.bin"));
        propagate({first});
        QCOMPARE(first->_status, SyncFileItem::NormalError);
        const auto info = _journal->getUploadInfo(QStringLiteral("r.bin"));
        QVERIFY(info._valid);
        const QString folder = QStringLiteral("/remote.php/dav/uploads/alice/%1").arg(info._transferid);

        // A surplus chunk after the gap, as an interrupted run may leave.
        auto *surplus = new SimpleNetworkJob(_fx->account);
        QSignalSpy putDone(surplus, &SimpleNetworkJob::finishedSignal);
        QNetworkRequest req;
        // As a child of the job the buffer lives as long as the job that reads from it.
        auto *body = new QBuffer(surplus);
        body->setData(pattern(100000));
        body->open(QIODevice::ReadOnly);
        surplus->startRequest("PUT", _fx->at(folder + QStringLiteral("/00004")), req, body);
        QVERIFY(putDone.wait(30000));

        _fx->server.clearRequests();
        auto second = item(QStringLiteral("r.bin"));
        propagate({second});
        QCOMPARE(second->_status, SyncFileItem::Success);
        QCOMPARE(serverContent(QStringLiteral("r.bin")), content);
        // The folder from the first run is used again, so there is no MKCOL; one PROPFIND lists
        // what is in it. Chunks 1 and 2 make up 200000 bytes without a gap, and sending goes on
        // with 00003 at that offset.
        QCOMPARE(requests("MKCOL").size(), 0);
        QCOMPARE(requests("PROPFIND").size(), 1);
        const auto deletes = requests("DELETE");
        QCOMPARE(deletes.size(), 1);
        QCOMPARE(targetPath(deletes.first()), folder + QStringLiteral("/00004"));
        QStringList chunks;
        for (const auto &r : requests("PUT"))
            chunks.append(targetPath(r).section(QLatin1Char('/'), -1) + QLatin1Char('@') + QString::fromLatin1(r.header("TW-Chunk-Offset")));
        QCOMPARE(chunks, (QStringList{QStringLiteral("00003@200000"), QStringLiteral("00004@300000")}));
    }

    // A chunk refused before the file's checksum is known: the failure waits for it, so that the upload info
    // keeps it and the next run resumes rather than starting over.
    void testUploadFolderFailureKeepsLateChecksum()
    {
        _fx->account->setCapabilities(capabilities(true));
        // Six chunks of 8 MB for the 48 MB file. The first is refused at once, while the checksum
        // is still being worked out.
        _chunkSize = 8 * 1000 * 1000;
        // Large enough that hashing it takes far longer than the refusal of its first chunk.
        const QByteArray content = pattern(48 * 1000 * 1000);
        QVERIFY(writeLocal(QStringLiteral("late-sum.bin"), content));
        failRequests("PUT", QStringLiteral("/remote.php/dav/uploads/alice/*"), 500, 0);
        auto first = item(QStringLiteral("late-sum.bin"));
        propagate({first});
        QCOMPARE(first->_status, SyncFileItem::NormalError);
        const auto info = _journal->getUploadInfo(QStringLiteral("late-sum.bin"));
        QVERIFY(info._valid);
        // The next run compares this checksum with that of the local file before it resumes. Had
        // the failure been recorded without it, there would be nothing to compare and the upload
        // would begin again.
        QCOMPARE(info._contentChecksum, "SHA1:" + QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex());

        _fx->server.clearRequests();
        auto second = item(QStringLiteral("late-sum.bin"));
        propagate({second});
        QCOMPARE(second->_status, SyncFileItem::Success);
        QCOMPARE(serverContent(QStringLiteral("late-sum.bin")), content);
        QCOMPARE(requests("MKCOL").size(), 0);
        QCOMPARE(requests("PROPFIND").size(), 1);
    }

    // Resume only the same content: a file changed behind equal time and size starts a new upload.
    void testUploadFolderNoResumeOfOtherContent()
    {
        _fx->account->setCapabilities(capabilities(true));
        QVERIFY(writeLocal(QStringLiteral("c.bin"), pattern(250000, 'a')));
        failRequests("PUT", QStringLiteral("/remote.php/dav/uploads/alice/*"), 500, 1);
        auto first = item(QStringLiteral("c.bin"));
        propagate({first});
        QCOMPARE(first->_status, SyncFileItem::NormalError);
        const uint oldId = _journal->getUploadInfo(QStringLiteral("c.bin"))._transferid;

        // The seed 'b' changes every byte, but the size is the same and writeLocal() sets the same
        // time. Only the checksum stored with the upload info tells the two versions apart.
        const QByteArray changed = pattern(250000, 'b');
        QVERIFY(writeLocal(QStringLiteral("c.bin"), changed));
        _fx->server.clearRequests();
        auto second = item(QStringLiteral("c.bin"));
        propagate({second});
        QCOMPARE(second->_status, SyncFileItem::Success);
        QCOMPARE(serverContent(QStringLiteral("c.bin")), changed);
        // The mismatch is found from the journal and the local file alone, so the old folder is
        // not even listed.
        QCOMPARE(requests("PROPFIND").size(), 0);
        QCOMPARE(requests("MKCOL").size(), 1);
        QVERIFY(!targetPath(requests("MKCOL").first()).endsWith(QString::number(oldId)));
        // The old upload folder is removed by a request of its own, which may still be on its way
        // when the run reports that it has finished. Hence the wait instead of a direct
        // comparison.
        QVERIFY(waitUntil([this] { return _fx->server.uploadFolderCount() == 0; }));
    }

    // A file that changes while its last chunk is on its way is not assembled from chunks of two versions.
    void testUploadFolderChangeBeforeAssembly()
    {
        _fx->account->setCapabilities(capabilities(true));
        QVERIFY(writeLocal(QStringLiteral("late.bin"), pattern(150000)));
        // Two chunks for 150000 bytes, each with its own scripted reply: the first is answered at
        // once, the second after 1500 ms. The change at 700 ms is meant to fall into that pause,
        // when the chunks have been read but not yet assembled.
        ScriptedReply pass;
        pass.method = "PUT";
        pass.path = QStringLiteral("/remote.php/dav/uploads/alice/*");
        _fx->server.addScriptedReply(pass);
        ScriptedReply slowLast = pass;
        slowLast.delayMs = 1500;
        _fx->server.addScriptedReply(slowLast);
        auto it = item(QStringLiteral("late.bin"));
        const QString path = _local->filePath(QStringLiteral("late.bin"));
        // Only the time changes, by 10 seconds, and the file still counts as almost an hour old.
        // So it is the difference from the item's time that stops the upload, not the minimum age.
        // With &p as context, the timer's call is dropped if the propagator is gone first.
        const Run run = propagate({it}, [&](TarnwickPropagator &p) {
            QTimer::singleShot(700, &p, [&] { FileSystem::setModTime(path, _fileTime + 10); });
        });
        QCOMPARE(it->_status, SyncFileItem::SoftError);
        QCOMPARE(it->_errorString, QStringLiteral("Local file changed during sync."));
        QVERIFY(run.anotherSyncNeeded);
        // Both chunks were accepted; the stop comes after them and before the MOVE. That is the
        // last moment at which it can still protect the file on the server.
        QCOMPARE(requests("PUT").size(), 2);
        QCOMPARE(requests("MOVE").size(), 0);
        QVERIFY(serverContent(QStringLiteral("late.bin")).isEmpty());
    }

    // The chunk size follows the measured speed, between the bounds.
    void testChunkSizeAdaptation_data()
    {
        QTest::addColumn<qint64>("current");
        QTest::addColumn<qint64>("elapsed"); // t, already one more than measured
        QTest::addColumn<qint64>("min");
        QTest::addColumn<qint64>("max");
        QTest::addColumn<qint64>("expected");
        // The size that would take the target time at the measured speed is averaged with the
        // current one: 10000000 * 60000 / 5000 = 120000000, and (120000000 + 10000000) / 2 =
        // 65000000. With 5001 the first step gives 119976004 in whole numbers, and the mean is
        // 64988002.
        QTest::newRow("4999 ms") << qint64(10000000) << qint64(5000) << qint64(5000000) << qint64(5000000000) << qint64(65000000);
        QTest::newRow("5000 ms") << qint64(10000000) << qint64(5001) << qint64(5000000) << qint64(5000000000) << qint64(64988002);
        // At 600000 ms the target time allows 1000000 bytes, and the mean with 10000000 is
        // 5500000. The bounds are applied after averaging: raising 1000000 to the minimum first
        // would have given 7500000.
        QTest::newRow("slow: minimum") << qint64(10000000) << qint64(600000) << qint64(5000000) << qint64(5000000000) << qint64(5500000);
        QTest::newRow("fast: maximum") << qint64(10000000) << qint64(1) << qint64(5000000) << qint64(50000000) << qint64(50000000);
        // The maximum is applied first and the minimum last: 65000000 is lowered to 1000000 and
        // then raised to 9000000.
        QTest::newRow("crossed bounds: the lower wins") << qint64(10000000) << qint64(5000) << qint64(9000000) << qint64(1000000) << qint64(9000000);
    }
    void testChunkSizeAdaptation()
    {
        QFETCH(qint64, current);
        QFETCH(qint64, elapsed);
        QFETCH(qint64, min);
        QFETCH(qint64, max);
        QFETCH(qint64, expected);
        QCOMPARE(PropagateUploadFileNG::adaptedChunkSize(current, 10000000, elapsed, 60000, min, max), expected);
    }

    // What the assembling MOVE may answer.
    void testMoveAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("dropFileId");
        QTest::addColumn<bool>("async");
        QTest::addColumn<int>("itemStatus");
        QTest::addColumn<QString>("message");
        // A status of 0 in these rows leaves the answer to the server, so the MOVE really takes
        // place; the other columns change just one thing about it.
        QTest::newRow("201") << 0 << false << false << int(SyncFileItem::Success) << QString();
        QTest::newRow("201 without file id") << 0 << true << false << int(SyncFileItem::NormalError) << QStringLiteral("Missing File ID from server");
        QTest::newRow("202 and a poll") << 0 << false << true << int(SyncFileItem::Success) << QString();
        // 200 is a success in HTTP, but the assembling MOVE has to answer 201, or 202 with a poll.
        // Taking any 2xx for success would fail this row.
        QTest::newRow("200: unexpected") << 200 << false << false << int(SyncFileItem::NormalError) << QStringLiteral("Unexpected return code from server (200)");
    }
    void testMoveAnswers()
    {
        QFETCH(int, status);
        QFETCH(bool, dropFileId);
        QFETCH(bool, async);
        QFETCH(int, itemStatus);
        QFETCH(QString, message);
        _fx->account->setCapabilities(capabilities(true));
        QVERIFY(writeLocal(QStringLiteral("m.bin"), pattern(150000)));
        // The plain row and the poll row need no script. When only the file id is dropped, the
        // status stays 0 and the header is overridden with an empty value.
        if (status || dropFileId) {
            ScriptedReply reply;
            reply.method = "MOVE";
            reply.path = QStringLiteral("/remote.php/dav/uploads/*");
            reply.status = status;
            if (dropFileId)
                reply.headers.append({"TW-FileID", QByteArray()});
            _fx->server.addScriptedReply(reply);
        }
        if (async) {
            AsyncUploads a;
            a.enabled = true;
            // The first poll already brings the final answer, so exactly one GET is expected
            // further down.
            a.pendingPolls = 0;
            _fx->server.setAsyncUploads(a);
        }
        auto it = item(QStringLiteral("m.bin"));
        propagate({it});
        QCOMPARE(int(it->_status), itemStatus);
        QCOMPARE(it->_errorString, message);
        if (itemStatus == SyncFileItem::Success) {
            QCOMPARE(record(QStringLiteral("m.bin"))._fileId, _fx->server.fileId(serverItem(QStringLiteral("m.bin"))));
            // A poll is noted in the journal so that it can be taken up again after a restart.
            // Once it has been answered the note must be gone, or the next start would ask again.
            QVERIFY(_journal->getPollInfos().isEmpty());
            QCOMPARE(requests("GET").size(), async ? 1 : 0);
        }
    }

    // Listed failures in a row clear the resume data on the fourth; the next attempt is a new upload.
    void testResetAfterFourthListedFailure()
    {
        _fx->account->setCapabilities(capabilities(true, {500}));
        QVERIFY(writeLocal(QStringLiteral("x.bin"), pattern(250000)));
        uint firstId = 0;
        for (int attempt = 1; attempt <= 4; ++attempt) {
            // Added anew for each attempt, as it covers one request. The first chunk is refused
            // every time, so the count rises although nothing was uploaded in between.
            failRequests("PUT", QStringLiteral("/remote.php/dav/uploads/alice/*"), 500);
            auto it = item(QStringLiteral("x.bin"));
            propagate({it});
            QCOMPARE(it->_status, SyncFileItem::NormalError);
            const auto info = _journal->getUploadInfo(QStringLiteral("x.bin"));
            if (attempt < 4) {
                QVERIFY(info._valid);
                // The count goes 1, 2, 3 under the same transfer id, which shows that these
                // attempts resume the first upload. At the fourth failure the whole entry is
                // cleared, not just the count.
                QCOMPARE(info._errorCount, attempt);
                if (!firstId)
                    firstId = info._transferid;
                QCOMPARE(info._transferid, firstId);
            } else {
                QVERIFY(!info._valid);
            }
        }
        _fx->server.clearRequests();
        auto it = item(QStringLiteral("x.bin"));
        propagate({it});
        QCOMPARE(it->_status, SyncFileItem::Success);
        QCOMPARE(requests("PROPFIND").size(), 0);
        QCOMPARE(requests("MKCOL").size(), 1);
        // The slash belongs to the comparison: without it a new id that merely ends in the digits
        // of the old one, such as 142 after 42, would look like the same folder.
        QVERIFY(!targetPath(requests("MKCOL").first()).endsWith(QLatin1Char('/') + QString::number(firstId)));
    }

    // The server's exception is in the item when it is reported; some refusals have a meaning of their own.
    void testServerRefusals_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("exception");
        QTest::addColumn<int>("itemStatus");
        QTest::newRow("virus (403)") << 403 << QByteArray("OCA\\Files_Antivirus\\AvirWrapper\\VirusFound") << int(SyncFileItem::NormalError);
        QTest::newRow("invalid path (400)") << 400 << QByteArray("OCA\\DAV\\Connector\\Sabre\\Exception\\InvalidPath") << int(SyncFileItem::FileNameInvalidOnServer);
        QTest::newRow("locked (423)") << 423 << QByteArray("OCA\\DAV\\Connector\\Sabre\\Exception\\FileLocked") << int(SyncFileItem::FileLocked);
    }
    void testServerRefusals()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, exception);
        QFETCH(int, itemStatus);
        QVERIFY(writeLocal(QStringLiteral("v.txt"), "payload"));
        failRequests("PUT", QStringLiteral("/remote.php/dav/files/alice/v.txt"), httpStatus, 0, 1, exception);
        auto it = item(QStringLiteral("v.txt"));
        const Run run = propagate({it});
        QCOMPARE(int(it->_status), itemStatus);
        QCOMPARE(it->_httpStatusCode, quint16(httpStatus));
        // For a locked file the item is reported without the exception's name, although the server
        // sent one; the FileLocked status says it already.
        const QString expectedName = httpStatus == 423 ? QString() : QString::fromLatin1(exception);
        // The list has one entry per report, so this also checks that the item was reported
        // exactly once.
        QCOMPARE(run.exceptionsAtReport, QStringList{expectedName});
        if (itemStatus == SyncFileItem::FileNameInvalidOnServer)
            QCOMPARE(it->_errorString, QStringLiteral("Unable to upload an item with invalid characters"));
    }

    // A token lock is named by the full server path, also for a sync folder below the server root.
    void testTokenLock_data()
    {
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<bool>("itemKnowsLock");
        QTest::addColumn<int>("itemStatus");
        QTest::newRow("PUT with the token") << false << true << int(SyncFileItem::Success);
        QTest::newRow("PUT without it") << false << false << int(SyncFileItem::FileLocked);
        QTest::newRow("MOVE with the token") << true << true << int(SyncFileItem::Success);
        QTest::newRow("MOVE without it") << true << false << int(SyncFileItem::FileLocked);
    }
    void testTokenLock()
    {
        QFETCH(bool, chunked);
        QFETCH(bool, itemKnowsLock);
        QFETCH(int, itemStatus);
        _fx->account->setCapabilities(capabilities(chunked));
        // The spaces in the folder and in the file name add a second difficulty: the lock is
        // matched by path, so the path sent with the token must be encoded the way the server
        // expects it.
        _remoteRoot = QStringLiteral("/Sync Root/");
        const QString file = QStringLiteral("locked file.bin");
        QVERIFY(_fx->writeFile(serverItem(file), "before"));
        ServerLock lock;
        lock.ownerType = 2;
        lock.owner = ServerFixture<>::user;
        lock.token = QStringLiteral("tok-123");
        QVERIFY(_fx->server.setLock(serverItem(file), lock));
        // 150000 bytes are more than one chunk and go through an upload folder; 500 go in one PUT.
        // With an upload folder the lock on the destination is first met by the MOVE, since the
        // chunks are written elsewhere.
        const QByteArray content = pattern(chunked ? 150000 : 500);
        QVERIFY(writeLocal(file, content));
        // The item is a change with the right etag, so the version condition holds in all four
        // rows. Whether the upload is refused then depends on the lock token alone.
        auto it = item(file, TRELM_INSTRUCTION_SYNC);
        it->_etag = _fx->server.etag(serverItem(file));
        if (itemKnowsLock) {
            it->_locked = SyncFileItem::LockStatus::LockedItem;
            it->_lockOwnerType = SyncFileItem::LockOwnerType::TokenLock;
            it->_lockToken = lock.token;
        }
        propagate({it});
        QCOMPARE(int(it->_status), itemStatus);
        QCOMPARE(serverContent(file), itemStatus == SyncFileItem::Success ? content : QByteArray("before"));
    }
};

// Builds a main() with a QCoreApplication and no window system, so the test runs on machines
// without a display. The class is declared in this source file, so the moc output has to be
// included here as well.
QTEST_GUILESS_MAIN(TestUploadJobs)
#include "tst_uploadjobs.moc"
