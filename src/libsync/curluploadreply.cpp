/*
 * Sends HTTP PUT uploads through libcurl and shows each one to its caller as a QNetworkReply.
 * CurlUploadReply::create() returns null for a request that does not qualify; otherwise it sets up
 * an easy handle and adds it to the CurlSession, whose multi handle is driven by Qt socket
 * notifiers and one timer. The callbacks that libcurl runs note headers, body and progress in the
 * reply, and emitPending() and finish() send the signals once libcurl has returned, because a
 * receiver may abort or delete the reply. A transfer leaves the multi handle before its end is
 * signalled.
 */
#include "curluploadreply.h"

#include "accessmanager.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QHstsPolicy>
#include <QLoggingCategory>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxyFactory>
#include <QSocketNotifier>
#include <QSslConfiguration>
#include <QSslKey>

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <mutex>
#include <optional>

namespace TWC {

Q_LOGGING_CATEGORY(lcCurlUpload, "quillmere.sync.networkjob.curlupload", QtInfoMsg)

namespace {

// libcurl reads the body in pieces of this size and hands them to the socket as they go.
constexpr long uploadBufferSize = 1024 * 1024;

int sessionIndex()
{
    // One slot for the whole process, reserved at the first call. setUpTls() stores the session in
    // it and verifyPeer() reads it back.
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

QByteArray derOf(X509 *certificate)
{
    // With a null pointer i2d_X509 allocates the buffer itself, which is why it is released with
    // OPENSSL_free. A failure gives an empty array, which isAccepted() refuses.
    unsigned char *der = nullptr;
    const int length = i2d_X509(certificate, &der);
    if (length <= 0)
        return QByteArray();
    QByteArray result(reinterpret_cast<const char *>(der), length);
    OPENSSL_free(der);
    return result;
}

X509 *x509Of(const QSslCertificate &certificate)
{
    const QByteArray der = certificate.toDer();
    // d2i_X509 moves the pointer it is given, so it gets one of its own. The caller owns the
    // certificate returned, which is null when the bytes cannot be parsed.
    const auto *data = reinterpret_cast<const unsigned char *>(der.constData());
    return d2i_X509(nullptr, &data, der.size());
}

// A failed check passes where this manager's trust has accepted the certificate it names,
// as Qt's reply does after the account's handler ignored that certificate's errors.
int verifyPeer(int preverified, X509_STORE_CTX *store)
{
    // OpenSSL calls this for the certificates of the chain and for each failed check. A host name
    // that does not match comes here too, as setUpTls() puts the host into the verify parameters.
    if (preverified)
        return 1;
    auto *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const auto *session
        = ssl ? static_cast<CurlSession *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), sessionIndex())) : nullptr;
    X509 *failed = X509_STORE_CTX_get_current_cert(store);
    if (session && failed && session->isAccepted(derOf(failed))) {
        // The stored error has to go as well: libcurl reads the verify result after the handshake
        // and would still fail the transfer on it.
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    return 0;
}

QNetworkReply::NetworkError errorOfStatus(int status)
{
    switch (status) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        // Statuses without a case of their own: 502 becomes UnknownServerError, 423
        // UnknownContentError, and 302 NoError, so a redirect finishes without an error.
        if (status > 500)
            return QNetworkReply::UnknownServerError;
        return status >= 400 ? QNetworkReply::UnknownContentError : QNetworkReply::NoError;
    }
}

QNetworkReply::NetworkError errorOfCurl(CURLcode code, bool viaProxy)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
        return QNetworkReply::ProxyNotFoundError;
    case CURLE_COULDNT_RESOLVE_HOST:
        return QNetworkReply::HostNotFoundError;
    case CURLE_COULDNT_CONNECT:
        // With a proxy set, the connection libcurl opens is the one to the proxy, so a refusal is
        // the proxy's.
        return viaProxy ? QNetworkReply::ProxyConnectionRefusedError : QNetworkReply::ConnectionRefusedError;
    case CURLE_OPERATION_TIMEDOUT:
        return QNetworkReply::TimeoutError;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return QNetworkReply::SslHandshakeFailedError;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return QNetworkReply::RemoteHostClosedError;
    // This also takes CURLE_ABORTED_BY_CALLBACK, the result of a body that could not be read.
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 305 || status == 307 || status == 308;
}

// The proxy Qt would use for this request, or nullopt where the upload stays Qt's.
std::optional<QNetworkProxy> proxyFor(QNetworkAccessManager *manager, const QUrl &url)
{
    QNetworkProxy proxy = manager->proxy();
    if (proxy.type() == QNetworkProxy::DefaultProxy) {
        // The application-wide choice, which leaves loopback host names out.
        const QNetworkProxyQuery query(url);
        const QList<QNetworkProxy> proxies = manager->proxyFactory() ? manager->proxyFactory()->queryProxy(query)
                                                                     : QNetworkProxyFactory::proxyForQuery(query);
        // Only the first proxy offered is used; an empty list means a direct connection.
        proxy = proxies.value(0, QNetworkProxy(QNetworkProxy::NoProxy));
    }
    switch (proxy.type()) {
    case QNetworkProxy::DefaultProxy:
    case QNetworkProxy::NoProxy:
        return QNetworkProxy(QNetworkProxy::NoProxy);
    case QNetworkProxy::HttpProxy:
    case QNetworkProxy::Socks5Proxy:
        // A proxy without a login in its settings may ask for one, which Qt gets from the
        // manager's proxyAuthenticationRequired receivers: such uploads stay Qt's.
        if (proxy.user().isEmpty())
            return std::nullopt;
        return proxy;
    default:
        return std::nullopt;
    }
}

} // namespace

// ----- CurlSession -----

struct CurlSession::Watch

{
    // Either one stays null until libcurl first asks for that direction on the socket.
    QSocketNotifier *read = nullptr;
    QSocketNotifier *write = nullptr;
};

struct CurlSession::Callbacks

{
    static int socket(CURL *, curl_socket_t fd, int what, void *self, void *)
    {
        // Runs inside libcurl, so it only adjusts the notifiers and does not call back into the
        // multi handle.
        static_cast<CurlSession *>(self)->watch(fd, what);
        return 0;
    }

    static int timer(CURLM *, long timeoutMsec, void *self)
    {
        auto *session = static_cast<CurlSession *>(self);
        // A negative time means that libcurl wants no timer. Zero is not acted on here but starts
        // a timer that fires from the event loop, since libcurl must not be entered again from its
        // own callback.
        if (timeoutMsec < 0)
            session->_timer.stop();
        else
            session->_timer.start(int(timeoutMsec));
        return 0;
    }
};

CurlSession::CurlSession(QObject *parent)
    : QObject(parent)
{
    static std::once_flag initialised;
    // libcurl's global setup has to come before its other calls and is done once, however many
    // sessions there are.
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    _multi = curl_multi_init();
    curl_multi_setopt(_multi, CURLMOPT_SOCKETFUNCTION, &Callbacks::socket);
    curl_multi_setopt(_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(_multi, CURLMOPT_TIMERFUNCTION, &Callbacks::timer);
    curl_multi_setopt(_multi, CURLMOPT_TIMERDATA, this);
    // libcurl asks for its next timeout through the timer callback, so nothing needs to repeat.
    _timer.setSingleShot(true);
    // CURL_SOCKET_TIMEOUT tells libcurl that its time has run out, in place of naming a socket.
    connect(&_timer, &QTimer::timeout, this, [this] { socketAction(CURL_SOCKET_TIMEOUT, 0); });
}

CurlSession::~CurlSession()
{
    // As with Qt's replies of a manager that goes: they stop without a signal and go with it.
    const auto replies = _replies;
    for (const QPointer<CurlUploadReply> &reply : replies) {
        if (reply) {
            // A reply belongs to the manager and may outlive this session. With the flag off, its
            // destructor will not try to take itself out again; the easy handle remains the
            // reply's to free.
            reply->_running = false;
            curl_multi_remove_handle(_multi, reply->_easy);
        }
    }
    // The handles have to be out of the multi handle by now. Closing its connections may still
    // report sockets to watch(), so the watches are deleted only afterwards.
    curl_multi_cleanup(_multi);
    qDeleteAll(_watches);
}

void CurlSession::addAcceptedCertificates(const QList<QSslCertificate> &certificates)
{
    for (const QSslCertificate &certificate : certificates) {
        // Certificates are compared by their DER bytes, the form that verifyPeer() can also get
        // from OpenSSL.
        const QByteArray der = certificate.toDer();
        if (!der.isEmpty() && !_accepted.contains(der))
            _accepted.append(der);
    }
}

bool CurlSession::isAccepted(const QByteArray &derCertificate) const
{
    return !derCertificate.isEmpty() && _accepted.contains(derCertificate);
}

void CurlSession::add(CurlUploadReply *reply)
{
    _replies.append(reply);
    // This makes libcurl ask for a timer, so the transfer begins from the event loop and whoever
    // called create() can connect to the reply's signals first.
    curl_multi_add_handle(_multi, reply->_easy);
}

void CurlSession::remove(CurlUploadReply *reply)
{
    _replies.removeAll(reply);
    // Afterwards libcurl runs no more callbacks for this reply, which is why abort(), the
    // destructor and collectFinished() come here before they go on.
    curl_multi_remove_handle(_multi, reply->_easy);
}

void CurlSession::watch(int fd, int what)
{
    Watch *watch = _watches.value(fd);
    // CURL_POLL_REMOVE is a value of its own, whereas IN and OUT are bits that may come together,
    // so it is handled before the bits are tested.
    if (what == CURL_POLL_REMOVE) {
        if (watch) {
            // The notifier may be the one whose signal runs now.
            for (QSocketNotifier *notifier : { watch->read, watch->write }) {
                if (notifier) {
                    notifier->setEnabled(false);
                    notifier->deleteLater();
                }
            }
            _watches.remove(fd);
            delete watch;
        }
        return;
    }
    if (!watch) {
        watch = new Watch;
        _watches.insert(fd, watch);
    }
    const auto ensure = [this, fd](QSocketNotifier *&notifier, QSocketNotifier::Type type, int event) {
        if (notifier)
            return;
        // A child of the session, so notifiers still in use when it ends are deleted with it.
        notifier = new QSocketNotifier(fd, type, this);
        connect(notifier, &QSocketNotifier::activated, this, [this, fd, event] { socketAction(fd, event); });
    };
    if (what & CURL_POLL_IN)
        ensure(watch->read, QSocketNotifier::Read, CURL_CSELECT_IN);
    if (what & CURL_POLL_OUT)
        ensure(watch->write, QSocketNotifier::Write, CURL_CSELECT_OUT);
    // Notifiers are switched rather than deleted: going from IN and OUT to IN alone leaves the
    // write notifier in place but disabled. Left enabled, it would fire again and again while the
    // socket can take data.
    if (watch->read)
        watch->read->setEnabled(what & CURL_POLL_IN);
    if (watch->write)
        watch->write->setEnabled(what & CURL_POLL_OUT);
}

void CurlSession::socketAction(int fd, int events)
{
    int running = 0;
    curl_multi_socket_action(_multi, fd, events, &running);
    // Finished transfers come first. They leave _replies and send what they had noted from
    // finish(), so the loop below is for those that go on.
    collectFinished();
    // What the transfers noted inside libcurl goes out now, when a receiver may abort or start requests.
    const auto replies = _replies;
    for (const QPointer<CurlUploadReply> &reply : replies) {
        if (reply)
            reply->emitPending();
    }
}

void CurlSession::collectFinished()
{
    // Results are gathered before any is acted on: removing a handle makes its message invalid,
    // and the receivers of finish() may add or remove transfers.
    QList<QPair<QPointer<CurlUploadReply>, CURLcode>> done;
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CurlUploadReply *reply = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &reply);
        if (reply)
            done.append({ reply, message->data.result });
    }
    for (const auto &entry : std::as_const(done)) {
        // A receiver of an earlier reply's signals may have deleted this one.
        if (!entry.first)
            continue;
        remove(entry.first);
        entry.first->finish(entry.second);
    }
}

// ----- CurlUploadReply -----

struct CurlUploadReply::Callbacks

{
    static size_t read(char *buffer, size_t size, size_t count, void *self)
    {
        auto *reply = static_cast<CurlUploadReply *>(self);
        if (!reply->_body)
            return CURL_READFUNC_ABORT;
        // More than 0 bytes go on to libcurl; 0 at the end of the body ends the upload; 0 before
        // the end pauses it; a negative result aborts it, and finish() then reports the text kept
        // in _bodyError.
        const qint64 got = reply->_body->read(buffer, qint64(size * count));
        if (got > 0)
            return size_t(got);
        if (got == 0 && !reply->_body->atEnd()) {
            // The bandwidth manager holds the body back; its readyRead lets it go on.
            reply->_paused = true;
            return CURL_READFUNC_PAUSE;
        }
        if (got < 0)
            reply->_bodyError = reply->_body->errorString();
        return got == 0 ? 0 : CURL_READFUNC_ABORT;
    }

    static int seek(void *self, curl_off_t offset, int origin)
    {
        auto *reply = static_cast<CurlUploadReply *>(self);
        // CANTSEEK lets libcurl look for another way to rewind, while FAIL below ends the
        // transfer.
        if (origin != SEEK_SET || !reply->_body)
            return CURL_SEEKFUNC_CANTSEEK;
        // libcurl rewinds when it has to send the body again, for instance after a proxy's
        // challenge. Its offsets count from where the upload began: with _bodyStart at 4096,
        // offset 0 goes to 4096 and not to the start of the device.
        return reply->_body->seek(reply->_bodyStart + offset) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
    }

    static size_t header(char *buffer, size_t size, size_t count, void *self)
    {
        auto *reply = static_cast<CurlUploadReply *>(self);
        const QByteArray line(buffer, qsizetype(size * count));
        if (line.startsWith("HTTP/")) {
            // A status line: libcurl has parsed it, the reason phrase is its third part. A proxy's
            // challenge that libcurl answers comes before the final answer's own.
            const QList<QByteArray> parts = line.trimmed().split(' ');
            // "HTTP/1.1 404 Not Found" gives "Not Found", and "HTTP/1.1 200" gives an empty
            // phrase. Each new status line replaces the phrase of the one before.
            reply->_reasonPhrase = parts.size() > 2 ? parts.mid(2).join(' ') : QByteArray();
        }
        // Any other count would make libcurl fail the transfer; the same holds for write().
        return size * count;
    }

    static size_t write(char *buffer, size_t size, size_t count, void *self)
    {
        // Only the final answer's body comes here: its headers are complete.
        auto *reply = static_cast<CurlUploadReply *>(self);
        if (!reply->_headersDone)
            reply->takeHeaders();
        reply->_bodyIn.append(buffer, qsizetype(size * count));
        reply->_downNow += qint64(size * count);
        return size * count;
    }

    static int progress(void *self, curl_off_t, curl_off_t, curl_off_t upTotal, curl_off_t upNow)
    {
        auto *reply = static_cast<CurlUploadReply *>(self);
        reply->_upNow = upNow;
        // The total is 0 while libcurl does not know it, and then the last known value stays.
        if (upTotal > 0)
            reply->_upTotal = upTotal;
        return 0;
    }

    static CURLcode sslContext(CURL *, void *context, void *self)
    {
        return static_cast<CurlUploadReply *>(self)->setUpTls(static_cast<SSL_CTX *>(context)) ? CURLE_OK
                                                                                               : CURLE_SSL_CERTPROBLEM;
    }
};

CurlUploadReply *CurlUploadReply::create(QNetworkAccessManager *manager, CurlSession *session,
    QNetworkAccessManager::Operation op, const QNetworkRequest &request, QIODevice *body)
{
    const QUrl url = request.url();
    const bool https = url.scheme() == QLatin1String("https");
    // The body has to be random access, because its size is announced up front and it may be sent
    // a second time. HTTP/2 is turned away since setUp() fixes the transfer to HTTP/1.1.
    if (op != QNetworkAccessManager::PutOperation || !manager || !session || !body || !body->isOpen()
        || body->isSequential() || (!https && url.scheme() != QLatin1String("http"))
        || request.attribute(QNetworkRequest::SynchronousRequestAttribute).toBool()
        || (https && request.attribute(QNetworkRequest::Http2AllowedAttribute).toBool()))
        return nullptr;
    // Credentials that Qt would answer a challenge with are Qt's to send.
    if (!request.hasRawHeader("Authorization") && !AccessManager::carriesNoCredentials(request))
        return nullptr;
    if (manager->isStrictTransportSecurityEnabled()) {
        const auto policies = manager->strictTransportSecurityHosts();
        for (const QHstsPolicy &policy : policies) {
            if (!policy.isExpired() && policy.host() == url.host())
                return nullptr;
        }
    }
    const QSslConfiguration tls = request.sslConfiguration();
    // setUpTls() can load a key only from its PEM text, and Qt has none for a key it knows just by
    // a handle.
    if (https && !tls.privateKey().isNull() && tls.privateKey().toPem().isEmpty())
        return nullptr; // a key held in a token
    const std::optional<QNetworkProxy> proxy = proxyFor(manager, url);
    if (!proxy)
        return nullptr;

    auto *reply = new CurlUploadReply(manager, session, request, body);
    // _running is set at the very end of setUp(), so deleting a reply that failed here does not
    // touch the session it was not yet added to.
    if (!reply->setUp(*proxy)) {
        delete reply;
        return nullptr;
    }
    session->add(reply);
    return reply;
}

CurlUploadReply::CurlUploadReply(
    QNetworkAccessManager *manager, CurlSession *session, const QNetworkRequest &request, QIODevice *body)
    : QNetworkReply(manager)
    , _manager(manager)
    , _session(session)
    , _body(body)
    , _bodyStart(body->pos())
    , _tls(request.sslConfiguration())
{
    setRequest(request);
    setUrl(request.url());
    setOperation(QNetworkAccessManager::PutOperation);
    // Opens the reply as a device, so that read() works and reaches readData().
    QIODevice::open(QIODevice::ReadOnly);
    connect(body, &QIODevice::readyRead, this, &CurlUploadReply::resumeBody);
}

CurlUploadReply::~CurlUploadReply()
{
    // The easy handle has to leave the multi handle before it is freed.
    if (_running && _session)
        _session->remove(this);
    if (_easy)
        curl_easy_cleanup(_easy);
    // libcurl keeps using the list it was given without copying it, so the list goes after the
    // handle.
    curl_slist_free_all(_headerList);
}

bool CurlUploadReply::setUp(const QNetworkProxy &proxy)
{
    _easy = curl_easy_init();
    if (!_easy)
        return false;
    const QNetworkRequest req = request();
    const QUrl url = req.url();
    const bool https = url.scheme() == QLatin1String("https");
    _urlBytes = url.toEncoded();
    curl_easy_setopt(_easy, CURLOPT_URL, _urlBytes.constData());
    curl_easy_setopt(_easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(_easy, CURLOPT_PRIVATE, this);
    curl_easy_setopt(_easy, CURLOPT_ERRORBUFFER, _errorBuffer);
    // Keeps libcurl from using signals for its timeouts, which does not suit a program with
    // several threads.
    curl_easy_setopt(_easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(_easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // A redirect is not followed here; takeHeaders() passes its target on as an attribute for the
    // receiver to act on.
    curl_easy_setopt(_easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(_easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(_easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(_easy, CURLOPT_UPLOAD_BUFFERSIZE, uploadBufferSize);
    // Only what lies after the starting position is sent: a body of 500 bytes standing at 100
    // announces 400.
    curl_easy_setopt(_easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(qMax<qint64>(0, _body->size() - _bodyStart)));
    curl_easy_setopt(_easy, CURLOPT_READFUNCTION, &Callbacks::read);
    curl_easy_setopt(_easy, CURLOPT_READDATA, this);
    curl_easy_setopt(_easy, CURLOPT_SEEKFUNCTION, &Callbacks::seek);
    curl_easy_setopt(_easy, CURLOPT_SEEKDATA, this);
    curl_easy_setopt(_easy, CURLOPT_HEADERFUNCTION, &Callbacks::header);
    curl_easy_setopt(_easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(_easy, CURLOPT_WRITEFUNCTION, &Callbacks::write);
    curl_easy_setopt(_easy, CURLOPT_WRITEDATA, this);
    // Despite the name this is what turns the progress callback on; libcurl leaves it out by
    // default.
    curl_easy_setopt(_easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(_easy, CURLOPT_XFERINFOFUNCTION, &Callbacks::progress);
    curl_easy_setopt(_easy, CURLOPT_XFERINFODATA, this);

    // The request's own headers, as Qt would send them. A plain HTTP proxy with a login answers the
    // first pass, which carries none, with 407 and closes; a body still arriving then resets the
    // connection before the 407 is read. There the body waits for "100 Continue" (libcurl's own
    // Expect, which it drops to try again after a 417); elsewhere nothing waits.
    const bool awaitChallenge = !https && proxy.type() == QNetworkProxy::HttpProxy && !proxy.user().isEmpty();
    const QList<QByteArray> names = req.rawHeaderList();
    for (const QByteArray &name : names) {
        // libcurl writes Content-Length itself from the size set above, and Expect is decided
        // below, so copies from the request would clash with them.
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0
            || name.compare("Expect", Qt::CaseInsensitive) == 0)
            continue;
        // curl_slist_append copies the text, so a temporary is enough.
        _headerList = curl_slist_append(_headerList, QByteArray(name + ": " + req.rawHeader(name)).constData());
    }
    // A name with nothing after the colon tells libcurl to leave out the header it would add
    // itself.
    if (!awaitChallenge)
        _headerList = curl_slist_append(_headerList, "Expect:");
    // A Cookie header set on the request takes the place of the jar's cookies, and so does manual
    // cookie loading. Otherwise two jar cookies go out in one line, such as "a=1; b=2".
    if (!req.hasRawHeader("Cookie") && _manager->cookieJar()
        && req.attribute(QNetworkRequest::CookieLoadControlAttribute).toInt() != QNetworkRequest::Manual) {
        QByteArrayList cookies;
        const QList<QNetworkCookie> jarCookies = _manager->cookieJar()->cookiesForUrl(url);
        for (const QNetworkCookie &cookie : jarCookies)
            cookies.append(cookie.toRawForm(QNetworkCookie::NameAndValueOnly));
        if (!cookies.isEmpty())
            _headerList = curl_slist_append(_headerList, QByteArray("Cookie: " + cookies.join("; ")).constData());
    }
    curl_easy_setopt(_easy, CURLOPT_HTTPHEADER, _headerList);

    // An empty proxy keeps libcurl off the environment's proxy variables, which Qt does not read.
    _viaProxy = proxy.type() != QNetworkProxy::NoProxy;
    if (_viaProxy) {
        // With socks5h the proxy resolves the host name, whereas plain socks5 would look it up on
        // this machine.
        const QString scheme
            = proxy.type() == QNetworkProxy::Socks5Proxy ? QStringLiteral("socks5h") : QStringLiteral("http");
        QUrl proxyUrl;
        proxyUrl.setScheme(scheme);
        proxyUrl.setHost(proxy.hostName());
        proxyUrl.setPort(proxy.port());
        _proxyBytes = proxyUrl.toEncoded();
        _proxyUser = proxy.user().toUtf8();
        _proxyPassword = proxy.password().toUtf8();
        curl_easy_setopt(_easy, CURLOPT_PROXY, _proxyBytes.constData());
        // Keeps the proxy's answer to CONNECT away from the header callback, so its reason phrase
        // is not taken for the server's.
        curl_easy_setopt(_easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        if (!_proxyUser.isEmpty()) {
            curl_easy_setopt(_easy, CURLOPT_PROXYUSERNAME, _proxyUser.constData());
            curl_easy_setopt(_easy, CURLOPT_PROXYPASSWORD, _proxyPassword.constData());
            // Leaves the choice of method to libcurl, which has to see the proxy's challenge
            // first. This is why the body may be rewound through Callbacks::seek.
            curl_easy_setopt(_easy, CURLOPT_PROXYAUTH, long(CURLAUTH_ANY));
        }
    } else {
        curl_easy_setopt(_easy, CURLOPT_PROXY, "");
    }

    if (https) {
        // The peer is checked against the request's CA list and host name in the TLS context, where
        // the manager's accepted certificates can pass what the list does not.
        curl_easy_setopt(_easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(_easy, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(_easy, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(_easy, CURLOPT_CAPATH, nullptr);
        // libcurl calls this after it has applied its own TLS options and before the handshake, so
        // what setUpTls() sets takes the place of libcurl's store and verify callback.
        curl_easy_setopt(_easy, CURLOPT_SSL_CTX_FUNCTION, &Callbacks::sslContext);
        curl_easy_setopt(_easy, CURLOPT_SSL_CTX_DATA, this);
        setAttribute(QNetworkRequest::ConnectionEncryptedAttribute, true);
    }
    // From here on the destructor and abort() take the reply out of the session, so create() has
    // to add it next.
    _running = true;
    return true;
}

// Gives a new TLS context the request's authorities, host check and client certificate. Returning
// false makes the transfer end with CURLE_SSL_CERTPROBLEM, which is reported as a failed
// handshake.
bool CurlUploadReply::setUpTls(SSL_CTX *context)
{
    X509_STORE *store = X509_STORE_new();
    const QList<QSslCertificate> authorities = _tls.caCertificates();
    for (const QSslCertificate &authority : authorities) {
        if (X509 *x509 = x509Of(authority)) {
            X509_STORE_add_cert(store, x509);
            // The store holds its own reference to the certificate.
            X509_free(x509);
        }
    }
    // The context takes over the store and frees the one it had, so the store must not be freed
    // here.
    SSL_CTX_set_cert_store(context, store);
    SSL_CTX_set_ex_data(context, sessionIndex(), _session.data());
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &verifyPeer);

    X509_VERIFY_PARAM *param = SSL_CTX_get0_param(context);
    const QString host = url().host();
    const QByteArray hostBytes = host.toUtf8();
    QHostAddress address;
    // An address is matched against the certificate's IP entries and a name against its DNS names,
    // so the two need different calls.
    if (address.setAddress(host)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, hostBytes.constData()) != 1)
            return false;
    } else if (X509_VERIFY_PARAM_set1_host(param, hostBytes.constData(), size_t(hostBytes.size())) != 1) {
        return false;
    }

    if (!_tls.localCertificate().isNull()) {
        X509 *own = x509Of(_tls.localCertificate());
        const bool used = own && SSL_CTX_use_certificate(context, own) == 1;
        // The context keeps its own reference, and a null pointer is allowed here, so one call
        // serves success and failure alike.
        X509_free(own);
        if (!used)
            return false;
        const QList<QSslCertificate> chain = _tls.localCertificateChain();
        // Starts at 1 because the chain's first certificate is the local one, which is already
        // set.
        for (qsizetype i = 1; i < chain.size(); ++i) {
            if (X509 *extra = x509Of(chain.at(i))) {
                // On success the context owns the certificate, unlike with the calls above, so it
                // is freed only after a failure.
                if (SSL_CTX_add_extra_chain_cert(context, extra) != 1)
                    X509_free(extra);
            }
        }
    }
    // The key comes after the certificate because OpenSSL then checks that the two belong together
    // and refuses a key that does not fit.
    if (!_tls.privateKey().isNull()) {
        const QByteArray pem = _tls.privateKey().toPem();
        // The BIO reads straight from these bytes without copying, so pem has to outlive it.
        BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
        EVP_PKEY *key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        const bool used = key && SSL_CTX_use_PrivateKey(context, key) == 1;
        EVP_PKEY_free(key);
        if (!used)
            return false;
    }
    return true;
}

void CurlUploadReply::takeHeaders()
{
    // Set first, so the headers are taken once: by write() when body data arrives, or by finish()
    // when the answer has none.
    _headersDone = true;
    long code = 0;
    curl_easy_getinfo(_easy, CURLINFO_RESPONSE_CODE, &code);
    const int status = int(code);
    // The code is 0 when the transfer failed before an answer came. No attribute is set then, and
    // emitPending() reports no metadata.
    if (status < 200)
        return;
    QList<QPair<QByteArray, QByteArray>> headers;
    curl_header *previous = nullptr;
    // The -1 picks the last answer of the transfer, so headers of an earlier proxy challenge are
    // not mixed in.
    while (curl_header *header = curl_easy_nextheader(_easy, CURLH_HEADER, -1, previous)) {
        const QByteArray name(header->name);
        const QByteArray value(header->value);
        // Repeated headers become one entry whatever their case: "Vary: a" and "vary: b" give "a,
        // b". Set-Cookie values are joined by line breaks instead, since a cookie's date may hold
        // a comma and Qt reads one cookie per line.
        auto it = std::find_if(headers.begin(), headers.end(),
            [&](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
        if (it == headers.end())
            headers.append({ name, value });
        else
            it->second += (name.compare("Set-Cookie", Qt::CaseInsensitive) == 0 ? "\n" : ", ") + value;
        previous = header;
    }
    for (const auto &header : std::as_const(headers))
        setRawHeader(header.first, header.second);
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, _reasonPhrase);
    if (isRedirect(status) && hasRawHeader("Location"))
        setAttribute(QNetworkRequest::RedirectionTargetAttribute, QUrl::fromEncoded(rawHeader("Location")));
    const QNetworkRequest req = request();
    // The jar is filled here because libcurl is given no cookie store; manual cookie saving on the
    // request turns this off.
    if (_manager && _manager->cookieJar() && hasRawHeader("Set-Cookie")
        && req.attribute(QNetworkRequest::CookieSaveControlAttribute).toInt() != QNetworkRequest::Manual) {
        const QList<QNetworkCookie> cookies = header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>();
        _manager->cookieJar()->setCookiesFromUrl(cookies, url());
    }
}

void CurlUploadReply::resumeBody()
{
    if (!_paused || !_running)
        return;
    // Cleared before libcurl goes on, because curl_easy_pause may call read() at once and that may
    // pause again. Clearing it afterwards would lose the new pause, and the next readyRead would
    // not resume the upload.
    _paused = false;
    curl_easy_pause(_easy, CURLPAUSE_CONT);
    // The call above may have moved data without passing through socketAction(), so its progress
    // is reported from here.
    emitPending();
}

void CurlUploadReply::emitPending()
{
    // The receiver of any of these signals may delete the reply, so the guard is checked before
    // members are used again.
    QPointer<CurlUploadReply> guard(this);
    if (_headersDone && !_metaDataReported && attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        // This mark and the two below are set before their signal, so a receiver that leads back
        // here does not get the same report twice.
        _metaDataReported = true;
        Q_EMIT metaDataChanged();
    }
    if (guard && _upNow != _upReported) {
        _upReported = _upNow;
        Q_EMIT uploadProgress(_upNow, _upTotal);
    }
    // Body data waits for metaDataChanged, so a receiver can read the status and headers before
    // the first readyRead.
    if (guard && _metaDataReported && _downNow != _downReported) {
        _downReported = _downNow;
        Q_EMIT downloadProgress(_downNow, header(QNetworkRequest::ContentLengthHeader).toLongLong());
        if (guard)
            Q_EMIT readyRead();
    }
}

// Called by collectFinished() once the transfer has left the multi handle. The last progress is
// sent first, then the outcome.
void CurlUploadReply::finish(int code)
{
    _running = false;
    if (!_headersDone)
        takeHeaders();
    long status = 0;
    curl_easy_getinfo(_easy, CURLINFO_RESPONSE_CODE, &status);
    QPointer<CurlUploadReply> guard(this);
    emitPending();
    if (!guard)
        return;
    const auto curlCode = CURLcode(code);
    if (curlCode != CURLE_OK) {
        // A body that could not be read says why better than libcurl's "callback aborted".
        const QString text = curlCode == CURLE_ABORTED_BY_CALLBACK && !_bodyError.isEmpty()
            ? _bodyError
            : QString::fromUtf8(_errorBuffer[0] ? _errorBuffer : curl_easy_strerror(curlCode));
        qCInfo(lcCurlUpload) << "PUT" << url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery) << "failed:" << text;
        finishWithError(errorOfCurl(curlCode, _viaProxy), text);
        return;
    }
    // For libcurl an answer such as 404 is a completed transfer, so the status decides here
    // whether the reply carries an error.
    const QNetworkReply::NetworkError error = errorOfStatus(int(status));
    if (error != QNetworkReply::NoError) {
        finishWithError(error,
            QCoreApplication::translate("QNetworkReply", "Error transferring %1 - server replied: %2")
                .arg(url().toString(), QString::fromUtf8(_reasonPhrase)));
        return;
    }
    setFinished(true);
    Q_EMIT finished();
}

void CurlUploadReply::finishWithError(QNetworkReply::NetworkError error, const QString &text)
{
    QPointer<CurlUploadReply> guard(this);
    // The error and the finished state are in place before either signal, so receivers of both see
    // the final state.
    setError(error, text);
    setFinished(true);
    Q_EMIT errorOccurred(error);
    if (guard)
        Q_EMIT finished();
}

void CurlUploadReply::abort()
{
    if (isFinished())
        return;
    // Taken out before any signal, so libcurl no longer uses this reply if a receiver deletes it.
    // Clearing _running then keeps the destructor from removing it again.
    if (_running && _session)
        _session->remove(this);
    _running = false;
    finishWithError(
        QNetworkReply::OperationCanceledError, QCoreApplication::translate("QNetworkReply", "Operation canceled"));
}

qint64 CurlUploadReply::bytesAvailable() const
{
    // The base class adds what QIODevice has already read into its own buffer.
    return _bodyIn.size() + QNetworkReply::bytesAvailable();
}

qint64 CurlUploadReply::readData(char *data, qint64 maxSize)
{
    // An empty buffer means the end, -1, only once the reply has finished; until then 0 says that
    // more may come.
    if (_bodyIn.isEmpty())
        return isFinished() ? -1 : 0;
    // With 10 bytes waiting and room for 4, this hands out 4 and keeps 6 for the next call.
    const qint64 n = qMin<qint64>(maxSize, _bodyIn.size());
    memcpy(data, _bodyIn.constData(), size_t(n));
    _bodyIn.remove(0, qsizetype(n));
    return n;
}

} // namespace TWC
