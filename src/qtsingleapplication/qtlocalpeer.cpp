#include "qtlocalpeer.h"

#include "platform/localipc.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <memory>

namespace SharedTools {

Q_LOGGING_CATEGORY(lcLocalPeer, "quillmere.gui.localpeer", QtInfoMsg)

using namespace TWC::Platform;

namespace {
constexpr char ack[] = "ack";
constexpr int ackSize = 3;
} // namespace

QtLocalPeer::QtLocalPeer(QObject *parent, const QString &appId)
    : QObject(parent)
    , _id(appId.isEmpty() ? QCoreApplication::applicationFilePath() : appId)
    , _server(new QLocalServer(this))
{
    const QString folder = LocalIpc::runtimeFolder();
    const QString name = socketNameForId(_id);
    _socketPath = folder + QLatin1Char('/') + name;
    _lockFile.setFileName(folder + QLatin1Char('/') + name + QStringLiteral("-lockfile"));
    if (!folder.isEmpty())
        _lockFile.open(QIODevice::ReadWrite);
    connect(_server, &QLocalServer::newConnection, this, &QtLocalPeer::receiveConnection);
}

QString QtLocalPeer::socketNameForId(const QString &id)
{
    const QByteArray utf8 = id.toUtf8();
    const quint16 crc = qChecksum(QByteArrayView(utf8), Qt::ChecksumIso3309);
    return QStringLiteral("qtsingleapplication-") + QString::number(crc, 16) + LocalIpc::userSuffix();
}

bool QtLocalPeer::isClient()
{
    if (_lockFile.isLocked())
        return false;
    if (!_lockFile.isOpen()) {
        qCWarning(lcLocalPeer) << "No lock file for" << _socketPath << _lockFile.errorString();
        return false;
    }
    if (!_lockFile.lock(QtLockedFile::WriteLock, false))
        return true;

    if (!QLocalServer::removeServer(_socketPath))
        qCWarning(lcLocalPeer, "QtSingleCoreApplication: could not cleanup socket");
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!_server->listen(_socketPath)) {
        qCWarning(lcLocalPeer, "QtSingleCoreApplication: listen on local socket failed, %s",
            qPrintable(_server->errorString()));
    }
    return false;
}

bool QtLocalPeer::deliverMessage(const QString &message, int timeout)
{
    if (!isClient())
        return false;

    const QByteArray text = message.toUtf8();
    QByteArray frame(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(text.size()), frame.data());
    frame += text;

    // The receiver turns connections away while its slots are taken and frees a slot
    // whose sender stalls: a refused attempt is tried again until the time is up.
    QElapsedTimer clock;
    clock.start();
    const auto remaining = [&clock, timeout] { return int(qMax<qint64>(0, timeout - clock.elapsed())); };
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0) {
            if (remaining() < retryPauseMs)
                return false;
            QThread::msleep(retryPauseMs);
        }
        QLocalSocket socket;
        socket.connectToServer(_socketPath);
        if (!socket.waitForConnected(remaining()))
            continue;
        // The folder is ours alone; still hand nothing to a server of another user.
        if (!LocalIpc::peerIsCurrentUser(socket.socketDescriptor())) {
            qCWarning(lcLocalPeer) << "The server at" << _socketPath << "belongs to another user";
            return false;
        }
        socket.write(frame);
        if (!socket.waitForBytesWritten(remaining()))
            continue;
        QByteArray reply;
        while (reply.size() < ackSize && socket.waitForReadyRead(remaining()))
            reply += socket.read(ackSize - reply.size());
        if (reply == ack)
            return true;
        // Still connected without an answer: the time is up.
        if (socket.state() == QLocalSocket::ConnectedState)
            return false;
    }
}

void QtLocalPeer::receiveConnection()
{
    while (QLocalSocket *socket = _server->nextPendingConnection()) {
        if (!LocalIpc::peerIsCurrentUser(socket->socketDescriptor())) {
            qCWarning(lcLocalPeer) << "QtLocalPeer: refused a connection of another user";
            socket->abort();
            socket->deleteLater();
        } else if (_incoming >= maxIncomingConnections) {
            qCWarning(lcLocalPeer) << "QtLocalPeer: too many messages at once, refused one";
            socket->abort();
            socket->deleteLater();
        } else {
            readMessage(socket);
        }
    }
}

// Reads one frame as its bytes arrive, without waiting on the GUI thread. The
// connection is dropped unacknowledged when its length is too large, when it
// closes early or when the whole frame has not come within the receive
// time-out: a sender that trickles its bytes holds no slot for longer.
void QtLocalPeer::readMessage(QLocalSocket *socket)
{
    ++_incoming;
    auto buffer = std::make_shared<QByteArray>();
    auto receiving = std::make_shared<bool>(true);
    auto *quiet = new QTimer(socket);
    quiet->setSingleShot(true);
    quiet->setInterval(_receiveTimeoutMs);

    const auto finish = [this, receiving, quiet] {
        if (*receiving) {
            *receiving = false;
            --_incoming;
        }
        quiet->stop();
    };
    const auto fail = [socket, finish](const QString &why) {
        qCWarning(lcLocalPeer) << "QtLocalPeer: Message reception failed" << why;
        finish();
        socket->abort();
        socket->deleteLater();
    };

    connect(quiet, &QTimer::timeout, socket, [socket, receiving, fail] {
        if (*receiving)
            fail(QStringLiteral("(no more data)"));
        else
            socket->disconnectFromServer();
    });
    connect(socket, &QLocalSocket::disconnected, socket, [socket, receiving, fail] {
        if (*receiving)
            fail(socket->errorString());
        socket->deleteLater();
    });
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket, buffer, receiving, quiet, fail, finish] {
        if (!*receiving) {
            socket->readAll();
            return;
        }
        const qsizetype wanted = 4 + qsizetype(maxMessageSize) - buffer->size();
        buffer->append(socket->read(wanted));
        if (buffer->size() < 4)
            return;
        const quint32 length = qFromBigEndian<quint32>(buffer->constData());
        if (length > maxMessageSize) {
            fail(QStringLiteral("(announced length %1 is above %2)").arg(length).arg(maxMessageSize));
            return;
        }
        if (buffer->size() < 4 + qsizetype(length))
            return;
        const QString message = QString::fromUtf8(buffer->constData() + 4, length);
        finish();
        socket->write(ack, ackSize);
        socket->flush(); // before the message may end the program
        // The sender closes once it has read the answer; a quiet one is let go.
        quiet->start();
        emit messageReceived(message, socket);
    });
    quiet->start();
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(socket, "readyRead", Qt::QueuedConnection);
}

} // namespace SharedTools
