// The update server: the update feed the client asks for and the installer files it names; their controls.
#include "serverstate.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace TWC {

// Serves a canned update feed and canned installer bytes, and lets a test replace both while the
// server runs. handleUpdates answers reads from the shared state, and handleUpdateControl fills
// that state through the two ServerState setters. state.mutex guards the feed and the files on
// both sides, and a reader copies what it needs while holding it. Both handlers return nothing for
// a request that is not theirs, so the caller can go on to another handler.
std::optional<HttpResponse> handleUpdates(ServerState &state, const HttpRequest &request)
{
    static const QString filesPrefix = QStringLiteral("/updates/files/");
    // Request paths come without their trailing "/".
    const bool isFeed = request.path == QLatin1String("/updates/client");
    if (!isFeed && !request.path.startsWith(filesPrefix))
        return std::nullopt;
    if (request.method != "GET" && request.method != "HEAD")
        return errorResponse(state, 405, QStringLiteral("MethodNotAllowed"), QStringLiteral("Updates are read only"));
    std::optional<QPair<QByteArray, int>> found;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (isFeed) {
            // The feed brings the status it was set with, so a test can serve an error such as 500
            // with its body; a file goes out with 200.
            found = state.updateFeed;
        } else {
            const auto file = state.updateFiles.constFind(request.path.mid(filesPrefix.size()));
            if (file != state.updateFiles.cend())
                found = qMakePair(*file, 200);
        }
    }
    if (!found)
        return errorResponse(state, 404, QStringLiteral("NotFound"), QStringLiteral("Nothing is served at %1").arg(request.path));
    HttpResponse response;
    response.status = found->second;
    response.setHeader("Content-Type", isFeed ? "application/xml; charset=utf-8" : "application/octet-stream");
    response.body = found->first;
    response.headOnly = request.method == "HEAD";
    return response;
}

std::optional<HttpResponse> handleUpdateControl(ServerState &state, const HttpRequest &request, const QString &what)
{
    if (request.method != "PUT")
        return std::nullopt;
    // A body that is not a JSON object gives an empty object here, so the feed then gets an empty
    // body and status 200.
    const QJsonObject args = QJsonDocument::fromJson(request.body).object();
    if (what == QLatin1String("update-feed")) {
        state.setUpdateFeed(args.value(QStringLiteral("body")).toString().toUtf8(), args.value(QStringLiteral("status")).toInt(200));
        return noContentResponse();
    }
    if (what == QLatin1String("update-file")) {
        const QString name = request.query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded);
        // The name is the whole key of a file, matched exactly against the path after filesPrefix.
        if (name.isEmpty() || name.contains(QLatin1Char('/')))
            return errorResponse(state, 400, QStringLiteral("BadRequest"), QStringLiteral("A plain file name is required"));
        state.addUpdateFile(name, QByteArray::fromBase64(args.value(QStringLiteral("data")).toString().toLatin1()));
        return noContentResponse();
    }
    return std::nullopt;
}

void ServerState::setUpdateFeed(const QByteArray &body, int status)
{
    std::lock_guard<std::mutex> lock(mutex);
    updateFeed = qMakePair(body, status);
}

void ServerState::addUpdateFile(const QString &name, const QByteArray &bytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    updateFiles.insert(name, bytes);
}

} // namespace TWC
