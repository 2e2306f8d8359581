// Discovery of whole trees against the test server: each case is a server
// tree, a local tree and journal rows, and the items discovery gives for them.
#include "scenariotable.h"
#include "serverhelpers.h"

#include <QStandardPaths>
#include <QTest>

#include <functional>

#include <fcntl.h>
#include <unistd.h>

using namespace TWC;

namespace {
// A second modification time that differs from the scenario's default, so a file rewritten with it
// no longer agrees with the time in its journal row. Where both sides are given this same time, as
// in the conflict row, only their contents "yy" and "zzz" set them apart.
constexpr qint64 later = SyncScenario::defaultMtime + 60;

// Builds one response element by joining strings. The href goes in exactly as given, so a caller
// must percent-encode it and can also pass hrefs that a normal server tree could not produce. The
// id serves both the etag and the file id: 2 gives "e2" and 2oc. The time and the length of 1 are
// the same for each entry, folders included.
QByteArray listingEntry(const QByteArray &href, bool folder, int id)
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>"
        + (folder ? QByteArray("<d:resourcetype><d:collection/></d:resourcetype>") : QByteArray("<d:resourcetype/>"))
        + "<d:getlastmodified>Tue, 14 Nov 2023 22:13:20 GMT</d:getlastmodified><d:getcontentlength>1</d:getcontentlength>"
          "<d:getetag>\"e"
        + QByteArray::number(id) + "\"</d:getetag><tw:id>" + QByteArray::number(id) + "oc</tw:id><tw:permissions>"
        + (folder ? "RGDNVCK" : "RGDNVW") + "</tw:permissions></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

// Wraps the entries in a full answer for the root folder. A folder listing also holds the listed
// folder itself, so the root's own entry is put first, with id 1; callers number their entries
// from 2 to keep the etags and file ids distinct.
QByteArray listing(const QByteArray &entries)
{
    return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:tw=\"http://tarnwick.org/ns\">"
        + listingEntry("/remote.php/dav/files/alice/", true, 1) + entries + "</d:multistatus>";
}

const HeaderList xmlHeaders{ { "Content-Type", "application/xml; charset=utf-8" } };

// Counts the PROPFIND requests the server has logged for one folder since its log was last
// cleared. The target is percent-decoded and loses one trailing slash before the comparison, so
// requests for "x/u" and "x/u/" count alike and the path to compare must come decoded.
int propfindsOf(const TestServer &server, const QString &path)
{
    int count = 0;
    for (const LoggedRequest &request : server.requests()) {
        QString target = QUrl::fromPercentEncoding(request.target);
        if (target.endsWith(QLatin1Char('/')))
            target.chop(1);
        if (request.method == "PROPFIND" && target == path)
            ++count;
    }
    return count;
}
}

// Each test builds its own SyncScenario, so no state passes from one to the next. Qt Test runs the
// private slots as tests and feeds a slot with the rows of the slot that has the same name plus
// _data; the helpers above the slots are plain private functions, so they are not run as tests.
class TestDiscovery : public QObject
{
    Q_OBJECT

private:
    // The scenario goes in without being started, and the row's setup and expected items are not
    // passed along: run takes both from the current table row. The result is dropped here because
    // these tables check nothing beyond what run compares.
    static void runTable()
    {
        SyncScenario s;
        SyncScenario::Result result;
        ScenarioTable::run(s, result);
    }

    // Has to be called before the first newRow of a table, since Qt Test wants the columns defined
    // before the data.
    static void addTableColumns() { ScenarioTable::addColumns(); }

private Q_SLOTS:
    // In test mode QStandardPaths answers with separate test locations, so the run leaves the
    // user's own settings and data directories alone.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // The server entries, the local entries and the journal rows of one directory, merged by name.
    void testMerge_data()
    {
        addTableColumns();
        QTest::newRow("unchanged") << Setup([](SyncScenario &s) { s.synced("a.txt"); }) << QStringList{ "a.txt NONE None File" };
        QTest::newRow("new on the server") << Setup([](SyncScenario &s) { s.serverFile("a.txt"); })
                                           << QStringList{ "a.txt NEW Down File" };
        QTest::newRow("new locally") << Setup([](SyncScenario &s) { s.localFile("a.txt"); }) << QStringList{ "a.txt NEW Up File" };
        QTest::newRow("changed on the server") << Setup([](SyncScenario &s) { s.synced("a.txt").serverFile("a.txt", "yy", later); })
                                               << QStringList{ "a.txt SYNC Down File" };
        QTest::newRow("changed locally") << Setup([](SyncScenario &s) { s.synced("a.txt").localFile("a.txt", "yy", later); })
                                         << QStringList{ "a.txt SYNC Up File" };
        QTest::newRow("removed on the server") << Setup([](SyncScenario &s) { s.synced("a.txt").removeServer("a.txt"); })
                                               << QStringList{ "a.txt REMOVE Down File" };
        QTest::newRow("removed locally") << Setup([](SyncScenario &s) { s.synced("a.txt").removeLocal("a.txt"); })
                                         << QStringList{ "a.txt REMOVE Up File" };
        // With both sides away from the journal row and away from each other, neither version may
        // replace the other, so the item is a conflict and has no direction.
        QTest::newRow("changed on both sides")
            << Setup([](SyncScenario &s) { s.synced("a.txt").serverFile("a.txt", "yy", later).localFile("a.txt", "zzz", later); })
            << QStringList{ "a.txt CONFLICT None File" };
        QTest::newRow("new on both sides") << Setup([](SyncScenario &s) { s.serverFile("a.txt", "yy").localFile("a.txt", "zzz"); })
                                           << QStringList{ "a.txt CONFLICT None File" };
        // Two folders of one name have no content to disagree about, unlike the two new files in
        // the row above. The pair is simply joined, and the journal still needs its row, hence the
        // metadata update.
        QTest::newRow("folder made on both sides") << Setup([](SyncScenario &s) { s.serverDir("d/").localDir("d/"); })
                                                   << QStringList{ "d UPDATE_METADATA Down Directory" };
        // The journal still has a row for the file, but with nothing left on either side there is
        // nothing to transfer or delete, and the list of items is empty.
        QTest::newRow("gone on both sides") << Setup([](SyncScenario &s) { s.synced("a.txt").removeServer("a.txt").removeLocal("a.txt"); })
                                            << QStringList{};
        // A change outweighs a removal: the new server content has not been seen here, so passing
        // on the local removal would lose it. The file comes down as new.
        QTest::newRow("server changed, local removed")
            << Setup([](SyncScenario &s) { s.synced("a.txt").serverFile("a.txt", "yy", later).removeLocal("a.txt"); })
            << QStringList{ "a.txt NEW Down File" };
        QTest::newRow("file became a folder locally")
            << Setup([](SyncScenario &s) { s.synced("a").removeLocal("a").localDir("a/"); })
            << QStringList{ "a TYPE_CHANGE Up Directory" };
        // The comparison is not one of plain characters. In ASCII '-' and '.' come before '/',
        // which would put "a-b" ahead of "a/c"; the expected list keeps the content of a folder
        // directly behind the folder. Upper case precedes lower case, so "B" comes first.
        QTest::newRow("sorted by destination")
            << Setup([](SyncScenario &s) { s.serverFile("a-b").serverFile("a/c").localFile("a.txt").serverFile("B"); })
            << QStringList{ "B NEW Down File", "a NEW Down Directory", "a/c NEW Down File", "a-b NEW Down File", "a.txt NEW Up File" };
    }

    void testMerge() { runTable(); }

    // Sub-directories get their own jobs; a directory's item comes after its subtree.
    void testRecursion_data()
    {
        addTableColumns();
        QTest::newRow("new server tree")
            << Setup([](SyncScenario &s) { s.serverFile("n/a.txt").serverFile("n/s/b.txt"); })
            << QStringList{ "n NEW Down Directory", "n/a.txt NEW Down File", "n/s NEW Down Directory", "n/s/b.txt NEW Down File" };
        QTest::newRow("new local tree")
            << Setup([](SyncScenario &s) { s.localFile("n/a.txt").localFile("n/s/b.txt"); })
            << QStringList{ "n NEW Up Directory", "n/a.txt NEW Up File", "n/s NEW Up Directory", "n/s/b.txt NEW Up File" };
        // Adding a file on the server changes the etag of d as well. That is why d is listed again
        // and gets a metadata update, while old.txt is found as it was.
        QTest::newRow("new file in a synced folder")
            << Setup([](SyncScenario &s) { s.synced("d/").synced("d/old.txt").serverFile("d/new.txt"); })
            << QStringList{ "d UPDATE_METADATA Down Directory", "d/new.txt NEW Down File", "d/old.txt NONE None File" };
        // A folder without changes on the server is still read locally; the edit of u/f.txt is
        // found although the folder's own item says there is nothing to do.
        QTest::newRow("unchanged folder, local change")
            << Setup([](SyncScenario &s) { s.synced("u/").synced("u/f.txt").localFile("u/f.txt", "yy", later); })
            << QStringList{ "u NONE None Directory", "u/f.txt SYNC Up File" };
        // The edited file has to go back up, and it can't do so without its folder. So the
        // server's removal of d is turned round and both are new uploads.
        QTest::newRow("removed on the server, changed locally")
            << Setup([](SyncScenario &s) { s.synced("d/").synced("d/f.txt").removeServer("d/").localFile("d/f.txt", "yy", later); })
            << QStringList{ "d NEW Up Directory", "d/f.txt NEW Up File" };
        QTest::newRow("removed on the server, unchanged locally")
            << Setup([](SyncScenario &s) { s.synced("d/").synced("d/f.txt").removeServer("d/"); })
            << QStringList{ "d REMOVE Down Directory", "d/f.txt REMOVE Down File" };
        // The file desktop.ini was never on the server, so deleting d would destroy the one copy.
        // It gets no item itself, but its presence turns the removal of d into NONE, while the
        // synced d/f.txt is still removed.
        QTest::newRow("removed on the server, holding a local file never synced")
            << Setup([](SyncScenario &s) {
                   s.synced("d/").synced("d/f.txt").removeServer("d/").localFile("d/desktop.ini");
               })
            << QStringList{ "d NONE Down Directory", "d/f.txt REMOVE Down File" };
        // What must stay keeps each folder above it: desktop.ini in d/e holds back both d/e and d.
        // The sibling d/g contains nothing of the kind and is removed as the server asks.
        QTest::newRow("removed on the server, a local file never synced two levels below")
            << Setup([](SyncScenario &s) {
                   s.synced("d/").synced("d/e/").synced("d/g/").removeServer("d/").localFile("d/e/desktop.ini");
               })
            << QStringList{ "d NONE Down Directory", "d/e NONE Down Directory", "d/g REMOVE Down Directory" };
        // On the server d is now m/m. Following that as a rename would take desktop.ini along with
        // d/e, so the old folders stay and the server's tree is fetched as new. The local removal
        // of m gives way too, because m received new content on the server.
        QTest::newRow("moved on the server into a folder removed locally, a local file never synced below")
            << Setup([](SyncScenario &s) {
                   s.synced("d/")
                       .synced("d/e/")
                       .synced("m/")
                       .moveServer("d/", "m/m/")
                       .removeLocal("m/")
                       .localFile("d/e/desktop.ini");
               })
            << QStringList { "d NONE Down Directory", "d/e NONE Down Directory", "m NEW Down Directory",
                   "m/m NEW Down Directory", "m/m/e NEW Down Directory" };
        QTest::newRow("removed locally")
            << Setup([](SyncScenario &s) { s.synced("d/").synced("d/f.txt").removeLocal("d/"); })
            << QStringList{ "d REMOVE Up Directory", "d/f.txt REMOVE Up File" };
    }

    void testRecursion() { runTable(); }

    // An unchanged server folder is taken from the journal, never listed again.
    void testUnchangedFolderIsNotListed()
    {
        SyncScenario s;
        QVERIFY(s.start());
        // Both folders are in step with the journal until c gets another file on the server. This
        // changes the etags on the path from c to the root, so discovery has a reason to list the
        // root and c but none to list u.
        s.synced("u/").synced("u/f.txt").synced("c/").serverFile("c/new.txt");
        // Empties the log so that the counts below cover discovery alone.
        s.server().clearRequests();
        const SyncScenario::Result result = s.discover();
        QCOMPARE(result.fatalError, QString());
        QCOMPARE(propfindsOf(s.server(), SyncScenario::davPath(QString())), 1);
        QCOMPARE(propfindsOf(s.server(), SyncScenario::davPath(QStringLiteral("u"))), 0);
        QCOMPARE(propfindsOf(s.server(), SyncScenario::davPath(QStringLiteral("c"))), 1);
    }

    // A folder that is unchanged on the server and not to be read locally is
    // taken from the journal on both sides: nothing is listed for it.
    void testFolderTakenFromTheJournal()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.synced("u/").synced("u/f.txt").synced("r/").synced("r/g.txt");
        // Both files are changed on disk after the sync, so the two folders start out alike and
        // differ just in whether the callback lets them be read.
        s.localFile("u/f.txt", "unseen", later).localFile("r/g.txt", "seen", later);
        // The callback gets the folder path without a trailing slash. It turns down u, so the edit
        // of u/f.txt stays unnoticed in this run and the file is reported as unchanged from its
        // journal row; r is read and its edit is found.
        s.shouldDiscoverLocally = [](const QString &path) { return path != QLatin1String("u"); };
        s.server().clearRequests();
        const SyncScenario::Result result = s.discover();
        QCOMPARE(result.fatalError, QString());
        QCOMPARE(result.items,
            (QStringList{ "r NONE None Directory", "r/g.txt SYNC Up File", "u NONE None Directory", "u/f.txt NONE None File" }));
        QCOMPARE(propfindsOf(s.server(), SyncScenario::davPath(QStringLiteral("u"))), 0);
    }

    void testParallelListingsAreBounded_data()
    {
        // Both values must lead to the same bound: 0 does not mean "no limit", nor does it keep
        // discovery from starting any listing at all.
        QTest::addColumn<int>("maxParallel");
        QTest::newRow("0") << 0;
        QTest::newRow("1") << 1;
    }

    void testParallelListingsAreBounded()
    {
        QFETCH(int, maxParallel);
        SyncScenario s;
        QVERIFY(s.start());
        // Each folder exists on both sides, so each of them needs a server and a local listing.
        // Six folders with one new server file each give 6 + 6 = 12 items, which shows that the
        // bound does not leave a folder out.
        for (int i = 0; i < 6; ++i)
            s.serverFile(QStringLiteral("d%1/f").arg(i)).localDir(QStringLiteral("d%1/").arg(i));
        s.options()._maxParallelJobs = maxParallel;
        const SyncScenario::Result result = s.discover();
        QCOMPARE(result.fatalError, QString());
        QCOMPARE(result.items.size(), 12);
        // One directory at a time: its server and its local listing.
        QVERIFY2(result.maxListingsInFlight <= 2, qPrintable(QString::number(result.maxListingsInFlight)));
    }

    // A sub-directory the server refuses to list is skipped with the server's
    // message; a failure that is no refusal, or one at the root, ends the run.
    void testListingErrors_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("fatal");
        QTest::newRow("403 below") << "s" << 403 << false;
        QTest::newRow("404 below") << "s" << 404 << false;
        QTest::newRow("500 below") << "s" << 500 << false;
        QTest::newRow("401 below") << "s" << 401 << true;
        QTest::newRow("connection lost below") << "s" << 0 << true;
        QTest::newRow("403 at the root") << "" << 403 << true;
        QTest::newRow("404 at the root") << "" << 404 << true;
        QTest::newRow("500 at the root") << "" << 500 << true;
    }

    void testListingErrors()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(bool, fatal);
        SyncScenario s;
        QVERIFY(s.start());
        s.serverFile("s/inside.txt").serverFile("other.txt");
        // The scripted reply takes the place of the tree's real listing for this one path, so the
        // server tree set up above still supplies the rest, such as other.txt.
        ScriptedReply reply = scripted("PROPFIND", SyncScenario::davPath(path), status, "<d:error xmlns:d=\"DAV:\"/>", xmlHeaders);
        // Cutting the reply after 0 body bytes means that the client gets no part of the listing.
        if (status == 0)
            reply.cutAfterBodyBytes = 0;
        reply.count = -1;
        s.server().addScriptedReply(reply);

        const SyncScenario::Result result = s.discover();
        // Only whether there is a fatal error is compared, not its text, as that differs with the
        // kind of failure.
        QCOMPARE(!result.fatalError.isEmpty(), fatal);
        if (fatal)
            return;
        // The refused folder becomes an ignored item and nothing is said about s/inside.txt, which
        // was not seen. Its neighbour other.txt is found as usual, so one refusal does not hold up
        // the rest.
        QCOMPARE(result.items, (QStringList{ "other.txt NEW Down File", "s IGNORE Down Directory" }));
        // The item pointers run parallel to the item strings, so the last one is that of "s".
        const SyncFileItemPtr refused = result.itemPtrs.last();
        QVERIFY(!refused->_errorString.isEmpty());
    }

    // A server folder whose subtree this run could not see in full (a listing below
    // it failed, or it holds an ignored entry) is never deleted on the server: a
    // local removal keeps it, a local file in its place becomes a conflict.
    void testUnseenServerContentIsKept_data()
    {
        addTableColumns();
        // Makes the listing of one folder fail with status 500, which below the root does not end
        // the run. Discovery goes on without knowing what the folder holds, which is the state
        // these rows need.
        const auto failListing = [](SyncScenario &s, const QString &path) {
            ScriptedReply reply
                = scripted("PROPFIND", SyncScenario::davPath(path), 500, "<d:error xmlns:d=\"DAV:\"/>", xmlHeaders);
            reply.count = -1;
            s.server().addScriptedReply(reply);
        };
        // The new file d/s/n.md is needed to change the etag of d/s: an unchanged folder is taken
        // from the journal without a request, and the scripted failure would not be met. With d/s
        // unseen, d may not be deleted to make room for the local file, hence the conflict.
        QTest::newRow("folder replaced by a file, the listing below failing")
            << Setup([=](SyncScenario &s) {
                   s.synced("d/").synced("d/s/").serverFile("d/s/n.md").removeLocal("d/").localFile("d", "file");
                   failListing(s, "d/s");
               })
            << QStringList{ "d CONFLICT Down Directory", "d/s IGNORE Up Directory" };
        // The knowledge that something was not seen has to travel upwards through more than one
        // level: the listing of d/s/t fails, d/s is kept with NONE, and d at the top still turns
        // into a conflict.
        QTest::newRow("folder replaced by a file, the listing two levels below failing")
            << Setup([=](SyncScenario &s) {
                   s.synced("d/").synced("d/s/").synced("d/s/t/").serverFile("d/s/t/n.md");
                   s.removeLocal("d/").localFile("d", "file");
                   failListing(s, "d/s/t");
               })
            << QStringList{ "d CONFLICT Down Directory", "d/s NONE Up Directory", "d/s/t IGNORE Up Directory" };
        // Here each listing succeeds, but a.tmp is left out by the exclude pattern. Deleting d on
        // the server would take that file along although this side does not have it. The pattern
        // is added first and the excludes are reloaded after it.
        QTest::newRow("folder replaced by a file, an ignored server file in it")
            << Setup([](SyncScenario &s) {
                   s.excludes().addManualExclude(QStringLiteral("*.tmp"));
                   s.excludes().reloadExcludeFiles();
                   s.synced("d/").serverFile("d/a.tmp").removeLocal("d/").localFile("d", "file");
               })
            << QStringList{ "d CONFLICT Down Directory", "d/a.tmp IGNORE None Skip" };
        // What was seen in full can go: d/f.txt is removed on the server as asked. The folder d
        // itself stays, since removing it would also remove the unseen content of d/s.
        QTest::newRow("folder removed locally, the listing below failing")
            << Setup([=](SyncScenario &s) {
                   s.synced("d/").synced("d/s/").synced("d/f.txt").serverFile("d/s/n.md").removeLocal("d/");
                   failListing(s, "d/s");
               })
            << QStringList{ "d NONE Up Directory", "d/f.txt REMOVE Up File", "d/s IGNORE Up Directory" };
    }

    void testUnseenServerContentIsKept() { runTable(); }

    // A server folder that replaced a file is listed, even when the file's record
    // carries the folder's etag (a download fetched as the path was becoming a folder).
    void testFolderReplacingFileIsListed()
    {
        SyncScenario s;
        QVERIFY(s.start());
        // Leaves a journal row for f as a file, while the server now has a folder of that name
        // with a file in it.
        s.synced("f").removeServer("f").serverFile("f/x");
        const SyncScenario::Result first = s.discover();
        QCOMPARE(first.items, (QStringList{ "f TYPE_CHANGE Down Directory", "f/x NEW Down File" }));
        SyncJournalFileRecord record;
        QVERIFY(s.journal().getFileRecord(QStringLiteral("f"), &record) && record.isValid());
        // Gives the file's row the etag of the folder. Judged by the etag alone, the folder would
        // now pass for unchanged and be taken from the journal, which knows nothing of f/x; the
        // type in the row has to be looked at as well.
        record._etag = first.itemPtrs.first()->_etag;
        QVERIFY(s.journal().setFileRecord(record));
        // The second run must find the same two items. The row changed above is still the one of a
        // file, because discovery itself has not replaced it.
        QCOMPARE(s.discover().items, first.items);
    }

    // Folders excluded by selective sync, new folders above the size limit and
    // external storage that needs confirmation.
    void testSelectiveSync_data()
    {
        addTableColumns();
        // The server still has the folder, but the exclusion is treated like a removal there: the
        // items point down and delete the local copies. Paths in the selective sync lists end with
        // a slash.
        QTest::newRow("excluded folder goes away locally")
            << Setup([](SyncScenario &s) {
                   s.synced("b/").synced("b/f.txt");
                   s.journal().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { "b/" });
               })
            << QStringList{ "b REMOVE Down Directory", "b/f.txt REMOVE Down File" };
        // Local work in an excluded folder is neither uploaded nor deleted. Both the edited and
        // the new file are ignored, and b stays because of them.
        QTest::newRow("excluded folder with a local change is kept")
            << Setup([](SyncScenario &s) {
                   s.synced("b/").synced("b/f.txt").localFile("b/f.txt", "yy", later).localFile("b/new.txt");
                   s.journal().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { "b/" });
               })
            << QStringList{ "b NONE Down Directory", "b/f.txt IGNORE None File", "b/new.txt IGNORE None Skip" };
        // Without a local copy or journal rows there is nothing to take away, so the excluded
        // folder gives no item at all.
        QTest::newRow("excluded folder only on the server")
            << Setup([](SyncScenario &s) {
                   s.serverFile("b/f.txt").serverFile("a.txt");
                   s.journal().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { "b/" });
               })
            << QStringList{ "a.txt NEW Down File" };
        // With a limit of 10 bytes the folder of 20 bytes gives no item and waits for an answer,
        // while the one of 5 bytes is synced at once.
        QTest::newRow("new folder above the limit waits")
            << Setup([](SyncScenario &s) {
                   s.serverFile("big/f.bin", QByteArray(20, 'x')).serverFile("small/f.bin", QByteArray(5, 'x'));
                   s.options()._newBigFolderSizeLimit = 10;
               })
            << QStringList{ "small NEW Down Directory", "small/f.bin NEW Down File" };
        // The limit itself already counts as too big: 10 bytes against a limit of 10 wait.
        QTest::newRow("new folder at the limit waits")
            << Setup([](SyncScenario &s) {
                   s.serverFile("big/f.bin", QByteArray(10, 'x'));
                   s.options()._newBigFolderSizeLimit = 10;
               })
            << QStringList{};
        // An entry in the white list stands for the user's consent, so the size of 20 over the
        // limit of 10 no longer matters.
        QTest::newRow("confirmed big folder is synced")
            << Setup([](SyncScenario &s) {
                   s.serverFile("big/f.bin", QByteArray(20, 'x'));
                   s.options()._newBigFolderSizeLimit = 10;
                   s.journal().setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, { "big/" });
               })
            << QStringList{ "big NEW Down Directory", "big/f.bin NEW Down File" };
        // The M added to the usual folder permissions marks the folder as external storage. No
        // size limit is set in this row, so it waits for that mark alone.
        QTest::newRow("external storage waits")
            << Setup([](SyncScenario &s) {
                   s.serverFile("ext/f.bin").serverPermissions("ext", "RGDNVCKM");
                   s.options()._confirmExternalStorage = true;
               })
            << QStringList{};
    }

    void testSelectiveSync() { runTable(); }

    void testBigFolderSignals()
    {
        SyncScenario s;
        QVERIFY(s.start());
        // One folder is held back for its size and the other for its kind of storage, so the run
        // has to announce both, and the external one with its mark.
        s.serverFile("big/f.bin", QByteArray(20, 'x')).serverFile("ext/f.bin").serverPermissions("ext", "RGDNVCKM");
        s.options()._newBigFolderSizeLimit = 10;
        s.options()._confirmExternalStorage = true;
        const SyncScenario::Result result = s.discover();
        QCOMPARE(result.fatalError, QString());
        QStringList bigFolders = result.newBigFolders;
        // Sorted before the comparison, so the test does not depend on which of the two folders is
        // announced first.
        bigFolders.sort();
        QCOMPARE(bigFolders, (QStringList{ "big", "ext (external)" }));
        // The answer "not too big" is remembered for this run.
        SyncScenario t;
        QVERIFY(t.start());
        t.serverFile("small/f.bin");
        t.options()._newBigFolderSizeLimit = 10;
        QCOMPARE(t.discover().newBigFolders, QStringList());
    }

    // The server's names are untrusted: entries no sync folder can hold are left
    // out with a message, an entry listed twice is an error item, and nothing
    // on disk is touched for them.
    void testHostileListing()
    {
        SyncScenario s;
        QVERIFY(s.start());
        // Gives dup a local file and a journal row, so that a wrong decision about the doubled
        // entry would have something to damage.
        s.synced("dup");
        const QStringList before = s.localTree();
        const QStringList journalBefore = s.journalRows();
        // The name dup is listed once as a file and once as a folder. The last four hrefs have no
        // usable name: one decodes to a name with a slash, one to a name with a null character,
        // one is "." and one is empty. They account for the four messages expected below.
        const QByteArray entries = listingEntry("/remote.php/dav/files/alice/ok.txt", false, 2)
            + listingEntry("/remote.php/dav/files/alice/dup", false, 3) + listingEntry("/remote.php/dav/files/alice/dup", true, 4)
            + listingEntry("/remote.php/dav/files/alice/sub%2Fname", false, 5) + listingEntry("/remote.php/dav/files/alice/nul%00", false, 6)
            + listingEntry("/remote.php/dav/files/alice/.", true, 7) + listingEntry("/remote.php/dav/files/alice//", true, 8);
        s.server().addScriptedReply(scripted("PROPFIND", SyncScenario::davPath(QString()), 207, listing(entries), xmlHeaders));

        const SyncScenario::Result result = s.discover();
        QCOMPARE(result.fatalError, QString());
        QCOMPARE(result.items, (QStringList{ "dup ERROR None Skip", "ok.txt NEW Down File" }));
        QCOMPARE(result.itemPtrs.first()->_errorString, QStringLiteral("The server listed this entry more than once; it is not synced."));
        QCOMPARE(result.guiErrors.size(), 4);
        for (const QString &message : result.guiErrors)
            QVERIFY2(message.contains(QLatin1String("cannot be synced")), qPrintable(message));
        // Discovery decides and does not act, so both the local tree and the journal rows have to
        // be just as they were before the run.
        QCOMPARE(s.localTree(), before);
        QCOMPARE(s.journalRows(), journalBefore);
    }

    // A ".." in a sub-folder's listing leaves the listed folder: that folder is refused as a whole.
    void testListingLeavingTheFolder()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.serverFile("s/f.txt").serverFile("other.txt");
        // The answer is written out here because listing() would put the root's entry first, and
        // this one is for the folder s.
        const QByteArray body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:tw=\"http://tarnwick.org/ns\">"
            + listingEntry("/remote.php/dav/files/alice/s/", true, 10) + listingEntry("/remote.php/dav/files/alice/s/../evil", false, 11)
            + "</d:multistatus>";
        s.server().addScriptedReply(scripted("PROPFIND", SyncScenario::davPath(QStringLiteral("s")), 207, body, xmlHeaders));
        const SyncScenario::Result result = s.discover();
        QCOMPARE(result.fatalError, QString());
        QCOMPARE(result.items, (QStringList{ "other.txt NEW Down File", "s IGNORE Down Directory" }));
        // The href s/../evil would resolve to a name directly under the root, so that is where a
        // stray file would turn up.
        QVERIFY(!QFile::exists(s.localRoot() + QStringLiteral("evil")));
    }

    // Entries whose server data is incomplete are error items; neither side is touched.
    void testIncompleteServerEntry()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.synced("keep.txt");
        // Compared with the entries of listingEntry this one lacks the etag, the file id and the
        // permissions. The file is known on both sides, so a careless reading could take the gaps
        // for a change.
        const QByteArray entry = "<d:response><d:href>/remote.php/dav/files/alice/keep.txt</d:href><d:propstat><d:prop>"
                                 "<d:resourcetype/><d:getcontentlength>1</d:getcontentlength></d:prop>"
                                 "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
        s.server().addScriptedReply(scripted("PROPFIND", SyncScenario::davPath(QString()), 207, listing(entry), xmlHeaders));
        const SyncScenario::Result result = s.discover();
        QCOMPARE(result.items, QStringList{ "keep.txt ERROR None File" });
        QCOMPARE(result.itemPtrs.first()->_errorString, QStringLiteral("File is not accessible on the server."));
    }

    // A local name that is not UTF-8 is reported under its folder-relative path.
    void testInvalidLocalName()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.localDir("d/");
        // The path is put together from bytes, because the byte 0xff does not occur in UTF-8 and a
        // QString could not carry the name to the disk unchanged. For the same reason the file is
        // made with open and not with QFile.
        const QByteArray raw = QFile::encodeName(s.localRoot()) + "d/bad\xff";
        const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
        const SyncScenario::Result result = s.discover();
        QCOMPARE(result.fatalError, QString());
        QCOMPARE(result.items.size(), 2);
        QCOMPARE(result.items.first(), QStringLiteral("d NEW Up Directory"));
        const SyncFileItemPtr ignored = result.itemPtrs.last();
        // Compares only the beginning of the path: how the invalid byte is shown in a QString is
        // left open.
        QVERIFY2(ignored->_file.startsWith(QLatin1String("d/bad")), qPrintable(ignored->_file));
        QCOMPARE(ignored->_instruction, TRELM_INSTRUCTION_IGNORE);
        QCOMPARE(ignored->_errorString, QStringLiteral("Filename encoding is not valid"));
        ::unlink(raw.constData());
    }
};

QTEST_GUILESS_MAIN(TestDiscovery)
#include "tst_discovery.moc"
