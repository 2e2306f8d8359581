// The local listing of one folder for discovery, on the global thread pool.
#include "discoveryphase.h"

#include "platform/cloudfiles/ownwalk.h"
#include "trelm_vio_local.h"

#include <QStringDecoder>

#include <cerrno>
#include <utility>

namespace TWC {

// Lists one local folder on a pool thread and reports the outcome through signals. The constructor
// only stores its inputs; run() opens the folder, turns each readable entry into a LocalInfo and
// ends with exactly one of finished, finishedFatalError or finishedNonFatalError. Names that
// cannot be decoded leave by itemDiscovered during the reading instead of joining the result. The
// loop relies on errno being zero before each read, as that alone tells the end of the folder from
// a failure.
DiscoverySingleLocalDirectoryJob::DiscoverySingleLocalDirectoryJob(const AccountPtr &account, const QString &localPath,
    QSharedPointer<Vfs> vfs, const QString &relativePath, QObject *parent)
    : QObject(parent)
    , _localPath(localPath)
    , _relativePath(relativePath)
    , _account(account)
    , _vfs(std::move(vfs))
{
    // Signals emitted in run() reach receivers on other threads through queued connections, which
    // need their argument types registered by name.
    qRegisterMetaType<QVector<LocalInfo>>("QVector<TWC::LocalInfo>");
    qRegisterMetaType<SyncFileItemPtr>("SyncFileItemPtr");
}

void DiscoverySingleLocalDirectoryJob::run()
{
    QString localPath = _localPath;
    // Drops one trailing slash, so that joining an entry below with its own slash does not double
    // it.
    if (localPath.endsWith(QLatin1Char('/')))
        localPath.chop(1);

    trelm_vio_handle_t *dh = trelm_vio_local_opendir(localPath);
    if (!dh) {
        // Copied at once, because logging and translating may overwrite errno.
        const int error = errno;
        qCInfo(lcDiscovery) << "Error while opening directory" << localPath << error;
        if (error == EACCES) {
            Q_EMIT finishedNonFatalError(tr("Directory not accessible on client, permission denied"));
        } else if (error == ENOENT) {
            Q_EMIT finishedFatalError(tr("Directory not found: %1").arg(localPath));
        } else if (error == ENOTDIR || error == ELOOP) {
            // Something else took the folder's place: this folder is skipped, the run goes on.
            Q_EMIT finishedNonFatalError(tr("Error while opening directory %1").arg(localPath));
        } else {
            Q_EMIT finishedFatalError(tr("Error while opening directory %1").arg(localPath));
        }
        return;
    }

    QVector<LocalInfo> results;
    errno = 0;
    while (auto dirent = trelm_vio_local_readdir(dh, _vfs.data())) {
        if (dirent->type == ItemTypeSkip) {
            // Every path back to the loop condition clears errno; a value left over from handling
            // this entry would pass for a read error once the entries run out.
            errno = 0;
            continue;
        }
        // A new decoder for each entry keeps one bad name's error flag from marking the names
        // after it.
        QStringDecoder toUtf16(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString name = toUtf16(dirent->path);
        if (toUtf16.hasError()) {
            // A name that is no valid UTF-8 has no faithful text form: shown, never synced.
            Q_EMIT childIgnored(true);
            auto item = SyncFileItemPtr::create();
            // With relative path "A/B" and name "x" this gives "A/B/x"; in the sync root, where
            // the relative path is empty, just "x".
            item->_file = _relativePath.isEmpty() ? name : _relativePath + QLatin1Char('/') + name;
            item->_originalPath = item->_file;
            item->_instruction = TRELM_INSTRUCTION_IGNORE;
            item->_status = SyncFileItem::NormalError;
            item->_errorString = tr("Filename encoding is not valid");
            Q_EMIT itemDiscovered(item);
            errno = 0;
            continue;
        }

        // A killed run's half-made placeholder goes where it is seen: nothing else ever removes it.
        if (Platform::CloudFiles::isCreationTemporary(name)
            && Platform::CloudFiles::removeCreationLeftover(localPath + QLatin1Char('/') + name)) {
            errno = 0;
            continue;
        }

        LocalInfo info;
        info.name = name;
        info.modtime = dirent->modtime;
        info.size = dirent->size;
        info.inode = dirent->inode;
        info.device = dirent->device;
        info.type = dirent->type;
        info.isDirectory = dirent->type == ItemTypeDirectory;
        info.isHidden = dirent->hidden;
        info.isVirtualFile = dirent->type == ItemTypeVirtualFile || dirent->type == ItemTypeVirtualFileDownload;
        info.isSymLink = dirent->type == ItemTypeSoftLink;
        info.lacksMetadata = dirent->metadata_missing;
        results.append(std::move(info));
        errno = 0;
    }

    if (errno != 0) {
        // Saved before closedir can change it. The entries gathered so far are dropped: a partial
        // listing is never passed on as a complete one.
        const int error = errno;
        trelm_vio_local_closedir(dh);
        qCWarning(lcDiscovery) << "readdir failed for file in " << localPath << " - errno: " << error;
        Q_EMIT finishedFatalError(tr("Error while reading directory %1").arg(localPath));
        return;
    }

    // Cleared so that the check sees closedir's own error, which is only logged since all entries
    // have been read by then.
    errno = 0;
    if (trelm_vio_local_closedir(dh) != 0 || errno != 0)
        qCWarning(lcDiscovery) << "closedir failed for file in " << localPath << " - errno: " << errno;
    Q_EMIT finished(results);
}

} // namespace TWC
