#include "socketapi/shellextensionsserver.h"

#include "platform/localipc.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcShellExtServer, "quillmere.gui.shellextensions.server", QtInfoMsg)

ShellExtensionsServer::ShellExtensionsServer()
    : _server(new QLocalServer(this))
{
    const QString path = serverPath();
    if (path.isEmpty())
        return;
    QLocalServer::removeServer(path);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!_server->listen(path)) {
        qCWarning(lcShellExtServer) << "Can't start the shell extensions server" << _server->errorString();
        return;
    }
    // No request is served yet: each connection is closed at once.
    connect(_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = _server->nextPendingConnection()) {
            socket->abort();
            socket->deleteLater();
        }
    });
}

ShellExtensionsServer::~ShellExtensionsServer()
{
    _server->close();
}

QString ShellExtensionsServer::serverPath()
{
    const QString folder = Platform::LocalIpc::runtimeFolder();
    return folder.isEmpty() ? QString()
                            : folder + QStringLiteral("/VfsShellExtensionsServer") + Platform::LocalIpc::userSuffix();
}

} // namespace TWC
