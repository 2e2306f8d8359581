// File downloads through the real propagator against the test server:
// resume rules, header and body failures that must leave the local file
// alone, checksum validation with the server's recalculation, conflicts, a
// local edit during the download, and the recall file.

#include "childprocess.h"
#include "discoveryphase.h"
#include "filesystem.h"
#include "filesystembase.h"
#include "platform/confinedpath.h"
#include "platform/diskspace.h"
#include "propagatedownload.h"
#include "syncjournaldb.h"
#include "syncscenario.h"
#include "tarnwickpropagator.h"
#include "tarnwickpropagator_p.h"
#include "testfiles.h"
#include "utility.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;

// Makes ScriptedReply usable as a test column: testFailuresLeaveLocalFile_data() stores a whole
// reply in each row and QFETCH copies it out again by type.
Q_DECLARE_METATYPE(TWC::ScriptedReply)

namespace {

// Deterministic filler, so two calls with the same size and seed agree and a shorter result is a
// prefix of a longer one. With seed 'a', byte 1 is 'a' + 7 = 'h' and byte 13 is 'a' + (91 + 1) %
// 23 = 'a' again. The i / 13 term stretches the pattern to a period of 299 bytes; the resume
// offsets used here, 1000 and 4096, are no multiples of it, so a tail joined at the wrong place
// gives different content.
QByteArray bigContent(int size, char seed = 'a')
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(seed + (i * 7 + i / 13) % 23);
    return data;
}

// A file that is missing or cannot be opened reads as empty, the same as a file without content.
// Tests that need to show a file is absent ask QFileInfo::exists instead.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first and replaces existing content. A short write counts as failure;
// the data reaches the disk when `file` closes at the end of the function, so the caller can rely
// on it after the return.
bool writeAll(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// What a test keeps of one sync() call after the propagator is gone. The status stays NoStatus
// when the propagator does not finish in time, so comparing it with Success also catches a hang.
struct Run
{
    SyncFileItem::Status status = SyncFileItem::NoStatus;
    // Shared pointers to the same items the propagator worked on, so their status and error text
    // are the final ones and not those from discovery.
    SyncFileItemVector items;
    bool anotherSyncNeeded = false;

    // Finds an item by its old or its new name; the first match wins. Without a match the pointer
    // is null, so a caller must check it before use.
    SyncFileItemPtr item(const QString &file) const
    {
        for (const auto &item : items) {
            if (item->_file == file || item->destination() == file)
                return item;
        }
        return {};
    }
};

} // namespace

// Qt Test runs the private slots in order and feeds a slot from the one of the same name with
// _data. Each test builds its own SyncScenario, with its own server content, local folder and
// journal. Process-wide state remains in the hooks for disk space and for the last path step; the
// tests that set them also reset them, or later tests would run under them.
class TestPropagateDownloadFile : public QObject
{
    Q_OBJECT

    // Discovery, then the real propagator; `beforePropagation` runs in between, as a user would act.
    static Run sync(SyncScenario &s, const std::function<void(const SyncFileItemVector &)> &beforePropagation = {},
        const std::function<void(TarnwickPropagator &)> &configure = {})
    {
        Run run;
        // As the client runs by default: hidden files, among them partial downloads, stay local.
        s.configurePhase = [](DiscoveryPhase &phase) { phase._ignoreHiddenFiles = true; };
        const auto discovered = s.discover();
        // Kept as pointers, so a change that beforePropagation makes to an item, such as the link
        // set in testDirectDownloadLink(), is seen by the propagator later.
        run.items = discovered.itemPtrs;
        // The window between discovery and propagation: what changes on disk or on the server here
        // is unknown to the items, which still describe the earlier state.
        if (beforePropagation)
            beforePropagation(run.items);
        QSet<QString> bulkExcluded;
        TarnwickPropagator propagator(s.account(), s.localRoot(), QStringLiteral("/"), &s.journal(), bulkExcluded);
        propagator.setSyncOptions(s.options());
        // Runs after setSyncOptions() so that a value set here, such as a download limit, has the
        // last word, and before start() so that connections made here miss no signal.
        if (configure)
            configure(propagator);
        QSignalSpy finished(&propagator, &TarnwickPropagator::finished);
        // Hands over a copy of the vector, so run.items keeps its entries whatever the propagator
        // does with its own list. The items themselves are shared.
        propagator.start(SyncFileItemVector(run.items));
        // wait() runs the event loop that drives the jobs. After 20 seconds without the signal the
        // status is left at NoStatus.
        if (finished.wait(20000))
            run.status = finished.at(0).at(0).value<SyncFileItem::Status>();
        // Copied now because the propagator is a local and does not outlive this function.
        run.anotherSyncNeeded = propagator._anotherSyncNeeded;
        // Finished jobs go with deleteLater and still reach for the propagator: before it goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return run;
    }

    static int countRequests(SyncScenario &s, const QByteArray &method, const QString &path)
    {
        int n = 0;
        const QByteArray target = QUrl::toPercentEncoding(SyncScenario::davPath(path), "/");
        for (const auto &request : s.server().requests()) {
            if (request.method == method && request.target == target)
                ++n;
        }
        return n;
    }

    // Keeps the order of the server's log, so first() and last() tell which request came earlier.
    // The log also holds requests from before the run unless the test calls clearRequests().
    static QList<LoggedRequest> requestsOf(SyncScenario &s, const QByteArray &method)
    {
        QList<LoggedRequest> out;
        for (const auto &request : s.server().requests()) {
            if (request.method == method)
                out << request;
        }
        return out;
    }

    // Base for a scripted answer to the GET of one file. A caller changes only what should
    // deviate; the fields left alone keep their defaults, and testFailuresLeaveLocalFile() reads a
    // status of 0 as "not overridden".
    static ScriptedReply getFault(const QString &path)
    {
        ScriptedReply rule;
        rule.method = "GET";
        rule.path = SyncScenario::davPath(path);
        return rule;
    }

    // Temporary download files left in the sync folder.
    static QStringList temporaries(SyncScenario &s)
    {
        QStringList out;
        for (const QString &entry : s.localTree()) {
            // The marker sits between the file name and the random suffix, as
            // testTemporaryFileName() expects it, so parts left by leaveTemporary() and those made
            // by a run are both found, in subfolders too.
            if (entry.contains(QLatin1String(".~")))
                out << entry;
        }
        return out;
    }

    // A partial download of `path` as an earlier run left it: `bytes` in a temporary file the journal names.
    static QString leaveTemporary(SyncScenario &s, const QString &path, const QByteArray &bytes, const QByteArray &etag)
    {
        // "f.bin" becomes ".f.bin.~1234". The dot goes in front of the whole path, so this works
        // for files directly in the sync root; for "d/f.bin" it would name a hidden folder.
        const QString tmp = QStringLiteral(".%1.~1234").arg(path);
        if (!writeAll(s.localRoot() + tmp, bytes))
            return {};
        // The entry ties the part to a server version: its name is relative to the sync root, and
        // the etag is what a later run compares with the current one before it continues the part.
        SyncJournalDb::DownloadInfo info;
        info._tmpfile = tmp;
        info._etag = etag;
        info._valid = true;
        s.journal().setDownloadInfo(path, info);
        // Commits before the sync under test starts, so the state is that of an earlier run that
        // has ended.
        s.journal().commit(QStringLiteral("test"));
        return tmp;
    }

    // f.bin synced, then a new 20000-byte version on the server; with `resume`, a partial download
    // of it is left as an earlier run would. Answers the new content.
    static QByteArray newServerVersion(SyncScenario &s, bool resume)
    {
        // Order matters: synced() first makes both sides and the journal agree on the old content,
        // then serverFile() changes the server alone. The later mtime makes it a new version.
        s.synced(QStringLiteral("f.bin"), "old local content");
        const QByteArray content = bigContent(20000);
        s.serverFile(QStringLiteral("f.bin"), content, SyncScenario::defaultMtime + 100);
        // Read after the change, so the part belongs to the new version. With the old etag the
        // client would start afresh and the resume cases would not be reached.
        const QByteArray etag = s.server().etag(s.serverItem(QStringLiteral("f.bin")));
        // The first 1000 of 20000 bytes, so a resumed request continues at offset 1000.
        if (resume)
            leaveTemporary(s, QStringLiteral("f.bin"), content.left(1000), etag);
        return content;
    }


private Q_SLOTS:
    // Sends QStandardPaths to test locations, so the user's own settings and data are not touched.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void testNewFileIsDownloaded()
    {
        SyncScenario s;
        QVERIFY(s.start());
        const QByteArray content = bigContent(70000);
        // A fixed mtime in the past: the local file can show it only when the server's time was
        // applied, not when it kept the time of writing.
        s.serverFile(QStringLiteral("d/n.bin"), content, 1690000000);
        const Run run = sync(s);
        QCOMPARE(run.status, SyncFileItem::Success);
        QCOMPARE(readAll(s.localRoot() + QStringLiteral("d/n.bin")), content);
        QCOMPARE(QFileInfo(s.localRoot() + QStringLiteral("d/n.bin")).lastModified().toSecsSinceEpoch(), 1690000000);
        QVERIFY(temporaries(s).isEmpty());

        SyncJournalFileRecord record;
        QVERIFY(s.journal().getFileRecord(QStringLiteral("d/n.bin"), &record) && record.isValid());
        // The recorded etag must be the server's current one, because the next discovery compares
        // the two to decide whether the file changed.
        QCOMPARE(record._etag, s.server().etag(s.serverItem(QStringLiteral("d/n.bin"))));
        QCOMPARE(record._fileSize, qint64(content.size()));
        QVERIFY2(record._checksumHeader.startsWith("SHA1:"), record._checksumHeader.constData());
        // The resume entry has to go with the temporary file; otherwise a later run would look for
        // a part that no longer exists.
        QVERIFY(!s.journal().getDownloadInfo(QStringLiteral("d/n.bin"))._valid);
        // The folder came first, with the etag that makes its content be listed again.
        SyncJournalFileRecord folder;
        QVERIFY(s.journal().getFileRecord(QStringLiteral("d"), &folder) && folder.isDirectory());

        // A second run finds nothing to do.
        QCOMPARE(s.pending(), QStringList());
    }

    // Under a download limit the body is read in quota steps from the bandwidth manager, to the end.
    void testDownloadUnderBandwidthLimit()
    {
        SyncScenario s;
        QVERIFY(s.start());
        const QByteArray content = bigContent(300000);
        s.serverFile(QStringLiteral("slow.bin"), content);
        const Run run = sync(s, {}, [](TarnwickPropagator &propagator) { propagator._downloadLimit = 400 * 1000; });
        QCOMPARE(run.status, SyncFileItem::Success);
        QCOMPARE(readAll(s.localRoot() + QStringLiteral("slow.bin")), content);
    }

    // Too little room on the disk: the download does not start and leaves no temporary file.
    void testDiskSpace_data()
    {
        QTest::addColumn<qint64>("free");
        QTest::addColumn<int>("status");
        // The first row has room now but not after the write: 100 bytes above the limit less 5000
        // bytes of file ends 4900 bytes below it, which fails this one item. The second is one
        // byte under the critical limit before anything is written, which is fatal.
        QTest::newRow("below the limit once written") << freeSpaceLimit() + 100 << int(SyncFileItem::DetailError);
        QTest::newRow("critically low") << criticalFreeSpaceLimit() - 1 << int(SyncFileItem::FatalError);
    }

    void testDiskSpace()
    {
        QFETCH(qint64, free);
        QFETCH(int, status);
        SyncScenario s;
        QVERIFY(s.start());
        s.serverFile(QStringLiteral("big.bin"), bigContent(5000));
        // The override holds for the whole process. It is taken back right after the run and
        // before the first check, because a failing QCOMPARE returns from the function and would
        // leave it set for the tests that follow.
        Platform::DiskSpace::setOverrideForTest(free);
        const Run run = sync(s);
        Platform::DiskSpace::setOverrideForTest(std::nullopt);
        QCOMPARE(int(run.item(QStringLiteral("big.bin"))->_status), status);
        QVERIFY(!QFileInfo::exists(s.localRoot() + QStringLiteral("big.bin")));
        QVERIFY(temporaries(s).isEmpty());
        // No GET at all shows that the room is checked before the transfer, not when writing
        // fails.
        QCOMPARE(requestsOf(s, "GET").size(), 0);
    }

    // Server permissions without W make the downloaded file read-only.
    void testReadOnlyPermissions()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.serverFile(QStringLiteral("ro.txt"), "read only").serverFile(QStringLiteral("rw.txt"), "writable");
        // Set after serverFile(), since the item must exist first. rw.txt keeps its default
        // permissions and serves as the counterpart, so a run that made everything read-only would
        // fail too.
        s.serverPermissions(QStringLiteral("ro.txt"), "RGDNV");
        QCOMPARE(sync(s).status, SyncFileItem::Success);
        QVERIFY(!(QFileInfo(s.localRoot() + QStringLiteral("ro.txt")).permissions() & QFileDevice::WriteOwner));
        QVERIFY(QFileInfo(s.localRoot() + QStringLiteral("rw.txt")).permissions() & QFileDevice::WriteOwner);
    }

    // A folder the server makes read-only still receives its files, and is read-only again afterwards.
    void testDownloadIntoReadOnlyFolder()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.serverDir(QStringLiteral("ro/")).serverFile(QStringLiteral("ro/f.txt"), "inside");
        s.serverPermissions(QStringLiteral("ro/"), "RGDNV");
        // Declared outside the callback because the lambda holds it by reference and is called
        // during the run, after configure has returned.
        QStringList touched;
        const Run run = sync(s, {}, [&touched](TarnwickPropagator &propagator) {
            QObject::connect(&propagator, &TarnwickPropagator::touchedFile, &propagator,
                [&touched](const QString &path) { touched << path; });
        });
        QCOMPARE(run.status, SyncFileItem::Success);
        QCOMPARE(readAll(s.localRoot() + QStringLiteral("ro/f.txt")), QByteArray("inside"));
        const QString folder = s.localRoot() + QStringLiteral("ro");
        // Checked after the file has arrived: write access that was opened for the download must
        // be closed again by the end of the run.
        QVERIFY(FileSystem::isFolderReadOnly(std::filesystem::path(folder.toStdString())));
        // The folder itself must be announced, not just the file placed in it.
        QVERIFY(touched.contains(folder));
        // On POSIX systems entries cannot be unlinked from a folder without write permission, so
        // the folder is opened again before the local tree is cleaned up.
        FileSystem::setFolderPermissions(folder, FileSystem::FolderPermissions::ReadWrite);
    }

    // A part of the same version is continued from its end; a part of another version, one longer
    // than the file, or one gone since the journal named it is started afresh.
    void testResume_data()
    {
        QTest::addColumn<bool>("sameEtag");
        QTest::addColumn<int>("partSize"); // -1: the named part is gone
        QTest::addColumn<QByteArray>("range");
        // With 4096 of 20000 bytes present the request asks for the rest from offset 4096. In the
        // other rows the expected value is empty, meaning that no Range header was sent and the
        // whole file was requested.
        QTest::newRow("same etag resumes") << true << 4096 << QByteArray("bytes=4096-");
        QTest::newRow("changed etag starts afresh") << false << 4096 << QByteArray();
        QTest::newRow("part longer than the file starts afresh") << true << 30000 << QByteArray();
        QTest::newRow("part gone starts afresh") << true << -1 << QByteArray();
    }

    void testResume()
    {
        QFETCH(bool, sameEtag);
        QFETCH(int, partSize);
        QFETCH(QByteArray, range);
        SyncScenario s;
        QVERIFY(s.start());
        const QByteArray content = bigContent(20000);
        s.serverFile(QStringLiteral("f.bin"), content);
        const QByteArray etag = s.server().etag(s.serverItem(QStringLiteral("f.bin")));
        // The part: right bytes for the same version, stale ones otherwise.
        const QByteArray part = sameEtag && partSize <= content.size() ? content.left(partSize)
                                                                       : QByteArray(qAbs(partSize), 'z');
        // Under "old-etag" the part is filled with 'z', so if it were continued by mistake the
        // final content comparison would fail as well as the Range check.
        const QString tmp = leaveTemporary(s, QStringLiteral("f.bin"), part, sameEtag ? etag : QByteArray("old-etag"));
        QVERIFY(!tmp.isEmpty());
        // The part is written first and removed afterwards, so the journal still names a file that
        // the disk no longer has.
        if (partSize < 0)
            QVERIFY(QFile::remove(s.localRoot() + tmp));

        const Run run = sync(s);
        QCOMPARE(run.status, SyncFileItem::Success);
        QCOMPARE(readAll(s.localRoot() + QStringLiteral("f.bin")), content);
        const auto gets = requestsOf(s, "GET");
        // One GET in every row: starting afresh is decided before the request is sent, not after a
        // resume attempt that failed.
        QCOMPARE(gets.size(), 1);
        QCOMPARE(gets.first().header("Range"), range);
        // The old part must also disappear when it was not used, or it would stay in the folder
        // with no journal entry naming it.
        QVERIFY(!QFileInfo::exists(s.localRoot() + tmp));
        QVERIFY(temporaries(s).isEmpty());
    }

    // A leftover that already has the full size is used only when the discovered checksum proves it.
    void testCompleteTemporary_data()
    {
        QTest::addColumn<bool>("rightContent");
        QTest::newRow("matching checksum: no transfer") << true;
        QTest::newRow("other content: downloaded again") << false;
    }

    void testCompleteTemporary()
    {
        QFETCH(bool, rightContent);
        SyncScenario s;
        QVERIFY(s.start());
        const QByteArray content = bigContent(5000);
        s.serverFile(QStringLiteral("f.bin"), content);
        const QByteArray etag = s.server().etag(s.serverItem(QStringLiteral("f.bin")));
        // Seed 'b' gives the same length with every byte one higher, and the etag is right in both
        // rows. Size and etag therefore cannot tell the two parts apart; only the checksum can.
        leaveTemporary(s, QStringLiteral("f.bin"), rightContent ? content : bigContent(5000, 'b'), etag);
        // Clears the log so that the GET count below covers just the sync.
        s.server().clearRequests();

        const Run run = sync(s);
        QCOMPARE(run.status, SyncFileItem::Success);
        QCOMPARE(readAll(s.localRoot() + QStringLiteral("f.bin")), content);
        QCOMPARE(requestsOf(s, "GET").size(), rightContent ? 0 : 1);
        // The part that proved wrong must not serve as a start: the new request is for the whole
        // file.
        if (!rightContent)
            QCOMPARE(requestsOf(s, "GET").first().header("Range"), QByteArray());
        QVERIFY(temporaries(s).isEmpty());
    }

    // Answers whose headers fail a check, and bodies that come short: the local file stays as it was.
    void testFailuresLeaveLocalFile_data()
    {
        QTest::addColumn<ScriptedReply>("fault");
        QTest::addColumn<bool>("resume");
        // NoStatus stands for "soft or normal error, either will do", used where the transfer
        // itself breaks off. An empty error text likewise means that the message is not compared.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("keepsResumeState");

        ScriptedReply noEtag = getFault(QStringLiteral("f.bin"));
        // Both header names are blanked, so the client cannot take an etag from the one when the
        // other is missing.
        noEtag.headers = { { "ETag", "" }, { "TW-ETag", "" } };
        QTest::newRow("E1 no etag") << noEtag << false << int(SyncFileItem::NormalError)
                                    << "No E-Tag received from server, check Proxy/Gateway" << false;

        ScriptedReply changed = getFault(QStringLiteral("f.bin"));
        // The part on disk belongs to the etag the journal names. When the answer carries another,
        // joining the two would mix versions, so nothing is appended.
        changed.changeEtag = true;
        QTest::newRow("E2 etag changed on resume") << changed << true << int(SyncFileItem::NormalError)
                                                   << "We received a different E-Tag for resuming. Retrying next time." << true;

        ScriptedReply range = getFault(QStringLiteral("f.bin"));
        // The client holds 1000 bytes and asks for the rest from there; an answer that starts at
        // 100 would land 900 bytes off if it were appended.
        range.contentRangeStart = 100;
        QTest::newRow("E4 wrong content-range start") << range << true << int(SyncFileItem::NormalError)
                                                      << "Server returned wrong content-range" << true;

        ScriptedReply notFound = getFault(QStringLiteral("f.bin"));
        notFound.status = 404;
        QTest::newRow("404") << notFound << false << int(SyncFileItem::SoftError) << "File was deleted from server" << false;

        ScriptedReply badRange = getFault(QStringLiteral("f.bin"));
        // The range was refused, so the part is of no use: file and journal entry are dropped, and
        // a later run asks for the whole file instead of repeating the refused request.
        badRange.status = 416;
        QTest::newRow("416 on resume") << badRange << true << int(SyncFileItem::SoftError) << QString() << false;

        ScriptedReply cut = getFault(QStringLiteral("f.bin"));
        // 3000 of 20000 bytes arrive before the connection ends. They are good bytes of the right
        // version, so they are kept to be continued.
        cut.cutAfterBodyBytes = 3000;
        QTest::newRow("cut body") << cut << false << int(SyncFileItem::NoStatus) << QString() << true;

        ScriptedReply lying = getFault(QStringLiteral("f.bin"));
        // Announces 30000 bytes for a 20000-byte body; the last 10000 never come. To the client
        // this looks like a broken transfer, and what arrived is kept.
        lying.contentLengthHeader = 30000;
        QTest::newRow("content-length lies") << lying << false << int(SyncFileItem::NoStatus) << QString() << true;
    }

    void testFailuresLeaveLocalFile()
    {
        QFETCH(ScriptedReply, fault);
        QFETCH(bool, resume);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(bool, keepsResumeState);

        SyncScenario s;
        QVERIFY(s.start());
        const QByteArray content = newServerVersion(s, resume);
        // The new version's etag, taken after newServerVersion() has stored it. It is what the
        // journal must not contain after the failure.
        const QByteArray etag = s.server().etag(s.serverItem(QStringLiteral("f.bin")));
        s.server().addScriptedReply(fault);

        const Run run = sync(s);
        const SyncFileItemPtr item = run.item(QStringLiteral("f.bin"));
        QVERIFY(item);
        if (status != SyncFileItem::NoStatus) {
            QCOMPARE(int(item->_status), status);
        } else {
            // The exact class of a broken transfer is left open, but it has to be one of the two
            // error kinds and not success.
            QVERIFY2(item->_status == SyncFileItem::SoftError || item->_status == SyncFileItem::NormalError,
                qPrintable(item->_errorString));
        }
        if (!error.isEmpty())
            QCOMPARE(item->_errorString, error);
        // The body goes to a temporary file first, so a failure at any point leaves the old
        // content in place.
        QCOMPARE(readAll(s.localRoot() + QStringLiteral("f.bin")), QByteArray("old local content"));
        SyncJournalFileRecord record;
        QVERIFY(s.journal().getFileRecord(QStringLiteral("f.bin"), &record));
        // If the failed run recorded the new etag, the next discovery would take the file as up to
        // date and the old content would stay for good.
        QVERIFY(record._etag != etag);
        QCOMPARE(s.journal().getDownloadInfo(QStringLiteral("f.bin"))._valid, keepsResumeState);
        if (!keepsResumeState)
            QVERIFY(temporaries(s).isEmpty());

        // Reached by the wrong range, the cut body and the false length. The changed etag is left
        // out although its state is kept. The scripted reply is not removed before the second run,
        // so the test relies on it having been used up by the first GET.
        if (keepsResumeState && fault.status == 0 && !fault.changeEtag) {
            // The next run continues and completes.
            const Run again = sync(s);
            QCOMPARE(again.status, SyncFileItem::Success);
            QCOMPARE(readAll(s.localRoot() + QStringLiteral("f.bin")), content);
            QVERIFY(temporaries(s).isEmpty());
        }
    }

    // A 200 under the listed ETag whose body is not what the listing described (no checksum header of
    // its own): never placed, never recorded; the next run brings the file. A new version is no lie.
    void testBodyContradictsListing_data()
    {
        QTest::addColumn<QByteArray>("body"); // served in place of the file's; null: the real body
        QTest::addColumn<bool>("resume");
        QTest::addColumn<QByteArray>("newVersion"); // stored on the server after discovery; null: none
        QTest::addColumn<bool>("accepted");

        const QByteArray content = bigContent(20000);
        QByteArray other = content;
        // Flips bits in a single byte in the middle and keeps the length, so neither a size check
        // nor a look at the start or end reveals it.
        other[12345] = char(other[12345] ^ 0x55);
        QTest::newRow("shorter") << content.left(15000) << false << QByteArray() << false;
        QTest::newRow("longer") << content + "tail" << false << QByteArray() << false;
        QTest::newRow("same length, other content") << other << false << QByteArray() << false;
        // The 1000 bytes on disk and these 5000 add up to 6000 of 20000. The answer is complete in
        // itself; only the total shows that something is missing.
        QTest::newRow("resumed, short tail") << content.mid(1000, 5000) << true << QByteArray() << false;
        // No false body here: the server really has a 25000-byte file by the time of the GET, with
        // an etag of its own, so the size from the listing no longer applies.
        QTest::newRow("new version of another size") << QByteArray() << false << bigContent(25000, 'k') << true;
    }

    void testBodyContradictsListing()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, resume);
        QFETCH(QByteArray, newVersion);
        QFETCH(bool, accepted);

        SyncScenario s;
        QVERIFY(s.start());
        const QByteArray content = newServerVersion(s, resume);
        const QByteArray etag = s.server().etag(s.serverItem(QStringLiteral("f.bin")));
        ScriptedReply lying = getFault(QStringLiteral("f.bin"));
        // Without this header the answer carries no checksum to contradict its body, which leaves
        // the size and checksum known from discovery as the measure.
        lying.removeHeaders = { "TW-Checksum" };
        // Tests for null, not for empty, so a row could also serve an empty body.
        if (!body.isNull())
            lying.replaceBody = body;
        s.server().addScriptedReply(lying);

        // Stored after discovery, so the item still holds the size and etag of the previous
        // version when the GET is answered.
        const Run run = sync(s, [&](const SyncFileItemVector &) {
            if (!newVersion.isNull())
                s.serverFile(QStringLiteral("f.bin"), newVersion, SyncScenario::defaultMtime + 200);
        });
        const SyncFileItemPtr item = run.item(QStringLiteral("f.bin"));
        QVERIFY(item);
        SyncJournalFileRecord record;
        QVERIFY(s.journal().getFileRecord(QStringLiteral("f.bin"), &record));
        if (accepted) {
            QCOMPARE(item->_status, SyncFileItem::Success);
            QCOMPARE(readAll(s.localRoot() + QStringLiteral("f.bin")), newVersion);
            // The journal must take the etag that came with the download. The one from discovery
            // belongs to content that was never placed, and would make the next run fetch the file
            // again.
            QCOMPARE(record._etag, s.server().etag(s.serverItem(QStringLiteral("f.bin"))));
            return;
        }
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        // Nothing was recorded, so the file is still outstanding and the run has to ask for
        // another one.
        QVERIFY(run.anotherSyncNeeded);
        QCOMPARE(readAll(s.localRoot() + QStringLiteral("f.bin")), QByteArray("old local content"));
        QVERIFY(record._etag != etag);
        // Unlike a cut transfer, a part that contradicts the listing must not be kept: a resume
        // would build on wrong bytes.
        QVERIFY(temporaries(s).isEmpty());

        // Once the server tells the truth, the next run brings the file.
        const Run again = sync(s);
        // The scripted reply was used up by the first run, so the real body is served this time.
        QCOMPARE(again.status, SyncFileItem::Success);
        QCOMPARE(readAll(s.localRoot() + QStringLiteral("f.bin")), content);
        QVERIFY(s.journal().getFileRecord(QStringLiteral("f.bin"), &record));
        QCOMPARE(record._etag, etag);
    }

    // A checksum the data does not match: a new server sums again, an old one leaves a soft error.
    void testChecksumMismatch_data()
    {
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<QByteArray>("recalculated"); // empty: the server's real sum
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("patches");

        // The GET carries a wrong sum in each row. Here the PATCH returns the server's real sum,
        // which fits the data, so the download is accepted. In the second row the new sum does not
        // fit either. In the third no PATCH is sent and the mismatch stands.
        QTest::newRow("new server recalculates") << "24.0.0" << QByteArray() << int(SyncFileItem::Success) << 1;
        QTest::newRow("new server, still wrong") << "24.0.0" << QByteArray("SHA1:0123") << int(SyncFileItem::SoftError) << 1;
        QTest::newRow("old server") << "23.0.0" << QByteArray() << int(SyncFileItem::SoftError) << 0;
    }

    void testChecksumMismatch()
    {
        QFETCH(QString, serverVersion);
        QFETCH(QByteArray, recalculated);
        QFETCH(int, status);
        QFETCH(int, patches);

        SyncScenario s;
        QVERIFY(s.start());
        // The version decides whether the client may ask for a new sum, so it has to be set before
        // the sync.
        s.account()->setServerVersion(serverVersion);
        const QByteArray content = bigContent(3000);
        s.serverFile(QStringLiteral("c.bin"), content);
        ScriptedReply wrong = getFault(QStringLiteral("c.bin"));
        // A well-formed SHA1 header that is not the sum of the content, so the failure comes from
        // the comparison and not from parsing.
        wrong.headers = { { "TW-Checksum", "SHA1:da39a3ee5e6b4b0d3255bfef95601890afd80709" } };
        s.server().addScriptedReply(wrong);
        // A scripted answer to the PATCH only where the row names one; otherwise the test server
        // sums the stored file itself, as testServerRecalculates() shows.
        if (!recalculated.isEmpty()) {
            ScriptedReply answer;
            answer.method = "PATCH";
            answer.path = SyncScenario::davPath(QStringLiteral("c.bin"));
            answer.status = 200;
            answer.headers = { { "TW-Checksum", recalculated } };
            s.server().addScriptedReply(answer);
        }

        const Run run = sync(s);
        const SyncFileItemPtr item = run.item(QStringLiteral("c.bin"));
        QCOMPARE(int(item->_status), status);
        const auto patchRequests = requestsOf(s, "PATCH");
        QCOMPARE(patchRequests.size(), patches);
        // The request has to name the type of the checksum that failed, so that the new sum can be
        // compared with the data.
        if (patches)
            QCOMPARE(patchRequests.first().header("X-Recalculate-Hash"), QByteArray("SHA1"));
        if (status == SyncFileItem::Success) {
            QCOMPARE(readAll(s.localRoot() + QStringLiteral("c.bin")), content);
        } else {
            QVERIFY(!QFileInfo::exists(s.localRoot() + QStringLiteral("c.bin")));
            QVERIFY(temporaries(s).isEmpty());
            QVERIFY(run.anotherSyncNeeded);
            QVERIFY(item->_errorString.contains(QLatin1String("checksum"), Qt::CaseInsensitive));
        }
    }

    // An abort while the GET waits for its answer ends the item at once and leaves nothing behind.
    void testAbortDuringDownload()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.serverFile(QStringLiteral("wait.bin"), bigContent(1000));
        ScriptedReply slow = getFault(QStringLiteral("wait.bin"));
        // Longer than the whole expected course: the abort comes at 300 ms, while the answer is
        // still about 2.7 seconds away.
        slow.delayMs = 3000;
        s.server().addScriptedReply(slow);
        QElapsedTimer timer;
        const Run run = sync(s, {}, [&timer](TarnwickPropagator &propagator) {
            // The propagator is the context object, so the callback is dropped if the propagator
            // is destroyed before the 300 ms are over.
            QTimer::singleShot(300, &propagator, [&propagator, &timer] {
                // Started at the abort and not at the beginning of the sync, so the elapsed time
                // covers just the way from the abort to the end of the run.
                timer.start();
                propagator.abort();
            });
        });
        // An invalid timer means the callback never ran and the sync ended in some other way; the
        // time limit below would then say nothing.
        QVERIFY(timer.isValid());
        // Well before the server answers and before the abort watchdog.
        QVERIFY2(timer.elapsed() < 2000, QByteArray::number(timer.elapsed()).constData());
        QVERIFY(!QFileInfo::exists(s.localRoot() + QStringLiteral("wait.bin")));
        QVERIFY(temporaries(s).isEmpty());
        QVERIFY(run.item(QStringLiteral("wait.bin"))->_status != SyncFileItem::Success);
    }

    // Whatever checksum the server sends is checked; the journal gets the preferred type (SHA1).
    void testChecksumHeaders_data()
    {
        QTest::addColumn<bool>("md5Only");
        QTest::newRow("no checksum at all") << false;
        QTest::newRow("Content-MD5 only") << true;
    }

    void testChecksumHeaders()
    {
        QFETCH(bool, md5Only);
        SyncScenario s;
        QVERIFY(s.start());
        const QByteArray content = bigContent(4000);
        s.serverFile(QStringLiteral("h.bin"), content);
        ScriptedReply rule = getFault(QStringLiteral("h.bin"));
        // Blanks the server's usual checksum, so the answer carries either none at all or the
        // Content-MD5 added below.
        rule.headers = { { "TW-Checksum", "" } };
        if (md5Only)
            rule.headers.append({ "Content-MD5", QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex() });
        s.server().addScriptedReply(rule);
        QCOMPARE(sync(s).status, SyncFileItem::Success);
        SyncJournalFileRecord record;
        QVERIFY(s.journal().getFileRecord(QStringLiteral("h.bin"), &record));
        // Neither row sends a SHA1 value, so the client must have computed this one from the data
        // it received.
        QCOMPARE(record._checksumHeader, "SHA1:" + QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex());

        if (md5Only) {
            // A wrong Content-MD5 is a mismatch like any other.
            s.serverFile(QStringLiteral("h.bin"), bigContent(4000, 'c'), SyncScenario::defaultMtime + 5);
            ScriptedReply wrong = getFault(QStringLiteral("h.bin"));
            wrong.headers = { { "TW-Checksum", "" }, { "Content-MD5", "00000000000000000000000000000000" } };
            s.server().addScriptedReply(wrong);
            const Run run = sync(s);
            QCOMPARE(run.item(QStringLiteral("h.bin"))->_status, SyncFileItem::SoftError);
            // The earlier, valid content stays: the new body was refused before it could replace
            // the file.
            QCOMPARE(readAll(s.localRoot() + QStringLiteral("h.bin")), content);
        }
    }

    // Only the ETag moved and the content is the same: the local file is left alone, the journal follows.
    void testEqualContentOnlyUpdatesJournal()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.synced(QStringLiteral("same.txt"), "unchanged content");
        // Moves the etag and leaves the content alone, so discovery reports a change although
        // there is nothing new to fetch.
        s.server().setEtag(s.serverItem(QStringLiteral("same.txt")), "moved-etag");
        // Replacing a file by renaming another over it gives the name a new inode. Comparing the
        // content would not show that here, since old and new bytes are equal.
        quint64 inodeBefore = 0;
        QVERIFY(FileSystem::getInode(s.localRoot() + QStringLiteral("same.txt"), &inodeBefore));
        const Run run = sync(s);
        QCOMPARE(run.item(QStringLiteral("same.txt"))->_status, SyncFileItem::Success);
        quint64 inodeAfter = 0;
        QVERIFY(FileSystem::getInode(s.localRoot() + QStringLiteral("same.txt"), &inodeAfter));
        QCOMPARE(inodeAfter, inodeBefore);
        SyncJournalFileRecord record;
        QVERIFY(s.journal().getFileRecord(QStringLiteral("same.txt"), &record));
        // The new etag must be recorded even though the file was not touched; otherwise every
        // later run would find the same difference again.
        QCOMPARE(record._etag, QByteArray("moved-etag"));
        QVERIFY(temporaries(s).isEmpty());
    }

    // The PATCH itself, as the test server answers it.
    void testServerRecalculates()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.serverFile(QStringLiteral("p.txt"), "abc");
        QUrl url = s.account()->davUrl();
        // The name is appended directly, so this relies on the path of davUrl() ending in a slash.
        url.setPath(url.path() + QStringLiteral("p.txt"));
        QNetworkRequest request;
        request.setRawHeader("X-Recalculate-Hash", "SHA1");
        auto *job = s.account()->sendRequest("PATCH", url, request);
        QSignalSpy done(job, &SimpleNetworkJob::finishedSignal);
        QVERIFY(done.wait());
        auto *reply = done.first().first().value<QNetworkReply *>();
        // The well-known SHA-1 of "abc", written out so that the server's sum is checked against a
        // fixed value and not against another computation.
        QCOMPARE(reply->rawHeader("TW-Checksum"), QByteArray("SHA1:a9993e364706816aba3e25717850c26c9cd0d89d"));
    }

    // Both sides changed: equal content is no conflict, different content keeps the local file as a conflict copy.
    void testConflict_data()
    {
        QTest::addColumn<bool>("sameContent");
        QTest::newRow("equal content") << true;
        QTest::newRow("different content") << false;
    }

    void testConflict()
    {
        QFETCH(bool, sameContent);
        SyncScenario s;
        QVERIFY(s.start());
        s.synced(QStringLiteral("k.txt"), "base");
        s.serverFile(QStringLiteral("k.txt"), "server version", SyncScenario::defaultMtime + 50);
        // Both sides get an mtime different from the synced one and from each other, so discovery
        // sees two independent changes even in the row where the bytes are equal.
        s.localFile(QStringLiteral("k.txt"), sameContent ? "server version" : "local edit!", SyncScenario::defaultMtime + 70);
        s.server().clearRequests();

        const Run run = sync(s);
        const SyncFileItemPtr item = run.item(QStringLiteral("k.txt"));
        QVERIFY(item);
        QCOMPARE(item->_instruction, sameContent ? TRELM_INSTRUCTION_CONFLICT : TRELM_INSTRUCTION_CONFLICT);
        QCOMPARE(item->_status, sameContent ? SyncFileItem::Success : SyncFileItem::Conflict);
        QCOMPARE(readAll(s.localRoot() + QStringLiteral("k.txt")), QByteArray("server version"));
        QStringList conflicts;
        for (const QString &entry : s.localTree()) {
            if (entry.contains(QLatin1String("conflicted copy")))
                conflicts << entry;
        }
        QCOMPARE(conflicts.size(), sameContent ? 0 : 1);
        // With equal content the checksums already agree, so not even a transfer is needed;
        // different content costs exactly one.
        QCOMPARE(requestsOf(s, "GET").size(), sameContent ? 0 : 1);
        if (!sameContent) {
            // An entry of localTree() ends in a further field after the last space. The name of
            // the copy contains spaces itself, so only that last field is cut off and the rest is
            // kept whole.
            const QString copy = conflicts.first().section(QLatin1Char(' '), 0, -2);
            QCOMPARE(readAll(s.localRoot() + copy), QByteArray("local edit!"));
            // The record is filed under the name of the copy, not under that of the original file.
            QVERIFY(s.journal().conflictRecord(copy.toUtf8()).isValid());
        }
        SyncJournalFileRecord record;
        QVERIFY(s.journal().getFileRecord(QStringLiteral("k.txt"), &record));
        // Holds for both rows: the server's version counts as received, so the same change does
        // not come up as a conflict again.
        QCOMPARE(record._etag, s.server().etag(s.serverItem(QStringLiteral("k.txt"))));
    }

    // A file the server marks as a conflict copy brings its conflict record along.
    void testServerConflictHeaders()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.serverFile(QStringLiteral("theirs.txt"), "theirs");
        ScriptedReply rule = getFault(QStringLiteral("theirs.txt"));
        rule.headers = { { "TW-Conflict", "1" }, { "TW-ConflictBaseFileId", "00000042oc" }, { "TW-ConflictBaseEtag", "base-etag" },
            { "TW-ConflictBaseMtime", "1600000000" }, { "TW-ConflictInitialBasePath", "c.txt" } };
        s.server().addScriptedReply(rule);
        QCOMPARE(sync(s).status, SyncFileItem::Success);
        // Filed under the downloaded file's own path, because that file is the copy; the base
        // fields describe the file it was split from, as the headers gave it, with the mtime
        // parsed from text into a number.
        const ConflictRecord record = s.journal().conflictRecord("theirs.txt");
        QVERIFY(record.isValid());
        QCOMPARE(record.baseFileId, QByteArray("00000042oc"));
        QCOMPARE(record.baseEtag, QByteArray("base-etag"));
        QCOMPARE(record.baseModtime, qint64(1600000000));
        QCOMPARE(record.basePath, QByteArray("c.txt"));
    }

    // Something changes at the download's place while it runs: the user edits the file, moves another one
    // there like the one the record remembers in size and time, or creates one where discovery found none.
    // It stays, and the next run decides.
    void testLocalChangeDuringDownloadSurvives_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QByteArray>("putThere");
        QTest::newRow("edited") << "edit" << QByteArray("edited meanwhile");
        QTest::newRow("moved where the user had removed it") << "move" << QByteArray("mine");
        QTest::newRow("empty file where a new server file goes") << "create" << QByteArray();
        QTest::newRow("file created the moment before the download moves into place")
            << "create late" << QByteArray("just now");
    }

    void testLocalChangeDuringDownloadSurvives()
    {
        QFETCH(QString, change);
        QFETCH(QByteArray, putThere);
        SyncScenario s;
        QVERIFY(s.start());
        const QString target = s.localRoot() + QStringLiteral("e.txt");
        if (!change.startsWith("create"))
            s.synced(QStringLiteral("e.txt"), "base");
        if (change == "move") {
            // "mine" is as long as "base", 4 bytes, and the rename below keeps the mtime. The file
            // moved to e.txt therefore matches what the journal remembers of the old e.txt, so a
            // check of size and time against that record would not notice it.
            s.synced(QStringLiteral("m.txt"), putThere);
            s.removeLocal(QStringLiteral("e.txt"));
        }
        s.serverFile(QStringLiteral("e.txt"), "server change", SyncScenario::defaultMtime + 50);
        const auto create = [&] {
            QVERIFY(writeAll(target, putThere));
            // An mtime that neither the synced base nor the server's version has, so the file
            // cannot pass for one of them.
            QVERIFY(FileSystem::setModTime(target, SyncScenario::defaultMtime + 99));
        };
        if (change == "create late") {
            // Once the download is complete, before the move into place: after every check.
            Platform::ConfinedPath::setBeforeLastStepForTest([&] {
                // The hook can be called at other steps too. One temporary file and no target
                // marks the moment when the download is complete but not yet in place; once the
                // file has been created, the second condition keeps it from being made again.
                if (temporaries(s).size() == 1 && !QFileInfo::exists(target))
                    create();
            });
        }
        const Run run = sync(s, [&](const SyncFileItemVector &) {
            if (change == "edit")
                s.localFile(QStringLiteral("e.txt"), putThere, SyncScenario::defaultMtime + 99);
            else if (change == "move")
                QVERIFY(QFile::rename(s.localRoot() + QStringLiteral("m.txt"), target));
            else if (change == "create")
                create();
        });
        // The hook refers to locals of this function and has to go before they do. It is cleared
        // ahead of the checks, since a failing one returns early.
        Platform::ConfinedPath::setBeforeLastStepForTest({});
        const SyncFileItemPtr item = run.item(QStringLiteral("e.txt"));
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(item->_errorString, QStringLiteral("File has changed since discovery"));
        QVERIFY(run.anotherSyncNeeded);
        // What the user put there wins over the finished download, even when it is an empty file.
        QCOMPARE(readAll(target), putThere);

        // The next run sees both changes: what was put there is kept as a conflict copy before the server's
        // content takes the place.
        const Run again = sync(s);
        QCOMPARE(again.item(QStringLiteral("e.txt"))->_status, SyncFileItem::Conflict);
        QCOMPARE(readAll(target), QByteArray("server change"));
        const QStringList copies
            = QDir(s.localRoot()).entryList({ QStringLiteral("e (conflicted copy*") }, QDir::Files);
        // Exactly one copy: the earlier aborted attempt must not have made one of its own.
        QCOMPARE(copies.size(), 1);
        QCOMPARE(readAll(s.localRoot() + copies.first()), putThere);
    }

    // A direct download link of the server is used with its cookie; a refused link falls back to the WebDAV path once.
    void testDirectDownloadLink_data()
    {
        QTest::addColumn<QString>("cookie");
        QTest::addColumn<int>("gets");
        // The column counts GETs: one to the link when the cookie fits, and a second one to the
        // WebDAV path after the link has refused.
        QTest::newRow("link works") << "dlcookie=42" << 1;
        QTest::newRow("link refused, WebDAV used") << "dlcookie=wrong" << 2;
    }

    void testDirectDownloadLink()
    {
        QFETCH(QString, cookie);
        QFETCH(int, gets);
        SyncScenario s;
        QVERIFY(s.start());
        s.serverFile(QStringLiteral("dl.bin"), "direct bytes");
        // The server expects "dlcookie=42" for this link. The row decides which cookie the client
        // is given, so the second row is refused by the link itself.
        const QString url = s.server().addDirectDownload(s.serverItem(QStringLiteral("dl.bin")), "dlcookie=42").toString();
        QVERIFY(!url.isEmpty());
        const Run run = sync(s, [&url, &cookie](const SyncFileItemVector &items) {
            for (const auto &item : items) {
                item->_downloadUrl = url;
                item->_downloadCookies = cookie;
            }
        });
        QCOMPARE(run.status, SyncFileItem::Success);
        QCOMPARE(readAll(s.localRoot() + QStringLiteral("dl.bin")), QByteArray("direct bytes"));
        const auto requests = requestsOf(s, "GET");
        QCOMPARE(requests.size(), gets);
        // The link has to be tried first in both rows; the log keeps the order of arrival.
        QVERIFY(requests.first().target.startsWith("/direct/"));
        // Plain http: the account's login stays at home, and the link's cookie goes to the link.
        QCOMPARE(requests.first().header("Authorization"), QByteArray());
        QVERIFY(requests.first().header("Cookie").contains(cookie.toUtf8()));
        if (gets == 2)
            QVERIFY(requests.last().target.startsWith("/remote.php/dav/files/"));
    }

    // Where names differ only in case, a server file that clashes with a local one is stored under a case-clash name.
    void testCaseClashDownload()
    {
        // The setting is read once per process: the checks run in a child started with it.
        if (!Utility::fsCasePreserving()) {
            // The child runs this same slot by name. There the setting reads as true, so it skips
            // this branch and goes on to the checks, which also keeps it from starting a further
            // child.
            const auto child = ChildProcess::runSelf({ QStringLiteral("testCaseClashDownload") },
                { { QStringLiteral("TARNWICK_TEST_CASE_PRESERVING"), QStringLiteral("1") },
                    { QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*=false") } },
                60000);
            QVERIFY2(child.passed(), child.log().constData());
            // The checks have already run in the child; here the file system rule would not apply.
            return;
        }
        SyncScenario s;
        QVERIFY(s.start());
        s.localFile(QStringLiteral("Report.txt"), "local one");
        s.serverFile(QStringLiteral("report.txt"), "server one");
        const Run run = sync(s);
        const SyncFileItemPtr item = run.item(QStringLiteral("report.txt"));
        QVERIFY(item);
        // Stored under a case-clash name (its date from the clashing local file), never over the local file.
        QVERIFY2(item->_status == SyncFileItem::FileNameClash, qPrintable(item->_errorString));
        QCOMPARE(readAll(s.localRoot() + QStringLiteral("Report.txt")), QByteArray("local one"));
        QVERIFY(!QFileInfo::exists(s.localRoot() + QStringLiteral("report.txt")));
        // The date in the name comes from a local file and is not fixed, hence the wildcard.
        const QStringList tagged = QDir(s.localRoot()).entryList({ QStringLiteral("report (case clash from *).txt") }, QDir::Files);
        QCOMPARE(tagged.size(), 1);
        QCOMPARE(readAll(s.localRoot() + tagged.constFirst()), QByteArray("server one"));
        SyncJournalFileRecord record;
        QVERIFY(s.journal().getFileRecord(QStringLiteral("report.txt"), &record));
        // The lookup itself succeeds, but there must be no record under the server's name.
        // Otherwise the journal would claim a local report.txt that does not exist.
        QVERIFY(!record.isValid());
    }

    void testTemporaryFileName_data()
    {
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<int>("nameLength");

        QTest::newRow("root") << "report.pdf" << ".report.pdf.~" << 10;
        QTest::newRow("nested") << "a/b/c.txt" << "a/b/.c.txt.~" << 5;
        QTest::newRow("long name cut") << QString(300, QLatin1Char('x')) << "." + QString(242, QLatin1Char('x')) + ".~" << 242;
        // The limit is in bytes of the file system's encoding, and only whole characters go.
        const auto repeated = [](const QString &character, int times) {
            QString text;
            for (int i = 0; i < times; ++i)
                text += character;
            return text;
        };
        const QString e = QStringLiteral("\u00e9"); // 2 bytes
        const QString euro = QStringLiteral("\u20ac"); // 3 bytes
        const QString smile = QString::fromUtf8("\xf0\x9f\x98\x80"); // 4 bytes, two UTF-16 units
        const QString a = QStringLiteral("a");
        // At most 242 bytes of the name are kept. With the leading dot, ".~" and up to 8 hex
        // digits that makes 253, within the 255 a file name may have.
        QTest::newRow("ASCII, 255 bytes") << "d/" + repeated(a, 255) << "d/." + repeated(a, 242) + ".~" << 242;
        QTest::newRow("2-byte, 254 bytes") << repeated(e, 127) << "." + repeated(e, 121) + ".~" << 121;
        // 80 characters take 240 bytes; one more would make 243 and exceed 242, so the name ends
        // earlier than the limit and no character is split.
        QTest::newRow("3-byte, 255 bytes") << repeated(euro, 85) << "." + repeated(euro, 80) + ".~" << 80;
        QTest::newRow("4-byte, 252 bytes") << repeated(smile, 63) << "." + repeated(smile, 60) + ".~" << 120;
        // 1 + 80 * 3 = 241 bytes. The limit of 242 falls inside the next character, which is
        // dropped whole.
        QTest::newRow("mixed, cut inside a character")
            << a + repeated(euro, 84) << ".a" + repeated(euro, 80) + ".~" << 81;
        // 121 * 2 = 242 bytes is exactly the limit, so nothing is cut.
        QTest::newRow("2-byte, fits") << repeated(e, 121) << "." + repeated(e, 121) + ".~" << 121;
    }

    void testTemporaryFileName()
    {
        QFETCH(QString, previous);
        QFETCH(QString, prefix);
        const QString name = createDownloadTmpFileName(previous);
        QVERIFY2(name.startsWith(prefix), qPrintable(name));
        // Measures the last path component alone, in encoded bytes, because the file system's
        // limit applies to that and not to the whole path. Without a slash, lastIndexOf() gives -1
        // and the whole name is taken.
        QVERIFY(QFile::encodeName(name.mid(name.lastIndexOf(QLatin1Char('/')) + 1)).size() <= 255);
        // The suffix differs from call to call, so only its form is checked: one to eight
        // lowercase hex digits, which fits the 32 bits that toUInt() accepts.
        const QString random = name.mid(prefix.size());
        QVERIFY(!random.isEmpty() && random.size() <= 8);
        bool ok = false;
        random.toUInt(&ok, 16);
        QVERIFY(ok);
        QCOMPARE(random, random.toLower());
    }

    // A name up to the file system's limit of 255 bytes comes down, whatever its characters take
    // (longer than 254 characters, it is refused before).
    void testLongNameDownloads_data()
    {
        QTest::addColumn<QString>("character");
        QTest::addColumn<int>("times");
        QTest::newRow("ASCII, 254 bytes") << QStringLiteral("a") << 254;
        QTest::newRow("2-byte, 254 bytes") << QStringLiteral("\u00e9") << 127;
        QTest::newRow("3-byte, 255 bytes") << QStringLiteral("\u20ac") << 85;
        QTest::newRow("4-byte, 252 bytes") << QString::fromUtf8("\xf0\x9f\x98\x80") << 63;
    }

    void testLongNameDownloads()
    {
        QFETCH(QString, character);
        QFETCH(int, times);
        QString name;
        for (int i = 0; i < times; ++i)
            name += character;
        // Placed in a folder so that the path is longer than the name: "d/" and 85 three-byte
        // characters make 257 bytes, while the name stays at 255.
        const QString path = QStringLiteral("d/") + name;
        SyncScenario s;
        QVERIFY(s.start());
        s.serverFile(path, "long name");
        const Run run = sync(s);
        QCOMPARE(run.status, SyncFileItem::Success);
        QCOMPARE(readAll(s.localRoot() + path), QByteArray("long name"));
        QVERIFY(temporaries(s).isEmpty());
        QCOMPARE(s.pending(), QStringList());
    }

    void testRecallFileName_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("head");
        QTest::addColumn<QString>("tail");
        // The stamp goes in front of the extension so that the copy keeps its type. The last two
        // rows show what does not count as an extension: the leading dot of a hidden file and a
        // dot in the folder's name.
        QTest::newRow("extension") << "a/report.pdf" << "a/report_.sys.admin#recall#-" << ".pdf";
        QTest::newRow("no extension") << "a/README" << "a/README_.sys.admin#recall#-" << "";
        QTest::newRow("leading dot only") << "a/.profile" << "a/.profile_.sys.admin#recall#-" << "";
        QTest::newRow("dot in folder") << "a.b/file" << "a.b/file_.sys.admin#recall#-" << "";
    }

    void testRecallFileName()
    {
        QFETCH(QString, file);
        QFETCH(QString, head);
        QFETCH(QString, tail);
        const QString name = makeRecallFileName(file);
        QVERIFY2(name.startsWith(head) && name.endsWith(tail), qPrintable(name));
        // Checking the length pins the stamp to its 15 characters without having to know the time
        // of the call.
        QCOMPARE(name.size(), head.size() + 15 + tail.size()); // yyyyMMdd-hhmmss
    }

    // The recall file names files to copy; only known files inside the sync folder, reached without links, qualify.
    void testRecallFile()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.synced(QStringLiteral("a/report.pdf"), "report");
        s.synced(QStringLiteral("a/crlf.txt"), "crlf");
        s.synced(QStringLiteral("a/last"), "no newline");
        s.synced(QStringLiteral("top.txt"), "top");
        s.localFile(QStringLiteral("a/unknown.txt"), "not in the journal");
        QTemporaryDir outside;
        QVERIFY(writeAll(outside.filePath(QStringLiteral("secret.txt")), "secret"));
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("secret.txt")), s.localRoot() + QStringLiteral("a/link.txt")));
        QVERIFY(QFile::link(outside.path(), s.localRoot() + QStringLiteral("a/out")));
        // The journal knows the link names, as a careless record might.
        s.recordSynced(QStringLiteral("a/link.txt"));

        // Names are relative to the recall file's folder, a/. Besides the plain name, a line
        // ending in CR LF and a last line without a newline must work. The others must not: a path
        // leaving the sync folder, "../top.txt" although the journal knows that file, an
        // unrecorded file, a recorded link, and a file behind a linked folder.
        const QByteArray list = "report.pdf\n../../outside.txt\n../top.txt\ncrlf.txt\r\nunknown.txt\nlink.txt\nout/secret.txt\nlast";
        QVERIFY(writeAll(s.localRoot() + QStringLiteral("a/.sys.admin#recall#"), list));
        handleRecallFile(s.localRoot() + QStringLiteral("a/.sys.admin#recall#"), s.localRoot(), s.journal());

        QStringList copies;
        for (const QString &entry : s.localTree()) {
            // Cuts at the first underscore, so "a/report_.sys.admin#recall#-..." gives "a/report".
            // The names used here have no underscore of their own before that point.
            if (entry.contains(QLatin1String("_.sys.admin#recall#-")))
                copies << entry.section(QLatin1Char('_'), 0, 0);
        }
        copies.sort();
        QCOMPARE(copies, (QStringList{ "a/crlf", "a/last", "a/report" }));
        // The recall file itself is hidden once it has been handled.
        QVERIFY(FileSystem::isFileHidden(s.localRoot() + QStringLiteral("a/.sys.admin#recall#")));
    }

    // A file already under a recall name is never replaced.
    void testRecallKeepsExistingFile()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.synced(QStringLiteral("r.txt"), "recalled");
        const QString root = s.localRoot();
        // Names for this second and the next, so the run cannot slip past them.
        QStringList taken;
        for (int i = 0; i < 2; ++i) {
            // Must follow the naming that testRecallFileName() expects, down to the second, since
            // a name that differs would not stand in the way of the copy.
            const QString name = root + QStringLiteral("r_.sys.admin#recall#-")
                + QDateTime::currentDateTimeUtc().addSecs(i).toString(QStringLiteral("yyyyMMdd-hhmmss")) + QStringLiteral(".txt");
            QVERIFY(writeAll(name, "mine"));
            taken << name;
        }
        QVERIFY(writeAll(root + QStringLiteral(".sys.admin#recall#"), "r.txt\n"));
        handleRecallFile(root + QStringLiteral(".sys.admin#recall#"), root, s.journal());
        for (const QString &name : std::as_const(taken))
            QCOMPARE(readAll(name), QByteArray("mine"));
    }

    // A recall file downloaded by a sync makes its copies after the download.
    void testRecallFileThroughSync()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.synced(QStringLiteral("doc.txt"), "doc");
        // doc.txt is synced beforehand because only files known to the journal are copied; the
        // recall file is the single thing left for this run to fetch.
        s.serverFile(QStringLiteral(".sys.admin#recall#"), "doc.txt\n");
        const Run run = sync(s);
        QCOMPARE(run.status, SyncFileItem::Success);
        int copies = 0;
        for (const QString &entry : s.localTree())
            copies += entry.startsWith(QLatin1String("doc_.sys.admin#recall#-")) ? 1 : 0;
        QCOMPARE(copies, 1);
    }
};

// Supplies main() with a QCoreApplication and no GUI; the spies, timers and network jobs need its
// event loop.
QTEST_GUILESS_MAIN(TestPropagateDownloadFile)
#include "tst_propagatedownloadfile.moc"
