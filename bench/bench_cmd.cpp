// veldoracmd side by side with rclone, both against the same test server in one run:
// a no-change sync of a large tree against rclone copy and bisync through a local mirror
// (time and peak memory), the first upload of many small files against rclone copy, and
// their first download.
//
// VELDORA_BENCH_DIR holds the trees (default /dev/shm where it exists);
// VELDORA_BENCH_TREE_FILES (default 100000, in 1000 folders) and
// VELDORA_BENCH_SMALL_FILES (default 10000; 0 leaves the upload and download out) set
// the sizes; VELDORA_BENCH_CMD names another veldoracmd; VELDORA_BENCH_PROFILE_LOG keeps
// the log of one more no-change run.
#include "testserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <vector>

extern char **environ;

using namespace TWC;

namespace {

const QString user = QStringLiteral("alice");
const QString password = QStringLiteral("pw");

struct Run
{
    bool ok = false;
    double wallMs = 0;
    long maxRssKiB = 0; // the program's own peak resident set
};

QString timeProgram; // GNU time, which measures the program from a small process of its own
QString rssFile;

QString stderrFile; // the last child's standard error, shown when it fails

// One child. Its peak memory comes from GNU time: a child spawned from this process
// (which holds the test server and its tree) starts out with this process's pages
// counted, and the kernel keeps that figure as the child's peak.
Run runChild(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    std::vector<QByteArray> storage;
    if (!timeProgram.isEmpty()) {
        for (const QString &a : {timeProgram, QStringLiteral("-f"), QStringLiteral("%M"), QStringLiteral("-o"), rssFile})
            storage.push_back(a.toLocal8Bit());
    }
    storage.push_back(program.toLocal8Bit());
    for (const QString &a : args)
        storage.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> envStorage;
    for (const QString &e : env.toStringList())
        envStorage.push_back(e.toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &s : envStorage)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const QByteArray errPath = stderrFile.toLocal8Bit();
    posix_spawn_file_actions_addopen(&actions, 2, errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    Run run;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return run;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return run;
    run.wallMs = timer.nsecsElapsed() / 1e6;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    QFile rss(rssFile);
    if (!timeProgram.isEmpty() && rss.open(QIODevice::ReadOnly))
        run.maxRssKiB = rss.readAll().trimmed().split('\n').last().toLong();
    if (!run.ok) {
        QFile err(stderrFile);
        err.open(QIODevice::ReadOnly);
        std::fprintf(stderr, "%s failed (status %d): %s\n", argv[0], status, err.readAll().right(2000).constData());
    }
    return run;
}

QString benchRoot()
{
    const QString fromEnv = qEnvironmentVariable("VELDORA_BENCH_DIR");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
}

int sizeFromEnv(const char *name, int fallback)
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue(name, &ok);
    return ok && n > 0 ? n : fallback;
}

bool writeTree(const QString &root, int files, int folders, int minSize, int maxSize)
{
    QRandomGenerator random(4711);
    const QByteArray pool = [] {
        QByteArray p(70 * 1024, Qt::Uninitialized);
        QRandomGenerator r(17);
        for (char &c : p)
            c = char(r.bounded(256));
        return p;
    }();
    for (int d = 0; d < folders; ++d) {
        if (!QDir().mkpath(QStringLiteral("%1/dir%2").arg(root).arg(d, 4, 10, QLatin1Char('0'))))
            return false;
    }
    for (int i = 0; i < files; ++i) {
        QFile f(QStringLiteral("%1/dir%2/file%3.dat").arg(root).arg(i % folders, 4, 10, QLatin1Char('0')).arg(i));
        const int size = minSize + int(random.bounded(quint32(maxSize - minSize + 1)));
        if (!f.open(QIODevice::WriteOnly) || f.write(pool.constData() + (i % 1024), size) != size)
            return false;
    }
    return true;
}

void figure(const char *what, const Run &ours, const Run &theirs)
{
    if (!ours.ok || !theirs.ok) {
        std::printf("%s: failed (veldoracmd %s, rclone %s)\n", what, ours.ok ? "ok" : "failed", theirs.ok ? "ok" : "failed");
        return;
    }
    std::printf("%s: veldoracmd %.0f ms, rclone %.0f ms, rclone/veldoracmd %.2fx\n", what, ours.wallMs, theirs.wallMs,
        theirs.wallMs / ours.wallMs);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString rclone = QStandardPaths::findExecutable(QStringLiteral("rclone"));
    if (rclone.isEmpty()) {
        std::fprintf(stderr, "rclone is not installed\n");
        return 1;
    }
    const int treeFiles = sizeFromEnv("VELDORA_BENCH_TREE_FILES", 100000);
    const int smallFiles = qEnvironmentVariableIsSet("VELDORA_BENCH_SMALL_FILES")
        ? qEnvironmentVariableIntValue("VELDORA_BENCH_SMALL_FILES") : 10000; // 0: no upload and download figures

    QTemporaryDir dir(benchRoot() + QStringLiteral("/veldora-bench-cmd-XXXXXX"));
    TestServer server(dir.filePath(QStringLiteral("server")));
    server.addUser(user, password);
    if (!dir.isValid() || !server.start()) {
        std::fprintf(stderr, "cannot start the test server\n");
        return 1;
    }
    const QString url = server.url().toString();
    stderrFile = dir.filePath(QStringLiteral("stderr.txt"));
    rssFile = dir.filePath(QStringLiteral("rss.txt"));
    timeProgram = QStandardPaths::findExecutable(QStringLiteral("time"), {QStringLiteral("/usr/bin")});
    const QString veldoracmd = qEnvironmentVariableIsSet("VELDORA_BENCH_CMD") ? qEnvironmentVariable("VELDORA_BENCH_CMD")
                                                                               : QStringLiteral(VELDORACMD_PROGRAM);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("QM_USER"), user);
    env.insert(QStringLiteral("QM_PASSWORD"), password);
    QFile(dir.filePath(QStringLiteral("rclone.conf"))).open(QIODevice::WriteOnly);
    env.insert(QStringLiteral("RCLONE_CONFIG"), dir.filePath(QStringLiteral("rclone.conf")));
    env.insert(QStringLiteral("RCLONE_CONFIG_W_TYPE"), QStringLiteral("webdav"));
    env.insert(QStringLiteral("RCLONE_CONFIG_W_URL"), server.davUrl(user).toString());
    env.insert(QStringLiteral("RCLONE_CONFIG_W_VENDOR"), QStringLiteral("other"));
    env.insert(QStringLiteral("RCLONE_CONFIG_W_USER"), user);
    {
        QProcess obscure;
        obscure.start(rclone, {QStringLiteral("obscure"), password});
        obscure.waitForFinished();
        const QString obscured = QString::fromUtf8(obscure.readAllStandardOutput().trimmed());
        env.insert(QStringLiteral("RCLONE_CONFIG_W_PASS"), obscured);
    }
    const auto cmd = [&](const QString &remote, const QString &local) {
        return runChild(veldoracmd,
            {QStringLiteral("-s"), QStringLiteral("--non-interactive"), QStringLiteral("--path"), remote, local, url}, env);
    };
    const auto rc = [&](const QStringList &args) {
        return runChild(rclone, QStringList{QStringLiteral("-q")} + args, env);
    };
    const QString journals = QStringLiteral(".sync_*");
    for (const char *folder : {"up-cmd", "up-rclone", "tree"})
        rc({QStringLiteral("mkdir"), QStringLiteral("W:") + QLatin1String(folder)});

    // First upload of small files into empty server folders.
    const QString small = dir.filePath(QStringLiteral("small"));
    if (smallFiles > 0 && !writeTree(small, smallFiles, 100, 1024, 64 * 1024))
        return 1;
    if (smallFiles > 0) {
    const Run upCmd = cmd(QStringLiteral("/up-cmd"), small);
    const Run upRclone = rc({QStringLiteral("copy"), QStringLiteral("--exclude"), journals, small, QStringLiteral("W:up-rclone")});
    figure(qPrintable(QStringLiteral("first upload of %1 files of 1-64 KiB").arg(smallFiles)), upCmd, upRclone);

    // Their first download into empty folders.
    const QString downCmd = dir.filePath(QStringLiteral("down-cmd"));
    const QString downRclone = dir.filePath(QStringLiteral("down-rclone"));
    QDir().mkpath(downCmd);
    QDir().mkpath(downRclone);
    figure(qPrintable(QStringLiteral("first download of %1 files").arg(smallFiles)), cmd(QStringLiteral("/up-cmd"), downCmd),
        rc({QStringLiteral("copy"), QStringLiteral("W:up-rclone"), downRclone}));
    }

    // A no-change sync of a large tree that both sides already hold, each tool with its
    // own record of the previous run.
    const QString tree = dir.filePath(QStringLiteral("tree"));
    if (!writeTree(tree, treeFiles, 1000, 16, 64))
        return 1;
    const Run seed = cmd(QStringLiteral("/tree"), tree);
    std::printf("set-up: veldoracmd uploads %d files in 1000 folders in %.0f ms%s\n", treeFiles, seed.wallMs, seed.ok ? "" : " (failed)");
    // bisync needs modification times on both sides, which plain WebDAV does not give; it
    // syncs the tree with a local mirror instead, and rclone copy (comparing by size) brings
    // the mirror up to date from the server before and the server from the mirror after.
    const QString workdir = dir.filePath(QStringLiteral("bisync"));
    const QString mirror = dir.filePath(QStringLiteral("mirror"));
    const QStringList bisync{QStringLiteral("bisync"), QStringLiteral("--workdir"), workdir, QStringLiteral("--exclude"),
        journals, tree, mirror};
    const auto rcloneSync = [&] {
        const Run down = rc({QStringLiteral("copy"), QStringLiteral("--exclude"), journals, QStringLiteral("W:tree"), mirror});
        const Run both = rc(bisync);
        const Run up = rc({QStringLiteral("copy"), QStringLiteral("--exclude"), journals, mirror, QStringLiteral("W:tree")});
        Run all;
        all.ok = down.ok && both.ok && up.ok;
        all.wallMs = down.wallMs + both.wallMs + up.wallMs;
        all.maxRssKiB = qMax(down.maxRssKiB, qMax(both.maxRssKiB, up.maxRssKiB));
        return all;
    };
    const Run fill = rc({QStringLiteral("copy"), QStringLiteral("--exclude"), journals, QStringLiteral("W:tree"), mirror});
    const Run resync = rc(QStringList(bisync) << QStringLiteral("--resync"));
    std::printf("set-up: rclone copy to a mirror and bisync --resync of tree and mirror in %.0f ms%s\n",
        fill.wallMs + resync.wallMs, fill.ok && resync.ok ? "" : " (failed)");
    // One more untimed run each: the upload changed the server folders' etags after the
    // journal recorded them, so veldoracmd's next run still reads every folder once.
    cmd(QStringLiteral("/tree"), tree);
    rcloneSync();
    const Run noChangeCmd = cmd(QStringLiteral("/tree"), tree);
    const Run noChangeRclone = rcloneSync();
    figure(qPrintable(QStringLiteral("no-change sync of %1 files").arg(treeFiles)), noChangeCmd, noChangeRclone);
    if (qEnvironmentVariableIsSet("VELDORA_BENCH_PROFILE_LOG")) {
        // One more run with its log kept, to see where the time goes.
        const QString saved = stderrFile;
        stderrFile = qEnvironmentVariable("VELDORA_BENCH_PROFILE_LOG");
        runChild(veldoracmd, {QStringLiteral("--non-interactive"), QStringLiteral("--path"), QStringLiteral("/tree"), tree, url}, env);
        stderrFile = saved;
    }
    std::printf("peak memory of that sync: veldoracmd %ld KiB, rclone copy/bisync %ld KiB, rclone/veldoracmd %.2fx\n",
        noChangeCmd.maxRssKiB, noChangeRclone.maxRssKiB, double(noChangeRclone.maxRssKiB) / double(qMax(1L, noChangeCmd.maxRssKiB)));
    return 0;
}
