#pragma once

#include "veldorasynclib.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

class QIODevice;
class QNetworkReply;

namespace TWC {

VELDORASYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcHttpLogger)

// One info line per request and per finished reply, in a category that is
// off unless a log rule turns it on. Credentials never reach the line.
namespace HttpLogger {
    VELDORASYNC_EXPORT void logRequest(QNetworkReply *reply, QNetworkAccessManager::Operation operation, QIODevice *device);
    VELDORASYNC_EXPORT QByteArray requestVerb(QNetworkAccessManager::Operation operation, const QNetworkRequest &request);
}

} // namespace TWC
