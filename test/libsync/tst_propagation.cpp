// Whole runs: discovery against the test server, then the real propagator.
#include "account.h"
#include "lockfilejobs.h"
#include "scenariotable.h"
#include "serverhelpers.h"
#include "tarnwickpropagator.h"

#include <QDirIterator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <unistd.h>

using namespace TWC;

class TestPropagation : public QObject
{
    Q_OBJECT

    static SyncFileItem::Status propagate(SyncScenario &s, SyncFileItemVector items)
    {
        QSet<QString> bulkExcluded;
        TarnwickPropagator propagator(s.account(), s.localRoot(), QStringLiteral("/"), &s.journal(), bulkExcluded);
        propagator.setSyncOptions(s.options());
        QSignalSpy finished(&propagator, &TarnwickPropagator::finished);
        propagator.start(std::move(items));
        if (!finished.wait())
            return SyncFileItem::NoStatus;
        return finished.at(0).at(0).value<SyncFileItem::Status>();
    }

    // The contents of the files below a folder, sorted.
    static QStringList contentsIn(const QString &root)
    {
        QStringList found;
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                found << QString::fromUtf8(f.readAll());
        }
        found.sort();
        return found;
    }
    static QString serverRoot(SyncScenario &s)
    {
        return s.server().localPath(s.serverItem("d")).section(QLatin1Char('/'), 0, -2);
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // A folder made on both sides needs only its record, which the run writes.
    void testFolderOnBothSidesRecorded()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.serverDir("d/").localDir("d/");
        const auto result = s.discover();
        QCOMPARE(result.items, QStringList { "d UPDATE_METADATA Down Directory" });
        QCOMPARE(propagate(s, result.itemPtrs), SyncFileItem::Success);
        const QStringList rows = s.journalRows();
        QCOMPARE(rows.size(), 1);
        QVERIFY2(rows.first().startsWith(QStringLiteral("d ")), qPrintable(rows.first()));
    }

    // A local file that the server turned into a folder gives way to it only as discovery saw it.
    void testServerFolderReplacesFile_data()
    {
        QTest::addColumn<bool>("changedSinceDiscovery");
        QTest::newRow("unchanged") << false;
        QTest::newRow("changed since discovery") << true;
    }
    void testServerFolderReplacesFile()
    {
        QFETCH(bool, changedSinceDiscovery);
        SyncScenario s;
        QVERIFY(s.start());
        s.synced(QStringLiteral("x"), "old").removeServer(QStringLiteral("x")).serverDir(QStringLiteral("x/"));
        s.serverFile(QStringLiteral("x/a.txt"), "in the folder");
        const auto result = s.discover();
        QCOMPARE(result.items, (QStringList { "x TYPE_CHANGE Down Directory", "x/a.txt NEW Down File" }));
        if (changedSinceDiscovery)
            s.localFile(QStringLiteral("x"), "the user's", SyncScenario::defaultMtime + 60);
        const SyncFileItem::Status status = propagate(s, result.itemPtrs);

        const QString local = s.localRoot() + QStringLiteral("x");
        if (!changedSinceDiscovery) {
            QCOMPARE(status, SyncFileItem::Success);
            QVERIFY(QFileInfo(local).isDir());
            return;
        }
        QVERIFY(status != SyncFileItem::Success);
        QFile file(local);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("the user's"));
        QCOMPARE(result.itemPtrs.first()->_status, SyncFileItem::SoftError);
    }

    // New and changed local files go up, big ones in chunks; the next discovery transfers nothing.
    void testUploadsTwoWay()
    {
        SyncScenario s;
        QVERIFY(s.start());
        const QByteArray big(300000, 'b');
        s.synced(QStringLiteral("c.txt"), "old").localFile(QStringLiteral("c.txt"), "changed here", SyncScenario::defaultMtime + 60);
        s.localFile(QStringLiteral("n.txt"), "new here").localDir(QStringLiteral("d/")).serverDir(QStringLiteral("d/"));
        s.localFile(QStringLiteral("d/big.bin"), big);
        s.options()._initialChunkSize = 100000;
        s.account()->setCapabilities({{QStringLiteral("dav"), QVariantMap{{QStringLiteral("chunking"), QStringLiteral("1.0")}}}});
        const auto result = s.discover();
        QCOMPARE(result.items, (QStringList{"c.txt SYNC Up File", "d UPDATE_METADATA Down Directory", "d/big.bin NEW Up File",
                                   "n.txt NEW Up File"}));
        QCOMPARE(propagate(s, result.itemPtrs), SyncFileItem::Success);

        auto serverContent = [&s](const QString &path) {
            QFile f(s.server().localPath(s.serverItem(path)));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        QCOMPARE(serverContent(QStringLiteral("c.txt")), QByteArray("changed here"));
        QCOMPARE(serverContent(QStringLiteral("n.txt")), QByteArray("new here"));
        QCOMPARE(serverContent(QStringLiteral("d/big.bin")), big);
        // Nothing to transfer again: at most the records take the server's new folder etag and permissions.
        for (const QString &again : s.discover().items)
            QVERIFY2(again.contains(QLatin1String(" NONE ")) || again.contains(QLatin1String(" UPDATE_METADATA Down ")), qPrintable(again));
    }

    // Server changes of every local kind in one run, and a second run that finds everything in step.
    void testDownloadsEndToEnd()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.synced(QStringLiteral("changed.txt"), "old").synced(QStringLiteral("gone.txt")).synced(QStringLiteral("old/"));
        s.synced(QStringLiteral("old/in.txt"));
        s.serverFile(QStringLiteral("n.txt"), "new on the server").serverDir(QStringLiteral("nd/"));
        s.serverFile(QStringLiteral("nd/deep.txt"), "deep");
        s.serverFile(QStringLiteral("changed.txt"), "changed on the server", SyncScenario::defaultMtime + 10);
        s.removeServer(QStringLiteral("gone.txt")).moveServer(QStringLiteral("old/"), QStringLiteral("renamed/"));
        const auto result = s.discover();
        QCOMPARE(propagate(s, result.itemPtrs), SyncFileItem::Success);
        QCOMPARE(s.localTree(), (QStringList{ "changed.txt 21", "n.txt 17", "nd/", "nd/deep.txt 4", "renamed/", "renamed/in.txt 1" }));
        QCOMPARE(s.pending(), QStringList());
    }

    // A run killed after it carried out a server folder move on the disk, before the journal's
    // rows moved with it: the next run finishes the move. The files are no new local ones (no
    // conflict copy of the server's edit, no upload of the one the server removed). The old
    // place may be met before the new one or after it.
    void testServerFolderMoveFinishedAfterKill_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("old place met first") << QStringLiteral("docs") << QStringLiteral("sub/目录");
        QTest::newRow("new place met first") << QStringLiteral("sub/docs") << QStringLiteral("目录");
        // Both in one folder, the new name first: the old one is met while the move is checked.
        QTest::newRow("new place met first in the same folder") << QStringLiteral("docs") << QStringLiteral("Fotos é");
    }
    void testServerFolderMoveFinishedAfterKill()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        SyncScenario s;
        QVERIFY(s.start());
        s.synced("sub/").synced(from + "/").synced(from + "/D/").synced(from + "/x", "old").synced(from + "/keep.txt", "kept");
        s.synced(from + "/gone.txt", "removed on the server");
        s.serverFile(from + "/x", "edited on the server", SyncScenario::defaultMtime + 60).removeServer(from + "/gone.txt");
        s.moveServer(from + "/", to + "/").moveLocal(from + "/", to + "/");

        propagate(s, s.discover().itemPtrs);
        propagate(s, s.discover().itemPtrs);

        QStringList tree { "sub/", to + "/", to + "/D/", to + "/keep.txt 4", to + "/x 20" };
        tree.sort();
        tree.removeDuplicates();
        QCOMPARE(s.localTree(), tree);
        QCOMPARE(contentsIn(serverRoot(s)), (QStringList { "edited on the server", "kept" }));
        QCOMPARE(s.pending(), QStringList());
        for (const QString &row : s.journalRows())
            QVERIFY2(!row.startsWith(from), qPrintable(row));
    }

    // A local folder move whose MOVE went through while the uploads of the files edited in it
    // failed: the next run uploads the edits in place, without a conflict copy.
    void testFolderMoveWithFailedUploads_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("cutRequestAfter");
        QTest::newRow("503") << 503 << qint64(-1);
        QTest::newRow("body cut") << 0 << qint64(2);
    }
    void testFolderMoveWithFailedUploads()
    {
        QFETCH(int, status);
        QFETCH(qint64, cutRequestAfter);
        SyncScenario s;
        QVERIFY(s.start());
        s.synced("d/").synced("d/sub/").synced("d/f1", "one").synced("d/f2", "two").synced("d/sub/f3", "three");
        s.moveLocal("d/", "e/");
        s.localFile("e/f1", "one edited", SyncScenario::defaultMtime + 60);
        s.localFile("e/sub/f3", "three edited", SyncScenario::defaultMtime + 60);
        ScriptedReply fault = scripted("PUT", SyncScenario::davPath("e") + QStringLiteral("/*"), status);
        fault.cutRequestAfterBytes = cutRequestAfter;
        fault.count = -1;
        s.server().addScriptedReply(fault);
        const auto result = s.discover();
        QVERIFY2(result.items.contains(QStringLiteral("d -> e RENAME Up Directory")),
            qPrintable(result.items.join(", ")));
        QVERIFY(propagate(s, result.itemPtrs) != SyncFileItem::Success);
        QVERIFY2(QFileInfo(s.server().localPath(s.serverItem("e/f2"))).isFile(), "the MOVE did not go through");
        s.server().clearScriptedReplies();

        // The folders are listed again: their content was not all synced.
        QCOMPARE(s.pending(), (QStringList{"e UPDATE_METADATA Down Directory", "e/f1 SYNC Up File",
                                  "e/sub UPDATE_METADATA Down Directory", "e/sub/f3 SYNC Up File"}));
        QCOMPARE(propagate(s, s.discover().itemPtrs), SyncFileItem::Success);
        auto serverContent = [&s](const QString &path) {
            QFile f(s.server().localPath(s.serverItem(path)));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        QCOMPARE(serverContent("e/f1"), QByteArray("one edited"));
        QCOMPARE(serverContent("e/sub/f3"), QByteArray("three edited"));
        QCOMPARE(s.localTree(), (QStringList{"e/", "e/f1 10", "e/f2 3", "e/sub/", "e/sub/f3 12"}));
        // At most the folders take the etags the uploads gave them.
        for (const QString &again : s.pending())
            QVERIFY2(again.endsWith(QLatin1String(" UPDATE_METADATA Down Directory")), qPrintable(again));
    }

    // A folder moved out of a folder removed locally, while the server turned it into a file, the MOVE
    // refused: the server's file is no folder of the journal's to move, and the removal of the folder
    // around it must not take it along. Nothing either side wrote is lost, and the trees end alike.
    void testFailedMoveOverServerTypeChange_data()
    {
        QTest::addColumn<Setup>("localChanges");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("contents"); // of the files at the end
        const Setup folderMovedOntoRemoved = [](SyncScenario &s) { s.removeLocal("d").moveLocal("目录/", "d/"); };
        const Setup childMovedOut = [](SyncScenario &s) { s.moveLocal("目录/docs/", "d/docs/").removeLocal("目录"); };
        const QStringList both { "beside it", "the server's file" };
        QTest::newRow("its folder moved onto a removed one's name, 500") << folderMovedOntoRemoved << 500 << both;
        QTest::newRow("its folder moved onto a removed one's name, 403") << folderMovedOntoRemoved << 403 << both;
        QTest::newRow("moved out, its folder removed, 500")
            << childMovedOut << 500 << QStringList { "the server's file" };
    }

    void testFailedMoveOverServerTypeChange()
    {
        QFETCH(Setup, localChanges);
        QFETCH(int, status);
        QFETCH(QStringList, contents);
        SyncScenario s;
        QVERIFY(s.start());
        s.synced("d/").synced("目录/").synced("目录/docs/").synced("目录/über.txt", "beside it");
        localChanges(s);
        s.removeServer("目录/docs").serverFile("目录/docs", "the server's file", SyncScenario::defaultMtime + 60);
        ScriptedReply refused = scripted("MOVE", SyncScenario::davPath(QString()) + QStringLiteral("/*"), status);
        refused.count = 2;
        s.server().addScriptedReply(refused);
        propagate(s, s.discover().itemPtrs);
        s.server().clearScriptedReplies();
        for (int run = 0; run < 3; ++run)
            propagate(s, s.discover().itemPtrs);

        QCOMPARE(contentsIn(serverRoot(s)), contents);
        QCOMPARE(contentsIn(s.localRoot()), contents);
        QCOMPARE(s.pending(), QStringList());
    }

    // A folder moved out of one the user removed or replaced by a file, its MOVE failing once (or
    // never sent, as the new folder it goes into cannot be made), while the server wrote a new file
    // into it: the removal or replacement of the folder around it waits for the move, so the new
    // file comes down into the moved folder and nothing is lost.
    void testFailedMoveOutOfRemovedFolder_data()
    {
        QTest::addColumn<Setup>("localChange");
        QTest::addColumn<bool>("intoNewFolder"); // whose MKCOL fails, rather than the MOVE
        QTest::addColumn<QStringList>("contents"); // of the files at the end
        const Setup removed = [](SyncScenario &s) { s.removeLocal("D"); };
        const Setup replaced = [](SyncScenario &s) {
            s.removeLocal("D").localFile("D", "the user's file", SyncScenario::defaultMtime + 60);
        };
        const QStringList both { "the server's new file", "the user's file" };
        QTest::newRow("folder removed") << removed << false << QStringList { "the server's new file" };
        QTest::newRow("folder replaced by a file") << replaced << false << both;
        QTest::newRow("folder removed, the new target folder not made")
            << removed << true << QStringList { "the server's new file" };
        QTest::newRow("folder replaced by a file, the new target folder not made") << replaced << true << both;
    }

    void testFailedMoveOutOfRemovedFolder()
    {
        QFETCH(Setup, localChange);
        QFETCH(bool, intoNewFolder);
        QFETCH(QStringList, contents);
        SyncScenario s;
        QVERIFY(s.start());
        s.synced("D/").synced("D/docs/").synced("D/notes.md", "notes");
        if (!intoNewFolder)
            s.synced("docs/");
        s.moveLocal("D/docs/", "docs/目录/");
        localChange(s);
        s.serverFile("D/docs/日本語.md", "the server's new file", SyncScenario::defaultMtime + 60);
        s.server().addScriptedReply(intoNewFolder ? scripted("MKCOL", SyncScenario::davPath("docs"), 500)
                                                  : scripted("MOVE", SyncScenario::davPath("D/docs"), 500));
        propagate(s, s.discover().itemPtrs);
        s.server().clearScriptedReplies();
        for (int run = 0; run < 3; ++run)
            propagate(s, s.discover().itemPtrs);

        QCOMPARE(contentsIn(serverRoot(s)), contents);
        QCOMPARE(contentsIn(s.localRoot()), contents);
        QVERIFY(QFileInfo(s.localRoot() + QStringLiteral("/docs/目录/日本語.md")).isFile());
        // A file's new record is the engine's to write, which this run leaves out.
        for (const QString &again : s.pending())
            QVERIFY2(again.contains(QLatin1String(" UPDATE_METADATA ")), qPrintable(again));
    }

    // A file turned into a folder locally, and a folder moved into it out of one the user removed or
    // replaced, while the server wrote into the moved folder. The new folder's content waits for the
    // next run, the move with it: the removal must wait too, or it takes the server's file along.
    void testMoveIntoFolderMadeFromFile_data()
    {
        QTest::addColumn<Setup>("localChange");
        QTest::addColumn<QStringList>("contents"); // of the files at the end
        QTest::newRow("folder removed") << Setup([](SyncScenario &s) { s.removeLocal("D"); })
                                        << QStringList { "the server's new file" };
        QTest::newRow("folder replaced by a file")
            << Setup([](SyncScenario &s) {
                   s.removeLocal("D").localFile("D", "the user's file", SyncScenario::defaultMtime + 60);
               })
            << QStringList { "the server's new file", "the user's file" };
    }

    void testMoveIntoFolderMadeFromFile()
    {
        QFETCH(Setup, localChange);
        QFETCH(QStringList, contents);
        SyncScenario s;
        QVERIFY(s.start());
        s.synced("D/").synced("D/docs/").synced("D/notes.md", "notes").synced("日本語.md", "the old file");
        s.removeLocal("日本語.md").localDir("日本語.md");
        s.moveLocal("D/docs/", "日本語.md/docs/");
        localChange(s);
        s.serverFile("D/docs/über.txt", "the server's new file", SyncScenario::defaultMtime + 60);
        for (int run = 0; run < 4; ++run)
            propagate(s, s.discover().itemPtrs);

        QCOMPARE(contentsIn(serverRoot(s)), contents);
        QCOMPARE(contentsIn(s.localRoot()), contents);
        QVERIFY(QFileInfo(s.localRoot() + QStringLiteral("/日本語.md/docs/über.txt")).isFile());
    }

    // Something moved into a folder the server made a file, while the server wrote beside it: the
    // local folder goes aside as a conflict copy with what was moved into it, so the move cannot be
    // carried out. Its source stays on the server and comes back here with the server's new file.
    void testMoveIntoFolderSetAside_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::newRow("a folder") << QStringLiteral("sub/目录") << QStringLiteral("D/d/D");
        QTest::newRow("a folder, one level below") << QStringLiteral("sub/目录") << QStringLiteral("D/D");
        QTest::newRow("a file") << QStringLiteral("sub/目录/b.dat") << QStringLiteral("D/d/b.dat");
    }

    void testMoveIntoFolderSetAside()
    {
        QFETCH(QString, source);
        QFETCH(QString, target);
        SyncScenario s;
        QVERIFY(s.start());
        s.synced("D/").synced("D/d/").synced("sub/").synced("sub/目录/").synced("sub/目录/b.dat", "moved along");
        s.moveLocal(source, target);
        s.removeServer("D").serverFile("D", "the server's file", SyncScenario::defaultMtime + 60);
        s.serverFile("sub/目录/notes.md", "the server's new file", SyncScenario::defaultMtime + 60);
        for (int run = 0; run < 4; ++run)
            propagate(s, s.discover().itemPtrs);

        const QStringList server { "moved along", "the server's file", "the server's new file" };
        QCOMPARE(contentsIn(serverRoot(s)), server);
        // The user's moved copy stays in the conflict copy of D.
        QCOMPARE(contentsIn(s.localRoot()),
            (QStringList { "moved along", "moved along", "the server's file", "the server's new file" }));
        // The source comes back from the server with what the server wrote into it.
        const auto read = [&s](const QString &path) {
            QFile f(s.localRoot() + QLatin1Char('/') + path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        QCOMPARE(read(QStringLiteral("sub/目录/b.dat")), QByteArray("moved along"));
        QCOMPARE(read(QStringLiteral("sub/目录/notes.md")), QByteArray("the server's new file"));
        QVERIFY(QFileInfo(s.localRoot() + QStringLiteral("/D")).isFile());
        // Nothing is left to do; the conflict copy is only ever reported.
        for (const QString &again : s.pending())
            QVERIFY2(again.contains(QLatin1String(" (conflicted copy ")) && again.contains(QLatin1String(" IGNORE ")),
                qPrintable(again));
    }

    // A folder moved locally while the server replaced it by a new folder of its name: that folder
    // is another item, no source of the move. The moved folder goes up as new and the server's
    // comes down, each with the file written in it, and no conflict copy is made.
    void testMovedFolderReplacedOnServer_data()
    {
        QTest::addColumn<bool>("parentMovedOnServer");
        QTest::newRow("in place") << false;
        QTest::newRow("its parent moved on the server") << true;
    }
    void testMovedFolderReplacedOnServer()
    {
        QFETCH(bool, parentMovedOnServer);
        SyncScenario s;
        QVERIFY(s.start());
        s.synced("D/").synced("D/docs/").synced("D/docs/kept.txt", "moved along").synced("目录/").synced("目录/a.txt");
        s.moveLocal("D/docs/", "目录/sub/").localFile("目录/sub/x", "the user's", SyncScenario::defaultMtime + 60);
        const QString parent = parentMovedOnServer ? QStringLiteral("docs") : QStringLiteral("D");
        if (parentMovedOnServer)
            s.moveServer("D/", "docs/");
        s.removeServer(parent + "/docs").serverDir(parent + "/docs/");
        s.serverFile(parent + "/docs/x", "the server's", SyncScenario::defaultMtime + 60);
        // The target's folder is listed after the source's removal was found.
        s.serverFile("目录/A.txt", "new beside it");
        for (int run = 0; run < 3; ++run)
            propagate(s, s.discover().itemPtrs);

        const QStringList contents { "moved along", "new beside it", "the server's", "the user's", "x" };
        QCOMPARE(contentsIn(serverRoot(s)), contents);
        QCOMPARE(s.localTree(),
            (QStringList { parent + "/", parent + "/docs/", parent + "/docs/x 12", "目录/", "目录/A.txt 13",
                "目录/a.txt 1", "目录/sub/", "目录/sub/kept.txt 11", "目录/sub/x 10" }));
        QCOMPARE(s.pending(), QStringList());
    }

    // A folder from the server, made locally and then moved away by the user while the run
    // goes on, a file of the user's taking its name: finishing the folder sets nothing on that
    // file, and the next runs keep both the folder's content and the file.
    void testMadeFolderReplacedByFileDuringRun_data()
    {
        QTest::addColumn<bool>("withContent");
        QTest::newRow("empty folder") << false;
        QTest::newRow("folder with a subfolder") << true;
    }
    void testMadeFolderReplacedByFileDuringRun()
    {
        QFETCH(bool, withContent);
        SyncScenario s;
        QVERIFY(s.start());
        s.synced("D/").serverDir("D/N/");
        if (withContent)
            s.serverDir("D/N/sub/");
        const qint64 userMtime = SyncScenario::defaultMtime + 3600;
        const QString local = s.localRoot();

        const auto result = s.discover();
        QSet<QString> bulkExcluded;
        TarnwickPropagator propagator(s.account(), local, QStringLiteral("/"), &s.journal(), bulkExcluded);
        propagator.setSyncOptions(s.options());
        bool swapped = false;
        connect(&propagator, &TarnwickPropagator::itemCompleted, this, [&](const SyncFileItemPtr &item) {
            if (swapped || item->_file != (withContent ? QStringLiteral("D/N/sub") : QStringLiteral("D/N")))
                return;
            swapped = true;
            QVERIFY(QDir(local).rename(QStringLiteral("D/N"), QStringLiteral("M")));
            QFile file(local + QStringLiteral("D/N"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("the user's");
            file.flush();
            QVERIFY(file.setFileTime(QDateTime::fromSecsSinceEpoch(userMtime), QFileDevice::FileModificationTime));
            file.close();
        });
        QSignalSpy finished(&propagator, &TarnwickPropagator::finished);
        propagator.start(SyncFileItemVector(result.itemPtrs));
        QVERIFY(finished.wait());
        QVERIFY(swapped);
        QCOMPARE(QFileInfo(local + QStringLiteral("D/N")).lastModified().toSecsSinceEpoch(), userMtime);

        for (int run = 0; run < 4 && !s.pending().isEmpty(); ++run)
            propagate(s, s.discover().itemPtrs);
        QCOMPARE(s.pending(), QStringList());
        QCOMPARE(contentsIn(s.server().localPath(s.serverItem("D")).section(QLatin1Char('/'), 0, -2)),
            QStringList { "the user's" });
        QCOMPARE(QFileInfo(local + QStringLiteral("D/N")).lastModified().toSecsSinceEpoch(), userMtime);
        QVERIFY(QFileInfo(local + (withContent ? QStringLiteral("M/sub") : QStringLiteral("M"))).isDir());
    }

    // A folder the server failed to list in a run leaves the folders above it to be
    // listed again, so that what it holds comes down in the next run.
    void testFailedListingSeenAgain_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("failing");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("next");
        const Setup newFile = [](SyncScenario &s) { s.synced("p/").synced("p/s/").serverFile("p/s/new.txt"); };
        const Setup moved
            = [](SyncScenario &s) { s.synced("p/").synced("p/s/").synced("p/s/f.txt").moveServer("p/s/", "p/t/"); };
        QTest::newRow("500, new file") << newFile << "p/s" << 500 << "p/s/new.txt NEW Down File";
        QTest::newRow("503, new file") << newFile << "p/s" << 503 << "p/s/new.txt NEW Down File";
        QTest::newRow("403, new file") << newFile << "p/s" << 403 << "p/s/new.txt NEW Down File";
        QTest::newRow("500, moved folder") << moved << "p/t" << 500 << "p/s -> p/t RENAME Down Directory";
    }

    void testFailedListingSeenAgain()
    {
        QFETCH(Setup, setup);
        QFETCH(QString, failing);
        QFETCH(int, status);
        QFETCH(QString, next);
        SyncScenario s;
        QVERIFY(s.start());
        setup(s);
        s.server().addScriptedReply(scripted("PROPFIND", SyncScenario::davPath(failing), status,
            "<d:error xmlns:d=\"DAV:\"/>", { { "Content-Type", "application/xml; charset=utf-8" } }));
        const auto result = s.discover();
        QVERIFY2(result.items.contains(QStringLiteral("p UPDATE_METADATA Down Directory")),
            qPrintable(result.items.join(", ")));
        propagate(s, result.itemPtrs);
        const QStringList pending = s.pending();
        QVERIFY2(pending.contains(next), qPrintable(pending.join(", ")));
    }

    // The same for a local folder that could not be read in that run.
    void testUnreadableLocalFolderSeenAgain()
    {
        if (::geteuid() == 0)
            QSKIP("root reads every folder");
        SyncScenario s;
        QVERIFY(s.start());
        s.synced("p/").synced("p/s/").serverFile("p/s/new.txt");
        const QString folder = s.localRoot() + QStringLiteral("p/s");
        QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions()));
        const auto result = s.discover();
        QVERIFY2(
            result.items.contains(QStringLiteral("p/s IGNORE Down Directory")), qPrintable(result.items.join(", ")));
        propagate(s, result.itemPtrs);
        QVERIFY(
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QStringList pending = s.pending();
        QVERIFY2(pending.contains(QStringLiteral("p/s/new.txt NEW Down File")), qPrintable(pending.join(", ")));
    }

    // A file moved into a folder that takes no new files stays on the server. Its folder was
    // moved locally in the same run: the file comes down again at the folder's new place,
    // whichever of the two folders discovery lists first. A new server file makes discovery
    // list the slow folder on the server; the other one comes from the journal at once.
    void testRefusedMoveOutOfMovedFolder_data()
    {
        QTest::addColumn<QString>("slowFolder");
        QTest::addColumn<QStringList>("localTree");
        QTest::newRow("source's folder listed first")
            << "D" << QStringList { "D/", "D/b.dat 5", "D/n.txt 1", "docs/", "docs/a.txt 5" };
        QTest::newRow("target folder listed first")
            << "Fotos é" << QStringList { "D/", "D/b.dat 5", "docs/", "docs/a.txt 5", "docs/n.txt 1" };
    }

    void testRefusedMoveOutOfMovedFolder()
    {
        QFETCH(QString, slowFolder);
        QFETCH(QStringList, localTree);
        SyncScenario s;
        QVERIFY(s.start());
        s.synced("D/").serverPermissions("D", "RGDNVK").recordSynced("D");
        s.synced("Fotos é/").synced("Fotos é/a.txt", "moved");
        s.moveLocal("Fotos é/a.txt", "D/b.dat").moveLocal("Fotos é", "docs").serverFile(slowFolder + "/n.txt");
        ScriptedReply slow = scripted("PROPFIND", SyncScenario::davPath(slowFolder), 0);
        slow.delayMs = 300;
        s.server().addScriptedReply(slow);
        for (int run = 0; run < 3; ++run) {
            QCOMPARE(propagate(s, s.discover().itemPtrs), SyncFileItem::Success);
            s.server().clearScriptedReplies();
        }
        QVERIFY2(QFileInfo(s.server().localPath(s.serverItem("docs/a.txt"))).isFile(), "the source left the server");
        QCOMPARE(s.localTree(), localTree);
    }

    // A server move of a file into a folder the user moved, whose MOVE then fails: the file's local
    // move waits with the rest of that folder's content. The folder the file left is listed again,
    // whichever comes first in the run, so that the next run finds where the file went on the server,
    // or that the server took it away with the removed folder. Nothing comes back that the server
    // removed, and an edit made meanwhile goes up.
    void testServerMoveIntoFolderWhoseMoveFailed_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<int>("moveStatus"); // 0: the server removes the folder during the run
        QTest::addColumn<bool>("editedMeanwhile");
        QTest::addColumn<QStringList>("localTree");
        QTest::addColumn<QStringList>("serverContents");
        for (const QString &origin : { QStringLiteral("Fotos é"), QStringLiteral("目录") }) {
            const QByteArray name = origin.toUtf8();
            QTest::addRow("%s, folder removed on the server", name.constData())
                << origin << 0 << false << QStringList { origin + "/" } << QStringList();
            QTest::addRow("%s, folder removed on the server, file edited meanwhile", name.constData())
                << origin << 0 << true << QStringList { origin + "/", origin + "/über.txt 12" }
                << QStringList { "edited again" };
            QTest::addRow("%s, MOVE refused", name.constData())
                << origin << 403 << false
                << QStringList { origin + "/", "d/", "d/a.txt 6", "d/docs/", "d/docs/notes.md 19" }
                << QStringList { "beside", "moved on the server" };
        }
    }

    void testServerMoveIntoFolderWhoseMoveFailed()
    {
        QFETCH(QString, origin);
        QFETCH(int, moveStatus);
        QFETCH(bool, editedMeanwhile);
        QFETCH(QStringList, localTree);
        QFETCH(QStringList, serverContents);
        SyncScenario s;
        QVERIFY(s.start());
        const QString file = origin + QStringLiteral("/über.txt");
        s.synced(origin + "/").synced(file, "moved on the server").synced("d/").synced("d/a.txt", "beside");
        s.synced("d/docs/");
        s.moveLocal("d/docs/", "d/d/").moveServer(file, "d/docs/notes.md");
        const auto first = s.discover();
        QVERIFY2(first.items.contains(file + " -> d/d/notes.md RENAME Down File"), qPrintable(first.items.join(", ")));
        if (moveStatus == 0)
            s.removeServer("d");
        else
            s.server().addScriptedReply(scripted("MOVE", SyncScenario::davPath("d/docs"), moveStatus));
        QVERIFY(propagate(s, first.itemPtrs) != SyncFileItem::Success);
        s.server().clearScriptedReplies();
        if (editedMeanwhile)
            s.localFile(file, "edited again", SyncScenario::defaultMtime + 60);
        for (int run = 0; run < 3; ++run)
            propagate(s, s.discover().itemPtrs);

        localTree.sort();
        QCOMPARE(s.localTree(), localTree);
        QCOMPARE(contentsIn(serverRoot(s)), serverContents);
        QCOMPARE(s.pending(), QStringList());
        SyncJournalFileRecord record;
        QVERIFY(s.journal().getFileRecord(file, &record));
        QCOMPARE(record.isValid(), editedMeanwhile);
    }

    // Locking and unlocking write the server's etag into the record: the next run sees
    // neither a server change nor a conflict, and a local edit of the file goes up.
    void testLockKeepsTheFileInStep_data()
    {
        QTest::addColumn<bool>("unlock");
        QTest::addColumn<bool>("edit");
        QTest::newRow("locked, unchanged") << false << false;
        QTest::newRow("locked, edited") << false << true;
        QTest::newRow("unlocked, unchanged") << true << false;
        QTest::newRow("unlocked, edited") << true << true;
    }

    void testLockKeepsTheFileInStep()
    {
        QFETCH(bool, unlock);
        QFETCH(bool, edit);
        SyncScenario s;
        QVERIFY(s.start());
        s.synced(QStringLiteral("doc.txt"), "draft");
        const QString etag = QString::fromUtf8(s.server().etag(s.serverItem(QStringLiteral("doc.txt"))));
        QList<SyncFileItem::LockStatus> states { SyncFileItem::LockStatus::LockedItem };
        if (unlock)
            states << SyncFileItem::LockStatus::UnlockedItem;
        for (const auto state : states) {
            auto *job = new LockFileJob(s.account(), &s.journal(), QStringLiteral("/doc.txt"), QStringLiteral("/"),
                s.localRoot(), etag, state, SyncFileItem::LockOwnerType::UserLock);
            QSignalSpy succeeded(job, &LockFileJob::finishedWithoutError);
            job->start();
            QVERIFY(succeeded.wait());
        }
        QCOMPARE(bool(s.server().lock(s.serverItem(QStringLiteral("doc.txt")))), !unlock);
        if (edit)
            s.localFile(QStringLiteral("doc.txt"), "edited here", SyncScenario::defaultMtime + 60);

        s.server().clearRequests();
        const auto result = s.discover();
        for (const QString &item : result.items)
            QVERIFY2(!item.contains(QLatin1String(" Down ")) || item.contains(QLatin1String(" UPDATE_METADATA ")),
                qPrintable(result.items.join(", ")));
        QCOMPARE(result.items.contains(QStringLiteral("doc.txt SYNC Up File")), edit);
        QCOMPARE(propagate(s, result.itemPtrs), SyncFileItem::Success);
        for (const LoggedRequest &request : s.server().requests())
            QVERIFY2(request.method != "GET", request.target.constData());
        QFile server(s.server().localPath(s.serverItem(QStringLiteral("doc.txt"))));
        QVERIFY(server.open(QIODevice::ReadOnly));
        QCOMPARE(server.readAll(), edit ? QByteArray("edited here") : QByteArray("draft"));
        QCOMPARE(s.localTree(), QStringList { edit ? "doc.txt 11" : "doc.txt 5" });
    }
};

QTEST_GUILESS_MAIN(TestPropagation)
#include "tst_propagation.moc"
