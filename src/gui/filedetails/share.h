#pragma once

#include <QObject>
#include <QSharedPointer>

namespace TWC {

// One share of a file on the server; comes with sharing.
class Share : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};

using SharePtr = QSharedPointer<Share>;

} // namespace TWC

Q_DECLARE_METATYPE(TWC::SharePtr)
