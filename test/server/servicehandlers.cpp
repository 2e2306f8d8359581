// The account services beyond WebDAV: push logins and their controls, user status,
// hovercards with their action icons, avatars, navigation-app icons and the diagnostics report.

#include "serverstate.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace TWC {

namespace {

// Serves the account services from the fields of ServerState, and lets tests set up and inspect
// the same fields. handleServiceOcs picks a handler by OCS endpoint, handleIcon, handleAvatar and
// handleAppIcon answer plain paths with images, and handleServiceControl changes or reports what
// the others serve and record. Where a result is optional, nullopt means that the request belongs
// to some other handler, so it is not an error. The state's mutex is not recursive: userStatusOf,
// storeUserStatus, pushLogin and the request handlers that need it lock it themselves, so none of
// them may be called with it held.
const QString userStatusApi = QStringLiteral("apps/user_status/api/v1/");
const QString hovercardApi = QStringLiteral("hovercard/v1/");

// Bodies of the service requests are small; a PUT's is streamed to a file like any other.
constexpr qint64 bodyLimit = 1024 * 1024;

// The values a PUT of user_status/status accepts, compared exactly and with case. The user-status
// control stores its object without this check.
const QStringList onlineStatuses = {QStringLiteral("online"), QStringLiteral("away"), QStringLiteral("dnd"),
    QStringLiteral("invisible"), QStringLiteral("offline")};

// The icons a hovercard links to: small valid SVG images.
const QStringList iconNames = {QStringLiteral("profile"), QStringLiteral("mail"), QStringLiteral("folder")};

// The list a client chooses from; handleUserStatus looks up a PUT's "messageId" among these ids.
// "clearAt" takes three forms here: a "period" with a number, an "end-of" with a word, or null for
// a status without an end.
QJsonArray predefinedStatuses()
{
    // id and message pass through QLatin1String, so they must stay within Latin-1. The icon is a
    // QString because the emoji lie outside it.
    auto status = [](const char *id, const QString &icon, const char *message, const QJsonValue &clearAt) {
        return QJsonObject{{QStringLiteral("id"), QLatin1String(id)}, {QStringLiteral("icon"), icon},
            {QStringLiteral("message"), QLatin1String(message)}, {QStringLiteral("clearAt"), clearAt}};
    };
    auto clearAt = [](const char *type, const QJsonValue &time) {
        return QJsonObject{{QStringLiteral("type"), QLatin1String(type)}, {QStringLiteral("time"), time}};
    };
    return {status("meeting", QStringLiteral("\U0001F4C5"), "In a meeting", clearAt("period", 3600)),
        status("commuting", QStringLiteral("\U0001F68C"), "Commuting", clearAt("period", 1800)),
        status("remote-work", QStringLiteral("\U0001F3E1"), "Working remotely", clearAt("end-of", QStringLiteral("day"))),
        status("sick-leave", QStringLiteral("\U0001F912"), "Out sick", clearAt("end-of", QStringLiteral("day"))),
        status("vacationing", QStringLiteral("\U0001F334"), "Vacationing", QJsonValue::Null)};
}

// What a user without a stored status is shown as: online, not chosen by the user, no message. It
// holds all the keys that handleUserStatus changes, so a first change to one part still stores a
// complete object.
QJsonObject defaultUserStatus(const QString &user)
{
    return {{QStringLiteral("userId"), user}, {QStringLiteral("message"), QJsonValue::Null},
        {QStringLiteral("messageId"), QJsonValue::Null}, {QStringLiteral("messageIsPredefined"), false},
        {QStringLiteral("icon"), QJsonValue::Null}, {QStringLiteral("clearAt"), QJsonValue::Null},
        {QStringLiteral("status"), QStringLiteral("online")}, {QStringLiteral("statusIsUserDefined"), false}};
}

// Takes the lock itself, so it would deadlock in a caller that already holds it. That is why
// handleUserStatus reads the hash directly once it has locked.
QJsonObject userStatusOf(ServerState &state, const QString &user)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.userStatuses.value(user, defaultUserStatus(user));
}

// Replaces the user's whole status and merges nothing: keys left out of the given object are also
// missing from what a later GET answers, since the default applies just to users without an entry.
void storeUserStatus(ServerState &state, const QString &user, const QJsonObject &status)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    state.userStatuses.insert(user, status);
}

// A clear time may be left out, null or a number; a string such as "60" is refused. Callers then
// store a number as it is and turn the other two into null.
bool isClearAt(const QJsonValue &value)
{
    return value.isNull() || value.isUndefined() || value.isDouble();
}

// route is the endpoint behind "apps/user_status/api/v1/". The two reads answer at once; a change
// edits a copy of the stored status and writes it back only when the input was valid, so a refused
// request leaves the user's status as it was.
HttpResponse handleUserStatus(ServerState &state, const HttpRequest &request, const QString &user, int version,
    const QString &route)
{
    // OCS version 1 reports success as 100 in its envelope, version 2 as 200; the HTTP status is
    // 200 in both.
    const int ok = version == 1 ? 100 : 200;
    auto invalid = [&](const QString &message) { return ocsResponse(request, version, 400, 400, message, QJsonArray()); };
    // content() also reads a body that was streamed to a file, as a PUT's is. Malformed JSON gives
    // an empty object here, which the checks of the PUT branches below turn into a 400.
    const QJsonObject body = QJsonDocument::fromJson(request.content(bodyLimit)).object();
    const QByteArray &m = request.method;

    if (route == QLatin1String("predefined_statuses") && m == "GET")
        return ocsResponse(request, version, 200, ok, QStringLiteral("OK"), predefinedStatuses());
    // Must stay above the lock taken below, because userStatusOf locks the same mutex.
    if (route == QLatin1String("user_status") && m == "GET")
        return ocsResponse(request, version, 200, ok, QStringLiteral("OK"), userStatusOf(state, user));

    // A change is read, made and stored under the lock: two at once must not undo each other.
    std::unique_lock<std::mutex> lock(state.mutex);
    QJsonObject status = state.userStatuses.value(user, defaultUserStatus(user));
    if (route == QLatin1String("user_status/status") && m == "PUT") {
        const QString type = body.value(QStringLiteral("statusType")).toString();
        // A missing or non-string "statusType" has become an empty string by now and is refused
        // here too.
        if (!onlineStatuses.contains(type))
            return invalid(QStringLiteral("Invalid status type \"%1\"").arg(type));
        status[QStringLiteral("status")] = type;
        status[QStringLiteral("statusIsUserDefined")] = true;
    } else if (route == QLatin1String("user_status/message/custom") && m == "PUT") {
        const QJsonValue icon = body.value(QStringLiteral("statusIcon"));
        const QJsonValue message = body.value(QStringLiteral("message"));
        // A missing key reads as undefined, not null, so "statusIcon" has to be sent even when
        // there is no icon. "message" must be a string but may be empty; "clearAt" may be absent.
        if (!(icon.isNull() || icon.isString()) || !message.isString() || !isClearAt(body.value(QStringLiteral("clearAt"))))
            return invalid(QStringLiteral("Invalid custom message"));
        status[QStringLiteral("icon")] = icon;
        status[QStringLiteral("message")] = message;
        status[QStringLiteral("messageId")] = QJsonValue::Null;
        status[QStringLiteral("messageIsPredefined")] = false;
        status[QStringLiteral("clearAt")] = body.value(QStringLiteral("clearAt")).isDouble() ? body.value(QStringLiteral("clearAt")) : QJsonValue::Null;
    } else if (route == QLatin1String("user_status/message/predefined") && m == "PUT") {
        const QString id = body.value(QStringLiteral("messageId")).toString();
        // Stays empty when no id matches, which is how the check after the loop recognises an
        // unknown or missing "messageId".
        QJsonObject predefined;
        for (const QJsonValue &candidate : predefinedStatuses()) {
            if (candidate.toObject().value(QStringLiteral("id")).toString() == id)
                predefined = candidate.toObject();
        }
        if (predefined.isEmpty() || !isClearAt(body.value(QStringLiteral("clearAt"))))
            return invalid(QStringLiteral("Invalid predefined message \"%1\"").arg(id));
        status[QStringLiteral("icon")] = predefined.value(QStringLiteral("icon"));
        status[QStringLiteral("message")] = predefined.value(QStringLiteral("message"));
        status[QStringLiteral("messageId")] = id;
        status[QStringLiteral("messageIsPredefined")] = true;
        // The clear time comes from the request alone, not from the predefined entry: choosing
        // "meeting" without "clearAt" stores null, although its entry suggests a period of 3600.
        status[QStringLiteral("clearAt")] = body.value(QStringLiteral("clearAt")).isDouble() ? body.value(QStringLiteral("clearAt")) : QJsonValue::Null;
    } else if (route == QLatin1String("user_status/message") && m == "DELETE") {
        // Clears the message but leaves "status" and "statusIsUserDefined" alone, so a user who
        // chose "dnd" remains so. Unlike the PUTs, this answers with an empty array instead of the
        // new status.
        for (const char *key : {"icon", "message", "messageId", "clearAt"})
            status[QLatin1String(key)] = QJsonValue::Null;
        status[QStringLiteral("messageIsPredefined")] = false;
        state.userStatuses.insert(user, status);
        return ocsResponse(request, version, 200, ok, QStringLiteral("OK"), QJsonArray());
    } else {
        // Reached for an unknown route and for a known one with the wrong method. Version 1 keeps
        // HTTP 200 and tells the failure by the 998 in the envelope; version 2 also answers 404.
        return ocsResponse(request, version, version == 1 ? 200 : 404, 998, QStringLiteral("Invalid query, please check the syntax."), QJsonArray());
    }
    state.userStatuses.insert(user, status);
    // status is a local copy, so the reply can be built without holding up other requests.
    lock.unlock();
    return ocsResponse(request, version, 200, ok, QStringLiteral("OK"), status);
}

// Builds the card of userId, the rest of the endpoint behind "hovercard/v1/". The icon names used
// for its actions must be in iconNames, or handleIcon answers 404 for the links.
HttpResponse handleHovercard(ServerState &state, const HttpRequest &request, int version, const QString &userId)
{
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // A server without configured users knows every name, as pushLogin does too. The block
        // ends the lock before displayName is called on the state.
        known = state.users.isEmpty()
            || std::any_of(state.users.cbegin(), state.users.cend(), [&userId](const ServerUser &u) { return u.name == userId; });
    }
    if (!known || userId.isEmpty() || userId.contains(QLatin1Char('/')))
        return ocsResponse(request, version, 404, 404, QStringLiteral("User not found"), QJsonArray());
    const QString displayName = state.displayName(userId);
    const QString base = state.baseUrl();
    // The paths are appended to base directly, so base has to end with a slash.
    auto action = [&](const QString &title, const QString &icon, const QString &link, const char *appId) {
        return QJsonObject{{QStringLiteral("title"), title}, {QStringLiteral("icon"), QString(base + QStringLiteral("core/img/actions/%1.svg").arg(icon))},
            {QStringLiteral("hyperlink"), link}, {QStringLiteral("appId"), QLatin1String(appId)}};
    };
    // The id goes into a path and into a mail address, so reserved characters must be encoded:
    // "jo@x" becomes "jo%40x", which leaves a single "@" in the mailto link.
    const QString encodedId = QString::fromLatin1(QUrl::toPercentEncoding(userId));
    const QJsonArray actions{action(displayName, QStringLiteral("profile"), QString(base + QStringLiteral("u/") + encodedId), "profile"),
        action(QStringLiteral("Email"), QStringLiteral("mail"), QStringLiteral("mailto:%1@example.invalid").arg(encodedId), "email"),
        action(QStringLiteral("Files"), QStringLiteral("folder"), QString(base + QStringLiteral("apps/files/")), "files")};
    return ocsResponse(request, version, 200, 200, QStringLiteral("OK"),
        QJsonObject{{QStringLiteral("userId"), userId}, {QStringLiteral("displayName"), displayName}, {QStringLiteral("actions"), actions}});
}

// Walks the list it is given by reference; for the state's own list the caller must hold the
// mutex, since pushLogin appends to it.
QJsonArray loginsToJson(const QList<PushLogin> &logins)
{
    QJsonArray out;
    for (const PushLogin &login : logins)
        out.append(QJsonObject{{QStringLiteral("user"), login.user}, {QStringLiteral("accepted"), login.accepted},
            {QStringLiteral("tls"), login.tls}});
    return out;
}

} // namespace

// The password may be the user's own or one of their app passwords. Each attempt is recorded with
// its outcome, refused ones included, so that the push control can list them.
bool ServerState::pushLogin(const QString &user, const QString &password, bool overTls)
{
    std::lock_guard<std::mutex> lock(mutex);
    bool accepted = users.isEmpty()
        || std::any_of(users.cbegin(), users.cend(), [&](const ServerUser &u) { return u.name == user && (u.password == password || u.appPasswords.contains(password)); });
    // Due refusals override a correct password. With 2, the next two logins fail and the third is
    // judged normally; a negative value is never counted down and refuses until it is changed. A
    // login with a wrong password uses up a refusal as well.
    if (pushRefusals != 0) {
        accepted = false;
        if (pushRefusals > 0)
            --pushRefusals;
    }
    pushLogins.append({user, accepted, overTls});
    return accepted;
}

// Tries the endpoints in turn; a known endpoint with another method mostly falls through to
// nullopt, but everything below the user-status prefix is answered by handleUserStatus.
std::optional<HttpResponse> handleServiceOcs(ServerState &state, const HttpRequest &request, const QString &user,
    int version, const QString &endpoint)
{
    if (endpoint == QLatin1String("apps/security_guard/diagnostics") && request.method == "PUT") {
        const QByteArray body = request.content(bodyLimit);
        // The report is parsed just to check its form; the bytes are stored as they came, so a
        // test can compare them exactly.
        if (!QJsonDocument::fromJson(body).isObject())
            return ocsResponse(request, version, 400, 400, QStringLiteral("The report is not a JSON object"), QJsonArray());
        std::lock_guard<std::mutex> lock(state.mutex);
        state.diagnosticsReports.append(body);
        return ocsResponse(request, version, 200, version == 1 ? 100 : 200, QStringLiteral("OK"), QJsonArray());
    }
    if (endpoint == QLatin1String("apps/terms_of_service/terms") && request.method == "GET") {
        std::lock_guard<std::mutex> lock(state.mutex);
        // A negative state plays a server without the app: nullopt makes the endpoint look unknown
        // instead of answering with empty terms.
        if (state.termsOfService < 0)
            return std::nullopt;
        const QJsonObject terms{{QStringLiteral("id"), 1}, {QStringLiteral("body"), QStringLiteral("Be nice.")}};
        return ocsResponse(request, version, 200, version == 1 ? 100 : 200, QStringLiteral("OK"),
            QJsonObject{{QStringLiteral("terms"), QJsonArray{terms}}, {QStringLiteral("hasSigned"), state.termsOfService == 1}});
    }
    if (endpoint == QLatin1String("core/navigation/apps") && request.method == "GET") {
        std::lock_guard<std::mutex> lock(state.mutex);
        // A plain comparison with the whole header value: a list of tags or a weak "W/" tag does
        // not match and gets the full list.
        if (request.header("If-None-Match") == state.navigationAppsEtag) {
            HttpResponse notModified;
            notModified.status = 304;
            notModified.setHeader("ETag", state.navigationAppsEtag);
            return notModified;
        }
        HttpResponse response = ocsResponse(request, version, 200, version == 1 ? 100 : 200, QStringLiteral("OK"), state.navigationApps);
        response.setHeader("ETag", state.navigationAppsEtag);
        return response;
    }
    // The prefix is cut off, so "apps/user_status/api/v1/user_status/status" arrives as the route
    // "user_status/status".
    if (endpoint.startsWith(userStatusApi))
        return handleUserStatus(state, request, user, version, endpoint.mid(userStatusApi.size()));
    if (endpoint.startsWith(hovercardApi) && request.method == "GET")
        return handleHovercard(state, request, version, endpoint.mid(hovercardApi.size()));
    return std::nullopt;
}

// Answers by itself with a 404 instead of nullopt. For "/core/img/actions/mail.svg" the name is
// "mail", which has to be in iconNames.
HttpResponse handleIcon(ServerState &state, const QString &path)
{
    const QString name = path.section(QLatin1Char('/'), -1).chopped(4);
    if (!path.startsWith(QLatin1String("/core/img/actions/")) || !path.endsWith(QLatin1String(".svg")) || !iconNames.contains(name))
        return errorResponse(state, 404, QStringLiteral("NotFound"), QStringLiteral("No icon at %1").arg(path));
    HttpResponse response;
    response.setHeader("Content-Type", "image/svg+xml");
    // The name is one of the fixed iconNames here, so it needs no escaping in the XML, unlike the
    // app id in handleAppIcon.
    response.body = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\"><title>" + name.toUtf8()
        + "</title><circle cx=\"8\" cy=\"8\" r=\"6\" fill=\"#0082c9\"/></svg>\n";
    return response;
}

// "/remote.php/dav/avatars/ann/64.png" splits into "ann" and "64.png". The size must be a positive
// number but does not select or scale anything: the same stored image answers every size.
std::optional<HttpResponse> handleAvatar(ServerState &state, const HttpRequest &request)
{
    static const QString prefix = QStringLiteral("/remote.php/dav/avatars/");
    if (!request.path.startsWith(prefix))
        return std::nullopt;
    const QStringList parts = request.path.mid(prefix.size()).split(QLatin1Char('/'));
    bool sizeOk = false;
    const int size = parts.size() == 2 && parts.at(1).endsWith(QLatin1String(".png")) ? parts.at(1).chopped(4).toInt(&sizeOk) : 0;
    if (parts.size() != 2 || parts.at(0).isEmpty() || !sizeOk || size <= 0)
        return errorResponse(state, 404, QStringLiteral("NotFound"), QStringLiteral("No avatar at %1").arg(request.path));
    if (request.method != "GET" && request.method != "HEAD")
        return errorResponse(state, 405, QStringLiteral("MethodNotAllowed"), QStringLiteral("Avatars are read only"));
    std::lock_guard<std::mutex> lock(state.mutex);
    const auto avatar = state.avatars.constFind(parts.at(0));
    // errorResponse may be called under the lock because it gets the state as const, and a const
    // std::mutex cannot be locked.
    if (avatar == state.avatars.cend())
        return errorResponse(state, 404, QStringLiteral("NotFound"), QStringLiteral("%1 has no avatar").arg(parts.at(0)));
    HttpResponse response;
    response.setHeader("Content-Type", "image/png");
    response.body = *avatar;
    return response;
}

// Finds the app whose icon address has the requested path and draws an image for it. WebDAV and
// OCS paths are left to their own handlers even if an app's icon names one.
std::optional<HttpResponse> handleAppIcon(ServerState &state, const HttpRequest &request)
{
    if ((request.method != "GET" && request.method != "HEAD") || request.path.startsWith(QLatin1String("/remote.php/"))
        || request.path.startsWith(QLatin1String("/ocs/")))
        return std::nullopt;
    QString appId;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        for (const QJsonValue &app : std::as_const(state.navigationApps)) {
            const QJsonObject object = app.toObject();
            const QString icon = object.value(QStringLiteral("icon")).toString();
            // Only the path of the icon's address counts, so host and query may differ. The first
            // match wins; one whose "id" is missing or not a string leaves appId empty and ends in
            // nullopt.
            if (!icon.isEmpty() && QUrl(icon).path() == request.path) {
                appId = object.value(QStringLiteral("id")).toString();
                break;
            }
        }
    }
    if (appId.isEmpty())
        return std::nullopt;
    // One tint per app, so that a look at the menu tells them apart.
    const QByteArray colour = QByteArray::number(qHash(appId) & 0xffffff, 16).rightJustified(6, '0');
    HttpResponse response;
    response.setHeader("Content-Type", "image/svg+xml");
    // The colour is the low 24 bits of the id's hash in hex, padded to six digits: a3f becomes
    // 000a3f, since SVG would read "#a3f" as another colour.
    response.body = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\"><title>"
        + appId.toHtmlEscaped().toUtf8() + "</title><rect x=\"2\" y=\"2\" width=\"12\" height=\"12\" rx=\"3\" fill=\"#" + colour
        + "\"/></svg>\n";
    return response;
}

std::optional<HttpResponse> handleServiceControl(ServerState &state, const HttpRequest &request, const QString &what)
{
    const QByteArray &m = request.method;
    const QJsonObject args = QJsonDocument::fromJson(request.body).object();
    HttpResponse done;
    done.status = 204;

    if (what == QLatin1String("terms") && (m == "GET" || m == "PUT")) {
        std::lock_guard<std::mutex> lock(state.mutex);
        // A missing or non-integer "state" gives -1, which switches the app off.
        if (m == "PUT")
            state.termsOfService = args.value(QStringLiteral("state")).toInt(-1);
        return jsonResponse(200, QJsonObject{{QStringLiteral("state"), state.termsOfService}});
    }
    if (what == QLatin1String("push") && m == "GET") {
        std::lock_guard<std::mutex> lock(state.mutex);
        return jsonResponse(200, QJsonObject{{QStringLiteral("sessions"), state.push ? state.push->sessionCount() : 0},
                                     {QStringLiteral("logins"), loginsToJson(state.pushLogins)}});
    }
    // One request may combine several controls, applied in this order: refusals, ignorePings,
    // drop, notify. As drop comes first, a notify in the same request is sent after the
    // connections were told to close. The reply is 204 unless "notify" is present, which answers
    // how many it reached, 0 without a push server.
    if (what == QLatin1String("push") && m == "POST") {
        if (args.contains(QStringLiteral("refusals"))) {
            std::lock_guard<std::mutex> lock(state.mutex);
            state.pushRefusals = args.value(QStringLiteral("refusals")).toInt();
        }
        // Set without the lock because the flag is atomic.
        if (args.contains(QStringLiteral("ignorePings")))
            state.pushIgnorePings = args.value(QStringLiteral("ignorePings")).toBool();
        if (args.value(QStringLiteral("drop")).toBool() && state.push)
            state.push->dropConnections();
        if (args.contains(QStringLiteral("notify"))) {
            const int reached = state.push ? state.push->notify(args.value(QStringLiteral("user")).toString(),
                                                 args.value(QStringLiteral("notify")).toString().toUtf8())
                                           : 0;
            return jsonResponse(200, QJsonObject{{QStringLiteral("reached"), reached}});
        }
        return done;
    }
    if (what == QLatin1String("user-status") && m == "PUT") {
        const QString user = args.value(QStringLiteral("user")).toString();
        if (user.isEmpty() || !args.value(QStringLiteral("status")).isObject())
            return errorResponse(state, 400, QStringLiteral("BadRequest"), QStringLiteral("user and status are required"));
        storeUserStatus(state, user, args.value(QStringLiteral("status")).toObject());
        return done;
    }
    if (what == QLatin1String("avatar") && m == "PUT") {
        const QString user = args.value(QStringLiteral("user")).toString();
        if (user.isEmpty())
            return errorResponse(state, 400, QStringLiteral("BadRequest"), QStringLiteral("user is required"));
        const QByteArray image = QByteArray::fromBase64(args.value(QStringLiteral("png")).toString().toLatin1());
        std::lock_guard<std::mutex> lock(state.mutex);
        // An empty or missing "png" removes the avatar, after which handleAvatar answers 404 for
        // the user.
        if (image.isEmpty())
            state.avatars.remove(user);
        else
            state.avatars.insert(user, image);
        return done;
    }
    if (what == QLatin1String("diagnostics") && m == "GET") {
        QJsonArray reports;
        std::lock_guard<std::mutex> lock(state.mutex);
        // Each report is returned as a string holding its JSON text, not as a nested object.
        // Reading does not empty the list.
        for (const QByteArray &report : std::as_const(state.diagnosticsReports))
            reports.append(QString::fromUtf8(report));
        return jsonResponse(200, QJsonObject{{QStringLiteral("reports"), reports}});
    }
    return std::nullopt;
}

} // namespace TWC
