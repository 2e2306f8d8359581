/*
 * Routes each request to its handler and keeps the server's shared state: scripted replies,
 * request log, accounts and cookie sessions. handle() first tries the paths that need no login,
 * then refuses unknown ones, authenticates, and only then enters the OCS, upload, avatar, image
 * and file branches. One mutex guards the shared state; the methods here hold it briefly and
 * handle() releases it before calling a handler, since handlers lock it themselves. A successful
 * file change is recorded and pushed to the user's sessions, and a login by password earns a
 * cookie for later requests.
 */
#include "serverstate.h"

#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>

#include "davnamespaces.h"

#include <cstdio>

namespace TWC {

namespace {

const QByteArray sessionCookie = "tw_session";

// Names are compared without regard to case and the first match wins. A missing header gives the
// same empty value as an empty one; hasHeader() tells them apart.
QByteArray headerValue(const HeaderList &headers, const QByteArray &name)
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return {};
}

bool matches(const ScriptedReply &rule, const QByteArray &method, const QString &path)
{
    if (!rule.method.isEmpty() && rule.method != method)
        return false;
    if (rule.path.endsWith(QLatin1Char('*')))
        return path.startsWith(rule.path.chopped(1));
    return rule.path == path;
}

// Header values must stay on one line.
QByteArray headerSafe(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    for (char &c : bytes) {
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    }
    return bytes;
}

} // namespace

QByteArray LoggedRequest::header(const QByteArray &name) const
{
    return headerValue(headers, name);
}

QByteArray HttpRequest::header(const QByteArray &name) const
{
    return headerValue(headers, name);
}

// The body is either in memory or, when bodyFile is set, in that file. At most limit bytes are
// returned, and a file that cannot be opened reads as an empty body.
QByteArray HttpRequest::content(qint64 limit) const
{
    if (bodyFile.isEmpty())
        return body.left(limit);
    QFile file(bodyFile);
    return file.open(QIODevice::ReadOnly) ? file.read(limit) : QByteArray();
}

// Replaces the first header of that name in place and keeps its spelling. Headers that may occur
// more than once, such as Set-Cookie, are appended to the list directly instead.
void HttpResponse::setHeader(const QByteArray &name, const QByteArray &value)
{
    for (auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second = value;
            return;
        }
    }
    headers.append({name, value});
}

QByteArray HttpResponse::header(const QByteArray &name) const
{
    return headerValue(headers, name);
}

bool HttpResponse::hasHeader(const QByteArray &name) const
{
    return std::any_of(headers.begin(), headers.end(),
        [&name](const auto &header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
}

// Qt escapes the angle brackets, the ampersand and the double quote but not the apostrophe, so the
// result fits element text and double-quoted attributes.
QByteArray xmlEscape(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

QByteArray httpDate(qint64 secsSinceEpoch)
{
    // By hand: a listing writes one per item, and both QLocale's formatter and gmtime_r (a
    // process-wide lock) held concurrent listings back. Civil date from days after Hinnant.
    static const char days[][4] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"}; // 1970-01-01 was a Thursday
    static const char months[][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Rounds down for times before 1970 too. One second before the epoch gives day -1 and second
    // 86399, that is 23:59:59 of the day before, where plain division would give day 0 and a
    // negative time.
    const qint64 dayCount = secsSinceEpoch >= 0 ? secsSinceEpoch / 86400 : (secsSinceEpoch - 86399) / 86400;
    const qint64 secs = secsSinceEpoch - dayCount * 86400;
    // Counts the days from 1 March of year 0, so that a leap day is the last day of its year. An
    // era is 400 years, or 146097 days. For 1970-01-01, z is 719468, the era 4 and the day of the
    // era 135080.
    const qint64 z = dayCount + 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 dayOfEra = z - era * 146097;
    // Takes the leap days out before dividing by 365. In the example (135080 - 92 + 3 - 0) / 365
    // is 369, and 306 days of that year remain.
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Five months from March on always have 153 days, which turns the day of the year into a month
    // without a table. Day 306 gives mp 10 and day 1; mp 10 is January, which belongs to the next
    // calendar year: 369 + 1600 + 1 = 1970.
    const qint64 mp = (5 * dayOfYear + 2) / 153;
    const int day = int(dayOfYear - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    const qint64 year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    // The remainder of a negative number is negative, so 7 is added: day -1 gives 6, a Wednesday.
    const int weekday = int(((dayCount % 7) + 7) % 7);
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%s, %02d %s %04lld %02d:%02d:%02d GMT", days[weekday], day, months[month - 1],
        static_cast<long long>(year), int(secs / 3600), int(secs / 60 % 60), int(secs % 60));
    return QByteArray(text, n);
}

// Reads the state without locking, so it can be called with the mutex held. The message goes into
// the body escaped for XML and, if the state asks for it, into a header as well.
HttpResponse errorResponse(const ServerState &state, int status, const QString &exception, const QString &message)
{
    HttpResponse response;
    response.status = status;
    response.setHeader("Content-Type", "application/xml; charset=utf-8");
    if (state.errorStringHeader)
        response.setHeader("TW-ErrorString", headerSafe(message));
    // The prefix "s" as the WebDAV library of the real server writes it: clients look for "<s:exception>" verbatim.
    response.body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">\n  <s:exception>"
        + xmlEscape(exception) + "</s:exception>\n  <s:message>" + xmlEscape(message) + "</s:message>\n</d:error>\n";
    return response;
}

HttpResponse xmlResponse(int status, const QByteArray &xml)
{
    HttpResponse response;
    response.status = status;
    response.setHeader("Content-Type", "application/xml; charset=utf-8");
    response.body = xml;
    return response;
}

HttpResponse jsonResponse(int status, const QJsonObject &object)
{
    HttpResponse response;
    response.status = status;
    response.setHeader("Content-Type", "application/json; charset=utf-8");
    response.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return response;
}

HttpResponse noContentResponse()
{
    HttpResponse response;
    response.status = 204;
    return response;
}

// Decodes before it checks, so "%2E%2E" is caught like ".." and "%2F" separates segments like a
// slash. Dot segments and null bytes give nothing instead of being resolved. Empty segments
// vanish: "//a/b/" becomes "/a/b", and an empty path becomes "/".
std::optional<QString> decodePath(const QByteArray &rawPath)
{
    const QByteArray decoded = QByteArray::fromPercentEncoding(rawPath);
    if (decoded.contains('\0'))
        return std::nullopt;
    QStringList segments;
    for (const QString &segment : QString::fromUtf8(decoded).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String(".") || segment == QLatin1String(".."))
            return std::nullopt;
        segments.append(segment);
    }
    return QLatin1Char('/') + segments.join(QLatin1Char('/'));
}

// Ends in a slash, so a path appended to it must lose its own leading one.
QString ServerState::baseUrl() const
{
    return QStringLiteral("%1://%2:%3/").arg(tls ? QStringLiteral("https") : QStringLiteral("http"), listenAddress).arg(port);
}

// Falls back to the login name when the user is unknown or has no display name. Locks the mutex,
// so it must not be called with it held.
QString ServerState::displayName(const QString &user)
{
    std::lock_guard<std::mutex> lock(mutex);
    QString name = user;
    for (const ServerUser &u : std::as_const(users)) {
        if (u.name == user && !u.displayName.isEmpty())
            name = u.displayName;
    }
    return name;
}

// The first matching rule wins, so the order in which rules were added matters.
std::optional<ScriptedReply> ServerState::takeRule(const QByteArray &method, const QString &path)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (int i = 0; i < rules.size(); ++i) {
        if (!matches(rules[i], method, path))
            continue;
        // Copied before the count changes, since the rule may be removed. A count of 2 serves two
        // requests and is then gone; a count of 0 is never lowered, and the rule stays.
        ScriptedReply rule = rules[i];
        if (rules[i].count > 0 && --rules[i].count == 0)
            rules.removeAt(i);
        return rule;
    }
    return std::nullopt;
}

// Adds one rule for each code, each pointing to the next. With the codes 301 and 302 as the first
// chain, path answers 301 to /__hop/1/1, which answers 302 to finalTarget. An empty list adds no
// rule.
void ServerState::addRedirectChain(const QByteArray &method, const QString &path, const QList<int> &codes, const QUrl &finalTarget)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The running number keeps the hops of several chains apart.
    const int chain = ++redirectChains;
    auto hopPath = [chain](int hop) { return QStringLiteral("/__hop/%1/%2").arg(chain).arg(hop); };
    for (int i = 0; i < codes.size(); ++i) {
        ScriptedReply hop;
        hop.method = i == 0 ? method : QByteArray(); // a 301 or 302 may turn the method into GET
        hop.path = i == 0 ? path : hopPath(i);
        hop.status = codes[i];
        const QByteArray location = i + 1 == codes.size() ? finalTarget.toEncoded()
                                                          : (baseUrl() + hopPath(i + 1).mid(1)).toUtf8();
        hop.headers.append({"Location", location});
        rules.append(hop);
    }
}

void ServerState::record(const HttpRequest &request)
{
    LoggedRequest entry;
    entry.method = request.method;
    entry.target = request.target;
    entry.headers = request.headers;
    entry.bodySize = request.bodySize;
    entry.tls = request.tls;
    entry.bodyTimeline = request.bodyTimeline;
    // Read before the lock is taken, because it may come from a file. The logged body is cut at
    // logBodyLimit, while bodySize is taken over from the request.
    entry.body = request.content(logBodyLimit);
    std::lock_guard<std::mutex> lock(mutex);
    log.append(entry);
}

// Has three outcomes: an empty name when the server has no accounts and admits everyone, the name
// of the user, or nothing, with the 401 status and the login challenge put into response.
std::optional<QString> ServerState::authenticate(const HttpRequest &request, HttpResponse &response, bool *usedCookie)
{
    *usedCookie = false;
    std::lock_guard<std::mutex> lock(mutex);
    if (users.isEmpty())
        return QString();
    for (const QByteArray &part : request.header("Cookie").split(';')) {
        const QByteArray cookie = part.trimmed();
        if (cookie.startsWith(QByteArray(sessionCookie + "="))) {
            const auto it = sessions.constFind(cookie.mid(sessionCookie.size() + 1));
            // An unknown session is no refusal: the remaining cookies and then the Authorization
            // header are still tried.
            if (it != sessions.constEnd()) {
                *usedCookie = true;
                return it.value();
            }
        }
    }
    const QByteArray authorization = request.header("Authorization");
    if (authorization.startsWith("Basic ")) {
        const QByteArray credentials = QByteArray::fromBase64(authorization.mid(6).trimmed());
        // Only the first colon separates, so a password may contain more: "ann:a:b" is the user
        // ann with the password a:b. The test for colon > 0 below rejects credentials without a
        // colon or with an empty name.
        const int colon = credentials.indexOf(':');
        const QString name = QString::fromUtf8(credentials.left(colon));
        const QString password = QString::fromUtf8(credentials.mid(colon + 1));
        for (const ServerUser &user : std::as_const(users)) {
            if (colon > 0 && user.name == name && (user.password == password || user.appPasswords.contains(password)))
                return user.name;
        }
    }
    response.status = 401;
    response.setHeader("WWW-Authenticate", "Basic realm=\"Veldora test server\", charset=\"UTF-8\"");
    return std::nullopt;
}

HttpResponse ServerState::handle(const HttpRequest &request)
{
    const QString &path = request.path;
    if (path == QLatin1String("/status.php"))
        return handleStatus(*this);
    if (path == QLatin1String("/index.php/204")) {
        HttpResponse response;
        response.status = 204;
        return response;
    }
    if (path == QLatin1String("/") || path == QLatin1String("/index.php")) {
        HttpResponse response;
        response.setHeader("Content-Type", "text/html; charset=utf-8");
        response.body = "<!DOCTYPE html>\n<html><head><title>Veldora test server</title></head><body>"
                        "<p>Veldora test server</p></body></html>\n";
        return response;
    }

    // Each of these handlers returns nothing for a request that is not its own, and the next one
    // is tried. They run before authenticate(), so they answer without a user.
    if (auto response = handleUpdates(*this, request))
        return *response;
    if (auto response = handleLoginFlow(*this, request))
        return *response;
    if (auto response = handleDirectDownload(*this, request))
        return *response;
    if (auto response = handleRemoteWipe(*this, request))
        return *response;
    if (path.startsWith(QLatin1String("/core/img/")))
        return handleIcon(*this, path);
    if (auto response = handleAppIcon(*this, request))
        return *response;
    if (auto response = handleFiletypeIcon(*this, request))
        return *response;
    if (auto response = handlePreview(request))
        return *response;

    static const QString davPrefix = QStringLiteral("/remote.php/dav/files/");
    const bool isDav = path.startsWith(davPrefix);
    const bool isOcs = path.startsWith(QLatin1String("/ocs/v1.php/")) || path.startsWith(QLatin1String("/ocs/v2.php/"));
    const bool isJobStatus = path.startsWith(QLatin1String("/remote.php/dav/job-status/"));
    const bool isBulk = path == QLatin1String("/remote.php/dav/bulk");
    const bool isUploads = path.startsWith(QLatin1String("/remote.php/dav/uploads/"));
    const bool isAvatar = path.startsWith(QLatin1String("/remote.php/dav/avatars/"));
    const bool isOldAvatar = path.startsWith(QLatin1String("/index.php/avatar/"));
    const bool isGroupFolders = path == QLatin1String("/index.php/apps/groupfolders/folders");
    // The lambda limits the lock to this one lookup; handleImage() takes the same mutex later.
    const bool isImage = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return images.contains(path);
    }();
    // The QML engine loads these images without any account's login.
    if (isOldAvatar)
        return *handleOldAvatar(*this, request);
    // Unknown paths are refused before the login, so they give 404 even without credentials.
    if (!isDav && !isOcs && !isJobStatus && !isBulk && !isUploads && !isAvatar && !isImage && !isGroupFolders)
        return errorResponse(*this, 404, QStringLiteral("NotFound"), QStringLiteral("Nothing is served at %1").arg(path));

    const int ocsVersion = path.startsWith(QLatin1String("/ocs/v2.php/")) ? 2 : 1;
    // Both OCS prefixes are 12 characters long: "/ocs/v2.php/cloud/capabilities" leaves
    // "cloud/capabilities".
    const QString endpoint = isOcs ? path.mid(12) : QString();
    const bool anonymousOk = isOcs && endpoint == QLatin1String("cloud/capabilities");

    HttpResponse denied;
    bool usedCookie = false;
    std::optional<QString> user = authenticate(request, denied, &usedCookie);
    // Past this block user can be missing only for the capabilities, which are an OCS endpoint.
    // That is why the other branches may dereference it unchecked.
    if (!user && !anonymousOk) {
        if (isOcs) {
            // Called without user and endpoint to get a body from the OCS handler; its status is
            // replaced by 401 and the login challenge added.
            HttpResponse response = handleOcs(*this, request, QString(), ocsVersion, QString());
            response.status = 401;
            response.headers.append(denied.headers);
            return response;
        }
        HttpResponse response = errorResponse(*this, 401, QStringLiteral("NotAuthenticated"),
            QStringLiteral("No public access to this resource., Username or password was incorrect"));
        response.headers.append(denied.headers);
        return response;
    }

    HttpResponse response;
    if (isOcs) {
        response = handleOcs(*this, request, user.value_or(QString()), ocsVersion, endpoint);
    } else if (isJobStatus) {
        response = *handleJobStatus(*this, request, *user);
    } else if (isBulk) {
        response = handleBulkUpload(*this, request, *user);
    } else if (isUploads) {
        response = handleUploads(*this, request, *user);
    } else if (isAvatar) {
        response = *handleAvatar(*this, request);
    } else if (isImage) {
        response = *handleImage(*this, request);
    } else if (isGroupFolders) {
        response = *handleGroupFolders(*this, request);
    } else {
        // "ann/Docs/a.txt" splits into the user ann and "Docs/a.txt" below. For the root itself
        // below is empty, and itemPath is then just the user, without a trailing slash.
        const QString rest = path.mid(davPrefix.size());
        const QString pathUser = rest.section(QLatin1Char('/'), 0, 0);
        const QString below = rest.section(QLatin1Char('/'), 1);
        // An empty user name means that the server has no accounts; every user's files are open
        // then.
        if (!user->isEmpty() && pathUser != *user)
            return errorResponse(*this, 403, QStringLiteral("Forbidden"), QStringLiteral("Access to another user's files"));
        bool termsNotSigned = false;
        {
            // The answer is copied out so that the mutex is free again before files are served.
            std::lock_guard<std::mutex> lock(mutex);
            termsNotSigned = termsOfService == 0;
        }
        // As the terms-of-service app does: no files until the user signed.
        if (termsNotSigned)
            return errorResponse(*this, 403, QStringLiteral("TWA\\TermsOfService\\TermsNotSignedException"),
                QStringLiteral("Terms of service not signed!"));
        storage.ensureUserRoot(pathUser);
        const QString itemPath = below.isEmpty() ? pathUser : pathUser + QLatin1Char('/') + below;
        // A removed or moved item no longer has its id at the path afterwards.
        const bool leaves = request.method == "DELETE" || request.method == "MOVE";
        const std::optional<Item> before = leaves ? storage.item(itemPath) : std::nullopt;
        response = handleDav(*this, request, pathUser, itemPath);
        static const QByteArrayList changing = {"PUT", "MKCOL", "DELETE", "MOVE", "COPY", "PROPPATCH"};
        // A new item has an id only after the PUT or MKCOL, so it is looked up here, while a
        // removed or moved one was looked up beforehand. An item that is not found is recorded
        // with id 0. COPY and PROPPATCH are not recorded here, but they do notify below.
        if (response.status >= 200 && response.status < 300 && (leaves || request.method == "PUT" || request.method == "MKCOL")) {
            const std::optional<Item> after = leaves ? before : storage.item(itemPath);
            recordDavActivity(*this, request, pathUser, itemPath, after ? after->id : 0);
        }
        // push may be null. The notification follows the finished change, so a client that reacts
        // at once already finds it.
        if (push && response.status >= 200 && response.status < 300 && changing.contains(request.method))
            push->notify(pathUser, "notify_file");
    }
    // Only a login by password gets a new session; a request that came with a valid cookie keeps
    // its own, and without accounts there is none.
    if (user && !user->isEmpty() && !usedCookie) {
        const QByteArray value = QByteArray::number(QRandomGenerator::global()->generate64(), 16)
            + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        {
            // The session is stored before the response leaves, so the client's next request can
            // already use the cookie.
            std::lock_guard<std::mutex> lock(mutex);
            sessions.insert(value, *user);
        }
        // Secure is added only under TLS, as clients would not send such a cookie back over plain
        // HTTP.
        response.headers.append({"Set-Cookie", sessionCookie + '=' + value + "; Path=/; HttpOnly" + (tls ? "; Secure" : "")});
    }
    return response;
}

// Splits a URL-encoded form. When a name occurs twice the last value wins; a name without an
// equals sign gets an empty value. Names are read as UTF-8, values stay raw bytes.
QHash<QString, QByteArray> formFields(const QByteArray &body)
{
    QHash<QString, QByteArray> fields;
    for (const QByteArray &pair : body.split('&')) {
        if (pair.isEmpty())
            continue;
        const int equals = pair.indexOf('=');
        QByteArray name = equals < 0 ? pair : pair.left(equals);
        QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
        // Plus signs become spaces before the percent decoding, or an encoded plus would be lost:
        // "1%2B2+3" gives "1+2 3".
        name.replace('+', ' ');
        value.replace('+', ' ');
        fields.insert(QString::fromUtf8(QByteArray::fromPercentEncoding(name)), QByteArray::fromPercentEncoding(value));
    }
    return fields;
}

} // namespace TWC
