// The shell-extensions server with real local sockets and folders synced from
// the test server: the version check, thumbnails from the server's preview,
// custom states from the journal and one listing per folder and parent.
#include "socketapi/shellextensionsserver.h"

#include "configfile.h"
#include "folderfixture.h"
#include "platform/localipc.h"
#include "serverhelpers.h"
#include "shellextensionutils.h"
#include "syncjournalfilerecord.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <unistd.h>

using namespace TWC;

namespace {
// One request on a connection of its own; the reply read until the server disconnects.
class Client {
public:
    // Called again while still connected, the connect is turned down, waitForConnected() returns
    // true at once and the bytes follow on the same connection. silentClientDelaysNoOne() sends
    // the second half of its request that way.
    bool send(const QByteArray &request)
    {
        _socket.connectToServer(ShellExtensionsServer::serverPath());
        // The kernel completes a local connect as soon as the server listens, so this blocking
        // wait works although the server lives in this very thread and runs no code meanwhile.
        if (!_socket.waitForConnected(2000))
            return false;
        _socket.write(request);
        // flush() hands over what the socket takes now, without running the event loop, and
        // returns false when nothing went out. The server sees the bytes once reply() or another
        // wait lets it run.
        return _socket.flush();
    }
    bool connectOnly()
    {
        _socket.connectToServer(ShellExtensionsServer::serverPath());
        return _socket.waitForConnected(2000);
    }
    // Through the event loop, so that the server in this thread runs; null when nothing came.
    QByteArray reply(int timeoutMs = 10000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (_socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired()) {
            QTest::qWait(5);
            // Collected in each round, because the answer may come in several pieces.
            _received += _socket.readAll();
        }
        // Picks up bytes that arrived together with the disconnect, and those of a socket already
        // closed on entry, for which the loop does not run.
        _received += _socket.readAll();
        // A connection still open at the deadline counts as no reply, even if some bytes came. A
        // close without a byte compares equal to that, so a test that must tell the two apart also
        // asks disconnected().
        return _socket.state() == QLocalSocket::ConnectedState ? QByteArray() : _received;
    }
    bool disconnected() const { return _socket.state() != QLocalSocket::ConnectedState; }

private:
    QLocalSocket _socket;
    // Kept across calls: a second reply() on the same client would return the earlier bytes as
    // well.
    QByteArray _received;
};

QByteArray customStateRequest(const QString &path)
{
    // QJsonObject writes its keys sorted, so the bytes begin with customStateProviderRequest and
    // version comes last. Nothing marks the end of a request; it is complete when the JSON parses.
    return QJsonDocument(QJsonObject { { "version", "2.0" }, { "customStateProviderRequest", QJsonObject { { "filePath", path } } } })
        .toJson(QJsonDocument::Compact);
}

QByteArray thumbnailRequest(const QString &path, int width, int height)
{
    return QJsonDocument(QJsonObject { { "version", "2.0" },
                             { "thumbnailProviderRequest",
                                 QJsonObject { { "filePath", path }, { "fileSize", QJsonObject { { "width", width }, { "height", height } } } } } })
        .toJson(QJsonDocument::Compact);
}

QJsonArray statesOf(const QByteArray &reply)
{
    // Each step falls back to an empty value, so a null reply, broken JSON or a missing key give
    // an empty array, just as a file without any state does.
    return QJsonDocument::fromJson(reply).object().value("customStateData").toObject().value("states").toArray();
}

const QByteArray emptyAnswer = R"({"version":"2.0"})";
} // namespace

// Each test function and each data row gets a new fixture and a new server from init(), while the
// temporary folders last for the whole run. Server, folders and clients share one thread, so a
// test has to run the event loop to get an answer.
class TestShellExtensions : public QObject {
    Q_OBJECT

    QTemporaryDir _home;
    QTemporaryDir _runtime;
    std::unique_ptr<FolderFixture> _f;
    // Declared after _f and so destroyed before it, the same order that cleanup() keeps.
    std::unique_ptr<ShellExtensionsServer> _server;

    // The journal's share state of a file, fetched `agoMs` ago.
    static void setShareState(Folder *folder, const QString &path, bool locked, bool shared, qint64 agoMs)
    {
        SyncJournalFileRecord record;
        // The file must be in the journal already, so this is called after addAt(). Both the
        // call's result and isValid() are checked, as a successful lookup need not have found a
        // row. A failed check leaves this helper, not the test function that called it.
        QVERIFY(folder->journalDb().getFileRecord(path, &record) && record.isValid());
        record._lockstate._locked = locked;
        record._isShared = shared;
        // The tests take 10000 ms (10 s) as fresh and 200000 ms (200 s) as stale, so the server's
        // limit has to lie between the two.
        record._lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch() - agoMs;
        QVERIFY(folder->journalDb().setFileRecord(record));
    }

    // The listings (depth 1); the folders' own ETag checks (depth 0) go on beside them.
    QList<LoggedRequest> propfinds() const
    {
        // Built anew from the server's log on each call, so waitUntil() can poll it. The count
        // runs from the last clearRequests().
        QList<LoggedRequest> listings;
        for (const LoggedRequest &r : requestsTo(_f->server.server, "PROPFIND"))
            if (r.header("Depth") == "1")
                listings.append(r);
        return listings;
    }

private slots:
    void initTestCase()
    {
        // Set before anything looks up a configuration path, so that the user's own settings stay
        // out of the test.
        qputenv("XDG_CONFIG_HOME", _home.filePath(QStringLiteral("config")).toUtf8());
        QVERIFY(ConfigFile::setConfDir(_home.filePath(QStringLiteral("veldora"))));
        QVERIFY(QFile::setPermissions(_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // Has to stand before init() makes the first server. It is set once and stays for the
        // whole run.
        Platform::LocalIpc::setRuntimeFolderForTest(_runtime.path());
    }

    void init()
    {
        _f = std::make_unique<FolderFixture>();
        QVERIFY(_f->start());
        // The tests write journal records by hand and count requests; syncs started by the manager
        // would disturb both.
        _f->folderMan->setSyncEnabled(false);
        _server = std::make_unique<ShellExtensionsServer>();
        QVERIFY(_server->isListening());
    }

    void cleanup()
    {
        // Reset here and not at the end of the test that sets it, because a failed check returns
        // from that test early while cleanup() still runs.
        Platform::LocalIpc::setPeerUidForTest(std::nullopt);
        // The server goes first, while the folders it answers for still exist; then the folders,
        // then the fixture that holds their manager.
        _server.reset();
        _f->folderMan->unloadAndDeleteAllFolders();
        _f.reset();
    }

    // A socket file a crashed run left behind does not keep the next one from listening.
    void staleNameRemoved()
    {
        _server.reset();
        QFile stale(ShellExtensionsServer::serverPath());
        // A plain file is enough: binding a local socket fails on any existing name, whatever kind
        // of file it is. The running server was ended before, so that the name is free to be
        // taken.
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        _server = std::make_unique<ShellExtensionsServer>();
        QVERIFY(_server->isListening());
        QVERIFY(!(QFileInfo(ShellExtensionsServer::serverPath()).permissions() & (QFile::ReadOther | QFile::WriteOther)));
    }

    void emptyReply_data()
    {
        // In these rows %1 stands for the local folder, whose path is known only after
        // emptyReply() has added it.
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("version 1.0") << QByteArray(R"({"version":"1.0","customStateProviderRequest":{"filePath":"/x"}})");
        // The right value in the wrong type: the version has to be the string "2.0", not a number.
        QTest::newRow("version a number") << QByteArray(R"({"version":2.0,"customStateProviderRequest":{"filePath":"/x"}})");
        QTest::newRow("no version") << QByteArray(R"({"customStateProviderRequest":{"filePath":"/x"}})");
        QTest::newRow("unknown request") << QByteArray(R"({"version":"2.0","somethingElse":{}})");
        QTest::newRow("not JSON") << QByteArray("version=2.0");
        // This parses as JSON, but its top level is no object.
        QTest::newRow("an array") << QByteArray(R"(["version","2.0"])");
        QTest::newRow("no path") << QByteArray(R"({"version":"2.0","customStateProviderRequest":{}})");
        QTest::newRow("outside every folder") << customStateRequest(QStringLiteral("/etc/passwd"));
        QTest::newRow("thumbnail without size") << QByteArray(R"({"version":"2.0","thumbnailProviderRequest":{"filePath":"%1/a.png"}})");
        QTest::newRow("thumbnail width 0") << thumbnailRequest(QStringLiteral("%1/a.png"), 0, 32);
        // The folder is right and the size valid, so the missing file alone leads to the empty
        // answer.
        QTest::newRow("thumbnail of no file") << thumbnailRequest(QStringLiteral("%1/none.png"), 32, 32);
    }

    // Each gets the version alone, written compact, and the server closes the connection.
    void emptyReply()
    {
        QFETCH(QByteArray, request);
        // The file exists in the folder, so the rows without a size or with width 0 fail for their
        // size and not for a missing file.
        QVERIFY(_f->server.writeFile(QStringLiteral("alice/a.png"), "png"));
        Folder *folder = _f->addAt(QStringLiteral("/"), QStringLiteral("f"));
        QVERIFY(folder);
        // Changes nothing in the rows without %1. The path is put in as it is, which works after
        // thumbnailRequest() too, since JSON leaves a percent sign unescaped.
        request.replace("%1", folder->cleanPath().toUtf8());
        Client client;
        QVERIFY(client.send(request));
        // Compared byte by byte, so added blanks or an extra key would fail. As reply() gives null
        // while the connection is open, this also shows that the server closed it.
        QCOMPARE(client.reply(), emptyAnswer);
    }

    // The preview's bytes as the server sent them; an error page is no thumbnail; both keys: a thumbnail.
    void thumbnail()
    {
        QVERIFY(_f->server.writeFile(QStringLiteral("alice/pic.jpg"), "jpeg"));
        Folder *folder = _f->addAt(QStringLiteral("/"), QStringLiteral("f"));
        QVERIFY(folder);
        SyncJournalFileRecord record;
        // The preview is asked for by file id, and the journal is where the test learns that id.
        QVERIFY(folder->journalDb().getFileRecord(QStringLiteral("pic.jpg"), &record));
        const QString path = folder->path() + QStringLiteral("pic.jpg");

        QJsonObject both = QJsonDocument::fromJson(thumbnailRequest(path, 48, 32)).object();
        // Added to the thumbnail request, so that one object carries both keys and the reply shows
        // which of them is served.
        both.insert("customStateProviderRequest", QJsonObject { { "filePath", path } });
        Client client;
        QVERIFY(client.send(QJsonDocument(both).toJson(QJsonDocument::Compact)));
        const QJsonObject reply = QJsonDocument::fromJson(client.reply()).object();
        const QByteArray png = QByteArray::fromBase64(reply.value("thumbnailData").toString().toLatin1());
        // The hex escape ends before P, which is no hex digit, so this compares four bytes, the
        // start of the PNG signature. The source is named .jpg; what counts is the type of the
        // preview.
        QVERIFY(png.startsWith("\x89PNG"));
        const QList<LoggedRequest> previews = requestsBelow(_f->server.server, "/index.php/core/preview");
        QCOMPARE(previews.size(), 1);
        const LoggedRequest preview = previews.first();
        // The exact string is compared, order of the parameters included: 48 by 32 has to arrive
        // as x=48 and y=32. The id is percent-encoded, since it may hold characters with a meaning
        // in a query.
        QCOMPARE(preview.target, "/index.php/core/preview?fileId=" + QUrl::toPercentEncoding(QString::fromUtf8(record._fileId)) + "&x=48&y=32&a=true");
        // The same bytes as a direct GET of that preview.
        auto *job = new SimpleNetworkJob(_f->server.account);
        QSignalSpy done(job, &SimpleNetworkJob::finishedSignal);
        // The target begins with a slash, and mid(1) drops it because the base URL supplies one.
        // The spy was set up before the start, so the signal cannot be missed.
        job->startRequest("GET", QUrl(_f->server.server.url().toString() + QString::fromUtf8(preview.target.mid(1))));
        QVERIFY(done.wait());
        QCOMPARE(png, done.first().first().value<QNetworkReply *>()->readAll());

        // The status is 200, so a check of the status alone would pass this page on as a
        // thumbnail; the type or the content has to be looked at.
        _f->server.server.addScriptedReply(scripted("GET", QStringLiteral("/index.php/core/preview"), 200, "<html>no</html>",
            { { "Content-Type", "text/html; charset=utf-8" } }));
        Client html;
        QVERIFY(html.send(thumbnailRequest(path, 48, 32)));
        QCOMPARE(html.reply(), emptyAnswer);
    }

    void freshStates_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<QJsonArray>("states");
        // State 0 stands for locked and state 1 for shared. With both set, 0 comes first, and the
        // comparison depends on that order.
        QTest::newRow("locked and shared") << true << true << QJsonArray { 0, 1 };
        QTest::newRow("shared") << false << true << QJsonArray { 1 };
        QTest::newRow("locked") << true << false << QJsonArray { 0 };
        QTest::newRow("neither") << false << false << QJsonArray {};
    }

    // Fetched 10 s ago: the journal answers, and the server is not asked.
    void freshStates()
    {
        QFETCH(bool, locked);
        QFETCH(bool, shared);
        QFETCH(QJsonArray, states);
        QVERIFY(_f->server.writeFile(QStringLiteral("alice/Docs/a.txt"), "a"));
        Folder *folder = _f->addAt(QStringLiteral("/"), QStringLiteral("f"));
        QVERIFY(folder);
        setShareState(folder, QStringLiteral("Docs/a.txt"), locked, shared, 10000);
        // Drops what adding the folder logged, so that the empty list below speaks of this request
        // alone.
        _f->server.server.clearRequests();
        Client client;
        QVERIFY(client.send(customStateRequest(folder->path() + QStringLiteral("Docs/a.txt"))));
        QCOMPARE(statesOf(client.reply()), states);
        QVERIFY(propfinds().isEmpty());
    }

    void staleStates_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("file"); // in the folder
        QTest::addColumn<QByteArray>("listed"); // the PROPFIND's target
        // The parent of a top file is the synced root itself, so the target is the user's own
        // files folder.
        QTest::newRow("root folder, top file") << "/" << "c.txt" << QByteArray("/remote.php/dav/files/alice/");
        QTest::newRow("root folder, deeper") << "/" << "a/b/c.txt" << QByteArray("/remote.php/dav/files/alice/a/b");
        // Both parts count: remote folder /Docs and local parent a make Docs/a on the server.
        QTest::newRow("/Docs folder") << "/Docs" << "a/c.txt" << QByteArray("/remote.php/dav/files/alice/Docs/a");
    }

    // Stale: one listing of the parent, whose entry updates the file's record.
    void staleStates()
    {
        QFETCH(QString, remote);
        QFETCH(QString, file);
        QFETCH(QByteArray, listed);
        // The root adds nothing, which avoids a double slash: "/" with c.txt gives alice/c.txt,
        // and "/Docs" with a/c.txt gives alice/Docs/a/c.txt.
        const QString onServer = QStringLiteral("alice") + (remote == QLatin1String("/") ? QString() : remote) + '/' + file;
        QVERIFY(_f->server.writeFile(onServer, "c"));
        Folder *folder = _f->addAt(remote, QStringLiteral("f"));
        QVERIFY(folder);
        QVERIFY(_f->server.server.setShareTypes(onServer, { 0 }));
        // The journal now says not shared while the server says shared, so a reply with state 1
        // must come from the listing.
        setShareState(folder, file, false, false, 200000);
        _f->server.server.clearRequests();
        Client client;
        QVERIFY(client.send(customStateRequest(folder->path() + file)));
        QCOMPARE(statesOf(client.reply()), QJsonArray { 1 });
        QCOMPARE(propfinds().size(), 1);
        // One character more is allowed for a closing slash: a/b and a/b/ both pass, while
        // a/b/c.txt, a listing of the file itself, is too long.
        QVERIFY2(propfinds().first().target.startsWith(listed) && propfinds().first().target.size() <= listed.size() + 1,
            propfinds().first().target.constData());
        SyncJournalFileRecord record;
        QVERIFY(folder->journalDb().getFileRecord(file, &record));
        QVERIFY(record._sharedByMe && record._isShared);
        // The timestamp was set 200 s back, so a value under 10 s shows that the listing wrote a
        // new one.
        QVERIFY(QDateTime::currentMSecsSinceEpoch() - record._lastShareStateFetchedTimestamp < 10000);

        // Fresh now: no second listing.
        Client again;
        QVERIFY(again.send(customStateRequest(folder->path() + file)));
        QCOMPARE(statesOf(again.reply()), QJsonArray { 1 });
        // The log was not cleared in between, so the count would be 2 had the second request
        // listed again.
        QCOMPARE(propfinds().size(), 1);
    }

    // Two folders with stale states at once: each answered from its own listing, with its own state;
    // a second file of a folder whose listing runs gets the journal's data at once.
    void twoFolders()
    {
        QVERIFY(_f->server.writeFile(QStringLiteral("alice/A/x.txt"), "x"));
        QVERIFY(_f->server.writeFile(QStringLiteral("alice/A/y.txt"), "y"));
        // The same relative path as in A, so that states kept by path alone, without the folder,
        // would be mixed up here.
        QVERIFY(_f->server.writeFile(QStringLiteral("alice/B/x.txt"), "x"));
        Folder *a = _f->addAt(QStringLiteral("/A"), QStringLiteral("A"));
        Folder *b = _f->addAt(QStringLiteral("/B"), QStringLiteral("B"));
        QVERIFY(a && b);
        QVERIFY(_f->server.server.setShareTypes(QStringLiteral("alice/A/x.txt"), { 3 }));
        setShareState(a, QStringLiteral("x.txt"), false, false, 200000);
        // Locked, unlike x.txt, so that y's answer from the journal can be told from the other
        // answers.
        setShareState(a, QStringLiteral("y.txt"), true, false, 200000);
        setShareState(b, QStringLiteral("x.txt"), false, true, 200000); // B's listing clears it
        ScriptedReply slow;
        slow.method = "PROPFIND";
        slow.path = QStringLiteral("/remote.php/dav/files/alice/A*");
        slow.delayMs = 800;
        _f->server.server.addScriptedReply(slow);
        _f->server.server.clearRequests();

        Client clientA, clientB, clientY;
        QVERIFY(clientA.send(customStateRequest(a->path() + QStringLiteral("x.txt"))));
        QVERIFY(clientB.send(customStateRequest(b->path() + QStringLiteral("x.txt"))));
        // Y may be sent only when A's listing is under way; sent earlier, it could start that
        // listing itself.
        QVERIFY(waitUntil([&] { return propfinds().size() == 2; }));
        QVERIFY(clientY.send(customStateRequest(a->path() + QStringLiteral("y.txt"))));
        // B's listing ends first; A's request still waits for its own.
        QCOMPARE(statesOf(clientB.reply()), QJsonArray {});
        QVERIFY(!clientA.disconnected());
        // The wait of 300 ms is well under the 800 ms delay. Had Y been made to wait for the
        // listing, reply() would give null and the states would come out empty instead of 0.
        QCOMPARE(statesOf(clientY.reply(300)), QJsonArray { 0 }); // A's listing runs: the journal at once
        QCOMPARE(statesOf(clientA.reply()), QJsonArray { 1 });
        // Still two: y's request joined no listing and started none.
        QCOMPARE(propfinds().size(), 2);
    }

    // A listing answered 404: the request gets the journal's data, and the next one lists again.
    void failedListingListsAgain()
    {
        QVERIFY(_f->server.writeFile(QStringLiteral("alice/Docs/a.txt"), "a"));
        Folder *folder = _f->addAt(QStringLiteral("/"), QStringLiteral("f"));
        QVERIFY(folder);
        // Locked, so that an answer from the journal is 0 and differs from an empty one.
        setShareState(folder, QStringLiteral("Docs/a.txt"), true, false, 200000);
        _f->server.server.addScriptedReply(scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/Docs*"), 404));
        _f->server.server.clearRequests();
        Client first;
        QVERIFY(first.send(customStateRequest(folder->path() + QStringLiteral("Docs/a.txt"))));
        QCOMPARE(statesOf(first.reply()), QJsonArray { 0 });
        Client second;
        QVERIFY(second.send(customStateRequest(folder->path() + QStringLiteral("Docs/a.txt"))));
        QCOMPARE(statesOf(second.reply()), QJsonArray { 0 });
        // A failed listing must not count as a fetch. Had it renewed the timestamp, the second
        // request would be answered from the journal and the count would stay at 1.
        QCOMPARE(propfinds().size(), 2);
    }

    // A client that connects and says nothing, or sends half a request, keeps no one waiting;
    // a request in pieces is read until it parses.
    void silentClientDelaysNoOne()
    {
        QVERIFY(_f->server.writeFile(QStringLiteral("alice/a.txt"), "a"));
        Folder *folder = _f->addAt(QStringLiteral("/"), QStringLiteral("f"));
        QVERIFY(folder);
        // Fetched just now, so no listing adds its time to the delay measured below.
        setShareState(folder, QStringLiteral("a.txt"), true, true, 0);
        Client silent, half;
        QVERIFY(silent.connectOnly());
        const QByteArray request = customStateRequest(folder->path() + QStringLiteral("a.txt"));
        // The first 20 bytes are {"customStateProvide, which is no complete JSON yet, so the
        // server has to go on reading.
        QVERIFY(half.send(request.left(20)));
        QElapsedTimer clock;
        clock.start();
        Client other;
        QVERIFY(other.send(request));
        QCOMPARE(statesOf(other.reply()), (QJsonArray { 0, 1 }));
        QVERIFY(clock.elapsed() < 2000);
        // Not being waited for does not mean being dropped: both connections are still open after
        // the other client was served.
        QVERIFY(!silent.disconnected() && !half.disconnected());
        QVERIFY(half.send(request.mid(20)));
        QCOMPARE(statesOf(half.reply()), (QJsonArray { 0, 1 }));
    }

    // A peer of another user is closed before anything is read.
    void foreignPeerRefused()
    {
        QVERIFY(_f->server.writeFile(QStringLiteral("alice/a.txt"), "a"));
        Folder *folder = _f->addAt(QStringLiteral("/"), QStringLiteral("f"));
        QVERIFY(folder);
        setShareState(folder, QStringLiteral("a.txt"), true, true, 0);
        // Any id but our own will do. It must be set before the client connects, as the server
        // judges the peer on connecting.
        Platform::LocalIpc::setPeerUidForTest(geteuid() + 1);
        Client client;
        // The result is left unchecked, because the server may close the connection at any moment
        // around the write.
        client.send(customStateRequest(folder->path() + QStringLiteral("a.txt")));
        QCOMPARE(client.reply(), QByteArray());
        // An empty reply alone could also be a time-out; the closed connection shows the refusal.
        QVERIFY(client.disconnected());
    }

    // A sync that stores the file's record while the listing runs keeps its etag: the
    // listing writes the share columns alone.
    void etagSurvivesSyncDuringListing()
    {
        QVERIFY(_f->server.writeFile(QStringLiteral("alice/Docs/a.txt"), "a"));
        Folder *folder = _f->addAt(QStringLiteral("/"), QStringLiteral("f"));
        QVERIFY(folder);
        QVERIFY(_f->server.server.setShareTypes(QStringLiteral("alice/Docs/a.txt"), { 0 }));
        setShareState(folder, QStringLiteral("Docs/a.txt"), false, false, 200000);
        ScriptedReply slow;
        slow.method = "PROPFIND";
        slow.path = QStringLiteral("/remote.php/dav/files/alice/Docs*");
        // The delay holds the listing's answer back, leaving time to store a record in between.
        slow.delayMs = 500;
        _f->server.server.addScriptedReply(slow);
        Client client;
        QVERIFY(client.send(customStateRequest(folder->path() + QStringLiteral("Docs/a.txt"))));
        QVERIFY(waitUntil([&] { return !propfinds().isEmpty(); }));
        SyncJournalFileRecord record;
        QVERIFY(folder->journalDb().getFileRecord(QStringLiteral("Docs/a.txt"), &record));
        // Stands for what a sync would store. A listing that wrote back a whole record read before
        // its answer came would put the older etag in its place.
        record._etag = "etag-of-the-sync";
        QVERIFY(folder->journalDb().setFileRecord(record));
        QCOMPARE(statesOf(client.reply()), QJsonArray { 1 });
        QVERIFY(folder->journalDb().getFileRecord(QStringLiteral("Docs/a.txt"), &record));
        QCOMPARE(record._etag, QByteArray("etag-of-the-sync"));
        // Read again from the journal, so both writes are seen in one row: the etag of the sync
        // and the share state of the listing.
        QVERIFY(record._isShared);
    }
};

QTEST_MAIN(TestShellExtensions)
#include "tst_shellextensions.moc"
