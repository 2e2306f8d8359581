#include "socketapi/socketapi.h"

#include "socketapi/socketapijob.h"
#include "socketapi/socketapijobv2.h"
#include "socketapi/socketapirequest.h"
#include "socketapi/socketlistener.h"

#include "asserts.h"
#include "trelm_exclude.h"
#include "folders/folderman.h"
#include "platform/localipc.h"
#include "theme.h"

#include <QFileInfo>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaMethod>
#include <QScopeGuard>

#include <algorithm>

Q_DECLARE_METATYPE(TWC::SocketListener *)

namespace TWC {

Q_LOGGING_CATEGORY(lcSocketApi, "quillmere.gui.socketapi", QtInfoMsg)

namespace {
// Protocol version of the line protocol, answered to VERSION.
const auto protocolVersion = QStringLiteral("1.1");
} // namespace

SocketApi::SocketApi(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<SocketListener *>("SocketListener*");
    qRegisterMetaType<QSharedPointer<SocketApiJob>>("QSharedPointer<SocketApiJob>");
    qRegisterMetaType<QSharedPointer<SocketApiJobV2>>("QSharedPointer<SocketApiJobV2>");
    if (!QMetaType::hasRegisteredConverterFunction<QSharedPointer<SocketApiJob>, QObject *>()) {
        QMetaType::registerConverter<QSharedPointer<SocketApiJob>, QObject *>(
            [](const QSharedPointer<SocketApiJob> &job) -> QObject * { return job.data(); });
        QMetaType::registerConverter<QSharedPointer<SocketApiJobV2>, QObject *>(
            [](const QSharedPointer<SocketApiJobV2> &job) -> QObject * { return job.data(); });
    }

    const QString path = socketPath();
    if (path.isEmpty()) {
        qCWarning(lcSocketApi) << "can't start server: no private runtime folder";
    } else {
        _localServer = new QLocalServer(this);
        // The single-instance lock rules out a live server of ours under this name.
        QLocalServer::removeServer(path);
        _localServer->setSocketOptions(QLocalServer::UserAccessOption);
        if (_localServer->listen(path)) {
            qCInfo(lcSocketApi) << "server started, listening at " << path;
        } else {
            qCWarning(lcSocketApi) << "can't start server" << path << _localServer->errorString();
            delete _localServer;
        }
    }
    if (_localServer)
        connect(_localServer, &QLocalServer::newConnection, this, &SocketApi::slotNewConnection);
    if (auto *folderMan = FolderMan::instance())
        connect(folderMan, &FolderMan::folderSyncStateChange, this, &SocketApi::slotUpdateFolderView);
}

SocketApi::~SocketApi()
{
    qCDebug(lcSocketApi) << "dtor";
    if (_localServer)
        _localServer->close();
    _listeners.clear();
}

QString SocketApi::socketPath()
{
    const QString folder = Platform::LocalIpc::runtimeFolder();
    if (folder.isEmpty())
        return {};
    return folder + QStringLiteral("/veldora") + Platform::LocalIpc::userSuffix();
}

bool SocketApi::isListening() const
{
    return _localServer && _localServer->isListening();
}

QString SocketApi::composeMessage(const QString &verb, const QString &path, const QString &status)
{
    QString message = verb;
    if (!status.isEmpty())
        message += QLatin1Char(':') + status;
    if (!path.isEmpty()) {
        // Pushes come by the thousand with absolute paths already; only a relative one needs the file system.
        const QString absolute = QDir::isAbsolutePath(path) ? path : QFileInfo(path).absoluteFilePath();
        message += QLatin1Char(':') + QDir::toNativeSeparators(absolute);
    }
    return message;
}

void SocketApi::slotNewConnection()
{
    while (QLocalSocket *socket = _localServer->nextPendingConnection()) {
        // The folder is ours alone; a peer of another user still hears nothing.
        if (!Platform::LocalIpc::peerIsCurrentUser(socket->socketDescriptor())) {
            qCWarning(lcSocketApi) << "Refused a connection of another user";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        qCDebug(lcSocketApi) << "New connection" << socket;
        connect(socket, &QIODevice::readyRead, this, &SocketApi::slotReadSocket);
        connect(socket, &QLocalSocket::disconnected, this, &SocketApi::onLostConnection);
        connect(socket, &QObject::destroyed, this, &SocketApi::slotSocketDestroyed);
        const QByteArray early = socket->readAll();
        TWC_ASSERT(early.isEmpty());

        auto listener = QSharedPointer<SocketListener>::create(socket);
        _listeners.insert(socket, listener);
        const auto freeSlot = std::find(_clientInSlot.begin(), _clientInSlot.end(), nullptr);
        if (freeSlot != _clientInSlot.end()) {
            *freeSlot = listener.data();
            listener->filterSlot = int(freeSlot - _clientInSlot.begin());
        } else {
            ++_clientsWithoutSlot;
        }
        const auto *folderMan = FolderMan::instance();
        for (Folder *folder : folderMan ? folderMan->map() : Folder::Map()) {
            if (!folder->canSync())
                continue;
            const QString message = composeMessage(QStringLiteral("REGISTER_PATH"), Utility::noTrailingSlashPath(folder->path()));
            qCDebug(lcSocketApi) << "Trying to send SocketAPI Register Path Message -->" << message << "to" << socket;
            listener->sendMessage(message);
        }
    }
}

void SocketApi::onLostConnection()
{
    qCInfo(lcSocketApi) << "Lost connection " << sender();
    sender()->deleteLater();
    forgetListener(_listeners.take(qobject_cast<QIODevice *>(sender())));
}

void SocketApi::slotSocketDestroyed(QObject *object)
{
    // The socket is only a QObject by now: compare the pointers, do not cast down.
    for (auto it = _listeners.begin(); it != _listeners.end(); ++it) {
        if (static_cast<QObject *>(it.key()) == object) {
            forgetListener(it.value());
            _listeners.erase(it);
            return;
        }
    }
}

void SocketApi::forgetListener(const QSharedPointer<SocketListener> &listener)
{
    if (!listener)
        return;
    if (listener->filterSlot < 0) {
        --_clientsWithoutSlot;
        return;
    }
    const quint64 clear = ~(quint64(1) << listener->filterSlot);
    for (quint64 &clients : _clientsByFilterBit)
        clients &= clear;
    for (quint64 &clients : _clientsByConfirmBit)
        clients &= clear;
    _clientInSlot[size_t(listener->filterSlot)] = nullptr;
    listener->filterSlot = -1;
}

QSharedPointer<SocketListener> SocketApi::listenerFor(QIODevice *socket) const
{
    if (const auto found = _listeners.value(socket))
        return found;
    // Answers to a socket that is gone are dropped by the listener itself.
    static const auto deadListener = QSharedPointer<SocketListener>::create(nullptr);
    return deadListener;
}

void SocketApi::slotReadSocket()
{
    const QPointer<QIODevice> socket = qobject_cast<QIODevice *>(sender());
    TWC_ASSERT_RETURN(socket, );
    // A command that runs the event loop must not have its own lines read again:
    // the outer read takes what comes in meanwhile, in order.
    if (_readingSockets.contains(socket.data()))
        return;
    _readingSockets.insert(socket.data());
    const auto reading = qScopeGuard([this, device = socket.data()] { _readingSockets.remove(device); });
    const auto listener = listenerFor(socket);
    // The requests of one read come by the hundred for the same few folders.
    const ExcludedFiles::FolderStateScope folderStates;
    // All complete lines of a read at once; what is not taken stays in the
    // socket, an incomplete last line until more data comes.
    bool stopped = false;
    while (!stopped && socket && socket->canReadLine()) {
        const QByteArray buffered = socket->peek(socket->bytesAvailable());
        qsizetype taken = 0;
        for (qsizetype end = 0; !stopped && socket && (end = buffered.indexOf('\n', taken)) >= 0; taken = end + 1) {
            const SocketApiRequest request = SocketApiRequest::parse(QByteArrayView(buffered).sliced(taken, end - taken));
            qCDebug(lcSocketApi) << "Received SocketAPI message <--" << request.line << "from" << socket.data();
            stopped = !dispatch(request, listener);
        }
        if (socket)
            socket->skip(taken);
    }
    // The answers of one read leave in one write.
    listener->flushQueue();
}

bool SocketApi::dispatch(const SocketApiRequest &request, const QSharedPointer<SocketListener> &listener)
{
    // Status requests come by the thousand: no lookup by name for them.
    if (request.kind == SocketApiRequest::Kind::Plain
        && (request.command == "RETRIEVE_FILE_STATUS" || request.command == "RETRIEVE_FOLDER_STATUS")) {
        sendStatus(request.argument, listener.data());
        return true;
    }
    const QByteArray signature = request.signature();
    // The meta-object's lookup walks every method by name; status requests come by the thousand.
    static QHash<QByteArray, int> methodIndexes;
    auto cached = methodIndexes.constFind(signature);
    if (cached == methodIndexes.constEnd())
        cached = methodIndexes.insert(signature, staticMetaObject.indexOfMethod(signature.constData()));
    const int index = *cached;
    if (index < 0) {
        listener->sendErrorLine(QStringLiteral("Function %1 not found").arg(QString::fromUtf8(signature)));
        qCCritical(lcSocketApi) << "No method for" << signature;
    }
    const QMetaMethod method = index < 0 ? QMetaMethod() : staticMetaObject.method(index);
    const auto notSupported = [&] {
        qCWarning(lcSocketApi) << "The command is not supported by this version of the client:" << request.command
                               << "with argument:" << request.argument;
    };

    switch (request.kind) {
    case SocketApiRequest::Kind::Async: {
        QString jobId;
        QJsonObject arguments;
        if (!request.asyncParts(&jobId, &arguments)) {
            listener->sendErrorLine(QStringLiteral("argument count is wrong"));
            return false;
        }
        const QSharedPointer<SocketApiJob> job(new SocketApiJob(jobId, listener, arguments), &QObject::deleteLater);
        if (method.isValid()) {
            method.invoke(this, Qt::QueuedConnection, Q_ARG(QSharedPointer<SocketApiJob>, job));
        } else {
            notSupported();
            job->reject(QStringLiteral("command not found"));
        }
        return true;
    }
    case SocketApiRequest::Kind::V2: {
        QJsonObject object;
        QString error;
        if (!request.v2Request(&object, &error)) {
            qCWarning(lcSocketApi) << "Invalid json" << request.argument << error;
            listener->sendErrorLine(error);
            return false;
        }
        const QSharedPointer<SocketApiJobV2> job(new SocketApiJobV2(listener, request.command, object));
        if (method.isValid()) {
            method.invoke(this, Qt::QueuedConnection, Q_ARG(QSharedPointer<SocketApiJobV2>, job));
        } else {
            notSupported();
            job->finishWithError(QStringLiteral("command not found"));
        }
        return true;
    }
    case SocketApiRequest::Kind::Plain:
        break;
    }
    if (method.isValid()) {
        // Encrypting takes its time and asks questions: it runs after this batch.
        const auto connection = request.command.startsWith("ENCRYPT") ? Qt::QueuedConnection : Qt::DirectConnection;
        method.invoke(this, connection, Q_ARG(QString, request.argument), Q_ARG(SocketListener *, listener.data()));
    }
    return true;
}

void SocketApi::sendToAllListeners(const QString &message, bool waitForWrite) const
{
    for (const auto &listener : _listeners)
        listener->sendMessage(message, waitForWrite);
}

void SocketApi::command_VERSION(const QString &, SocketListener *listener)
{
    listener->sendMessage(QStringLiteral("VERSION:") + Theme::instance()->version() + QLatin1Char(':') + protocolVersion);
}

} // namespace TWC
