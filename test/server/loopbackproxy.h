#pragma once

// An HTTP proxy on loopback that asks for a Basic login (Debian's tinyproxy), and a host name under which
// the test server is reached through an application-wide proxy.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace TWC {

/**
 * tinyproxy on a free loopback port with its configuration and log in a folder of its own, for as long
 * as the object lives. With a user it answers every request without that login with 407 and
 * "Proxy-Authenticate: Basic" (a wrong login gets 401).
 */
class LoopbackProxy {
public:
    LoopbackProxy() = default;
    ~LoopbackProxy();
    LoopbackProxy(const LoopbackProxy &) = delete;
    LoopbackProxy &operator=(const LoopbackProxy &) = delete;

    /** False when tinyproxy is missing or does not come up. */
    bool start(const QByteArray &user = {}, const QByteArray &password = {});
    void stop();

    quint16 port() const { return _port; }
    QByteArray log() const;

    /**
     * The machine's own host name when every address it resolves to is a loopback address, else empty.
     * Qt sends requests for "localhost" and address literals past the application-wide proxy; this
     * name goes through it and still reaches a server on loopback.
     */
    static QString loopbackHostName();

private:
    QTemporaryDir _dir;
    QProcess _process;
    quint16 _port = 0;
};

} // namespace TWC
