#include "socketapi/shellextensionsserver.h"

#include "folders/folder.h"
#include "folders/folderman.h"
#include "platform/localipc.h"
#include "shellextensionutils.h"

#include <QLocalSocket>
#include <QLoggingCategory>
#include <QTimer>

namespace TWC {

Q_LOGGING_CATEGORY(lcShellExtServer, "quillmere.gui.shellextensions.server", QtInfoMsg)

namespace Protocol = VfsShellExtensions::Protocol;

namespace {
constexpr int connectionTimeoutMs = 30000;
const char repliedProperty[] = "veldoraReplied";
const char handledProperty[] = "veldoraHandled";

QTimer *connectionTimer(QLocalSocket *socket)
{
    return socket->findChild<QTimer *>(QStringLiteral("connectionTimer"), Qt::FindDirectChildrenOnly);
}
} // namespace

ShellExtensionsServer::ShellExtensionsServer(QObject *parent)
    : QObject(parent)
{
    const QString path = serverPath();
    if (path.isEmpty()) {
        qCWarning(lcShellExtServer) << "Can't start the shell extensions server: no private runtime folder";
        return;
    }
    // A socket file left by a run that crashed would make listening fail.
    QLocalServer::removeServer(path);
    _localServer.setSocketOptions(QLocalServer::UserAccessOption);
    if (!_localServer.listen(path)) {
        qCWarning(lcShellExtServer) << "Can't start the shell extensions server" << _localServer.errorString();
        return;
    }
    connect(&_localServer, &QLocalServer::newConnection, this, &ShellExtensionsServer::slotNewConnection);
}

ShellExtensionsServer::~ShellExtensionsServer()
{
    // The sockets go with the local server, after this object's other members: nothing may reach those.
    const QList<QLocalSocket *> sockets = _localServer.findChildren<QLocalSocket *>();
    for (QLocalSocket *socket : sockets)
        socket->disconnect(this);
    _waitingRequests.clear();
    if (_localServer.isListening())
        _localServer.close();
}

QString ShellExtensionsServer::serverPath()
{
    const QString folder = Platform::LocalIpc::runtimeFolder();
    return folder.isEmpty() ? QString()
                            : folder + QLatin1Char('/') + VfsShellExtensions::defaultServerName() + Platform::LocalIpc::userSuffix();
}

void ShellExtensionsServer::slotNewConnection()
{
    while (QLocalSocket *socket = _localServer.nextPendingConnection()) {
        if (!Platform::LocalIpc::peerIsCurrentUser(socket->socketDescriptor())) {
            qCWarning(lcShellExtServer) << "Refusing a shell extension connection of another user";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto *timer = new QTimer(socket);
        timer->setObjectName(QStringLiteral("connectionTimer"));
        timer->setSingleShot(true);
        timer->setInterval(connectionTimeoutMs);
        // Silent while reading: the empty reply; stuck while writing: the connection goes.
        connect(timer, &QTimer::timeout, this, [this, socket] {
            if (socket->property(repliedProperty).toBool())
                socket->abort();
            else
                sendEmptyReplyAndClose(socket);
        });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            _partialRequests.remove(socket);
            _waitingRequests.remove(socket);
            socket->close();
            socket->deleteLater();
        });
        timer->start();
        readRequest(socket);
    }
}

void ShellExtensionsServer::readRequest(QLocalSocket *socket)
{
    if (socket->property(handledProperty).toBool()) {
        socket->readAll(); // one request per connection
        return;
    }
    QByteArray &data = _partialRequests[socket];
    data += socket->readAll();
    QVariantMap message;
    switch (Protocol::parseMessage(data, &message)) {
    case Protocol::ReadState::Incomplete:
        return;
    case Protocol::ReadState::Invalid:
        _partialRequests.remove(socket);
        socket->setProperty(handledProperty, true);
        sendEmptyReplyAndClose(socket);
        return;
    case Protocol::ReadState::Complete:
        break;
    }
    _partialRequests.remove(socket);
    socket->setProperty(handledProperty, true);
    // Waiting for the server is bounded by its jobs' own time-outs.
    connectionTimer(socket)->stop();
    handleRequest(socket, message);
}

void ShellExtensionsServer::handleRequest(QLocalSocket *socket, const QVariantMap &message)
{
    if (!Protocol::validateProtocolVersion(message)) {
        sendEmptyReplyAndClose(socket);
        return;
    }
    if (message.contains(QLatin1String(Protocol::ThumbnailProviderRequestKey))) {
        handleThumbnailRequest(socket, message);
    } else if (message.contains(QLatin1String(Protocol::CustomStateProviderRequestKey))) {
        handleCustomStateRequest(socket, message);
    } else {
        qCWarning(lcShellExtServer) << "Invalid message received from shell extension: " << message;
        sendEmptyReplyAndClose(socket);
    }
}

Folder *ShellExtensionsServer::folderForPath(const QString &path)
{
    if (!FolderMan::instance())
        return nullptr;
    for (Folder *folder : FolderMan::instance()->map()) {
        if (path.startsWith(folder->path()))
            return folder;
    }
    return nullptr;
}

void ShellExtensionsServer::sendReply(QLocalSocket *socket, const QVariantMap &reply)
{
    if (socket->property(repliedProperty).toBool())
        return;
    socket->setProperty(repliedProperty, true);
    _waitingRequests.remove(socket);
    socket->write(Protocol::buildMessage(reply));
    connectionTimer(socket)->start();
    closeConnection(socket);
}

void ShellExtensionsServer::sendEmptyReplyAndClose(QLocalSocket *socket)
{
    sendReply(socket, {});
}

void ShellExtensionsServer::closeConnection(QLocalSocket *socket)
{
    // Disconnects once the reply is written; the disconnected handler deletes the socket.
    socket->disconnectFromServer();
}

} // namespace TWC
