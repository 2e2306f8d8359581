#pragma once

#include <QObject>
#include <QSharedPointer>

namespace TWC {

// Someone a file can be shared with; comes with sharing.
class Sharee : public QObject {
    Q_OBJECT
public:
    enum Type {
        Invalid = -1,
        User = 0,
        Group = 1,
        Email = 4,
        Federated = 6,
        Circle = 7,
        Room = 10,
        LookupServerSearch = 999,
        LookupServerSearchResults = 1000,
    };
    Q_ENUM(Type)

    using QObject::QObject;
};

using ShareePtr = QSharedPointer<Sharee>;

} // namespace TWC

Q_DECLARE_METATYPE(TWC::ShareePtr)
