// Walks a tree of 100 000 files in 1 000 folders with the local directory
// reader and with a plain readdir+lstat walk of the same tree.
#include "benchtree.h"
#include "trelm_vio_local.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

long walkReader(const QString &dir)
{
    long count = 0;
    auto handle = trelm_vio_local_opendir(dir);
    if (!handle)
        return 0;
    while (auto entry = trelm_vio_local_readdir(handle, nullptr)) {
        ++count;
        if (entry->type == ItemTypeDirectory)
            count += walkReader(dir + QLatin1Char('/') + QString::fromUtf8(entry->path));
    }
    trelm_vio_local_closedir(handle);
    return count;
}

// The baseline; `withXattr` adds the one attribute read per entry that the
// reader needs for the hidden and offline bits.
long walkPlain(const char *path, bool withXattr)
{
    DIR *dir = ::opendir(path);
    if (!dir)
        return 0;
    long count = 0;
    char buf[4096];
    const size_t len = strlen(path);
    memcpy(buf, path, len);
    buf[len] = '/';
    while (struct dirent *e = ::readdir(dir)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        strcpy(buf + len + 1, e->d_name);
        struct stat st;
        if (::lstat(buf, &st) != 0)
            continue;
        if (withXattr) {
            char value[32];
            (void)::lgetxattr(buf, "user.veldora.attributes", value, sizeof(value));
        }
        ++count;
        if (S_ISDIR(st.st_mode))
            count += walkPlain(buf, withXattr);
    }
    ::closedir(dir);
    return count;
}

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
    if (walkReader(root) != expected || walkPlain(rootBytes.constData(), false) != expected) {
        std::fprintf(stderr, "walks disagree on the tree\n");
        return 1;
    }

    // Interleaved rounds, best of each, so both see the same cache state.
    double ours = 1e300, plain = 1e300, plainXattr = 1e300;
    for (int round = 0; round < 5; ++round) {
        ours = std::min(ours, BenchTree::bestMs(1, [&] { walkReader(root); }));
        plain = std::min(plain, BenchTree::bestMs(1, [&] { walkPlain(rootBytes.constData(), false); }));
        plainXattr = std::min(plainXattr, BenchTree::bestMs(1, [&] { walkPlain(rootBytes.constData(), true); }));
    }
    BenchTree::printFigure("vio_local walk vs readdir+lstat", ours, plain, "ms");
    BenchTree::printFigure("vio_local walk vs readdir+lstat+getxattr", ours, plainXattr, "ms");
    return 0;
}
