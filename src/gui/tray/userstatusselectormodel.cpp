/*
 * Edits a presence status locally and exchanges it with the server through a connector taken from
 * UserModel. Choosing a user index hooks up that user's connector and asks for the current and the
 * predefined statuses, whose answers fill the model by signal. Message, emoji and clear time
 * change the local copy until setUserStatus sends it, whereas an online state is sent at once.
 * Success ends in the finished signal, failure in an error text. The remaining methods turn clear
 * times into translated wording.
 */
#include "tray/userstatusselectormodel.h"

#include "theme.h"
#include "tray/usermodel.h"

#include <QLoggingCategory>
#include <QMetaEnum>

#include <cmath>

namespace TWC {

// Info is the lowest level shown by default, so the debug line in setUserIndex appears only when
// logging rules turn it on.
Q_LOGGING_CATEGORY(lcUserStatusDialogModel, "quillmere.gui.userstatusdialogmodel", QtInfoMsg)

UserStatusSelectorModel::UserStatusSelectorModel(QObject *parent)
    : UserStatusSelectorModel(std::make_unique<DateTimeProvider>(), parent)
{
}

UserStatusSelectorModel::UserStatusSelectorModel(std::unique_ptr<DateTimeProvider> clock, QObject *parent)
    : QObject(parent)
    , _dateTimeProvider(std::move(clock))
{
}

UserStatusSelectorModel::~UserStatusSelectorModel() = default;

// Switches the model to another user's connector. There is no early return for the same index, so
// setting it again reloads both statuses.
void UserStatusSelectorModel::setUserIndex(int index)
{
    if (index < 0) {
        qCWarning(lcUserStatusDialogModel) << "Invalid user index: " << index;
        return;
    }
    // Cuts the lambda below as well, since it is connected with this object as its context. The
    // connector is shared and may live on; without this its signals would keep arriving, and
    // choosing the same user again would handle each one twice.
    if (_userStatusConnector)
        _userStatusConnector->disconnect(this);
    _userStatusConnector.reset();
    _userIndex = index;
    // Listeners run while the connector is still empty, so a send made from here does nothing.
    emit userIndexChanged();
    qCDebug(lcUserStatusDialogModel) << "Loading user status connector for user with index: " << index;

    _userStatusConnector = UserModel::instance()->userStatusConnector(index);
    // The index stays set even though no connector was found; sending and clearing then return
    // early.
    if (!_userStatusConnector) {
        qCWarning(lcUserStatusDialogModel) << "No user status connector set";
        return;
    }
    UserStatusConnector *connector = _userStatusConnector.get();
    connect(connector, &UserStatusConnector::userStatusFetched, this, &UserStatusSelectorModel::onUserStatusFetched);
    connect(connector, &UserStatusConnector::predefinedStatusesFetched, this, [this](const QList<UserStatus> &statuses) {
        _predefinedStatuses = statuses;
        emit predefinedStatusesChanged();
    });
    connect(connector, &UserStatusConnector::error, this, &UserStatusSelectorModel::onError);
    connect(connector, &UserStatusConnector::userStatusSet, this, &UserStatusSelectorModel::finished);
    connect(connector, &UserStatusConnector::messageCleared, this, &UserStatusSelectorModel::finished);
    // The requests come after the connections, so an answer that arrives immediately is not
    // missed.
    connector->fetchUserStatus();
    connector->fetchPredefinedStatuses();
}

void UserStatusSelectorModel::onUserStatusFetched(const UserStatus &status)
{
    _userStatus.setState(status.state());
    _userStatus.setMessage(status.message());
    _userStatus.setMessagePredefined(status.messagePredefined());
    _userStatus.setId(status.id());
    _userStatus.setClearAt(status.clearAt());
    _userStatus.setIcon(status.icon());
    emit userStatusChanged();
    emit clearAtDisplayStringChanged();
}

void UserStatusSelectorModel::setOnlineStatus(UserStatus::OnlineStatus status)
{
    // Besides the missing connector, an unchanged state stops here, which spares the server a
    // request and listeners a signal.
    if (!_userStatusConnector || status == _userStatus.state())
        return;
    _userStatus.setState(status);
    _userStatusConnector->setUserStatus(_userStatus);
    emit userStatusChanged();
}

void UserStatusSelectorModel::setUserStatusMessage(const QString &message)
{
    _userStatus.setMessage(message);
    // Typing over a predefined message makes it a custom one; changing the emoji does the same.
    _userStatus.setMessagePredefined(false);
    emit userStatusChanged();
}

void UserStatusSelectorModel::setUserStatusEmoji(const QString &emoji)
{
    _userStatus.setIcon(emoji);
    _userStatus.setMessagePredefined(false);
    emit userStatusChanged();
}

// Takes over message, emoji, id and clear time from the chosen entry but leaves the online state
// alone.
void UserStatusSelectorModel::setPredefinedStatus(const UserStatus &status)
{
    _userStatus.setMessagePredefined(true);
    _userStatus.setId(status.id());
    _userStatus.setMessage(status.message());
    _userStatus.setIcon(status.icon());
    _userStatus.setClearAt(status.clearAt());
    emit userStatusChanged();
    emit clearAtDisplayStringChanged();
}

// Stores the choice in the local status only; it reaches the server with the next send.
void UserStatusSelectorModel::setClearAt(ClearStageType clearStageType)
{
    ClearAt clearAt;
    switch (clearStageType) {
    case ClearStageType::HalfHour:
    case ClearStageType::OneHour:
    case ClearStageType::FourHour:
        clearAt._kind = ClearAtKind::AfterSeconds;
        // Seconds for 30 minutes, 1 hour and 4 hours. durationText shows them as the same amounts:
        // 1800 becomes 30 minutes, 3600 becomes 1 hour.
        clearAt._seconds = clearStageType == ClearStageType::HalfHour ? 1800
            : clearStageType == ClearStageType::OneHour               ? 3600
                                                                      : 14400;
        _userStatus.setClearAt(clearAt);
        break;
    case ClearStageType::Today:
    case ClearStageType::Week:
        clearAt._kind = ClearAtKind::EndOfPeriod;
        // clearAtText reads this word back: "day" shows as Today, other words as This week.
        clearAt._endWord = clearStageType == ClearStageType::Today ? QStringLiteral("day") : QStringLiteral("week");
        _userStatus.setClearAt(clearAt);
        break;
    default:
        _userStatus.setClearAt({});
        break;
    }
    emit clearAtDisplayStringChanged();
}

void UserStatusSelectorModel::setError(const QString &message)
{
    _errorMessage = message;
    emit errorMessageChanged();
}

void UserStatusSelectorModel::setUserStatus()
{
    if (!_userStatusConnector)
        return;
    // Drops an earlier error before sending, so a text that shows up afterwards belongs to this
    // attempt. clearUserStatus does the same.
    setError({});
    _userStatusConnector->setUserStatus(_userStatus);
}

void UserStatusSelectorModel::clearUserStatus()
{
    if (!_userStatusConnector)
        return;
    setError({});
    _userStatusConnector->clearMessage();
}

// Turns a connector error into a text for the page. finished is not emitted here, so a failed send
// does not count as done.
void UserStatusSelectorModel::onError(UserStatusConnector::Error error)
{
    qCWarning(lcUserStatusDialogModel) << "Error:" << QMetaEnum::fromType<UserStatusConnector::Error>().valueToKey(int(error));
    switch (error) {
    case UserStatusConnector::Error::CouldNotFetchUserStatus:
        setError(tr("Could not fetch status. Make sure you are connected to the server."));
        break;
    case UserStatusConnector::Error::UserStatusNotSupported:
        setError(tr("Status feature is not supported. You will not be able to set your status."));
        break;
    case UserStatusConnector::Error::EmojisNotSupported:
        setError(tr("Emojis are not supported. Some status functionality may not work."));
        break;
    case UserStatusConnector::Error::CouldNotSetUserStatus:
        setError(tr("Could not set status. Make sure you are connected to the server."));
        break;
    case UserStatusConnector::Error::CouldNotClearMessage:
        setError(tr("Could not clear status message. Make sure you are connected to the server."));
        break;
    // Values without a case of their own get the text about predefined statuses.
    default:
        setError(tr("Could not fetch predefined statuses. Make sure you are connected to the server."));
        break;
    }
}

QVariantList UserStatusSelectorModel::clearStageTypes() const
{
    const auto stage = [](const QString &text, ClearStageType type) {
        // The enum travels as an int that can be passed back to setClearAt.
        return QVariantMap { { QStringLiteral("display"), text }, { QStringLiteral("clearStageType"), int(type) } };
    };
    return {
        stage(tr("Don't clear"), ClearStageType::DontClear),
        stage(tr("30 minutes"), ClearStageType::HalfHour),
        stage(tr("1 hour"), ClearStageType::OneHour),
        stage(tr("4 hours"), ClearStageType::FourHour),
        stage(tr("Today"), ClearStageType::Today),
        stage(tr("This week"), ClearStageType::Week),
    };
}

// Rounds up to whole units: 61 seconds give 2 minutes, 3601 give 2 hours and 90000 give 2 days.
// Just under a limit the smaller unit stays, so 3599 reads as 60 minutes. Zero and negative
// values, such as a time already past, read as less than a minute.
QString UserStatusSelectorModel::durationText(qint64 seconds) const
{
    const auto up = [seconds](qint64 unit) { return int((seconds + unit - 1) / unit); };
    if (seconds < 60)
        return tr("Less than a minute");
    if (seconds < 3600)
        return tr("%n minute(s)", nullptr, up(60));
    if (seconds < 86400)
        return tr("%n hour(s)", nullptr, up(3600));
    return tr("%n day(s)", nullptr, up(86400));
}

QString UserStatusSelectorModel::clearAtText(const Optional<ClearAt> &clearAt) const
{
    if (!clearAt)
        return tr("Don't clear");
    switch (clearAt->_kind) {
    case ClearAtKind::AfterSeconds:
        // A length, not a point in time, so the text does not count down.
        return durationText(clearAt->_seconds);
    case ClearAtKind::EndOfPeriod:
        return clearAt->_endWord == QLatin1String("day") ? tr("Today") : tr("This week");
    case ClearAtKind::AtTime:
        // A fixed time is given in seconds since the epoch and shown as what is left by the clock:
        // 5400 seconds ahead reads as 2 hours.
        return durationText(qint64(clearAt->_atTime) - _dateTimeProvider->currentDateTime().toSecsSinceEpoch());
    }
    return tr("Don't clear");
}

QString UserStatusSelectorModel::clearAtReadable(const UserStatus &status) const
{
    // For a status handed in by the caller, such as a predefined one, while clearAtDisplayString
    // speaks for the edited status.
    return clearAtText(status.clearAt());
}

QString UserStatusSelectorModel::clearAtDisplayString() const
{
    return clearAtText(_userStatus.clearAt());
}

QUrl UserStatusSelectorModel::onlineIcon() const
{
    return Theme::instance()->statusOnlineImageSource();
}

QUrl UserStatusSelectorModel::awayIcon() const
{
    return Theme::instance()->statusAwayImageSource();
}

QUrl UserStatusSelectorModel::dndIcon() const
{
    return Theme::instance()->statusDoNotDisturbImageSource();
}

QUrl UserStatusSelectorModel::invisibleIcon() const
{
    return Theme::instance()->statusInvisibleImageSource();
}

} // namespace TWC
