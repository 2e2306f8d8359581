// Edit locally, from the link to the local path: the folder that syncs the
// file and the listing of its parent folder on the server.
#include "integration/editlocallyjob.h"

#include "account.h"
#include "davnamespaces.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "integration/editlocallymanager.h"
#include "networkjobs.h"
#include "systray.h"

#include <QDir>

#include <algorithm>
#include <QLoggingCategory>
#include <QNetworkReply>

namespace TWC {

Q_LOGGING_CATEGORY(lcEditLocallyJob, "quillmere.gui.editlocallyjob", QtInfoMsg)

namespace {
QString startErrorTitle()
{
    return EditLocallyJob::tr("Could not start editing locally.");
}

QString noFolderTitle()
{
    return EditLocallyJob::tr("Could not find a file for local editing. Make sure it is not excluded via selective sync.");
}
} // namespace

EditLocallyJob::EditLocallyJob(const AccountStatePtr &accountState, const QString &relPath, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _relPath(relPath)
{
    // Queued, so an emit of callShowError returns before showError() runs, even within one thread.
    connect(this, &EditLocallyJob::callShowError, this, &EditLocallyJob::showError, Qt::QueuedConnection);
}

// Setup runs as one chain: find the folder, derive the paths, list the parent on the server unless
// it is the folder's own root, then check the result and start editing. A failed step calls
// showError(), and the chain stops there.
void EditLocallyJob::startSetup()
{
    if (_relPath.isEmpty() || !_accountState) {
        qCWarning(lcEditLocallyJob) << "Could not start setup."
                                    << "relPath:" << _relPath << "accountState:" << bool(_accountState);
        showError(startErrorTitle(), tr("An error occurred during setup."));
        return;
    }
    _fileName = _relPath.section(QLatin1Char('/'), -1);
    if (auto *tray = Systray::instance())
        tray->createEditFileLocallyLoadingDialog(_fileName);
    findAfolderAndConstructPaths();
}

// With a folder on /Documents, Documents/Work/a.txt becomes Work/a.txt inside the folder, and its
// parent is Work. The results stay in members because the listing answers later, in a separate
// call.
void EditLocallyJob::findAfolderAndConstructPaths()
{
    _folderForFile = findFolderForFile(_relPath, _accountState->account()->userIdAtHostWithPort());
    if (!_folderForFile) {
        showError(noFolderTitle(), _relPath);
        return;
    }
    _relativePathToRemoteRoot = relativePathToRemoteRoot();
    if (_relativePathToRemoteRoot.isEmpty()) {
        qCWarning(lcEditLocallyJob) << "_relativePathToRemoteRoot is empty for" << _relPath;
        showError(noFolderTitle(), _relPath);
        return;
    }
    const QStringList parts = _relativePathToRemoteRoot.split(QLatin1Char('/'));
    // a.txt has one part, so its parent is "/". A leading slash, as in /a.txt, gives the parts ""
    // and a.txt and so an empty parent, which is turned down below.
    _relPathParent = parts.size() < 2 ? QStringLiteral("/") : parts.mid(0, parts.size() - 1).join(QLatin1Char('/'));
    if (_relPathParent.isEmpty()) {
        showError(noFolderTitle(), _relPath);
        return;
    }
    // The folder's own root needs no listing, and isFileParentItemValid() accepts it without one.
    if (_relPathParent == QLatin1String("/"))
        proceedWithSetup();
    else
        fetchRemoteFileParentInfo();
}

// Takes the first folder, in map order, that belongs to the user, has the path below its remote
// path and does not exclude it. Null for an empty path, without a FolderMan or when nothing fits.
Folder *EditLocallyJob::findFolderForFile(const QString &relPath, const QString &userId)
{
    if (relPath.isEmpty() || !FolderMan::instance())
        return nullptr;
    const Folder::Map &folders = FolderMan::instance()->map();
    const auto sameUser = [&userId](const Folder *folder) {
        return folder->accountState() && folder->accountState()->account()->userIdAtHostWithPort() == userId;
    };
    // A bare name lies in the top directory, which only a folder on "/" syncs.
    if (!relPath.contains(QLatin1Char('/'))) {
        for (Folder *folder : folders) {
            if (folder->remotePath() == QLatin1String("/") && sameUser(folder))
                return folder;
        }
        return nullptr;
    }
    const QString path = relPath.startsWith(QLatin1Char('/')) ? relPath : QLatin1Char('/') + relPath;
    for (Folder *folder : folders) {
        if (!sameUser(folder))
            continue;
        const QString remote = folder->remotePath();
        const bool atRoot = remote == QLatin1String("/");
        // A segment boundary: /Doc does not hold /Documents/a.txt.
        if (!atRoot && !path.startsWith(remote + QLatin1Char('/')))
            continue;
        // For /Documents and /Documents/Work/a.txt, mid(11) also drops the slash and leaves
        // Work/a.txt, the form in which the list entries are compared.
        const QString inFolder = atRoot ? path.mid(1) : path.mid(remote.size() + 1);
        bool ok = false;
        const QStringList blackList = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        const bool excluded = std::any_of(blackList.cbegin(), blackList.cend(),
            [&inFolder](const QString &entry) { return inFolder.startsWith(entry); });
        // An exclusion does not end the search: another folder of the user may still hold the
        // path.
        if (!excluded)
            return folder;
    }
    return nullptr;
}

QString EditLocallyJob::relativePathToRemoteRoot() const
{
    if (!_folderForFile)
        return {};
    const QString remoteWithSlash = _folderForFile->remotePathTrailingSlash();
    if (remoteWithSlash == QLatin1String("/"))
        return _relPath;
    const QString prefix = remoteWithSlash.mid(1);
    return _relPath.startsWith(prefix) ? _relPath.mid(prefix.size()) : _relPath;
}

void EditLocallyJob::fetchRemoteFileParentInfo()
{
    // The parent is listed, not the file itself: /Documents/ and Work give /Documents/Work.
    const QString path = QDir::cleanPath(_folderForFile->remotePathTrailingSlash() + _relPathParent);
    auto *job = new LsColJob(_accountState->account(), path);
    job->setParent(this);
    job->setProperties({ QByteArrayLiteral("resourcetype"), QByteArrayLiteral("getlastmodified"),
        QByteArrayLiteral("getetag"), QByteArrayLiteral(TW_DAV_NAMESPACE ":size"), QByteArrayLiteral(TW_DAV_NAMESPACE ":id"),
        QByteArrayLiteral(TW_DAV_NAMESPACE ":permissions"), QByteArrayLiteral(TW_DAV_NAMESPACE ":checksums"),
        QByteArrayLiteral(QM_DAV_NAMESPACE ":is-mount-root") });
    connect(job, &LsColJob::directoryListingIterated, this, &EditLocallyJob::slotDirectoryListingIterated);
    // proceedWithSetup() needs the item that the listing slot stores, so it is tied to the end of
    // the job.
    connect(job, &LsColJob::finishedWithoutError, this, &EditLocallyJob::proceedWithSetup);
    connect(job, &LsColJob::finishedWithError, this, &EditLocallyJob::slotLsColJobFinishedWithError);
    job->start();
}

void EditLocallyJob::slotDirectoryListingIterated(const QString &name, const QMap<QString, QString> &properties)
{
    // With the parent Work, an entry such as Work/a.txt is passed over. The first name that ends
    // in Work is taken, and the disconnect below keeps later entries from replacing it.
    if (!name.endsWith(_relPathParent) || !_folderForFile)
        return;
    auto *job = qobject_cast<LsColJob *>(sender());
    if (job)
        disconnect(job, &LsColJob::directoryListingIterated, this, &EditLocallyJob::slotDirectoryListingIterated);
    const AccountPtr account = _accountState->account();
    // If davPath were /dav/, the name /dav/Documents/Work would become Documents/Work here, and
    // Work once the folder's remote path is cut off. A folder on "/" has nothing to cut.
    const qsizetype davAt = name.indexOf(account->davPath());
    QString path = davAt < 0 ? name : name.mid(davAt + account->davPath().size());
    const QString remote = _folderForFile->remotePathTrailingSlash().mid(1);
    if (!remote.isEmpty() && path.startsWith(remote))
        path = path.mid(remote.size());
    const auto algorithm = account->serverHasMountRootProperty()
        ? RemotePermissions::MountedPermissionAlgorithm::FromMountRootProperty
        : RemotePermissions::MountedPermissionAlgorithm::KeepMountedFlags;
    _fileParentItem = SyncFileItem::fromProperties(path, properties, algorithm);
}

void EditLocallyJob::slotLsColJobFinishedWithError(QNetworkReply *reply)
{
    const QByteArray contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    const bool isXml = contentType.contains("application/xml; charset=utf-8")
        || contentType.contains("application/xml; charset=\"utf-8\"") || contentType.contains("text/xml; charset=utf-8")
        || contentType.contains("text/xml; charset=\"utf-8\"");
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCWarning(lcEditLocallyJob) << "LSCOL job error" << reply->errorString() << status << reply->error();
    // A request can succeed and still bring something other than XML; errorString() would then
    // name no cause, so the log gets its own text. The user sees only the general message and the
    // path.
    const QString reason = reply->error() == QNetworkReply::NoError && !isXml
        ? QStringLiteral("Server error: PROPFIND reply is not XML formatted!")
        : reply->errorString();
    qCWarning(lcEditLocallyJob) << "Could not proceed with setup as file PROPFIND job has failed." << status << reason;
    showError(tr("Could not find a remote file info for local editing. Make sure its path is valid."), _relPath);
}

void EditLocallyJob::proceedWithSetup()
{
    // Looked up again, since the folder may have been removed or changed while the listing was
    // under way.
    _folderForFile = findFolderForFile(_relPath, _accountState->account()->userIdAtHostWithPort());
    if (!_folderForFile) {
        showError(noFolderTitle(), _relPath);
        return;
    }
    if (!isFileParentItemValid()) {
        showError(tr("Could not find a file for local editing. Make sure its path is valid and it is synced locally."), _relPath);
        return;
    }
    // path() has to end in "/", for this join and for the prefix test below. With /home/u/Sync/,
    // the relative path ../x cleans to /home/u/x and is refused.
    _localFilePath = _folderForFile->path() + _relativePathToRemoteRoot;
    // The path comes from a link: whatever it holds, it names nothing outside the sync folder.
    if (!QDir::cleanPath(_localFilePath).startsWith(_folderForFile->path())) {
        qCWarning(lcEditLocallyJob) << "Refusing a path outside the sync folder:" << _relPath;
        showError(noFolderTitle(), _relPath);
        return;
    }
    startEditLocally();
}

bool EditLocallyJob::isFileParentItemValid() const
{
    // No item means that the listing did not name the parent; "/" is never listed, so it passes
    // without one.
    return (_fileParentItem && !_fileParentItem->isEmpty()) || _relPathParent == QLatin1String("/");
}

void EditLocallyJob::showError(const QString &title, const QString &message)
{
    // Comes first, so that no folder signal reaches the job after it has failed.
    disconnectFolderSignals();
    if (auto *tray = Systray::instance())
        tray->destroyEditFileLocallyLoadingDialog();
    EditLocallyManager::showError(title, message);
    emit error(title, message);
}

} // namespace TWC
