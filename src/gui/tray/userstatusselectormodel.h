/*
 * Declares the object the status page binds to, which holds one editable status and the connector
 * that carries it to and from the server. Reads come from the local copy, so the page shows edits
 * before they are sent. Setting userIndex comes first, because without a connector setUserStatus,
 * clearUserStatus and setOnlineStatus do nothing. Message, emoji and online state share one change
 * signal, while the clear time has its own.
 */
#pragma once

#include "datetimeprovider.h"
#include "userstatusconnector.h"

#include <QObject>
#include <QUrl>
#include <QVariantList>

#include <memory>

namespace TWC {

// One account's presence as the status page edits it: the online state (sent at once), the
// message with its emoji, typed or predefined, and when it clears; sent on Apply or Clear.
class UserStatusSelectorModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int userIndex READ userIndex WRITE setUserIndex NOTIFY userIndexChanged)
    Q_PROPERTY(QString userStatusMessage READ userStatusMessage WRITE setUserStatusMessage NOTIFY userStatusChanged)
    Q_PROPERTY(QString userStatusEmoji READ userStatusEmoji WRITE setUserStatusEmoji NOTIFY userStatusChanged)
    Q_PROPERTY(TWC::UserStatus::OnlineStatus onlineStatus READ onlineStatus WRITE setOnlineStatus NOTIFY userStatusChanged)
    Q_PROPERTY(QList<TWC::UserStatus> predefinedStatuses READ predefinedStatuses NOTIFY predefinedStatusesChanged)
    Q_PROPERTY(QVariantList clearStageTypes READ clearStageTypes CONSTANT)
    Q_PROPERTY(QString clearAtDisplayString READ clearAtDisplayString NOTIFY clearAtDisplayStringChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QUrl onlineIcon READ onlineIcon CONSTANT)
    Q_PROPERTY(QUrl awayIcon READ awayIcon CONSTANT)
    Q_PROPERTY(QUrl dndIcon READ dndIcon CONSTANT)
    Q_PROPERTY(QUrl invisibleIcon READ invisibleIcon CONSTANT)
public:
    // These numbers go to the page in clearStageTypes and come back through setClearAt, so a new
    // value needs an entry in the first and a case in the second; without a case it means no
    // clearing.
    enum class ClearStageType {
        DontClear = 0,
        HalfHour = 1,
        OneHour = 2,
        FourHour = 3,
        Today = 4,
        Week = 5,
    };
    // Registers the enum with the meta-object system, so QML can use its values.
    Q_ENUM(ClearStageType)

    explicit UserStatusSelectorModel(QObject *parent = nullptr);
    // `clock` (owned) in place of the system's, for tests.
    UserStatusSelectorModel(std::unique_ptr<DateTimeProvider> clock, QObject *parent = nullptr);
    ~UserStatusSelectorModel() override;

    int userIndex() const { return _userIndex; }
    QString userStatusMessage() const { return _userStatus.message(); }
    void setUserStatusMessage(const QString &message);
    QString userStatusEmoji() const { return _userStatus.icon(); }
    void setUserStatusEmoji(const QString &emoji);
    UserStatus::OnlineStatus onlineStatus() const { return _userStatus.state(); }
    void setOnlineStatus(UserStatus::OnlineStatus status);
    QList<UserStatus> predefinedStatuses() const { return _predefinedStatuses; }
    QVariantList clearStageTypes() const;
    QString clearAtDisplayString() const;
    QString errorMessage() const { return _errorMessage; }
    QUrl onlineIcon() const;
    QUrl awayIcon() const;
    QUrl dndIcon() const;
    QUrl invisibleIcon() const;

    // The edited status as it stands, for tests.
    UserStatus userStatus() const { return _userStatus; }

    Q_INVOKABLE QString clearAtReadable(const TWC::UserStatus &status) const;

signals:
    void userIndexChanged();
    void errorMessageChanged();
    void userStatusChanged();
    void clearAtDisplayStringChanged();
    void predefinedStatusesChanged();
    // Relayed from the connector when a status was set or a message cleared, not when a request is
    // merely sent.
    void finished();

public slots:
    void setUserIndex(int index);
    void setUserStatus();
    void clearUserStatus();
    void setClearAt(TWC::UserStatusSelectorModel::ClearStageType clearStageType);
    void setPredefinedStatus(const TWC::UserStatus &status);

private:
    void onUserStatusFetched(const UserStatus &status);
    void onError(UserStatusConnector::Error error);
    void setError(const QString &message);
    QString clearAtText(const Optional<ClearAt> &clearAt) const;
    QString durationText(qint64 seconds) const;

    // Stays -1 until a user is chosen; negative values are refused afterwards.
    int _userIndex = -1;
    // Shared with its provider, so it can outlive this model's use of it and has to be
    // disconnected on a switch. Empty when no user is chosen or the index is unknown.
    std::shared_ptr<UserStatusConnector> _userStatusConnector;
    QList<UserStatus> _predefinedStatuses;
    // The working copy: a fetch overwrites it, edits change it, and sending passes it on whole.
    UserStatus _userStatus;
    // Read when a clear time is a fixed moment; a replaced clock makes that text predictable.
    std::unique_ptr<DateTimeProvider> _dateTimeProvider;
    // Empty means no error to show.
    QString _errorMessage;
};

} // namespace TWC
