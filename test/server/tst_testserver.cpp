// Each endpoint of the protocol test server, reached with plain Qt network requests.

#include "testserver.h"

#include "davnamespaces.h"
#include "serverhelpers.h"
#include "testfiles.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <sqlite3.h>
#include <sys/stat.h>

#include <tuple>

using namespace TWC;

namespace {

// Checks a TestServer from outside, through Qt's network classes and, where bytes must be
// malformed, paused or cut, through raw sockets. init gives each test row a new temporary
// directory, a started server with the user alice and a new network manager, and cleanup takes
// them down in reverse. Requests mostly go through send and its wrappers put, propfind and props;
// PROPFIND answers pass through parseMultistatus into maps keyed by prefixed names. The tests
// compare those answers with what the server object reports directly, such as ids, etags and
// checksums, and steer it through setters, scripted replies and the control endpoint.
struct Reply
{
    // Stays 0 when no HTTP answer came at all, as after a timeout or a failed TLS handshake.
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;
    // Takes the first header of that name, whatever its case. A missing header and an empty one
    // both give an empty array, so comparing with QByteArray() covers both.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        }
        return {};
    }
};

using Props = QMap<QString, QString>; // "d:getetag", "tw:fileid", ... of the 200 propstats

// Gives a property a key that depends on its namespace and not on the prefix the server chose in
// its XML. A namespace outside the three known ones is written out in full: "note" in
// "urn:example" becomes "urn:example:note".
QString prefixed(const QStringView ns, const QStringView name)
{
    if (ns == QLatin1String("DAV:"))
        return QLatin1String("d:") + name;
    if (ns == QLatin1String(TW_DAV_NAMESPACE))
        return QLatin1String("tw:") + name;
    if (ns == QLatin1String(QM_DAV_NAMESPACE))
        return QLatin1String("qm:") + name;
    return ns + QLatin1Char(':') + name;
}

// Content of the current element with nested elements written as <name>...</name>, as the client reads it.
QString innerText(QXmlStreamReader &reader)
{
    QString out;
    // Depth below the element being read. In a property holding two share-type elements, each
    // start tag raises it to 1 and each end tag lowers it to 0; the next end tag meets 0, is the
    // property's own, and ends the loop.
    int level = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            ++level;
            out += QLatin1Char('<') + reader.name() + QLatin1Char('>');
        } else if (reader.isEndElement()) {
            if (level-- == 0)
                break;
            out += QLatin1String("</") + reader.name() + QLatin1Char('>');
        } else if (reader.isCharacters()) {
            // The reader has already decoded entities and they are not escaped again, so "a &amp;
            // b" comes out as "a & b".
            out += reader.text();
        }
    }
    return out;
}

// href -> properties, in listing order.
QList<QPair<QString, Props>> parseMultistatus(const QByteArray &xml)
{
    QList<QPair<QString, Props>> result;
    QXmlStreamReader reader(xml);
    // Properties of the propstat being read wait in pending until its status is known; current
    // collects those accepted for the whole response.
    Props current, pending;
    QString href;
    bool ok = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QStringView name = reader.name();
            if (name == QLatin1String("href")) {
                // Decoded here, so callers compare hrefs with plain names, including ones that
                // hold spaces, "#" or "%".
                href = QUrl::fromPercentEncoding(reader.readElementText().toUtf8());
            } else if (name == QLatin1String("status")) {
                ok = reader.readElementText().startsWith(QLatin1String("HTTP/1.1 200"));
            } else if (name == QLatin1String("prop")) {
                // Drops what the propstat before it held, or properties from a 404 block could be
                // taken over with a later 200 block.
                pending.clear();
                while (reader.readNextStartElement()) {
                    const QString key = prefixed(reader.namespaceUri(), reader.name());
                    // innerText leaves the reader on the property's end tag, which is what
                    // readNextStartElement needs to step on to the next sibling and to stop at the
                    // end of prop.
                    pending.insert(key, innerText(reader));
                }
            }
        } else if (reader.isEndElement()) {
            // Decided at the end of the propstat, so it makes no difference whether status or prop
            // comes first inside it.
            if (reader.name() == QLatin1String("propstat") && ok)
                current.insert(pending);
            if (reader.name() == QLatin1String("response")) {
                result.append({href, current});
                current.clear();
            }
        }
    }
    // XML that breaks off or is malformed gives an empty list, not the entries read so far, so a
    // half-sent listing fails the size checks.
    return reader.hasError() ? QList<QPair<QString, Props>>() : result;
}

// Mixes prefixed names with elements that declare their namespace themselves, which covers both
// ways a client may write a property. Properties an item lacks come back in a propstat other than
// 200 and so stay out of the parsed map.
const QByteArray propfindBody = "<?xml version=\"1.0\" ?>\n"
    "<d:propfind xmlns:d=\"DAV:\" xmlns:tw=\"http://tarnwick.org/ns\">\n"
    "  <d:prop>\n"
    "    <d:resourcetype />\n"
    "    <d:getlastmodified />\n"
    "    <d:getcontentlength />\n"
    "    <d:getetag />\n"
    "    <d:quota-available-bytes />\n"
    "    <d:quota-used-bytes />\n"
    "    <tw:size />\n"
    "    <tw:id />\n"
    "    <tw:fileid />\n"
    "    <tw:downloadURL />\n"
    "    <tw:dDC />\n"
    "    <tw:permissions />\n"
    "    <tw:checksums />\n"
    "    <is-encrypted xmlns=\"http://quillmere.org/ns\" />\n"
    "    <metadata-files-live-photo xmlns=\"http://quillmere.org/ns\" />\n"
    "    <share-attributes xmlns=\"http://quillmere.org/ns\" />\n"
    "    <tw:data-fingerprint />\n"
    "    <tw:share-types />\n"
    "    <is-mount-root xmlns=\"http://quillmere.org/ns\" />\n"
    "  </d:prop>\n"
    "</d:propfind>\n";

// The lock properties are asked for apart from the general set; locks and lockRules pass this body
// to props.
const QByteArray lockPropfindBody = "<?xml version=\"1.0\" ?>\n"
    "<d:propfind xmlns:d=\"DAV:\" xmlns:qm=\"http://quillmere.org/ns\"><d:prop>"
    "<qm:lock /><qm:lock-owner /><qm:lock-owner-displayname /><qm:lock-owner-type /><qm:lock-owner-editor />"
    "<qm:lock-time /><qm:lock-timeout /><qm:lock-token /></d:prop></d:propfind>\n";

// Writes an etag with its quotes the way the LOCK reply's XML holds it: "e1" with quotes becomes
// &quot;e1&quot;. The copy is needed because replace changes the array it is called on.
QByteArray xmlQuoted(const QByteArray &text)
{
    return QByteArray(text).replace('"', "&quot;");
}

} // namespace

// Qt Test runs the private slots in the order they are declared; a slot ending in _data fills the
// rows for the slot of the same name. init and cleanup run around each row, so files, etags, logs
// and scripted replies left by one row do not reach the next.
class TestTestServer : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    // Works inside _dir, so it has to go before the directory does, both in cleanup and in the
    // order of destruction.
    std::unique_ptr<TestServer> _server;
    // Holds the cookie jar and the kept-alive connections. Tests that must lose the session cookie
    // or an open connection replace the whole manager.
    std::unique_ptr<QNetworkAccessManager> _nam;

    // The user is alice in all cases; the parameter changes only the password, for a wrong one or
    // an app password.
    QByteArray basicAuth(const QByteArray &password = "secret") const { return "Basic " + QByteArray("alice:" + password).toBase64(); }

    // Returns the server not yet started, so that a test can still set its port, address or
    // certificate rules. Plain and TLS servers get separate directories, while two calls of the
    // same kind share one: restartKeepsTree relies on that to find its tree again.
    std::unique_ptr<TestServer> makeServer(bool tls = false, const ConnectionLimits &limits = {})
    {
        auto server = std::make_unique<TestServer>(_dir->path() + (tls ? QStringLiteral("/tls") : QStringLiteral("/plain")));
        server->setTls(tls);
        server->setConnectionLimits(limits);
        server->addUser(QStringLiteral("alice"), QStringLiteral("secret"), QStringLiteral("Alice A."));
        return server;
    }

    // Stalls end within a few hundred milliseconds, where the defaults wait for a minute.
    static ConnectionLimits shortLimits(int maxConnections = 8)
    {
        ConnectionLimits limits;
        limits.maxConnections = maxConnections;
        limits.headerTimeoutMs = 300;
        limits.idleTimeoutMs = 300;
        limits.transferTimeoutMs = 300;
        return limits;
    }

    // The size as the text the server sent. An empty path means the user's root folder, and a
    // failed request gives an empty string.
    QString folderSize(const QString &path) { return props(path).value(QStringLiteral("tw:size")); }

    // The path is appended without a separator, so it is written without a leading slash. setPath
    // takes decoded text, which lets callers pass a name such as "a b#c%d" as it is and leaves the
    // encoding to QUrl.
    QUrl dav(const QString &path = {}) const
    {
        QUrl url = _server->davUrl(QStringLiteral("alice"));
        url.setPath(url.path() + path);
        return url;
    }

    QUrl at(const QString &path) const { return urlAt(*_server, path); }

    // A PUT whose connection closes after sent bytes of its body.
    void cutPut(const QUrl &url, const QByteArray &body, int sent, const HeaderList &headers)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(url.port()));
        QVERIFY(socket.waitForConnected(5000));
        QByteArray head = "PUT " + url.path(QUrl::FullyEncoded).toUtf8() + " HTTP/1.1\r\nHost: localhost\r\n";
        // The full size is announced though only part of the body follows, so the server is still
        // waiting for bytes when the connection closes. For a body of 3 cut at 1, it expects 3 and
        // gets 1.
        head += "Authorization: " + basicAuth() + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
        for (const auto &h : headers)
            head += h.first + ": " + h.second + "\r\n";
        socket.write(head + "\r\n" + body.left(sent));
        QVERIFY(socket.waitForBytesWritten(5000));
        socket.disconnectFromHost();
        // The socket may have closed at once, and waiting for a disconnect in the unconnected
        // state returns false, which would fail the check.
        if (socket.state() != QAbstractSocket::UnconnectedState)
            QVERIFY(socket.waitForDisconnected(5000));
        // Time for the server to see the cut before the next request (which is right either way).
        QTest::qWait(100);
    }

    // Sends one request and blocks, running the event loop, until it ends or 20 seconds pass. The
    // word "default" as authorization means alice's login, an empty array means no such header,
    // and other text is sent as it stands. Cookies the manager has collected go along as well, so
    // an empty authorization is a request without login only while the jar holds no session
    // cookie.
    Reply send(const QByteArray &verb, const QUrl &url, const QByteArray &body = {}, const HeaderList &headers = {},
        const QByteArray &authorization = "default", const QSslConfiguration *tls = nullptr)
    {
        QNetworkRequest request(url);
        // Redirects are handed back and not followed, because the redirect tests check the status
        // and Location of each hop.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        if (tls)
            request.setSslConfiguration(*tls);
        if (authorization == "default")
            request.setRawHeader("Authorization", basicAuth());
        else if (!authorization.isEmpty())
            request.setRawHeader("Authorization", authorization);
        for (const auto &h : headers) {
            request.setRawHeader(h.first, h.second);
            // The jar would put its own cookies in place of the ones given.
            if (h.first.compare("Cookie", Qt::CaseInsensitive) == 0)
                request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        }
        // A custom HEAD would wait for the body its Content-Length announces.
        QNetworkReply *reply = verb == "HEAD" ? _nam->head(request) : _nam->sendCustomRequest(request, verb, body);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // The spy sees only signals sent after it was made; a reply already finished would
        // otherwise hold the test for the full wait.
        if (!reply->isFinished())
            finished.wait(20000);
        Reply result;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Qt reports statuses from 400 up as errors too, so an error alone does not tell a broken
        // connection from a refusal. After a timeout these lines return whatever had arrived by
        // then.
        result.error = reply->error();
        result.body = reply->readAll();
        result.headers = reply->rawHeaderPairs();
        reply->deleteLater();
        return result;
    }

    // Stores content at a path below alice's root. The tests expect 201 for a new file and 204 for
    // one that was replaced.
    Reply put(const QString &path, const QByteArray &content, const HeaderList &headers = {})
    {
        return send("PUT", dav(path), content, headers);
    }

    // The first entry is the item asked for, followed by its children at depth 1. A status other
    // than 207 gives an empty list, so a check of the size also catches a failed request.
    QList<QPair<QString, Props>> propfind(const QString &path, const QByteArray &depth)
    {
        const Reply reply = send("PROPFIND", dav(path), propfindBody, {{"Depth", depth}, {"Content-Type", "text/xml; charset=utf-8"}});
        if (reply.status != 207)
            return {};
        return parseMultistatus(reply.body);
    }

    // Properties of one item at depth 0, with a body that other tests may replace, as the lock
    // tests do. A failed request gives an empty map, so a missing key does not by itself show that
    // the item was listed.
    Props props(const QString &path, const QByteArray &body = propfindBody)
    {
        const Reply reply = send("PROPFIND", dav(path), body, {{"Depth", "0"}, {"Content-Type", "text/xml; charset=utf-8"}});
        const auto listing = reply.status == 207 ? parseMultistatus(reply.body) : QList<QPair<QString, Props>>();
        return listing.isEmpty() ? Props() : listing.first().second;
    }

    // Raw bytes over a socket, for what a well-behaved client never sends.
    QByteArray rawExchange(const QByteArray &bytes, quint16 port = 0)
    {
        // The waits below block this thread without running its event loop, so an answer can come
        // only from a server that works in another thread.
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), port ? port : _server->port());
        if (!socket.waitForConnected(5000))
            return {};
        socket.write(bytes);
        QByteArray answer;
        QElapsedTimer timer;
        timer.start();
        // Ends when the server closes the connection, after 5 seconds, or after 200 ms of silence
        // once a full header with "Connection: close" is in. An answer that keeps the connection
        // alive therefore holds the call until one of the first two happens.
        while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 5000) {
            if (socket.waitForReadyRead(200))
                answer += socket.readAll();
            else if (answer.contains("\r\n\r\n") && answer.contains("Connection: close"))
                break;
        }
        // Bytes that arrived together with the disconnect are still in the socket's buffer.
        return answer + socket.readAll();
    }

private Q_SLOTS:
    // Sends the standard paths to Qt's test locations, away from the settings and data of the user
    // who runs the tests.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // The directory comes first because the server is rooted in it. A failed start is reported
    // with the server's own message.
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        _server = makeServer();
        QString error;
        QVERIFY2(_server->start(&error), qPrintable(error));
        _nam = std::make_unique<QNetworkAccessManager>();
    }

    // The manager goes first and closes its connections, then the server, then the directory it
    // wrote to. Resetting a pointer that is already empty does nothing, so this also works after
    // an init that stopped early.
    void cleanup()
    {
        _nam.reset();
        _server.reset();
        _dir.reset();
    }

    void probes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("status.php") << "/status.php" << 200 << QByteArray("\"installed\":true");
        // An empty expected text is contained in any body, so this row checks the status and the
        // headers alone.
        QTest::newRow("index.php/204") << "/index.php/204" << 204 << QByteArray();
        // Version 1 states success as 100 and version 2 as 200. They differ on failure too: the
        // unknown endpoint below gives HTTP 200 with code 998 in version 1, and HTTP 404 with the
        // same code in version 2.
        QTest::newRow("capabilities v1") << "/ocs/v1.php/cloud/capabilities?format=json" << 200 << QByteArray("\"statuscode\":100");
        QTest::newRow("capabilities v2") << "/ocs/v2.php/cloud/capabilities?format=json" << 200 << QByteArray("\"statuscode\":200");
        QTest::newRow("capabilities in XML") << "/ocs/v1.php/cloud/capabilities" << 200 << QByteArray("<statuscode>100</statuscode>");
        QTest::newRow("user") << "/ocs/v1.php/cloud/user?format=json" << 200 << QByteArray("\"id\":\"alice\"");
        QTest::newRow("unknown OCS v1 endpoint") << "/ocs/v1.php/cloud/nothing?format=json" << 200 << QByteArray("\"statuscode\":998");
        QTest::newRow("unknown OCS v2 endpoint") << "/ocs/v2.php/cloud/nothing?format=json" << 404 << QByteArray("\"statuscode\":998");
        QTest::newRow("unknown path") << "/nothing.php" << 404 << QByteArray("<s:exception>NotFound</s:exception>");
    }

    void probes()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, expected);
        const int query = path.indexOf(QLatin1Char('?'));
        // Without a "?" the index is -1, and left(-1) returns the whole path.
        QUrl url = at(path.left(query));
        if (query > 0)
            url.setQuery(path.mid(query + 1));
        const Reply reply = send("GET", url, {}, {{"OCS-APIREQUEST", "true"}});
        QCOMPARE(reply.status, status);
        QVERIFY2(reply.body.contains(expected), reply.body.constData());
        // The Date header has to be close to the present, in universal time.
        const QDateTime date = QDateTime::fromString(QString::fromLatin1(reply.header("Date")), Qt::RFC2822Date);
        QVERIFY(qAbs(date.secsTo(QDateTime::currentDateTimeUtc())) < 60);
        // Refusals outside the OCS paths have to carry a readable reason in a header as well as in
        // the body.
        if (status >= 400 && !path.startsWith(QLatin1String("/ocs/")))
            QVERIFY(!reply.header("TW-ErrorString").isEmpty());
        if (path.contains(QLatin1String("format=json")))
            QVERIFY(!reply.body.contains('\n') && !reply.body.contains("\": ")); // compact JSON
    }

    void userIdAndDisplayName()
    {
        // A reference made of a query alone keeps the path of the base URL and adds the query to
        // it.
        const Reply reply = send("GET", at(QStringLiteral("/ocs/v1.php/cloud/user")).resolved(QUrl(QStringLiteral("?format=json"))));
        const QJsonObject data = QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
        QCOMPARE(data.value(QStringLiteral("id")).toString(), QStringLiteral("alice"));
        QCOMPARE(data.value(QStringLiteral("display-name")).toString(), QStringLiteral("Alice A."));
    }

    void capabilitiesPerTest()
    {
        QJsonObject caps = TestServer::defaultCapabilities();
        // Replaces the whole "dav" object of the defaults. The comparison at the end is of the
        // full set, so an entry added or dropped on the way would show.
        caps.insert(QStringLiteral("dav"), QJsonObject{{QStringLiteral("chunking"), QStringLiteral("1.0")}});
        _server->setCapabilities(caps);
        QUrl url = at(QStringLiteral("/ocs/v2.php/cloud/capabilities"));
        url.setQuery(QStringLiteral("format=json"));
        // Sent without credentials, and still expected to give 200: a client reads the
        // capabilities before it has logged in.
        const Reply reply = send("GET", url, {}, {}, QByteArray());
        QCOMPARE(reply.status, 200);
        const QJsonObject got = QJsonDocument::fromJson(reply.body)["ocs"]["data"]["capabilities"].toObject();
        QCOMPARE(got, caps);
    }

    // Each row starts with a new manager, so the session cookie earned by the right login cannot
    // let a refused row in.
    void authentication_data()
    {
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<int>("status");
        QTest::newRow("none") << QByteArray() << 401;
        QTest::newRow("wrong password") << basicAuth("nope") << 401;
        QTest::newRow("not basic") << QByteArray("Bearer abc") << 401;
        QTest::newRow("right") << basicAuth() << 207;
    }

    void authentication()
    {
        QFETCH(QByteArray, authorization);
        QFETCH(int, status);
        const Reply reply = send("PROPFIND", dav(), propfindBody, {{"Depth", "0"}}, authorization);
        QCOMPARE(reply.status, status);
        // A refusal has to name the Basic scheme for the client to try, and a success has to open
        // a session.
        if (status == 401)
            QVERIFY(reply.header("WWW-Authenticate").startsWith("Basic "));
        else
            QVERIFY(reply.header("Set-Cookie").startsWith("tw_session="));
    }

    void sessionCookie()
    {
        QCOMPARE(send("PROPFIND", dav(), propfindBody, {{"Depth", "0"}}).status, 207);
        // The cookie jar sends the session cookie back; no credentials are needed then.
        QCOMPARE(send("PROPFIND", dav(), propfindBody, {{"Depth", "0"}}, QByteArray()).status, 207);
        // A new manager has an empty cookie jar, so the same request now arrives with neither
        // cookie nor credentials.
        _nam = std::make_unique<QNetworkAccessManager>();
        QCOMPARE(send("PROPFIND", dav(), propfindBody, {{"Depth", "0"}}, QByteArray()).status, 401);
    }

    void otherUsersFilesAreRefused()
    {
        // The credentials are right but belong to alice, so the answer is 403 and not 401. No user
        // bob exists here, and the status does not tell that.
        QUrl url = _server->davUrl(QStringLiteral("bob"));
        QCOMPARE(send("PROPFIND", url, propfindBody, {{"Depth", "0"}}).status, 403);
    }

    void propfindDepths()
    {
        QCOMPARE(put(QStringLiteral("a.txt"), "hello").status, 201);
        QCOMPARE(send("MKCOL", dav(QStringLiteral("sub"))).status, 201);
        QCOMPARE(put(QStringLiteral("sub/b.txt"), "below").status, 201);

        QCOMPARE(propfind({}, "0").size(), 1);
        const auto listing = propfind({}, "1");
        // The root, a.txt and sub. The file below sub is left out at depth 1, although its size
        // counts in the root's.
        QCOMPARE(listing.size(), 3);
        QCOMPARE(listing[0].first, QStringLiteral("/remote.php/dav/files/alice/"));
        QCOMPARE(listing[1].first, QStringLiteral("/remote.php/dav/files/alice/a.txt"));
        QCOMPARE(listing[2].first, QStringLiteral("/remote.php/dav/files/alice/sub/"));

        const Props root = listing[0].second;
        QVERIFY(root.value(QStringLiteral("d:resourcetype")).contains(QLatin1String("collection")));
        // Five bytes of "hello" and five of "below", the second from inside the subfolder.
        QCOMPARE(root.value(QStringLiteral("tw:size")), QStringLiteral("10"));
        QCOMPARE(root.value(QStringLiteral("tw:permissions")), QStringLiteral("RGDNVCK"));
        QVERIFY(root.contains(QStringLiteral("tw:data-fingerprint")));
        QCOMPARE(root.value(QStringLiteral("d:quota-available-bytes")), QStringLiteral("-3"));

        const Props file = listing[1].second;
        QCOMPARE(file.value(QStringLiteral("d:getcontentlength")), QStringLiteral("5"));
        QCOMPARE(file.value(QStringLiteral("tw:permissions")), QStringLiteral("RGDNVW"));
        QVERIFY(file.value(QStringLiteral("tw:checksums")).contains(
            QLatin1String("SHA1:") + QCryptographicHash::hash("hello", QCryptographicHash::Sha1).toHex()));
        QCOMPARE(file.value(QStringLiteral("qm:is-mount-root")), QStringLiteral("false"));
        QCOMPARE(file.value(QStringLiteral("qm:is-encrypted")), QStringLiteral("0"));
        QVERIFY(!file.contains(QStringLiteral("tw:downloadURL"))); // answered in a 404 propstat
        const QString id = file.value(QStringLiteral("tw:id"));
        // The id starts with the file id padded to eight digits, so 12 would give "00000012", and
        // has to go on after that.
        QVERIFY(id.startsWith(file.value(QStringLiteral("tw:fileid")).rightJustified(8, QLatin1Char('0'))));
        QVERIFY(id.size() > 8);
        QCOMPARE(id.toUtf8(), _server->fileId(QStringLiteral("alice/a.txt")));
        // The server object reports the bare etag, while the property and the ETag header carry it
        // in quotes.
        QCOMPARE(file.value(QStringLiteral("d:getetag")).toUtf8(), '"' + _server->etag(QStringLiteral("alice/a.txt")) + '"');

        // XML that breaks off in the middle is a bad request, not an empty set of properties.
        const Reply bad = send("PROPFIND", dav(), "<d:propfind xmlns:d=\"DAV:\"><d:prop>", {{"Depth", "0"}});
        QCOMPARE(bad.status, 400);
        QCOMPARE(send("PROPFIND", dav(QStringLiteral("missing")), propfindBody, {{"Depth", "0"}}).status, 404);
    }

    // A long listing goes out chunked, while it is made, and arrives whole.
    void longListingIsStreamed()
    {
        // The files are written straight to disk and not uploaded, so the server first meets them
        // when it lists the folder.
        const QString folder = _server->localPath(QStringLiteral("alice/many"));
        for (int i = 0; i < 600; ++i)
            QVERIFY(TestFiles::writeFile(folder + QStringLiteral("/f%1").arg(i, 3, 10, QLatin1Char('0')), {}));
        const Reply reply = send("PROPFIND", dav(QStringLiteral("many")), propfindBody, {{"Depth", "1"}});
        QCOMPARE(reply.status, 207);
        QCOMPARE(reply.header("Transfer-Encoding"), QByteArray("chunked"));
        const auto listing = parseMultistatus(reply.body);
        // The folder itself and its 600 files. The numbers are padded to three digits, so order by
        // name is order by number and f599 comes last.
        QCOMPARE(listing.size(), 601);
        QCOMPARE(listing.last().first, QStringLiteral("/remote.php/dav/files/alice/many/f599"));
        // A short one keeps its length.
        QVERIFY(!send("PROPFIND", dav(), propfindBody, {{"Depth", "1"}}).header("Content-Length").isEmpty());
    }

    void specialNames()
    {
        // Covers characters that mean something in a URL: "#" would start a fragment, "%d" would
        // look like a broken escape, and "+" could be read as a space. The name has to be the same
        // in the listing, on disk and in a GET.
        const QString name = QStringLiteral("a b#c%d+ü;e.txt");
        QCOMPARE(put(name, "x").status, 201);
        const auto listing = propfind({}, "1");
        QCOMPARE(listing.size(), 2);
        QCOMPARE(listing[1].first, QStringLiteral("/remote.php/dav/files/alice/") + name);
        QVERIFY(QFile::exists(_server->localPath(QStringLiteral("alice/") + name)));
        QCOMPARE(send("GET", dav(name)).body, QByteArray("x"));
    }

    void etagsFollowChanges()
    {
        QCOMPARE(send("MKCOL", dav(QStringLiteral("a"))).status, 201);
        QCOMPARE(send("MKCOL", dav(QStringLiteral("a/b"))).status, 201);
        QCOMPARE(send("MKCOL", dav(QStringLiteral("other"))).status, 201);
        // Four etags in a fixed order: the root, a, a/b and other. The first three lie on the path
        // to the changed file; the last is a sibling that has to keep its value.
        auto etags = [this] {
            return QList<QByteArray>{_server->etag(QStringLiteral("alice")), _server->etag(QStringLiteral("alice/a")),
                _server->etag(QStringLiteral("alice/a/b")), _server->etag(QStringLiteral("alice/other"))};
        };
        const auto before = etags();
        QCOMPARE(put(QStringLiteral("a/b/c.txt"), "x").status, 201);
        const auto after = etags();
        QVERIFY(after[0] != before[0]);
        QVERIFY(after[1] != before[1]);
        QVERIFY(after[2] != before[2]);
        // A change travels up through its parent folders and not sideways, which is what lets a
        // client skip folders that did not change.
        QCOMPARE(after[3], before[3]);

        const QByteArray fileEtag = _server->etag(QStringLiteral("alice/a/b/c.txt"));
        QCOMPARE(put(QStringLiteral("a/b/c.txt"), "y").status, 204);
        QVERIFY(_server->etag(QStringLiteral("alice/a/b/c.txt")) != fileEtag);
        // Replacing a file changes the folder above its parent again, just as creating it did.
        QVERIFY(_server->etag(QStringLiteral("alice/a")) != after[1]);

        // Content changed behind the server's back counts too.
        const QByteArray rootEtag = _server->etag(QStringLiteral("alice"));
        QVERIFY(TestFiles::writeFile(_server->localPath(QStringLiteral("alice/a/b/c.txt")), "changed on disk"));
        // The new text has 15 characters. The listing shows the new length, and the root's etag
        // has to differ after it.
        QCOMPARE(props(QStringLiteral("a/b/c.txt")).value(QStringLiteral("d:getcontentlength")), QStringLiteral("15"));
        QVERIFY(_server->etag(QStringLiteral("alice")) != rootEtag);
    }

    void putConditionsAndMetadata()
    {
        // 1700000000 seconds are 14 November 2023, 22:13:20 UTC, the date the listing has to show
        // further down.
        const Reply created = put(QStringLiteral("f.txt"), "one", {{"X-TW-Mtime", "1700000000"}});
        QCOMPARE(created.status, 201);
        QCOMPARE(created.header("X-TW-MTime"), QByteArray("accepted"));
        QCOMPARE(created.header("TW-FileID"), _server->fileId(QStringLiteral("alice/f.txt")));
        const QByteArray etag = created.header("ETag");
        QCOMPARE(etag, '"' + _server->etag(QStringLiteral("alice/f.txt")) + '"');
        QCOMPARE(props(QStringLiteral("f.txt")).value(QStringLiteral("d:getlastmodified")), QStringLiteral("Tue, 14 Nov 2023 22:13:20 GMT"));

        QCOMPARE(put(QStringLiteral("f.txt"), "two", {{"If-Match", "\"stale\""}}).status, 412);
        QCOMPARE(put(QStringLiteral("f.txt"), "two", {{"If-Match", etag}}).status, 204);
        // There is no file whose etag could match, so the condition fails even though the etag
        // itself belongs to another file.
        QCOMPARE(put(QStringLiteral("new.txt"), "x", {{"If-Match", etag}}).status, 412);

        const QByteArray sha1 = QCryptographicHash::hash("three", QCryptographicHash::Sha1).toHex();
        // The sum does not fit the body, so the upload is refused after its bytes were sent; the
        // GET that follows shows that the stored file was not replaced.
        const Reply mismatch = put(QStringLiteral("f.txt"), "three", {{"TW-Checksum", "SHA1:0000"}});
        QCOMPARE(mismatch.status, 400);
        QVERIFY(!mismatch.header("TW-ErrorString").isEmpty());
        QVERIFY(mismatch.body.contains("<s:message>"));
        QCOMPARE(send("GET", dav(QStringLiteral("f.txt"))).body, QByteArray("two")); // untouched
        QCOMPARE(put(QStringLiteral("f.txt"), "three", {{"TW-Checksum", "SHA1:" + sha1}}).status, 204);
        const Reply got = send("GET", dav(QStringLiteral("f.txt")));
        QCOMPARE(got.body, QByteArray("three"));
        QCOMPARE(got.header("TW-Checksum"), "SHA1:" + sha1);

        // A PUT does not create the missing folder above its file.
        QCOMPARE(put(QStringLiteral("no/parent.txt"), "x").status, 409);
    }

    void getRanges_data()
    {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("none") << QByteArray() << 200 << QByteArray("0123456789");
        QTest::newRow("closed") << QByteArray("bytes=2-4") << 206 << QByteArray("234");
        QTest::newRow("open end") << QByteArray("bytes=7-") << 206 << QByteArray("789");
        QTest::newRow("suffix") << QByteArray("bytes=-2") << 206 << QByteArray("89");
        // The end is cut to the last byte, so 8-100 of ten bytes gives bytes 8 and 9.
        QTest::newRow("end beyond size") << QByteArray("bytes=8-100") << 206 << QByteArray("89");
        // Ten bytes end at offset 9, so a range that starts at 10 has nothing to give.
        QTest::newRow("unsatisfiable") << QByteArray("bytes=10-") << 416 << QByteArray();
    }

    void getRanges()
    {
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QCOMPARE(put(QStringLiteral("digits"), "0123456789").status, 201);
        HeaderList headers;
        if (!range.isEmpty())
            headers.append({"Range", range});
        const Reply reply = send("GET", dav(QStringLiteral("digits")), {}, headers);
        QCOMPARE(reply.status, status);
        // A 416 is checked by its header, which states the true size so that a client can correct
        // itself.
        if (status != 416)
            QCOMPARE(reply.body, body);
        else
            QCOMPARE(reply.header("Content-Range"), QByteArray("bytes */10"));
    }

    // What a PUT's TW-Checksum leaves behind and what a GET's TW-Checksum lists.
    void transferChecksums()
    {
        const QByteArray content = "checksummed";
        const QByteArray sha1 = QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
        const QByteArray md5 = QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
        // Reads the header anew on each call, since the tests below compare it after each change.
        auto served = [this] { return send("GET", dav(QStringLiteral("c.txt"))).header("TW-Checksum"); };

        QCOMPARE(put(QStringLiteral("c.txt"), content).status, 201);
        QCOMPARE(served(), "SHA1:" + sha1);
        // A type the server does not compute is kept as the client stated it.
        QCOMPARE(put(QStringLiteral("c.txt"), content, {{"TW-Checksum", "SHA256:ABCDEF"}}).status, 204);
        // The sum was taken over as stated, without a check against the content, but its letters
        // were lowered.
        QCOMPARE(served(), QByteArray("SHA256:abcdef"));
        QVERIFY(props(QStringLiteral("c.txt")).value(QStringLiteral("tw:checksums")).contains(QLatin1String("SHA256:abcdef")));
        QCOMPARE(put(QStringLiteral("c.txt"), content, {{"TW-Checksum", "MD5:" + md5}}).status, 204);
        QCOMPARE(served(), "MD5:" + md5);
        // MD5 is one of the three types the server computes itself, so stating it adds no fourth
        // entry.
        QCOMPARE(_server->checksums(QStringLiteral("alice/c.txt")).split(' ').size(), 3);

        // Chooses both the types and their order in the header. The lower-case name has to work
        // too and comes out as SHA1.
        _server->setChecksumTypes({"ADLER32", "sha1"});
        const QList<QByteArray> several = served().split(' ');
        QCOMPARE(several.size(), 2);
        QVERIFY(several[0].startsWith("ADLER32:"));
        QCOMPARE(several[1], "SHA1:" + sha1);

        // Content changed behind the server's back drops what the client said about the old one.
        QFile file(_server->localPath(QStringLiteral("alice/c.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("changed");
        file.close();
        // MD5 is the type the client had stated for the old content, so a sum kept from then would
        // show up here as a wrong value.
        _server->setChecksumTypes({"MD5"});
        QCOMPARE(served(), "MD5:" + QCryptographicHash::hash("changed", QCryptographicHash::Md5).toHex());
    }

    // The transfer faults of a scripted reply that lets the real handler answer, set through the control endpoint.
    void transferFaults_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentRange");
        QTest::addColumn<QByteArray>("body");
        // Whether the client sees the transfer end without a network error, whatever its headers
        // claimed.
        QTest::addColumn<bool>("complete");
        // The bytes sent are the eight from offset 2, but the header claims that they start at 5:
        // 5 + 8 - 1 gives the stated end of 12.
        QTest::newRow("range start moved") << QJsonObject{{QStringLiteral("contentRangeStart"), 5}} << QByteArray("bytes=2-") << 206
                                           << QByteArray("bytes 5-12/*") << QByteArray("23456789") << true;
        QTest::newRow("range where none was asked") << QJsonObject{{QStringLiteral("contentRangeStart"), 0}} << QByteArray() << 200
                                                    << QByteArray("bytes 0-9/*") << QByteArray("0123456789") << true;
        // The client stops after the announced 4 bytes and counts the answer as whole, so the
        // missing rest does not appear as an error.
        QTest::newRow("length below the body") << QJsonObject{{QStringLiteral("contentLengthHeader"), 4}} << QByteArray() << 200
                                               << QByteArray() << QByteArray("0123") << true;
        // Ten bytes arrive where 20 were announced, which ends in a network error although all the
        // content is there.
        QTest::newRow("length beyond the body") << QJsonObject{{QStringLiteral("contentLengthHeader"), 20}} << QByteArray() << 200
                                                << QByteArray() << QByteArray("0123456789") << false;
        // Nine bytes are announced from offset 1, and the connection closes after "123".
        QTest::newRow("cut") << QJsonObject{{QStringLiteral("cutAfterBodyBytes"), 3}} << QByteArray("bytes=1-") << 206
                             << QByteArray("bytes 1-9/10") << QByteArray("123") << false;
        QTest::newRow("header on the real answer")
            << QJsonObject{{QStringLiteral("headers"), QJsonObject{{QStringLiteral("TW-Checksum"), QStringLiteral("SHA1:wrong")}}}}
            << QByteArray() << 200 << QByteArray() << QByteArray("0123456789") << true;
        // The header is named in lower case here and still has to be found and removed.
        QTest::newRow("body replaced, header removed")
            << QJsonObject{{QStringLiteral("replaceBody"), QStringLiteral("other")},
                   {QStringLiteral("removeHeaders"), QJsonArray{QStringLiteral("tw-checksum")}}}
            << QByteArray() << 200 << QByteArray() << QByteArray("other") << true;
    }

    void transferFaults()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(QByteArray, contentRange);
        QFETCH(QByteArray, body);
        QFETCH(bool, complete);
        QCOMPARE(put(QStringLiteral("f.bin"), "0123456789").status, 201);
        // Limits the fault to this one GET, so neither the PUT before it nor the POST that sets it
        // can use it up.
        fault.insert(QStringLiteral("method"), QStringLiteral("GET"));
        fault.insert(QStringLiteral("path"), QStringLiteral("/remote.php/dav/files/alice/f.bin"));
        // Sent without credentials: the control endpoint asks for no login.
        QCOMPARE(send("POST", at(QStringLiteral("/__control/script")), QJsonDocument(fault).toJson(), {}, QByteArray()).status, 204);

        if (fault.contains(QStringLiteral("cutAfterBodyBytes"))) {
            // Over a raw socket: Qt may send a cut GET again on its own and hide the cut.
            const QByteArray answer = rawExchange("GET /remote.php/dav/files/alice/f.bin HTTP/1.1\r\nHost: x\r\nAuthorization: "
                + basicAuth() + "\r\nRange: " + range + "\r\n\r\n");
            const qsizetype headerEnd = answer.indexOf("\r\n\r\n");
            QVERIFY2(headerEnd > 0, answer.constData());
            QVERIFY2(answer.startsWith(QByteArray("HTTP/1.1 " + QByteArray::number(status))), answer.constData());
            // Header names may come in any case, so the whole header is lowered first. The
            // expected range text is lower case already.
            QVERIFY2(answer.left(headerEnd).toLower().contains(QByteArray("\r\ncontent-range: " + contentRange)), answer.constData());
            // The body starts four bytes after the index, past the empty line that ends the
            // header.
            QCOMPARE(answer.mid(headerEnd + 4), body);
            QVERIFY(!complete);
        } else {
            const Reply got = send("GET", dav(QStringLiteral("f.bin")), {}, range.isEmpty() ? HeaderList() : HeaderList{{"Range", range}});
            QCOMPARE(got.status, status);
            QCOMPARE(got.header("Content-Range"), contentRange);
            QCOMPARE(got.body, body);
            QCOMPARE(got.error == QNetworkReply::NoError, complete);
            if (fault.contains(QStringLiteral("headers")))
                QCOMPARE(got.header("TW-Checksum"), QByteArray("SHA1:wrong"));
            if (fault.contains(QStringLiteral("removeHeaders")))
                QCOMPARE(got.header("TW-Checksum"), QByteArray());
            // The item's own headers stay on a lying answer.
            QCOMPARE(got.header("ETag"), '"' + _server->etag(QStringLiteral("alice/f.bin")) + '"');
        }
        // One request only: the next is answered as ever.
        QCOMPARE(send("GET", dav(QStringLiteral("f.bin"))).body, QByteArray("0123456789"));
    }

    void etagChangesBetweenRequests()
    {
        QCOMPARE(put(QStringLiteral("e.bin"), "content").status, 201);
        const QByteArray first = send("GET", dav(QStringLiteral("e.bin"))).header("ETag");
        QCOMPARE(send("GET", dav(QStringLiteral("e.bin"))).header("ETag"), first);
        ScriptedReply change;
        change.method = "GET";
        change.path = QStringLiteral("/remote.php/dav/files/alice/e.bin");
        change.changeEtag = true;
        // Two GETs draw a new etag each. The third finds no scripted reply left and has to repeat
        // the last etag, which shows that the change was stored and not just written into a
        // header.
        change.count = 2;
        _server->addScriptedReply(change);
        const QByteArray second = send("GET", dav(QStringLiteral("e.bin"))).header("ETag");
        const QByteArray third = send("GET", dav(QStringLiteral("e.bin"))).header("ETag");
        QVERIFY(second != first);
        QVERIFY(third != second);
        QCOMPARE(third, '"' + _server->etag(QStringLiteral("alice/e.bin")) + '"');
        QCOMPARE(send("GET", dav(QStringLiteral("e.bin"))).header("ETag"), third);
    }

    // A link outside WebDAV that needs no login but its cookie, listed by PROPFIND.
    void directDownloadLink()
    {
        QCOMPARE(put(QStringLiteral("d.txt"), "direct body").status, 201);
        // A link can be made only for a file the server knows; otherwise the URL returned is not
        // valid.
        QVERIFY(!_server->addDirectDownload(QStringLiteral("alice/missing.txt"), "c=1").isValid());
        const QUrl link = _server->addDirectDownload(QStringLiteral("alice/d.txt"), "tw_direct=abc");
        QCOMPARE(link.host(), QStringLiteral("127.0.0.1"));
        QVERIFY(!link.path().startsWith(QLatin1String("/remote.php")));

        QCOMPARE(send("GET", link, {}, {}, QByteArray()).status, 403);
        // Differs from the right value in its last letter, so the whole value has to be compared,
        // not just the cookie's name.
        QCOMPARE(send("GET", link, {}, {{"Cookie", "tw_direct=abd"}}, QByteArray()).status, 403);
        // The right cookie has to be found among others in the same header.
        const Reply got = send("GET", link, {}, {{"Cookie", "other=1; tw_direct=abc"}}, QByteArray());
        QCOMPARE(got.status, 200);
        QCOMPARE(got.body, QByteArray("direct body"));
        // "direct body" has its "b" at offset 7, so the range gives "body".
        const Reply ranged = send("GET", link, {}, {{"Cookie", "tw_direct=abc"}, {"Range", "bytes=7-"}}, QByteArray());
        QCOMPARE(ranged.status, 206);
        QCOMPARE(ranged.body, QByteArray("body"));
        // The link is for reading: even with the right cookie a PUT is not allowed.
        QCOMPARE(send("PUT", link, "x", {{"Cookie", "tw_direct=abc"}}, QByteArray()).status, 405);
        QUrl unknown = link;
        unknown.setPath(QStringLiteral("/direct/0000"));
        // An unknown link gets the same 403 as a wrong cookie, so the answer does not tell whether
        // a link exists.
        QCOMPARE(send("GET", unknown, {}, {{"Cookie", "tw_direct=abc"}}, QByteArray()).status, 403);

        const Props listed = props(QStringLiteral("d.txt"));
        QCOMPARE(listed.value(QStringLiteral("tw:downloadURL")), link.toString());
        QCOMPARE(listed.value(QStringLiteral("tw:dDC")), QStringLiteral("tw_direct=abc"));
        // The link belongs to the one file and is not listed for the folder above it.
        QVERIFY(!props(QString()).contains(QStringLiteral("tw:downloadURL")));
    }

    // Upload folders: created once, chunks that must follow each other, assembled by a MOVE of .file.
    void testUploadFolders()
    {
        const QUrl folder = at(QStringLiteral("/remote.php/dav/uploads/alice/7"));
        auto chunk = [&](const QString &name) { return at(QStringLiteral("/remote.php/dav/uploads/alice/7/") + name); };
        QCOMPARE(send("MKCOL", folder).status, 201);
        QCOMPARE(send("MKCOL", folder).status, 405);
        QCOMPARE(send("PUT", chunk(QStringLiteral("00001")), "abc", {{"TW-Chunk-Offset", "0"}}).status, 201);
        // The first chunk ends at 3 and this one claims to start at 5. The PUT itself is accepted;
        // the gap comes out when the MOVE puts the chunks together.
        QCOMPARE(send("PUT", chunk(QStringLiteral("00002")), "def", {{"TW-Chunk-Offset", "5"}}).status, 201);
        const QByteArray destination = dav(QStringLiteral("t.bin")).toEncoded();
        // A chunk that does not start where the one before ended is refused.
        QCOMPARE(send("MOVE", chunk(QStringLiteral(".file")), {}, {{"Destination", destination}}).status, 400);
        // The same chunk name again with the right offset takes the place of the earlier one, and
        // the refused MOVE has left the folder usable.
        QCOMPARE(send("PUT", chunk(QStringLiteral("00002")), "def", {{"TW-Chunk-Offset", "3"}}).status, 201);
        const auto listing = parseMultistatus(send("PROPFIND", folder, {}, {{"Depth", "1"}}).body);
        // The folder and its two chunks. The ".file" that the MOVE names is not listed.
        QCOMPARE(listing.size(), 3);

        QCOMPARE(put(QStringLiteral("t.bin"), "old").status, 201);
        // A target now exists, so a MOVE that must not overwrite fails, and the chunks stay for
        // the next try.
        QCOMPARE(send("MOVE", chunk(QStringLiteral(".file")), {}, {{"Destination", destination}, {"Overwrite", "F"}}).status, 412);
        const QByteArray oldEtag = _server->etag(QStringLiteral("alice/t.bin"));
        QCOMPARE(send("MOVE", chunk(QStringLiteral(".file")), {}, {{"Destination", destination}, {"If", "<x> ([\"other\"])"}}).status, 412);
        // The If header names the target's path and its present etag, so the MOVE replaces exactly
        // the version the client last saw. The total length, 3 + 3, has to agree with the chunks.
        const Reply moved = send("MOVE", chunk(QStringLiteral(".file")), {},
            {{"Destination", destination}, {"If", "</remote.php/dav/files/alice/t.bin> ([\"" + oldEtag + "\"])"},
                {"TW-Total-Length", "6"}, {"X-TW-Mtime", "1700000000"}});
        QCOMPARE(moved.status, 204);
        QCOMPARE(moved.header("TW-FileID"), _server->fileId(QStringLiteral("alice/t.bin")));
        QCOMPARE(moved.header("X-TW-MTime"), QByteArray("accepted"));
        QCOMPARE(send("GET", dav(QStringLiteral("t.bin"))).body, QByteArray("abcdef"));
        // A MOVE that succeeds takes the upload folder with it.
        QCOMPARE(_server->uploadFolderCount(), 0);
        QCOMPARE(send("PROPFIND", folder, {}, {{"Depth", "1"}}).status, 404);
    }

    // An assembled upload carries its content and the sums of it, whatever order its chunks came
    // in, whatever was cut short, listed or refused on the way.
    void testUploadFolderSums_data()
    {
        QTest::addColumn<int>("chunkSize");
        // "n": chunk n, "nx": other bytes as chunk n, "nc": chunk n cut short, "-n": delete chunk n,
        // "l": list the chunks, "m": a MOVE refused by its condition
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("inPlace"); // the chunks' file becomes the file, without a copy
        const QList<QPair<QByteArray, QStringList>> orders{
            {"in order", {"1", "2", "3"}},
            {"one sent again", {"1", "2x", "3", "2"}},
            {"the first sent again", {"1x", "1", "2", "3"}},
            {"one deleted and sent again", {"1", "2", "-2", "2", "3"}},
            {"the last deleted and sent again", {"1", "2", "3", "-3", "3"}},
            {"out of order", {"2", "1", "3"}},
            {"one cut and sent again", {"1", "2c", "2", "3"}},
            {"the first cut and sent again", {"1c", "1", "2", "3"}},
            {"listed on the way", {"1", "2", "l", "3", "l"}},
            {"a refused MOVE first", {"1", "2", "3", "m"}},
            {"a refused MOVE halfway", {"1", "m", "2", "3"}},
        };
        // Each order runs with chunks of 3 bytes and of 3 MiB, so that both very small and larger
        // bodies take the same path.
        for (const int size : {3, 3 * 1024 * 1024}) {
            // Only the plain "in order" run is expected to end without a copy. "listed on the way"
            // sends the same chunks in the same order and still expects a copy, as do the rows
            // with a refused MOVE.
            for (const auto &order : orders)
                QTest::newRow(QByteArray(order.first + " " + QByteArray::number(size)).constData())
                    << size << order.second << (order.first == "in order");
        }
    }
    void testUploadFolderSums()
    {
        QFETCH(int, chunkSize);
        QFETCH(QStringList, steps);
        QFETCH(bool, inPlace);
        // Content that can be made again from its numbers alone: byte i is (i * 31 + n * 7 + salt)
        // modulo 256. The first byte of chunk 1 is 7 with salt 0 and 8 with salt 1, so an old
        // version of a chunk left in the file would show.
        auto bytes = [chunkSize](int n, int salt) {
            QByteArray b(chunkSize, Qt::Uninitialized);
            for (int i = 0; i < chunkSize; ++i)
                b[i] = char((i * 31 + n * 7 + salt) % 256);
            return b;
        };
        const QUrl folder = at(QStringLiteral("/remote.php/dav/uploads/alice/8"));
        auto chunk = [&](int n) { return at(QStringLiteral("/remote.php/dav/uploads/alice/8/0000%1").arg(n)); };
        // Resolving a relative name swaps the last path segment, so ".../8/00000" becomes
        // ".../8/.file".
        const QUrl dotFile = chunk(0).resolved(QUrl(QStringLiteral(".file")));
        const QByteArray destination = dav(QStringLiteral("s.bin")).toEncoded();
        QCOMPARE(send("MKCOL", folder).status, 201);
        QMap<int, QByteArray> held; // chunk number -> content the server should hold
        for (const QString &step : steps) {
            if (step == QLatin1String("l")) {
                QMap<QString, QString> listed; // href -> length
                for (const auto &entry : parseMultistatus(send("PROPFIND", folder, {}, {{"Depth", "1"}}).body))
                    listed.insert(entry.first, entry.second.value(QStringLiteral("d:getcontentlength")));
                // One more than the chunks held, because the listing includes the folder itself.
                QCOMPARE(listed.size(), held.size() + 1);
                for (auto it = held.cbegin(); it != held.cend(); ++it) {
                    const QString href = folder.path() + QStringLiteral("/0000%1").arg(it.key());
                    QCOMPARE(listed.value(href), QString::number(chunkSize));
                }
                continue;
            }
            if (step == QLatin1String("m")) {
                // A refused MOVE stores nothing and leaves the upload folder as it was.
                const HeaderList refused{{"Destination", destination}, {"If", "<x> ([\"none\"])"}};
                QCOMPARE(send("MOVE", dotFile, {}, refused).status, 412);
                QCOMPARE(send("GET", dav(QStringLiteral("s.bin"))).status, 404);
                QCOMPARE(send("PROPFIND", folder, {}, {{"Depth", "0"}}).status, 207);
                continue;
            }
            // Takes the single digit after an optional minus: "-2" and "2x" both give 2.
            const int n = step.mid(step.startsWith(QLatin1Char('-')) ? 1 : 0, 1).toInt();
            if (step.startsWith(QLatin1Char('-'))) {
                QCOMPARE(send("DELETE", chunk(n)).status, 204);
                held.remove(n);
                continue;
            }
            // Chunk numbers start at 1, so chunk 3 of 3 MiB begins at 6291456. The product is
            // taken in 64 bits.
            const QByteArray offset = QByteArray::number(qint64(n - 1) * chunkSize);
            const QByteArray body = bytes(n, step.endsWith(QLatin1Char('x')) ? 1 : 0);
            if (step.endsWith(QLatin1Char('c'))) {
                // Half a chunk arrives, 1 byte of 3 in the small case. It is not added to held,
                // since a cut chunk does not count as stored.
                cutPut(chunk(n), body, chunkSize / 2, {{"TW-Chunk-Offset", offset}});
                continue;
            }
            QCOMPARE(send("PUT", chunk(n), body, {{"TW-Chunk-Offset", offset}}).status, 201);
            held.insert(n, body);
        }
        // Built with salt 0 throughout: whatever other bytes were sent on the way, the last
        // version of each chunk is this one.
        const QByteArray content = bytes(1, 0) + bytes(2, 0) + bytes(3, 0);
        // Held open, so that no file made by the MOVE can take its inode number.
        QFile runFile(_dir->path() + QStringLiteral("/plain/chunking/alice/8/.run"));
        struct stat run = {};
        // False when there is no such file at this moment, which then also counts as not in place.
        const bool hasRun = runFile.open(QIODevice::ReadOnly) && ::fstat(runFile.handle(), &run) == 0;
        const Reply moved = send("MOVE", dotFile, {},
            {{"Destination", destination}, {"TW-Total-Length", QByteArray::number(content.size())}});
        QCOMPARE(moved.status, 201);
        struct stat stored = {};
        QCOMPARE(::stat(QFile::encodeName(_server->localPath(QStringLiteral("alice/s.bin"))).constData(), &stored), 0);
        // The same device and inode number mean that the chunks' file itself was moved to the
        // target; a copy would have an inode of its own.
        QCOMPARE(hasRun && run.st_dev == stored.st_dev && run.st_ino == stored.st_ino, inPlace);
        QCOMPARE(send("GET", dav(QStringLiteral("s.bin"))).body, content);
        QCOMPARE(put(QStringLiteral("plain.bin"), content).status, 201);
        // The same content sent in a single PUT gives the sums to compare with, so the check does
        // not depend on which types the server computes.
        QCOMPARE(
            _server->checksums(QStringLiteral("alice/s.bin")), _server->checksums(QStringLiteral("alice/plain.bin")));
    }

    // Old-style chunks that name their size are stored at their place in one file as they arrive,
    // and the last one stores that file without a copy; whatever the order, the cuts or the chunks
    // sent again, the file carries its content and the sums of it.
    void testOldStyleChunkSums_data()
    {
        QTest::addColumn<int>("chunkSize");
        // "n": chunk n, "nx": other bytes as chunk n, "nc": chunk n cut short, "ns": chunk n one byte short
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("sizeHeader"); // TW-Chunk-Size on every chunk
        QTest::addColumn<bool>("inPlace"); // the chunks' file becomes the file, without a copy
        const QList<std::tuple<QByteArray, QStringList, bool>> orders{
            {"in order", {"0", "1", "2"}, true},
            {"out of order", {"2", "0", "1"}, true},
            {"the last first", {"2", "1", "0"}, true},
            {"one sent again", {"0", "1x", "1", "2"}, true},
            {"the last sent again", {"0", "2x", "2", "1"}, true},
            {"the first sent again", {"0x", "1", "0", "2"}, true},
            {"one cut and sent again", {"0", "1c", "1", "2"}, true},
            {"the first cut and sent again", {"0c", "0", "1", "2"}, true},
            {"one of the wrong size", {"0", "1s", "1", "2"}, true},
            {"without their size", {"0", "1", "2"}, false},
        };
        for (const int size : {3, 3 * 1024 * 1024}) {
            // The flag fills two columns: whether the chunks name their size, and whether the file
            // is expected to end in place. Here the order of arrival does not matter, unlike in
            // the upload folders above; the stated size alone decides.
            for (const auto &[name, steps, sizeHeader] : orders)
                QTest::newRow(QByteArray(name + " " + QByteArray::number(size)).constData())
                    << size << steps << sizeHeader << sizeHeader;
        }
    }
    void testOldStyleChunkSums()
    {
        QFETCH(int, chunkSize);
        QFETCH(QStringList, steps);
        QFETCH(bool, sizeHeader);
        QFETCH(bool, inPlace);
        auto bytes = [chunkSize](int n, int salt) {
            // Chunk 2, the last part of the file, is one byte shorter than the stated size. With
            // chunks of 3 the file has 3 + 3 + 2 = 8 bytes.
            QByteArray b(n == 2 ? chunkSize - 1 : chunkSize, Qt::Uninitialized);
            for (int i = 0; i < b.size(); ++i)
                b[i] = char((i * 31 + n * 7 + salt) % 256);
            return b;
        };
        HeaderList headers{{"TW-Chunked", "1"}};
        if (sizeHeader)
            headers.append({"TW-Chunk-Size", QByteArray::number(chunkSize)});
        // The folder is named after the target and the numbers in the chunk names, percent-encoded
        // into a single segment: "alice/o.bin#9#3".
        QFile runFile(_dir->path() + QStringLiteral("/plain/chunking/old/alice%2Fo.bin%239%233/.run"));
        struct stat run = {};
        bool hasRun = false;
        for (int i = 0; i < steps.size(); ++i) {
            const QString &step = steps.at(i);
            const int n = step.left(1).toInt();
            // The chunk's name carries the target name, a number shared by the chunks of this
            // upload, their count and the index, which starts at 0 here.
            const QString name = QStringLiteral("o.bin-chunking-9-3-%1").arg(n);
            QByteArray body = bytes(n, step.endsWith(QLatin1Char('x')) ? 1 : 0);
            if (step.endsWith(QLatin1Char('c'))) {
                cutPut(dav(name), body, body.size() / 2, headers);
                continue;
            }
            if (step.endsWith(QLatin1Char('s'))) {
                body.chop(1);
                // A chunk that is shorter than the size it states is refused, and the following
                // step sends it whole. The final part of the file is the exception, as its own
                // size is one byte less.
                QCOMPARE(put(name, body, headers).status, sizeHeader ? 400 : 201);
                continue;
            }
            // Last in order of arrival, not by number: with the steps 2, 1, 0 it is chunk 0 that
            // completes the file.
            const bool last = i == steps.size() - 1;
            if (last) // held open, so that no file made since can take its inode number
                hasRun = runFile.open(QIODevice::ReadOnly) && ::fstat(runFile.handle(), &run) == 0;
            const Reply reply = put(name, body, headers);
            QCOMPARE(reply.status, 201);
            // An etag comes only with the chunk that completes the file, since before that there
            // is no file to have one. A client can tell from it that the upload is done.
            QCOMPARE(reply.header("ETag").isEmpty(), !last);
        }
        const QByteArray content = bytes(0, 0) + bytes(1, 0) + bytes(2, 0);
        struct stat stored = {};
        QCOMPARE(::stat(QFile::encodeName(_server->localPath(QStringLiteral("alice/o.bin"))).constData(), &stored), 0);
        QCOMPARE(hasRun && run.st_dev == stored.st_dev && run.st_ino == stored.st_ino, inPlace);
        QCOMPARE(send("GET", dav(QStringLiteral("o.bin"))).body, content);
        QCOMPARE(put(QStringLiteral("plain.bin"), content).status, 201);
        QCOMPARE(
            _server->checksums(QStringLiteral("alice/o.bin")), _server->checksums(QStringLiteral("alice/plain.bin")));
        // The folder of the chunks has to be gone once the file is stored.
        QVERIFY(!QFileInfo::exists(_dir->path() + QStringLiteral("/plain/chunking/old/alice%2Fo.bin%239%233")));
    }

    // Old-style chunks are kept until the last has arrived; the user's quota holds for every write.
    void testOldStyleChunksAndQuota()
    {
        const HeaderList chunked{{"TW-Chunked", "1"}};
        // The second part arrives first. The answer is 201 without an etag, as the file is not
        // there yet.
        const Reply first = put(QStringLiteral("o.bin-chunking-9-2-1"), "cd", chunked);
        QCOMPARE(first.status, 201);
        QVERIFY(first.header("ETag").isEmpty());
        const Reply last = put(QStringLiteral("o.bin-chunking-9-2-0"), "ab", chunked);
        QCOMPARE(last.status, 201);
        QVERIFY(!last.header("ETag").isEmpty());
        // Put together by chunk number and not by arrival.
        QCOMPARE(send("GET", dav(QStringLiteral("o.bin"))).body, QByteArray("abcd"));

        // The 6 bytes of q.bin make 10 of 11, which fits; r.bin would make 15 and is refused.
        _server->setUserQuota(QStringLiteral("alice"), 11); // o.bin has 4 bytes
        QCOMPARE(put(QStringLiteral("q.bin"), "123456").status, 201);
        const Reply over = put(QStringLiteral("r.bin"), "12345");
        QCOMPARE(over.status, 507);
        QVERIFY(over.body.contains("<s:exception>Sabre\\DAV\\Exception\\InsufficientStorage</s:exception>"));
        // Replacing a file counts only what it adds.
        QCOMPARE(put(QStringLiteral("q.bin"), "1234567").status, 204);
    }

    // With asynchronous uploads on, a PUT is answered 202 and its outcome polled.
    void asyncUploads()
    {
        AsyncUploads async;
        async.enabled = true;
        // Two polls answer "started" and the third brings the outcome.
        async.pendingPolls = 2;
        _server->setAsyncUploads(async);
        const Reply accepted = put(QStringLiteral("a.bin"), "async body");
        QCOMPARE(accepted.status, 202);
        const QByteArray location = accepted.header("TW-JobStatus-Location");
        QVERIFY(location.startsWith("/remote.php/dav/job-status/alice/"));
        // Returns the job's JSON, or an object with just "http" for a status other than 200, so
        // one helper serves both the outcomes and the refusals.
        auto poll = [this](const QByteArray &path, const QByteArray &authorization = "default") {
            const Reply reply = send("GET", at(QString::fromUtf8(path)), {}, {}, authorization);
            return reply.status == 200 ? QJsonDocument::fromJson(reply.body).object() : QJsonObject{{QStringLiteral("http"), reply.status}};
        };
        QCOMPARE(poll(location).value(QStringLiteral("status")).toString(), QStringLiteral("started"));
        QCOMPARE(poll(location).value(QStringLiteral("status")).toString(), QStringLiteral("started"));
        const QJsonObject finished = poll(location);
        QCOMPARE(finished.value(QStringLiteral("status")).toString(), QStringLiteral("finished"));
        QCOMPARE(finished.value(QStringLiteral("fileId")).toString().toUtf8(), _server->fileId(QStringLiteral("alice/a.bin")));
        QCOMPARE(finished.value(QStringLiteral("ETag")).toString().toUtf8(), '"' + _server->etag(QStringLiteral("alice/a.bin")) + '"');
        // The outcome can be read again and stays the same.
        QCOMPARE(poll(location), finished);
        QCOMPARE(send("GET", dav(QStringLiteral("a.bin"))).body, QByteArray("async body"));

        _server->addUser(QStringLiteral("bob"), QStringLiteral("pw"));
        _nam = std::make_unique<QNetworkAccessManager>(); // without alice's session cookie
        // Another user's job looks like one that does not exist, 404 and not 403.
        QCOMPARE(poll(location, "Basic " + QByteArray("bob:pw").toBase64()).value(QStringLiteral("http")).toInt(), 404);
        _nam = std::make_unique<QNetworkAccessManager>();
        QCOMPARE(poll(location, QByteArray()).value(QStringLiteral("http")).toInt(), 401);
        QCOMPARE(poll("/remote.php/dav/job-status/alice/999").value(QStringLiteral("http")).toInt(), 404);

        // The same settings sent as JSON through the control endpoint. With no pending polls, the
        // first poll already has the outcome.
        const QJsonObject failing{{QStringLiteral("enabled"), true}, {QStringLiteral("pendingPolls"), 0},
            {QStringLiteral("finalStatus"), QStringLiteral("error")}, {QStringLiteral("errorCode"), 403},
            {QStringLiteral("errorMessage"), QStringLiteral("Virus detected")}};
        QCOMPARE(send("PUT", at(QStringLiteral("/__control/async-uploads")), QJsonDocument(failing).toJson(), {}, QByteArray()).status, 204);
        // The PUT is accepted like any other, and the failure comes only with the poll.
        const QJsonObject failed = poll(put(QStringLiteral("b.bin"), "x").header("TW-JobStatus-Location"));
        QCOMPARE(failed.value(QStringLiteral("status")).toString(), QStringLiteral("error"));
        QCOMPARE(failed.value(QStringLiteral("errorCode")).toInt(), 403);
        QCOMPARE(failed.value(QStringLiteral("errorMessage")).toString(), QStringLiteral("Virus detected"));

        // Default settings switch asynchronous answers off again.
        _server->setAsyncUploads({});
        QCOMPARE(put(QStringLiteral("c.bin"), "sync").status, 201);
    }

    void collectionsAndDelete()
    {
        QCOMPARE(send("MKCOL", dav(QStringLiteral("d"))).status, 201);
        QCOMPARE(send("MKCOL", dav(QStringLiteral("d"))).status, 405);
        // MKCOL makes one level; without the parent x it is a conflict.
        QCOMPARE(send("MKCOL", dav(QStringLiteral("x/y"))).status, 409);
        QCOMPARE(put(QStringLiteral("d/f"), "12345").status, 201);
        const Reply head = send("HEAD", dav(QStringLiteral("d/f")));
        QCOMPARE(head.status, 200);
        // The length a GET would have, stated without sending the body.
        QCOMPARE(head.header("Content-Length"), QByteArray("5"));
        QVERIFY(head.body.isEmpty());
        QCOMPARE(send("DELETE", dav(QStringLiteral("d"))).status, 204);
        // Deleting the folder took the file inside it along.
        QCOMPARE(send("GET", dav(QStringLiteral("d/f"))).status, 404);
        QCOMPARE(send("DELETE", dav(QStringLiteral("d"))).status, 404);
        // The user's root folder itself cannot be deleted.
        QCOMPARE(send("DELETE", dav()).status, 403);
    }

    void moveKeepsFileId_data()
    {
        QTest::addColumn<QByteArray>("overwrite");
        QTest::addColumn<bool>("targetExists");
        QTest::addColumn<int>("status");
        // No Overwrite header is sent for an empty value, and an unused target name needs none.
        QTest::newRow("new target") << QByteArray() << false << 201;
        QTest::newRow("overwrite") << QByteArray("T") << true << 204;
        QTest::newRow("no overwrite") << QByteArray("F") << true << 412;
    }

    void moveKeepsFileId()
    {
        QFETCH(QByteArray, overwrite);
        QFETCH(bool, targetExists);
        QFETCH(int, status);
        QCOMPARE(send("MKCOL", dav(QStringLiteral("dir"))).status, 201);
        QCOMPARE(put(QStringLiteral("dir/inner.txt"), "inner").status, 201);
        if (targetExists)
            QCOMPARE(send("MKCOL", dav(QStringLiteral("moved"))).status, 201);
        // Read before the MOVE, because afterwards the old paths have no id.
        const QByteArray dirId = _server->fileId(QStringLiteral("alice/dir"));
        const QByteArray innerId = _server->fileId(QStringLiteral("alice/dir/inner.txt"));
        HeaderList headers{{"Destination", dav(QStringLiteral("moved")).toEncoded()}};
        if (!overwrite.isEmpty())
            headers.append({"Overwrite", overwrite});
        const Reply reply = send("MOVE", dav(QStringLiteral("dir")), {}, headers);
        QCOMPARE(reply.status, status);
        // The refused MOVE must leave the source where it was, with its id. Nothing was moved, so
        // the checks below do not apply.
        if (status == 412) {
            QCOMPARE(_server->fileId(QStringLiteral("alice/dir")), dirId);
            return;
        }
        QCOMPARE(reply.header("TW-FileID"), dirId);
        // When a target was overwritten, the name takes on the id of the folder moved there and
        // not that of the folder it replaced. A client follows ids to recognise a move.
        QCOMPARE(_server->fileId(QStringLiteral("alice/moved")), dirId);
        QCOMPARE(_server->fileId(QStringLiteral("alice/moved/inner.txt")), innerId);
        QVERIFY(_server->fileId(QStringLiteral("alice/dir")).isEmpty());

        // A copy is a new item.
        const Reply copy = send("COPY", dav(QStringLiteral("moved/inner.txt")), {}, {{"Destination", dav(QStringLiteral("copy.txt")).toEncoded()}});
        QCOMPARE(copy.status, 201);
        QVERIFY(_server->fileId(QStringLiteral("alice/copy.txt")) != innerId);
        QCOMPARE(send("GET", dav(QStringLiteral("copy.txt"))).body, QByteArray("inner"));
    }

    void proppatchStoresProperties()
    {
        QCOMPARE(put(QStringLiteral("p.txt"), "x").status, 201);
        const QByteArray body = "<?xml version=\"1.0\" ?>\n"
    "<d:propertyupdate xmlns:d=\"DAV:\">\n"
    "  <d:set><d:prop>\n"
    "    <favorite xmlns=\"http://tarnwick.org/ns\">1</favorite>\n"
    "    <note xmlns=\"urn:example\">a &amp; b</note>\n"
    "  </d:prop></d:set>\n"
    "</d:propertyupdate>\n";
        QCOMPARE(send("PROPPATCH", dav(QStringLiteral("p.txt")), body).status, 207);
        // Asks by namespace for the same two properties, without the prefixes of the general
        // request body.
        const QByteArray ask = "<d:propfind xmlns:d=\"DAV:\"><d:prop><favorite xmlns=\"http://tarnwick.org/ns\"/><note xmlns=\"urn:example\"/></d:prop></d:propfind>";
        const Reply reply = send("PROPFIND", dav(QStringLiteral("p.txt")), ask, {{"Depth", "0"}});
        // value(0) gives an empty pair when the listing could not be parsed, so the comparisons
        // fail without reading past the end.
        const Props got = parseMultistatus(reply.body).value(0).second;
        QCOMPARE(got.value(QStringLiteral("tw:favorite")), QStringLiteral("1"));
        // The stored text was escaped in the XML both ways and has to come back as plain "a & b".
        QCOMPARE(got.value(QStringLiteral("urn:example:note")), QStringLiteral("a & b"));

        // A protected property fails the whole update.
        const QByteArray protectedBody = "<d:propertyupdate xmlns:d=\"DAV:\"><d:set><d:prop><d:getetag>x</d:getetag><other xmlns=\"urn:example\">1</other></d:prop></d:set></d:propertyupdate>";
        const Reply refused = send("PROPPATCH", dav(QStringLiteral("p.txt")), protectedBody);
        // The multistatus itself is 207 although nothing was set: the protected property gets 403,
        // and the other one in the same request gets 424 because it depended on it.
        QCOMPARE(refused.status, 207);
        QVERIFY(refused.body.contains("403 Forbidden"));
        QVERIFY(refused.body.contains("424 Failed Dependency"));
    }

    void restartKeepsTree_data()
    {
        QTest::addColumn<bool>("earlierMetadata");
        QTest::newRow("same version") << false;
        // Metadata written before folders kept their sizes: they held 0 or a stale sum.
        QTest::newRow("folder sizes not yet kept") << true;
    }

    void restartKeepsTree()
    {
        QFETCH(bool, earlierMetadata);
        QCOMPARE(send("MKCOL", dav(QStringLiteral("kept"))).status, 201);
        QCOMPARE(put(QStringLiteral("kept/file"), "content").status, 201);
        QCOMPARE(put(QStringLiteral("top"), "12").status, 201);
        _server->setDataFingerprint("fp1");
        // The root, a folder, a file inside it and a file beside it, so that each level of the
        // tree is compared.
        const QStringList paths{QStringLiteral("alice"), QStringLiteral("alice/kept"), QStringLiteral("alice/kept/file"), QStringLiteral("alice/top")};
        QList<QByteArray> ids, etags;
        for (const QString &path : paths) {
            ids.append(_server->fileId(path));
            etags.append(_server->etag(path));
        }
        // The server has to be gone before the database is opened by hand below, and before a
        // second one starts on the same directory.
        _nam.reset();
        _server.reset();
        if (earlierMetadata) {
            sqlite3 *db = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(_dir->filePath(QStringLiteral("plain/metadata.sqlite"))).constData(), &db), SQLITE_OK);
            // Puts the metadata back to an earlier form: folder sizes at 0, one of them at a stale
            // 99, and neither the schema entry nor the index. The server then has to work the
            // sizes out again when it starts.
            QCOMPARE(sqlite3_exec(db, "UPDATE items SET size = 0 WHERE isdir = 1; UPDATE items SET size = 99 WHERE path = 'alice/kept'; "
                                      "DELETE FROM meta WHERE key = 'schema'; DROP INDEX items_parent;", nullptr, nullptr, nullptr),
                SQLITE_OK);
            sqlite3_close(db);
        }
        // makeServer gives a plain server the same directory as before, so this one starts on the
        // kept tree.
        _server = makeServer();
        QVERIFY(_server->start());
        _nam = std::make_unique<QNetworkAccessManager>();
        for (int i = 0; i < paths.size(); ++i) {
            // Ids and etags have to be the very same, or a client would take each item for a new
            // or a changed one.
            QCOMPARE(_server->fileId(paths[i]), ids[i]);
            QCOMPARE(_server->etag(paths[i]), etags[i]);
        }
        QCOMPARE(_server->dataFingerprint(), QByteArray("fp1"));
        QCOMPARE(send("GET", dav(QStringLiteral("kept/file"))).body, QByteArray("content"));
        // Seven bytes of "content" below kept and two of "12" beside it, not the 0 or 99 written
        // into the database.
        QCOMPARE(folderSize({}), QStringLiteral("9"));
        QCOMPARE(folderSize(QStringLiteral("kept")), QStringLiteral("7"));
        QCOMPARE(propfind({}, "1").size(), 3);
    }

    // A change made while requests wait lands before a request sent meanwhile: the MOVE meets the
    // file put at its target and is refused, instead of landing unseen before it and being replaced.
    void changesWhileRequestsWaitComeFirst()
    {
        QCOMPARE(put(QStringLiteral("a.txt"), "apple").status, 201);
        QCOMPARE(put(QStringLiteral("x"), "xylophone").status, 201);
        QNetworkReply *reply = nullptr;
        // The function runs while the server holds requests back. The MOVE is sent inside it but
        // can be answered only after it returns.
        _server->whileRequestsWait([&] {
            QNetworkRequest request(dav(QStringLiteral("a.txt")));
            request.setRawHeader("Authorization", basicAuth());
            request.setRawHeader("Destination", dav(QStringLiteral("A.txt")).toEncoded());
            request.setRawHeader("Overwrite", "F");
            reply = _nam->sendCustomRequest(request, "MOVE");
            // Runs the event loop, so the request really leaves the client and has the time to
            // reach the server.
            QTest::qWait(300);
            QVERIFY(!reply->isFinished());
            QVERIFY(QFile::exists(_server->localPath(QStringLiteral("alice/a.txt"))));
            // The rename made through the server object succeeds during the hold, so A.txt exists
            // by the time the waiting MOVE is handled and "Overwrite: F" refuses it.
            QVERIFY(_server->move(QStringLiteral("alice/x"), QStringLiteral("alice/A.txt")));
        });
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // The reply may have ended before the spy was made, and then no further signal would come.
        QVERIFY(reply->isFinished() || finished.wait(20000));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 412);
        reply->deleteLater();
        QCOMPARE(send("GET", dav(QStringLiteral("a.txt"))).body, QByteArray("apple"));
        QCOMPARE(send("GET", dav(QStringLiteral("A.txt"))).body, QByteArray("xylophone"));
    }

    void folderSizesFollowChanges()
    {
        QCOMPARE(send("MKCOL", dav(QStringLiteral("a"))).status, 201);
        QCOMPARE(send("MKCOL", dav(QStringLiteral("a/b"))).status, 201);
        QCOMPARE(put(QStringLiteral("a/b/f1"), QByteArray(10, 'x')).status, 201);
        QCOMPARE(put(QStringLiteral("a/f2"), QByteArray(5, 'x')).status, 201);
        QCOMPARE(put(QStringLiteral("top"), QByteArray(3, 'x')).status, 201);
        // Joins the folder sizes into one line, so a failed comparison shows all of them at once.
        // An empty name in the list is the root.
        auto sizes = [this](const QStringList &folders) {
            QStringList out;
            for (const QString &folder : folders)
                out.append(folderSize(folder));
            return out.join(QLatin1Char(' '));
        };
        // 10 + 5 + 3 for the root, 10 + 5 for a, and 10 for a/b.
        QCOMPARE(sizes({{}, QStringLiteral("a"), QStringLiteral("a/b")}), QStringLiteral("18 15 10"));

        QCOMPARE(put(QStringLiteral("a/b/f1"), QByteArray(4, 'x')).status, 204);
        // The file shrank from 10 to 4 bytes, and each folder above it loses the same 6.
        QCOMPARE(sizes({{}, QStringLiteral("a"), QStringLiteral("a/b")}), QStringLiteral("12 9 4"));
        QCOMPARE(send("MOVE", dav(QStringLiteral("a/b")), {}, {{"Destination", dav(QStringLiteral("c")).toEncoded()}}).status, 201);
        // The 4 bytes leave a and arrive in c; the root above both keeps its 12.
        QCOMPARE(sizes({{}, QStringLiteral("a"), QStringLiteral("c")}), QStringLiteral("12 5 4"));
        QCOMPARE(send("COPY", dav(QStringLiteral("c")), {}, {{"Destination", dav(QStringLiteral("a/c2")).toEncoded()}}).status, 201);
        // The copy adds its 4 bytes to a and to the root.
        QCOMPARE(sizes({{}, QStringLiteral("a"), QStringLiteral("a/c2"), QStringLiteral("c")}), QStringLiteral("16 9 4 4"));
        QCOMPARE(send("DELETE", dav(QStringLiteral("a"))).status, 204);
        // Deleting a takes its 5 bytes and the 4 of the copy, so 16 falls to 7.
        QCOMPARE(sizes({{}, QStringLiteral("c")}), QStringLiteral("7 4"));

        // Behind the server's back: counted once the server looks at the folder.
        const QString added = _server->localPath(QStringLiteral("alice/c/added"));
        QVERIFY(TestFiles::writeFile(added, QByteArray(100, 'y')));
        // The folder, f1 and the added file. This listing is what makes the server look at the
        // folder, so it has to come before the sizes are compared.
        QCOMPARE(propfind(QStringLiteral("c"), "1").size(), 3);
        QCOMPARE(sizes({{}, QStringLiteral("c")}), QStringLiteral("107 104"));
        QVERIFY(QFile::remove(added));
        QCOMPARE(propfind(QStringLiteral("c"), "1").size(), 2);
        QCOMPARE(sizes({{}, QStringLiteral("c")}), QStringLiteral("7 4"));

        // A file asked for before the folders above it were ever listed still counts in them.
        QVERIFY(TestFiles::writeFile(_server->localPath(QStringLiteral("alice/d/e/x")), "1234567"));
        QCOMPARE(send("GET", dav(QStringLiteral("d/e/x"))).body, QByteArray("1234567"));
        // The 7 bytes count in d/e, in d and, on top of the 7 it already had, in the root.
        QCOMPARE(sizes({{}, QStringLiteral("d"), QStringLiteral("d/e")}), QStringLiteral("14 7 7"));
    }

    void metadataControls()
    {
        QCOMPARE(send("MKCOL", dav(QStringLiteral("m"))).status, 201);
        QVERIFY(_server->setEtag(QStringLiteral("alice/m"), "forced"));
        QVERIFY(_server->setPermissions(QStringLiteral("alice/m"), "RSMDNVCK"));
        QVERIFY(_server->setShareTypes(QStringLiteral("alice/m"), {0, 3}));
        QVERIFY(_server->setMountRoot(QStringLiteral("alice/m"), true));
        _server->setDataFingerprint("fingerprint-2");
        // The setters report an unknown item by returning false, and so they do for a path with
        // "..".
        QVERIFY(!_server->setEtag(QStringLiteral("alice/missing"), "x"));
        QVERIFY(!_server->setEtag(QStringLiteral("alice/../etc"), "x"));

        const auto listing = propfind({}, "1");
        QCOMPARE(listing.size(), 2);
        QCOMPARE(listing[0].second.value(QStringLiteral("tw:data-fingerprint")), QStringLiteral("fingerprint-2"));
        const Props m = listing[1].second;
        // Set without quotes and listed with them.
        QCOMPARE(m.value(QStringLiteral("d:getetag")), QStringLiteral("\"forced\""));
        QCOMPARE(m.value(QStringLiteral("tw:permissions")), QStringLiteral("RSMDNVCK"));
        // innerText writes the nested elements without prefix or namespace, which gives this form.
        QCOMPARE(m.value(QStringLiteral("tw:share-types")), QStringLiteral("<share-type>0</share-type><share-type>3</share-type>"));
        QCOMPARE(m.value(QStringLiteral("qm:is-mount-root")), QStringLiteral("true"));
    }

    void largeBodiesStream()
    {
        // 24 MiB, above every in-memory limit of the server.
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        for (int i = 0; i < block.size(); ++i)
            block[i] = char(i * 7 + i / 1024);
        QFile source(_dir->filePath(QStringLiteral("big.bin")));
        QVERIFY(source.open(QIODevice::WriteOnly));
        QCryptographicHash hash(QCryptographicHash::Sha1);
        for (int i = 0; i < 24; ++i) {
            // Gives each of the 24 blocks a different first byte, so blocks stored in the wrong
            // order would change the sum.
            block[0] = char(i);
            source.write(block);
            hash.addData(block);
        }
        source.close();
        QVERIFY(source.open(QIODevice::ReadOnly));
        QNetworkRequest request(dav(QStringLiteral("big.bin")));
        request.setRawHeader("Authorization", basicAuth());
        request.setRawHeader("TW-Checksum", "SHA1:" + hash.result().toHex());
        // The manager reads the body from the file while it sends, so source has to stay open
        // until the upload has finished.
        QNetworkReply *upload = _nam->put(request, &source);
        QSignalSpy uploaded(upload, &QNetworkReply::finished);
        QVERIFY(uploaded.wait(60000));
        QCOMPARE(upload->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
        delete upload;
        QCOMPARE(QFileInfo(_server->localPath(QStringLiteral("alice/big.bin"))).size(), 24 * 1024 * 1024);

        const Reply download = send("GET", dav(QStringLiteral("big.bin")));
        QCOMPARE(download.body.size(), 24 * 1024 * 1024);
        QCOMPARE(QCryptographicHash::hash(download.body, QCryptographicHash::Sha1), hash.result());
        // All three sums, taken while the body streamed in.
        quint32 a = 1, b = 0;
        // Adler-32 worked out by hand: a starts at 1 and adds up the bytes, b adds up the values
        // of a, both modulo 65521. The result has b in its upper and a in its lower 16 bits,
        // written as 8 hex digits.
        for (const char c : std::as_const(download.body)) {
            a = (a + quint8(c)) % 65521;
            b = (b + a) % 65521;
        }
        const QString expected = QLatin1String("<checksum>SHA1:") + QString::fromLatin1(hash.result().toHex()) + QLatin1String(" MD5:")
            + QString::fromLatin1(QCryptographicHash::hash(download.body, QCryptographicHash::Md5).toHex()) + QLatin1String(" ADLER32:")
            + QStringLiteral("%1").arg(b << 16 | a, 8, 16, QLatin1Char('0')) + QLatin1String("</checksum>");
        QCOMPARE(props(QStringLiteral("big.bin")).value(QStringLiteral("tw:checksums")), expected);
    }

    void requestsDoNotWaitForAnUpload()
    {
        QTcpSocket upload;
        upload.connectToHost(QStringLiteral("127.0.0.1"), _server->port());
        QVERIFY(upload.waitForConnected(5000));
        // Announces 20 bytes and sends 10, which leaves the request open.
        upload.write("PUT /remote.php/dav/files/alice/slow.bin HTTP/1.1\r\nHost: x\r\nAuthorization: " + basicAuth()
            + "\r\nContent-Length: 20\r\n\r\n0123456789");
        QVERIFY(upload.waitForBytesWritten(5000));
        // While the body is open, other requests are answered.
        QCOMPARE(send("GET", at(QStringLiteral("/status.php"))).status, 200);
        // The root alone: a file whose upload has not finished is not listed.
        QCOMPARE(propfind({}, "1").size(), 1);
        QCOMPARE(put(QStringLiteral("other.txt"), "other").status, 201);
        // The remaining 10 bytes complete the body, and the answer comes at once.
        upload.write("abcdefghij");
        QVERIFY(upload.waitForReadyRead(5000));
        QVERIFY(upload.readAll().startsWith("HTTP/1.1 201"));
        QCOMPARE(send("GET", dav(QStringLiteral("slow.bin"))).body, QByteArray("0123456789abcdefghij"));
    }

    // A body sent in three parts with pauses between them: three points, the bytes so far at each.
    void bodyTimeline()
    {
        // Leaves the log empty, so the single entry read later is this upload.
        _server->clearRequests();
        QTcpSocket upload;
        upload.connectToHost(QStringLiteral("127.0.0.1"), _server->port());
        QVERIFY(upload.waitForConnected(5000));
        upload.write("PUT /remote.php/dav/files/alice/parts.bin HTTP/1.1\r\nHost: x\r\nAuthorization: " + basicAuth()
            + "\r\nContent-Length: 30\r\n\r\n0123456789");
        for (const char *part : {"abcdefghij", "klmnopqrst"}) {
            // The part before has to be handed to the network before the pause starts; otherwise
            // two parts could go out together and show as one point.
            QVERIFY(upload.waitForBytesWritten(5000));
            QTest::qWait(150);
            upload.write(part);
        }
        QVERIFY(upload.waitForReadyRead(5000));
        QVERIFY(upload.readAll().startsWith("HTTP/1.1 201"));
        const QList<LoggedRequest> log = _server->requests();
        QCOMPARE(log.size(), 1);
        const QList<QPair<qint64, qint64>> timeline = log[0].bodyTimeline;
        QCOMPARE(timeline.size(), 3);
        // The second number counts all bytes so far: 10, 20 and 30.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(timeline[i].second, qint64(10 * (i + 1)));
        // The pauses last 150 ms; 100 leaves room for delays on the way.
        QVERIFY(timeline[1].first - timeline[0].first >= 100);
        QVERIFY(timeline[2].first - timeline[1].first >= 100);
    }

    void connectionsBeyondTheLimitGet503()
    {
        ConnectionLimits limits;
        limits.maxConnections = 2;
        // A server of its own, since _server was started with the default limits.
        auto server = makeServer(false, limits);
        QVERIFY(server->start());
        // Two connections that hold their workers.
        QTcpSocket first, second;
        for (QTcpSocket *socket : {&first, &second}) {
            socket->connectToHost(QStringLiteral("127.0.0.1"), server->port());
            QVERIFY(socket->waitForConnected(5000));
            // The empty line that ends a header is left out, so the server keeps waiting and the
            // worker stays taken.
            socket->write("GET /status.php HTTP/1.1\r\nHost: x\r\n"); // never finished
            QVERIFY(socket->waitForBytesWritten(5000));
        }
        const QByteArray refused = rawExchange("GET /status.php HTTP/1.1\r\nHost: x\r\n\r\n", server->port());
        // With both places taken, the third connection gets an answer and is not left waiting.
        QVERIFY2(refused.startsWith("HTTP/1.1 503"), refused.constData());
        QVERIFY(refused.contains("Retry-After: 1"));
        // Once those go away, the workers serve again.
        first.abort();
        second.abort();
        QByteArray served;
        QElapsedTimer timer;
        timer.start();
        // The server may notice the closed connections a little later, so a 503 is taken as a
        // reason to try again for up to 5 seconds.
        while (!served.startsWith("HTTP/1.1 200") && timer.elapsed() < 5000)
            served = rawExchange("GET /status.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", server->port());
        QVERIFY2(served.startsWith("HTTP/1.1 200"), served.constData());
    }

    void stalledConnectionsAreClosed_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QByteArray>("trickle"); // sent every 50 ms after that
        QTest::newRow("silent") << false << QByteArray() << QByteArray();
        QTest::newRow("idle after a request") << false << QByteArray("GET /status.php HTTP/1.1\r\nHost: x\r\n\r\n") << QByteArray();
        // A header line every 50 ms means the connection is never idle for 300 ms, so it has to be
        // the limit on the whole header that closes it.
        QTest::newRow("trickled header") << false << QByteArray("GET /status.php HTTP/1.1\r\n") << QByteArray("X-A: b\r\n");
        // 3 of the 100 announced bytes arrive and then nothing more.
        QTest::newRow("stalled body") << false
                                      << QByteArray("PUT /remote.php/dav/files/alice/stalled HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc")
                                      << QByteArray();
        // The TCP connection is made, but no handshake follows.
        QTest::newRow("silent TLS handshake") << true << QByteArray() << QByteArray();
    }

    void stalledConnectionsAreClosed()
    {
        QFETCH(bool, tls);
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, trickle);
        auto server = makeServer(tls, shortLimits());
        QVERIFY(server->start());
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), server->port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write(sent);
        QElapsedTimer timer;
        timer.start();
        // Closed by the server well before the minute the defaults allow.
        while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 5000) {
            if (!trickle.isEmpty())
                socket.write(trickle);
            // Waits for the close and at the same time sets the pace of the trickle.
            socket.waitForDisconnected(50);
        }
        QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);
        // The part of the body that arrived must not have become a file.
        QVERIFY(server->fileId(QStringLiteral("alice/stalled")).isEmpty());
        // rawExchange speaks plain HTTP, so the check that the server still answers is left out
        // for TLS.
        if (!tls) {
            const QByteArray served = rawExchange("GET /status.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", server->port());
            QVERIFY2(served.startsWith("HTTP/1.1 200"), served.constData());
        }
    }

    void transferEncodingWithoutChunked_data()
    {
        QTest::addColumn<QByteArray>("coding");
        // In the three rows chunked is not the last coding, so nothing in the message tells where
        // the body ends.
        QTest::newRow("gzip") << QByteArray("gzip");
        QTest::newRow("chunked, then gzip") << QByteArray("chunked, gzip");
        QTest::newRow("identity") << QByteArray("identity");
    }

    void transferEncodingWithoutChunked()
    {
        QFETCH(QByteArray, coding);
        // The body's end is unknown: its bytes (here a second request) must not be read as a request.
        const QByteArray answer = rawExchange("PUT /remote.php/dav/files/alice/te.txt HTTP/1.1\r\nHost: x\r\nAuthorization: " + basicAuth()
            + "\r\nTransfer-Encoding: " + coding + "\r\n\r\nGET /status.php HTTP/1.1\r\nHost: x\r\n\r\n");
        QVERIFY2(answer.startsWith("HTTP/1.1 400"), answer.constData());
        // A second status line would mean that the bytes after the header had been answered as a
        // request of their own.
        QCOMPARE(answer.count("HTTP/1.1 "), 1);
        QVERIFY(answer.contains("Connection: close"));
        QVERIFY(_server->fileId(QStringLiteral("alice/te.txt")).isEmpty());
    }

    void chunkedAndKeepAlive()
    {
        const QByteArray auth = "Authorization: " + basicAuth() + "\r\n";
        // The body comes in two chunks, 5 bytes of "hello" and 6 of " world", ended by a chunk of
        // size 0. The GET follows in the same write, so the server has to find the exact end of
        // the body to read it.
        const QByteArray answer = rawExchange("PUT /remote.php/dav/files/alice/chunked.txt HTTP/1.1\r\nHost: x\r\n" + auth
            + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"
              "GET /remote.php/dav/files/alice/chunked.txt HTTP/1.1\r\nHost: x\r\n"
            + auth + "Connection: close\r\n\r\n");
        QVERIFY2(answer.startsWith("HTTP/1.1 201"), answer.constData());
        QVERIFY2(answer.contains("HTTP/1.1 200") && answer.endsWith("hello world"), answer.constData());

        // With no method and no status set, the reply matches by path and lets the real handler
        // answer, here with a chunked body.
        ScriptedReply chunkedReply;
        chunkedReply.path = QStringLiteral("/status.php");
        chunkedReply.chunked = true;
        _server->addScriptedReply(chunkedReply);
        const QByteArray chunked = rawExchange("GET /status.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        QVERIFY2(chunked.contains("Transfer-Encoding: chunked"), chunked.constData());
        QCOMPARE(send("GET", at(QStringLiteral("/status.php"))).status, 200);
    }

    void badInput_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("dot-dot") << QByteArray("GET /remote.php/dav/files/alice/../../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n");
        QTest::newRow("encoded dot-dot") << QByteArray("GET /remote.php/dav/files/alice/%2e%2e/x HTTP/1.1\r\nHost: x\r\n\r\n");
        // A fragment does not belong in a request. Cutting it off would make this a DELETE of "a",
        // so it is refused.
        QTest::newRow("fragment") << QByteArray("DELETE /remote.php/dav/files/alice/a#b HTTP/1.1\r\nHost: x\r\n\r\n");
        QTest::newRow("malformed request line") << QByteArray("GET\r\n\r\n");
        QTest::newRow("bad version") << QByteArray("GET / HTTP/x.y\r\n\r\n");
        // A single header line of 64 KiB.
        QTest::newRow("oversized header") << "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + QByteArray(64 * 1024, 'a') + "\r\n\r\n";
    }

    void badInput()
    {
        QFETCH(QByteArray, request);
        const QByteArray answer = rawExchange(request);
        QVERIFY2(answer.startsWith("HTTP/1.1 400"), answer.left(200).constData());
        // The refusal concerns that one connection; the server goes on serving others.
        QCOMPARE(send("GET", at(QStringLiteral("/status.php"))).status, 200);
    }

    void scriptedReplies()
    {
        ScriptedReply unavailable;
        unavailable.method = "GET";
        unavailable.path = QStringLiteral("/status.php");
        // Two requests get the scripted 503, and the third is answered by the real handler again.
        unavailable.count = 2;
        unavailable.status = 503;
        unavailable.headers = {{"Retry-After", "1"}};
        unavailable.body = "busy";
        _server->addScriptedReply(unavailable);
        for (int i = 0; i < 2; ++i) {
            const Reply reply = send("GET", at(QStringLiteral("/status.php")));
            QCOMPARE(reply.status, 503);
            QCOMPARE(reply.header("Retry-After"), QByteArray("1"));
            QCOMPARE(reply.body, QByteArray("busy"));
        }
        QCOMPARE(send("GET", at(QStringLiteral("/status.php"))).status, 200);

        ScriptedReply anyDav;
        // The star matches any rest of the path, deeper folders included. "deep/x" gets the
        // scripted 507 and not the 409 that its missing parent would cause.
        anyDav.path = QStringLiteral("/remote.php/dav/files/alice/*");
        anyDav.status = 507;
        _server->addScriptedReply(anyDav);
        QCOMPARE(put(QStringLiteral("deep/x"), "x").status, 507);
        // Without a count the reply serves one request, so this PUT is a real one.
        QCOMPARE(put(QStringLiteral("x"), "x").status, 201);
    }

    void delay()
    {
        ScriptedReply slow;
        slow.path = QStringLiteral("/status.php");
        slow.delayMs = 300;
        _server->addScriptedReply(slow);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(send("GET", at(QStringLiteral("/status.php"))).status, 200);
        // Somewhat below the 300 ms asked for, to allow for the precision of the timers.
        QVERIFY(timer.elapsed() >= 250);
    }

    // A delay on a PUT that the real handler answers holds an upload, and with it a sync run, after the file is stored.
    void delayedPut()
    {
        ScriptedReply slow;
        slow.method = "PUT";
        // Both file names below match, so the quick second upload shows that the delay was used up
        // and not that it missed its path.
        slow.path = QStringLiteral("/remote.php/dav/files/alice/held-*");
        slow.delayMs = 400;
        _server->addScriptedReply(slow);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(put(QStringLiteral("held-a.txt"), "a").status, 201);
        QVERIFY(timer.elapsed() >= 350);
        QCOMPARE(send("GET", dav(QStringLiteral("held-a.txt"))).body, QByteArray("a"));
        // Once: the next upload is answered at once.
        timer.restart();
        QCOMPARE(put(QStringLiteral("held-b.txt"), "b").status, 201);
        QVERIFY(timer.elapsed() < 350);
    }

    void cutConnection()
    {
        QCOMPARE(put(QStringLiteral("cut.bin"), QByteArray(100000, 'c')).status, 201);
        ScriptedReply cut;
        cut.method = "GET";
        cut.path = QStringLiteral("/remote.php/dav/files/alice/cut.bin");
        cut.cutAfterBodyBytes = 1000;
        _server->addScriptedReply(cut);
        const Reply reply = send("GET", dav(QStringLiteral("cut.bin")));
        QVERIFY(reply.error != QNetworkReply::NoError);
        // The client may have taken in fewer bytes than were sent before the cut, so this is an
        // upper bound.
        QVERIFY(reply.body.size() <= 1000);

        ScriptedReply cutUpload;
        cutUpload.method = "PUT";
        cutUpload.path = QStringLiteral("/remote.php/dav/files/alice/upload.bin");
        // The server closes after 5000 of the 200000 body bytes, and nothing of the file may be
        // stored.
        cutUpload.cutRequestAfterBytes = 5000;
        cutUpload.count = -1; // the network library may resend once by itself
        _server->addScriptedReply(cutUpload);
        QVERIFY(put(QStringLiteral("upload.bin"), QByteArray(200000, 'u')).error != QNetworkReply::NoError);
        QVERIFY(_server->fileId(QStringLiteral("alice/upload.bin")).isEmpty());
    }

    void malformedBodies_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::newRow("XML") << QByteArray("PROPFIND") << QStringLiteral("/remote.php/dav/files/alice");
        QTest::newRow("JSON") << QByteArray("GET") << QStringLiteral("/ocs/v2.php/cloud/capabilities");
    }

    void malformedBodies()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        ScriptedReply broken;
        broken.path = path;
        // The status stays that of a success and only the body is broken, so a client has to
        // notice it while parsing.
        broken.malformed = true;
        _server->addScriptedReply(broken);
        QUrl url = at(path);
        url.setQuery(QStringLiteral("format=json"));
        const Reply reply = send(verb, url, verb == "PROPFIND" ? propfindBody : QByteArray(), {{"Depth", "0"}});
        QVERIFY(reply.status == 200 || reply.status == 207);
        QJsonParseError error;
        QJsonDocument::fromJson(reply.body, &error);
        // Both parsers read each body. The one for the other format would fail anyway; the check
        // that counts is the one for the format the endpoint normally sends.
        QVERIFY(error.error != QJsonParseError::NoError);
        QXmlStreamReader xml(reply.body);
        while (!xml.atEnd())
            xml.readNext();
        QVERIFY(xml.hasError());
    }

    void redirectChains_data()
    {
        QTest::addColumn<QList<int>>("codes");
        QTest::addColumn<QString>("finalHost");
        QTest::newRow("301") << QList<int>{301} << QStringLiteral("127.0.0.1");
        QTest::newRow("302 307") << QList<int>{302, 307} << QStringLiteral("127.0.0.1");
        QTest::newRow("308 301 302 to another host") << QList<int>{308, 301, 302} << QStringLiteral("localhost");
    }

    void redirectChains()
    {
        QFETCH(QList<int>, codes);
        QFETCH(QString, finalHost);
        QUrl final = at(QStringLiteral("/status.php"));
        // The last row ends at the same server under another host name, so the final hop changes
        // the host.
        final.setHost(finalHost);
        _server->addRedirectChain("GET", QStringLiteral("/start"), codes, final);
        QUrl url = at(QStringLiteral("/start"));
        QList<int> seen;
        // The limit ends the loop should the redirects ever go in a circle.
        for (int hop = 0; hop < 10; ++hop) {
            const Reply reply = send("GET", url);
            if (reply.status < 300 || reply.status >= 400) {
                QCOMPARE(reply.status, 200);
                break;
            }
            seen.append(reply.status);
            // Resolved against the present URL, so that a relative Location works as well as a
            // full one.
            url = url.resolved(QUrl::fromEncoded(reply.header("Location")));
        }
        QCOMPARE(seen, codes);
        QCOMPARE(url, final);
        QCOMPARE(send("GET", at(QStringLiteral("/start"))).status, 404); // the chain is used up
    }

    void redirectToAnotherScheme()
    {
        // Has a directory of its own and no user, since /status.php is read without a login.
        auto tlsServer = std::make_unique<TestServer>(_dir->filePath(QStringLiteral("second")));
        tlsServer->setTls(true);
        QVERIFY(tlsServer->start());
        const QUrl final = urlAt(*tlsServer, QStringLiteral("/status.php"));
        _server->addRedirectChain("GET", QStringLiteral("/go"), {302}, final);
        const Reply hop = send("GET", at(QStringLiteral("/go")));
        QCOMPARE(hop.status, 302);
        QCOMPARE(QUrl::fromEncoded(hop.header("Location")).scheme(), QStringLiteral("https"));
        // The certificate comes from the server's own authority, which the default configuration
        // does not know.
        const QSslConfiguration tls = trustingServerCa(QSslConfiguration::defaultConfiguration(), *tlsServer);
        QCOMPARE(send("GET", final, {}, {}, QByteArray(), &tls).status, 200);
    }

    void requestLog()
    {
        _server->clearRequests();
        QCOMPARE(put(QStringLiteral("logged.txt"), "logged body", {{"X-Custom", "42"}}).status, 201);
        const QList<LoggedRequest> log = _server->requests();
        QCOMPARE(log.size(), 1);
        QCOMPARE(log[0].method, QByteArray("PUT"));
        QCOMPARE(log[0].target, QByteArray("/remote.php/dav/files/alice/logged.txt"));
        // The name is looked up in another case than it was sent in.
        QCOMPARE(log[0].header("x-custom"), QByteArray("42"));
        QCOMPARE(log[0].body, QByteArray("logged body"));
        QCOMPARE(log[0].bodySize, 11);
    }

    void controlEndpoint()
    {
        // Sends to the control endpoint without credentials. Empty arguments become an empty body
        // and not an empty JSON object.
        auto control = [this](const QByteArray &verb, const QString &what, const QJsonObject &args = {}) {
            return send(verb, at(QStringLiteral("/__control/") + what), args.isEmpty() ? QByteArray() : QJsonDocument(args).toJson(), {}, QByteArray());
        };
        QCOMPARE(put(QStringLiteral("c.txt"), "c").status, 201);
        QCOMPARE(control("POST", QStringLiteral("script"), {{QStringLiteral("method"), QStringLiteral("GET")},
                              {QStringLiteral("path"), QStringLiteral("/status.php")}, {QStringLiteral("status"), 500},
                              {QStringLiteral("headers"), QJsonObject{{QStringLiteral("X-Why"), QStringLiteral("scripted")}}}})
                     .status,
            204);
        const Reply scripted = send("GET", at(QStringLiteral("/status.php")));
        QCOMPARE(scripted.status, 500);
        QCOMPARE(scripted.header("X-Why"), QByteArray("scripted"));

        QCOMPARE(control("POST", QStringLiteral("etag"), {{QStringLiteral("path"), QStringLiteral("alice/c.txt")}, {QStringLiteral("etag"), QStringLiteral("e1")}}).status, 204);
        QCOMPARE(_server->etag(QStringLiteral("alice/c.txt")), QByteArray("e1"));
        // A path with ".." is refused as a bad request, in line with the setter that returns false
        // for it.
        QCOMPARE(control("POST", QStringLiteral("etag"), {{QStringLiteral("path"), QStringLiteral("alice/../x")}, {QStringLiteral("etag"), QStringLiteral("e1")}}).status, 400);
        QCOMPARE(control("POST", QStringLiteral("fingerprint"), {{QStringLiteral("value"), QStringLiteral("fp")}}).status, 204);
        QCOMPARE(_server->dataFingerprint(), QByteArray("fp"));
        // Replaces the whole set of capabilities, so the new "files" entry appears in the next
        // answer.
        QCOMPARE(control("PUT", QStringLiteral("capabilities"), {{QStringLiteral("files"), QJsonObject{}}}).status, 204);
        QVERIFY(send("GET", at(QStringLiteral("/ocs/v1.php/cloud/capabilities"))).body.contains("<files>"));
        QCOMPARE(control("POST", QStringLiteral("redirect"), {{QStringLiteral("path"), QStringLiteral("/r")},
                              {QStringLiteral("codes"), QJsonArray{307}}, {QStringLiteral("target"), at(QStringLiteral("/status.php")).toString()}})
                     .status,
            204);
        QCOMPARE(send("GET", at(QStringLiteral("/r"))).status, 307);

        const Reply log = control("GET", QStringLiteral("log"));
        QCOMPARE(log.status, 200);
        const QJsonArray entries = QJsonDocument::fromJson(log.body)["requests"].toArray();
        QVERIFY(!entries.isEmpty());
        // The log starts with the oldest request, the PUT at the top of this test. Bodies are in
        // base64, as they may hold bytes that JSON text cannot.
        QCOMPARE(entries.first()["method"].toString(), QStringLiteral("PUT"));
        QCOMPARE(QByteArray::fromBase64(entries.first()["body"].toString().toLatin1()), QByteArray("c"));
        QCOMPARE(control("DELETE", QStringLiteral("log")).status, 204);
        // Still empty after the DELETE that cleared it, so that control request did not log
        // itself.
        QVERIFY(_server->requests().isEmpty());
        // An unknown key is an error and not passed over, so a misspelled script is noticed.
        QCOMPARE(control("POST", QStringLiteral("script"), {{QStringLiteral("nothing"), 1}}).status, 400);
        QCOMPARE(send("POST", at(QStringLiteral("/__control/script")), "not json", {}, QByteArray()).status, 400);
    }

    // Another loopback address, beside the default one on the same port, and over TLS with a certificate
    // naming it; anything but an IPv4 loopback address is refused.
    void listenAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("starts");
        QTest::newRow("127.0.0.2") << "127.0.0.2" << false << true;
        QTest::newRow("127.0.0.2, TLS") << "127.0.0.2" << true << true;
        QTest::newRow("127.255.0.9") << "127.255.0.9" << false << true;
        QTest::newRow("any address") << "0.0.0.0" << false << false;
        QTest::newRow("IPv6 loopback") << "::1" << false << false;
        QTest::newRow("private network") << "192.168.1.1" << false << false;
        QTest::newRow("not an address") << "localhost" << false << false;
    }

    void listenAddress()
    {
        QFETCH(QString, address);
        QFETCH(bool, tls);
        QFETCH(bool, starts);
        auto server = makeServer(tls);
        server->setListenAddress(address);
        // The port _server already listens on. The addresses differ, so both can hold it at the
        // same time.
        server->setPort(_server->port());
        QString error;
        QCOMPARE(server->start(&error), starts);
        if (!starts) {
            // A refused address has to come with a message for the caller.
            QVERIFY(!error.isEmpty());
            return;
        }
        QCOMPARE(server->url().host(), address);
        QCOMPARE(server->port(), _server->port());
        const QSslConfiguration trusted = trustingServerCa(QSslConfiguration::defaultConfiguration(), *server);
        const Reply reply = send("GET", urlAt(*server, QStringLiteral("/status.php")), {}, {}, QByteArray(), &trusted);
        QCOMPARE(reply.error, QNetworkReply::NoError);
        QCOMPARE(reply.status, 200);
        // One request here and none at _server show that the address, and not just the port,
        // decided who answered.
        QCOMPARE(server->requests().size(), 1);
        QVERIFY(_server->requests().isEmpty());
    }

    void tls()
    {
        auto server = makeServer(true);
        QString error;
        QVERIFY2(server->start(&error), qPrintable(error));
        QCOMPARE(QSslCertificate::fromData(server->caCertificatePem()).size(), 1);
        QCOMPARE(server->url().scheme(), QStringLiteral("https"));
        const QUrl url = urlAt(*server, QStringLiteral("/status.php"));

        QSslConfiguration untrusted = QSslConfiguration::defaultConfiguration();
        // With no authorities at all the server's certificate cannot be verified, and the
        // handshake has to fail.
        untrusted.setCaCertificates({});
        QCOMPARE(send("GET", url, {}, {}, QByteArray(), &untrusted).error, QNetworkReply::SslHandshakeFailedError);

        const QSslConfiguration trusted = trustingServerCa(QSslConfiguration::defaultConfiguration(), *server);
        // Starts over with no connection or TLS state left from the failed attempt.
        _nam = std::make_unique<QNetworkAccessManager>();
        const Reply reply = send("GET", url, {}, {}, QByteArray(), &trusted);
        QCOMPARE(reply.error, QNetworkReply::NoError);
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.body.contains("installed"));
        QUrl davUrl = server->davUrl(QStringLiteral("alice"));
        QCOMPARE(send("PROPFIND", davUrl, propfindBody, {{"Depth", "1"}}, basicAuth(), &trusted).status, 207);
        QUrl localhost = url;
        // The certificate has to be valid for localhost as well as for the address in the server's
        // URL.
        localhost.setHost(QStringLiteral("localhost"));
        QCOMPARE(send("GET", localhost, {}, {}, QByteArray(), &trusted).status, 200);
    }

    void moveDecodesPathDestination()
    {
        QCOMPARE(put(QStringLiteral("plain.txt"), "x").status, 201);
        // A bare path, percent-encoded except for "/", as the client's MOVE sends it.
        const Reply reply = send("MOVE", dav(QStringLiteral("plain.txt")), {},
            {{"Destination", "/remote.php/dav/files/alice/a%20b%C3%A9%23.txt"}, {"Overwrite", "F"}});
        QCOMPARE(reply.status, 201);
        // The decoded name: %20 is the space, %C3%A9 the two UTF-8 bytes of "é", and %23 the "#".
        QVERIFY(!_server->fileId(QString::fromUtf8("alice/a bé#.txt")).isEmpty());
    }

    void locks_data()
    {
        QTest::addColumn<int>("heldBy"); // -1 nobody; else the lock's owner type
        QTest::addColumn<QString>("owner");
        QTest::addColumn<bool>("expired");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("status");
        const QString bob = QStringLiteral("bob");
        const QString alice = QStringLiteral("alice");
        QTest::newRow("free: LOCK") << -1 << QString() << false << QByteArray("LOCK") << 200;
        QTest::newRow("free: UNLOCK") << -1 << QString() << false << QByteArray("UNLOCK") << 412;
        QTest::newRow("other user: LOCK") << 0 << bob << false << QByteArray("LOCK") << 423;
        QTest::newRow("other user: UNLOCK") << 0 << bob << false << QByteArray("UNLOCK") << 423;
        QTest::newRow("other user: PUT") << 0 << bob << false << QByteArray("PUT") << 423;
        QTest::newRow("other user: DELETE") << 0 << bob << false << QByteArray("DELETE") << 423;
        QTest::newRow("other user: MOVE") << 0 << bob << false << QByteArray("MOVE") << 423;
        // An expired lock no longer counts, not even for the other user, so the PUT replaces the
        // file and LOCK succeeds.
        QTest::newRow("other user, expired: PUT") << 0 << bob << true << QByteArray("PUT") << 204;
        QTest::newRow("other user, expired: LOCK") << 0 << bob << true << QByteArray("LOCK") << 200;
        // A lock held by an app stops the user it belongs to as well, both for writing and for
        // unlocking.
        QTest::newRow("app, same user: PUT") << 1 << alice << false << QByteArray("PUT") << 423;
        QTest::newRow("app, same user: UNLOCK") << 1 << alice << false << QByteArray("UNLOCK") << 423;
        QTest::newRow("own: PUT") << 0 << alice << false << QByteArray("PUT") << 204;
        QTest::newRow("own: LOCK again") << 0 << alice << false << QByteArray("LOCK") << 200;
        QTest::newRow("own: UNLOCK") << 0 << alice << false << QByteArray("UNLOCK") << 200;
        QTest::newRow("own token: UNLOCK") << 2 << alice << false << QByteArray("UNLOCK") << 200;
        // Being the owner is not enough to turn a token lock into a user lock, although the row
        // above may release it.
        QTest::newRow("own token: user LOCK") << 2 << alice << false << QByteArray("LOCK") << 423;
    }

    void locks()
    {
        QFETCH(int, heldBy);
        QFETCH(QString, owner);
        QFETCH(bool, expired);
        QFETCH(QByteArray, method);
        QFETCH(int, status);
        QCOMPARE(put(QStringLiteral("doc.txt"), "v1").status, 201);
        if (heldBy >= 0) {
            ServerLock lock;
            lock.ownerType = heldBy;
            lock.owner = owner;
            lock.ownerDisplayName = owner.toUpper();
            lock.editor = heldBy == 1 ? QStringLiteral("office") : QString();
            lock.token = QStringLiteral("token-1");
            // A start an hour in the past makes the lock count as expired.
            if (expired)
                lock.time = QDateTime::currentSecsSinceEpoch() - 3600;
            // Set on the server side, which allows locks by bob and by an app without logging in
            // as either.
            QVERIFY(_server->setLock(QStringLiteral("alice/doc.txt"), lock));
        }
        const QByteArray etag = '"' + _server->etag(QStringLiteral("alice/doc.txt")) + '"';
        HeaderList headers{{"X-User-Lock", "1"}};
        // The LOCK asks for the version just read, so it would fail if the file had changed in
        // between.
        if (method == "LOCK")
            headers.append({"If-Match", etag});
        if (method == "MOVE")
            headers.append({"Destination", dav(QStringLiteral("moved.txt")).toEncoded()});
        const Reply reply = send(method, dav(QStringLiteral("doc.txt")), method == "PUT" ? QByteArray("v2") : QByteArray(), headers);
        QCOMPARE(reply.status, status);

        // A lock goes along with its file, so after a MOVE that succeeded it is looked for under
        // the new name.
        const std::optional<ServerLock> after
            = _server->lock(method == "MOVE" && status < 300 ? QStringLiteral("alice/moved.txt") : QStringLiteral("alice/doc.txt"));
        if (method == "LOCK" && status == 200) {
            // The reply describes the lock now held, as a PROPFIND does.
            QVERIFY(after);
            QCOMPARE(after->owner, QStringLiteral("alice"));
            QCOMPARE(after->ownerDisplayName, QStringLiteral("Alice A."));
            QVERIFY(reply.body.contains("<qm:lock>1</qm:lock>"));
            QVERIFY(reply.body.contains("<qm:lock-owner>alice</qm:lock-owner>"));
            // The reply also carries the etag, with its quotes escaped as XML.
            QVERIFY(reply.body.contains(xmlQuoted(etag)));
            const Props p = props(QStringLiteral("doc.txt"), lockPropfindBody);
            QCOMPARE(p.value(QStringLiteral("qm:lock")), QStringLiteral("1"));
            QCOMPARE(p.value(QStringLiteral("qm:lock-owner-displayname")), QStringLiteral("Alice A."));
            QCOMPARE(p.value(QStringLiteral("qm:lock-token")), after->token);
            QVERIFY(p.value(QStringLiteral("qm:lock-time")).toLongLong() > 0);
        } else if (method == "UNLOCK" && status == 200) {
            QVERIFY(!after);
            QVERIFY(reply.body.contains("<qm:lock>0</qm:lock>"));
        } else if (status == 423) {
            // A refusal names who holds the lock, and nothing changed.
            QVERIFY(after);
            QVERIFY(reply.body.contains(QByteArray("<qm:lock-owner>" + owner.toUtf8() + "</qm:lock-owner>")));
            // Still the first version, under its old name, so the refused request changed nothing.
            QCOMPARE(send("GET", dav(QStringLiteral("doc.txt"))).body, QByteArray("v1"));
        }
    }

    void lockRules()
    {
        QCOMPARE(put(QStringLiteral("doc.txt"), "v1").status, 201);
        QCOMPARE(send("MKCOL", dav(QStringLiteral("dir"))).status, 201);
        const HeaderList userLock{{"X-User-Lock", "1"}};
        // A stale etag, a folder, a plain WebDAV lock and a missing file.
        QCOMPARE(send("LOCK", dav(QStringLiteral("doc.txt")), {}, {{"X-User-Lock", "1"}, {"If-Match", "\"stale\""}}).status, 412);
        QVERIFY(!_server->lock(QStringLiteral("alice/doc.txt")));
        QCOMPARE(send("LOCK", dav(QStringLiteral("dir")), {}, userLock).status, 405);
        QCOMPARE(send("LOCK", dav(QStringLiteral("doc.txt"))).status, 501);
        QCOMPARE(send("LOCK", dav(QStringLiteral("none.txt")), {}, userLock).status, 404);

        // A lock taken by LOCK lasts the server's time-out, survives a restart and follows its file.
        _server->setLockTimeout(60);
        // The type in the header becomes the owner type of the lock, here the kind that needs a
        // token.
        QCOMPARE(send("LOCK", dav(QStringLiteral("doc.txt")), {}, {{"X-User-Lock", "1"}, {"X-User-Lock-Type", "2"}}).status, 200);
        QCOMPARE(_server->lock(QStringLiteral("alice/doc.txt"))->ownerType, 2);
        QCOMPARE(_server->lock(QStringLiteral("alice/doc.txt"))->timeout, 60);
        // Stopping and starting the same object closes and reopens its stored state, which the
        // lock has to outlive.
        _server->stop();
        QVERIFY(_server->start());
        // A token lock lets a MOVE through only with its token.
        const QByteArray destination = dav(QStringLiteral("dir/doc.txt")).toEncoded();
        QCOMPARE(send("MOVE", dav(QStringLiteral("doc.txt")), {}, {{"Destination", destination}}).status, 423);
        const QByteArray token = _server->lock(QStringLiteral("alice/doc.txt"))->token.toUtf8();
        // The If header names the lock's token in angle brackets; the same MOVE without it was
        // refused just before.
        QCOMPARE(send("MOVE", dav(QStringLiteral("doc.txt")), {}, {{"Destination", destination}, {"If", "(<" + token + ">)"}}).status, 201);
        QVERIFY(_server->lock(QStringLiteral("alice/dir/doc.txt")));
        // Lock properties are live: PROPPATCH cannot set them.
        const QByteArray patch = "<?xml version=\"1.0\"?><d:propertyupdate xmlns:d=\"DAV:\"><d:set><d:prop>"
                                 "<lock xmlns=\"" QM_DAV_NAMESPACE "\">0</lock></d:prop></d:set></d:propertyupdate>";
        QVERIFY(send("PROPPATCH", dav(QStringLiteral("dir/doc.txt")), patch).body.contains("403 Forbidden"));
        // An unlocked file lists "lock" 0 and no owner.
        QVERIFY(_server->clearLock(QStringLiteral("alice/dir/doc.txt")));
        const Props p = props(QStringLiteral("dir/doc.txt"), lockPropfindBody);
        QCOMPARE(p.value(QStringLiteral("qm:lock")), QStringLiteral("0"));
        QVERIFY(!p.contains(QStringLiteral("qm:lock-owner")));
    }

    void appPasswords()
    {
        _server->addAppPassword(QStringLiteral("alice"), QStringLiteral("app-pw"));
        const QUrl url = at(QStringLiteral("/ocs/v2.php/core/apppassword"));
        const QByteArray app = basicAuth("app-pw");
        QCOMPARE(send("PROPFIND", dav(), propfindBody, {{"Depth", "0"}}, app).status, 207);
        // The header is what shows that a request is meant for the OCS interface; without it
        // nothing is deleted.
        QCOMPARE(send("DELETE", url, {}, {}, app).status, 412); // no OCS-APIREQUEST
        QCOMPARE(send("DELETE", url, {}, {{"OCS-APIREQUEST", "true"}}).status, 403); // the login password stays
        // Deletes the password the request itself logged in with, so no other has to be named.
        QCOMPARE(send("DELETE", url, {}, {{"OCS-APIREQUEST", "true"}}, app).status, 200);
        QVERIFY(_server->appPasswords(QStringLiteral("alice")).isEmpty());
        // The earlier successful login left a session in the jar, and the next two requests are
        // meant to be decided by their password alone.
        _nam = std::make_unique<QNetworkAccessManager>(); // no session cookie
        QCOMPARE(send("PROPFIND", dav(), propfindBody, {{"Depth", "0"}}, app).status, 401);
        QCOMPARE(send("PROPFIND", dav(), propfindBody, {{"Depth", "0"}}).status, 207);
    }

    void directEditing()
    {
        const QUrl url = at(QStringLiteral("/ocs/v2.php/apps/files/api/v1/directEditing"));
        QUrl json = url;
        json.setQuery(QStringLiteral("format=json"));
        Reply reply = send("GET", json, {}, {{"OCS-APIREQUEST", "true"}});
        QCOMPARE(reply.status, 200);
        QJsonObject data = QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
        // The default answer offers one editor with the key "text".
        QCOMPARE(data.value(QStringLiteral("editors")).toObject().value(QStringLiteral("text")).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Text"));
        // Replaces the whole answer, so the editor from the defaults is gone.
        _server->setDirectEditing(QJsonObject{{QStringLiteral("editors"), QJsonObject{}}});
        reply = send("GET", json, {}, {{"OCS-APIREQUEST", "true"}});
        data = QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
        QVERIFY(data.value(QStringLiteral("editors")).toObject().isEmpty());
    }

    void clientCertificate()
    {
        auto server = makeServer(true);
        server->setRequireClientCertificate(true);
        QVERIFY(server->start());
        const QUrl url = urlAt(*server, QStringLiteral("/status.php"));
        QSslConfiguration tls = trustingServerCa(QSslConfiguration::defaultConfiguration(), *server);
        // The authority is trusted but no client certificate is offered. The connection may fail
        // before any HTTP answer, which leaves the status at 0, so the check is just that it is
        // not 200.
        QVERIFY(send("GET", url, {}, {}, QByteArray(), &tls).status != 200);

        const ClientCertificate client = server->issueClientCertificate(QStringLiteral("alice"));
        tls.setLocalCertificate(QSslCertificate(client.certificatePem));
        // The key has to be read as an elliptic curve key; QSslKey does not work the algorithm out
        // from the text.
        tls.setPrivateKey(QSslKey(client.privateKeyPem, QSsl::Ec));
        _nam = std::make_unique<QNetworkAccessManager>(); // no reused connection
        QCOMPARE(send("GET", url, {}, {}, QByteArray(), &tls).status, 200);
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestTestServer)
#include "tst_testserver.moc"
