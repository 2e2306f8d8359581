// The single-instance channel: one message from a later start, through the
// instance's peer (lock probe, peer check, framed read, "ack"), against the
// same exchange on a bare local server; and a later start of the program that
// hands its options over, against a start that only prints its version.
#include "platform/localipc.h"
#include "qtlocalpeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace SharedTools;

namespace {

constexpr int messages = 300;
constexpr int starts = 11;
// Both exchanges send this same text. It is 45 bytes in UTF-8, so a raw frame with its 4-byte
// length is 49 bytes.
const QString text = QStringLiteral("MSG_PARSEOPTIONS:/usr/bin/veldora|--logwindow");

// Sorts its own copy, so the caller's order stays. With an even count it takes the upper of the
// two middle values: for 300 messages, index 150. The list must not be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs `send` for every message on a thread of its own while this thread
// serves the receiver; the time per message in microseconds.
std::vector<double> timeMessages(const std::function<bool()> &send)
{
    // Shared with the worker without a lock: only the worker touches both while it runs, and this
    // thread reads them after wait() has returned.
    std::vector<double> times;
    bool failed = false;
    QThread *thread = QThread::create([&] {
        // Stops after the first failed send, whose time is still recorded. The result may
        // therefore be shorter than 300 but holds at least one value.
        for (int i = 0; i < messages && !failed; ++i) {
            QElapsedTimer timer;
            timer.start();
            failed = !send();
            times.push_back(double(timer.nsecsElapsed()) / 1000.0);
        }
    });
    QEventLoop loop;
    // Connected before the start so that the signal cannot be missed. It comes from the other
    // thread and is queued to this one, so even a worker that ends before exec() still stops the
    // loop.
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    loop.exec();
    // finished is emitted while the thread is still winding down, and a QThread must not be
    // deleted before it has really ended.
    thread->wait();
    delete thread;
    if (failed)
        std::fprintf(stderr, "a message was not delivered\n");
    return times;
}

// Opens a new connection for each message, so connecting is part of the measured time. Each wait
// is limited to 2 seconds, and a timeout returns false, which ends the series.
bool rawExchange(const QString &path)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(2000))
        return false;
    const QByteArray bytes = text.toUtf8();
    QByteArray frame(4, '\0');
    // The length goes first in big-endian order: 45 is sent as the bytes 0, 0, 0, 45.
    qToBigEndian<quint32>(quint32(bytes.size()), frame.data());
    socket.write(frame + bytes);
    if (!socket.waitForBytesWritten(2000) || !socket.waitForReadyRead(2000))
        return false;
    return socket.read(3) == "ack";
}

// Measures from launch to exit of the process. A failed or hanging start is reported on stderr,
// but its time is returned all the same and goes into the median.
double timeStart(const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral(VELDORA_PROGRAM), arguments);
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        std::fprintf(stderr, "veldora %s failed: %s\n", qPrintable(arguments.join(QLatin1Char(' '))),
            process.readAllStandardError().constData());
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    const QString runtime = home.filePath(QStringLiteral("run"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    TWC::Platform::LocalIpc::setRuntimeFolderForTest(runtime);

    // Baseline: a bare server that reads a frame and answers "ack".
    QLocalServer bare;
    const QString barePath = runtime + QStringLiteral("/bare");
    bare.listen(barePath);
    QObject::connect(&bare, &QLocalServer::newConnection, [&bare] {
        while (QLocalSocket *socket = bare.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
                if (socket->bytesAvailable() < 4)
                    return;
                // A frame may arrive in pieces. peek() leaves the bytes in the socket, so the next
                // readyRead starts again from the length until the whole frame is there.
                const QByteArray head = socket->peek(4);
                if (socket->bytesAvailable() < 4 + qFromBigEndian<quint32>(head.constData()))
                    return;
                socket->readAll();
                socket->write("ack", 3);
            });
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    QtLocalPeer receiver(nullptr, QStringLiteral("Veldora-bench"));
    // Called for its effect, as the result is dropped: the peer takes the instance lock and starts
    // listening, which has to happen before a sender with the same id looks for it.
    receiver.isClient();

    const double raw = median(timeMessages([&] { return rawExchange(barePath); }));
    const double peer = median(timeMessages([&] {
        // A new peer for each message, as in a real later start, so its construction and lock
        // probe are timed too.
        QtLocalPeer sender(nullptr, QStringLiteral("Veldora-bench"));
        return sender.deliverMessage(text, 2000);
    }));
    std::printf("message, bare local server (baseline): %.1f us\n", raw);
    std::printf("message, single-instance peer: %.1f us (%.2fx)\n", peer, peer / raw);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With HOME in the temporary folder and the XDG overrides removed, the started programs do not
    // pick up the user's own configuration.
    env.insert(QStringLiteral("HOME"), home.path());
    for (const char *name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess first;
    first.setProcessEnvironment(env);
    first.start(QStringLiteral(VELDORA_PROGRAM), { "--logfile", "-", "--logflush" });
    QByteArray log;
    // Output is collected because the awaited text may be split over several reads. The later
    // starts need a running instance to hand over to, so they wait for this line, or until 20
    // seconds pass without output.
    while (!log.contains("Starting the account setup wizard") && first.waitForReadyRead(20000))
        log += first.readAllStandardOutput();
    if (!log.contains("Starting the account setup wizard"))
        std::fprintf(stderr, "the first instance did not start: %s\n", first.readAllStandardError().constData());

    std::vector<double> versionStarts;
    std::vector<double> handOffs;
    // The two kinds of start alternate, so a change in machine load affects both medians alike.
    for (int i = 0; i < starts; ++i) {
        versionStarts.push_back(timeStart({ QStringLiteral("--version") }, env));
        handOffs.push_back(timeStart({ QStringLiteral("--logwindow") }, env));
    }
    const double version = median(versionStarts);
    const double handOff = median(handOffs);
    std::printf("start printing the version (baseline): %.1f ms\n", version);
    std::printf("start handing its options to the running instance: %.1f ms (%.2fx)\n", handOff, handOff / version);

    timeStart({ QStringLiteral("--quit") }, env);
    // Lets the first instance exit before main returns and the temporary home it uses is removed.
    first.waitForFinished(20000);
    return 0;
}
