// OCS API, avatar, icon and private-link jobs against the test server.

#include "account.h"
#include "avatarjob.h"
#include "deleteapijob.h"
#include "iconjob.h"
#include "jsonapijob.h"
#include "privatelink.h"
#include "serverfixture.h"
#include "simpleapijob.h"

#include <QBuffer>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

// Encodes a solid red picture of the given size as PNG in memory, so the tests need no image
// files. The fill matters because a new QImage has undefined pixels. The buffer writes straight
// into the returned byte array.
QByteArray pngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

} // namespace

// The slots share one account and two servers. _main is the server the account belongs to, and
// _other stands for a foreign origin that redirects and icon URLs can point at. init() empties the
// request logs, but the user and server version set on the account carry over from one test to the
// next, so a test that depends on them sets them itself.
class TestOcsJobs : public QObject
{
    Q_OBJECT

    ServerFixture<SilentHttpCredentials> _main;
    // Declared before _other, which is built on this directory's path. Members are destroyed in
    // reverse order, so the server goes before its directory is removed.
    QTemporaryDir _otherRoot;
    std::unique_ptr<TestServer> _other;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_main.start());
        _other = std::make_unique<TestServer>(_otherRoot.path());
        QVERIFY(_other->start());
    }

    // Qt Test runs this before each test function and before each data row. That is why
    // lastRequest() and the checks for an empty request log see nothing from earlier rows. Replies
    // scripted on _other are not cleared here.
    void init()
    {
        _main.server.clearScriptedReplies();
        _main.server.clearRequests();
        _other->clearRequests();
    }

    void testOcsStatusCode_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<int>("expected");
        QTest::newRow("compact v2") << QByteArray("{\"ocs\":{\"meta\":{\"status\":\"ok\",\"statuscode\":200},\"data\":{}}}") << 200 << 200;
        QTest::newRow("pretty-printed") << QByteArray("{\n  \"ocs\": {\n    \"meta\": {\n      \"statuscode\": 100\n    }\n  }\n}\n")
                                        << 200 << 100;
        // The number 997 under data, and 998 inside an escaped string, both come before the real
        // code. A plain text search for the key would return one of them, while the expected 200
        // comes from ocs.meta.
        QTest::newRow("code inside user data first")
            << QByteArray("{\"ocs\":{\"data\":{\"statuscode\":997,\"note\":\"\\\"statuscode\\\":998\"},\"meta\":{\"statuscode\":200}}}") << 200
            << 200;
        // With no meta object the result is 0, and the 997 under data is not used as a substitute.
        QTest::newRow("no meta") << QByteArray("{\"ocs\":{\"data\":{\"statuscode\":997}}}") << 200 << 0;
        // The code has to be a JSON number. The string "200" counts as no code and gives 0.
        QTest::newRow("code as text") << QByteArray("{\"ocs\":{\"meta\":{\"statuscode\":\"200\"}}}") << 200 << 0;
        QTest::newRow("xml") << QByteArray("<?xml version=\"1.0\"?>\n<ocs><meta><status>failure</status><statuscode>997</statuscode></meta></ocs>")
                             << 200 << 997;
        QTest::newRow("xml without code") << QByteArray("<?xml version=\"1.0\"?>\n<ocs/>") << 200 << 0;
        // An empty body yields 304 when the HTTP status is 304, but 0 when it is 200, as the next
        // row shows. The HTTP status is therefore not a general fallback for a missing code.
        QTest::newRow("empty 304") << QByteArray() << 304 << 304;
        QTest::newRow("empty 200") << QByteArray() << 200 << 0;
        // The page contains text that looks just like a JSON status code, but it is neither JSON
        // nor an OCS XML answer, so the result is 0.
        QTest::newRow("html") << QByteArray("<html><body>\"statuscode\":200</body></html>") << 200 << 0;
    }

    void testOcsStatusCode()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, httpStatus);
        QFETCH(int, expected);
        // No server is involved here. The raw body is passed next to the parsed document because
        // an XML answer parses to a null document, and its code can then come from the text alone.
        QCOMPARE(JsonApiJob::ocsStatusCode(body, httpStatus, QJsonDocument::fromJson(body)), expected);
    }

    void testJsonApiJob_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<bool>("nullDocument");
        QTest::newRow("v2 ok, pretty") << 200 << QByteArray("{\n \"ocs\": { \"meta\": { \"statuscode\": 200 } } }") << QByteArray()
                                       << 200 << false;
        // The code can be known although there is no document: XML gives a null QJsonDocument
        // together with status 997.
        QTest::newRow("xml") << 200 << QByteArray("<?xml version=\"1.0\"?><ocs><meta><statuscode>997</statuscode></meta></ocs>")
                             << QByteArray() << 997 << true;
        QTest::newRow("unchanged") << 304 << QByteArray() << QByteArray("\"abc\"") << 304 << true;
        QTest::newRow("etag") << 200 << QByteArray("{\"ocs\":{\"meta\":{\"statuscode\":100}}}") << QByteArray("\"e1\"") << 100
                              << false;
        // Read as text first: a broken UTF-8 sequence is mended, not a reason to drop the answer.
        QTest::newRow("broken UTF-8") << 200 << QByteArray("{\"ocs\":{\"meta\":{\"statuscode\":200},\"data\":\"a\xff\xfe b\"}}")
                                      << QByteArray() << 200 << false;
        // For an HTTP error the HTTP status is reported and the body is ignored: 401 arrives
        // rather than 997, and the document is null although the body is valid JSON.
        QTest::newRow("401") << 401 << QByteArray("{\"ocs\":{\"meta\":{\"statuscode\":997}}}") << QByteArray() << 401 << true;
    }

    void testJsonApiJob()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, etag);
        QFETCH(int, statusCode);
        QFETCH(bool, nullDocument);

        HeaderList headers;
        if (!etag.isEmpty())
            headers.append({"ETag", etag});
        _main.server.addScriptedReply(scripted("GET", QStringLiteral("/ocs/v2.php/apps/test"), httpStatus, body, headers));

        auto *job = new JsonApiJob(_main.account, QStringLiteral("ocs/v2.php/apps/test"));
        // Set for the 401 row, which expects the failure to arrive through jsonReceived like the
        // other results.
        job->setIgnoreCredentialFailure(true);
        QList<QString> order;
        int etagStatus = -1;
        QByteArray etagSeen;
        // Notes when the ETag signal arrives relative to jsonReceived. The lambdas write to local
        // variables by reference, which works because the signals arrive while this function is
        // still waiting below.
        connect(job, &JsonApiJob::etagResponseHeaderReceived, this, [&](const QByteArray &value, int code) {
            order.append(QStringLiteral("etag"));
            etagSeen = value;
            etagStatus = code;
        });
        QSignalSpy json(job, &JsonApiJob::jsonReceived);
        connect(job, &JsonApiJob::jsonReceived, this, [&] { order.append(QStringLiteral("json")); });
        job->start();
        QVERIFY(json.wait());
        QCOMPARE(json.first().at(1).toInt(), statusCode);
        QCOMPARE(json.first().at(0).value<QJsonDocument>().isNull(), nullDocument);
        // The ETag has to be announced before the JSON result. Its status argument is the same
        // code that jsonReceived carries: in the "etag" row the HTTP status is 200, but both
        // signals report the OCS code 100.
        if (!etag.isEmpty()) {
            QCOMPARE(order, QList<QString>({QStringLiteral("etag"), QStringLiteral("json")}));
            QCOMPARE(etagSeen, etag);
            QCOMPARE(etagStatus, statusCode);
        }
        QCOMPARE(lastRequest(_main.server).header("OCS-APIREQUEST"), QByteArray("true"));
    }

    void testQueryAndBody()
    {
        auto *job = new JsonApiJob(_main.account, QStringLiteral("ocs/v2.php/cloud/capabilities"));
        job->addQueryParams(QUrlQuery(QStringLiteral("a=1")));
        // A second call replaces the earlier parameters instead of adding to them. The target
        // checked below has b=2 but no a=1, and the job itself appends format=json.
        job->addQueryParams(QUrlQuery(QStringLiteral("b=2")));
        QSignalSpy json(job, &JsonApiJob::jsonReceived);
        job->start();
        QVERIFY(json.wait());
        QCOMPARE(json.first().at(1).toInt(), 200);
        QCOMPARE(lastRequest(_main.server).target, QByteArray("/ocs/v2.php/cloud/capabilities?b=2&format=json"));

        auto *post = new SimpleApiJob(_main.account, QStringLiteral("ocs/v2.php/apps/test"));
        _main.server.addScriptedReply(scripted("POST", QStringLiteral("/ocs/v2.php/apps/test"), 201));
        post->setVerb(SimpleApiJob::Post);
        post->setBody("key=value");
        post->addRawHeader("X-Test", "1");
        // Setting the same raw header twice keeps the last value, so the server sees "2".
        post->addRawHeader("X-Test", "2");
        QSignalSpy result(post, &SimpleApiJob::resultReceived);
        post->start();
        QVERIFY(result.wait());
        QCOMPARE(result.first().first().toInt(), 201);
        const LoggedRequest seen = lastRequest(_main.server);
        QCOMPARE(seen.method, QByteArray("POST"));
        QCOMPARE(seen.body, QByteArray("key=value"));
        QCOMPARE(seen.header("X-Test"), QByteArray("2"));
        QCOMPARE(seen.header("OCS-APIREQUEST"), QByteArray("true"));

        auto *jsonPost = new JsonApiJob(_main.account, QStringLiteral("ocs/v2.php/apps/test"));
        // The test sets no content type, so the application/json checked below has to come from
        // the job when it is given a JSON body.
        _main.server.addScriptedReply(scripted("PUT", QStringLiteral("/ocs/v2.php/apps/test"), 200, "{\"ocs\":{\"meta\":{\"statuscode\":200}}}"));
        jsonPost->setVerb(SimpleApiJob::Put);
        jsonPost->setBody(QJsonDocument(QJsonObject{{QStringLiteral("k"), 1}}));
        QSignalSpy putDone(jsonPost, &JsonApiJob::jsonReceived);
        jsonPost->start();
        QVERIFY(putDone.wait());
        QCOMPARE(lastRequest(_main.server).header("Content-Type"), QByteArray("application/json"));
        // Parsing the received body back compares its content, so the whitespace the job writes
        // does not matter.
        QCOMPARE(QJsonDocument::fromJson(lastRequest(_main.server).body).object().value(QStringLiteral("k")).toInt(), 1);
    }

    // A "." or ".." segment (a user id, say) would reach another path: the job fails and sends nothing.
    void testDotSegmentNotSent_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("dot-dot id") << QStringLiteral("ocs/v2.php/hovercard/v1/..");
        QTest::newRow("dot id") << QStringLiteral("ocs/v2.php/hovercard/v1/./");
        QTest::newRow("inside") << QStringLiteral("/ocs/../status.php");
    }

    void testDotSegmentNotSent()
    {
        QFETCH(QString, path);
        auto *job = new JsonApiJob(_main.account, path);
        QSignalSpy json(job, &JsonApiJob::jsonReceived);
        job->start();
        // wait() counts signals emitted after it is called. The refusal therefore has to be
        // reported from the event loop; a signal emitted inside start() would make this time out.
        QVERIFY(json.wait());
        QCOMPARE(json.first().at(1).toInt(), 0);
        QVERIFY(_main.server.requests().isEmpty());
    }

    // The path "x" is relative to the user's files, so with the DAV user alice the request goes to
    // /remote.php/dav/files/alice/x. The job reports the HTTP status through result, and by then
    // finishedSignal must have been emitted exactly once.
    void testDeleteApiJob()
    {
        _main.server.addScriptedReply(scripted("DELETE", QStringLiteral("/remote.php/dav/files/alice/x"), 204));
        _main.account->setDavUser(QStringLiteral("alice"));
        auto *job = new DeleteApiJob(_main.account, QStringLiteral("x"));
        QSignalSpy result(job, &DeleteApiJob::result);
        QSignalSpy finished(job, &SimpleFileJob::finishedSignal);
        job->start();
        QVERIFY(result.wait());
        QCOMPARE(result.first().first().toInt(), 204);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(lastRequest(_main.server).header("OCS-APIREQUEST"), QByteArray("true"));
    }

    // An empty target marks the rows where no request may be sent.
    void testAvatarUrl_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QByteArray>("target");
        // The address depends on the server version: 9.1.0 uses the index.php route, and 10.0.0
        // and later rows use the DAV route. An unknown version is treated like the old one.
        QTest::newRow("9.1.0") << QStringLiteral("9.1.0") << QStringLiteral("alice") << QByteArray("/index.php/avatar/alice/64");
        QTest::newRow("10.0.0") << QStringLiteral("10.0.0") << QStringLiteral("alice")
                                << QByteArray("/remote.php/dav/avatars/alice/64.png");
        QTest::newRow("unknown") << QString() << QStringLiteral("alice") << QByteArray("/index.php/avatar/alice/64");
        // Reserved characters in the id must stay inside one path segment. In "a/b?c#d" the slash
        // becomes %2F, the question mark %3F and the hash %23; unescaped, they would split the
        // path or start a query or fragment.
        QTest::newRow("slash and query in id") << QStringLiteral("28.0.0") << QStringLiteral("a/b?c#d")
                                               << QByteArray("/remote.php/dav/avatars/a%2Fb%3Fc%23d/64.png");
        QTest::newRow("dot-dot id") << QStringLiteral("28.0.0") << QStringLiteral("..") << QByteArray(); // not sent
        QTest::newRow("empty id") << QStringLiteral("28.0.0") << QString() << QByteArray();
    }

    void testAvatarUrl()
    {
        QFETCH(QString, version);
        QFETCH(QString, userId);
        QFETCH(QByteArray, target);
        _main.account->setServerVersion(version);
        // The wildcard answers whatever path is asked for, so a wrong address shows up in the
        // comparison of targets and not as a failed download.
        _main.server.addScriptedReply(scripted("GET", QStringLiteral("*"), 200, pngBytes(64, 64)));
        auto *job = new AvatarJob(_main.account, userId, 64);
        QSignalSpy avatar(job, &AvatarJob::avatarPixmap);
        job->start();
        QSignalSpy destroyed(job, &QObject::destroyed);
        QVERIFY(avatar.wait());
        // The job deletes itself after reporting, and this also holds for rows that send nothing.
        // The spy can be attached after start() because the deletion does not happen inside that
        // call.
        QTRY_COMPARE(destroyed.count(), 1);
        // A refused id still produces the signal, with a null image, so a caller waiting for an
        // answer always gets one in these cases.
        if (target.isEmpty()) {
            QVERIFY(_main.server.requests().isEmpty());
            QVERIFY(avatar.first().first().value<QImage>().isNull());
            return;
        }
        QCOMPARE(lastRequest(_main.server).target, target);
        QCOMPARE(avatar.first().first().value<QImage>().size(), QSize(64, 64));
    }

    void testAvatarFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The body is a valid PNG, so the null image has to follow from the 404 status and not
        // from a decoding failure.
        QTest::newRow("404") << 404 << pngBytes(8, 8);
        QTest::newRow("no image") << 200 << QByteArray("not a picture");
        QTest::newRow("empty") << 200 << QByteArray();
    }

    void testAvatarFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        _main.account->setServerVersion(QStringLiteral("28.0.0"));
        _main.server.addScriptedReply(scripted("GET", QStringLiteral("/remote.php/dav/avatars/*"), status, body));
        auto *job = new AvatarJob(_main.account, QStringLiteral("alice"), 8);
        job->setIgnoreCredentialFailure(true);
        QSignalSpy avatar(job, &AvatarJob::avatarPixmap);
        job->start();
        QVERIFY(avatar.wait());
        QVERIFY(avatar.first().first().value<QImage>().isNull());
    }

    void testCircularAvatar()
    {
        // A null image passes through as null.
        QVERIFY(AvatarJob::makeCircularAvatar(QImage()).isNull());

        QImage wide(100, 60, QImage::Format_ARGB32);
        wide.fill(Qt::blue);
        // The result is a square with the longer side as its edge, so 100 by 60 becomes 100 by
        // 100. The picture lies at the top and covers rows 0 to 59. Pixel (50, 80) is 30 away from
        // the centre, inside the circle of radius 50, and is transparent just because the picture
        // does not reach it. Pixel (2, 2) is about 68 away and is cut off.
        const QImage round = AvatarJob::makeCircularAvatar(wide);
        QCOMPARE(round.size(), QSize(100, 100));
        QCOMPARE(qAlpha(round.pixel(50, 30)), 255); // inside the circle and the picture
        QCOMPARE(qAlpha(round.pixel(50, 80)), 0); // below the picture
        QCOMPARE(qAlpha(round.pixel(2, 2)), 0); // outside the circle
    }

    // The icon URL comes from the server: a hop to another origin carries no credentials.
    void testIconJob()
    {
        const QByteArray icon = pngBytes(4, 4);
        // The second server listens at its own address, which makes this URL a different origin
        // from the account's server.
        const QUrl elsewhere = urlAt(*_other, QStringLiteral("/icon.png"));
        _other->addScriptedReply(scripted("GET", QStringLiteral("/icon.png"), 200, icon));
        _main.server.addScriptedReply(scripted("GET", QStringLiteral("/apps/icon"), 302, {}, {{"Location", elsewhere.toEncoded()}}));

        auto *job = new IconJob(_main.account, _main.at(QStringLiteral("/apps/icon")));
        // IconJob has no start() call here: creating it is enough to begin the request. The spy
        // still catches the result because it is attached before the event loop runs again.
        QSignalSpy done(job, &IconJob::jobFinished);
        QVERIFY(done.wait());
        QCOMPARE(done.first().first().toByteArray(), icon);
        // The first hop goes to the account's own server and carries the Authorization header; the
        // redirected request must arrive at the other server without it.
        QVERIFY(!lastRequest(_main.server).header("Authorization").isEmpty());
        QCOMPARE(lastRequest(*_other).target, QByteArray("/icon.png"));
        QVERIFY(lastRequest(*_other).header("Authorization").isEmpty());

        // The same URL now answers 404 and is requested directly, without a redirect. The failure
        // arrives through the error signal as a network error code.
        _other->addScriptedReply(scripted("GET", QStringLiteral("/icon.png"), 404));
        auto *failing = new IconJob(_main.account, elsewhere);
        QSignalSpy error(failing, &IconJob::error);
        QVERIFY(error.wait());
        QCOMPARE(error.first().first().value<QNetworkReply::NetworkError>(), QNetworkReply::ContentNotFoundError);
    }

    // From https to http: refused, nothing is fetched over the plain connection.
    void testIconJobRefusesDowngrade()
    {
        // This test needs a server that speaks TLS, so it starts its own fixture with an account
        // of its own instead of using _main.
        ServerFixture<SilentHttpCredentials> tls;
        QVERIFY(tls.start(true));
        const QUrl plain = urlAt(*_other, QStringLiteral("/icon.png"));
        tls.server.addScriptedReply(scripted("GET", QStringLiteral("/icon"), 301, {}, {{"Location", plain.toEncoded()}}));
        auto *job = new IconJob(tls.account, tls.at(QStringLiteral("/icon")));
        QSignalSpy error(job, &IconJob::error);
        QVERIFY(error.wait());
        QCOMPARE(error.first().first().value<QNetworkReply::NetworkError>(), QNetworkReply::InsecureRedirectError);
        // init() emptied this log, so the fetch made by testIconJob does not count here.
        QVERIFY(_other->requests().isEmpty());
    }

    void testPrivateLink_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("props");
        QTest::addColumn<QByteArray>("fileId");
        QTest::addColumn<QString>("expected");
        // The server is already running when this is called, because initTestCase() comes before
        // the data functions. The address has to end in a slash for the links below to be joined
        // correctly.
        const QString base = _main.server.url().toString(QUrl::FullyEncoded);
        // The rows go down in order of preference. A link sent by the server wins; next comes one
        // built from the server's file id, where 12 beats the caller's 5; after a failed request
        // the caller's id is used, giving index.php/f/5; with no id at all the result is an empty
        // string.
        QTest::newRow("private link") << 207 << QByteArray("<tw:fileid>12</tw:fileid><tw:privatelink>https://x/f/12</tw:privatelink>")
                                      << QByteArray("5") << QStringLiteral("https://x/f/12");
        QTest::newRow("file id only") << 207 << QByteArray("<tw:fileid>12</tw:fileid>") << QByteArray("5")
                                      << base + QStringLiteral("index.php/f/12");
        QTest::newRow("failure with id") << 500 << QByteArray() << QByteArray("5") << base + QStringLiteral("index.php/f/5");
        QTest::newRow("failure without id") << 500 << QByteArray() << QByteArray() << QString();
    }

    void testPrivateLink()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, props);
        QFETCH(QByteArray, fileId);
        QFETCH(QString, expected);
        _main.account->setDavUser(QStringLiteral("alice"));
        // A 207 answer wraps the row's properties in a single propstat with status 200, for the
        // one file asked about. Other statuses send an empty body.
        const QByteArray body = status != 207 ? QByteArray()
                                              : "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:tw=\"http://tarnwick.org/ns\">"
                                                "<d:response><d:href>/remote.php/dav/files/alice/a.txt</d:href><d:propstat><d:prop>"
                + props + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
        _main.server.addScriptedReply(scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/a.txt"), status, body,
            {{"Content-Type", "application/xml; charset=utf-8"}}));

        QObject context;
        QStringList calls;
        fetchPrivateLinkUrl(_main.account, QStringLiteral("a.txt"), fileId, &context, [&](const QString &url) { calls.append(url); });
        QTRY_COMPARE(calls.size(), 1);
        QCOMPARE(calls.first(), expected);
        // Leaves time for a second callback, so that the check below proves the callback runs once
        // and not merely at least once.
        QTest::qWait(20);
        QCOMPARE(calls.size(), 1);
    }

    // Deleting the context object must cancel the callback. The scripted 500 together with the id
    // "5" would otherwise produce the fallback link, so a count of 0 cannot be explained by the
    // failed request.
    void testPrivateLinkContextGone()
    {
        _main.account->setDavUser(QStringLiteral("alice"));
        ScriptedReply slow = scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/a.txt"), 500);
        // The delay keeps the answer from arriving before the context is deleted. The 500 ms wait
        // below is longer than these 200 ms, so the reply has time to come in while the test is
        // still watching.
        slow.delayMs = 200;
        _main.server.addScriptedReply(slow);
        int calls = 0;
        auto *context = new QObject;
        fetchPrivateLinkUrl(_main.account, QStringLiteral("a.txt"), "5", context, [&](const QString &) { ++calls; });
        delete context;
        QTest::qWait(500);
        QCOMPARE(calls, 0);
    }
};

// Runs with a QCoreApplication and no GUI. That is enough because the pictures are handled as
// QImage, whereas QPixmap would need a QGuiApplication. The moc include follows because the
// Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestOcsJobs)
#include "tst_ocsjobs.moc"
