// 1 000 000 messages from four threads through the logger (formatting, file
// writes, rotation every 50 000 messages with gzip), against fwrite of the
// same formatted lines. Afterwards every line is looked up in the plain and
// compressed files: none may be lost or duplicated.
#include "logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

Q_LOGGING_CATEGORY(lcBench, "quillmere.bench.logger", QtInfoMsg)

namespace {
constexpr int threadCount = 4;
constexpr int perThread = 250000;

// Returns the whole content of a log file, unpacked if its name ends in ".gz". A file that cannot
// be opened gives an empty array, so its messages turn up as lost in the count.
QByteArray readLog(const QString &path)
{
    if (!path.endsWith(QLatin1String(".gz"))) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QByteArray out;
    gzFile gz = gzopen(QFile::encodeName(path).constData(), "rb");
    if (!gz)
        return out;
    char buf[1 << 16];
    int n = 0;
    // gzread returns the number of unpacked bytes, 0 at the end and a negative value on an error;
    // the last two both end the loop.
    while ((n = gzread(gz, buf, sizeof(buf))) > 0)
        out.append(buf, n);
    gzclose(gz);
    return out;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString logDir = tmp.filePath(QStringLiteral("logs"));

    // Baseline: the lines the logger would write, formatted beforehand, then fwrite.
    auto *logger = TWC::Logger::instance();
    // Carries the category the worker threads log with, so that a message pattern showing the
    // category formats these lines in the same way.
    const QMessageLogContext ctx(__FILE__, __LINE__, Q_FUNC_INFO, lcBench().categoryName());
    std::vector<QByteArray> lines;
    lines.reserve(threadCount * perThread);
    QElapsedTimer formatTimer;
    formatTimer.start();
    for (int t = 0; t < threadCount; ++t) {
        for (int i = 0; i < perThread; ++i)
            lines.push_back(qFormatLogMessage(QtInfoMsg, ctx, QStringLiteral("t%1 n%2").arg(t).arg(i)).toUtf8() + '\n');
    }
    // Kept apart from the write time: the logger formats and writes, so the second ratio adds this
    // to the fwrite figure.
    const qint64 formatNs = formatTimer.nsecsElapsed();
    QElapsedTimer timer;
    FILE *out = std::fopen(QFile::encodeName(tmp.filePath(QStringLiteral("baseline.log"))).constData(), "w");
    timer.start();
    for (const auto &line : lines)
        std::fwrite(line.constData(), 1, size_t(line.size()), out);
    // Closing is inside the timed span because it writes out what stdio still holds in its buffer.
    std::fclose(out);
    const qint64 fwriteNs = timer.nsecsElapsed();
    lines.clear();

    logger->setLogDir(logDir);
    logger->enterNextLogFile(QStringLiteral("quillmere.log"), TWC::Logger::LogType::Log);
    timer.restart();
    // The longest wait of a single message: a rotation must not make a line wait for gzip.
    std::vector<qint64> longestNs(threadCount, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        // The thread number is captured by value, as the loop variable moves on while the thread
        // runs. Each thread writes only its own element of longestNs and the vector is not
        // resized, so no lock is needed.
        threads.emplace_back([t, &longestNs] {
            QElapsedTimer one;
            for (int i = 0; i < perThread; ++i) {
                one.start();
                qCInfo(lcBench, "t%d n%d", t, i);
                longestNs[size_t(t)] = std::max(longestNs[size_t(t)], one.nsecsElapsed());
            }
        });
    }
    for (auto &th : threads)
        th.join();
    // Read once all threads have logged their last message, but before waiting for compression, so
    // gzip work still pending then is not counted.
    const qint64 loggerNs = timer.nsecsElapsed();
    logger->setLogFile(QString());
    logger->setLogDir(QString());
    logger->waitForCompression();

    // Every message exactly once across the rotated files.
    const QStringList files = QDir(logDir).entryList(QDir::Files, QDir::Name);
    // One counter per message, indexed by thread and then by message number; 0 after the scan
    // means lost.
    std::vector<std::vector<unsigned char>> seen(threadCount, std::vector<unsigned char>(perThread, 0));
    // Anchored at the line's end and preceded by a tab, so other lines in the log are skipped. The
    // thread number is a single digit, which limits threadCount to ten.
    const QRegularExpression rx(QStringLiteral("\tt(\\d) n(\\d+)$"));
    qint64 total = 0;
    int compressed = 0;
    for (const auto &name : files) {
        compressed += name.endsWith(QLatin1String(".gz")) ? 1 : 0;
        const QByteArray content = readLog(QDir(logDir).filePath(name));
        for (const auto &line : content.split('\n')) {
            const auto m = rx.match(QString::fromUtf8(line));
            if (!m.hasMatch())
                continue;
            auto &slot = seen[size_t(m.captured(1).toInt())][size_t(m.captured(2).toInt())];
            // Stops at 255 instead of wrapping to 0, which would make a message repeated 256 times
            // look lost.
            slot = slot < 255 ? slot + 1 : slot;
            ++total;
        }
    }
    qint64 lost = 0;
    qint64 duplicated = 0;
    for (const auto &perT : seen) {
        for (unsigned char c : perT) {
            lost += c == 0 ? 1 : 0;
            // The first copy is the expected one: a counter of 3 adds two duplicates.
            duplicated += c > 1 ? c - 1 : 0;
        }
    }

    std::printf("fwrite of %d preformatted lines: %.3f s\n", threadCount * perThread, fwriteNs / 1e9);
    std::printf("formatting alone (one thread, untimed in the baseline): %.3f s\n", formatNs / 1e9);
    std::printf("logger, %d threads x %d messages: %.3f s\n", threadCount, perThread, loggerNs / 1e9);
    std::printf("ratio logger/fwrite: %.2f\n", double(loggerNs) / double(fwriteNs));
    std::printf("ratio logger/(formatting + fwrite): %.2f\n", double(loggerNs) / double(formatNs + fwriteNs));
    std::printf("longest single message: %.3f ms\n", *std::max_element(longestNs.cbegin(), longestNs.cend()) / 1e6);
    // The number of rotations is taken from the number of ".gz" files found.
    std::printf("rotations: %d (files %lld, compressed %d)\n", compressed, qlonglong(files.size()), compressed);
    std::printf("lines found: %lld, lost: %lld, duplicated: %lld\n", qlonglong(total), qlonglong(lost), qlonglong(duplicated));
    // Only correctness decides the exit status; the times are printed without a limit.
    return lost == 0 && duplicated == 0 ? 0 : 1;
}
