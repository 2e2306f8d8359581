// The checks that judge an entry against rules rather than against its other
// sides: exclusion and name rules, server permissions and quota.
#include "discovery.h"

#include "account.h"
#include "filesystem.h"
#include "syncjournaldb.h"

#include <QFileInfo>

namespace TWC {

namespace {
    // Outcome of checking one name against the server's rules. The extension and the matched
    // character are kept next to the flags because the error text quotes them.
    struct ServerNameRules
    {
        bool forbiddenName = false;
        bool forbiddenBasename = false;
        bool forbiddenExtension = false;
        QString extension;
        QString forbiddenChar;
        // A filled extension is no violation by itself, since it is stored for each name that has
        // one; only its flag counts. The character has no flag, so a non-empty string means that a
        // match was found.
        [[nodiscard]] bool any() const
        {
            return forbiddenName || forbiddenBasename || forbiddenExtension || !forbiddenChar.isEmpty();
        }
    };

    // Runs all four checks without stopping at the first hit, so several can be set for one name.
    // The caller decides which of them it reports.
    ServerNameRules serverNameRules(const QString &name, const Capabilities &capabilities)
    {
        ServerNameRules rules;
        // Empty parts are dropped, so leading and doubled dots don't count. "archive.tar.gz" gives
        // the base name "archive" and the extension "gz", while ".profile" gives the base name
        // "profile" and no extension, as only one part is left.
        const QStringList parts = name.split(QLatin1Char('.'), Qt::SkipEmptyParts);
        // value(0) yields an empty string when the name has no parts, as with a name made of dots
        // alone, where indexing the list directly would be out of range.
        const QString basename = parts.value(0);
        rules.extension = parts.size() >= 2 ? parts.last() : QString();
        rules.forbiddenName = capabilities.forbiddenFilenames().contains(name);
        rules.forbiddenBasename = capabilities.forbiddenFilenameBasenames().contains(basename);
        rules.forbiddenExtension = !rules.extension.isEmpty() && capabilities.forbiddenFilenameExtensions().contains(rules.extension);
        const QStringList characters = capabilities.forbiddenFilenameCharacters();
        for (const QString &character : characters) {
            // Every string contains the empty string, so an empty list element would forbid every
            // name. The first match ends the loop, as the message has room for one character.
            if (!character.isEmpty() && name.contains(character)) {
                rules.forbiddenChar = character;
                break;
            }
        }
        return rules;
    }

    bool isSpaceExclusion(TRELM_EXCLUDE_TYPE value)
    {
        return value == TRELM_EXCLUDE_TRAILING_SPACE || value == TRELM_EXCLUDE_LEADING_SPACE
            || value == TRELM_EXCLUDE_LEADING_AND_TRAILING_SPACE;
    }
}

// Returns true only if the entry was a dehydrated placeholder known to neither journal nor server
// and has been dealt with here. On false nothing has been changed or emitted, and the caller goes
// on with the silent exclusion.
bool ProcessDirectoryJob::wipePlaceholderAtSilentName(const Entries &entries)
{
    // Moved onto such a name, a placeholder would stay there for good, standing for a file that
    // is never synced under it; its file stays on the server and comes back at its old place.
    const LocalInfo &local = entries.localEntry;
    Vfs *vfs = _discovery->_syncOptions._vfs.data();
    if (!placeholdersMayMove() || !local.isVirtualFile || local.isDirectory || entries.dbEntry.isValid()
        || entries.serverEntry.isValid())
        return false;
    PathTuple where;
    where._onDisk = PathTuple::joinPath(_folderPath._onDisk, local.name);
    // The flag in the local entry is not enough: the file on disk is asked as well, so that a file
    // holding real content is never treated as a mere placeholder.
    if (!vfs->isDehydratedPlaceholder(_discovery->_localRoot + where._onDisk))
        return false;
    auto item = SyncFileItemPtr::create();
    item->_file = where._onDisk;
    item->_originalPath = where._onDisk;
    item->_type = ItemTypeVirtualFile;
    item->_inode = local.inode;
    item->_device = local.device;
    handleLocalVirtualFileWithoutJournal(item, where, local);
    Q_EMIT _discovery->itemDiscovered(item);
    return true;
}

// Returns true when the entry is finished with here, whether ignored, silently dropped or turned
// into a removal, and false when normal processing should go on. The exclusion reason is settled
// in steps: the pattern match first, then the space rules, the invalid name pattern, hidden files
// and the server's name rules. Each later check runs only while no reason stands, so an earlier
// one is never overwritten, except that a space reason may be withdrawn.
bool ProcessDirectoryJob::handleExcluded(const QString &path, const Entries &entries,
    const std::map<QString, Entries> &allEntries, bool isHidden, bool isBlacklisted)
{
    const bool isDirectory = entries.serverEntry.isDirectory || entries.localEntry.isDirectory;
    TRELM_EXCLUDE_TYPE excluded = TRELM_EXCLUDE_NONE;
    if (_discovery->_excludedFiles)
        excluded = _discovery->_excludedFiles->traversalPatternMatch(path, isDirectory ? ItemTypeDirectory : ItemTypeFile);

    // Without a slash lastIndexOf returns -1, so mid starts at 0 and the whole path is the last
    // component. For "a/b " the component is "b ".
    const QString lastComponent = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (excluded == TRELM_EXCLUDE_NONE && lastComponent.endsWith(QLatin1Char(' ')))
        excluded = TRELM_EXCLUDE_TRAILING_SPACE;

    // Also true for an entry that is on the server but not yet in the journal, so the checks
    // guarded by it judge only names that exist on this side alone.
    const bool wasSyncedAlready = entries.serverEntry.isValid() || entries.dbEntry.isValid();
    // A space reason lasts only while Windows compatible names are enforced and the user's list of
    // accepted names lacks this one. The list is looked up by absolute path, hence the local root
    // in front. Clearing the reason lets the later checks still judge the name.
    if (isSpaceExclusion(excluded)
        && (!_discovery->_enforceWindowsFileNameCompatibility
            || _discovery->_acceptedInvalidFileNames.contains(_discovery->_localRoot + path))) {
        excluded = TRELM_EXCLUDE_NONE;
    }

    bool invalidByPattern = false;
    // An empty regular expression matches every path, so without the test for an empty pattern
    // each new local entry would be called invalid.
    if (excluded == TRELM_EXCLUDE_NONE && !wasSyncedAlready && !_discovery->_invalidNamePattern.pattern().isEmpty()
        && _discovery->_invalidNamePattern.match(path).hasMatch()) {
        excluded = TRELM_EXCLUDE_INVALID_NAME;
        // Remembered because the same reason can also come from the exclusion list, and the two
        // get different messages below.
        invalidByPattern = true;
    } else if (excluded == TRELM_EXCLUDE_NONE && !entries.dbEntry.isValid() && _discovery->_ignoreHiddenFiles && isHidden) {
        // Only a journal record exempts a hidden entry here. One that is new on the server is
        // ignored too, unlike with the name pattern above.
        excluded = TRELM_EXCLUDE_HIDDEN;
    }

    // The server's name rules only judge entries new on this side.
    const QString &localName = entries.localEntry.name;
    ServerNameRules rules;
    // The local name is empty for an entry without a local side, which leaves nothing to judge.
    // The rules stay at their defaults whenever this block is skipped.
    if (excluded == TRELM_EXCLUDE_NONE && !localName.isEmpty() && !wasSyncedAlready) {
        rules = serverNameRules(localName, _discovery->_account->capabilities());
        if (_discovery->_serverBlacklistedFiles.contains(localName) || rules.any())
            excluded = TRELM_EXCLUDE_SERVER_FORBIDDEN;
    }

    // A symbolic link goes on even without an exclusion reason, as it is reported as ignored in
    // its own branch below.
    if (excluded == TRELM_EXCLUDE_NONE && !entries.localEntry.isSymLink)
        return false;
    if (excluded == TRELM_EXCLUDE_SILENT || excluded == TRELM_EXCLUDE_AND_REMOVE) {
        if (wipePlaceholderAtSilentName(entries))
            return true;
        // A file of the user's that is never synced (a "desktop.ini") keeps
        // its folder when the server removes that folder, as an ignored one does: the removal
        // would have to delete it, and refusing that in every run never settles.
        if (excluded == TRELM_EXCLUDE_SILENT && entries.localEntry.isValid() && !wasSyncedAlready)
            _subtreeIgnored = true;
        Q_EMIT _discovery->silentlyExcluded(path);
        return true;
    }

    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_originalPath = path;
    item->_instruction = TRELM_INSTRUCTION_IGNORE;

    // When the copy is no longer needed, the item becomes a removal directed Down, which takes
    // away the local file. Otherwise the copy falls through to the switch and is reported as a
    // clash.
    if (excluded == TRELM_EXCLUDE_CASE_CLASH_COPY && canRemoveCaseClashConflictedCopy(path, allEntries)) {
        item->_instruction = TRELM_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
        Q_EMIT _discovery->itemDiscovered(item);
        return true;
    }

    const bool hasLocal = entries.localEntry.isValid();
    const QString absolute = _discovery->_localRoot + item->_file;
    // Tested before the reason, so a link that is also excluded by name gets the message about
    // links.
    if (entries.localEntry.isSymLink) {
        item->_errorString = tr("Symbolic links are not supported in syncing.");
        // A link in the place of a synced item hides what the server changed there: the folders
        // above keep their old etags, so that a later run lists that place again.
        if (wasSyncedAlready)
            _discovery->_journal->schedulePathForRemoteDiscovery(path);
    } else {
        switch (excluded) {
        case TRELM_EXCLUDE_LISTED:
            item->_errorString = tr("File is listed on the ignore list.");
            break;
        case TRELM_EXCLUDE_INVALID_NAME: {
            item->_status = SyncFileItem::FileNameInvalid;
            static const QString invalidChars = QStringLiteral("\\:?*\"<>|");
            // Searches in the order of the list, not of the name: for "a?b:c" the colon is
            // reported, as it comes before the question mark in the list. The whole relative path
            // is searched, so a character in a parent folder's name counts as well.
            const auto found = std::find_if(invalidChars.cbegin(), invalidChars.cend(),
                [&](QChar c) { return item->_file.contains(c); });
            if (item->_file.endsWith(QLatin1Char('.'))) {
                item->_errorString = tr("File names ending with a period are not supported on this file system.");
            } else if (found != invalidChars.cend()) {
                item->_errorString = isDirectory
                    //: %1: the invalid character
                    ? tr("Folder names containing the character \"%1\" are not supported on this file system.").arg(*found)
                    //: %1: the invalid character
                    : tr("File names containing the character \"%1\" are not supported on this file system.").arg(*found);
            } else if (invalidByPattern) {
                item->_errorString = isDirectory ? tr("Folder name contains at least one invalid character")
                                                 : tr("File name contains at least one invalid character");
            } else {
                item->_errorString = isDirectory ? tr("Folder name is a reserved name on this file system.")
                                                 : tr("File name is a reserved name on this file system.");
            }
            break;
        }
        case TRELM_EXCLUDE_TRAILING_SPACE:
        case TRELM_EXCLUDE_LEADING_SPACE:
        case TRELM_EXCLUDE_LEADING_AND_TRAILING_SPACE:
            item->_status = SyncFileItem::FileNameInvalid;
            item->_errorString = excluded == TRELM_EXCLUDE_TRAILING_SPACE ? tr("Filename contains trailing spaces.")
                : excluded == TRELM_EXCLUDE_LEADING_SPACE                 ? tr("Filename contains leading spaces.")
                                                                          : tr("Filename contains leading and trailing spaces.");
            // The addition appears only when a local file exists and its rename failed. A rename
            // that works still leaves this item ignored in the current run, under its old name.
            if (hasLocal && !maybeRenameForWindowsCompatibility(absolute, excluded))
                item->_errorString += QStringLiteral(" %1").arg(tr("Cannot be renamed or uploaded."));
            break;
        case TRELM_EXCLUDE_NAME_TOO_LONG:
            item->_status = SyncFileItem::FileNameInvalid;
            item->_errorString = tr("Filename is too long.");
            break;
        case TRELM_EXCLUDE_HIDDEN:
            item->_errorString = tr("File/Folder is ignored because it's hidden.");
            break;
        case TRELM_EXCLUDE_STAT_FAILED:
            item->_errorString = tr("Stat failed.");
            break;
        case TRELM_EXCLUDE_CONFLICT_COPY:
            item->_status = SyncFileItem::Conflict;
            item->_errorString = tr("Conflict: Server version downloaded, local copy renamed and not uploaded.");
            break;
        case TRELM_EXCLUDE_CASE_CLASH_COPY:
            item->_status = SyncFileItem::FileNameClash;
            item->_errorString = tr("Case Clash Conflict: Server file downloaded and renamed to avoid clash.");
            break;
        case TRELM_EXCLUDE_CANNOT_ENCODE:
            item->_errorString = tr("The filename cannot be encoded on your file system.");
            break;
        case TRELM_EXCLUDE_SERVER_FORBIDDEN: {
            item->_status = SyncFileItem::FileNameInvalidOnServer;
            QString reason;
            // The tests are not exclusive, and a later one replaces the reason of an earlier one:
            // a name with both a forbidden extension and a forbidden character is reported for the
            // character. If only the server's blacklist matched, the reason stays empty and the
            // general text stands alone.
            if (rules.forbiddenName)
                reason = tr("Reason: the entire filename is forbidden.");
            if (rules.forbiddenBasename)
                reason = tr("Reason: the filename has a forbidden base name (filename start).");
            if (rules.forbiddenExtension)
                reason = tr("Reason: the file has a forbidden extension (.%1).").arg(rules.extension);
            if (!rules.forbiddenChar.isEmpty())
                reason = tr("Reason: the filename contains a forbidden character (%1).").arg(rules.forbiddenChar);
            const QString text = tr("The filename is blacklisted on the server.");
            item->_errorString = reason.isEmpty() ? text : QStringLiteral("%1 %2").arg(text, reason);
            if (hasLocal)
                maybeRenameForWindowsCompatibility(absolute, excluded);
            break;
        }
        default:
            break;
        }
    }

    if (_dirItem) {
        // The flags are only ever raised, so one bad child marks the folder whatever its later
        // siblings are.
        _dirItem->_hasInvalidNameChild = _dirItem->_hasInvalidNameChild || item->_status == SyncFileItem::FileNameInvalid;
        _dirItem->_hasCaseClashChild = _dirItem->_hasCaseClashChild || item->_status == SyncFileItem::FileNameClash;
    }

    // Set for each entry that ends as ignored, so that the folder counts as holding something that
    // is not synced. Entries that left earlier as a removal or a wiped placeholder don't reach
    // this.
    _subtreeIgnored = true;
    if (isBlacklisted)
        Q_EMIT _discovery->silentlyExcluded(path);
    else
        Q_EMIT _discovery->itemDiscovered(item);
    return true;
}

// True means that the rename succeeded or that none was called for; false is returned only when a
// rename was tried and failed. Callers may therefore take false as a reason to tell the user.
bool ProcessDirectoryJob::maybeRenameForWindowsCompatibility(const QString &absoluteFile, TRELM_EXCLUDE_TYPE excludeReason)
{
    if (!_discovery->_enforceWindowsFileNameCompatibility || _discovery->_acceptedInvalidFileNames.contains(absoluteFile))
        return true;
    if (!isSpaceExclusion(excludeReason))
        return true;
    const QFileInfo info(absoluteFile);
    QString newName = info.fileName();
    // Strips the whole run of trailing white space, not just one character: "notes.txt" followed
    // by two spaces becomes "notes.txt".
    while (!newName.isEmpty() && newName.back().isSpace())
        newName.chop(1);
    const QString newPath = info.absolutePath() + QLatin1Char('/') + newName;
    qCDebug(lcDiscovery) << info.fileName() << newName << newPath;
    return FileSystem::renameBelowRoot(_discovery->_localRoot, absoluteFile, newPath, nullptr);
}

// Decides whether a local copy made for a case clash can be deleted. It must be unchanged since it
// was written, and the clash must be gone: either the original name is missing from this folder's
// entries, or at most one server entry still has that name in any casing.
bool ProcessDirectoryJob::canRemoveCaseClashConflictedCopy(const QString &path, const std::map<QString, Entries> &allEntries)
{
    const ConflictRecord conflict = _discovery->_journal->caseConflictRecordByPath(path);
    const QString originalName = QFileInfo(_discovery->_localRoot + QLatin1Char('/') + QString::fromUtf8(conflict.basePath)).fileName();

    // A copy edited since it was written holds changes that were never uploaded.
    const QFileInfo copy(_discovery->_localRoot + path);
    // Times are compared in whole seconds, the unit of the recorded value. Any difference, a
    // missing record or a missing file keeps the copy, since deleting it could lose the user's
    // edits.
    if (!conflict.isValid() || !copy.exists() || copy.lastModified().toSecsSinceEpoch() != conflict.baseModtime) {
        qCInfo(lcDiscovery) << "case clash conflicted copy changed since it was written, keeping it:" << path;
        return false;
    }

    if (allEntries.find(originalName) == allEntries.end()) {
        qCDebug(lcDiscovery) << "original entry:" << originalName << "is no longer on the server, remove conflicted copy:" << path;
        return true;
    }
    // Counts the server names that differ at most in case. With "A.txt" and "a.txt" both on the
    // server the count is 2 and the copy stays; once one of them is gone the count is 1 and the
    // copy can go.
    int onServer = 0;
    for (const auto &[name, entry] : allEntries) {
        if (name.compare(originalName, Qt::CaseInsensitive) == 0 && entry.serverEntry.isValid())
            ++onServer;
    }
    if (onServer > 1)
        return false;
    qCDebug(lcDiscovery) << "original entry:" << originalName
                         << "is present on the server, but there is no case-clas conflict anymore, remove conflicted copy:" << path;
    _discovery->_anotherSyncNeeded = true;
    return true;
}

// Checks an upload against the server's permissions and rewrites the item when it is refused.
// False means that a new item or a changed file was refused. A refused removal still returns true,
// but by then the item has become a restoration, so callers have to read the instruction again
// afterwards.
bool ProcessDirectoryJob::checkPermissions(const SyncFileItemPtr &item)
{
    if (item->_direction != SyncFileItem::Up)
        return true;

    // Turns the refused upload around: with the direction set to Down, the server's version is
    // brought back instead of the local change being sent.
    const auto restore = [&item](SyncInstructions instruction, const QString &message) {
        item->_instruction = instruction;
        item->_direction = SyncFileItem::Down;
        item->_isRestoration = true;
        item->_errorString = message;
        qCWarning(lcDiscovery) << "checkForPermission: RESTORING" << item->_file << item->_errorString;
    };

    switch (item->_instruction) {
    case TRELM_INSTRUCTION_TYPE_CHANGE:
    case TRELM_INSTRUCTION_NEW: {
        // What may be added depends on the folder, not on the new item. The permissions held for
        // the folder being processed come first, then those on its item; if neither is known, the
        // upload is allowed.
        const RemotePermissions perms = !_folderPermissions.isNull() ? _folderPermissions
            : _dirItem                                                ? _dirItem->_remotePerm
                                                                      : RemotePermissions();
        if (perms.isNull())
            return true;
        // The refused item stays where it is, an ignored item with its message: its
        // content was never uploaded and must not be cleaned away.
        if (item->isDirectory() && !perms.hasPermission(RemotePermissions::CanAddFolder)) {
            qCWarning(lcDiscovery) << "checkForPermission: Not allowed because you don't have permission to add subfolders to that folder:"
                                   << item->_file;
            item->_instruction = TRELM_INSTRUCTION_IGNORE;
            item->_errorString = tr("Not allowed because you don't have permission to add subfolders to that folder");
            return false;
        }
        if (!item->isDirectory() && !perms.hasPermission(RemotePermissions::CanAddFile)) {
            qCWarning(lcDiscovery) << "checkForPermission: Not allowed because you don't have permission to add files in that folder:"
                                   << item->_file;
            item->_instruction = TRELM_INSTRUCTION_IGNORE;
            item->_errorString = tr("Not allowed because you don't have permission to add files in that folder");
            return false;
        }
        return true;
    }
    case TRELM_INSTRUCTION_SYNC:
        // A null permission set means that nothing is known about the file, and then the upload is
        // not blocked.
        if (!item->_remotePerm.isNull() && !item->_remotePerm.hasPermission(RemotePermissions::CanWrite)) {
            restore(TRELM_INSTRUCTION_CONFLICT, tr("Not allowed to upload this file because it is read-only on the server, restoring"));
            // The item now describes the server version.
            std::swap(item->_size, item->_previousSize);
            // Size and time have to be swapped together, or the item would pair the size of one
            // version with the time of the other.
            std::swap(item->_modtime, item->_previousModtime);
            return false;
        }
        return true;
    case TRELM_INSTRUCTION_REMOVE: {
        const auto &sources = _discovery->_protectedRemovalSources;
        const auto isProtected = [this](const QString &path) { return _discovery->isProtectedRemovalSource(path); };
        // A folder removed with a kept source below it would take the source along.
        const auto holdsProtected = [&sources](const QString &path) {
            const QString pathSlash = path + QLatin1Char('/');
            // The map is sorted, so one lookup is enough. For "docs" the search starts at "docs/":
            // a key such as "docs/a.txt/" is found there, "docs-old/" sorts before it, and if
            // "docs2/" comes first there is nothing below "docs".
            const auto it = sources.lowerBound(pathSlash);
            return it != sources.end() && it.key().startsWith(pathSlash);
        };
        // The sources are journal paths: a folder above moved in this run gives the item another name.
        // A placeholder whose move follows in the next run, out of a folder removed or made a
        // file here, keeps its record for that run, and the folder waits with it: put back here,
        // it would undo the move and send the folder aside as a conflict.
        const QString ownPath = (item->_originalPath.isEmpty() ? item->_file : item->_originalPath) + QLatin1Char('/');
        // True when the parent folder itself disappears on the server through this run's upload,
        // either removed or replaced by something that is not a folder.
        const bool folderGoes = _dirItem && _dirItem->_direction == SyncFileItem::Up
            && (_dirItem->_instruction == TRELM_INSTRUCTION_REMOVE
                || (_dirItem->_instruction == TRELM_INSTRUCTION_TYPE_CHANGE && !_dirItem->isDirectory()));
        // The path ends in a slash to match the map's keys. That slash adds an empty last section,
        // so sections 0 to -3 give the parent folder: "a/b/c.txt/" yields "a/b". If the parent is
        // itself a protected source, waiting is not the answer and the restoration below decides.
        if (folderGoes && !item->isDirectory() && item->_type == ItemTypeVirtualFile && sources.contains(ownPath)
            && !sources.value(ownPath) && !isProtected(ownPath.section(QLatin1Char('/'), 0, -3))) {
            qCInfo(lcDiscovery) << "Removal of" << item->_file << "waits for its move in the next run";
            // With no instruction the removal is not sent in this run. The held flag passes the
            // wait on to the folder, and the further sync is what gets the move done.
            item->_instruction = TRELM_INSTRUCTION_NONE;
            _subtreeHeld = true;
            _discovery->_anotherSyncNeeded = true;
            return true;
        }
        // Both names are tested because the item may carry a new path while the source is known
        // under its old one. A folder is also kept for the sake of a source anywhere below it.
        if (isProtected(item->_file) || (!item->_originalPath.isEmpty() && isProtected(item->_originalPath))
            || (item->isDirectory() && holdsProtected(item->_file))) {
            restore(TRELM_INSTRUCTION_NEW, tr("Moved to invalid target, restoring"));
            // Its folder may have been found removed before the source was kept: it stays as well.
            _subtreeModified = true;
            return true;
        }
        // Even a removal that the server would permit is turned back inside a folder being
        // restored, as the folder would otherwise come back without this item.
        if (!item->_remotePerm.isNull()
            && (!item->_remotePerm.hasPermission(RemotePermissions::CanDelete) || isAnyParentBeingRestored(item->_file))) {
            restore(TRELM_INSTRUCTION_NEW, tr("Not allowed to remove, restoring"));
        }
        return true;
    }
    default:
        return true;
    }
}

// Looks at all levels above the file, not just its direct parent. A folder in the list does not
// match itself.
bool ProcessDirectoryJob::isAnyParentBeingRestored(const QString &file) const
{
    for (const QString &directory : std::as_const(_discovery->_directoriesToRestore)) {
        // The added slash keeps siblings apart: with "docs" in the list, "docs/a.txt" matches but
        // "docs2/a.txt" does not.
        if (file.startsWith(directory + QLatin1Char('/'))) {
            qCWarning(lcDiscovery) << "File" << file << " is within the tree that's being restored" << directory;
            return true;
        }
    }
    return false;
}

// Gives the quota that applies to uploading this file, or -3 for no limit. Only non-empty files
// that are new or changed and go up are measured; everything else takes no quota here.
qint64 ProcessDirectoryJob::folderBytesAvailable(const SyncFileItemPtr &item, FolderQuota::ServerEntry serverEntry) const
{
    // True for every instruction other than a changed or a new file, so it covers more than
    // metadata updates and renames.
    const bool isUpdateMetadataOrRename = item->_instruction != TRELM_INSTRUCTION_SYNC && item->_instruction != TRELM_INSTRUCTION_NEW;
    const bool isFileDownloadOrDirectory = item->_direction != SyncFileItem::Up || item->isDirectory();
    qCDebug(lcDiscovery) << "Checking quota for item:" << item->_file << "isTypeChange?"
                         << (item->_instruction == TRELM_INSTRUCTION_TYPE_CHANGE) << "isUpdateMetadataOrRename?"
                         << isUpdateMetadataOrRename << "isFileDownloadOrDirectory?" << isFileDownloadOrDirectory
                         << "_dirItem?" << bool(_dirItem) << "_dirParentItem?" << bool(_dirParentItem)
                         << "item->_size:" << item->_size << "_folderQuota.bytesAvailable:" << _folderQuota.bytesAvailable
                         << "_folderQuota.bytesUsed:" << _folderQuota.bytesUsed;
    if (item->_size == 0 || item->_instruction == TRELM_INSTRUCTION_TYPE_CHANGE || isFileDownloadOrDirectory
        || isUpdateMetadataOrRename) {
        qCDebug(lcDiscovery) << "Returning unlimited free space (-3) for item quota.";
        return -3;
    }
    // With a valid server entry the quota held by this job is used directly. Otherwise the
    // folder's journal record is preferred, and the value on the folder's item serves only when
    // the lookup fails or finds no valid record.
    if (serverEntry == FolderQuota::ServerEntry::Valid) {
        qCDebug(lcDiscovery) << "Returning cached _folderQuota.bytesAvailable for item quota.";
        return _folderQuota.bytesAvailable;
    }
    if (_dirItem) {
        qCDebug(lcDiscovery) << "_dirItem->_folderQuota.bytesAvailable:" << _dirItem->_folderQuota.bytesAvailable;
        SyncJournalFileRecord dirItemDbRecord;
        if (_discovery->_journal->getFileRecord(_dirItem->_file, &dirItemDbRecord) && dirItemDbRecord.isValid()) {
            qCDebug(lcDiscovery) << "Returning for item quota db value dirItemDbRecord._folderQuota.bytesAvailable";
            return dirItemDbRecord._folderQuota.bytesAvailable;
        }
        qCDebug(lcDiscovery) << "Returning _dirItem->_folderQuota.bytesAvailable for item quota.";
        return _dirItem->_folderQuota.bytesAvailable;
    }
    // Without a folder item there is no source left to read a quota from, so the upload is not
    // held back.
    qCDebug(lcDiscovery) << "Returning unlimited free space (-3) for item quota with no _dirItem.";
    return -3;
}

} // namespace TWC
