// The bandwidth manager's accuracy: an upload and a download through the test
// server, limited to 1 MiB/s and 10 MiB/s, each measured over 10 s against its
// limit, with the manager's own CPU time per second. The transfers are the
// sync's own: a PUT of an upload device and a download job; an unlimited run of
// each shows what the link could carry.
#include "abstractnetworkjob.h"
#include "bandwidthmanager.h"
#include "benchaccount.h"
#include "benchtree.h"
#include "networkjobs.h"
#include "propagatedownload.h"
#include "propagateupload.h"
#include "testserver.h"

#include <QCoreApplication>
#include <QDir>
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
constexpr qint64 sparseSize = 2048 * MiB;

QString uploadSource; // sparse: big enough for the unlimited run, cheap to make
QString downloadTarget;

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
    const qint64 size = limit > 0 ? limit * (startMs + durationMs + 2000) / 1000 : sparseSize;
    std::function<qint64()> bytes;
    QPointer<AbstractNetworkJob> job;
    QFile download(downloadTarget);
    if (upload) {
        auto device = new UploadDevice(uploadSource, 0, size, manager.get());
        device->open(QIODevice::ReadOnly);
        auto put = new PUTFileJob(account, QStringLiteral("upload.bin"), device, {});
        QObject::connect(put, &PUTFileJob::uploadProgress, device, &UploadDevice::slotJobUploadProgress);
        QPointer<UploadDevice> guard(device);
        bytes = [guard] { return guard ? guard->bytesAcknowledged() : 0; };
        job = put;
    } else {
        download.open(QIODevice::WriteOnly);
        auto get = new GETFileJob(account, QStringLiteral("download.bin"), &download, {}, QByteArray(), 0);
        get->setBandwidthManager(manager.get());
        bytes = [&download] { return download.pos(); };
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
    uploadSource = bench.dir.filePath(QStringLiteral("upload-source.bin"));
    // In memory where it can be: a disk would set the pace of the unlimited download.
    QTemporaryDir received(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/bench_bandwidth-XXXXXX") : QString());
    downloadTarget = received.filePath(QStringLiteral("received.bin"));
    for (const QString &path : {server.localPath(QStringLiteral("alice/download.bin")), uploadSource}) {
        QFile sparse(path);
        if (!sparse.open(QIODevice::WriteOnly) || !sparse.resize(sparseSize))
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
