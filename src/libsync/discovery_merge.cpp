// Merging the three views of a directory and dispatching each entry.
#include "discovery.h"

#include "account.h"
#include "clientsideencryption.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vfs.h"

#include <QDebug>
#include <QScopeGuard>
#include <QVarLengthArray>

#include <charconv>

namespace TWC {

bool ProcessDirectoryJob::isVfsWithSuffix() const
{
    return _discovery->_syncOptions._vfs && _discovery->_syncOptions._vfs->mode() == Vfs::WithSuffix;
}

bool ProcessDirectoryJob::placeholdersMayMove() const
{
    const Vfs *vfs = _discovery->_syncOptions._vfs.data();
    return vfs && (vfs->mode() == Vfs::WithSuffix || vfs->mode() == Vfs::WindowsCfApi);
}

bool ProcessDirectoryJob::isDehydratedCloudPlaceholder(const QString &onDisk, const LocalInfo &localEntry) const
{
    Vfs *vfs = _discovery->_syncOptions._vfs.data();
    return vfs && vfs->mode() == Vfs::WindowsCfApi && localEntry.isVirtualFile && !localEntry.isDirectory
        && vfs->isDehydratedPlaceholder(_discovery->_localRoot + onDisk);
}

void ProcessDirectoryJob::chopVirtualFileSuffix(QString &str) const
{
    if (!isVfsWithSuffix())
        return;
    const QString suffix = _discovery->_syncOptions._vfs->fileSuffix();
    if (!suffix.isEmpty() && str.endsWith(suffix))
        str.chop(suffix.size());
}

void ProcessDirectoryJob::applyJournalPinState(SyncJournalFileRecord &record) const
{
    if (!isVfsWithSuffix())
        return;
    Optional<PinState> pin = _discovery->_journal->internalPinStates().rawForPath(record._path);
    const PinState state = !pin || *pin == PinState::Inherited ? _folderPinState : *pin;
    if (record._type == ItemTypeFile && state == PinState::OnlineOnly)
        record._type = ItemTypeVirtualFileDehydration;
    else if (record._type == ItemTypeVirtualFile && state == PinState::AlwaysLocal)
        record._type = ItemTypeVirtualFileDownload;
}

void ProcessDirectoryJob::reportDuplicateServerEntry(const QString &name)
{
    // Which of two listed entries is the real one cannot be told: neither side is
    // touched for this name, and the folder above it is not removed either.
    auto item = SyncFileItemPtr::create();
    item->_file = _folderPath.childTuple(name)._after;
    item->_originalPath = item->_file;
    item->_instruction = TRELM_INSTRUCTION_ERROR;
    item->_status = SyncFileItem::NormalError;
    item->_errorString = tr("The server listed this entry more than once; it is not synced.");
    qCWarning(lcDiscovery) << "Server listed" << item->_file << "more than once";
    _subtreeIgnored = true;
    Q_EMIT _discovery->itemDiscovered(item);
}

void ProcessDirectoryJob::process()
{
    TWC_ASSERT(_localQueryDone && _serverQueryDone);

    // Ordered by name: the local and the server listing may come in any order.
    std::map<QString, Entries> entries;
    QSet<QString> duplicates;
    for (RemoteInfo &serverEntry : _serverListing) {
        Entries &entry = entries[serverEntry.name];
        if (entry.serverEntry.isValid())
            duplicates.insert(serverEntry.name);
        entry.serverEntry = std::move(serverEntry);
    }
    _serverListing.clear();

    const bool suffixMode = isVfsWithSuffix();
    const QByteArray folderPath = _folderPath._before.toUtf8();
    const auto journalRow = [&](const SyncJournalFileRecord &record) {
        // The journal hands out only rows below the folder: the name is the rest of the path.
        QString name = QString::fromUtf8(
            QByteArrayView(record._path).sliced(folderPath.isEmpty() ? 0 : folderPath.size() + 1));
        if (suffixMode && record.isVirtualFile())
            chopVirtualFileSuffix(name);
        SyncJournalFileRecord &dbEntry = entries[name].dbEntry;
        dbEntry = record;
        applyJournalPinState(dbEntry);
    };
    if (!_discovery->_journal->listFilesInPath(folderPath, journalRow)) {
        reportDatabaseError();
        return;
    }

    for (LocalInfo &localEntry : _localListing) {
        Entries &entry = entries[localEntry.name];
        // Only a folder at a name the journal does not know may be found moved; one that took a
        // known folder's name is seen as that folder.
        if (localEntry.isDirectory && localEntry.inode != 0 && !entry.dbEntry.isValid())
            _localFolderInodes.insert(localEntry.inode);
        entry.localEntry = std::move(localEntry);
    }

    if (suffixMode) {
        // A placeholder stands for the file of its name without the suffix. The
        // names are collected first, so that the listing's order does not matter.
        QStringList virtualNames;
        for (const auto &[name, entry] : entries) {
            if (entry.localEntry.isValid() && entry.localEntry.isVirtualFile)
                virtualNames.append(name);
        }
        for (const QString &name : std::as_const(virtualNames)) {
            auto suffixed = entries.find(name);
            if (suffixed == entries.end())
                continue;
            const bool hasOtherData = suffixed->second.serverEntry.isValid() || suffixed->second.dbEntry.isValid();
            QString nonvirtualName = name;
            chopVirtualFileSuffix(nonvirtualName);
            if (nonvirtualName == name)
                continue;
            Entries &nonvirtual = entries[nonvirtualName];
            // A placeholder stands for a file: a folder the server made at its name is another item,
            // as a local file there is.
            const bool newServerFolderThere = nonvirtual.serverEntry.isValid() && nonvirtual.serverEntry.isDirectory
                && !nonvirtual.dbEntry.isValid();
            if (!nonvirtual.localEntry.isValid() && !newServerFolderThere) {
                std::swap(nonvirtual.localEntry, suffixed->second.localEntry);
                if (!hasOtherData)
                    entries.erase(suffixed);
            } else if (!hasOtherData) {
                suffixed->second.processingName = nonvirtualName;
                if (nonvirtual.serverEntry.isValid())
                    _placeholdersBesideServerItems.insert(name, nonvirtual.serverEntry.fileId);
            }
        }
    }
    _localListing.clear();

    for (auto &[name, entry] : entries) {
        if (duplicates.contains(name)) {
            reportDuplicateServerEntry(name);
            continue;
        }

        PathTuple path = _folderPath.childTuple(entry.processingName.isEmpty() ? name : entry.processingName);

        if (!_discovery->_listExclusiveFiles.isEmpty() && !_discovery->_listExclusiveFiles.contains(path._onServer)) {
            qCInfo(lcDiscovery) << "Skipping a file:" << path._onServer << "as it is not listed in the _listExclusiveFiles";
            continue;
        }

        if (suffixMode) {
            if (entry.dbEntry.isValid())
                path._before = entry.dbEntry.path();
            else if (entry.localEntry.isVirtualFile)
                path._before = PathTuple::joinPath(_folderPath._before, entry.localEntry.name);

            if (entry.localEntry.isValid())
                path._onDisk = PathTuple::joinPath(_folderPath._onDisk, entry.localEntry.name);
            else if (entry.dbEntry.isVirtualFile())
                path._onDisk += _discovery->_syncOptions._vfs->fileSuffix();
        }

        if (!entry.serverEntry.e2eMangledName.isEmpty()) {
            // Mangled names are full paths below the account root, without the leading "/".
            path._onServer = entry.serverEntry.e2eMangledName.mid(_discovery->_remoteFolder.size() - 1);
        }

        const bool isHidden = entry.localEntry.isHidden
            || (!name.isEmpty() && name.startsWith(QLatin1Char('.')) && name != QLatin1String(".sys.admin#recall#"));
        // An encrypted folder this account has no keys for stays out of the sync until it has them.
        bool unreadableEncryptedFolder = false;
        if (entry.serverEntry.isValid() && entry.serverEntry.isDirectory && entry.serverEntry.isEncrypted
            && _discovery->_account->e2e() && !_discovery->_account->e2e()->canDecrypt()) {
            blockUnreadableEncryptedFolder(Utility::trailingSlashPath(path._onServer));
            unreadableEncryptedFolder = true;
        }
        const bool isBlacklisted = _serverQueryMode == InBlackList || _discovery->isExcludedBySelectiveSync(path._before)
            || unreadableEncryptedFolder;

        if (handleExcluded(path._after, entry, entries, isHidden, isBlacklisted)) {
            if (entry.localEntry.isValid() && !entry.localEntry.isSymLink)
                _discovery->noteUnlistedLocalEntry(path._onDisk, entry.localEntry.inode, entry.localEntry.isDirectory,
                    entry.localEntry.size, entry.localEntry.modtime);
            else if (entry.localEntry.isSymLink && entry.dbEntry.isValid() && entry.dbEntry.isDirectory())
                _discovery->_localFolderUnlisted = true;
            continue;
        }

        // Its local copy stays as it is, unlike that of a folder left out by choice: without keys nothing of it
        // could be fetched again.
        if (unreadableEncryptedFolder) {
            ignoreUnreadableEncryptedFolder(path, entry.dbEntry);
            continue;
        }

        if (isBlacklisted) {
            processBlacklisted(path, entry.localEntry, entry.dbEntry);
            continue;
        }

        entry.serverEntry.etag = Utility::normalizeEtag(entry.serverEntry.etag);
        processFile(std::move(path), entry.localEntry, entry.serverEntry, entry.dbEntry);
    }

    _discovery->_listExclusiveFiles.clear();
    queueSchedulerCall();
}

void ProcessDirectoryJob::ignoreUnreadableEncryptedFolder(const PathTuple &path, const SyncJournalFileRecord &dbEntry)
{
    auto item = dbEntry.isValid() ? SyncFileItem::fromSyncJournalFileRecord(dbEntry) : SyncFileItemPtr::create();
    item->_file = path._after;
    item->_originalPath = path._before;
    item->_type = ItemTypeDirectory;
    item->_instruction = TRELM_INSTRUCTION_IGNORE;
    item->_status = SyncFileItem::FileIgnored;
    item->_errorString = tr("The folder is end-to-end encrypted and the keys to read it are not set up.");
    qCInfo(lcDiscovery) << "Encrypted folder left out without keys:" << item->_file;
    // What it holds on the server is unknown here: no folder above may be deleted there.
    _subtreeIgnored = true;
    Q_EMIT _discovery->itemDiscovered(item);
}

void ProcessDirectoryJob::blockUnreadableEncryptedFolder(const QString &path)
{
    SyncJournalDb *journal = _discovery->_journal;
    for (const auto type :
        { SyncJournalDb::SelectiveSyncBlackList, SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist }) {
        bool ok = false;
        QStringList list = journal->getSelectiveSyncList(type, &ok);
        if (!ok || list.contains(path))
            continue;
        list.append(path);
        list.sort();
        journal->setSelectiveSyncList(type, list);
    }
}

namespace {
    // The processing line, written into a stack buffer and made a string once:
    // it is built for every entry of every run.
    class TraceLine
    {
    public:
        TraceLine &operator<<(QLatin1String text)
        {
            const qsizetype at = grow(text.size());
            for (qsizetype i = 0; i < text.size(); ++i)
                _buffer[at + i] = static_cast<unsigned char>(text.data()[i]);
            return *this;
        }
        TraceLine &operator<<(const QString &text)
        {
            const qsizetype at = grow(text.size());
            std::copy_n(text.utf16(), text.size(), _buffer.data() + at);
            return *this;
        }
        TraceLine &operator<<(char16_t c)
        {
            _buffer.append(c);
            return *this;
        }
        // Bytes the server and the journal give as ASCII (etags, ids, checksums, permissions).
        TraceLine &ascii(const QByteArray &bytes) { return *this << QLatin1String(bytes.constData(), bytes.size()); }
        template <typename Integer>
        TraceLine &number(Integer value)
        {
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
            return *this << QLatin1String(digits, end - digits);
        }
        [[nodiscard]] QString text() const { return QString(reinterpret_cast<const QChar *>(_buffer.constData()), _buffer.size()); }

    private:
        qsizetype grow(qsizetype by)
        {
            const qsizetype at = _buffer.size();
            _buffer.resize(at + by);
            return at;
        }
        QVarLengthArray<char16_t, 768> _buffer;
    };
}

QString ProcessDirectoryJob::processingTrace(const PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry) const
{
    // Plain appends, no QDebug stream: with the debug log on it is built for every entry.
    const auto presence = [](bool present, QueryMode mode) {
        return present ? QLatin1String("true") : mode == ParentNotChanged ? QLatin1String("db") : QLatin1String("false");
    };
    const auto flag = [](bool value) { return value ? QLatin1String("true") : QLatin1String("false"); };
    const bool dbLocked = dbEntry._lockstate._locked;
    const QLatin1String serverLock = !serverEntry.isValid() ? QLatin1String()
        : serverEntry.locked == SyncFileItem::LockStatus::LockedItem ? QLatin1String("locked")
                                                                     : QLatin1String("not locked");
    const qint64 serverType = serverEntry.isDirectory ? ItemTypeDirectory : ItemTypeFile;

    TraceLine trace;
    trace << QLatin1String("Processing ") << path._before << QLatin1String(" | (db/local/remote) | valid: ")
          << flag(dbEntry.isValid()) << u'/' << presence(localEntry.isValid(), _localQueryMode) << u'/'
          << presence(serverEntry.isValid(), _serverQueryMode);
    trace << QLatin1String(" | mtime: ");
    trace.number(qint64(dbEntry._modtime)) << u'/';
    trace.number(qint64(localEntry.modtime)) << u'/';
    trace.number(qint64(serverEntry.modtime)) << QLatin1String(" | size: ");
    trace.number(qint64(dbEntry._fileSize)) << u'/';
    trace.number(qint64(localEntry.size)) << u'/';
    trace.number(qint64(serverEntry.size)) << QLatin1String(" | etag: ");
    trace.ascii(dbEntry._etag) << QLatin1String("//");
    trace.ascii(serverEntry.etag) << QLatin1String(" | checksum: ");
    trace.ascii(dbEntry._checksumHeader) << QLatin1String("//");
    trace.ascii(serverEntry.checksumHeader) << QLatin1String(" | perm: ");
    trace.ascii(dbEntry._remotePerm.toDbValue()) << QLatin1String("//");
    trace.ascii(serverEntry.remotePerm.toDbValue()) << QLatin1String(" | fileid: ");
    trace.ascii(dbEntry._fileId) << QLatin1String("//");
    trace.ascii(serverEntry.fileId) << QLatin1String(" | inode: ");
    trace.number(quint64(dbEntry._inode)) << u'/';
    trace.number(quint64(localEntry.inode)) << QLatin1String("/ | type: ");
    trace.number(qint64(dbEntry._type)) << u'/';
    trace.number(qint64(localEntry.type)) << u'/';
    trace.number(serverType);
    trace << QLatin1String(" | e2ee: ") << flag(dbEntry.isE2eEncrypted()) << u'/' << flag(serverEntry.isEncrypted)
          << QLatin1String(" | e2eeMangledName: ");
    if (!dbEntry._e2eMangledName.isEmpty())
        trace << dbEntry.e2eMangledName();
    trace << u'/' << serverEntry.e2eMangledName;
    trace << QLatin1String(" | file lock: ") << (dbLocked ? QLatin1String("locked") : QLatin1String("not locked"))
          << QLatin1String("//") << serverLock << QLatin1String(" | file lock type: ");
    if (dbLocked)
        trace.number(qint64(dbEntry._lockstate._lockOwnerType));
    trace << QLatin1String("//");
    if (serverEntry.isValid())
        trace.number(qint64(serverEntry.lockOwnerType));
    trace << QLatin1String(" | live photo: ") << flag(dbEntry._isLivePhoto) << QLatin1String("//")
          << flag(serverEntry.isLivePhoto) << QLatin1String(" | metadata missing: /") << flag(localEntry.lacksMetadata)
          << u'/';
    return trace.text();
}

void ProcessDirectoryJob::keepTrace(const SyncFileItemPtr &item) const
{
    if (item->_discoveryTrace.isEmpty() && _traceInputs && _traceInputs->item == item.data()) {
        item->_discoveryTrace = processingTrace(
            _traceInputs->path, _traceInputs->localEntry, _traceInputs->serverEntry, _traceInputs->dbEntry);
    }
}

void ProcessDirectoryJob::processFile(PathTuple path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
    const SyncJournalFileRecord &dbEntry)
{
    if (_discovery->wasRenamedInRun(path._before)) {
        qCDebug(lcDiscovery) << "Ignoring renamed";
        // Another server item took the old name: this run moves the renamed one away, the next
        // one lists the folder again and takes the newcomer.
        if (serverEntry.isValid() && serverEntry.fileId != dbEntry._fileId) {
            qCInfo(lcDiscovery) << "A new server item took the place of renamed" << path._before
                                << "; left for the next run";
            _discovery->_journal->schedulePathForRemoteDiscovery(path._after);
            _discovery->_anotherSyncNeeded = true;
        } else if (localEntry.isValid() && localEntry.inode != dbEntry._inode) {
            // The same for a new local file where a placeholder moved away from.
            qCInfo(lcDiscovery) << "A new local item took the place of renamed" << path._before
                                << "; left for the next run";
            _discovery->_anotherSyncNeeded = true;
            // A placeholder moved here waits as well: its file stays at its old place on the server,
            // and a newcomer there must not go up over it. On a folder's name it waits as it does
            // where the folder's old place is listed before the rename is found.
            if (const SyncJournalFileRecord moved = localEntry.isVirtualFile && placeholdersMayMove()
                    ? placeholderMovedHere(localEntry.inode, dbEntry)
                    : SyncJournalFileRecord();
                moved.isValid() && dbEntry.isDirectory() && !localEntry.isDirectory) {
                waitWithPlaceholderOntoMovedFolder(moved, dbEntry.path());
            } else if (moved.isValid()) {
                keepMoveSourceOnServer(moved.path(), false, false);
                _discovery->holdBackUploadOverMovedPlaceholder(moved.path());
            }
        }
        return;
    }

    auto item = SyncFileItem::fromSyncJournalFileRecord(dbEntry);
    item->_file = path._after;
    item->_originalPath = path._before;
    item->_previousSize = dbEntry._fileSize;
    item->_previousModtime = dbEntry._modtime;
    const TraceInputs traceInputs{ item.data(), path, localEntry, serverEntry, dbEntry };
    _traceInputs = &traceInputs;
    const auto traceDone = qScopeGuard([this, &item] {
        if (item->_instruction != TRELM_INSTRUCTION_NONE || lcDiscovery().isDebugEnabled())
            keepTrace(item);
        _traceInputs = nullptr;
    });

    if (dbEntry._modtime == localEntry.modtime && dbEntry._type == ItemTypeVirtualFile && localEntry.type == ItemTypeFile) {
        item->_type = ItemTypeFile;
        qCInfo(lcDiscovery) << "Changing item type from virtual to normal file" << item->_file;
    }
    // A download request must be confirmed again by this run.
    if (item->_type == ItemTypeVirtualFileDownload)
        item->_type = ItemTypeVirtualFile;
    if (item->_type == ItemTypeVirtualFileDehydration) {
        item->_type = ItemTypeFile;
        qCInfo(lcDiscovery) << "Changing item type from virtual to normal file" << item->_file;
    }

    if (isVfsWithSuffix()) {
        const QString suffix = _discovery->_syncOptions._vfs->fileSuffix();
        const bool serverHasSuffix = serverEntry.isValid() && serverEntry.name.endsWith(suffix);
        const bool localPlaceholderForPlainRecord = localEntry.isVirtualFile && !dbEntry.isVirtualFile()
            && dbEntry.path().endsWith(suffix);
        // A local folder of such a name stays here as the user's, as the server's would stay there.
        const bool localFolderWithSuffix = localEntry.isDirectory && localEntry.name.endsWith(suffix);
        if (serverHasSuffix || localPlaceholderForPlainRecord || localFolderWithSuffix) {
            item->_instruction = TRELM_INSTRUCTION_IGNORE;
            item->_errorString = tr("File has extension reserved for virtual files.");
            _subtreeIgnored = true;
            if (localEntry.isDirectory && !localEntry.isSymLink)
                _discovery->noteUnlistedLocalEntry(path._onDisk, localEntry.inode, true);
            Q_EMIT _discovery->itemDiscovered(item);
            return;
        }
    }

    if (serverEntry.isValid()) {
        processFileAnalyzeRemoteInfo(item, path, localEntry, serverEntry, dbEntry);
        return;
    }

    if (_serverQueryMode == ParentNotChanged && dbEntry.isValid()
        && (dbEntry._type == ItemTypeVirtualFileDownload || localEntry.type == ItemTypeVirtualFileDownload)
        && (localEntry.isValid() || _localQueryMode == ParentNotChanged)) {
        item->_direction = SyncFileItem::Down;
        item->_instruction = TRELM_INSTRUCTION_SYNC;
        item->_type = ItemTypeVirtualFileDownload;
    }
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverQueryMode);
}

} // namespace TWC
