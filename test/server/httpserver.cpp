#include "httpserver.h"

#include "serverstate.h"

#include <QDateTime>
#include <QFile>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <list>
#include <thread>

namespace TWC {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

constexpr std::uint32_t headerLimit = 16 * 1024;
// Boost 1.74 compares the length against boost::none as greater, so "no limit" is spelled out.
constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t memoryBodyLimit = 64 * 1024 * 1024;
constexpr qint64 chunkSize = 64 * 1024;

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

} // namespace

struct HttpServer::Impl
{
    struct Connection
    {
        std::thread thread;
        std::mutex mutex;
        int fd = -1; // -1 once the thread closed its socket
        std::atomic<bool> done{false};
    };

    explicit Impl(ServerState &s)
        : state(s)
    {
    }

    ServerState &state;
    net::io_context io;
    tcp::acceptor acceptor{io};
    std::unique_ptr<ssl::context> tlsContext;
    std::thread acceptThread;
    std::mutex connectionsMutex;
    std::list<std::shared_ptr<Connection>> connections;
    std::atomic<bool> stopping{false};
    std::mutex waitMutex;
    std::condition_variable waitCondition;
    quint16 port = 0;
    bool verbose = false;

    void acceptLoop();
    void serveConnection(tcp::socket socket, Connection &connection);
    template <class Stream>
    void serve(Stream &stream, bool tls);
    template <class Stream>
    bool write(Stream &stream, const HttpResponse &response, unsigned version, bool keepAlive, const std::optional<ScriptedReply> &rule);
    template <class Stream>
    void refuse(Stream &stream, const QString &message);
    bool wait(int ms)
    {
        std::unique_lock<std::mutex> lock(waitMutex);
        return !waitCondition.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping.load(); });
    }
};

void HttpServer::Impl::acceptLoop()
{
    while (!stopping) {
        tcp::socket socket(io);
        beast::error_code ec;
        acceptor.accept(socket, ec);
        if (stopping)
            break;
        if (ec) {
            wait(10);
            continue;
        }
        std::lock_guard<std::mutex> lock(connectionsMutex);
        for (auto it = connections.begin(); it != connections.end();) {
            if ((*it)->done) {
                (*it)->thread.join();
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
        auto connection = std::make_shared<Connection>();
        connection->fd = socket.native_handle();
        connection->thread = std::thread([this, connection, s = std::move(socket)]() mutable {
            serveConnection(std::move(s), *connection);
            connection->done = true;
        });
        connections.push_back(connection);
    }
}

void HttpServer::Impl::serveConnection(tcp::socket socket, Connection &connection)
{
    beast::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    // stop() shuts the descriptor down to end blocking reads; it must not outlive the socket.
    auto finish = [&connection](tcp::socket &s) {
        std::lock_guard<std::mutex> lock(connection.mutex);
        beast::error_code ignored;
        s.shutdown(tcp::socket::shutdown_both, ignored);
        s.close(ignored);
        connection.fd = -1;
    };
    if (tlsContext) {
        ssl::stream<tcp::socket> stream(std::move(socket), *tlsContext);
        stream.handshake(ssl::stream_base::server, ec);
        if (ec) {
            if (verbose)
                std::fprintf(stderr, "TLS handshake failed: %s\n", ec.message().c_str());
        } else {
            serve(stream, true);
        }
        finish(lowest(stream));
    } else {
        serve(socket, false);
        finish(socket);
    }
}

template <class Stream>
void HttpServer::Impl::refuse(Stream &stream, const QString &message)
{
    HttpResponse response = errorResponse(state, 400, QStringLiteral("BadRequest"), message);
    write(stream, response, 11, false, std::nullopt);
    // Read what the client still sends so that closing does not reset the connection before it saw the answer.
    beast::error_code ec;
    tcp::socket &socket = lowest(stream);
    socket.shutdown(tcp::socket::shutdown_send, ec);
    timeval timeout{0, 200 * 1000};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    char sink[4096];
    for (int i = 0; i < 256 && !ec; ++i)
        socket.read_some(net::buffer(sink), ec);
}

template <class Stream>
void HttpServer::Impl::serve(Stream &stream, bool tls)
{
    beast::flat_buffer buffer;
    while (!stopping) {
        http::request_parser<http::empty_body> headerParser;
        headerParser.header_limit(headerLimit);
        headerParser.body_limit(unlimited);
        beast::error_code ec;
        http::read_header(stream, buffer, headerParser, ec);
        if (ec) {
            if (isParseError(ec) && !stopping)
                refuse(stream, QStringLiteral("Malformed request: %1").arg(QString::fromStdString(ec.message())));
            return;
        }
        const auto &header = headerParser.get();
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
            refuse(stream, QStringLiteral("Invalid request path"));
            return;
        }
        request.path = *path;
        const bool isControl = request.path.startsWith(QLatin1String("/__control/"));
        const std::optional<ScriptedReply> rule = isControl ? std::nullopt : state.takeRule(request.method, request.path);

        if (beast::iequals(header[http::field::expect], "100-continue")) {
            http::response<http::empty_body> proceed{http::status::continue_, header.version()};
            http::write(stream, proceed, ec);
            if (ec)
                return;
        }

        const bool hasBody = headerParser.chunked() || headerParser.content_length().value_or(0) > 0;
        const unsigned version = header.version();
        const bool keepAlive = header.keep_alive();
        if (hasBody && request.method == "PUT" && !isControl) {
            {
                std::lock_guard<std::recursive_mutex> lock(state.storage.mutex);
                request.bodyFile = state.storage.tempFile();
            }
            http::request_parser<http::file_body> fileParser{std::move(headerParser)};
            fileParser.body_limit(unlimited);
            fileParser.get().body().open(QFile::encodeName(request.bodyFile).constData(), beast::file_mode::write, ec);
            if (ec) {
                write(stream, errorResponse(state, 507, QStringLiteral("InsufficientStorage"), QStringLiteral("Cannot store the upload")), version, false, std::nullopt);
                return;
            }
            const qint64 cut = rule ? rule->cutRequestAfterBytes : -1;
            qint64 received = 0;
            while (!fileParser.is_done() && !ec) {
                received += qint64(http::read_some(stream, buffer, fileParser, ec));
                if (cut >= 0 && received >= cut) {
                    fileParser.get().body().close();
                    QFile::remove(request.bodyFile);
                    return;
                }
            }
            fileParser.get().body().close();
            request.bodySize = QFile(request.bodyFile).size();
            if (ec) {
                QFile::remove(request.bodyFile);
                return;
            }
        } else if (hasBody) {
            http::request_parser<http::string_body> stringParser{std::move(headerParser)};
            stringParser.body_limit(memoryBodyLimit);
            const qint64 cut = rule ? rule->cutRequestAfterBytes : -1;
            qint64 received = 0;
            while (!stringParser.is_done() && !ec) {
                received += qint64(http::read_some(stream, buffer, stringParser, ec));
                if (cut >= 0 && received >= cut)
                    return;
            }
            if (ec == http::error::body_limit) {
                write(stream, errorResponse(state, 413, QStringLiteral("RequestEntityTooLarge"), QStringLiteral("The request body is too large")), version, false, std::nullopt);
                return;
            }
            if (ec)
                return;
            request.body = QByteArray::fromStdString(stringParser.get().body());
            request.bodySize = request.body.size();
        }

        if (!isControl)
            state.record(request);
        HttpResponse response;
        if (isControl) {
            response = handleControl(state, request);
        } else if (rule && rule->status > 0) {
            response.status = rule->status;
            response.headers = rule->headers;
            response.body = rule->body;
        } else {
            response = state.handle(request);
        }
        if (!request.bodyFile.isEmpty())
            QFile::remove(request.bodyFile); // unless a handler took it over
        if (request.method == "HEAD")
            response.headOnly = true;
        if (rule && rule->malformed) {
            if (!response.file.isEmpty()) {
                QFile file(response.file);
                if (file.open(QIODevice::ReadOnly) && file.seek(response.fileOffset))
                    response.body = file.read(qMin<qint64>(response.fileLength, 1024 * 1024));
                response.file.clear();
            }
            response.body = response.body.isEmpty() ? QByteArray("<{\"") : response.body.left(response.body.size() / 2) + "<{\"";
        }
        if (verbose)
            std::fprintf(stderr, "%s %s -> %d\n", request.method.constData(), request.target.constData(), response.status);
        if (rule && rule->delayMs > 0 && !wait(rule->delayMs))
            return;
        if (!write(stream, response, version, keepAlive, rule) || !keepAlive)
            return;
    }
}

template <class Stream>
bool HttpServer::Impl::write(Stream &stream, const HttpResponse &response, unsigned version, bool keepAlive,
    const std::optional<ScriptedReply> &rule)
{
    http::response<http::buffer_body> message{static_cast<http::status>(response.status), version};
    for (const auto &header : response.headers)
        message.insert(beast::string_view(header.first.constData(), size_t(header.first.size())),
            beast::string_view(header.second.constData(), size_t(header.second.size())));
    if (!response.hasHeader("Date")) {
        const QByteArray date = httpDate(QDateTime::currentSecsSinceEpoch());
        message.set(http::field::date, beast::string_view(date.constData(), size_t(date.size())));
    }
    message.keep_alive(keepAlive);
    const qint64 length = response.contentLength();
    const bool noBody = response.status == 204 || response.status == 304 || response.status < 200;
    const bool chunked = rule && rule->chunked && !noBody && !response.headOnly;
    if (chunked)
        message.chunked(true);
    else if (!noBody)
        message.content_length(std::uint64_t(length));
    message.body().data = nullptr;
    message.body().more = !noBody && !response.headOnly;

    http::response_serializer<http::buffer_body> serializer{message};
    beast::error_code ec;
    http::write_header(stream, serializer, ec);
    if (ec)
        return false;
    if (!noBody && !response.headOnly) {
        QFile file;
        if (!response.file.isEmpty()) {
            file.setFileName(response.file);
            if (!file.open(QIODevice::ReadOnly) || !file.seek(response.fileOffset))
                return false;
        }
        const qint64 cut = rule ? rule->cutAfterBodyBytes : -1;
        const qint64 limit = cut >= 0 ? qMin(cut, length) : length;
        QByteArray chunk(int(chunkSize), Qt::Uninitialized);
        for (qint64 sent = 0; sent < limit;) {
            const qint64 n = qMin(chunkSize, limit - sent);
            if (file.isOpen()) {
                if (file.read(chunk.data(), n) != n)
                    return false;
            } else {
                std::memcpy(chunk.data(), response.body.constData() + sent, size_t(n));
            }
            message.body().data = chunk.data();
            message.body().size = size_t(n);
            message.body().more = true;
            http::write(stream, serializer, ec);
            if (ec == http::error::need_buffer)
                ec = {};
            if (ec)
                return false;
            sent += n;
        }
        if (cut >= 0 && cut < length)
            return false; // the fault: the connection ends in the middle of the body
        message.body().data = nullptr;
        message.body().more = false;
        http::write(stream, serializer, ec);
        if (ec && ec != http::error::need_buffer)
            return false;
    }
    return true;
}

HttpServer::HttpServer(ServerState &state)
    : d(std::make_unique<Impl>(state))
{
}

HttpServer::~HttpServer()
{
    stop();
}

void HttpServer::setVerbose(bool verbose)
{
    d->verbose = verbose;
}

bool HttpServer::start(const QByteArray &certificatePem, const QByteArray &privateKeyPem, QString *error)
{
    beast::error_code ec;
    if (d->state.tls) {
        d->tlsContext = std::make_unique<ssl::context>(ssl::context::tls_server);
        d->tlsContext->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3);
        d->tlsContext->use_certificate_chain(net::buffer(certificatePem.constData(), size_t(certificatePem.size())), ec);
        if (!ec)
            d->tlsContext->use_private_key(net::buffer(privateKeyPem.constData(), size_t(privateKeyPem.size())), ssl::context::pem, ec);
        if (!ec && d->state.requireClientCertificate) {
            d->tlsContext->add_certificate_authority(net::buffer(d->state.caPem.constData(), size_t(d->state.caPem.size())), ec);
            d->tlsContext->set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
        }
        if (ec) {
            *error = QStringLiteral("TLS set-up failed: %1").arg(QString::fromStdString(ec.message()));
            return false;
        }
    }
    const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), d->state.port);
    d->acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        d->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        d->acceptor.bind(endpoint, ec);
    if (!ec)
        d->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        *error = QStringLiteral("cannot listen on port %1: %2").arg(d->state.port).arg(QString::fromStdString(ec.message()));
        d->acceptor.close(ec);
        return false;
    }
    d->port = d->acceptor.local_endpoint().port();
    d->stopping = false;
    d->acceptThread = std::thread([this] { d->acceptLoop(); });
    return true;
}

void HttpServer::stop()
{
    if (!d->acceptThread.joinable())
        return;
    d->stopping = true;
    d->waitCondition.notify_all();
    ::shutdown(d->acceptor.native_handle(), SHUT_RDWR);
    d->acceptThread.join();
    beast::error_code ec;
    d->acceptor.close(ec);
    std::list<std::shared_ptr<Impl::Connection>> connections;
    {
        std::lock_guard<std::mutex> lock(d->connectionsMutex);
        connections.swap(d->connections);
    }
    for (const auto &connection : connections) {
        std::lock_guard<std::mutex> lock(connection->mutex);
        if (connection->fd >= 0)
            ::shutdown(connection->fd, SHUT_RDWR);
    }
    for (const auto &connection : connections)
        connection->thread.join();
    d->tlsContext.reset();
}

quint16 HttpServer::port() const
{
    return d->port;
}

} // namespace TWC
