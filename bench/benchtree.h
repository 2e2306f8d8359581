#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The benchmark tree: 1 000 folders of 100 files each, with a mix of names
// that exclude lists care about.
namespace BenchTree {

constexpr int folders = 1000;
constexpr int filesPerFolder = 100;

inline QString folderName(int folder)
{
    return QStringLiteral("folder%1").arg(folder, 4, 10, QLatin1Char('0'));
}

inline QString fileName(int folder, int file)
{
    static const char *const suffixes[]
        = { ".txt", ".docx", ".jpg", ".pdf", ".tmp", ".odt", "~", ".swp", ".c", ".part" };
    return QStringLiteral("file%1-%2%3").arg(folder).arg(file).arg(QLatin1String(suffixes[(folder + file) % 10]));
}

// The fastest of `rounds` runs of f, in milliseconds.
template <typename F> double bestMs(int rounds, F f)
{
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

// A file of incompressible content, mebibytes long.
inline bool writeRandomFile(const QString &path, int mebibytes, quint32 seed)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    QRandomGenerator rng(seed);
    for (int i = 0; i < mebibytes; ++i) {
        rng.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        if (f.write(chunk) != chunk.size())
            return false;
    }
    return true;
}

// Writes a file of the tree with the given modification time, as an earlier sync left it.
inline bool writeTreeFile(const QString &path, const QByteArray &content, qint64 mtime)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    const struct timespec times[2] = { { mtime, 0 }, { mtime, 0 } };
    ::futimens(fd, times);
    ::close(fd);
    return ok;
}

// The raw local walk: readdir, and one fstatat per entry relative to the open
// folder, as the local directory reader makes them; subfolders opened by path.
// The number of entries below path.
inline long walkPlain(const char *path)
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
        struct stat st;
        if (::fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        ++count;
        if (S_ISDIR(st.st_mode)) {
            strcpy(buf + len + 1, e->d_name);
            count += walkPlain(buf);
        }
    }
    ::closedir(dir);
    return count;
}

// One line per figure: name, ours, baseline, ratio.
inline void printFigure(const char *name, double ours, double baseline, const char *unit)
{
    std::printf("%-40s %12.2f %s %12.2f %s %8.3f\n", name, ours, unit, baseline, unit, ours / baseline);
    std::fflush(stdout);
}

} // namespace BenchTree
