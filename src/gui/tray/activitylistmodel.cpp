// The rows of the activity list: what each role yields, and adding and removing entries.
#include "activitylistmodel.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "utility.h"

#include <QFileInfo>

namespace TWC {

// Serves the tray's activity entries to the views as a flat Qt list. `data` answers each role from
// the entry itself, from the icon and link helpers, or from file paths looked up on disk and
// remembered briefly for one row. New entries go through `addEntriesToActivityList`, which drops
// repeated notifications and keeps the conflict list and the seen ids in step with the rows.
// Removals go through `forgetEntry` for the same reason, except in `slotRemoveAccount`, which
// empties the rows by a model reset. Rows change only between Qt's begin and end calls, and the
// conflict signals follow once the rows are consistent again.
Q_LOGGING_CATEGORY(lcActivity, "quillmere.gui.activity", QtInfoMsg)

ActivityListModel::ActivityListModel(QObject *parent)
    : QAbstractListModel(parent)
{
    watchRowsAndAccounts();
}

ActivityListModel::ActivityListModel(AccountState *accountState, QObject *parent)
    : QAbstractListModel(parent)
    , _accountState(accountState)
{
    watchRowsAndAccounts();
    refreshOwnAccountName();
    if (accountState) {
        connect(accountState, &AccountState::stateChanged, this, &ActivityListModel::accountStateChanged);
        // Without it the disconnection clock never starts and every network error is dropped.
        connect(accountState, &AccountState::stateChanged, this, &ActivityListModel::accountStateHasChanged);
        // Takes the state as it is now, because `stateChanged` reports only later changes.
        _accountWasConnected = accountState->isConnected();
    }
}

ActivityListModel::~ActivityListModel() = default;

// Called from both constructors, before a view can connect to the model. Qt runs direct
// connections in the order they were made, so the remembered paths are dropped before a view
// reacts to the same signal and asks for data. Without this, an insertion or removal above a
// remembered row would leave its number pointing at the paths of another entry.
void ActivityListModel::watchRowsAndAccounts()
{
    // Any change of the rows makes the remembered paths of a row stale.
    const auto forget = [this] { forgetRowPaths(); };
    connect(this, &QAbstractItemModel::rowsInserted, this, forget);
    connect(this, &QAbstractItemModel::rowsRemoved, this, forget);
    connect(this, &QAbstractItemModel::rowsMoved, this, forget);
    connect(this, &QAbstractItemModel::modelReset, this, forget);
    connect(this, &QAbstractItemModel::layoutChanged, this, forget);
    connect(this, &QAbstractItemModel::dataChanged, this, forget);
    if (auto *manager = AccountManager::instance()) {
        // Adding or removing an account can change which account a display name leads to, so the
        // cached name is checked anew.
        connect(manager, &AccountManager::accountAdded, this, &ActivityListModel::refreshOwnAccountName);
        connect(manager, &AccountManager::accountRemoved, this, &ActivityListModel::refreshOwnAccountName);
    }
}

// The name stays empty when there is no account, or when the manager gives a different account for
// it. `rowAccount` then skips its shortcut and asks the manager for each row.
void ActivityListModel::refreshOwnAccountName()
{
    forgetRowPaths();
    _ownAccountName.clear();
    if (!_accountState || !_accountState->account())
        return;
    // Only an account the manager knows by that name stands for it.
    const QString name = _accountState->account()->displayName();
    if (AccountManager::instance()->account(name).data() == _accountState.data())
        _ownAccountName = name;
}

// Finds the account by display name. The common case, a row of the model's own account, is a plain
// string comparison without a look-up in the manager. The result may be null, so callers test it
// before use.
AccountState *ActivityListModel::rowAccount(const Activity &a) const
{
    if (!_ownAccountName.isEmpty() && _accountState && a._accountName == _ownAccountName)
        return _accountState.data();
    return AccountManager::instance()->account(a._accountName).data();
}

// Several roles of one row need the same paths, and finding them means searching local folders, so
// the last row's result is kept. The reference points to that single slot: asking for another row
// overwrites it, so callers must read what they need at once and not hold it.
const ActivityListModel::RowPaths &ActivityListModel::pathsOf(int row) const
{
    if (_lastRowPaths.row == row)
        return _lastRowPaths;
    const Activity &a = _displayedEntries.at(row);
    computePaths(a, _lastRowPaths);
    // Set only after the paths are computed, so that the slot never claims a row whose paths it
    // does not hold yet.
    _lastRowPaths.row = row;
    // Files can come and go without a model signal, so the result lives only until control returns
    // to the event loop. The flag keeps one queued call at a time: reading 50 rows in one pass
    // queues a single forget, not 50.
    if (!_rowPathsForgetQueued) {
        _rowPathsForgetQueued = true;
        // The model is the context object, so Qt drops the queued call if the model is destroyed
        // first. The cast is needed because this method is const while `invokeMethod` takes a
        // non-const object.
        QMetaObject::invokeMethod(
            const_cast<ActivityListModel *>(this),
            [this] {
                _rowPathsForgetQueued = false;
                forgetRowPaths();
            },
            Qt::QueuedConnection);
    }
    return _lastRowPaths;
}

AccountState *ActivityListModel::accountState() const
{
    return _accountState.data();
}

int ActivityListModel::rowCount(const QModelIndex &parent) const
{
    // A list has no children. Qt expects 0 for a valid parent, otherwise views would treat each
    // row as a tree node.
    return parent.isValid() ? 0 : int(_displayedEntries.size());
}

QHash<int, QByteArray> ActivityListModel::roleNames() const
{
    // Starts from Qt's default roles so that names such as "display" stay available. The strings
    // are what QML delegates bind to, so a changed name breaks them without an error in C++.
    QHash<int, QByteArray> roles = QAbstractListModel::roleNames();
    roles.insert({
        { IconRole, "icon" },
        { ObjectTypeRole, "objectType" },
        { ObjectIdRole, "objectId" },
        { ObjectNameRole, "objectName" },
        { ActionsLinksRole, "links" },
        { ActionsLinksContextMenuRole, "linksContextMenu" },
        { ActionsLinksForActionButtonsRole, "linksForActionButtons" },
        { ActionTextRole, "subject" },
        { ActionTextColorRole, "activityTextTitleColor" },
        { ActionRole, "type" },
        { MessageRole, "message" },
        { DisplayPathRole, "displayPath" },
        { PathRole, "path" },
        { OpenablePathRole, "openablePath" },
        { DisplayLocationRole, "displayLocation" },
        { LinkRole, "link" },
        { PointInTimeRole, "dateTime" },
        { DisplayActions, "displayActions" },
        { ShowFileDetailsRole, "showFileDetails" },
        { ShareableRole, "isShareable" },
        { DismissableRole, "isDismissable" },
        { IsCurrentUserFileActivityRole, "isCurrentUserFileActivity" },
        { ThumbnailRole, "thumbnail" },
        { ParloNotificationConversationTokenRole, "conversationToken" },
        { ParloNotificationMessageIdRole, "messageId" },
        { ParloNotificationMessageSentRole, "messageSent" },
        { ParloNotificationUserAvatarRole, "userAvatar" },
        { ActivityIndexRole, "activityIndex" },
        { ActivityRole, "activity" },
    });
    return roles;
}

QVariant ActivityListModel::data(const QModelIndex &index, int role) const
{
    // Rejects an invalid index, one from another model, one with a parent and one past the last
    // row, so `at` below stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Activity &a = _displayedEntries.at(index.row());
    AccountState *const account = rowAccount(a);
    // A model bound to an account gives nothing for a row whose account is no longer known. A
    // model made without an account still answers the roles that need none.
    if (!account && _accountState)
        return {};
    // Without any account the path roles stay empty: they need the row's account.
    const bool withPaths = bool(account);

    switch (role) {
    case IconRole:
        return iconOf(a);
    case AccountRole:
        return a._accountName;
    case ObjectTypeRole:
        return a._objectType;
    case ObjectIdRole:
        return a._objectId;
    case ObjectNameRole:
        return a._objectName;
    case ActionsLinksRole: {
        QVariantList links;
        for (const ActivityLink &link : a._actionLinks)
            links.append(QVariant::fromValue(link));
        return links;
    }
    case ActionsLinksContextMenuRole: {
        QVariantList entries;
        // `actionIndex` counts in the entry's full link list, not in this menu. If
        // `maxActionButtons()` were 3 and the entry had 5 links, the menu would hold the indexes 3
        // and 4.
        for (int i = maxActionButtons(); i < a._actionLinks.size(); ++i)
            entries.append(QVariantMap{ { QStringLiteral("actionIndex"), i }, { QStringLiteral("label"), a._actionLinks.at(i)._label } });
        return entries;
    }
    case ActionsLinksForActionButtonsRole:
        return buttonLinks(a);
    case ActionTextRole:
        // The subject text wins, and the plain subject is the fallback when it is empty.
        return a._subjectText.isEmpty() ? a._subject : a._subjectText;
    case ActionTextColorRole:
        return a._id == -1 ? QStringLiteral("#808080") : QStringLiteral("#222");
    case ActionRole:
        // There is no default case: a type added to the enum yields an empty value until it is
        // listed here.
        switch (a._type) {
        case Activity::OpenSettingsNotificationType:
        case Activity::NotificationType:
            return QStringLiteral("Notification");
        case Activity::SyncResultType:
            return QStringLiteral("Sync");
        case Activity::SyncFileItemType:
            return QStringLiteral("File");
        case Activity::DummyFetchingActivityType:
        case Activity::ActivityType:
        case Activity::DummyMoreActivitiesAvailableType:
            return QStringLiteral("Activity");
        }
        return {};
    case MessageRole:
        return a._messageText;
    case DisplayPathRole:
        return withPaths ? pathsOf(index.row()).display : QString();
    case PathRole:
    case OpenablePathRole:
        return withPaths ? pathsOf(index.row()).local : QString();
    case DisplayLocationRole: {
        // The folder part of the shown path: "Docs/a.txt" gives "Docs". For a file at the top,
        // such as "a.txt", `QFileInfo` gives ".", which is turned into an empty string.
        const QString location = withPaths ? QFileInfo(pathsOf(index.row()).display).path() : QString();
        return location == QLatin1String(".") || location == QLatin1String("/") ? QString() : location;
    }
    case LinkRole:
        return a._linkUrl.isEmpty() ? QString() : a._linkUrl.toString();
    case PointInTimeRole:
        return a._id == -1 ? QString() : Utility::timeAgoInWords(a._timestamp.toLocalTime());
    case AccountConnectedRole:
        return account && account->isConnected();
    case DisplayActions:
        return _displayActions;
    case ShowFileDetailsRole:
        // The path test stands last on purpose. It may search the disk, and the cheaper tests
        // before it spare that for entries that cannot show details anyway. `withPaths` must come
        // before `pathsOf`.
        return _displayActions && a._objectType == QLatin1String("files") && a._eventType != QLatin1String("file_deleted")
            && a._itemStatus != SyncFileItem::FileIgnored && withPaths && !pathsOf(index.row()).local.isEmpty();
    case ShareableRole:
        return {};
    case DismissableRole: {
        static const QList<SyncFileItem::Status> notDismissable = { SyncFileItem::Conflict, SyncFileItem::FileNameInvalid,
            SyncFileItem::FileNameInvalidOnServer, SyncFileItem::FileNameClash };
        // An entry without action links cannot be dismissed, nor can one with a listed status,
        // whatever links it has.
        return !a._actionLinks.isEmpty() && !notDismissable.contains(a._itemStatus);
    }
    case IsCurrentUserFileActivityRole:
        return a._isCurrentUserFileActivity;
    case ThumbnailRole:
        return thumbnailOf(a);
    case ParloNotificationConversationTokenRole:
        return a.parloNotificationData.conversationToken;
    case ParloNotificationMessageIdRole:
        return a.parloNotificationData.messageId;
    case ParloNotificationMessageSentRole:
        return a.parloNotificationData.messageSent;
    case ParloNotificationUserAvatarRole:
        return a.parloNotificationData.userAvatar;
    case ActivityIndexRole:
        return index.row();
    case ActivityRole:
        return QVariant::fromValue(a);
    default:
        return {};
    }
}

namespace {
// The tray image provider's id of one source: percent-encoded as a whole, so that a space, "&",
// "%", "#", ";" or "/" in a file name or URL reaches the provider as it was.
QString trayImageId(const QString &source)
{
    // For example, "/x/a b.png" becomes "%2Fx%2Fa%20b.png" after the prefix. The encoded text is
    // plain ASCII, so the Latin-1 conversion loses nothing.
    return QStringLiteral("image://tray-image-provider/") + QString::fromLatin1(QUrl::toPercentEncoding(source));
}
} // namespace

// The first match decides, so the order matters: a notification with an avatar comes before its
// own icon source, and a file entry's status before its event type. `_iconSource` plays no part
// for sync results and file entries, since both return earlier.
QVariant ActivityListModel::iconOf(const Activity &a) const
{
    const QString custom = QStringLiteral("image://svgimage-custom-color/%1");
    if (a._type == Activity::NotificationType && !a.parloNotificationData.userAvatar.isEmpty())
        return custom.arg(QStringLiteral("parlo-bordered.svg"));
    if (a._type == Activity::SyncResultType)
        return custom.arg(QStringLiteral("state-error.svg"));
    if (a._type == Activity::SyncFileItemType) {
        switch (a._itemStatus) {
        case SyncFileItem::FatalError:
        case SyncFileItem::NormalError:
        case SyncFileItem::DetailError:
        case SyncFileItem::BlacklistedError:
            return custom.arg(QStringLiteral("state-error.svg"));
        case SyncFileItem::SoftError:
        case SyncFileItem::Conflict:
        case SyncFileItem::FileLocked:
        case SyncFileItem::Restoration:
        case SyncFileItem::FileNameInvalid:
        case SyncFileItem::FileNameInvalidOnServer:
        case SyncFileItem::FileNameClash:
            return custom.arg(QStringLiteral("state-warning.svg"));
        case SyncFileItem::FileIgnored:
            return custom.arg(QStringLiteral("state-info.svg"));
        // These two statuses carry no problem to show, so the icon follows the event instead. A
        // "file_created" entry with a preview gives "add-bordered.svg", and an event not named
        // below gives "change.svg" or its bordered form.
        case SyncFileItem::NoStatus:
        case SyncFileItem::Success:
            break;
        }
        const QString bordered = a._previewList.isEmpty() ? QString() : QStringLiteral("-bordered");
        QString name = QStringLiteral("change");
        if (a._eventType == QLatin1String("file_created"))
            name = QStringLiteral("add");
        else if (a._eventType == QLatin1String("file_deleted"))
            name = QStringLiteral("delete");
        return custom.arg(name + bordered + QStringLiteral(".svg"));
    }
    if (a._iconSource.isEmpty())
        return custom.arg(QStringLiteral("activity.svg"));
    // A theme icon chosen by the reader stands as it is; the server's source is one encoded part.
    if (a._iconSource.startsWith(QLatin1String("image://svgimage-custom-color/")))
        return a._iconSource;
    return trayImageId(a._iconSource);
}

QVariantList ActivityListModel::buttonLinks(const Activity &a) const
{
    QVariantList links;
    for (int i = 0; i < a._actionLinks.size() && i <= maxActionButtons(); ++i) {
        // A copy, because the reply icon set below is meant for the view and must not alter the
        // stored entry.
        ActivityLink link = a._actionLinks.at(i);
        // A link left out here still uses up its position in the loop; no later link moves up to
        // take its place.
        if (link._verb == "DELETE" && a._objectType != QLatin1String("remote_share"))
            continue;
        if (link._verb == "WEB" && a._objectType == QLatin1String("chat"))
            continue;
        if (link._verb == "REPLY") {
            link._imageSource = QStringLiteral("image://svgimage-custom-color/reply.svg/");
            link._imageSourceHovered = link._imageSource;
        }
        links.append(QVariant::fromValue(link));
    }
    return links;
}

// A notification's avatar takes precedence over its previews. Otherwise the first preview stands
// for the entry, and an entry with neither yields an empty value. Both maps carry `isUserAvatar`,
// so a delegate can tell which kind it got.
QVariant ActivityListModel::thumbnailOf(const Activity &a) const
{
    const bool notification = a._type == Activity::OpenSettingsNotificationType || a._type == Activity::NotificationType;
    if (notification && !a.parloNotificationData.userAvatar.isEmpty()) {
        return QVariantMap{ { QStringLiteral("source"), a.parloNotificationData.userAvatar },
            { QStringLiteral("isMimeTypeIcon"), false }, { QStringLiteral("isUserAvatar"), true } };
    }
    if (a._previewList.isEmpty())
        return {};
    const PreviewData &preview = a._previewList.constFirst();
    QVariantMap thumbnail;
    thumbnail.insert(QStringLiteral("source"), trayImageId(preview._source));
    thumbnail.insert(QStringLiteral("link"), preview._link);
    thumbnail.insert(QStringLiteral("mimeType"), preview._mimeType);
    thumbnail.insert(QStringLiteral("fileId"), preview._fileId);
    thumbnail.insert(QStringLiteral("view"), preview._view);
    thumbnail.insert(QStringLiteral("isMimeTypeIcon"), preview._isMimeTypeIcon);
    thumbnail.insert(QStringLiteral("filename"), preview._filename);
    thumbnail.insert(QStringLiteral("isUserAvatar"), false);
    return thumbnail;
}

void ActivityListModel::computePaths(const Activity &a, RowPaths &paths) const
{
    // The same object is reused from row to row. Clearing it first means that each early return
    // below leaves empty paths, not those of the previous row.
    paths.local.clear();
    paths.display.clear();
    AccountState *const account = rowAccount(a);
    if (!account)
        return;
    Folder *folder = FolderMan::instance()->folder(a._folderAlias);
    // With a folder whose remote path is "/Docs/", the name "a.txt" becomes "/Docs/a.txt". When no
    // folder has the alias, the name is used as it stands.
    const auto relPathOf = [folder](const QString &name) { return folder ? folder->remotePathTrailingSlash() + name : name; };

    // Shown: the synced name, while the file is there.
    QStringList displayFiles;
    if (!a._filePath.isEmpty()) {
        QString relPath = relPathOf(a._filePath);
        displayFiles = FolderMan::instance()->findFileInLocalFolders(relPath, account->account());
        if (!displayFiles.isEmpty()) {
            // The search needs the leading slash but the user should not see it: "/Docs/a.txt" is
            // shown as "Docs/a.txt". If no local file is found, nothing is shown.
            if (relPath.startsWith(QLatin1Char('/')) || relPath.startsWith(QLatin1Char('\\')))
                relPath.remove(0, 1);
            paths.display = relPath;
        }
    }

    // Opened: the name after a rename, unless the file is end-to-end encrypted.
    const QString name = a._eventType == QLatin1String("file_renamed") ? a._renamedFilePath : a._filePath;
    if (name.isEmpty())
        return;
    const QString relPath = relPathOf(name);
    // An unchanged name reuses the first search. After a rename from "a.txt" to "b.txt" the two
    // differ: the shown path depends on "a.txt" being found, the opened one on "b.txt", so either
    // can be empty while the other is set.
    const QStringList files =
        name == a._filePath ? displayFiles : FolderMan::instance()->findFileInLocalFolders(relPath, account->account());
    if (files.isEmpty())
        return;
    if (folder) {
        SyncJournalFileRecord record;
        const QString journalPath = relPath.mid(1);
        if (!folder->journalDb().getFileRecord(journalPath, &record)) {
            qCWarning(lcActivity) << "could not get file from local DB" << journalPath;
        } else if (record.isValid() && (record.isE2eEncrypted() || !record.e2eMangledName().isEmpty())) {
            // Leaves `local` empty but keeps `display`: the row of an encrypted file still shows
            // its path but offers none to open.
            return;
        }
    }
    paths.local = files.constFirst();
}

// To be called after each change of `_conflictEntries`. The signal goes out only when the list
// turns from empty to filled or back, and the member is set first so that a slot reads the new
// value.
void ActivityListModel::updateHasSyncConflicts()
{
    const bool has = !_conflictEntries.isEmpty();
    if (has == _hasSyncConflicts)
        return;
    _hasSyncConflicts = has;
    emit hasSyncConflictsChanged();
}

// Only notifications are filtered for repeats; entries of other types are appended as they come.
// With id 7 already seen, notifications with the ids 5, 5 and 7 add one row, for 5.
void ActivityListModel::addEntriesToActivityList(const ActivityList &activityList)
{
    if (activityList.isEmpty())
        return;
    // Ids are marked as they are taken, so that one notification is one row even within one call.
    // The list itself is taken when nothing of it is left out: no copy of each entry.
    QList<qsizetype> kept;
    QSet<qint64> takenIds;
    for (qsizetype i = 0; i < activityList.size(); ++i) {
        const Activity &a = activityList.at(i);
        if (a._type == Activity::NotificationType) {
            if (_seenNotificationIds.contains(a._id) || takenIds.contains(a._id))
                continue;
            takenIds.insert(a._id);
        }
        kept.append(i);
    }
    ActivityList taken;
    if (kept.size() == activityList.size()) {
        taken = activityList;
    } else {
        for (const qsizetype i : std::as_const(kept))
            taken.append(activityList.at(i));
    }
    // `beginInsertRows` must not get an empty range, which happens when all entries were repeats.
    if (taken.isEmpty())
        return;
    const int first = int(_displayedEntries.size());
    // The last row is inclusive: three entries added to ten rows take the rows 10 to 12.
    beginInsertRows({}, first, first + int(taken.size()) - 1);
    bool conflictsChanged = false;
    for (const Activity &a : std::as_const(taken)) {
        _displayedEntries.append(a);
        if (a._itemStatus == SyncFileItem::Conflict) {
            _conflictEntries.append(a);
            conflictsChanged = true;
        }
        if (a._type == Activity::NotificationType)
            _seenNotificationIds.insert(a._id);
    }
    endInsertRows();
    // The signals wait until the insertion is closed, so that a slot reading the model finds the
    // new rows in place.
    updateHasSyncConflicts();
    if (conflictsChanged)
        emit allConflictsChanged();
}

void ActivityListModel::addSyncFileItemToActivityList(const Activity &activity)
{
    qCDebug(lcActivity) << "Successfully added to the activity list:" << activity._subject;
    addEntriesToActivityList({ activity });
}

void ActivityListModel::addNotificationToActivityList(const Activity &activity)
{
    qCDebug(lcActivity) << "Notification successfully added to the notification list:" << activity._subject;
    addNotificationsToActivityList({ activity });
}

// The rows are added before the signal, which is sent at most once per call, however many entries
// offer such an action.
void ActivityListModel::addNotificationsToActivityList(const ActivityList &activities)
{
    addEntriesToActivityList(activities);
    for (const Activity &activity : activities) {
        for (const ActivityLink &link : activity._actionLinks) {
            if (link._verb == "POST" || link._verb == "REPLY" || link._verb == "WEB") {
                emit interactiveActivityReceived();
                return;
            }
        }
    }
}

void ActivityListModel::addErrorToActivityList(const Activity &activity, ErrorType type)
{
    // A sync error is always taken. A network error counts only after more than 180000 ms, three
    // minutes, without connection: at 60000 ms it is dropped, at 200000 ms it is added. `isValid`
    // comes first because the elapsed time of a timer that was not started is undefined.
    const bool accepted = type == SyncError
        || (type == NetworkError && _disconnectedTimer.isValid() && _disconnectedTimer.elapsed() > 180000);
    if (!accepted)
        return;
    qCWarning(lcActivity) << "Error successfully added to the notification list:" << type << activity._messageText
                          << activity._subject << activity._runStatus << activity._itemStatus;
    Activity entry = activity;
    if (type == NetworkError)
        entry._subject = tr("Network error occurred: client will retry syncing.");
    addEntriesToActivityList({ entry });
    // Entries compare by type, id and account, so an error that comes again replaces its earlier
    // record and moves to the front, newest first.
    _errorEntries.removeAll(entry);
    _errorEntries.prepend(entry);
}

void ActivityListModel::removeActivityFromActivityList(int row)
{
    // The explicit copy is needed: a reference into `_displayedEntries` would dangle after the row
    // is removed, and `forgetEntry` still reads the entry then.
    if (rowIsValid(row))
        removeActivityFromActivityList(Activity(_displayedEntries.at(row)));
}

// Removes the first row that equals the entry. The side lists are cleaned even when no row
// matches.
void ActivityListModel::removeActivityFromActivityList(const Activity &activity)
{
    const qsizetype row = _displayedEntries.indexOf(activity);
    if (row >= 0) {
        beginRemoveRows({}, int(row), int(row));
        _displayedEntries.removeAt(row);
        endRemoveRows();
    }
    forgetEntry(activity);
}

// Takes an entry out of the side lists once its row is gone. The status and type of the passed
// entry decide which lists are touched, while equality looks only at type, id and account, so
// callers should pass the entry as it was stored.
void ActivityListModel::forgetEntry(const Activity &activity)
{
    if (activity._itemStatus == SyncFileItem::Conflict && _conflictEntries.removeOne(activity)) {
        updateHasSyncConflicts();
        emit allConflictsChanged();
    }
    // With the id still marked as seen, `addEntriesToActivityList` would refuse the same
    // notification if it came again.
    if (activity._type == Activity::NotificationType)
        _seenNotificationIds.remove(activity._id);
    if (activity._type == Activity::SyncResultType || activity._type == Activity::SyncFileItemType)
        _errorEntries.removeOne(activity);
}

// The list must hold all notifications that are still current, for every account with rows here: a
// notification row missing from it is removed, and an empty list removes them all. Rows of other
// types stay.
void ActivityListModel::removeOutdatedNotifications(const ActivityList &receivedNotifications)
{
    // Keyed as entries compare (the type is the row's, checked below): one look-up per row.
    QSet<QPair<qint64, QString>> received;
    for (const Activity &a : receivedNotifications) {
        if (a._type == Activity::NotificationType)
            received.insert({ a._id, a._accountName });
    }
    QList<int> outdated;
    for (int row = 0; row < _displayedEntries.size(); ++row) {
        const Activity &a = _displayedEntries.at(row);
        if (a._type != Activity::NotificationType || received.contains({ a._id, a._accountName }))
            continue;
        qCDebug(lcActivity) << "marking notification activity for removal"
                            << " activity.type=" << a._type << " activity.id=" << a._id
                            << " activity.objectType=" << a._objectType << " activity.accName=" << a._accountName;
        outdated.append(row);
    }
    // From the last row up, so that the rows still to go keep their numbers.
    for (auto it = outdated.crbegin(); it != outdated.crend(); ++it) {
        // A copy, since `forgetEntry` needs the entry after it has left the list.
        const Activity gone = _displayedEntries.at(*it);
        beginRemoveRows({}, *it, *it);
        _displayedEntries.removeAt(*it);
        endRemoveRows();
        forgetEntry(gone);
    }
}

// Empties the rows in one reset instead of entry by entry, so `forgetEntry` does not run and the
// conflict list and id sets are cleared by hand.
void ActivityListModel::slotRemoveAccount()
{
    beginResetModel();
    _displayedEntries.clear();
    endResetModel();
    if (!_conflictEntries.isEmpty()) {
        _conflictEntries.clear();
        emit allConflictsChanged();
    }
    // Must follow the clearing of the conflicts, as it derives the flag from that list.
    updateHasSyncConflicts();
    _serverActivities.clear();
    _seenActivityIds.clear();
    // If these ids stayed, notifications received later with the same ids would be dropped
    // although no row shows them.
    _seenNotificationIds.clear();
    if (_currentlyFetching) {
        _currentlyFetching = false;
        insertOrRemoveDummyFetchingActivity();
    }
    _doneFetching = false;
    _fetchCursor = 0;
    _moreActivitiesAvailable = false;
}

} // namespace TWC
