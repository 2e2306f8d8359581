// A 256 MiB installer downloaded from the test server, its signature checked and the installer copied
// into the configuration folder, against curl of the same file plus "openssl dgst -verify". Also the
// peak resident growth of the download, against a limit of 1/32 of the file.
#include "configfile.h"
#include "testserver.h"
#include "theme.h"
#include "updater/nsisupdater.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace TWC;

namespace {

// True only if the program started, ended normally and returned 0. There is no time limit, and the
// arguments go to the program without a shell, so paths need no quoting.
bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Reads one number from the kernel's status text. For "VmRSS:   1234 kB" it cuts the name and
// colon, trims, and takes the part before the space, 1234. The result is -1 if the file or the
// field is not there.
qint64 statusKiB(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(QByteArray(field + ':')))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// From here on the peak resident size counts anew.
void resetPeak()
{
    // If this file cannot be opened the peak is left alone and still counts from the start of the
    // process.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // /dev/shm is held in memory, which keeps the speed of a disk out of both timings.
    const QString base = qEnvironmentVariable("VELDORA_BENCH_DIR", QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm") : QDir::tempPath());
    QTemporaryDir dir(base + QStringLiteral("/bench_updater-XXXXXX"));
    const QString config = dir.filePath(QStringLiteral("config"));
    QDir().mkpath(config);
    ConfigFile::setConfDir(config);
    // Temporary files of this process and of the programs it starts now land in the bench's own
    // folder, which is removed at the end. The base folder was chosen before this, so it is not
    // affected.
    qputenv("TMPDIR", dir.path().toLocal8Bit());
    qputenv("QT_LOGGING_RULES", "quillmere.*=false");

    const qint64 size = 256 * 1024 * 1024;
    // Can stay uninitialized because the generator fills all of it: size / 4 values of four bytes
    // each. The fixed seed gives the same content in every run.
    QByteArray installer(size, Qt::Uninitialized);
    QRandomGenerator random(95);
    random.fillRange(reinterpret_cast<quint32 *>(installer.data()), size / 4);
    const QString source = dir.filePath(QStringLiteral("source.exe"));
    {
        // The inner scope closes the file, so that all bytes are written out before openssl signs
        // it.
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly) || file.write(installer) != size)
            return 1;
    }
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    const QString pub = dir.filePath(QStringLiteral("key.pub"));
    const QString sig = dir.filePath(QStringLiteral("source.exe.sig"));
    // Each step reads what the one before wrote: the private key, its public half, then the
    // SHA-256 signature of the source. Both sides later check this one signature.
    if (!run("openssl", {"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key}) || !run("openssl", {"ec", "-in", key, "-pubout", "-out", pub})
        || !run("openssl", {"dgst", "-sha256", "-sign", key, "-out", sig, source}))
        return 1;
    QFile pubFile(pub);
    QFile sigFile(sig);
    if (!pubFile.open(QIODevice::ReadOnly) || !sigFile.open(QIODevice::ReadOnly))
        return 1;
    // Has to be in place before an updater checks a download, as the signature comes from the key
    // made above. It is taken back at the end of main.
    Theme::setUpdaterPublicKeyForTests(pubFile.readAll());

    TestServer server(dir.filePath(QStringLiteral("server")));
    if (!server.start())
        return 1;
    server.addUpdateFile(QStringLiteral("setup.exe"), installer);
    server.addUpdateFile(QStringLiteral("setup.exe.sig"), sigFile.readAll());
    QUrl fileUrl = server.url();
    fileUrl.setPath(QStringLiteral("/updates/files/setup.exe"));
    server.setUpdateFeed(QStringLiteral("<tarnwickclient><version>9.0.0.1</version><versionstring>9.0</versionstring>"
                                        "<downloadurl>%1</downloadurl></tarnwickclient>")
                             .arg(fileUrl.toString())
                             .toUtf8());
    QUrl feedUrl = server.url();
    feedUrl.setPath(QStringLiteral("/updates/client/"));
    installer.clear();

    const QString target = config + QStringLiteral("/setup.exe");
    const QString curlOut = dir.filePath(QStringLiteral("curl.exe"));
    // Larger than any real time, so the first round always replaces it. The best round of each
    // side counts.
    double ours = 1e18;
    double baseline = 1e18;
    qint64 growthKiB = 0;
    bool complete = true;
    for (int round = 0; round < 3; ++round) {
        // Without the earlier installer, signature and settings, each round has to download again
        // instead of finding the work done.
        QFile::remove(target);
        QFile::remove(target + QStringLiteral(".sig"));
        QSettings(ConfigFile().configFile(), QSettings::IniFormat).clear();
        // The order matters: the peak is reset first, then the current size is taken as the base
        // that the later peak is compared with.
        resetPeak();
        const qint64 before = statusKiB("VmRSS");
        QElapsedTimer timer;
        timer.start();
        {
            NSISUpdater updater(feedUrl);
            updater.checkForUpdate();
            // The updater advances through the event loop. Any state other than these two ends the
            // wait, a failure included, so the result is checked after the loop.
            while (updater.downloadState() == TWUpdater::CheckingServer || updater.downloadState() == TWUpdater::Downloading)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            complete = complete && updater.downloadState() == TWUpdater::DownloadComplete;
        }
        ours = std::min(ours, double(timer.nsecsElapsed()) / 1e6);
        // Taken after the updater is gone, which loses nothing since VmHWM keeps the highest value
        // reached. The worst round counts here, not the best.
        growthKiB = std::max(growthKiB, statusKiB("VmHWM") - before);

        QFile::remove(curlOut);
        timer.restart();
        // run() blocks this thread without running its event loop, so the server has to answer
        // independently of it. The check only starts after a good fetch, and -f turns an HTTP
        // error into a failed one.
        const bool fetched = run("curl", {"-s", "-f", "-o", curlOut, fileUrl.toString()})
            && run("openssl", {"dgst", "-sha256", "-verify", pub, "-signature", sig, curlOut});
        baseline = std::min(baseline, double(timer.nsecsElapsed()) / 1e6);
        complete = complete && fetched;
    }
    const double ratio = ours / baseline;
    // An incomplete round prints OVER too, whatever the ratio.
    std::printf("bench_updater: download and verify 256 MiB: ours %.2f ms, baseline %.2f ms, ratio %.2f (limit 1.5) %s\n", ours, baseline,
        ratio, ratio <= 1.5 && complete ? "ok" : "OVER");
    // The limit works out to 268435456 / 1024 / 32 = 8192 KiB, and growth must stay below it. The
    // exit code depends only on whether all rounds completed.
    std::printf("bench_updater: peak resident growth: %lld KiB, limit %lld KiB (1/32 of the file) %s\n", growthKiB, size / 1024 / 32,
        growthKiB < size / 1024 / 32 ? "ok" : "OVER");
    Theme::setUpdaterPublicKeyForTests(std::nullopt);
    return complete ? 0 : 1;
}
