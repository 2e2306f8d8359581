// OCS account services (the direct-editing list, app passwords) and the
// controls of locks and app passwords.

#include "serverstate.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace TWC {

namespace {

// These handlers serve the editor list and the removal of app passwords to clients, and let a test
// add app passwords, replace the editor list and set or clear file locks. Both entry points return
// nullopt for a name or method they do not know, so the caller can ask the next handler. A
// password added through the control is one the DELETE request can later revoke, together with the
// user's sessions. Users, sessions and the editor list are used under state.mutex; the lock
// controls go through storage and locks without taking it.
QJsonObject defaultDirectEditing()
{
    const QJsonObject text{{QStringLiteral("id"), QStringLiteral("text")}, {QStringLiteral("name"), QStringLiteral("Text")},
        {QStringLiteral("mimetypes"), QJsonArray{QStringLiteral("text/markdown")}},
        {QStringLiteral("optionalMimetypes"), QJsonArray{QStringLiteral("text/plain")}}, {QStringLiteral("secure"), false}};
    return {{QStringLiteral("editors"), QJsonObject{{QStringLiteral("text"), text}}}, {QStringLiteral("creators"), QJsonObject{}}};
}

// The login and password of a Basic authorization header.
std::optional<std::pair<QString, QString>> basicCredentials(const HttpRequest &request)
{
    const QByteArray authorization = request.header("Authorization");
    if (!authorization.startsWith("Basic "))
        return std::nullopt;
    const QByteArray credentials = QByteArray::fromBase64(authorization.mid(6).trimmed());
    const int colon = credentials.indexOf(':');
    // Position -1 means no colon and 0 an empty login; both are refused. Only the first colon
    // separates, so "a:b:c" gives the login "a" and the password "b:c".
    if (colon <= 0)
        return std::nullopt;
    return std::make_pair(QString::fromUtf8(credentials.left(colon)), QString::fromUtf8(credentials.mid(colon + 1)));
}

// Revokes the app password the request authenticated with; the login password cannot be.
HttpResponse deleteAppPassword(ServerState &state, const HttpRequest &request, const QString &user, int version)
{
    if (request.header("OCS-APIREQUEST").trimmed() != "true")
        return ocsResponse(request, version, 412, 412, QStringLiteral("OCS-APIREQUEST header missing"), QJsonArray());
    const auto credentials = basicCredentials(request);
    std::lock_guard<std::mutex> lock(state.mutex);
    for (ServerUser &u : state.users) {
        // The login in the header must be the authenticated user and the password one of that
        // user's app passwords. A login password fails the second test, so the loop runs out and
        // the answer is 403.
        if (u.name != user || !credentials || credentials->first != user || !u.appPasswords.contains(credentials->second))
            continue;
        // The control appends without looking for duplicates, so the same password can be stored
        // twice; all copies go at once.
        u.appPasswords.removeAll(credentials->second);
        // Sessions opened with the revoked password end with it.
        for (auto it = state.sessions.begin(); it != state.sessions.end();)
            it = it.value() == user ? state.sessions.erase(it) : std::next(it);
        // OCS version 1 reports success as 100 and version 2 as 200. ocsResponse() takes no lock,
        // so it can be called while this one is held.
        return ocsResponse(request, version, 200, version == 1 ? 100 : 200, QStringLiteral("OK"), QJsonArray());
    }
    return ocsResponse(request, version, 403, 403, QStringLiteral("The login password cannot be deleted"), QJsonArray());
}

} // namespace

std::optional<HttpResponse> handleAccountOcs(ServerState &state, const HttpRequest &request, const QString &user, int version,
    const QString &endpoint)
{
    const int ok = version == 1 ? 100 : 200;
    if (endpoint == QLatin1String("apps/files/api/v1/directEditing") && request.method == "GET") {
        std::lock_guard<std::mutex> lock(state.mutex);
        // An empty object stands for the default list, so putting {} through the control brings
        // the default back.
        const QJsonObject data = state.directEditing.isEmpty() ? defaultDirectEditing() : state.directEditing;
        return ocsResponse(request, version, 200, ok, QStringLiteral("OK"), data);
    }
    if (endpoint == QLatin1String("core/apppassword") && request.method == "DELETE")
        return deleteAppPassword(state, request, user, version);
    return std::nullopt;
}

std::optional<HttpResponse> handleAccountControl(ServerState &state, const HttpRequest &request, const QString &what)
{
    const QJsonObject args = QJsonDocument::fromJson(request.body).object();
    const QByteArray &m = request.method;
    if (what == QLatin1String("app-password") && m == "POST") {
        const QString user = args.value(QStringLiteral("user")).toString();
        const QString password = args.value(QStringLiteral("password")).toString();
        std::lock_guard<std::mutex> lock(state.mutex);
        for (ServerUser &u : state.users) {
            // An empty password never matches, so it ends in the same 404 as an unknown user. That
            // answer is built with the mutex held, so errorResponse() must not lock it.
            if (u.name == user && !password.isEmpty()) {
                u.appPasswords.append(password);
                return noContentResponse();
            }
        }
        return errorResponse(state, 404, QStringLiteral("NotFound"), QStringLiteral("No user %1").arg(user));
    }
    if (what == QLatin1String("direct-editing") && m == "PUT") {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.directEditing = args;
        return noContentResponse();
    }
    if ((what == QLatin1String("lock") || what == QLatin1String("unlock")) && m == "POST") {
        const QString path = args.value(QStringLiteral("path")).toString();
        std::optional<Item> item;
        if (Storage::isValidPath(path))
            item = state.storage.item(path);
        // An invalid path, a missing item and a folder all get the same 404. The path is checked
        // first, so storage is not asked about an invalid one.
        if (!item || item->isDir)
            return errorResponse(state, 404, QStringLiteral("NotFound"), QStringLiteral("No file %1").arg(path));
        if (what == QLatin1String("unlock")) {
            // Locks are kept by item id, not by path, both here and in setLock() below.
            state.locks.clearLock(item->id);
            return noContentResponse();
        }
        ServerLock lock;
        lock.ownerType = args.value(QStringLiteral("ownerType")).toInt();
        lock.owner = args.value(QStringLiteral("owner")).toString();
        lock.ownerDisplayName = args.value(QStringLiteral("displayName")).toString();
        lock.editor = args.value(QStringLiteral("editor")).toString();
        lock.time = qint64(args.value(QStringLiteral("time")).toDouble());
        // Without a "timeout" the value ServerLock starts with is kept. JSON numbers are doubles,
        // hence the conversions; whole numbers up to 2^53 stay exact.
        lock.timeout = qint64(args.value(QStringLiteral("timeout")).toDouble(double(lock.timeout)));
        lock.token = args.value(QStringLiteral("token")).toString();
        state.locks.setLock(item->id, lock);
        return noContentResponse();
    }
    return std::nullopt;
}

} // namespace TWC
