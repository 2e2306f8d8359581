#pragma once

// The web-socket sessions of the push end. Every session runs on one thread of its
// own, asynchronously: the sessions are few, and messages pushed from the control
// API or a WebDAV change must reach them while they wait for the client.

#include "pushserver.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include <memory>

namespace TWC {

class ServerState;

class PushSessions : public PushServer
{
public:
    /** The sessions run on io, which serves nothing else asynchronously. */
    PushSessions(ServerState &state, boost::asio::io_context &io);
    ~PushSessions() override;

    void start();
    void stop();

    // Takes over a connection whose request asks for the web-socket upgrade.
    using Request = boost::beast::http::request<boost::beast::http::empty_body>;
    void adopt(boost::asio::ip::tcp::socket &&socket, Request &&request);
    void adopt(boost::asio::ssl::stream<boost::asio::ip::tcp::socket> &&stream, Request &&request);

    int notify(const QString &user, const QByteArray &message) override;
    void dropConnections() override;
    int sessionCount() const override;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace TWC
