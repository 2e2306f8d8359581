// Whole runs of the real program against the real test server, with real files:
// both directions, conflicts, selective sync and exclude lists, faults healed by
// a rerun, a run killed part-way, a second WebDAV client as witness, an HTTP proxy on
// the way, and transfer limits.
#include "cmdsyncfixture.h"
#include "syncjournaldb.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <csignal>

using namespace TWC;
using namespace TWC::CmdSync;

// Bytes per second of a timeline of (ms, bytes) points: over its whole length, and the median of
// its steps from point to point (which a few late steps under load leave alone).
struct Rates
{
    double overall = 0;
    double median = 0;
};
Rates ratesOf(const QList<QPair<qint64, qint64>> &timeline)
{
    const auto rate = [](const QPair<qint64, qint64> &from, const QPair<qint64, qint64> &to) {
        return to.first > from.first ? double(to.second - from.second) * 1000.0 / double(to.first - from.first) : 0.0;
    };
    if (timeline.size() < 2)
        return {};
    QList<double> steps;
    for (qsizetype i = 1; i < timeline.size(); ++i)
        steps << rate(timeline.at(i - 1), timeline.at(i));
    std::sort(steps.begin(), steps.end());
    return {rate(timeline.first(), timeline.last()), steps.at(steps.size() / 2)};
}

// Debian's tinyproxy on a free loopback port, with its configuration and log in a folder of its own.
class Tinyproxy
{
public:
    ~Tinyproxy()
    {
        _process.terminate();
        if (!_process.waitForFinished(5000))
            _process.kill();
        _process.waitForFinished();
    }

    bool start(const QByteArray &extraConfig)
    {
        QTcpServer probe;
        if (!_dir.isValid() || !probe.listen(QHostAddress::LocalHost))
            return false;
        _port = probe.serverPort();
        probe.close();
        const QString config = _dir.filePath(QStringLiteral("tinyproxy.conf"));
        const QByteArray text = "Port " + QByteArray::number(_port) + "\nListen 127.0.0.1\nAllow 127.0.0.1\n"
            + "Timeout 60\nMaxClients 20\nLogLevel Connect\nLogFile \"" + logPath().toUtf8() + "\"\n" + extraConfig;
        if (!TestFiles::writeFile(config, text))
            return false;
        _process.setStandardOutputFile(QProcess::nullDevice());
        _process.setStandardErrorFile(QProcess::nullDevice());
        _process.start(QStringLiteral("tinyproxy"), {QStringLiteral("-d"), QStringLiteral("-c"), config});
        return _process.waitForStarted() && waitUntil([this] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, _port);
            return _process.state() == QProcess::Running && socket.waitForConnected(100);
        });
    }

    quint16 port() const { return _port; }
    QByteArray log() const { return TestFiles::readFile(logPath()); }

private:
    QString logPath() const { return _dir.filePath(QStringLiteral("tinyproxy.log")); }

    QTemporaryDir _dir;
    QProcess _process;
    quint16 _port = 0;
};

class TestCmdSyncRuns : public Fixture
{
    Q_OBJECT

    // Beside a synced folder below the account's root: names the runs also use, each with a
    // content of its own, so that a request sent to the wrong folder changes them.
    Tree _beside;

    // The account's root without what lies below the synced folder; nothing when the root is synced.
    Tree besideSyncedFolder() const
    {
        if (_remoteFolder.isEmpty())
            return {};
        Tree tree = readTree(accountRoot());
        const QString below = _remoteFolder + QLatin1Char('/');
        for (auto it = tree.begin(); it != tree.end();)
            it = it.key().startsWith(below) && it.key() != below ? tree.erase(it) : std::next(it);
        return tree;
    }

    // The runs sync folder ("a/b") below the account's root, made on the server first; empty: the root.
    bool syncBelowRoot(const QString &folder)
    {
        if (folder.isEmpty())
            return true;
        Tree beside{{folder + QLatin1Char('/'), {}}};
        for (const char *name : {"keep.txt", "c.txt", "l-del.txt", "s-del.txt", "l-ren.txt", "s-ren.txt", "sdir/h.txt",
                 "sdel/i.txt", "ldel/g.txt"}) {
            beside.insert(QString::fromUtf8(name), QByteArray("beside ") + name);
            beside.insert(folder.section(QLatin1Char('/'), 0, 0) + QLatin1Char('/') + QString::fromUtf8(name),
                QByteArray("one level up ") + name);
        }
        if (!writeServer(beside))
            return false;
        _remoteFolder = folder;
        _beside = besideSyncedFolder();
        return true;
    }
    // A server that takes uploads in chunks, and a run that sends one-megabyte chunks.
    void enableChunking()
    {
        QJsonObject capabilities = TestServer::defaultCapabilities();
        capabilities.insert(QStringLiteral("dav"), QJsonObject{{QStringLiteral("chunking"), QStringLiteral("1.0")}});
        _server->setCapabilities(capabilities);
    }
    static QMap<QString, QString> chunkedUploadEnvironment()
    {
        return {{"TARNWICK_CHUNK_SIZE", "1000000"}, {"TARNWICK_MIN_CHUNK_SIZE", "1000000"},
            {"TARNWICK_MAX_CHUNK_SIZE", "1000000"}, {"QM_USER", user}, {"QM_PASSWORD", password}};
    }
    int chunkPuts() const
    {
        int n = 0;
        for (const LoggedRequest &r : requestsTo(*_server, "PUT"))
            n += r.target.startsWith("/remote.php/dav/uploads/");
        return n;
    }

#define QVERIFY_NOTHING_BESIDE() \
    QVERIFY2(besideSyncedFolder() == _beside, qPrintable("beside the synced folder: " + describe(besideSyncedFolder())))

    static void addSyncRootColumn()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("account root") << QString();
        QTest::newRow("below the root") << QStringLiteral("Some Folder/süb");
    }

private slots:
    void init() { QVERIFY(startServer()); }
    void cleanup()
    {
        stopServer();
        _remoteFolder.clear();
        _beside.clear();
    }

    // New, changed, deleted and renamed files and folders on both sides cross over in one run.
    void testTwoWay_data() { addSyncRootColumn(); }
    void testTwoWay()
    {
        QFETCH(QString, folder);
        QVERIFY(syncBelowRoot(folder));
        QVERIFY(writeLocal({{"keep.txt", "keep"}, {"l-change.txt", "l0"}, {"l-del.txt", "ld"}, {"l-ren.txt", "lr"},
            {"ldir/f.txt", "lf"}, {"ldel/g.txt", "lg"}, {"empty-local/", {}}}));
        QVERIFY(writeServer({{"s-change.txt", "s0"}, {"s-del.txt", "sd"}, {"s-ren.txt", "sr"}, {"sdir/h.txt", "sh"},
            {"sdel/i.txt", "si"}, {"empty-server/", {}}}));
        QVERIFY_RUN(sync(), 0);
        QCOMPARE_TREES();
        QCOMPARE(localTree().size(), 17);

        // A change of every kind on each side.
        QVERIFY(writeLocal({{"l-new.txt", "ln"}, {"l-change.txt", "l1 longer"}, {"lnew/x.txt", "lx"}}));
        QVERIFY(QFile::remove(local("l-del.txt")));
        QVERIFY(QFile::rename(local("l-ren.txt"), local("l-renamed.txt")));
        QVERIFY(QDir().rename(local("ldir"), local("ldir2")));
        QVERIFY(QDir(local("ldel")).removeRecursively());
        QVERIFY(writeServer({{"s-new.txt", "sn"}, {"s-change.txt", "s1 longer"}, {"snew/y.txt", "sy"}}));
        QCOMPARE(dav("DELETE", "s-del.txt"), 204);
        QCOMPARE(dav("MOVE", "s-ren.txt", {}, "s-renamed.txt"), 201);
        QCOMPARE(dav("MOVE", "sdir", {}, "sdir2"), 201);
        QCOMPARE(dav("DELETE", "sdel"), 204);
        _server->clearRequests();

        QVERIFY_RUN(sync(), 0);
        QCOMPARE_TREES();
        const Tree expected{{"keep.txt", "keep"}, {"l-new.txt", "ln"}, {"l-change.txt", "l1 longer"},
            {"l-renamed.txt", "lr"}, {"ldir2/", {}}, {"ldir2/f.txt", "lf"}, {"lnew/", {}}, {"lnew/x.txt", "lx"},
            {"empty-local/", {}}, {"s-new.txt", "sn"}, {"s-change.txt", "s1 longer"}, {"s-renamed.txt", "sr"},
            {"sdir2/", {}}, {"sdir2/h.txt", "sh"}, {"snew/", {}}, {"snew/y.txt", "sy"}, {"empty-server/", {}}};
        QCOMPARE(describe(localTree()), describe(expected));
        // Renames travel as renames, not as a new copy and a deletion.
        QCOMPARE(countRequests("MOVE"), 2);
        QCOMPARE(countRequests("GET", "s-renamed.txt"), 0);
        QCOMPARE(countRequests("GET", "sdir2/h.txt"), 0);

        // Nothing left to do: a third run sends no change.
        _server->clearRequests();
        QVERIFY_RUN(sync(), 0);
        for (const char *method : {"PUT", "GET", "MOVE", "DELETE", "MKCOL"})
            QVERIFY2(countRequests(method) == 0, QByteArray(QByteArray(method) + ' ' + requestTargets(*_server).join(' ')).constData());
        QVERIFY_NOTHING_BESIDE();
    }

    // The program asks nothing before it deletes, even where the settings ask for a question
    // (its help says so): a server folder that turns up empty empties the local one of
    // everything synced before, while a file new since then goes up. A server folder
    // that is gone fails the run and deletes nothing.
    void testServerFolderTurnedUpEmpty_data()
    {
        QTest::addColumn<bool>("folderGone");
        QTest::newRow("emptied") << false;
        QTest::newRow("gone") << true;
    }

    void testServerFolderTurnedUpEmpty()
    {
        QFETCH(bool, folderGone);
        QVERIFY(TestFiles::writeFile(_home.filePath(QStringLiteral(".local/share/Veldora/veldora.cfg")),
            "[General]\npromptDeleteAllFiles=true\n"));
        const QStringList path{"--path", "/sub"};
        QVERIFY(writeServer({{"sub/a.txt", "a"}, {"sub/d/b.txt", "b"}, {"sub/d/e/c.txt", "c"}}));
        QVERIFY_RUN(sync(path), 0);
        QCOMPARE(localTree().size(), 5);
        if (folderGone) {
            QCOMPARE(dav("DELETE", "sub"), 204);
        } else {
            QCOMPARE(dav("DELETE", "sub/a.txt"), 204);
            QCOMPARE(dav("DELETE", "sub/d"), 204);
        }
        QVERIFY(writeLocal({{"new.txt", "n"}}));
        const Tree before = localTree();
        QVERIFY_RUN(sync(path), folderGone ? 1 : 0);
        if (folderGone) {
            QCOMPARE(describe(localTree()), describe(before));
        } else {
            QCOMPARE(describe(localTree()), describe(Tree{{"new.txt", "n"}}));
            QCOMPARE(describe(readTree(_server->localPath(user + QStringLiteral("/sub")))), describe(localTree()));
        }
    }

    // An edit on both sides: the server's version wins the name, the local one is kept as a conflict copy.
    void testConflict_data() { addSyncRootColumn(); }
    void testConflict()
    {
        QFETCH(QString, folder);
        QVERIFY(syncBelowRoot(folder));
        QVERIFY(writeLocal({{"c.txt", "base"}}));
        QVERIFY_RUN(sync(), 0);
        QVERIFY(TestFiles::writeFile(local("c.txt"), "local edit"));
        QVERIFY(put(QStringLiteral("c.txt"), "server edit"));
        const CmdRun::Result result = sync();
        QVERIFY2(result.finished, result.log().constData());

        const Tree tree = localTree();
        QCOMPARE(tree.value(QStringLiteral("c.txt")), QByteArray("server edit"));
        QStringList copies;
        for (auto it = tree.begin(); it != tree.end(); ++it) {
            if (isConflictCopy(it.key())) {
                copies << it.key();
                QCOMPARE(it.value(), QByteArray("local edit"));
            }
        }
        QCOMPARE(copies.size(), 1);
        QCOMPARE(TestFiles::readFile(serverRoot() + "/c.txt"), QByteArray("server edit"));
        QVERIFY_NOTHING_BESIDE();
    }

    // A synced folder missing on the server: the run fails and changes nothing on either side.
    void testMissingSyncedFolder()
    {
        QVERIFY(syncBelowRoot(QStringLiteral("Some Folder/süb")));
        QCOMPARE(dav("DELETE", QString()), 204);
        _beside = besideSyncedFolder();
        QVERIFY(writeLocal({{"l.txt", "local"}, {"ldir/f.txt", "lf"}}));
        const Tree localBefore = localTree();
        _server->clearRequests();
        QVERIFY_RUN(sync(), 1);
        QCOMPARE(describe(localTree()), describe(localBefore));
        QVERIFY_NOTHING_BESIDE();
        for (const char *method : {"PUT", "MOVE", "DELETE", "MKCOL", "PROPPATCH"})
            QCOMPARE(countRequests(method), 0);
    }

    // Folders on the unsynced list stay on the server only; leaving the list brings them down.
    void testSelectiveSync_data() { addSyncRootColumn(); }
    void testSelectiveSync()
    {
        QFETCH(QString, folder);
        QVERIFY(syncBelowRoot(folder));
        QVERIFY(writeServer({{"a/1.txt", "1"}, {"a/sub/2.txt", "2"}, {"b/3.txt", "3"}}));
        const QString list = _home.filePath(QStringLiteral("unsynced.txt"));
        QVERIFY(TestFiles::writeFile(list, "# not these\r\na\r\n"));
        QVERIFY_RUN(sync({"--unsyncedfolders", list}), 0);
        QCOMPARE(describe(localTree()), describe(Tree{{"b/", {}}, {"b/3.txt", "3"}}));

        QVERIFY(TestFiles::writeFile(list, "b/\n"));
        QVERIFY_RUN(sync({"--unsyncedfolders", list}), 0);
        QVERIFY2(localTree().value("a/sub/2.txt") == "2", qPrintable(describe(localTree())));
        QCOMPARE(TestFiles::readFile(serverRoot() + "/b/3.txt"), QByteArray("3")); // never removed on the server
        QVERIFY_NOTHING_BESIDE();
    }

    // --exclude adds its patterns to the system list; matching local files stay local.
    void testExcludeList()
    {
        const QString excludes = _home.filePath(QStringLiteral("excludes.lst"));
        QVERIFY(TestFiles::writeFile(excludes, "*.tmp\nbuild/\n"));
        QVERIFY(writeLocal({{"ok.txt", "ok"}, {"x.tmp", "t"}, {"build/o.txt", "o"}, {"d/y.tmp", "y"},
            {".~lock.doc#", "system list"}}));
        QVERIFY_RUN(sync({"--exclude", excludes}), 0);
        QCOMPARE(describe(serverTree()), describe(Tree{{"d/", {}}, {"ok.txt", "ok"}}));
        QCOMPARE(localTree().size(), 7); // nothing local is touched
    }

    // A folder the user may not add to: the local addition stays local, is never sent, and the run
    // still counts as done (the item is left out with a message, not failed).
    void testReadOnlyServerFolder()
    {
        QVERIFY(writeServer({{"ro/r.txt", "r"}}));
        QVERIFY(_server->setPermissions(user + "/ro", "G")); // readable, but no file or folder may be added
        QVERIFY_RUN(sync(), 0);
        // The sync made the folder read-only; the user makes it writable to add a file anyway.
        QFile folder(local("ro"));
        QVERIFY(folder.setPermissions(folder.permissions() | QFileDevice::WriteOwner));
        QVERIFY(writeLocal({{"ro/new.txt", "n"}}));
        QVERIFY_RUN(sync(), 0);
        QCOMPARE(countRequests("PUT", "ro/new.txt"), 0);
        QCOMPARE(TestFiles::readFile(local("ro/new.txt")), QByteArray("n"));
        QCOMPARE(TestFiles::readFile(local("ro/r.txt")), QByteArray("r"));
    }

    // A download cut part-way continues from where it stopped on the next run.
    void testDownloadResumesWithRange()
    {
        const QByteArray content = bigContent(3 * 1024 * 1024, 'd');
        QVERIFY(put(QStringLiteral("big.bin"), content));
        ScriptedReply cut;
        cut.method = "GET";
        cut.path = QStringLiteral("/remote.php/dav/files/alice/big.bin");
        cut.cutAfterBodyBytes = 1024 * 1024;
        _server->addScriptedReply(cut);
        const CmdRun::Result first = sync();
        QVERIFY2(first.finished, first.log().constData());
        _server->clearScriptedReplies();
        if (first.exitCode == 0) {
            // The network layer sent the cut request again on a fresh connection within the run.
            QCOMPARE(TestFiles::readFile(local("big.bin")), content);
            return;
        }
        QVERIFY(!QFileInfo::exists(local("big.bin")));

        _server->clearRequests();
        QVERIFY_RUN(rerunAfterBackOff(), 0);
        QCOMPARE(TestFiles::readFile(local("big.bin")), content);
        QCOMPARE(countRequests("PUT"), 0); // the partial download is never taken for a new file
        QList<LoggedRequest> gets;
        for (const LoggedRequest &r : requestsTo(*_server, "GET")) {
            if (r.target.endsWith("/big.bin"))
                gets << r;
        }
        QCOMPARE(gets.size(), 1);
        QVERIFY2(gets.first().header("Range").startsWith("bytes="), gets.first().header("Range").constData());
        QVERIFY(gets.first().header("Range") != "bytes=0-");
    }

    // A chunked upload stopped part-way (the program killed) sends only the missing chunks on the next run.
    void testChunkedUploadResumes_data() { addSyncRootColumn(); }
    void testChunkedUploadResumes()
    {
        QFETCH(QString, folder);
        enableChunking();
        QVERIFY(syncBelowRoot(folder));
        const QByteArray content = bigContent(6 * 1000 * 1000, 'u');
        QVERIFY(writeLocal({{"big.bin", content}}));
        const QMap<QString, QString> chunks = chunkedUploadEnvironment();

        // 1000 KB/s: a chunk a second, time enough to stop it after the second.
        QProcess process;
        process.setProcessEnvironment(CmdRun::environment(_home.path(), chunks));
        QStringList arguments{QStringLiteral("--uplimit"), QStringLiteral("1000"), QStringLiteral("--non-interactive"),
            local(), _server->url().toString()};
        if (!folder.isEmpty())
            arguments = QStringList{QStringLiteral("--path"), QLatin1Char('/') + folder} + arguments;
        process.start(QStringLiteral(VELDORACMD_PROGRAM), arguments);
        QVERIFY(process.waitForStarted());
        QVERIFY(waitUntil([&] { return chunkPuts() >= 2; }, 60000));
        ::kill(pid_t(process.processId()), SIGKILL);
        QVERIFY(process.waitForFinished());
        QVERIFY(!QFileInfo::exists(serverRoot() + "/big.bin"));
        const int sentBefore = chunkPuts();

        _server->clearRequests();
        QVERIFY_RUN(sync({}, chunks), 0);
        QCOMPARE(TestFiles::readFile(serverRoot() + "/big.bin"), content);
        QVERIFY2(chunkPuts() <= 6 - sentBefore + 1, qPrintable(QStringLiteral("%1 chunks again after %2").arg(chunkPuts()).arg(sentBefore)));
        QCOMPARE(countRequests("MOVE"), 0); // the final MOVE goes to the upload folder, not below files/
        QVERIFY_NOTHING_BESIDE();
    }

    // SIGTERM or SIGINT part-way through a run: the program stops its transfers, leaves a sound journal that
    // kept how far the upload got, and says so with its status; the next run does the rest.
    void testEndedBySignal_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("sigterm") << SIGTERM;
        QTest::newRow("sigint") << SIGINT;
    }
    void testEndedBySignal()
    {
        QFETCH(int, signalNumber);
        enableChunking();
        const QByteArray content = bigContent(6 * 1000 * 1000, 's');
        QVERIFY(writeLocal({{"big.bin", content}, {"small.txt", "small"}}));
        const QMap<QString, QString> chunks = chunkedUploadEnvironment();

        QProcess process;
        process.setProcessEnvironment(CmdRun::environment(_home.path(), chunks));
        process.start(QStringLiteral(VELDORACMD_PROGRAM),
            {QStringLiteral("--uplimit"), QStringLiteral("1000"), QStringLiteral("--non-interactive"), local(),
                _server->url().toString()});
        QVERIFY(process.waitForStarted());
        QVERIFY(waitUntil([&] { return chunkPuts() >= 2; }, 60000));
        ::kill(pid_t(process.processId()), signalNumber);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        const QByteArray errors = process.readAllStandardError();
        QVERIFY2(process.exitCode() == 128 + signalNumber, errors.right(6000).constData());
        QVERIFY(!QFileInfo::exists(serverRoot() + "/big.bin"));

        const QStringList journals = CmdRun::journals(local());
        QCOMPARE(journals.size(), 1);
        {
            // The journal opens as a sound one and holds how far the upload got.
            SyncJournalDb journal(local() + QLatin1Char('/') + journals.first());
            const SyncJournalDb::UploadInfo upload = journal.getUploadInfo(QStringLiteral("big.bin"));
            QVERIFY(upload._valid);
            QCOMPARE(upload._size, qint64(content.size()));
        }
        const int sentBefore = chunkPuts();

        _server->clearRequests();
        QVERIFY_RUN(sync({}, chunks), 0);
        QCOMPARE(TestFiles::readFile(serverRoot() + "/big.bin"), content);
        QCOMPARE(TestFiles::readFile(serverRoot() + "/small.txt"), QByteArray("small"));
        // The upload's progress was kept: only the missing chunks go.
        QVERIFY2(chunkPuts() <= 6 - sentBefore + 1, qPrintable(QStringLiteral("%1 chunks again after %2").arg(chunkPuts()).arg(sentBefore)));
    }

    // A file larger than the chunk size goes up in an upload folder to a current server, and in
    // old-style chunks (several at once) to a server from before upload folders; either way the
    // server ends with the file's content and its SHA1, and nothing of the upload is left.
    void testLargeFileUploadPath_data()
    {
        QTest::addColumn<bool>("olderServer");
        QTest::newRow("current server") << false;
        QTest::newRow("older server") << true;
    }
    void testLargeFileUploadPath()
    {
        QFETCH(bool, olderServer);
        if (olderServer)
            _server->setCapabilities(TestServer::olderServerCapabilities());
        const QByteArray content = bigContent(5 * 1000 * 1000 + 123, 'p');
        QVERIFY(writeLocal({{"big.bin", content}}));
        const QMap<QString, QString> chunks{{"TARNWICK_CHUNK_SIZE", "1000000"}, {"TARNWICK_MIN_CHUNK_SIZE", "1000000"},
            {"TARNWICK_MAX_CHUNK_SIZE", "1000000"}};
        QVERIFY_RUN(sync({}, chunks), 0);
        int folderPuts = 0;
        int oldChunkPuts = 0;
        for (const LoggedRequest &r : requestsTo(*_server, "PUT")) {
            folderPuts += r.target.startsWith("/remote.php/dav/uploads/");
            oldChunkPuts += r.target.contains("/big.bin-chunking-");
        }
        QCOMPARE(folderPuts, olderServer ? 0 : 6);
        QCOMPARE(oldChunkPuts, olderServer ? 6 : 0);
        QCOMPARE(TestFiles::readFile(serverRoot() + "/big.bin"), content);
        const QByteArray sha1 = "SHA1:" + QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
        QVERIFY2(_server->checksums(user + "/big.bin").contains(sha1), _server->checksums(user + "/big.bin").constData());
        QCOMPARE(_server->uploadFolderCount(), 0);
        QVERIFY(!QFileInfo::exists(_serverRoot->path() + "/chunking/old")
            || QDir(_serverRoot->path() + "/chunking/old").isEmpty());
        QCOMPARE_TREES();
    }

    // Server faults during a run: the run fails, and a clean rerun leaves both trees equal,
    // nothing lost or corrupted, no conflict copy.
    void testFaultsHealOnRerun_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("cutAfter"); // reply body bytes, or request body bytes for PUT
        QTest::addColumn<int>("delayMs");
        QTest::newRow("PUT 500") << QByteArray("PUT") << "up2.bin" << 500 << qint64(-1) << 0;
        QTest::newRow("GET 500") << QByteArray("GET") << "down2.bin" << 500 << qint64(-1) << 0;
        QTest::newRow("PROPFIND 500") << QByteArray("PROPFIND") << "" << 500 << qint64(-1) << 0;
        QTest::newRow("PUT cut") << QByteArray("PUT") << "up2.bin" << 0 << qint64(50000) << 0;
        QTest::newRow("GET cut") << QByteArray("GET") << "down2.bin" << 0 << qint64(50000) << 0;
        QTest::newRow("GET stops answering") << QByteArray("GET") << "down2.bin" << 0 << qint64(-1) << 8000;
        QTest::newRow("PUT stops answering") << QByteArray("PUT") << "up2.bin" << 0 << qint64(-1) << 8000;
    }
    void testFaultsHealOnRerun()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, file);
        QFETCH(int, status);
        QFETCH(qint64, cutAfter);
        QFETCH(int, delayMs);

        const Tree localFiles{{"up1.bin", bigContent(200000, 'a')}, {"up2.bin", bigContent(300000, 'b')}};
        const Tree serverFiles{{"down1.bin", bigContent(200000, 'c')}, {"down2.bin", bigContent(300000, 'e')}};
        QVERIFY(writeLocal(localFiles));
        QVERIFY(writeServer(serverFiles));

        ScriptedReply fault;
        fault.method = method;
        fault.path = file.isEmpty() ? QStringLiteral("/remote.php/dav/files/alice") : QStringLiteral("/remote.php/dav/files/alice/") + file;
        fault.status = status;
        fault.delayMs = delayMs;
        // The network layer sends a request again, a few times, when its connection was closed,
        // and a cut transfer is resumed within the run, so a cut stays for the whole faulty run
        // whatever its timing; the faults are cleared before the rerun.
        fault.count = cutAfter > 0 ? 100 : 4;
        (method == "PUT" ? fault.cutRequestAfterBytes : fault.cutAfterBodyBytes) = cutAfter;
        _server->addScriptedReply(fault);
        // A stalled request fails after a short time-out rather than the default five minutes.
        const QMap<QString, QString> env{{"TARNWICK_TIMEOUT", "3"}};
        const CmdRun::Result faulty = sync({}, env);
        QVERIFY_RUN(faulty, 1);
        _server->clearScriptedReplies();

        QVERIFY_RUN(method == "PROPFIND" ? sync({}, env) : rerunAfterBackOff(env), 0);
        QCOMPARE_TREES();
        Tree all = localFiles;
        all.insert(serverFiles);
        QCOMPARE(localTree(), all);
    }

    // Debian's rclone as a second client on the same server: it reads back what veldoracmd sent,
    // and what it writes veldoracmd brings down intact.
    void testRcloneWitness()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("rclone")).isEmpty())
            QSKIP("rclone is not installed");
        const auto rclone = [this](const QStringList &args) {
            QProcess process;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("RCLONE_CONFIG"), _home.filePath(QStringLiteral("rclone.conf")));
            env.insert(QStringLiteral("RCLONE_CONFIG_W_TYPE"), QStringLiteral("webdav"));
            env.insert(QStringLiteral("RCLONE_CONFIG_W_URL"), _server->davUrl(user).toString());
            env.insert(QStringLiteral("RCLONE_CONFIG_W_VENDOR"), QStringLiteral("other"));
            env.insert(QStringLiteral("RCLONE_CONFIG_W_USER"), user);
            env.insert(QStringLiteral("RCLONE_CONFIG_W_PASS"), _obscuredPassword);
            process.setProcessEnvironment(env);
            process.start(QStringLiteral("rclone"), args);
            process.waitForFinished(120000);
            return std::pair<int, QByteArray>(process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QByteArray(process.readAllStandardOutput() + process.readAllStandardError()).constData());
        };
        QVERIFY(TestFiles::writeFile(_home.filePath(QStringLiteral("rclone.conf")), {})); // the remote is in the environment
        if (_obscuredPassword.isEmpty()) {
            QProcess obscure;
            obscure.start(QStringLiteral("rclone"), {QStringLiteral("obscure"), password});
            QVERIFY(obscure.waitForFinished());
            _obscuredPassword = QString::fromUtf8(obscure.readAllStandardOutput().trimmed());
        }

        QVERIFY(writeLocal({{"a.txt", "alpha"}, {"deep/er/b.bin", bigContent(700000, 'w')}, {"Grüße/ü.txt", "umlaut"},
            {"with space/c d.txt", "space"}}));
        QVERIFY_RUN(sync(), 0);
        const auto listing = rclone({"lsf", "-R", "--files-only", "--format", "ps", "W:"});
        QVERIFY2(listing.first == 0, listing.second.constData());
        QStringList names = QString::fromUtf8(listing.second).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        names.sort();
        QCOMPARE(names, (QStringList{"Grüße/ü.txt;6", "a.txt;5", "deep/er/b.bin;700000", "with space/c d.txt;5"}));
        // Name by name, byte by byte.
        const auto check = rclone({"check", "--download", "--exclude", ".sync_*", local(), "W:"});
        QVERIFY2(check.first == 0, check.second.constData());

        // rclone writes, veldoracmd reads.
        QTemporaryDir fromRclone;
        const Tree written{{"r1.txt", "from rclone"}, {"r/nested.bin", bigContent(400000, 'r')}};
        for (auto it = written.begin(); it != written.end(); ++it)
            QVERIFY(TestFiles::writeFile(fromRclone.filePath(it.key()), it.value()));
        const auto copy = rclone({"copy", fromRclone.path(), "W:rclone"});
        QVERIFY2(copy.first == 0, copy.second.constData());
        QVERIFY_RUN(sync(), 0);
        for (auto it = written.begin(); it != written.end(); ++it)
            QCOMPARE(TestFiles::readFile(local("rclone/" + it.key())), it.value());
        QCOMPARE_TREES();
    }

    // Killed at five points of a 2000-file sync, then run to its end: both trees equal, nothing
    // lost or corrupted, no conflict copy.
    void testKilledMidRun()
    {
        Tree localFiles, serverFiles;
        for (int i = 0; i < 1000; ++i) {
            localFiles.insert(QStringLiteral("up%1/f%2.txt").arg(i % 20).arg(i), QByteArray::number(i).repeated(50));
            serverFiles.insert(QStringLiteral("down%1/g%2.txt").arg(i % 20).arg(i), QByteArray::number(-i).repeated(40));
        }
        QVERIFY(writeLocal(localFiles));
        QVERIFY(writeServer(serverFiles));
        _server->clearRequests();

        for (const int point : {5, 300, 800, 1300, 1800}) {
            QProcess process;
            QMap<QString, QString> env{{"QM_USER", user}, {"QM_PASSWORD", password}};
            process.setProcessEnvironment(CmdRun::environment(_home.path(), env));
            process.start(QStringLiteral(VELDORACMD_PROGRAM),
                {QStringLiteral("-s"), QStringLiteral("--non-interactive"), local(), _server->url().toString()});
            QVERIFY(process.waitForStarted());
            const bool reached = waitUntil([&] {
                return countRequests("PUT") + countRequests("GET") >= point || process.state() == QProcess::NotRunning;
            }, 120000);
            QVERIFY(reached);
            QVERIFY2(process.state() == QProcess::Running, qPrintable(QStringLiteral("ended before %1").arg(point)));
            ::kill(pid_t(process.processId()), SIGKILL);
            QVERIFY(process.waitForFinished());
            QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        }

        QVERIFY_RUN(sync({"-s"}), 0);
        Tree all = localFiles;
        all.insert(serverFiles);
        Tree files;
        const Tree tree = localTree();
        for (auto it = tree.begin(); it != tree.end(); ++it) {
            if (!it.key().endsWith(QLatin1Char('/')))
                files.insert(it.key(), it.value());
        }
        QCOMPARE(files.size(), all.size());
        QVERIFY(files == all);
        QCOMPARE_TREES();
    }

    // --httpproxy sends every request through the proxy; one that asks for a login, which the
    // option cannot carry, fails the run before anything is synced, and says why.
    void testHttpProxy_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("passes");
        QTest::newRow("open") << QByteArray() << true;
        QTest::newRow("login required") << QByteArray("BasicAuth bob hunter2\n") << false;
    }
    void testHttpProxy()
    {
        QFETCH(QByteArray, config);
        QFETCH(bool, passes);
        if (QStandardPaths::findExecutable(QStringLiteral("tinyproxy")).isEmpty())
            QSKIP("tinyproxy is not installed");
        const QString alias = loopbackAlias();
        if (alias.isEmpty())
            QSKIP("/etc/hosts names 127.0.0.1 by no name but localhost");
        Tinyproxy proxy;
        QVERIFY(proxy.start(config));
        QVERIFY(writeLocal({{"up.txt", "from here"}, {"dir/up.bin", bigContent(300000, 'p')}}));
        QVERIFY(writeServer({{"down.txt", "from there"}}));
        _server->clearRequests();

        QUrl serverUrl = _server->url();
        serverUrl.setHost(alias);
        const QStringList args{QStringLiteral("--httpproxy"), QStringLiteral("http://127.0.0.1:%1").arg(proxy.port()),
            QStringLiteral("--non-interactive"), local(), serverUrl.toString()};
        const CmdRun::Result result = CmdRun::run(args,
            CmdRun::environment(_home.path(), {{"QM_USER", user}, {"QM_PASSWORD", password}}));
        QVERIFY2(result.finished, result.log().constData());
        const QByteArray proxyLog = proxy.log();
        if (passes) {
            QVERIFY_RUN(result, 0);
            QCOMPARE_TREES();
            QCOMPARE(localTree().value(QStringLiteral("down.txt")), QByteArray("from there"));
            // Each request the server saw came through the proxy, and the proxy logged it.
            const QList<LoggedRequest> requests = _server->requests();
            QVERIFY(!requests.isEmpty());
            const QByteArray origin = "http://" + alias.toUtf8() + ':' + QByteArray::number(_server->port());
            for (const LoggedRequest &request : requests) {
                const QByteArray line
                    = QByteArray("): " + request.method + ' ' + origin + request.target + " HTTP/1.1");
                QVERIFY2(request.header("Via").contains("tinyproxy"), line.constData());
                QVERIFY2(proxyLog.contains(line), line.constData());
            }
            QVERIFY(countRequests("PUT", "dir/up.bin") == 1);
        } else {
            QCOMPARE(result.exitCode, 1);
            QVERIFY2(result.out.contains("Error connecting to server for status")
                    && result.err.contains("proxy that required authentication"),
                result.log().constData());
            QVERIFY(_server->requests().isEmpty());
            QVERIFY(proxyLog.contains("Request (file descriptor"));
            QVERIFY(!QFile::exists(_server->localPath(user + QStringLiteral("/up.txt"))));
        }
    }

    // --uplimit and --downlimit (KB/s) hold a transfer to its limit, measured where the bytes
    // arrive: the server for an upload, the temporary file for a download. 2.4 MB take ~8 s.
    void testTransferLimits_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<int>("limitKBps");
        QTest::newRow("upload") << true << 300;
        QTest::newRow("download") << false << 300;
    }
    void testTransferLimits()
    {
        QFETCH(bool, upload);
        QFETCH(int, limitKBps);
        const QByteArray content = bigContent(2400000, upload ? 'u' : 'd');
        QVERIFY(upload ? writeLocal({{"big.bin", content}}) : writeServer({{"big.bin", content}}));
        _server->clearRequests();

        QProcess process;
        process.setProcessEnvironment(
            CmdRun::environment(_home.path(), {{"QM_USER", user}, {"QM_PASSWORD", password}}));
        process.start(QStringLiteral(VELDORACMD_PROGRAM),
            {upload ? QStringLiteral("--uplimit") : QStringLiteral("--downlimit"), QString::number(limitKBps),
                QStringLiteral("--non-interactive"), local(), _server->url().toString()});
        QVERIFY(process.waitForStarted());
        // A download grows in its temporary file, a second's allowance at a time; one point per burst of growth:
        // when it was first seen and the size once it ended. A busy machine may write one allowance in a few
        // pieces; growth within a quarter of a second of the burst's start is taken for the same burst, which
        // still leaves a transfer faster than its limit several points a second.
        constexpr qint64 burstWindowMs = 250;
        QList<QPair<qint64, qint64>> partial;
        QElapsedTimer clock;
        clock.start();
        const bool ended = waitUntil([&] {
            const QStringList temporary
                = QDir(local()).entryList({QStringLiteral(".big.bin.~*")}, QDir::Files | QDir::Hidden);
            const qint64 size = temporary.isEmpty() ? 0 : QFileInfo(local(temporary.first())).size();
            const qint64 now = clock.elapsed();
            if (size > 0 && (partial.isEmpty() || partial.last().second != size)) {
                if (!partial.isEmpty() && now - partial.last().first < burstWindowMs)
                    partial.last().second = size;
                else
                    partial.append({now, size});
            }
            return process.state() == QProcess::NotRunning;
        }, 60000);
        QVERIFY(ended);
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
            QByteArray(process.readAllStandardOutput() + process.readAllStandardError()).constData());
        QCOMPARE(TestFiles::readFile(local("big.bin")), content);
        QCOMPARE(TestFiles::readFile(serverRoot() + QStringLiteral("/big.bin")), content);

        QList<QPair<qint64, qint64>> timeline = partial;
        if (upload) {
            for (const LoggedRequest &request : _server->requests()) {
                if (request.method == "PUT" && request.target.endsWith("/big.bin"))
                    timeline = request.bodyTimeline;
            }
        }
        QVERIFY2(timeline.size() >= 5, QByteArray::number(timeline.size()));
        // Never faster than the limit; mostly at it.
        const Rates rates = ratesOf(timeline);
        const double limit = limitKBps * 1000.0;
        QVERIFY2(rates.overall < 1.1 * limit && rates.median > 0.9 * limit && rates.median < 1.1 * limit,
            qPrintable(QStringLiteral("%1 B/s overall, %2 B/s median step, %3 points")
                           .arg(rates.overall)
                           .arg(rates.median)
                           .arg(timeline.size())));
    }
};

QTEST_GUILESS_MAIN(TestCmdSyncRuns)
#include "tst_cmdsyncruns.moc"
