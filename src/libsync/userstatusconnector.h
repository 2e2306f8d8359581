/*
 * Defines the value types for a user's status and the abstract service that fetches, sets and
 * clears it. The requests return nothing: statuses, confirmations and errors are delivered by
 * signals, so a caller connects before it asks. A status can also carry a rule for when its
 * message clears.
 */
#pragma once

#include "veldorasynclib.h"

#include "result.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>

namespace TWC {

// Selects which one of the value fields in ClearAt counts; the other two are then without meaning.
enum class ClearAtKind : qint32 {
    AfterSeconds = 0,
    EndOfPeriod = 1,
    AtTime = 2,
};

/** When a status message clears itself. */
struct ClearAt
{
    ClearAtKind _kind = ClearAtKind::AfterSeconds;
    quint64 _atTime = 0; // AtTime: seconds since the epoch
    qint32 _seconds = 0; // AfterSeconds: seconds from now
    QString _endWord; // EndOfPeriod: "day" or "week"
};

/** A user's online status and status message. */
class VELDORASYNC_EXPORT UserStatus
{
    // A gadget has properties but no change signals, so a reader through the meta-object system
    // must fetch values again. The predefined flag and the clear time are not properties and are
    // reached from C++ alone.
    Q_GADGET
    Q_PROPERTY(QString id MEMBER _id)
    Q_PROPERTY(QString message MEMBER _message)
    Q_PROPERTY(QString icon MEMBER _icon)
    Q_PROPERTY(OnlineStatus state MEMBER _state)

public:
    enum class OnlineStatus : quint8 {
        Online = 0,
        DoNotDisturb = 1,
        Away = 2,
        Offline = 3,
        Invisible = 4,
    };
    Q_ENUM(OnlineStatus)

    UserStatus();
    UserStatus(const QString &id, const QString &message, const QString &icon, OnlineStatus state, bool messagePredefined,
        const Optional<ClearAt> &clearAt = {});

    QString id() const { return _id; }
    QString message() const { return _message; }
    QString icon() const { return _icon; }
    OnlineStatus state() const { return _state; }
    bool messagePredefined() const { return _messagePredefined; }
    Optional<ClearAt> clearAt() const { return _clearAt; }

    void setId(const QString &id) { _id = id; }
    void setMessage(const QString &message) { _message = message; }
    void setIcon(const QString &icon) { _icon = icon; }
    void setState(OnlineStatus state) { _state = state; }
    void setMessagePredefined(bool value) { _messagePredefined = value; }
    void setClearAt(const Optional<ClearAt> &clearAt) { _clearAt = clearAt; }

    QUrl stateIcon() const;

private:
    QString _id;
    QString _message;
    QString _icon;
    OnlineStatus _state = OnlineStatus::Online;
    bool _messagePredefined = false;
    Optional<ClearAt> _clearAt;
};

/** The service the tray works against to show and change the user's status. */
class VELDORASYNC_EXPORT UserStatusConnector : public QObject
{
    Q_OBJECT
public:
    enum class Error {
        CouldNotFetchUserStatus,
        CouldNotFetchPredefinedUserStatuses,
        UserStatusNotSupported,
        EmojisNotSupported,
        CouldNotSetUserStatus,
        CouldNotClearMessage,
    };
    Q_ENUM(Error)

    explicit UserStatusConnector(QObject *parent = nullptr);
    ~UserStatusConnector() override;

    virtual void fetchUserStatus() = 0;
    virtual void fetchPredefinedStatuses() = 0;
    virtual void setUserStatus(const UserStatus &userStatus) = 0;
    virtual void clearMessage() = 0;
    // Returned by value: changing the result leaves the connector's status alone until it is
    // handed to setUserStatus().
    virtual UserStatus userStatus() const = 0;

Q_SIGNALS:
    // The parameter types are written with their namespace because string-based connections
    // compare type names as text.
    void userStatusFetched(const TWC::UserStatus &userStatus);
    void predefinedStatusesFetched(const QList<TWC::UserStatus> &statuses);
    void userStatusSet();
    void serverUserStatusChanged();
    void messageCleared();
    void error(TWC::UserStatusConnector::Error error);
};

} // namespace TWC

// Lets QVariant carry a status. It must stand outside the namespace and needs the public default
// constructor.
Q_DECLARE_METATYPE(TWC::UserStatus)
