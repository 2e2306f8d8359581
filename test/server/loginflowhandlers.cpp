// Login flow v2: the login page and poll token, the poll that answers 404 until the
// user has logged in (the control below stands in for the browser), and that control.

#include "serverstate.h"

#include <QJsonDocument>
#include <QRandomGenerator>

namespace TWC {

namespace {

QString randomHex()
{
    return QString::number(QRandomGenerator::global()->generate64(), 16)
        + QString::number(QRandomGenerator::global()->generate64(), 16);
}

HttpResponse startLoginFlow(ServerState &state)
{
    const QString token = randomHex();
    const QString loginId = randomHex();
    const QString base = state.baseUrl();
    {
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
    state.loginFlows.remove(token);
    state.loginFlowOrder.removeAll(token);
    lock.unlock();
    QString server = state.baseUrl();
    server.chop(1);
    return jsonResponse(200,
        { { QStringLiteral("server"), server }, { QStringLiteral("loginName"), flow.user },
            { QStringLiteral("appPassword"), flow.appPassword } });
}

} // namespace

std::optional<HttpResponse> handleLoginFlow(ServerState &state, const HttpRequest &request)
{
    const QString &path = request.path;
    if (path == QLatin1String("/index.php/login/v2") && request.method == "POST")
        return startLoginFlow(state);
    if (path == QLatin1String("/index.php/login/v2/poll") && request.method == "POST")
        return pollLoginFlow(state, request);
    if (path.startsWith(QLatin1String("/index.php/login/v2/flow/")) && request.method == "GET") {
        HttpResponse response;
        response.setHeader("Content-Type", "text/html; charset=utf-8");
        response.body = "<!DOCTYPE html>\n<html><head><title>Connect to your account</title></head><body>"
                        "<p>Log in to grant access to the desktop client.</p></body></html>\n";
        return response;
    }
    return std::nullopt;
}

QString grantLoginFlow(ServerState &state, const QString &user)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    ServerUser *account = nullptr;
    for (ServerUser &u : state.users) {
        if (u.name == user)
            account = &u;
    }
    if (!account && !state.users.isEmpty())
        return QString();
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
    if (what != QLatin1String("login-flow") || request.method != "POST")
        return std::nullopt;
    const QString user = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("user")).toString();
    const QString appPassword = grantLoginFlow(state, user);
    if (appPassword.isEmpty())
        return errorResponse(state, 404, QStringLiteral("NotFound"), QStringLiteral("No login waits for %1").arg(user));
    return jsonResponse(200, { { QStringLiteral("appPassword"), appPassword } });
}

} // namespace TWC
