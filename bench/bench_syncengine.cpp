// Engine runs on a tree of 100 000 files in 1 000 folders held by the test
// server and mirrored locally, with the journal an earlier run left:
//  - an unchanged run, start to hand-off, against the plain readdir+fstatat
//    walk of the local folder and against `rclone lsf -R` of both sides;
//  - a run that lists every server folder against `rclone lsf -R` of the server;
//  - the peak resident memory of both runs per item, against rclone's.
// Each measured run is a child process of its own, so that its peak memory is
// its own. BENCH_QUICK=1 (or --quick) runs a small tree to smoke-test the bench.
// VELDORA_BENCH_WRAP_UNCHANGED names a command line (split at spaces) that the
// unchanged runs start under, such as `valgrind --tool=callgrind` for their
// instruction counts, which a loaded machine does not move.
#include "benchaccount.h"
#include "benchtree.h"
#include "configfile.h"
#include "discoveryphase.h"
#include "orphaneddownloads.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "tarnwickpropagator.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace TWC;

namespace {

constexpr qint64 treeMtime = 1700000000;

struct Tree {
    int folders = BenchTree::folders;
    int filesPerFolder = BenchTree::filesPerFolder;
    long items() const { return long(folders) * (filesPerFolder + 1); }
};

QString fileName(int folder, int file)
{
    return QStringLiteral("file%1-%2.txt").arg(folder).arg(file);
}

bool writeTree(const QString &root, const Tree &tree)
{
    for (int d = 0; d < tree.folders; ++d) {
        const QString folder = root + QLatin1Char('/') + BenchTree::folderName(d);
        if (!QDir().mkpath(folder))
            return false;
        for (int f = 0; f < tree.filesPerFolder; ++f) {
            const QString name = fileName(d, f);
            if (!BenchTree::writeTreeFile(folder + QLatin1Char('/') + name, name.toUtf8(), treeMtime))
                return false;
        }
    }
    return true;
}

// CPU time of this process (who = RUSAGE_SELF) or of its waited-for children, in milliseconds.
double cpuMs(int who)
{
    struct rusage usage { };
    ::getrusage(who, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

long kilobytesOf(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Hands nothing on: the time of the hand-off is what is measured.
class HandOffPropagator : public TarnwickPropagator {
public:
    using TarnwickPropagator::TarnwickPropagator;
    std::function<void(qsizetype)> handedOff;

    void start(SyncFileItemVector &&items) override
    {
        handedOff(items.size());
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT finished(SyncFileItem::Success); }, Qt::QueuedConnection);
    }
    void abort() override
    {
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT finished(SyncFileItem::NormalError); }, Qt::QueuedConnection);
    }
};

// One engine run in this process: "<hand-off ms> <peak kB> <kB before the run> <items handed off> <success>".
int runChild(const QStringList &args)
{
    if (args.size() != 5)
        return 2;
    const bool fresh = args.at(0) == QLatin1String("fresh");
    const QUrl url(args.at(1));
    const QString localRoot = args.at(2);
    if (!ConfigFile::setConfDir(args.at(4)))
        return 2;

    SyncJournalDb journal(args.at(3));
    if (fresh) {
        // As if every folder changed on the server since the last run.
        if (!journal.open())
            return 2;
        journal.forceRemoteDiscoveryNextSync();
        journal.close();
    }
    AccountPtr account = BenchAccount::create(url);
    SyncOptions options;
    SyncEngine engine(account, localRoot, options, QStringLiteral("/"), &journal);
    QElapsedTimer clock;
    double handOffMs = -1;
    qsizetype handedOff = -1;
    engine.setPropagatorFactory(
        [&](AccountPtr acc, const QString &local, const QString &remote, SyncJournalDb *db, QSet<QString> &bulk) {
            auto propagator = QSharedPointer<HandOffPropagator>::create(acc, local, remote, db, bulk);
            propagator->handedOff = [&](qsizetype count) {
                handOffMs = clock.nsecsElapsed() / 1e6;
                handedOff = count;
            };
            return propagator.staticCast<TarnwickPropagator>();
        });
    bool success = false;
    QObject::connect(&engine, &SyncEngine::syncError,
        [](const QString &message, ErrorCategory) { std::fprintf(stderr, "sync error: %s\n", qPrintable(message)); });
    QObject::connect(&engine, &SyncEngine::finished, [&](bool ok) {
        success = ok;
        QCoreApplication::quit();
    });
    const long before = kilobytesOf("VmRSS");
    QTimer::singleShot(0, &engine, [&] {
        clock.start();
        engine.startSync();
    });
    QTimer::singleShot(600000, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    std::printf("%.3f %ld %ld %lld %d\n", handOffMs, kilobytesOf("VmHWM"), before, static_cast<long long>(handedOff),
        success ? 1 : 0);
    return 0;
}

struct Spawned {
    double ms = -1;
    long maxRssKb = -1;
    int status = -1;
    QByteArray output;
};

// Runs a program with its output in a file; wall time and peak memory from wait4.
Spawned spawn(const QStringList &argv, const QString &outputFile)
{
    Spawned result;
    std::vector<QByteArray> bytes;
    for (const QString &a : argv)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char *> cargv;
    for (QByteArray &b : bytes)
        cargv.push_back(b.data());
    cargv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray out = QFile::encodeName(outputFile);
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", cargv[0], std::strerror(rc));
        return result;
    }
    int status = 0;
    struct rusage usage { };
    ::wait4(pid, &status, 0, &usage);
    result.ms = t.nsecsElapsed() / 1e6;
    result.maxRssKb = usage.ru_maxrss;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    QFile f(outputFile);
    if (f.open(QIODevice::ReadOnly))
        result.output = f.readAll();
    return result;
}

bool copyFile(const QString &from, const QString &to)
{
    QFile::remove(to);
    return !QFile::exists(from) || QFile::copy(from, to);
}

// Lists one server folder with discovery's own job; false on failure.
SyncJournalFileRecord recordOf(const QString &path, const RemoteInfo &remote, const QString &localFile)
{
    SyncJournalFileRecord record;
    record._path = path.toUtf8();
    record._type = remote.isDirectory ? ItemTypeDirectory : ItemTypeFile;
    record._modtime = remote.modtime;
    record._fileSize = remote.isDirectory ? 0 : remote.size;
    record._etag = remote.etag;
    record._fileId = remote.fileId;
    record._remotePerm = remote.remotePerm;
    record._checksumHeader = remote.checksumHeader;
    // A run stores these with every record it writes from a listing.
    record._lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
    record._folderQuota.bytesUsed = remote.folderQuota.bytesUsed;
    record._folderQuota.bytesAvailable = remote.folderQuota.bytesAvailable;
    struct stat st;
    if (::lstat(QFile::encodeName(localFile).constData(), &st) == 0)
        record._inode = st.st_ino;
    return record;
}

// The journal of a run that left both sides as they are; false on failure.
bool writeJournal(const AccountPtr &account, const QString &localRoot, const QString &journalPath, const Tree &tree)
{
    SyncJournalDb journal(journalPath);
    if (!journal.open())
        return false;
    // Each folder first: listing it makes the server take up its files, which
    // gives the folder its final etag; the root listing then has those.
    for (int d = 0; d < tree.folders; ++d) {
        const QString folder = BenchTree::folderName(d);
        QVector<RemoteInfo> entries;
        if (!BenchAccount::listServerFolder(account, folder, &entries) || entries.size() != tree.filesPerFolder)
            return false;
        for (const RemoteInfo &entry : std::as_const(entries)) {
            const QString path = folder + QLatin1Char('/') + entry.name;
            if (!journal.setFileRecord(recordOf(path, entry, localRoot + path)))
                return false;
        }
        journal.commitIfNeededAndStartNewTransaction(QStringLiteral("bench"));
    }
    QVector<RemoteInfo> folders;
    if (!BenchAccount::listServerFolder(account, QString(), &folders) || folders.size() != tree.folders)
        return false;
    for (const RemoteInfo &entry : std::as_const(folders)) {
        if (!journal.setFileRecord(recordOf(entry.name, entry, localRoot + entry.name)))
            return false;
    }
    journal.keyValueStoreSet(QStringLiteral("last_sync"), QDateTime::currentSecsSinceEpoch());
    // That run also made the daily sweep for partial downloads, which later runs skip for a day.
    if (!removeOrphanedDownloads(journal, localRoot, {}).isEmpty())
        return false;
    journal.close();
    return true;
}

struct Best {
    double ms = 1e300;
    long kb = -1; // peak of the fastest round; of an engine run, its growth during the run
    long peakKb = -1; // of an engine run, the whole process's peak
    long items = -1; // handed off by an engine run
    double clientCpuMs = 0; // of the fastest round
    double serverCpuMs = 0;
    bool take(double t, long k)
    {
        if (t >= ms)
            return false;
        ms = t;
        kb = k;
        return true;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QLoggingCategory::setFilterRules(QStringLiteral("quillmere.*=false"));
    QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--run"))
        return runChild(args.mid(1));

    Tree tree;
    const bool quick = args.contains(QStringLiteral("--quick")) || qEnvironmentVariableIntValue("BENCH_QUICK") != 0;
    if (quick) {
        tree.folders = 20;
        tree.filesPerFolder = 50;
    }
    const int rounds = quick ? 2 : 5;

    BenchAccount::Server bench;
    if (!bench.start())
        return 1;
    TestServer &server = bench.server;
    QTemporaryDir &tmp = bench.dir;
    const QString serverRoot = server.localPath(QStringLiteral("alice"));
    const QString localRoot = tmp.filePath(QStringLiteral("local"));
    const QString confDir = tmp.filePath(QStringLiteral("conf"));
    const QString baseJournal = tmp.filePath(QStringLiteral("base.db"));
    const QString runJournal = tmp.filePath(QStringLiteral("run.db"));
    const QString output = tmp.filePath(QStringLiteral("output"));
    QDir().mkpath(confDir);

    QElapsedTimer setUp;
    setUp.start();
    if (!writeTree(serverRoot, tree) || !writeTree(localRoot, tree)) {
        std::printf("cannot write the tree\n");
        return 1;
    }
    AccountPtr account = BenchAccount::create(server);
    if (!writeJournal(account, localRoot + QLatin1Char('/'), baseJournal, tree)) {
        std::printf("cannot write the journal of the earlier run\n");
        return 1;
    }
    std::printf("tree of %ld items (%d folders of %d files), set up in %.1f s\n", tree.items(), tree.folders,
        tree.filesPerFolder, setUp.nsecsElapsed() / 1e9);

    const QString self = QCoreApplication::applicationFilePath();
    const QStringList wrapper
        = qEnvironmentVariable("VELDORA_BENCH_WRAP_UNCHANGED").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    auto engineRun = [&](const char *mode, Best &best) {
        if (!copyFile(baseJournal, runJournal))
            return false;
        QFile::remove(runJournal + QStringLiteral("-wal"));
        QFile::remove(runJournal + QStringLiteral("-shm"));
        const double serverBefore = cpuMs(RUSAGE_SELF);
        const double childrenBefore = cpuMs(RUSAGE_CHILDREN);
        QStringList argv = { self, QStringLiteral("--run"), QString::fromLatin1(mode), server.url().toString(),
            localRoot + QLatin1Char('/'), runJournal, confDir };
        if (std::strcmp(mode, "unchanged") == 0)
            argv = wrapper + argv;
        const Spawned child = spawn(argv, output);
        const QList<QByteArray> fields = child.output.trimmed().split(' ');
        if (child.status != 0 || fields.size() != 5 || fields.at(4) != "1") {
            std::printf("%s run failed: %s\n", mode, child.output.constData());
            return false;
        }
        // The server runs on this process's threads, which do nothing else meanwhile.
        if (best.take(fields.at(0).toDouble(), fields.at(1).toLong() - fields.at(2).toLong())) {
            best.serverCpuMs = cpuMs(RUSAGE_SELF) - serverBefore;
            best.clientCpuMs = cpuMs(RUSAGE_CHILDREN) - childrenBefore;
            best.peakKb = fields.at(1).toLong();
        }
        best.items = fields.at(3).toLong();
        return best.items >= 0;
    };

    const QByteArray root = QFile::encodeName(localRoot);
    const QString obscured = [] {
        QProcess p;
        p.start(QStringLiteral("rclone"), { QStringLiteral("obscure"), QStringLiteral("pw") });
        p.waitForFinished(-1);
        return QString::fromUtf8(p.readAllStandardOutput().trimmed());
    }();
    // No configuration file: the remotes are given on the command line.
    const QStringList rcloneBase { QStringLiteral("rclone"), QStringLiteral("--config"), QStringLiteral("/dev/null"),
        QStringLiteral("lsf"), QStringLiteral("-R") };
    const QString webdav = QStringLiteral(":webdav,url='%1',vendor=other,user=alice,pass=%2:")
                               .arg(server.davUrl(QStringLiteral("alice")).toString(), obscured);
    auto rclone = [&](const QString &remote, Best &best) {
        const double serverBefore = cpuMs(RUSAGE_SELF);
        const double childrenBefore = cpuMs(RUSAGE_CHILDREN);
        const Spawned r = spawn(rcloneBase + QStringList { remote }, output);
        const long lines = r.output.count('\n');
        if (r.status != 0 || lines != tree.items()) {
            std::printf("rclone lsf -R %s failed: status %d, %ld lines\n", qPrintable(remote), r.status, lines);
            return false;
        }
        if (best.take(r.ms, r.maxRssKb)) {
            best.serverCpuMs = cpuMs(RUSAGE_SELF) - serverBefore;
            best.clientCpuMs = cpuMs(RUSAGE_CHILDREN) - childrenBefore;
        }
        return true;
    };

    // Interleaved rounds, best of each: the machine and the server are the same for all.
    Best walk, unchanged, fresh, rcloneLocal, rcloneServer;
    for (int round = 0; round < rounds; ++round) {
        walk.take(BenchTree::bestMs(1, [&] { BenchTree::walkPlain(root.constData()); }), 0);
        if (!engineRun("unchanged", unchanged) || !engineRun("fresh", fresh) || !rclone(localRoot, rcloneLocal)
            || !rclone(webdav, rcloneServer))
            return 1;
    }
    if (BenchTree::walkPlain(root.constData()) != tree.items()) {
        std::printf("the walk missed items\n");
        return 1;
    }

    const double items = double(tree.items());
    std::printf("items handed off: unchanged run %ld, full listing run %ld\n", unchanged.items, fresh.items);
    std::printf("engine process peak: unchanged run %ld kB (%ld kB during the run), full listing run %ld kB (%ld kB "
                "during the run)\n",
        unchanged.peakKb, unchanged.kb, fresh.peakKb, fresh.kb);
    std::printf("rclone lsf -R: local %.2f ms %ld kB peak, server %.2f ms %ld kB peak\n", rcloneLocal.ms,
        rcloneLocal.kb, rcloneServer.ms, rcloneServer.kb);
    // Where the time of the listings goes: the client's CPU, the server's CPU.
    std::printf(
        "cpu ms, client/server: unchanged run %.0f/%.0f, full listing run %.0f/%.0f, rclone server listing %.0f/%.0f\n",
        unchanged.clientCpuMs, unchanged.serverCpuMs, fresh.clientCpuMs, fresh.serverCpuMs, rcloneServer.clientCpuMs,
        rcloneServer.serverCpuMs);
    BenchTree::printFigure("unchanged run vs raw local walk", unchanged.ms, walk.ms, "ms");
    BenchTree::printFigure(
        "unchanged run vs rclone lsf local+server", unchanged.ms, rcloneLocal.ms + rcloneServer.ms, "ms");
    BenchTree::printFigure("full listing run vs rclone lsf server", fresh.ms, rcloneServer.ms, "ms");
    // The engine's growth during the run against rclone's whole peak: rclone
    // holds nothing but the listing, so its peak is the fairer bound.
    BenchTree::printFigure("unchanged run peak vs rclone local, B/item", unchanged.kb * 1024.0 / items,
        rcloneLocal.kb * 1024.0 / items, "B");
    BenchTree::printFigure("full listing run peak vs rclone server, B/item", fresh.kb * 1024.0 / items,
        rcloneServer.kb * 1024.0 / items, "B");
    return 0;
}
