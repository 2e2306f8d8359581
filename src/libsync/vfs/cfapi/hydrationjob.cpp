#include "hydrationjob.h"

#include "filesystem.h"
#include "platform/localipc.h"
#include "propagatedownload.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vfs_cfapi.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QNetworkReply>

namespace TWC {

Q_LOGGING_CATEGORY(lcHydration, "quillmere.sync.vfs.hydrationjob", QtInfoMsg)

HydrationJob::HydrationJob(QObject *parent)
    : QObject(parent)
{
}

HydrationJob::~HydrationJob() = default;

QString HydrationJob::serverName(const QString &requestId)
{
    // Transfer keys count from one in every process: the pid keeps the names
    // of two clients of the same user apart.
    const QString folder = Platform::LocalIpc::runtimeFolder();
    if (folder.isEmpty())
        return QString();
    return folder + QStringLiteral("/hydration-%1-").arg(QCoreApplication::applicationPid()) + requestId;
}

QString HydrationJob::cancellationServerName(const QString &requestId)
{
    const QString name = serverName(requestId);
    return name.isEmpty() ? name : name + QStringLiteral(":cancellation");
}

QLocalServer *HydrationJob::listen(const QString &name)
{
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!name.isEmpty()) {
        // The folder is ours alone: a leftover of that name can only be our own.
        QLocalServer::removeServer(name);
        if (server->listen(name)) {
            qCInfo(lcHydration) << "Server ready, waiting for connections" << name << _localPath << _folderPath;
            return server;
        }
    }
    qCCritical(lcHydration) << "Couldn't get server to listen" << name << _localPath << _folderPath
                            << server->errorString();
    delete server;
    return nullptr;
}

QLocalSocket *HydrationJob::takeConnection(QLocalServer *server)
{
    while (QLocalSocket *socket = server->nextPendingConnection()) {
        if (!Platform::LocalIpc::peerIsCurrentUser(socket->socketDescriptor())) {
            qCWarning(lcHydration) << "Refused a connection of another user for" << _requestId;
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // One peer per server: nobody else may join later.
        server->close();
        return socket;
    }
    return nullptr;
}

void HydrationJob::start()
{
    _signalServer = listen(cancellationServerName(_requestId));
    if (!_signalServer) {
        if (!_isCancelled)
            emitFinished(Error);
        return;
    }
    connect(_signalServer, &QLocalServer::newConnection, this, &HydrationJob::onCancellationServerNewConnection);

    _transferDataServer = listen(serverName(_requestId));
    if (!_transferDataServer) {
        if (!_isCancelled)
            emitFinished(Error);
        return;
    }
    connect(_transferDataServer, &QLocalServer::newConnection, this, &HydrationJob::handleNewConnection);
}

void HydrationJob::onCancellationServerNewConnection()
{
    if (_signalSocket)
        return;
    qCInfo(lcHydration) << "Got new connection on cancellation server" << _requestId << _folderPath;
    _signalSocket = takeConnection(_signalServer);
}

void HydrationJob::handleNewConnection()
{
    if (_transferDataSocket || _isFinished)
        return;
    _transferDataSocket = takeConnection(_transferDataServer);
    if (!_transferDataSocket)
        return;
    qCInfo(lcHydration) << "Got new connection starting GETFileJob" << _requestId << _folderPath;
    connect(_transferDataSocket, &QLocalSocket::bytesWritten, this, [this](qint64 bytes) { _bytesWritten += bytes; });
    _job = new GETFileJob(
        _account, Utility::trailingSlashPath(_remotePath) + _folderPath, _transferDataSocket, {}, {}, 0, this);
    _job->setExpectedContentLength(_expectedSize);
    connect(_job, &GETFileJob::finishedSignal, this, &HydrationJob::onGetFinished);
    _job->start();
}

void HydrationJob::onGetFinished()
{
    GETFileJob *job = _job;
    _job = nullptr;
    if (!job)
        return;
    QNetworkReply *reply = job->reply();
    _errorCode = reply ? int(reply->error()) : int(QNetworkReply::UnknownNetworkError);
    _statusCode = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    if (_errorCode != 0 || (_statusCode != 200 && _statusCode != 204))
        _errorString = job->errorString();

    // Only the whole file of the version the placeholder stands for may
    // become the hydrated file: never an error page, a short body or a newer
    // version the journal does not know yet.
    const qint64 delivered = _transferDataSocket ? _bytesWritten + _transferDataSocket->bytesToWrite() : 0;
    const bool statusOk = _statusCode == 200 || (_statusCode == 204 && _expectedSize == 0);
    if (_errorString.isEmpty() && !statusOk)
        _errorString = tr("The server answered with status %1").arg(_statusCode);
    else if (_errorString.isEmpty() && delivered != _expectedSize)
        _errorString = tr("The server sent %1 bytes instead of %2").arg(delivered).arg(_expectedSize);
    else if (_errorString.isEmpty() && !_expectedEtag.isEmpty() && job->etag() != _expectedEtag)
        _errorString = tr("The file changed on the server since the last sync");

    qCInfo(lcHydration) << "GETFileJob finished" << _requestId << _folderPath << _errorCode << _statusCode
                        << _errorString;

    if (_isCancelled) {
        _errorCode = 0;
        _statusCode = 0;
        _errorString.clear();
        return;
    }
    emitFinished(_errorString.isEmpty() ? Success : Error);
}

void HydrationJob::emitFinished(Status status)
{
    if (_isFinished)
        return;
    _isFinished = true;
    _status = status;
    if (_signalSocket)
        _signalSocket->close();

    if (status != Success || !_transferDataSocket || _transferDataSocket->state() == QLocalSocket::UnconnectedState) {
        if (_transferDataSocket)
            _transferDataSocket->close();
        emit finished(this);
        return;
    }
    // Finished once the last written byte has reached the callback's side.
    connect(_transferDataSocket, &QLocalSocket::disconnected, this, [this] {
        _transferDataSocket->close();
        emit finished(this);
    });
    _transferDataSocket->disconnectFromServer();
}

void HydrationJob::cancel()
{
    _isCancelled = true;
    if (_job)
        _job->cancel();
    if (_signalSocket && _signalSocket->state() == QLocalSocket::ConnectedState) {
        _signalSocket->write("cancelled");
        _signalSocket->flush();
        _signalSocket->close();
    }
    if (_isFinished) {
        // Already reported: what it delivered is not to be kept.
        if (_status == Success)
            _status = Cancelled;
        return;
    }
    if (_transferDataSocket)
        _transferDataSocket->close();
    emitFinished(Cancelled);
}

void HydrationJob::finalize(VfsCfApi *vfs)
{
    SyncJournalFileRecord record;
    if (!_journal->getFileRecord(_folderPath, &record)) {
        qCWarning(lcHydration) << "could not get file from local DB" << _folderPath;
        return;
    }
    if (!record.isValid()) {
        qCWarning(lcHydration) << "Couldn't find record to update after hydration" << _requestId << _folderPath;
        return;
    }

    const QString localFile = _localPath + _folderPath;
    if (_isCancelled) {
        // Whatever arrived goes; the file is a placeholder again, as the journal says.
        QString error;
        if (!FileSystem::remove(localFile, &error))
            qCWarning(lcHydration) << "Couldn't remove the partly hydrated file" << localFile << error;
        const auto created = vfs->createPlaceholder(*SyncFileItem::fromSyncJournalFileRecord(record));
        if (!created)
            qCWarning(lcHydration) << "Couldn't re-create the placeholder" << localFile << created.error();
        return;
    }

    record._type = _status == Success ? ItemTypeFile : ItemTypeVirtualFile;
    record._fileSize = FileSystem::getSize(localFile);
    const auto stored = _journal->setFileRecord(record);
    if (!stored)
        qCWarning(lcHydration) << "Error when setting the file record to the database" << record._path
                               << stored.error();
}

} // namespace TWC
