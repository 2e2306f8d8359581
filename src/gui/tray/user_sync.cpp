// The tray user's sync side: finished items, errors and progress of the account's folders in
// the activity list, the folder menu with the server's group folders, opening a server folder.
#include "tray/user.h"

#include "account.h"
#include "capabilities.h"
#include "configfile.h"
#include "filesystembase.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "guiutility.h"
#include "logger.h"
#include "networkjobs.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "tray/activitylistmodel.h"
#include "utility.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QUrlQuery>

namespace TWC {

// Turns sync events of one account's folders into activity list entries and keeps a menu list of
// group folders next to the local one. Slots that receive a folder alias resolve it through
// ownFolder before they touch _activityModel, so events of another account's folders end there.
// Finished items and errors add entries; a later Reconcile progress removes stale ones, while
// entries stamped with an expiry time are left to _expiryCheckTimer. On the menu side, a
// capability change starts a fetch, its reply is parsed and sorted, and _groupFolderEntries is
// rebuilt, with groupFoldersChanged sent when the result differs. Opening a folder first consults
// the sync journal and falls back to the web page.
Q_DECLARE_LOGGING_CATEGORY(lcUser)

qint64 User::errorId(const QString &subject, const QString &messageText)
{
    // The fixed seed 0 makes the same two texts hash to the same id each time, so a repeated error
    // can be recognised by its id. Narrowing to quint32 before widening and negating keeps the
    // result between -4294967295 and 0, never positive. The order of the arguments matters:
    // swapping subject and message generally gives another id.
    return -qint64(quint32(qHash(subject + messageText, 0)));
}

Folder *User::ownFolder(const QString &alias) const
{
    // Null covers three cases alike: no FolderMan instance, no folder for the alias, or a folder
    // that belongs to a different account state. Callers need just the one null check and treat it
    // as "not ours".
    auto *folderMan = FolderMan::instance();
    Folder *folder = folderMan ? folderMan->folder(alias) : nullptr;
    return folder && folder->accountState() == _account.data() ? folder : nullptr;
}

QString User::ownChangeMessage(const QString &fileAction, const QString &fileName)
{
    if (fileAction == QLatin1String("file_renamed"))
        return tr("You renamed %1").arg(fileName);
    if (fileAction == QLatin1String("file_deleted"))
        return tr("You deleted %1").arg(fileName);
    if (fileAction == QLatin1String("file_created"))
        return tr("You created %1").arg(fileName);
    // Any action other than the three above, including file_changed, ends up as a plain change.
    return tr("You changed %1").arg(fileName);
}

void User::slotItemCompleted(const QString &folderAlias, const SyncFileItemPtr &item)
{
    const Folder *folder = ownFolder(folderAlias);
    if (!folder || !item)
        return;
    // A conflict is reported by the conflict copy's own item.
    if (item->_status != SyncFileItem::Conflict || Utility::isConflictFile(item->_file)) {
        qCWarning(lcUser) << "Item " << item->_file << " retrieved resulted in " << item->_errorString;
        processCompletedSyncItem(folder, item);
    }
}

void User::processCompletedSyncItem(const Folder *folder, const SyncFileItemPtr &item)
{
    // Items with this direction and instruction stop here whatever their status, before an
    // activity is built. New, removed and renamed items coming from the server go on and can be
    // listed.
    if (item->_direction == SyncFileItem::Down && item->_instruction == TRELM_INSTRUCTION_SYNC) {
        qCDebug(lcUser) << "Skipping activities about changes coming from server.";
        return;
    }
    const AccountPtr account = _account->account();
    Activity activity;
    activity._type = Activity::SyncFileItemType;
    activity._objectType = QStringLiteral("files");
    activity._itemStatus = item->_status;
    activity._timestamp = QDateTime::currentDateTime();
    // For an item with an original path, such as a rename, the entry names the old path. This
    // value also feeds errorId and fileName below, so it has to be set before both.
    activity._messageText = item->_originalPath.isEmpty() ? item->_file : item->_originalPath;
    activity._linkUrl = account->url();
    activity._accountName = account->displayName();
    activity._filePath = item->_file;
    activity._folderAlias = folder->alias();
    switch (item->_instruction) {
    case TRELM_INSTRUCTION_REMOVE:
        activity._eventType = QStringLiteral("file_deleted");
        break;
    case TRELM_INSTRUCTION_NEW:
        activity._eventType = QStringLiteral("file_created");
        break;
    case TRELM_INSTRUCTION_RENAME:
        activity._eventType = QStringLiteral("file_renamed");
        break;
    default:
        activity._eventType = QStringLiteral("file_changed");
        break;
    }
    // Takes the part after the last slash: "docs/a.txt" gives "a.txt", and a name without a slash
    // is kept whole. It must be read before the success path replaces _messageText with a
    // sentence.
    const QString fileName = activity._messageText.section(QLatin1Char('/'), -1);

    // NoStatus counts as success here. Any other status takes the error path, which ends in a
    // return either way, so such an item never reaches the "You changed" wording or the preview.
    if (item->_status != SyncFileItem::NoStatus && item->_status != SyncFileItem::Success) {
        qCInfo(lcUser) << "Item " << item->_file << " retrieved resulted in error " << item->_errorString;
        // Here the subject is the error and the message is the path, the reverse of
        // slotAddErrorToGui. The id is built from that pair, so the same file failing with the
        // same text gets the same id again.
        activity._subject = item->_errorString;
        activity._id = errorId(activity._subject, activity._messageText);
        switch (item->_status) {
        case SyncFileItem::FileIgnored:
            // Leaves the whole method, not just the switch, so ignored files are logged but never
            // enter the error list.
            return;
        case SyncFileItem::Conflict:
        case SyncFileItem::FileNameClash: {
            ActivityLink link;
            link._label = tr("Resolve conflict");
            link._link = account->url().toString();
            link._verb = "FIX_CONFLICT_LOCALLY";
            link._primary = true;
            activity._actionLinks = { link };
            break;
        }
        case SyncFileItem::FileNameInvalid:
        case SyncFileItem::FileNameInvalidOnServer: {
            ActivityLink link;
            link._label = tr("Rename file");
            link._link = account->url().toString();
            link._verb = "RENAME_LOCAL_FILE";
            link._primary = true;
            activity._actionLinks = { link };
            // The id is remembered before posting, so canShowNotification can take it into account
            // the next time the same error arrives. This check governs the GUI message alone; the
            // list entry is added below in either case.
            if (canShowNotification(activity._id)) {
                rememberNotified(activity._id);
                Logger::instance()->postGuiLog(item->_file, item->_errorString);
            }
            break;
        }
        default:
            break;
        }
        _activityModel->addErrorToActivityList(activity, ActivityListModel::SyncError);
        return;
    }

    qCDebug(lcUser) << "Item " << item->_file << " retrieved successfully.";
    // The direction decides the wording: an upload is described as the user's own action, such as
    // "You created a.txt", anything else as "Synced a.txt".
    activity._messageText = item->_direction == SyncFileItem::Up ? ownChangeMessage(activity._eventType, fileName)
                                                                  : tr("Synced %1").arg(fileName);
    // A deleted file has no local copy to derive an icon from, so the lookup is skipped for it and
    // for empty items. The entry itself is still added, without a preview.
    if (activity._eventType != QLatin1String("file_deleted") && !item->isEmpty()) {
        auto *folderMan = FolderMan::instance();
        const QStringList local = folderMan
            ? folderMan->findFileInLocalFolders(folder->remotePathTrailingSlash() + item->_file, account)
            : QStringList();
        if (!local.isEmpty()) {
            const QString localPath = local.constFirst();
            const SyncJournalFileRecord record = item->toSyncJournalFileRecordWithInode(localPath);
            // Virtual files get no preview. The test comes first because mimeTypeForFile may open
            // the file and read its content to determine the type.
            if (!record.isVirtualFile()) {
                PreviewData preview;
                preview._mimeType = _mimeDatabase.mimeTypeForFile(localPath).name();
                preview._filename = fileName;
                preview._isMimeTypeIcon = true;
                preview._source = account->url().toString()
                    + (item->isDirectory() ? QStringLiteral("/index.php/apps/theming/img/core/filetypes/folder.svg")
                                           : iconPathForMimeType(_mimeDatabase.mimeTypeForFile(localPath)));
                activity._previewList.append(preview);
            }
        }
    }
    _activityModel->addSyncFileItemToActivityList(activity);
}

void User::slotAddError(const QString &folderAlias, const QString &message, ErrorCategory category)
{
    Folder *folder = ownFolder(folderAlias);
    if (!folder)
        return;
    qCWarning(lcUser) << "Item " << folder->shortLocalPathForDisplay() << " retrieved resulted in " << message;
    Activity activity;
    activity._type = Activity::SyncResultType;
    activity._runStatus = SyncResult::Error;
    activity._timestamp = QDateTime::currentDateTime();
    activity._subject = message;
    activity._messageText = folder->shortLocalPathForDisplay();
    activity._linkUrl = QUrl(folder->shortLocalPathForDisplay());
    activity._accountName = _account->account()->displayName();
    activity._folderAlias = folderAlias;
    // Lack of remote space is the one category that gets a retry button. Its link carries the
    // local folder path, which identifies the folder whose uploads are meant.
    if (category == ErrorCategory::InsufficientRemoteStorage) {
        ActivityLink link;
        link._label = tr("Retry all uploads");
        link._link = folder->path();
        link._primary = true;
        activity._actionLinks.append(link);
    }
    _activityModel->addErrorToActivityList(activity,
        category == ErrorCategory::NetworkError ? ActivityListModel::NetworkError : ActivityListModel::SyncError);
}

void User::slotAddErrorToGui(const QString &folderAlias, SyncFileItem::Status status, const QString &errorMessage,
    const QString &subject, ErrorCategory category)
{
    Folder *folder = ownFolder(folderAlias);
    if (!folder)
        return;
    qCWarning(lcUser) << "Item " << folder->shortLocalPathForDisplay() << " retrieved resulted in " << errorMessage;
    // One clock reading serves both the displayed time and the expiry, so they refer to the same
    // instant. The expiry is kept as UTC milliseconds, unaffected by the local time zone.
    const QDateTime now = ConnectionClock::instance()->currentDateTimeUtc();
    Activity activity;
    activity._type = Activity::SyncFileItemType;
    activity._itemStatus = status;
    activity._timestamp = now.toLocalTime();
    // An expiry other than -1 also exempts the entry from the clean-up in slotProgressInfo, so a
    // new sync run does not remove it early.
    activity._expiresAtMs = now.toMSecsSinceEpoch() + errorEntryLifetimeMs;
    activity._subject = subject.isEmpty() ? folder->shortLocalPathForDisplay() : subject;
    activity._messageText = errorMessage;
    activity._linkUrl = QUrl(folder->shortLocalPathForDisplay());
    activity._accountName = _account->account()->displayName();
    activity._folderAlias = folderAlias;
    if (status == SyncFileItem::Conflict || status == SyncFileItem::FileNameClash) {
        ActivityLink link;
        link._label = tr("Resolve conflict");
        link._link = activity._linkUrl.toString();
        link._verb = "FIX_CONFLICT_LOCALLY";
        link._primary = true;
        activity._actionLinks.append(link);
    }
    // Has to follow the assignment of subject and message, since the id is their hash, and precede
    // the list entry and the notification, which both receive the activity with its id.
    activity._id = errorId(activity._subject, activity._messageText);

    _activityModel->addErrorToActivityList(activity,
        category == ErrorCategory::NetworkError ? ActivityListModel::NetworkError : ActivityListModel::SyncError);
    showDesktopNotification(activity);
    // Started only when idle: calling start on a running QTimer restarts its interval, so a steady
    // stream of errors would keep pushing the expiry check back.
    if (!_expiryCheckTimer.isActive())
        _expiryCheckTimer.start(expiryCheckInterval);
}

void User::slotProgressInfo(const QString &folderAlias, const ProgressInfo &progress)
{
    // Reconcile clears outdated errors of this folder before the run goes on; Done reports the
    // conflicts still listed. Other progress states are ignored.
    if (progress.status() == ProgressInfo::Reconcile) {
        Folder *folder = ownFolder(folderAlias);
        if (!folder)
            return;
        // A local copy, so removing entries from the model inside the loop cannot disturb the
        // iteration.
        const ActivityList errors = _activityModel->errorEntries();
        const bool filesystemOnly = folder->syncEngine().lastLocalDiscoveryStyle() == LocalDiscoveryStyle::FilesystemOnly;
        for (const Activity &activity : errors) {
            if (activity._expiresAtMs != -1 || activity._folderAlias != folderAlias)
                continue;
            // After a discovery that used the file system alone, each entry that passed the filter
            // is dropped. Otherwise an entry goes when its file no longer exists locally, or when
            // its directory is due for local discovery, where a lasting problem can be found
            // again. Errors in directories not being looked at are kept.
            bool stale = filesystemOnly;
            if (!stale) {
                const QString path = FolderMan::localPathBelow(folder->path(), activity._filePath);
                if (path.isEmpty() || !FileSystem::fileExists(path)) {
                    stale = true;
                } else {
                    // QFileInfo returns "." for a path without a directory, while the folder root
                    // is passed to the engine as an empty string. So "a.txt" becomes "" and
                    // "docs/a.txt" becomes "docs".
                    QString directory = QFileInfo(activity._filePath).path();
                    if (directory == QLatin1String("."))
                        directory.clear();
                    stale = folder->syncEngine().shouldDiscoverLocally(directory);
                }
            }
            if (stale)
                _activityModel->removeActivityFromActivityList(activity);
        }
    } else if (progress.status() == ProgressInfo::Done) {
        if (!ownFolder(folderAlias))
            return;
        QStringList conflicts;
        const ActivityList errors = _activityModel->errorEntries();
        for (const Activity &activity : errors) {
            if (activity._folderAlias == folderAlias && activity._itemStatus == SyncFileItem::Conflict)
                conflicts.append(activity._filePath);
        }
        // Sent even when the list is empty, so listeners also learn that no conflicts are left in
        // this folder.
        emit ProgressDispatcher::instance()->folderConflicts(folderAlias, conflicts);
    }
}

void User::slotAccountCapabilitiesChangedRefreshGroupFolders()
{
    if (_account->account()->capabilities().groupFoldersAvailable()) {
        // The present entries stay in place until the reply arrives; slotGroupFoldersFetched
        // replaces them.
        slotFetchGroupFolders();
    } else if (!_groupFolderEntries.isEmpty()) {
        _groupFolderEntries.clear();
        emit groupFoldersChanged();
    }
}

void User::slotFetchGroupFolders()
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    query.addQueryItem(QStringLiteral("applicable"), QStringLiteral("1"));
    const QUrl url = Utility::concatUrlPath(_account->account()->url(), QStringLiteral("/index.php/apps/groupfolders/folders"), query);
    QNetworkRequest request;
    request.setRawHeader("OCS-APIREQUEST", "true");
    auto *job = _account->account()->sendRequest("GET", url, request);
    connect(job, &SimpleNetworkJob::finishedSignal, this, &User::slotGroupFoldersFetched);
}

void User::slotGroupFoldersFetched(QNetworkReply *reply)
{
    // Without a reply object the previous entries are kept and no signal is sent. A reply carrying
    // an error, handled further down, empties the list instead.
    if (!reply) {
        qCWarning(lcUser) << "Group folders fetch error";
        return;
    }
    // The old list is kept for two purposes: deciding whether clearing it on failure is a visible
    // change, and comparing it with the new list at the end.
    const QVariantList old = _groupFolderEntries;
    _groupFolderEntries.clear();
    const auto emitIfHadEntries = [this, &old] {
        if (!old.isEmpty())
            emit groupFoldersChanged();
    };
    // One more byte than allowed tells a reply that is too long from one that just fits.
    const QByteArray body = reply->read(maxGroupFoldersReplyBytes + 1);

    // The body is read before this test so that the start of an error response can be logged, cut
    // to 1024 bytes to keep the log short.
    if (reply->error() != QNetworkReply::NoError) {
        emitIfHadEntries();
        qCWarning(lcUser) << "Group folders fetch error" << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
                          << body.left(1024);
        return;
    }
    const GroupFolderList list = groupFoldersFromReply(body);
    if (!list.error.isEmpty()) {
        qCWarning(lcUser) << "Group folders reply refused:" << list.error;
        emitIfHadEntries();
        return;
    }
    if (list.unreadable > 0)
        qCWarning(lcUser) << "Group folders without a usable mount point:" << list.unreadable;
    for (const TrayFolderInfo &info : list.folders)
        _groupFolderEntries.append(QVariant::fromValue(info));
    // The local folder is added only beside at least one group folder, so an account without any
    // ends up with an empty list rather than a lone local entry.
    if (!_groupFolderEntries.isEmpty() && syncFolder())
        prependLocalFolderEntry();

    // Comparing by position works because group folders arrive sorted by path, with the local
    // entry in front. Differing sizes settle the matter at once, which also keeps the index within
    // both lists.
    bool changed = old.size() != _groupFolderEntries.size();
    for (qsizetype i = 0; !changed && i < old.size(); ++i) {
        const auto was = old.at(i).value<TrayFolderInfo>();
        const auto now = _groupFolderEntries.at(i).value<TrayFolderInfo>();
        changed = was.folderType != now.folderType || was.fullPath != now.fullPath;
    }
    if (changed)
        emit groupFoldersChanged();
}

GroupFolderList User::groupFoldersFromReply(const QByteArray &body)
{
    GroupFolderList result;
    // The caller reads at most one byte beyond the limit, so a size above the limit means the
    // reply was cut off and must not be parsed as if complete.
    if (body.size() > maxGroupFoldersReplyBytes) {
        result.error = QStringLiteral("beyond %1 bytes").arg(maxGroupFoldersReplyBytes);
        return result;
    }
    QJsonParseError error {};
    const QJsonDocument json = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        result.error = QStringLiteral("JSON parse error: ") + error.errorString();
        return result;
    }
    // A missing or wrongly typed level turns into an empty object or an undefined value instead of
    // failing, so the checks on data below catch a wrong shape at any level.
    const QJsonValue data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data"));
    if (!data.isObject()) {
        // An empty list comes as an array from some servers; anything else is no list of folders.
        if (!(data.isArray() && data.toArray().isEmpty()))
            result.error = QStringLiteral("no list of folders");
        return result;
    }
    const QJsonObject folders = data.toObject();
    for (auto it = folders.begin(); it != folders.end(); ++it) {
        QString fullPath = it.value().toObject().value(QLatin1String("mount_point")).toString();
        fullPath.replace(QLatin1String("//"), QLatin1String("/"));
        // Skipping empty parts makes leading and trailing slashes irrelevant. "/Team/Plans" gives
        // name "Plans" and parent "Team"; "/Team" gives "Team" and an empty parent. An entry that
        // is no object, or has no mount point text, yields no parts and is counted as unreadable
        // without spoiling the rest.
        QStringList parts = fullPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts.isEmpty()) {
            ++result.unreadable;
            continue;
        }
        const QString name = parts.takeLast();
        result.folders.append(TrayFolderInfo(name, parts.join(QLatin1Char('/')), fullPath, TrayFolderInfo::GroupFolder));
    }
    // JSON object members are iterated by key, not by path. Sorting gives a stable menu order and
    // lets slotGroupFoldersFetched compare old and new entries index by index.
    std::sort(result.folders.begin(), result.folders.end(),
        [](const TrayFolderInfo &a, const TrayFolderInfo &b) { return a.fullPath < b.fullPath; });
    return result;
}

void User::prependLocalFolderEntry()
{
    // A first entry that is no group folder is the local one already, so calling this again does
    // not add a second.
    if (!_groupFolderEntries.isEmpty() && !_groupFolderEntries.constFirst().value<TrayFolderInfo>().isGroupFolder())
        return;
    Folder *folder = syncFolder();
    if (!folder)
        return;
    // Dropping the last part leaves the parent: "/home/ann/Cloud/" gives "home/ann". For "/Cloud/"
    // nothing is left, so "/" is used.
    QStringList parts = folder->path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!parts.isEmpty())
        parts.removeLast();
    const QString parentPath = parts.isEmpty() ? QStringLiteral("/") : parts.join(QLatin1Char('/'));
    _groupFolderEntries.prepend(QVariant::fromValue(
        TrayFolderInfo(folder->shortLocalPathForDisplay(), parentPath, folder->path(), TrayFolderInfo::LocalFolder)));
}

void User::openFolderLocallyOrInBrowser(const QString &fullRemotePath)
{
    Folder *folder = syncFolder();
    if (!folder)
        return;
    // The trailing slash makes the prefix match whole path segments: with a remote root of
    // "/Docs", "/Docs/Team" is inside but "/Docs2/Team" is not.
    const QString rootWithSlash = folder->remotePathTrailingSlash();
    const bool atRoot = folder->remotePath() == QLatin1String("/");
    // A path outside the synced folder is no file of the journal, whatever its tail.
    const bool inside = atRoot || fullRemotePath.startsWith(rootWithSlash);
    // The lookup uses a path relative to the synced folder without a leading slash. With "/Docs"
    // as root, "/Docs/Team" becomes "Team"; with "/" as root nothing is cut, and the next step
    // strips the slash from "/Team". For a path outside the folder the result is meaningless, but
    // inside keeps it from being used.
    QString relativePath = atRoot ? fullRemotePath : fullRemotePath.mid(rootWithSlash.size());
    if (relativePath.startsWith(QLatin1Char('/')))
        relativePath.remove(0, 1);

    SyncJournalFileRecord record;
    // A successful query alone is not enough: the record must also be valid, meaning the journal
    // knows the path. In each other case the browser is used.
    if (inside && folder->journalDb().getFileRecord(relativePath, &record) && record.isValid()) {
        qCInfo(lcUser) << "Opening locally a folder" << fullRemotePath;
        // Plain concatenation, which relies on folder->path() ending with a slash and on the
        // record path being relative.
        Utility::openLocalPath(folder->path() + record.path());
        return;
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("dir"), fullRemotePath);
    QUrl url = Utility::concatUrlPath(_account->account()->url(), QStringLiteral("/index.php/apps/files/"), query);
    // Both http and https pass this prefix test; an address with another scheme or none is
    // switched to https before it goes to the browser.
    if (!url.scheme().startsWith(QLatin1String("http")))
        url.setScheme(QStringLiteral("https"));
    qCInfo(lcUser) << "Opening in browser a folder" << fullRemotePath;
    Utility::openBrowser(url);
}

} // namespace TWC
