#pragma once

#include <QObject>

namespace TWC {

// One local file's details for the file-details window; comes with sharing.
class FileDetails : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};

} // namespace TWC
