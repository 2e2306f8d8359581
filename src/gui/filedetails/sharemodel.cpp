// Loading the shares of one item, the synthetic rows and the values of the roles.
#include "sharemodel.h"

#include "account.h"
#include "accountstate.h"
#include "capabilities.h"
#include "davnamespaces.h"
#include "utility.h"
#include "vfs.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "networkjobs.h"
#include "sharemanager.h"
#include "theme.h"

#include <QNetworkReply>

namespace TWC {

// Turns the shares of one local file or folder into list rows for a view and keeps those rows in
// step with the server. Changing the account or the local path runs updateData, which empties the
// model, works out the server path and item type from the sync journal, and then starts a property
// request and, if sharing is permitted, the share listing. The two answers arrive in either order
// and both append to _shares, while _shareIdIndexHash maps share ids to rows so that later answers
// find theirs. Rows without a server share behind them, the placeholders and the internal link,
// are settled after the real ones. Roles are computed on demand in data from the share objects,
// the account's capabilities and the model's own state.
Q_LOGGING_CATEGORY(lcShareModel, "com.quillmere.sharemodel", QtInfoMsg)

const QString ShareModel::placeholderLinkShareId = QStringLiteral("__placeholderLinkShareId__");
const QString ShareModel::internalLinkShareId = QStringLiteral("__internalLinkShareId__");
// The reserved ids live in the same id space as the server's share ids, because placeholders pass
// through _shareIdIndexHash like real shares. They must therefore stay different from each other
// and from what a server hands out.
const QString ShareModel::secureFileDropPlaceholderLinkShareId = QStringLiteral("__secureFileDropPlaceholderLinkShareId__");

namespace {

// Expiry dates travel to QML as the milliseconds of their start in UTC, whatever the local zone.
QVariant startOfDayUtcMsecs(const QDate &date)
{
    // An invalid date means no expiry and becomes an empty QVariant, so that it cannot be mistaken
    // for a real time stamp.
    if (!date.isValid())
        return {};
    // UTC makes the number independent of where the client runs: 2 January 1970 gives 86400000 in
    // any local zone, so the reader must also interpret it as UTC to get the same day back.
    return date.startOfDay(Qt::UTC).toMSecsSinceEpoch();
}

} // namespace

ShareModel::ShareModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

ShareModel::~ShareModel() = default;

// --- properties -----------------------------------------------------------------------------------------------------

bool ShareModel::capabilitiesUsable() const
{
    // Shared guard for the capability getters: the account state, its account and valid
    // capabilities are tested in this order, so callers may dereference the chain once this
    // returns true.
    return _accountState && _accountState->account() && _accountState->account()->capabilities().isValid();
}

bool ShareModel::accountConnected() const
{
    return _accountState && _accountState->isConnected();
}

bool ShareModel::sharingEnabled() const
{
    return capabilitiesUsable() && _accountState->account()->capabilities().shareAPI();
}

bool ShareModel::publicLinkSharesEnabled() const
{
    // Both the theme and the server have to permit public links. The theme is asked first, and the
    // capabilities are read only after capabilitiesUsable has vouched for the pointers.
    return Theme::instance()->linkSharing() && capabilitiesUsable()
        && _accountState->account()->capabilities().sharePublicLink();
}

bool ShareModel::userGroupSharingEnabled() const
{
    return Theme::instance()->userGroupSharing();
}

bool ShareModel::canShare() const
{
    // Follows _maxSharingPermissions, which starts as a guess from the capabilities in updateData
    // and may be replaced by the server's answer in slotPropfindReceived. The result can therefore
    // change during one load.
    return _maxSharingPermissions & Share::PermissionShare;
}

bool ShareModel::serverAllowsResharing() const
{
    return capabilitiesUsable() && _accountState->account()->capabilities().shareResharing();
}

QVariantList ShareModel::sharees() const
{
    // QML cannot iterate a list of shared pointers, so each recipient is wrapped in a QVariant.
    // The list is a copy; shareesChanged tells readers to fetch it again.
    QVariantList list;
    list.reserve(_sharees.size());
    for (const ShareePtr &sharee : _sharees)
        list.append(QVariant::fromValue(sharee));
    return list;
}

bool ShareModel::isEncryptedItem() const
{
    // Decides which synthetic rows an item may get: encrypted items have no internal link row and
    // no ordinary link placeholder.
    return _sharedItemType == SharedItemTypeEncryptedFile || _sharedItemType == SharedItemTypeEncryptedFolder
        || _sharedItemType == SharedItemTypeEncryptedTopLevelFolder;
}

bool ShareModel::supportsSecureFileDrop() const
{
    // Needs the top level of an encrypted folder as well as support on the account; an encrypted
    // subfolder or file gives false even when the account supports it.
    return _sharedItemType == SharedItemTypeEncryptedTopLevelFolder && _accountState && _accountState->account()
        && _accountState->account()->secureFileDropSupported();
}

int ShareModel::sharePermissionsFromText(const QString &text)
{
    // Unparsable text leaves ok false and yields 0, as do zero and negative numbers. The sign test
    // matters because -1 has all bits set and would otherwise pass the mask as every permission.
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    // Only the five known bits: a negative or oversized answer grants nothing beyond them.
    return ok && value > 0 ? value & Share::PermissionDefault : 0;
}

void ShareModel::setAccountState(AccountState *accountState)
{
    // Setting the same account again must not reload, since updateData throws away all rows and
    // starts new requests.
    if (accountState == _accountState)
        return;
    // The previous account state may live on. Without this disconnect its state changes would keep
    // announcing properties that now belong to another account.
    if (_accountState)
        disconnect(_accountState, nullptr, this, nullptr);
    _accountState = accountState;
    if (_accountState) {
        connect(_accountState, &AccountState::stateChanged, this, &ShareModel::accountConnectedChanged);
        connect(_accountState, &AccountState::stateChanged, this, &ShareModel::sharingEnabledChanged);
        connect(_accountState, &AccountState::stateChanged, this, &ShareModel::publicLinkSharesEnabledChanged);
        connect(_accountState, &AccountState::stateChanged, this, &ShareModel::userGroupSharingEnabledChanged);
    }
    emit accountStateChanged();
    emit accountConnectedChanged();
    emit sharingEnabledChanged();
    emit publicLinkSharesEnabledChanged();
    emit userGroupSharingEnabledChanged();
    emit serverAllowsResharingChanged();
    // Runs last, after the new account state is stored and connected, because the whole load reads
    // from _accountState.
    updateData();
}

void ShareModel::setLocalPath(const QString &localPath)
{
    if (localPath == _localPath)
        return;
    _localPath = localPath;
    emit localPathChanged();
    updateData();
}

// --- loading --------------------------------------------------------------------------------------------------------

void ShareModel::resetData()
{
    // beginResetModel emits modelAboutToBeReset, on which a property request still under way is
    // cut off from this model. The fields are cleared between begin and end so that views never
    // read a half-emptied list.
    beginResetModel();
    _folder = nullptr;
    _sharePath.clear();
    _maxSharingPermissions = 0;
    _privateLinkUrl.clear();
    _manager.reset();
    // Persistent indexes become invalid with the reset, so entries left in _shareIdIndexHash no
    // longer resolve to a row; rowIndexOfShare checks for that.
    _shares.clear();
    _fetchOngoing = false;
    _hasInitialShareFetchCompleted = false;
    _sharees.clear();
    _duplicateDisplayNameShareIds.clear();
    _displayShareOwner = false;
    _shareOwnerDisplayName.clear();
    _shareOwnerAvatar.clear();
    _sharedWithMeExpires = false;
    _sharedWithMeRemainingTimeString.clear();
    endResetModel();

    // Announced after endResetModel, so that a listener reading several properties at once finds
    // them all in their emptied state.
    emit sharePermissionsChanged();
    emit fetchOngoingChanged();
    emit hasInitialShareFetchCompletedChanged();
    emit shareesChanged();
    emit displayShareOwnerChanged();
    emit shareOwnerDisplayNameChanged();
    emit shareOwnerAvatarChanged();
    emit sharedWithMeExpiresChanged();
    emit sharedWithMeRemainingTimeStringChanged();
}

SharePtr ShareModel::makeSyntheticShare(const QString &id, Share::ShareType type) const
{
    // Requires an account and a final _sharePath; updateData calls this only after both are
    // settled. The share has no recipient, which keeps it out of _sharees and of the same-name
    // groups, and no password.
    const AccountPtr account = _accountState->account();
    return SharePtr::create(account, id, account->id(), account->id(), account->davDisplayName(), _sharePath, type,
        false, Share::PermissionDefault, ShareePtr());
}

void ShareModel::updateData()
{
    // The reset comes before any check, so every early return below leaves an empty model and not
    // the rows of the previous item.
    resetData();

    if (_localPath.isEmpty() || !_accountState || !_accountState->account()) {
        qCWarning(lcShareModel) << "Not updating share model data. Local path is:" << _localPath
                                << "Is account state null:" << !_accountState;
        return;
    }
    if (!sharingEnabled()) {
        qCWarning(lcShareModel) << "Server does not support sharing";
        return;
    }
    FolderMan *folderMan = FolderMan::instance();
    _folder = folderMan ? folderMan->folderForPath(_localPath) : nullptr;
    if (!_folder) {
        qCWarning(lcShareModel) << "Could not update share model data for" << _localPath << "no responsible folder found";
        resetData();
        return;
    }
    qCDebug(lcShareModel) << "Updating share model data now.";

    const AccountPtr account = _accountState->account();
    // The extra 1 skips the slash after the folder path. With the folder "/data/sync" (10
    // characters) and the file "/data/sync/Docs/a.txt", mid(11) gives "Docs/a.txt"; for the folder
    // itself the position lies past the end and the result is empty.
    const QString relativePath = _localPath.mid(_folder->cleanPath().length() + 1);
    _sharePath = _folder->remotePathTrailingSlash() + relativePath;

    SyncJournalFileRecord record;
    // Resharing is refused only on evidence: a valid record whose permissions are known and lack
    // CanReshare. With no record or null permissions the server's answer decides later.
    bool resharingAllowed = true;
    if (_folder->journalDb().getFileRecord(relativePath, &record) && record.isValid() && !record._remotePerm.isNull()
        && !record._remotePerm.hasPermission(RemotePermissions::CanReshare)) {
        qCInfo(lcShareModel) << "File record says resharing not allowed";
        resharingAllowed = false;
    }

    // Placeholder files carry a local suffix that the server does not know, so it is cut from the
    // server path. The journal lookup above still needs the name with the suffix, which is why
    // relativePath stays as it is.
    if (record.isVirtualFile() && _folder->vfs().mode() == Vfs::WithSuffix) {
        const QString suffix = _folder->vfs().fileSuffix();
        if (!suffix.isEmpty() && _sharePath.endsWith(suffix))
            _sharePath.chop(suffix.length());
    }

    // A provisional value, so that the share listing need not wait for the property request.
    // slotPropfindReceived overwrites it when the server states its own permissions.
    _maxSharingPermissions = resharingAllowed ? account->capabilities().shareDefaultPermissions() : 0;
    emit sharePermissionsChanged();

    if (!record.isDirectory()) {
        _sharedItemType = record.isE2eEncrypted() ? SharedItemTypeEncryptedFile : SharedItemTypeFile;
    } else if (!record.isE2eEncrypted()) {
        _sharedItemType = SharedItemTypeFolder;
    } else {
        // An encrypted folder without a mangled name is the root of its encrypted tree, since its
        // own name is still readable on the server; folders below it have one.
        _sharedItemType = record.e2eMangledName().isEmpty() ? SharedItemTypeEncryptedTopLevelFolder
                                                            : SharedItemTypeEncryptedFolder;
    }

    const bool wasDisabled = _isShareDisabledEncryptedFolder;
    // Sharing stays enabled for unencrypted items, and among encrypted ones only for a top-level
    // folder whose encryption status is later than EncryptedMigratedV1_2. Depends on
    // _sharedItemType, so it must follow the block above.
    _isShareDisabledEncryptedFolder = record.isE2eEncrypted()
        && !(_sharedItemType == SharedItemTypeEncryptedTopLevelFolder
            && record._e2eEncryptionStatus > EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2);
    if (wasDisabled != _isShareDisabledEncryptedFolder)
        emit isShareDisabledEncryptedFolderChanged();

    // Built only now because they copy _sharePath, which has just lost a possible placeholder
    // suffix. They are merely kept ready here; handleLinkShare and setupInternalLinkShare decide
    // whether they become rows.
    _placeholderLinkShare = makeSyntheticShare(placeholderLinkShareId, Share::TypePlaceholderLink);
    _internalLinkShare = makeSyntheticShare(internalLinkShareId, Share::TypeInternalLink);
    _secureFileDropPlaceholderLinkShare
        = makeSyntheticShare(secureFileDropPlaceholderLinkShareId, Share::TypeSecureFileDropPlaceholderLink);

    auto *job = new PropfindJob(account, _sharePath);
    job->setProperties({QByteArrayLiteral(OCS_DAV_NAMESPACE ":share-permissions"),
        QByteArrayLiteral(TW_DAV_NAMESPACE ":fileid"), QByteArrayLiteral(TW_DAV_NAMESPACE ":privatelink"),
        QByteArrayLiteral(TW_DAV_NAMESPACE ":owner-id"), QByteArrayLiteral(TW_DAV_NAMESPACE ":owner-display-name")});
    job->setTimeout(10000);
    // A later load replaces this one; its late answer must not land in the new rows.
    connect(this, &QAbstractItemModel::modelAboutToBeReset, job, [this, job] { disconnect(job, nullptr, this, nullptr); });
    // Connected before start, so that no result can be missed.
    connect(job, &PropfindJob::result, this, &ShareModel::slotPropfindReceived);
    connect(job, &PropfindJob::finishedWithError, this, &ShareModel::slotPropfindFailed);

    // Set after resetData has cleared it and before the job starts; both the success and the
    // failure slot set it back to false.
    _fetchOngoing = true;
    emit fetchOngoingChanged();
    job->start();

    // Runs alongside the property request, using the provisional permissions. If those do not
    // include sharing, no manager is created now and slotPropfindReceived gets a second chance to
    // do it.
    initShareManager();
}

void ShareModel::initShareManager()
{
    if (!_accountState || !_accountState->account())
        return;
    // Without the share permission no manager exists, so neither listing is requested and code
    // using _manager has to test it.
    if (!canShare()) {
        qCWarning(lcSharing) << "The file cannot be shared because it does not have sharing permission.";
        return;
    }
    // May be called twice in one load, from updateData and from slotPropfindReceived. The second
    // call must not replace a manager whose listings are already under way.
    if (_manager)
        return;

    // The deleter is deleteLater because resetData may drop the manager while one of its own
    // signals is still being handled; destroying it at once would pull the object from under its
    // caller.
    _manager = QSharedPointer<ShareManager>(new ShareManager(_accountState->account(), this), &QObject::deleteLater);
    connect(_manager.data(), &ShareManager::sharesFetched, this, &ShareModel::slotSharesFetched);
    connect(_manager.data(), &ShareManager::sharedWithMeFetched, this, &ShareModel::slotSharedWithMeFetched);
    // The signal carries the new share, but the list is fetched again instead, which also rebuilds
    // the same-name groups. The test covers a load that has reset _manager in the meantime.
    connect(_manager.data(), &ShareManager::shareCreated, this, [this] {
        if (_manager)
            _manager->fetchShares(_sharePath);
    });
    // A new link goes straight into the rows without another listing; slotAddShare then lets it
    // displace the placeholder.
    connect(_manager.data(), &ShareManager::linkShareCreated, this,
        [this](const QSharedPointer<LinkShare> &share) { slotAddShare(share); });
    connect(_manager.data(), &ShareManager::linkShareRequiresPassword, this, &ShareModel::requestPasswordForLinkShare);
    connect(_manager.data(), &ShareManager::serverError, this, [this](int code, const QString &message) {
        // An error also ends the initial fetch, otherwise a view waiting for the first listing
        // would wait forever.
        if (!_hasInitialShareFetchCompleted) {
            _hasInitialShareFetchCompleted = true;
            emit hasInitialShareFetchCompletedChanged();
        }
        qCWarning(lcShareModel) << "Error from server from ShareManager class and initShareManager" << code << message;
        emit serverError(code, message);
    });

    _manager->fetchShares(_sharePath);
    _manager->fetchSharedWithMe(_sharePath);
}

void ShareModel::slotPropfindReceived(const QVariantMap &result)
{
    _fetchOngoing = false;
    emit fetchOngoingChanged();

    const QString permissionsText = result.value(QStringLiteral("share-permissions")).toString();
    // An empty answer is not the same as no permission: the provisional value from updateData then
    // stays in force, whereas the text "0" really withdraws everything.
    if (!permissionsText.isEmpty()) {
        const int oldPermissions = _maxSharingPermissions;
        _maxSharingPermissions = sharePermissionsFromText(permissionsText);
        emit sharePermissionsChanged();
        qCInfo(lcShareModel) << "Received sharing permissions for" << _sharePath << _maxSharingPermissions;
        // Only the step from not shareable to shareable needs action, because in that case
        // initShareManager had given up earlier.
        if (!(oldPermissions & Share::PermissionShare) && (_maxSharingPermissions & Share::PermissionShare)) {
            qCInfo(lcShareModel) << "Received updated sharing data that says we have permission to share now."
                                 << "Trying to init share manager again.";
            initShareManager();
        }
    }

    const QString privateLink = result.value(QStringLiteral("privatelink")).toString();
    _fileRemoteId = result.value(QStringLiteral("fileid")).toByteArray();
    // Servers that send no private link still get one, built from the file id. With neither of the
    // two, _privateLinkUrl stays empty and no internal link row appears.
    if (privateLink.isEmpty()) {
        if (!_fileRemoteId.isEmpty() && _accountState && _accountState->account()) {
            qCInfo(lcShareModel) << "Received numeric file id for" << _sharePath << _fileRemoteId;
            _privateLinkUrl = _accountState->account()->deprecatedPrivateLinkUrl(_fileRemoteId).toString(QUrl::FullyEncoded);
        }
    } else {
        qCInfo(lcShareModel) << "Received private link url for" << _sharePath << privateLink;
        _privateLinkUrl = privateLink;
    }
    // Has to follow the choice above, since it adds the row only when _privateLinkUrl is filled.
    setupInternalLinkShare();
}

void ShareModel::slotPropfindFailed(QNetworkReply *reply)
{
    qCWarning(lcShareModel) << "Propfind for" << _sharePath << "failed";
    _fetchOngoing = false;
    emit fetchOngoingChanged();
    // The reply may be null, in which case code 0 and a general text are reported. The rows are
    // left alone, so shares that have been listed stay visible.
    emit serverError(reply ? int(reply->error()) : 0, reply ? reply->errorString() : tr("The request failed."));
}

void ShareModel::setupInternalLinkShare()
{
    // Encrypted items get no internal link. Because _localPath and _privateLinkUrl are tested too,
    // a row is added only for an item that is loaded and has an address to show.
    if (!_accountState || !_accountState->account() || _localPath.isEmpty() || _privateLinkUrl.isEmpty()
        || isEncryptedItem() || !_internalLinkShare)
        return;
    // Appended behind whatever rows exist at that moment, so its position depends on which answer
    // came first. Begin and end use the size before the append: with 3 rows present the new one is
    // row 3.
    beginInsertRows({}, int(_shares.size()), int(_shares.size()));
    _shares.append(_internalLinkShare);
    endInsertRows();
    emit internalLinkReady();
}

void ShareModel::slotSharesFetched(const QList<SharePtr> &shares)
{
    if (!_hasInitialShareFetchCompleted) {
        _hasInitialShareFetchCompleted = true;
        emit hasInitialShareFetchCompletedChanged();
    }
    qCInfo(lcSharing) << "Fetched" << shares.count() << "shares";

    // New rows go in as one block, in the listing's order; the synthetic link rows are settled once for it.
    QList<SharePtr> fresh;
    fresh.reserve(shares.size());
    QHash<QString, qsizetype> freshPosition;
    freshPosition.reserve(shares.size());
    for (const SharePtr &share : shares) {
        // Only shares of files that belong to the current user are listed here. Shares where
        // someone else owns the file are dropped, and their owner is shown through
        // slotSharedWithMeFetched.
        if (!share || !share->getAccount() || share->getAccount()->davUser() != share->getUidFileOwner())
            continue;
        const QString id = share->getId();
        const QModelIndex row = rowIndexOfShare(id);
        if (row.isValid()) {
            replaceShare(row.row(), share);
        } else if (const auto it = freshPosition.constFind(id); it != freshPosition.cend()) {
            // An id repeated within one listing keeps its first position but takes the later
            // object. For ids 5, 7, 5 the new rows are 5 and 7, with row 5 holding the third
            // entry; two rows with one id would break the id lookup.
            fresh[*it] = share;
        } else {
            freshPosition.insert(id, fresh.size());
            fresh.append(share);
        }
    }
    // The order matters: rows must exist before they can be grouped by name, and the link rows are
    // judged on the finished list.
    appendShares(fresh);
    rebuildSameNameGroups();
    handleLinkShare();
    emit sharesChanged();
}

void ShareModel::rebuildSameNameGroups()
{
    // Built afresh from the rows, so that members whose names have changed since the last listing
    // do not linger in old groups.
    _duplicateDisplayNameShareIds.clear();
    // Rows by recipient text, in row order; one pass, so that long lists stay cheap.
    QHash<QString, QList<int>> rowsByText;
    QStringList textOrder;
    for (int row = 0; row < _shares.size(); ++row) {
        const SharePtr &share = _shares.at(row);
        if (!share || !share->getShareWith())
            continue;
        // Grouped by the text the view displays, not by recipient id: two different people both
        // shown as "Alex" are the case that needs telling apart.
        const QString text = share->getShareWith()->format();
        auto it = rowsByText.find(text);
        if (it == rowsByText.end()) {
            it = rowsByText.insert(text, {});
            textOrder.append(text);
        }
        it->append(row);
    }
    for (const QString &text : std::as_const(textOrder)) {
        const QList<int> &rows = rowsByText[text];
        if (rows.size() < 2)
            continue;
        // One set is shared by all ids of the group. When slotRemoveShareWithId takes one id out,
        // the others see the smaller group without further bookkeeping.
        auto group = QSharedPointer<QSet<QString>>::create();
        for (const int row : rows) {
            group->insert(_shares.at(row)->getId());
            _duplicateDisplayNameShareIds.insert(_shares.at(row)->getId(), group);
        }
        // A separate loop, so that the whole group is registered before views ask for the display
        // text, which now carries the recipient id in brackets.
        for (const int row : rows)
            emit dataChanged(index(row), index(row), {Qt::DisplayRole});
    }
}

void ShareModel::slotSharedWithMeFetched(const QList<SharePtr> &shares)
{
    qCInfo(lcSharing) << "Fetched" << shares.count() << "shares that have been shared_with_me";

    for (const SharePtr &share : shares) {
        if (!share || !share->getAccount())
            continue;
        const AccountPtr account = share->getAccount();
        const QString currentUser = account->davUser();
        // Shares the user made are not "shared with me". Of several remaining entries, each
        // overwrites the owner details of the one before, so the last one is what the properties
        // show.
        if (share->getUidOwner() == currentUser)
            continue;

        _displayShareOwner = true;
        emit displayShareOwnerChanged();
        _shareOwnerDisplayName = share->getOwnerDisplayName();
        emit shareOwnerDisplayNameChanged();
        // Both values are filled in by one arg call, so a user id that itself contains "%2" is not
        // expanded a second time.
        _shareOwnerAvatar = QStringLiteral("image://avatars/user-id=%1/local-account:%2")
                                .arg(share->getUidOwner(), account->displayName());
        emit shareOwnerAvatarChanged();

        // Expiry is taken only from a share made directly to this user; one received through a
        // group still sets the owner details above.
        const auto userShare = share.objectCast<UserGroupShare>();
        if (share->getShareType() == Share::TypeUser && userShare && share->getShareWith()
            && share->getShareWith()->shareWith() == currentUser) {
            const QDate expireDate = userShare->getExpireDate();
            // An expiry three days ahead gives 3 and "3 days", tomorrow gives "1 day", and today
            // or any past day gives "Today". An invalid date also counts as 0 days and yields
            // "Today", so the text is meaningful only while _sharedWithMeExpires is true.
            const qint64 days = QDate::currentDate().daysTo(expireDate);
            _sharedWithMeExpires = expireDate.isValid();
            emit sharedWithMeExpiresChanged();
            if (days > 1)
                _sharedWithMeRemainingTimeString = tr("%1 days").arg(days);
            else if (days == 1)
                _sharedWithMeRemainingTimeString = tr("1 day");
            else
                _sharedWithMeRemainingTimeString = tr("Today");
            emit sharedWithMeRemainingTimeStringChanged();
        }
    }
}

void ShareModel::slotAddShare(const SharePtr &share)
{
    if (!share)
        return;
    // An id that already has a row is updated in place; appending it again would leave the id
    // lookup pointing at only one of two rows.
    const QModelIndex row = rowIndexOfShare(share->getId());
    if (row.isValid())
        replaceShare(row.row(), share);
    else
        appendShares({share});
    // May call back into this method to add a placeholder. The recursion ends there, because on
    // the next pass the placeholder is found and nothing more is to be done.
    handleLinkShare();
    emit sharesChanged();
}

void ShareModel::replaceShare(int row, const SharePtr &share)
{
    // The fetched object replaces the old one, whose late answers must not reach this row.
    if (_shares.at(row) && _shares.at(row) != share)
        unwatchShare(_shares.at(row));
    // The row keeps its position and its persistent index stays valid. The empty role list in
    // dataChanged means that all roles may have changed.
    _shares[row] = share;
    emit dataChanged(index(row), index(row), {});
    _shareIdIndexHash.insert(share->getId(), QPersistentModelIndex(index(row)));
}

void ShareModel::appendShares(const QList<SharePtr> &shares)
{
    // Also protects beginInsertRows, which needs a last row that is not before the first. With 3
    // rows present and 2 new shares the block is rows 3 to 4. The entries themselves must not be
    // null; both callers filter them.
    if (shares.isEmpty())
        return;
    const int first = int(_shares.size());
    _shareIdIndexHash.reserve(_shareIdIndexHash.size() + shares.size());
    beginInsertRows({}, first, first + int(shares.size()) - 1);
    _shares.append(shares);
    endInsertRows();
    bool recipients = false;
    for (int i = 0; i < shares.size(); ++i) {
        const SharePtr &share = shares.at(i);
        // Indexes can be created only after endInsertRows, when the rows exist. Being persistent,
        // they follow their row when earlier rows are removed, so the hash needs no renumbering.
        _shareIdIndexHash.insert(share->getId(), QPersistentModelIndex(index(first + i)));
        if (share->getShareWith()) {
            _sharees.append(share->getShareWith());
            recipients = true;
        }
    }
    // Announced once for the whole block rather than per share, and not at all for link rows,
    // which have no recipient.
    if (recipients)
        emit shareesChanged();
}

void ShareModel::slotRemoveShareWithId(const QString &shareId)
{
    // Unknown ids end here quietly, which makes a repeated removal harmless.
    if (_shares.isEmpty() || shareId.isEmpty() || !_shareIdIndexHash.contains(shareId))
        return;
    _shareIdRecentlySetPasswords.remove(shareId);
    const QPersistentModelIndex shareIndex = _shareIdIndexHash.take(shareId);
    if (!shareIndex.isValid() || shareIndex.model() != this) {
        qCWarning(lcShareModel) << "Won't remove share with id:" << shareId << ", invalid share index: " << shareIndex;
        return;
    }

    // Read before the row goes: afterwards the persistent index is invalid and the recipient could
    // no longer be looked up.
    const SharePtr share = shareIndex.data(ShareRole).value<SharePtr>();
    if (share && share->getShareWith()) {
        _sharees.removeAll(share->getShareWith());
        emit shareesChanged();
    }

    // The row number is copied first because the persistent index changes during the removal.
    const int row = shareIndex.row();
    beginRemoveRows({}, row, row);
    _shares.removeAt(row);
    endRemoveRows();

    if (const auto group = _duplicateDisplayNameShareIds.take(shareId)) {
        group->remove(shareId);
        // A group of one has no namesake left. With ids 5 and 7 both shown as "Alex", removing 5
        // leaves 7, which loses its entry and is redrawn as plain "Alex".
        if (group->size() == 1) {
            const QString last = *group->cbegin();
            _duplicateDisplayNameShareIds.remove(last);
            emitRowChanged(last, {Qt::DisplayRole});
        }
    }

    // Removing the last link brings the placeholder back. When the removed row is the placeholder
    // itself, a link is present and nothing is added.
    handleLinkShare();
    emit sharesChanged();
}

namespace {

// The model that receives a share's answers, kept on the share object itself.
const char watcherProperty[] = "shareModelWatcher";

} // namespace

void ShareModel::unwatchShare(const SharePtr &share)
{
    // Cuts only connections to this model. The property is cleared with them, so that watchShare
    // connects again should the same object return.
    disconnect(share.data(), nullptr, this, nullptr);
    share->setProperty(watcherProperty, QVariant());
}

// A share answers only requests, and every request goes out through this model, which connects its signals
// first: a listing of hundreds of shares makes no connections of its own.
void ShareModel::watchShare(const SharePtr &share)
{
    Share *object = share.data();
    // The mark prevents double connections: without it a second request on the same share would
    // make each answer arrive twice.
    if (object->property(watcherProperty).value<QObject *>() == this)
        return;
    object->setProperty(watcherProperty, QVariant::fromValue(static_cast<QObject *>(this)));
    // The handlers capture the id, not the shared pointer. Capturing the pointer would make the
    // share keep itself alive through its own connections.
    const QString id = share->getId();

    connect(object, &Share::serverError, this, [this, id](int code, const QString &message) {
        qCWarning(lcShareModel) << "Error from server from Share class" << code << message;
        // A refused change is over: the toggles of every share work again.
        setSharePermissionChangeInProgress(id, false);
        setHideDownloadEnabledChangeInProgress(id, false);
        emit serverError(code, message);
    });
    connect(object, &Share::passwordSetError, this, [this, id](int code, const QString &message) {
        // Dropped before anything is announced, so that PasswordRole no longer hands out a
        // password the server has refused.
        _shareIdRecentlySetPasswords.remove(id);
        slotSharePasswordSet(id);
        emit passwordSetError(id, code, message);
    });
    connect(object, &Share::shareDeleted, this, [this, id] { slotRemoveShareWithId(id); });
    connect(object, &Share::permissionsSet, this, [this, id] { slotSharePermissionsSet(id); });
    connect(object, &Share::passwordSet, this, [this, id] { slotSharePasswordSet(id); });

    // Notes and expiry exist in both subclasses but have no common signal in the base, so each is
    // connected through its own class; name, label and hidden downloads are links only.
    if (auto *link = qobject_cast<LinkShare *>(object)) {
        connect(link, &LinkShare::noteSet, this, [this, id] { slotShareNoteSet(id); });
        connect(link, &LinkShare::nameSet, this, [this, id] { slotShareNameSet(id); });
        connect(link, &LinkShare::labelSet, this, [this, id] { slotShareLabelSet(id); });
        connect(link, &LinkShare::expireDateSet, this, [this, id] { slotShareExpireDateSet(id); });
        connect(link, &LinkShare::hideDownloadSet, this, [this, id] { slotHideDownloadSet(id); });
    } else if (auto *userGroup = qobject_cast<UserGroupShare *>(object)) {
        connect(userGroup, &UserGroupShare::noteSet, this, [this, id] { slotShareNoteSet(id); });
        connect(userGroup, &UserGroupShare::expireDateSet, this, [this, id] { slotShareExpireDateSet(id); });
    }
}

QModelIndex ShareModel::rowIndexOfShare(const QString &shareId) const
{
    // An unknown id yields a default index, which is invalid just like one left over from before a
    // reset; both return an empty index.
    const QPersistentModelIndex persistent = _shareIdIndexHash.value(shareId);
    if (!persistent.isValid() || persistent.model() != this)
        return {};
    return index(persistent.row());
}

bool ShareModel::emitRowChanged(const QString &shareId, const QVector<int> &roles)
{
    // Returns false when the share has no row any more, which can happen when an answer arrives
    // after its removal.
    const QModelIndex row = rowIndexOfShare(shareId);
    if (!row.isValid())
        return false;
    emit dataChanged(row, row, roles);
    return true;
}

// --- synthetic link rows --------------------------------------------------------------------------------------------

void ShareModel::handleLinkShare()
{
    // Chooses one kind of placeholder per item. An encrypted item without secure file drop gets
    // none at all.
    if (!isEncryptedItem())
        handlePlaceholderLinkShare();
    else if (supportsSecureFileDrop())
        handleSecureFileDropLinkShare();
}

bool ShareModel::hasRowOfType(Share::ShareType type) const
{
    return std::any_of(_shares.cbegin(), _shares.cend(),
        [type](const SharePtr &share) { return share && share->getShareType() == type; });
}

void ShareModel::handlePlaceholderLinkShare()
{
    // Keeps link and placeholder from standing side by side: a real link drives the placeholder
    // out, and with neither present one is added if public links are enabled. In the other two
    // cases the rows are already right.
    const bool linkFound = hasRowOfType(Share::TypeLink);
    const bool placeholderFound = hasRowOfType(Share::TypePlaceholderLink);
    if (linkFound && placeholderFound)
        slotRemoveShareWithId(placeholderLinkShareId);
    else if (!linkFound && !placeholderFound && publicLinkSharesEnabled() && _placeholderLinkShare)
        slotAddShare(_placeholderLinkShare);
    emit sharesChanged();
}

void ShareModel::handleSecureFileDropLinkShare()
{
    // The same rule as for ordinary links, but with its own placeholder type and without asking
    // publicLinkSharesEnabled; handleLinkShare has already checked that the account supports
    // secure file drop.
    const bool linkFound = hasRowOfType(Share::TypeLink);
    const bool placeholderFound = hasRowOfType(Share::TypeSecureFileDropPlaceholderLink);
    if (linkFound && placeholderFound)
        slotRemoveShareWithId(secureFileDropPlaceholderLinkShareId);
    else if (!linkFound && !placeholderFound && _secureFileDropPlaceholderLinkShare)
        slotAddShare(_secureFileDropPlaceholderLinkShare);
}

// --- rows -----------------------------------------------------------------------------------------------------------

int ShareModel::rowCount(const QModelIndex &parent) const
{
    // A flat list has no children, so any valid parent gives 0. The model also counts as empty
    // while the account or the path is missing.
    if (parent.isValid() || !_accountState || _localPath.isEmpty())
        return 0;
    return int(_shares.size());
}

QHash<int, QByteArray> ShareModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names[ShareRole] = "share";
    names[ShareTypeRole] = "shareType";
    names[ShareIdRole] = "shareId";
    names[IconUrlRole] = "iconUrl";
    names[AvatarUrlRole] = "avatarUrl";
    names[LinkRole] = "link";
    names[LinkShareNameRole] = "linkShareName";
    names[LinkShareLabelRole] = "linkShareLabel";
    names[NoteEnabledRole] = "noteEnabled";
    names[NoteRole] = "note";
    names[ExpireDateEnabledRole] = "expireDateEnabled";
    names[ExpireDateEnforcedRole] = "expireDateEnforced";
    names[ExpireDateRole] = "expireDate";
    names[EnforcedMaximumExpireDateRole] = "enforcedMaximumExpireDate";
    names[PasswordProtectEnabledRole] = "passwordProtectEnabled";
    names[PasswordRole] = "password";
    names[PasswordEnforcedRole] = "passwordEnforced";
    names[EditingAllowedRole] = "editingAllowed";
    names[CurrentPermissionModeRole] = "currentPermissionMode";
    names[SharedItemTypeRole] = "sharedItemType";
    names[IsSharePermissionsChangeInProgress] = "isSharePermissionChangeInProgress";
    names[HideDownloadEnabledRole] = "hideDownload";
    names[IsHideDownloadEnabledChangeInProgress] = "isHideDownloadInProgress";
    names[ResharingAllowedRole] = "resharingAllowed";
    return names;
}

QVariant ShareModel::data(const QModelIndex &index, int role) const
{
    // Indexes of a sorting model on top are refused, because their row numbers refer to another
    // order.
    if (!index.isValid() || index.model() != this || index.row() >= _shares.size())
        return {};
    const SharePtr &share = _shares.at(index.row());
    if (!share)
        return {};
    // The sorted model asks this one for every comparison.
    if (role == ShareRole)
        return QVariant::fromValue(share);

    // Roles that depend on the subclass are answered first. Whatever these switches do not handle
    // falls through to the common switch below, so a new role for one kind of share belongs up
    // here.
    if (const auto link = share.objectCast<LinkShare>()) {
        switch (role) {
        case LinkRole:
            return link->getLink();
        case LinkShareNameRole:
            return link->getName();
        case LinkShareLabelRole:
            return link->getLabel();
        case NoteEnabledRole:
            return !link->getNote().isEmpty();
        case NoteRole:
            return link->getNote();
        case ExpireDateEnabledRole:
            return link->getExpireDate().isValid();
        case ExpireDateRole:
            return startOfDayUtcMsecs(link->getExpireDate());
        case HideDownloadEnabledRole:
            return link->getHideDownload();
        default:
            break;
        }
    } else if (const auto userGroup = share.objectCast<UserGroupShare>()) {
        switch (role) {
        case NoteEnabledRole:
            return !userGroup->getNote().isEmpty();
        case NoteRole:
            return userGroup->getNote();
        case ExpireDateEnabledRole:
            return userGroup->getExpireDate().isValid();
        case ExpireDateRole:
            return startOfDayUtcMsecs(userGroup->getExpireDate());
        default:
            break;
        }
    } else if (share->getShareType() == Share::TypeInternalLink && role == LinkRole) {
        // The synthetic share is a plain Share without an address of its own, so the link comes
        // from the model.
        return _privateLinkUrl;
    }

    const int permissions = share->getPermissions().toInt();
    switch (role) {
    case Qt::DisplayRole:
        return displayStringForShare(share, _duplicateDisplayNameShareIds.contains(share->getId()));
    case ShareTypeRole:
        return int(share->getShareType());
    case ShareIdRole:
        return share->getId();
    case IconUrlRole:
        return shareIconUrl(share);
    case AvatarUrlRole:
        return shareAvatarUrl(share);
    // Reached only by shares that the class switches above did not answer for, such as
    // placeholders; false keeps the view's toggles off.
    case NoteEnabledRole:
    case ExpireDateEnabledRole:
    case HideDownloadEnabledRole:
        return false;
    case ExpireDateEnforcedRole:
        return isExpireDateEnforced(share);
    case EnforcedMaximumExpireDateRole:
        return maximumExpireDateMsecs(share);
    case PasswordProtectEnabledRole:
        return share->isPasswordSet();
    case PasswordRole:
        // Only a password remembered in _shareIdRecentlySetPasswords can be shown. For other
        // protected shares the result is empty, while PasswordProtectEnabledRole still reports
        // true.
        if (share->isPasswordSet() && _shareIdRecentlySetPasswords.contains(share->getId()))
            return _shareIdRecentlySetPasswords.value(share->getId());
        return {};
    case PasswordEnforcedRole: {
        if (!capabilitiesUsable())
            return false;
        const Capabilities &caps = _accountState->account()->capabilities();
        // Links and mail shares have separate server settings; no other type reports an enforced
        // password here.
        return (share->getShareType() == Share::TypeEmail && caps.shareEmailPasswordEnforced())
            || (share->getShareType() == Share::TypeLink && caps.sharePublicLinkEnforcePassword());
    }
    case EditingAllowedRole:
        return bool(permissions & Share::PermissionUpdate);
    case CurrentPermissionModeRole: {
        constexpr int uploadAndEditing
            = Share::PermissionRead | Share::PermissionCreate | Share::PermissionUpdate | Share::PermissionDelete;
        // File drop needs an exact match: create and nothing else. The next test only asks that
        // read, create, update and delete are all present, so an extra share bit does not matter.
        // Read plus update alone ends as view only, although EditingAllowedRole is true for it.
        if (permissions == Share::PermissionCreate)
            return QVariant::fromValue(ModeFileDropOnly);
        if ((permissions & uploadAndEditing) == uploadAndEditing)
            return QVariant::fromValue(ModeUploadAndEditing);
        return QVariant::fromValue(ModeViewOnly);
    }
    case SharedItemTypeRole:
        return int(_sharedItemType);
    case IsSharePermissionsChangeInProgress:
        // One flag for the whole model, so while one share is being changed every row reports a
        // change in progress.
        return _sharePermissionChangeInProgress;
    case IsHideDownloadEnabledChangeInProgress:
        return _hideDownloadEnabledChangeInProgress;
    case ResharingAllowedRole:
        return bool(permissions & Share::PermissionShare);
    default:
        return {};
    }
}

QString ShareModel::displayStringForShare(const SharePtr &share, bool displayShareWith) const
{
    if (const auto link = share.objectCast<LinkShare>()) {
        // A link that lets people create files in a supported encrypted folder is named as a file
        // drop. A label is added in brackets, and both parts are filled in at once, so a "%1"
        // typed into the label stays as typed.
        const QString base = supportsSecureFileDrop() && link->getPermissions().testFlag(Share::PermissionCreate)
            ? tr("Secure file drop link")
            : tr("Share link");
        return link->getLabel().isEmpty() ? base : QStringLiteral("%1 (%2)").arg(base, link->getLabel());
    }
    switch (share->getShareType()) {
    case Share::TypePlaceholderLink:
        return tr("Link share");
    case Share::TypeInternalLink:
        return tr("Internal link");
    case Share::TypeSecureFileDropPlaceholderLink:
        return tr("Secure file drop");
    default:
        break;
    }
    const ShareePtr sharee = share->getShareWith();
    // Types without a recipient and without a fixed text of their own get a neutral name rather
    // than an empty row.
    if (!sharee) {
        qCWarning(lcShareModel) << "Unable to provide good display string for share";
        return QStringLiteral("Share");
    }
    // The bracketed id is added only for recipients whose display name occurs more than once, as
    // recorded by rebuildSameNameGroups.
    return displayShareWith ? QStringLiteral("%1 (%2)").arg(sharee->format(), sharee->shareWith()) : sharee->format();
}

QString ShareModel::shareIconUrl(const SharePtr &share) const
{
    QString icon;
    // Written without a default, so that a compiler with switch warnings can point out a newly
    // added type. Remote and circle shares have no icon and return an empty string.
    switch (share->getShareType()) {
    case Share::TypeUser:
        icon = QStringLiteral("user.svg");
        break;
    case Share::TypeGroup:
        icon = QStringLiteral("wizard-groupware.svg");
        break;
    case Share::TypeLink:
    case Share::TypePlaceholderLink:
    case Share::TypeSecureFileDropPlaceholderLink:
        icon = QStringLiteral("public.svg");
        break;
    case Share::TypeEmail:
        icon = QStringLiteral("email.svg");
        break;
    case Share::TypeRoom:
        icon = QStringLiteral("wizard-parlo.svg");
        break;
    case Share::TypeInternalLink:
        icon = QStringLiteral("external.svg");
        break;
    case Share::TypeRemote:
    case Share::TypeCircle:
        return {};
    }
    return QStringLiteral("image://svgimage-custom-color/") + icon;
}

QString ShareModel::shareAvatarUrl(const SharePtr &share) const
{
    const ShareePtr sharee = share->getShareWith();
    // Only recipients of type User have an avatar address; groups, mail addresses and links return
    // an empty string, leaving the view to its icon.
    if (!sharee || sharee->type() != Sharee::User || !_accountState || !_accountState->account())
        return {};
    // The recipient id is server data: one path segment, never a path of its own.
    const QString segment = QString::fromUtf8(QUrl::toPercentEncoding(sharee->shareWith()));
    QUrl url = Utility::concatUrlPath(_accountState->account()->url(), QStringLiteral("remote.php/dav/avatars/"));
    // The segment is already encoded and the path is read back encoded, so the two can be joined.
    // TolerantMode keeps existing escapes: an id "a/b" stays "a%2Fb" and does not become two path
    // segments. The outer encoding then turns that into "a%252Fb", which the provider undoes once.
    url.setPath(url.path(QUrl::FullyEncoded) + segment + QStringLiteral("/64.png"), QUrl::TolerantMode);
    // The provider takes its source percent-encoded as a whole.
    return QStringLiteral("image://tray-image-provider/")
        + QString::fromLatin1(QUrl::toPercentEncoding(url.toString(QUrl::FullyEncoded)));
}

ShareModel::ExpiryRule ShareModel::expiryRule(const SharePtr &share) const
{
    if (!capabilitiesUsable())
        return {};
    const Capabilities &caps = _accountState->account()->capabilities();
    // Mail shares follow the public link setting, remote shares have their own, and shares within
    // the server use the internal one. Synthetic types take the default branch and get an empty
    // rule.
    switch (share->getShareType()) {
    case Share::TypeLink:
    case Share::TypeEmail:
        return {caps.sharePublicLinkEnforceExpireDate(), caps.sharePublicLinkExpireDateDays()};
    case Share::TypeRemote:
        return {caps.shareRemoteEnforceExpireDate(), caps.shareRemoteExpireDateDays()};
    case Share::TypeUser:
    case Share::TypeGroup:
    case Share::TypeCircle:
    case Share::TypeRoom:
        return {caps.shareInternalEnforceExpireDate(), caps.shareInternalExpireDateDays()};
    default:
        return {};
    }
}

bool ShareModel::isExpireDateEnforced(const SharePtr &share) const
{
    return expiryRule(share).enforced;
}

qint64 ShareModel::maximumExpireDateMsecs(const SharePtr &share) const
{
    const ExpiryRule rule = expiryRule(share);
    // 0 stands for no limit, so it must not be read as a date.
    if (!rule.enforced)
        return 0;
    // Counted from today, not from when the share was created: with 7 days the limit is the UTC
    // start of the day one week from now, and it moves on as days pass.
    return QDate::currentDate().addDays(rule.days).startOfDay(Qt::UTC).toMSecsSinceEpoch();
}

} // namespace TWC
