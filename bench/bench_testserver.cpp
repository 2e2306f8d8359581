// The test server as a peer, driven by curl: request cost on a 100 000-file tree
// against a one-file tree, a 10 000-entry listing, listings in flight against in a
// row, and 1 GiB bodies against curl's own file:// copy of the same file.
//
// The trees live in VELDORA_BENCH_DIR (default /dev/shm where it exists).
#include "benchtree.h"
#include "testserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

using namespace TWC;

namespace {

// The large tree holds 10 000 + 90 * 1000 = 100 000 files, the count that the printed figure names
// state. Change these numbers and the labels have to follow.
constexpr int bigFolderEntries = 10000;
constexpr int treeFolders = 90;
constexpr int filesPerTreeFolder = 1000;
constexpr int requestsPerRun = 300;
constexpr int bodyMebibytes = 1024;

// Twelve properties requested by name from three namespaces. The cost of a listing depends on this
// set, so figures taken with a different set cannot be compared.
const QByteArray propfindBody = "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\" xmlns:tw=\"http://tarnwick.org/ns\" "
                                "xmlns:qm=\"http://quillmere.org/ns\"><d:prop><d:resourcetype/><d:getlastmodified/>"
                                "<d:getcontentlength/><d:getetag/><tw:id/><tw:fileid/><tw:permissions/><tw:size/>"
                                "<tw:checksums/><tw:share-types/><qm:is-encrypted/><qm:is-mount-root/></d:prop></d:propfind>";

// Set once at the start of main, before any helper runs; runCurl and transferMs both start this
// path.
QString curl;
QString bodyFile; // the PROPFIND body, for curl's --data-binary @file

struct Run
{
    bool ok = false;
    // In transfer order. A line that is not a single number converts to 0, as the two-field lines
    // of the discovery run do, where only ok matters.
    QList<double> values; // one line of -w output per transfer
    double wallMs = 0;
};

// Runs one curl process to its end, with no timeout. ok reflects curl's exit code alone: without
// -f an HTTP error status leaves it at 0, so callers that care about the status use transferMs.
// The wall time includes starting and ending the process.
Run runCurl(const QStringList &arguments)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(curl, QStringList{QStringLiteral("-s"), QStringLiteral("-u"), QStringLiteral("alice:pw")} + arguments);
    Run run;
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        std::fprintf(stderr, "curl failed: %s\n", process.readAllStandardError().constData());
        return run;
    }
    run.wallMs = timer.nsecsElapsed() / 1e6;
    // The output ends in a newline, so the split leaves an empty last piece that must not become a
    // value of 0.
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        if (!line.trimmed().isEmpty())
            run.values.append(line.toDouble());
    }
    run.ok = true;
    return run;
}

// Takes a copy because it sorts. With an even count it returns the upper of the two middle values:
// for 300 values that is index 150, the 151st smallest.
double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// User plus system time of this whole process. The servers live in it and answer while the main
// thread is blocked waiting for curl, so their work is counted; curl is a child process and is
// not. Only differences between two readings mean anything.
double serverCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Seconds and microseconds both become milliseconds: 1 s and 500 000 us give 1000 + 500 =
    // 1500.
    return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
}

// Milliseconds of each transfer of one curl run (kept-alive connection); empty when one answered otherwise.
QList<double> transferMs(const QStringList &arguments, int expectedStatus)
{
    QProcess process;
    process.start(curl, QStringList{QStringLiteral("-s"), QStringLiteral("-u"), QStringLiteral("alice:pw")} + arguments);
    process.waitForFinished(-1);
    QList<double> times;
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        // A line such as "200 0.000412" gives two fields. The empty piece after the last newline
        // gives one and is skipped.
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 2)
            continue;
        // One unexpected status discards the whole run, since an error answer would be timed as if
        // it were the real work. Callers notice it by the size of the list.
        if (fields[0].toInt() != expectedStatus) {
            std::fprintf(stderr, "a request answered %s, not %d\n", fields[0].constData(), expectedStatus);
            return {};
        }
        // curl reports seconds: 0.000412 becomes 0.412 ms.
        times.append(fields[1].toDouble() * 1e3);
    }
    return times;
}

// The doubled backslash hands curl a literal \n, which curl itself turns into a line break after
// each transfer.
const QString timing = QStringLiteral("%{http_code} %{time_total}\\n");

// Median milliseconds of one request repeated on one connection.
double requestMs(const QUrl &url, int expectedStatus)
{
    QStringList arguments{QStringLiteral("-w"), timing};
    // curl pairs each -o with one URL, so the option is repeated for every request. A URL without
    // its own would send its body to standard output, among the timing lines.
    for (int i = 0; i < requestsPerRun; ++i)
        arguments << QStringLiteral("-o") << QStringLiteral("/dev/null") << url.toString(QUrl::FullyEncoded);
    const QList<double> times = transferMs(arguments, expectedStatus);
    // A median over fewer transfers than asked for would hide a failure, so anything but a full
    // set gives -1.
    return times.size() == requestsPerRun ? median(times) : -1;
}

// Options for `count` listings of the same folder, each a folder with its direct children. With a
// count of 0 only the options remain, and the caller appends its own -o and URL pairs.
QStringList propfindArguments(const QUrl &url, int count)
{
    QStringList arguments{QStringLiteral("-X"), QStringLiteral("PROPFIND"), QStringLiteral("-H"), QStringLiteral("Depth: 1"),
        QStringLiteral("-H"), QStringLiteral("Content-Type: application/xml"), QStringLiteral("--data-binary"),
        QLatin1Char('@') + bodyFile, QStringLiteral("-w"), timing};
    for (int i = 0; i < count; ++i)
        arguments << QStringLiteral("-o") << QStringLiteral("/dev/null") << url.toString(QUrl::FullyEncoded);
    return arguments;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

bool makeBigTree(TestServer &server)
{
    const QString big = server.localPath(QStringLiteral("alice/big"));
    if (!QDir().mkpath(big))
        return false;
    // Zero-padded names, "file 00000.txt" to "file 09999.txt". The space has to be escaped
    // wherever such a name appears in a URL.
    for (int i = 0; i < bigFolderEntries; ++i) {
        if (!writeFile(big + QStringLiteral("/file %1.txt").arg(i, 5, 10, QLatin1Char('0')), QByteArray::number(i)))
            return false;
    }
    // Folders d00 to d89 with f0000.txt to f0999.txt in each. The GET target in main,
    // tree/d45/f0500.txt, has to stay within these ranges; its content is 45 * 500 = "22500".
    for (int folder = 0; folder < treeFolders; ++folder) {
        const QString dir = server.localPath(QStringLiteral("alice/tree/d%1").arg(folder, 2, 10, QLatin1Char('0')));
        if (!QDir().mkpath(dir))
            return false;
        for (int i = 0; i < filesPerTreeFolder; ++i) {
            if (!writeFile(dir + QStringLiteral("/f%1.txt").arg(i, 4, 10, QLatin1Char('0')), QByteArray::number(folder * i)))
                return false;
        }
    }
    return true;
}

// The path is joined without a separator, so callers pass it with no leading slash and rely on the
// user's URL ending in one. An empty path gives the user's root.
QUrl davUrl(const TestServer &server, const QString &path)
{
    QUrl url = server.davUrl(QStringLiteral("alice"));
    url.setPath(url.path() + path);
    return url;
}

// MB/s of one curl transfer, as curl reports it.
double transferRate(const QStringList &arguments, const char *speedVariable)
{
    // "speed_upload" becomes the format "%{speed_upload}\n". curl reports bytes per second, so
    // dividing by 1e6 gives decimal megabytes, not MiB.
    const Run run = runCurl(arguments + QStringList{QStringLiteral("-w"), QStringLiteral("%{") + QLatin1String(speedVariable) + QStringLiteral("}\\n")});
    return run.ok && !run.values.isEmpty() ? run.values.first() / 1e6 : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty()) {
        std::fprintf(stderr, "curl is not installed\n");
        return 1;
    }
    const QString base = qEnvironmentVariable("VELDORA_BENCH_DIR", QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath());
    // Declared before the servers, so it is destroyed after them: the folder is removed only when
    // neither server object uses it any more.
    QTemporaryDir dir(base + QStringLiteral("/bench_testserver-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a folder in %s\n", qPrintable(base));
        return 1;
    }
    // The body has to be on disk before the first PROPFIND, because curl reads it through the
    // @file argument.
    bodyFile = dir.filePath(QStringLiteral("propfind.xml"));
    writeFile(bodyFile, propfindBody);

    TestServer small(dir.filePath(QStringLiteral("small")));
    TestServer large(dir.filePath(QStringLiteral("large")));
    for (TestServer *server : {&small, &large}) {
        server->addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        if (!server->start()) {
            std::fprintf(stderr, "the test server did not start\n");
            return 1;
        }
    }
    // The same path exists on both servers, so the two requests differ in the size of the tree
    // behind them and not in depth or name.
    const QString target = QStringLiteral("tree/d45/f0500.txt");
    QDir().mkpath(small.localPath(QStringLiteral("alice/tree/d45")));
    writeFile(small.localPath(QStringLiteral("alice/") + target), "small");

    QElapsedTimer timer;
    timer.start();
    if (!makeBigTree(large)) {
        std::fprintf(stderr, "cannot write the tree\n");
        return 1;
    }
    std::printf("wrote %d files in %.1f s\n", bigFolderEntries + treeFolders * filesPerTreeFolder, timer.nsecsElapsed() / 1e9);
    // The server learns the tree as a client's discovery walks it: one listing per folder.
    timer.restart();
    // The root, big, tree and the 90 subfolders: 93 listings.
    QStringList folders{QString(), QStringLiteral("big"), QStringLiteral("tree")};
    for (int folder = 0; folder < treeFolders; ++folder)
        folders << QStringLiteral("tree/d%1").arg(folder, 2, 10, QLatin1Char('0'));
    // The empty URL is never used, as the count is 0.
    QStringList discovery = propfindArguments(QUrl(), 0);
    for (const QString &folder : std::as_const(folders))
        discovery << QStringLiteral("-o") << QStringLiteral("/dev/null") << davUrl(large, folder).toString(QUrl::FullyEncoded);
    // Done before any figure is taken, so that the import is not charged to the first measured
    // request.
    if (!runCurl(discovery).ok)
        return 1;
    std::printf("first listing of all %lld folders (import): %.1f s\n", static_cast<long long>(folders.size()), timer.nsecsElapsed() / 1e9);
    std::printf("%-40s %12s    %12s    %8s\n", "figure", "ours", "baseline", "ratio");

    // Request cost independent of the tree's size.
    for (const bool found : {true, false}) {
        const QString path = found ? target : QStringLiteral("tree/d45/missing.txt");
        const int status = found ? 200 : 404;
        // The start value is above any real time. A failed run returns -1, which wins every later
        // minimum and is caught after the rounds.
        double oneFile = 1e300, hundredK = 1e300;
        for (int round = 0; round < 3; ++round) { // interleaved: load on the machine hits both alike
            oneFile = std::min(oneFile, requestMs(davUrl(small, path), status));
            hundredK = std::min(hundredK, requestMs(davUrl(large, path), status));
        }
        if (oneFile < 0 || hundredK < 0)
            return 1;
        BenchTree::printFigure(found ? "GET small file: 100k tree / 1 (<=1.5)" : "404: 100k tree / 1-file tree (<=1.5)", hundredK, oneFile, "ms");
    }

    // A 10 000-entry listing; server CPU alongside curl's time.
    const QUrl bigUrl = davUrl(large, QStringLiteral("big"));
    const double cpuBefore = serverCpuMs();
    // 207 is Multi-Status, the regular answer to a PROPFIND.
    const QList<double> listingMs = transferMs(propfindArguments(bigUrl, 5), 207);
    // Covers all five listings, while the time printed beside it is the fastest single one.
    const double cpuPerListing = (serverCpuMs() - cpuBefore) / 5;
    if (listingMs.size() != 5)
        return 1;
    // The size check above guarantees that there is an element to point to.
    const double fastest = *std::min_element(listingMs.begin(), listingMs.end());
    std::printf("%-40s %12.2f ms (server CPU %.2f ms; target <= 300 ms)\n", "PROPFIND depth 1, 10 000 entries", fastest, cpuPerListing);

    // Six listings in flight against six in a row.
    double inRow = 1e300, inFlight = 1e300, inFlightCpu = 0;
    for (int round = 0; round < 3; ++round) {
        inRow = std::min(inRow, runCurl(propfindArguments(bigUrl, 6)).wallMs);
        const double cpu = serverCpuMs();
        // With --parallel-immediate curl opens further connections at once instead of waiting to
        // see whether it can share one. The maximum of 6 lets all listings run together.
        const double wall = runCurl(QStringList{QStringLiteral("-Z"), QStringLiteral("--parallel-immediate"),
                                        QStringLiteral("--parallel-max"), QStringLiteral("6")}
                                        + propfindArguments(bigUrl, 6))
                                .wallMs;
        // The CPU time is kept from the same round as the best wall time; mixing rounds would make
        // the quotient below meaningless.
        if (wall < inFlight) {
            inFlight = wall;
            inFlightCpu = serverCpuMs() - cpu;
        }
    }
    // The row in sequence goes first, so the ratio is the speed-up: 600 ms against 200 ms gives 3.
    BenchTree::printFigure("6 listings: in a row / in flight (>=3)", inRow, inFlight, "ms");
    // The cores the server got in flight: below 6 where the machine has no more to give.
    std::printf("%-40s %12.2f cores\n", "  server threads busy in flight", inFlightCpu / inFlight);

    // 1 GiB bodies, against curl copying the same file through file://.
    const QString source = dir.filePath(QStringLiteral("body.bin"));
    if (!BenchTree::writeRandomFile(source, bodyMebibytes, 14))
        return 1;
    const QString copy = dir.filePath(QStringLiteral("copy.bin"));
    const QUrl bodyUrl = davUrl(large, QStringLiteral("body.bin"));
    double putRate = 0, putBaseline = 0, getRate = 0, getBaseline = 0;
    // The order within a round matters: the PUT creates the file that the GET reads back. The best
    // rate of the two rounds counts, for either side.
    for (int round = 0; round < 2; ++round) {
        // The answer's body goes to /dev/null so that standard output holds nothing but the speed.
        putRate = std::max(putRate, transferRate({QStringLiteral("-T"), source, QStringLiteral("-o"), QStringLiteral("/dev/null"), bodyUrl.toString()}, "speed_upload"));
        putBaseline = std::max(putBaseline, transferRate({QStringLiteral("-T"), source, QUrl::fromLocalFile(copy).toString()}, "speed_upload"));
        // Each baseline round then creates its target anew, and the 1 GiB is free again before the
        // downloads.
        QFile::remove(copy);
        getRate = std::max(getRate, transferRate({QStringLiteral("-o"), QStringLiteral("/dev/null"), bodyUrl.toString()}, "speed_download"));
        getBaseline = std::max(getBaseline, transferRate({QStringLiteral("-o"), QStringLiteral("/dev/null"), QUrl::fromLocalFile(source).toString()}, "speed_download"));
    }
    QFile::remove(source);
    QFile::remove(large.localPath(QStringLiteral("alice/body.bin")));
    BenchTree::printFigure("PUT 1 GiB (>=300 MB/s) / curl file://", putRate, putBaseline, "MB/s");
    BenchTree::printFigure("GET 1 GiB (>=1000 MB/s) / curl file://", getRate, getBaseline, "MB/s");
    return 0;
}
