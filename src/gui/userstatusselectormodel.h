#pragma once

#include <QObject>

namespace TWC {

// The user status page's choices; the page only closes until the status selector comes.
class UserStatusSelectorModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};

} // namespace TWC
