#pragma once

#include "syncfilestatus.h"

#include <QObject>
#include <QSet>
#include <QString>

namespace TWC {

class Folder;

// The file manager integration: reports the menu commands it receives; the
// folder registry tells it which folders to serve.
class SocketApi : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    void slotRegisterPath(const QString &alias) { _registered.insert(alias); }
    void slotUnregisterPath(const QString &alias) { _registered.remove(alias); }
    void slotUpdateFolderView(TWC::Folder *) { }
    void broadcastStatusPushMessage(const QString &, TWC::SyncFileStatus) { }

public:
    bool isRegistered(const QString &alias) const { return _registered.contains(alias); }

signals:
    void shareCommandReceived(const QString &localPath);
    void fileActivityCommandReceived(const QString &localPath);

private:
    QSet<QString> _registered;
};

} // namespace TWC
