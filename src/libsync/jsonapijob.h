#pragma once

#include "veldorasynclib.h"

#include "simpleapijob.h"

#include <QJsonDocument>
#include <QLoggingCategory>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcJsonApiJob)

/**
 * An OCS request that asks for JSON and reports the parsed answer with its OCS
 * status code (not the HTTP status, but for network errors).
 */
class VELDORASYNC_EXPORT JsonApiJob : public SimpleApiJob
{
    Q_OBJECT
public:
    explicit JsonApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    /** The body becomes the document as indented JSON. */
    void setBody(const QJsonDocument &body);

    /**
     * The OCS status code of an answer: ocs.meta.statuscode of a JSON object,
     * the <statuscode> element of an XML answer, 304 for an empty 304, else 0.
     */
    static int ocsStatusCode(const QByteArray &body, int httpStatus, const QJsonDocument &json);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void jsonReceived(const QJsonDocument &json, int statusCode);
    void etagResponseHeaderReceived(const QByteArray &value, int statusCode);

protected:
    bool finished() override;
};

} // namespace TWC
