// The context menu: its fixed strings and the entries for a selection.

#include "socketapi/socketapi.h"

#include "socketapi/socketlistener.h"

#include "account.h"
#include "accountstate.h"
#include "capabilities.h"
#include "connectionclock.h"
#include "filesystembase.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "guiutility.h"
#include "theme.h"
#include "utility.h"
#include "vfs.h"

#include <QDir>
#include <QMimeDatabase>

#include <algorithm>

namespace TWC {

namespace {
// Answers requests for the menu's texts and builds the entries for a selection, sent line by line
// between a BEGIN and an END message. All selected paths must belong to one sync folder, or the
// menu stays empty. A single item of a connected account gets entries derived from its journal
// record, the account's capabilities and the permissions of the item and its parent; the entries
// for virtual files cover selections of any size. Entries appear in the order they are sent. An
// entry that is shown but cannot be used carries the disabled flags.
const auto enabledFlags = QStringLiteral("::");
const auto disabledFlags = QStringLiteral(":d:");

QString flags(bool enabled)
{
    return enabled ? enabledFlags : disabledFlags;
}

// The flags bring their own colons, so word and text are joined without any: "LOCK_FILE", "::" and
// "Lock file" give "MENU_ITEM:LOCK_FILE::Lock file", and a disabled entry has ":d:" in that place.
void sendItem(SocketListener *listener, const QString &word, const QString &itemFlags, const QString &text)
{
    listener->sendMessage(QStringLiteral("MENU_ITEM:") + word + itemFlags + text);
}

// Two availabilities of a selection as one.
VfsItemAvailability merged(VfsItemAvailability a, VfsItemAvailability b)
{
    if (a == b)
        return a;
    const auto either = [&](VfsItemAvailability x, VfsItemAvailability y) {
        return (a == x && b == y) || (a == y && b == x);
    };
    // Of two related states the weaker claim wins: one item pinned local and one merely hydrated
    // are together only hydrated.
    if (either(VfsItemAvailability::AlwaysLocal, VfsItemAvailability::AllHydrated))
        return VfsItemAvailability::AllHydrated;
    if (either(VfsItemAvailability::AllDehydrated, VfsItemAvailability::OnlineOnly))
        return VfsItemAvailability::AllDehydrated;
    // Mixed absorbs the rest: once a selection is mixed, no further item changes that.
    return VfsItemAvailability::Mixed;
}

// Both marks are needed to cover the whole tree: an encrypted folder with an empty mangled name is
// treated as the root of encryption by sendSharingEntries.
bool isEncryptedPath(const SyncJournalFileRecord &record)
{
    return record.isE2eEncrypted() || !record._e2eMangledName.isEmpty();
}
} // namespace

void SocketApi::command_SHARE_MENU_TITLE(const QString &, SocketListener *listener)
{
    listener->sendMessage(QStringLiteral("SHARE_MENU_TITLE:") + Theme::instance()->appNameGUI());
}

void SocketApi::command_GET_STRINGS(const QString &argument, SocketListener *listener)
{
    // Filled on the first request and then kept, so the texts stay in the language that was active
    // at that time.
    if (_strings.isEmpty()) {
        _strings = {
            { QStringLiteral("SHARE_MENU_TITLE"), tr("Share options") },
            { QStringLiteral("FILE_ACTIVITY_MENU_TITLE"), tr("Activity") },
            { QStringLiteral("CONTEXT_MENU_TITLE"), Theme::instance()->appNameGUI() },
            { QStringLiteral("COPY_PRIVATE_LINK_MENU_TITLE"), tr("Copy private link to clipboard") },
            { QStringLiteral("EMAIL_PRIVATE_LINK_MENU_TITLE"), tr("Send private link by email …") },
            { QStringLiteral("CONTEXT_MENU_ICON"), QStringLiteral("veldora") },
        };
    }
    listener->sendMessage(QStringLiteral("GET_STRINGS:BEGIN"));
    // An empty argument asks for every string. An unknown key yields just BEGIN and END.
    for (const auto &[key, text] : std::as_const(_strings)) {
        if (argument.isEmpty() || argument == key)
            listener->sendMessage(QStringLiteral("STRING:%1:%2").arg(key, text));
    }
    listener->sendMessage(QStringLiteral("GET_STRINGS:END"));
}

// Returns null if the path has no folder or the account is not connected, which makes the menu
// fall back to the private link.
DirectEditor *SocketApi::directEditorForLocalFile(const QString &localFile)
{
    const FileData fileData = FileData::forPath(localFile);
    if (!fileData.folder || !fileData.folder->accountState() || !fileData.folder->accountState()->isConnected())
        return nullptr;
    const SyncJournalFileRecord record = fileData.journalRecord();
    // A placeholder's content says nothing about the file it stands for.
    const auto matchMode = record.isVirtualFile() ? QMimeDatabase::MatchExtension : QMimeDatabase::MatchDefault;
    const QMimeType mimeType = QMimeDatabase().mimeTypeForFile(fileData.localPath, matchMode);
    const Capabilities &capabilities = fileData.folder->accountState()->account()->capabilities();
    // An editor registered for the type itself goes before one that merely offers it as optional.
    if (DirectEditor *editor = capabilities.getDirectEditorForMimetype(mimeType))
        return editor;
    return capabilities.getDirectEditorForOptionalMimetype(mimeType);
}

// BEGIN and END go out even if nothing lies between them, so the client can tell an empty menu
// from a missing answer.
void SocketApi::command_GET_MENU_ITEMS(const QString &argument, SocketListener *listener)
{
    listener->sendMessage(QStringLiteral("GET_MENU_ITEMS:BEGIN"), true);
    // Empty parts are kept, so the list holds at least one path and an empty one has to find a
    // folder like the others.
    const QStringList files = argument.split(QChar(0x1E), Qt::KeepEmptyParts);

    // One folder for the whole selection; a path outside every folder, or a
    // second folder, leaves none, whatever the order of the paths.
    Folder *folder = nullptr;
    // A null folder alone could not tell a failed search: if the first path has a folder and the
    // second has none, folder is still set from the first.
    bool oneFolder = true;
    for (const QString &file : files) {
        Folder *found = FolderMan::instance() ? FolderMan::instance()->folderForPath(file) : nullptr;
        if (!found || (folder && found != folder)) {
            oneFolder = false;
            break;
        }
        folder = found;
    }

    if (oneFolder && folder) {
        if (files.size() == 1 && folder->accountState() && folder->accountState()->isConnected())
            sendSingleItemEntries(FileData::forPath(files.first()), listener);
        // Needs no connection, so these entries also appear offline and for several items.
        sendPinStateEntries(folder, files, listener);
    }
    listener->sendMessage(QStringLiteral("GET_MENU_ITEMS:END"));
}

// The caller must have made sure that the folder has a connected account state, as it is used here
// without a test.
void SocketApi::sendSingleItemEntries(const FileData &fileData, SocketListener *listener) const
{
    const SyncJournalFileRecord record = fileData.journalRecord();
    const bool isOnServer = record.isValid();
    const bool isDirectory = FileSystem::isDir(fileData.localPath);
    // Items that are unknown to the journal or encrypted keep these entries, but disabled.
    const QString entryFlags = flags(isOnServer && !isEncryptedPath(record));

    sendLockEntries(fileData, record, isDirectory, listener);
    if (!isDirectory)
        sendItem(listener, QStringLiteral("ACTIVITY"), entryFlags, tr("Activity"));
    // Both words show the same text; the word tells the client which command to send back.
    sendItem(listener,
        directEditorForLocalFile(fileData.localPath) ? QStringLiteral("EDIT") : QStringLiteral("OPEN_PRIVATE_LINK"),
        entryFlags, tr("Open in browser"));

    const AccountPtr account = fileData.folder->accountState()->account();
    const Capabilities &capabilities = account->capabilities();
    // These conditions match what command_ENCRYPT tests again on its own, so change both together.
    // An empty folder not yet in the journal shows the entry disabled.
    if (capabilities.clientSideEncryptionAvailable() && isDirectory && !isEncryptedPath(record)
        && QDir(fileData.localPath).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
        && !fileData.parentData().journalRecord().isValid()) {
        sendItem(listener, QStringLiteral("ENCRYPT"), flags(record.isValid()), tr("Encrypt"));
    }
    if (!isDirectory && capabilities.filesLockAvailable()) {
        SyncJournalDb *journal = &fileData.folder->journalDb();
        if (account->fileLockStatus(journal, fileData.relativePath) == SyncFileItem::LockStatus::LockedItem) {
            // A locked file this account may not unlock gets neither entry; the lines from
            // sendLockEntries still tell who holds it.
            if (account->fileCanBeUnlocked(journal, fileData.relativePath))
                sendItem(listener, QStringLiteral("UNLOCK_FILE"), enabledFlags, tr("Unlock file"));
        } else {
            sendItem(listener, QStringLiteral("LOCK_FILE"), enabledFlags, tr("Lock file"));
        }
    }
    sendSharingEntries(fileData, record, listener);
    sendConflictEntries(fileData, record, isDirectory, listener);
}

// Adds two lines that only inform, hence disabled: who holds the lock and how long it lasts.
void SocketApi::sendLockEntries(
    const FileData &fileData, const SyncJournalFileRecord &record, bool isDirectory, SocketListener *listener) const
{
    const AccountPtr account = fileData.folder->accountState()->account();
    if (isDirectory || !account->capabilities().filesLockAvailable()
        || account->fileLockStatus(&fileData.folder->journalDb(), fileData.relativePath)
            != SyncFileItem::LockStatus::LockedItem) {
        return;
    }
    const auto &lock = record._lockstate;
    sendItem(listener, QStringLiteral("LOCKED_FILE_OWNER"), disabledFlags, tr("Locked by %1").arg(lock._lockOwnerDisplayName));
    const qint64 now = ConnectionClock::instance()->currentDateTimeUtc().toSecsSinceEpoch();
    // Lock time 1000, timeout 1800 and now 1900 leave 900 seconds, shown as 15 minutes. Part
    // minutes are cut off, so the last 59 seconds show 0, and an expired lock is held at 0 instead
    // of going negative.
    const qint64 minutes = std::max<qint64>(0, (lock._lockTime + lock._lockTimeout - now) / 60);
    sendItem(listener, QStringLiteral("LOCKED_FILE_DATE"), disabledFlags,
        //: remaining time before lock expires
        tr("Expires in %1 minutes", "remaining time before lock expires", int(minutes)).arg(minutes));
}

void SocketApi::sendSharingEntries(
    const FileData &fileData, const SyncJournalFileRecord &record, SocketListener *listener) const
{
    const AccountPtr account = fileData.folder->accountState()->account();
    const Capabilities &capabilities = account->capabilities();
    const Theme *theme = Theme::instance();
    // At least one way of sharing must be open: with users and groups by the theme, or by link if
    // both theme and server allow it.
    if (!capabilities.shareAPI()
        || !(theme->userGroupSharing() || (theme->linkSharing() && capabilities.sharePublicLink()))) {
        return;
    }
    const bool isOnServer = record.isValid();
    const bool encryptedRoot = record.isE2eEncrypted() && record._e2eMangledName.isEmpty();
    // Inside an encrypted folder sharing stays disabled. The encrypted root itself can be shared
    // if the account supports secure file drop.
    const QString sharingFlags = flags(
        isOnServer && (!isEncryptedPath(record) || (encryptedRoot && account->secureFileDropSupported())));

    if (record._isShared && !record._sharedByMe)
        sendItem(listener, QStringLiteral("LEAVESHARE"), sharingFlags, tr("Leave this share"));
    const RemotePermissions permissions = record._remotePerm;
    // Missing permissions do not count as a ban. An item not on the server also gets SHARE, but
    // its flags are already disabled.
    if (!isOnServer || permissions.isNull() || permissions.hasPermission(RemotePermissions::CanReshare)) {
        sendItem(listener, QStringLiteral("SHARE"), sharingFlags, tr("Share options"));
    } else {
        sendItem(listener, QStringLiteral("DISABLED"), disabledFlags,
            record.isDirectory() ? tr("Resharing this folder is not allowed") : tr("Resharing this file is not allowed"));
    }
    if (!isEncryptedPath(record))
        sendItem(listener, QStringLiteral("COPY_PRIVATE_LINK"), sharingFlags, tr("Copy internal link"));
}

// Offers ways out for items that cannot simply sync: conflict copies, and local items whose parent
// takes no uploads.
void SocketApi::sendConflictEntries(
    const FileData &fileData, const SyncJournalFileRecord &record, bool isDirectory, SocketListener *listener) const
{
    const bool isOnServer = record.isValid();
    const bool isConflict = Utility::isConflictFile(fileData.relativePath);
    if (!isConflict && isOnServer)
        return;
    const SyncJournalFileRecord parent = fileData.parentData().journalRecord();
    const RemotePermissions parentPermissions = parent._remotePerm;
    // A parent without a journal record sets no limit; otherwise the permission that fits the
    // item's kind decides.
    const bool parentMayTake = !parent.isValid()
        || (!isDirectory && parentPermissions.hasPermission(RemotePermissions::CanAddFile))
        || (isDirectory && parentPermissions.hasPermission(RemotePermissions::CanAddFolder));
    const RemotePermissions permissions = record._remotePerm;
    // Resolving may delete, move or rename, so an item known to the server needs all three
    // permissions.
    const bool itemMayChange = !isOnServer
        || (permissions.hasPermission(RemotePermissions::CanDelete) && permissions.hasPermission(RemotePermissions::CanMove)
            && permissions.hasPermission(RemotePermissions::CanRename));

    // A conflict copy is resolved in place if the parent accepts it, else it can only be moved
    // away or deleted. A copy that may not be changed gets no entry.
    if (isConflict && itemMayChange) {
        if (parentMayTake) {
            sendItem(listener, QStringLiteral("RESOLVE_CONFLICT"), enabledFlags, tr("Resolve conflict …"));
        } else {
            sendItem(listener, QStringLiteral("MOVE_ITEM"), enabledFlags,
                isOnServer ? tr("Move and rename …") : tr("Move, rename and upload …"));
            sendItem(listener, QStringLiteral("DELETE_ITEM"), enabledFlags, tr("Delete local changes"));
        }
    } else if (!isConflict && !isOnServer && !parentMayTake) {
        sendItem(listener, QStringLiteral("MOVE_ITEM"), enabledFlags, tr("Move and upload …"));
        sendItem(listener, QStringLiteral("DELETE_ITEM"), enabledFlags, tr("Delete"));
    }
}

void SocketApi::sendPinStateEntries(Folder *folder, const QStringList &paths, SocketListener *listener) const
{
    if (!folder->virtualFilesEnabled() || !folder->vfs().socketApiPinStateActionsShown())
        return;
    // Empty until a first item has an availability, so that the first value is taken as it is and
    // not merged with a made-up start.
    std::optional<VfsItemAvailability> combined;
    for (const QString &path : paths) {
        const auto availability = folder->vfs().availability(
            FileData::forPath(path).relativePath, Vfs::AvailabilityRecursivity::RecursiveAvailability);
        VfsItemAvailability value = VfsItemAvailability::Mixed;
        if (availability) {
            // An item that does not exist for the virtual file system is left out of the sum,
            // while another error counts as Mixed, which leaves both actions enabled.
            value = *availability;
        } else if (availability.error() == Vfs::AvailabilityError::NoSuchItem) {
            continue;
        }
        combined = combined ? merged(*combined, value) : value;
    }
    // Every path was skipped, so there is no state to show.
    if (!combined)
        return;

    // An action is disabled if it would change nothing: AlwaysLocal leaves only freeing space,
    // OnlineOnly leaves only making local, and AllHydrated allows both.
    const bool makeLocal = *combined != VfsItemAvailability::AlwaysLocal;
    const bool freeSpace
        = *combined != VfsItemAvailability::AllDehydrated && *combined != VfsItemAvailability::OnlineOnly;
    sendItem(listener, QStringLiteral("CURRENT_PIN"), disabledFlags, Utility::vfsCurrentAvailabilityText(*combined));
    if (!Theme::instance()->enforceVirtualFilesSyncFolder())
        sendItem(listener, QStringLiteral("MAKE_AVAILABLE_LOCALLY"), flags(makeLocal), Utility::vfsPinActionText());
    sendItem(listener, QStringLiteral("MAKE_ONLINE_ONLY"), flags(freeSpace), Utility::vfsFreeSpaceActionText());
}

} // namespace TWC
