// The decisions discovery takes for one entry, row by row: the server side,
// the local side, conflicts and completion, the rules (names, permissions)
// and local moves. Each row is a server tree, a local tree and journal rows.
#include "childprocess.h"
#include "discoveryphase.h"
#include "filesystem.h"
#include "scenariotable.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>

#include <functional>

using namespace TWC;

namespace {
// A time that differs from the default. It is given to files to make them look edited, and in one
// row to the journal as well, so that disk and journal agree and the server alone differs.
constexpr qint64 later = SyncScenario::defaultMtime + 60;

// Changes the journal row of `path` as a former run could have left it.
void editRecord(SyncScenario &s, const QString &path, const std::function<void(SyncJournalFileRecord &)> &edit)
{
    // The row must exist, which is why callers sync the path first. QVERIFY leaves only this
    // helper when it fails; the setup that called it goes on, and the test is marked as failed.
    // The record is read, edited and written back whole, so fields the callback does not touch
    // keep their values.
    SyncJournalFileRecord record;
    QVERIFY(s.journal().getFileRecord(path, &record) && record.isValid());
    edit(record);
    QVERIFY(s.journal().setFileRecord(record));
}

// Gives a checksum in the form the journal rows keep: the name of the method, a colon and the
// digest as 40 lower-case hex digits.
QByteArray sha1Header(const QByteArray &content)
{
    return "SHA1:" + QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
}
}

// The tables hand their rows to one of the two runTable overloads or to ScenarioTable::run itself.
// Each test has a scenario of its own, so the order of the tests does not matter.
class TestDiscoveryDecisions : public QObject
{
    Q_OBJECT

private:
    static void addTableColumns() { ScenarioTable::addColumns(); }

    // For tests that want to look further into the result after the row's comparison: the caller
    // owns the scenario and the result, and both outlive the call.
    static void runTable(SyncScenario &s, SyncScenario::Result &result)
    {
        ScenarioTable::run(s, result);
        // A failed check inside run leaves only run, not its caller. Without this question the
        // test would go on with a result that may be incomplete and report follow-up failures.
        if (QTest::currentTestFailed())
            return;
        // Nothing here may be cleaned away as a read-only remnant.
        QCOMPARE(result.readOnlyRemnants, QStringList());
    }

    // For tables that need nothing but the comparison of the items and the check for remnants.
    static void runTable()
    {
        SyncScenario s;
        SyncScenario::Result result;
        runTable(s, result);
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void testServerSide_data()
    {
        addTableColumns();
        // The permissions lack the R and G that the other folders in these tables have. A folder
        // already synced is then treated as gone from the server and removed here, whereas a new
        // one in the next row is ignored, there being nothing local to remove.
        QTest::newRow("unreadable known folder is removed locally")
            << Setup([](SyncScenario &s) { s.synced("d/").serverPermissions("d", "DNVCK"); })
            << QStringList{ "d REMOVE Down Directory" };
        QTest::newRow("unreadable new folder is ignored")
            << Setup([](SyncScenario &s) { s.serverDir("n/").serverPermissions("n", "DNVCK"); })
            << QStringList{ "n IGNORE Down Directory" };
        // The journal row and the local file are both moved to the later time, so they agree with
        // each other and only the server's time is different. The content is known to be the same,
        // which makes this an update of the metadata and no download.
        QTest::newRow("only the time changed on the server")
            << Setup([](SyncScenario &s) {
                   s.synced("a.txt").localFile("a.txt", "x", later);
                   editRecord(s, "a.txt", [](SyncJournalFileRecord &r) { r._modtime = later; });
               })
            << QStringList{ "a.txt UPDATE_METADATA Down File" };
        // The row is given another file id than the server reports, while the etag still matches.
        // Nothing has to be transferred; the journal just learns the id.
        QTest::newRow("only the file id changed on the server")
            << Setup([](SyncScenario &s) {
                   s.synced("a.txt");
                   editRecord(s, "a.txt", [](SyncJournalFileRecord &r) { r._fileId = "other"; });
               })
            << QStringList{ "a.txt UPDATE_METADATA Down File" };
        // A followed rename gives two items: one with NONE for the old path and one that carries
        // both names. The old path must not appear as a removal, since the file would be deleted
        // before it could be renamed.
        QTest::newRow("renamed on the server, unchanged locally")
            << Setup([](SyncScenario &s) { s.synced("a.txt").moveServer("a.txt", "b.txt"); })
            << QStringList{ "a.txt NONE Down File", "a.txt -> b.txt RENAME Down File" };
        // The local edit exists under the old name only, so the rename is not followed. The edited
        // file goes up as new under its old name and the server's file comes down under the new
        // one, which keeps both contents.
        QTest::newRow("renamed on the server, changed locally")
            << Setup([](SyncScenario &s) { s.synced("a.txt").moveServer("a.txt", "b.txt").localFile("a.txt", "yy", later); })
            << QStringList{ "a.txt NEW Up File", "b.txt NEW Down File" };
        // The new file waits for the next run: written now, it would replace the renamed one's
        // content before the rename takes it away, whichever name is listed first.
        QTest::newRow("renamed on the server in a moved folder, a new file in its place")
            << Setup([](SyncScenario &s) {
                   // The file is renamed first and the folder after it, so on the server it ends
                   // up as E/a.txt. On disk it is still called A.txt when D becomes E, and this is
                   // the very name the new server file asks for.
                   s.synced("D/").synced("D/A.txt").moveServer("D/A.txt", "D/a.txt").moveServer("D", "E");
                   s.serverFile("E/A.txt", "new");
               })
            << QStringList{ "D -> E RENAME Down Directory", "E/A.txt NONE Down File",
                   "D/A.txt -> E/a.txt RENAME Down File" };
        // The mirror of the row above. Upper case sorts first, so here the renamed file E/A.txt is
        // met before the new one, whereas above it was met after it; the outcome must not depend
        // on that.
        QTest::newRow("renamed on the server in a moved folder to a name listed before it, a new file in its place")
            << Setup([](SyncScenario &s) {
                   s.synced("D/").synced("D/a.txt").moveServer("D/a.txt", "D/A.txt").moveServer("D", "E");
                   s.serverFile("E/a.txt", "new");
               })
            << QStringList{ "D -> E RENAME Down Directory", "D/a.txt -> E/A.txt RENAME Down File",
                   "E/a.txt NONE Down File" };
        // There is no local file left that could be renamed, so the file is downloaded under its
        // new name. The old name is gone on both sides and gives no item.
        QTest::newRow("renamed on the server, removed locally")
            << Setup([](SyncScenario &s) { s.synced("a.txt").moveServer("a.txt", "b.txt").removeLocal("a.txt"); })
            << QStringList{ "b.txt NEW Down File" };
        // The rename of the folder moves its content along. The item of the file shows just the
        // new path, because its old one follows from that of the folder.
        QTest::newRow("folder renamed on the server")
            << Setup([](SyncScenario &s) { s.synced("d/").synced("d/f.txt").moveServer("d", "e"); })
            << QStringList{ "d -> e RENAME Down Directory", "e/f.txt RENAME Down File" };
        // The new file in d exists only here and needs its folder, so d stays and goes up again
        // instead of being moved to e/d. The server's e and e/d are fetched as new folders, and
        // the local removal of e is overruled by what was moved into it.
        QTest::newRow("folder renamed on the server into one removed locally, a new file in it locally")
            << Setup([](SyncScenario &s) {
                   s.synced("d/").synced("e/").moveServer("d", "e/d").removeLocal("e").localFile("d/f.txt");
               })
            << QStringList { "d NEW Up Directory", "d/f.txt NEW Up File", "e NEW Down Directory",
                   "e/d NEW Down Directory" };
        // A server time of 0 is not accepted for a file that is to be written here. Uploads are
        // treated otherwise, as a row of the local side table shows.
        QTest::newRow("server time invalid for a download")
            << Setup([](SyncScenario &s) { s.serverFile("a.txt", "x", 0); }) << QStringList{ "a.txt ERROR Down File" };
    }
    void testServerSide() { runTable(); }

    // A file locked on the server is looked at again when the lock runs out, at the earliest in 5 seconds.
    void testLockExpiry_data()
    {
        QTest::addColumn<qint64>("expiresIn");
        QTest::addColumn<long long>("delay");
        QTest::newRow("soon") << qint64(2) << 5LL;
        QTest::newRow("later") << qint64(100) << 101LL;
    }
    void testLockExpiry()
    {
        QFETCH(qint64, expiresIn);
        QFETCH(long long, delay);
        SyncScenario s;
        QVERIFY(s.start());
        s.synced("a.txt");
        ServerLock lock;
        lock.owner = QStringLiteral("bob");
        // The lock starts now, so its timeout equals the time left when discovery reads it, apart
        // from the moments the test itself takes.
        lock.time = QDateTime::currentSecsSinceEpoch();
        lock.timeout = expiresIn;
        QVERIFY(s.server().setLock(s.serverItem("a.txt"), lock));
        // The account has to announce locking before the run, as a server that supports it would.
        s.account()->setCapabilities({ { QStringLiteral("files"), QVariantMap{ { QStringLiteral("locking"), QStringLiteral("1.0") } } } });
        // If the path were missing from the delays, its value would read as 0. That is more than
        // one second away from both 5 and 101, so the comparison below also notices a delay that
        // was not set at all.
        const SyncScenario::Result result = s.discover();
        QVERIFY(result.anotherSyncNeeded);
        // A second may pass between setting the lock and reading the listing.
        QVERIFY2(qAbs(result.delayedSyncPaths.value(QStringLiteral("a.txt")) - delay) <= 1,
            qPrintable(QString::number(result.delayedSyncPaths.value(QStringLiteral("a.txt")))));
    }

    void testLocalSide_data()
    {
        addTableColumns();
        // The flag in the row says that the server's folder holds something this side left out.
        // Passing on the local removal would delete that as well, so the folder is kept on the
        // server.
        QTest::newRow("folder with ignored server children removed locally")
            << Setup([](SyncScenario &s) {
                   s.synced("d/").removeLocal("d/");
                   editRecord(s, "d", [](SyncJournalFileRecord &r) { r._ignoredChildrenRemote = true; });
               })
            << QStringList{ "d NONE None Directory" };
        // With the flag set in its row, a missing video is not taken as a wish to delete it: the
        // item points down and nothing is removed on the server.
        QTest::newRow("live photo video removed locally is downloaded again")
            << Setup([](SyncScenario &s) {
                   s.synced("p.mov").removeLocal("p.mov");
                   editRecord(s, "p.mov", [](SyncJournalFileRecord &r) { r._isLivePhoto = true; });
               })
            << QStringList{ "p.mov SYNC Down File" };
        // A changed inode alone can come from a file that was copied back or replaced by itself.
        // Time and size agree with the row, so it is enough to note the new inode in the journal.
        QTest::newRow("inode changed, content alike")
            << Setup([](SyncScenario &s) {
                   s.synced("a.txt");
                   editRecord(s, "a.txt", [](SyncJournalFileRecord &r) { r._inode += 1000; });
               })
            << QStringList{ "a.txt UPDATE_METADATA Down File" };
        // A local time of 0 says nothing about an edit. The size is the same and the content "x"
        // gives the checksum in the row, so the file counts as unchanged and only metadata is
        // brought up to date.
        QTest::newRow("lost time stamp, checksum proves the content")
            << Setup([](SyncScenario &s) {
                   s.synced("a.txt").localFile("a.txt", "x", 0);
                   editRecord(s, "a.txt", [](SyncJournalFileRecord &r) { r._checksumHeader = sha1Header("x"); });
               })
            << QStringList{ "a.txt UPDATE_METADATA Down File" };
        // "y" is as long as "x", so neither the time nor the size can reveal the difference. The
        // checksum does, and the file is uploaded.
        QTest::newRow("lost time stamp, same size, other content")
            << Setup([](SyncScenario &s) {
                   s.synced("a.txt").localFile("a.txt", "y", 0);
                   editRecord(s, "a.txt", [](SyncJournalFileRecord &r) { r._checksumHeader = sha1Header("x"); });
               })
            << QStringList{ "a.txt SYNC Up File" };
        // Where the content can't be compared, the file has to be taken as changed: an upload too
        // many does less harm than an edit that goes unnoticed.
        QTest::newRow("lost time stamp, no checksum to compare")
            << Setup([](SyncScenario &s) { s.synced("a.txt").localFile("a.txt", "y", 0); })
            << QStringList{ "a.txt SYNC Up File" };
        // The time has moved on, but the checksum of the content equals the one in the row, so a
        // mail file that was merely touched is not uploaded again. The item still points up,
        // unlike the one for the lost time stamp.
        QTest::newRow("mail file touched, content alike")
            << Setup([](SyncScenario &s) {
                   s.synced("m.eml").localFile("m.eml", "x", later);
                   editRecord(s, "m.eml", [](SyncJournalFileRecord &r) { r._checksumHeader = sha1Header("x"); });
               })
            << QStringList{ "m.eml UPDATE_METADATA Up File" };
        QTest::newRow("mail file changed")
            << Setup([](SyncScenario &s) {
                   s.synced("m.eml").localFile("m.eml", "y", later);
                   editRecord(s, "m.eml", [](SyncJournalFileRecord &r) { r._checksumHeader = sha1Header("x"); });
               })
            << QStringList{ "m.eml SYNC Up File" };
        // Had the server left the file alone, this would be a plain change of type. As the server
        // has new content under the same name, the local folder must not replace it, and the item
        // is a conflict.
        QTest::newRow("file became a folder locally while the server changed it")
            << Setup([](SyncScenario &s) { s.synced("a").serverFile("a", "yy", later).removeLocal("a").localDir("a/"); })
            << QStringList{ "a CONFLICT None File" };
        // The record says that a copy was set aside for the base path a.txt. As long as it stands,
        // a new local file of that name is not uploaded and gives no item.
        QTest::newRow("new local file with a case clash record")
            << Setup([](SyncScenario &s) {
                   ConflictRecord record;
                   record.path = "a (case clash from 2024-01-01 120000).txt";
                   record.basePath = "a.txt";
                   s.journal().setCaseConflictRecord(record);
                   s.localFile("a.txt");
               })
            << QStringList{};
        // The counterpart of the download with time 0: a local file is not held back for its time,
        // as its content is there to be sent.
        QTest::newRow("upload with local time 0 is not refused")
            << Setup([](SyncScenario &s) { s.localFile("a.txt", "x", 0); }) << QStringList{ "a.txt NEW Up File" };
    }
    void testLocalSide() { runTable(); }

    void testConflicts_data()
    {
        addTableColumns();
        // There is no journal row that would prove the two files to be the same. Equal content and
        // equal time do not make discovery drop the conflict by itself.
        QTest::newRow("new on both sides, same content and time")
            << Setup([](SyncScenario &s) { s.serverFile("a.txt", "same").localFile("a.txt", "same"); })
            << QStringList{ "a.txt CONFLICT None File" };
        // The stored upload carries the checksum, the time and the size (2 bytes for "up") of the
        // local file. The server's file is therefore the result of that upload, whose answer did
        // not arrive, and needs no conflict and no second transfer.
        QTest::newRow("interrupted upload reached the server")
            << Setup([](SyncScenario &s) {
                   s.serverFile("a.txt", "up").localFile("a.txt", "up");
                   SyncJournalDb::UploadInfo info;
                   info._valid = true;
                   info._contentChecksum = sha1Header("up");
                   info._modtime = SyncScenario::defaultMtime;
                   info._size = 2;
                   s.journal().setUploadInfo(QStringLiteral("a.txt"), info);
               })
            << QStringList{ "a.txt NONE Up File" };
        // The journal and the server know d as a file, while locally it is a folder with a file in
        // it. The expected list holds the conflict on d alone, and d/f.txt has no item of its own.
        QTest::newRow("a conflict on a folder looks into it")
            << Setup([](SyncScenario &s) { s.synced("d").removeLocal("d").localFile("d/f.txt").serverFile("d", "yy", later); })
            << QStringList{ "d CONFLICT None File" };
    }
    void testConflicts() { runTable(); }

    // Uploads larger than the free space the folder's listing reports wait for the next run.
    void testQuota_data()
    {
        addTableColumns();
        // A new file has no server entry: the folder's journal row tells the free space.
        const auto freeInJournal = [](SyncScenario &s, qint64 bytes) {
            // The file has 10 bytes, against which the rows set 5, 10 and -1 free bytes. As the
            // server does not change d, no listing is made for it and the journal row remains the
            // source of the number.
            s.synced("d/").localFile("d/big", "0123456789");
            editRecord(s, "d", [bytes](SyncJournalFileRecord &r) { r._folderQuota.bytesAvailable = bytes; });
        };
        // 10 bytes do not fit into 5, so the upload is refused before anything is sent; the folder
        // itself is not affected.
        QTest::newRow("too big for the folder")
            << Setup([=](SyncScenario &s) { freeInJournal(s, 5); }) << QStringList{ "d NONE None Directory", "d/big ERROR Up File" };
        // A file of just the size of the free space is let through: 10 bytes into 10.
        QTest::newRow("fits") << Setup([=](SyncScenario &s) { freeInJournal(s, 10); })
                              << QStringList{ "d NONE None Directory", "d/big NEW Up File" };
        QTest::newRow("unknown free space never blocks")
            << Setup([=](SyncScenario &s) { freeInJournal(s, -1); }) << QStringList{ "d NONE None Directory", "d/big NEW Up File" };
        // A known file: the folder's listing tells it.
        QTest::newRow("changed file too big for the listed free space")
            << Setup([](SyncScenario &s) {
                   // The extra file d/other changes the etag of d, so the folder is listed and the
                   // 5 free bytes are read from the answer. It comes down as usual, while the
                   // edited d/big with its 10 bytes has to wait.
                   s.synced("d/").synced("d/big").localFile("d/big", "0123456789", later).serverFile("d/other");
                   s.server().setQuotaAvailable(s.serverItem("d"), 5);
               })
            << QStringList{ "d UPDATE_METADATA Down Directory", "d/big ERROR Up File", "d/other NEW Down File" };
        // The free space is that of the server's folder. Fetching 10 bytes from it needs none, so
        // the same 5 bytes do not matter here.
        QTest::newRow("downloads are not limited")
            << Setup([](SyncScenario &s) {
                   s.synced("d/").serverFile("d/big", "0123456789");
                   s.server().setQuotaAvailable(s.serverItem("d"), 5);
               })
            << QStringList{ "d UPDATE_METADATA Down Directory", "d/big NEW Down File" };
    }
    void testQuota()
    {
        SyncScenario s;
        SyncScenario::Result result;
        // The row is run without the check for read-only remnants that runTable adds, and the
        // result is kept for the look at the message below.
        ScenarioTable::run(s, result);
        // The remaining checks concern a refused upload, which this row has as its second item.
        if (QTest::currentDataTag() != QByteArray("too big for the folder"))
            return;
        // Just the beginning and the end of the message are compared; the sizes between them are
        // formatted text that the test leaves open.
        QVERIFY(result.itemPtrs.at(1)->_errorString.startsWith(QStringLiteral("Upload of ")));
        QVERIFY(result.itemPtrs.at(1)->_errorString.endsWith(QStringLiteral(" of space left in folder d.")));
        // Besides the error, the path is put down for another attempt, with a delay of 60.
        QCOMPARE(result.delayedSyncPaths.value(QStringLiteral("d/big")), 60LL);
    }

    void testOpenInEditor()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.localFile("doc.pdf").localFile("doc.txt");
        QFile pdf(s.localRoot() + QStringLiteral("doc.pdf"));
        QFile txt(s.localRoot() + QStringLiteral("doc.txt"));
        // Both files stay open until the objects go out of scope at the end of the test, so they
        // are held while discovery runs.
        QVERIFY(pdf.open(QIODevice::ReadOnly) && txt.open(QIODevice::ReadOnly));
        // This process holds both files; its name stands in for the editor's.
        QFile comm(QStringLiteral("/proc/self/comm"));
        QVERIFY(comm.open(QIODevice::ReadOnly));
        // The kernel ends the name in comm with a newline, which has to go before the name can be
        // compared with the one in the message.
        const QString name = QString::fromUtf8(comm.readAll().trimmed());
        // The prefix is the first five characters of the process name in upper case. It matches
        // the real name only if the comparison ignores case and looks at the beginning alone.
        s.configurePhase = [name](DiscoveryPhase &phase) { phase._editorProcessPrefixes = { name.left(5).toUpper() }; };
        const SyncScenario::Result result = s.discover();
        // Both files are held by the same process, yet only the PDF is refused: an open text file
        // does not stop its upload.
        QCOMPARE(result.items, (QStringList{ "doc.pdf ERROR Up File", "doc.txt NEW Up File" }));
        QCOMPARE(result.itemPtrs.first()->_errorString,
            QStringLiteral("Could not upload file, because it is open in \"%1, PowerPDF.exe\".").arg(name));
        // A soft error concerns this one file; the item of doc.txt in the same run shows that the
        // rest goes on.
        QCOMPARE(result.itemPtrs.first()->_status, SyncFileItem::SoftError);
    }

    void testRules_data()
    {
        addTableColumns();
        // Added to the columns of the common table, so each row here ends with one more value. A
        // row that expects no message gives an empty QString.
        QTest::addColumn<QString>("message");
        // recordSynced is called after the permissions are changed and brings the journal up to
        // the new state. Without it the changed permissions would themselves be a difference, and
        // d would not show NONE. C is the right to add files, and it is missing here.
        QTest::newRow("new file in a folder without C")
            << Setup([](SyncScenario &s) { s.synced("d/").serverPermissions("d", "RGDNVK").recordSynced("d").localFile("d/n.txt"); })
            << QStringList{ "d NONE None Directory", "d/n.txt IGNORE Up File" }
            << "Not allowed because you don't have permission to add files in that folder";
        // The same with the other right: C is there but K is not, so files could be added to d and
        // folders could not.
        QTest::newRow("new folder in a folder without K")
            << Setup([](SyncScenario &s) { s.synced("d/").serverPermissions("d", "RGDNVC").recordSynced("d").localDir("d/n/"); })
            << QStringList{ "d NONE None Directory", "d/n IGNORE Up Directory" }
            << "Not allowed because you don't have permission to add subfolders to that folder";
        // The local edit calls for p/d to be made again on the server, but p does not allow new
        // folders. The folder is ignored and carries the message, while the file below keeps its
        // item for an upload. The removal has changed p itself, hence its metadata update.
        QTest::newRow("folder removed on the server with a local change, parent without K")
            << Setup([](SyncScenario &s) {
                   s.synced("p/").synced("p/d/").synced("p/d/f.txt").serverPermissions("p", "RGDNVC").recordSynced("p");
                   s.removeServer("p/d/").localFile("p/d/f.txt", "yy", later);
               })
            << QStringList{ "p UPDATE_METADATA Down Directory", "p/d IGNORE Up Directory", "p/d/f.txt NEW Up File" }
            << "Not allowed because you don't have permission to add subfolders to that folder";
        // W is missing from the file's permissions. The conflict points down: the server's version
        // comes back, and as it is a conflict and no plain download, the local edit is not simply
        // overwritten.
        QTest::newRow("change to a read-only file restores the server version")
            << Setup([](SyncScenario &s) { s.synced("a.txt").serverPermissions("a.txt", "RGDNV").recordSynced("a.txt").localFile("a.txt", "yy", later); })
            << QStringList{ "a.txt CONFLICT Down File" }
            << "Not allowed to upload this file because it is read-only on the server, restoring";
        // Without D the server would refuse the removal, so the file is downloaded again and the
        // two sides agree once more.
        QTest::newRow("removal without D restores")
            << Setup([](SyncScenario &s) { s.synced("a.txt").serverPermissions("a.txt", "RGNVW").recordSynced("a.txt").removeLocal("a.txt"); })
            << QStringList{ "a.txt NEW Down File" } << "Not allowed to remove, restoring";
        // The link points to a folder that exists, yet it is neither followed nor uploaded.
        QTest::newRow("symbolic link")
            << Setup([](SyncScenario &s) { QFile::link(QStringLiteral("/tmp"), s.localRoot() + QStringLiteral("l")); })
            << QStringList{ "l IGNORE None Skip" } << "Symbolic links are not supported in syncing.";
        QTest::newRow("listed on the ignore list")
            << Setup([](SyncScenario &s) { s.excludes().addManualExclude(QStringLiteral("*.tmp")); s.excludes().reloadExcludeFiles(); s.localFile("a.tmp"); })
            << QStringList{ "a.tmp IGNORE None Skip" } << "File is listed on the ignore list.";
        // The server gives the extension without a dot, and the message shows it with one.
        QTest::newRow("forbidden extension")
            << Setup([](SyncScenario &s) {
                   s.account()->setCapabilities({ { QStringLiteral("files"),
                       QVariantMap{ { QStringLiteral("forbidden_filename_extensions"), QStringList{ QStringLiteral("part") } } } } });
                   s.localFile("a.part");
               })
            << QStringList{ "a.part IGNORE None Skip" }
            << "The filename is blacklisted on the server. Reason: the file has a forbidden extension (.part).";
        // The name a#b breaks two rules at once, by the whole name and by the character in it. One
        // reason is given, and it has to be the character.
        QTest::newRow("forbidden name and character: the character is named")
            << Setup([](SyncScenario &s) {
                   s.account()->setCapabilities({ { QStringLiteral("files"),
                       QVariantMap{ { QStringLiteral("forbidden_filenames"), QStringList{ QStringLiteral("a#b") } },
                           { QStringLiteral("forbidden_filename_characters"), QStringList{ QStringLiteral("#") } } } } });
                   s.localFile("a#b");
               })
            << QStringList{ "a#b IGNORE None Skip" }
            << "The filename is blacklisted on the server. Reason: the filename contains a forbidden character (#).";
        // The file is synced first and the rule comes later. A file the journal knows stays in
        // sync; turning it into an ignored one would cut it off from its copy on the server.
        QTest::newRow("forbidden extension of a known file is kept")
            << Setup([](SyncScenario &s) {
                   s.synced("a.part");
                   s.account()->setCapabilities({ { QStringLiteral("files"),
                       QVariantMap{ { QStringLiteral("forbidden_filename_extensions"), QStringList{ QStringLiteral("part") } } } } });
               })
            << QStringList{ "a.part NONE None File" } << QString();
        // The two blanks in the expected item are the trailing one of the name and the separator.
        // The file is renamed on disk during the run but still reported under its old name, so the
        // new name "a" is left for a later run.
        QTest::newRow("trailing space renamed under enforcement")
            << Setup([](SyncScenario &s) {
                   s.localFile("a ");
                   s.configurePhase = [](DiscoveryPhase &phase) { phase._enforceWindowsFileNameCompatibility = true; };
               })
            << QStringList{ "a  IGNORE None Skip" } << "Filename contains trailing spaces.";
        QTest::newRow("trailing space accepted without enforcement")
            << Setup([](SyncScenario &s) { s.localFile("a "); }) << QStringList{ "a  NEW Up File" } << QString();
        // Sets up a copy that was put aside for a clash with A.txt, which does not exist on either
        // side. The record keeps the time the copy was written with, so the time passed in decides
        // whether the copy looks untouched.
        const auto caseClashCopy = [](SyncScenario &s, qint64 copyMtime) {
            const QString copy = QStringLiteral("a (case clash from 2024-01-01 120000).txt");
            s.excludes().setExcludeConflictFiles(true);
            s.localFile(copy, "x", copyMtime);
            ConflictRecord record;
            record.path = copy.toUtf8();
            record.basePath = "A.txt";
            record.baseModtime = SyncScenario::defaultMtime;
            s.journal().setCaseConflictRecord(record);
        };
        // The copy still has the time in the record, so nobody has worked on it. With its original
        // gone it has no purpose any more and is removed.
        QTest::newRow("case clash copy whose original is gone")
            << Setup([=](SyncScenario &s) { caseClashCopy(s, SyncScenario::defaultMtime); })
            << QStringList{ "a (case clash from 2024-01-01 120000).txt REMOVE Down Skip" } << QString();
        // A time 60 past the recorded one means that the copy was edited. It may hold work that
        // exists nowhere else, so it stays, with the usual message for such a copy.
        QTest::newRow("case clash copy changed since it was written is kept")
            << Setup([=](SyncScenario &s) { caseClashCopy(s, later); })
            << QStringList{ "a (case clash from 2024-01-01 120000).txt IGNORE None Skip" }
            << "Case Clash Conflict: Server file downloaded and renamed to avoid clash.";
        QTest::newRow("hidden new file with the setting")
            << Setup([](SyncScenario &s) {
                   s.localFile(".h");
                   s.configurePhase = [](DiscoveryPhase &phase) { phase._ignoreHiddenFiles = true; };
               })
            << QStringList{ ".h IGNORE None Skip" } << "File/Folder is ignored because it's hidden.";
        // The setting keeps hidden files from being taken up, but a file that has a journal row
        // goes on being synced.
        QTest::newRow("hidden file known to the journal")
            << Setup([](SyncScenario &s) {
                   s.synced(".h");
                   s.configurePhase = [](DiscoveryPhase &phase) { phase._ignoreHiddenFiles = true; };
               })
            << QStringList{ ".h NONE None File" } << QString();
    }
    void testRules()
    {
        QFETCH(QString, message);
        SyncScenario s;
        SyncScenario::Result result;
        runTable(s, result);
        // A failure in runTable returns to this point, so the messages are looked at only when the
        // items were as expected.
        if (QTest::currentTestFailed())
            return;
        // The message the run shows: the first item that has one.
        QString shown;
        // Goes through the items in their order and stops at the first text. In the row with the
        // parent without K this skips p, which has none, and finds the one of p/d.
        for (const SyncFileItemPtr &item : result.itemPtrs) {
            if (!item->_errorString.isEmpty()) {
                shown = item->_errorString;
                break;
            }
        }
        QCOMPARE(shown, message);
        // Here the decision has an effect on disk as well: after the run the file must exist under
        // the name without the blank.
        if (QTest::currentDataTag() == QByteArray("trailing space renamed under enforcement"))
            QVERIFY(QFile::exists(s.localRoot() + QStringLiteral("a")));
    }

    void testLocalMoves_data()
    {
        addTableColumns();
        QTest::newRow("renamed in the root with V")
            << Setup([](SyncScenario &s) { s.synced("a.txt").moveLocal("a.txt", "b.txt"); })
            << QStringList{ "a.txt NONE Up File", "a.txt -> b.txt RENAME Up File" };
        // The permissions lack V, so the server would not let the file be moved. The same result
        // is reached by removing the old path and uploading the new one.
        QTest::newRow("renamed in the root without V is uploaded anew")
            << Setup([](SyncScenario &s) { s.synced("a.txt").serverPermissions("a.txt", "RGDNW").recordSynced("a.txt").moveLocal("a.txt", "b.txt"); })
            << QStringList{ "a.txt REMOVE Up File", "b.txt NEW Up File" };
        // The file has the same permissions as in the row before, but lies in a folder. For a
        // rename within that folder N is enough, while in the root it was not.
        QTest::newRow("renamed in a folder with N only")
            << Setup([](SyncScenario &s) { s.synced("d/").synced("d/a.txt").serverPermissions("d/a.txt", "RGDNW").recordSynced("d/a.txt").moveLocal("d/a.txt", "d/b.txt"); })
            << QStringList{ "d NONE None Directory", "d/a.txt NONE Up File", "d/a.txt -> d/b.txt RENAME Up File" };
        // Moving to another folder is more than a rename, so N does not help and V would be
        // needed. The move is split into a removal and an upload.
        QTest::newRow("moved to another folder without V")
            << Setup([](SyncScenario &s) {
                   s.synced("d/").synced("a.txt").serverPermissions("a.txt", "RGDNW").recordSynced("a.txt").moveLocal("a.txt", "d/a.txt");
               })
            << QStringList{ "a.txt REMOVE Up File", "d NONE None Directory", "d/a.txt NEW Up File" };
        // The new place is refused, so the old one must not be treated as removed: the server's
        // file would be deleted and its content would have no place there any more. The source
        // therefore gets NONE.
        QTest::newRow("moved into a folder without C keeps the source")
            << Setup([](SyncScenario &s) { s.synced("d/").serverPermissions("d", "RGDNVK").recordSynced("d").synced("a.txt").moveLocal("a.txt", "d/a.txt"); })
            << QStringList{ "a.txt NONE Up File", "d NONE None Directory", "d/a.txt IGNORE Up File" };
        // The server still lists a file there, of new permissions: the folder is not that file and
        // takes nothing of them (a file has no C, no K), nor of a listing of that file.
        QTest::newRow("moved into a folder that replaced a file")
            << Setup([](SyncScenario &s) {
                   // The server's permissions are changed without a recordSynced, so the row of a
                   // still has the old ones and the listing brings new ones. Neither set may be
                   // used to decide what can be put into the new folder.
                   s.synced("a").synced("b.txt").serverPermissions("a", "RGDNV").removeLocal("a").localDir("a/");
                   s.localFile("a/n.txt").moveLocal("b.txt", "a/b.txt");
               })
            << QStringList{ "a TYPE_CHANGE Up Directory", "b.txt -> a/b.txt RENAME Up File", "a/n.txt NEW Up File",
                   "b.txt NONE Up File" };
        QTest::newRow("moved folder")
            << Setup([](SyncScenario &s) { s.synced("d/").synced("d/f.txt").moveLocal("d", "e"); })
            << QStringList{ "d -> e RENAME Up Directory", "e/f.txt RENAME Up File" };
        // A folder has one name: the file moved onto its old one waits a run for that name (and goes
        // up as new then), and what the folder held goes along with it, whatever the server added there.
        QTest::newRow("moved folder, a file moved onto its old name")
            << Setup([](SyncScenario &s) { s.synced("d/").synced("d/f.txt").synced("a.txt", "1").moveLocal("d", "e").moveLocal("a.txt", "d"); })
            << QStringList{ "a.txt REMOVE Up File", "d -> e RENAME Up Directory", "e/f.txt RENAME Up File" };
        // The server's addition was made under d/new.txt. Since d becomes e in this run, the file
        // is fetched to e/new.txt and the old name stays free.
        QTest::newRow("moved folder the server added to, a file moved onto its old name")
            << Setup([](SyncScenario &s) {
                   s.synced("d/").synced("d/f.txt").synced("a.txt", "1").serverFile("d/new.txt").moveLocal("d", "e").moveLocal("a.txt", "d");
               })
            << QStringList{ "a.txt REMOVE Up File", "d -> e RENAME Up Directory", "e/f.txt RENAME Up File",
                   "e/new.txt NEW Down File" };
        // The inode and the rest point to a move, but the content found under the new name does
        // not give the checksum in the row. The file is then no longer the synced one, and it is
        // uploaded as new.
        QTest::newRow("moved file whose checksum differs")
            << Setup([](SyncScenario &s) {
                   s.synced("a.txt").moveLocal("a.txt", "b.txt");
                   editRecord(s, "a.txt", [](SyncJournalFileRecord &r) { r._checksumHeader = sha1Header("other"); });
               })
            << QStringList{ "a.txt REMOVE Up File", "b.txt NEW Up File" };
        // A move would carry the server's new content along under the name b.txt, while the local
        // file still has the old one. So nothing is moved: the new version comes down to a.txt and
        // the local file goes up as b.txt.
        QTest::newRow("moved file whose source changed on the server")
            << Setup([](SyncScenario &s) { s.synced("a.txt").moveLocal("a.txt", "b.txt").serverFile("a.txt", "yy", later); })
            << QStringList{ "a.txt NEW Down File", "b.txt NEW Up File" };
        // The file moved onto a.txt has a.txt's time and size: only its inode tells it apart.
        QTest::newRow("moved onto the path another move vacated")
            << Setup([](SyncScenario &s) { s.synced("a.txt", "1").synced("b.txt", "2").moveLocal("a.txt", "c.txt").moveLocal("b.txt", "a.txt"); })
            << QStringList{ "a.txt SYNC Up File", "b.txt REMOVE Up File", "c.txt NEW Up File" };
        // What lies at a.txt now is the former b.txt, and the server has new content for the same
        // path. Neither may replace the other, so a.txt is a conflict, and b.txt is removed on the
        // server as its content has left that path.
        QTest::newRow("moved onto a vacated path the server changed")
            << Setup([](SyncScenario &s) {
                   s.synced("a.txt", "1").synced("b.txt", "2").moveLocal("a.txt", "c.txt").moveLocal("b.txt", "a.txt").serverFile("a.txt", "3", later);
               })
            << QStringList{ "a.txt CONFLICT None File", "b.txt REMOVE Up File", "c.txt NEW Up File" };
        // Each of the two paths has a journal row and a local file with other content, so both are
        // edits of the files the server has there. Only c.txt is a new path.
        QTest::newRow("moved onto a vacated path, a new file made where it stood")
            << Setup([](SyncScenario &s) {
                   s.synced("a.txt", "1").synced("b.txt", "2").moveLocal("a.txt", "c.txt").moveLocal("b.txt", "a.txt")
                       .localFile("b.txt", "new");
               })
            << QStringList{ "a.txt SYNC Up File", "b.txt SYNC Up File", "c.txt NEW Up File" };
        // The folder's move takes a.txt's place along to e/a.txt, where the new file is an edit of a.txt.
        QTest::newRow("moved away in a moved folder, a new file made where it stood")
            << Setup([](SyncScenario &s) {
                   // The file is moved and replaced while the folder is still d, and the folder is
                   // renamed last. On disk this leaves e/b.txt with the old content and e/a.txt
                   // with "new".
                   s.synced("d/").synced("d/a.txt", "1").moveLocal("d/a.txt", "d/b.txt").localFile("d/a.txt", "new")
                       .moveLocal("d", "e");
               })
            << QStringList{ "d -> e RENAME Up Directory", "e/a.txt SYNC Up File", "e/b.txt NEW Up File" };
        // Likewise into a folder the server moved: a.txt's place is s/e/a.txt on the disk, t/e/a.txt after the run.
        QTest::newRow("moved away in a folder moved into one the server moved, a new file made where it stood")
            << Setup([](SyncScenario &s) {
                   // Two moves are laid over one another: d goes into s on this side, and the
                   // server renames s to t. The expected paths therefore start with t, although on
                   // disk everything is still below s when discovery looks.
                   s.synced("d/").synced("d/a.txt", "1").synced("s/").moveLocal("d/a.txt", "d/b.txt")
                       .localFile("d/a.txt", "new").moveLocal("d", "s/e").moveServer("s", "t");
               })
            << QStringList{ "s -> t RENAME Down Directory", "d -> t/e RENAME Up Directory", "t/e/a.txt SYNC Up File",
                   "t/e/b.txt NEW Up File" };
        // a.txt, gone from both sides, is listed before c.txt and leaves the journal first.
        // A file put in a.txt's place with a.txt's time and size, no record telling where it came
        // from: the server's checksum of the synced content decides.
        for (const char *content : { "1", "2" }) {
            // The one difference between the two rows: content equal to the synced "1" needs no
            // more than a metadata update, and "2", of the same size, has to go up.
            const bool synced = qstrcmp(content, "1") == 0;
            QTest::addRow("saved anew under a new inode, %s content", synced ? "the synced" : "other")
                << Setup([content](SyncScenario &s) {
                       // The replacement is made under another name while a.txt still exists, so
                       // it can't be given the inode of a.txt. Then a.txt is removed and the
                       // replacement takes its name.
                       s.synced("a.txt", "1").localFile("n.tmp", content).removeLocal("a.txt").moveLocal("n.tmp", "a.txt");
                   })
                << QStringList { synced ? "a.txt UPDATE_METADATA Down File" : "a.txt SYNC Up File" };
        }
        // The same while the server changed the file and the journal holds no checksum of the synced
        // content: the file here may be another's only copy (its record dropped before a crash), so it
        // meets the server's file instead of being replaced by it.
        for (const char *content : { "1", "2", "3" }) {
            QTest::addRow("saved anew under a new inode, server changed, local content \"%s\"", content)
                << Setup([content](SyncScenario &s) {
                       // The three contents cover the cases that could tempt discovery to drop the
                       // conflict: "1" is what was last synced, "2" is something else of the same
                       // size, and "3" is already what the server has now.
                       s.synced("a.txt", "1").localFile("n.tmp", content).removeLocal("a.txt").moveLocal("n.tmp", "a.txt")
                           .serverFile("a.txt", "3", later);
                   })
                << QStringList { "a.txt CONFLICT None File" };
        }
        QTest::newRow("moved onto a vacated path, moved away on the server")
            << Setup([](SyncScenario &s) {
                   // The journal has a row for c.txt with the content "2", and the path now holds
                   // the former a.txt with "1", so it is an edit of c.txt. The old c.txt is
                   // uploaded as d.txt. As a.txt left its path on both sides, the server's b.txt
                   // comes down as a new file.
                   s.synced("a.txt", "1").synced("c.txt", "2").moveLocal("c.txt", "d.txt").moveLocal("a.txt", "c.txt")
                       .moveServer("a.txt", "b.txt");
               })
            << QStringList{ "b.txt NEW Down File", "c.txt SYNC Up File", "d.txt NEW Up File" };
        // The system hands the inode of a removed folder to the next new one: only when it came into
        // being tells the new folder from the old one moved.
        for (const bool madeAfterSync : { false, true }) {
            QTest::addRow(
                "folder with the inode of a removed one, made %s the last sync", madeAfterSync ? "after" : "before")
                << Setup([madeAfterSync](SyncScenario &s) {
                       // e is made first, so that it can't get the inode of d/f.txt.
                       s.synced("d/").synced("d/f.txt").localDir("e/").removeLocal("d/");
                       // Reads the inode e was really given and writes it into the row of d. For
                       // the journal, e now looks like the old folder d, which is how a system
                       // that uses inodes again would present it.
                       quint64 inode = 0;
                       QVERIFY(FileSystem::getInode(s.localRoot() + "e", &inode));
                       editRecord(s, "d", [inode](SyncJournalFileRecord &r) { r._inode = inode; });
                       // The end of the last sync is set 60000 ms into the past or the future,
                       // since the folder itself is made right now. In the first case e came after
                       // the sync and is new; in the second it was there before, so it passes for
                       // d under another name.
                       const qint64 syncEnd = QDateTime::currentMSecsSinceEpoch() + (madeAfterSync ? -60000 : 60000);
                       s.configurePhase = [syncEnd](DiscoveryPhase &phase) { phase._lastSyncEndMsecs = syncEnd; };
                   })
                << (madeAfterSync
                           ? QStringList { "d REMOVE Up Directory", "d/f.txt REMOVE Up File", "e NEW Up Directory" }
                           : QStringList { "d -> e RENAME Up Directory", "e/f.txt REMOVE Up File" });
        }
        // The removal of "Fotos é" is listed (in path order) before the one of sub, whose listing finds it moved.
        QTest::newRow("folder moved on the server into a folder removed locally")
            << Setup([](SyncScenario &s) {
                   // On the server the folder becomes sub/x after sub was removed here. The
                   // expected list still has the rename: sub is made again, and the local folder
                   // goes into it, with no need to fetch u.txt once more.
                   s.synced("Fotos é/").synced("Fotos é/u.txt").synced("sub/").removeLocal("sub/").moveServer("Fotos é", "sub/x");
               })
            << QStringList{ "Fotos é NONE Down Directory", "Fotos é/u.txt NONE Down File", "sub NEW Down Directory",
                   "Fotos é -> sub/x RENAME Down Directory", "sub/x/u.txt RENAME Down File" };
        // D stays for the file new in it, so its move is not followed: the server's copy comes down anew.
        QTest::newRow("folder moved on the server into a folder removed locally, a new local file in it")
            << Setup([](SyncScenario &s) { s.synced("D/").synced("docs/").removeLocal("docs/").localFile("D/A.txt").moveServer("D", "docs/D"); })
            << QStringList{ "D NEW Up Directory", "D/A.txt NEW Up File", "docs NEW Down Directory", "docs/D NEW Down Directory" };
        // The two moves form a cycle: D cannot go inside itself on the server, so it stays there and
        // its new place is uploaded.
        QTest::newRow("folder moved locally into a folder the server moved into it")
            << Setup([](SyncScenario &s) {
                   // On disk the folder is now sub/e/D, and on the server sub has become D/sub.
                   // Joined, this gives D/sub/e/D: the path is built from the server's move, and
                   // the parts below D/sub go up as new.
                   s.synced("D/").synced("D/b.txt").synced("sub/").localDir("sub/e").moveLocal("D", "sub/e/D")
                       .moveServer("sub", "D/sub");
               })
            << QStringList{ "D NONE Up Directory", "D/b.txt NONE Up File", "sub -> D/sub RENAME Down Directory",
                   "D/sub/e NEW Up Directory", "D/sub/e/D NEW Up Directory", "D/sub/e/D/b.txt NEW Up File" };
        // The same cycle the other way round: the local move is found first and stands, so the
        // server's move of D would take D inside itself locally; what it moved comes down anew.
        QTest::newRow("folder moved on the server into a folder moved locally into it")
            << Setup([](SyncScenario &s) {
                   // On disk the inner folder is now D/目录/D, and on the server the outer D has
                   // become Fotos é/D/d. After the local move the server's folder appears as
                   // D/目录/D/d and is downloaded there, while the outer D is uploaded again.
                   s.synced("D/").synced("D/目录/").synced("Fotos é/").synced("Fotos é/D/")
                       .moveLocal("Fotos é/D", "D/目录/D").moveServer("D", "Fotos é/D/d");
               })
            << QStringList{ "D NEW Up Directory", "D/目录 NEW Up Directory",
                   "Fotos é/D -> D/目录/D RENAME Up Directory", "D/目录/D/d NEW Down Directory",
                   "D/目录/D/d/目录 NEW Down Directory", "Fotos é UPDATE_METADATA Down Directory" };
        // The refused move's source is in a folder moved locally in the same run: its removal,
        // found under the folder's new name, is still that of the source and becomes a restoration.
        QTest::newRow("moved out of a folder moved too, into a folder without C")
            << Setup([](SyncScenario &s) {
                   // An empty path stands for the root, which loses C, so b.dat can't be uploaded
                   // there. The folder goes from "Fotos é" to docs, and the file comes back as
                   // docs/a.txt.
                   s.synced("Fotos é/").synced("Fotos é/a.txt").serverPermissions("", "RGDNVK")
                       .moveLocal("Fotos é/a.txt", "b.dat").moveLocal("Fotos é", "docs");
               })
            << QStringList{ "b.dat IGNORE Up File", "Fotos é -> docs RENAME Up Directory",
                   "docs/a.txt NEW Down File" };
    }
    void testLocalMoves() { runTable(); }

    // A rename that changes only the case, where the file system ignores case.
    void testCaseOnlyRename()
    {
        // The parent starts the same test again in a child process, with the variable in its
        // environment from the very beginning, and returns. The checks below are carried out by
        // the child.
        if (!ChildProcess::isChild()) {
            ChildProcess::runCurrentTestInChild({ { QStringLiteral("TARNWICK_TEST_CASE_PRESERVING"), QStringLiteral("1") } });
            return;
        }
        SyncScenario s;
        QVERIFY(s.start());
        s.synced("a.txt").moveLocal("a.txt", "A.txt");
        const SyncScenario::Result result = s.discover();
        QCOMPARE(result.fatalError, QString());
        // Upper case sorts first, so the rename with its destination A.txt comes before the item
        // for the old name.
        QCOMPARE(result.items, (QStringList{ "a.txt -> A.txt RENAME Up File", "a.txt NONE Up File" }));
    }

    // The processing line every item keeps: a server-side deletion of a locked
    // file and a file new on this side, each field where the line puts it
    // (a missing server entry shows its defaults, size -1).
    void testProcessingLine()
    {
        SyncScenario s;
        QVERIFY(s.start());
        // One file leaves the server's side of the line empty, the other both the journal's and
        // the server's. Both contents have 4 bytes, which is the 4 in the two size fields.
        s.synced("gone.txt", "gone").removeServer("gone.txt").localFile("new.txt", "new!", later);
        // Gives the row values that differ from the defaults, so a field that is left out or put
        // in the wrong place shows in the text.
        editRecord(s, QStringLiteral("gone.txt"), [](SyncJournalFileRecord &record) {
            record._lockstate._locked = true;
            record._lockstate._lockOwnerType = 2;
            record._inode = 18446744073709551615ULL; // the largest inode: unsigned all the way
            record._isLivePhoto = true;
        });
        // Read back after the edit and before the run, so the expected line is filled with what
        // the journal really holds, such as the etag, the permissions and the file id.
        SyncJournalFileRecord gone;
        QVERIFY(s.journal().getFileRecord(QStringLiteral("gone.txt"), &gone) && gone.isValid());
        const SyncScenario::Result result = s.discover();
        QCOMPARE(result.fatalError, QString());
        QCOMPARE(result.items, (QStringList{ "gone.txt REMOVE Down File", "new.txt NEW Up File" }));
        struct stat goneStat, newStat;
        // The file is still on disk after the run, as the removal has been decided but not carried
        // out, so its inode can be read here.
        QVERIFY(::lstat(QFile::encodeName(s.localRoot() + QStringLiteral("gone.txt")).constData(), &goneStat) == 0);
        QVERIFY(::lstat(QFile::encodeName(s.localRoot() + QStringLiteral("new.txt")).constData(), &newStat) == 0);
        // The groups of values stand for journal, local and server. The arguments are passed to a
        // single call of arg, which replaces all the places in one go; with one call after
        // another, a percent sign in an inserted value could be taken for a place.
        QCOMPARE(result.itemPtrs.at(0)->_discoveryTrace,
            QStringLiteral("Processing gone.txt | (db/local/remote) | valid: true/true/false | mtime: %1/%1/0 | size: 4/4/-1"
                           " | etag: %2// | checksum: %3// | perm: %4// | fileid: %5// | inode: 18446744073709551615/%6/"
                           " | type: 0/0/0 | e2ee: false/false | e2eeMangledName: / | file lock: locked// | file lock type: 2//"
                           " | live photo: true//false | metadata missing: /false/")
                .arg(QString::number(SyncScenario::defaultMtime), QString::fromLatin1(gone._etag),
                    QString::fromLatin1(gone._checksumHeader), gone._remotePerm.toString(),
                    QString::fromLatin1(gone._fileId), QString::number(quint64(goneStat.st_ino))));
        // The journal group now has the defaults of a fresh record. Its type is taken from such a
        // record instead of being written out, so the line follows a change of that default.
        QCOMPARE(result.itemPtrs.at(1)->_discoveryTrace,
            QStringLiteral("Processing new.txt | (db/local/remote) | valid: false/true/false | mtime: 0/%1/0 | size: 0/4/-1"
                           " | etag: // | checksum: // | perm: // | fileid: // | inode: 0/%2/ | type: %3/0/0 | e2ee: false/false"
                           " | e2eeMangledName: / | file lock: not locked// | file lock type: // | live photo: false//false"
                           " | metadata missing: /false/")
                .arg(QString::number(later), QString::number(quint64(newStat.st_ino)),
                    QString::number(SyncJournalFileRecord()._type)));
    }

    // Puts one case of several kinds into the same run, to show that they do not disturb each
    // other when they share a root, a journal and one set of rules.
    void testCombined()
    {
        SyncScenario s;
        QVERIFY(s.start());
        // All the files that the later steps move, change or remove start out in step, so each
        // difference below comes from one single step.
        s.synced("srv.txt").synced("loc.txt").synced("gone.txt").synced("chg.txt").synced("both.txt").synced("sel/").synced("sel/f.txt");
        s.moveServer("srv.txt", "srv2.txt");
        s.moveLocal("loc.txt", "loc2.txt");
        s.removeLocal("gone.txt");
        s.serverFile("chg.txt", "server", later);
        // Both texts have 6 bytes and both sides get the same later time, so neither size nor time
        // tells the two versions apart, and the file must still be a conflict.
        s.serverFile("both.txt", "server", later).localFile("both.txt", "local!", later);
        // x.tmp falls under the exclude pattern and v.part under the server's list of forbidden
        // extensions. Both end as ignored items, though by different rules.
        s.localFile("x.tmp");
        s.localFile("v.part");
        s.excludes().addManualExclude(QStringLiteral("*.tmp"));
        s.excludes().reloadExcludeFiles();
        s.account()->setCapabilities({ { QStringLiteral("files"),
            QVariantMap{ { QStringLiteral("forbidden_filename_extensions"), QStringList{ QStringLiteral("part") } } } } });
        // Set after sel was synced, so the folder has local files and rows to be taken away.
        s.journal().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { QStringLiteral("sel/") });
        const SyncScenario::Result result = s.discover();
        QCOMPARE(result.fatalError, QString());
        // Each rename shows its two items, and the local and the server's one keep their own
        // directions. The removals differ likewise: gone.txt is removed on the server, sel and its
        // file here.
        QCOMPARE(result.items,
            (QStringList{ "both.txt CONFLICT None File", "chg.txt SYNC Down File", "gone.txt REMOVE Up File",
                "loc.txt NONE Up File", "loc.txt -> loc2.txt RENAME Up File", "sel REMOVE Down Directory", "sel/f.txt REMOVE Down File",
                "srv.txt NONE Down File", "srv.txt -> srv2.txt RENAME Down File", "v.part IGNORE None Skip", "x.tmp IGNORE None Skip" }));
    }
};

QTEST_GUILESS_MAIN(TestDiscoveryDecisions)
#include "tst_discoverydecisions.moc"
