// A first sync of a server tree of 100 000 files in 1 000 folders into an empty
// folder: with suffix placeholders and with Cloud Files placeholders (made in
// bulk, the folder mounted through FUSE where it can be) against the same sync
// with virtual files off (every file downloaded), through the real engine and
// propagator. Each run is a child process of its own on a fresh folder and
// journal. BENCH_QUICK=1 (or --quick) runs a small tree to smoke-test the bench.
#include "benchaccount.h"
#include "benchtree.h"
#include "configfile.h"
#include "platform/registry.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>

using namespace TWC;

namespace {

constexpr qint64 treeMtime = 1700000000;
constexpr int fileSize = 1024;

// Writes straight into the folder the server serves, so no uploads are needed. It stops at the
// first failure and leaves what was written so far.
bool writeServerTree(const QString &root, int folders, int filesPerFolder)
{
    for (int d = 0; d < folders; ++d) {
        const QString folder = root + QLatin1Char('/') + BenchTree::folderName(d);
        if (!QDir().mkpath(folder))
            return false;
        for (int f = 0; f < filesPerFolder; ++f) {
            const QString path = folder + QStringLiteral("/file%1-%2.txt").arg(d).arg(f);
            QFile file(path);
            // The path makes each file's content unique and the padding brings it to the common
            // size: a path of 60 bytes gets 964 times 'x'. The path must therefore not be longer
            // than fileSize.
            QByteArray content = path.toUtf8();
            content.append(QByteArray(fileSize - content.size(), 'x'));
            if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()
                || !file.setFileTime(QDateTime::fromSecsSinceEpoch(treeMtime), QFileDevice::FileModificationTime))
                return false;
        }
    }
    return true;
}

// One first sync in this process: "<ms> <success> <files in the folder>".
int runChild(const QStringList &args)
{
    // The arguments are mode, server URL, local folder, journal file and configuration folder, in
    // the order firstSync passes them. Exit code 2 means the setup failed and 3 that the
    // placeholder plugin could not be created. A failed sync still exits with 0 and is told by the
    // second field of the output.
    if (args.size() != 5)
        return 2;
    const QString mode = args.at(0);
    const QUrl url(args.at(1));
    const QString localRoot = args.at(2);
    if (!ConfigFile::setConfDir(args.at(4)) || !QDir().mkpath(localRoot))
        return 2;
    SyncJournalDb journal(args.at(3));
    if (!journal.open())
        return 2;

    // The sync root's registrations stay in the run's own registry.
    Platform::Registry::setRoot(Platform::Registry::Hive::CurrentUser, args.at(4) + QStringLiteral("/user"));
    Platform::Registry::setRoot(Platform::Registry::Hive::LocalMachine, args.at(4) + QStringLiteral("/machine"));
    AccountPtr account = BenchAccount::create(url);
    SyncOptions options;
    QSharedPointer<Vfs> vfs;
    // With "off" the pointer stays null and the options keep their defaults. Any mode other than
    // "off" and "suffix" selects the Cloud Files plugin.
    if (mode != QLatin1String("off")) {
        // The plugin's unique pointer gives up ownership here, and the shared pointer takes it
        // over for this function and the sync options.
        vfs.reset(createVfsFromPlugin(mode == QLatin1String("suffix") ? Vfs::WithSuffix : Vfs::WindowsCfApi).release());
        if (!vfs)
            return 3;
        VfsSetupParams params;
        params.filesystemPath = localRoot;
        params.journal = &journal;
        params.account = account;
        params.remotePath = QStringLiteral("/");
        params.providerName = QStringLiteral("Veldora");
        params.alias = QStringLiteral("bench");
        vfs->start(params);
        vfs->setPinState(QString(), PinState::Unspecified);
        // Set before the engine is built, because the engine receives the options in its
        // constructor.
        options._vfs = vfs;
    }
    SyncEngine engine(account, localRoot, options, QStringLiteral("/"), &journal);
    QObject::connect(&engine, &SyncEngine::syncError,
        [](const QString &message, ErrorCategory) { std::fprintf(stderr, "sync error: %s\n", qPrintable(message)); });
    bool success = false;
    QElapsedTimer clock;
    // Stays at -1 unless the engine reports its end, so a run cut off by the timeout is
    // recognizable.
    double ms = -1;
    QObject::connect(&engine, &SyncEngine::finished, [&](bool ok) {
        // The time is read first, before anything else in the handler can add to it.
        ms = clock.nsecsElapsed() / 1e6;
        success = ok;
        QCoreApplication::quit();
    });
    // Starts the sync from inside the event loop. If the engine finished before exec() was
    // entered, its quit() would be lost and the process would sit until the timeout. The clock
    // starts here too, which leaves the setup out of the figure.
    QTimer::singleShot(0, &engine, [&] {
        clock.start();
        engine.startSync();
    });
    // Ends the loop after 30 minutes. The parent waits 100 seconds longer, so a child that runs
    // into this can still print its failure.
    QTimer::singleShot(1800000, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();

    long files = 0;
    // Counts regular files at every depth; hidden ones are left out by the filter. The journal
    // lies beside this folder, not in it, so it does not disturb the count.
    for (QDirIterator it(localRoot, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++files;
    if (vfs) {
        vfs->stop();
        vfs->unregisterFolder();
    }
    // firstSync splits this line at its spaces and expects exactly three fields, for example
    // "812.345 1 100000". Nothing else may go to standard output in a child run.
    std::printf("%.3f %d %ld\n", ms, success ? 1 : 0, files);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QLoggingCategory::setFilterRules(QStringLiteral("quillmere.*=false\nplugins=false"));
    const QStringList args = app.arguments().mid(1);
    // The child branch has to come before the server setup below, since a child talks to the
    // parent's server.
    if (args.value(0) == QLatin1String("--run"))
        return runChild(args.mid(1));

    const bool quick = args.contains(QStringLiteral("--quick")) || qEnvironmentVariableIntValue("BENCH_QUICK") != 0;
    // The small tree has 20 x 50 = 1000 files.
    const int folders = quick ? 20 : BenchTree::folders;
    const int filesPerFolder = quick ? 50 : BenchTree::filesPerFolder;
    // Widened before the multiplication, so that the product is computed as a long.
    const long files = long(folders) * filesPerFolder;

    BenchAccount::Server bench;
    if (!bench.start())
        return 1;
    if (!writeServerTree(bench.server.localPath(QStringLiteral("alice")), folders, filesPerFolder)) {
        std::printf("cannot write the server tree\n");
        return 1;
    }
    std::printf("server tree of %ld files of %d bytes in %d folders\n", files, fileSize, folders);

    const QString confDir = bench.dir.filePath(QStringLiteral("conf"));
    QDir().mkpath(confDir);
    int round = 0;
    // A fresh folder and journal each time: a first sync.
    auto firstSync = [&](const char *mode, long *localFiles, qsizetype *downloads) -> double {
        const QString run = bench.dir.filePath(QStringLiteral("run%1").arg(++round));
        // Empties the server's request log, so that the GET requests counted below belong to this
        // run alone.
        bench.server.clearRequests();
        QProcess child;
        // The child's errors go straight to the terminal, while its standard output stays in the
        // pipe for the result line.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--run"), QString::fromLatin1(mode), bench.server.url().toString(),
                run + QStringLiteral("/local/"), run + QStringLiteral("/journal.db"), confDir });
        // Blocks this thread without running its event loop, so the server has to answer the child
        // independently of it.
        if (!child.waitForFinished(1900000) || child.exitCode() != 0)
            return -1;
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        if (fields.size() != 3 || fields.at(1) != "1")
            return -1;
        *localFiles = fields.at(2).toLong();
        *downloads = 0;
        // Only GET counts as a download; the requests that list folders use another method.
        for (const LoggedRequest &request : bench.server.requests())
            *downloads += request.method == "GET" ? 1 : 0;
        // Removes the run's folder and journal before the next run adds its own files.
        QDir(run).removeRecursively();
        return fields.at(0).toDouble();
    };

    long offFiles = 0;
    qsizetype offGets = 0;
    const double off = firstSync("off", &offFiles, &offGets);
    // A sync that reports success must also have brought every file, or its time would be no fair
    // base for the ratios below.
    if (off < 0 || offFiles != files) {
        std::printf("the first sync with virtual files off failed (%.0f ms, %ld files)\n", off, offFiles);
        return 1;
    }
    std::printf("first sync, virtual files off: %.0f ms, %lld GET requests\n", off, static_cast<long long>(offGets));
    bool placeholdersOnly = true;
    for (const char *mode : { "suffix", "cfapi" }) {
        long modeFiles = 0;
        qsizetype gets = 0;
        const double ms = firstSync(mode, &modeFiles, &gets);
        // Placeholders count as files, so the number must equal the full tree here as well.
        if (ms < 0 || modeFiles != files) {
            std::printf("the first sync with %s placeholders failed (%.0f ms, %ld files)\n", mode, ms, modeFiles);
            return 1;
        }
        std::printf("first sync, %s placeholders: %.0f ms, %lld GET requests\n", mode, ms, static_cast<long long>(gets));
        // A baseline of 50000 ms and a placeholder run of 5000 ms print 10.0x. The goal is only
        // shown; it does not affect the exit code.
        std::printf("%s placeholder first sync: %.1fx faster than downloading every file (goal: 5x)\n", mode, off / ms);
        // One GET in either mode is enough to make this false for good, and with it the exit code
        // 1: a placeholder sync must not fetch any content.
        placeholdersOnly = placeholdersOnly && gets == 0;
    }
    return placeholdersOnly ? 0 : 1;
}
