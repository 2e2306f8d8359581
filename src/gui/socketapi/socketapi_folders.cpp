// The folders the clients are told about, and the context of a path in them.

#include "socketapi/socketapi.h"

#include "socketapi/socketlistener.h"

#include "folders/folderman.h"
#include "syncengine.h"
#include "syncfilestatustracker.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace TWC {

namespace {
// Tells the clients which sync folders exist, pushes a view refresh when a folder's sync result
// has settled, and maps a local path to its folder, its relative path and its server path.
// Registering and unregistering share the set of announced aliases, which keeps either message
// from going out twice in a row. The journal lookups build on the path mapping, and an empty
// relative path stands for the sync folder itself.
const auto virtualFileSuffix = QStringLiteral(".Veldora_virtual");

QString registerPathMessage(const Folder *folder)
{
    return SocketApi::composeMessage(QStringLiteral("REGISTER_PATH"), Utility::noTrailingSlashPath(folder->path()));
}
} // namespace

// The alias is recorded even if no client is connected, so a later call does not repeat the line
// for clients that join afterwards.
void SocketApi::slotRegisterPath(const QString &alias)
{
    if (_announcedAliases.contains(alias))
        return;
    Folder *folder = FolderMan::instance() ? FolderMan::instance()->folder(alias) : nullptr;
    // Only an alias whose line went out counts as announced: a later call,
    // once the folder exists, must still announce it.
    if (!folder)
        return;
    const QString message = registerPathMessage(folder);
    for (const auto &listener : std::as_const(_listeners)) {
        qCInfo(lcSocketApi) << "Trying to send SocketAPI Register Path Message -->" << message << "to"
                            << listener->socket.data();
        listener->sendMessage(message);
    }
    _announcedAliases.insert(alias);
}

// The message needs the folder's path, so call this while FolderMan still knows the alias.
// Otherwise the alias is dropped without telling the clients.
void SocketApi::slotUnregisterPath(const QString &alias)
{
    if (!_announcedAliases.contains(alias))
        return;
    if (Folder *folder = FolderMan::instance() ? FolderMan::instance()->folder(alias) : nullptr) {
        sendToAllListeners(
            composeMessage(QStringLiteral("UNREGISTER_PATH"), Utility::noTrailingSlashPath(folder->path())), true);
    }
    _announcedAliases.remove(alias);
}

void SocketApi::slotUpdateFolderView(Folder *folder)
{
    if (_listeners.isEmpty() || !folder)
        return;
    const SyncResult::Status status = folder->syncResult().status();
    switch (status) {
    case SyncResult::SyncPrepare:
    case SyncResult::Success:
    case SyncResult::Problem:
    case SyncResult::Error:
    case SyncResult::SetupError:
    case SyncResult::Paused: {
        const QString rootPath = Utility::noTrailingSlashPath(folder->path());
        // The empty path asks for the status of the sync folder itself. It is pushed before the
        // clients are told to refresh their view.
        broadcastStatusPushMessage(rootPath, folder->syncEngine().syncFileStatusTracker().fileStatus(QString()));
        sendToAllListeners(composeMessage(QStringLiteral("UPDATE_VIEW"), rootPath));
        break;
    }
    case SyncResult::Undefined:
    case SyncResult::NotYetStarted:
    case SyncResult::SyncRunning:
    case SyncResult::SyncAbortRequested:
        qCDebug(lcSocketApi) << "Not sending UPDATE_VIEW for" << folder->alias() << "because status() is" << status;
        break;
    }
}

// With the folder at "/sync" and the remote path "/Team", "/sync/docs/a.txt/" gives the relative
// path "docs/a.txt" and the server path "/Team/docs/a.txt". Without an owning folder only
// localPath is set.
SocketApi::FileData SocketApi::FileData::forPath(const QString &localPath)
{
    FileData data;
    data.localPath = Utility::noTrailingSlashPath(Utility::cleanPath(localPath));
    data.folder = FolderMan::instance() ? FolderMan::instance()->folderForPath(data.localPath) : nullptr;
    if (!data.folder)
        return data;
    // The extra 1 skips the slash after the folder's path. For the folder itself this starts past
    // the end and yields an empty string.
    data.relativePath = data.localPath.mid(data.folder->cleanPath().length() + 1);
    const QString remotePath = data.folder->remotePath();
    if (data.relativePath.isEmpty())
        data.serverPath = remotePath;
    else if (remotePath.endsWith(QLatin1Char('/')))
        data.serverPath = remotePath + data.relativePath;
    else
        data.serverPath = remotePath + QLatin1Char('/') + data.relativePath;
    // Only the server path loses the placeholder suffix; relativePath keeps it, and the journal is
    // asked with it.
    if (data.serverPath.endsWith(virtualFileSuffix))
        data.serverPath.chop(virtualFileSuffix.size());
    return data;
}

SocketApi::FileData SocketApi::FileData::forPathInFolder(const QString &localPath)
{
    // Cleaning would resolve a ".." step, which may name something the user never pointed at.
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    // Whole steps are compared, so "a/../b" is refused while a file named "a..b" passes.
    if (localPath.split(separators).contains(QStringLiteral("..")))
        return {};
    FileData data = forPath(localPath);
    // Unlike forPath, nothing is filled in when no folder owns the path, not even localPath.
    return data.folder ? data : FileData();
}

// Callers must test isValid(): having no folder and a failed read both give an invalid record.
SyncJournalFileRecord SocketApi::FileData::journalRecord() const
{
    SyncJournalFileRecord record;
    if (!folder)
        return record;
    if (!folder->journalDb().getFileRecord(relativePath, &record)) {
        qCWarning(lcSocketApi) << "Failed to get journal record for path" << relativePath;
        return {};
    }
    return record;
}

SocketApi::FileData SocketApi::FileData::parentData() const
{
    return forPath(QFileInfo(localPath).path());
}

} // namespace TWC
