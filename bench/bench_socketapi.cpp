// The file manager socket: RETRIEVE_FILE_STATUS for 100 000 files in 1 000 folders, one request
// in flight and all written at once, against a bare QLocalServer that echoes each line; and
// 100 000 status pushes over those folders to 10 clients that each asked about 100 of them,
// against a bare loop writing the precomputed lines to the same sockets.

#include "benchfolder.h"
#include "configfile.h"
#include "platform/localipc.h"
#include "socketapi/socketapi.h"
#include "syncfilestatus.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

using namespace TWC;

namespace {

constexpr int folderCount = 1000;
constexpr int filesPerFolder = 100;
constexpr int clientCount = 10;
constexpr int rounds = 3;
// The push loop takes a few milliseconds, so other load on the machine moves single rounds a lot.
constexpr int pushRounds = 15;

// Answers every line with itself, as little as a line server can do.
class EchoServer : public QObject {
public:
    explicit EchoServer(const QString &path)
    {
        QLocalServer::removeServer(path);
        _server.listen(path);
        connect(&_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *socket = _server.nextPendingConnection()) {
                connect(socket, &QIODevice::readyRead, socket, [socket] {
                    while (socket->canReadLine())
                        socket->write(socket->readLine());
                });
            }
        });
    }

private:
    QLocalServer _server;
};

// The client side on a thread of its own, with blocking reads, while the server runs on the
// event loop of the main thread.
double runClient(const QString &server, const QList<QByteArray> &requests, bool lockStep)
{
    std::atomic<bool> done { false };
    double ms = -1;
    std::thread client([&] {
        QLocalSocket socket;
        socket.connectToServer(server);
        if (!socket.waitForConnected(5000)) {
            done = true;
            return;
        }
        // Whatever the server says on its own first (folder announcements) is not timed.
        socket.waitForReadyRead(200);
        socket.readAll();
        QElapsedTimer timer;
        timer.start();
        qsizetype answered = 0;
        const auto readLines = [&](qsizetype until) {
            QByteArray buffer;
            while (answered < until) {
                if (!socket.bytesAvailable() && !socket.waitForReadyRead(10000))
                    return false;
                buffer += socket.readAll();
                answered += buffer.count('\n');
                buffer = buffer.mid(buffer.lastIndexOf('\n') + 1);
            }
            return true;
        };
        bool ok = true;
        if (lockStep) {
            for (const QByteArray &request : requests) {
                socket.write(request);
                socket.flush();
                if (!(ok = readLines(answered + 1)))
                    break;
            }
        } else {
            for (const QByteArray &request : requests)
                socket.write(request);
            socket.flush();
            while (socket.bytesToWrite() > 0)
                socket.waitForBytesWritten(1000);
            ok = readLines(requests.size());
        }
        if (ok)
            ms = timer.nsecsElapsed() / 1e6;
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    client.join();
    return ms;
}

void printRatio(const char *figure, double ours, double baseline, double limit)
{
    const QByteArray name = QByteArray(figure) + " (limit " + QByteArray::number(limit) + ")";
    std::printf("%-48s ours %9.1f ms  baseline %9.1f ms  ratio %.2f\n", name.constData(), ours, baseline, ours / baseline);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Runs the event loop until the server has handed every queued byte to the kernel and the
// clients have read nothing new for a while, collecting what each client got.
void drain(const QList<QLocalSocket *> &serverEnds, std::vector<std::unique_ptr<QLocalSocket>> &clients,
    std::vector<QByteArray> *received)
{
    QElapsedTimer quiet;
    quiet.start();
    QElapsedTimer total;
    total.start();
    while (quiet.elapsed() < 100 && total.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        bool busy = false;
        for (QLocalSocket *end : serverEnds)
            busy = busy || end->bytesToWrite() > 0;
        for (size_t c = 0; c < clients.size(); ++c) {
            if (clients[c]->bytesAvailable() == 0)
                continue;
            const QByteArray bytes = clients[c]->readAll();
            if (received)
                (*received)[c] += bytes;
            busy = true;
        }
        if (busy)
            quiet.restart();
    }
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(QStringLiteral("run")));
    QFile::setPermissions(dir.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Platform::LocalIpc::setRuntimeFolderForTest(dir.filePath(QStringLiteral("run")));
    ConfigFile::setConfDir(dir.filePath(QStringLiteral("config")));

    // One sync folder whose 1 000 folders hold 100 files each, as the file manager shows them.
    const QString root = dir.filePath(QStringLiteral("Sync"));
    for (int f = 0; f < folderCount; ++f)
        QDir().mkpath(QStringLiteral("%1/d%2").arg(root).arg(f));
    BenchFolder bench;
    if (!bench.make(root) || !bench.folderMan.socketApi()->isListening()) {
        std::fprintf(stderr, "no folder or no socket\n");
        return 1;
    }
    const QString rootPath = Utility::noTrailingSlashPath(bench.folder->path());
    const auto fileOf = [&](int f, int n) { return QStringLiteral("%1/d%2/f%3.txt").arg(rootPath).arg(f).arg(n); };

    QList<QByteArray> requests;
    for (int f = 0; f < folderCount; ++f) {
        for (int n = 0; n < filesPerFolder; ++n)
            requests.append("RETRIEVE_FILE_STATUS:" + fileOf(f, n).toUtf8() + '\n');
    }
    const QString echoPath = dir.filePath(QStringLiteral("run/echo"));
    EchoServer echo(echoPath);
    std::printf("%lld status requests in %d folders\n", qlonglong(requests.size()), folderCount);
    for (const bool lockStep : { true, false }) {
        double ours = 1e18;
        double baseline = 1e18;
        for (int round = 0; round < rounds; ++round) {
            ours = std::min(ours, runClient(SocketApi::socketPath(), requests, lockStep));
            baseline = std::min(baseline, runClient(echoPath, requests, lockStep));
        }
        printRatio(lockStep ? "RETRIEVE_FILE_STATUS, lock-step" : "RETRIEVE_FILE_STATUS, pipelined", ours, baseline,
            lockStep ? 2.0 : 5.0);
    }

    // Ten clients, each asking about its 100 folders; then 100 000 pushes over all folders.
    std::vector<std::unique_ptr<QLocalSocket>> clients;
    for (int c = 0; c < clientCount; ++c) {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(SocketApi::socketPath());
        socket->waitForConnected(5000);
        for (int f = c * 100; f < (c + 1) * 100; ++f)
            socket->write("RETRIEVE_FILE_STATUS:" + fileOf(f, 0).toUtf8() + '\n');
        socket->flush();
        clients.push_back(std::move(socket));
    }
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    for (auto &socket : clients)
        socket->readAll();

    // The server-side ends of the clients, for the baseline: the server's own sockets, in order.
    const QList<QLocalSocket *> serverEnds = bench.folderMan.socketApi()->findChildren<QLocalSocket *>();
    QList<QString> pushed;
    QList<QByteArray> lines;
    for (int n = 0; n < filesPerFolder; ++n) {
        for (int f = 0; f < folderCount; ++f) {
            pushed.append(fileOf(f, n));
            lines.append("STATUS:SYNC:" + fileOf(f, n).toUtf8() + '\n');
        }
    }
    const SyncFileStatus status(SyncFileStatus::StatusSync);
    // Client c asked about folders c*100 … c*100+99: those lines are its own, any other is an extra.
    std::vector<QSet<QByteArray>> own(clientCount);
    for (qsizetype i = 0; i < lines.size(); ++i)
        own[(i % folderCount) / 100].insert(lines.at(i));
    std::vector<double> ours;
    std::vector<double> baseline;
    qint64 missing = 0;
    qint64 extras = 0;
    drain(serverEnds, clients, nullptr);
    for (int round = 0; round < pushRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (const QString &path : std::as_const(pushed))
            bench.folderMan.socketApi()->broadcastStatusPushMessage(path, status);
        ours.push_back(timer.nsecsElapsed() / 1e6);
        std::vector<QByteArray> received(clientCount);
        drain(serverEnds, clients, &received);
        missing = 0;
        extras = 0;
        for (int c = 0; c < clientCount; ++c) {
            QByteArrayList got = received[size_t(c)].split('\n');
            got.removeLast();
            QSet<QByteArray> seen;
            for (const QByteArray &line : std::as_const(got)) {
                if (own[c].contains(line + '\n'))
                    seen.insert(line);
                else
                    ++extras;
            }
            missing += own[c].size() - seen.size();
        }

        // The folder's client is the one that asked about it: the tenth of the folders it owns.
        timer.restart();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QLocalSocket *end = serverEnds.value(int((i % folderCount) / 100) % serverEnds.size());
            end->write(lines.at(i));
        }
        baseline.push_back(timer.nsecsElapsed() / 1e6);
        drain(serverEnds, clients, nullptr);
    }
    std::printf("pushes: %lld lines to %d clients, %lld of their own missing, %lld extras from filter collisions\n",
        qlonglong(pushed.size()), clientCount, missing, extras);
    printRatio("status pushes to 10 clients, median", median(ours), median(baseline), 1.5);
    printRatio("status pushes to 10 clients, best", *std::min_element(ours.begin(), ours.end()),
        *std::min_element(baseline.begin(), baseline.end()), 1.5);
    Platform::LocalIpc::setRuntimeFolderForTest(std::nullopt);
    return missing == 0 ? 0 : 1;
}
