#pragma once

// The HTTP(S) end of the test server: accepts connections on loopback, reads
// requests with Boost.Beast and hands them to the ServerState. A bounded pool of
// threads serves the connections with simple synchronous I/O; a watchdog ends
// the stalled ones, and a connection beyond the pool is answered 503.

#include <QByteArray>
#include <QString>

#include <memory>

namespace TWC {

class ServerState;
struct ConnectionLimits;

class HttpServer
{
public:
    explicit HttpServer(ServerState &state);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    /** Listens on state.listenAddress and state.port (0: any); with TLS, serves certificatePem (leaf first). */
    bool start(const QByteArray &certificatePem, const QByteArray &privateKeyPem, QString *error);
    void stop();
    quint16 port() const;
    void setVerbose(bool verbose);
    void setLimits(const ConnectionLimits &limits); // before start()

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace TWC
