// The bandwidth manager's accuracy: an upload and a download through the test
// server, limited to 1 MiB/s and 10 MiB/s, each measured over 10 s against its
// limit, with the manager's own CPU time per second. The transfers are a quota
// upload device and a quota download job over real network jobs; an unlimited
// run of each shows what the link could carry.
#include "abstractnetworkjob.h"
#include "bandwidthmanager.h"
#include "benchaccount.h"
#include "benchtree.h"
#include "networkjobs.h"
#include "testserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>

using namespace TWC;

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr int windowStartMs = 1500; // midway between the first two quota ticks
constexpr int windowMs = 10000;

qint64 cpuNanos(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Limits : TransferLimits
{
    int upload = 0;
    int download = 0;
    int uploadLimit() const override { return upload; }
    int downloadLimit() const override { return download; }
};

// Times every event the manager and its timers handle: its whole own work.
class TimingApplication : public QCoreApplication
{
public:
    using QCoreApplication::QCoreApplication;
    const QObject *manager = nullptr;
    qint64 managerNanos = 0;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!manager || (receiver != manager && receiver->parent() != manager))
            return QCoreApplication::notify(receiver, event);
        const qint64 start = cpuNanos(CLOCK_THREAD_CPUTIME_ID);
        const bool result = QCoreApplication::notify(receiver, event);
        managerNanos += cpuNanos(CLOCK_THREAD_CPUTIME_ID) - start;
        return result;
    }
};

/** An upload body of zeros that hands out no more than its quota, as an upload device does. */
class QuotaUploadDevice : public QIODevice, public ThrottledUpload
{
public:
    QuotaUploadDevice(qint64 size, BandwidthManager *manager)
        : _size(size)
        , _manager(manager)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        if (_manager)
            _manager->registerUploadDevice(this);
    }
    ~QuotaUploadDevice() override
    {
        if (_manager)
            _manager->unregisterUploadDevice(this);
    }

    bool isSequential() const override { return false; }
    qint64 size() const override { return _size; }
    void setBandwidthLimited(bool limited) override
    {
        _limited = limited;
        wake();
    }
    void setChoked(bool choked) override
    {
        _choked = choked;
        if (!choked)
            wake();
    }
    void giveBandwidthQuota(qint64 bwq) override
    {
        if (atEnd())
            return;
        _quota = bwq;
        wake();
    }
    qint64 bytesHandedOut() const override { return _read; }
    qint64 bytesReportedSent() const override { return _sent; }
    void setSent(qint64 sent) { _sent = sent; }

protected:
    qint64 readData(char *data, qint64 maxlen) override
    {
        if (pos() >= _size)
            return -1;
        if (_choked)
            return 0;
        qint64 n = qMin(maxlen, _size - pos());
        if (_limited) {
            n = qMin(n, _quota);
            _quota -= n;
        }
        memset(data, 'v', size_t(n));
        _read += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    void wake()
    {
        QMetaObject::invokeMethod(this, &QIODevice::readyRead, Qt::QueuedConnection);
    }

    qint64 _size;
    QPointer<BandwidthManager> _manager; // a reply may outlive the run
    qint64 _read = 0;
    qint64 _sent = 0;
    qint64 _quota = 0;
    bool _limited = false;
    bool _choked = false;
};

class PutJob : public AbstractNetworkJob
{
public:
    PutJob(AccountPtr account, const QString &path, QuotaUploadDevice *device)
        : AbstractNetworkJob(account, path)
        , _device(device)
    {
    }
    void start() override
    {
        QNetworkReply *reply = sendRequest("PUT", makeDavUrl(path()), QNetworkRequest(), _device);
        QObject::connect(reply, &QNetworkReply::uploadProgress, _device, [this](qint64 sent, qint64) { _device->setSent(sent); });
        AbstractNetworkJob::start();
    }
    qint64 bytes() const { return _device->bytesReportedSent(); }

private:
    bool finished() override { return true; }
    QuotaUploadDevice *_device;
};

/** A GET that reads no more than its quota, as a download job does; the reply's buffer stays small. */
class QuotaDownloadJob : public AbstractNetworkJob, public ThrottledDownload
{
public:
    QuotaDownloadJob(AccountPtr account, const QString &path, BandwidthManager *manager)
        : AbstractNetworkJob(account, path)
        , _manager(manager)
    {
    }
    ~QuotaDownloadJob() override
    {
        if (_manager)
            _manager->unregisterDownloadJob(this);
    }
    void start() override
    {
        QNetworkReply *reply = sendRequest("GET", makeDavUrl(path()));
        reply->setReadBufferSize(64 * 1024);
        QObject::connect(reply, &QIODevice::readyRead, this, [this] { readSome(); });
        if (_manager)
            _manager->registerDownloadJob(this);
        AbstractNetworkJob::start();
    }
    void setBandwidthLimited(bool limited) override
    {
        _limited = limited;
        wake();
    }
    void setChoked(bool choked) override
    {
        _choked = choked;
        wake();
    }
    void giveBandwidthQuota(qint64 bwq) override
    {
        _quota = bwq;
        wake();
    }
    qint64 currentDownloadPosition() const override { return _position; }

private:
    void wake()
    {
        QMetaObject::invokeMethod(this, [this] { readSome(); }, Qt::QueuedConnection);
    }
    void readSome()
    {
        QNetworkReply *r = reply();
        while (r && !_choked && r->bytesAvailable() > 0) {
            qint64 n = qMin<qint64>(r->bytesAvailable(), sizeof(_buffer));
            if (_limited)
                n = qMin(n, _quota);
            if (n <= 0)
                return;
            n = r->read(_buffer, n);
            if (n <= 0)
                return;
            if (_limited)
                _quota -= n;
            _position += n;
        }
    }
    bool finished() override { return true; }

    QPointer<BandwidthManager> _manager;
    qint64 _position = 0;
    qint64 _quota = 0;
    bool _limited = false;
    bool _choked = false;
    char _buffer[64 * 1024];
};

struct Measured
{
    double bytesPerSecond = 0;
    double managerMicrosPerSecond = 0;
    double processMicrosPerSecond = 0;
};

/** One transfer for windowStartMs + windowMs; the rate and CPU over the window. limit 0: unlimited. */
Measured measure(TimingApplication &app, const AccountPtr &account, bool upload, qint64 limit, int durationMs)
{
    const int startMs = limit > 0 ? windowStartMs : 250;
    Limits limits;
    (upload ? limits.upload : limits.download) = int(limit);
    auto manager = std::make_unique<BandwidthManager>(&limits);
    app.manager = manager.get();
    app.managerNanos = 0;

    // What the run may move, and no more: the server stores the upload on disk.
    const qint64 size = limit > 0 ? limit * (startMs + durationMs + 2000) / 1000 : 2048 * MiB;
    std::function<qint64()> bytes;
    QPointer<AbstractNetworkJob> job;
    if (upload) {
        auto put = new PutJob(account, QStringLiteral("upload.bin"), new QuotaUploadDevice(size, manager.get()));
        bytes = [put] { return put->bytes(); };
        job = put;
    } else {
        auto get = new QuotaDownloadJob(account, QStringLiteral("download.bin"), manager.get());
        bytes = [get] { return get->currentDownloadPosition(); };
        job = get;
    }
    QElapsedTimer clock;
    clock.start();
    job->start();

    auto waitUntil = [&clock](qint64 ms) {
        QEventLoop loop;
        QTimer::singleShot(int(qMax<qint64>(0, ms - clock.elapsed())), Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    };
    waitUntil(startMs);
    const qint64 bytesAtStart = bytes();
    const qint64 managerAtStart = app.managerNanos;
    const qint64 processAtStart = cpuNanos(CLOCK_PROCESS_CPUTIME_ID);
    waitUntil(startMs + durationMs);
    Measured result;
    const double seconds = durationMs / 1000.0;
    result.bytesPerSecond = (job ? double(bytes() - bytesAtStart) : 0.0) / seconds;
    result.managerMicrosPerSecond = double(app.managerNanos - managerAtStart) / 1000.0 / seconds;
    result.processMicrosPerSecond = double(cpuNanos(CLOCK_PROCESS_CPUTIME_ID) - processAtStart) / 1000.0 / seconds;

    if (!job || job->reply()->error() != QNetworkReply::NoError)
        std::printf("the %s ended early: %s\n", upload ? "upload" : "download",
            job ? qPrintable(job->reply()->errorString()) : "job gone");
    if (job && job->reply())
        job->reply()->abort();
    app.manager = nullptr;
    manager.reset();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    TimingApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QLoggingCategory::setFilterRules(QStringLiteral("quillmere.*=false"));

    BenchAccount::Server bench;
    if (!bench.start())
        return 1;
    TestServer &server = bench.server;
    {
        // Sparse: big enough for the unlimited run, cheap to make.
        QFile download(server.localPath(QStringLiteral("alice/download.bin")));
        if (!download.open(QIODevice::WriteOnly) || !download.resize(2048 * MiB))
            return 1;
    }
    AccountPtr account = BenchAccount::create(server);
    {
        // The server reads a new file once, for its checksums, when it first looks at it: not during a run.
        auto probe = new SimpleFileJob(account, QStringLiteral("download.bin"));
        bool done = false;
        QObject::connect(probe, &SimpleFileJob::finishedSignal, [&done] { done = true; });
        probe->startRequest("HEAD");
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    std::printf("bandwidth manager: transfers through the test server, rates over %d s from %.1f s after the start\n",
        windowMs / 1000, windowStartMs / 1000.0);
    for (bool upload : {true, false}) {
        const char *direction = upload ? "upload" : "download";
        const Measured unlimited = measure(app, account, upload, 0, 1000);
        std::printf("%s unlimited: %.1f MiB/s (what the link carries)\n", direction, unlimited.bytesPerSecond / MiB);
        for (qint64 limit : {1 * MiB, 10 * MiB}) {
            const Measured m = measure(app, account, upload, limit, windowMs);
            char name[64];
            std::snprintf(name, sizeof name, "%s at %lld MiB/s: achieved/limit", direction, static_cast<long long>(limit / MiB));
            BenchTree::printFigure(name, m.bytesPerSecond / MiB, double(limit) / MiB, "MiB/s");
            std::snprintf(name, sizeof name, "%s at %lld MiB/s: manager/process CPU", direction, static_cast<long long>(limit / MiB));
            BenchTree::printFigure(name, m.managerMicrosPerSecond, m.processMicrosPerSecond, "us/s");
        }
    }
    return 0;
}
