/*
 * Runs the library's network jobs against a test server and against faked replies, and checks both
 * what goes over the wire and what the jobs report. The usual path is to start a ServerFixture,
 * script the server's answers, create a job, attach spies, start it, wait for its signal and then
 * compare the outcome with the server's request log. Scripts and spies have to be in place before
 * the job starts. Where a real server cannot produce a situation, a custom access manager is
 * installed through the fixture's credentials. The table from jobKinds() reduces each kind of job
 * to a JobOutcome, so one test body can cover them all.
 */
#include "avatarjob.h"
#include "checkredirectcostfreeurljob.h"
#include "checkserverjob.h"
#include "deleteapijob.h"
#include "determineauthtypejob.h"
#include "iconjob.h"
#include "jsonapijob.h"
#include "logcapture.h"
#include "networkjobs.h"
#include "serverfixture.h"
#include "testfiles.h"

#include <QBuffer>
#include <QHstsPolicy>
#include <QHttpMultiPart>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

using namespace TWC;

namespace {

/** A reply that fails as an HTTP/2 connection asking for the request again. */
class ResendReply : public QNetworkReply
{
    Q_OBJECT
public:
    // Prepares the complete failure at once but announces it only later from the event loop. The
    // body is read here because this is the moment at which a real request would start sending it.
    ResendReply(QNetworkAccessManager::Operation op, const QNetworkRequest &request, QIODevice *body, bool dropVerb, QObject *parent)
        : QNetworkReply(parent)
    {
        QNetworkRequest req(request);
        // An invalid QVariant removes the attribute, so a job that looks up the verb on the
        // reply's request finds none and cannot repeat the request.
        if (dropVerb)
            req.setAttribute(QNetworkRequest::CustomVerbAttribute, QVariant());
        setRequest(req);
        setUrl(req.url());
        setOperation(op);
        // A random-access body is read to its end. If the job did not rewind the device before
        // sending again, the next reply would record an empty body. A sequential one is left
        // unread and only marked.
        if (body)
            bodySeen = body->isSequential() ? QByteArray("<sequential>") : body->readAll();
        // Together with the error below this gives the reply both marks of an HTTP/2 request that
        // has to be sent again.
        setAttribute(QNetworkRequest::Http2WasUsedAttribute, true);
        setError(QNetworkReply::ContentReSendError, QStringLiteral("resend"));
        open(QIODevice::ReadOnly);
        // The caller gets the reply back first and can connect to it; signals sent from the
        // constructor would reach nobody. The reply is marked finished before the signals so that
        // slots see it in its final state.
        QTimer::singleShot(0, this, [this] {
            setFinished(true);
            Q_EMIT errorOccurred(QNetworkReply::ContentReSendError);
            Q_EMIT finished();
        });
    }
    // Pure virtual in the base class, so it must exist; there is no transfer here to stop.
    void abort() override {}
    // What the request would have sent, or "<sequential>" if the body could not be read without
    // using it up.
    QByteArray bodySeen;

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

/** Answers the first `resends` requests with ResendReply, then goes to the server. */
class ResendingManager : public BasicAuthAccessManager
{
    Q_OBJECT
public:
    ResendingManager(int resends, bool dropVerb, QList<QByteArray> *bodies)
        : BasicAuthAccessManager("alice:secret-pw")
        , _resends(resends)
        , _dropVerb(dropVerb)
        , _bodies(bodies)
    {
    }

protected:
    // Counts down once per request. With 2 the first two requests see 2 and 1 and are faked, and
    // the third sees 0 and goes to the server. The counter then runs below zero, which still means
    // the server.
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override
    {
        if (_resends-- > 0) {
            auto reply = new ResendReply(op, request, outgoingData, _dropVerb, this);
            _bodies->append(reply->bodySeen);
            return reply;
        }
        return BasicAuthAccessManager::createRequest(op, request, outgoingData);
    }

private:
    int _resends;
    bool _dropVerb;
    // Belongs to the test, not to the manager; gets one entry per faked request.
    QList<QByteArray> *_bodies;
};

/** A finished 307 to a fixed target for every request; counts them. */
class CannedRedirectReply : public QNetworkReply
{
    Q_OBJECT
public:
    // Carries the redirect only as attributes and reports no error, so a job has to decide by
    // status and target. As in ResendReply, finishing is left to the event loop so that the caller
    // can connect first.
    CannedRedirectReply(QNetworkAccessManager::Operation op, const QNetworkRequest &request, const QUrl &target, QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(op);
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 307);
        setAttribute(QNetworkRequest::RedirectionTargetAttribute, target);
        open(QIODevice::ReadOnly);
        QTimer::singleShot(0, this, [this] {
            setFinished(true);
            Q_EMIT finished();
        });
    }
    void abort() override {}

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

// The body parameter is ignored, so the device of a request is never read. That separates "cannot
// be repeated" from "already used up" when a body is sequential.
class CannedRedirectManager : public AccessManager
{
    Q_OBJECT
public:
    CannedRedirectManager(const QUrl &target, int *count)
        : _target(target)
        , _count(count)
    {
    }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *) override
    {
        ++*_count;
        return new CannedRedirectReply(op, request, _target, this);
    }

private:
    QUrl _target;
    // Points at a counter in the test; comparing it with 1 shows that no second request was made.
    int *_count;
};

// Holds its data in memory but claims to be a stream, so code that asks before rewinding has to
// treat it as not repeatable.
class SequentialBuffer : public QBuffer
{
public:
    using QBuffer::QBuffer;
    bool isSequential() const override { return true; }
};

/** How a job ended: whether it reported success, and the content it handed on. */
struct JobOutcome
{
    // Set on success and on failure alike, so tests wait for this one and look at succeeded
    // afterwards.
    bool done = false;
    bool succeeded = false;
    QByteArray content;
};

/** Starts one job of a kind on the account; the job fills the outcome when it ends. */
using JobStarter = std::function<void(const AccountPtr &, JobOutcome *)>;

// The name doubles as the name of the data row, and start creates the job, connects it and sets it
// going.
struct JobKind
{
    const char *name;
    JobStarter start;
};

// Reads the content even when the reply failed, so a test can check that no foreign bytes came
// through with an error. Must run while the reply still exists, that is, inside the job's signal.
void replyOutcome(QNetworkReply *reply, JobOutcome *o)
{
    o->done = true;
    o->succeeded = reply->error() == QNetworkReply::NoError;
    o->content = reply->readAll();
}

// Both ends of the 2xx class: 200 and 299 count, 300 does not.
bool isSuccess(int httpStatus)
{
    return httpStatus >= 200 && httpStatus < 300;
}

/** Every kind of network job of the library, each on a path of the account. */
const QList<JobKind> &jobKinds()
{
    // Built on the first call and kept for the whole run, so the reference and the indexes used as
    // row data stay valid.
    static const QList<JobKind> kinds = {
        {"LsColJob", [](const AccountPtr &a, JobOutcome *o) {
             // As in the entries below, the signals are connected before start(), so a failure
             // that comes early is not missed. The outcome is passed as a bare pointer, so it must
             // live until the job has ended.
             auto job = new LsColJob(a, QStringLiteral("dir"));
             job->setProperties({"getetag"});
             QObject::connect(job, &LsColJob::finishedWithoutError, [o] { o->done = o->succeeded = true; });
             QObject::connect(job, &LsColJob::finishedWithError, [o] { o->done = true; });
             job->start();
         }},
        {"PropfindJob", [](const AccountPtr &a, JobOutcome *o) {
             auto job = new PropfindJob(a, QStringLiteral("f"));
             job->setProperties({"getetag"});
             QObject::connect(job, &PropfindJob::result, [o](const QVariantMap &values) {
                 o->done = o->succeeded = true;
                 // The values are turned into JSON text so that the content can be searched like
                 // the body of a file request.
                 o->content = QJsonDocument(QJsonObject::fromVariantMap(values)).toJson();
             });
             QObject::connect(job, &PropfindJob::finishedWithError, [o] { o->done = true; });
             job->start();
         }},
        {"ProppatchJob", [](const AccountPtr &a, JobOutcome *o) {
             auto job = new ProppatchJob(a, QStringLiteral("f"));
             job->setProperties({{"http://example.org/ns:colour", "blue"}});
             QObject::connect(job, &ProppatchJob::success, [o] { o->done = o->succeeded = true; });
             QObject::connect(job, &ProppatchJob::finishedWithError, [o] { o->done = true; });
             job->start();
         }},
        {"MkColJob", [](const AccountPtr &a, JobOutcome *o) {
             auto job = new MkColJob(a, QStringLiteral("new"));
             QObject::connect(job, &MkColJob::finishedWithoutError, [o] { o->done = o->succeeded = true; });
             QObject::connect(job, &MkColJob::finishedWithError, [o] { o->done = true; });
             job->start();
         }},
        {"RequestEtagJob", [](const AccountPtr &a, JobOutcome *o) {
             auto job = new RequestEtagJob(a, QStringLiteral("f"));
             QObject::connect(job, &RequestEtagJob::finishedWithResult, [o](const HttpResult<QByteArray> &r) {
                 o->done = true;
                 // The result is either a value or an error; it may only be dereferenced after
                 // this check.
                 o->succeeded = bool(r);
                 if (r)
                     o->content = *r;
             });
             job->start();
         }},
        {"EntityExistsJob", [](const AccountPtr &a, JobOutcome *o) {
             auto job = new EntityExistsJob(a, QStringLiteral("/status.php"));
             QObject::connect(job, &EntityExistsJob::exists, [o](QNetworkReply *reply) { replyOutcome(reply, o); });
             job->start();
         }},
        {"SimpleFileJob GET", [](const AccountPtr &a, JobOutcome *o) {
             auto job = new SimpleFileJob(a, QStringLiteral("f"));
             QObject::connect(job, &SimpleFileJob::finishedSignal, [o](QNetworkReply *reply) { replyOutcome(reply, o); });
             job->startRequest("GET");
         }},
        {"SimpleFileJob PUT", [](const AccountPtr &a, JobOutcome *o) {
             auto job = new SimpleFileJob(a, QStringLiteral("f"));
             // The job is the parent, which keeps the buffer alive for as long as the job may read
             // or repeat the body.
             auto body = new QBuffer(job);
             body->setData("uploaded");
             body->open(QIODevice::ReadOnly);
             QObject::connect(job, &SimpleFileJob::finishedSignal, [o](QNetworkReply *reply) { replyOutcome(reply, o); });
             job->startRequest("PUT", QNetworkRequest(), body);
         }},
        {"SimpleNetworkJob", [](const AccountPtr &a, JobOutcome *o) {
             // sendRequest() returns a job that is already under way, so there is no start() call
             // here.
             SimpleNetworkJob *job = a->sendRequest("GET", concatEncodedUrlPath(a->url(), QStringLiteral("page")));
             QObject::connect(job, &SimpleNetworkJob::finishedSignal, [o](QNetworkReply *reply) { replyOutcome(reply, o); });
         }},
        {"DeleteJob", [](const AccountPtr &a, JobOutcome *o) {
             auto job = new DeleteJob(a, QStringLiteral("f"), {});
             QObject::connect(job, &DeleteJob::finishedSignal, [o](QNetworkReply *reply) { replyOutcome(reply, o); });
             job->start();
         }},
        {"DeleteApiJob", [](const AccountPtr &a, JobOutcome *o) {
             auto job = new DeleteApiJob(a, QStringLiteral("f"));
             // This job hands on a status code and no reply, so the content stays empty.
             QObject::connect(job, &DeleteApiJob::result, [o](int httpStatus) {
                 o->done = true;
                 o->succeeded = isSuccess(httpStatus);
             });
             job->start();
         }},
        {"SimpleApiJob", [](const AccountPtr &a, JobOutcome *o) {
             auto job = new SimpleApiJob(a, QStringLiteral("/ocs/v2.php/apps/x"));
             QObject::connect(job, &SimpleApiJob::resultReceived, [o](int httpStatus) {
                 o->done = true;
                 o->succeeded = isSuccess(httpStatus);
             });
             job->start();
         }},
        {"JsonApiJob", [](const AccountPtr &a, JobOutcome *o) {
             auto job = new JsonApiJob(a, QStringLiteral("/ocs/v2.php/cloud/user"));
             QObject::connect(job, &JsonApiJob::jsonReceived, [o](const QJsonDocument &json, int statusCode) {
                 o->done = true;
                 // Either success code of the OCS reply counts. The JSON in LocalTargets carries
                 // 100, so reading that file by mistake would show up as a success.
                 o->succeeded = statusCode == 100 || statusCode == 200;
                 o->content = json.toJson();
             });
             job->start();
         }},
        {"AvatarJob", [](const AccountPtr &a, JobOutcome *o) {
             auto job = new AvatarJob(a, QStringLiteral("alice"), 16);
             QObject::connect(job, &AvatarJob::avatarPixmap, [o](const QImage &image) {
                 o->done = true;
                 // There is no separate error signal in use here; a null image is the failure.
                 o->succeeded = !image.isNull();
             });
             job->start();
         }},
        {"CheckServerJob", [](const AccountPtr &a, JobOutcome *o) {
             auto job = new CheckServerJob(a);
             QObject::connect(job, &CheckServerJob::instanceFound, [o](const QUrl &, const QJsonObject &info) {
                 o->done = o->succeeded = true;
                 o->content = QJsonDocument(info).toJson();
             });
             // Two different signals can end this job without success, and a missing connection to
             // either would leave the test waiting for done.
             QObject::connect(job, &CheckServerJob::instanceNotFound, [o] { o->done = true; });
             QObject::connect(job, &CheckServerJob::timeout, [o] { o->done = true; });
             job->start();
         }},
        {"CheckRedirectCostFreeUrlJob", [](const AccountPtr &a, JobOutcome *o) {
             auto job = new CheckRedirectCostFreeUrlJob(a);
             QObject::connect(job, &CheckRedirectCostFreeUrlJob::jobFinished, [o](int statusCode) {
                 o->done = true;
                 // Nothing but 204 counts as success, not even another 2xx status.
                 o->succeeded = statusCode == 204;
             });
             QObject::connect(job, &CheckRedirectCostFreeUrlJob::timeout, [o] { o->done = true; });
             job->start();
         }},
        // Its probes' failures become a verdict, not an error: it only has to end.
        {"DetermineAuthTypeJob", [](const AccountPtr &a, JobOutcome *o) {
             auto job = new DetermineAuthTypeJob(a);
             QObject::connect(job, &DetermineAuthTypeJob::authType, [o] { o->done = true; });
             job->start();
         }},
        {"IconJob", [](const AccountPtr &a, JobOutcome *o) {
             // No start() call: creating the job is enough to get it going. Connecting afterwards
             // still works because the results arrive later through the event loop.
             auto job = new IconJob(a, concatEncodedUrlPath(a->url(), QStringLiteral("icon.svg")));
             QObject::connect(job, &IconJob::jobFinished, [o](const QByteArray &data) {
                 o->done = o->succeeded = true;
                 o->content = data;
             });
             QObject::connect(job, &IconJob::error, [o] { o->done = true; });
         }},
    };
    return kinds;
}

/** A local file a refused address points at, and the same bytes as a data: URL. */
struct LocalTargets
{
    // What a status, OCS or file request would take for a good answer.
    const QByteArray content = R"({"installed":true,"version":"28.0.0","ocs":{"meta":{"statuscode":100},"data":{"id":"local-secret"}}})";
    QTemporaryDir dir;
    // Initialised from dir, so it has to be declared after it; members are set up in declaration
    // order. The directory and the file vanish together with this object.
    QString victim = dir.filePath(QStringLiteral("victim.json"));

    LocalTargets()
    {
        // Without the file a refused redirect could not be told from a missing target, so the
        // whole run is ended here.
        if (!TestFiles::writeFile(victim, content))
            qFatal("cannot write the local target");
    }
    // Any scheme other than "file" gives the data: URL. Base64 keeps the quotes and braces of the
    // JSON from needing URL escapes.
    QUrl url(const QString &scheme) const
    {
        return scheme == QLatin1String("file") ? QUrl::fromLocalFile(victim)
                                               : QUrl(QStringLiteral("data:application/json;base64,") + QString::fromLatin1(content.toBase64()));
    }
    // Read back from the disk after a job has ended, to show that an upload or a deletion did not
    // reach the local file.
    QByteArray victimContent() const { return TestFiles::readFile(victim); }
};

// Rows carry the index into jobKinds() and not the kind itself, so a plain int column does.
void addJobKindRows()
{
    QTest::addColumn<int>("kind");
    for (int i = 0; i < jobKinds().size(); ++i)
        QTest::newRow(jobKinds().at(i).name) << i;
}

// These three texts are compared word for word with what the jobs return, including the
// typographic apostrophe, so a change of wording in the library has to be repeated here.
const QString fileNotFoundText = QStringLiteral("We couldn’t find what you were looking for. It might have been moved or deleted. If you need help, contact your server administrator.");
const QString timeoutText = QStringLiteral("The server took too long to respond. Check your connection and try syncing again. If it still doesn’t work, reach out to your server administrator.");
// The fallback text: used for a job without a reply, for a status without a text of its own such
// as 418, and when there is no HTTP status at all.
const QString unexpectedText = QStringLiteral("An unexpected error occurred. Please try syncing again or contact your server administrator if the issue continues.");

} // namespace

class TestNetworkJobs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Keeps settings and caches of the run away from the user's own directories.
        QStandardPaths::setTestModeEnabled(true);
    }

    void init()
    {
        // A static value shared by the jobs, so it is put back before each test function and data
        // row. At 0 a new job has its default of 300000 ms, as testFreshJob() checks.
        AbstractNetworkJob::httpTimeout = 0;
    }

    // ----- the job base -----

    void testFreshJob()
    {
        ServerFixture<> f;
        QVERIFY(f.start());
        // The job is never started, so nothing ends it; the test deletes it by hand. Asking it for
        // an error text without a reply has to work and gives the fallback.
        auto job = new SimpleNetworkJob(f.account);
        QVERIFY(job->requestId().isEmpty());
        QCOMPARE(job->timeoutMsec(), 300000);
        QCOMPARE(job->errorString(), unexpectedText);
        delete job;
    }

    void testHeaderStamping()
    {
        ServerFixture<> f;
        QVERIFY(f.start());
        // Sets headers the job must override beside ones it may keep. Accept and X-Request-ID are
        // always replaced, while the content type depends on the verb.
        QNetworkRequest req;
        req.setRawHeader("Accept", "text/html");
        req.setRawHeader("X-Request-ID", "mine");
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        auto first = new SimpleFileJob(f.account, QString());
        QSignalSpy spy1(first, &SimpleFileJob::finishedSignal);
        first->startRequest("PROPFIND", req);
        QVERIFY(spy1.wait());

        QNetworkRequest agent(req);
        // The second request differs in verb and in its own User-Agent; both that header and the
        // content type must then go out unchanged.
        agent.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("custom-agent"));
        agent.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/xml"));
        auto second = new SimpleFileJob(f.account, QString());
        QSignalSpy spy2(second, &SimpleFileJob::finishedSignal);
        second->startRequest("PROPPATCH", agent);
        QVERIFY(spy2.wait());

        // value(0) gives an empty record if nothing was logged, so a missing request fails a
        // comparison instead of stopping at a bad index.
        const LoggedRequest propfind = requestsTo(f.server, "PROPFIND").value(0);
        const LoggedRequest proppatch = requestsTo(f.server, "PROPPATCH").value(0);
        QCOMPARE(propfind.header("Accept"), QByteArray("*/*"));
        // For PROPFIND the caller's application/json is overwritten, whereas PROPPATCH below keeps
        // the application/xml it was given.
        QCOMPARE(propfind.header("Content-Type"), QByteArray("text/xml; charset=utf-8"));
        QVERIFY(propfind.header("User-Agent").startsWith("Mozilla/5.0 ("));
        // 36 characters are a UUID without braces: 32 hex digits and 4 hyphens. The caller's
        // "mine" must be gone, and the two requests must not share an id.
        QCOMPARE(propfind.header("X-Request-ID").size(), 36);
        QCOMPARE(proppatch.header("User-Agent"), QByteArray("custom-agent"));
        QCOMPARE(proppatch.header("Content-Type"), QByteArray("application/xml"));
        QCOMPARE(proppatch.header("X-Request-ID").size(), 36);
        QVERIFY(propfind.header("X-Request-ID") != proppatch.header("X-Request-ID"));
    }

    // A challenge without a user gets a made-up one (one more try); a refused authorization is not tried again.
    void testAuthenticationChallenge_data()
    {
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<int>("attempts");
        QTest::newRow("no authorization") << QByteArray() << 2;
        QTest::newRow("refused authorization") << ("Basic " + QByteArray("alice:wrong").toBase64()) << 1;
    }

    void testAuthenticationChallenge()
    {
        QFETCH(QByteArray, authorization);
        QFETCH(int, attempts);
        ServerFixture<> f;
        QVERIFY(f.start());
        // The manager is used directly, without an account or a job, so the behaviour seen here is
        // its own.
        AccessManager manager(nullptr);
        QNetworkRequest req(f.server.davUrl(QStringLiteral("alice")));
        if (!authorization.isEmpty())
            req.setRawHeader("Authorization", authorization);
        std::unique_ptr<QNetworkReply> reply(manager.get(req));
        QSignalSpy done(reply.get(), &QNetworkReply::finished);
        QVERIFY(done.wait());
        QCOMPARE(reply->error(), QNetworkReply::AuthenticationRequiredError);
        const QList<LoggedRequest> seen = f.server.requests();
        QCOMPARE(seen.size(), attempts);
        // The first attempt must carry exactly what the caller set, that is, no header at all in
        // the row without authorization; the made-up user belongs to the second attempt.
        QCOMPARE(seen.first().header("Authorization"), authorization);
        if (attempts == 2) {
            // mid(6) skips "Basic " and leaves the Base64 part. A braced UUID has 38 characters,
            // and the colon with nothing after it makes 39.
            const QByteArray madeUp = QByteArray::fromBase64(seen.last().header("Authorization").mid(6));
            QCOMPARE(madeUp.size(), 39); // a braced UUID and ":", no password
            QVERIFY(madeUp.startsWith('{') && madeUp.endsWith("}:"));
        }
    }

    void testHttp2Switch()
    {
        // Without TARNWICK_HTTP2_ENABLED=1 https requests may not use HTTP/2; http ones are left alone.
        AccountPtr account = Account::create();
        // Nothing needs to listen on this port: the test looks at the attributes of the request as
        // soon as it is created and then aborts it.
        account->setUrl(QUrl(QStringLiteral("https://127.0.0.1:1/")));
        account->setCredentials(new FixedLoginCredentials(QStringLiteral("u"), QStringLiteral("p")));
        QNetworkReply *https = account->sendRawRequest("GET", QUrl(QStringLiteral("https://127.0.0.1:1/x")));
        QNetworkReply *http = account->sendRawRequest("GET", QUrl(QStringLiteral("http://127.0.0.1:1/x")));
        QCOMPARE(https->request().attribute(QNetworkRequest::Http2AllowedAttribute), QVariant(false));
        // An invalid value means that the attribute was never set, which is different from the
        // explicit false on the https request.
        QVERIFY(!http->request().attribute(QNetworkRequest::Http2AllowedAttribute).isValid());
        https->abort();
        // The raw replies are not wrapped in a job here, so the test aborts and deletes them
        // itself.
        http->abort();
        delete https;
        delete http;
    }

    void testVerbMapping()
    {
        ServerFixture<> f;
        QVERIFY(f.start());
        // HTTP methods are case-sensitive, so "get" is not GET and has to go out as spelt. A GET
        // with a body is a custom operation too, and its payload must reach the server.
        QNetworkReply *lower = f.account->sendRawRequest("get", f.server.davUrl(QStringLiteral("alice")));
        QNetworkReply *withBody = f.account->sendRawRequest("GET", f.server.davUrl(QStringLiteral("alice")), QNetworkRequest(), QByteArray("payload"));
        QTRY_VERIFY(lower->isFinished() && withBody->isFinished());
        QCOMPARE(lower->operation(), QNetworkAccessManager::CustomOperation);
        QCOMPARE(withBody->operation(), QNetworkAccessManager::CustomOperation);
        QCOMPARE(requestsTo(f.server, "get").size(), 1);
        QCOMPARE(requestsTo(f.server, "GET").value(0).body, QByteArray("payload"));
        delete lower;
        delete withBody;
    }

    void testRedirectChain_data()
    {
        QTest::addColumn<int>("hops");
        QTest::addColumn<bool>("reachesTarget");
        // The limit counts followed hops. Nine hops need ten requests, the last one to the target;
        // with ten hops the tenth request is answered by a redirect again, and that one is
        // refused.
        QTest::newRow("9 hops are followed") << 9 << true;
        QTest::newRow("10th hop is refused") << 10 << false;
    }

    void testRedirectChain()
    {
        QFETCH(int, hops);
        QFETCH(bool, reachesTarget);
        ServerFixture<> f;
        QVERIFY(f.start());
        const QUrl target = f.server.davUrl(QStringLiteral("alice"));
        QList<int> codes;
        // Alternates 308 and 307, starting with 308. Both keep the method, so each request of the
        // chain stays a PROPFIND and can be counted as one.
        for (int i = 0; i < hops; ++i)
            codes << (i % 2 ? 307 : 308);
        f.server.addRedirectChain("PROPFIND", QStringLiteral("/start"), codes, target);

        LogCapture log({}, LogCapture::allDebugRules());
        auto job = new SimpleNetworkJob(f.account);
        QSignalSpy redirected(job, &AbstractNetworkJob::redirected);
        QSignalSpy done(job, &SimpleNetworkJob::finishedSignal);
        job->startRequest("PROPFIND", f.at(QStringLiteral("/start")));
        QVERIFY(done.wait());
        auto reply = done.first().first().value<QNetworkReply *>();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        QCOMPARE(redirected.count(), 9);
        // The third argument of the signal is the number of redirects followed before this one, so
        // it runs from 0 to 8.
        for (int i = 0; i < redirected.count(); ++i)
            QCOMPARE(redirected.at(i).at(2).toInt(), i);
        if (reachesTarget) {
            QCOMPARE(status, 207);
            QVERIFY(!log.contains(QStringLiteral("Redirect loop detected!")));
        } else {
            QVERIFY(status == 307 || status == 308);
            QVERIFY(log.contains(QStringLiteral("Redirect loop detected!")));
        }
        // Ten in both rows: the start and nine followed hops. Only the last answer differs, a 207
        // from the target or one more redirect.
        QCOMPARE(requestsTo(f.server, "PROPFIND").size(), 10);
    }

    void testRedirectRefusals()
    {
        ServerFixture<> f;
        QVERIFY(f.start());
        // A redirect to itself is a loop.
        const QUrl self = f.at(QStringLiteral("/self"));
        // The Location is the very URL that was asked for. The job must end with the 302 itself
        // and not run up to the hop limit.
        f.server.addScriptedReply(scripted("GET", QStringLiteral("/self"), 302, {}, {{"Location", self.toEncoded()}}));
        auto job = new SimpleNetworkJob(f.account);
        QSignalSpy done(job, &SimpleNetworkJob::finishedSignal);
        job->startRequest("GET", self);
        QVERIFY(done.wait());
        QCOMPARE(done.first().first().value<QNetworkReply *>()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302);

        // A sequential body cannot go again (a canned 307, so the body is never consumed).
        int sent = 0;
        // The factory is used when the account builds its manager, so the reset on the next line
        // is needed to drop the old one. Nothing has to answer at the target, since the request
        // there must not be made.
        f.credentials->managerFactory = [&] { return new CannedRedirectManager(QUrl(QStringLiteral("http://127.0.0.1:1/elsewhere")), &sent); };
        f.account->resetNetworkAccessManager();
        auto seqJob = new SimpleNetworkJob(f.account);
        QSignalSpy seqDone(seqJob, &SimpleNetworkJob::finishedSignal);
        auto body = new SequentialBuffer;
        body->setData("data");
        body->open(QIODevice::ReadOnly);
        seqJob->startRequest("PUT", f.at(QStringLiteral("/seq")), QNetworkRequest(), body);
        QVERIFY(seqDone.wait());
        QCOMPARE(seqDone.first().first().value<QNetworkReply *>()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 307);
        // One request means that the 307 was handed to the caller and the body was not offered
        // again.
        QCOMPARE(sent, 1);
    }

    void testFollowRedirectsSwitch()
    {
        ServerFixture<> f;
        QVERIFY(f.start());
        const QUrl target = f.server.davUrl(QStringLiteral("alice"));
        f.server.addRedirectChain("PROPFIND", QStringLiteral("/off"), {301}, target);
        auto off = new SimpleNetworkJob(f.account);
        // With the switch off the redirect is an ordinary result: no redirected signal, and the
        // 301 reaches the caller.
        off->setFollowRedirects(false);
        QSignalSpy offRedirected(off, &AbstractNetworkJob::redirected);
        QSignalSpy offDone(off, &SimpleNetworkJob::finishedSignal);
        off->startRequest("PROPFIND", f.at(QStringLiteral("/off")));
        QVERIFY(offDone.wait());
        QCOMPARE(offRedirected.count(), 0);
        QCOMPARE(offDone.first().first().value<QNetworkReply *>()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 301);

        f.server.addRedirectChain("PROPFIND", QStringLiteral("/stop"), {302, 302}, target);
        auto stop = new SimpleNetworkJob(f.account);
        // The signal comes before the next request is sent, so switching off in the slot stops
        // this very hop and not just later ones.
        connect(stop, &AbstractNetworkJob::redirected, stop, [stop] { stop->setFollowRedirects(false); });
        QSignalSpy stopDone(stop, &SimpleNetworkJob::finishedSignal);
        stop->startRequest("PROPFIND", f.at(QStringLiteral("/stop")));
        QVERIFY(stopDone.wait());
        // One request for /off and one for /stop. A third would mean that the hop announced by the
        // signal was still taken.
        QCOMPARE(requestsTo(f.server, "PROPFIND").size(), 2);
    }

    void testHttpsToHttpRefused()
    {
        ServerFixture<> tls;
        QVERIFY(tls.start(true));
        // A second server without TLS, with its own directory inside the fixture's temporary one.
        // It exists so that a followed downgrade would leave a request in its log.
        TestServer plain(tls.dir.filePath(QStringLiteral("plain")));
        QVERIFY(plain.start());
        const QUrl downgrade = urlAt(plain, QStringLiteral("/x"));
        tls.server.addScriptedReply(scripted("GET", QStringLiteral("/down"), 301, {}, {{"Location", downgrade.toEncoded()}}));

        LogCapture log({}, LogCapture::allDebugRules());
        auto job = new SimpleNetworkJob(tls.account);
        QSignalSpy done(job, &SimpleNetworkJob::finishedSignal);
        job->startRequest("GET", tls.at(QStringLiteral("/down")));
        QVERIFY(done.wait());
        // The job ends with the redirect as its result, and the log names the reason for stopping.
        QCOMPARE(done.first().first().value<QNetworkReply *>()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 301);
        QVERIFY(log.contains(QStringLiteral("HTTPS->HTTP downgrade detected!")));
        QVERIFY(plain.requests().isEmpty());
    }

    void testCredentialsStayWithTheOrigin()
    {
        ServerFixture<> f;
        QVERIFY(f.start());
        TestServer other(f.dir.filePath(QStringLiteral("other")));
        QVERIFY(other.start());
        QVERIFY(other.port() != f.server.port());

        // Cookies of 127.0.0.1 would match any port; they must not reach the other server either.
        QNetworkCookie cookie("qm_session", "cookie-secret");
        cookie.setDomain(QStringLiteral("127.0.0.1"));
        cookie.setPath(QStringLiteral("/"));
        f.account->networkAccessManager()->cookieJar()->insertCookie(cookie);

        const QUrl elsewhere = urlAt(other, QStringLiteral("/landing"));
        f.server.addScriptedReply(scripted("GET", QStringLiteral("/away"), 302, {}, {{"Location", elsewhere.toEncoded()}}));
        auto job = new SimpleNetworkJob(f.account);
        QSignalSpy done(job, &SimpleNetworkJob::finishedSignal);
        job->startRequest("GET", f.at(QStringLiteral("/away")));
        QVERIFY(done.wait());

        const LoggedRequest first = f.server.requests().value(0);
        // The first request must carry both the login and the cookie; otherwise their absence on
        // the next hop would prove nothing.
        QVERIFY(first.header("Authorization").startsWith("Basic "));
        QVERIFY(first.header("Cookie").contains("cookie-secret"));
        QCOMPARE(other.requests().size(), 1);
        const LoggedRequest hop = other.requests().first();
        QCOMPARE(hop.target, QByteArray("/landing"));
        // The redirect itself is followed across origins, but the new request starts without the
        // account's login and cookies.
        QVERIFY(hop.header("Authorization").isEmpty());
        QVERIFY(hop.header("Cookie").isEmpty());

        // A direct request to another origin carries none of them either, and sets no cookie.
        other.addScriptedReply(scripted("GET", QStringLiteral("/direct"), 200, "ok", {{"Set-Cookie", "foreign=1; Path=/"}}));
        auto direct = new SimpleNetworkJob(f.account);
        QSignalSpy directDone(direct, &SimpleNetworkJob::finishedSignal);
        direct->startRequest("GET", urlAt(other, QStringLiteral("/direct")));
        QVERIFY(directDone.wait());
        QVERIFY(other.requests().last().header("Authorization").isEmpty());
        QVERIFY(other.requests().last().header("Cookie").isEmpty());
        for (const QNetworkCookie &c : f.account->networkAccessManager()->cookieJar()->cookiesForUrl(other.url()))
            QVERIFY(c.name() != "foreign");
    }

    // A server elsewhere that asks for a login does not make the account's own credentials invalid.
    void testForeignRefusalKeepsCredentials()
    {
        ServerFixture<> f;
        QVERIFY(f.start());
        TestServer other(f.dir.filePath(QStringLiteral("other")));
        // The same user name with another password, so this server refuses whatever the job sends
        // or leaves out.
        other.addUser(QStringLiteral("alice"), QStringLiteral("other-pw"));
        QVERIFY(other.start());
        QSignalSpy invalid(f.account.data(), &Account::invalidCredentials);

        // The first answer comes from the account's server and the 401 from the other one, so the
        // job has to judge by the final address and not by the one it started with.
        f.server.addScriptedReply(
            scripted("GET", QStringLiteral("/away"), 302, {}, {{"Location", other.davUrl(QStringLiteral("alice")).toEncoded()}}));
        auto job = new SimpleNetworkJob(f.account);
        QSignalSpy done(job, &SimpleNetworkJob::finishedSignal);
        job->startRequest("GET", f.at(QStringLiteral("/away")));
        QVERIFY(done.wait());
        QCOMPARE(done.first().first().value<QNetworkReply *>()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
        QCOMPARE(invalid.count(), 0);

        // The own server's refusal still counts.
        f.server.addScriptedReply(scripted("GET", QStringLiteral("/refused"), 401, {}, {{"WWW-Authenticate", "Basic realm=\"x\""}}));
        auto own = new SimpleNetworkJob(f.account);
        QSignalSpy ownDone(own, &SimpleNetworkJob::finishedSignal);
        own->startRequest("GET", f.at(QStringLiteral("/refused")));
        QVERIFY(ownDone.wait());
        QCOMPARE(invalid.count(), 1);
    }

    void testNothingSecretLogged()
    {
        ServerFixture<> f;
        QVERIFY(f.start());
        // One secret is sent as a cookie and another comes back in Set-Cookie, so both the logging
        // of requests and that of replies are covered. The 404 adds the error path.
        QNetworkCookie cookie("qm_session", "cookie-secret");
        cookie.setDomain(QStringLiteral("127.0.0.1"));
        cookie.setPath(QStringLiteral("/"));
        f.account->networkAccessManager()->cookieJar()->insertCookie(cookie);
        f.server.addScriptedReply(scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/A"), 404, "<d:error xmlns:d=\"DAV:\"/>",
            {{"Set-Cookie", "fresh=set-cookie-secret; Path=/"}}));

        // Created after the setup, with all debug categories on, so the most talkative logging is
        // what gets searched.
        LogCapture log({}, LogCapture::allDebugRules());
        auto job = new LsColJob(f.account, QStringLiteral("A"));
        job->setProperties({"getetag"});
        QSignalSpy done(job, &LsColJob::finishedWithError);
        job->start();
        QVERIFY(done.wait());
        // An empty log would pass the search below without showing anything.
        QVERIFY(!log.lines().isEmpty());
        // The form in which the login travels in the Basic header. It does not contain the plain
        // password, so it has to be searched for separately.
        const QString basic = QString::fromLatin1(QByteArray("alice:secret-pw").toBase64());
        for (const QString &secret : {basic, QStringLiteral("secret-pw"), QStringLiteral("cookie-secret"), QStringLiteral("set-cookie-secret")})
            QVERIFY2(!log.contains(secret), qPrintable(secret));
    }

    void testTimeout()
    {
        ServerFixture<> f;
        QVERIFY(f.start());
        ScriptedReply stall = scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/slow"), 207);
        // The wait below lasts at most 3000 ms, less than this delay, so a result within that time
        // can only come from the job's timeout.
        stall.delayMs = 5000;
        f.server.addScriptedReply(stall);

        auto job = new RequestEtagJob(f.account, QStringLiteral("slow"));
        std::optional<HttpResult<QByteArray>> result;
        connect(job, &RequestEtagJob::finishedWithResult, this, [&](const HttpResult<QByteArray> &r) { result = r; });
        job->start();
        // Set after start() on purpose: the new limit has to apply to a request that is already
        // running.
        job->setTimeout(300);
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 3000);
        // The star opens the optional, and the "!" then asks the result inside whether it holds an
        // error.
        QVERIFY(!*result);
        QCOMPARE(result->error().message, timeoutText);
    }

    void testHttp2Resend_data()
    {
        QTest::addColumn<int>("resends");
        QTest::addColumn<bool>("sequential");
        QTest::addColumn<bool>("dropVerb");
        QTest::addColumn<int>("expectedRequests");
        QTest::addColumn<bool>("succeeds");
        // expectedRequests counts faked and real requests together. Three resends and the final
        // one make 4; in the next row the same 4 are all faked and the job gives up.
        QTest::newRow("three resends then the server") << 3 << false << false << 4 << true;
        QTest::newRow("a fourth is not tried") << 4 << false << false << 4 << false;
        // In the last two rows the first request stays the only one: a stream cannot be rewound,
        // and without the verb the request cannot be built again.
        QTest::newRow("sequential body") << 1 << true << false << 1 << false;
        QTest::newRow("no verb") << 1 << false << true << 1 << false;
    }

    void testHttp2Resend()
    {
        QFETCH(int, resends);
        QFETCH(bool, sequential);
        QFETCH(bool, dropVerb);
        QFETCH(int, expectedRequests);
        QFETCH(bool, succeeds);
        ServerFixture<> f;
        QVERIFY(f.start());
        QList<QByteArray> bodies;
        // The factory captures test variables by reference and is called by the reset on the next
        // line, which puts the resending manager in place before the job starts.
        f.credentials->managerFactory = [&] { return new ResendingManager(resends, dropVerb, &bodies); };
        f.account->resetNetworkAccessManager();

        const QByteArray body = "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><d:getetag/></d:prop></d:propfind>";
        // isSequential() is virtual, so the job sees the difference through the plain QBuffer
        // pointer.
        QBuffer *device = sequential ? new SequentialBuffer : new QBuffer;
        device->setData(body);
        device->open(QIODevice::ReadOnly);
        auto job = new SimpleFileJob(f.account, QString());
        QSignalSpy done(job, &SimpleFileJob::finishedSignal);
        job->startRequest("PROPFIND", QNetworkRequest(), device);
        QVERIFY(done.wait());
        // How many requests the fake manager answered. With 3 resends and 4 requests it is 3, and
        // 1 reaches the server; with 4 and 4 it is 4, and none does.
        const int fakes = std::min(resends, expectedRequests);
        QCOMPARE(bodies.size(), fakes);
        for (const QByteArray &seen : std::as_const(bodies))
            QCOMPARE(seen, sequential ? QByteArray("<sequential>") : body); // rewound each time
        QCOMPARE(requestsTo(f.server, "PROPFIND").size(), expectedRequests - fakes);
        auto reply = done.first().first().value<QNetworkReply *>();
        QCOMPARE(reply->error() == QNetworkReply::NoError, succeeds);
        // The body that finally arrives at the server has to be complete, although the device was
        // read to its end by each fake reply before.
        if (succeeds)
            QCOMPARE(requestsTo(f.server, "PROPFIND").first().body, body);
    }

    void testCredentialHooks()
    {
        ServerFixture<> f;
        QVERIFY(f.start());
        // A retry taken over by the credentials: the job reports nothing for that reply.
        int retries = 0;
        // Returning true tells the job that the credentials take care of this reply. The retry is
        // queued on the event loop and so does not run inside the job's own handling of the
        // finished reply. From the second call on the hook returns false and the reply is reported
        // normally.
        f.credentials->retryHook = [&](AbstractNetworkJob *job) {
            if (retries++ == 0) {
                QTimer::singleShot(0, job, [job] { job->retry(); });
                return true;
            }
            return false;
        };
        // Two scripts for one path are served in the order they were added: the 503 for the first
        // attempt, the 200 for the retry.
        f.server.addScriptedReply(scripted("GET", QStringLiteral("/flaky"), 503));
        f.server.addScriptedReply(scripted("GET", QStringLiteral("/flaky"), 200, "fine"));
        auto job = new SimpleNetworkJob(f.account);
        QSignalSpy errors(job, &AbstractNetworkJob::networkError);
        QSignalSpy done(job, &SimpleNetworkJob::finishedSignal);
        job->startRequest("GET", f.at(QStringLiteral("/flaky")));
        QVERIFY(done.wait());
        QCOMPARE(done.count(), 1);
        // The 503 was taken over by the hook, so neither a network error nor a second finished
        // signal may show up.
        QCOMPARE(errors.count(), 0);
        QCOMPARE(done.first().first().value<QNetworkReply *>()->readAll(), QByteArray("fine"));
        // Removed so that it plays no part in the refused logins below.
        f.credentials->retryHook = nullptr;

        // A refused login invalidates the credentials unless the job ignores that.
        QSignalSpy invalid(f.account.data(), &Account::invalidCredentials);
        for (bool ignore : {false, true}) {
            f.server.addScriptedReply(scripted("GET", QStringLiteral("/denied"), 401));
            // A new capture in each round, so the second one does not find lines from the first.
            LogCapture log({}, LogCapture::allDebugRules());
            auto denied = new SimpleNetworkJob(f.account);
            denied->setIgnoreCredentialFailure(ignore);
            QSignalSpy deniedErrors(denied, &AbstractNetworkJob::networkError);
            QSignalSpy deniedDone(denied, &SimpleNetworkJob::finishedSignal);
            denied->startRequest("GET", f.at(QStringLiteral("/denied")));
            QVERIFY(deniedDone.wait());
            QCOMPARE(deniedErrors.count(), 1);
            // The spy outlives the loop. The first round raises the signal once and the second
            // must not add to it, so 1 is right in both.
            QCOMPARE(invalid.count(), 1);
            // The network error is reported in both rounds; ignoring the failure only keeps it
            // from the account and out of the log.
            QCOMPARE(log.contains(QStringLiteral("AuthenticationRequiredError")), !ignore);
        }
    }

    void testResponseTimestamp()
    {
        ServerFixture<> f;
        QVERIFY(f.start());
        // A 500 is used to show that the date is taken from failed replies too.
        f.server.addScriptedReply(scripted("GET", QStringLiteral("/dated"), 500, {}, {{"Date", "Mon, 21 Dec 2026 10:00:00 GMT"}}));
        auto job = new SimpleNetworkJob(f.account);
        QByteArray stamp;
        // Read inside the signal, while the job is certain to exist. The header text is kept as it
        // came, without being parsed into a date.
        connect(job, &SimpleNetworkJob::finishedSignal, this, [&] { stamp = job->responseTimestamp(); });
        QSignalSpy done(job, &SimpleNetworkJob::finishedSignal);
        job->startRequest("GET", f.at(QStringLiteral("/dated")));
        QVERIFY(done.wait());
        QCOMPARE(stamp, QByteArray("Mon, 21 Dec 2026 10:00:00 GMT"));
    }

    // ----- error texts -----

    void testErrorTextPrecedence_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<QString>("parsingBody");
        const QByteArray body = "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                                "<s:exception>Sabre\\DAV\\Exception\\NotFound</s:exception><s:message>File is gone</s:message></d:error>";
        // A TW-ErrorString header beats both other sources, and its bytes are read as UTF-8: C3 A9
        // becomes é.
        QTest::newRow("header wins") << 404 << QByteArray("Server says \xc3\xa9") << body << QString::fromUtf8("Server says é") << QString::fromUtf8("Server says é");
        // The two functions differ here: errorString() does not look at the body and uses the text
        // for the status, while errorStringParsingBody() takes the message from the XML.
        QTest::newRow("body message") << 404 << QByteArray() << body << fileNotFoundText << QStringLiteral("File is gone");
        QTest::newRow("no body") << 404 << QByteArray() << QByteArray() << fileNotFoundText << fileNotFoundText;
        // With a body that is not XML there is no message to find, so both functions end at the
        // fallback text.
        QTest::newRow("unknown status") << 418 << QByteArray() << QByteArray("not xml") << unexpectedText << unexpectedText;
    }

    void testErrorTextPrecedence()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, body);
        QFETCH(QString, errorString);
        QFETCH(QString, parsingBody);
        ServerFixture<> f;
        QVERIFY(f.start());
        // Leaves the header from the row as the only one of its kind; one added by the server
        // itself would win over everything the other rows test.
        f.server.setErrorStringHeader(false);
        HeaderList headers;
        if (!header.isEmpty())
            headers.append({"TW-ErrorString", header});
        f.server.addScriptedReply(scripted("GET", QStringLiteral("/err"), status, body, headers));
        auto job = new SimpleNetworkJob(f.account);
        QString seenError;
        QString seenParsed;
        QByteArray seenBody;
        // Both texts are taken inside the signal because they depend on the reply, which need not
        // exist after the wait.
        connect(job, &SimpleNetworkJob::finishedSignal, this, [&] {
            seenError = job->errorString();
            seenParsed = job->errorStringParsingBody(&seenBody);
        });
        QSignalSpy done(job, &SimpleNetworkJob::finishedSignal);
        job->startRequest("GET", f.at(QStringLiteral("/err")));
        QVERIFY(done.wait());
        QCOMPARE(seenError, errorString);
        QCOMPARE(seenParsed, parsingBody);
        // The raw body is handed out in each row, also where the header decided the text and where
        // the body is no XML.
        QCOMPARE(seenBody, body);
    }

    void testStrictTransportSecurityText()
    {
        ServerFixture<> tls;
        QVERIFY(tls.start(true));
        tls.account->setSslConfiguration(QSslConfiguration::defaultConfiguration()); // the test CA is not trusted
        const QString hstsText = QStringLiteral("The server enforces strict transport security and does not accept untrusted certificates.");
        for (const bool expired : {false, true}) {
            // One hour ahead or one hour ago. An expired policy must no longer count, so the same
            // handshake failure then gives the general text.
            const QDateTime expiry = QDateTime::currentDateTimeUtc().addSecs(expired ? -3600 : 3600);
            // The policy store takes host names only, no address literals.
            tls.account->networkAccessManager()->addStrictTransportSecurityHosts({QHstsPolicy(expiry, {}, QStringLiteral("localhost"))});
            auto job = new SimpleNetworkJob(tls.account);
            QString text;
            connect(job, &SimpleNetworkJob::finishedSignal, this, [&](QNetworkReply *reply) {
                // A failed QCOMPARE in a lambda leaves only the lambda. text then stays empty, so
                // the comparison after the wait fails as well.
                QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
                text = job->errorString();
            });
            QSignalSpy done(job, &SimpleNetworkJob::finishedSignal);
            QUrl url = tls.server.url();
            // The policy was stored for this name, so the request has to use it instead of the
            // address in the server's URL.
            url.setHost(QStringLiteral("localhost"));
            job->startRequest("GET", url);
            QVERIFY(done.wait());
            QCOMPARE(text, expired ? unexpectedText : hstsText);
            tls.account->resetNetworkAccessManager(); // a fresh policy store
        }
    }

    void testUserIdFetchedWithTheCredentials()
    {
        ServerFixture<> f;
        QVERIFY(f.start());
        // Built by hand without a user id, since the point is that fetching the credentials finds
        // it out from the server.
        AccountPtr account = Account::create();
        account->setUrl(f.server.url());
        account->setCredentials(new FixedLoginCredentials(QStringLiteral("alice"), QStringLiteral("secret-pw")));
        QSignalSpy fetched(account.data(), &Account::credentialsFetched);
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        account->credentials()->fetchFromKeychain();
        QVERIFY(fetched.wait());
        QCOMPARE(account->property("davUser").toString(), QStringLiteral("alice"));
        // The new id has to be kept, so the account asks to be saved, and it does so once.
        QCOMPARE(saved.count(), 1);
        QCOMPARE(requestsTo(f.server, "GET").value(0).header("OCS-APIREQUEST"), QByteArray("true"));

        // Known already: no request.
        const int before = f.server.requests().size();
        account->credentials()->fetchFromKeychain();
        // There is no wait before this line: with the id known the signal comes during the call
        // itself.
        QCOMPARE(fetched.count(), 2);
        QCOMPARE(f.server.requests().size(), before);
    }

    void testErrorWithoutHttpStatus()
    {
        ServerFixture<> f;
        QVERIFY(f.start());
        // Nothing is expected to listen on this port, so the connection fails before any HTTP
        // status exists and the text has to come from the fallback.
        const QUrl closed = QUrl(QStringLiteral("http://127.0.0.1:1/nothing"));
        auto job = new SimpleNetworkJob(f.account);
        QString text;
        connect(job, &SimpleNetworkJob::finishedSignal, this, [&] { text = job->errorString(); });
        QSignalSpy done(job, &SimpleNetworkJob::finishedSignal);
        job->startRequest("GET", closed);
        QVERIFY(done.wait());
        QCOMPARE(text, unexpectedText);
    }

    void testExtractors_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("exception");
        // An empty message counts as none, so the exception name takes its place.
        QTest::newRow("empty message") << QByteArray("<error><message></message><exception>E1</exception></error>") << "E1" << "E1";
        // The order of the elements does not matter: a message is preferred even if it comes after
        // the exception.
        QTest::newRow("message after exception") << QByteArray("<error><exception>E1</exception><message>M</message></error>") << "M" << "E1";
        // Without a message the last exception is used as text, while extractException() keeps to
        // the first.
        QTest::newRow("two exceptions") << QByteArray("<error><exception>E1</exception><exception>E2</exception></error>") << "E2" << "E1";
        QTest::newRow("other root") << QByteArray("<other><message>M</message></other>") << "" << "";
        QTest::newRow("not xml") << QByteArray("{}") << "" << "";
        // What was read before the break still counts; broken XML does not discard it.
        QTest::newRow("broken after exception") << QByteArray("<error><exception>E1</exception><mess") << "E1" << "E1";
    }

    void testExtractors()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(QString, exception);
        QCOMPARE(extractErrorMessage(body), message);
        QCOMPARE(extractException(body), exception);
        // The detail is added in brackets, as in "Base (M)". Without one the base text stays
        // alone, with no empty brackets.
        QCOMPARE(errorMessage(QStringLiteral("Base"), body), message.isEmpty() ? QStringLiteral("Base") : QStringLiteral("Base (%1)").arg(message));
    }

    // ----- request bodies -----

    void testGoldenBodies()
    {
        ServerFixture<> f;
        QVERIFY(f.start());
        auto lscol = new LsColJob(f.account, QString());
        lscol->setProperties({"resourcetype", "http://tarnwick.org/ns:fileid", "http://quillmere.org/ns:is-encrypted"});
        QSignalSpy lsDone(lscol, &LsColJob::finishedWithoutError);
        lscol->start();
        QVERIFY(lsDone.wait());

        auto propfind = new PropfindJob(f.account, QString());
        propfind->setProperties({"getetag", "http://tarnwick.org/ns:fileid"});
        QSignalSpy pfDone(propfind, &PropfindJob::result);
        propfind->start();
        QVERIFY(pfDone.wait());

        auto proppatch = new ProppatchJob(f.account, QString());
        // The value holds the characters that XML needs escaped, and the second name has no
        // namespace at all.
        proppatch->setProperties({{"http://quillmere.org/ns:note", "a<b>&\"c\""}, {"plain", "v"}});
        QSignalSpy ppDone(proppatch, &ProppatchJob::finishedWithError);
        QSignalSpy ppOk(proppatch, &ProppatchJob::success);
        proppatch->start();
        // Whether the server accepts the change does not matter, only that the job ends once; the
        // test is about the body that was sent.
        QTRY_VERIFY(ppDone.count() + ppOk.count() == 1);

        const QList<LoggedRequest> propfinds = requestsTo(f.server, "PROPFIND");
        QCOMPARE(propfinds.size(), 2);
        QCOMPARE(propfinds.at(0).header("Depth"), QByteArray("1"));
        // Compared with its white space and order. A listing uses the prefix tw for its one known
        // namespace and declares any other on the element itself.
        QCOMPARE(QString::fromUtf8(propfinds.at(0).body),
            QStringLiteral("<?xml version=\"1.0\" ?>\n"
                           "<d:propfind xmlns:d=\"DAV:\" xmlns:tw=\"http://tarnwick.org/ns\">\n"
                           "  <d:prop>\n"
                           "    <d:resourcetype />\n"
                           "    <tw:fileid />\n"
                           "    <is-encrypted xmlns=\"http://quillmere.org/ns\" />\n"
                           "  </d:prop>\n"
                           "</d:propfind>\n"));
        // A lookup of a single item asks for depth 0, a listing for depth 1. Here fileid gets its
        // namespace on the element, since this body does not declare tw.
        QCOMPARE(propfinds.at(1).header("Depth"), QByteArray("0"));
        QCOMPARE(QString::fromUtf8(propfinds.at(1).body),
            QStringLiteral("<?xml version=\"1.0\" ?>\n"
                           "<d:propfind xmlns:d=\"DAV:\">\n"
                           "  <d:prop>\n"
                           "    <d:getetag />\n"
                           "    <fileid xmlns=\"http://tarnwick.org/ns\" />\n"
                           "  </d:prop>\n"
                           "</d:propfind>\n"));
        const LoggedRequest patch = requestsTo(f.server, "PROPPATCH").value(0);
        // The namespaced name is declared on its element, and the plain one goes out without a
        // prefix, not as a DAV: property. Quotes are escaped along with the angle brackets and the
        // ampersand.
        QCOMPARE(QString::fromUtf8(patch.body),
            QStringLiteral("<?xml version=\"1.0\" ?>\n"
                           "<d:propertyupdate xmlns:d=\"DAV:\">\n"
                           "  <d:set><d:prop>\n"
                           "    <note xmlns=\"http://quillmere.org/ns\" >a&lt;b&gt;&amp;&quot;c&quot;</note>\n"
                           "    <plain>v</plain>\n"
                           "  </d:prop></d:set>\n"
                           "</d:propertyupdate>\n"));
    }

    // ----- listings -----

    void testLsColFromServer()
    {
        ServerFixture<> f;
        QVERIFY(f.start());
        QVERIFY(QDir().mkpath(f.server.localPath(QStringLiteral("alice/A/sub"))));
        // A sibling whose name starts like the listed folder. It must not appear in the result.
        QVERIFY(QDir().mkpath(f.server.localPath(QStringLiteral("alice/AB"))));
        // The name has a space and a "#", so the round trip through an encoded href is part of the
        // test.
        QVERIFY(TestFiles::writeFile(f.server.localPath(QStringLiteral("alice/A/a b#.txt")), "hello"));

        auto job = new LsColJob(f.account, QStringLiteral("A"));
        job->setProperties({"resourcetype", "getetag", "http://tarnwick.org/ns:size", "http://tarnwick.org/ns:fileid"});
        QStringList names;
        QStringList folders;
        QHash<QString, ExtraFolderInfo> infos;
        connect(job, &LsColJob::directoryListingIterated, this, [&](const QString &name, const QMap<QString, QString> &) { names << name; });
        // Copied inside the signal because the infos are a member of the job, which need not exist
        // once it has finished.
        connect(job, &LsColJob::directoryListingSubfolders, this, [&](const QStringList &items) { folders = items; infos = job->_folderInfos; });
        QSignalSpy done(job, &LsColJob::finishedWithoutError);
        job->start();
        QVERIFY(done.wait());
        // The order in which the server lists the entries is not part of what is checked.
        names.sort();
        QCOMPARE(names, (QStringList{"/remote.php/dav/files/alice/A", "/remote.php/dav/files/alice/A/a b#.txt", "/remote.php/dav/files/alice/A/sub"}));
        QVERIFY(folders.contains("/remote.php/dav/files/alice/A/sub/"));
        // The five bytes of "hello". A file's key has no trailing slash, unlike a folder's.
        QCOMPARE(infos.value("/remote.php/dav/files/alice/A/a b#.txt").size, 5);
        QVERIFY(!infos.value("/remote.php/dav/files/alice/A/a b#.txt").fileId.isEmpty());
    }

    // The entries of a listing are reported while the rest of its body is still on the way.
    void testLsColReportsEntriesAsTheyArrive()
    {
        const QByteArray head = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">"
                                "<d:response><d:href>/remote.php/dav/files/alice/A/</d:href></d:response>"
                                "<d:response><d:href>/remote.php/dav/files/alice/A/first</d:href></d:response>";
        // The closing root tag is in this part, so the document is incomplete until it has been
        // sent.
        const QByteArray tail = "<d:response><d:href>/remote.php/dav/files/alice/A/second</d:href></d:response></d:multistatus>";
        // A bare socket server, because the test has to decide itself when the second half of the
        // body leaves.
        QTcpServer peer;
        QVERIFY(peer.listen(QHostAddress::LocalHost));
        QTcpSocket *socket = nullptr;
        connect(&peer, &QTcpServer::newConnection, this, [&] {
            socket = peer.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [&] {
                // Waits for the blank line that ends the request headers. The request body may
                // arrive in a later read, and the property then prevents a second answer.
                if (!socket->readAll().contains("\r\n\r\n") || socket->property("answered").toBool())
                    return;
                socket->setProperty("answered", true);
                // The length covers both parts, so after the head alone the client knows that more
                // is to come and keeps the reply open.
                socket->write("HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml; charset=utf-8\r\nContent-Length: "
                    + QByteArray::number(head.size() + tail.size()) + "\r\n\r\n" + head);
            });
        });

        AccountPtr account = Account::create();
        account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(peer.serverPort())));
        account->setDavUser(QStringLiteral("alice"));
        account->setCredentials(new FixedLoginCredentials(QStringLiteral("alice"), QStringLiteral("pw")));
        auto job = new LsColJob(account, QStringLiteral("A"));
        job->setProperties({"getetag"});
        QStringList names;
        connect(job, &LsColJob::directoryListingIterated, this, [&](const QString &name, const QMap<QString, QString> &) { names << name; });
        QSignalSpy done(job, &LsColJob::finishedWithoutError);
        job->start();
        // Both entries of the head have to be out while the tail has not even been written; a job
        // that waited for the whole body would time out here.
        QTRY_COMPARE(names.size(), 2);
        QCOMPARE(done.count(), 0);
        // Sent only now, so the finished signal cannot have come from anything but the completed
        // document.
        socket->write(tail);
        QVERIFY(done.wait());
        QCOMPARE(names.last(), QStringLiteral("/remote.php/dav/files/alice/A/second"));
    }

    void testLsColRefusals_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        const QByteArray listing = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response>"
                                   "<d:href>/remote.php/dav/files/alice/AB/x</d:href></d:response></d:multistatus>";
        // A complete listing without entries. The first three rows use it, so their headers or
        // status alone are what gets them refused.
        const QByteArray good = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"/>";
        QTest::newRow("no charset") << 207 << QByteArray("application/xml") << good;
        QTest::newRow("json") << 207 << QByteArray("application/json; charset=utf-8") << good;
        QTest::newRow("status 200") << 200 << QByteArray("application/xml; charset=utf-8") << good;
        // The only row whose fault lies in the content: AB/x is well-formed but not inside the
        // requested folder A.
        QTest::newRow("sibling href") << 207 << QByteArray("application/xml; charset=utf-8") << listing;
        // Thirty bytes end within the root's start tag.
        QTest::newRow("malformed") << 207 << QByteArray("text/xml; charset=\"utf-8\"") << good.left(30);
    }

    void testLsColRefusals()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        ServerFixture<> f;
        QVERIFY(f.start());
        f.server.addScriptedReply(
            scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/A"), status, body, {{"Content-Type", contentType}}));
        auto job = new LsColJob(f.account, QStringLiteral("A"));
        job->setProperties({"getetag"});
        QSignalSpy error(job, &LsColJob::finishedWithError);
        QSignalSpy ok(job, &LsColJob::finishedWithoutError);
        job->start();
        QVERIFY(error.wait());
        QCOMPARE(ok.count(), 0);
    }

    void testPropfindJob()
    {
        ServerFixture<> f;
        QVERIFY(f.start());
        // Holds three shapes of value, plain text, a list of tags and a list of tags with
        // attributes, and a 404 propstat for a property the server does not know.
        const QByteArray reply = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:qm=\"http://quillmere.org/ns\"><d:response>"
                                 "<d:href>/remote.php/dav/files/alice/f</d:href>"
                                 "<d:propstat><d:prop><d:getetag>\"e\"</d:getetag><qm:tags><qm:tag>one</qm:tag><qm:tag>two</qm:tag></qm:tags>"
                                 "<qm:system-tags><qm:system-tag qm:can-assign=\"true\" qm:id=\"4\">sys</qm:system-tag></qm:system-tags></d:prop>"
                                 "<d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                                 "<d:propstat><d:prop><tw:permissions xmlns:tw=\"http://tarnwick.org/ns\"/></d:prop>"
                                 "<d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response></d:multistatus>";
        f.server.addScriptedReply(scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/f"), 207, reply,
            {{"Content-Type", "application/xml; charset=utf-8"}}));
        auto job = new PropfindJob(f.account, QStringLiteral("f"));
        job->setProperties({"getetag", "http://tarnwick.org/ns:permissions"});
        QSignalSpy result(job, &PropfindJob::result);
        job->start();
        QVERIFY(result.wait());
        const QVariantMap values = result.first().first().toMap();
        QCOMPARE(values.value("getetag").toString(), QStringLiteral("\"e\""));
        QCOMPARE(values.value("tags").toStringList(), (QStringList{"one", "two"}));
        const QVariantMap systemTag = values.value("system-tags").toList().value(0).toMap();
        // The two attributes, under their names without the prefix, plus the element's text under
        // "tag".
        QCOMPARE(systemTag.size(), 3);
        QCOMPARE(systemTag.value("tag").toString(), QStringLiteral("sys"));
        QCOMPARE(systemTag.value("id").toString(), QStringLiteral("4"));
        // Unknown to the server is missing, not empty.
        QVERIFY(!values.contains("permissions"));

        // A 207 whose body breaks off in the first tag: the status promises success, but the job
        // must still report an error.
        f.server.addScriptedReply(scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/g"), 207, "<d:multistatus"));
        auto broken = new PropfindJob(f.account, QStringLiteral("g"));
        // The signal has more than one overload, so the one with the reply has to be picked by its
        // type.
        QSignalSpy brokenError(broken, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError));
        broken->start();
        QVERIFY(brokenError.wait());
    }

    // The server decides how deep a reply nests: past the limit the job fails at
    // once, where a recursive reader would run out of stack.
    void testPropfindNesting_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("accepted");
        // Nesting as such is allowed; this row keeps the limit from being set so low that ordinary
        // values fail.
        QTest::newRow("nested values") << 100 << true;
        QTest::newRow("60000 deep") << 60000 << false;
    }
    void testPropfindNesting()
    {
        QFETCH(int, depth);
        QFETCH(bool, accepted);
        ServerFixture<> f;
        QVERIFY(f.start());
        // A valid getetag comes before the deep value, so a reader that gave up quietly would
        // still have something to report. The job must fail instead.
        const QByteArray reply = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response>"
                                 "<d:href>/remote.php/dav/files/alice/f</d:href><d:propstat><d:prop><d:getetag>\"e\"</d:getetag><value>"
            + QByteArray("<a>").repeated(depth) + "deep" + QByteArray("</a>").repeated(depth)
            + "</value></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
        f.server.addScriptedReply(scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/f"), 207, reply,
            {{"Content-Type", "application/xml; charset=utf-8"}}));
        auto job = new PropfindJob(f.account, QStringLiteral("f"));
        job->setProperties({"getetag"});
        QSignalSpy result(job, &PropfindJob::result);
        QSignalSpy error(job, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError));
        job->start();
        // Waits for whichever signal comes and requires that it is the only one so far.
        QTRY_VERIFY_WITH_TIMEOUT(result.count() + error.count() == 1, 10000);
        QCOMPARE(result.count(), accepted ? 1 : 0);
        if (accepted) {
            const QVariantMap values = result.first().first().toMap();
            QCOMPARE(values.value("getetag").toString(), QStringLiteral("\"e\""));
            // The nested elements leave just their text; none of the hundred levels shows in the
            // value.
            QCOMPARE(values.value("value").toString(), QStringLiteral("deep"));
        }
    }

    // A reply with a document type is refused: its entities could grow a small
    // reply into a large one, and no server sends one.
    void testPropfindReplyWithDocumentType()
    {
        const QByteArray body = "<d:multistatus xmlns:d=\"DAV:\"><d:response>"
                                "<d:href>/remote.php/dav/files/alice/f</d:href><d:propstat><d:prop>"
                                "<d:getetag>ETAG</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
                                "</d:propstat></d:response></d:multistatus>";
        const QByteArray doctype = "<?xml version=\"1.0\"?><!DOCTYPE d:multistatus [<!ENTITY e \"x\">]>";
        // Works on a copy because replace() changes the array in place and the body is needed
        // again below.
        QVERIFY(!PropfindJob::parseReply(doctype + QByteArray(body).replace("ETAG", "&e;")));
        // The same body without the document type is accepted, so it was the document type, with
        // its entity, that got the first one refused.
        const auto plain = PropfindJob::parseReply(QByteArray(body).replace("ETAG", "x"));
        QVERIFY(plain);
        QCOMPARE(plain->value("getetag").toString(), QStringLiteral("x"));
    }

    // ----- simple jobs -----

    void testMkCol()
    {
        ServerFixture<> f;
        QVERIFY(f.start());
        // The caller's extra headers go out with the request, and the space in the name has to
        // survive the encoding.
        auto job = new MkColJob(f.account, QStringLiteral("new folder"), {{"Content-Length", "0"}, {"X-Extra", "1"}});
        QSignalSpy ok(job, &MkColJob::finishedWithoutError);
        job->start();
        QVERIFY(ok.wait());
        QVERIFY(QFileInfo(f.server.localPath(QStringLiteral("alice/new folder"))).isDir());
        QCOMPARE(requestsTo(f.server, "MKCOL").value(0).header("X-Extra"), QByteArray("1"));

        // The folder exists by now, so the second attempt fails. The job passes the reply along,
        // which lets the caller see the 405 and tell it from other errors.
        auto again = new MkColJob(f.account, QStringLiteral("new folder"));
        QSignalSpy error(again, &MkColJob::finishedWithError);
        again->start();
        QVERIFY(error.wait());
        QCOMPARE(error.first().first().value<QNetworkReply *>()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 405);
    }

    void testRequestEtag()
    {
        ServerFixture<> f;
        QVERIFY(f.start());
        // Without this a server-supplied text could replace the one that belongs to the 404, which
        // is compared below.
        f.server.setErrorStringHeader(false);
        QVERIFY(QDir().mkpath(f.server.localPath(QStringLiteral("alice/dir"))));
        QVERIFY(f.server.setEtag(QStringLiteral("alice/dir"), "abc"));
        // W/"xyz-gzip" has to come out as xyz: the weak mark, the quotes and the compression
        // suffix are removed. The second response must not replace the first one's value.
        f.server.addScriptedReply(scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/weak"), 207,
            "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:propstat><d:prop><d:getetag>W/\"xyz-gzip\"</d:getetag></d:prop></d:propstat></d:response>"
            "<d:response><d:propstat><d:prop><d:getetag>\"second\"</d:getetag></d:prop></d:propstat></d:response></d:multistatus>"));
        // A successful reply without any etag is still a failure for this job, and it then reports
        // the 207 as its error code.
        f.server.addScriptedReply(scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/none"), 207, "<d:multistatus xmlns:d=\"DAV:\"/>"));

        struct Case
        {
            QString path;
            QByteArray etag;
            // 0 stands for success; otherwise the HTTP status that the error has to carry.
            int errorCode;
        };
        for (const Case &c : {Case{QStringLiteral("dir"), "abc", 0}, Case{QStringLiteral("weak"), "xyz", 0},
                 Case{QStringLiteral("missing"), {}, 404}, Case{QStringLiteral("none"), {}, 207}}) {
            auto job = new RequestEtagJob(f.account, c.path);
            QSignalSpy etag(job, &RequestEtagJob::etagRetrieved);
            std::optional<HttpResult<QByteArray>> result;
            connect(job, &RequestEtagJob::finishedWithResult, this, [&](const HttpResult<QByteArray> &r) { result = r; });
            job->start();
            QTRY_VERIFY(result.has_value());
            const HttpResult<QByteArray> r = *result;
            if (c.errorCode) {
                QVERIFY2(!r, qPrintable(c.path));
                QCOMPARE(r.error().code, c.errorCode);
                // etagRetrieved is sent for a real etag only, so a failure has to be taken from
                // finishedWithResult, which comes in both cases.
                QCOMPARE(etag.count(), 0);
                if (c.errorCode == 404)
                    QCOMPARE(r.error().message, fileNotFoundText);
            } else {
                QVERIFY2(r, qPrintable(c.path));
                QCOMPARE(*r, c.etag);
                QCOMPARE(etag.count(), 1);
                QCOMPARE(etag.first().first().toByteArray(), c.etag);
            }
        }
    }

    void testEntityExistsAndDelete()
    {
        ServerFixture<> f;
        QVERIFY(f.start());
        auto exists = new EntityExistsJob(f.account, QStringLiteral("/status.php"));
        QSignalSpy existsSpy(exists, &EntityExistsJob::exists);
        exists->start();
        QVERIFY(existsSpy.wait());
        // An existence check asks with HEAD, so no content is transferred.
        QCOMPARE(requestsTo(f.server, "HEAD").value(0).target, QByteArray("/status.php"));

        QVERIFY(TestFiles::writeFile(f.server.localPath(QStringLiteral("alice/gone.txt")), {}));
        // The token is given twice, as a header and through setFolderToken(). The explicit header
        // wins.
        auto del = new DeleteJob(f.account, QStringLiteral("gone.txt"), {{"e2e-token", "from-header"}});
        del->setFolderToken("from-token");
        del->setSkipTrashbin(true);
        QSignalSpy delSpy(del, &DeleteJob::finishedSignal);
        del->start();
        QVERIFY(delSpy.wait());
        const LoggedRequest request = requestsTo(f.server, "DELETE").value(0);
        QCOMPARE(request.header("e2e-token"), QByteArray("from-header"));
        QCOMPARE(request.header("X-QM-Skip-Trashbin"), QByteArray("true"));
        QVERIFY(!QFile::exists(f.server.localPath(QStringLiteral("alice/gone.txt"))));
    }

    // An account whose credentials were never set has no access manager: every
    // kind of job ends with its failure instead of waiting or crashing.
    void testJobWithoutAccessManagerFails_data() { addJobKindRows(); }
    void testJobWithoutAccessManagerFails()
    {
        QFETCH(int, kind);
        // No credentials are set, so the account has no manager. URL and user id are set so that
        // these are not the reason for the failure.
        AccountPtr account = Account::create();
        account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:1/")));
        account->setDavUser(QStringLiteral("alice"));
        QVERIFY(!account->networkAccessManager());
        // The job writes into it through a pointer, so the test has to wait for done before it
        // returns.
        JobOutcome outcome;
        jobKinds().at(kind).start(account, &outcome);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 5000);
        QVERIFY(!outcome.succeeded);
    }

    // A server may redirect any request of the account; only http and https hops
    // are followed, anything else ends the job with an error and touches nothing local.
    void testRedirectToOtherSchemeFails_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("scheme");
        for (int i = 0; i < jobKinds().size(); ++i) {
            // Pairs each kind of job with both schemes, giving rows such as "LsColJob to file".
            for (const char *scheme : { "file", "data" })
                QTest::addRow("%s to %s", jobKinds().at(i).name, scheme) << i << QString::fromLatin1(scheme);
        }
    }
    void testRedirectToOtherSchemeFails()
    {
        QFETCH(int, kind);
        QFETCH(QString, scheme);
        ServerFixture<> f;
        QVERIFY(f.start());
        const QUrl serverUrl = f.account->url();
        LocalTargets local;
        // The account's first request, whatever it is, goes through one hop on the server and then out.
        f.server.addRedirectChain(QByteArray(), QStringLiteral("/*"), {307, 302}, local.url(scheme));

        JobOutcome outcome;
        jobKinds().at(kind).start(f.account, &outcome);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 10000);
        QVERIFY(!outcome.succeeded);
        // Both targets hold this word, so it would appear in the content if the file or the data:
        // URL had been read.
        QVERIFY2(!outcome.content.contains("local-secret"), outcome.content.constData());
        // The 307 keeps method and body, so a PUT or a DELETE could carry over to the file. It
        // must be there unchanged.
        QCOMPARE(local.victimContent(), local.content);
        // A job that adopts the address it was redirected to must not do so for an address it
        // refused.
        QCOMPARE(f.account->url(), serverUrl);
    }

    void testIconJobRefusesLocalUrls_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("file") << QStringLiteral("file");
        QTest::newRow("data") << QStringLiteral("data");
    }
    void testIconJobRefusesLocalUrls()
    {
        QFETCH(QString, scheme);
        ServerFixture<> f;
        QVERIFY(f.start());
        LocalTargets local;
        // Here the local address is given directly, without a redirect. The file exists and can be
        // read, so the error has to come from the check of the scheme.
        auto job = new IconJob(f.account, local.url(scheme));
        QSignalSpy data(job, &IconJob::jobFinished);
        QSignalSpy error(job, &IconJob::error);
        QVERIFY(error.wait());
        // The code says that the protocol is not accepted, which keeps this apart from a network
        // failure or a missing icon.
        QCOMPARE(error.first().first().value<QNetworkReply::NetworkError>(), QNetworkReply::ProtocolUnknownError);
        QCOMPARE(data.count(), 0);
    }

    void testPathsAreEncoded()
    {
        ServerFixture<> f;
        QVERIFY(f.start());
        // The slash separates segments and stays, while the space, "#", "?" and "%" become %20,
        // %23, %3F and %25. Left alone, "#" or "?" would cut the path short.
        auto job = new RequestEtagJob(f.account, QStringLiteral("dir/a #?%.txt"));
        // The job deletes itself when it is done, so its destruction serves as the end signal
        // whatever the result was.
        QSignalSpy result(job, &QObject::destroyed);
        job->start();
        QVERIFY(result.wait());
        QCOMPARE(requestsTo(f.server, "PROPFIND").value(0).target, QByteArray("/remote.php/dav/files/alice/dir/a%20%23%3F%25.txt"));

        // A user id is one segment, whatever it holds.
        f.account->setDavUser(QStringLiteral("../bob"));
        auto other = new SimpleFileJob(f.account, QStringLiteral("x"));
        QSignalSpy otherDone(other, &SimpleFileJob::finishedSignal);
        other->startRequest("GET");
        QVERIFY(otherDone.wait());
        // Taken from the request and not from the server's log, since it is the URL the job built
        // that matters. The slash in the user id is %2F, so the id cannot reach another user's
        // folder.
        QCOMPARE(otherDone.first().first().value<QNetworkReply *>()->request().url().path(QUrl::FullyEncoded),
            QStringLiteral("/remote.php/dav/files/..%2Fbob/x"));

        // A ".." name cannot be put into a URL: the job fails without sending anything.
        f.account->setDavUser(QStringLiteral("alice"));
        // Counted after the earlier requests have ended, so any increase would come from the two
        // jobs below.
        const int before = f.server.requests().size();
        auto dotdot = new SimpleFileJob(f.account, QStringLiteral("a/../../bob/x"));
        QSignalSpy dotdotDone(dotdot, &SimpleFileJob::finishedSignal);
        dotdot->startRequest("GET");
        QVERIFY(dotdotDone.wait());
        // The failure still arrives through the usual signal with a reply object, so callers need
        // no special case for a path that was refused.
        QVERIFY(dotdotDone.first().first().value<QNetworkReply *>()->error() != QNetworkReply::NoError);
        // Nor can a user id of "..": a listing of its root sends nothing.
        f.account->setDavUser(QStringLiteral(".."));
        auto lscol = new LsColJob(f.account, QString());
        QSignalSpy lscolDone(lscol, &LsColJob::finishedWithError);
        lscol->start();
        QVERIFY(lscolDone.wait());
        QCOMPARE(f.server.requests().size(), before);
    }
};

// Runs without a GUI, on a QCoreApplication. The moc file below is required because the test class
// and the fake replies and managers with Q_OBJECT are defined in this source file.
QTEST_GUILESS_MAIN(TestNetworkJobs)
#include "tst_networkjobs.moc"
