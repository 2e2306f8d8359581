// veldoracmd moving one 1 GiB file end to end, side by side with curl and rclone
// against the same test server in one run: a sync of a folder holding the file up
// to an empty server folder (one PUT, and the upload-folder path), then a sync of
// that folder into an empty local folder; and both ways under a limit of 10 MiB/s
// (a 100 MiB file). Throughput (MB/s) and CPU time per GiB of each client; the
// server runs in a child process (this program with --serve), rounds alternate
// and the best of each side counts.
//
// Files live in VELDORA_BENCH_DIR (default /dev/shm where it exists);
// VELDORA_BENCH_ROUNDS (default 3); VELDORA_BENCH_CMD names another veldoracmd.
#include "benchtransfer.h"
#include "benchtree.h"
#include "testserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

using namespace TWC;

namespace {

using namespace BenchTransfer;

const int rounds
    = qEnvironmentVariableIsSet("VELDORA_BENCH_ROUNDS") ? qEnvironmentVariableIntValue("VELDORA_BENCH_ROUNDS") : 3;
constexpr qint64 limitedSize = 100LL * 1024 * 1024;
// veldoracmd counts its limits in units of 1000 bytes per second: 10486 of them are 10 MiB/s.
constexpr int limitKBps = 10486;

struct Tools {
    QString veldoracmd;
    QString rclone;
    QString serverUrl;
    QString davUrl;
    QProcessEnvironment env;
};

// One child, timed, its CPU time taken from the waited-for children's usage.
Measured run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env, qint64 bytes)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    const double cpuBefore = cpuMs(RUSAGE_CHILDREN);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    const bool ok
        = process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    const qint64 nanos = timer.nsecsElapsed();
    if (!ok)
        std::fprintf(
            stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().right(2000).constData());
    Measured m;
    m.ok = ok;
    m.mbPerSecond = ok ? double(bytes) / (double(nanos) / 1e9) / 1e6 : 0;
    m.cpuMsPerGib = (cpuMs(RUSAGE_CHILDREN) - cpuBefore) * gib / double(bytes);
    return m;
}

bool curlCall(const Tools &tools, const QStringList &arguments)
{
    return run(QStringLiteral("curl"),
        QStringList { QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-u"), QStringLiteral("alice:pw") }
            + arguments,
        tools.env, 1)
        .ok;
}

Measured cmdSync(const Tools &tools, const QString &remoteFolder, const QString &localFolder, qint64 bytes,
    const QStringList &extra = {}, bool chunked = false)
{
    QProcessEnvironment env = tools.env;
    // One PUT, or the upload-folder path with the default chunk sizes.
    if (chunked)
        env.insert(QStringLiteral("TARNWICK_CHUNKING_NG"), QStringLiteral("1"));
    else
        env.insert(QStringLiteral("TARNWICK_CHUNK_SIZE"), QString::number(2 * fileSize));
    return run(tools.veldoracmd,
        QStringList { QStringLiteral("-s"), QStringLiteral("--non-interactive") } + extra
            + QStringList { QStringLiteral("--path"), remoteFolder, localFolder, tools.serverUrl },
        env, bytes);
}

void keepBest(Measured &best, const Measured &m)
{
    if (m.ok && m.mbPerSecond > best.mbPerSecond)
        best = m;
}

// A fresh local folder that holds source under the name big.bin, without copying it.
QString folderWith(const QString &base, const QString &name, const QString &source)
{
    const QString folder = base + QLatin1Char('/') + name;
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QByteArray linked = QFile::encodeName(folder + QStringLiteral("/big.bin"));
    if (!source.isEmpty() && ::link(QFile::encodeName(source).constData(), linked.constData()) != 0)
        QFile::copy(source, QString::fromLocal8Bit(linked));
    return folder;
}

void printPair(const char *name, const Measured &ours, const Measured &theirs)
{
    BenchTree::printFigure(name, ours.mbPerSecond, theirs.mbPerSecond, "MB/s");
}

void printCpu(const char *name, const Measured &ours, const Measured &theirs)
{
    BenchTree::printFigure(name, ours.cpuMsPerGib, theirs.cpuMsPerGib, "ms");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--serve") == 0)
        return serve(QString::fromLocal8Bit(argv[2]));
    Tools tools;
    tools.rclone = QStandardPaths::findExecutable(QStringLiteral("rclone"));
    if (tools.rclone.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
        std::fprintf(stderr, "curl and rclone are needed\n");
        return 1;
    }
    tools.veldoracmd = qEnvironmentVariableIsSet("VELDORA_BENCH_CMD") ? qEnvironmentVariable("VELDORA_BENCH_CMD")
                                                                      : QStringLiteral(VELDORACMD_PROGRAM);
    const QString base = qEnvironmentVariable(
        "VELDORA_BENCH_DIR", QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath());
    QTemporaryDir dir(base + QStringLiteral("/bench_cmdtransfer-XXXXXX"));
    const QString source = dir.filePath(QStringLiteral("big.bin"));
    const QString smallSource = dir.filePath(QStringLiteral("limited.bin"));
    if (!dir.isValid() || !BenchTree::writeRandomFile(source, int(fileSize / (1024 * 1024)), 7)
        || !BenchTree::writeRandomFile(smallSource, int(limitedSize / (1024 * 1024)), 9)) {
        std::fprintf(stderr, "cannot write the source files in %s\n", qPrintable(base));
        return 1;
    }

    QProcess server;
    const int port = BenchTransfer::startServer(server, dir.filePath(QStringLiteral("server")));
    if (port <= 0)
        return 1;
    tools.serverUrl = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    tools.davUrl = tools.serverUrl + QStringLiteral("remote.php/dav/files/alice/");

    tools.env = QProcessEnvironment::systemEnvironment();
    tools.env.insert(QStringLiteral("HOME"), dir.path());
    tools.env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral(".config")));
    tools.env.insert(QStringLiteral("QM_USER"), QStringLiteral("alice"));
    tools.env.insert(QStringLiteral("QM_PASSWORD"), QStringLiteral("pw"));
    QFile(dir.filePath(QStringLiteral("rclone.conf"))).open(QIODevice::WriteOnly);
    tools.env.insert(QStringLiteral("RCLONE_CONFIG"), dir.filePath(QStringLiteral("rclone.conf")));
    tools.env.insert(QStringLiteral("RCLONE_CONFIG_W_TYPE"), QStringLiteral("webdav"));
    tools.env.insert(QStringLiteral("RCLONE_CONFIG_W_URL"), tools.davUrl);
    tools.env.insert(QStringLiteral("RCLONE_CONFIG_W_VENDOR"), QStringLiteral("other"));
    tools.env.insert(QStringLiteral("RCLONE_CONFIG_W_USER"), QStringLiteral("alice"));
    {
        QProcess obscure;
        obscure.start(tools.rclone, { QStringLiteral("obscure"), QStringLiteral("pw") });
        obscure.waitForFinished();
        tools.env.insert(
            QStringLiteral("RCLONE_CONFIG_W_PASS"), QString::fromUtf8(obscure.readAllStandardOutput().trimmed()));
    }
    const auto rclone = [&](const QStringList &arguments, qint64 bytes) {
        return run(tools.rclone, QStringList { QStringLiteral("-q") } + arguments, tools.env, bytes);
    };
    const auto remove = [&](const QString &remote) {
        curlCall(tools, { QStringLiteral("-X"), QStringLiteral("DELETE"), tools.davUrl + remote });
    };

    // The download source, uploaded once by curl.
    curlCall(tools, { QStringLiteral("-X"), QStringLiteral("MKCOL"), tools.davUrl + QStringLiteral("down") });
    curlCall(tools,
        { QStringLiteral("-T"), source, QStringLiteral("-o"), QStringLiteral("/dev/null"),
            tools.davUrl + QStringLiteral("down/big.bin") });
    const QString target = dir.filePath(QStringLiteral("target.bin"));

    Measured cmdUp, cmdChunked, curlUp, rcloneUp, cmdDown, curlDown, rcloneDown;
    for (int round = 0; round < rounds; ++round) {
        curlCall(tools, { QStringLiteral("-X"), QStringLiteral("MKCOL"), tools.davUrl + QStringLiteral("up") });
        keepBest(cmdUp,
            cmdSync(
                tools, QStringLiteral("/up"), folderWith(dir.path(), QStringLiteral("local-up"), source), fileSize));
        remove(QStringLiteral("up"));
        keepBest(curlUp,
            run(QStringLiteral("curl"),
                { QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-u"), QStringLiteral("alice:pw"),
                    QStringLiteral("-T"), source, QStringLiteral("-o"), QStringLiteral("/dev/null"),
                    tools.davUrl + QStringLiteral("curl.bin") },
                tools.env, fileSize));
        remove(QStringLiteral("curl.bin"));
        keepBest(rcloneUp, rclone({ QStringLiteral("copyto"), source, QStringLiteral("W:rclone.bin") }, fileSize));
        remove(QStringLiteral("rclone.bin"));
        curlCall(tools, { QStringLiteral("-X"), QStringLiteral("MKCOL"), tools.davUrl + QStringLiteral("chunked") });
        keepBest(cmdChunked,
            cmdSync(tools, QStringLiteral("/chunked"), folderWith(dir.path(), QStringLiteral("local-up"), source),
                fileSize, {}, true));
        remove(QStringLiteral("chunked"));

        const QString downFolder = folderWith(dir.path(), QStringLiteral("local-down"), QString());
        keepBest(cmdDown, cmdSync(tools, QStringLiteral("/down"), downFolder, fileSize));
        QDir(downFolder).removeRecursively();
        keepBest(curlDown,
            run(QStringLiteral("curl"),
                { QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-u"), QStringLiteral("alice:pw"),
                    QStringLiteral("-o"), target, tools.davUrl + QStringLiteral("down/big.bin") },
                tools.env, fileSize));
        QFile::remove(target);
        keepBest(rcloneDown, rclone({ QStringLiteral("copyto"), QStringLiteral("W:down/big.bin"), target }, fileSize));
        QFile::remove(target);
    }

    // Under the limit, one round each way.
    const QStringList limits { QStringLiteral("--uplimit"), QString::number(limitKBps), QStringLiteral("--downlimit"),
        QString::number(limitKBps) };
    curlCall(tools, { QStringLiteral("-X"), QStringLiteral("MKCOL"), tools.davUrl + QStringLiteral("limited") });
    const Measured limitedUp = cmdSync(tools, QStringLiteral("/limited"),
        folderWith(dir.path(), QStringLiteral("local-up"), smallSource), limitedSize, limits);
    const QString limitedDown = folderWith(dir.path(), QStringLiteral("local-down"), QString());
    const Measured limitedDownload = cmdSync(tools, QStringLiteral("/limited"), limitedDown, limitedSize, limits);
    const bool downloaded = QFileInfo(limitedDown + QStringLiteral("/big.bin")).size() == limitedSize;
    server.closeWriteChannel();
    server.waitForFinished(-1);

    if (!cmdUp.ok || !cmdChunked.ok || !curlUp.ok || !rcloneUp.ok || !cmdDown.ok || !curlDown.ok || !rcloneDown.ok
        || !limitedUp.ok || !limitedDownload.ok || !downloaded)
        return 1;
    std::printf("load average at the end: %s", qPrintable(QString::fromLatin1([] {
        QFile f(QStringLiteral("/proc/loadavg"));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }())));
    std::printf("%-40s %12s    %12s    %8s\n", "figure", "veldoracmd", "other", "ratio");
    printPair("upload 1 GiB, one PUT vs curl (>=0.9)", cmdUp, curlUp);
    printPair("upload 1 GiB, one PUT vs rclone (>=1)", cmdUp, rcloneUp);
    printCpu("  upload CPU per GiB vs curl (<=1.5)", cmdUp, curlUp);
    printCpu("  upload CPU per GiB vs rclone", cmdUp, rcloneUp);
    printPair("upload 1 GiB, chunked vs curl (>=0.8)", cmdChunked, curlUp);
    printCpu("  chunked CPU per GiB vs curl", cmdChunked, curlUp);
    printPair("download 1 GiB vs curl (>=0.9)", cmdDown, curlDown);
    printPair("download 1 GiB vs rclone", cmdDown, rcloneDown);
    printCpu("  download CPU per GiB vs curl (<=1.5)", cmdDown, curlDown);
    printCpu("  download CPU per GiB vs rclone", cmdDown, rcloneDown);
    const Measured limit { true, limitKBps * 1000.0 / 1e6, 0 };
    printPair("upload under 10 MiB/s vs the limit (0.9-1.1)", limitedUp, limit);
    printPair("download under 10 MiB/s vs the limit (0.9-1.1)", limitedDownload, limit);
    return 0;
}
