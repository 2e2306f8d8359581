// The debug archive of 200 MB of logs and 5 journals against QuaZip adding the same files in a bare loop
// with the same buffer size. Wall time, median of 3 rounds; the figure is the ratio, limit 1.2.
#include "benchhome.h"
#include "configfile.h"
#include "settings/debugarchive.h"
#include "logger.h"

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace TWC;

namespace {

constexpr double limitRatio = 1.2;
constexpr int logFiles = 20;
// In bytes: 10 << 20 is 10 485 760, and twenty such files make the 200 MB. The 64-bit type keeps
// the total below from being computed in int.
constexpr qint64 logFileSize = 10 << 20;

// Log-like lines: compressible, but not trivially.
bool writeLog(const QString &path, qint64 size, quint32 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A fixed seed gives the same text on each run of the program, and a different seed per file
    // keeps the files from being copies of each other.
    QRandomGenerator gen(seed);
    qint64 written = 0;
    // Whole lines are written, so a file can end up to one line longer than the size asked for.
    while (written < size) {
        const QByteArray line = "2026-12-28 08:00:00:" + QByteArray::number(gen.bounded(1000)) + " [ info quillmere.sync.engine ]: item "
            + QByteArray::number(gen.generate64(), 16) + " done in " + QByteArray::number(gen.bounded(100000)) + " ms\n";
        written += file.write(line);
    }
    return true;
}

double bareMs(const QStringList &files, const QString &out)
{
    QElapsedTimer timer;
    timer.start();
    QuaZip zip(out);
    zip.open(QuaZip::mdCreate);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (const QString &path : files) {
        QFile in(path);
        in.open(QIODevice::ReadOnly);
        QuaZipFile entry(&zip);
        entry.open(QIODevice::WriteOnly, QuaZipNewInfo(QFileInfo(path).fileName(), path));
        // read() gives 0 at the end of the file and -1 on an error, and both end the loop. The
        // last chunk is usually short, so n is written and not the buffer's size.
        for (qint64 n; (n = in.read(buffer.data(), buffer.size())) > 0;)
            entry.write(buffer.constData(), n);
        // QuaZip allows one open entry per archive for writing, so this one is closed before the
        // next is opened.
        entry.close();
    }
    // Inside the timed part, because closing writes the archive's central directory.
    zip.close();
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    const BenchHome home;
    QApplication app(argc, argv);
    ConfigFile::setConfDir(home.filePath(QStringLiteral("conf")));
    // Leaves an empty file behind: the temporary QFile closes at the end of the statement. The
    // bare loop has the file first in its list and needs it to exist.
    QFile(ConfigFile().configFile()).open(QIODevice::WriteOnly);

    QStringList files { ConfigFile().configFile() };
    const QString logDir = home.filePath(QStringLiteral("logs"));
    QDir().mkpath(logDir);
    for (int i = 0; i < logFiles; ++i) {
        const QString path = logDir + QStringLiteral("/veldora_%1.log").arg(i);
        if (!writeLog(path, logFileSize, quint32(i)))
            return 1;
    }
    // writeDebugArchive gets only the output path, so the log directory has to be made known here,
    // before the first round.
    Logger::instance()->setLogDir(logDir);
    // The five journals stand in as files of journal size beside the logs; the archive lists them like logs.
    for (int i = 0; i < 5; ++i) {
        const QString path = logDir + QStringLiteral("/.sync_%1.db").arg(i);
        // Seeds 100 to 104 stay clear of the logs' 0 to 19, so no journal repeats a log's text.
        if (!writeLog(path, 4 << 20, quint32(100 + i)))
            return 1;
    }
    for (const QFileInfo &info : QDir(logDir).entryInfoList(QDir::Files, QDir::Unsorted))
        files.append(info.absoluteFilePath());

    const QString out = home.filePath(QStringLiteral("out.zip"));
    QList<double> ratios;
    for (int round = 0; round < 3; ++round) {
        const double bare = bareMs(files, out);
        // Both sides write to the same path, so each output is removed before the next one is
        // made.
        QFile::remove(out);
        QElapsedTimer timer;
        timer.start();
        if (!writeDebugArchive(out))
            return 1;
        const double archive = timer.nsecsElapsed() / 1e6;
        QFile::remove(out);
        ratios.append(archive / bare);
        std::printf("round %d: debug archive %.0f ms, bare QuaZip loop %.0f ms, ratio %.3f\n", round + 1, archive, bare, ratios.last());
    }
    std::sort(ratios.begin(), ratios.end());
    // The middle of three sorted ratios. The index goes with the number of rounds: five rounds
    // would need 2.
    const double median = ratios.at(1);
    std::printf("debug archive / bare QuaZip (%d MB of logs, 5 journals): median ratio %.3f (limit %.1f) %s\n",
        int(logFiles * logFileSize >> 20), median, limitRatio, median <= limitRatio ? "ok" : "OVER");
    // 0 within the limit, with exactly 1.2 still passing, 2 over it; 1 is kept for a file or an
    // archive that could not be written.
    return median <= limitRatio ? 0 : 2;
}
