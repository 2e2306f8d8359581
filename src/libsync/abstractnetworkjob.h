#pragma once

#include "veldorasynclib.h"

#include "accountfwd.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <optional>

class QHttpMultiPart;

namespace TWC {

VELDORASYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcNetworkJob)

/**
 * Base of every request of an account. Sends through the account, resends on
 * HTTP/2 request, lets the credentials retry, follows redirects under its own
 * rules (every hop, at most 9, http and https only, never https to http), times
 * out and hands the final reply to the subclass. Created with new, started
 * once, deletes itself.
 */
class VELDORASYNC_EXPORT AbstractNetworkJob : public QObject
{
    Q_OBJECT
public:
    AbstractNetworkJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    ~AbstractNetworkJob() override;

    virtual void start();

    AccountPtr account() const { return _account; }
    void setPath(const QString &path);
    QString path() const { return _path; }
    // A part of the path (a one-time token, say) that no log line shows.
    void setSecretForLog(const QString &secret) { _secretForLog = secret; }
    QString pathForLog() const;
    // A request URL as the log shows it: no login, no query, no secret.
    QString logUrl(const QUrl &url) const;

    void setReply(QNetworkReply *reply);
    QNetworkReply *reply() const { return _reply; }

    void setIgnoreCredentialFailure(bool ignore);
    bool ignoreCredentialFailure() const { return _ignoreCredentialFailure; }

    void setFollowRedirects(bool follow);
    bool followRedirects() const { return _followRedirects; }

    QByteArray responseTimestamp();
    QByteArray requestId();

    qint64 timeoutMsec() const { return _timer.interval(); }
    bool timedOut() const { return _timedout; }

    virtual QString errorString() const;
    QString errorStringParsingBody(QByteArray *body = nullptr);
    QString errorStringParsingBodyException(const QByteArray &body) const;
    static std::optional<QString> hstsErrorStringFromReply(QNetworkReply *reply);

    void retry();

    /** Seconds; 0 means the default of 300. Set from TARNWICK_TIMEOUT, or by the program from its settings. */
    static int httpTimeout;
    /** Job time-outs are on: a stalled server must not hold a job, and its sync run, for ever. */
    static bool enableTimeout;

public Q_SLOTS:
    void setTimeout(qint64 msec);
    void resetTimeout();

Q_SIGNALS:
    void networkError(QNetworkReply *reply);
    void networkActivity();
    void redirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount);

protected:
    QNetworkReply *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest request = QNetworkRequest(),
        QIODevice *requestBody = nullptr);
    QNetworkReply *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest request,
        const QByteArray &requestBody);
    QNetworkReply *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest request,
        QHttpMultiPart *requestBody);

    virtual void newReplyHook(QNetworkReply *) {}

    void adoptRequest(QNetworkReply *reply);

    QUrl makeDavUrl(const QString &relativePath) const;
    QUrl makeAccountUrl(const QString &relativePath) const;

    QString replyStatusString();

    /** Called once for the final reply; true asks the base to delete the job. */
    virtual bool finished() = 0;
    virtual void onTimedOut();

    static int maxRedirects() { return 10; }

    QByteArray _responseTimestamp;
    bool _timedout = false;
    bool _followRedirects = true;
    AccountPtr _account;

private Q_SLOTS:
    void slotFinished();
    void slotTimeout();

private:
    bool _ignoreCredentialFailure = false;
    QPointer<QNetworkReply> _reply;
    QString _path;
    QString _secretForLog;
    QTimer _timer;
    int _redirectCount = 0;
    int _http2ResendCount = 0;
    QPointer<QIODevice> _requestBody;
};

/** Stops the time-out of the job that owns a reply for as long as it lives. */
class VELDORASYNC_EXPORT JobTimerHold
{
public:
    explicit JobTimerHold(QNetworkReply *reply);
    ~JobTimerHold();
    JobTimerHold(const JobTimerHold &) = delete;
    JobTimerHold &operator=(const JobTimerHold &) = delete;

private:
    QPointer<QTimer> _timer;
};

/** The user text for a failed reply, chosen by its HTTP status. */
VELDORASYNC_EXPORT QString networkReplyErrorString(const QNetworkReply &reply);

/** The "message" of a server error body, else its "exception", else empty. */
VELDORASYNC_EXPORT QString extractErrorMessage(const QByteArray &errorResponse);

/** The first "exception" of a server error body, else empty. */
VELDORASYNC_EXPORT QString extractException(const QByteArray &errorResponse);

/** baseError with the server's message from body appended in parentheses. */
VELDORASYNC_EXPORT QString errorMessage(const QString &baseError, const QByteArray &body);

} // namespace TWC

Q_DECLARE_METATYPE(QTimer *)
