/*
 * Runs the web-socket push sessions on one thread that drives io. adopt() registers a new session
 * as a weak pointer under the mutex and posts its handshake to io; from then on the session's
 * pending handlers keep it alive, and its read loop ends at the first error. Two texts from the
 * client log it in, after which notify() can reach it. notify() and dropConnections() take a
 * snapshot of the live sessions and post the work to io, so a session's queue and socket need no
 * lock. start() has to come before adopt(), which refuses connections until then.
 */
#include "pushsessions.h"

#include "serverstate.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace TWC {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {

// Passes the session's bytes through, but swallows its pongs while the server is told
// to stop answering pings: Beast answers every ping by itself.
template <class Next>
class PongGate
{
public:
    using executor_type = typename Next::executor_type;
    using next_layer_type = Next;

    // Keeps a reference to the flag, not a copy, so a change takes effect on open connections, and
    // the flag must outlive the gate.
    PongGate(Next &&next, const std::atomic<bool> &ignorePings)
        : _next(std::move(next))
        , _ignorePings(ignorePings)
    {
    }

    executor_type get_executor() noexcept { return _next.get_executor(); }
    // beast::get_lowest_layer() unwraps through these two accessors, which is how drop() gets to
    // the socket.
    Next &next_layer() noexcept { return _next; }
    const Next &next_layer() const noexcept { return _next; }

    template <class MutableBufferSequence, class ReadHandler>
    void async_read_some(const MutableBufferSequence &buffers, ReadHandler &&handler)
    {
        _next.async_read_some(buffers, std::forward<ReadHandler>(handler));
    }

    template <class ConstBufferSequence, class WriteHandler>
    void async_write_some(const ConstBufferSequence &buffers, WriteHandler &&handler)
    {
        if (_ignorePings && isPong(buffers)) {
            // The swallowed pong is reported as written in full, so the stream goes on as usual.
            // The handler is posted because an asynchronous operation must not call its handler
            // from within the starting call.
            net::post(get_executor(),
                beast::bind_front_handler(std::forward<WriteHandler>(handler), beast::error_code(), net::buffer_size(buffers)));
            return;
        }
        _next.async_write_some(buffers, std::forward<WriteHandler>(handler));
    }

private:
    // Beast writes a pong on its own, in one piece; a server frame begins with FIN and the opcode.
    template <class ConstBufferSequence>
    static bool isPong(const ConstBufferSequence &buffers)
    {
        // 0x8A is FIN (0x80) plus the pong opcode (0x0A); a text frame in one piece begins with
        // 0x81 and passes. Empty buffers copy no byte and so are no pong.
        unsigned char first = 0;
        return net::buffer_copy(net::buffer(&first, 1), buffers) == 1 && first == 0x8A;
    }

    Next _next;
    const std::atomic<bool> &_ignorePings;
};

// Beast looks up the teardown by the type of the layer below it, so the gate needs overloads of
// its own. Both namespaces are brought in so that the unqualified call finds the overload for a
// plain socket as well as the one for a TLS stream.
template <class Next, class TeardownHandler>
void async_teardown(beast::role_type role, PongGate<Next> &gate, TeardownHandler &&handler)
{
    using beast::async_teardown;
    using websocket::async_teardown;
    async_teardown(role, gate.next_layer(), std::forward<TeardownHandler>(handler));
}

template <class Next>
void teardown(beast::role_type role, PongGate<Next> &gate, beast::error_code &ec)
{
    using beast::teardown;
    using websocket::teardown;
    teardown(role, gate.next_layer(), ec);
}

// One push connection. Everything but the two flags runs on the sessions' thread.
class SessionBase
{
public:
    virtual ~SessionBase() = default;
    virtual void send(std::string message) = 0;
    virtual void drop() = 0;

    // Setting it publishes user: a thread that reads true here also sees the complete name.
    std::atomic<bool> loggedIn{false};
    QString user; // written before loggedIn is set, never after
};

template <class Next>
class Session : public SessionBase, public std::enable_shared_from_this<Session<Next>>
{
public:
    Session(ServerState &state, Next &&next, bool tls)
        : _state(state)
        , _ws(std::move(next), state.pushIgnorePings)
        , _tls(tls)
    {
    }

    void start(PushSessions::Request request)
    {
        _request = std::move(request);
        // The handler's shared pointer keeps the session alive during the handshake. If that
        // fails, no read is started and the session ends with the handler.
        _ws.async_accept(_request, [self = this->shared_from_this()](beast::error_code ec) {
            if (!ec)
                self->read();
        });
    }

    // Must run on the sessions' thread, as the queue has no lock. A stream takes one write at a
    // time: of three messages sent in a row the first starts writing, and the others wait until
    // writeNext() reaches them.
    void send(std::string message) override
    {
        _outbox.push_back(std::move(message));
        if (!_writing)
            writeNext();
    }

    // Goes below web socket and TLS straight to the socket. The pending read then fails, which
    // ends the session; errors are ignored because the client may already be gone.
    void drop() override
    {
        beast::error_code ignored;
        beast::get_lowest_layer(_ws).shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(_ws).close(ignored);
    }

private:
    void read()
    {
        _ws.async_read(_buffer, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec)
                return; // closed or dropped: the session ends with its last handler
            const std::string text = beast::buffers_to_string(self->_buffer.data());
            // Without this the next message would be appended to the one just handled.
            self->_buffer.consume(self->_buffer.size());
            self->onMessage(text);
            self->read();
        });
    }

    // The first text of a login is the user name, the second the password.
    void onMessage(const std::string &text)
    {
        // Later texts are ignored, but reading goes on: Beast handles pings and close frames only
        // during a read.
        if (loggedIn)
            return;
        if (!_haveUser) {
            _pendingUser = QString::fromStdString(text);
            _haveUser = true;
            return;
        }
        // Reset before the check, so after a failed login the next text is taken as a user name
        // again.
        _haveUser = false;
        if (_state.pushLogin(_pendingUser, QString::fromStdString(text), _tls)) {
            user = _pendingUser;
            loggedIn = true;
            send("authenticated");
        } else {
            send("err: Invalid credentials");
        }
    }

    void writeNext()
    {
        _writing = true;
        _ws.text(true);
        // net::buffer only refers to the string, so it stays at the front of the queue until the
        // write has ended. A push_back on a deque does not move it meanwhile.
        _ws.async_write(net::buffer(_outbox.front()), [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            self->_outbox.pop_front();
            if (ec || self->_outbox.empty()) {
                self->_writing = false;
                return;
            }
            self->writeNext();
        });
    }

    ServerState &_state;
    websocket::stream<PongGate<Next>> _ws;
    bool _tls;
    PushSessions::Request _request;
    beast::flat_buffer _buffer;
    std::deque<std::string> _outbox;
    bool _writing = false;
    bool _haveUser = false;
    QString _pendingUser;
};

} // namespace

struct PushSessions::Impl
{
    Impl(ServerState &s, net::io_context &context)
        : state(s)
        , io(context)
    {
    }

    ServerState &state;
    net::io_context &io;
    // Keeps io.run() from returning while no session has anything pending.
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
    std::thread thread;
    std::atomic<bool> running{false};
    mutable std::mutex mutex;
    // Weak, so that the list never prolongs a session; mutable, so that the const live() can clear
    // out the expired ones.
    mutable std::vector<std::weak_ptr<SessionBase>> sessions;

    std::vector<std::shared_ptr<SessionBase>> live() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::shared_ptr<SessionBase>> result;
        std::vector<std::weak_ptr<SessionBase>> kept;
        for (const auto &weak : sessions) {
            if (auto session = weak.lock()) {
                result.push_back(session);
                kept.push_back(weak);
            }
        }
        sessions.swap(kept);
        return result;
    }

    template <class Next>
    void adopt(Next &&next, Request &&request, bool tls)
    {
        if (!running)
            return; // stopping: the connection closes with the stream
        auto session = std::make_shared<Session<Next>>(state, std::move(next), tls);
        {
            std::lock_guard<std::mutex> lock(mutex);
            sessions.push_back(session);
        }
        // Posted, so that the handshake already runs on the sessions' thread; mutable, so that the
        // request can be moved out of the lambda.
        net::post(io, [session, request = std::move(request)]() mutable { session->start(std::move(request)); });
    }
};

PushSessions::PushSessions(ServerState &state, net::io_context &io)
    : d(std::make_unique<Impl>(state, io))
{
}

PushSessions::~PushSessions()
{
    stop();
}

void PushSessions::start()
{
    // The guard comes before the thread, or run() could find no work and return at once.
    d->work.emplace(net::make_work_guard(d->io));
    d->running = true;
    d->thread = std::thread([this] { d->io.run(); });
}

// Does nothing without a running thread, so the destructor may call it again. New connections are
// refused first, then the open ones dropped: their reads fail, and with the guard gone run()
// returns. Without the drop, join() would wait for the clients to leave. Not to be called on the
// sessions' thread, which cannot join itself.
void PushSessions::stop()
{
    if (!d->thread.joinable())
        return;
    d->running = false;
    dropConnections();
    d->work.reset();
    d->thread.join();
}

void PushSessions::adopt(tcp::socket &&socket, Request &&request)
{
    d->adopt(std::move(socket), std::move(request), false);
}

void PushSessions::adopt(ssl::stream<tcp::socket> &&stream, Request &&request)
{
    d->adopt(std::move(stream), std::move(request), true);
}

int PushSessions::notify(const QString &user, const QByteArray &message)
{
    int count = 0;
    for (const auto &session : d->live()) {
        // loggedIn is tested first, because user may still be being written until it is set.
        if (!session->loggedIn || (!user.isEmpty() && session->user != user))
            continue;
        // Counts messages handed to a session, not messages that arrived.
        ++count;
        net::post(d->io, [session, text = message.toStdString()] { session->send(text); });
    }
    return count;
}

void PushSessions::dropConnections()
{
    for (const auto &session : d->live())
        net::post(d->io, [session] { session->drop(); });
}

int PushSessions::sessionCount() const
{
    // Includes sessions that are still in the handshake or not logged in.
    return int(d->live().size());
}

} // namespace TWC
