// The end-to-end encryption API jobs against the test server: the exact form of every request on both API
// versions, the lock job's handling of tokens left in the journal, and the replies the jobs must survive.

#include "account.h"
#include "clientsideencryptionjobs.h"
#include "e2etesthelpers.h"
#include "encryptionhelper.h"
#include "logcapture.h"
#include "serverfixture.h"
#include "syncjournaldb.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace TWC;

namespace {

// Holds the three base64 characters that a form or query has to escape: "+" becomes %2B, "/"
// becomes %2F and "=" becomes %3D. A raw "+" would be read back as a space by form decoding. The
// encoded twin is written out by hand, so the tests compare with fixed bytes and not with the
// result of some encoder.
const QByteArray metadataValue = "ab+/cd==";
const QByteArray encodedMetadata = "ab%2B%2Fcd%3D%3D";
// Expected in two shapes: raw in the e2e-token header, percent-encoded where version 1.2 puts it
// in the query.
const QByteArray tokenValue = "t+k/n=";
const QByteArray encodedToken = "t%2Bk%2Fn%3D";
// Has no encoded twin because it is expected in a header only, where it must arrive unescaped.
const QByteArray signatureValue = "c2ln+/==";

// Adds one empty encrypted folder, alice/enc, to the running server and account. folderId can be
// used only after startWithApi() has returned true.
struct Fixture : ServerFixture<> {
    QByteArray folderId;

    // Returns false when a set-up step fails, so callers wrap it in QVERIFY and stop before a job
    // runs against a half-built server.
    bool startWithApi(const QString &apiVersion)
    {
        if (!start())
            return false;
        // Must come before the first job or call of base(), since the version segment of the URL
        // follows the capabilities set on the account.
        account->setCapabilities(
            capabilitiesWith({ { QStringLiteral("end-to-end-encryption"), TestServer::e2eCapability(apiVersion) } }));
        // Removing the placeholder takes away only the file, so its directory stays behind, empty
        // and ready to be marked as encrypted.
        if (!writeFile(QStringLiteral("alice/enc/.keep"), {})
            || !QFile::remove(server.localPath(QStringLiteral("alice/enc/.keep"))))
            return false;
        server.setEncrypted(QStringLiteral("alice/enc"), true);
        // The first eight characters are read as a number, which drops leading zeros: an id that
        // begins with 00000042 gives the folder id "42".
        const QByteArray id = server.fileId(QStringLiteral("alice/enc"));
        // The API names folders by the numeric part of the id.
        folderId = QByteArray::number(id.left(8).toLongLong());
        return !folderId.isEmpty();
    }

    // The path is relative and ends with a slash: callers append a route such as "public-key"
    // directly, and put a "/" in front when they compare it with a request path.
    QString base() const { return e2eeBaseUrl(account); }
};

/** Runs the job until the network-job machinery releases it. */
bool runToEnd(AbstractNetworkJob *job)
{
    // Jobs are created with new and delete themselves, so their destruction marks the end of all
    // their work. After a true result the pointer is dangling; results have to be collected by
    // spies or connections made before the call. The wait runs the event loop that drives the
    // network and the deferred deletion, and gives up with false after 10 seconds.
    QSignalSpy released(job, &QObject::destroyed);
    job->start();
    return released.wait(10000);
}

// Looks at names alone and ignores their case, so a header sent with an empty value still counts
// as present. The checks for absent headers rely on that difference.
bool hasHeader(const LoggedRequest &request, const QByteArray &name)
{
    for (const auto &header : request.headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. Tests that talk to the server build a fixture of their own, per row or per API
// version, so locks, counters and scripted replies do not carry over from one case to the next.
class TestClientSideEncryptionJobs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Sends the standard settings and data locations to test directories, so a run leaves the
    // user's own files alone.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Only the major version picks the segment: 2.0 and 2.1 share v2. A server that announces
    // nothing is addressed as v1.
    void testBaseUrlFollowsTheAnnouncedVersion_data()
    {
        QTest::addColumn<QJsonValue>("capability");
        QTest::addColumn<QString>("segment");
        QTest::newRow("1.2") << QJsonValue(TestServer::e2eCapability(QStringLiteral("1.2"))) << QStringLiteral("v1");
        QTest::newRow("2.0") << QJsonValue(TestServer::e2eCapability(QStringLiteral("2.0"))) << QStringLiteral("v2");
        QTest::newRow("2.1") << QJsonValue(TestServer::e2eCapability(QStringLiteral("2.1"))) << QStringLiteral("v2");
        QTest::newRow("none") << QJsonValue() << QStringLiteral("v1");
    }
    void testBaseUrlFollowsTheAnnouncedVersion()
    {
        QFETCH(QJsonValue, capability);
        QFETCH(QString, segment);
        AccountPtr account = Account::create();
        // The null value of the "none" row becomes a capability set without the key at all, not a
        // key that holds null.
        account->setCapabilities(capability.isUndefined() || capability.isNull()
                ? capabilitiesWith({})
                : capabilitiesWith({ { QStringLiteral("end-to-end-encryption"), capability } }));
        QCOMPARE(e2eeBaseUrl(account), QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/%1/").arg(segment));
    }

    // Verb, path, query, headers and the exact form body of every job, on both API versions.
    void testRequestForm_data()
    {
        QTest::addColumn<QString>("api");
        // Serves as part of the row's name and as the key by which testRequestForm() picks the job
        // to build. A new name needs a branch there too, or it ends up in the final else, which
        // stores a private key.
        QTest::addColumn<QString>("job");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("route"); // after the base path; %1 is the folder id
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QList<QByteArray>>("headers"); // "name: value" that must be there
        QTest::addColumn<QList<QByteArray>>("absent"); // header names that must not
        QTest::addColumn<QByteArray>("body");

        using L = QList<QByteArray>;
        const QByteArray form = "Content-Type: application/x-www-form-urlencoded";
        // Every row is built once per version and named after it, for example "1.2 lock" and "2.0
        // lock".
        for (const QString &api : { QStringLiteral("1.2"), QStringLiteral("2.0") }) {
            const bool v2 = api == QLatin1String("2.0");
            // Fills the first two columns and returns the row by reference, so each call goes on
            // streaming from "method". Values are matched to columns by position: the order of the
            // << operators must follow the addColumn() calls above.
            auto row = [&api](const char *name) -> QTestData & {
                return QTest::newRow(qPrintable(api + QLatin1Char(' ') + QLatin1String(name)))
                    << api << QString::fromLatin1(name);
            };
            row("get-metadata") << QByteArray("GET") << QStringLiteral("meta-data/%1") << QByteArray("format=json")
                                << L {} << L { "e2e-token" } << QByteArray();
            // The versions carry the token differently. On 1.2 it is in the query, giving
            // format=json&e2e-token=t%2Bk%2Fn%3D, and the signature is not sent at all. On 2.0 the
            // query holds only the format, while token and signature travel unescaped in headers.
            // The form body is the same on both.
            row("store-metadata")
                << QByteArray("POST") << QStringLiteral("meta-data/%1")
                << (v2 ? QByteArray("format=json") : "format=json&e2e-token=" + encodedToken)
                << (v2 ? L { form, "e2e-token: " + tokenValue, "X-QM-E2EE-SIGNATURE: " + signatureValue } : L { form })
                << (v2 ? L {} : L { "e2e-token", "X-QM-E2EE-SIGNATURE" }) << "metaData=" + encodedMetadata;
            // Same route, query, headers and body as storing; only the verb tells the two apart.
            row("update-metadata")
                << QByteArray("PUT") << QStringLiteral("meta-data/%1")
                << (v2 ? QByteArray("format=json") : "format=json&e2e-token=" + encodedToken)
                << (v2 ? L { form, "e2e-token: " + tokenValue, "X-QM-E2EE-SIGNATURE: " + signatureValue } : L { form })
                << (v2 ? L {} : L { "e2e-token", "X-QM-E2EE-SIGNATURE" }) << "metaData=" + encodedMetadata;
            // With an empty signature the header must be left out on 2.0 as well, not sent without
            // a value.
            row("update-metadata unsigned")
                << QByteArray("PUT") << QStringLiteral("meta-data/%1")
                << (v2 ? QByteArray("format=json") : "format=json&e2e-token=" + encodedToken)
                << (v2 ? L { "e2e-token: " + tokenValue } : L {}) << L { "X-QM-E2EE-SIGNATURE" }
                << "metaData=" + encodedMetadata;
            // Here the token goes into the header on both versions, and no format parameter is
            // sent.
            row("delete-metadata") << QByteArray("DELETE") << QStringLiteral("meta-data/%1") << QByteArray()
                                   << L { "e2e-token: " + tokenValue } << L {} << QByteArray();
            // The job is given counter 7 on both versions, but only 2.0 may send it. No token is
            // expected in the request, because the lock's reply is what hands one out.
            row("lock") << QByteArray("POST") << QStringLiteral("lock/%1") << QByteArray("format=json")
                        << (v2 ? L { "X-QM-E2EE-COUNTER: 7" } : L {})
                        << (v2 ? L { "e2e-token" } : L { "e2e-token", "X-QM-E2EE-COUNTER" }) << QByteArray();
            // Zero means that no counter is set: the header stays away even on 2.0.
            row("lock counter 0") << QByteArray("POST") << QStringLiteral("lock/%1") << QByteArray("format=json")
                                  << L {} << L { "X-QM-E2EE-COUNTER" } << QByteArray();
            row("unlock") << QByteArray("DELETE") << QStringLiteral("lock/%1") << QByteArray()
                          << L { "e2e-token: " + tokenValue } << L {} << QByteArray();
            // Differs from a plain unlock only by abort=true, which asks the server to drop
            // metadata written under the lock.
            row("unlock rollback") << QByteArray("DELETE") << QStringLiteral("lock/%1") << QByteArray("abort=true")
                                   << L { "e2e-token: " + tokenValue } << L {} << QByteArray();
            row("set flag") << QByteArray("PUT") << QStringLiteral("encrypted/%1") << QByteArray() << L {}
                            << L { "e2e-token" } << QByteArray();
            row("clear flag") << QByteArray("DELETE") << QStringLiteral("encrypted/%1") << QByteArray() << L {}
                              << L { "e2e-token" } << QByteArray();
            // A space has to become %20 and not "+", and a line break %0A, while dashes stay as
            // they are: "a+b/c=" with its line break turns into a%2Bb%2Fc%3D%0A.
            row("sign csr") << QByteArray("POST") << QStringLiteral("public-key") << QByteArray("format=json")
                            << L { form } << L {} << QByteArray("csr=-----BEGIN%20CSR-----%0Aa%2Bb%2Fc%3D%0A");
            row("store public key") << QByteArray("PUT") << QStringLiteral("public-key") << QByteArray("format=json")
                                    << L { form } << L {} << QByteArray("publicKey=k%2By%2F%3D");
            // The "|" between the two parts of the key is escaped as well: "a+b/c=|d+=" becomes
            // a%2Bb%2Fc%3D%7Cd%2B%3D.
            row("store private key") << QByteArray("POST") << QStringLiteral("private-key") << QByteArray("format=json")
                                     << L { form } << L {} << QByteArray("privateKey=a%2Bb%2Fc%3D%7Cd%2B%3D");
        }
    }
    void testRequestForm()
    {
        QFETCH(QString, api);
        QFETCH(QString, job);
        QFETCH(QByteArray, method);
        QFETCH(QString, route);
        QFETCH(QByteArray, query);
        QFETCH(QList<QByteArray>, headers);
        QFETCH(QList<QByteArray>, absent);
        QFETCH(QByteArray, body);

        Fixture f;
        QVERIFY(f.startWithApi(api));
        const QByteArray id = f.folderId;
        AbstractNetworkJob *networkJob = nullptr;
        if (job == QLatin1String("get-metadata")) {
            networkJob = new GetMetadataApiJob(f.account, id);
        } else if (job == QLatin1String("store-metadata")) {
            // Takes the token before the metadata, while the update job below takes the metadata
            // first. Both are byte arrays, so the compiler does not notice a swap.
            networkJob = new StoreMetaDataApiJob(f.account, id, tokenValue, metadataValue, signatureValue);
        } else if (job == QLatin1String("update-metadata")) {
            networkJob = new UpdateMetadataApiJob(f.account, id, metadataValue, tokenValue, signatureValue);
        } else if (job == QLatin1String("update-metadata unsigned")) {
            networkJob = new UpdateMetadataApiJob(f.account, id, metadataValue, tokenValue, {});
        } else if (job == QLatin1String("delete-metadata")) {
            networkJob = new DeleteMetadataApiJob(f.account, id, tokenValue);
        } else if (job.startsWith(QLatin1String("lock"))) {
            // Without a journal there is no earlier token to lift, so the lock request is the one
            // that lastRequest() sees.
            auto *lock = new LockEncryptFolderApiJob(f.account, id, {}, nullptr, {});
            // Rows that begin with "lock" share this branch: "lock" sets 7 and "lock counter 0"
            // sets 0. The unlock rows do not match the prefix and go to the next branch.
            lock->setCounter(job == QLatin1String("lock") ? 7 : 0);
            networkJob = lock;
        } else if (job.startsWith(QLatin1String("unlock"))) {
            auto *unlock = new UnlockEncryptFolderApiJob(f.account, id, tokenValue, nullptr);
            unlock->setShouldRollbackMetadataChanges(job.endsWith(QLatin1String("rollback")));
            networkJob = unlock;
        } else if (job.endsWith(QLatin1String("flag"))) {
            networkJob = new SetEncryptionFlagApiJob(f.account, id,
                job.startsWith(QLatin1String("set")) ? SetEncryptionFlagApiJob::Set : SetEncryptionFlagApiJob::Clear);
        } else if (job == QLatin1String("sign csr")) {
            auto *sign = new SignPublicKeyApiJob(f.account, f.base() + QStringLiteral("public-key"));
            sign->setCsr("-----BEGIN CSR-----\na+b/c=\n");
            networkJob = sign;
        } else if (job == QLatin1String("store public key")) {
            auto *store = new StorePublicKeyApiJob(f.account, f.base() + QStringLiteral("public-key"));
            store->setPublicKey("k+y/=");
            networkJob = store;
        } else {
            auto *store = new StorePrivateKeyApiJob(f.account, f.base() + QStringLiteral("private-key"));
            store->setPrivateKey("a+b/c=|d+=");
            networkJob = store;
        }
        // Drops whatever the set-up has sent, so the request examined below can only come from the
        // job.
        f.server.clearRequests();
        QVERIFY(runToEnd(networkJob));

        const LoggedRequest request = lastRequest(f.server);
        QCOMPARE(request.method, method);
        // The path is spelled out here and not taken from base(), so a wrong base URL in the
        // library cannot hide in the expected value too. Routes without %1, such as "public-key",
        // come back from arg() unchanged.
        const QByteArray path = "/ocs/v2.php/apps/end_to_end_encryption/api/"
            + QByteArray(api == QLatin1String("2.0") ? "v2/" : "v1/") + route.arg(QString::fromLatin1(id)).toUtf8();
        // Compares path and query as one string. This fixes the order of the parameters as well,
        // and a request without a query must not end in a stray "?".
        QCOMPARE(request.target, query.isEmpty() ? path : path + '?' + query);
        QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
        // Each entry is cut at its first colon to get the name, then put together again with the
        // value received. For "X-QM-E2EE-COUNTER: 7" the name is X-QM-E2EE-COUNTER and the value
        // must be 7; a mismatch prints the whole header.
        for (const QByteArray &header : headers) {
            const QByteArray name = header.left(header.indexOf(':'));
            QCOMPARE(name + ": " + request.header(name), header);
        }
        for (const QByteArray &name : absent)
            QVERIFY2(!hasHeader(request, name), name.constData());
        QCOMPARE(request.body, body);
    }

    // A "+" of base64 metadata reaches the server as it was sent, as long as the form encodes it.
    void testMetadataRoundTripKeepsBase64()
    {
        for (const QString &api : { QStringLiteral("1.2"), QStringLiteral("2.0") }) {
            Fixture f;
            QVERIFY(f.startWithApi(api));
            // In testRequestForm() only the request sent matters, so a made-up token will do
            // there. Here the store and the update must succeed, so the token comes from a real
            // lock.
            auto *lock = new LockEncryptFolderApiJob(f.account, f.folderId, {}, nullptr, {});
            // Connected before the job runs, since the job no longer exists once runToEnd()
            // returns; the spy keeps its recorded arguments.
            QSignalSpy locked(lock, &LockEncryptFolderApiJob::success);
            QVERIFY(runToEnd(lock));
            QCOMPARE(locked.count(), 1);
            // The success signal carries the folder id first and the token second.
            const QByteArray token = locked.first().at(1).toByteArray();
            QVERIFY(!token.isEmpty());

            auto *store = new StoreMetaDataApiJob(f.account, f.folderId, token, metadataValue, signatureValue);
            QSignalSpy stored(store, &StoreMetaDataApiJob::success);
            QVERIFY(runToEnd(store));
            QCOMPARE(stored.count(), 1);
            // The suffix makes the value differ from the stored one, which proves that the update
            // took effect, and adds one more "+". Read as spaces, the plus signs would leave "ab
            // /cd== x" on the server.
            auto *update = new UpdateMetadataApiJob(f.account, f.folderId, metadataValue + "+x", token, signatureValue);
            QSignalSpy updated(update, &UpdateMetadataApiJob::success);
            QVERIFY(runToEnd(update));
            QCOMPARE(updated.count(), 1);
            // A folder without metadata compares as empty here, so the test fails with a readable
            // message and no empty optional is dereferenced.
            QCOMPARE(
                f.server.e2eFolder(QStringLiteral("alice/enc")).metadata.value_or(QByteArray()), metadataValue + "+x");

            auto *get = new GetMetadataApiJob(f.account, f.folderId);
            QSignalSpy received(get, &GetMetadataApiJob::jsonReceived);
            // The job deletes itself once it is done: read its signature while it answers.
            QByteArray signature;
            connect(get, &GetMetadataApiJob::jsonReceived, this, [&signature, get] { signature = get->signature(); });
            QVERIFY(runToEnd(get));
            QCOMPARE(received.count(), 1);
            const QJsonDocument json = received.first().first().value<QJsonDocument>();
            QCOMPARE(json.object()[QStringLiteral("ocs")][QStringLiteral("data")][QStringLiteral("meta-data")]
                         .toString()
                         .toLatin1(),
                metadataValue + "+x");
            // The signature sent with the metadata comes back on 2.0 only; on 1.2 the job must
            // report an empty one.
            QCOMPARE(signature, api == QLatin1String("2.0") ? signatureValue : QByteArray());
        }
    }

    // The replies of the server that each job must turn into its signals.
    void testReplies_data()
    {
        // The start of the name picks the job in testReplies(), and an ending such as "-cut",
        // "-stall" or "-held" picks the state or fault that the server is given first.
        QTest::addColumn<QString>("job");
        QTest::addColumn<int>("status"); // of a scripted reply; 0: the real server answers
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected"); // signals in order, with the status

        // A body that cannot be parsed is not an error for this job: it passes on the status with
        // an empty document, and the receiver has to check for that.
        QTest::newRow("metadata 200 not json") << QStringLiteral("get-metadata") << 200 << QByteArray("<html>")
                                               << QStringLiteral("jsonReceived 200 empty");
        QTest::newRow("metadata 404") << QStringLiteral("get-metadata") << 0 << QByteArray()
                                      << QStringLiteral("error 404");
        QTest::newRow("lock held by another")
            << QStringLiteral("lock-held") << 0 << QByteArray() << QStringLiteral("error 423");
        QTest::newRow("lock refused") << QStringLiteral("lock") << 403 << QByteArray() << QStringLiteral("error 403");
        // A lock without its token could never be released, so the job must report failure in
        // spite of the 200. The -1 marks a failure found by the job itself, apart from any HTTP
        // status.
        QTest::newRow("lock 200 without token")
            << QStringLiteral("lock") << 200 << QByteArray(R"({"ocs":{"data":{}}})") << QStringLiteral("error -1");
        // Code 0 is expected whenever no complete answer arrives, be it cut off or too late. It is
        // neither an HTTP status nor the job's own -1.
        QTest::newRow("lock connection dropped")
            << QStringLiteral("lock-cut") << 0 << QByteArray() << QStringLiteral("error 0");
        QTest::newRow("metadata connection dropped")
            << QStringLiteral("get-metadata-cut") << 0 << QByteArray() << QStringLiteral("error 0");
        // The unlock job emits done before the signal for its outcome, on success as on failure,
        // and the order is part of the expected text.
        QTest::newRow("unlock without answer")
            << QStringLiteral("unlock-stall") << 0 << QByteArray() << QStringLiteral("done error 0");
        QTest::newRow("store 423") << QStringLiteral("store") << 423 << QByteArray() << QStringLiteral("error 423");
        QTest::newRow("unlock 200") << QStringLiteral("unlock") << 0 << QByteArray() << QStringLiteral("done success");
        QTest::newRow("unlock 404") << QStringLiteral("unlock-none") << 0 << QByteArray()
                                    << QStringLiteral("done error 404");
        QTest::newRow("flag on a file id that is no folder")
            << QStringLiteral("flag-unknown") << 0 << QByteArray() << QStringLiteral("error 404");
        QTest::newRow("sign 200 not json")
            << QStringLiteral("sign") << 200 << QByteArray("garbage") << QStringLiteral("jsonReceived 200 empty");
    }
    void testReplies()
    {
        QFETCH(QString, job);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);

        Fixture f;
        QVERIFY(f.startWithApi(QStringLiteral("2.0")));
        // The lock path is the fallback for the remaining names. It is also computed for
        // "flag-unknown", where no reply is scripted and the path goes unused.
        const QString route = job.startsWith(QLatin1String("get")) || job == QLatin1String("store")
            ? QStringLiteral("meta-data/")
            : job.startsWith(QLatin1String("sign")) ? QString()
                                                    : QStringLiteral("lock/");
        const QString path = QLatin1Char('/') + f.base()
            + (job == QLatin1String("sign") ? QStringLiteral("public-key") : route + QString::fromLatin1(f.folderId));
        if (status != 0)
            f.server.addScriptedReply(scripted({}, path, status, body, { { "Content-Type", "application/json" } }));
        // The real answer, its connection closed before the body; or an answer later than the job waits.
        ScriptedReply fault = scripted({}, path, 0);
        if (job.endsWith(QLatin1String("-cut"))) {
            fault.cutAfterBodyBytes = 0;
            f.server.addScriptedReply(fault);
            // Gives the folder metadata, so that the metadata request has a real body to lose;
            // without it the answer would be the 404 of the row above. The lock token is left
            // empty, so the folder is free for "lock-cut".
            f.server.setE2eFolder(QStringLiteral("alice/enc"), { true, QByteArray("m"), {}, {}, 0 });
        } else if (job.endsWith(QLatin1String("-stall"))) {
            // Ten times the 300 ms time-out set on the job before it starts, so the job gives up
            // well before the answer comes.
            fault.delayMs = 3000;
            f.server.addScriptedReply(fault);
        }
        QStringList seen;
        // Each connection below keeps a copy of this lambda, but all copies write to the same
        // list, which therefore holds the signals in the order they were emitted.
        auto record = [&seen](const QString &text) { seen.append(text); };
        AbstractNetworkJob *networkJob = nullptr;
        if (job.startsWith(QLatin1String("get-metadata"))) {
            auto *get = new GetMetadataApiJob(f.account, f.folderId);
            connect(get, &GetMetadataApiJob::jsonReceived, this, [record](const QJsonDocument &json, int code) {
                record(QStringLiteral("jsonReceived %1%2")
                           .arg(code)
                           .arg(json.isEmpty() ? QStringLiteral(" empty") : QString()));
            });
            connect(get, &GetMetadataApiJob::error, this,
                [record](const QByteArray &, int code) { record(QStringLiteral("error %1").arg(code)); });
            networkJob = get;
        } else if (job.startsWith(QLatin1String("lock"))) {
            // A token that this client does not know is put on the folder beforehand, so the 423
            // comes from the server's own check and not from a script.
            if (job == QLatin1String("lock-held"))
                f.server.setE2eFolder(QStringLiteral("alice/enc"), { true, std::nullopt, {}, "someone-else", 0 });
            auto *lock = new LockEncryptFolderApiJob(f.account, f.folderId, {}, nullptr, {});
            connect(
                lock, &LockEncryptFolderApiJob::success, this, [record](const QByteArray &, const QByteArray &token) {
                    // An empty token gets a text of its own, so a success that brings no token
                    // shows up as such in the failure message.
                    record(token.isEmpty() ? QStringLiteral("success empty") : QStringLiteral("success"));
                });
            connect(
                lock, &LockEncryptFolderApiJob::error, this, [record](const QByteArray &, int code, const QString &) {
                    record(QStringLiteral("error %1").arg(code));
                });
            networkJob = lock;
        } else if (job == QLatin1String("store")) {
            auto *store = new StoreMetaDataApiJob(f.account, f.folderId, tokenValue, metadataValue, signatureValue);
            connect(store, &StoreMetaDataApiJob::success, this, [record] { record(QStringLiteral("success")); });
            connect(store, &StoreMetaDataApiJob::error, this,
                [record](const QByteArray &, int code) { record(QStringLiteral("error %1").arg(code)); });
            networkJob = store;
        } else if (job.startsWith(QLatin1String("unlock"))) {
            // For "unlock" the server is made to hold the very token that is sent. For
            // "unlock-none" the folder has no lock, and the same request must end in 404.
            QByteArray token = tokenValue;
            if (job == QLatin1String("unlock")) {
                token = "held-token";
                f.server.setE2eFolder(QStringLiteral("alice/enc"), { true, std::nullopt, {}, token, 0 });
            }
            auto *unlock = new UnlockEncryptFolderApiJob(f.account, f.folderId, token, nullptr);
            connect(unlock, &UnlockEncryptFolderApiJob::done, this, [record] { record(QStringLiteral("done")); });
            connect(unlock, &UnlockEncryptFolderApiJob::success, this, [record] { record(QStringLiteral("success")); });
            connect(unlock, &UnlockEncryptFolderApiJob::error, this,
                [record](
                    const QByteArray &, int code, const QString &) { record(QStringLiteral("error %1").arg(code)); });
            networkJob = unlock;
        } else if (job == QLatin1String("flag-unknown")) {
            auto *flag = new SetEncryptionFlagApiJob(f.account, "999999", SetEncryptionFlagApiJob::Set);
            connect(flag, &SetEncryptionFlagApiJob::success, this, [record] { record(QStringLiteral("success")); });
            connect(
                flag, &SetEncryptionFlagApiJob::error, this, [record](const QByteArray &, int code, const QString &) {
                    record(QStringLiteral("error %1").arg(code));
                });
            networkJob = flag;
        } else {
            auto *sign = new SignPublicKeyApiJob(f.account, f.base() + QStringLiteral("public-key"));
            sign->setCsr("x");
            connect(sign, &SignPublicKeyApiJob::jsonReceived, this, [record](const QJsonDocument &json, int code) {
                record(QStringLiteral("jsonReceived %1%2")
                           .arg(code)
                           .arg(json.isEmpty() ? QStringLiteral(" empty") : QString()));
            });
            networkJob = sign;
        }
        if (job.endsWith(QLatin1String("-stall")))
            networkJob->setTimeout(300);
        QVERIFY(runToEnd(networkJob));
        // Comparing the joined list catches a missing signal, a surplus one and a wrong order
        // alike: a 404 on unlock has to read exactly "done error 404".
        QCOMPARE(seen.join(QLatin1Char(' ')), expected);
    }

    // The counter of the second API must rise from lock to lock; the server refuses one that does not.
    void testLockCounterMustRise()
    {
        Fixture f;
        QVERIFY(f.startWithApi(QStringLiteral("2.0")));
        // Tries one lock and returns 200 if it was granted, the code of the error signal if it was
        // not, and -2 if neither signal came. A granted lock is released at once; otherwise the
        // next attempt would run into the held lock and not into the counter check.
        auto lockWith = [&f](quint64 counter) {
            auto *lock = new LockEncryptFolderApiJob(f.account, f.folderId, {}, nullptr, {});
            lock->setCounter(counter);
            QSignalSpy locked(lock, &LockEncryptFolderApiJob::success);
            QSignalSpy failed(lock, &LockEncryptFolderApiJob::error);
            runToEnd(lock);
            if (!locked.isEmpty()) {
                auto *unlock
                    = new UnlockEncryptFolderApiJob(f.account, f.folderId, locked.first().at(1).toByteArray(), nullptr);
                runToEnd(unlock);
                return 200;
            }
            return failed.isEmpty() ? -2 : failed.first().at(1).toInt();
        };
        // Counter 3 is accepted and is still on record after the unlock. A repeated 3 and a lower
        // 2 are both refused with 403, and 4 goes through because it is above the last accepted
        // value.
        QCOMPARE(lockWith(3), 200);
        QCOMPARE(f.server.e2eFolder(QStringLiteral("alice/enc")).counter, quint64(3));
        QCOMPARE(lockWith(3), 403);
        QCOMPARE(lockWith(2), 403);
        QCOMPARE(lockWith(4), 200);
    }

    // A token left in the journal by a run that never unlocked: lifted (rolling back) before the new lock.
    void testLockLiftsTheTokenLeftInTheJournal()
    {
        // Created before anything else and with all debug rules on, so the search for tokens at
        // the end covers the debug output of every job in this test.
        LogCapture log({}, LogCapture::allDebugRules());
        Fixture f;
        QVERIFY(f.startWithApi(QStringLiteral("2.0")));
        const auto users = E2eTest::makeUsers({ QStringLiteral("alice") });
        // The lock job needs the user's keys to encrypt the token before it goes into the journal;
        // without them nothing is stored, as testLockAlwaysAnswers() shows.
        E2eTest::makeReady(*f.account->e2e(), users.first());
        // Declared before the journal and so destroyed after it: the database is closed before its
        // directory is deleted.
        QTemporaryDir dir;
        SyncJournalDb journal(dir.filePath(QStringLiteral(".sync_journal.db")));

        auto *first = new LockEncryptFolderApiJob(f.account, f.folderId, {}, &journal, {});
        QSignalSpy firstLocked(first, &LockEncryptFolderApiJob::success);
        // The lock is left in place on purpose. The server still holds it and the journal still
        // has its row, just as after a run that broke off.
        QVERIFY(runToEnd(first));
        QCOMPARE(firstLocked.count(), 1);
        const QByteArray oldToken = firstLocked.first().at(1).toByteArray();
        const QByteArray stored = journal.e2EeLockedFolder(f.folderId);
        QVERIFY(!stored.isEmpty());
        QVERIFY(!stored.contains(oldToken)); // kept encrypted for the user

        // Metadata written under the old lock is rolled back when it is lifted.
        auto *store = new StoreMetaDataApiJob(f.account, f.folderId, oldToken, metadataValue, signatureValue);
        QVERIFY(runToEnd(store));
        QVERIFY(f.server.e2eFolder(QStringLiteral("alice/enc")).metadata.has_value());

        // From here on only the requests of the second lock count, which makes the exact number
        // below meaningful.
        f.server.clearRequests();
        auto *second = new LockEncryptFolderApiJob(f.account, f.folderId, {}, &journal, {});
        QSignalSpy secondLocked(second, &LockEncryptFolderApiJob::success);
        second->start();
        QVERIFY(secondLocked.wait(10000));
        const QList<LoggedRequest> requests = requestsBelow(f.server, "/ocs/");
        // Two requests in this order: the DELETE has to free the folder first, as a lock attempt
        // on a held folder is answered with 423.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).method, QByteArray("DELETE"));
        QVERIFY(requests.at(0).target.endsWith(QByteArray("lock/" + f.folderId + "?abort=true")));
        QCOMPARE(requests.at(0).header("e2e-token"), oldToken);
        QCOMPARE(requests.at(1).method, QByteArray("POST"));
        // Shows that the rollback really happened on the server, beyond the abort=true seen in the
        // request.
        QVERIFY(!f.server.e2eFolder(QStringLiteral("alice/enc")).metadata.has_value());
        const QByteArray newToken = secondLocked.first().at(1).toByteArray();
        QCOMPARE(f.server.e2eFolder(QStringLiteral("alice/enc")).lockToken, newToken);

        // The unlock removes the journal row; 404 for a lock that is gone removes it too.
        auto *unlock = new UnlockEncryptFolderApiJob(f.account, f.folderId, newToken, &journal);
        QVERIFY(runToEnd(unlock));
        QVERIFY(journal.e2EeLockedFolder(f.folderId).isEmpty());

        // Lock tokens stay out of every log.
        for (const QString &line : log.formatted())
            QVERIFY2(!line.contains(QString::fromLatin1(oldToken)) && !line.contains(QString::fromLatin1(newToken)),
                qPrintable(line));
    }

    // Offline, lifting the old token gets no answer: the lock job reports it instead of trying again at once.
    void testLockWithoutAnswerToTheUnlockEndsWithAnError()
    {
        Fixture f;
        QVERIFY(f.startWithApi(QStringLiteral("2.0")));
        const auto users = E2eTest::makeUsers({ QStringLiteral("alice") });
        E2eTest::makeReady(*f.account->e2e(), users.first());
        QTemporaryDir dir;
        SyncJournalDb journal(dir.filePath(QStringLiteral(".sync_journal.db")));
        ClientSideEncryption *e2e = f.account->e2e();
        // Writes a leftover token straight into the journal, with no lock on the server behind it.
        // It is encrypted with the account's present keys, so the lock job can open it and gets as
        // far as sending the unlock.
        const auto encrypted = EncryptionHelper::encryptStringAsymmetric(
            e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, "old");
        QVERIFY(encrypted);
        journal.setE2EeLockedFolder(f.folderId, *encrypted);

        const QString lockPath
            = QLatin1Char('/') + f.base() + QStringLiteral("lock/") + QString::fromLatin1(f.folderId);
        // Only the DELETE is scripted, and its 200 is due after 3 seconds, long after the
        // shortened time-out below has ended the unlock.
        ScriptedReply stall = scripted("DELETE", lockPath, 200);
        stall.delayMs = 3000;
        f.server.addScriptedReply(stall);
        f.server.clearRequests();
        auto *lock = new LockEncryptFolderApiJob(f.account, f.folderId, {}, &journal, {});
        QSignalSpy failed(lock, &LockEncryptFolderApiJob::error);
        QSignalSpy locked(lock, &LockEncryptFolderApiJob::success);
        // The unlock is the lock job's child; a short time-out stands in for the missing network.
        QTimer::singleShot(0, lock, [lock] {
            // Runs when failed.wait() starts the event loop, hence after lock->start() has
            // returned; before that call there would be no child to find. With the lock job as
            // context, the timer is dropped if the job is gone by then.
            for (auto *child : lock->findChildren<UnlockEncryptFolderApiJob *>())
                child->setTimeout(300);
        });
        lock->start();
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed.first().at(1).toInt(), 0);
        // Leaves time for a second attempt to show itself. After it there must still be no success
        // and just one request, the unanswered DELETE.
        QTest::qWait(500);
        QCOMPARE(locked.count(), 0);
        QCOMPARE(requestsBelow(f.server, "/ocs/").size(), 1);
        QCOMPARE(journal.e2EeLockedFolder(f.folderId), *encrypted); // kept for the next run
    }

    // A journal token that the current keys cannot open, and a new token that cannot be kept: the job still answers.
    void testLockAlwaysAnswers()
    {
        Fixture f;
        QVERIFY(f.startWithApi(QStringLiteral("2.0")));
        const auto users = E2eTest::makeUsers({ QStringLiteral("alice") });
        E2eTest::makeReady(*f.account->e2e(), users.first());
        QTemporaryDir dir;
        SyncJournalDb journal(dir.filePath(QStringLiteral(".sync_journal.db")));
        // Stored as it stands, not through encryptStringAsymmetric(), so decrypting it with the
        // account's keys has to fail.
        journal.setE2EeLockedFolder(f.folderId, "bm90IGZvciB0aGVzZSBrZXlz");
        f.server.clearRequests();
        auto *unreadable = new LockEncryptFolderApiJob(f.account, f.folderId, {}, &journal, {});
        QSignalSpy failed(unreadable, &LockEncryptFolderApiJob::error);
        QVERIFY(runToEnd(unreadable));
        QCOMPARE(failed.count(), 1);
        // The job stops before it contacts the server: it can neither lift the old lock without
        // its token nor tell whether that lock still exists.
        QCOMPARE(failed.first().at(1).toInt(), -1);
        QVERIFY(requestsBelow(f.server, "/ocs/").isEmpty());

        // No public key: locked, nothing kept.
        journal.deleteE2EeLockedFolder(f.folderId);
        // The unreadable row had to go first, or this job would end with the same -1. With the
        // keys forgotten the token cannot be encrypted: the lock still succeeds and hands the
        // token to its caller, but the journal must stay empty rather than hold it in the clear.
        f.account->e2e()->forgetSensitiveData();
        auto *keyless = new LockEncryptFolderApiJob(f.account, f.folderId, {}, &journal, {});
        QSignalSpy locked(keyless, &LockEncryptFolderApiJob::success);
        QVERIFY(runToEnd(keyless));
        QCOMPARE(locked.count(), 1);
        QVERIFY(journal.e2EeLockedFolder(f.folderId).isEmpty());
    }
};

// Runs on a QCoreApplication, so no display is needed, yet there is an event loop for the waits.
// The .moc include after it is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestClientSideEncryptionJobs)
#include "tst_clientsideencryptionjobs.moc"
