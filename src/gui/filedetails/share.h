/*
 * Models a share as the client caches it: a base QObject with the common fields, one subclass for
 * public links and one for shares whose recipient comes with a note and an expiry date.
 * ShareManager fills the objects from parsed replies and hands them out in a QSharedPointer; the
 * constructors take no QObject parent, so the last pointer decides their lifetime. The getters
 * below answer from stored members. Since a setter stores its value only after the server's reply,
 * a getter called right after it can still give the old one.
 */
#pragma once

#include "accountfwd.h"
#include "sharee.h"

#include <QDate>
#include <QJsonDocument>
#include <QObject>
#include <QSharedPointer>
#include <QUrl>
#include <QVariant>

namespace TWC {

class OcsShareJob;

/**
 * One share of a file or folder on the server. The setters send the change and
 * keep the new value only once the server accepted it; a refusal leaves the
 * stored values as they were and is reported as serverError.
 */
class Share : public QObject
{
    Q_OBJECT
    Q_PROPERTY(TWC::AccountPtr account READ getAccount CONSTANT)
    Q_PROPERTY(QString id READ getId CONSTANT)
    Q_PROPERTY(QString uidOwner READ getUidOwner CONSTANT)
    Q_PROPERTY(QString ownerDisplayName READ getOwnerDisplayName CONSTANT)
    Q_PROPERTY(QString path READ getPath CONSTANT)
    Q_PROPERTY(TWC::Share::ShareType shareType READ getShareType CONSTANT)
    Q_PROPERTY(bool isPasswordSet READ isPasswordSet NOTIFY passwordSet)
    Q_PROPERTY(TWC::Share::Permissions permissions READ getPermissions WRITE setPermissions NOTIFY permissionsSet)
    Q_PROPERTY(TWC::ShareePtr shareWith READ getShareWith CONSTANT)
public:
    // Members that name a Sharee value must keep the same number, because sharemanager.cpp casts
    // between the two enums in both directions: a share_type of 4 in a reply becomes TypeEmail for
    // the share and Sharee::Email for its recipient.
    enum ShareType : int {
        TypeSecureFileDropPlaceholderLink = -3,
        TypeInternalLink = -2,
        TypePlaceholderLink = -1,
        TypeUser = Sharee::User,
        TypeGroup = Sharee::Group,
        // Has no counterpart in Sharee::Type; ShareManager::parseShares picks the link parser on
        // exactly this value.
        TypeLink = 3,
        TypeEmail = Sharee::Email,
        TypeRemote = Sharee::Federated,
        TypeCircle = Sharee::Circle,
        TypeRoom = Sharee::Room,
    };
    Q_ENUM(ShareType)

    enum Permission {
        // Each right is a single bit, so a set of rights is a sum: read and create together are 1
        // + 4 = 5.
        PermissionRead = 1,
        PermissionUpdate = 2,
        PermissionCreate = 4,
        PermissionDelete = 8,
        PermissionShare = 16,
        // All five bits, 1 + 2 + 4 + 8 + 16 = 31. It is also the highest value ShareManager
        // accepts in a reply, and ShareManager::createShare starts from it when the user received
        // the item with no restriction.
        PermissionDefault = 31,
    };
    Q_DECLARE_FLAGS(Permissions, Permission)
    Q_FLAG(Permissions)

    Share(const AccountPtr &account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
        const QString &ownerDisplayName, const QString &path, ShareType shareType, bool isPasswordSet,
        Permissions permissions, const ShareePtr &shareWith);

    AccountPtr getAccount() const { return _account; }
    QString getId() const { return _id; }
    QString getUidOwner() const { return _uidOwner; }
    // Has no Q_PROPERTY, so unlike uidOwner it can be read from C++ only.
    QString getUidFileOwner() const { return _uidFileOwner; }
    QString getOwnerDisplayName() const { return _ownerDisplayName; }
    QString getPath() const { return _path; }
    ShareType getShareType() const { return _shareType; }
    bool isPasswordSet() const { return _isPasswordSet; }
    Permissions getPermissions() const { return _permissions; }
    ShareePtr getShareWith() const { return _shareWith; }

    // Decides in ShareManager::parseShares whether an entry that is not a link becomes a
    // UserGroupShare, which keeps a note and an expiry date, or a plain Share, which has room for
    // neither.
    static bool isUserGroupLikeShareType(ShareType type);
    /** An expiry date as the server writes it ("yyyy-MM-dd", maybe with a time of day); null when none or broken. */
    static QDate parseExpireDate(const QJsonValue &value);

public Q_SLOTS:
    void deleteShare();
    // The parameter type is written out in full because moc records type names as text, and the
    // text has to match the name the property uses.
    void setPermissions(TWC::Share::Permissions permissions);
    void setPassword(const QString &password);

Q_SIGNALS:
    void permissionsSet();
    void shareDeleted();
    void serverError(int code, const QString &message);
    void passwordSet();
    // Sits in the base class although the hideDownload property belongs to LinkShare; a NOTIFY may
    // name an inherited signal.
    void hideDownloadSet();
    // Password failures have a signal besides serverError, so a caller that sets passwords has to
    // connect to this one too.
    void passwordSetError(int statusCode, const QString &message);

protected Q_SLOTS:
    void slotOcsError(int statusCode, const QString &message);
    // The reply slots get the sent value along with the reply, since no member holds it while the
    // request is under way.
    void slotPasswordSet(const QJsonDocument &reply, const QVariant &value);
    void slotSetPasswordError(int statusCode, const QString &message);

private Q_SLOTS:
    void slotDeleted();
    void slotPermissionsSet(const QJsonDocument &reply, const QVariant &value);

protected:
    /** A job for this share's account whose errors reach slotOcsError. */
    OcsShareJob *createJob();
    /** The expiry date the server settled on, else the one that was sent. */
    static QDate confirmedExpireDate(const QJsonDocument &reply, const QVariant &sent);

    AccountPtr _account;
    QString _id;
    QString _uidOwner;
    QString _uidFileOwner;
    QString _ownerDisplayName;
    QString _path;
    // The type and the password flag have no default value; a constructor that skipped them would
    // leave them indeterminate.
    ShareType _shareType;
    bool _isPasswordSet;
    // LinkShare reads these bits directly for its upload and read answers, so those follow a
    // change of permissions without flags of their own.
    Permissions _permissions;
    ShareePtr _shareWith;
};

using SharePtr = QSharedPointer<Share>;

/** A public link. */
class LinkShare : public Share
{
    Q_OBJECT
    Q_PROPERTY(QString name READ getName WRITE setName NOTIFY nameSet)
    Q_PROPERTY(QString token READ getToken CONSTANT)
    Q_PROPERTY(QString note READ getNote WRITE setNote NOTIFY noteSet)
    Q_PROPERTY(QDate expireDate READ getExpireDate WRITE setExpireDate NOTIFY expireDateSet)
    Q_PROPERTY(QUrl link READ getLink CONSTANT)
    Q_PROPERTY(QString label READ getLabel WRITE setLabel NOTIFY labelSet)
    Q_PROPERTY(bool hideDownload READ getHideDownload WRITE setHideDownload NOTIFY hideDownloadSet)
    Q_PROPERTY(QUrl directDownloadLink READ getDirectDownloadLink CONSTANT)
    Q_PROPERTY(bool publicCanUpload READ getPublicCanUpload CONSTANT)
    Q_PROPERTY(bool publicCanReadDirectory READ getPublicCanReadDirectory CONSTANT)
public:
    // Takes neither a type nor a recipient, unlike the other two constructors, because the class
    // itself says that this is a link.
    LinkShare(const AccountPtr &account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
        const QString &ownerDisplayName, const QString &path, const QString &name, const QString &token,
        Permissions permissions, bool isPasswordSet, const QUrl &url, const QDate &expireDate, const QString &note,
        const QString &label, bool hideDownload);

    QString getName() const { return _name; }
    QString getToken() const { return _token; }
    QString getNote() const { return _note; }
    QDate getExpireDate() const { return _expireDate; }
    /** The public link, as the server gave it: a text to show or copy, opened only through guiutility. */
    QUrl getLink() const { return _url; }
    QUrl getDirectDownloadLink() const;
    QString getLabel() const { return _label; }
    bool getHideDownload() const { return _hideDownload; }
    // Tests the create bit alone: permissions of 4 allow uploads but no listing, 1 the reverse,
    // and 5 both.
    bool getPublicCanUpload() const { return _permissions.testFlag(PermissionCreate); }
    bool getPublicCanReadDirectory() const { return _permissions.testFlag(PermissionRead); }

public Q_SLOTS:
    void setName(const QString &name);
    void setNote(const QString &note);
    void setExpireDate(const QDate &expireDate);
    void setLabel(const QString &label);
    void setHideDownload(bool hideDownload);

Q_SIGNALS:
    void expireDateSet();
    void noteSet();
    void nameSet();
    void labelSet();

private Q_SLOTS:
    void slotNoteSet(const QJsonDocument &reply, const QVariant &value);
    void slotExpireDateSet(const QJsonDocument &reply, const QVariant &value);
    void slotNameSet(const QJsonDocument &reply, const QVariant &value);
    void slotLabelSet(const QJsonDocument &reply, const QVariant &value);
    void slotHideDownloadSet(const QJsonDocument &reply, const QVariant &value);

private:
    QString _name;
    QString _token;
    QString _note;
    // Null when the link has no expiry date or the server's text for it could not be read.
    QDate _expireDate;
    // Holds the reply's url when that is a string; otherwise ShareManager::fallbackLink has built
    // it from the account's address and the token.
    QUrl _url;
    QString _label;
    bool _hideDownload = false;
};

/** A share with a user, group, e-mail address, federated user or room. */
class UserGroupShare : public Share
{
    Q_OBJECT
    Q_PROPERTY(QString note READ getNote WRITE setNote NOTIFY noteSet)
    Q_PROPERTY(QDate expireDate READ getExpireDate WRITE setExpireDate NOTIFY expireDateSet)
public:
    // The type is a parameter because one class serves several kinds of recipient;
    // ShareManager::parseUserGroupShare passes on the one from the reply.
    UserGroupShare(const AccountPtr &account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
        const QString &ownerDisplayName, const QString &path, ShareType shareType, bool isPasswordSet,
        Permissions permissions, const ShareePtr &shareWith, const QDate &expireDate, const QString &note);

    QString getNote() const { return _note; }
    QDate getExpireDate() const { return _expireDate; }

public Q_SLOTS:
    void setNote(const QString &note);
    void setExpireDate(const QDate &date);

Q_SIGNALS:
    void noteSet();
    void noteSetError();
    void expireDateSet();

private Q_SLOTS:
    void slotNoteSet(const QJsonDocument &reply, const QVariant &value);
    void slotExpireDateSet(const QJsonDocument &reply, const QVariant &value);

private:
    QString _note;
    QDate _expireDate;
};

} // namespace TWC

// Makes an expression such as PermissionRead | PermissionUpdate a Permissions value; without it
// the result would be a plain int, which does not convert to the flags type.
Q_DECLARE_OPERATORS_FOR_FLAGS(TWC::Share::Permissions)
Q_DECLARE_METATYPE(TWC::SharePtr)
