#pragma once

#include <QApplication>
#include <QLoggingCategory>
#include <QString>

namespace SharedTools {

Q_DECLARE_LOGGING_CATEGORY(lcSingleApplication)

class QtLocalPeer;

// An application of which one instance runs per user: the running instances
// are listed in a segment of 1024 bytes, each listens on a local server of its
// own, and a later start finds the first live one and can send it messages.
// The segment is a file in the user's private runtime folder, read and
// written only under the list's lock; like a shared-memory segment it
// outlives a crashed instance.
class QtSingleApplication : public QApplication {
    Q_OBJECT
public:
    // The segment's size: 127 process ids and the terminating 0.
    static constexpr int instancesSize = 1024;

    QtSingleApplication(const QString &id, int &argc, char **argv);
    ~QtSingleApplication() override;

    // -1: the first running instance found at construction.
    bool isInstanceRunning(qint64 pid = -1);
    QString applicationId() const { return _appId; }
    QString instanceListLockPath() const;
    // The segment with the process ids of the running instances, ended by 0.
    static QString instancesPath(const QString &appId);

public slots:
    bool sendMessage(const QString &message, int timeout = 5000, qint64 pid = -1);

signals:
    void messageReceived(const QString &message, QObject *socket);

private:
    QList<qint64> readInstances() const;
    void writeInstances(const QList<qint64> &pids);

    QString _appId;
    qint64 _firstPeer = -1;
    QString _instancesPath; // empty when there is no segment

    QtLocalPeer *_pidPeer = nullptr;
};

} // namespace SharedTools
