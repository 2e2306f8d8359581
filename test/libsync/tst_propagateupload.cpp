// The upload device over a file slice, the PUT job against the test server and
// the poll job with its journal records and its limits.

#include "bandwidthmanager.h"
#include "curluploadreply.h"
#include "serverfixture.h"
#include "propagateupload.h"
#include "serverhelpers.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QCryptographicHash>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QPointer>
#include <QSignalSpy>
#include <QSslKey>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;

namespace {

QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

struct Limits : TransferLimits
{
    int upload = 0;
    int uploadLimit() const override { return upload; }
    int downloadLimit() const override { return 0; }
};

// Accepts or refuses every certificate error, as the account's dialog or --trust would.
class FixedSslDecision : public AbstractSslErrorHandler
{
public:
    explicit FixedSslDecision(bool accept)
        : _accept(accept)
    {
    }
    bool handleErrors(QList<QSslError>, const QSslConfiguration &, QList<QSslCertificate> *, AccountPtr) override
    {
        return _accept;
    }

private:
    bool _accept;
};

/** What the caller reads of a finished PUT. */
struct PutOutcome
{
    int finishedSignals = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int httpStatus = 0;
    QByteArray mtimeAnswer;
    QByteArray jobStatusLocation;
    bool deviceOpen = true;
};

} // namespace

class TestPropagateUpload : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerFixture<>> _fx;
    std::unique_ptr<QTemporaryDir> _local;
    std::unique_ptr<SyncJournalDb> _journal;

    QString localFile(const QString &name = QStringLiteral("up.bin")) const { return _local->filePath(name); }

    bool writeLocal(const QByteArray &bytes, const QString &name = QStringLiteral("up.bin"))
    {
        QFile file(localFile(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    QByteArray serverContent(const QString &itemPath) const
    {
        QFile file(_fx->server.localPath(itemPath));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    PutOutcome runPut(PUTFileJob *job, const std::function<void(PUTFileJob *)> &started = {})
    {
        PutOutcome outcome;
        QPointer<PUTFileJob> guard(job);
        connect(job, &PUTFileJob::finishedSignal, this, [&outcome, job] {
            ++outcome.finishedSignals;
            outcome.error = job->reply()->error();
            outcome.httpStatus = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            outcome.mtimeAnswer = job->reply()->rawHeader("X-TW-MTime");
            outcome.jobStatusLocation = job->reply()->rawHeader("TW-JobStatus-Location");
            outcome.deviceOpen = job->device() && job->device()->isOpen();
        });
        job->start();
        if (started)
            started(job);
        if (!QTest::qWaitFor([&] { return guard.isNull(); }, 20000))
            qWarning("the PUT did not end");
        return outcome;
    }

    UploadDevice *openDevice(qint64 offset, qint64 length, BandwidthManager *manager = nullptr)
    {
        auto device = new UploadDevice(localFile(), offset, length, manager);
        if (!device->open(QIODevice::ReadOnly))
            qWarning("the upload device did not open: %s", qPrintable(device->errorString()));
        return device;
    }

    struct PollOutcome
    {
        int finishedSignals = 0;
        int requests = 0; // sent until the job was gone
        SyncFileItemPtr item;
    };

    static SyncFileItemPtr uploadedItem(const QString &file)
    {
        auto item = SyncFileItemPtr::create();
        item->_file = file;
        item->_etag = "before-upload";
        return item;
    }

    PollJob *pollJob(const QString &location, const QString &file, int maxAttempts = PollJob::defaultMaxAttempts,
        qint64 maxDuration = PollJob::defaultMaxDurationMsec)
    {
        auto job = new PollJob(_fx->account, location, uploadedItem(file), _journal.get());
        job->setLimits(maxAttempts, maxDuration);
        return job;
    }

    /** Runs a poll job with short intervals until it is gone. */
    PollOutcome runPoll(PollJob *job)
    {
        job->setRetryIntervals(20, 20);
        PollOutcome outcome;
        outcome.item = job->item();
        QPointer<PollJob> guard(job);
        connect(job, &PollJob::finishedSignal, this, [&outcome] { ++outcome.finishedSignals; });
        const int before = int(_fx->server.requests().size());
        job->start();
        if (!QTest::qWaitFor([&] { return guard.isNull(); }, 20000))
            qWarning("the poll did not end");
        QTest::qWait(60); // a poll asked again would go out by now
        outcome.requests = int(_fx->server.requests().size()) - before;
        return outcome;
    }

    void storePollInfo(const QString &file, const QString &url)
    {
        SyncJournalDb::PollInfo info;
        info._file = file;
        info._url = url;
        info._modtime = 1700000000;
        info._fileSize = 10;
        _journal->setPollInfo(info);
    }

    bool hasPollInfo(const QString &file)
    {
        const auto infos = _journal->getPollInfos();
        return std::any_of(infos.begin(), infos.end(), [&file](const SyncJournalDb::PollInfo &info) { return info._file == file; });
    }

    QString asyncUpload(const QString &name, int pendingPolls, const QByteArray &finalStatus = "finished")
    {
        AsyncUploads async;
        async.enabled = true;
        async.pendingPolls = pendingPolls;
        async.finalStatus = finalStatus;
        async.errorCode = 403;
        async.errorMessage = QStringLiteral("Virus detected");
        _fx->server.setAsyncUploads(async);
        if (!writeLocal("asynchronous", name))
            return {};
        auto device = new UploadDevice(localFile(name), 0, 12, nullptr);
        device->open(QIODevice::ReadOnly);
        const PutOutcome put = runPut(new PUTFileJob(_fx->account, name, device, {}));
        _fx->server.setAsyncUploads({});
        storePollInfo(name, QString::fromUtf8(put.jobStatusLocation));
        return put.httpStatus == 202 ? QString::fromUtf8(put.jobStatusLocation) : QString();
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        _fx = std::make_unique<ServerFixture<>>();
        QVERIFY(_fx->start());
        _local = std::make_unique<QTemporaryDir>();
        QVERIFY(_local->isValid());
        _journal = std::make_unique<SyncJournalDb>(_local->filePath(QStringLiteral("journal.db")));
    }

    void cleanup()
    {
        _journal.reset();
        _fx.reset();
        _local.reset();
    }

    // The slice is clamped to the file as it is when the device opens.
    void deviceSlice_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<qint64>("size");
        QTest::newRow("whole file") << qint64(0) << qint64(50) << qint64(50);
        QTest::newRow("beyond the end") << qint64(10) << qint64(100) << qint64(40);
        QTest::newRow("inside") << qint64(5) << qint64(10) << qint64(10);
        QTest::newRow("past the end") << qint64(60) << qint64(10) << qint64(0);
    }

    void deviceSlice()
    {
        QFETCH(qint64, offset);
        QFETCH(qint64, length);
        QFETCH(qint64, size);
        const QByteArray file = pattern(50);
        QVERIFY(writeLocal(file));
        std::unique_ptr<UploadDevice> device(openDevice(offset, length));
        QCOMPARE(device->size(), size);
        QCOMPARE(device->bytesAvailable(), size);
        char buffer[200];
        const qint64 read = device->read(buffer, sizeof buffer);
        QCOMPARE(read, size == 0 ? qint64(-1) : size);
        if (size > 0)
            QCOMPARE(QByteArray(buffer, int(read)), file.mid(int(offset), int(size)));
        QVERIFY(device->atEnd());
        QCOMPARE(device->read(buffer, sizeof buffer), qint64(-1));
    }

    void deviceRefusesWritingAndMissingFiles()
    {
        QVERIFY(writeLocal("keep"));
        UploadDevice writing(localFile(), 0, 4, nullptr);
        QVERIFY(!writing.open(QIODevice::ReadWrite));
        QVERIFY(!writing.open(QIODevice::WriteOnly));
        QCOMPARE(QFileInfo(localFile()).size(), 4);
        UploadDevice missing(localFile(QStringLiteral("missing.bin")), 0, 4, nullptr);
        QVERIFY(!missing.open(QIODevice::ReadOnly));
        QVERIFY(!missing.errorString().isEmpty());
    }

    // After 300 bytes a rewind starts the slice over; beyond its end there is nothing to seek to.
    void deviceSeek()
    {
        const QByteArray file = pattern(1000);
        QVERIFY(writeLocal(file));
        std::unique_ptr<UploadDevice> device(openDevice(100, 500));
        QCOMPARE(device->read(300), file.mid(100, 300));
        QCOMPARE(device->bytesRead(), 300);
        QVERIFY(device->seek(0));
        QCOMPARE(device->bytesRead(), 0);
        QCOMPARE(device->read(10), file.mid(100, 10));
        QVERIFY(!device->seek(501));
        QVERIFY(device->seek(500));
        QVERIFY(device->atEnd());
    }

    // Limited, the device hands out its quota and then waits; choked, nothing. Each change wakes the reader later, never at once.
    void deviceQuotaAndChoke()
    {
        QVERIFY(writeLocal(pattern(1000)));
        std::unique_ptr<UploadDevice> device(openDevice(0, 1000));
        QSignalSpy readyRead(device.get(), &QIODevice::readyRead);
        device->setBandwidthLimited(true);
        device->giveBandwidthQuota(100);
        QCOMPARE(readyRead.count(), 0);
        QTRY_COMPARE(readyRead.count(), 2);
        QCOMPARE(device->read(1000).size(), 100);
        QCOMPARE(device->read(1000).size(), 0);
        device->giveBandwidthQuota(50);
        QCOMPARE(device->read(1000).size(), 50);

        device->setChoked(true);
        device->giveBandwidthQuota(500);
        QCOMPARE(device->read(1000).size(), 0);
        QTest::qWait(20);
        readyRead.clear();
        device->setChoked(false);
        QTRY_COMPARE(readyRead.count(), 1);
        QCOMPARE(device->read(1000).size(), 500);
        QCOMPARE(device->bytesRead(), 650);

        device->slotJobUploadProgress(640, 0);
        QCOMPARE(device->bytesAcknowledged(), 0); // a report without a total is no report
        device->slotJobUploadProgress(640, 1000);
        QCOMPARE(device->bytesAcknowledged(), 640);
    }

    // What goes out is the slice; the job forwards progress, closes the device, and leaves the status to its caller.
    void putSendsTheSlice()
    {
        const QByteArray file = pattern(300000);
        QVERIFY(writeLocal(file));
        UploadDevice *device = openDevice(1000, 200000);
        auto job = new PUTFileJob(_fx->account, QStringLiteral("slice.bin"), device, {{"X-TW-Mtime", "1700000000"}}, 3);
        QCOMPARE(job->chunkNumber(), 3);
        QSignalSpy progress(job, &PUTFileJob::uploadProgress);
        connect(job, &PUTFileJob::uploadProgress, device, &UploadDevice::slotJobUploadProgress);
        qint64 acknowledged = 0;
        connect(job, &PUTFileJob::finishedSignal, this, [&acknowledged, device] { acknowledged = device->bytesAcknowledged(); });
        QPointer<UploadDevice> deviceGuard(device);
        const PutOutcome outcome = runPut(job);
        QCOMPARE(outcome.finishedSignals, 1);
        QCOMPARE(outcome.error, QNetworkReply::NoError);
        QCOMPARE(outcome.httpStatus, 201);
        QCOMPARE(outcome.mtimeAnswer, QByteArray("accepted"));
        QVERIFY(!outcome.deviceOpen);
        QVERIFY(std::any_of(progress.begin(), progress.end(), [](const QList<QVariant> &report) {
            return report.at(0).toLongLong() == 200000 && report.at(1).toLongLong() == 200000;
        }));
        // The reply's closing report of nothing leaves the count alone.
        QCOMPARE(acknowledged, 200000);
        QCOMPARE(serverContent(QStringLiteral("alice/slice.bin")), file.mid(1000, 200000));
        QCOMPARE(QFileInfo(_fx->server.localPath(QStringLiteral("alice/slice.bin"))).lastModified().toSecsSinceEpoch(), 1700000000);
        QCOMPARE(lastRequest(_fx->server).header("X-TW-Mtime"), QByteArray("1700000000"));
        QTRY_VERIFY(deviceGuard.isNull()); // it went with the job

        // A refused precondition is the caller's to judge.
        QVERIFY(writeLocal("again"));
        const PutOutcome refused = runPut(new PUTFileJob(_fx->account, QStringLiteral("slice.bin"), openDevice(0, 5), {{"If-Match", "\"stale\""}}));
        QCOMPARE(refused.finishedSignals, 1);
        QCOMPARE(refused.httpStatus, 412);
        QCOMPARE(serverContent(QStringLiteral("alice/slice.bin")), file.mid(1000, 200000));
    }

    // A job with a full URL sends there, whatever its path; a redirect makes the body go again from its start.
    void putTargets_data()
    {
        QTest::addColumn<bool>("byUrl");
        QTest::addColumn<bool>("redirected");
        QTest::newRow("path") << false << false;
        QTest::newRow("url") << true << false;
        QTest::newRow("redirected") << false << true;
    }

    void putTargets()
    {
        QFETCH(bool, byUrl);
        QFETCH(bool, redirected);
        const QByteArray file = pattern(100000);
        QVERIFY(writeLocal(file));
        QUrl target = _fx->server.davUrl(QStringLiteral("alice"));
        target.setPath(target.path() + QStringLiteral("target.bin"));
        if (redirected)
            _fx->server.addRedirectChain("PUT", QStringLiteral("/remote.php/dav/files/alice/first.bin"), {307}, target);
        PUTFileJob *job = byUrl ? new PUTFileJob(_fx->account, target, openDevice(0, file.size()), {})
                                : new PUTFileJob(_fx->account, redirected ? QStringLiteral("first.bin") : QStringLiteral("target.bin"),
                                    openDevice(0, file.size()), {});
        const PutOutcome outcome = runPut(job);
        QCOMPARE(outcome.error, QNetworkReply::NoError);
        QCOMPARE(outcome.httpStatus, 201);
        QCOMPARE(serverContent(QStringLiteral("alice/target.bin")), file);
        QVERIFY(serverContent(QStringLiteral("alice/first.bin")).isEmpty());
    }

    // A file body goes through libcurl. Cut at any point of the body, by this side or by the
    // server, the PUT ends once with an error and nothing is stored on the server.
    void putCutMidBody_data()
    {
        QTest::addColumn<bool>("serverCuts");
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::newRow("aborted here") << false << QNetworkReply::OperationCanceledError;
        QTest::newRow("closed by the server") << true << QNetworkReply::RemoteHostClosedError;
    }

    void putCutMidBody()
    {
        QFETCH(bool, serverCuts);
        QFETCH(QNetworkReply::NetworkError, error);
        const QByteArray file = pattern(4 * 1024 * 1024);
        QVERIFY(writeLocal(file));
        if (serverCuts) {
            ScriptedReply cut;
            cut.method = "PUT";
            cut.path = QStringLiteral("/remote.php/dav/files/alice/cut.bin");
            cut.cutRequestAfterBytes = 1024 * 1024;
            _fx->server.addScriptedReply(cut);
        }
        // Held to 64 KiB a second, so that the abort comes while the body is on its way.
        Limits limits;
        limits.upload = 64;
        BandwidthManager manager(&limits);
        UploadDevice *device = openDevice(0, file.size(), serverCuts ? nullptr : &manager);
        auto job = new PUTFileJob(_fx->account, QStringLiteral("cut.bin"), device, {});
        connect(job, &PUTFileJob::uploadProgress, device, &UploadDevice::slotJobUploadProgress);
        bool viaCurl = false;
        const PutOutcome outcome = runPut(job, [&](PUTFileJob *started) {
            viaCurl = qobject_cast<CurlUploadReply *>(started->reply()) != nullptr;
            if (serverCuts)
                return;
            QVERIFY(QTest::qWaitFor([&] { return started->device()->pos() > 0; }, 5000));
            started->reply()->abort();
        });
        QVERIFY(viaCurl);
        QCOMPARE(outcome.finishedSignals, 1);
        QCOMPARE(outcome.error, error);
        QTest::qWait(200); // what the server would still do with a short body
        QVERIFY(!QFileInfo::exists(_fx->server.localPath(QStringLiteral("alice/cut.bin"))));
        const QList<LoggedRequest> puts = requestsTo(_fx->server, "PUT");
        for (const LoggedRequest &put : puts)
            QVERIFY(put.bodySize < file.size());
    }

    // A file that gets shorter once the device has told its length, before the first byte went
    // or on the way, ends the PUT once with an error that says so, instead of a body waiting for
    // bytes that never come; the server keeps nothing.
    void putOfAFileThatShrinks_data()
    {
        QTest::addColumn<qint64>("keep"); // bytes left in the file; -1: those read so far
        QTest::addColumn<bool>("throttled");
        QTest::newRow("emptied before the first byte") << qint64(0) << false;
        QTest::newRow("shorter before the first byte") << qint64(1000) << false;
        QTest::newRow("cut where the reading stands") << qint64(-1) << true;
    }

    void putOfAFileThatShrinks()
    {
        QFETCH(qint64, keep);
        QFETCH(bool, throttled);
        const QByteArray file = pattern(4 * 1024 * 1024);
        QVERIFY(writeLocal(file));
        // Held to 64 KiB a second, so that the cut comes while the body is on its way.
        Limits limits;
        limits.upload = 64 * 1024;
        BandwidthManager manager(&limits);
        UploadDevice *device = openDevice(0, file.size(), throttled ? &manager : nullptr);
        QPointer<UploadDevice> deviceGuard(device);
        bool endedEarly = false;
        auto job = new PUTFileJob(_fx->account, QStringLiteral("shrinks.bin"), device, {});
        connect(job, &PUTFileJob::finishedSignal, this, [&endedEarly, device] { endedEarly = device->sourceEndedEarly(); });
        QFile local(localFile());
        if (!throttled)
            QVERIFY(local.resize(keep));
        QString errorText;
        connect(job, &PUTFileJob::finishedSignal, this, [&errorText, job] { errorText = job->reply()->errorString(); });
        const PutOutcome outcome = runPut(job, [&](PUTFileJob *) {
            if (!throttled)
                return;
            QVERIFY(QTest::qWaitFor([&] { return deviceGuard && deviceGuard->bytesRead() > 0; }, 5000));
            QVERIFY(deviceGuard->bytesRead() < file.size());
            QVERIFY(local.resize(deviceGuard->bytesRead()));
        });
        QCOMPARE(outcome.finishedSignals, 1);
        QVERIFY(outcome.error != QNetworkReply::NoError);
        QVERIFY(endedEarly);
        QVERIFY2(errorText.contains(QStringLiteral("got shorter")), qPrintable(errorText));
        QTest::qWait(200); // what the server would still do with a short body
        QVERIFY(!QFileInfo::exists(_fx->server.localPath(QStringLiteral("alice/shrinks.bin"))));
    }

    // Over TLS the PUT trusts what the account's Qt requests trust: the CA list of its
    // configuration, or a certificate whose errors the account's handler accepted; it sends the client
    // certificate a server asks for. What is not trusted gets no byte of the body.
    void putOverTls_data()
    {
        QTest::addColumn<bool>("trustCa"); // else a self-signed certificate
        QTest::addColumn<int>("handler"); // -1: none, 0: refuses, 1: accepts, 2: accepts what was approved before
        QTest::addColumn<bool>("requireClientCertificate");
        QTest::addColumn<bool>("sendClientCertificate");
        QTest::addColumn<bool>("stored");
        QTest::newRow("CA trusted") << true << -1 << false << false << true;
        QTest::newRow("self-signed, accepted") << false << 1 << false << false << true;
        QTest::newRow("self-signed, refused") << false << 0 << false << false << false;
        QTest::newRow("self-signed, approved in an earlier run") << false << 2 << false << false << true;
        QTest::newRow("client certificate") << true << -1 << true << true << true;
        QTest::newRow("client certificate missing") << true << -1 << true << false << false;
    }

    void putOverTls()
    {
        QFETCH(bool, trustCa);
        QFETCH(int, handler);
        QFETCH(bool, requireClientCertificate);
        QFETCH(bool, sendClientCertificate);
        QFETCH(bool, stored);
        ServerFixture<> tls;
        tls.server.setRequireClientCertificate(requireClientCertificate);
        QSslCertificate selfSigned;
        if (!trustCa)
            selfSigned = useSelfSignedCertificate(tls.server); // for "localhost": the address does not match it either
        QVERIFY(tls.start(true));
        QSslConfiguration config = trustCa ? tls.account->getOrCreateSslConfig() : QSslConfiguration::defaultConfiguration();
        if (sendClientCertificate) {
            const ClientCertificate own = tls.server.issueClientCertificate(QStringLiteral("alice"));
            config.setLocalCertificate(QSslCertificate(own.certificatePem));
            config.setPrivateKey(QSslKey(own.privateKeyPem, QSsl::Ec));
            QVERIFY(!config.privateKey().isNull());
        }
        tls.account->setSslConfiguration(config);
        if (handler == 2) {
            // The PUT is the first request: the approval stored with the account is what it has.
            tls.account->setSslErrorHandler(new FixedSslDecision(true));
            tls.account->setApprovedCerts({selfSigned});
        } else if (handler >= 0) {
            tls.account->setSslErrorHandler(new FixedSslDecision(handler == 1));
            // The run's first requests go through Qt, which asks the handler.
            QCOMPARE(fetchStatus(tls.account), handler == 1 ? 200 : 0);
        }
        const QByteArray file = pattern(300000);
        QVERIFY(writeLocal(file));
        bool viaCurl = false;
        const PutOutcome outcome = runPut(new PUTFileJob(tls.account, QStringLiteral("secure.bin"), openDevice(0, file.size()), {}),
            [&](PUTFileJob *started) { viaCurl = qobject_cast<CurlUploadReply *>(started->reply()) != nullptr; });
        QVERIFY(viaCurl);
        QCOMPARE(outcome.finishedSignals, 1);
        QFile onServer(tls.server.localPath(QStringLiteral("alice/secure.bin")));
        if (stored) {
            QCOMPARE(outcome.error, QNetworkReply::NoError);
            QCOMPARE(outcome.httpStatus, 201);
            QVERIFY(onServer.open(QIODevice::ReadOnly));
            QCOMPARE(onServer.readAll(), file);
        } else {
            QVERIFY(outcome.error != QNetworkReply::NoError);
            QVERIFY(!onServer.exists());
            QVERIFY(requestsTo(tls.server, "PUT").isEmpty());
        }
    }

    // A redirected PUT through libcurl is judged by the job as any reply: followed on the account's
    // origin, refused to another scheme, and sent to another origin without the account's
    // authorization or cookies.
    void putRedirects_data()
    {
        QTest::addColumn<QString>("target"); // "other": a second server
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::newRow("same origin") << QString() << QNetworkReply::NoError;
        QTest::newRow("to file:") << QStringLiteral("file:///tmp/veldora-put-redirect.bin") << QNetworkReply::ProtocolUnknownError;
        QTest::newRow("to another origin") << QStringLiteral("other") << QNetworkReply::AuthenticationRequiredError;
    }

    void putRedirects()
    {
        QFETCH(QString, target);
        QFETCH(QNetworkReply::NetworkError, error);
        QTemporaryDir otherRoot;
        TestServer other(otherRoot.path());
        other.addUser(QStringLiteral("alice"), QStringLiteral("secret-pw"));
        QVERIFY(other.start());
        QUrl finalTarget = _fx->server.davUrl(QStringLiteral("alice"));
        finalTarget.setPath(finalTarget.path() + QStringLiteral("final.bin"));
        if (target == QLatin1String("other"))
            finalTarget = other.davUrl(QStringLiteral("alice")).resolved(QUrl(QStringLiteral("final.bin")));
        else if (!target.isEmpty())
            finalTarget = QUrl(target);
        _fx->server.addRedirectChain("PUT", QStringLiteral("/remote.php/dav/files/alice/first.bin"), {307}, finalTarget);
        _fx->account->networkAccessManager()->cookieJar()->setCookiesFromUrl({QNetworkCookie("session", "s3cret")}, _fx->server.url());
        const QByteArray file = pattern(100000);
        QVERIFY(writeLocal(file));
        bool viaCurl = false;
        const PutOutcome outcome = runPut(new PUTFileJob(_fx->account, QStringLiteral("first.bin"), openDevice(0, file.size()), {}),
            [&](PUTFileJob *started) { viaCurl = qobject_cast<CurlUploadReply *>(started->reply()) != nullptr; });
        QVERIFY(viaCurl);
        QCOMPARE(outcome.finishedSignals, 1);
        QCOMPARE(outcome.error, error);
        QCOMPARE(serverContent(QStringLiteral("alice/final.bin")), target.isEmpty() ? file : QByteArray());
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/veldora-put-redirect.bin")));
        // The first hop carried the account's credentials, as every request to its origin does.
        const QList<LoggedRequest> first = requestsTo(_fx->server, "PUT");
        QVERIFY(!first.isEmpty());
        QVERIFY(first.first().header("Authorization").startsWith("Basic "));
        QVERIFY(first.first().header("Cookie").contains("session=s3cret"));
        for (const LoggedRequest &request : requestsTo(other, "PUT")) {
            QVERIFY(request.header("Authorization").isEmpty());
            QVERIFY(request.header("Cookie").isEmpty());
        }
        QCOMPARE(requestsTo(other, "PUT").size(), target == QLatin1String("other") ? 1 : 0);
    }

    // Through the real network stack: a choked device holds the upload, the manager's quota lets it go.
    void putUnderTheBandwidthManager()
    {
        const QByteArray file = pattern(64 * 1024);
        QVERIFY(writeLocal(file));
        Limits limits;
        limits.upload = 16 * 1024;
        BandwidthManager manager(&limits);
        manager.findChild<QTimer *>(QStringLiteral("absoluteLimitTimer"))->stop(); // the test hands out the quota
        UploadDevice *device = openDevice(0, file.size(), &manager);
        auto job = new PUTFileJob(_fx->account, QStringLiteral("limited.bin"), device, {});
        connect(job, &PUTFileJob::uploadProgress, device, &UploadDevice::slotJobUploadProgress);
        QPointer<PUTFileJob> guard(job);
        job->start();
        QTest::qWait(200);
        QCOMPARE(device->bytesRead(), 0); // limited, without quota so far
        device->setChoked(true);
        manager.absoluteLimitTimerExpired();
        QTest::qWait(100);
        QCOMPARE(device->bytesRead(), 0);
        device->setChoked(false);
        QTRY_COMPARE(device->bytesRead(), 16 * 1024);
        // Each quota replaces the last: the next one comes once this one is used up.
        QPointer<UploadDevice> deviceGuard(device);
        for (qint64 expected : {32 * 1024, 48 * 1024, 64 * 1024}) {
            manager.absoluteLimitTimerExpired();
            QTRY_VERIFY(!deviceGuard || deviceGuard->bytesRead() == expected);
        }
        QTRY_VERIFY(guard.isNull());
        QCOMPARE(serverContent(QStringLiteral("alice/limited.bin")), file);
    }

    // A poll answered "started" asks again later; "finished" gives the new id and etag and ends the record.
    void pollUntilFinished()
    {
        const QString location = asyncUpload(QStringLiteral("a.bin"), 2);
        QVERIFY(location.startsWith(QLatin1String("/remote.php/dav/job-status/alice/")));
        QVERIFY(hasPollInfo(QStringLiteral("a.bin")));
        const PollOutcome poll = runPoll(pollJob(location, QStringLiteral("a.bin")));
        QCOMPARE(poll.finishedSignals, 1);
        QCOMPARE(poll.requests, 3);
        QCOMPARE(poll.item->_status, SyncFileItem::Success);
        QVERIFY(poll.item->_errorString.isEmpty());
        QCOMPARE(poll.item->_fileId, _fx->server.fileId(QStringLiteral("alice/a.bin")));
        QCOMPARE(poll.item->_etag, _fx->server.etag(QStringLiteral("alice/a.bin")));
        QCOMPARE(poll.item->_httpStatusCode, 0);
        QVERIFY(!poll.item->_responseTimestamp.isEmpty());
        QVERIFY(!hasPollInfo(QStringLiteral("a.bin")));
        QCOMPARE(serverContent(QStringLiteral("alice/a.bin")), QByteArray("asynchronous"));
    }

    // A journal record under another etag than the item's hands its lock state to the item; one under the same does not.
    void pollTakesTheRecordedLock_data()
    {
        QTest::addColumn<QByteArray>("recordEtag");
        QTest::addColumn<bool>("takenOver");
        QTest::newRow("other etag") << QByteArray("recorded") << true;
        QTest::newRow("same etag") << QByteArray("before-upload") << false;
    }

    void pollTakesTheRecordedLock()
    {
        QFETCH(QByteArray, recordEtag);
        QFETCH(bool, takenOver);
        const QString location = asyncUpload(QStringLiteral("l.bin"), 0);
        QVERIFY(!location.isEmpty());
        SyncJournalFileRecord record;
        record._path = "l.bin";
        record._type = ItemTypeFile;
        record._etag = recordEtag;
        record._modtime = 1700000000;
        record._lockstate._locked = true;
        record._lockstate._lockOwnerId = QStringLiteral("bob");
        record._lockstate._lockOwnerDisplayName = QStringLiteral("Bob");
        QVERIFY(_journal->setFileRecord(record));
        PollJob *job = pollJob(location, QStringLiteral("l.bin"));
        job->item()->_renameTarget = QStringLiteral("l.bin");
        job->item()->_file = QStringLiteral("old.bin"); // the record is looked up under the destination
        const PollOutcome poll = runPoll(job);
        QCOMPARE(poll.item->_status, SyncFileItem::Success);
        QCOMPARE(poll.item->_locked == SyncFileItem::LockStatus::LockedItem, takenOver);
        QCOMPARE(poll.item->_lockOwnerId, takenOver ? QStringLiteral("bob") : QString());
        QCOMPARE(poll.item->_etag, _fx->server.etag(QStringLiteral("alice/l.bin")));
    }

    // Each outcome and whether the journal keeps the poll for a later run.
    void pollOutcomes_data()
    {
        QTest::addColumn<int>("status"); // of a scripted answer; 0: the server's own job status
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("itemStatus");
        QTest::addColumn<int>("httpErrorCode");
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<bool>("kept");
        const QByteArray exception = "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                                     "<s:exception>Forbidden</s:exception><s:message>No access</s:message></d:error>";
        QTest::newRow("server-side failure") << 0 << QByteArray() << int(SyncFileItem::NormalError) << 403
                                             << QStringLiteral("Virus detected") << false;
        QTest::newRow("503 keeps the record") << 503 << QByteArray() << int(SyncFileItem::NormalError) << 503 << QString() << true;
        QTest::newRow("403 with an exception") << 403 << exception << int(SyncFileItem::NormalError) << 403 << QString() << false;
        QTest::newRow("unparsable JSON") << 200 << QByteArray("{ not json") << int(SyncFileItem::NormalError) << 0
                                         << QStringLiteral("Invalid JSON reply from the poll URL") << true;
    }

    void pollOutcomes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, itemStatus);
        QFETCH(int, httpErrorCode);
        QFETCH(QString, errorString);
        QFETCH(bool, kept);
        const QString location = asyncUpload(QStringLiteral("b.bin"), 0, "error");
        QVERIFY(!location.isEmpty());
        if (status)
            _fx->server.addScriptedReply(scripted("GET", location, status, body));
        const PollOutcome poll = runPoll(pollJob(location, QStringLiteral("b.bin")));
        QCOMPARE(poll.finishedSignals, 1);
        QCOMPARE(poll.requests, 1);
        QCOMPARE(int(poll.item->_status), itemStatus);
        QCOMPARE(int(poll.item->_httpStatusCode), httpErrorCode);
        if (!errorString.isEmpty())
            QCOMPARE(poll.item->_errorString, errorString);
        else
            QVERIFY(!poll.item->_errorString.isEmpty());
        QCOMPARE(hasPollInfo(QStringLiteral("b.bin")), kept);
        if (status == 403) {
            QCOMPARE(poll.item->_serverExceptionName, QStringLiteral("Forbidden"));
            QCOMPARE(poll.item->_serverExceptionMessage, QStringLiteral("No access"));
            QVERIFY(!poll.item->_requestId.isEmpty());
        }
    }

    // A dropped connection is no answer: the poll asks again and reports only the outcome.
    void pollRetriesAfterADroppedConnection()
    {
        const QString location = asyncUpload(QStringLiteral("c.bin"), 0);
        ScriptedReply drop;
        drop.method = "GET";
        drop.path = location;
        drop.status = 200;
        drop.body = "{\"status\":\"finished\"}";
        drop.cutAfterBodyBytes = 0;
        _fx->server.addScriptedReply(drop);
        const PollOutcome poll = runPoll(pollJob(location, QStringLiteral("c.bin")));
        QCOMPARE(poll.finishedSignals, 1);
        QCOMPARE(poll.requests, 2);
        QCOMPARE(poll.item->_status, SyncFileItem::Success);
        QVERIFY(!poll.item->hasErrorStatus()); // the dropped attempt left no text behind
        QVERIFY(!hasPollInfo(QStringLiteral("c.bin")));
    }

    // A job the server never finishes no longer holds the sync: after the attempts or the time allowed it ends softly, the record stays.
    void pollGivesUp_data()
    {
        QTest::addColumn<int>("maxAttempts");
        QTest::addColumn<qint64>("maxDuration");
        QTest::addColumn<int>("requests");
        QTest::newRow("attempts") << 3 << qint64(60000) << 3;
        QTest::newRow("time") << 1000 << qint64(70) << -1;
    }

    void pollGivesUp()
    {
        QFETCH(int, maxAttempts);
        QFETCH(qint64, maxDuration);
        QFETCH(int, requests);
        const QString location = asyncUpload(QStringLiteral("d.bin"), -1);
        const PollOutcome poll = runPoll(pollJob(location, QStringLiteral("d.bin"), maxAttempts, maxDuration));
        QCOMPARE(poll.finishedSignals, 1);
        if (requests > 0)
            QCOMPARE(poll.requests, requests);
        else
            QVERIFY(poll.requests >= 2 && poll.requests <= 5);
        QCOMPARE(poll.item->_status, SyncFileItem::SoftError);
        QVERIFY(!poll.item->_errorString.isEmpty());
        QVERIFY(hasPollInfo(QStringLiteral("d.bin")));
    }

    // The location is taken below the server's root, whatever path the account's URL has.
    void pollUrl_data()
    {
        QTest::addColumn<QString>("location");
        QTest::newRow("with a leading slash") << QStringLiteral("/remote.php/dav/job-status/alice/");
        QTest::newRow("without") << QStringLiteral("remote.php/dav/job-status/alice/");
    }

    void pollUrl()
    {
        QFETCH(QString, location);
        const QString full = asyncUpload(QStringLiteral("e.bin"), 0);
        const QString id = full.section(QLatin1Char('/'), -1);
        QUrl accountUrl = _fx->server.url();
        accountUrl.setPath(QStringLiteral("/sub/folder/"));
        _fx->account->setUrl(accountUrl);
        const PollOutcome poll = runPoll(pollJob(location + id, QStringLiteral("e.bin")));
        QCOMPARE(poll.requests, 1);
        QCOMPARE(lastRequest(_fx->server).target, full.toUtf8());
        QCOMPARE(poll.item->_status, SyncFileItem::Success);
    }
};

QTEST_GUILESS_MAIN(TestPropagateUpload)
#include "tst_propagateupload.moc"
