#pragma once

#include <QObject>
#include <QString>

namespace TWC {

// The file manager integration: reports the menu commands it receives.
class SocketApi : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void shareCommandReceived(const QString &localPath);
    void fileActivityCommandReceived(const QString &localPath);
};

} // namespace TWC
