// The download job against the test server: the header checks that write
// nothing, ranges and resume, error answers, short bodies, redirects, direct
// download links and their credentials, and the bandwidth hooks.

#include "bandwidthmanager.h"
#include "encryptionhelper.h"
#include "logcapture.h"
#include "propagatedownload.h"
#include "serverfixture.h"
#include "serverhelpers.h"
#include "tarnwickpropagator_p.h"

#include <QBuffer>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;

// Lets a ScriptedReply be a test data column. The macro specialises a Qt template, so it has to
// stand outside the namespaces and use the qualified name.
Q_DECLARE_METATYPE(TWC::ScriptedReply)

namespace {

// No byte occurs twice, so a part written at the wrong offset, repeated or missing shows in a
// plain comparison. content.left(8), used as the partial download, is "01234567".
const QByteArray content = "0123456789abcdefghij"; // 20 bytes
const QString serverItem = QStringLiteral("alice/f.bin");
// The URL path of the same file that serverItem names in the server's storage. The two must stay
// in step, or the scripted replies won't match the requests for f.bin.
const QString davItemPath = QStringLiteral("/remote.php/dav/files/alice/f.bin");

/** What the caller sees when finishedSignal arrives. */
struct Outcome
{
    // A counter and not a flag, so that a repeated signal fails the comparison with 1.
    int finishedSignals = 0;
    SyncFileItem::Status errorStatus = SyncFileItem::NoStatus;
    QString errorString;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int httpStatus = 0;
    QByteArray etag;
    // No test expects -1, so a job that never signalled can't pass for one that started at 0.
    qint64 resumeStart = -1;
    time_t lastModified = 0;
    QByteArray unreadBody;
};

// A rule for requests to f.bin with nothing altered yet; each test changes just the fields for the
// fault it wants.
ScriptedReply fault(const QByteArray &method = "GET")
{
    ScriptedReply rule;
    rule.method = method;
    rule.path = davItemPath;
    return rule;
}

/** A device that takes limit bytes and then refuses. */
class FullDevice : public QBuffer
{
public:
    explicit FullDevice(qint64 limit)
        : _limit(limit)
    {
    }

protected:
    qint64 writeData(const char *data, qint64 len) override
    {
        // With a limit of 6, a first write of 20 bytes has room for 6: it stores "012345", sets
        // the error text and returns 6. The next write has room 0 and returns -1. The caller thus
        // meets a short write before an outright failure.
        const qint64 room = qMax<qint64>(0, _limit - size());
        if (len > room)
            setErrorString(QStringLiteral("Disk full"));
        return room == 0 ? -1 : QBuffer::writeData(data, qMin(len, room));
    }

private:
    qint64 _limit;
};

// The manager reads the limits through the interface, so a test sets download before it builds the
// manager.
struct Limits : TransferLimits
{
    int download = 0;
    int uploadLimit() const override { return 0; }
    int downloadLimit() const override { return download; }
};

} // namespace

class TestPropagateDownload : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerFixture<>> _fx;
    std::unique_ptr<QTemporaryDir> _local;

    // Valid only between init() and cleanup(), while _local exists.
    QString localFile() const { return _local->filePath(QStringLiteral("f.bin")); }

    // A file that can't be opened reads as empty, so a comparison with an empty array doesn't tell
    // a missing file from an empty one.
    QByteArray localContent() const
    {
        QFile file(localFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // WriteOnly truncates, so the file holds exactly these bytes afterwards; an empty array
    // creates an empty file.
    bool prefill(const QByteArray &bytes)
    {
        QFile file(localFile());
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    /** Runs the job into its device until finishedSignal, and a little beyond to see a second one. */
    Outcome run(GETFileJob *job, const std::function<void(GETFileJob *)> &started = {})
    {
        Outcome outcome;
        // The job deletes itself when it is done. The pointer turning null is the sign that it has
        // ended, and after run() returns the caller must not use the job again.
        QPointer<GETFileJob> guard(job);
        // Everything is copied inside the handler, because the job and its reply are gone by the
        // time run() returns.
        connect(job, &GETFileJob::finishedSignal, this, [&outcome, job] {
            ++outcome.finishedSignals;
            outcome.errorStatus = job->errorStatus();
            outcome.errorString = job->errorString();
            outcome.error = job->reply()->error();
            outcome.httpStatus = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            outcome.etag = job->etag();
            outcome.resumeStart = job->resumeStart();
            outcome.lastModified = job->lastModified();
            // Collects whatever the job left unread; errorAnswers relies on this to see the
            // server's error body.
            outcome.unreadBody = job->reply()->readAll();
        });
        job->start();
        // Runs before control returns to the event loop, so a callback such as cancel() reaches a
        // request that has been started but not answered.
        if (started)
            started(job);
        // A timeout only warns. If the signal never came, finishedSignals is still 0 and the
        // caller's comparison fails.
        if (!QTest::qWaitFor([&] { return guard.isNull(); }, 20000))
            qWarning("the job did not end");
        QTest::qWait(20);
        return outcome;
    }

    // The caller doesn't delete the result: the job does that itself once started. With the
    // defaults there is no etag to compare and the request asks for the whole file.
    GETFileJob *makeJob(QIODevice *device, const QByteArray &expectedEtag = {}, qint64 resumeStart = 0,
        const QMap<QByteArray, QByteArray> &headers = {})
    {
        return new GETFileJob(_fx->account, QStringLiteral("f.bin"), device, headers, expectedEtag, resumeStart);
    }

    QByteArray serverEtag() const { return _fx->server.etag(serverItem); }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Runs before each data row as well, so scripted replies, logged requests and local files
    // never carry over from one row to the next.
    void init()
    {
        _fx = std::make_unique<ServerFixture<>>();
        QVERIFY(_fx->start());
        QVERIFY(_fx->writeFile(serverItem, content));
        _local = std::make_unique<QTemporaryDir>();
        QVERIFY(_local->isValid());
    }

    void cleanup()
    {
        _fx.reset();
        _local.reset();
    }

    // Each answer the job accepts, and each it refuses before writing a byte (the local part stays as it was).
    void headerChecks_data()
    {
        QTest::addColumn<QByteArray>("local");
        QTest::addColumn<qint64>("resumeStart");
        // A flag and not the etag itself: QtTest calls the data function before init(), when there
        // is no server to ask.
        QTest::addColumn<bool>("expectServerEtag");
        // -1 puts no demand on the length.
        QTest::addColumn<qint64>("expectedLength");
        QTest::addColumn<ScriptedReply>("rule");
        QTest::addColumn<QString>("error"); // empty: accepted
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<qint64>("finalResumeStart");

        // Its path is empty, which tells the test not to install a rule, so the server answers
        // normally.
        const ScriptedReply none;
        ScriptedReply noEtag = fault();
        // A scripted status and body replace the server's own answer, and with no headers listed
        // the reply carries no ETag.
        noEtag.status = 200;
        noEtag.body = content;
        ScriptedReply changed = fault();
        changed.changeEtag = true;
        ScriptedReply movedStart = fault();
        // 2 fits neither of the two starts it is used with, 8 for the resume and 0 for the plain
        // request, so one rule serves both E4 rows.
        movedStart.contentRangeStart = 2;
        ScriptedReply rangeAtZero = fault();
        rangeAtZero.contentRangeStart = 0;
        ScriptedReply lyingLength = fault();
        lyingLength.contentLengthHeader = 12;
        ScriptedReply wholeFileAnswer = fault();
        wholeFileAnswer.status = 200;
        wholeFileAnswer.headers = {{"ETag", "\"given\""}};
        wholeFileAnswer.body = content;

        QTest::newRow("whole file") << QByteArray() << qint64(0) << false << qint64(-1) << none << QString() << content << qint64(0);
        // The expected length is that of the remainder, 20 - 8 = 12, not of the whole file.
        QTest::newRow("resumed with the same etag") << content.left(8) << qint64(8) << true << qint64(12) << none << QString() << content << qint64(8);
        // The reply starts at byte 0 although byte 8 was asked for. The job has to drop the local
        // 8 bytes, otherwise the file would be "01234567" followed by all 20 bytes. The resume
        // start it reports goes back to 0.
        QTest::newRow("resume answered with the whole file")
            << content.left(8) << qint64(8) << false << qint64(-1) << wholeFileAnswer << QString() << content << qint64(0);
        // A content range on a request that asked for none is accepted as long as it starts at 0.
        QTest::newRow("range at 0 on a plain request") << QByteArray() << qint64(0) << false << qint64(20) << rangeAtZero << QString() << content << qint64(0);
        QTest::newRow("E1 no etag") << QByteArray("keep") << qint64(0) << false << qint64(-1) << noEtag
                                    << QStringLiteral("No E-Tag received from server, check Proxy/Gateway") << QByteArray("keep") << qint64(0);
        // The part is kept and the resume start stays 8; only this attempt fails.
        QTest::newRow("E2 etag changed since the part") << content.left(8) << qint64(8) << true << qint64(-1) << changed
                                                        << QStringLiteral("We received a different E-Tag for resuming. Retrying next time.")
                                                        << content.left(8) << qint64(8);
        // The file has 20 bytes and 21 are expected, so the honest answer is the one refused. In
        // the next row the expectation is right and the announced 12 is wrong.
        QTest::newRow("E3 length not the expected one") << QByteArray("keep") << qint64(0) << false << qint64(21) << none
                                                        << QStringLiteral("We received an unexpected download Content-Length.")
                                                        << QByteArray("keep") << qint64(0);
        QTest::newRow("E3 a length that lies") << QByteArray("keep") << qint64(0) << false << qint64(20) << lyingLength
                                               << QStringLiteral("We received an unexpected download Content-Length.")
                                               << QByteArray("keep") << qint64(0);
        QTest::newRow("E4 range elsewhere on resume") << content.left(8) << qint64(8) << true << qint64(-1) << movedStart
                                                      << QStringLiteral("Server returned wrong content-range") << content.left(8) << qint64(8);
        QTest::newRow("E4 range on a plain request") << QByteArray("keep") << qint64(0) << false << qint64(-1) << movedStart
                                                     << QStringLiteral("Server returned wrong content-range") << QByteArray("keep") << qint64(0);
    }

    void headerChecks()
    {
        QFETCH(QByteArray, local);
        QFETCH(qint64, resumeStart);
        QFETCH(bool, expectServerEtag);
        QFETCH(qint64, expectedLength);
        QFETCH(ScriptedReply, rule);
        QFETCH(QString, error);
        QFETCH(QByteArray, file);
        QFETCH(qint64, finalResumeStart);

        QVERIFY(prefill(local));
        if (!rule.path.isEmpty())
            _fx->server.addScriptedReply(rule);
        QFile device(localFile());
        // Append keeps the existing bytes and puts the position behind them, as a resume needs.
        // WriteOnly alone would truncate the file and hide whether a refused answer left it
        // untouched.
        QVERIFY(device.open(QIODevice::Append));
        GETFileJob *job = makeJob(&device, expectServerEtag ? serverEtag() : QByteArray(), resumeStart);
        // Has to be set before the job starts, since it is compared when the headers arrive.
        job->setExpectedContentLength(expectedLength);
        const Outcome outcome = run(job);
        device.close();

        QCOMPARE(outcome.finishedSignals, 1);
        if (!error.isEmpty())
            QCOMPARE(outcome.errorString, error);
        QCOMPARE(outcome.errorStatus, error.isEmpty() ? SyncFileItem::NoStatus : SyncFileItem::NormalError);
        // A refusal must also show as an error on the reply, even though the server answered with
        // success.
        QCOMPARE(outcome.error == QNetworkReply::NoError, error.isEmpty());
        QCOMPARE(localContent(), file);
        QCOMPARE(outcome.resumeStart, finalResumeStart);
        // The range is open-ended: a resume at 8 asks for "bytes=8-".
        if (resumeStart > 0)
            QCOMPARE(lastRequest(_fx->server).header("Range"), "bytes=" + QByteArray::number(resumeStart) + '-');
        // Rows with a scripted status bring their own ETag or none and so can't be compared with
        // the server's file. The times are compared in whole seconds, the resolution of an HTTP
        // date.
        if (error.isEmpty() && rule.status == 0) {
            QCOMPARE(outcome.etag, serverEtag());
            QCOMPARE(qint64(outcome.lastModified), QFileInfo(_fx->server.localPath(serverItem)).lastModified().toSecsSinceEpoch());
        }
    }

    // Error answers write nothing, leave the classification to the caller and keep their body readable.
    void errorAnswers_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("resumeStart");
        QTest::addColumn<int>("status");
        QTest::newRow("404") << QStringLiteral("missing.bin") << qint64(0) << 404;
        // The bytes of the file are numbered 0 to 19, so a range starting at 20 can't be
        // satisfied.
        QTest::newRow("416 past the end") << QStringLiteral("f.bin") << qint64(content.size()) << 416;
    }

    void errorAnswers()
    {
        QFETCH(QString, path);
        QFETCH(qint64, resumeStart);
        QFETCH(int, status);
        // Empty for the 404 row and the complete file for the 416 row. The same expression is the
        // expected content at the end.
        QVERIFY(prefill(content.left(resumeStart)));
        QFile device(localFile());
        QVERIFY(device.open(QIODevice::Append));
        const Outcome outcome = run(new GETFileJob(_fx->account, path, &device, {}, QByteArray(), resumeStart));
        device.close();
        QCOMPARE(outcome.finishedSignals, 1);
        QCOMPARE(outcome.httpStatus, status);
        // The job sets a status only for failures it finds itself. For an HTTP error the caller
        // derives it with classifyError, as done below.
        QCOMPARE(outcome.errorStatus, SyncFileItem::NoStatus);
        QVERIFY(outcome.unreadBody.contains("<s:exception>"));
        QCOMPARE(localContent(), content.left(resumeStart));
        QCOMPARE(classifyError(outcome.error, outcome.httpStatus), SyncFileItem::NormalError);
    }

    // A body that ends early keeps what arrived; a resume under the same etag completes it.
    void shortBodyThenResume()
    {
        ScriptedReply cut = fault();
        cut.cutAfterBodyBytes = 7;
        _fx->server.addScriptedReply(cut);
        QFile device(localFile());
        QVERIFY(device.open(QIODevice::WriteOnly));
        const Outcome first = run(makeJob(&device));
        QCOMPARE(first.finishedSignals, 1);
        QCOMPARE(first.error, QNetworkReply::RemoteHostClosedError);
        QCOMPARE(first.errorStatus, SyncFileItem::NoStatus);
        QCOMPARE(classifyError(first.error, first.httpStatus), SyncFileItem::NormalError);
        // Only the bounds are checked, because how many of the 7 bytes reach the device before the
        // connection closes depends on timing. The resume uses the actual position.
        QVERIFY(device.pos() > 0 && device.pos() < content.size());
        const qint64 part = device.pos();

        // The etag came with the headers, before the cut, so the failed attempt still provides it.
        // The device stays open and the new bytes follow the old ones.
        const Outcome second = run(makeJob(&device, first.etag, part));
        device.close();
        QCOMPARE(second.error, QNetworkReply::NoError);
        QCOMPARE(second.resumeStart, part);
        QCOMPARE(localContent(), content);
    }

    // The whole file, but less than announced: a short body all the same.
    void lengthBeyondTheBody()
    {
        ScriptedReply longLength = fault();
        // 30 bytes are announced and 20 arrive. The file on disk is complete, yet the job must
        // report an error, since it can't know that nothing is missing.
        longLength.contentLengthHeader = content.size() + 10;
        _fx->server.addScriptedReply(longLength);
        QFile device(localFile());
        QVERIFY(device.open(QIODevice::WriteOnly));
        const Outcome outcome = run(makeJob(&device));
        device.close();
        QCOMPARE(outcome.finishedSignals, 1);
        QCOMPARE(outcome.error, QNetworkReply::RemoteHostClosedError);
        QCOMPARE(localContent(), content);
    }

    // The hop's body is nobody's file; the final answer goes through the checks again.
    void redirectIsFollowed()
    {
        QUrl target = _fx->server.davUrl(QStringLiteral("alice"));
        // The name is appended without a separator, so davUrl has to return a path that ends in a
        // slash.
        target.setPath(target.path() + QStringLiteral("f.bin"));
        // Two hops, a 302 and then a 307, come before the real file.
        _fx->server.addRedirectChain("GET", QStringLiteral("/remote.php/dav/files/alice/moved.bin"), {302, 307}, target);
        QFile device(localFile());
        QVERIFY(device.open(QIODevice::WriteOnly));
        const Outcome outcome = run(new GETFileJob(_fx->account, QStringLiteral("moved.bin"), &device, {}, QByteArray(), 0));
        device.close();
        QCOMPARE(outcome.finishedSignals, 1);
        QCOMPARE(outcome.error, QNetworkReply::NoError);
        // The etag must be the one of the final answer, not something taken from a hop.
        QCOMPARE(outcome.etag, serverEtag());
        QCOMPARE(localContent(), content);
    }

    // The account's login reaches a direct download link only on its own origin over https; the
    // link's cookie goes to the link alone.
    void directDownloadCredentials_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("accountHost");
        QTest::addColumn<bool>("viaHop");
        QTest::addColumn<bool>("credentials");
        QTest::newRow("own origin over http") << false << QStringLiteral("127.0.0.1") << false << false;
        // Both names reach the same server, but a different host makes a different origin.
        QTest::newRow("other origin") << false << QStringLiteral("localhost") << false << false;
        QTest::newRow("own origin over https") << true << QStringLiteral("127.0.0.1") << false << true;
        QTest::newRow("redirected to the link") << false << QStringLiteral("localhost") << true << false;
    }

    void directDownloadCredentials()
    {
        QFETCH(bool, tls);
        QFETCH(QString, accountHost);
        QFETCH(bool, viaHop);
        QFETCH(bool, credentials);
        // Replaces the fixture from init(), because whether the server uses TLS is decided when it
        // starts.
        _fx = std::make_unique<ServerFixture<>>();
        QVERIFY(_fx->start(tls));
        QVERIFY(_fx->writeFile(serverItem, content));
        QUrl accountUrl = _fx->server.url();
        // Only the account's idea of the host changes. The link is built by the server and keeps
        // the server's own host, which is how the rows get a matching or a foreign origin.
        accountUrl.setHost(accountHost);
        _fx->account->setUrl(accountUrl);
        // A session cookie in the account's jar, as after any request.
        QVERIFY(_fx->writeFile(QStringLiteral("alice/other.bin"), "x"));
        QFile sink(_local->filePath(QStringLiteral("other.bin")));
        QVERIFY(sink.open(QIODevice::WriteOnly));
        // Without this download the jar would hold no session cookie, and the check that none is
        // sent to a foreign link would prove nothing.
        QCOMPARE(run(new GETFileJob(_fx->account, QStringLiteral("other.bin"), &sink, {}, QByteArray(), 0)).error, QNetworkReply::NoError);

        const QUrl link = _fx->server.addDirectDownload(serverItem, "tw_direct=c00k1e");
        QUrl first = link;
        // A recognisable query, so that the log can be searched for it afterwards.
        first.setQuery(QStringLiteral("token=s3cr3t-query"));
        if (viaHop) {
            first.setPath(QStringLiteral("/hop"));
            ScriptedReply hop;
            hop.path = QStringLiteral("/hop");
            hop.status = 302;
            hop.headers = {{"Location", link.toEncoded()}};
            _fx->server.addScriptedReply(hop);
        }
        // Drops the login request made above, which carried credentials and would fail the loop
        // over the requests.
        _fx->server.clearRequests();
        // Debug output is switched on as well, so the searches below cover the most talkative
        // logging.
        LogCapture log({}, LogCapture::allDebugRules());
        QFile device(localFile());
        QVERIFY(device.open(QIODevice::WriteOnly));
        const Outcome outcome = run(new GETFileJob(_fx->account, first, &device, {{"Cookie", "tw_direct=c00k1e"}}, QByteArray(), 0));
        device.close();

        const QList<LoggedRequest> requests = _fx->server.requests();
        QVERIFY(!requests.isEmpty());
        // Checks each request, the hop included, for both forms of login: the Authorization header
        // and the session cookie.
        for (const LoggedRequest &request : requests) {
            QCOMPARE(request.header("Authorization").isEmpty(), !credentials);
            QCOMPARE(request.header("Cookie").contains("tw_session"), credentials);
        }
        QVERIFY(!log.contains(QStringLiteral("s3cr3t-query")));
        QVERIFY(!log.contains(QStringLiteral("c00k1e")));
        if (viaHop) {
            // The cookie was given for the first address: the link refuses the hop.
            QCOMPARE(requests.first().header("Cookie"), QByteArray("tw_direct=c00k1e"));
            QCOMPARE(requests.last().header("Cookie"), QByteArray());
            QCOMPARE(outcome.httpStatus, 403);
            QCOMPARE(localContent(), QByteArray());
            return;
        }
        // Contains and not equals, because over https the session cookie is sent in the same
        // header.
        QVERIFY(requests.last().header("Cookie").contains("tw_direct=c00k1e"));
        QCOMPARE(outcome.error, QNetworkReply::NoError);
        QVERIFY(outcome.etag.isEmpty()); // a link's ETag is not the file's version
        QCOMPARE(localContent(), content);
    }

    // Under a limit the job reads only its quota, and nothing while choked.
    void bandwidthQuota()
    {
        QFile device(localFile());
        QVERIFY(device.open(QIODevice::WriteOnly));
        GETFileJob *job = makeJob(&device);
        // Set before the start, so that no byte is read ahead of the first quota.
        job->setBandwidthLimited(true);
        QPointer<GETFileJob> guard(job);
        QSignalSpy finished(job, &GETFileJob::finishedSignal);
        job->start();
        QTest::qWait(300); // the whole body is waiting by now
        QCOMPARE(job->currentDownloadPosition(), 0);
        job->giveBandwidthQuota(5);
        QTRY_COMPARE(device.pos(), 5);
        QTest::qWait(50);
        QCOMPARE(device.pos(), 5);
        // Choking wins over quota: 100 more bytes are granted, but the position stays at 5.
        job->setChoked(true);
        job->giveBandwidthQuota(100);
        QTest::qWait(50);
        QCOMPARE(device.pos(), 5);
        QCOMPARE(finished.count(), 0);
        // Releasing the choke is enough to finish. The quota of 100 given meanwhile covers the
        // remaining 15 bytes.
        job->setChoked(false);
        QTRY_VERIFY(guard.isNull());
        QCOMPARE(finished.count(), 1);
        device.close();
        QCOMPARE(localContent(), content);
    }

    // Registered with the manager at the start, under its limit, and gone from it when done.
    void bandwidthManagerDrivesTheJob()
    {
        Limits limits;
        limits.download = 8;
        // Declared before the job and still alive when the guard turns null, so the job can
        // deregister from it at its end.
        BandwidthManager manager(&limits);
        QFile device(localFile());
        QVERIFY(device.open(QIODevice::WriteOnly));
        GETFileJob *job = makeJob(&device);
        job->setBandwidthManager(&manager);
        QPointer<GETFileJob> guard(job);
        job->start();
        QTest::qWait(200);
        // Limited from the start: the rest of the first second's share at most.
        const qint64 started = device.pos();
        QVERIFY(started <= 8);
        // Calling the timer's slot directly grants a share without waiting for a real second.
        manager.absoluteLimitTimerExpired(); // one share of 8 bytes a second
        QTRY_COMPARE(device.pos(), started + 8);
        // With one share the position is at least 8; two more bring the allowance to at least 24,
        // which covers the 20 bytes.
        manager.absoluteLimitTimerExpired();
        manager.absoluteLimitTimerExpired();
        QTRY_VERIFY(guard.isNull());
        device.close();
        QCOMPARE(localContent(), content);
    }

    void writeFailureStopsTheTransfer()
    {
        // The device takes "012345" and refuses the rest. Its own error text must become the
        // job's, and the reply is aborted instead of being read to the end.
        FullDevice device(6);
        QVERIFY(device.open(QIODevice::WriteOnly));
        const Outcome outcome = run(makeJob(&device));
        QCOMPARE(outcome.finishedSignals, 1);
        QCOMPARE(outcome.errorStatus, SyncFileItem::NormalError);
        QCOMPARE(outcome.errorString, QStringLiteral("Disk full"));
        QCOMPARE(outcome.error, QNetworkReply::OperationCanceledError);
        QCOMPARE(device.data(), content.left(6));
    }

    void timeoutIsFatal()
    {
        ScriptedReply slow = fault();
        slow.delayMs = 3000;
        _fx->server.addScriptedReply(slow);
        QFile device(localFile());
        QVERIFY(device.open(QIODevice::WriteOnly));
        GETFileJob *job = makeJob(&device);
        // Far shorter than the 3000 of the delayed answer, so the timeout comes first and no data
        // can have been written.
        job->setTimeout(200);
        const Outcome outcome = run(job);
        QCOMPARE(outcome.finishedSignals, 1);
        // Unlike the header and write failures, which are NormalError, a timeout is reported as
        // fatal.
        QCOMPARE(outcome.errorStatus, SyncFileItem::FatalError);
        QCOMPARE(outcome.errorString, QStringLiteral("Connection Timeout"));
        QCOMPARE(localContent(), QByteArray());
    }

    // The decrypting GET: the plaintext only for the right key and an intact tag, and a device that refuses
    // bytes stops the download as it stops a plain one.
    void encryptedBody_data()
    {
        QTest::addColumn<int>("plainSize");
        QTest::addColumn<bool>("wrongKey");
        QTest::addColumn<int>("flipAt"); // byte of the body to damage, counted from its end; 0: none
        QTest::addColumn<qint64>("deviceLimit"); // -1: a file that takes everything
        QTest::addColumn<qint64>("resumeStart");
        QTest::addColumn<bool>("ok");

        // The extra 10 bytes make the size a multiple of neither a megabyte nor 16, so the last
        // piece is an odd one.
        QTest::newRow("several pieces") << 3 * 1024 * 1024 + 10 << false << 0 << qint64(-1) << qint64(0) << true;
        QTest::newRow("one small piece") << 5 << false << 0 << qint64(-1) << qint64(0) << true;
        QTest::newRow("wrong key") << 4096 << true << 0 << qint64(-1) << qint64(0) << false;
        // The last 16 bytes of the body are the tag, so the third byte from the end lies in it and
        // the ciphertext stays intact.
        QTest::newRow("damaged tag") << 4096 << false << 3 << qint64(-1) << qint64(0) << false;
        // One megabyte from the end lies in the ciphertext. Plaintext may already have been
        // written when the damage is noticed.
        QTest::newRow("damaged ciphertext")
            << 2 * 1024 * 1024 << false << 1024 * 1024 << qint64(-1) << qint64(0) << false;
        QTest::newRow("device refuses bytes") << 2 * 1024 * 1024 << false << 0 << qint64(1000) << qint64(0) << false;
        // The one tag covers the whole body, so a download that starts at byte 100 can't be
        // verified and has to fail.
        QTest::newRow("resumed in the middle") << 4096 << false << 0 << qint64(-1) << qint64(100) << false;
    }

    void encryptedBody()
    {
        QFETCH(int, plainSize);
        QFETCH(bool, wrongKey);
        QFETCH(int, flipAt);
        QFETCH(qint64, deviceLimit);
        QFETCH(qint64, resumeStart);
        QFETCH(bool, ok);

        QByteArray plain(plainSize, Qt::Uninitialized);
        // Gives a fixed, non-constant pattern that starts 7, 138, 13. The array is created
        // uninitialised, so each byte must be set here.
        for (int i = 0; i < plainSize; ++i)
            plain[i] = char((i * 131 + 7) & 0xff);
        FolderMetadata::EncryptedFile entry;
        entry.encryptionKey = EncryptionHelper::generateRandom(16);
        entry.initializationVector = EncryptionHelper::generateRandom(16);
        QByteArray body;
        QByteArray tag;
        QVERIFY(EncryptionHelper::dataEncryption(entry.encryptionKey, entry.initializationVector, plain, body, tag));
        // The ciphertext is as long as the plaintext and is followed by the 16 bytes of the tag.
        // The flipAt offsets count on this layout.
        QCOMPARE(body.size(), plainSize + 16);
        if (flipAt > 0)
            body[body.size() - flipAt] = char(body.at(body.size() - flipAt) ^ 0x01);
        QVERIFY(_fx->writeFile(serverItem, body));
        // Exchanged after the encryption, with the initialization vector left correct, so the key
        // alone is wrong.
        if (wrongKey)
            entry.encryptionKey = EncryptionHelper::generateRandom(16);

        FullDevice limited(deviceLimit);
        QFile file(localFile());
        // Only the chosen device is opened. In the rows that use the file, limited is built with
        // -1 and left alone.
        QIODevice *device = deviceLimit < 0 ? static_cast<QIODevice *>(&file) : &limited;
        QVERIFY(device->open(QIODevice::WriteOnly));
        // The resumed row passes the server's current etag, so an etag mismatch can't be the
        // reason for the failure.
        auto *job = new GETEncryptedFileJob(_fx->account, QStringLiteral("f.bin"), device, {},
            resumeStart > 0 ? serverEtag() : QByteArray(), resumeStart, entry);
        const Outcome outcome = run(job);
        device->close();
        QCOMPARE(outcome.finishedSignals, 1);
        if (ok) {
            QCOMPARE(outcome.errorStatus, SyncFileItem::NoStatus);
            QCOMPARE(localContent(), plain);
            return;
        }
        QCOMPARE(outcome.errorStatus, SyncFileItem::NormalError);
        // The rows fail for different reasons, so the test asks only that there is a message.
        QVERIFY(!outcome.errorString.isEmpty());
        // Nothing that verified: at most the unauthenticated pieces before the failing one.
        QVERIFY(localContent() != plain);
        // The device was filled exactly to its limit: the bytes before the refusal were written
        // and none after.
        if (deviceLimit >= 0)
            QCOMPARE(limited.size(), deviceLimit);
    }

    void cancelClosesTheDevice()
    {
        ScriptedReply slow = fault();
        slow.delayMs = 3000;
        _fx->server.addScriptedReply(slow);
        QFile device(localFile());
        QVERIFY(device.open(QIODevice::WriteOnly));
        // The answer is delayed, so the cancel comes before any header.
        const Outcome outcome = run(makeJob(&device), [](GETFileJob *job) { job->cancel(); });
        QCOMPARE(outcome.finishedSignals, 1);
        QCOMPARE(outcome.error, QNetworkReply::OperationCanceledError);
        // The other tests close the device themselves after the run; after a cancel the job has
        // already done so.
        QVERIFY(!device.isOpen());
    }
};

// No GUI is needed, but the jobs rely on the event loop of the core application that this main
// creates.
QTEST_GUILESS_MAIN(TestPropagateDownload)
#include "tst_propagatedownload.moc"
