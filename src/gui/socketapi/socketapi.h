#pragma once

#include <QObject>
#include <QString>

namespace TWC {

// The file manager integration: reports the menu commands it receives.
class SocketApi : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    // Forgets the folder of this alias; its clients are told once the integration speaks.
    void slotUnregisterPath(const QString &alias) { Q_UNUSED(alias) }

signals:
    void shareCommandReceived(const QString &localPath);
    void fileActivityCommandReceived(const QString &localPath);
};

} // namespace TWC
