// The tray program `veldora` itself, started headless against the test server
// with one account (its password in a private keyring) and one folder of
// 100 000 files in 10 000 folders that an earlier run left in sync (server
// tree, local tree and journal alike), measured from outside:
//  - watch set-up: the watcher's own time to arm every watch (its log line),
//    and from the folder's registration to the first report of a probe written
//    again and again at the folder's root, which comes only once every watch is
//    armed and the main thread is free; against the 2 s limit and a plain walk;
//  - the idle program with its default poll interval: CPU time over a window
//    of two minutes, scaled to ten minutes, against the 1 s limit; resident
//    memory against the 120 MiB limit;
//  - one changed file: from the write to the start of its upload against the
//    upload debounce plus 1 s, and that run's discovery against the discovery
//    of a run for the same kind of change when every run reads the whole local
//    tree (the program restarted with a full-discovery interval of 0), limit 0.1.
// The program logs to a pipe (--logfile - --logflush): the timings are read
// from its own log lines; those of the start and the change runs go to
// standard error.
// BENCH_QUICK=1 runs a small tree and a short window.
#include "benchaccount.h"
#include "benchtree.h"
#include "discoveryphase.h"
#include "orphaneddownloads.h"
#include "syncengine.h"
#include "syncjournaldb.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace TWC;

namespace {

constexpr qint64 treeMtime = 1700000000;
constexpr double setupLimitMs = 2000;
constexpr double idleCpuLimitMs = 1000;
constexpr double memoryLimitMiB = 120;
constexpr double discoveryLimitRatio = 0.1;
const QString user = QStringLiteral("alice");
const QString password = QStringLiteral("pw");
const QString journalName = QStringLiteral(".sync_bench.db");
// Written at the root while the watcher starts; excluded, so never synced.
const QString probeName = QStringLiteral("probe.part");

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool quick()
{
    return qEnvironmentVariableIntValue("BENCH_QUICK") == 1;
}

// Runs the event loop until `done` holds or `timeoutMs` passed; whether it holds.
bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QString dirPath(int a, int b)
{
    return QStringLiteral("d%1/s%2").arg(a).arg(b);
}

// `top` folders of `top` subfolders with 10 files each.
bool writeTree(const QString &root, int top)
{
    for (int a = 0; a < top; ++a) {
        for (int b = 0; b < top; ++b) {
            const QString dir = root + QLatin1Char('/') + dirPath(a, b);
            if (!QDir().mkpath(dir))
                return false;
            for (int f = 0; f < 10; ++f) {
                const QString name = QStringLiteral("f%1.txt").arg(f);
                if (!BenchTree::writeTreeFile(
                        dir + QLatin1Char('/') + name, (dirPath(a, b) + name).toUtf8(), treeMtime))
                    return false;
            }
        }
    }
    return true;
}

// Lists one server folder with discovery's own job; false on failure.
// Records the entries of one server folder as an earlier run left them.
bool recordListing(
    SyncJournalDb &journal, const AccountPtr &account, const QString &localRoot, const QString &folder, int expected)
{
    QVector<RemoteInfo> entries;
    if (!BenchAccount::listServerFolder(account, folder, &entries) || entries.size() != expected)
        return false;
    for (const RemoteInfo &remote : std::as_const(entries)) {
        const QString path = folder.isEmpty() ? remote.name : folder + QLatin1Char('/') + remote.name;
        SyncJournalFileRecord record;
        record._path = path.toUtf8();
        record._type = remote.isDirectory ? ItemTypeDirectory : ItemTypeFile;
        record._modtime = remote.modtime;
        record._fileSize = remote.isDirectory ? 0 : remote.size;
        record._etag = remote.etag;
        record._fileId = remote.fileId;
        record._remotePerm = remote.remotePerm;
        record._checksumHeader = remote.checksumHeader;
        struct stat st;
        if (::lstat(QFile::encodeName(localRoot + QLatin1Char('/') + path).constData(), &st) == 0)
            record._inode = st.st_ino;
        if (!journal.setFileRecord(record))
            return false;
    }
    journal.commitIfNeededAndStartNewTransaction(QStringLiteral("bench"));
    return true;
}

// The journal of a run that left both sides as they are. The deepest folders
// are listed first: listing makes the server take up their files, which gives
// the folders above their final etags.
bool writeJournal(const AccountPtr &account, const QString &localRoot, int top)
{
    SyncJournalDb journal(localRoot + QLatin1Char('/') + journalName);
    if (!journal.open())
        return false;
    for (int a = 0; a < top; ++a) {
        for (int b = 0; b < top; ++b) {
            if (!recordListing(journal, account, localRoot, dirPath(a, b), 10))
                return false;
        }
    }
    for (int a = 0; a < top; ++a) {
        if (!recordListing(journal, account, localRoot, QStringLiteral("d%1").arg(a), top))
            return false;
    }
    if (!recordListing(journal, account, localRoot, QString(), top))
        return false;
    journal.keyValueStoreSet(QStringLiteral("last_sync"), QDateTime::currentSecsSinceEpoch());
    // That run also made the daily sweep for partial downloads.
    if (!removeOrphanedDownloads(journal, localRoot + QLatin1Char('/'), {}).isEmpty())
        return false;
    journal.close();
    return true;
}

QString serverUrl(const TestServer &server)
{
    QString url = server.url().toString();
    if (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

// The settings an earlier start left: one account, one folder at the server root.
bool writeSettings(const QString &url, const QString &localRoot)
{
    const QString configDir = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Veldora");
    if (!QDir().mkpath(configDir))
        return false;
    QSettings settings(configDir + QStringLiteral("/veldora.cfg"), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Accounts"));
    settings.setValue("version", 13);
    settings.setValue("0/version", 13);
    settings.setValue("0/url", url);
    settings.setValue("0/authType", "http");
    settings.setValue("0/http_user", user);
    settings.setValue("0/dav_user", user);
    settings.setValue("0/Folders/tree/localPath", QString(localRoot + QLatin1Char('/')));
    settings.setValue("0/Folders/tree/targetPath", "/");
    settings.setValue("0/Folders/tree/journalPath", journalName);
    settings.setValue("0/Folders/tree/paused", false);
    settings.setValue("0/Folders/tree/version", 2);
    settings.setValue("0/Folders/tree/virtualFilesMode", "off");
    settings.sync();
    return settings.status() == QSettings::NoError;
}

// The password where the program's credentials read it, from standard input.
bool storePassword(const QString &url)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
        { QStringLiteral("store"), QStringLiteral("--label=Veldora bench"), QStringLiteral("user"),
            QStringLiteral("Veldora_%1:%2/:0").arg(user, url), QStringLiteral("server"), QStringLiteral("Veldora"),
            QStringLiteral("type"), QStringLiteral("plaintext") });
    if (!tool.waitForStarted())
        return false;
    tool.write(password.toUtf8());
    tool.closeWriteChannel();
    return tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// The running program and its log.
class Program {
public:
    explicit Program(const QMap<QString, QString> &extraEnv = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const char *name : { "QT_LOGGING_RULES", "OPENSSL_CONF", "QML_IMPORT_PATH", "XDG_CURRENT_DESKTOP" })
            env.remove(QString::fromLatin1(name));
        for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it)
            env.insert(it.key(), it.value());
        _process.setProcessEnvironment(env);
        _process.setProcessChannelMode(QProcess::MergedChannels);
        _process.start(QStringLiteral(VELDORA_PROGRAM), { "--logfile", "-", "--logflush" });
    }
    ~Program()
    {
        if (_process.state() == QProcess::NotRunning)
            return;
        _process.terminate();
        if (!_process.waitForFinished(20000)) {
            _process.kill();
            _process.waitForFinished();
        }
    }

    bool started() { return _process.waitForStarted(); }
    qint64 pid() const { return _process.processId(); }

    const QByteArray &log()
    {
        _log += _process.readAll();
        return _log;
    }

    // The start of the first complete line at or after `from` that holds every
    // needle; -1 when there is none yet.
    qsizetype find(qsizetype from, const QList<QByteArray> &needles)
    {
        const QByteArray &text = log();
        qsizetype pos = from;
        while (pos < text.size()) {
            const qsizetype end = text.indexOf('\n', pos);
            if (end < 0)
                return -1;
            const QByteArrayView line(text.constData() + pos, end - pos);
            bool all = true;
            for (const QByteArray &needle : needles)
                all = all && line.contains(needle);
            if (all)
                return pos;
            pos = end + 1;
        }
        return -1;
    }

    qsizetype waitFor(qsizetype from, const QList<QByteArray> &needles, int timeoutMs)
    {
        qsizetype at = -1;
        spinUntil(
            [&] { return (at = find(from, needles)) >= 0 || _process.state() == QProcess::NotRunning; }, timeoutMs);
        return at;
    }

    qsizetype count(const QByteArray &needle) { return log().count(needle); }

    QByteArray line(qsizetype at)
    {
        const QByteArray &text = log();
        return text.mid(at, text.indexOf('\n', at) - at);
    }

    // The time stamp the logger puts at the start of each line, in ms since the epoch.
    qint64 timeOf(qsizetype at)
    {
        return QDateTime::fromString(QString::fromLatin1(log().mid(at, 23)), QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz"))
            .toMSecsSinceEpoch();
    }

    // The discovery time of the last run whose discovery ended between from and to.
    double discoveryMs(qsizetype from, qsizetype to)
    {
        static const QByteArray marker = "#### Discovery end ####";
        double ms = -1;
        for (qsizetype at = find(from, { marker }); at >= 0 && at < to; at = find(at + 1, { marker })) {
            const QByteArray text = line(at);
            ms = text.mid(text.indexOf(marker) + marker.size()).trimmed().split(' ').value(0).toDouble();
        }
        return ms;
    }

    double cpuMs()
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid()));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray text = stat.readAll();
        // utime and stime, fields 14 and 15, counted after the command name.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return fields.size() > 12
            ? (fields.at(11).toDouble() + fields.at(12).toDouble()) * 1000.0 / ::sysconf(_SC_CLK_TCK)
            : -1;
    }

    double residentMiB()
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &text : status.readAll().split('\n')) {
            if (text.startsWith("VmRSS:"))
                return text.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        }
        return -1;
    }

    bool running() const { return _process.state() == QProcess::Running; }

private:
    QProcess _process;
    QByteArray _log;
};

const QByteArray syncStarted = ">========== Sync started for folder";
const QByteArray syncFinished = "<========== Sync finished for folder";

// Waits until the program has finished its runs and started no other for `quietMs`.
bool settle(Program &program, int quietMs, int timeoutMs)
{
    QElapsedTimer total;
    total.start();
    QElapsedTimer quiet;
    quiet.start();
    qsizetype seen = program.log().size();
    while (total.elapsed() < timeoutMs && program.running()) {
        idle(200);
        const qsizetype started = program.count(syncStarted);
        const bool busy = started != program.count(syncFinished);
        if (busy || program.find(seen, { syncStarted }) >= 0)
            quiet.restart();
        seen = program.log().size();
        if (!busy && started > 0 && quiet.elapsed() >= quietMs)
            return true;
    }
    return false;
}

struct Change {
    double uploadMs = -1; // write to the start of its upload
    double discoveryMs = -1; // of the run that uploaded it
    bool fromJournal = false; // that run read the journal and the reported paths
};

// Changes one file and follows the run that uploads it.
bool changeOneFile(Program &program, TestServer &server, const QString &localRoot, const QString &path, Change *change)
{
    const qsizetype from = program.log().size();
    const QByteArray content = "changed: " + path.toUtf8();
    {
        QFile f(localRoot + QLatin1Char('/') + path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
            return false;
    }
    const qint64 written = QDateTime::currentMSecsSinceEpoch();
    // The first upload job after the write: nothing else changed.
    qsizetype upload = -1;
    spinUntil(
        [&] {
            upload = program.find(from, { "PUTFileJob created for" });
            if (upload < 0)
                upload = program.find(from, { "PutMultiFileJob created for" });
            return upload >= 0 || !program.running();
        },
        60000);
    if (upload < 0) {
        std::fprintf(stderr, "no upload of %s\n", qPrintable(path));
        return false;
    }
    if (program.waitFor(upload, { syncFinished }, 60000) < 0)
        return false;
    if (!spinUntil([&] { return readFile(server.localPath(user + QLatin1Char('/') + path)) == content; }, 10000)) {
        std::fprintf(stderr, "the server did not get %s\n", qPrintable(path));
        return false;
    }
    // The run's own log lines, to see where its time went.
    const qsizetype end = program.find(upload, { syncFinished });
    std::fprintf(stderr, "== the run for %s\n%s\n", qPrintable(path), program.log().mid(from, end - from).constData());
    change->uploadMs = double(program.timeOf(upload) - written);
    change->discoveryMs = program.discoveryMs(from, upload);
    const qsizetype journal = program.find(from, { "Allowing local discovery to read from the database" });
    change->fromJournal = journal >= 0 && journal < upload;
    return change->discoveryMs >= 0;
}

int inner()
{
    QLoggingCategory::setFilterRules(QStringLiteral("quillmere.*=false"));
    const QString work = qEnvironmentVariable("VELDORA_BENCH_TRAY_DIR");
    const int top = quick() ? 20 : 100;
    const int idleWindowMs = quick() ? 20000 : 120000;

    TestServer server(work + QStringLiteral("/server"));
    server.addUser(user, password);
    if (!server.start()) {
        std::fprintf(stderr, "test server did not start\n");
        return 1;
    }
    const QString localRoot = work + QStringLiteral("/Tree");
    const QString url = serverUrl(server);
    QElapsedTimer setUp;
    setUp.start();
    if (!writeTree(server.localPath(user), top) || !writeTree(localRoot, top)) {
        std::fprintf(stderr, "cannot write the tree\n");
        return 1;
    }
    if (!writeJournal(BenchAccount::create(server), localRoot, top)) {
        std::fprintf(stderr, "cannot write the journal of the earlier run\n");
        return 1;
    }
    if (!writeSettings(url, localRoot) || !storePassword(url)) {
        std::fprintf(stderr, "cannot write the settings or the keyring entry\n");
        return 1;
    }
    const QByteArray rootBytes = QFile::encodeName(localRoot);
    const long items = BenchTree::walkPlain(rootBytes.constData());
    std::printf("tree of %ld local items (%d folders, %d files), in sync on both sides, set up in %.1f s\n", items,
        top * top + top, top * top * 10, setUp.nsecsElapsed() / 1e9);

    // Set-up of the watches, from the folder's registration on.
    double setupMs = -1; // registration to the first report
    double armedMs = -1; // the watcher thread's own time to arm every watch
    long watches = -1;
    double initialDiscoveryMs = -1;
    double idleCpuPer10Min = -1;
    double residentMiB = -1;
    Change partial;
    {
        Program program;
        if (!program.started()) {
            std::fprintf(stderr, "cannot start %s\n", VELDORA_PROGRAM);
            return 1;
        }
        const qsizetype added = program.waitFor(0, { "Adding folder to Folder Map" }, 60000);
        if (added < 0) {
            std::fprintf(stderr, "the folder was not set up:\n%s\n", program.log().constData());
            return 1;
        }
        const QString probe = localRoot + QLatin1Char('/') + probeName;
        qsizetype reported = -1;
        QElapsedTimer sinceProbe;
        spinUntil(
            [&] {
                if (!sinceProbe.isValid() || sinceProbe.elapsed() >= 20) {
                    QFile f(probe);
                    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                        f.write("p");
                    sinceProbe.start();
                }
                reported = program.find(added, { "Detected changes in paths:", probeName.toUtf8() });
                return reported >= 0 || !program.running();
            },
            120000);
        if (reported < 0) {
            std::fprintf(stderr, "the probe was never reported:\n%s\n", program.log().constData());
            return 1;
        }
        setupMs = double(program.timeOf(reported) - program.timeOf(added));
        std::fprintf(stderr, "== the start, up to the first report\n%s\n",
            program.log().mid(added, program.log().indexOf('\n', reported) - added).constData());
        const qsizetype armed = program.find(added, { "Watching", "armed in" });
        if (armed >= 0) {
            const QByteArray text = program.line(armed);
            armedMs = text.mid(text.indexOf("armed in") + 8).trimmed().split(' ').value(0).toDouble();
            watches = text.mid(text.indexOf(" with ") + 6).split(' ').value(0).toLong();
        }
        QFile::remove(probe);

        // The first run after the start reads the whole local tree.
        if (!settle(program, 15000, 600000)) {
            std::fprintf(
                stderr, "the program did not finish its first runs:\n%s\n", program.log().right(20000).constData());
            return 1;
        }
        initialDiscoveryMs = program.discoveryMs(added, program.log().size());

        // Idle: no change anywhere, the default poll interval.
        const qsizetype runsBefore = program.count(syncStarted);
        const double cpuStart = program.cpuMs();
        idle(idleWindowMs);
        idleCpuPer10Min = (program.cpuMs() - cpuStart) * 600000.0 / idleWindowMs;
        residentMiB = program.residentMiB();
        if (program.count(syncStarted) != runsBefore)
            std::printf("note: a sync run started during the idle window\n");
        std::printf("idle window: %d s, %lld ETag checks, no sync run: %s\n", idleWindowMs / 1000,
            static_cast<long long>(program.count("Run etag job on folder")),
            program.count(syncStarted) == runsBefore ? "yes" : "no");

        if (!changeOneFile(program, server, localRoot, dirPath(top / 2, 7) + QStringLiteral("/f3.txt"), &partial)) {
            std::fprintf(stderr, "the change did not go up:\n%s\n", program.log().right(20000).constData());
            return 1;
        }
    }

    // The same kind of change when every run reads the whole local tree.
    Change full;
    {
        Program program({ { QStringLiteral("TARNWICK_FULL_LOCAL_DISCOVERY_INTERVAL"), QStringLiteral("0") } });
        if (!program.started() || !settle(program, 5000, 600000)) {
            std::fprintf(stderr, "the second start did not settle:\n%s\n", program.log().right(20000).constData());
            return 1;
        }
        if (!changeOneFile(program, server, localRoot, dirPath(top / 2, 8) + QStringLiteral("/f3.txt"), &full)) {
            std::fprintf(stderr, "the change did not go up:\n%s\n", program.log().right(20000).constData());
            return 1;
        }
    }
    if (!partial.fromJournal || full.fromJournal) {
        std::fprintf(stderr, "the change runs did not use the expected discovery (journal: %d, full: %d)\n",
            partial.fromJournal, !full.fromJournal);
        return 1;
    }

    const double walkMs = BenchTree::bestMs(3, [&] { BenchTree::walkPlain(rootBytes.constData()); });
    const double debounceMs = double(SyncEngine::minimumFileAgeForUpload.count());
    std::printf("first run after the start: discovery %.0f ms (reads the whole local tree)\n", initialDiscoveryMs);
    std::printf("change runs: discovery %.0f ms from the journal, %.0f ms reading the whole tree\n",
        partial.discoveryMs, full.discoveryMs);
    std::printf("watches: %ld; the first report waits for the rest of the start on the main thread\n", watches);
    BenchTree::printFigure("watch set-up, armed (limit 2000 ms)", armedMs, setupLimitMs, "ms");
    BenchTree::printFigure("watch set-up, armed vs plain walk", armedMs, walkMs, "ms");
    BenchTree::printFigure("folder added to first report (2000 ms)", setupMs, setupLimitMs, "ms");
    char name[64];
    std::snprintf(name, sizeof name, "idle CPU per 10 min, %d s window (1 s)", idleWindowMs / 1000);
    BenchTree::printFigure(name, idleCpuPer10Min, idleCpuLimitMs, "ms");
    BenchTree::printFigure("idle resident memory (limit 120 MiB)", residentMiB, memoryLimitMiB, "MiB");
    BenchTree::printFigure("write to upload start (debounce + 1 s)", partial.uploadMs, debounceMs + 1000, "ms");
    std::printf("change run discovery vs full local: ratio %.3f (limit %.1f)\n", partial.discoveryMs / full.discoveryMs,
        discoveryLimitRatio);
    BenchTree::printFigure("change run discovery vs full local", partial.discoveryMs, full.discoveryMs, "ms");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().contains(QStringLiteral("--inner")))
        return inner();

    // A throwaway home with a private D-Bus session and keyring: the user's own stay untouched.
    const QString base = qEnvironmentVariable(
        "VELDORA_BENCH_DIR", QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath());
    QTemporaryDir tmp(base + QStringLiteral("/bench_tray-XXXXXX"));
    const QString home = tmp.filePath(QStringLiteral("home"));
    const QString runtime = tmp.filePath(QStringLiteral("run"));
    if (!tmp.isValid() || !QDir().mkpath(home) || !QDir().mkpath(runtime)
        || !QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        std::fprintf(stderr, "cannot make the work folder in %s\n", qPrintable(base));
        return 1;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("VELDORA_BENCH_TRAY_DIR"), tmp.path());
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    QProcess session;
    session.setProcessEnvironment(env);
    session.setProcessChannelMode(QProcess::ForwardedChannels);
    session.start(QStringLiteral("dbus-run-session"),
        { QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
            QStringLiteral("eval \"$(printf 'bench\\n' | gnome-keyring-daemon --unlock --components=secrets "
                           "2>/dev/null)\" && export GNOME_KEYRING_CONTROL && exec \"$@\""),
            QStringLiteral("sh"), QCoreApplication::applicationFilePath(), QStringLiteral("--inner") });
    if (!session.waitForStarted()) {
        std::fprintf(stderr, "cannot start dbus-run-session: %s\n", qPrintable(session.errorString()));
        return 1;
    }
    session.waitForFinished(-1);
    return session.exitStatus() == QProcess::NormalExit ? session.exitCode() : 1;
}
