// How the transfer jobs read a reply: the classification of failures, the
// ETag rule and the server's exception, on real replies of the test server.

#include "debuglines.h"
#include "logcapture.h"
#include "serverhelpers.h"
#include "tarnwickpropagator_p.h"
#include "testserver.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

// Lets QTest keep the status in a data column, which stores its values as QVariant.
Q_DECLARE_METATYPE(TWC::SyncFileItem::Status)

class TestPropagatorReplies : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Made in initTestCase(), as it needs the path of the folder. Members are destroyed in reverse
    // order, so the manager goes first, then the server, then the folder it works in.
    std::unique_ptr<TestServer> _server;
    QNetworkAccessManager _nam;

    /** A finished reply of the scripted answer (deleted with the manager). */
    QNetworkReply *answer(int status, const HeaderList &headers, const QByteArray &body = {})
    {
        // The answer must be in place before the request goes out, or the server would reply to
        // /answer in its own way.
        _server->addScriptedReply(scripted("GET", QStringLiteral("/answer"), status, body, headers));
        QUrl url = _server->url();
        url.setPath(QStringLiteral("/answer"));
        QNetworkReply *reply = _nam.get(QNetworkRequest(url));
        // The spy sees only signals from here on, hence the look at isFinished() first. After 10
        // seconds without an answer the reply is returned all the same, and the caller's
        // comparisons show the failure.
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!reply->isFinished() && !finished.wait(10000))
            qWarning("no answer");
        return reply;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        TestLog::enableDebugLines("quillmere.sync.propagator");
        _server = std::make_unique<TestServer>(_dir.filePath(QStringLiteral("server")));
        QVERIFY(_server->start());
    }

    void classify_data()
    {
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<bool>("anotherSync");
        // The exception name in the body is what makes a 503 fatal. Without a body, or with the
        // storage message next to the name, the same status is only a normal error for the one
        // file.
        const QByteArray maintenance = "<s:exception>Sabre\\DAV\\Exception\\ServiceUnavailable</s:exception>";
        QTest::newRow("connection dropped") << QNetworkReply::RemoteHostClosedError << 0 << QByteArray() << SyncFileItem::NormalError << false;
        // Status 0 stands for a connection that gave no HTTP answer; the verdict then rests on the
        // network error alone.
        QTest::newRow("time-out") << QNetworkReply::TimeoutError << 0 << QByteArray() << SyncFileItem::FatalError << false;
        QTest::newRow("no such host") << QNetworkReply::HostNotFoundError << 0 << QByteArray() << SyncFileItem::FatalError << false;
        QTest::newRow("proxy refused") << QNetworkReply::ProxyConnectionRefusedError << 0 << QByteArray() << SyncFileItem::FatalError << false;
        QTest::newRow("maintenance") << QNetworkReply::ServiceUnavailableError << 503 << maintenance << SyncFileItem::FatalError << false;
        // The + binds tighter than <<, so both texts together fill the one body column.
        QTest::newRow("storage away") << QNetworkReply::ServiceUnavailableError << 503
                                      << maintenance + "Storage is temporarily not available" << SyncFileItem::NormalError << false;
        QTest::newRow("503 without body") << QNetworkReply::ServiceUnavailableError << 503 << QByteArray() << SyncFileItem::NormalError << false;
        QTest::newRow("precondition") << QNetworkReply::ContentConflictError << 412 << QByteArray() << SyncFileItem::SoftError << false;
        // The one row that asks for another sync, so a function that set the flag for every error
        // would fail in the others.
        QTest::newRow("locked") << QNetworkReply::UnknownContentError << 423 << QByteArray() << SyncFileItem::FileLocked << true;
        QTest::newRow("not found") << QNetworkReply::ContentNotFoundError << 404 << QByteArray() << SyncFileItem::NormalError << false;
    }

    void classify()
    {
        QFETCH(QNetworkReply::NetworkError, error);
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(SyncFileItem::Status, status);
        QFETCH(bool, anotherSync);
        // Starts as false because classifyError() has to leave it so for errors that need no
        // further sync.
        bool flag = false;
        QCOMPARE(classifyError(error, httpStatus, &flag, body), status);
        QCOMPARE(flag, anotherSync);
        // The flag is optional: a null pointer must be accepted and must not change the status.
        QCOMPARE(classifyError(error, httpStatus, nullptr, body), status);
    }

    void etag_data()
    {
        QTest::addColumn<HeaderList>("headers");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<bool>("peculiar");
        QTest::newRow("ETag") << HeaderList{{"ETag", "\"a\""}} << QByteArray("a") << false;
        // Both headers present and different: TW-ETag is taken and the difference is logged.
        QTest::newRow("TW-ETag wins") << HeaderList{{"ETag", "\"a\""}, {"TW-ETag", "\"b\""}} << QByteArray("b") << true;
        QTest::newRow("the same twice") << HeaderList{{"ETag", "\"a\""}, {"TW-ETag", "\"a\""}} << QByteArray("a") << false;
        // The weak mark, the quotes and the compression suffix are all removed: W/"x-gzip" becomes
        // "x-gzip" and then x. A tag thus stays the same whether or not the reply was compressed.
        QTest::newRow("weak and compressed") << HeaderList{{"ETag", "W/\"x-gzip\""}} << QByteArray("x") << false;
        QTest::newRow("none") << HeaderList{} << QByteArray() << false;
    }

    void etag()
    {
        QFETCH(HeaderList, headers);
        QFETCH(QByteArray, etag);
        QFETCH(bool, peculiar);
        QNetworkReply *reply = answer(200, headers);
        // Opened only after the reply has finished, so what it catches comes from reading the ETag
        // and not from the transfer.
        LogCapture log({}, LogCapture::allDebugRules());
        QCOMPARE(getEtagFromReply(reply), etag);
        QCOMPARE(log.contains(QStringLiteral("Quite peculiar, we have an etag != TW-Etag")), peculiar);
    }

    void exception_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("message");
        // Holds an entity on purpose: the message is expected back as &amp;, just as it was sent,
        // so the texts are not decoded.
        const QByteArray full = "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                                "<s:exception>OCA\\Files\\Virus</s:exception><s:message>Infected &amp; removed</s:message></d:error>";
        QTest::newRow("400 with both") << 400 << full << QByteArray("OCA\\Files\\Virus") << QByteArray("Infected &amp; removed");
        QTest::newRow("415") << 415 << full << QByteArray("OCA\\Files\\Virus") << QByteArray("Infected &amp; removed");
        QTest::newRow("403 without message") << 403 << QByteArray("<d:error><s:exception>Name</s:exception></d:error>")
                                             << QByteArray("Name") << QByteArray();
        // The same body that is understood with 400 and 415 gives two empty texts here, so the
        // status decides whether the body is looked at.
        QTest::newRow("500 is not read") << 500 << full << QByteArray() << QByteArray();
        QTest::newRow("no exception") << 403 << QByteArray("<d:error/>") << QByteArray() << QByteArray();
        // A name without its closing tag is dropped as a whole, not returned in part.
        QTest::newRow("cut off") << 400 << QByteArray("<s:exception>Name") << QByteArray() << QByteArray();
    }

    void exception()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, message);
        QNetworkReply *reply = answer(status, {}, body);
        const auto parsed = getExceptionFromReply(reply);
        QCOMPARE(parsed.first, name);
        QCOMPARE(parsed.second, message);
        QCOMPARE(reply->readAll(), body); // only peeked at
        // A null reply is allowed and gives an empty pair, so callers need no check of their own.
        QCOMPARE(getExceptionFromReply(nullptr), (QPair<QByteArray, QByteArray>()));
    }

    // The test server's own error bodies are read like the real server's.
    void serverErrorBody()
    {
        QUrl url = _server->davUrl(QStringLiteral("alice"));
        url.setPath(url.path() + QStringLiteral("f.txt"));
        QNetworkRequest request(url);
        // This checksum cannot match the content, which makes the server refuse the upload with
        // 400 and an error body of its own.
        request.setRawHeader("TW-Checksum", "SHA1:0000");
        QNetworkReply *reply = _nam.put(request, QByteArray("content"));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 400);
        QCOMPARE(getExceptionFromReply(reply).first, QByteArray("BadRequest"));
        // The second call finds the body again because the first one left it in the reply.
        QVERIFY(!getExceptionFromReply(reply).second.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPropagatorReplies)
#include "tst_propagatorreplies.moc"
