/*
 * Declares the list model that a QML sharing view binds to: properties describe the selected item
 * and its account, roles describe one share per row, and slots take the user's changes. Setting
 * the account state and the local path gives the model what it needs to fetch shares through the
 * share manager. Fetched and newly created shares enter a row list and a hash from share id to
 * row. Requests are asynchronous, so a slot returns before its outcome is known, and the private
 * slots later find the row by id. Failures come back as signals carrying a code and a message.
 */
#pragma once

#include "accountstate.h"
#include "share.h"
#include "sharee.h"

#include <QAbstractListModel>
#include <QHash>
#include <QLoggingCategory>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QVariantList>

// A declaration is enough because the header only uses a pointer to it, which spares every
// includer the network headers.
class QNetworkReply;

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcShareModel)

class Folder;
class ShareManager;

/**
 * The shares of one local file or folder for the sharing view: the item's link
 * and user, group, e-mail, federated, team and room shares owned by the current
 * user, plus up to three synthetic rows (a placeholder that offers a new link,
 * the item's internal link, a secure-file-drop placeholder). Every change is sent
 * to the server first and reaches a row only through the share's signals.
 */
class ShareModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(TWC::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY localPathChanged)
    Q_PROPERTY(bool accountConnected READ accountConnected NOTIFY accountConnectedChanged)
    Q_PROPERTY(bool sharingEnabled READ sharingEnabled NOTIFY sharingEnabledChanged)
    Q_PROPERTY(bool publicLinkSharesEnabled READ publicLinkSharesEnabled NOTIFY publicLinkSharesEnabledChanged)
    Q_PROPERTY(bool userGroupSharingEnabled READ userGroupSharingEnabled NOTIFY userGroupSharingEnabledChanged)
    Q_PROPERTY(bool canShare READ canShare NOTIFY sharePermissionsChanged)
    Q_PROPERTY(bool isShareDisabledEncryptedFolder READ isShareDisabledEncryptedFolder NOTIFY isShareDisabledEncryptedFolderChanged)
    Q_PROPERTY(bool fetchOngoing READ fetchOngoing NOTIFY fetchOngoingChanged)
    Q_PROPERTY(bool hasInitialShareFetchCompleted READ hasInitialShareFetchCompleted NOTIFY hasInitialShareFetchCompletedChanged)
    Q_PROPERTY(bool serverAllowsResharing READ serverAllowsResharing NOTIFY serverAllowsResharingChanged)
    Q_PROPERTY(QVariantList sharees READ sharees NOTIFY shareesChanged)
    Q_PROPERTY(bool displayShareOwner READ displayShareOwner NOTIFY displayShareOwnerChanged)
    Q_PROPERTY(QString shareOwnerDisplayName READ shareOwnerDisplayName NOTIFY shareOwnerDisplayNameChanged)
    Q_PROPERTY(QString shareOwnerAvatar READ shareOwnerAvatar NOTIFY shareOwnerAvatarChanged)
    Q_PROPERTY(bool sharedWithMeExpires READ sharedWithMeExpires NOTIFY sharedWithMeExpiresChanged)
    Q_PROPERTY(QString sharedWithMeRemainingTimeString READ sharedWithMeRemainingTimeString NOTIFY sharedWithMeRemainingTimeStringChanged)

public:
    // The values are taken from Share, so a type converts by a plain cast and needs no lookup
    // table. The enum exists again here because Q_ENUM makes it usable by name from QML.
    enum ShareType {
        ShareTypeUser = Share::TypeUser,
        ShareTypeGroup = Share::TypeGroup,
        ShareTypeLink = Share::TypeLink,
        ShareTypeEmail = Share::TypeEmail,
        ShareTypeRemote = Share::TypeRemote,
        ShareTypeCircle = Share::TypeCircle,
        ShareTypeRoom = Share::TypeRoom,
        ShareTypePlaceholderLink = Share::TypePlaceholderLink,
        ShareTypeInternalLink = Share::TypeInternalLink,
        ShareTypeSecureFileDropPlaceholderLink = Share::TypeSecureFileDropPlaceholderLink,
    };
    Q_ENUM(ShareType)

    enum SharedItemType {
        // Initial value of _sharedItemType, kept at -1 so that it cannot be mistaken for a plain
        // file, which is 0.
        SharedItemTypeUndefined = -1,
        SharedItemTypeFile = 0,
        SharedItemTypeFolder = 1,
        SharedItemTypeEncryptedFile = 2,
        SharedItemTypeEncryptedFolder = 3,
        SharedItemTypeEncryptedTopLevelFolder = 4,
    };
    Q_ENUM(SharedItemType)

    enum SharePermissionsMode {
        ModeViewOnly = 0,
        ModeUploadAndEditing = 1,
        ModeFileDropOnly = 2,
    };
    Q_ENUM(SharePermissionsMode)

    enum Roles {
        // Starts above Qt's own roles, and the rest count up from it: Qt::UserRole is 256, so
        // ShareRole is 257 and ResharingAllowedRole 280. Inserting a role in the middle renumbers
        // those after it.
        ShareRole = Qt::UserRole + 1,
        ShareTypeRole,
        ShareIdRole,
        IconUrlRole,
        AvatarUrlRole,
        LinkRole,
        LinkShareNameRole,
        LinkShareLabelRole,
        NoteEnabledRole,
        NoteRole,
        ExpireDateEnabledRole,
        ExpireDateEnforcedRole,
        ExpireDateRole,
        EnforcedMaximumExpireDateRole,
        PasswordProtectEnabledRole,
        PasswordRole,
        PasswordEnforcedRole,
        EditingAllowedRole,
        CurrentPermissionModeRole,
        SharedItemTypeRole,
        IsSharePermissionsChangeInProgress,
        HideDownloadEnabledRole,
        IsHideDownloadEnabledChangeInProgress,
        ResharingAllowedRole,
    };
    Q_ENUM(Roles)

    static const QString placeholderLinkShareId;
    // Synthetic rows have ids like real ones so that lookups by id work for them too. The ids must
    // differ from each other and from real share ids, since the hash keeps one row per id.
    static const QString internalLinkShareId;
    static const QString secureFileDropPlaceholderLinkShareId;

    explicit ShareModel(QObject *parent = nullptr);
    ~ShareModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    // Delegates reach a role by the name given here, so a new entry in Roles needs a name as well
    // as a value from data().
    QHash<int, QByteArray> roleNames() const override;

    // Null once the account state has been destroyed, because the field is a QPointer.
    AccountState *accountState() const { return _accountState; }
    QString localPath() const { return _localPath; }
    // Neither this nor the capability getters below have a field behind them. A binding re-reads
    // them only when their NOTIFY signal is emitted, so whatever alters the underlying state has
    // to emit it.
    bool accountConnected() const;
    bool sharingEnabled() const;
    bool publicLinkSharesEnabled() const;
    bool userGroupSharingEnabled() const;
    bool canShare() const;
    bool isShareDisabledEncryptedFolder() const { return _isShareDisabledEncryptedFolder; }
    bool fetchOngoing() const { return _fetchOngoing; }
    bool hasInitialShareFetchCompleted() const { return _hasInitialShareFetchCompleted; }
    bool serverAllowsResharing() const;
    QVariantList sharees() const;
    bool displayShareOwner() const { return _displayShareOwner; }
    QString shareOwnerDisplayName() const { return _shareOwnerDisplayName; }
    QString shareOwnerAvatar() const { return _shareOwnerAvatar; }
    bool sharedWithMeExpires() const { return _sharedWithMeExpires; }
    QString sharedWithMeRemainingTimeString() const { return _sharedWithMeRemainingTimeString; }

    /** The server's permission bits of a "share-permissions" value; 0 for anything that is not a number. */
    static int sharePermissionsFromText(const QString &text);

    /** A new random password of 24 to 28 printable characters; empty, with serverError, when no randomness is available. */
    Q_INVOKABLE QString generatePassword();

public Q_SLOTS:
    // Types in slots and signals are written with their namespace because moc records them as
    // text, and string-based connections and QML match on that text.
    void setAccountState(TWC::AccountState *accountState);
    void setLocalPath(const QString &localPath);

    void createNewLinkShare();
    void createNewLinkShareWithPassword(const QString &password);
    void createNewUserGroupShare(const TWC::ShareePtr &sharee);
    // QML hands over the sharee wrapped in a QVariant. Unwrapping a variant that holds some other
    // type yields a default value, here a null pointer; the same goes for the other FromQml slots
    // that take a share or sharee.
    void createNewUserGroupShareFromQml(const QVariant &sharee);
    void createNewUserGroupShareWithPassword(const TWC::ShareePtr &sharee, const QString &password);
    void createNewUserGroupShareWithPasswordFromQml(const QVariant &sharee, const QString &password);

    void deleteShare(const TWC::SharePtr &share);
    void deleteShareFromQml(const QVariant &share);

    void toggleHideDownloadFromQml(const QVariant &share, bool enable);
    void toggleShareAllowEditing(const TWC::SharePtr &share, bool enable);
    void toggleShareAllowEditingFromQml(const QVariant &share, bool enable);
    void toggleShareAllowResharing(const TWC::SharePtr &share, bool enable);
    void toggleShareAllowResharingFromQml(const QVariant &share, bool enable);
    void toggleSharePasswordProtect(const TWC::SharePtr &share, bool enable);
    void toggleSharePasswordProtectFromQml(const QVariant &share, bool enable);
    void toggleShareExpirationDate(const TWC::SharePtr &share, bool enable);
    void toggleShareExpirationDateFromQml(const QVariant &share, bool enable);
    void changePermissionModeFromQml(const QVariant &share, TWC::ShareModel::SharePermissionsMode permissionMode);

    // Takes the link type, not the base class, so a caller holding a SharePtr must downcast first;
    // a dynamic cast gives null for other kinds of share.
    void setLinkShareLabel(const QSharedPointer<TWC::LinkShare> &linkShare, const QString &label);
    void setLinkShareLabelFromQml(const QVariant &linkShare, const QString &label);
    // Needs 64 bits: a 32-bit count of milliseconds overflows after about 24.8 days.
    void setShareExpireDate(const TWC::SharePtr &share, qint64 milliseconds);
    void setShareExpireDateFromQml(const QVariant &share, const QVariant &milliseconds);
    void setSharePassword(const TWC::SharePtr &share, const QString &password);
    void setSharePasswordFromQml(const QVariant &share, const QString &password);
    void setShareNote(const TWC::SharePtr &share, const QString &note);
    void setShareNoteFromQml(const QVariant &share, const QString &note);

Q_SIGNALS:
    void localPathChanged();
    void accountStateChanged();
    void accountConnectedChanged();
    void sharingEnabledChanged();
    void publicLinkSharesEnabledChanged();
    void userGroupSharingEnabledChanged();
    void sharePermissionsChanged();
    void isShareDisabledEncryptedFolderChanged();
    void fetchOngoingChanged();
    void hasInitialShareFetchCompletedChanged();
    void shareesChanged();
    void internalLinkReady();
    void serverAllowsResharingChanged();
    void displayShareOwnerChanged();
    void shareOwnerDisplayNameChanged();
    void shareOwnerAvatarChanged();
    void sharedWithMeExpiresChanged();
    void sharedWithMeRemainingTimeStringChanged();

    void serverError(int code, const QString &message);
    void passwordSetError(const QString &shareId, int code, const QString &message);
    void requestPasswordForLinkShare();
    // Carries the sharee so that the answer can go straight into
    // createNewUserGroupShareWithPassword, which needs both sharee and password.
    void requestPasswordForEmailSharee(const TWC::ShareePtr &sharee);

    void sharesChanged();

private Q_SLOTS:
    void resetData();
    void updateData();
    void initShareManager();
    void handlePlaceholderLinkShare();
    void handleSecureFileDropLinkShare();
    void handleLinkShare();
    void setupInternalLinkShare();

    void slotPropfindReceived(const QVariantMap &result);
    void slotPropfindFailed(QNetworkReply *reply);
    void slotAddShare(const TWC::SharePtr &share);
    // Works by id because row numbers shift as soon as another share is removed.
    void slotRemoveShareWithId(const QString &shareId);
    void slotSharesFetched(const QList<TWC::SharePtr> &shares);
    void slotSharedWithMeFetched(const QList<TWC::SharePtr> &shares);

    // The id can only say which row to refresh. The flag behind it is a single bool for the whole
    // model, not one per share.
    void setSharePermissionChangeInProgress(const QString &shareId, bool isInProgress);
    void setHideDownloadEnabledChangeInProgress(const QString &shareId, bool isInProgress);

    void slotSharePermissionsSet(const QString &shareId);
    void slotSharePasswordSet(const QString &shareId);
    void slotShareNoteSet(const QString &shareId);
    void slotHideDownloadSet(const QString &shareId);
    void slotShareNameSet(const QString &shareId);
    void slotShareLabelSet(const QString &shareId);
    void slotShareExpireDateSet(const QString &shareId);

    void slotDeleteE2EeShare(const TWC::SharePtr &share);

private:
    bool capabilitiesUsable() const;
    bool isEncryptedItem() const;
    bool supportsSecureFileDrop() const;
    // Being const, it only builds the object; storing it and giving it a row is left to the
    // caller.
    SharePtr makeSyntheticShare(const QString &id, Share::ShareType type) const;
    // Signal connections and the id hash belong to the old share object, so both have to move to
    // the new one along with the row.
    void replaceShare(int row, const SharePtr &share);
    // An empty list has no valid insert range. With 3 rows present, two new shares occupy rows 3
    // to 4, while none would give 3 to 2, which beginInsertRows does not accept.
    void appendShares(const QList<SharePtr> &shares);
    // Pair each call with unwatchShare: connecting the same share twice would deliver each of its
    // signals twice.
    void watchShare(const SharePtr &share);
    void unwatchShare(const SharePtr &share);
    // Ids with the same display name can point to one shared set. If shares 12 and 15 both show
    // "Sales", each maps to {12, 15}; once 15 goes, 12 has no namesake left and its displayed name
    // may change too.
    void rebuildSameNameGroups();
    // An invalid index stands for an id without a row.
    QModelIndex rowIndexOfShare(const QString &shareId) const;
    bool hasRowOfType(Share::ShareType type) const;
    // dataChanged for the row of the id; false when the id has no row.
    bool emitRowChanged(const QString &shareId, const QVector<int> &roles);
    // Takes a date, so any time of day in the milliseconds given to setShareExpireDate is lost.
    void setShareExpireDateTo(const SharePtr &share, const QDate &date);
    // Changes one bit and keeps the others. Switching 16 off in a set of 19 has to result in 3,
    // because sendPermissions takes the complete set.
    void togglePermission(const SharePtr &share, Share::Permission permission, bool enable);
    void sendPermissions(const SharePtr &share, Share::Permissions permissions);
    // Whether the server enforces an expiry date for shares of this type, and within how many days.
    struct ExpiryRule
    {
        bool enforced = false;
        // Has meaning only while enforced is true; 0 alone is no limit.
        int days = 0;
    };
    ExpiryRule expiryRule(const SharePtr &share) const;

    QString displayStringForShare(const SharePtr &share, bool displayShareWith) const;
    QString shareIconUrl(const SharePtr &share) const;
    QString shareAvatarUrl(const SharePtr &share) const;
    bool isExpireDateEnforced(const SharePtr &share) const;
    qint64 maximumExpireDateMsecs(const SharePtr &share) const;

    bool _fetchOngoing = false;
    bool _hasInitialShareFetchCompleted = false;
    bool _sharePermissionChangeInProgress = false;
    bool _hideDownloadEnabledChangeInProgress = false;
    bool _isShareDisabledEncryptedFolder = false;
    // Held apart from the row list, so a synthetic share can outlive its row.
    SharePtr _placeholderLinkShare;
    SharePtr _internalLinkShare;
    SharePtr _secureFileDropPlaceholderLinkShare;

    // The model does not own the account state or the folder; a QPointer turns null when its
    // object is deleted.
    QPointer<AccountState> _accountState;
    QPointer<Folder> _folder;

    QString _localPath;
    QString _sharePath;
    // Starts at 0, the same value sharePermissionsFromText gives for unreadable text, so unknown
    // permissions count as none.
    int _maxSharingPermissions = 0;
    SharedItemType _sharedItemType = SharedItemTypeUndefined;
    QString _privateLinkUrl;
    QByteArray _fileRemoteId;

    bool _displayShareOwner = false;
    QString _shareOwnerDisplayName;
    QString _shareOwnerAvatar;
    bool _sharedWithMeExpires = false;
    QString _sharedWithMeRemainingTimeString;

    QSharedPointer<ShareManager> _manager;

    QList<SharePtr> _shares;
    // Qt adjusts persistent indexes when rows move: a share at row 4 is found at row 3 after row 2
    // is removed. This works only if _shares changes between the matching begin and end calls.
    QHash<QString, QPersistentModelIndex> _shareIdIndexHash;
    // Keyed by id, so a removed row cannot pass its password on to the row that takes its place.
    QHash<QString, QString> _shareIdRecentlySetPasswords;
    QList<ShareePtr> _sharees;
    // Keyed by share id, so that removing a row cannot shift a group onto other rows.
    QHash<QString, QSharedPointer<QSet<QString>>> _duplicateDisplayNameShareIds;
};

} // namespace TWC
