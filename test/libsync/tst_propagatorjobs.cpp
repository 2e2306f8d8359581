// Server-side removals, new folders and renames carried out on the local disk,
// through discovery against the test server and the real propagator.

#include "filesystem.h"
#include "discoveryphase.h"
#include "syncjournaldb.h"
#include "syncscenario.h"
#include "tarnwickpropagator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;

namespace {

struct Run
{
    SyncFileItem::Status status = SyncFileItem::NoStatus;
    SyncFileItemVector items;
    QStringList described;
    bool anotherSyncNeeded = false;

    SyncFileItemPtr item(const QString &file) const
    {
        for (const auto &item : items) {
            if (item->_file == file)
                return item;
        }
        return {};
    }
};

std::filesystem::path fsPath(const QString &path)
{
    return std::filesystem::path(path.toStdString());
}

} // namespace

class TestPropagatorJobs : public QObject
{
    Q_OBJECT

    static Run sync(SyncScenario &s, const std::function<void()> &beforePropagation = {})
    {
        Run run;
        // As the client runs by default: hidden files, among them partial downloads, stay local.
        s.configurePhase = [](DiscoveryPhase &phase) { phase._ignoreHiddenFiles = true; };
        const auto discovered = s.discover();
        run.items = discovered.itemPtrs;
        for (const QString &item : discovered.items) {
            if (!item.contains(QLatin1String(" NONE ")))
                run.described << item;
        }
        if (beforePropagation)
            beforePropagation();
        QSet<QString> bulkExcluded;
        TarnwickPropagator propagator(s.account(), s.localRoot(), QStringLiteral("/"), &s.journal(), bulkExcluded);
        propagator.setSyncOptions(s.options());
        propagator._excludedFiles = &s.excludes();
        QSignalSpy finished(&propagator, &TarnwickPropagator::finished);
        propagator.start(SyncFileItemVector(run.items));
        if (finished.wait(20000))
            run.status = finished.at(0).at(0).value<SyncFileItem::Status>();
        run.anotherSyncNeeded = propagator._anotherSyncNeeded;
        // Finished jobs go with deleteLater and still reach for the propagator: before it goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return run;
    }

    static QStringList journalPaths(SyncScenario &s)
    {
        QStringList out;
        for (const QString &row : s.journalRows())
            out << row.section(QLatin1Char(' '), 0, 0);
        return out;
    }


private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void testServerRemovals()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.synced(QStringLiteral("f.txt")).synced(QStringLiteral("d/")).synced(QStringLiteral("d/a.txt"));
        s.synced(QStringLiteral("d/s/")).synced(QStringLiteral("d/s/b.txt")).synced(QStringLiteral("keep.txt"));
        s.removeServer(QStringLiteral("f.txt")).removeServer(QStringLiteral("d/"));

        const Run run = sync(s);
        QCOMPARE(run.described, (QStringList{ "d REMOVE Down Directory", "d/a.txt REMOVE Down File", "d/s REMOVE Down Directory",
                                      "d/s/b.txt REMOVE Down File", "f.txt REMOVE Down File" }));
        QCOMPARE(run.status, SyncFileItem::Success);
        QCOMPARE(s.localTree(), QStringList{ "keep.txt 1" });
        QCOMPARE(journalPaths(s), QStringList{ "keep.txt" });
    }

    // What the user added or changed after discovery keeps the folder, and nothing in it is deleted.
    void testFolderRemovalKeepsLocalChanges_data()
    {
        QTest::addColumn<QString>("changed");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("new file") << "d/s/new.txt" << QByteArray("fresh");
        QTest::newRow("edited file") << "d/s/b.txt" << QByteArray("edited");
        QTest::newRow("new folder") << "d/n/" << QByteArray();
    }

    void testFolderRemovalKeepsLocalChanges()
    {
        QFETCH(QString, changed);
        QFETCH(QByteArray, content);
        SyncScenario s;
        QVERIFY(s.start());
        s.synced(QStringLiteral("d/")).synced(QStringLiteral("d/a.txt")).synced(QStringLiteral("d/s/"));
        s.synced(QStringLiteral("d/s/b.txt"));
        s.removeServer(QStringLiteral("d/"));

        const Run run = sync(s, [&] {
            if (changed.endsWith(QLatin1Char('/')))
                s.localDir(changed);
            else
                s.localFile(changed, content, SyncScenario::defaultMtime + 77);
        });
        const SyncFileItemPtr item = run.item(QStringLiteral("d"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QVERIFY(run.anotherSyncNeeded);
        QVERIFY(QFileInfo::exists(s.localRoot() + QStringLiteral("d/a.txt")));
        QVERIFY(QFileInfo::exists(s.localRoot() + QStringLiteral("d/s/b.txt")));
        QVERIFY(QFileInfo::exists(s.localRoot() + changed));
        QVERIFY(journalPaths(s).contains(QStringLiteral("d/a.txt")));
    }

    // What the exclude rules let go with its folder ("]" patterns) does not keep a removed folder.
    void testFolderRemovalTakesRemovableExcludes_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("leftover");
        QTest::newRow("file") << "]Thumbs.db" << "d/s/Thumbs.db";
        QTest::newRow("folder with content") << "].Trashes/" << "d/.Trashes/501/x";
    }

    void testFolderRemovalTakesRemovableExcludes()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, leftover);
        SyncScenario s;
        QVERIFY(s.start());
        s.excludes().addManualExclude(pattern);
        s.synced(QStringLiteral("d/")).synced(QStringLiteral("d/a.txt")).synced(QStringLiteral("d/s/"));
        s.removeServer(QStringLiteral("d/")).localFile(leftover);

        const Run run = sync(s);
        QCOMPARE(run.status, SyncFileItem::Success);
        QVERIFY(!run.anotherSyncNeeded);
        QCOMPARE(s.localTree(), QStringList());
        QCOMPARE(journalPaths(s), QStringList());
    }

    // A file edited after discovery is kept, and the edit goes up in the next run.
    void testFileRemovalKeepsLocalEdit()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.synced(QStringLiteral("f.txt")).synced(QStringLiteral("keep.txt"));
        s.removeServer(QStringLiteral("f.txt"));
        const Run run = sync(s, [&] { s.localFile(QStringLiteral("f.txt"), "edited", SyncScenario::defaultMtime + 77); });
        QCOMPARE(run.item(QStringLiteral("f.txt"))->_status, SyncFileItem::SoftError);
        QVERIFY(run.anotherSyncNeeded);
        QFile kept(s.localRoot() + QStringLiteral("f.txt"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("edited"));
        QVERIFY(journalPaths(s).contains(QStringLiteral("f.txt")));
        QCOMPARE(s.pending().filter(QStringLiteral("f.txt ")).filter(QStringLiteral(" Up ")).size(), 1);
    }

    // An item that is already gone locally is removed from the journal all the same.
    void testRemovalOfVanishedItem()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.synced(QStringLiteral("g.txt")).synced(QStringLiteral("keep.txt"));
        s.removeServer(QStringLiteral("g.txt"));
        const Run run = sync(s, [&] { QVERIFY(QFile::remove(s.localRoot() + QStringLiteral("g.txt"))); });
        QCOMPARE(run.item(QStringLiteral("g.txt"))->_status, SyncFileItem::Success);
        QCOMPARE(journalPaths(s), QStringList{ "keep.txt" });
    }

    void testNewServerFolders()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.serverDir(QStringLiteral("n/")).serverDir(QStringLiteral("n/m/")).serverDir(QStringLiteral("ro/"));
        s.serverPermissions(QStringLiteral("ro/"), "RGDNV");

        const Run run = sync(s);
        QCOMPARE(run.status, SyncFileItem::Success);
        QVERIFY(QFileInfo(s.localRoot() + QStringLiteral("n/m")).isDir());
        QVERIFY(FileSystem::isFolderReadOnly(fsPath(s.localRoot() + QStringLiteral("ro"))));
        QVERIFY(!FileSystem::isFolderReadOnly(fsPath(s.localRoot() + QStringLiteral("n"))));
        QCOMPARE(journalPaths(s), (QStringList{ "n", "n/m", "ro" }));
        FileSystem::setFolderPermissions(s.localRoot() + QStringLiteral("ro"), FileSystem::FolderPermissions::ReadWrite);
        // Everything is in step now.
        QCOMPARE(s.pending(), QStringList());
    }

    // A new server folder in a folder whose local move is undone, the server having moved a
    // folder into it that the local move targets: the folder the new one's creation makes for it
    // is an ordinary writable one, not made read-only as if it had been so before.
    void testNewFolderInAKeptMoveSource()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.synced(QStringLiteral("docs/")).synced(QStringLiteral("docs/a.txt")).synced(QStringLiteral("sub/"));
        s.moveLocal(QStringLiteral("docs/"), QStringLiteral("sub/x/"));
        s.serverDir(QStringLiteral("docs/n/")).moveServer(QStringLiteral("sub/"), QStringLiteral("docs/s/"));
        const QString docs = s.localRoot() + QStringLiteral("docs");
        sync(s);
        QVERIFY(QFileInfo(docs + QStringLiteral("/n")).isDir());
        QVERIFY(!FileSystem::isFolderReadOnly(fsPath(docs)));
        QVERIFY(QFile::permissions(docs) & QFileDevice::WriteOwner);
    }

    // A new folder whose content failed keeps an etag that makes the next run list it again.
    void testNewFolderWithFailedContentIsListedAgain()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.serverDir(QStringLiteral("n/")).serverFile(QStringLiteral("n/f.txt"), "content");
        ScriptedReply refused;
        refused.method = "GET";
        refused.path = SyncScenario::davPath(QStringLiteral("n/f.txt"));
        refused.status = 503;
        s.server().addScriptedReply(refused);
        const Run run = sync(s);
        QVERIFY(run.status != SyncFileItem::Success);
        QVERIFY(QFileInfo(s.localRoot() + QStringLiteral("n")).isDir());
        QVERIFY2(s.journalRows().contains(QStringLiteral("n 2 _invalid_")), qPrintable(s.journalRows().join(QLatin1String(", "))));
        // The next run fetches the file.
        QCOMPARE(sync(s).status, SyncFileItem::Success);
        QCOMPARE(s.localTree(), (QStringList{ "n/", "n/f.txt 7" }));
    }

    // A server folder where a file was: the file goes (type change) or becomes a conflict copy (both new).
    void testFolderReplacesFile_data()
    {
        QTest::addColumn<bool>("wasSynced");
        QTest::addColumn<int>("status");
        QTest::newRow("type change") << true << int(SyncFileItem::Success);
        QTest::newRow("conflict") << false << int(SyncFileItem::Conflict);
    }

    void testFolderReplacesFile()
    {
        QFETCH(bool, wasSynced);
        QFETCH(int, status);
        SyncScenario s;
        QVERIFY(s.start());
        if (wasSynced) {
            s.synced(QStringLiteral("t"), "file");
            s.removeServer(QStringLiteral("t"));
        } else {
            s.localFile(QStringLiteral("t"), "local file");
        }
        s.serverDir(QStringLiteral("t/"));

        const Run run = sync(s);
        const SyncFileItemPtr item = run.item(QStringLiteral("t"));
        QVERIFY2(item, qPrintable(run.described.join(QLatin1String(", "))));
        QCOMPARE(int(item->_status), status);
        QVERIFY(QFileInfo(s.localRoot() + QStringLiteral("t")).isDir());
        int copies = 0;
        for (const QString &entry : s.localTree())
            copies += entry.contains(QLatin1String("conflicted copy")) ? 1 : 0;
        QCOMPARE(copies, wasSynced ? 0 : 1);
    }

    void testFileRenameKeepsChecksum()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.synced(QStringLiteral("a.txt"), "content");
        SyncJournalFileRecord record;
        QVERIFY(s.journal().getFileRecord(QStringLiteral("a.txt"), &record));
        record._checksumHeader = "SHA1:0a0a9f2a6772942557ab5355d76af442f8f65e01";
        QVERIFY(s.journal().setFileRecord(record));
        s.moveServer(QStringLiteral("a.txt"), QStringLiteral("b.txt"));

        const Run run = sync(s);
        QCOMPARE(run.described, QStringList{ "a.txt -> b.txt RENAME Down File" });
        QCOMPARE(run.status, SyncFileItem::Success);
        QCOMPARE(s.localTree(), QStringList{ "b.txt 7" });
        QCOMPARE(journalPaths(s), QStringList{ "b.txt" });
        QVERIFY(s.journal().getFileRecord(QStringLiteral("b.txt"), &record));
        QCOMPARE(record._checksumHeader, QByteArray("SHA1:0a0a9f2a6772942557ab5355d76af442f8f65e01"));
    }

    // A server move whose local target is taken after discovery fails; its old folder, done in the same
    // run, must be listed again, or the next run keeps the file there as if the server still had it.
    void testFileRenameOntoTakenNameIsRetried()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.synced(QStringLiteral("s/")).synced(QStringLiteral("s/a.txt"), "moved").synced(QStringLiteral("d/"));
        s.moveServer(QStringLiteral("s/a.txt"), QStringLiteral("d/n.txt"));

        const Run run = sync(s, [&s] { s.localFile(QStringLiteral("d/n.txt"), "taken"); });
        QVERIFY(run.status != SyncFileItem::Success);
        QCOMPARE(s.localTree(), (QStringList{ "d/", "d/n.txt 5", "s/", "s/a.txt 5" }));
        QVERIFY2(s.journalRows().contains(QStringLiteral("s 2 _invalid_")),
            qPrintable(s.journalRows().join(QLatin1String(", "))));

        // The next run drops the old place and keeps both contents at the new one.
        const Run second = sync(s);
        QCOMPARE(second.status, SyncFileItem::Success);
        QVERIFY(!QFileInfo::exists(s.localRoot() + QStringLiteral("s/a.txt")));
        QVERIFY(!journalPaths(s).contains(QStringLiteral("s/a.txt")));
        QFile moved(s.localRoot() + QStringLiteral("d/n.txt"));
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), QByteArray("moved"));
        int copies = 0;
        for (const QString &entry : s.localTree())
            copies += entry.contains(QLatin1String("conflicted copy")) ? 1 : 0;
        QCOMPARE(copies, 1);
    }

    // Every record below a renamed folder moves, and so does its selective-sync entry; nothing stays under the old name.
    void testFolderRenameMovesChildren()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.synced(QStringLiteral("d/")).synced(QStringLiteral("d/x.txt")).synced(QStringLiteral("d/s/")).synced(QStringLiteral("d/s/y.txt"));
        s.synced(QStringLiteral("dd/")).synced(QStringLiteral("dd/z.txt"));
        QVERIFY(s.journal().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { "d/s/skip/", "dd/skip/" }));
        s.moveServer(QStringLiteral("d/"), QStringLiteral("e/"));

        const Run run = sync(s);
        QCOMPARE(run.status, SyncFileItem::Success);
        QCOMPARE(s.localTree(), (QStringList{ "dd/", "dd/z.txt 1", "e/", "e/s/", "e/s/y.txt 1", "e/x.txt 1" }));
        QCOMPARE(journalPaths(s), (QStringList{ "dd", "dd/z.txt", "e", "e/s", "e/s/y.txt", "e/x.txt" }));
        bool ok = false;
        QStringList blocked = s.journal().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        blocked.sort();
        QVERIFY(ok);
        QCOMPARE(blocked, (QStringList{ "dd/skip/", "e/s/skip/" }));
        QCOMPARE(s.pending(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestPropagatorJobs)
#include "tst_propagatorjobs.moc"
