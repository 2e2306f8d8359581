// The test server's sharing API, spoken to directly: what a PUT takes, unknown and foreign ids,
// the shares kept across a restart, and the sharee search with and without the lookup.

#include "testserver.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

// Drives a TestServer over HTTP as the user alice and checks the OCS status codes and JSON of its
// shares and sharees endpoints. initTestCase starts one server on a temporary directory and stores
// Docs/a.txt there; the test slots then run in declaration order against that state, so a share
// made in one slot is still there in the next unless it was deleted. Requests go through send,
// which returns the HTTP status and the parsed "ocs" object as an Answer. testKeptAcrossRestart
// replaces the server by a new one on the same directory, which testSharees then uses.
class TestShareServer : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Declared after _dir, so it is destroyed first and the server is gone before its directory is
    // removed.
    std::unique_ptr<TestServer> _server;
    QNetworkAccessManager _nam;
    const QString _shares = QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares");

    struct Answer
    {
        int status = 0;
        QJsonObject ocs;
        // Missing or malformed JSON falls through the defaults to 0, which fails a comparison with
        // any expected code here.
        int code() const { return ocs.value("meta").toObject().value("statuscode").toInt(); }
        QJsonValue data() const { return ocs.value("data"); }
    };

    Answer send(const QByteArray &verb, const QString &path, const QByteArray &body = {}, const QByteArray &query = {})
    {
        QUrl url = _server->url();
        // The default decoded mode would turn the percent sign of "/a%2Fb" into "%25"; tolerant
        // parsing sends the escaped slash as it is written.
        url.setPath(path, QUrl::TolerantMode);
        url.setQuery(QString::fromLatin1(query.isEmpty() ? QByteArray("format=json") : query + "&format=json"));
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", "Basic " + QByteArray("alice:secret").toBase64());
        request.setRawHeader("OCS-APIREQUEST", "true");
        request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
        QNetworkReply *reply = _nam.sendCustomRequest(request, verb, body);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // A reply that finished before the spy existed would make the wait run to its end, hence
        // the check. After a timeout the status is 0 and the JSON is empty.
        if (!reply->isFinished())
            finished.wait(10000);
        Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
            QJsonDocument::fromJson(reply->readAll()).object().value("ocs").toObject()};
        reply->deleteLater();
        return answer;
    }

    void startServer()
    {
        // The root path is the same on each call, so a server started later finds what an earlier
        // one stored. The user is added again for each new object.
        _server = std::make_unique<TestServer>(_dir.filePath(QStringLiteral("root")));
        _server->addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        QVERIFY(_server->start());
    }

private Q_SLOTS:
    void initTestCase()
    {
        startServer();
        QDir().mkpath(_server->localPath(QStringLiteral("alice/Docs")));
        QFile file(_server->localPath(QStringLiteral("alice/Docs/a.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("a");
    }

    // A PUT changes exactly one field; an unknown or foreign id is 404.
    void testChanges_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code");
        QTest::newRow("one field") << QByteArray("note=hi") << 200;
        QTest::newRow("two fields") << QByteArray("note=hi&label=x") << 400;
        QTest::newRow("no field") << QByteArray("other=1") << 400;
        QTest::newRow("bad date") << QByteArray("expireDate=2030-13-45") << 400;
        QTest::newRow("bad permissions") << QByteArray("permissions=64") << 400;
        QTest::newRow("date") << QByteArray("expireDate=2030-01-31") << 200;
    }
    void testChanges()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, code);
        const Answer created = send("POST", _shares, "path=%2FDocs%2Fa.txt&shareType=3");
        QCOMPARE(created.code(), 200);
        // Going through a variant reads the id whether the JSON holds it as a number or as a
        // string.
        const QString id = created.data().toObject().value("id").toVariant().toString();
        const Answer changed = send("PUT", _shares + QLatin1Char('/') + id, body);
        QCOMPARE(changed.code(), code);
        QCOMPARE(changed.status, code);
        // A date alone goes in and comes back with midnight as its time.
        if (body.startsWith("expireDate") && code == 200)
            QCOMPARE(changed.data().toObject().value("expiration").toString(), QStringLiteral("2030-01-31 00:00:00"));
    }

    void testUnknownIds()
    {
        // Put in on the server side with another owner, since alice cannot create it by a request;
        // her DELETE then has to get the same 404 as an unknown id.
        _server->addShares(QJsonArray{QJsonObject{{"id", "theirs"}, {"share_type", 0}, {"uid_owner", "dave"}, {"path", "/x"}}});
        QCOMPARE(send("PUT", _shares + "/nothing", "note=n").code(), 404);
        QCOMPARE(send("DELETE", _shares + "/theirs").code(), 404);
        QCOMPARE(send("PUT", _shares + "/a%2Fb", "note=n").code(), 404);
        QCOMPARE(send("POST", _shares, "path=%2Fmissing&shareType=3").code(), 404);
        QCOMPARE(send("POST", _shares, "path=%2FDocs&shareType=2").code(), 400);
        QCOMPARE(send("POST", _shares, "path=%2FDocs&shareType=0").code(), 400);
    }

    // The shares live in the metadata file: a restarted server still lists them; a deleted one goes.
    void testKeptAcrossRestart()
    {
        const Answer created = send("POST", _shares, "path=%2FDocs&shareType=1&shareWith=team&password=pw");
        QCOMPARE(created.code(), 200);
        const QJsonObject share = created.data().toObject();
        QVERIFY(!share.value("password").toString().contains(QLatin1String("pw")));
        // The old server has to be destroyed first: assigning the new one directly would construct
        // it while the old one still had the same root.
        _server.reset();
        startServer();
        const Answer listed = send("GET", _shares, {}, "path=%2FDocs&reshares=true");
        QCOMPARE(listed.code(), 200);
        // Exactly one, because the shares left by testChanges are on /Docs/a.txt and the two POSTs
        // for /Docs in testUnknownIds were refused.
        QCOMPARE(listed.data().toArray().size(), 1);
        QCOMPARE(listed.data().toArray().first().toObject().value("share_with").toString(), QStringLiteral("team"));
        const QString id = share.value("id").toVariant().toString();
        QCOMPARE(send("DELETE", _shares + QLatin1Char('/') + id).code(), 200);
        QCOMPARE(send("GET", _shares, {}, "path=%2FDocs").data().toArray().size(), 0);
    }

    // Lookup entries come only with lookup=true; exact matches go under "exact".
    void testSharees()
    {
        _server->setShareeDirectory(QJsonArray{QJsonObject{{"label", "Bob"}, {"shareWith", "bob"}, {"shareType", 0}},
            QJsonObject{{"label", "Abby"}, {"shareWith", "abby"}, {"shareType", 0}},
            QJsonObject{{"label", "Bobby"}, {"shareWith", "bobby"}, {"shareType", 1}},
            QJsonObject{{"label", "Bob Far"}, {"shareWith", "bob@far"}, {"shareType", 6}, {"lookup", true}}});
        const QString path = QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/sharees");
        const QJsonObject local = send("GET", path, {}, "search=bob&lookup=false").data().toObject();
        QCOMPARE(local.value("exact").toObject().value("users").toArray().size(), 1);
        QCOMPARE(local.value("groups").toArray().size(), 1);
        QCOMPARE(local.value("lookup").toArray().size(), 0);
        // The "b" is found in both Bob and Abby, two users, so a single entry shows that perPage
        // limits the list.
        QCOMPARE(send("GET", path, {}, "search=b&perPage=1").data().toObject().value("users").toArray().size(), 1);
        const QJsonObject global = send("GET", path, {}, "search=bob&lookup=true").data().toObject();
        QCOMPARE(global.value("lookup").toArray().size(), 1);
        QCOMPARE(global.value("lookup").toArray().first().toObject().value("value").toObject().value("shareWith").toString(),
            QStringLiteral("bob@far"));
    }
};

QTEST_GUILESS_MAIN(TestShareServer)
#include "tst_shareserver.moc"
