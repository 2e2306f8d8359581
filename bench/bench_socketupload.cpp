// The file manager socket's V2/UPLOAD_FILES_FROM of 1 000 small files in 100 folders into a new
// server folder, from the request to its reply, against veldoracmd's first upload of the same
// tree into a new server folder (start-up included), both against the same test server. Rounds
// alternate and the best of each counts.

#include "accountmanager.h"
#include "accountstate.h"
#include "benchaccount.h"
#include "benchtree.h"
#include "configfile.h"
#include "folders/folderman.h"
#include "platform/localipc.h"
#include "socketapi/socketapi.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <limits>

using namespace TWC;

namespace {

// Files are dealt out by i % folderCount, so 1000 files over 100 folders gives 10 in each: files
// 0, 100, 200 up to 900 share the first folder.
constexpr int fileCount = 1000;
constexpr int folderCount = 100;
constexpr int rounds = 3;

bool writeSmallTree(const QString &root)
{
    // The fixed seed gives every call the same sizes and bytes, so the socket's tree and
    // veldoracmd's tree are identical in each round and from round to round.
    QRandomGenerator random(4711);
    for (int i = 0; i < fileCount; ++i) {
        const QString folder = QStringLiteral("%1/%2").arg(root, BenchTree::folderName(i % folderCount));
        // bounded() excludes its upper limit, so sizes run from 1024 to 1024 + 64511 = 65535
        // bytes. The buffer can start uninitialized because the loop below overwrites every byte.
        QByteArray content(1024 + int(random.bounded(63 * 1024)), Qt::Uninitialized);
        for (char &c : content)
            c = char(random.bounded(256));
        if (!QDir().mkpath(folder) || !BenchTree::writeTreeFile(folder + QStringLiteral("/f%1.dat").arg(i), content, 1600000000))
            return false;
    }
    return true;
}

// The account connected, with the server's capabilities, as the tray has it.
bool waitConnected(const AccountState *state)
{
    QElapsedTimer timer;
    timer.start();
    // The account's state changes while this thread handles events, so the loop has to process
    // them between checks. After 20 s it gives up, and the return value reads the state once more.
    while (!state->isConnected() && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return state->isConnected();
}

// One request over the socket, answered by the server on this thread's event loop; -1 on failure.
double uploadOverSocket(QLocalSocket &socket, const QString &local, const QString &remote, const QString &accountName)
{
    const QJsonObject arguments { { QStringLiteral("localPath"), local }, { QStringLiteral("remotePath"), remote },
        { QStringLiteral("pattern"), QStringLiteral(".*") },
        { QStringLiteral("account"), QJsonObject { { QStringLiteral("name"), accountName } } } };
    // The request is one line: the command, a colon, the JSON and a newline. Compact JSON contains
    // no line breaks, so the closing newline is the only one in the message.
    const QByteArray line = "V2/UPLOAD_FILES_FROM:"
        + QJsonDocument(QJsonObject { { QStringLiteral("id"), QStringLiteral("1") }, { QStringLiteral("arguments"), arguments } })
              .toJson(QJsonDocument::Compact)
        + '\n';
    QElapsedTimer timer;
    timer.start();
    socket.write(line);
    socket.flush();
    QByteArray received;
    // The reply may arrive in pieces and other messages may come before it, so reading goes on
    // until the result's marker is in the buffer and the buffer ends with a complete line.
    while (!received.contains("V2/UPLOAD_FILES_FROM_RESULT:") || !received.endsWith('\n')) {
        if (timer.elapsed() > 600000)
            return -1;
        // Both ends of the socket live on this thread. A blocking read here would keep the
        // answering side from running, so the wait has to go through the event loop.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        received += socket.readAll();
    }
    // Taken before the reply is parsed, so the figure covers sending, the upload and receiving,
    // but not the JSON work on either side of them.
    const double ms = timer.nsecsElapsed() / 1e6;
    // Cutting at the marker drops whatever messages came earlier. The first colon left is then the
    // one that ends the marker, and the JSON follows it.
    const QByteArray reply = received.mid(received.indexOf("V2/UPLOAD_FILES_FROM_RESULT:"));
    const QJsonObject result = QJsonDocument::fromJson(reply.mid(reply.indexOf(':') + 1).trimmed())
                                   .object().value(QStringLiteral("arguments")).toObject();
    if (result.contains(QStringLiteral("error"))) {
        std::fprintf(stderr, "socket upload failed: %s\n", qPrintable(result.value(QStringLiteral("error")).toString()));
        return -1;
    }
    return ms;
}

double uploadWithCmd(const QString &local, const QString &remote, const QUrl &url, const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // HOME and the configuration folder point into the bench's temporary folder, so settings of
    // the user who runs the bench are neither read nor changed.
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("QM_USER"), QStringLiteral("alice"));
    env.insert(QStringLiteral("QM_PASSWORD"), QStringLiteral("pw"));
    QProcess cmd;
    cmd.setProcessEnvironment(env);
    // With both outputs sent to the null device there is no pipe to drain while the clock runs.
    cmd.setStandardOutputFile(QProcess::nullDevice());
    cmd.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    cmd.start(QStringLiteral(VELDORACMD_PROGRAM),
        { QStringLiteral("-s"), QStringLiteral("--non-interactive"), QStringLiteral("--path"), remote, local, url.toString() });
    // waitForFinished() is false when the program did not start or ran past 10 minutes. The exit
    // code means something only after a normal exit, so it is checked last.
    if (!cmd.waitForFinished(600000) || cmd.exitStatus() != QProcess::NormalExit || cmd.exitCode() != 0) {
        std::fprintf(stderr, "veldoracmd failed\n");
        return -1;
    }
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin when QApplication is constructed, so this has to come first.
    // The offscreen plugin lets the bench run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    BenchAccount::Server server;
    if (!server.start())
        return 1;
    // An explicit folder wins, then /dev/shm, which is held in memory and keeps disk speed out of
    // the figures, then the system's temporary folder.
    const QString benchDir = qEnvironmentVariableIsSet("VELDORA_BENCH_DIR") ? qEnvironmentVariable("VELDORA_BENCH_DIR")
        : QDir(QStringLiteral("/dev/shm")).exists()                      ? QStringLiteral("/dev/shm")
                                                                         : QDir::tempPath();
    QTemporaryDir dir(benchDir + QStringLiteral("/veldora-bench-socketupload-XXXXXX"));
    // The runtime and configuration folders are set before FolderMan exists, because its socket is
    // expected to be listening by the check further down.
    QDir().mkpath(dir.filePath(QStringLiteral("run")));
    QFile::setPermissions(dir.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Platform::LocalIpc::setRuntimeFolderForTest(dir.filePath(QStringLiteral("run")));
    ConfigFile::setConfDir(dir.filePath(QStringLiteral("config")));

    FolderMan folderMan;
    folderMan.setSyncEnabled(false);
    const AccountPtr account = BenchAccount::create(server.server);
    const AccountState *state = AccountManager::instance()->addAccount(account);
    if (!waitConnected(state) || !folderMan.socketApi()->isListening()) {
        std::fprintf(stderr, "not connected or no socket\n");
        return 1;
    }
    // One connection serves all rounds and is made before any timing, so connecting is not part of
    // the socket's figure.
    QLocalSocket socket;
    socket.connectToServer(SocketApi::socketPath());
    if (!socket.waitForConnected(5000)) {
        std::fprintf(stderr, "cannot connect to the socket\n");
        return 1;
    }

    double ours = std::numeric_limits<double>::max();
    double baseline = std::numeric_limits<double>::max();
    for (int round = 0; round < rounds; ++round) {
        // Trees of their own: veldoracmd leaves its journal in the folder it synced.
        const QString socketTree = dir.filePath(QStringLiteral("socket%1").arg(round));
        const QString cmdTree = dir.filePath(QStringLiteral("cmd%1").arg(round));
        if (!writeSmallTree(socketTree) || !writeSmallTree(cmdTree))
            return 1;
        const QString cmdRemote = QStringLiteral("/up-cmd-%1").arg(round);
        // Only veldoracmd's target folder is created beforehand, outside its timing. The socket's
        // target does not exist yet when its request is sent. The round number in both names gives
        // each upload an empty target.
        QDir().mkpath(server.server.localPath(QStringLiteral("alice") + cmdRemote));
        const double socketMs = uploadOverSocket(socket, socketTree, QStringLiteral("/up-socket-%1").arg(round), account->displayName());
        const double cmdMs = uploadWithCmd(cmdTree, cmdRemote, server.server.url(), dir.path());
        // A failure is reported as -1, which std::min below would take for the best time, so it
        // ends the bench before the minimum is formed.
        if (socketMs < 0 || cmdMs < 0)
            return 1;
        ours = std::min(ours, socketMs);
        baseline = std::min(baseline, cmdMs);
    }
    BenchTree::printFigure("V2/UPLOAD_FILES_FROM 1000 files (<= 1.2)", ours, baseline, "ms");
    return 0;
}
