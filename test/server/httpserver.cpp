/*
 * Serves HTTP over plain or TLS sockets with blocking calls. One thread accepts connections and
 * hands them to a pool of workers, each of which stays with one connection through all its
 * requests; a further thread answers the overflow with 503. For each request a worker parses the
 * header, reads the body, gets a reply from the control handler, a scripted rule or the server
 * state, and writes it. Blocking calls have no time-outs of their own: the worker sets a deadline
 * on its connection, and the accept thread shuts down the sockets whose deadline has passed.
 * Stopping uses the same shutdown to free blocked workers before it joins them.
 */
#include "httpserver.h"

#include "contentchecksums.h"
#include "pushsessions.h"
#include "serverstate.h"

#include <QDateTime>
#include <QFile>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <list>
#include <system_error>
#include <thread>

namespace TWC {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// A longer header makes read_header fail with a parser error, which serve answers with 400.
constexpr std::uint32_t headerLimit = 16 * 1024;
// Boost 1.74 compares the length against boost::none as greater, so "no limit" is spelled out.
constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();
// Holds for bodies kept in memory. An ordinary PUT is streamed to a file and has no limit here.
constexpr std::uint64_t memoryBodyLimit = 64 * 1024 * 1024;
constexpr qint64 chunkSize = 256 * 1024;
// Beast reads at most 64 KiB at a time, and only into room the buffer already has.
constexpr std::size_t bodyBufferSize = 1024 * 1024;
// Counts the sockets waiting for the refusal thread, not the one it is serving.
constexpr std::size_t refusalQueueLimit = 16;
constexpr int refusalTimeoutMs = 2000;
constexpr int watchdogTickMs = 20;

// Adds a read to the body's timeline: a new point after a pause, else the current burst grows.
void noteBodyProgress(QList<QPair<qint64, qint64>> &timeline, qint64 &lastReadMs, qint64 received)
{
    // Times are steady-clock milliseconds, and the second number is the running total. Reads at
    // 100, 110 and 150 ms with totals 10, 20 and 30 give the points (100, 20) and (150, 30): a
    // point keeps its burst's start time and its final total.
    constexpr qint64 burstGapMs = 20;
    const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    if (timeline.isEmpty() || now - lastReadMs >= burstGapMs)
        timeline.append({now, received});
    else
        timeline.last().second = received;
    lastReadMs = now;
}

// Tells a malformed request, which deserves a 400, from a connection that just ended. Beast
// reports both a close between requests and one inside a message in the same category as its
// parser errors, so these two are excluded by name; socket errors have another category.
bool isParseError(const beast::error_code &ec)
{
    return &ec.category() == &beast::error_code(http::error::bad_target).category() && ec != http::error::end_of_stream
        && ec != http::error::partial_message;
}

template <class Stream>
tcp::socket &lowest(Stream &stream)
{
    return beast::get_lowest_layer(stream);
}

// On a plain socket poll sees all unread input, so there is nothing extra to ask about.
bool hasBufferedInput(tcp::socket &)
{
    return false;
}

// OpenSSL may hold decrypted bytes that poll on the descriptor cannot see. Without this check a
// request that has already arrived could sit there until the idle time-out.
bool hasBufferedInput(ssl::stream<tcp::socket> &stream)
{
    return SSL_pending(stream.native_handle()) > 0;
}

// Waits until the socket has something to read, ms at most; false on time-out.
bool waitReadable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    int n;
    // A signal restarts the wait with the full ms, so the total can be longer than asked.
    do {
        n = ::poll(&p, 1, ms);
    } while (n < 0 && errno == EINTR);
    // A hang-up or socket error also counts as readable; the read that follows then reports it.
    return n > 0;
}

// A request body written to a file as it is parsed, and summed on the way.
struct UploadBody
{
    // Both pointers to the outside are borrowed: readBody opens and closes the descriptor and owns
    // or shares the sums. Null checksums mean the body is written without being summed.
    struct value_type
    {
        int fd = -1;
        ContentChecksums *checksums = nullptr;
    };

    class reader
    {
    public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields> &, value_type &body)
            : _body(body)
        {
        }
        void init(const boost::optional<std::uint64_t> &, beast::error_code &ec) { ec = {}; }
        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence &buffers, beast::error_code &ec)
        {
            std::size_t total = 0;
            for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
                const net::const_buffer piece = *it;
                const char *data = static_cast<const char *>(piece.data());
                // write may take only part of a piece, so the loop goes on from where it stopped.
                for (std::size_t written = 0; written < piece.size();) {
                    const ssize_t n = ::write(_body.fd, data + written, piece.size() - written);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0) {
                        // A return of zero need not set errno, and an error code of 0 would read
                        // as success, so EIO fills in.
                        ec = beast::error_code(errno ? errno : EIO, beast::system_category());
                        return total;
                    }
                    written += std::size_t(n);
                }
                // A piece is summed only once it is wholly written.
                if (_body.checksums)
                    _body.checksums->addData(data, piece.size());
                total += piece.size();
            }
            ec = {};
            return total;
        }
        void finish(beast::error_code &ec) { ec = {}; }

    private:
        value_type &_body;
    };
};

} // namespace

// Shared by the accept thread, the workers, the refusal thread and the caller of start and stop.
// poolMutex guards both queues, the worker list and the idle count; connectionsMutex guards the
// list of connections. Where connectionsMutex and a connection's own mutex are held together,
// connectionsMutex is taken first; keep that order to avoid a deadlock.
struct HttpServer::Impl
{
    // A connection being served; the watchdog shuts it down when its deadline passes.
    struct Connection
    {
        // Guards fd and deadline, which the worker changes while the watchdog and stop() read
        // them.
        std::mutex mutex;
        int fd = -1; // -1 once the worker closed its socket
        Clock::time_point deadline = Clock::time_point::max();

        // Replaces the earlier deadline, so arming before each read or write limits the time
        // without progress and not the whole transfer.
        void arm(int ms)
        {
            std::lock_guard<std::mutex> lock(mutex);
            deadline = Clock::now() + std::chrono::milliseconds(ms);
        }
        // A deadline at the end of time never expires, so a handler may take as long as it needs.
        void disarm()
        {
            std::lock_guard<std::mutex> lock(mutex);
            deadline = Clock::time_point::max();
        }
    };

    explicit Impl(ServerState &s)
        : state(s)
    {
    }

    ServerState &state;
    ConnectionLimits limits;
    net::io_context io;
    tcp::acceptor acceptor{io};
    std::unique_ptr<ssl::context> tlsContext;
    std::thread acceptThread;
    std::thread refusalThread;
    std::atomic<bool> stopping{false};
    std::unique_ptr<PushSessions> push;
    quint16 port = 0;
    bool verbose = false;

    // The pool: sockets wait in queue for an idle worker; at most limits.maxConnections workers.
    std::mutex poolMutex;
    std::condition_variable poolCondition;
    std::deque<tcp::socket> queue;
    std::deque<tcp::socket> refusals; // served 503 by refusalThread
    std::vector<std::thread> workers;
    // Workers waiting in workerLoop, including those already notified that have not yet taken
    // their socket.
    std::size_t idleWorkers = 0;

    std::mutex connectionsMutex;
    std::list<std::shared_ptr<Connection>> connections;

    std::mutex waitMutex;
    std::condition_variable waitCondition;

    void acceptLoop();
    void dispatch(tcp::socket socket);
    void expireStalled();
    void workerLoop(std::deque<tcp::socket> &from);
    void serveConnection(tcp::socket socket, bool refuse);
    template <class Stream>
    void serve(Stream &stream, Connection &connection, bool tls, bool refuse);
    template <class Stream>
    bool readBody(Stream &stream, beast::flat_buffer &buffer, Connection &connection, HttpRequest &request,
        http::request_parser<http::empty_body> &headerParser, const std::optional<ScriptedReply> &rule);
    template <class Stream>
    bool write(Stream &stream, Connection &connection, const HttpResponse &response, unsigned version, bool keepAlive,
        const std::optional<ScriptedReply> &rule);
    template <class Stream>
    void refuse(Stream &stream, Connection &connection, const HttpResponse &response);
    // Sleeps for ms and returns true, or returns false early once the server is stopping.
    bool wait(int ms)
    {
        std::unique_lock<std::mutex> lock(waitMutex);
        return !waitCondition.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping.load(); });
    }
};

void HttpServer::Impl::acceptLoop()
{
    // Also the watchdog: it wakes at least every tick to end stalled connections.
    while (!stopping) {
        if (waitReadable(acceptor.native_handle(), watchdogTickMs) && !stopping) {
            tcp::socket socket(io);
            beast::error_code ec;
            // The acceptor is non-blocking, so a client that left between poll and accept gives
            // would_block here and does not hang the watchdog.
            acceptor.accept(socket, ec);
            if (!ec)
                dispatch(std::move(socket));
            else if (ec != net::error::would_block && ec != net::error::try_again)
                wait(10); // out of descriptors, say: the backlog stays readable
        }
        expireStalled();
    }
}

void HttpServer::Impl::dispatch(tcp::socket socket)
{
    std::lock_guard<std::mutex> lock(poolMutex);
    // Each queued socket already claims one idle worker. With two idle and two queued nobody is
    // free, so the next socket needs a new worker.
    if (idleWorkers > queue.size()) {
        queue.push_back(std::move(socket));
        poolCondition.notify_all();
        return;
    }
    if (workers.size() < std::size_t(std::max(1, limits.maxConnections))) {
        try {
            // The thread is made before the socket is moved: if that throws, the socket is still
            // whole for the refusal queue below. The new worker cannot look at the queue too
            // early, as it needs poolMutex first.
            workers.emplace_back([this] { workerLoop(queue); });
            queue.push_back(std::move(socket));
            // The refusal thread waits on the same condition, so waking just one thread might wake
            // the wrong one.
            poolCondition.notify_all();
            return;
        } catch (const std::system_error &) {
            // No thread to be had: the connection is refused like one beyond the limit.
        }
    }
    if (refusals.size() < refusalQueueLimit) {
        refusals.push_back(std::move(socket));
        poolCondition.notify_all();
    }
    // Else the socket closes here: even the refusals are backed up.
}

void HttpServer::Impl::expireStalled()
{
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(connectionsMutex);
    for (const auto &connection : connections) {
        std::lock_guard<std::mutex> connectionLock(connection->mutex);
        // Holding the connection's mutex keeps the worker from closing the descriptor meanwhile;
        // its number could otherwise already belong to another socket. The shutdown only makes the
        // worker's blocked call return, and the worker does the clean-up itself.
        if (connection->fd >= 0 && connection->deadline <= now) {
            ::shutdown(connection->fd, SHUT_RDWR);
            // Cleared so that the next ticks do not shut the same socket down again.
            connection->deadline = Clock::time_point::max();
        }
    }
}

void HttpServer::Impl::workerLoop(std::deque<tcp::socket> &from)
{
    // The address of the queue tells the refusal thread from a pool worker. It is left out of
    // idleWorkers, or dispatch would count on it for normal service.
    const bool refuse = &from == &refusals;
    std::unique_lock<std::mutex> lock(poolMutex);
    for (;;) {
        if (!refuse)
            ++idleWorkers;
        // Everyone is notified at once, so a thread that finds its queue empty again goes back to
        // waiting.
        poolCondition.wait(lock, [&] { return stopping || !from.empty(); });
        if (!refuse)
            --idleWorkers;
        if (stopping)
            return;
        tcp::socket socket = std::move(from.front());
        from.pop_front();
        // Serving can last for many requests, so the pool must stay unlocked for dispatch and the
        // other workers.
        lock.unlock();
        serveConnection(std::move(socket), refuse);
        lock.lock();
    }
}

void HttpServer::Impl::serveConnection(tcp::socket socket, bool refuse)
{
    beast::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    auto connection = std::make_shared<Connection>();
    connection->fd = socket.native_handle();
    // Covers the TLS handshake and the first header together. A refused connection gets the
    // shorter of the two limits: with a header time-out of 10000 ms it has 2000 ms, with one of
    // 500 ms it has 500 ms.
    connection->arm(refuse ? std::min(refusalTimeoutMs, limits.headerTimeoutMs) : limits.headerTimeoutMs);
    {
        // stop() sets stopping before it takes this lock. So either it finds this connection in
        // the list and shuts it down, or the check below sees the flag; no connection slips
        // between the two.
        std::lock_guard<std::mutex> lock(connectionsMutex);
        if (stopping)
            return; // stop() has shut down the registered ones already
        connections.push_back(connection);
    }
    // stop() and the watchdog shut the descriptor down to end blocking calls; it must not outlive the socket.
    auto finish = [this, &connection](tcp::socket &s) {
        {
            std::lock_guard<std::mutex> lock(connection->mutex);
            beast::error_code ignored;
            s.shutdown(tcp::socket::shutdown_both, ignored);
            s.close(ignored);
            connection->fd = -1;
        }
        // Taken only after the connection's own mutex is released, which keeps to the lock order.
        std::lock_guard<std::mutex> lock(connectionsMutex);
        connections.remove(connection);
    };
    if (tlsContext) {
        ssl::stream<tcp::socket> stream(std::move(socket), *tlsContext);
        stream.handshake(ssl::stream_base::server, ec);
        if (ec) {
            if (verbose)
                std::fprintf(stderr, "TLS handshake failed: %s\n", ec.message().c_str());
        } else {
            serve(stream, *connection, true, refuse);
        }
        finish(lowest(stream));
    } else {
        serve(socket, *connection, false, refuse);
        finish(socket);
    }
}

// Sends a final answer with keep-alive off, then drains the client's input. The caller must end
// the connection afterwards.
template <class Stream>
void HttpServer::Impl::refuse(Stream &stream, Connection &connection, const HttpResponse &response)
{
    write(stream, connection, response, 11, false, std::nullopt);
    // Read what the client still sends so that closing does not reset the connection before it saw the answer.
    beast::error_code ec;
    tcp::socket &socket = lowest(stream);
    socket.shutdown(tcp::socket::shutdown_send, ec);
    timeval timeout{0, 200 * 1000};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    // Reads at most 256 times 4096 bytes, which is 1 MiB, from the raw socket, so over TLS the
    // discarded bytes are still encrypted. An end of stream or an error ends the loop sooner.
    char sink[4096];
    for (int i = 0; i < 256 && !ec; ++i)
        socket.read_some(net::buffer(sink), ec);
}

// Handles the requests of one connection in turn until the client closes, keep-alive ends,
// something fails or the server stops. With refuseAll it reads a single header and answers 503.
template <class Stream>
void HttpServer::Impl::serve(Stream &stream, Connection &connection, bool tls, bool refuseAll)
{
    const int fd = lowest(stream).native_handle();
    beast::flat_buffer buffer;
    for (bool first = true; !stopping; first = false) {
        // The first request's deadline covers the handshake too.
        if (!first) {
            // The buffer may already hold the start of a pipelined request, and TLS may hold
            // decrypted bytes. Only when both are empty does the idle time-out apply, and it ends
            // the connection without an answer.
            if (buffer.size() == 0 && !hasBufferedInput(stream) && !waitReadable(fd, limits.idleTimeoutMs))
                return;
            connection.arm(limits.headerTimeoutMs);
        }
        http::request_parser<http::empty_body> headerParser;
        headerParser.header_limit(headerLimit);
        // Beast checks a Content-Length against the limit while still parsing the header, and its
        // default for requests is 1 MiB. Large uploads would fail here; readBody sets the limit
        // that suits the kind of body.
        headerParser.body_limit(unlimited);
        beast::error_code ec;
        http::read_header(stream, buffer, headerParser, ec);
        connection.disarm();
        if (ec) {
            if (isParseError(ec) && !stopping)
                refuse(stream, connection,
                    errorResponse(state, 400, QStringLiteral("BadRequest"), QStringLiteral("Malformed request: %1").arg(QString::fromStdString(ec.message()))));
            return;
        }
        // The header is read before refusing, so the 503 comes as the answer to a request.
        if (refuseAll) {
            HttpResponse busy = errorResponse(state, 503, QStringLiteral("ServiceUnavailable"), QStringLiteral("The server is busy"));
            busy.setHeader("Retry-After", "1");
            refuse(stream, connection, busy);
            return;
        }
        const auto &header = headerParser.get();
        // Without chunked as the last coding the body's end is unknown: its bytes must not be read as the next request.
        if (header.count(http::field::transfer_encoding) > 0 && !headerParser.chunked()) {
            refuse(stream, connection,
                errorResponse(state, 400, QStringLiteral("BadRequest"), QStringLiteral("Unsupported Transfer-Encoding")));
            return;
        }
        HttpRequest request;
        request.tls = tls;
        request.method = QByteArray::fromStdString(std::string(header.method_string()));
        request.target = QByteArray::fromStdString(std::string(header.target()));
        for (const auto &field : header)
            request.headers.append({QByteArray::fromStdString(std::string(field.name_string())),
                QByteArray::fromStdString(std::string(field.value()))});
        QByteArray rawPath = request.target;
        const int question = rawPath.indexOf('?');
        if (question >= 0) {
            request.query = QUrlQuery(QString::fromUtf8(rawPath.mid(question + 1)));
            rawPath.truncate(question);
        }
        if (rawPath.startsWith("http://") || rawPath.startsWith("https://")) // absolute form
            rawPath = rawPath.mid(rawPath.indexOf('/', rawPath.indexOf("//") + 2));
        // A fragment never belongs in a request target; acting on the part before it would hit the wrong item.
        const auto path = rawPath.startsWith('/') && !request.target.contains('#') ? decodePath(rawPath) : std::nullopt;
        if (!path) {
            refuse(stream, connection, errorResponse(state, 400, QStringLiteral("BadRequest"), QStringLiteral("Invalid request path")));
            return;
        }
        request.path = *path;
        const bool isControl = request.path.startsWith(QLatin1String("/__control/"));
        // Taken before the body is read, because a rule may cut the request short. Control
        // requests neither use up a rule nor get recorded.
        const std::optional<ScriptedReply> rule = isControl ? std::nullopt : state.takeRule(request.method, request.path);

        // Sent only after the path and the coding were accepted, so a client that waits for it
        // does not send a body for a request refused above.
        if (beast::iequals(header[http::field::expect], "100-continue")) {
            connection.arm(limits.transferTimeoutMs);
            http::response<http::empty_body> proceed{http::status::continue_, header.version()};
            http::write(stream, proceed, ec);
            connection.disarm();
            if (ec)
                return;
        }

        // A rule with a status of its own wins over the upgrade, so a test can make the push
        // endpoint fail.
        if (!isControl && !(rule && rule->status > 0) && request.path == PushServer::path()
            && boost::beast::websocket::is_upgrade(header)) {
            state.record(request);
            // The stream is moved away here, so this loop must not touch it again.
            push->adopt(std::move(stream), headerParser.release());
            return;
        }

        // header refers into headerParser, which readBody moves from, so both values are taken out
        // beforehand.
        const unsigned version = header.version();
        const bool keepAlive = header.keep_alive();
        if (!readBody(stream, buffer, connection, request, headerParser, rule))
            return;

        // Comes after the body, so a request whose body was cut or failed is not recorded.
        if (!isControl)
            state.record(request);
        HttpResponse response;
        // A rule with a status replaces the handler altogether. Without one, the real handler runs
        // and the rule only alters the request before it and the reply after it.
        if (isControl) {
            response = handleControl(state, request);
        } else if (rule && rule->status > 0) {
            response.status = rule->status;
            response.headers = rule->headers;
            response.body = rule->body;
        } else {
            if (rule)
                applyRequestFaults(state, request, *rule);
            response = state.handle(request);
            if (rule)
                applyReplyFaults(*rule, response);
        }
        // Closes the claim that readBody made on the upload run. Only a 201 counts as success.
        if (request.bodyContinuedUploadSums)
            settleUploadRun(state, request, response.status == 201);
        if (!isControl)
            addStrictTransportSecurity(state, request, response);
        if (!request.bodyFile.isEmpty())
            QFile::remove(request.bodyFile); // unless a handler took it over
        if (request.method == "HEAD")
            response.headOnly = true;
        // HTTP/1.0 has no chunked coding, so such a client needs the length up front. Clearing
        // bodyStream after the loop makes write treat the reply as an ordinary body in memory.
        if (response.bodyStream && (version < 11 || response.headOnly || (rule && (rule->malformed || rule->cutAfterBodyBytes >= 0 || rule->contentLengthHeader >= 0 || rule->contentRangeStart >= 0)))) {
            // Faults and old clients work on the whole body.
            for (QByteArray piece = response.bodyStream(); !piece.isEmpty(); piece = response.bodyStream())
                response.body += piece;
            response.bodyStream = nullptr;
        }
        if (rule && rule->malformed) {
            if (!response.file.isEmpty()) {
                QFile file(response.file);
                if (file.open(QIODevice::ReadOnly) && file.seek(response.fileOffset))
                    response.body = file.read(qMin<qint64>(response.fileLength, 1024 * 1024));
                response.file.clear();
            }
            // Keeps the first half and appends a broken start. The 7 bytes {"a":1} become {"a<{",
            // since 7 / 2 is 3.
            response.body = response.body.isEmpty() ? QByteArray("<{\"") : response.body.left(response.body.size() / 2) + "<{\"";
        }
        if (verbose)
            std::fprintf(stderr, "%s %s -> %d\n", request.method.constData(), request.target.constData(), response.status);
        // The wait fails only when the server is stopping, and the connection then ends without a
        // reply.
        if (rule && rule->delayMs > 0 && !wait(rule->delayMs))
            return;
        if (response.delayMs > 0 && !wait(response.delayMs))
            return;
        if (!write(stream, connection, response, version, keepAlive, rule) || !keepAlive)
            return;
    }
}

// Reads the request's body into request (a PUT's into a temporary file); false when the connection must end.
template <class Stream>
bool HttpServer::Impl::readBody(Stream &stream, beast::flat_buffer &buffer, Connection &connection, HttpRequest &request,
    http::request_parser<http::empty_body> &headerParser, const std::optional<ScriptedReply> &rule)
{
    // A chunked body announces no length, so it counts as a body even if it turns out empty. A PUT
    // with length 0 returns here and gets no bodyFile.
    const bool hasBody = headerParser.chunked() || headerParser.content_length().value_or(0) > 0;
    if (!hasBody)
        return true;
    const unsigned version = headerParser.get().version();
    const qint64 cut = rule ? rule->cutRequestAfterBytes : -1;
    beast::error_code ec;
    // Reads until the parser is done; false where the fault cuts the body short.
    auto readAll = [&](auto &parser) {
        qint64 received = 0;
        qint64 lastReadMs = 0;
        // A read error also leaves this loop with true, so callers must check ec as well. The cut
        // takes effect at the first read that reaches it, not at the exact byte, and even when
        // that read completes the body.
        while (!parser.is_done() && !ec) {
            connection.arm(limits.transferTimeoutMs);
            received += qint64(http::read_some(stream, buffer, parser, ec));
            noteBodyProgress(request.bodyTimeline, lastReadMs, received);
            if (cut >= 0 && received >= cut)
                return false;
        }
        connection.disarm();
        return true;
    };
    if (request.method == "PUT" && !request.path.startsWith(QLatin1String("/__control/"))) {
        // A chunk that continues its upload's run goes straight to its place there.
        const std::optional<UploadRunClaim> run = claimUploadRun(state, request);
        // From here each failing exit must close the descriptor and then either settle the claimed
        // run as failed or remove the temporary file.
        int fd = -1;
        if (run) {
            // Opened without O_TRUNC, because the chunks before this one are already in the file.
            fd = ::open(QFile::encodeName(run->runFile).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            // Unless what follows must be kept, the file is cut at the offset, so no older bytes
            // remain behind this chunk. Failing to cut or to seek is handled like a failed open.
            if (fd >= 0
                && ((!run->keepsWhatFollows && ::ftruncate(fd, run->offset) != 0)
                    || ::lseek(fd, run->offset, SEEK_SET) != run->offset)) {
                ::close(fd);
                fd = -1;
            }
        } else {
            request.bodyFile = state.storage.tempFile();
            fd = ::open(
                QFile::encodeName(request.bodyFile).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        }
        if (fd < 0) {
            if (run)
                settleUploadRun(state, request, false);
            write(stream, connection, errorResponse(state, 507, QStringLiteral("InsufficientStorage"), QStringLiteral("Cannot store the upload")),
                version, false, std::nullopt);
            return false;
        }
        ContentChecksums checksums;
        // Moving the parser carries over the parsed header. Body bytes that came with the header
        // are still in buffer and are read from there first.
        http::request_parser<UploadBody> fileParser{std::move(headerParser)};
        fileParser.body_limit(unlimited);
        // A continued run goes on adding to its own sums, while any other upload starts with fresh
        // ones.
        fileParser.get().body() = {fd, run ? run->sums.get() : &checksums};
        buffer.reserve(bodyBufferSize);
        const bool complete = readAll(fileParser);
        // The file position after the last write gives the body's size, which also works for
        // chunked bodies. A run at offset 1000 that ends at position 5096 received 4096 bytes.
        request.bodySize = ::lseek(fd, 0, SEEK_CUR) - (run ? run->offset : 0);
        ::close(fd);
        if (!complete || ec) {
            if (run)
                settleUploadRun(state, request, false);
            else
                QFile::remove(request.bodyFile);
            return false;
        }
        // Leaves the claim open on success; serve settles it once the handler's status is known.
        request.bodyContinuedUploadSums = bool(run);
        if (!run)
            request.bodyChecksums = checksums.result();
        return true;
    }
    // Control requests and methods other than PUT come here, with the whole body in memory.
    http::request_parser<http::string_body> stringParser{std::move(headerParser)};
    stringParser.body_limit(memoryBodyLimit);
    if (!readAll(stringParser))
        return false;
    // Only the size limit gets an answer. The rest of the body is still unread, so the connection
    // cannot carry another request.
    if (ec == http::error::body_limit) {
        write(stream, connection, errorResponse(state, 413, QStringLiteral("RequestEntityTooLarge"), QStringLiteral("The request body is too large")),
            version, false, std::nullopt);
        return false;
    }
    if (ec)
        return false;
    request.body = QByteArray::fromStdString(stringParser.get().body());
    request.bodySize = request.body.size();
    return true;
}

// Sends the header and then the body in pieces. Returns false when the connection must end, be it
// through an error or because a scripted fault asks for it.
template <class Stream>
bool HttpServer::Impl::write(Stream &stream, Connection &connection, const HttpResponse &response, unsigned version,
    bool keepAlive, const std::optional<ScriptedReply> &rule)
{
    http::response<http::buffer_body> message{static_cast<http::status>(response.status), version};
    // insert keeps several headers of the same name, where set would leave only the last.
    for (const auto &header : response.headers)
        message.insert(beast::string_view(header.first.constData(), size_t(header.first.size())),
            beast::string_view(header.second.constData(), size_t(header.second.size())));
    if (!response.hasHeader("Date")) {
        const QByteArray date = httpDate(QDateTime::currentSecsSinceEpoch());
        message.set(http::field::date, beast::string_view(date.constData(), size_t(date.size())));
    }
    message.keep_alive(keepAlive);
    const qint64 entityLength = response.contentLength();
    const bool noBody = response.status == 204 || response.status == 304 || response.status < 200;
    const bool chunked = (response.bodyStream || (rule && rule->chunked)) && !noBody && !response.headOnly;
    // The fault of a Content-Length that lies: the body goes out up to it, or ends short of it.
    const qint64 announced = rule && rule->contentLengthHeader >= 0 && !chunked ? rule->contentLengthHeader : entityLength;
    // With a body of 10 bytes, an announced 4 sends 4 bytes, and an announced 20 sends all 10. In
    // both cases the connection ends afterwards, as the client can no longer tell where the reply
    // stops.
    const qint64 length = qMin(announced, entityLength);
    if (chunked)
        message.chunked(true);
    else if (!noBody)
        message.content_length(std::uint64_t(announced));
    message.body().data = nullptr;
    // False means that the header is the whole message, as for 204, 304 and HEAD. A HEAD reply
    // still carries the length set above.
    message.body().more = !noBody && !response.headOnly;

    http::response_serializer<http::buffer_body> serializer{message};
    beast::error_code ec;
    connection.arm(limits.transferTimeoutMs);
    http::write_header(stream, serializer, ec);
    if (ec)
        return false;
    // One piece of the body, then the end of it.
    auto writePiece = [&](char *data, size_t size) {
        message.body().data = data;
        message.body().size = size;
        message.body().more = true;
        connection.arm(limits.transferTimeoutMs);
        // need_buffer says that the piece is used up and the serializer wants another, which is
        // the normal outcome while more is true.
        http::write(stream, serializer, ec);
        if (ec == http::error::need_buffer)
            ec = {};
        return !ec;
    };
    auto endBody = [&] {
        // No data and no more to come completes the message; for a chunked reply this writes the
        // closing chunk.
        message.body().data = nullptr;
        message.body().more = false;
        http::write(stream, serializer, ec);
        return !ec || ec == http::error::need_buffer;
    };
    // The deadline of the previous write keeps running while bodyStream makes the next piece. A
    // pause longer than transferTimeoutMs gets the connection shut down.
    if (response.bodyStream && !noBody && !response.headOnly) {
        // Each piece goes out as soon as it is made.
        for (QByteArray piece = response.bodyStream(); !piece.isEmpty(); piece = response.bodyStream()) {
            if (!writePiece(piece.data(), size_t(piece.size())))
                return false;
        }
        if (!endBody())
            return false;
    } else if (!noBody && !response.headOnly) {
        QFile file;
        if (!response.file.isEmpty()) {
            file.setFileName(response.file);
            // The header is already out, so a file that cannot be opened can no longer become an
            // error status; ending the connection is all that is left.
            if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !file.seek(response.fileOffset))
                return false;
        }
        const qint64 cut = rule ? rule->cutAfterBodyBytes : -1;
        const qint64 limit = cut >= 0 ? qMin(cut, length) : length;
        // Needed for files only, since a body in memory is sent from where it lies.
        QByteArray chunk(file.isOpen() ? int(chunkSize) : 0, Qt::Uninitialized);
        for (qint64 sent = 0; sent < limit;) {
            // A limit of 600 KiB goes out as pieces of 256, 256 and 88 KiB.
            const qint64 n = qMin(chunkSize, limit - sent);
            char *data = chunk.data();
            if (file.isOpen()) {
                // A short read means the file no longer holds what was announced, so the reply
                // cannot be completed.
                if (file.read(data, n) != n)
                    return false;
            } else {
                // buffer_body takes a non-const pointer, but sending only reads from it.
                data = const_cast<char *>(response.body.constData() + sent);
            }
            if (!writePiece(data, size_t(n)))
                return false;
            sent += n;
        }
        if ((cut >= 0 && cut < length) || announced != entityLength)
            return false; // the fault: the connection ends in the middle of the body
        if (!endBody())
            return false;
    }
    connection.disarm();
    return true;
}

HttpServer::HttpServer(ServerState &state)
    : d(std::make_unique<Impl>(state))
{
}

// The threads use the Impl through d, so they must be joined before it is destroyed. stop() also
// copes with a server that never started.
HttpServer::~HttpServer()
{
    stop();
}

void HttpServer::setVerbose(bool verbose)
{
    d->verbose = verbose;
}

// Stored without a lock while the server's threads read it, so it belongs before start().
void HttpServer::setLimits(const ConnectionLimits &limits)
{
    d->limits = limits;
}

bool HttpServer::start(const QByteArray &certificatePem, const QByteArray &privateKeyPem, QString *error)
{
    beast::error_code ec;
    if (d->state.tls) {
        d->tlsContext = std::make_unique<ssl::context>(ssl::context::tls_server);
        d->tlsContext->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3);
        // Each step runs only if the one before it worked, so ec still holds the first error when
        // it is checked below.
        d->tlsContext->use_certificate_chain(net::buffer(certificatePem.constData(), size_t(certificatePem.size())), ec);
        if (!ec)
            d->tlsContext->use_private_key(net::buffer(privateKeyPem.constData(), size_t(privateKeyPem.size())), ssl::context::pem, ec);
        if (!ec && d->state.requireClientCertificate) {
            d->tlsContext->add_certificate_authority(net::buffer(d->state.caPem.constData(), size_t(d->state.caPem.size())), ec);
            // Without a certificate from the client that this authority vouches for, the handshake
            // fails and no request is read.
            d->tlsContext->set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
        }
        if (ec) {
            *error = QStringLiteral("TLS set-up failed: %1").arg(QString::fromStdString(ec.message()));
            return false;
        }
    }
    const tcp::endpoint endpoint(net::ip::make_address(d->state.listenAddress.toStdString()), d->state.port);
    d->acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        d->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        d->acceptor.bind(endpoint, ec);
    if (!ec)
        d->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (!ec)
        d->acceptor.non_blocking(true, ec); // woken by poll, so that the loop also serves as the watchdog
    if (ec) {
        *error = QStringLiteral("cannot listen on port %1: %2").arg(d->state.port).arg(QString::fromStdString(ec.message()));
        d->acceptor.close(ec);
        return false;
    }
    // With a configured port of 0 the system picks one, so the real number is read back from the
    // socket.
    d->port = d->acceptor.local_endpoint().port();
    d->stopping = false;
    try {
        // The push sessions and the refusal thread come before the accept thread, because the
        // first connection may need either of them.
        d->push = std::make_unique<PushSessions>(d->state, d->io);
        d->push->start();
        d->state.push = d->push.get();
        d->refusalThread = std::thread([this] { d->workerLoop(d->refusals); });
        d->acceptThread = std::thread([this] { d->acceptLoop(); });
    } catch (const std::system_error &e) {
        *error = QStringLiteral("cannot start the server's threads: %1").arg(QString::fromLocal8Bit(e.what()));
        // Some threads may be running already; stop() joins just those that were started.
        stop();
        return false;
    }
    return true;
}

// The order matters: the flag goes up first, then the accept thread ends so that no new
// connections come, then open sockets are shut down to free blocked workers, and only then are the
// workers joined.
void HttpServer::stop()
{
    d->stopping = true;
    d->waitCondition.notify_all();
    {
        // Under the lock, a worker either has yet to check the flag or is already waiting, so it
        // cannot miss this wake-up.
        std::lock_guard<std::mutex> lock(d->poolMutex);
        d->poolCondition.notify_all();
    }
    if (d->acceptThread.joinable()) {
        ::shutdown(d->acceptor.native_handle(), SHUT_RDWR);
        d->acceptThread.join();
    }
    beast::error_code ec;
    d->acceptor.close(ec);
    {
        std::lock_guard<std::mutex> lock(d->connectionsMutex);
        for (const auto &connection : d->connections) {
            std::lock_guard<std::mutex> connectionLock(connection->mutex);
            if (connection->fd >= 0)
                ::shutdown(connection->fd, SHUT_RDWR);
        }
    }
    // Joined outside poolMutex, because a worker needs that lock to leave its loop. The accept
    // thread is gone, so no new worker can be added meanwhile.
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(d->poolMutex);
        workers.swap(d->workers);
    }
    for (std::thread &worker : workers)
        worker.join();
    if (d->refusalThread.joinable())
        d->refusalThread.join();
    // Stopped after the workers, since a worker may still be handing over an upgraded connection.
    if (d->push) {
        d->push->stop();
        d->state.push = nullptr;
        d->push.reset();
    }
    std::lock_guard<std::mutex> lock(d->poolMutex);
    // Sockets that nobody took are closed here without an answer.
    d->queue.clear();
    d->refusals.clear();
    d->idleWorkers = 0;
    d->tlsContext.reset();
}

// Zero until start() has bound its socket; stop() leaves the last value in place.
quint16 HttpServer::port() const
{
    return d->port;
}

} // namespace TWC
