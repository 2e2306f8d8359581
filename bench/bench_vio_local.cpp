// Walks a tree of 100 000 files in 1 000 folders with the local directory
// reader and with a plain readdir+fstatat walk of the same tree.
#include "benchtree.h"
#include "benchwalk.h"
#include "trelm_vio_local.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    if (!tmp.isValid())
        return 1;
    const QString root = tmp.path() + QStringLiteral("/tree");
    for (int d = 0; d < BenchTree::folders; ++d) {
        const QString folder = root + QLatin1Char('/') + BenchTree::folderName(d);
        QDir().mkpath(folder);
        for (int f = 0; f < BenchTree::filesPerFolder; ++f) {
            const QByteArray p = QFile::encodeName(folder + QLatin1Char('/') + BenchTree::fileName(d, f));
            const int fd = ::open(p.constData(), O_CREAT | O_WRONLY, 0644);
            if (fd < 0)
                return 1;
            ::close(fd);
        }
    }
    const QByteArray rootBytes = QFile::encodeName(root);
    const long expected = BenchTree::folders * (BenchTree::filesPerFolder + 1);
    if (walkReader(root) != expected || BenchTree::walkPlain(rootBytes.constData()) != expected) {
        std::fprintf(stderr, "walks disagree on the tree\n");
        return 1;
    }

    // Interleaved rounds, best of each, so both see the same cache state; enough
    // of them that a busy machine does not decide the figure.
    double ours = 1e300, plain = 1e300;
    for (int round = 0; round < 15; ++round) {
        ours = std::min(ours, BenchTree::bestMs(1, [&] { walkReader(root); }));
        plain = std::min(plain, BenchTree::bestMs(1, [&] { BenchTree::walkPlain(rootBytes.constData()); }));
    }
    BenchTree::printFigure("vio_local walk vs readdir+fstatat", ours, plain, "ms");
    return 0;
}
