// Checksums of a 512 MiB file against the coreutils programs on the same file.
#include "benchtree.h"
#include "checksums.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QByteArray runTool(const QString &tool, const QString &path)
{
    QProcess p;
    p.start(tool, { path });
    p.waitForFinished(-1);
    return p.readAllStandardOutput().left(64).split(' ').value(0);
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("big.bin"));
    if (!BenchTree::writeRandomFile(path, 512, 7))
        return 1;
    runTool(QStringLiteral("cat"), path); // into the page cache

    const int rounds = 3;
    struct Case
    {
        const char *name;
        QByteArray type;
        const char *tool;
    };
    double sha1Tool = 0;
    for (const Case &c : { Case { "SHA1 vs sha1sum", "SHA1", "sha1sum" }, Case { "SHA256 vs sha256sum", "SHA256", "sha256sum" },
             Case { "MD5 vs md5sum", "MD5", "md5sum" } }) {
        QByteArray ours, theirs;
        const double oursMs = BenchTree::bestMs(rounds, [&] { ours = TWC::ComputeChecksum::computeNow(path, c.type); });
        const double toolMs = BenchTree::bestMs(rounds, [&] { theirs = runTool(QString::fromLatin1(c.tool), path); });
        if (ours != theirs) {
            std::fprintf(stderr, "%s: checksums differ\n", c.name);
            return 1;
        }
        if (c.type == "SHA1")
            sha1Tool = toolMs;
        BenchTree::printFigure(c.name, oursMs, toolMs, "ms");
    }
    const double adler = BenchTree::bestMs(rounds, [&] { TWC::ComputeChecksum::computeNow(path, "Adler32"); });
    BenchTree::printFigure("Adler32 vs sha1sum", adler, sha1Tool, "ms");
    return 0;
}
