// The folder watcher on a tree of 100 000 files in 10 000 folders: the time
// until its watches are armed against a plain readdir+fstatat walk of the
// same tree, the memory and CPU time it costs while nothing changes, and the
// time from a write to its report against the one second the budget allows.
#include "benchtree.h"
#include "folders/folderwatcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <sys/resource.h>

using namespace TWC;

namespace {

bool quick()
{
    return qEnvironmentVariableIntValue("BENCH_QUICK") == 1;
}

double cpuMs()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// Runs the event loop until `done` holds or `timeoutMs` passed; whether it holds.
bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(5);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

// Runs the event loop with nothing to do but the watcher's own work.
void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// `top` folders of `top` subfolders with 10 files each.
bool makeTree(const QString &root, int top)
{
    for (int a = 0; a < top; ++a) {
        for (int b = 0; b < top; ++b) {
            const QString dir = root + QStringLiteral("/d%1/s%2").arg(a).arg(b);
            if (!QDir().mkpath(dir))
                return false;
            for (int f = 0; f < 10; ++f) {
                QFile file(dir + QStringLiteral("/f%1.txt").arg(f));
                if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1)
                    return false;
            }
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString base = qEnvironmentVariable(
        "VELDORA_BENCH_DIR", QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath());
    QTemporaryDir tmp(base + QStringLiteral("/bench_folderwatcher-XXXXXX"));
    const QString root = tmp.path();
    const int top = quick() ? 30 : 100;
    if (!makeTree(root, top)) {
        std::fprintf(stderr, "cannot make the tree in %s\n", qPrintable(root));
        return 1;
    }
    const QByteArray rootBytes = QFile::encodeName(root);
    const double rssBefore = residentMiB();

    // Set-up: from init to the first report, which needs every watch armed
    // (the test file's report comes after the whole tree is watched).
    double setupMs = 0;
    std::unique_ptr<FolderWatcher> watcher;
    bool seen = false;
    const double walkMs = BenchTree::bestMs(3, [&] { BenchTree::walkPlain(rootBytes.constData()); });
    for (int round = 0; round < 3; ++round) {
        watcher.reset();
        QElapsedTimer t;
        t.start();
        watcher = std::make_unique<FolderWatcher>();
        seen = false;
        const auto connection
            = QObject::connect(watcher.get(), &FolderWatcher::pathChanged, watcher.get(), [&seen] { seen = true; });
        watcher->init(root);
        watcher->startNotificationTest(root + QStringLiteral("/.quillmeresync.log"));
        // The self-test waits for readiness in steps of a second: probe more often here.
        const QString probe = root + QStringLiteral("/probe.txt");
        while (!seen && t.elapsed() < 20000) {
            QFile f(probe);
            if (f.open(QIODevice::WriteOnly))
                f.write("p");
            f.close();
            spinUntil([&] { return seen; }, 5);
        }
        if (!seen) {
            std::fprintf(stderr, "no report from the watcher\n");
            return 1;
        }
        const double ms = t.nsecsElapsed() / 1e6;
        QObject::disconnect(connection);
        setupMs = round == 0 ? ms : std::min(setupMs, ms);
    }
    BenchTree::printFigure("watch set-up (limit 2000 ms)", setupMs, walkMs, "ms");

    // Idle: nothing changes; the CPU time taken, scaled to ten minutes.
    idle(6000); // the self-test's wait ends first
    const int idleMs = quick() ? 5000 : 60000;
    const double cpuStart = cpuMs();
    idle(idleMs);
    const double idleCpuPer10Min = (cpuMs() - cpuStart) * (600000.0 / idleMs);
    BenchTree::printFigure("idle CPU per 10 min (limit 1000 ms)", idleCpuPer10Min, 1000.0, "ms");
    const double rss = residentMiB();
    BenchTree::printFigure("watcher resident memory (of 120 MiB)", rss - rssBefore, 120.0, "MiB");

    // One change deep in the tree: from the write to its report.
    double latencyMs = 1e300;
    for (int round = 0; round < 5; ++round) {
        const QString target = root + QStringLiteral("/d%1/s%2/f3.txt").arg(top / 2).arg(round);
        seen = false;
        const auto connection = QObject::connect(watcher.get(), &FolderWatcher::pathChanged, watcher.get(),
            [&](const QString &path) { seen = seen || path == target; });
        QElapsedTimer t;
        t.start();
        QFile f(target);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append) || f.write("y") != 1)
            return 1;
        f.close();
        if (!spinUntil([&] { return seen; }, 10000)) {
            std::fprintf(stderr, "the change was not reported\n");
            return 1;
        }
        latencyMs = std::min(latencyMs, t.nsecsElapsed() / 1e6);
        QObject::disconnect(connection);
        idle(1100); // past the duplicate-report window
    }
    BenchTree::printFigure("write to report (budget 1000 ms)", latencyMs, 1000.0, "ms");
    return 0;
}
