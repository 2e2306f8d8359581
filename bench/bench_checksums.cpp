// Checksums of a 512 MiB file against the coreutils programs and against
// `openssl dgst` on the same file; the latter is the ceiling of the library
// that computes our digests.
#include "benchtree.h"
#include "checksums.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

// The digest a program prints first on its output line ("<hex> <name>").
QByteArray runTool(const QString &tool, const QStringList &args)
{
    QProcess p;
    p.start(tool, args);
    p.waitForFinished(-1);
    return p.readAllStandardOutput().left(128).split(' ').value(0);
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("big.bin"));
    if (!BenchTree::writeRandomFile(path, 512, 7))
        return 1;
    runTool(QStringLiteral("cat"), { path }); // into the page cache

    const int rounds = 3;
    struct Case
    {
        QByteArray type;
        const char *coreutils; // null where coreutils has no program
        const char *openssl;
    };
    double sha1Tool = 0;
    for (const Case &c : { Case { "SHA1", "sha1sum", "-sha1" }, Case { "SHA256", "sha256sum", "-sha256" },
             Case { "MD5", "md5sum", "-md5" }, Case { "SHA3-256", nullptr, "-sha3-256" } }) {
        QByteArray ours;
        const double oursMs = BenchTree::bestMs(rounds, [&] { ours = TWC::ComputeChecksum::computeNow(path, c.type); });
        const auto compare = [&](const char *baseline, const QString &tool, const QStringList &args) {
            QByteArray theirs;
            const double toolMs = BenchTree::bestMs(rounds, [&] { theirs = runTool(tool, args); });
            if (ours != theirs) {
                std::fprintf(stderr, "%s: checksums differ from %s\n", c.type.constData(), baseline);
                std::exit(1);
            }
            BenchTree::printFigure(qPrintable(QStringLiteral("%1 vs %2").arg(QString::fromLatin1(c.type), QLatin1String(baseline))),
                oursMs, toolMs, "ms");
            return toolMs;
        };
        if (c.coreutils) {
            const double toolMs = compare(c.coreutils, QString::fromLatin1(c.coreutils), { path });
            if (c.type == "SHA1")
                sha1Tool = toolMs;
        }
        compare(qPrintable(QStringLiteral("openssl dgst %1").arg(QLatin1String(c.openssl))), QStringLiteral("openssl"),
            { QStringLiteral("dgst"), QString::fromLatin1(c.openssl), QStringLiteral("-r"), path });
    }
    const double adler = BenchTree::bestMs(rounds, [&] { TWC::ComputeChecksum::computeNow(path, "Adler32"); });
    BenchTree::printFigure("Adler32 vs sha1sum", adler, sha1Tool, "ms");
    return 0;
}
