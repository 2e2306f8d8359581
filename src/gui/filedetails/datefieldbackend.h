#pragma once

#include <QObject>

namespace TWC::Quick {

// The date field of the share settings; comes with sharing.
class DateFieldBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};

} // namespace TWC::Quick
