#pragma once

#include "qtlockedfile.h"

#include <QLoggingCategory>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace SharedTools {

Q_DECLARE_LOGGING_CATEGORY(lcLocalPeer)

// The message channel of one instance: a local server under a name derived
// from an id, claimed by whoever holds the name's lock file. A message is one
// frame, a 32-bit big-endian length and that many bytes of UTF-8, answered
// with "ack".
class QtLocalPeer : public QObject {
    Q_OBJECT
public:
    // Longest message taken; a forwarded command line is far shorter, and a
    // larger announcement is refused like a broken message.
    static constexpr quint32 maxMessageSize = 16 * 1024;
    // How many connections may be between their first byte and their last.
    static constexpr int maxIncomingConnections = 8;
    // The pause of a sender between two attempts.
    static constexpr int retryPauseMs = 200;

    explicit QtLocalPeer(QObject *parent = nullptr, const QString &appId = QString());

    // True when another process holds this name; otherwise takes the name and
    // listens under it.
    bool isClient();
    // Sends one message to the holder of the name and waits for its "ack";
    // tries again within `timeout` ms while the holder turns it away.
    bool deliverMessage(const QString &message, int timeout);

    QString applicationId() const { return _id; }
    // The path of the local server.
    QString socketPath() const { return _socketPath; }
    // "qtsingleapplication-" + the CRC-16 (ISO 3309) of `id` + the user suffix.
    static QString socketNameForId(const QString &id);

    // How long the receiver waits for a whole message from the connection on.
    void setReceiveTimeout(int milliseconds) { _receiveTimeoutMs = milliseconds; }

signals:
    void messageReceived(const QString &message, QObject *socket);

private slots:
    void receiveConnection();

private:
    void readMessage(QLocalSocket *socket);

    QString _id;
    QString _socketPath;
    QLocalServer *_server;
    QtLockedFile _lockFile;
    int _incoming = 0;
    int _receiveTimeoutMs = 2000;
};

} // namespace SharedTools
