// Creating, changing and deleting shares, and refreshing a row once the server accepted a change.
#include "sharemodel.h"

#include "account.h"
#include "accountstate.h"
#include "capabilities.h"
#include "folders/folder.h"
#include "sharemanager.h"
#include "updatee2eefolderusersmetadatajob.h"

#include <QSslCertificate>

#include <cmath>

namespace TWC {

namespace {

// value<T>() gives a default-constructed result for a variant it can't convert, so a wrong or
// empty value from QML arrives as a null pointer and callers must expect that.
SharePtr shareFromQml(const QVariant &value)
{
    return value.value<SharePtr>();
}

ShareePtr shareeFromQml(const QVariant &value)
{
    return value.value<ShareePtr>();
}

// Each mode stands for a complete permission set that replaces the share's present one; nothing of
// the old set is merged in. File drop is create without read.
int permissionsOfMode(ShareModel::SharePermissionsMode mode)
{
    switch (mode) {
    case ShareModel::ModeUploadAndEditing:
        return Share::PermissionRead | Share::PermissionUpdate | Share::PermissionCreate | Share::PermissionDelete;
    case ShareModel::ModeFileDropOnly:
        return Share::PermissionCreate;
    case ShareModel::ModeViewOnly:
        // View-only leaves the switch and shares the last return with values outside the enum, so
        // an unknown mode ends in read-only access.
        break;
    }
    return Share::PermissionRead;
}

} // namespace

// --- creating -------------------------------------------------------------------------------------------------------

void ShareModel::createNewLinkShare()
{
    // An encrypted item can have a link only as a secure file drop. Past this guard an encrypted
    // item is certain to support it, so it takes the first branch at the end of the method.
    if (isEncryptedItem() && !supportsSecureFileDrop()) {
        qCWarning(lcShareModel) << "Attempt to create a link share for non-root encrypted folder or a file.";
        return;
    }
    if (!_manager)
        return;
    QString password;
    if (capabilitiesUsable() && _accountState->account()->capabilities().sharePublicLinkAskOptionalPassword()) {
        password = generatePassword();
        // Without randomness no link goes out with a weak or empty password; generatePassword reported why.
        if (password.isEmpty())
            return;
    }
    if (supportsSecureFileDrop())
        _manager->createSecureFileDropShare(_sharePath, {}, password);
    else
        _manager->createLinkShare(_sharePath, {}, password);
}

void ShareModel::createNewLinkShareWithPassword(const QString &password)
{
    if (_manager)
        _manager->createLinkShare(_sharePath, {}, password);
}

void ShareModel::createNewUserGroupShare(const ShareePtr &sharee)
{
    if (!sharee)
        return;
    qCInfo(lcShareModel) << "Creating new user/group share for sharee: " << sharee->format();

    // An email share that needs a password isn't created here. The signal passes the recipient on,
    // and createNewUserGroupShareWithPassword is the method that creates a share once a password
    // is known.
    if (sharee->type() == Sharee::Email && capabilitiesUsable()
        && _accountState->account()->capabilities().shareEmailPasswordEnforced()) {
        emit requestPasswordForEmailSharee(sharee);
        return;
    }
    if (!_manager)
        return;
    // The return after the job matters: a folder with secure file drop must not reach the plain
    // createShare call below. Without a sync folder the request ends here with a log entry.
    if (supportsSecureFileDrop()) {
        if (!_folder) {
            qCWarning(lcShareModel) << "Could not share an E2EE folder" << _localPath << "no responsible folder found";
            return;
        }
        _manager->createE2eeShareJob(_sharePath, sharee, Share::Permissions(_maxSharingPermissions), {});
        return;
    }
    // The cast carries the sharee's type over by number, so the values of the sharee types and of
    // Share::ShareType have to agree. The new share starts with the greatest permissions allowed
    // for the item.
    _manager->createShare(_sharePath, Share::ShareType(sharee->type()), sharee->shareWith(),
        Share::Permissions(_maxSharingPermissions), {});
}

void ShareModel::createNewUserGroupShareFromQml(const QVariant &sharee)
{
    if (const ShareePtr ptr = shareeFromQml(sharee))
        createNewUserGroupShare(ptr);
}

// Doesn't check the password rule for email shares again; doing so would raise the same password
// request a second time instead of creating the share.
void ShareModel::createNewUserGroupShareWithPassword(const ShareePtr &sharee, const QString &password)
{
    if (!sharee || !_manager)
        return;
    _manager->createShare(_sharePath, Share::ShareType(sharee->type()), sharee->shareWith(),
        Share::Permissions(_maxSharingPermissions), password);
}

void ShareModel::createNewUserGroupShareWithPasswordFromQml(const QVariant &sharee, const QString &password)
{
    if (const ShareePtr ptr = shareeFromQml(sharee))
        createNewUserGroupShareWithPassword(ptr, password);
}

// --- deleting -------------------------------------------------------------------------------------------------------

void ShareModel::deleteShare(const SharePtr &share)
{
    if (!share)
        return;
    watchShare(share);
    // For a recipient of an encrypted item the folder's metadata has to change before the share
    // goes, and slotDeleteE2EeShare does both in that order. Links of encrypted items are deleted
    // directly.
    if (isEncryptedItem() && Share::isUserGroupLikeShareType(share->getShareType()))
        slotDeleteE2EeShare(share);
    else
        share->deleteShare();
}

void ShareModel::deleteShareFromQml(const QVariant &share)
{
    if (const SharePtr ptr = shareFromQml(share))
        deleteShare(ptr);
}

// Takes the recipient out of the encrypted folder's metadata first and deletes the share only when
// that job reports 200. If the metadata step fails, the share still exists and the deletion can be
// tried again.
void ShareModel::slotDeleteE2EeShare(const SharePtr &share)
{
    if (!_accountState || !_accountState->account() || !share)
        return;
    watchShare(share);
    const AccountPtr account = _accountState->account();
    Folder *folder = folderContaining(account, share->getPath());
    if (!folder) {
        // The 404 is made up locally; no request has been sent at this point.
        emit serverError(404, tr("Could not find local folder for %1").arg(share->getPath()));
        return;
    }
    const ShareePtr sharee = share->getShareWith();
    // The parent is the manager if there is one, else the model. The cast gives both arms of the
    // conditional operator the common type QObject*, which the two pointer types wouldn't have by
    // themselves.
    auto *job = new UpdateE2eeFolderUsersMetadataJob(account, &folder->journalDb(), folder->remotePath(),
        UpdateE2eeFolderUsersMetadataJob::Remove, share->getPath(), sharee ? sharee->shareWith() : QString(),
        QSslCertificate(), _manager ? static_cast<QObject *>(_manager.data()) : this);
    const QPointer<ShareModel> self(this);
    // The callback holds the share weakly, so a pending job doesn't keep alive a share that was
    // dropped meanwhile; toStrongRef then gives null and no deletion is sent.
    const QWeakPointer<Share> weakShare = share;
    connect(job, &UpdateE2eeFolderUsersMetadataJob::finished, this, [self, weakShare](int code, const QString &message) {
        if (!self)
            return;
        if (code != 200) {
            qCWarning(lcShareModel) << "Could not remove share from E2EE folder's metadata!";
            emit self->serverError(code, message);
            return;
        }
        if (const SharePtr share = weakShare.toStrongRef())
            share->deleteShare();
    });
    job->start(false);
}

// --- setters --------------------------------------------------------------------------------------------------------

void ShareModel::setLinkShareLabel(const QSharedPointer<LinkShare> &linkShare, const QString &label)
{
    if (!linkShare)
        return;
    watchShare(linkShare);
    linkShare->setLabel(label);
}

void ShareModel::setLinkShareLabelFromQml(const QVariant &linkShare, const QString &label)
{
    setLinkShareLabel(shareFromQml(linkShare).objectCast<LinkShare>(), label);
}

// Sends the date unchecked, because an invalid QDate has a meaning here: it removes the expiry.
// Range checks belong to setShareExpireDate, and both callers have already excluded a null share.
// Types other than link and user/group shares are left unchanged.
void ShareModel::setShareExpireDateTo(const SharePtr &share, const QDate &date)
{
    watchShare(share);
    if (const auto link = share.objectCast<LinkShare>())
        link->setExpireDate(date);
    else if (const auto userGroup = share.objectCast<UserGroupShare>())
        userGroup->setExpireDate(date);
}

void ShareModel::setShareExpireDate(const SharePtr &share, qint64 milliseconds)
{
    if (!share)
        return;
    // The day is taken in UTC, so the local time zone can't shift it: 86400000 gives 2 January
    // 1970 everywhere, and 86399999 still gives 1 January.
    const QDate date = QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC).date();
    // Outside the calendar the view can show there is no date to send; an empty one would remove the expiry.
    if (!date.isValid() || milliseconds < 0 || date.year() > 9999) {
        qCWarning(lcShareModel) << "Ignoring an expiry date outside the supported range:" << milliseconds;
        return;
    }
    setShareExpireDateTo(share, date);
}

void ShareModel::setShareExpireDateFromQml(const QVariant &share, const QVariant &milliseconds)
{
    const SharePtr ptr = shareFromQml(share);
    if (!ptr)
        return;
    bool ok = false;
    // toLongLong turns text that isn't a number into 0, which setShareExpireDate would accept as 1
    // January 1970. The detour through double stops such values first, and NaN and infinity with
    // them.
    const double value = milliseconds.toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        qCWarning(lcShareModel) << "Ignoring an expiry date that is not a number";
        return;
    }
    setShareExpireDate(ptr, milliseconds.toLongLong());
}

void ShareModel::setSharePassword(const SharePtr &share, const QString &password)
{
    if (!share)
        return;
    watchShare(share);
    // Recorded before the change is sent, so the password is already stored under the share's id
    // when the server's answer leads to slotSharePasswordSet.
    _shareIdRecentlySetPasswords.insert(share->getId(), password);
    share->setPassword(password);
}

void ShareModel::setSharePasswordFromQml(const QVariant &share, const QString &password)
{
    if (const SharePtr ptr = shareFromQml(share))
        setSharePassword(ptr, password);
}

void ShareModel::setShareNote(const SharePtr &share, const QString &note)
{
    if (!share)
        return;
    watchShare(share);
    if (const auto link = share.objectCast<LinkShare>())
        link->setNote(note);
    else if (const auto userGroup = share.objectCast<UserGroupShare>())
        userGroup->setNote(note);
}

void ShareModel::setShareNoteFromQml(const QVariant &share, const QString &note)
{
    if (const SharePtr ptr = shareFromQml(share))
        setShareNote(ptr, note);
}

// --- toggles --------------------------------------------------------------------------------------------------------

void ShareModel::toggleShareAllowEditing(const SharePtr &share, bool enable)
{
    togglePermission(share, Share::PermissionUpdate, enable);
}

void ShareModel::toggleShareAllowEditingFromQml(const QVariant &share, bool enable)
{
    if (const SharePtr ptr = shareFromQml(share))
        toggleShareAllowEditing(ptr, enable);
}

void ShareModel::toggleShareAllowResharing(const SharePtr &share, bool enable)
{
    togglePermission(share, Share::PermissionShare, enable);
}

void ShareModel::togglePermission(const SharePtr &share, Share::Permission permission, bool enable)
{
    // One flag covers the whole model, so a pending permission change on one share also holds back
    // changes on the others. A toggle dropped here isn't queued.
    if (!share || _sharePermissionChangeInProgress)
        return;
    Share::Permissions permissions = share->getPermissions();
    // setFlag touches just this bit: read and update with update switched off leaves read, and a
    // resharing permission stays as it was.
    permissions.setFlag(permission, enable);
    sendPermissions(share, permissions);
}

void ShareModel::sendPermissions(const SharePtr &share, Share::Permissions permissions)
{
    watchShare(share);
    // The flag goes up before the request, so an answer that comes back immediately finds it set
    // and can clear it. In the other order it could stay up and block further changes.
    setSharePermissionChangeInProgress(share->getId(), true);
    share->setPermissions(permissions);
}

void ShareModel::toggleShareAllowResharingFromQml(const QVariant &share, bool enable)
{
    if (const SharePtr ptr = shareFromQml(share))
        toggleShareAllowResharing(ptr, enable);
}

void ShareModel::changePermissionModeFromQml(const QVariant &share, SharePermissionsMode permissionMode)
{
    const SharePtr ptr = shareFromQml(share);
    if (!ptr || _sharePermissionChangeInProgress)
        return;
    const QString id = ptr->getId();
    const QModelIndex row = rowIndexOfShare(id);
    if (!row.isValid()) {
        qCWarning(lcShareModel) << "Can't change permission mode for:" << id << ", invalid share index: " << row;
        return;
    }
    // Selecting the mode the row already has sends nothing and leaves the progress flag down.
    if (row.data(CurrentPermissionModeRole).value<SharePermissionsMode>() == permissionMode)
        return;
    sendPermissions(ptr, Share::Permissions(permissionsOfMode(permissionMode)));
}

void ShareModel::toggleHideDownloadFromQml(const QVariant &share, bool enable)
{
    const auto link = shareFromQml(share).objectCast<LinkShare>();
    if (!link || _hideDownloadEnabledChangeInProgress)
        return;
    watchShare(link);
    // As with permissions, the flag goes up before the request; slotHideDownloadSet lowers it.
    setHideDownloadEnabledChangeInProgress(link->getId(), true);
    link->setHideDownload(enable);
}

void ShareModel::toggleShareExpirationDate(const SharePtr &share, bool enable)
{
    if (!share)
        return;
    // Switching on sets tomorrow by the local calendar, so 31 January gives 1 February. Switching
    // off needs an invalid date, which setShareExpireDate would refuse, hence the direct call to
    // setShareExpireDateTo.
    setShareExpireDateTo(share, enable ? QDate::currentDate().addDays(1) : QDate());
}

void ShareModel::toggleShareExpirationDateFromQml(const QVariant &share, bool enable)
{
    if (const SharePtr ptr = shareFromQml(share))
        toggleShareExpirationDate(ptr, enable);
}

void ShareModel::toggleSharePasswordProtect(const SharePtr &share, bool enable)
{
    if (!share)
        return;
    watchShare(share);
    if (!enable) {
        share->setPassword({});
        return;
    }
    const QString password = generatePassword();
    // An empty text would remove the password the user asked for; generatePassword has reported the failure.
    if (password.isEmpty())
        return;
    _shareIdRecentlySetPasswords.insert(share->getId(), password);
    share->setPassword(password);
}

void ShareModel::toggleSharePasswordProtectFromQml(const QVariant &share, bool enable)
{
    if (const SharePtr ptr = shareFromQml(share))
        toggleSharePasswordProtect(ptr, enable);
}

// --- change handlers ------------------------------------------------------------------------------------------------

void ShareModel::setSharePermissionChangeInProgress(const QString &shareId, bool isInProgress)
{
    // Repeated calls with the same value announce nothing. The new value is stored before the
    // row's change is announced, because views may read the role again during that call.
    if (_sharePermissionChangeInProgress == isInProgress)
        return;
    _sharePermissionChangeInProgress = isInProgress;
    emitRowChanged(shareId, {IsSharePermissionsChangeInProgress});
}

void ShareModel::setHideDownloadEnabledChangeInProgress(const QString &shareId, bool isInProgress)
{
    if (_hideDownloadEnabledChangeInProgress == isInProgress)
        return;
    _hideDownloadEnabledChangeInProgress = isInProgress;
    emitRowChanged(shareId, {IsHideDownloadEnabledChangeInProgress});
}

// A handler of an id without a row does nothing, its follow-up included.
void ShareModel::slotSharePermissionsSet(const QString &shareId)
{
    // The permission roles are announced first; lowering the flag then announces a second change,
    // for the progress role.
    if (emitRowChanged(shareId, {EditingAllowedRole, CurrentPermissionModeRole}))
        setSharePermissionChangeInProgress(shareId, false);
}

void ShareModel::slotSharePasswordSet(const QString &shareId)
{
    emitRowChanged(shareId, {PasswordProtectEnabledRole, PasswordRole});
}

void ShareModel::slotShareNoteSet(const QString &shareId)
{
    emitRowChanged(shareId, {NoteEnabledRole, NoteRole});
}

void ShareModel::slotHideDownloadSet(const QString &shareId)
{
    if (emitRowChanged(shareId, {HideDownloadEnabledRole}))
        setHideDownloadEnabledChangeInProgress(shareId, false);
}

void ShareModel::slotShareNameSet(const QString &shareId)
{
    emitRowChanged(shareId, {LinkShareNameRole});
}

void ShareModel::slotShareLabelSet(const QString &shareId)
{
    emitRowChanged(shareId, {Qt::DisplayRole, LinkShareLabelRole});
}

void ShareModel::slotShareExpireDateSet(const QString &shareId)
{
    emitRowChanged(shareId, {ExpireDateEnabledRole, ExpireDateRole});
}

} // namespace TWC
