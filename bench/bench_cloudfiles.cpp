// The Cloud Files sync root served through FUSE, against the same work
// without the mount, in the same run:
// - local discovery (the local directory reader) of the 100 000-file tree with
//   every file a hydrated placeholder, with the root mounted and without it,
//   and another program's walk (opendir, readdir, fstatat) through the mount;
// - reading a hydrated 1 GiB file through the mount and from the covered folder;
// - hydrating a 100 MiB placeholder from the test server when `cat` reads it
//   through the mount, against curl downloading the same file; the provider
//   streams the body into CfExecute as it arrives.
//
// Files live in VELDORA_BENCH_DIR (default /dev/shm where it exists). The
// server runs in a child process (this program with --serve).
#include "benchtransfer.h"
#include "benchtree.h"
#include "platform/cloudfiles/cfapi.h"
#include "platform/cloudfiles/cftestcontrol.h"
#include "platform/registry.h"
#include "testserver.h"
#include "benchwalk.h"
#include "trelm_vio_local.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace TWC;
using namespace TWC::Platform;
using namespace TWC::Platform::CloudFiles;

namespace {

constexpr int hydrationMiB = 100;
constexpr int readMiB = 1024;
int serverPort = 0;
const QByteArray downloadPath = "/remote.php/dav/files/alice/big.bin";

int serve(const QString &root)
{
    TestServer server(root);
    server.addUser(QStringLiteral("alice"), QStringLiteral("pw"));
    if (!server.start()
        || !BenchTree::writeRandomFile(server.localPath(QStringLiteral("alice/big.bin")), hydrationMiB, 7))
        return 1;
    server.etag(QStringLiteral("alice/big.bin"));
    std::printf("%d\n", server.port());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) { }
    return 0;
}

void sendPiece(const CF_CALLBACK_INFO *info, const char *data, qint64 offset, qint64 length)
{
    CF_OPERATION_INFO op;
    op.ConnectionKey = info->ConnectionKey;
    op.TransferKey = info->TransferKey;
    CF_OPERATION_PARAMETERS params;
    params.TransferData.Buffer = data;
    params.TransferData.Offset = offset;
    params.TransferData.Length = length;
    if (FAILED(CfExecute(&op, &params)))
        std::fprintf(stderr, "a piece of the hydration was refused\n");
}

// The body, received into a few aligned buffers of its own while the
// callback's thread hands the full ones to CfExecute, as the plug-in gets it
// from its download job.
class Pieces {
public:
    static constexpr size_t size = 1 << 20;

    Pieces()
    {
        for (int i = 0; i < 4; ++i)
            _free.push_back(static_cast<char *>(std::aligned_alloc(4096, size)));
    }
    ~Pieces()
    {
        for (char *b : _free)
            std::free(b);
    }
    char *takeFree()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [&] { return !_free.empty(); });
        char *b = _free.back();
        _free.pop_back();
        return b;
    }
    void giveBack(char *b)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _free.push_back(b);
        _changed.notify_all();
    }
    // A piece of `length` bytes, or the end (a null piece).
    void pushFull(char *b, size_t length)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _full.push_back({ b, length });
        _changed.notify_all();
    }
    std::pair<char *, size_t> takeFull()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [&] { return !_full.empty(); });
        const auto piece = _full.front();
        _full.pop_front();
        return piece;
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<char *> _free;
    std::deque<std::pair<char *, size_t>> _full;
};

// The response header of a GET on `s`: the body's length, or -1. What came of
// the body with it is at the start of `buffer` (`*filled` bytes).
qint64 readHeader(int s, char *buffer, size_t capacity, size_t *filled)
{
    *filled = 0;
    for (;;) {
        const ssize_t n = ::recv(s, buffer + *filled, capacity - *filled, 0);
        if (n <= 0)
            return -1;
        *filled += size_t(n);
        const QByteArray head = QByteArray::fromRawData(buffer, int(*filled));
        const int end = head.indexOf("\r\n\r\n");
        if (end < 0)
            continue;
        const int at = head.toLower().indexOf("\r\ncontent-length:");
        if (!head.startsWith("HTTP/1.1 200") || at < 0 || at > end)
            return -1;
        *filled -= size_t(end + 4);
        std::memmove(buffer, buffer + end + 4, *filled);
        return head.mid(at + 17, head.indexOf('\r', at + 2) - at - 17).trimmed().toLongLong();
    }
}

// Streams the body from the server into the placeholder in aligned pieces of
// 1 MiB (the last one may be shorter) as they arrive.
void fetchFromServer(const CF_CALLBACK_INFO *info, const CF_CALLBACK_PARAMETERS *)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(serverPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const QByteArray request = "GET " + downloadPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic "
        + QByteArray("alice:pw").toBase64() + "\r\nConnection: close\r\n\r\n";
    if (s < 0 || ::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::send(s, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size()) {
        std::fprintf(stderr, "the provider cannot reach the server\n");
        if (s >= 0)
            ::close(s);
        return;
    }
    Pieces pieces;
    char *first = pieces.takeFree();
    size_t filled = 0;
    const qint64 length = readHeader(s, first, Pieces::size, &filled);
    qint64 received = qint64(filled);
    std::thread receiver([&] {
        char *b = first;
        while (b) {
            while (filled < Pieces::size && received < length) {
                const ssize_t n = ::recv(s, b + filled, Pieces::size - filled, 0);
                if (n <= 0)
                    break;
                filled += size_t(n);
                received += n;
            }
            const bool last = filled < Pieces::size || received >= length;
            pieces.pushFull(b, filled);
            filled = 0;
            b = last ? nullptr : pieces.takeFree();
        }
        pieces.pushFull(nullptr, 0);
    });
    qint64 offset = 0;
    for (auto piece = pieces.takeFull(); piece.first; piece = pieces.takeFull()) {
        if (piece.second > 0 && length >= 0)
            sendPiece(info, piece.first, offset, qint64(piece.second));
        offset += qint64(piece.second);
        pieces.giveBack(piece.first);
    }
    receiver.join();
    ::close(s);
    if (length < 0 || offset != length)
        std::fprintf(stderr, "the provider got no whole body\n");
}

const CF_CALLBACK_REGISTRATION callbacks[] = {
    { CF_CALLBACK_TYPE_FETCH_DATA, fetchFromServer },
    { CF_CALLBACK_TYPE_NONE, nullptr },
};

bool registerRoot(const QString &root)
{
    CF_SYNC_REGISTRATION registration;
    registration.ProviderName = QStringLiteral("Veldora");
    CF_SYNC_POLICIES policies;
    return SUCCEEDED(CfRegisterSyncRoot(root, &registration, &policies, CF_REGISTER_FLAG_UPDATE));
}

CF_CONNECTION_KEY connectRoot(const QString &root)
{
    CF_CONNECTION_KEY key = 0;
    const DWORD flags = CF_CONNECT_FLAG_REQUIRE_PROCESS_INFO | CF_CONNECT_FLAG_REQUIRE_FULL_FILE_PATH
        | CF_CONNECT_FLAG_BLOCK_SELF_IMPLICIT_HYDRATION;
    if (FAILED(CfConnectSyncRoot(root, callbacks, nullptr, flags, &key)) || !TestControl::isMounted(key))
        return 0;
    return key;
}

double readAllMs(const QByteArray &path)
{
    return BenchTree::bestMs(1, [&] {
        const int fd = ::open(path.constData(), O_RDONLY);
        static char buffer[1 << 20];
        while (::read(fd, buffer, sizeof buffer) > 0) { }
        ::close(fd);
    });
}

double processMs(const QString &program, const QStringList &arguments)
{
    QProcess p;
    QElapsedTimer timer;
    timer.start();
    p.start(program, arguments);
    const bool ok = p.waitForFinished(-1) && p.exitCode() == 0;
    return ok ? timer.nsecsElapsed() / 1e6 : 1e300;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QLoggingCategory::setFilterRules(QStringLiteral("quillmere.*=false"));
    if (argc == 3 && qstrcmp(argv[1], "--serve") == 0)
        return serve(QString::fromLocal8Bit(argv[2]));
    QString why;
    if (!TestControl::fuseUsable(&why)) {
        std::fprintf(stderr, "FUSE cannot be used here: %s\n", qPrintable(why));
        return 1;
    }
    const QString base = qEnvironmentVariable(
        "VELDORA_BENCH_DIR", QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath());
    QTemporaryDir dir(base + QStringLiteral("/bench_cloudfiles-XXXXXX"));
    if (!dir.isValid())
        return 1;
    Registry::setRoot(Registry::Hive::CurrentUser, dir.filePath(QStringLiteral("registry")));
    const QString root = dir.filePath(QStringLiteral("root"));
    QDir().mkpath(root);
    if (!registerRoot(root))
        return 1;

    // The tree, every file a hydrated placeholder in sync.
    for (int d = 0; d < BenchTree::folders; ++d) {
        const QString folder = root + QLatin1Char('/') + BenchTree::folderName(d);
        QDir().mkpath(folder);
        for (int f = 0; f < BenchTree::filesPerFolder; ++f) {
            const QString p = folder + QLatin1Char('/') + BenchTree::fileName(d, f);
            const int fd = ::open(QFile::encodeName(p).constData(), O_CREAT | O_WRONLY, 0644);
            ::close(fd);
            HANDLE h = nullptr;
            if (FAILED(CfOpenFileWithOplock(p, 0, &h))
                || FAILED(CfConvertToPlaceholder(h, "id", 2, CF_CONVERT_FLAG_MARK_IN_SYNC, nullptr, nullptr)))
                return 1;
            CfCloseHandle(h);
        }
    }
    const long expected = BenchTree::folders * (BenchTree::filesPerFolder + 1);
    const QByteArray rootPath = QFile::encodeName(root);
    double mounted = 1e300, plain = 1e300, otherMounted = 1e300, otherPlain = 1e300;
    for (int round = 0; round < 5; ++round) {
        // As many walks each way.
        for (int i = 0; i < 2; ++i) {
            plain = std::min(plain, BenchTree::bestMs(1, [&] {
                if (walkReader(root) != expected)
                    std::fprintf(stderr, "the walk without the mount disagrees\n");
            }));
            otherPlain
                = std::min(otherPlain, BenchTree::bestMs(1, [&] { BenchTree::walkPlain(rootPath.constData()); }));
        }
        const CF_CONNECTION_KEY key = connectRoot(root);
        if (!key)
            return 1;
        // The first walk after connecting, then a second one.
        for (int i = 0; i < 2; ++i) {
            mounted = std::min(mounted, BenchTree::bestMs(1, [&] {
                if (walkReader(root) != expected)
                    std::fprintf(stderr, "the walk through the mount disagrees\n");
            }));
            otherMounted = std::min(otherMounted, BenchTree::bestMs(1, [&] {
                if (BenchTree::walkPlain(rootPath.constData()) != expected)
                    std::fprintf(stderr, "the other walk through the mount disagrees\n");
            }));
        }
        CfDisconnectSyncRoot(key);
    }

    // A hydrated 1 GiB file, read through the mount and from the covered folder.
    const QString big = root + QStringLiteral("/big.bin");
    if (!BenchTree::writeRandomFile(big, readMiB, 3))
        return 1;
    const QByteArray bigPath = QFile::encodeName(big);
    readAllMs(bigPath);
    // Without the mount; through a fresh mount (the first read fills the
    // mount's page cache) and again through it.
    double readDirect = 1e300, readFirst = 1e300, readMounted = 1e300;
    for (int round = 0; round < 3; ++round) {
        readDirect = std::min(readDirect, readAllMs(bigPath));
        const CF_CONNECTION_KEY key = connectRoot(root);
        if (!key)
            return 1;
        readFirst = std::min(readFirst, readAllMs(bigPath));
        readMounted = std::min(readMounted, readAllMs(bigPath));
        CfDisconnectSyncRoot(key);
    }
    QFile::remove(big);

    // Hydration from the test server against curl.
    QProcess server;
    const int port = BenchTransfer::startServer(server, dir.filePath(QStringLiteral("server")));
    if (port <= 0)
        return 1;
    serverPort = port;
    const QString downloadUrl = QStringLiteral("http://127.0.0.1:%1").arg(port) + QLatin1String(downloadPath);
    double hydrate = 1e300, curl = 1e300;
    const QString curlCopy = dir.filePath(QStringLiteral("curl.bin"));
    for (int round = 0; round < 3; ++round) {
        curl = std::min(
            curl, processMs(QStringLiteral("curl"), { "-s", "-f", "-u", "alice:pw", "-o", curlCopy, downloadUrl }));
        QFile::remove(curlCopy);
        const CF_CONNECTION_KEY k = connectRoot(root);
        CF_PLACEHOLDER_CREATE_INFO info;
        info.RelativeFileName = QStringLiteral("placeholder.bin");
        info.FsMetadata.FileSize = qint64(hydrationMiB) << 20;
        info.FsMetadata.BasicInfo.LastWriteTime = 1700000000LL * 10000000 + 116444736000000000LL;
        info.Flags = CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC;
        if (FAILED(CfCreatePlaceholders(root, &info, 1, 0, nullptr)))
            return 1;
        hydrate = std::min(hydrate,
            processMs(
                QStringLiteral("sh"), { "-c", "cat \"$0\" > /dev/null", root + QStringLiteral("/placeholder.bin") }));
        if (GetFileAttributesW(root + QStringLiteral("/placeholder.bin")) & FILE_ATTRIBUTE_SPARSE_FILE)
            std::fprintf(stderr, "the placeholder was not hydrated\n");
        QFile::remove(root + QStringLiteral("/placeholder.bin"));
        CfDisconnectSyncRoot(k);
    }
    server.closeWriteChannel();
    server.waitForFinished(-1);

    // Times: the ratio is ours over the baseline, lower is better; rates: higher is better.
    BenchTree::printFigure("discovery through the mount (<=1.5)", mounted, plain, "ms");
    BenchTree::printFigure("  another program's walk through it", otherMounted, otherPlain, "ms");
    BenchTree::printFigure(
        "1 GiB read through the mount (>=0.7)", readMiB / (readMounted / 1000), readMiB / (readDirect / 1000), "MiB/s");
    BenchTree::printFigure(
        "  first read through a fresh mount", readMiB / (readFirst / 1000), readMiB / (readDirect / 1000), "MiB/s");
    BenchTree::printFigure(
        "100 MiB hydration vs curl (>=0.8)", hydrationMiB / (hydrate / 1000), hydrationMiB / (curl / 1000), "MiB/s");
    return 0;
}
