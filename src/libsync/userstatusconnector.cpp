/*
 * Holds the out-of-line parts of the status value type and of the abstract connector; the one
 * piece of logic here picks a state's icon from the current theme.
 */
#include "userstatusconnector.h"

#include "theme.h"

namespace TWC {

UserStatus::UserStatus() = default;

UserStatus::UserStatus(const QString &id, const QString &message, const QString &icon, OnlineStatus state,
    bool messagePredefined, const Optional<ClearAt> &clearAt)
    : _id(id)
    , _message(message)
    , _icon(icon)
    , _state(state)
    , _messagePredefined(messagePredefined)
    , _clearAt(clearAt)
{
}

QUrl UserStatus::stateIcon() const
{
    switch (_state) {
    case OnlineStatus::Away:
        return Theme::instance()->statusAwayImageSource();
    case OnlineStatus::DoNotDisturb:
        return Theme::instance()->statusDoNotDisturbImageSource();
    case OnlineStatus::Invisible:
    case OnlineStatus::Offline:
        return Theme::instance()->statusInvisibleImageSource();
    case OnlineStatus::Online:
        // Online shares the return below the switch, so a value outside the enumerators also gets
        // the online icon.
        break;
    }
    return Theme::instance()->statusOnlineImageSource();
}

UserStatusConnector::UserStatusConnector(QObject *parent)
    : QObject(parent)
{
}

UserStatusConnector::~UserStatusConnector() = default;

} // namespace TWC
