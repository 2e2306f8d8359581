// What a click, an action button, a dismissal or a chat reply does to a row of the activity list.
#include "activitylistmodel.h"

#include "account.h"
#include "accountstate.h"
#include "tray/caseclashfilenamedialog.h"
#include "tray/conflictdialog.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "guiutility.h"
#include "tray/invalidfilenamedialog.h"
#include "tarnwickgui.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>

namespace TWC {

namespace {

// The folder a conflict, invalid-name or case-clash row belongs to; a folder removed since
// leaves nothing to open.
Folder *folderOfRow(const Activity &activity)
{
    Folder *folder = FolderMan::instance()->folder(activity._folderAlias);
    if (!folder)
        qCWarning(lcActivity) << "The sync folder" << activity._folderAlias << "of" << activity._filePath
                              << "is no longer configured; nothing to open";
    return folder;
}

// Rows the client makes itself (the big-folder notice, sync results and items); a row of the
// server's (a notification, an activity) changes no selective-sync list, whatever its verbs.
bool madeByTheClient(const Activity &activity)
{
    return activity._type != Activity::NotificationType && activity._type != Activity::ActivityType;
}

} // namespace

void ActivityListModel::slotTriggerDefaultAction(int activityIndex)
{
    if (!rowIsValid(activityIndex)) {
        qCWarning(lcActivity) << "Couldn't trigger default action at index" << activityIndex << "/ final list size:"
                              << _displayedEntries.size();
        return;
    }
    const QString path = data(index(activityIndex), PathRole).toString();
    const Activity activity = _displayedEntries.at(activityIndex);
    switch (activity._itemStatus) {
    case SyncFileItem::Conflict:
        openConflictDialog(activity);
        return;
    case SyncFileItem::FileNameClash:
        triggerCaseClashAction(activity);
        return;
    case SyncFileItem::FileNameInvalid:
    case SyncFileItem::FileNameInvalidOnServer:
        openInvalidFilenameDialog(activity);
        return;
    default:
        break;
    }
    if (activity._type == Activity::OpenSettingsNotificationType)
        emit showSettingsDialog();
    if (path.isEmpty()) {
        if (!activity._linkUrl.isEmpty())
            Utility::openBrowser(activity._linkUrl);
        return;
    }
    // The path was found among the account's own sync folders (role `path`).
    Utility::openLocalPath(path);
}

void ActivityListModel::openInvalidFilenameDialog(const Activity &activity)
{
    if (_invalidFilenameDialog)
        _invalidFilenameDialog->close();
    Folder *folder = folderOfRow(activity);
    if (!folder)
        return;
    const bool onServer = activity._itemStatus == SyncFileItem::FileNameInvalidOnServer;
    const QString filePath = FolderMan::localPathBelow(folder->path(), activity._filePath);
    if (filePath.isEmpty()) {
        qCWarning(lcActivity) << "The file" << activity._filePath << "is not below its folder; nothing to open";
        return;
    }
    auto *dialog = new InvalidFilenameDialog(_accountState ? _accountState->account() : AccountPtr(), folder,
        filePath,
        onServer ? InvalidFilenameDialog::FileOrigin::LocalOnlyFile : InvalidFilenameDialog::FileOrigin::ServerFile,
        onServer ? InvalidFilenameDialog::InvalidOn::InvalidOnServer : InvalidFilenameDialog::InvalidOn::InvalidOnSystem);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    _invalidFilenameDialog = dialog;
    connect(dialog, &QDialog::accepted, folder, &Folder::scheduleThisFolderSoon);
    connect(dialog, &InvalidFilenameDialog::acceptedInvalidName, folder, [folder](const QString &name) {
        folder->acceptInvalidFileName(name);
        folder->scheduleThisFolderSoon();
    });
    dialog->open();
    tarnWickGui::raiseDialog(dialog);
}

void ActivityListModel::openConflictDialog(const Activity &activity)
{
    Folder *folder = folderOfRow(activity);
    if (!folder)
        return;
    const QString baseName = QString::fromUtf8(folder->journalDb().conflictFileBaseName(activity._filePath.toUtf8()));
    if (baseName.isEmpty()) {
        qCWarning(lcActivity) << "No base file is recorded for the conflict copy" << activity._filePath;
        return;
    }
    // Both names stay below the folder, or there is nothing to open.
    const QString localVersion = FolderMan::localPathBelow(folder->path(), activity._filePath);
    const QString remoteVersion = FolderMan::localPathBelow(folder->path(), baseName);
    if (localVersion.isEmpty() || remoteVersion.isEmpty()) {
        qCWarning(lcActivity) << "The conflict of" << activity._filePath << "is not below its folder; nothing to open";
        return;
    }

    if (_conflictDialog)
        _conflictDialog->close();
    auto *dialog = new ConflictDialog;
    _conflictDialog = dialog;
    dialog->setBaseFilename(QFileInfo(remoteVersion).fileName());
    dialog->setLocalVersionFilename(localVersion);
    dialog->setRemoteVersionFilename(remoteVersion);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, folder, &Folder::scheduleThisFolderSoon);
    dialog->open();
    tarnWickGui::raiseDialog(dialog);
}

void ActivityListModel::triggerCaseClashAction(Activity activity)
{
    qCInfo(lcActivity) << "case clash conflict" << activity._filePath << activity._itemStatus;
    if (_caseClashDialog)
        _caseClashDialog->close();
    Folder *folder = folderOfRow(activity);
    if (!folder)
        return;
    const ConflictRecord record = folder->journalDb().caseConflictRecordByBasePath(activity._filePath);
    if (!record.isValid()) {
        qCWarning(lcActivity) << "No case clash is recorded for" << activity._filePath;
        return;
    }
    const QString taggedPath = QString::fromUtf8(record.path);
    const QString conflictedPath = FolderMan::localPathBelow(folder->path(), activity._filePath);
    const QString taggedLocalPath = FolderMan::localPathBelow(folder->path(), taggedPath);
    if (conflictedPath.isEmpty() || taggedLocalPath.isEmpty()) {
        qCWarning(lcActivity) << "The case clash of" << activity._filePath << "is not below its folder; nothing to open";
        return;
    }
    auto *dialog = new CaseClashFilenameDialog(_accountState ? _accountState->account() : AccountPtr(), folder,
        conflictedPath, taggedLocalPath);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    _caseClashDialog = dialog;
    // The solver has already dropped the tagged copy (unless edited since) and its record; removing
    // anything again here could take the surviving file.
    connect(dialog, &CaseClashFilenameDialog::successfulRename, folder, [folder](const QString &newPath) {
        qCInfo(lcActivity) << "successfulRename" << newPath;
        folder->scheduleThisFolderSoon();
    });
    dialog->open();
    tarnWickGui::raiseDialog(dialog);
}

void ActivityListModel::retryAllUploads(const Activity &activity)
{
    Folder *folder = FolderMan::instance()->folder(activity._folderAlias);
    if (!folder) {
        qCWarning(lcActivity) << "The sync folder" << activity._folderAlias << "is no longer configured; nothing to retry";
        return;
    }
    folder->journalDb().wipeErrorBlacklist();
    FolderMan::instance()->scheduleFolder(folder);
}

void ActivityListModel::slotTriggerAction(int activityIndex, int actionIndex)
{
    if (!rowIsValid(activityIndex)) {
        qCWarning(lcActivity) << "Couldn't trigger action on activity at index" << activityIndex << "/ final list size:"
                              << _displayedEntries.size();
        return;
    }
    const Activity activity = _displayedEntries.at(activityIndex);
    if (actionIndex < 0 || actionIndex >= activity._actionLinks.size()) {
        qCWarning(lcActivity) << "Couldn't trigger action at index" << actionIndex << "/ actions list size:"
                              << activity._actionLinks.size();
        return;
    }
    const ActivityLink link = activity._actionLinks.at(actionIndex);
    static const QList<SyncFileItem::Status> fixable = { SyncFileItem::Conflict, SyncFileItem::FileNameInvalid,
        SyncFileItem::FileNameInvalidOnServer, SyncFileItem::FileNameClash };

    if (link._verb == "WEB") {
        Utility::openBrowser(QUrl::fromUserInput(link._link));
    } else if ((link._verb == "FIX_CONFLICT_LOCALLY" || link._verb == "RENAME_LOCAL_FILE")
        && activity._type == Activity::SyncFileItemType && fixable.contains(activity._itemStatus)) {
        slotTriggerDefaultAction(activityIndex);
    } else if (link._verb == "WHITELIST_FOLDER" && madeByTheClient(activity) && !activity._filePath.isEmpty()) {
        FolderMan::instance()->whitelistPath(activity._filePath);
        removeActivityFromActivityList(activity);
    } else if (link._verb == "BLACKLIST_FOLDER" && madeByTheClient(activity) && !activity._filePath.isEmpty()) {
        FolderMan::instance()->blacklistPath(activity._filePath);
        removeActivityFromActivityList(activity);
    } else if (link._verb.isEmpty() && activity._type == Activity::SyncResultType) {
        // "Retry all uploads": nothing for the server to do.
        retryAllUploads(activity);
    } else {
        emit sendNotificationRequest(activity._accountName, link._link, link._verb, activityIndex);
    }
}

void ActivityListModel::slotTriggerDismiss(int activityIndex)
{
    if (!rowIsValid(activityIndex)) {
        qCWarning(lcActivity) << "Couldn't trigger action on activity at index" << activityIndex << "/ final list size:"
                              << _displayedEntries.size();
        return;
    }
    if (!_accountState) {
        qCWarning(lcActivity) << "Couldn't dismiss the activity at index" << activityIndex << "without an account";
        return;
    }
    const Activity &activity = _displayedEntries.at(activityIndex);
    const QUrl url = Utility::concatUrlPath(_accountState->account()->url(),
        QStringLiteral("ocs/v2.php/apps/notifications/api/v2/notifications/") + QString::number(activity._id), {});
    emit sendNotificationRequest(activity._accountName, url.toString(), QByteArrayLiteral("DELETE"), activityIndex);
}

void ActivityListModel::setReplyMessageSent(int activityIndex, const QString &message)
{
    if (!rowIsValid(activityIndex)) {
        qCWarning(lcActivity) << "Couldn't trigger action on activity at index" << activityIndex << "/ final list size:"
                              << _displayedEntries.size();
        return;
    }
    _displayedEntries[activityIndex].parloNotificationData.messageSent = message;
    emit dataChanged(index(activityIndex), index(activityIndex), { ParloNotificationMessageSentRole });
}

void ActivityListModel::setReplyMessageSentToNotification(qint64 notificationId, const QString &message)
{
    for (int row = 0; row < _displayedEntries.size(); ++row) {
        const Activity &activity = _displayedEntries.at(row);
        if (activity._type == Activity::NotificationType && activity._id == notificationId) {
            setReplyMessageSent(row, message);
            return;
        }
    }
    qCInfo(lcActivity) << "The notification" << notificationId << "of a reply is no longer listed";
}

} // namespace TWC
