// The shell-extensions server: 10 000 custom-state requests for files whose share state the
// journal holds fresh, from 10 parallel clients (each request on its own connection, as the
// protocol has it), against a bare QLocalServer that reads one JSON object, answers and closes.

#include "benchfolder.h"
#include "configfile.h"
#include "platform/localipc.h"
#include "socketapi/shellextensionsserver.h"
#include "syncjournalfilerecord.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace TWC;

namespace {

constexpr int clientCount = 10;
constexpr int requestsPerClient = 1000;
constexpr int fileCount = 100;
constexpr int rounds = 5;

// Reads one JSON object, answers a fixed reply and closes: as little as such a server can do.
class BareServer : public QObject {
public:
    explicit BareServer(const QString &path)
    {
        QLocalServer::removeServer(path);
        _server.listen(path);
        connect(&_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *socket = _server.nextPendingConnection()) {
                connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QIODevice::readyRead, socket, [socket] {
                    const QJsonDocument request = QJsonDocument::fromJson(socket->readAll());
                    if (request.isNull())
                        return;
                    socket->write(R"({"customStateData":{"states":[0,1]},"version":"2.0"})");
                    socket->disconnectFromServer();
                });
            }
        });
    }

private:
    QLocalServer _server;
};

// The clients on threads of their own with blocking sockets, while the server runs on the
// event loop of the main thread; the time until every client got every reply, or -1.
double runClients(const QString &server, const std::vector<QByteArray> &requests)
{
    std::atomic<int> finished { 0 };
    std::atomic<bool> failed { false };
    std::vector<std::thread> clients;
    QElapsedTimer timer;
    timer.start();
    for (int c = 0; c < clientCount; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < requestsPerClient && !failed; ++i) {
                QLocalSocket socket;
                socket.connectToServer(server);
                if (!socket.waitForConnected(5000)) {
                    failed = true;
                    break;
                }
                socket.write(requests[size_t((c * requestsPerClient + i) % requests.size())]);
                socket.flush();
                QByteArray reply;
                while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(5000))
                    reply += socket.readAll();
                reply += socket.readAll();
                if (!reply.startsWith("{\"customStateData\"")) {
                    failed = true;
                    break;
                }
            }
            ++finished;
        });
    }
    while (finished < clientCount)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double ms = timer.nsecsElapsed() / 1e6;
    for (std::thread &client : clients)
        client.join();
    return failed ? -1 : ms;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir dir;
    const QString run = dir.filePath(QStringLiteral("run"));
    QDir().mkpath(run);
    QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Platform::LocalIpc::setRuntimeFolderForTest(run);
    ConfigFile::setConfDir(dir.filePath(QStringLiteral("config")));

    // One sync folder of 100 files whose locked and shared flags the journal has just fetched.
    const QString root = dir.filePath(QStringLiteral("Sync"));
    QDir().mkpath(root);
    BenchFolder bench;
    ShellExtensionsServer server;
    if (!bench.make(root) || !server.isListening()) {
        std::fprintf(stderr, "no folder or no server\n");
        return 1;
    }
    std::vector<QByteArray> requests;
    for (int n = 0; n < fileCount; ++n) {
        SyncJournalFileRecord record;
        record._path = QStringLiteral("d/f%1.txt").arg(n).toUtf8();
        record._type = ItemTypeFile;
        record._etag = "e";
        record._fileId = QByteArray::number(n);
        record._modtime = 1;
        record._lockstate._locked = true;
        record._isShared = true;
        record._lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch() + 3600 * 1000; // fresh for the run
        bench.folder->journalDb().setFileRecord(record);
        const QJsonObject request { { QStringLiteral("version"), QStringLiteral("2.0") },
            { QStringLiteral("customStateProviderRequest"),
                QJsonObject { { QStringLiteral("filePath"), QString(bench.folder->path() + QString::fromUtf8(record._path)) } } } };
        requests.push_back(QJsonDocument(request).toJson(QJsonDocument::Compact));
    }
    const QString barePath = run + QStringLiteral("/bare");
    BareServer bare(barePath);

    double ours = -1;
    double baseline = -1;
    for (int r = 0; r < rounds; ++r) {
        const double o = runClients(ShellExtensionsServer::serverPath(), requests);
        const double b = runClients(barePath, requests);
        if (o < 0 || b < 0) {
            std::fprintf(stderr, "a request got no reply\n");
            return 1;
        }
        ours = ours < 0 ? o : std::min(ours, o);
        baseline = baseline < 0 ? b : std::min(baseline, b);
    }
    std::printf("%-48s ours %9.1f ms  baseline %9.1f ms  ratio %.2f\n",
        "custom states, 10 000 requests, 10 clients (limit 1.5)", ours, baseline, ours / baseline);
    return 0;
}
