/*
 * Sends real HTTP requests to a small loopback server and checks the lines HttpLogger writes about
 * them. A test calls send(), which issues the request and passes the reply to
 * HttpLogger::logRequest(), then finish(), which runs the event loop until the reply has ended;
 * the captured lines are read after that. While the category stays on, an exchange gives a request
 * line and then a reply line, so tests address lines by index and run one exchange at a time.
 * Server and client share one thread, so no request is answered until an event loop runs.
 */
#include "httplogger.h"

#include "logcapture.h"

#include <QBuffer>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <optional>

using namespace TWC;

namespace {

// The debug stream quotes the line; undo that for the checks.
QString unquoted(const QString &line)
{
    // Drops the outer quotes and turns \" back into a plain quote. Other escapes stay as they are:
    // a newline is still a backslash and an n, which is how testRequestAndReplyLines() spells it.
    QString s = line.mid(1, line.size() - 2);
    s.replace(QStringLiteral("\\\""), QStringLiteral("\""));
    return s;
}

// Answers every request on loopback with the reply chosen by its path.
class CannedServer : public QTcpServer
{
public:
    CannedServer()
    {
        // nextPendingConnection() returns null once the queue is empty, so the loop takes all
        // waiting connections. The socket is the context of its own handlers, which therefore end
        // with it.
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (auto *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // No port is given, so the system picks a free one and url() has to ask serverPort() for
        // it.
        listen(QHostAddress::LocalHost);
    }

    QUrl url(const QString &path) const { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path)); }

private:
    static void serve(QTcpSocket *socket)
    {
        // A request may arrive in several pieces, so the bytes gather here until the headers and
        // the body are complete. The reference is valid only until the entry is removed below;
        // head and path are copies and outlive it.
        QByteArray &buffer = pending[socket];
        buffer += socket->readAll();
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buffer.left(end);
        qint64 length = 0;
        // Splitting at the newline leaves a carriage return on each line, which trimmed() removes
        // before the number is parsed. Without a Content-Length header the length stays 0 and the
        // request ends with its headers.
        for (const auto &line : head.split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // The 4 covers the blank line that ends the headers. Replying earlier would close the
        // connection while the client is still sending its body.
        if (buffer.size() < end + 4 + length)
            return;
        // The second word of the request line, including any query. A path that matches no branch
        // below, such as /plain or /upload, gets the default JSON body of three bytes.
        const QByteArray path = head.split(' ').value(1);
        pending.remove(socket);

        QByteArray type = "application/json";
        QByteArray body = "{}\n";
        QByteArray extra;
        if (path == "/big")
            body = QByteArray(2 * 1024 * 1024, 'x');
        else if (path == "/login")
            body = R"({"server":"https://cloud.example","loginName":"alice","appPassword":"app-secret-1"})";
        else if (path == "/ocs")
            type = "application/xml", body = "<ocs><data><apppassword>app-secret-2</apppassword></data></ocs>";
        else if (path == "/cutjson" || path == "/cutxml") {
            // A secret that straddles the end of the logged first mebibyte.
            const bool json = path == "/cutjson";
            type = json ? "application/json" : "application/xml";
            const QByteArray open = json ? R"({"pad":")" : "<ocs><pad>";
            const QByteArray field = json ? R"(","password":")" : "</pad><apppassword>";
            // The padding makes everything before the secret 1 MiB minus 8 bytes long. For JSON
            // that is 8 + 1048546 + 14 = 1048568 bytes, so 8 of the 32 S characters fall within
            // the first mebibyte and 24 after it, together with the closing quote or tag.
            body = open + QByteArray(1024 * 1024 - open.size() - field.size() - 8, 'x') + field
                + QByteArray(32, 'S') + (json ? "\"}" : "</apppassword></ocs>") + QByteArray(1024 * 1024, ' ');
        } else if (path == "/cookie")
            extra = "Set-Cookie: session=cookie-secret; HttpOnly\r\n";
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size())
                      + "\r\n" + extra + "Connection: close\r\n\r\n" + body);
        // Closes only after the queued data has been written, so even the 2 MiB body goes out
        // whole. The disconnected signal then deletes the socket.
        socket->disconnectFromHost();
    }

    // Static because serve() is, and keyed by socket so that parallel connections do not mix their
    // bytes.
    static inline QHash<QTcpSocket *, QByteArray> pending;
};

} // namespace

class TestHttpLogger : public QObject
{
    Q_OBJECT

    CannedServer _server;
    QNetworkAccessManager _nam;
    // Optional because the capture is created in initTestCase() and dropped in cleanupTestCase(),
    // not together with the test object.
    std::optional<LogCapture> _log;

    QStringList capturedLines() const { return _log->messages(); }

    // The returned reply must be passed to finish(), which waits for it and releases it.
    QNetworkReply *send(const QByteArray &verb, QNetworkRequest request, const QByteArray &body = QByteArray(),
                        const QByteArray &contentType = QByteArray())
    {
        // A fixed ID makes the start of the logged lines predictable.
        request.setRawHeader("X-Request-ID", "req-1");
        if (!contentType.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        // Tests for null, not for empty: the default argument means no body device at all, while
        // an empty but non-null array still gets one. The test object owns the buffer, so it
        // outlives the reply that reads from it.
        auto *device = body.isNull() ? nullptr : new QBuffer(this);
        if (device) {
            static_cast<QBuffer *>(device)->setData(body);
            device->open(QIODevice::ReadOnly);
        }
        QNetworkReply *reply = nullptr;
        // Stays CustomOperation for verbs without a branch of their own, such as PROPFIND.
        QNetworkAccessManager::Operation op = QNetworkAccessManager::CustomOperation;
        if (verb == "GET") {
            reply = _nam.get(request);
            op = QNetworkAccessManager::GetOperation;
        } else if (verb == "POST") {
            reply = _nam.post(request, device);
            op = QNetworkAccessManager::PostOperation;
        } else if (verb == "PUT") {
            reply = _nam.put(request, device);
            op = QNetworkAccessManager::PutOperation;
        } else {
            reply = _nam.sendCustomRequest(request, verb, device);
        }
        // No event loop has run since the request was issued, so the reply cannot have finished
        // before the logger sees it. The request line is written during this call;
        // testCategoryTurnedOffBeforeTheReply() depends on that.
        HttpLogger::logRequest(reply, op, device);
        return reply;
    }

    void finish(QNetworkReply *reply)
    {
        // A reply that has already finished will not emit the signal again, and waiting for it
        // would run into the ten second timeout.
        if (!reply->isFinished()) {
            QSignalSpy spy(reply, &QNetworkReply::finished);
            QVERIFY(spy.wait(10000));
        }
        reply->deleteLater();
    }

private slots:
    void initTestCase()
    {
        // Keeps standard paths away from the user's own configuration and data.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_server.isListening());
        _log.emplace(QStringLiteral("sync.httplogger"));
    }

    void cleanupTestCase()
    {
        _log.reset();
    }

    void init()
    {
        // Runs before each test and each data row. The rule is set again every time because some
        // tests switch the category off.
        _log->clear();
        QLoggingCategory::setFilterRules(QStringLiteral("sync.httplogger.info=true"));
    }

    void testOffByDefault()
    {
        // Empty rules bring back the category's own default, which the next check requires to be
        // off for info.
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(!lcHttpLogger().isInfoEnabled());
        auto *reply = send("GET", QNetworkRequest(_server.url(QStringLiteral("/plain"))));
        // Turned on before the reply ends: no hook was installed, so still nothing.
        QLoggingCategory::setFilterRules(QStringLiteral("sync.httplogger.info=true"));
        finish(reply);
        QVERIFY(capturedLines().isEmpty());
    }

    void testRequestAndReplyLines()
    {
        auto *reply = send("GET", QNetworkRequest(_server.url(QStringLiteral("/plain"))));
        finish(reply);
        QCOMPARE(capturedLines().size(), 2);
        // An exact match: the ID set by send() is the only header listed, and a request without a
        // body shows empty brackets.
        QCOMPARE(unquoted(capturedLines()[0]),
                 QStringLiteral("req-1: Request: GET %1 Header: { X-Request-ID: req-1, } Data: []").arg(_server.url(QStringLiteral("/plain")).toString()));
        // The reply's header list is not pinned here, so only the text before it and the body
        // after it are compared.
        const QString response = unquoted(capturedLines()[1]);
        QVERIFY2(response.startsWith(QStringLiteral("req-1: Response: GET 200 %1 Header: { ").arg(_server.url(QStringLiteral("/plain")).toString())),
                 qPrintable(response));
        QVERIFY(response.endsWith(QStringLiteral("} Data: [{}\\n]")));
    }

    void testCredentialHeadersAreRedacted_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("bearer") << QByteArray("Authorization") << QByteArray("Bearer tok-secret") << "Authorization: Bearer [redacted], ";
        QTest::newRow("basic") << QByteArray("Authorization") << QByteArray("Basic YWxpY2U6c2VjcmV0") << "Authorization: Basic [redacted], ";
        // The header name keeps its spelling, while the lower-case scheme is expected to be shown
        // as Basic.
        QTest::newRow("lower-case name") << QByteArray("authorization") << QByteArray("bearer x-secret") << "authorization: Basic [redacted], ";
        QTest::newRow("proxy") << QByteArray("Proxy-Authorization") << QByteArray("Basic cHJveHk6c2VjcmV0") << "Proxy-Authorization: Basic [redacted], ";
        // Two spaces, because a header without an authorization scheme leaves the place of the
        // scheme name empty.
        QTest::newRow("cookie") << QByteArray("Cookie") << QByteArray("oc_session=c-secret") << "Cookie:  [redacted], ";
        QTest::newRow("e2e lock token") << QByteArray("e2e-token") << QByteArray("e2e-secret") << "e2e-token:  [redacted], ";
    }

    void testCredentialHeadersAreRedacted()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, value);
        QFETCH(QString, shown);
        QNetworkRequest request(_server.url(QStringLiteral("/plain")));
        request.setRawHeader(header, value);
        finish(send("GET", request));
        QVERIFY(capturedLines().size() == 2);
        QVERIFY2(unquoted(capturedLines()[0]).contains(shown), qPrintable(capturedLines()[0]));
        // The value in the basic row does not contain the word secret as plain text, so its first
        // eight characters are searched for as well.
        for (const auto &line : capturedLines())
            QVERIFY2(!line.contains(QStringLiteral("secret")) && !line.contains(QStringLiteral("YWxpY2U6")), qPrintable(line));
    }

    void testReplyCookieIsRedacted()
    {
        finish(send("GET", QNetworkRequest(_server.url(QStringLiteral("/cookie")))));
        QCOMPARE(capturedLines().size(), 2);
        QVERIFY2(unquoted(capturedLines()[1]).contains(QStringLiteral("Set-Cookie:  [redacted], ")), qPrintable(capturedLines()[1]));
        QVERIFY(!capturedLines()[1].contains(QStringLiteral("cookie-secret")));
    }

    void testSecretsInBodiesAndUrls()
    {
        finish(send("POST", QNetworkRequest(_server.url(QStringLiteral("/login"))), "login=alice&password=hunter2&token=poll-secret",
                    "application/x-www-form-urlencoded"));
        finish(send("GET", QNetworkRequest(_server.url(QStringLiteral("/ocs")))));
        QUrl withUser = _server.url(QStringLiteral("/plain?access_token=query-secret&x=1"));
        withUser.setUserInfo(QStringLiteral("alice:url-secret"));
        finish(send("GET", QNetworkRequest(withUser)));
        // Three exchanges, two lines each: 0 and 1 belong to /login, 2 and 3 to /ocs, 4 and 5 to
        // the URL with user info and a query.
        QCOMPARE(capturedLines().size(), 6);
        const QString all = capturedLines().join(QLatin1Char('\n'));
        for (const char *secret : {"hunter2", "poll-secret", "app-secret-1", "app-secret-2", "query-secret", "url-secret"})
            QVERIFY2(!all.contains(QLatin1String(secret)), secret);
        // Redaction must leave the rest readable: field names, the login name and harmless query
        // items are still expected in the lines.
        QVERIFY(unquoted(capturedLines()[0]).contains(QStringLiteral("login=alice&password=[redacted]&token=[redacted]")));
        QVERIFY(unquoted(capturedLines()[1]).contains(QStringLiteral("\"appPassword\":\"[redacted]\"")));
        QVERIFY(unquoted(capturedLines()[1]).contains(QStringLiteral("\"loginName\":\"alice\"")));
        QVERIFY(capturedLines()[3].contains(QStringLiteral("<apppassword>[redacted]</apppassword>")));
        QVERIFY(capturedLines()[4].contains(QStringLiteral("x=1")));
    }

    void testBodies()
    {
        // A binary body is summed up by its size and content type instead of being printed.
        finish(send("PUT", QNetworkRequest(_server.url(QStringLiteral("/upload"))), QByteArray(500, '\1'), "application/octet-stream"));
        QVERIFY(unquoted(capturedLines()[0]).endsWith(QStringLiteral("} Data: [500 bytes of application/octet-stream data]")));

        _log->clear();
        finish(send("GET", QNetworkRequest(_server.url(QStringLiteral("/big")))));
        QCOMPARE(capturedLines().size(), 2);
        const QString big = unquoted(capturedLines()[1]);
        // Of 2097152 bytes the first 1048576 are logged, which leaves 1048576 elided.
        QVERIFY(big.endsWith(QString(16, QLatin1Char('x')) + QStringLiteral("...(1048576bytes elided)]")));
        // Counts over the whole reply line, so a lower-case x in the URL or in a header would
        // break the sum.
        QCOMPARE(big.count(QLatin1Char('x')), 1024 * 1024);
    }

    void testSecretCutAtTheEndOfTheLoggedPart_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("json") << QStringLiteral("/cutjson");
        QTest::newRow("xml") << QStringLiteral("/cutxml");
    }
    void testSecretCutAtTheEndOfTheLoggedPart()
    {
        QFETCH(QString, path);
        finish(send("GET", QNetworkRequest(_server.url(path))));
        QCOMPARE(capturedLines().size(), 2);
        QVERIFY(capturedLines()[1].contains(QStringLiteral("[redacted]")));
        QVERIFY(capturedLines()[1].contains(QStringLiteral("bytes elided)")));
        // Eight characters of the secret lie before the cut, without the closing quote or tag a
        // pattern might look for. Three in a row are enough to show that they leaked.
        QVERIFY(!capturedLines()[1].contains(QStringLiteral("SSS")));
    }

    void testCustomVerb()
    {
        QNetworkRequest request(_server.url(QStringLiteral("/dav")));
        // send() passes CustomOperation here, which does not name the verb, so the logger has to
        // find PROPFIND elsewhere.
        finish(send("PROPFIND", request, "<d:propfind xmlns:d=\"DAV:\"/>", "application/xml"));
        QVERIFY(unquoted(capturedLines()[0]).startsWith(QStringLiteral("req-1: Request: PROPFIND ")));
        QVERIFY(unquoted(capturedLines()[0]).contains(QStringLiteral("Data: [<d:propfind xmlns:d=\"DAV:\"/>]")));
        QVERIFY(unquoted(capturedLines()[1]).startsWith(QStringLiteral("req-1: Response: PROPFIND 200 ")));
        // Standard operations are checked directly, without a network exchange.
        QCOMPARE(HttpLogger::requestVerb(QNetworkAccessManager::HeadOperation, request), QByteArray("HEAD"));
        QCOMPARE(HttpLogger::requestVerb(QNetworkAccessManager::DeleteOperation, request), QByteArray("DELETE"));
    }

    void testCategoryTurnedOffBeforeTheReply()
    {
        auto *reply = send("GET", QNetworkRequest(_server.url(QStringLiteral("/plain"))));
        // The reverse of testOffByDefault(): the request was logged, but the category is off when
        // the reply ends, so only the request line remains.
        QLoggingCategory::setFilterRules(QString());
        finish(reply);
        QCOMPARE(capturedLines().size(), 1);
    }
};

// A core application is enough here, since sockets need an event loop but no GUI. The moc file is
// included because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestHttpLogger)
#include "tst_httplogger.moc"
