// The two requests of the shell extensions: a thumbnail from the server's
// preview, and the custom states from the journal, refreshed by a listing.
#include "socketapi/shellextensionsserver.h"

#include "account.h"
#include "accountstate.h"
#include "davnamespaces.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "networkjobs.h"
#include "remotepermissions.h"
#include "shellextensionutils.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QUrlQuery>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcShellExtServer)

namespace Protocol = VfsShellExtensions::Protocol;

namespace {
QString listingKey(const QString &folderAlias, const QString &parentPath)
{
    return folderAlias + QLatin1Char('\n') + parentPath;
}

QString requestPath(const QVariantMap &request)
{
    return QDir::fromNativeSeparators(request.value(QLatin1String(Protocol::FilePathKey)).toString());
}
} // namespace

void ShellExtensionsServer::handleThumbnailRequest(QLocalSocket *socket, const QVariantMap &message)
{
    const QVariantMap request = message.value(QLatin1String(Protocol::ThumbnailProviderRequestKey)).toMap();
    const QString path = requestPath(request);
    const QVariantMap size = request.value(QLatin1String(Protocol::FileSizeKey)).toMap();
    if (path.isEmpty() || size.isEmpty()) {
        sendEmptyReplyAndClose(socket);
        return;
    }
    const Folder *folder = folderForPath(path);
    if (!folder) {
        sendEmptyReplyAndClose(socket);
        return;
    }
    processThumbnailRequest(socket,
        { path, QSize(size.value(QStringLiteral("width")).toInt(), size.value(QStringLiteral("height")).toInt()), folder->alias() });
}

void ShellExtensionsServer::processThumbnailRequest(QLocalSocket *socket, const ThumbnailRequestInfo &info)
{
    Folder *folder = FolderMan::instance() ? FolderMan::instance()->folder(info.folderAlias) : nullptr;
    if (info.path.isEmpty() || info.size.isEmpty() || info.folderAlias.isEmpty() || !folder || !folder->accountState()) {
        sendEmptyReplyAndClose(socket);
        return;
    }
    // Links resolved: a path that leads out of the folder gets no preview.
    const QString canonical = QFileInfo(info.path).canonicalFilePath();
    if (!canonical.startsWith(folder->path())) {
        sendEmptyReplyAndClose(socket);
        return;
    }
    SyncJournalFileRecord record;
    if (!folder->journalDb().getFileRecord(canonical.mid(folder->path().size()), &record) || !record.isValid()) {
        sendEmptyReplyAndClose(socket);
        return;
    }
    const AccountPtr account = folder->accountState()->account();
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("fileId"), QString::fromUtf8(record._fileId));
    query.addQueryItem(QStringLiteral("x"), QString::number(info.size.width()));
    query.addQueryItem(QStringLiteral("y"), QString::number(info.size.height()));
    query.addQueryItem(QStringLiteral("a"), QStringLiteral("true"));
    const QUrl url = Utility::concatUrlPath(account->url(), QStringLiteral("/index.php/core/preview"), query);
    auto *job = new SimpleNetworkJob(account);
    const QPointer<QLocalSocket> guarded(socket);
    connect(job, &SimpleNetworkJob::finishedSignal, this, [this, guarded](QNetworkReply *reply) {
        if (!guarded)
            return;
        // The content type alone decides: an error page is no thumbnail, whatever its status.
        if (!reply->rawHeader("Content-Type").startsWith("image/")) {
            sendEmptyReplyAndClose(guarded);
            return;
        }
        sendReply(guarded, { { QLatin1String(Protocol::ThumbnailDataKey), QString::fromLatin1(reply->readAll().toBase64()) } });
    });
    job->startRequest("GET", url);
}

void ShellExtensionsServer::handleCustomStateRequest(QLocalSocket *socket, const QVariantMap &message)
{
    const QVariantMap request = message.value(QLatin1String(Protocol::CustomStateProviderRequestKey)).toMap();
    const QString path = requestPath(request);
    const Folder *folder = path.isEmpty() ? nullptr : folderForPath(path);
    if (!folder) {
        sendEmptyReplyAndClose(socket);
        return;
    }
    processCustomStateRequest(socket, { path, folder->alias() });
}

void ShellExtensionsServer::processCustomStateRequest(QLocalSocket *socket, const CustomStateRequestInfo &info)
{
    Folder *folder = FolderMan::instance() ? FolderMan::instance()->folder(info.folderAlias) : nullptr;
    if (info.path.isEmpty() || !folder || !folder->accountState() || !info.path.startsWith(folder->path())) {
        sendEmptyReplyAndClose(socket);
        return;
    }
    const QString relativePath = info.path.mid(folder->path().size());
    SyncJournalFileRecord record;
    if (!folder->journalDb().getFileRecord(relativePath, &record) || !record.isValid() || record.path().isEmpty()) {
        qCWarning(lcShellExtServer) << "Record not found in SyncJournal for: " + relativePath;
        sendEmptyReplyAndClose(socket);
        return;
    }
    if (QDateTime::currentMSecsSinceEpoch() - record._lastShareStateFetchedTimestamp < _shareStateValidityMs) {
        qCInfo(lcShellExtServer) << record.path() << " record._lastShareStateFetchedTimestamp has less than "
                                 << _shareStateValidityMs
                                 << " ms difference with QDateTime::currentMSecsSinceEpoch(). Returning data from SyncJournal.";
        sendReply(socket, customStateDataFromRecord(record));
        return;
    }
    const QString parentPath = listingParentPath(folder, relativePath);
    if (_runningListingPaths.contains(listingKey(folder->alias(), parentPath))) {
        qCInfo(lcShellExtServer) << "LsColJob is already running for path: " + parentPath;
        sendReply(socket, customStateDataFromRecord(record));
        return;
    }
    _waitingRequests.insert(socket, { folder->alias(), parentPath, relativePath });
    startShareStateListing(folder, parentPath);
}

void ShellExtensionsServer::startShareStateListing(Folder *folder, const QString &parentPath)
{
    auto *job = new LsColJob(folder->accountState()->account(), QDir::cleanPath(QLatin1Char('/') + parentPath));
    job->setProperties({ QByteArrayLiteral(TW_DAV_NAMESPACE ":share-types"), QByteArrayLiteral(TW_DAV_NAMESPACE ":permissions"),
        QByteArrayLiteral(QM_DAV_NAMESPACE ":is-mount-root") });
    const QString alias = folder->alias();
    connect(job, &LsColJob::directoryListingIterated, this,
        [this, alias, parentPath](const QString &name, const QMap<QString, QString> &properties) {
            storeListedShareState(alias, parentPath, name, properties);
        });
    connect(job, &LsColJob::finishedWithError, this, [this, alias, parentPath](QNetworkReply *reply) {
        _runningListingPaths.removeOne(listingKey(alias, parentPath));
        qCWarning(lcShellExtServer) << "LSCOL job error" << reply->errorString()
                                    << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() << reply->error();
        emit directoryListingIterationFinished(alias, parentPath);
        answerWaitingRequests(alias, parentPath);
    });
    connect(job, &LsColJob::finishedWithoutError, this, [this, alias, parentPath] {
        _runningListingPaths.removeOne(listingKey(alias, parentPath));
        emit directoryListingIterationFinished(alias, parentPath);
        answerWaitingRequests(alias, parentPath);
    });
    _runningListingPaths.append(listingKey(alias, parentPath));
    job->start();
}

void ShellExtensionsServer::storeListedShareState(
    const QString &folderAlias, const QString &parentPath, const QString &name, const QMap<QString, QString> &properties)
{
    Folder *folder = FolderMan::instance() ? FolderMan::instance()->folder(folderAlias) : nullptr;
    if (!folder || !folder->accountState()) {
        qCWarning(lcShellExtServer) << "No folder found for folderAlias: " + folderAlias;
        return;
    }
    // Each prefix is taken off once, at the start.
    const QString davRoot = folder->accountState()->account()->davPathRoot();
    const qsizetype rootAt = name.indexOf(davRoot);
    QString serverPath = rootAt < 0 ? name : name.mid(rootAt + davRoot.size());
    if (serverPath.size() > 1 && serverPath.startsWith(QLatin1Char('/')))
        serverPath.remove(0, 1);
    if (serverPath.isEmpty() || serverPath == parentPath)
        return;
    const QString remotePrefix = folder->remotePathTrailingSlash().mid(1);
    QString journalPath = serverPath;
    if (!remotePrefix.isEmpty()) {
        if (!serverPath.startsWith(remotePrefix))
            return;
        journalPath = serverPath.mid(remotePrefix.size());
    }
    SyncJournalFileRecord record;
    if (!folder->journalDb().getFileRecord(journalPath, &record) || !record.isValid())
        return;
    const bool sharedByMe = !properties.value(QStringLiteral("share-types")).isEmpty();
    const auto permissions = properties.constFind(QStringLiteral("permissions"));
    const bool shared = sharedByMe
        || (permissions != properties.cend()
            && RemotePermissions::fromServerString(*permissions, RemotePermissions::MountedPermissionAlgorithm::KeepMountedFlags,
                std::nullopt, std::nullopt)
                   .hasPermission(RemotePermissions::IsShared));
    // The share columns alone: a sync may be writing the rest of this row meanwhile.
    if (!folder->journalDb().updateShareState(journalPath, shared, sharedByMe, QDateTime::currentMSecsSinceEpoch())) {
        qCWarning(lcShellExtServer) << "Could not set file record for path: " + journalPath;
        emit directoryListingIterationFinished(folderAlias, parentPath);
        answerWaitingRequests(folderAlias, parentPath);
    }
}

void ShellExtensionsServer::answerWaitingRequests(const QString &folderAlias, const QString &parentPath)
{
    const QList<QLocalSocket *> sockets = _waitingRequests.keys();
    for (QLocalSocket *socket : sockets) {
        const WaitingRequest request = _waitingRequests.value(socket);
        if (request.folderAlias != folderAlias || request.parentPath != parentPath)
            continue;
        _waitingRequests.remove(socket);
        Folder *folder = FolderMan::instance() ? FolderMan::instance()->folder(folderAlias) : nullptr;
        SyncJournalFileRecord record;
        if (folder && folder->journalDb().getFileRecord(request.relativePath, &record) && record.isValid()) {
            qCInfo(lcShellExtServer) << "Sending reply from LsColJob for socket: " << socket->socketDescriptor()
                                     << " and record: " << record.path();
            sendReply(socket, customStateDataFromRecord(record));
        } else {
            qCWarning(lcShellExtServer) << "Record not found in SyncJournal for: " + request.relativePath;
            sendEmptyReplyAndClose(socket);
        }
    }
}

QVariantMap ShellExtensionsServer::customStateDataFromRecord(const SyncJournalFileRecord &record)
{
    QVariantList states;
    if (record._lockstate._locked)
        states.append(0);
    if (record._isShared)
        states.append(1);
    return { { QLatin1String(Protocol::CustomStateDataKey),
        QVariantMap { { QLatin1String(Protocol::StatesKey), states } } } };
}

QString ShellExtensionsServer::listingParentPath(const Folder *folder, const QString &relativePath)
{
    const QStringList parts = QDir(folder->remotePath()).filePath(relativePath).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() < 2)
        return QStringLiteral("/");
    return parts.mid(0, parts.size() - 1).join(QLatin1Char('/'));
}

} // namespace TWC
