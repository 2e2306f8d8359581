#pragma once

#include "veldorasynclib.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

using CURL = void;
using CURLM = void;
struct curl_slist;
struct ssl_ctx_st;

namespace TWC {

class CurlUploadReply;

/**
 * The transfers of one access manager that libcurl carries, driven from the
 * thread's event loop: socket notifiers and one timer feed the multi handle,
 * whose connection pool stays with the manager (and its trust and client
 * certificate) alone.
 */
class VELDORASYNC_EXPORT CurlSession : public QObject
{
    Q_OBJECT
public:
    explicit CurlSession(QObject *parent = nullptr);
    ~CurlSession() override;

    /** Peer certificates accepted for this manager beyond what its CA list verifies. */
    void addAcceptedCertificates(const QList<QSslCertificate> &certificates);
    bool isAccepted(const QByteArray &derCertificate) const;

    void add(CurlUploadReply *reply);
    void remove(CurlUploadReply *reply);

private:
    struct Callbacks;
    friend struct Callbacks;
    void watch(int fd, int what);
    void socketAction(int fd, int events);
    void collectFinished();

    struct Watch;
    CURLM *_multi = nullptr;
    QTimer _timer;
    QHash<int, Watch *> _watches;
    QList<QPointer<CurlUploadReply>> _replies;
    QList<QByteArray> _accepted;
};

/**
 * A PUT whose body device libcurl reads directly and writes to the socket in
 * large pieces, in place of Qt's HTTP thread, which takes a body of another
 * thread across in 16 KiB pieces. It offers what the network jobs use of a
 * reply: the status, reason and headers, the body of the answer, progress,
 * errors as Qt names them, abort, and the manager's cookies, proxy, TLS trust
 * and client certificate. Redirects are reported, never followed.
 */
class VELDORASYNC_EXPORT CurlUploadReply : public QNetworkReply
{
    Q_OBJECT
public:
    /** Whether libcurl can carry this request for the manager exactly as Qt would; null when not. */
    static CurlUploadReply *create(QNetworkAccessManager *manager, CurlSession *session,
        QNetworkAccessManager::Operation op, const QNetworkRequest &request, QIODevice *body);
    ~CurlUploadReply() override;

    void abort() override;
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private:
    friend class CurlSession;
    CurlUploadReply(
        QNetworkAccessManager *manager, CurlSession *session, const QNetworkRequest &request, QIODevice *body);

    struct Callbacks; // libcurl's callbacks, in the source file
    friend struct Callbacks;

    bool setUp(const QNetworkProxy &proxy);
    bool setUpTls(ssl_ctx_st *context);
    void takeHeaders();
    void resumeBody();
    /** What the callbacks noted, told once libcurl is out of the way. */
    void emitPending();
    void finish(int code);
    void finishWithError(QNetworkReply::NetworkError error, const QString &text);

    QPointer<QNetworkAccessManager> _manager;
    QPointer<CurlSession> _session;
    QPointer<QIODevice> _body;
    qint64 _bodyStart = 0;
    QSslConfiguration _tls;
    CURL *_easy = nullptr;
    curl_slist *_headerList = nullptr;
    char _errorBuffer[256] = {};
    QString _bodyError; // why the body's device failed a read
    QByteArray _urlBytes;
    QByteArray _proxyBytes;
    QByteArray _proxyUser;
    QByteArray _proxyPassword;
    QByteArray _bodyIn;
    QByteArray _reasonPhrase;
    qint64 _upNow = 0;
    qint64 _upTotal = 0;
    qint64 _upReported = -1;
    qint64 _downNow = 0;
    qint64 _downReported = -1;
    bool _paused = false;
    bool _headersDone = false;
    bool _metaDataReported = false;
    bool _running = false;
    bool _viaProxy = false;
};

} // namespace TWC
