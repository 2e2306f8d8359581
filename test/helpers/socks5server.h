#pragma once

// A SOCKS5 proxy on loopback (CONNECT only), without a login or with a user name and password,
// served through the test's own event loop. It connects only to loopback addresses, so nothing
// sent through it leaves the machine. Header-only: the test links Qt Network.

#include <QByteArray>
#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <memory>
#include <utility>

namespace TWC {

class Socks5Server {
public:
    Socks5Server() = default;
    Socks5Server(const Socks5Server &) = delete;
    Socks5Server &operator=(const Socks5Server &) = delete;

    /** With a user, only clients that log in with it and `password` get through. */
    bool start(const QByteArray &user = {}, const QByteArray &password = {})
    {
        _user = user;
        _password = password;
        _server = std::make_unique<QTcpServer>();
        QObject::connect(_server.get(), &QTcpServer::newConnection, _server.get(), [this] {
            while (QTcpSocket *client = _server->nextPendingConnection())
                serve(client);
        });
        return _server->listen(QHostAddress::LocalHost);
    }

    quint16 port() const { return _server ? _server->serverPort() : 0; }

    /** "host:port" of each tunnel opened, as the client named the target. */
    QList<QByteArray> connections() const { return _connections; }
    /** Clients turned away: no acceptable method, a wrong login, another command, a target off loopback. */
    int refused() const { return _refused; }

private:
    enum class Stage { Greeting, Login, Request, Connecting, Relaying };

    struct Session {
        // As the base: the disconnected signal also comes from within the socket's own destructor.
        QPointer<QAbstractSocket> client;
        QPointer<QAbstractSocket> target;
        QByteArray buffer;
        Stage stage = Stage::Greeting;
    };

    void serve(QTcpSocket *client)
    {
        auto session = std::make_shared<Session>();
        session->client = client;
        QObject::connect(client, &QTcpSocket::readyRead, client, [this, session] { readClient(*session); });
        QObject::connect(client, &QTcpSocket::disconnected, client, [session] {
            if (session->target)
                session->target->disconnectFromHost();
            session->client->deleteLater();
        });
    }

    void refuse(Session &session, const QByteArray &answer)
    {
        ++_refused;
        session.client->write(answer);
        session.client->disconnectFromHost();
    }

    void readClient(Session &session)
    {
        session.buffer += session.client->readAll();
        for (;;) {
            const QByteArray &b = session.buffer;
            switch (session.stage) {
            case Stage::Greeting: {
                if (b.size() < 2 || b.size() < 2 + quint8(b[1]))
                    return;
                const QByteArray methods = b.mid(2, quint8(b[1]));
                const char wanted = _user.isEmpty() ? '\x00' : '\x02';
                if (b[0] != '\x05' || !methods.contains(wanted))
                    return refuse(session, QByteArray("\x05\xff", 2));
                session.buffer.remove(0, 2 + methods.size());
                session.client->write(QByteArray("\x05", 1) + wanted);
                session.stage = _user.isEmpty() ? Stage::Request : Stage::Login;
                break;
            }
            case Stage::Login: {
                // 1, user length, user, password length, password.
                if (b.size() < 2 || b.size() < 3 + quint8(b[1]) || b.size() < 3 + quint8(b[1]) + quint8(b[2 + quint8(b[1])]))
                    return;
                const int userLength = quint8(b[1]);
                const int passwordLength = quint8(b[2 + userLength]);
                const bool ok = b[0] == '\x01' && b.mid(2, userLength) == _user && b.mid(3 + userLength, passwordLength) == _password;
                if (!ok)
                    return refuse(session, QByteArray("\x01\x01", 2));
                session.buffer.remove(0, 3 + userLength + passwordLength);
                session.client->write(QByteArray("\x01\x00", 2));
                session.stage = Stage::Request;
                break;
            }
            case Stage::Request: {
                // 5, command, 0, address type, address, port.
                if (b.size() < 5)
                    return;
                const char type = b[3];
                const int addressLength = type == '\x01' ? 4 : type == '\x04' ? 16 : type == '\x03' ? 1 + quint8(b[4]) : -1;
                if (b[0] != '\x05' || addressLength < 0)
                    return refuse(session, QByteArray("\x05\x08\x00\x01\0\0\0\0\0\0", 10));
                if (b.size() < 4 + addressLength + 2)
                    return;
                if (b[1] != '\x01')
                    return refuse(session, QByteArray("\x05\x07\x00\x01\0\0\0\0\0\0", 10));
                const quint16 port = quint16(quint8(b[4 + addressLength]) << 8 | quint8(b[5 + addressLength]));
                QByteArray name;
                QHostAddress address;
                if (type == '\x01') {
                    address = QHostAddress(qFromBigEndian<quint32>(b.constData() + 4));
                    name = address.toString().toUtf8();
                } else if (type == '\x04') {
                    address = QHostAddress(reinterpret_cast<const quint8 *>(b.constData() + 4));
                    name = address.toString().toUtf8();
                } else {
                    name = b.mid(5, addressLength - 1);
                    for (const QHostAddress &a : QHostInfo::fromName(QString::fromUtf8(name)).addresses()) {
                        if (a.isLoopback()) {
                            address = a;
                            break;
                        }
                    }
                }
                if (address.isNull() || !address.isLoopback())
                    return refuse(session, QByteArray("\x05\x02\x00\x01\0\0\0\0\0\0", 10));
                session.buffer.remove(0, 4 + addressLength + 2);
                _connections.append(name + ':' + QByteArray::number(port));
                session.stage = Stage::Connecting;
                open(session, address, port);
                return;
            }
            case Stage::Connecting:
                return;
            case Stage::Relaying:
                if (!b.isEmpty())
                    session.target->write(std::exchange(session.buffer, {}));
                return;
            }
        }
    }

    void open(Session &session, const QHostAddress &address, quint16 port)
    {
        auto *target = new QTcpSocket(session.client);
        session.target = target;
        QAbstractSocket *client = session.client;
        QObject::connect(target, &QTcpSocket::connected, client, [&session, client, target] {
            // Bound address and port: the clients here never read them.
            client->write(QByteArray("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10));
            session.stage = Stage::Relaying;
            if (!session.buffer.isEmpty())
                target->write(std::exchange(session.buffer, {}));
        });
        QObject::connect(target, &QTcpSocket::readyRead, client, [client, target] { client->write(target->readAll()); });
        QObject::connect(target, &QTcpSocket::errorOccurred, client, [this, &session] {
            if (session.stage == Stage::Connecting)
                refuse(session, QByteArray("\x05\x05\x00\x01\0\0\0\0\0\0", 10));
        });
        QObject::connect(target, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        target->connectToHost(address, port);
    }

    std::unique_ptr<QTcpServer> _server;
    QByteArray _user;
    QByteArray _password;
    QList<QByteArray> _connections;
    int _refused = 0;
};

} // namespace TWC
