// One 1 GiB upload through the propagator's chunked upload (upload folder,
// chunks, MOVE: the path to a server with its default capabilities) and one
// through its single PUT, each against curl -T of the
// same file to the same test server in the same run: throughput (MB/s) and
// CPU time per GiB of the client. The server runs in a child process (this
// program with --serve), so that the client's CPU time is its own; rounds
// alternate and the best of each side counts. The item carries its content
// checksum, as after discovery, so the figures are those of the transfer.
//
// Files live in VELDORA_BENCH_DIR (default /dev/shm where it exists).
#include "benchaccount.h"
#include "benchtransfer.h"
#include "benchtree.h"
#include "checksums.h"
#include "filesystem.h"
#include "propagateupload.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "testserver.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <iostream>
#include <string>

using namespace TWC;

namespace {

using namespace BenchTransfer;

const int rounds
    = qEnvironmentVariableIsSet("VELDORA_BENCH_ROUNDS") ? qEnvironmentVariableIntValue("VELDORA_BENCH_ROUNDS") : 3;

Measured curl(const QString &file, const QString &url)
{
    QProcess process;
    const double cpuBefore = cpuMs(RUSAGE_CHILDREN);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("curl"),
        { QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-u"), QStringLiteral("alice:pw"),
            QStringLiteral("-T"), file, QStringLiteral("-o"), QStringLiteral("/dev/null"), url });
    const bool ok
        = process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    const qint64 nanos = timer.nsecsElapsed();
    if (!ok)
        std::fprintf(stderr, "curl failed: %s\n", process.readAllStandardError().constData());
    return result(ok, nanos, cpuMs(RUSAGE_CHILDREN) - cpuBefore);
}

Measured propagate(const AccountPtr &account, const QString &localDir, const QByteArray &checksumHeader, bool chunked)
{
    // As the server announces them: upload folders, and SHA1 first, so that the SHA1 the item
    // carries is the transmission checksum.
    account->setCapabilities(TestServer::defaultCapabilities().toVariantMap());

    SyncJournalDb journal(localDir + QStringLiteral("/.sync_bench.db"));
    QSet<QString> bulk;
    TarnwickPropagator propagator(account, localDir, QStringLiteral("/"), &journal, bulk);
    SyncOptions options;
    if (!chunked)
        options._initialChunkSize = 2 * fileSize;
    propagator.setSyncOptions(options);

    auto item = SyncFileItemPtr::create();
    item->_file = QStringLiteral("big.bin");
    item->_type = ItemTypeFile;
    item->_direction = SyncFileItem::Up;
    item->_instruction = TRELM_INSTRUCTION_NEW;
    item->_size = fileSize;
    item->_modtime = FileSystem::getModTime(localDir + QStringLiteral("/big.bin"));
    item->_checksumHeader = checksumHeader;

    SyncFileItem::Status status = SyncFileItem::NoStatus;
    bool finished = false;
    QObject::connect(&propagator, &TarnwickPropagator::finished, &propagator, [&](SyncFileItem::Status s) {
        status = s;
        finished = true;
    });
    const double cpuBefore = cpuMs(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    propagator.start({ item });
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const qint64 nanos = timer.nsecsElapsed();
    const bool ok = status == SyncFileItem::Success;
    if (!ok)
        std::fprintf(stderr, "the upload failed: %s\n", qPrintable(item->_errorString));
    return result(ok, nanos, cpuMs(RUSAGE_SELF) - cpuBefore);
}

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
    QLoggingCategory::setFilterRules(QStringLiteral("quillmere.*=false"));
    if (argc == 3 && qstrcmp(argv[1], "--serve") == 0)
        return serve(QString::fromLocal8Bit(argv[2]));
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
        std::fprintf(stderr, "curl is not installed\n");
        return 1;
    }
    const QString base = qEnvironmentVariable(
        "VELDORA_BENCH_DIR", QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath());
    QTemporaryDir dir(base + QStringLiteral("/bench_upload-XXXXXX"));
    const QString localDir = dir.filePath(QStringLiteral("local"));
    const QString source = localDir + QStringLiteral("/big.bin");
    if (!dir.isValid() || !QDir().mkpath(localDir)
        || !BenchTree::writeRandomFile(source, int(fileSize / (1024 * 1024)), 7)
        || !FileSystem::setModTime(source, QDateTime::currentSecsSinceEpoch() - 3600)) {
        std::fprintf(stderr, "cannot write the source file in %s\n", qPrintable(base));
        return 1;
    }
    const QByteArray checksumHeader = makeChecksumHeader("SHA1", ComputeChecksum::computeNowOnFile(source, "SHA1"));

    QProcess server;
    const int port = BenchTransfer::startServer(server, dir.filePath(QStringLiteral("server")));
    if (port <= 0)
        return 1;
    const QUrl serverUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    const QString curlUrl = serverUrl.toString() + QStringLiteral("remote.php/dav/files/alice/curl.bin");
    const AccountPtr account = BenchAccount::create(serverUrl);

    Measured curlPut, single, chunked;
    for (int round = 0; round < rounds; ++round) {
        keepBest(curlPut, curl(source, curlUrl));
        keepBest(single, propagate(account, localDir, checksumHeader, false));
        keepBest(chunked, propagate(account, localDir, checksumHeader, true));
    }
    server.closeWriteChannel();
    server.waitForFinished(-1);

    if (!curlPut.ok || !single.ok || !chunked.ok)
        return 1;
    std::printf("%-40s %12s    %12s    %8s\n", "figure", "ours", "curl -T", "ratio");
    BenchTree::printFigure("upload 1 GiB, single PUT (>=0.9)", single.mbPerSecond, curlPut.mbPerSecond, "MB/s");
    BenchTree::printFigure("  single PUT CPU per GiB", single.cpuMsPerGib, curlPut.cpuMsPerGib, "ms");
    BenchTree::printFigure("upload 1 GiB, chunked (>=0.9)", chunked.mbPerSecond, curlPut.mbPerSecond, "MB/s");
    BenchTree::printFigure("  chunked CPU per GiB", chunked.cpuMsPerGib, curlPut.cpuMsPerGib, "ms");
    return 0;
}
