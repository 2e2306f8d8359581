// Login flow v2: the login page and poll token, the poll that answers 404 until the
// user has logged in (the control below stands in for the browser), and that control.
// The web-view login: a form whose right password ends in a redirect to the qm scheme.

#include "serverstate.h"

#include <QJsonDocument>
#include <QRandomGenerator>

namespace TWC {

namespace {

// Two 64-bit random numbers in base 16, joined. Neither half is padded, so the length varies and
// is at most 32 digits. The digits are 0-9 and a-f, so the result goes into URLs, form bodies and
// JSON without escaping.
QString randomHex()
{
    return QString::number(QRandomGenerator::global()->generate64(), 16)
        + QString::number(QRandomGenerator::global()->generate64(), 16);
}

// Registers a new flow and returns its two halves. The client keeps the token for polling, while
// the login URL carries only loginId. The flow is stored with an empty user, which is the mark of
// a login still waiting; grantLoginFlow fills it in.
HttpResponse startLoginFlow(ServerState &state)
{
    const QString token = randomHex();
    const QString loginId = randomHex();
    const QString base = state.baseUrl();
    {
        // The hash and the order list change under one lock, because grantLoginFlow walks the list
        // and looks each token up in the hash. A token must be in both or in neither.
        std::lock_guard<std::mutex> lock(state.mutex);
        state.loginFlows.insert(token, { loginId, QString(), QString() });
        state.loginFlowOrder.append(token);
    }
    const QJsonObject poll { { QStringLiteral("token"), token },
        { QStringLiteral("endpoint"), QString(base + QStringLiteral("index.php/login/v2/poll")) } };
    return jsonResponse(200,
        { { QStringLiteral("poll"), poll },
            { QStringLiteral("login"), QString(base + QStringLiteral("index.php/login/v2/flow/") + loginId) } });
}

// Answers 404 both for an unknown token and for one whose user is still empty, so a client can't
// tell a spent token from a waiting one. Once grantLoginFlow has set the user, the first poll
// takes the flow out of the state and returns its login.
HttpResponse pollLoginFlow(ServerState &state, const HttpRequest &request)
{
    const QUrlQuery form(QString::fromUtf8(request.body));
    const QString token = form.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    std::unique_lock<std::mutex> lock(state.mutex);
    const auto it = state.loginFlows.constFind(token);
    if (it == state.loginFlows.constEnd() || it->user.isEmpty()) {
        lock.unlock();
        return errorResponse(state, 404, QStringLiteral("NotFound"), QStringLiteral("No login for this token yet"));
    }
    // A token gives its login once.
    const LoginFlow flow = *it;
    // The flow was copied out above because removing the entry invalidates the iterator. Look-up
    // and removal share one lock, so of two polls racing with the same token only one gets the
    // login.
    state.loginFlows.remove(token);
    state.loginFlowOrder.removeAll(token);
    lock.unlock();
    QString server = state.baseUrl();
    // The base URL ends in a slash, as the paths appended to it elsewhere show; the server is
    // reported without it.
    server.chop(1);
    return jsonResponse(200,
        { { QStringLiteral("server"), server }, { QStringLiteral("loginName"), flow.user },
            { QStringLiteral("appPassword"), flow.appPassword } });
}

// Also turns double quotes into entities, which loginForm needs where it puts a link inside a
// quoted href.
QByteArray htmlEscape(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

// Builds the page for a plain GET, where the error is empty, and again after a failed login, where
// it is shown above the fields. The form posts to the path that handleLoginFlow passes to
// loginSubmitted, and the field names "user" and "password" must match those read there.
HttpResponse loginForm(ServerState &state, const QString &error)
{
    LoginPageOptions options;
    {
        // Copies the options so that the page is put together without holding the lock.
        std::lock_guard<std::mutex> lock(state.mutex);
        options = state.loginPage;
    }
    QByteArray body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Log in</title><style>"
                      "body{font-family:sans-serif;background:#0082c9;margin:0;padding:40px 0;color:#222}"
                      "form{background:#fff;width:320px;margin:0 auto;padding:24px;border-radius:8px}"
                      "h1{font-size:20px;margin:0 0 16px}input{display:block;width:100%;box-sizing:border-box;"
                      "margin:0 0 12px;padding:8px;font-size:15px}button{width:100%;padding:10px;font-size:15px;"
                      "background:#0082c9;color:#fff;border:0;border-radius:4px}"
                      ".error{color:#c00;margin:0 0 12px}a{display:block;margin:8px 0}"
                      "</style></head><body><form id=\"login\" method=\"post\" action=\"/index.php/login/flow\">"
                      "<h1>Log in to Veldora test server</h1>";
    if (!error.isEmpty())
        body += "<p class=\"error\" id=\"error\">" + htmlEscape(error) + "</p>";
    body += "<input id=\"user\" name=\"user\" placeholder=\"User name\" autofocus>"
            "<input id=\"password\" name=\"password\" type=\"password\" placeholder=\"Password\">"
            "<button id=\"send\" type=\"submit\">Log in</button>";
    if (!options.httpLink.isEmpty())
        body += "<a id=\"httplink\" href=\"" + htmlEscape(options.httpLink) + "\">Plain page</a>";
    if (!options.blankLink.isEmpty())
        body += "<a id=\"blanklink\" target=\"_blank\" href=\"" + htmlEscape(options.blankLink) + "\">Help</a>";
    // The frame loads loginFrame, which tries to go to a qm address from inside the frame rather
    // than from the main page.
    if (options.frameQm)
        body += "<iframe id=\"frame\" src=\"/index.php/login/flow/frame\" width=\"10\" height=\"10\"></iframe>";
    body += "</form></body></html>\n";
    HttpResponse response;
    response.setHeader("Content-Type", "text/html; charset=utf-8");
    response.body = body;
    return response;
}

QString qmAnswer(const QString &server, const QString &user, const QString &password)
{
    const auto encoded = [](const QString &value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); };
    // The three values go into one arg() call, which replaces all markers in a single pass. With
    // chained calls, a "%20" from an encoded space would itself be read as a place marker.
    return QStringLiteral("qm://login/server:%1&user:%2&password:%3").arg(encoded(server), encoded(user), encoded(password));
}

// Checks the form against the known users and, on a match, creates an app password, stores it with
// the user and sends it back in the redirect. The user's own password is never part of the answer.
HttpResponse loginSubmitted(ServerState &state, const HttpRequest &request)
{
    // A form body: "+" is a space.
    QByteArray body = request.body;
    // Must come before the query is parsed, since QUrlQuery leaves "+" alone. "a+b" then reads as
    // "a b", while a real plus arrives as "%2B" and survives.
    body.replace('+', "%20");
    const QUrlQuery form(QString::fromUtf8(body));
    const QString user = form.queryItemValue(QStringLiteral("user"), QUrl::FullyDecoded);
    const QString password = form.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded);
    QString appPassword;
    QString server;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        for (ServerUser &u : state.users) {
            // A user with an empty password can't log in here, even when the password field is
            // left empty.
            if (u.name == user && !u.password.isEmpty() && u.password == password) {
                appPassword = randomHex();
                u.appPasswords.append(appPassword);
            }
        }
        server = state.loginPage.answerServer;
    }
    if (appPassword.isEmpty())
        return loginForm(state, QStringLiteral("Wrong user name or password."));
    // A server set through the login-page control is sent exactly as given; otherwise it is the
    // base URL without its final slash.
    if (server.isEmpty()) {
        server = state.baseUrl();
        server.chop(1);
    }
    HttpResponse response;
    // 303 makes the browser follow the Location with a GET instead of posting the form again.
    response.status = 303;
    response.setHeader("Location", qmAnswer(server, user, appPassword).toUtf8());
    return response;
}

// Sends the frame to a qm address with a fixed login that belongs to no stored user, so a client
// that accepts it can be told from one that took the real answer. The percent-encoding in qmAnswer
// also keeps quotes out of the script's string.
HttpResponse loginFrame(ServerState &state)
{
    QString server = state.baseUrl();
    server.chop(1);
    HttpResponse response;
    response.setHeader("Content-Type", "text/html; charset=utf-8");
    response.body = "<!DOCTYPE html>\n<html><body><script>location.href = \""
        + qmAnswer(server, QStringLiteral("framed"), QStringLiteral("frame-pw")).toUtf8() + "\";</script></body></html>\n";
    return response;
}

} // namespace

// Dispatches by exact path and method, and returns nullopt for anything else so that the caller
// can try other handlers.
std::optional<HttpResponse> handleLoginFlow(ServerState &state, const HttpRequest &request)
{
    const QString &path = request.path;
    if (path == QLatin1String("/index.php/login/v2") && request.method == "POST")
        return startLoginFlow(state);
    if (path == QLatin1String("/index.php/login/v2/poll") && request.method == "POST")
        return pollLoginFlow(state, request);
    if (path == QLatin1String("/index.php/login/flow") && request.method == "GET")
        return loginForm(state, QString());
    if (path == QLatin1String("/index.php/login/flow") && request.method == "POST")
        return loginSubmitted(state, request);
    if (path == QLatin1String("/index.php/login/flow/frame") && request.method == "GET")
        return loginFrame(state);
    // The page is the same for whatever follows the prefix: the login id is not looked up, and
    // opening the page completes nothing. Only grantLoginFlow does that.
    if (path.startsWith(QLatin1String("/index.php/login/v2/flow/")) && request.method == "GET") {
        HttpResponse response;
        response.setHeader("Content-Type", "text/html; charset=utf-8");
        response.body = "<!DOCTYPE html>\n<html><head><title>Connect to your account</title></head><body>"
                        "<p>Log in to grant access to the desktop client.</p></body></html>\n";
        return response;
    }
    return std::nullopt;
}

// Completes the newest waiting flow and returns its app password, or an empty string when the user
// is unknown or no flow waits. Takes the state's mutex itself, so the caller must not hold it:
// std::mutex is not recursive.
QString grantLoginFlow(ServerState &state, const QString &user)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    ServerUser *account = nullptr;
    for (ServerUser &u : state.users) {
        if (u.name == user)
            account = &u;
    }
    // With no users configured, any name is accepted and the app password is kept only in the
    // flow. Once there is at least one user, the name must be among them.
    if (!account && !state.users.isEmpty())
        return QString();
    // Runs from the newest token to the oldest. If flows A and then B were started, the first
    // grant completes B and the next one A, as B's user is then set and it is skipped.
    for (auto token = state.loginFlowOrder.crbegin(); token != state.loginFlowOrder.crend(); ++token) {
        LoginFlow &flow = state.loginFlows[*token];
        if (!flow.user.isEmpty())
            continue;
        flow.user = user;
        flow.appPassword = randomHex();
        if (account)
            account->appPasswords.append(flow.appPassword);
        return flow.appPassword;
    }
    return QString();
}

std::optional<HttpResponse> handleLoginFlowControl(ServerState &state, const HttpRequest &request, const QString &what)
{
    if (what == QLatin1String("login-page") && request.method == "PUT") {
        const QJsonObject args = QJsonDocument::fromJson(request.body).object();
        std::lock_guard<std::mutex> lock(state.mutex);
        // Replaces all four options at once. A key missing from the JSON becomes an empty string
        // or false, so an empty object resets the page to its plain form.
        state.loginPage = { args.value(QStringLiteral("httpLink")).toString(), args.value(QStringLiteral("blankLink")).toString(),
            args.value(QStringLiteral("answerServer")).toString(), args.value(QStringLiteral("frameQm")).toBool() };
        return noContentResponse();
    }
    if (what != QLatin1String("login-flow") || request.method != "POST")
        return std::nullopt;
    const QString user = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("user")).toString();
    const QString appPassword = grantLoginFlow(state, user);
    if (appPassword.isEmpty())
        return errorResponse(state, 404, QStringLiteral("NotFound"), QStringLiteral("No login waits for %1").arg(user));
    return jsonResponse(200, { { QStringLiteral("appPassword"), appPassword } });
}

} // namespace TWC
