#pragma once

#include <QObject>
#include <QUrl>

namespace TWC {

// Opens a file of a sync folder for editing from a "qm://open" link.
class EditLocallyManager : public QObject {
    Q_OBJECT
public:
    static EditLocallyManager *instance();

    void handleRequest(const QUrl &url);

private:
    using QObject::QObject;
};

} // namespace TWC
