#include "hydrationjob.h"

#include "encryptedfoldermetadatahandler.h"
#include "filesystem.h"
#include "foldermetadata.h"
#include "platform/localipc.h"
#include "propagatedownload.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vfs_cfapi.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTemporaryFile>

namespace TWC {

Q_LOGGING_CATEGORY(lcHydration, "quillmere.sync.vfs.hydrationjob", QtInfoMsg)

namespace {
// What an encrypted file carries on the server beyond its content.
constexpr qint64 e2eTagSize = 16;
// The verified plaintext goes to the callback in pieces of this size, the next
// one once the socket has taken the one before, so no file is held in memory.
constexpr qint64 plaintextPieceSize = 256 * 1024;
} // namespace

HydrationJob::HydrationJob(QObject *parent)
    : QObject(parent)
{
}

HydrationJob::~HydrationJob()
{
    // A running download writes into the data socket or the plaintext file:
    // it goes before either of them.
    delete _job;
}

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
    connect(_transferDataSocket, &QLocalSocket::bytesWritten, this, [this](qint64 bytes) { _bytesWritten += bytes; });
    if (_isEncryptedFile) {
        handleNewConnectionForEncryptedFile();
        return;
    }
    qCInfo(lcHydration) << "Got new connection starting GETFileJob" << _requestId << _folderPath;
    _job = new GETFileJob(
        _account, Utility::trailingSlashPath(_remotePath) + _folderPath, _transferDataSocket, {}, {}, 0, this);
    _job->setExpectedContentLength(_expectedSize);
    connect(_job, &GETFileJob::finishedSignal, this, &HydrationJob::onGetFinished);
    _job->start();
}

void HydrationJob::handleNewConnectionForEncryptedFile()
{
    qCInfo(lcHydration) << "Got new connection for encrypted file. Getting required info for decryption...";
    const QString remoteFilePath = Utility::trailingSlashPath(_remotePath) + _e2eMangledName;
    const QString remoteParentPath = remoteFilePath.left(remoteFilePath.lastIndexOf(QLatin1Char('/')));

    SyncJournalFileRecord rootRecord;
    const QString rootRelative = Utility::fullRemotePathToRemoteSyncRootRelative(remoteParentPath, _remotePath);
    if (!_journal->getRootE2eFolderRecord(rootRelative, &rootRecord) || !rootRecord.isValid()) {
        qCCritical(lcHydration) << "No top-level encrypted folder found for" << _folderPath;
        _errorString = tr("The encrypted folder of the file is not known.");
        emitFinished(Error);
        return;
    }
    _metadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(
        _account, remoteParentPath, _remotePath, _journal, rootRecord.path());
    connect(_metadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &HydrationJob::slotFetchMetadataJobFinished);
    _metadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::NonEmptyMetadata);
}

void HydrationJob::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    if (_isFinished)
        return;
    if (statusCode != 200) {
        qCCritical(lcHydration) << "Failed to find encrypted metadata information of remote file" << _e2eMangledName
                                << message;
        _statusCode = statusCode;
        _errorString = tr("The encryption data of the file could not be fetched.");
        emitFinished(Error);
        return;
    }
    qCDebug(lcHydration) << "Metadata Received reading" << _e2eMangledName;
    const QSharedPointer<FolderMetadata> metadata = _metadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        qCCritical(lcHydration) << "Failed to find encrypted metadata information of a remote file" << _e2eMangledName;
        _errorString = tr("The encryption data of the file could not be read.");
        emitFinished(Error);
        return;
    }
    const QString encryptedName = _e2eMangledName.mid(_e2eMangledName.lastIndexOf(QLatin1Char('/')) + 1);
    const QList<FolderMetadata::EncryptedFile> files = metadata->files();
    const auto entry
        = std::find_if(files.cbegin(), files.cend(), [&encryptedName](const FolderMetadata::EncryptedFile &file) {
              return file.encryptedFilename == encryptedName;
          });
    if (entry == files.cend()) {
        qCCritical(lcHydration) << "No encrypted metadata for the file" << _requestId << _folderPath;
        _errorString = tr("The encryption data lists no such file.");
        emitFinished(Error);
        return;
    }

    // Decrypted bytes are unauthenticated until the tag at the end of the body
    // verified: they wait in a file of ours alone (mode 0600) whose name goes at
    // once, so that nobody can open it and nothing of it outlives the job.
    _plaintext = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/veldora-hydration-XXXXXX"));
    if (!_plaintext->open()) {
        qCCritical(lcHydration) << "Couldn't open a file for the decrypted content" << _plaintext->errorString();
        _errorString = _plaintext->errorString();
        emitFinished(Error);
        return;
    }
    if (QFile::remove(_plaintext->fileName()))
        _plaintext->setAutoRemove(false);

    qCDebug(lcHydration) << "Found matching encrypted metadata for file, starting download" << _requestId
                         << _folderPath;
    _job = new GETEncryptedFileJob(
        _account, Utility::trailingSlashPath(_remotePath) + _e2eMangledName, _plaintext.get(), {}, {}, 0, *entry, this);
    _job->setExpectedContentLength(_expectedSize + e2eTagSize);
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
    // version the journal does not know yet. An encrypted body is whole only
    // with its tag, which the decryption checks where the announced length ends.
    qint64 delivered = 0;
    if (_plaintext)
        delivered = _plaintext->size();
    else if (_transferDataSocket)
        delivered = _bytesWritten + _transferDataSocket->bytesToWrite();
    const bool statusOk = _statusCode == 200 || (!_isEncryptedFile && _statusCode == 204 && _expectedSize == 0);
    const bool withTag = !_isEncryptedFile || job->contentLength() == _expectedSize + e2eTagSize;
    if (_errorString.isEmpty() && !statusOk)
        _errorString = tr("The server answered with status %1").arg(_statusCode);
    else if (_errorString.isEmpty() && (delivered != _expectedSize || !withTag))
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
    if (!_errorString.isEmpty()) {
        emitFinished(Error);
        return;
    }
    if (!_plaintext) {
        emitFinished(Success);
        return;
    }
    // Verified: now the callback may have it.
    if (!_plaintext->seek(0)) {
        _errorString = _plaintext->errorString();
        emitFinished(Error);
        return;
    }
    connect(_transferDataSocket, &QLocalSocket::bytesWritten, this, &HydrationJob::sendPlaintext);
    sendPlaintext();
}

void HydrationJob::sendPlaintext()
{
    if (_isFinished || !_plaintext || !_transferDataSocket)
        return;
    while (_transferDataSocket->bytesToWrite() < plaintextPieceSize) {
        const QByteArray piece = _plaintext->read(plaintextPieceSize);
        if (piece.isEmpty()) {
            if (!_plaintext->atEnd())
                _errorString = _plaintext->errorString();
            emitFinished(_errorString.isEmpty() ? Success : Error);
            return;
        }
        if (_transferDataSocket->write(piece) != piece.size()) {
            _errorString = _transferDataSocket->errorString();
            emitFinished(Error);
            return;
        }
    }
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
        if (!FileSystem::removeBelowRoot(_localPath, localFile, &error))
            qCWarning(lcHydration) << "Couldn't remove the partly hydrated file" << localFile << error;
        const auto created = vfs->createPlaceholder(*SyncFileItem::fromSyncJournalFileRecord(record));
        if (!created) {
            qCWarning(lcHydration) << "Couldn't re-create the placeholder" << localFile << created.error();
            return;
        }
        // The placeholder is a new file: the journal follows it by its inode, so that a move of
        // it is found as one, and not taken for a removal of the file.
        quint64 inode = 0;
        if (FileSystem::getInode(localFile, &inode) && inode != record._inode) {
            record._inode = inode;
            const auto stored = _journal->setFileRecord(record);
            if (!stored)
                qCWarning(lcHydration) << "Error when setting the file record to the database" << record._path
                                       << stored.error();
        }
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
