#include "socketapi/shellextensionsserver.h"

#include "folders/folder.h"
#include "folders/folderman.h"
#include "platform/localipc.h"
#include "shellextensionutils.h"

#include <QLocalSocket>
#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcShellExtServer, "quillmere.gui.shellextensions.server", QtInfoMsg)

namespace Protocol = VfsShellExtensions::Protocol;

namespace {
constexpr int connectionTimeoutMs = 30000;
constexpr int deadlineCheckMs = 1000;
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
    _deadlineTimer.setInterval(deadlineCheckMs);
    connect(&_deadlineTimer, &QTimer::timeout, this, &ShellExtensionsServer::checkDeadlines);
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
        _connections.insert(socket, { {}, false, false, QDeadlineTimer(connectionTimeoutMs) });
        if (!_deadlineTimer.isActive())
            _deadlineTimer.start();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            _connections.remove(socket);
            _waitingRequests.remove(socket);
            socket->close();
            socket->deleteLater();
        });
        readRequest(socket);
    }
}

void ShellExtensionsServer::readRequest(QLocalSocket *socket)
{
    const auto it = _connections.find(socket);
    if (it == _connections.end() || it->handled) {
        socket->readAll(); // one request per connection
        return;
    }
    it->partial += socket->readAll();
    QVariantMap message;
    const Protocol::ReadState state = Protocol::parseMessage(it->partial, &message);
    if (state == Protocol::ReadState::Incomplete)
        return;
    it->handled = true;
    it->partial.clear();
    // Waiting for the server is bounded by its jobs' own time-outs.
    it->deadline = QDeadlineTimer(QDeadlineTimer::Forever);
    if (state == Protocol::ReadState::Invalid)
        sendEmptyReplyAndClose(socket);
    else
        handleRequest(socket, message);
}

void ShellExtensionsServer::checkDeadlines()
{
    // Silent while reading: the empty reply; stuck while writing: the connection goes.
    QList<QLocalSocket *> late;
    for (auto it = _connections.cbegin(); it != _connections.cend(); ++it) {
        if (it->deadline.hasExpired())
            late.append(it.key());
    }
    for (QLocalSocket *socket : std::as_const(late)) {
        if (_connections.value(socket).replied)
            socket->abort();
        else
            sendEmptyReplyAndClose(socket);
    }
    if (_connections.isEmpty())
        _deadlineTimer.stop();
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
    const auto it = _connections.find(socket);
    if (it == _connections.end() || it->replied)
        return;
    it->replied = true;
    it->deadline = QDeadlineTimer(connectionTimeoutMs);
    _waitingRequests.remove(socket);
    socket->write(Protocol::buildMessage(reply));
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
