#pragma once

#include <QObject>

namespace TWC {

// The emoji picker's catalogue; empty until the emoji subsystem fills it.
class EmojiModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};

} // namespace TWC
