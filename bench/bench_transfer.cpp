// One 1 GiB download through GETFileJob into a file and one 1 GiB single PUT
// through PUTFileJob and UploadDevice, each against curl moving the same file
// to or from the same test server in the same run: throughput (MB/s) and CPU
// time per GiB of the client. The server runs in a child process (this program
// with --serve), so that the client's CPU time is its own; rounds alternate
// and the best of each side counts.
//
// Files live in VELDORA_BENCH_DIR (default /dev/shm where it exists).
#include "bandwidthmanager.h"
#include "benchaccount.h"
#include "benchtransfer.h"
#include "benchtree.h"
#include "propagatedownload.h"
#include "propagateupload.h"
#include "testserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

using namespace TWC;

namespace {

using namespace BenchTransfer;

constexpr int rounds = 3;

// A limit of 0 in either direction stands for no limit, so the jobs go through the bandwidth
// manager without being slowed by it.
struct Limits : TransferLimits {
    int uploadLimit() const override { return 0; }
    int downloadLimit() const override { return 0; }
};

// The CPU time of children counts only those that have ended and been waited for. The server child
// is still running during the rounds, so the difference belongs to curl alone. With -f an HTTP
// error also gives a failing exit code.
Measured curl(const QStringList &arguments)
{
    QProcess process;
    const double cpuBefore = cpuMs(RUSAGE_CHILDREN);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("curl"),
        QStringList { QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-u"), QStringLiteral("alice:pw") }
            + arguments);
    const bool ok
        = process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    // Read before anything is printed, so that reporting a failure is not timed.
    const qint64 nanos = timer.nsecsElapsed();
    if (!ok)
        std::fprintf(stderr, "curl failed: %s\n", process.readAllStandardError().constData());
    return result(ok, nanos, cpuMs(RUSAGE_CHILDREN) - cpuBefore);
}

// Starts the job and runs the event loop until the job object is gone, not merely finished. It
// therefore needs a job that deletes itself; one that stays alive would keep the loop running for
// ever.
template <typename Job> bool runJob(Job *job)
{
    // Becomes null when the job is destroyed, which ends the loop below.
    QPointer<Job> guard(job);
    bool ok = false;
    // Capturing ok by reference is sound because this function does not return while the job
    // exists. The reply is read here, as the job may be gone once the signal has been handled.
    QObject::connect(job, &Job::finishedSignal, job, [job, &ok] {
        const int status = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Needs both no network error and a 2xx status: 206 / 100 is 2, 404 / 100 is 4.
        ok = job->reply()->error() == QNetworkReply::NoError && status / 100 == 2;
        if (!ok)
            std::fprintf(stderr, "the job failed: %d %s\n", status, qPrintable(job->errorString()));
    });
    job->start();
    // WaitForMoreEvents sleeps between events. Polling would burn CPU time that is charged to the
    // client.
    while (guard)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return ok;
}

/** Times one transfer of the client, run by transfer(manager) under an unlimited bandwidth manager. */
Measured timed(const std::function<bool(BandwidthManager *)> &transfer)
{
    // Declared before the manager that holds a pointer to it, so it is destroyed later.
    Limits limits;
    BandwidthManager manager(&limits);
    const double cpuBefore = cpuMs(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    const bool ok = transfer(&manager);
    return result(ok, timer.nsecsElapsed(), cpuMs(RUSAGE_SELF) - cpuBefore);
}

// The time covers opening, writing and closing the file as well as the transfer, much as curl's
// covers its own output file.
Measured download(const AccountPtr &account, const QString &target)
{
    return timed([&](BandwidthManager *manager) {
        QFile file(target);
        bool ok = file.open(QIODevice::WriteOnly);
        auto job = new GETFileJob(account, QStringLiteral("big.bin"), &file, {}, QByteArray(), 0);
        job->setExpectedContentLength(fileSize);
        job->setBandwidthManager(manager);
        // The job runs first and the earlier result is joined afterwards. The other way round, a
        // failed open would skip runJob, and the job would never be started or deleted.
        ok = runJob(job) && ok;
        // Closing flushes what QFile still buffers. It has to come before the size check, and it
        // counts as part of the transfer.
        file.close();
        return ok && QFileInfo(target).size() == fileSize;
    });
}

Measured upload(const AccountPtr &account, const QString &source)
{
    return timed([&](BandwidthManager *manager) {
        // Covers the whole source, from offset 0 to fileSize, in one request.
        auto device = new UploadDevice(source, 0, fileSize, manager);
        const bool opened = device->open(QIODevice::ReadOnly);
        auto job = new PUTFileJob(
            account, QStringLiteral("up.bin"), device, { { "Content-Type", "application/octet-stream" } });
        // Passes the job's upload progress back to the device that feeds it, which has to be
        // connected before the job starts.
        QObject::connect(job, &PUTFileJob::uploadProgress, device, &UploadDevice::slotJobUploadProgress);
        // As in download, the job runs even when the device did not open, and the result then
        // reports the failure.
        return runJob(job) && opened;
    });
}

// Failed rounds are passed over, so one good round is enough for a side. Throughput decides, and
// the CPU time comes from that same round even if another used less.
void keepBest(Measured &best, const Measured &m)
{
    if (m.ok && m.mbPerSecond > best.mbPerSecond)
        best = m;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    // Log lines written during a transfer would add to the client's time and CPU.
    QLoggingCategory::setFilterRules(QStringLiteral("quillmere.*=false"));
    // The server child leaves here, before the curl check and the work folder, which concern only
    // the measuring process.
    if (argc == 3 && qstrcmp(argv[1], "--serve") == 0)
        return serve(QString::fromLocal8Bit(argv[2]), [](TestServer &server) {
            // The server sums a new file when it first sees it: not during a round.
            if (!BenchTree::writeRandomFile(
                    server.localPath(QStringLiteral("alice/big.bin")), int(fileSize / (1024 * 1024)), 21))
                return false;
            // Called for its effect on the server; the value is not needed.
            server.etag(QStringLiteral("alice/big.bin"));
            return true;
        });
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
        std::fprintf(stderr, "curl is not installed\n");
        return 1;
    }
    const QString base = qEnvironmentVariable(
        "VELDORA_BENCH_DIR", QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath());
    QTemporaryDir dir(base + QStringLiteral("/bench_transfer-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a folder in %s\n", qPrintable(base));
        return 1;
    }

    // Declared after the work folder, so the process object goes before the folder that holds the
    // server's files.
    QProcess server;
    const int port = BenchTransfer::startServer(server, dir.filePath(QStringLiteral("server")));
    if (port <= 0)
        return 1;
    const QUrl serverUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    const QString fileUrl = serverUrl.toString() + QStringLiteral("remote.php/dav/files/alice/big.bin");
    const QString uploadUrl = serverUrl.toString() + QStringLiteral("remote.php/dav/files/alice/up.bin");
    const AccountPtr account = BenchAccount::create(serverUrl);

    const QString jobCopy = dir.filePath(QStringLiteral("job.bin"));
    const QString curlCopy = dir.filePath(QStringLiteral("curl.bin"));
    Measured ownGet, curlGet, ownPut, curlPut;
    for (int round = 0; round < rounds; ++round) {
        keepBest(curlGet, curl({ QStringLiteral("-o"), curlCopy, fileUrl }));
        // Only curl's copy is removed. The job's copy is kept as the upload source, and each later
        // download truncates and rewrites it.
        QFile::remove(curlCopy);
        keepBest(ownGet, download(account, jobCopy));
    }
    // The downloaded copy is the upload's source.
    for (int round = 0; round < rounds; ++round) {
        keepBest(curlPut,
            curl({ QStringLiteral("-T"), jobCopy, QStringLiteral("-o"), QStringLiteral("/dev/null"), uploadUrl }));
        keepBest(ownPut, upload(account, jobCopy));
    }
    QFile::remove(jobCopy);
    // End of input is the child's signal to stop, and the wait has no timeout. This must follow
    // the last curl round: once waited for, the server's CPU time joins that of the children and
    // would be charged to curl.
    server.closeWriteChannel();
    server.waitForFinished(-1);

    // Tested only after the server has ended, so a failed measurement does not leave it running.
    if (!ownGet.ok || !curlGet.ok || !ownPut.ok || !curlPut.ok)
        return 1;
    std::printf("%-40s %12s    %12s    %8s\n", "figure", "ours", "curl", "ratio");
    BenchTree::printFigure("GET 1 GiB into a file (>=0.9)", ownGet.mbPerSecond, curlGet.mbPerSecond, "MB/s");
    // For the CPU rows a lower ratio is better, for the throughput rows a higher one.
    BenchTree::printFigure("  GET CPU per GiB", ownGet.cpuMsPerGib, curlGet.cpuMsPerGib, "ms");
    BenchTree::printFigure("PUT 1 GiB single request (>=0.9)", ownPut.mbPerSecond, curlPut.mbPerSecond, "MB/s");
    BenchTree::printFigure("  PUT CPU per GiB", ownPut.cpuMsPerGib, curlPut.cpuMsPerGib, "ms");
    return 0;
}
