// The notifications app (the list with its ETag, dismissal), the group-folders app's folder list,
// and the avatar path of servers before version 10.
#include "serverstate.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace TWC {

namespace {
    const QString notificationsEndpoint = QStringLiteral("apps/notifications/api/v2/notifications");
}

// Handles the list and the dismissal of a single entry for the given user; any other endpoint or
// method gives nullopt. In the answers, version 1 reports success as 100 inside the body and
// version 2 as 200, while the HTTP status is 200 for both.
std::optional<HttpResponse> handleNotificationOcs(ServerState &state, const HttpRequest &request, const QString &user,
    int version, const QString &endpoint)
{
    if (endpoint == notificationsEndpoint && request.method == "GET") {
        QJsonArray list;
        QByteArray etag;
        {
            // List and ETag are read under one lock, so that a dismissal in between can't pair an
            // old list with a new tag.
            std::lock_guard<std::mutex> lock(state.mutex);
            list = state.notifications.value(user);
            // The counter is shared by all users, so a dismissal by one also changes the tag that
            // the others see.
            etag = "\"notifications-" + QByteArray::number(state.notificationsVersion) + '"';
        }
        if (request.header("If-None-Match") == etag) {
            HttpResponse notModified;
            notModified.status = 304;
            notModified.setHeader("ETag", etag);
            return notModified;
        }
        HttpResponse response = ocsResponse(request, version, 200, version == 1 ? 100 : 200, QStringLiteral("OK"), list);
        response.setHeader("ETag", etag);
        return response;
    }
    if (endpoint.startsWith(notificationsEndpoint + QLatin1Char('/')) && request.method == "DELETE") {
        bool ok = false;
        // For ".../notifications/7" this parses "7". Anything that is not a number leaves ok
        // false, the loop below doesn't run and the answer is 404.
        const qint64 id = endpoint.mid(notificationsEndpoint.size() + 1).toLongLong(&ok);
        bool found = false;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            QJsonArray &list = state.notifications[user];
            for (qsizetype i = 0; ok && i < list.size(); ++i) {
                if (qint64(list.at(i).toObject().value(QStringLiteral("notification_id")).toDouble()) == id) {
                    list.removeAt(i);
                    // Changes the ETag, so that the next GET with the old one gets the shorter
                    // list instead of a 304.
                    ++state.notificationsVersion;
                    found = true;
                    // Stops at the first match; the removal has shifted the later entries, so i no
                    // longer fits them.
                    break;
                }
            }
        }
        return found ? ocsResponse(request, version, 200, version == 1 ? 100 : 200, QStringLiteral("OK"), QJsonArray())
                     : ocsResponse(request, version, 404, 404, QStringLiteral("Not found"), QJsonArray());
    }
    return std::nullopt;
}

std::optional<HttpResponse> handleGroupFolders(ServerState &state, const HttpRequest &request)
{
    if (request.path != QLatin1String("/index.php/apps/groupfolders/folders"))
        return std::nullopt;
    if (request.method != "GET")
        return errorResponse(state, 405, QStringLiteral("MethodNotAllowed"), QStringLiteral("The folder list is read only"));
    // As the app's controller does: a request without the header may be a forged one.
    if (request.header("OCS-APIREQUEST") != "true")
        return errorResponse(state, 412, QStringLiteral("PreconditionFailed"), QStringLiteral("CSRF check failed"));
    QJsonValue data;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        data = state.groupFolders;
    }
    return ocsResponse(request, 2, 200, 100, QStringLiteral("OK"), data);
}

// Expects exactly a user and a size after the prefix: "/index.php/avatar/alice/64" splits into
// "alice" and "64". The size must be a positive number but does not change the image, which is
// returned as stored.
std::optional<HttpResponse> handleOldAvatar(ServerState &state, const HttpRequest &request)
{
    static const QString prefix = QStringLiteral("/index.php/avatar/");
    if (!request.path.startsWith(prefix))
        return std::nullopt;
    const QStringList parts = request.path.mid(prefix.size()).split(QLatin1Char('/'));
    bool sizeOk = false;
    // toInt runs only when there are two parts, so parts.at(1) is never out of range.
    const int size = parts.size() == 2 ? parts.at(1).toInt(&sizeOk) : 0;
    if (parts.size() != 2 || parts.at(0).isEmpty() || !sizeOk || size <= 0)
        return errorResponse(state, 404, QStringLiteral("NotFound"), QStringLiteral("No avatar at %1").arg(request.path));
    // Held to the end, because the iterator points into the shared hash until the image has been
    // copied into the response.
    std::lock_guard<std::mutex> lock(state.mutex);
    const auto avatar = state.avatars.constFind(parts.at(0));
    if (avatar == state.avatars.cend())
        return errorResponse(state, 404, QStringLiteral("NotFound"), QStringLiteral("%1 has no avatar").arg(parts.at(0)));
    HttpResponse response;
    response.setHeader("Content-Type", "image/png");
    response.body = *avatar;
    return response;
}

} // namespace TWC
