// The server's bulk upload endpoint, reached with hand-made multipart bodies.

#include "testserver.h"

#include "testfiles.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

// part() and body() write this delimiter and send() declares it in the Content-Type, so the three
// have to agree. No test content may hold it at the start of a line, or the part would end there.
const QByteArray boundary = "b0undary";

// What send() got back. The status stays 0 when no HTTP answer came, which no expected status
// equals, so a timeout fails the caller's comparison. A body that isn't JSON makes json() an empty
// object.
struct Reply
{
    int status = 0;
    QByteArray body;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// One multipart section: delimiter line, headers, empty line, content. The CRLF after the content
// belongs to the next delimiter and isn't counted, so "the content" has a Content-Length of 11.
// Headers are written as given, without checks, which lets a row send bad ones.
QByteArray part(const QList<QByteArray> &headers, const QByteArray &content)
{
    QByteArray out = "--" + boundary + "\r\n";
    for (const QByteArray &header : headers)
        out += header + "\r\n";
    return out + "\r\n" + content + "\r\n";
}

// Puts the sections one after the other and ends them with the closing delimiter, the one with two
// more dashes. Without it the request is unterminated, a case testRefusedRequest_data() builds by
// hand.
QByteArray body(const QList<QByteArray> &parts)
{
    return parts.join() + "--" + boundary + "--\r\n";
}

// Lower-case hex, the form in which X-File-MD5 carries the digest.
QByteArray md5(const QByteArray &content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
}

} // namespace

// Every data row runs against a new server in a new directory, made by init() and dropped by
// cleanup(). The rows describe requests, part() and body() turn them into bytes, send() posts
// them, and the tests then compare the reply with the files on the server's disk.
class TestBulkHandler : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    // Uses files below _dir, so it has to go first. cleanup() does it in that order, and so does
    // the reverse destruction of the members.
    std::unique_ptr<TestServer> _server;
    QNetworkAccessManager _nam;

    // Sends data as it is, whatever its form, and blocks in an event loop until the reply is there
    // or ten seconds are over. The path is resolved against the server's URL. The defaults are a
    // good login and the bulk endpoint, so a test names just what it varies.
    Reply send(const QByteArray &data, const QByteArray &login = "alice:pw", const QString &path = QStringLiteral("remote.php/dav/bulk"),
        const QByteArray &verb = "POST")
    {
        QNetworkRequest request(_server->url().resolved(QUrl(path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("multipart/related; boundary=\"" + boundary + '"'));
        // An empty login leaves the header out altogether, which is how the "no login" row gets
        // its 401.
        if (!login.isEmpty())
            request.setRawHeader("Authorization", "Basic " + login.toBase64());
        QNetworkReply *reply = _nam.sendCustomRequest(request, verb, data);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        Reply result;
        // On a timeout the caller gets the default Reply with status 0.
        if (!finished.wait(10000))
            return result;
        // Without an HTTP response the attribute is an invalid QVariant, which toInt() turns into
        // 0.
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.body = reply->readAll();
        reply->deleteLater();
        return result;
    }

private Q_SLOTS:
    // Has to come before the first server, so that standard locations lead to Qt's test
    // directories and not to the user's own settings and data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Runs before each data row, not just once per test function, so a file stored by one row
    // can't be seen by the next.
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        _server = std::make_unique<TestServer>(_dir->filePath(QStringLiteral("root")));
        // The same name and password as the default login of send().
        _server->addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        QVERIFY(_server->start());
        // Gives the rows alice/dir as an existing parent and a file whose content must survive a
        // refused overwrite.
        QVERIFY(TestFiles::writeFile(_server->localPath(QStringLiteral("alice/dir/old")), "old"));
    }

    // The server is stopped before the directory under it is deleted.
    void cleanup()
    {
        _server.reset();
        _dir.reset();
    }

    // One part each: stored, or refused with a message in its entry.
    void testPart_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QList<QByteArray>>("headers");
        QTest::addColumn<QString>("stored"); // item path, empty when refused
        QTest::addColumn<QString>("message");
        const QByteArray content = "the content";
        const QByteArray md5Header = "X-File-MD5: " + md5(content);
        // The one row with an mtime, so the one whose entry must contain X-TW-MTime. Its
        // Content-Length matches the 11 bytes of the content.
        QTest::newRow("stored") << QStringLiteral("30.0.4.1")
                                << QList<QByteArray> { "X-File-Path: /dir/new", "X-File-Mtime: 1700000000", md5Header,
                                       "Content-Length: 11" }
                                << QStringLiteral("alice/dir/new") << QString();
        // The header's path isn't percent-decoded: the file is named 100%25, not 100%.
        QTest::newRow("percent sign kept") << QStringLiteral("30.0.4.1") << QList<QByteArray> { "X-File-Path: /100%25", md5Header }
                                           << QStringLiteral("alice/100%25") << QString();
        QTest::newRow("no MD5 from 32 on") << QStringLiteral("32.0.0.0") << QList<QByteArray> { "X-File-Path: /n" }
                                           << QStringLiteral("alice/n") << QString();
        QTest::newRow("MD5 missing before 32") << QStringLiteral("30.0.4.1") << QList<QByteArray> { "X-File-Path: /n" } << QString()
                                               << QStringLiteral("X-File-MD5 header missing");
        QTest::newRow("wrong MD5") << QStringLiteral("30.0.4.1") << QList<QByteArray> { "X-File-Path: /n", "X-File-MD5: 00" }
                                   << QString() << QStringLiteral("MD5");
        // A SHA-1 in hex has 40 digits, so "00" can't match whatever the content is.
        QTest::newRow("wrong checksum") << QStringLiteral("32.0.0.0") << QList<QByteArray> { "X-File-Path: /n", "TW-Checksum: SHA1:00" }
                                        << QString() << QStringLiteral("checksum");
        // Declares 4 bytes for a content of 11. The part is refused, not cut to the declared
        // length.
        QTest::newRow("short Content-Length") << QStringLiteral("32.0.0.0")
                                              << QList<QByteArray> { "X-File-Path: /n", "Content-Length: 4" } << QString()
                                              << QStringLiteral("Content-Length");
        QTest::newRow("stale If-Match") << QStringLiteral("32.0.0.0")
                                        << QList<QByteArray> { "X-File-Path: /dir/old", "If-Match: \"nope\"" } << QString()
                                        << QStringLiteral("If-Match");
        // A missing parent folder isn't created on the way.
        QTest::newRow("no parent") << QStringLiteral("32.0.0.0") << QList<QByteArray> { "X-File-Path: /none/n" } << QString()
                                   << QStringLiteral("parent");
        // Taken from alice's root, /dir/../../bob/n would lead to bob/n, in another user's files.
        QTest::newRow("dot segment") << QStringLiteral("32.0.0.0") << QList<QByteArray> { "X-File-Path: /dir/../../bob/n" }
                                     << QString() << QStringLiteral("Invalid path");
    }

    void testPart()
    {
        QFETCH(QString, version);
        QFETCH(QList<QByteArray>, headers);
        QFETCH(QString, stored);
        QFETCH(QString, message);
        // The version decides whether a part needs an MD5, so it's set before the request is sent.
        _server->setStatus(QJsonObject { { QStringLiteral("installed"), true }, { QStringLiteral("version"), version } });
        const QByteArray content = "the content";
        const Reply reply = send(body({ part(headers, content) }));
        // A refused part doesn't fail the request: the status is 200 either way and the entry
        // tells the outcome.
        QCOMPARE(reply.status, 200);
        // Cuts off the 13 characters of "X-File-Path: ", leaving for example "/dir/new", the key
        // of the part's entry. Each row therefore has to list the path header first.
        const QString key = QString::fromUtf8(headers.first().mid(13));
        const QJsonObject entry = reply.json().value(key).toObject();
        QCOMPARE(reply.json().size(), 1);
        if (stored.isEmpty()) {
            QCOMPARE(entry.value(QStringLiteral("error")), QJsonValue(true));
            // A row gives a part of the message, not all of it. The full text is printed when the
            // part isn't found.
            QVERIFY2(entry.value(QStringLiteral("message")).toString().contains(message), qPrintable(entry.value(QStringLiteral("message")).toString()));
            // Most refused rows aim at /n, which must not appear. The If-Match row aims at
            // /dir/old instead, so the next check covers that one.
            QVERIFY(!QFile::exists(_server->localPath(QStringLiteral("alice/n"))));
            QCOMPARE(TestFiles::readFile(_server->localPath(QStringLiteral("alice/dir/old"))), QByteArray("old"));
            return;
        }
        // Compared as a QJsonValue, since toBool() would also give false for an entry without
        // "error".
        QCOMPARE(entry.value(QStringLiteral("error")), QJsonValue(false));
        QCOMPARE(TestFiles::readFile(_server->localPath(stored)), content);
        // The entry holds the ETag with its quotes, as an HTTP header would, while etag() returns
        // it without them.
        QCOMPARE(entry.value(QStringLiteral("etag")).toString().toUtf8(), '"' + _server->etag(stored) + '"');
        QCOMPARE(entry.value(QStringLiteral("fileid")).toString().toUtf8(), _server->fileId(stored));
        QCOMPARE(entry.value(QStringLiteral("permissions")).toString(), QStringLiteral("RGDNVW"));
        QCOMPARE(entry.contains(QStringLiteral("X-TW-MTime")), headers.contains("X-File-Mtime: 1700000000"));
    }

    // Whole requests the endpoint refuses.
    void testRefusedRequest_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("login");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<int>("status");
        // A request that is fine by itself, so the first two rows can fail just for their login or
        // their verb.
        const QByteArray good = body({ part({ "X-File-Path: /a" }, "a") });
        QTest::newRow("no login") << good << QByteArray() << QByteArray("POST") << 401;
        QTest::newRow("not POST") << good << QByteArray("alice:pw") << QByteArray("PUT") << 405;
        QTest::newRow("not multipart") << QByteArray("plain") << QByteArray("alice:pw") << QByteArray("POST") << 400;
        // Ends inside the content, with no delimiter after it. The whole request is refused and
        // the part that had begun isn't stored.
        QTest::newRow("unterminated part") << QByteArray("--" + boundary + "\r\nX-File-Path: /a\r\n\r\nno end")
                                           << QByteArray("alice:pw") << QByteArray("POST") << 400;
        // The path is the key of the reply's entry, so a part without one can't be reported there
        // and the request fails as a whole.
        QTest::newRow("part without a path") << body({ part({ "Content-Type: text/plain" }, "a") }) << QByteArray("alice:pw")
                                             << QByteArray("POST") << 400;
    }

    void testRefusedRequest()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, login);
        QFETCH(QByteArray, verb);
        QFETCH(int, status);
        QCOMPARE(send(data, login, QStringLiteral("remote.php/dav/bulk"), verb).status, status);
        // /a is the path used by the rows that name one.
        QVERIFY(!QFile::exists(_server->localPath(QStringLiteral("alice/a"))));
    }

    // The faults, set over HTTP: a file stored but left out, a file refused, the reply's status.
    void testFaultControl()
    {
        // From 32 on a part needs no MD5, which keeps the three parts below short.
        _server->setStatus(QJsonObject { { QStringLiteral("version"), QStringLiteral("32.0.0.0") } });
        // Faults are keyed by item path with the user in front, alice/b, while the reply names the
        // same file /b.
        const QJsonObject faults { { QStringLiteral("omitted"), QJsonArray { QStringLiteral("alice/a") } },
            { QStringLiteral("failures"), QJsonObject { { QStringLiteral("alice/b"), QStringLiteral("Virus found") } } },
            { QStringLiteral("replyStatus"), 500 } };
        QNetworkRequest control(_server->url().resolved(QUrl(QStringLiteral("__control/bulk-upload"))));
        control.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        // The control endpoint is called without an Authorization header.
        QNetworkReply *set = _nam.put(control, QJsonDocument(faults).toJson());
        QSignalSpy done(set, &QNetworkReply::finished);
        QVERIFY(done.wait(10000));
        QCOMPARE(set->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 204);
        set->deleteLater();

        const Reply reply = send(body({ part({ "X-File-Path: /a" }, "a"), part({ "X-File-Path: /b" }, "b"),
            part({ "X-File-Path: /c" }, "c") }));
        // The status is replaced, but the parts are handled and the JSON body is still sent.
        QCOMPARE(reply.status, 500);
        const QJsonObject json = reply.json();
        // keys() is sorted, so the order is fixed. /a is missing from the reply although the next
        // lines find it stored.
        QCOMPARE(json.keys(), (QStringList { QStringLiteral("/b"), QStringLiteral("/c") }));
        QCOMPARE(json.value(QStringLiteral("/b")).toObject().value(QStringLiteral("message")).toString(), QStringLiteral("Virus found"));
        QCOMPARE(TestFiles::readFile(_server->localPath(QStringLiteral("alice/a"))), QByteArray("a"));
        QVERIFY(!QFile::exists(_server->localPath(QStringLiteral("alice/b"))));
        QCOMPARE(json.value(QStringLiteral("/c")).toObject().value(QStringLiteral("error")), QJsonValue(false));
    }
};

// Gives the tests a QCoreApplication, whose event loop the network classes need, without a
// display. The moc file is included below because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestBulkHandler)
#include "tst_bulkhandler.moc"
