// veldoracmd moving one 1 GiB file end to end, side by side with curl, openssl and
// rclone against the same test server in one run, the way a user's setup runs it:
// the default environment and the server's default capabilities. Each upload path
// syncs a folder holding the file up to an empty server folder: the default, one
// request (one PUT), upload-folder chunks and old-style chunks; then a sync of that
// file into an empty local folder; and both ways under a limit of 10 MiB/s (a
// 100 MiB file). Throughput (MB/s), CPU time per GiB of each client and of the
// server, which runs in a child process (this program with --serve). Rounds
// alternate and the median of each side counts.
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

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

using namespace TWC;

namespace {

using namespace BenchTransfer;

// Text that is not a number reads as 0. The rounds loop then takes no samples, Series::ok() is
// false, and main returns 1 before printing any figure.
const int rounds
    = qEnvironmentVariableIsSet("VELDORA_BENCH_ROUNDS") ? qEnvironmentVariableIntValue("VELDORA_BENCH_ROUNDS") : 3;
// Kept a whole number of MiB, because main divides it by 1024 * 1024 to get the size for
// writeRandomFile. At the limit below, one transfer takes about ten seconds.
constexpr qint64 limitedSize = 100LL * 1024 * 1024;
// veldoracmd counts its limits in units of 1000 bytes per second: 10486 of them are 10 MiB/s.
constexpr int limitKBps = 10486;

// What each run needs, filled in once at the start of main and only read afterwards. Both URLs end
// in a slash, so callers append a remote name without one.
struct Tools {
    QString veldoracmd;
    QString rclone;
    QString serverUrl;
    QString davUrl;
    QProcessEnvironment env;
    qint64 serverPid = 0;
};

// User and system time so far of the server child, all its threads.
double serverCpuMs(qint64 pid)
{
    // The kernel's counters for the whole process. An unreadable file gives 0, the same as a line
    // that is too short.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // Searching for the last parenthesis copes with a command name that contains one itself. The 2
    // skips it and the blank after it, so index 0 is the process state, the third field of the
    // line. User and system time, fields 14 and 15, are therefore at 11 and 12.
    const QByteArray line = stat.readAll();
    // The fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    // The counters are in clock ticks. With 100 ticks per second, 250 ticks become 2500 ms and
    // nothing finer than 10 ms shows.
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

// The order of the fields matters: operator+, run() and the limit series at the end of main fill
// them by position.
struct Sample {
    bool ok = false;
    double seconds = 0;
    double cpuMs = 0;
    double serverCpuMs = 0;
};

// Joins two runs made one after the other into one piece of work: times add up, and a failure of
// either makes the sum a failure.
Sample operator+(const Sample &a, const Sample &b)
{
    return { a.ok && b.ok, a.seconds + b.seconds, a.cpuMs + b.cpuMs, a.serverCpuMs + b.serverCpuMs };
}

// One child, timed, its CPU time taken from the waited-for children's usage.
Sample run(const Tools &tools, const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    // Output is thrown away, while standard error stays with QProcess so that a failure can be
    // shown.
    process.setStandardOutputFile(QProcess::nullDevice());
    // This usage counts children only once they have been waited for. The server child is still
    // running, so its time does not get in, and the difference of two readings belongs to the one
    // program run between them.
    const double cpuBefore = cpuMs(RUSAGE_CHILDREN);
    // Whatever the server does between the two readings is charged to this run, so runs must
    // follow one another and never overlap.
    const double serverBefore = serverCpuMs(tools.serverPid);
    QElapsedTimer timer;
    // Started before the process, so the time includes launching the program, for every tool
    // alike.
    timer.start();
    process.start(program, arguments);
    // No time limit applies. A program that cannot be started makes waitForFinished return false,
    // and a crash is caught by the exit status, so both count as failures.
    const bool ok
        = process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    // Read before the error output and the second CPU readings, which would otherwise add to the
    // time.
    const qint64 nanos = timer.nsecsElapsed();
    if (!ok)
        std::fprintf(
            stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().right(2000).constData());
    return { ok, double(nanos) / 1e9, cpuMs(RUSAGE_CHILDREN) - cpuBefore, serverCpuMs(tools.serverPid) - serverBefore };
}

// The samples of one side: medians of throughput and of CPU per GiB.
struct Series {
    // The size of the file behind each sample. A series of another size must set this, or its
    // rates and its CPU per GiB come out wrong.
    qint64 bytes = fileSize;
    QList<Sample> samples;
    // One failed run spoils the whole series, even if other rounds worked: a median over the
    // remaining rounds would hide the failure.
    bool failed = false;

    void add(const Sample &s)
    {
        if (s.ok)
            samples.append(s);
        else
            failed = true;
    }
    bool ok() const { return !failed && !samples.isEmpty(); }
    // Sorts the chosen value of each sample and takes the middle one, or the mean of the two
    // middle ones. Values 3, 1, 2 give 2, and 4, 1, 2, 3 give 2.5. An empty series gives 0.
    double median(const std::function<double(const Sample &)> &value) const
    {
        QList<double> values;
        for (const Sample &s : samples)
            values.append(value(s));
        std::sort(values.begin(), values.end());
        const qsizetype n = values.size();
        return n == 0 ? 0 : n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
    }
    double mbPerSecond() const
    {
        // The rate is worked out per sample and the median taken of the rates. MB means 1,000,000
        // bytes: 100 MiB in 10 s is about 10.5 MB/s.
        return median([this](const Sample &s) { return double(bytes) / s.seconds / 1e6; });
    }
    double cpuMsPerGib() const
    {
        // Scales to one GiB so that files of different sizes compare: 50 ms spent on 100 MiB count
        // as 512 ms.
        return median([this](const Sample &s) { return s.cpuMs * gib / double(bytes); });
    }
    double serverCpuMsPerGib() const
    {
        return median([this](const Sample &s) { return s.serverCpuMs * gib / double(bytes); });
    }
};

// For the untimed steps around the measurements. With -f, curl exits with an error when the server
// answers with an HTTP error status, which run() turns into a failed sample.
bool curlCall(const Tools &tools, const QStringList &arguments)
{
    return run(tools, QStringLiteral("curl"),
        QStringList { QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-u"), QStringLiteral("alice:pw") }
            + arguments,
        tools.env)
        .ok;
}

// How veldoracmd uploads: as a user's setup chooses, or one of the paths forced.
enum class Path { Default, OneRequest, UploadFolder, OldChunks };

Sample cmdSync(const Tools &tools, const QString &remoteFolder, const QString &localFolder, Path path = Path::Default,
    const QStringList &extra = {})
{
    // A copy, so a forced path applies to this one run and does not leak into the next.
    QProcessEnvironment env = tools.env;
    // A chunk size of twice the file leaves the file smaller than one chunk. Path::Default sets
    // nothing, and main has already removed inherited TARNWICK_ variables.
    if (path == Path::OneRequest)
        env.insert(QStringLiteral("TARNWICK_CHUNK_SIZE"), QString::number(2 * fileSize));
    else if (path == Path::UploadFolder)
        env.insert(QStringLiteral("TARNWICK_CHUNKING_NG"), QStringLiteral("1"));
    else if (path == Path::OldChunks)
        env.insert(QStringLiteral("TARNWICK_CHUNKING_NG"), QStringLiteral("0"));
    // The extra options go before --path, ahead of the positional folder and URL at the end.
    return run(tools, tools.veldoracmd,
        QStringList { QStringLiteral("-s"), QStringLiteral("--non-interactive") } + extra
            + QStringList { QStringLiteral("--path"), remoteFolder, localFolder, tools.serverUrl },
        env);
}

// A fresh local folder that holds source under the name big.bin, without copying it.
QString folderWith(const QString &base, const QString &name, const QString &source)
{
    const QString folder = base + QLatin1Char('/') + name;
    // Takes away what an earlier sync left in the folder, so every run starts as a first sync.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QByteArray linked = QFile::encodeName(folder + QStringLiteral("/big.bin"));
    // A hard link takes no time or space, but shares its data with the source: writing into it in
    // place would change the source too. Where linking fails, for example across file systems, the
    // file is copied. An empty source leaves the folder empty, as the downloads need it.
    if (!source.isEmpty() && ::link(QFile::encodeName(source).constData(), linked.constData()) != 0)
        QFile::copy(source, QString::fromLocal8Bit(linked));
    return folder;
}

// Throughput, where a higher ratio is better for veldoracmd. In the two CPU variants below, lower
// is better.
void printPair(const char *name, const Series &ours, const Series &theirs)
{
    BenchTree::printFigure(name, ours.mbPerSecond(), theirs.mbPerSecond(), "MB/s");
}

void printCpu(const char *name, const Series &ours, const Series &theirs)
{
    BenchTree::printFigure(name, ours.cpuMsPerGib(), theirs.cpuMsPerGib(), "ms");
}

void printServerCpu(const char *name, const Series &ours, const Series &theirs)
{
    BenchTree::printFigure(name, ours.serverCpuMsPerGib(), theirs.serverCpuMsPerGib(), "ms");
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    f.open(QIODevice::ReadOnly);
    // Keeps the three averages and drops the rest: "0.52 0.58 0.59 1/467 12345" becomes "0.52 0.58
    // 0.59".
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The server child is this same program, so this must come before any of the benchmark's own
    // set-up.
    if (argc == 3 && qstrcmp(argv[1], "--serve") == 0)
        return serve(QString::fromLocal8Bit(argv[2]));
    Tools tools;
    tools.rclone = QStandardPaths::findExecutable(QStringLiteral("rclone"));
    if (tools.rclone.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()) {
        std::fprintf(stderr, "curl, openssl and rclone are needed\n");
        return 1;
    }
    tools.veldoracmd = qEnvironmentVariableIsSet("VELDORA_BENCH_CMD") ? qEnvironmentVariable("VELDORA_BENCH_CMD")
                                                                      : QStringLiteral(VELDORACMD_PROGRAM);
    const QString base = qEnvironmentVariable(
        "VELDORA_BENCH_DIR", QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath());
    // Removed with everything in it when main returns, on the early returns as well.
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
    // Every run() reads the server's CPU time through this id, so it has to be set before the
    // first one.
    tools.serverPid = server.processId();
    tools.serverUrl = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    tools.davUrl = tools.serverUrl + QStringLiteral("remote.php/dav/files/alice/");

    // A user's environment: none of the client's tuning variables.
    tools.env = QProcessEnvironment::systemEnvironment();
    // keys() returns a list of its own, so removing entries inside the loop does not disturb it.
    for (const QString &name : tools.env.keys()) {
        if (name.startsWith(QLatin1String("TARNWICK_")))
            tools.env.remove(name);
    }
    // Points the tools at the temporary folder, so the user's own settings neither influence the
    // result nor get changed.
    tools.env.insert(QStringLiteral("HOME"), dir.path());
    tools.env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral(".config")));
    tools.env.insert(QStringLiteral("QM_USER"), QStringLiteral("alice"));
    tools.env.insert(QStringLiteral("QM_PASSWORD"), QStringLiteral("pw"));
    // Creates an empty configuration file. The remote that the commands call "W:" comes entirely
    // from the RCLONE_CONFIG_W_ variables below.
    QFile(dir.filePath(QStringLiteral("rclone.conf"))).open(QIODevice::WriteOnly);
    tools.env.insert(QStringLiteral("RCLONE_CONFIG"), dir.filePath(QStringLiteral("rclone.conf")));
    tools.env.insert(QStringLiteral("RCLONE_CONFIG_W_TYPE"), QStringLiteral("webdav"));
    tools.env.insert(QStringLiteral("RCLONE_CONFIG_W_URL"), tools.davUrl);
    tools.env.insert(QStringLiteral("RCLONE_CONFIG_W_VENDOR"), QStringLiteral("other"));
    tools.env.insert(QStringLiteral("RCLONE_CONFIG_W_USER"), QStringLiteral("alice"));
    {
        QProcess obscure;
        // rclone expects a configured password in its own obscured form, so it has to convert the
        // plain one first.
        obscure.start(tools.rclone, { QStringLiteral("obscure"), QStringLiteral("pw") });
        obscure.waitForFinished();
        tools.env.insert(
            QStringLiteral("RCLONE_CONFIG_W_PASS"), QString::fromUtf8(obscure.readAllStandardOutput().trimmed()));
    }
    const auto rclone = [&](const QStringList &arguments) {
        return run(tools, tools.rclone, QStringList { QStringLiteral("-q") } + arguments, tools.env);
    };
    const auto remove = [&](const QString &remote) {
        curlCall(tools, { QStringLiteral("-X"), QStringLiteral("DELETE"), tools.davUrl + remote });
    };
    const auto curlPut = [&] {
        return run(tools, QStringLiteral("curl"),
            { QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-u"), QStringLiteral("alice:pw"),
                QStringLiteral("-T"), source, QStringLiteral("-o"), QStringLiteral("/dev/null"),
                tools.davUrl + QStringLiteral("curl.bin") },
            tools.env);
    };
    // A cmd upload of the source into a fresh server folder, which goes again afterwards.
    const auto cmdUpload = [&](const QString &remote, Path path) {
        // Creating and deleting the server folder happen outside cmdSync, so neither counts in the
        // sample. Deleting it also lets the next round upload to an empty folder again.
        curlCall(tools, { QStringLiteral("-X"), QStringLiteral("MKCOL"), tools.davUrl + remote });
        const Sample s = cmdSync(
            tools, QLatin1Char('/') + remote, folderWith(dir.path(), QStringLiteral("local-up"), source), path);
        remove(remote);
        return s;
    };

    // The download source, uploaded once by curl.
    curlCall(tools, { QStringLiteral("-X"), QStringLiteral("MKCOL"), tools.davUrl + QStringLiteral("down") });
    curlCall(tools,
        { QStringLiteral("-T"), source, QStringLiteral("-o"), QStringLiteral("/dev/null"),
            tools.davUrl + QStringLiteral("down/big.bin") });
    const QString target = dir.filePath(QStringLiteral("target.bin"));

    Series cmdDefault, cmdOneRequest, cmdUploadFolder, cmdOldChunks, curlUp, hashThenCurl, rcloneUp, cmdDown, curlDown,
        rcloneDown;
    QStringList loads;
    for (int round = 0; round < rounds; ++round) {
        // Recorded so that a round disturbed by other work on the machine can be recognised in the
        // output.
        loads.append(loadAverage());
        curlUp.add(curlPut());
        // Gone before the next PUT under the same name, so that each one creates a file instead of
        // replacing one.
        remove(QStringLiteral("curl.bin"));
        cmdDefault.add(cmdUpload(QStringLiteral("default"), Path::Default));
        // The work a one-request upload must do, by standard tools: the SHA1, then the PUT.
        const Sample hash = run(tools, QStringLiteral("openssl"), { QStringLiteral("dgst"), QStringLiteral("-sha1"), source },
            tools.env);
        // The hash has already run in the statement above, so the two are timed one after the
        // other and then added.
        hashThenCurl.add(hash + curlPut());
        remove(QStringLiteral("curl.bin"));
        cmdOneRequest.add(cmdUpload(QStringLiteral("one"), Path::OneRequest));
        cmdUploadFolder.add(cmdUpload(QStringLiteral("chunked"), Path::UploadFolder));
        cmdOldChunks.add(cmdUpload(QStringLiteral("old"), Path::OldChunks));
        // copyto takes the target as a file name, where copy would take it as a folder.
        rcloneUp.add(rclone({ QStringLiteral("copyto"), source, QStringLiteral("W:rclone.bin") }));
        remove(QStringLiteral("rclone.bin"));

        const QString downFolder = folderWith(dir.path(), QStringLiteral("local-down"), QString());
        cmdDown.add(cmdSync(tools, QStringLiteral("/down"), downFolder));
        // Each copy is deleted as soon as it is measured. Under /dev/shm the files take up memory,
        // so they should not pile up.
        QDir(downFolder).removeRecursively();
        curlDown.add(run(tools, QStringLiteral("curl"),
            { QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-u"), QStringLiteral("alice:pw"),
                QStringLiteral("-o"), target, tools.davUrl + QStringLiteral("down/big.bin") },
            tools.env));
        QFile::remove(target);
        rcloneDown.add(rclone({ QStringLiteral("copyto"), QStringLiteral("W:down/big.bin"), target }));
        QFile::remove(target);
    }

    // Under the limit, one round each way.
    const QStringList limits { QStringLiteral("--uplimit"), QString::number(limitKBps), QStringLiteral("--downlimit"),
        QString::number(limitKBps) };
    // This folder is not made through cmdUpload, which would delete it: the file uploaded here is
    // the one the limited download fetches.
    curlCall(tools, { QStringLiteral("-X"), QStringLiteral("MKCOL"), tools.davUrl + QStringLiteral("limited") });
    Series limitedUp, limitedDownload;
    // Without this the rates would be worked out from the size of the large file.
    limitedUp.bytes = limitedDownload.bytes = limitedSize;
    limitedUp.add(cmdSync(tools, QStringLiteral("/limited"),
        folderWith(dir.path(), QStringLiteral("local-up"), smallSource), Path::Default, limits));
    // A fresh folder, without the file or any record of the upload, so the sync has to fetch it.
    const QString limitedDown = folderWith(dir.path(), QStringLiteral("local-down"), QString());
    limitedDownload.add(cmdSync(tools, QStringLiteral("/limited"), limitedDown, Path::Default, limits));
    // A sync can exit with success without having fetched the file, so its size is checked too. A
    // missing file has size 0.
    const bool downloaded = QFileInfo(limitedDown + QStringLiteral("/big.bin")).size() == limitedSize;
    loads.append(loadAverage());
    // Done before the results are judged, so the early returns below leave no server behind. The
    // wait has no time limit and relies on the child ending once its input is closed.
    server.closeWriteChannel();
    server.waitForFinished(-1);

    for (const Series *s : { &cmdDefault, &cmdOneRequest, &cmdUploadFolder, &cmdOldChunks, &curlUp, &hashThenCurl,
             &rcloneUp, &cmdDown, &curlDown, &rcloneDown, &limitedUp, &limitedDownload }) {
        // No message is needed here, as run() has already reported the program that failed.
        if (!s->ok())
            return 1;
    }
    if (!downloaded)
        return 1;
    std::printf("load average (1, 5, 15 min) at each round's start and at the end: [%s]\n",
        qPrintable(loads.join(QLatin1String("] ["))));
    std::printf("medians of %d rounds\n", rounds);
    std::printf("%-40s %12s    %12s    %8s\n", "figure", "veldoracmd", "other", "ratio");
    // The bounds in parentheses are only part of the label. Nothing here compares the figures with
    // them, and a missed bound does not change the exit code.
    printPair("upload 1 GiB, default vs curl -T (>=0.9)", cmdDefault, curlUp);
    printPair("upload 1 GiB, one request vs sha1 + curl -T (>=0.95)", cmdOneRequest, hashThenCurl);
    printPair("upload 1 GiB, one request vs curl -T", cmdOneRequest, curlUp);
    printPair("upload 1 GiB, upload-folder chunks vs curl -T", cmdUploadFolder, curlUp);
    printPair("upload 1 GiB, old chunks vs curl -T", cmdOldChunks, curlUp);
    printPair("upload 1 GiB, default vs rclone", cmdDefault, rcloneUp);
    printCpu("CPU, default upload vs sha1 + curl -T (<=1.5)", cmdDefault, hashThenCurl);
    printCpu("CPU, one request vs sha1 + curl -T", cmdOneRequest, hashThenCurl);
    printCpu("CPU, default upload vs curl -T", cmdDefault, curlUp);
    // The curl series serves here for what its PUT cost the server, not for curl's own CPU time.
    printServerCpu("server CPU, old chunks vs one PUT (<=1.3)", cmdOldChunks, curlUp);
    printServerCpu("server CPU, default upload vs one PUT", cmdDefault, curlUp);
    printPair("download 1 GiB vs curl -o (>=1.0)", cmdDown, curlDown);
    printPair("download 1 GiB vs rclone", cmdDown, rcloneDown);
    printCpu("CPU, download vs curl -o", cmdDown, curlDown);
    // An ideal transfer as a series with a single sample: 104857600 bytes at 10486000 bytes per
    // second take just under 10 s, so its median is 10.486 MB/s.
    const Series limit { limitedSize, { { true, double(limitedSize) / (limitKBps * 1000.0), 0, 0 } } };
    // Here the ratio should be close to 1: well below it the limit wastes bandwidth, well above it
    // the limit is not kept.
    printPair("upload under 10 MiB/s vs the limit (0.9-1.1)", limitedUp, limit);
    printPair("download under 10 MiB/s vs the limit (0.9-1.1)", limitedDownload, limit);
    return 0;
}
