#pragma once

#include "accountfwd.h"
#include "syncfileitem.h"
#include "syncresult.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QVariantMap>

class QMimeType;

namespace TWC {

// One action of an activity entry: a button or a menu item of the tray's list.
class ActivityLink {
    Q_GADGET
    Q_PROPERTY(QString imageSource MEMBER _imageSource)
    Q_PROPERTY(QString imageSourceHovered MEMBER _imageSourceHovered)
    Q_PROPERTY(QString label MEMBER _label)
    Q_PROPERTY(QString link MEMBER _link)
    Q_PROPERTY(QByteArray verb MEMBER _verb)
    Q_PROPERTY(bool primary MEMBER _primary)
    // The verb as text: QML sees a QByteArray as an array buffer.
    Q_PROPERTY(QString verbName READ verbName)
public:
    QString verbName() const { return QString::fromUtf8(_verb); }
    // With `fault`, a value of the wrong type or a label that is not percent-encoded UTF-8
    // is named there; the link read so far is returned all the same.
    static ActivityLink fromJson(const QJsonObject &json, QString *fault = nullptr);

    QString _imageSource;
    QString _imageSourceHovered;
    QString _label;
    QString _link;
    QByteArray _verb;
    bool _primary = false;
};

// A file preview of an activity: a server image, or the server's icon of the file's type.
class PreviewData {
    Q_GADGET
    Q_PROPERTY(QString source MEMBER _source)
    Q_PROPERTY(QString link MEMBER _link)
    Q_PROPERTY(QString mimeType MEMBER _mimeType)
    Q_PROPERTY(int fileId MEMBER _fileId)
    Q_PROPERTY(QString view MEMBER _view)
    Q_PROPERTY(bool isMimeTypeIcon MEMBER _isMimeTypeIcon)
    Q_PROPERTY(QString filename MEMBER _filename)
public:
    QString _source;
    QString _link;
    QString _mimeType;
    int _fileId = 0;
    QString _view;
    bool _isMimeTypeIcon = false;
    QString _filename;
};

// The chat data of a chat or call notification.
class ParloNotificationData {
    Q_GADGET
    Q_PROPERTY(QString conversationToken MEMBER conversationToken)
    Q_PROPERTY(QString messageId MEMBER messageId)
    Q_PROPERTY(QString messageSent MEMBER messageSent)
    Q_PROPERTY(QString userAvatar MEMBER userAvatar)
public:
    QString conversationToken;
    QString messageId;
    QString messageSent;
    QString userAvatar;

    bool operator==(const ParloNotificationData &other) const
    {
        return conversationToken == other.conversationToken && messageId == other.messageId
            && messageSent == other.messageSent && userAvatar == other.userAvatar;
    }
    bool operator!=(const ParloNotificationData &other) const { return !(*this == other); }
};

// One entry of the tray's activity list; two entries are the same when type, id and account agree.
class Activity {
    Q_GADGET
    Q_PROPERTY(Type type MEMBER _type)
    Q_PROPERTY(TWC::ParloNotificationData parloNotificationData MEMBER parloNotificationData)
    Q_PROPERTY(QVariantMap subjectRichParameters MEMBER subjectRichParameters)
public:
    enum Type {
        DummyFetchingActivityType,
        OpenSettingsNotificationType,
        NotificationType,
        SyncResultType,
        SyncFileItemType,
        ActivityType,
        DummyMoreActivitiesAvailableType,
    };
    Q_ENUM(Type)

    // A placeholder's value in a rich subject.
    struct RichSubjectParameter {
        QString type;
        QString id;
        QString name;
        QString path;
        QUrl link;
    };

    // Reads one object of the server's activity list. With `fault`, the first value of the
    // wrong type, a string or list beyond what a server sends, or a time that does not parse
    // is named there, and the entry must not be used.
    static Activity fromJson(const QJsonObject &json, const AccountPtr &account, QString *fault = nullptr);

    Type _type = ActivityType;
    qint64 _id = 0;
    QString _eventType;
    int _objectId = 0;
    ParloNotificationData parloNotificationData;
    QString _objectType;
    QString _objectName;
    QString _subject;
    QString _subjectTemplate;
    QVariantMap subjectRichParameters;
    QString _subjectText;
    QString _messageText;
    QString _folderAlias;
    QString _filePath;
    QString _renamedFilePath;
    bool _hasSeveralObjects = false;
    QUrl _linkUrl;
    QDateTime _timestamp;
    qint64 _expiresAtMs = -1;
    QString _accountName;
    QString _iconSource;
    bool _isCurrentUserFileActivity = false;
    QList<PreviewData> _previewList;
    SyncFileItem::Status _itemStatus = SyncFileItem::NoStatus;
    SyncResult::Status _runStatus = SyncResult::Undefined;
    QList<ActivityLink> _actionLinks;
    bool _mayRaiseCallDialog = true;

    bool operator==(const Activity &other) const
    {
        return _type == other._type && _id == other._id && _accountName == other._accountName;
    }
    bool operator!=(const Activity &other) const { return !(*this == other); }
};

using ActivityList = QList<Activity>;

// A link of the activity API made absolute on the account's server. Only http and https
// come out; any other scheme gives an empty URL.
QUrl resolveActivityUrl(const QUrl &accountUrl, const QString &link);

// The server path of the file-type icon for a MIME type.
QString iconPathForMimeType(const QMimeType &mimeType);

} // namespace TWC

Q_DECLARE_METATYPE(TWC::ActivityLink)
Q_DECLARE_METATYPE(TWC::PreviewData)
Q_DECLARE_METATYPE(TWC::ParloNotificationData)
Q_DECLARE_METATYPE(TWC::Activity)
Q_DECLARE_METATYPE(TWC::Activity::RichSubjectParameter)
Q_DECLARE_METATYPE(TWC::ActivityList)
