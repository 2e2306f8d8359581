#pragma once

#include "syncresult.h"

#include <QObject>
#include <QString>

namespace TWC {

// One sync folder: a local folder, its server folder and its sync runs.
class Folder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The local path, cleaned and without a trailing "/".
    QString cleanPath() const { return _cleanPath; }
    // Marks a placeholder (a path relative to the folder) for download and schedules a sync.
    void implicitlyHydrateFile(const QString &relativePath);

signals:
    void syncFinished(const TWC::SyncResult &result);

private:
    QString _cleanPath;
};

} // namespace TWC
