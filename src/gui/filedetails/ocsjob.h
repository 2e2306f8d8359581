#pragma once

#include "abstractnetworkjob.h"

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QList>
#include <QLoggingCategory>
#include <QNetworkRequest>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcOcs)

/**
 * A request to the server's OCS REST API, answered in JSON. Subclasses pick the
 * path, the verb and the parameters; this class encodes the parameters into the
 * query (GET) or a form body (POST, PUT), marks every request as an API request
 * and judges the answer by the OCS envelope's status code. One request per job;
 * the job deletes itself once answered.
 */
class OcsJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit OcsJob(const AccountPtr &account);

    /** Sets a header of the request; has an effect only before the request starts. */
    void addRawHeader(const QByteArray &headerName, const QByteArray &value);

    /** The envelope's ocs.meta.statuscode (0 when missing) and its message. */
    static int getJsonReturnCode(const QJsonDocument &json, QString &message);

    /** The parameters as a log may show them: a password's value masked. */
    static QString paramsForLog(const QHash<QString, QString> &params);

Q_SIGNALS:
    void jobFinished(const QJsonDocument &reply, int statusCode);
    void ocsError(int statusCode, const QString &message);
    void etagResponseHeaderReceived(const QByteArray &value, int statusCode);

protected Q_SLOTS:
    void start() override;

private Q_SLOTS:
    bool finished() override;

protected:
    void setVerb(const QByteArray &verb);
    void addParam(const QString &name, const QString &value);
    void addPassStatusCode(int code);
    /** Appends one path segment, percent-encoded so that it never adds a level. */
    void appendPath(const QString &id);

private:
    QByteArray _verb;
    QHash<QString, QString> _params;
    QList<int> _passStatusCodes;
    QNetworkRequest _request;
    bool _invalidPath = false;
};

} // namespace TWC
