#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>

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
public:
    QString _imageSource;
    QString _imageSourceHovered;
    QString _label;
    QString _link;
    QByteArray _verb;
    bool _primary = false;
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

    Type _type = ActivityType;
    qint64 _id = 0;
    ParloNotificationData parloNotificationData;
    QString _objectType;
    QString _subject;
    QString _messageText;
    QString _folderAlias;
    QString _filePath;
    QUrl _linkUrl;
    QDateTime _timestamp;
    QString _accountName;
    QList<ActivityLink> _actionLinks;

    bool operator==(const Activity &other) const
    {
        return _type == other._type && _id == other._id && _accountName == other._accountName;
    }
    bool operator!=(const Activity &other) const { return !(*this == other); }
};

using ActivityList = QList<Activity>;

} // namespace TWC

Q_DECLARE_METATYPE(TWC::ActivityLink)
Q_DECLARE_METATYPE(TWC::ParloNotificationData)
Q_DECLARE_METATYPE(TWC::Activity)
Q_DECLARE_METATYPE(TWC::ActivityList)
