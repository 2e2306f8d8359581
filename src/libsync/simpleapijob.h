#pragma once

#include "veldorasynclib.h"

#include "abstractnetworkjob.h"

#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QUrlQuery>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcSimpleApiJob)

/**
 * One OCS request with a chosen verb, query, headers and body; reports the HTTP
 * status. The path is relative to the server address ("ocs/v2.php/...").
 */
class VELDORASYNC_EXPORT SimpleApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    enum Verb {
        Get = 0,
        Post = 1,
        Put = 2,
        Delete = 3,
    };
    Q_ENUM(Verb)

    explicit SimpleApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void setVerb(Verb verb);
    void setBody(const QByteArray &body);
    /** Replaces the whole query. */
    void addQueryParams(const QUrlQuery &params);
    void addRawHeader(const QByteArray &headerName, const QByteArray &value);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    /** The HTTP status of the answer; 0 when there was none. */
    void resultReceived(int statusCode);

protected:
    bool finished() override;

    QNetworkRequest &request() { return _request; }
    QByteArray &body() { return _body; }
    QUrlQuery &additionalParams() { return _additionalParams; }
    QByteArray verbToString() const;

private:
    QByteArray _body;
    QUrlQuery _additionalParams;
    QNetworkRequest _request;
    Verb _verb = Get;
};

} // namespace TWC
