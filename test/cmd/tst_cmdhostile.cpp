// Whole runs of the real program under hostile conditions: the local tree changed
// under a running sync, a server that lies about what it sends, and a second run
// on the same folder.
#include "cmdsyncfixture.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QProcess>

#include <array>
#include <unistd.h>

using namespace TWC;
using namespace TWC::CmdSync;

class TestCmdHostile : public Fixture
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(startServer()); }
    void cleanup() { stopServer(); }

    // A GET answered 200 under the file's real ETag, without a checksum header, with a body the listing
    // contradicts: the run fails, the local file stays, and the run after the fault brings the file.
    void testLyingDownload_data()
    {
        QTest::addColumn<QByteArray>("body");
        const QByteArray content = bigContent(300000, 'n');
        QByteArray other = content;
        other[150000] = char(other[150000] ^ 0x20);
        QTest::newRow("shorter") << content.left(200000);
        QTest::newRow("longer") << content + content.left(1000);
        QTest::newRow("same length, other content") << other;
    }

    void testLyingDownload()
    {
        QFETCH(QByteArray, body);
        QVERIFY(writeServer({{"doc.bin", "the first version"}}));
        QVERIFY_RUN(sync(), 0);
        const QByteArray content = bigContent(300000, 'n');
        QVERIFY(put(QStringLiteral("doc.bin"), content));

        ScriptedReply lying;
        lying.method = "GET";
        lying.path = QStringLiteral("/remote.php/dav/files/alice/doc.bin");
        lying.count = -1;
        lying.removeHeaders = {"TW-Checksum"};
        lying.replaceBody = body;
        _server->addScriptedReply(lying);
        QVERIFY_RUN(sync(), 1);
        QVERIFY(countRequests("GET", QStringLiteral("doc.bin")) > 0);
        QCOMPARE(TestFiles::readFile(local("doc.bin")), QByteArray("the first version"));
        QCOMPARE(QDir(local()).entryList({QStringLiteral(".doc.bin.~*")}, QDir::Files | QDir::Hidden), QStringList());

        _server->clearScriptedReplies();
        QVERIFY_RUN(sync(), 0);
        QCOMPARE(TestFiles::readFile(local("doc.bin")), content);
        QCOMPARE_TREES();
    }

    // A chunked upload through a cut chunk or a refused MOVE: nothing reaches the file, the upload
    // folder stays, and the next run finishes it with the file's content.
    void testChunkedUploadFaults_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("cutAfter");
        QTest::newRow("no fault") << QByteArray() << 0 << qint64(-1);
        QTest::newRow("a chunk cut") << QByteArray("PUT") << 0 << qint64(300000);
        QTest::newRow("the MOVE refused") << QByteArray("MOVE") << 500 << qint64(-1);
    }
    void testChunkedUploadFaults()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, status);
        QFETCH(qint64, cutAfter);
        QJsonObject capabilities = TestServer::defaultCapabilities();
        capabilities.insert(QStringLiteral("dav"), QJsonObject{{QStringLiteral("chunking"), QStringLiteral("1.0")}});
        _server->setCapabilities(capabilities);
        const QByteArray content = bigContent(3500000, 'c');
        QVERIFY(writeLocal({{"big.bin", content}}));
        const QMap<QString, QString> chunks{{"TARNWICK_CHUNK_SIZE", "1000000"}, {"TARNWICK_MIN_CHUNK_SIZE", "1000000"},
            {"TARNWICK_MAX_CHUNK_SIZE", "1000000"}};
        if (!method.isEmpty()) {
            ScriptedReply fault;
            fault.method = method;
            fault.path = QStringLiteral("/remote.php/dav/uploads/alice/*");
            fault.status = status;
            fault.cutRequestAfterBytes = cutAfter;
            _server->addScriptedReply(fault);
            const CmdRun::Result first = sync({}, chunks);
            QVERIFY2(first.exitCode == 1, first.log().constData());
            QVERIFY(!QFileInfo::exists(serverRoot() + "/big.bin"));
            QCOMPARE(_server->uploadFolderCount(), 1);
            QVERIFY_RUN(rerunAfterBackOff(chunks), 0);
        } else {
            QVERIFY_RUN(sync({}, chunks), 0);
        }
        QCOMPARE(TestFiles::readFile(serverRoot() + "/big.bin"), content);
        QCOMPARE(_server->uploadFolderCount(), 0);
        const QByteArray sha1 = "SHA1:" + QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
        QVERIFY2(_server->checksums(user + "/big.bin").contains(sha1), _server->checksums(user + "/big.bin").constData());
        QCOMPARE_TREES();
    }

    // A folder renamed locally whose MOVE went through while the uploads of the files edited in
    // it did not: a clean run uploads the edits in place, and no conflict copy appears.
    void testFolderRenameWithFailedUploads_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("uploads refused") << false;
        QTest::newRow("run killed while the uploads wait") << true;
    }

    void testFolderRenameWithFailedUploads()
    {
        QFETCH(bool, killed);
        Tree files;
        for (int i = 1; i <= 20; ++i)
            files.insert(QStringLiteral("dir/f%1.txt").arg(i), "line " + QByteArray::number(i) + '\n');
        QVERIFY(writeLocal(files));
        QVERIFY_RUN(sync(), 0);

        QVERIFY(QDir(local()).rename(QStringLiteral("dir"), QStringLiteral("dir_renamed")));
        Tree expected{{"dir_renamed/", {}}};
        for (auto it = files.begin(); it != files.end(); ++it)
            expected.insert(QStringLiteral("dir_renamed/") + it.key().mid(4), it.value());
        Tree edits;
        for (int i = 1; i <= 5; ++i) {
            const QString path = QStringLiteral("dir_renamed/f%1.txt").arg(i);
            edits.insert(path, expected.value(path) + "edited here\n");
        }
        QVERIFY(writeLocal(edits));
        expected.insert(edits);

        ScriptedReply fault;
        fault.method = "PUT";
        fault.path = QStringLiteral("/remote.php/dav/files/alice/dir_renamed/*");
        fault.status = 503;
        fault.count = -1;
        if (killed) {
            // The uploads hang until the run is killed.
            fault.delayMs = 15000;
            _server->addScriptedReply(fault);
            const QStringList options{QStringLiteral("--non-interactive"), local(), _server->url().toString()};
            const QMap<QString, QString> login{{"QM_USER", user}, {"QM_PASSWORD", password}};
            const CmdRun::Result cut = CmdRun::run(options, CmdRun::environment(_home.path(), login), {}, 8000);
            QVERIFY2(!cut.finished, cut.log().constData());
        } else {
            _server->addScriptedReply(fault);
            QVERIFY_RUN(sync(), 1);
        }
        QVERIFY2(QFileInfo(serverRoot() + QStringLiteral("/dir_renamed/f20.txt")).isFile(),
            "the MOVE did not go through");
        QVERIFY(!QFileInfo::exists(serverRoot() + QStringLiteral("/dir")));
        _server->clearScriptedReplies();

        QVERIFY_RUN(killed ? sync() : rerunAfterBackOff(), 0);
        QCOMPARE(localTree(), expected);
        QCOMPARE_TREES();
        _server->clearRequests();
        QVERIFY_RUN(sync(), 0);
        for (const QByteArray method : {"PUT", "GET", "MOVE", "DELETE", "MKCOL"})
            QCOMPARE(countRequests(method), 0);
    }

    // a.txt moved onto the removed b.txt, which had its time and size; the upload fails. The next
    // run, with a.txt's record gone, must neither take b.txt for unchanged nor replace it.
    void testFileMovedOntoRemovedOneWithFailedUpload_data()
    {
        QTest::addColumn<bool>("serverChanged");
        QTest::newRow("upload refused") << false;
        QTest::newRow("server changed b.txt meanwhile") << true;
    }

    void testFileMovedOntoRemovedOneWithFailedUpload()
    {
        QFETCH(bool, serverChanged);
        const QByteArray moved = "the content of a\n";
        QVERIFY(writeLocal({{"a.txt", moved}, {"b.txt", "the content of b\n"}}));
        const QDateTime time = QDateTime::currentDateTimeUtc().addSecs(-3600);
        for (const QString name : {"a.txt", "b.txt"}) {
            QFile file(local(name));
            QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime));
        }
        QVERIFY_RUN(sync(), 0);

        QVERIFY(QFile::remove(local("b.txt")));
        QVERIFY(QFile::rename(local("a.txt"), local("b.txt")));
        ScriptedReply fault;
        fault.method = "PUT";
        fault.path = QStringLiteral("/remote.php/dav/files/alice/b.txt");
        if (serverChanged)
            fault.changeEtag = true;
        else
            fault.status = 503;
        _server->addScriptedReply(fault);
        // The program may settle a changed server file in a run of its own before it ends.
        sync();
        _server->clearScriptedReplies();

        QVERIFY_RUN(rerunAfterBackOff(), 0);
        Tree tree = localTree();
        QVERIFY2(std::find(tree.cbegin(), tree.cend(), moved) != tree.cend(), qPrintable(describe(tree)));
        // Conflict copies stay local; everything else is on both sides.
        tree.removeIf([](const auto &entry) { return isConflictCopy(entry.key()); });
        QCOMPARE(tree, serverTree());
    }

    // The synced folder d is swapped for a link to a folder outside while its files download: nothing is
    // written outside, the run fails, and once the swap is undone the next run completes the tree.
    void testFolderSwappedForLinkDuringDownloads()
    {
        QVERIFY(writeServer({ { "d/first.txt", "first" } }));
        QVERIFY_RUN(sync(), 0);
        Tree files;
        for (int i = 0; i < 100; ++i)
            files.insert(QStringLiteral("d/f%1.bin").arg(i, 3, 10, QLatin1Char('0')), bigContent(10000, char(i)));
        QVERIFY(writeServer(files));
        _server->clearRequests();
        const QString outside = _home.filePath(QStringLiteral("outside"));
        const QString movedAway = _home.filePath(QStringLiteral("moved away"));
        QVERIFY(QDir().mkpath(outside));

        // 100 KB/s: ten seconds for the files, time enough to swap the folder after the first ones.
        QProcess process;
        process.setProcessEnvironment(
            CmdRun::environment(_home.path(), { { "QM_USER", user }, { "QM_PASSWORD", password } }));
        process.start(QStringLiteral(VELDORACMD_PROGRAM),
            { QStringLiteral("--downlimit"), QStringLiteral("100"), QStringLiteral("--non-interactive"), local(),
                _server->url().toString() });
        QVERIFY(process.waitForStarted());
        QVERIFY(
            waitUntil([&] { return countRequests("GET") >= 10 || process.state() == QProcess::NotRunning; }, 60000));
        QVERIFY2(process.state() == QProcess::Running, "the run ended before the swap");
        QVERIFY(QDir().rename(local("d"), movedAway));
        QVERIFY(QFile::link(outside, local("d")));
        QVERIFY(process.waitForFinished(120000));
        const QStringList written
            = QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QVERIFY2(
            written.isEmpty(), qPrintable(QStringLiteral("written outside: ") + written.join(QLatin1String(", "))));
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() != 0,
            process.readAllStandardError().right(3000).constData());

        QVERIFY(QFile::remove(local("d")));
        QVERIFY(QDir().rename(movedAway, local("d")));
        QVERIFY_RUN(sync(), 0);
        QCOMPARE_TREES();
        QCOMPARE(localTree().size(), 102);
    }

    // Names that only Windows reserves are ordinary names here and sync both ways; a name
    // still refused is reported, and the run says that it left files out.
    void deviceNamesSyncBothWays()
    {
        const QStringList names{"aux.c", "con.h", "nul.txt", "prn.log", "Com1.txt", "lpt9.md", "CON", "nul/"};
        Tree up, down;
        for (const QString &name : names) {
            up.insert("up/" + name, name.endsWith('/') ? QByteArray() : "local " + name.toUtf8());
            down.insert("down/" + name, name.endsWith('/') ? QByteArray() : "server " + name.toUtf8());
        }
        QVERIFY(writeLocal(up));
        QVERIFY(writeServer(down));
        QVERIFY(writeServer({{"refused|name.txt", "x"}}));

        const CmdRun::Result run = sync();
        QVERIFY_RUN(run, 0);
        Tree expected = up;
        expected.insert(down);
        expected.insert("up/", {});
        expected.insert("down/", {});
        QVERIFY2(localTree() == expected, qPrintable(describe(localTree())));
        expected.insert("refused|name.txt", "x");
        QVERIFY2(serverTree() == expected, qPrintable(describe(serverTree())));
        QVERIFY2(run.err.contains("refused|name.txt") && run.err.contains("Not synced: 1 file(s) or folder(s)"),
            run.log().constData());
    }

    // A journal the user cannot write: the run says so, naming the file, and does not go on
    // to fail at its first write. Once the user makes the journal writable, the next run works,
    // although SQLite's files beside it were made read-only along with it.
    void readOnlyJournal()
    {
        if (::geteuid() == 0)
            QSKIP("Permission bits do not stop root; the test script runs the suite as an unprivileged user.");
        QVERIFY(writeLocal({{"a.txt", "a"}, {"b.txt", "b"}}));
        QVERIFY_RUN(sync(), 0);
        const QStringList journals = CmdRun::journals(local());
        QCOMPARE(journals.size(), 1);
        const QString journal = local(journals.first());
        QCOMPARE(dav("DELETE", "a.txt"), 204);
        QVERIFY(writeLocal({{"c.txt", "c"}}));

        const auto readOnly = QFile::ReadOwner | QFile::ReadUser | QFile::ReadGroup | QFile::ReadOther;
        QVERIFY(QFile::setPermissions(journal, readOnly));
        for (const char *suffix : {"-wal", "-shm"}) {
            QVERIFY(TestFiles::writeFile(journal + suffix, {}));
            QVERIFY(QFile::setPermissions(journal + suffix, readOnly));
        }
        const CmdRun::Result refused = sync();
        QVERIFY_RUN(refused, 1);
        QVERIFY2(refused.err.contains(("The sync journal " + journal + " cannot be written").toUtf8()),
            refused.log().constData());
        QVERIFY2(!refused.err.contains("ASSERT") && !refused.err.contains("from the database"),
            refused.log().constData());
        QVERIFY(QFileInfo::exists(local("a.txt")));

        QVERIFY(QFile::setPermissions(journal, readOnly | QFile::WriteOwner | QFile::WriteUser));
        QVERIFY_RUN(sync(), 0);
        QCOMPARE_TREES();
        QVERIFY(!QFileInfo::exists(local("a.txt")));
        QVERIFY(serverTree().contains("c.txt"));
    }

    // A run logs what happened: a created folder is no error, and a journal made anew is no
    // existing one.
    void logsSayWhatHappened()
    {
        const QStringList misleading{"Network request error", "An unexpected error occurred", "database error: \"\"",
            "Sync with existing sync journal"};
        for (int round = 0; round < 2; ++round) {
            QVERIFY(writeLocal({{QString("d%1/").arg(round), {}}, {QString("d%1/f.txt").arg(round), "f"}}));
            const CmdRun::Result run = sync();
            QVERIFY_RUN(run, 0);
            QVERIFY2(run.err.contains("New sync (no sync journal exists)"), run.log().constData());
            for (const QString &text : misleading) {
                if (run.err.contains(text.toUtf8()))
                    qWarning().noquote() << run.log();
                QVERIFY2(!run.err.contains(text.toUtf8()), qPrintable(text));
            }
            // The user starts over: the journal goes.
            const QStringList journals = CmdRun::journals(local());
            QCOMPARE(journals.size(), 1);
            QVERIFY(QFile::remove(local(journals.first())));
        }
        QCOMPARE_TREES();
    }

    // A chunked upload given up because the file changed under it takes its upload folder
    // along: no run can resume chunks of content that is gone, and a later run that sends the
    // file in one piece would leave the folder behind for good.
    void changedUploadLeavesNoUploadFolder()
    {
        QJsonObject capabilities = TestServer::defaultCapabilities();
        capabilities.insert(QStringLiteral("dav"), QJsonObject{{QStringLiteral("chunking"), QStringLiteral("1.0")}});
        _server->setCapabilities(capabilities);
        QVERIFY(writeLocal({{"big.bin", bigContent(4 * 1000 * 1000, 'c')}}));
        const QMap<QString, QString> chunks{{"TARNWICK_CHUNK_SIZE", "1000000"}, {"TARNWICK_MIN_CHUNK_SIZE", "1000000"},
            {"TARNWICK_MAX_CHUNK_SIZE", "1000000"}, {"QM_USER", user}, {"QM_PASSWORD", password}};

        // 1000 KB/s: a chunk a second, time enough to change the file while the first is sent.
        // The content changes, its size does not: the chunk is read to its end.
        QProcess process;
        process.setProcessEnvironment(CmdRun::environment(_home.path(), chunks));
        process.start(QStringLiteral(VELDORACMD_PROGRAM),
            {QStringLiteral("--uplimit"), QStringLiteral("1000"), QStringLiteral("--max-sync-retries"),
                QStringLiteral("0"), QStringLiteral("--non-interactive"), local(), _server->url().toString()});
        QVERIFY(process.waitForStarted());
        QVERIFY(waitUntil([&] { return _server->uploadFolderCount() > 0; }, 60000));
        QVERIFY(writeLocal({{"big.bin", bigContent(4 * 1000 * 1000, 'd')}}));
        QFile changed(local("big.bin"));
        QVERIFY(changed.open(QIODevice::ReadWrite));
        QVERIFY(changed.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime));
        changed.close();
        const bool finished = process.waitForFinished(120000);
        if (!finished)
            process.kill();
        const QByteArray output = process.readAllStandardError();
        QVERIFY2(finished && output.contains("Local file changed during sync"), output.right(3000).constData());
        QCOMPARE(_server->uploadFolderCount(), 0);

        QVERIFY(writeLocal({{"big.bin", "now small"}}));
        QVERIFY_RUN(sync({}, chunks), 0);
        QCOMPARE(TestFiles::readFile(serverRoot() + "/big.bin"), QByteArray("now small"));
        QCOMPARE(_server->uploadFolderCount(), 0);
    }

    // A partial download that a killed run left before its journal row was written goes once
    // nothing wrote to it for a day; a recent one, and files of other names, stay.
    void orphanedPartialDownloads()
    {
        const QStringList removed{"d/.f.txt.~1a2b3c4d", ".g.bin.~ff"};
        const QStringList kept{".recent.txt.~2b", ".notes.~draft", "d/plain.~12"};
        QVERIFY(writeServer({{"d/f.txt", "f"}}));
        for (const QString &path : removed + kept) {
            QVERIFY(writeLocal({{path, "part"}}));
            if (path == ".recent.txt.~2b")
                continue;
            QFile file(local(path));
            QVERIFY(file.open(QIODevice::ReadWrite));
            const QDateTime dayAgo = QDateTime::currentDateTimeUtc().addSecs(-25 * 3600);
            QVERIFY(file.setFileTime(dayAgo, QFileDevice::FileModificationTime));
        }
        QVERIFY_RUN(sync(), 0);
        for (const QString &path : removed)
            QVERIFY2(!QFileInfo::exists(local(path)), qPrintable(path));
        for (const QString &path : kept)
            QVERIFY2(QFileInfo::exists(local(path)), qPrintable(path));
        QCOMPARE(TestFiles::readFile(local("d/f.txt")), QByteArray("f"));
    }

    // Two runs on one 2000-file folder started 50 ms apart, round after round: one syncs, the
    // other says that another process holds the folder and exits non-zero. Neither meets a locked
    // journal, and the trees agree after every round.
    void testConcurrentRuns()
    {
        Tree files;
        for (int i = 0; i < 2000; ++i)
            files.insert(QStringLiteral("d%1/f%2.txt").arg(i % 20).arg(i), QByteArray::number(i).repeated(20));
        QVERIFY(writeLocal(files));
        // Every run lists the server's root slowly, so that the two runs overlap in every round.
        const QString root = QStringLiteral("/remote.php/dav/files/%1").arg(user);
        for (const QString &path : QStringList{root, root + QLatin1Char('/')}) {
            ScriptedReply slow;
            slow.method = "PROPFIND";
            slow.path = path;
            slow.count = -1;
            slow.delayMs = 1500;
            _server->addScriptedReply(slow);
        }
        const QMap<QString, QString> env{{"QM_USER", user}, {"QM_PASSWORD", password},
            {"QT_LOGGING_RULES", "*.debug=false;*.info=false"}};

        for (int round = 0; round < 5; ++round) {
            if (round > 0) {
                // Something to do on both sides in every round.
                const int i = round * 7;
                const QString edited = QStringLiteral("d%1/f%2.txt").arg(i % 20).arg(i);
                QVERIFY(writeLocal({{edited, "edited " + QByteArray::number(round)}}));
                QVERIFY(writeServer({{QStringLiteral("new/r%1.txt").arg(round), "from the server"}}));
            }
            std::array<QProcess, 2> runs;
            for (QProcess &process : runs) {
                process.setProcessEnvironment(CmdRun::environment(_home.path(), env));
                process.start(QStringLiteral(VELDORACMD_PROGRAM),
                    {QStringLiteral("--non-interactive"), local(), _server->url().toString()});
                QVERIFY(process.waitForStarted());
                QTest::qWait(50);
            }
            // Waiting in the event loop reads both outputs, so neither run blocks on a full pipe.
            const auto ended = [&] {
                return runs[0].state() == QProcess::NotRunning && runs[1].state() == QProcess::NotRunning;
            };
            QVERIFY(QTest::qWaitFor(ended, 300000));

            int synced = 0;
            int refused = 0;
            for (QProcess &process : runs) {
                const QByteArray log = process.readAllStandardOutput() + process.readAllStandardError();
                QVERIFY2(process.exitStatus() == QProcess::NormalExit, log.constData());
                QVERIFY2(!log.contains("database is locked") && !log.contains("ASSERT"), log.constData());
                if (process.exitCode() == 0)
                    ++synced;
                else if (log.contains("is being synchronised by another process"))
                    ++refused;
                else
                    QFAIL(log.constData());
            }
            QCOMPARE(synced, 1);
            QCOMPARE(refused, 1);
            QCOMPARE_TREES();
        }
        QVERIFY_RUN(sync(), 0);
        QCOMPARE_TREES();
    }

    // An encrypted folder met by the command line, which sets up no keys: it is left out, the run says so,
    // and nothing of it is changed on either side, also in a second run and with a local copy present.
    void encryptedFolderIsLeftOut()
    {
        QJsonObject capabilities = TestServer::defaultCapabilities();
        capabilities.insert(QStringLiteral("end-to-end-encryption"), TestServer::e2eCapability(QStringLiteral("2.0")));
        _server->setCapabilities(capabilities);
        QVERIFY(mkcol(QStringLiteral("enc")));
        QVERIFY(_server->setEncrypted(user + QStringLiteral("/enc"), true));
        QVERIFY(TestFiles::writeFile(_server->localPath(user + QStringLiteral("/enc/0a1b2c")), "ciphertext"));
        QVERIFY(writeLocal({{"plain.txt", "plain"}, {"enc/", {}}, {"enc/mine.txt", "mine"}}));

        for (int run = 0; run < 2; ++run) {
            const CmdRun::Result result = sync();
            QVERIFY2(result.finished, result.log().constData());
            QVERIFY2(result.err.contains("Not synced") && result.err.contains("enc"), result.log().constData());
            QCOMPARE(QFile(local("enc/mine.txt")).exists(), true);
            QVERIFY(!QFile::exists(local("enc/0a1b2c")));
            QVERIFY(QFile::exists(_server->localPath(user + QStringLiteral("/enc/0a1b2c"))));
            QVERIFY(!QFile::exists(_server->localPath(user + QStringLiteral("/enc/mine.txt"))));
            QVERIFY(QFile::exists(_server->localPath(user + QStringLiteral("/plain.txt"))));
        }
    }
};

QTEST_GUILESS_MAIN(TestCmdHostile)
#include "tst_cmdhostile.moc"
