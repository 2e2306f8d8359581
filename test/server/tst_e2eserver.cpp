// The test server's end-to-end encryption API spoken to directly: certificate signing, form decoding, the
// folder lock with its counter and rollback, the e2e-token a write into a locked encrypted folder needs, the
// encrypted flag in listings, and the state kept over a restart.

#include "certificates.h"
#include "testserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

using namespace TWC;

namespace {

// Starts with a slash because send() sets it as the whole path of the URL.
const QString api = QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/v2/");

// A PEM certificate signing request for commonName, with a new RSA key.
QByteArray makeRequest(const QString &commonName)
{
    EVP_PKEY *key = EVP_RSA_gen(2048);
    X509_REQ *request = X509_REQ_new();
    const QByteArray cn = commonName.toUtf8();
    // The first -1 takes the length from the terminating zero, the second appends the entry at the
    // end of the name, and the 0 puts it in a set of its own.
    X509_NAME_add_entry_by_txt(X509_REQ_get_subject_name(request), "CN", MBSTRING_UTF8,
        reinterpret_cast<const unsigned char *>(cn.constData()), -1, -1, 0);
    X509_REQ_set_pubkey(request, key);
    // Signing comes last, as the signature covers the subject and the public key set before.
    X509_REQ_sign(request, key, EVP_sha256());
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509_REQ(bio, request);
    char *data = nullptr;
    // data now points into the BIO's own buffer, so the bytes are copied into pem before the BIO
    // is freed.
    const long size = BIO_get_mem_data(bio, &data);
    const QByteArray pem(data, int(size));
    BIO_free(bio);
    X509_REQ_free(request);
    EVP_PKEY_free(key);
    return pem;
}

} // namespace

// The tests act as the client alice: send() makes the HTTP requests and the methods of _server
// look behind them or set up state that would take several requests. init() gives each test, and
// each data row, a server with its own directory, so locks, keys and counters don't carry over.
class TestE2eServer : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<TestServer> _server;
    QNetworkAccessManager _nam;

    // An HTTP status with its body. data() walks down to "ocs" and then "data", and each missing
    // step gives an empty object, so a refused request or a WebDAV answer in XML reads as having
    // no values instead of failing.
    struct Answer {
        int status = 0;
        QByteArray body;
        QJsonObject data() const
        {
            return QJsonDocument::fromJson(body)
                .object()
                .value(QStringLiteral("ocs"))
                .toObject()
                .value(QStringLiteral("data"))
                .toObject();
        }
    };

    // Sends one request as alice and waits for the reply. A query in path is split off and
    // format=json is added to it: "lock/12?abort=true" becomes the path lock/12 with the query
    // abort=true&format=json. WebDAV requests get the parameter too. The extra headers are how a
    // test passes tokens, counters and signatures.
    Answer send(const QByteArray &verb, const QString &path, const QByteArray &body = {},
        const QList<QPair<QByteArray, QByteArray>> &headers = {})
    {
        QUrl url = _server->url();
        const int question = path.indexOf(QLatin1Char('?'));
        // The query has to be set apart from the path, because setPath() would encode a "?" as
        // part of the path.
        url.setPath(question < 0 ? path : path.left(question));
        url.setQuery(
            question < 0 ? QStringLiteral("format=json") : path.mid(question + 1) + QStringLiteral("&format=json"));
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", "Basic " + QByteArray("alice:secret").toBase64());
        request.setRawHeader("OCS-APIREQUEST", "true");
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        // Set last, so a header given by the test replaces one of the same name set above.
        for (const auto &header : headers)
            request.setRawHeader(header.first, header.second);
        QNetworkReply *reply = _nam.sendCustomRequest(request, verb, body);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // The spy counts from its creation. For a reply that is finished already, wait() would sit
        // out the full ten seconds for a signal that doesn't come again.
        if (!reply->isFinished())
            finished.wait(10000);
        // The status is 0 when there was no HTTP answer in time, which fails each comparison made
        // with it.
        Answer answer { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll() };
        reply->deleteLater();
        return answer;
    }

    // The API addresses folders by number, while fileId() is a longer string. Its first eight
    // characters are read as a number, which drops the leading zeros: "00000042" becomes "42".
    QString folderId(const QString &itemPath) const
    {
        return QString::number(_server->fileId(itemPath).left(8).toLongLong());
    }

    // True just for 201, that is for a folder newly made.
    bool makeFolder(const QString &name)
    {
        return send("MKCOL", QStringLiteral("/remote.php/dav/files/alice/") + name).status == 201;
    }

private Q_SLOTS:
    // Keeps the servers away from the user's real settings and data, so it runs before any of them
    // exists.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        // The server's state outlives it on disk and _dir is shared by the whole class, so the
        // name has to differ for each row. The row "MOVE out" ends in "-MOVE_out", and a test
        // without rows ends in a bare "-".
        const QString name = QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('-')
            + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        _server = std::make_unique<TestServer>(_dir.filePath(name));
        _server->addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        QVERIFY(_server->start());
    }

    // Just the server ends here. The directories stay until _dir is destroyed with the test
    // object.
    void cleanup() { _server.reset(); }

    // The CSR is signed by the server's authority for the user it names, never for another.
    void testCertificateSigning()
    {
        // The request names bob but comes with alice's login. The PEM text is percent-encoded
        // because its base64 may hold "+", which a form body turns into a space.
        QCOMPARE(send("POST", api + QStringLiteral("public-key"),
                     "csr=" + QUrl::toPercentEncoding(QString::fromLatin1(makeRequest(QStringLiteral("bob")))))
                     .status,
            400);
        const Answer signedAnswer = send("POST", api + QStringLiteral("public-key"),
            "csr=" + QUrl::toPercentEncoding(QString::fromLatin1(makeRequest(QStringLiteral("alice")))));
        QCOMPARE(signedAnswer.status, 200);
        const QByteArray certificatePem = signedAnswer.data().value(QStringLiteral("public-key")).toString().toLatin1();
        QCOMPARE(Certificates::commonName(certificatePem), QStringLiteral("alice"));

        // The key the server publishes must be that of the authority certificate it holds, and
        // below it must verify the certificate just issued.
        const QByteArray serverKey = send("GET", api + QStringLiteral("server-key"))
                                         .data()
                                         .value(QStringLiteral("public-key"))
                                         .toString()
                                         .toLatin1();
        QCOMPARE(serverKey, Certificates::publicKeyPem(_server->e2eAuthorityCertificatePem()));
        // The BIO reads from serverKey without copying it, so the array has to stay unchanged
        // until the BIO is freed. The same goes for certBio and certificatePem.
        BIO *keyBio = BIO_new_mem_buf(serverKey.constData(), int(serverKey.size()));
        EVP_PKEY *key = PEM_read_bio_PUBKEY(keyBio, nullptr, nullptr, nullptr);
        BIO *certBio = BIO_new_mem_buf(certificatePem.constData(), int(certificatePem.size()));
        X509 *certificate = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
        QVERIFY(key && certificate);
        // Compared with 1, because a failed check gives 0 and an error a negative number, which
        // would count as true.
        QCOMPARE(X509_verify(certificate, key), 1);
        QCOMPARE(X509_get_signature_nid(certificate), NID_ecdsa_with_SHA256); // the authority's key is an EC one
        X509_free(certificate);
        EVP_PKEY_free(key);
        BIO_free(certBio);
        BIO_free(keyBio);

        // One certificate per user; the users' query lists only those that exist.
        QCOMPARE(send("POST", api + QStringLiteral("public-key"),
                     "csr=" + QUrl::toPercentEncoding(QString::fromLatin1(makeRequest(QStringLiteral("alice")))))
                     .status,
            409);
        // The users are a JSON array inside a query value, so its brackets and quotes are
        // percent-encoded. carol has no certificate and is left out without an error.
        const Answer listed = send("GET",
            api + QStringLiteral("public-key?users=")
                + QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("[\"alice\",\"carol\"]"))));
        QCOMPARE(listed.status, 200);
        QCOMPARE(listed.data().value(QStringLiteral("public-keys")).toObject().keys(),
            QStringList { QStringLiteral("alice") });
    }

    // Form bodies decode as a web server decodes them: an unencoded "+" is a space.
    void testFormDecoding()
    {
        // "+" becomes a space, %2B a "+", %2F a "/" and %3D a "=", so the stored key is "a b+c/=".
        // A client that forgets to encode its base64 would find its "+" signs lost.
        QCOMPARE(send("POST", api + QStringLiteral("private-key"), "privateKey=a+b%2Bc%2F%3D").status, 200);
        QCOMPARE(_server->e2eKeys(QStringLiteral("alice")).wrappedPrivateKey, QByteArray("a b+c/="));
        QCOMPARE(
            send("GET", api + QStringLiteral("private-key")).data().value(QStringLiteral("private-key")).toString(),
            QStringLiteral("a b+c/="));
    }

    // Lock, metadata under the lock, the rising counter and the rollback of an aborted lock.
    void testLockAndMetadata()
    {
        // The folder starts empty, since a folder with files in it can't be marked as encrypted.
        QVERIFY(makeFolder(QStringLiteral("enc")));
        const QString id = folderId(QStringLiteral("alice/enc"));
        QCOMPARE(send("POST", api + QStringLiteral("lock/") + id).status, 403); // not encrypted yet
        QCOMPARE(send("PUT", api + QStringLiteral("encrypted/") + id).status, 200);
        QVERIFY(_server->isEncrypted(QStringLiteral("alice/enc")));

        // The counter sent with the lock is kept with the folder: 1 is used up from here on.
        const Answer locked = send("POST", api + QStringLiteral("lock/") + id, {}, { { "X-QM-E2EE-COUNTER", "1" } });
        QCOMPARE(locked.status, 200);
        const QByteArray token = locked.data().value(QStringLiteral("e2e-token")).toString().toLatin1();
        QVERIFY(!token.isEmpty());
        // Same user, but no token: the lock belongs to who holds the token, not to the login.
        QCOMPARE(send("POST", api + QStringLiteral("lock/") + id).status, 423);
        QCOMPARE(send("POST", api + QStringLiteral("lock/") + id, {}, { { "e2e-token", token } }).status,
            200); // the holder again
        // A wrong token is answered with 403 here, while a write over WebDAV gets 423 for it.
        QCOMPARE(
            send("POST", api + QStringLiteral("meta-data/") + id, "metaData=m1", { { "e2e-token", "other" } }).status,
            403);
        // The first metadata goes in with POST and a signature. Both come back in the rollback
        // below.
        QCOMPARE(send("POST", api + QStringLiteral("meta-data/") + id, "metaData=m1",
                     { { "e2e-token", token }, { "X-QM-E2EE-SIGNATURE", "sig1" } })
                     .status,
            200);
        QCOMPARE(send("DELETE", api + QStringLiteral("lock/") + id, {}, { { "e2e-token", "other" } }).status, 403);
        QCOMPARE(send("DELETE", api + QStringLiteral("lock/") + id, {}, { { "e2e-token", token } }).status, 200);
        // The right token again, but the lock is gone, so there is nothing to release.
        QCOMPARE(send("DELETE", api + QStringLiteral("lock/") + id, {}, { { "e2e-token", token } }).status, 404);

        // Reading the metadata needs no lock.
        const Answer metadata = send("GET", api + QStringLiteral("meta-data/") + id);
        QCOMPARE(metadata.data().value(QStringLiteral("meta-data")).toString(), QStringLiteral("m1"));

        // The counter must rise; an aborted lock restores what was there when it was taken.
        QCOMPARE(send("POST", api + QStringLiteral("lock/") + id, {}, { { "X-QM-E2EE-COUNTER", "1" } }).status, 403);
        // 1 was refused just above as it isn't higher than the stored 1, so 2 is the lowest
        // counter that gets the lock.
        const QByteArray second = send("POST", api + QStringLiteral("lock/") + id, {}, { { "X-QM-E2EE-COUNTER", "2" } })
                                      .data()
                                      .value(QStringLiteral("e2e-token"))
                                      .toString()
                                      .toLatin1();
        // Metadata that exists is replaced with PUT. No signature is sent this time, so finding
        // sig1 at the end shows that it was restored.
        QCOMPARE(
            send("PUT", api + QStringLiteral("meta-data/") + id, "metaData=m2", { { "e2e-token", second } }).status,
            200);
        // The new metadata is in place while the lock is held, so the abort has something to undo.
        QCOMPARE(_server->e2eFolder(QStringLiteral("alice/enc")).metadata.value_or(QByteArray()), QByteArray("m2"));
        // With abort=true the release puts back the metadata and the signature from before the
        // lock. A plain release, as above, keeps what was written.
        QCOMPARE(send("DELETE", api + QStringLiteral("lock/") + id + QStringLiteral("?abort=true"), {},
                     { { "e2e-token", second } })
                     .status,
            200);
        const E2eFolderState folder = _server->e2eFolder(QStringLiteral("alice/enc"));
        QCOMPARE(folder.metadata.value_or(QByteArray()), QByteArray("m1"));
        QCOMPARE(folder.signature, QByteArray("sig1"));
        // The counter isn't rolled back: 2 stays used although its changes were undone.
        QCOMPARE(folder.counter, quint64(2));
        QVERIFY(folder.lockToken.isEmpty());
    }

    // Inside an encrypted folder PUT, MKCOL, DELETE and MOVE (either end) need the folder's lock token.
    void testWritesInsideAnEncryptedFolderNeedTheToken_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("destination");
        QTest::newRow("PUT") << QByteArray("PUT") << "enc/new.bin" << QString();
        QTest::newRow("MKCOL") << QByteArray("MKCOL") << "enc/sub" << QString();
        QTest::newRow("DELETE") << QByteArray("DELETE") << "enc/old.bin" << QString();
        // Here the source is inside the encrypted folder, in the next row the destination. One end
        // is enough to need the token.
        QTest::newRow("MOVE out") << QByteArray("MOVE") << "enc/old.bin"
                                  << "plain/old.bin";
        QTest::newRow("MOVE in") << QByteArray("MOVE") << "plain/a.txt"
                                 << "enc/a.txt";
    }
    void testWritesInsideAnEncryptedFolderNeedTheToken()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, destination);
        QVERIFY(makeFolder(QStringLiteral("enc")));
        QVERIFY(makeFolder(QStringLiteral("plain")));
        // Both files are put in place before the folder is encrypted, as the first PUT would need
        // a token afterwards.
        QCOMPARE(send("PUT", QStringLiteral("/remote.php/dav/files/alice/enc/old.bin"), "x").status, 201);
        QCOMPARE(send("PUT", QStringLiteral("/remote.php/dav/files/alice/plain/a.txt"), "y").status, 201);
        // Set on the server directly, because the HTTP call refuses a folder that already has a
        // file in it.
        QVERIFY(_server->setEncrypted(QStringLiteral("alice/enc"), true));
        // Sends the row's request with the given token, or without the header when it's empty, so
        // the same request can be tried against each state of the lock.
        auto request = [&](const QByteArray &token) {
            QList<QPair<QByteArray, QByteArray>> headers;
            if (!token.isEmpty())
                headers.append({ "e2e-token", token });
            // Destination is a full URL. The row's path is appended without a separator, so
            // davUrl() has to end in a slash.
            if (!destination.isEmpty())
                headers.append({ "Destination",
                    _server->davUrl(QStringLiteral("alice")).toString().toUtf8() + destination.toUtf8() });
            return send(method, QStringLiteral("/remote.php/dav/files/alice/") + path,
                method == "PUT" ? QByteArray("z") : QByteArray(), headers)
                .status;
        };
        // The folder is encrypted but nobody holds its lock, and a write is refused even so.
        QCOMPARE(request({}), 423); // not locked
        // Encrypted, no metadata, no signature, locked with "the-token", counter 0.
        QVERIFY(_server->setE2eFolder(QStringLiteral("alice/enc"), { true, std::nullopt, {}, "the-token", 0 }));
        QCOMPARE(request("another"), 423);
        // The very request refused twice before. That it succeeds now also shows that the refusals
        // left the files alone: a DELETE, for instance, still finds old.bin.
        const int status = request("the-token");
        // Any 2xx will do, since the methods answer with different codes.
        QVERIFY2(status >= 200 && status < 300, qPrintable(QString::number(status)));
    }

    // Only empty folders become encrypted; listings tell which are.
    void testEncryptedFlag()
    {
        QVERIFY(makeFolder(QStringLiteral("full")));
        QCOMPARE(send("PUT", QStringLiteral("/remote.php/dav/files/alice/full/a.txt"), "a").status, 201);
        // One file in the folder is enough for the refusal.
        QCOMPARE(send("PUT", api + QStringLiteral("encrypted/") + folderId(QStringLiteral("alice/full"))).status, 403);
        QVERIFY(makeFolder(QStringLiteral("enc")));
        QCOMPARE(send("PUT", api + QStringLiteral("encrypted/") + folderId(QStringLiteral("alice/enc"))).status, 200);
        const QByteArray propfind
            = "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\" "
              "xmlns:qm=\"http://quillmere.org/ns\"><d:prop><qm:is-encrypted/></d:prop></d:propfind>";
        // Depth 0 asks for the folder itself, without its contents.
        const Answer listing
            = send("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/enc"), propfind, { { "Depth", "0" } });
        QCOMPARE(listing.status, 207);
        QVERIFY2(listing.body.contains("<qm:is-encrypted>1</qm:is-encrypted>"), listing.body.constData());
        // DELETE on the same address takes the flag away again.
        QCOMPARE(
            send("DELETE", api + QStringLiteral("encrypted/") + folderId(QStringLiteral("alice/enc"))).status, 200);
        QVERIFY(!_server->isEncrypted(QStringLiteral("alice/enc")));
    }

    // Keys, authority and folder state live in the server's database: a restart keeps them.
    void testStateSurvivesARestart()
    {
        QVERIFY(makeFolder(QStringLiteral("enc")));
        // In order: encrypted, metadata, signature, lock token, counter.
        QVERIFY(_server->setE2eFolder(QStringLiteral("alice/enc"), { true, QByteArray("m"), "s", "t", 5 }));
        _server->setE2eKeys(QStringLiteral("alice"), { "cert", "blob" });
        // Read before the stop, so that a newly made authority would be noticed after the start.
        const QByteArray authority = _server->e2eAuthorityCertificatePem();
        _server->stop();
        QVERIFY(_server->start());
        QCOMPARE(_server->e2eAuthorityCertificatePem(), authority);
        QCOMPARE(_server->e2eKeys(QStringLiteral("alice")).wrappedPrivateKey, QByteArray("blob"));
        const E2eFolderState folder = _server->e2eFolder(QStringLiteral("alice/enc"));
        QVERIFY(folder.encrypted);
        // The lock survives as well, so a client can go on with its token after the restart.
        QCOMPARE(folder.lockToken, QByteArray("t"));
        QCOMPARE(folder.counter, quint64(5));
    }
};

// No display is needed, just the event loop of a QCoreApplication.
QTEST_GUILESS_MAIN(TestE2eServer)
#include "tst_e2eserver.moc"
