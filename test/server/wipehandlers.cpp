// Remote wipe: the device asks whether its app password is to be wiped, and reports the wipe done.

#include "serverstate.h"

namespace TWC {

// Returns nullopt for a path other than the two wipe endpoints. A check only reads the state; a
// success report changes it.
std::optional<HttpResponse> handleRemoteWipe(ServerState &state, const HttpRequest &request)
{
    const bool check = request.path == QLatin1String("/index.php/core/wipe/check");
    const bool success = request.path == QLatin1String("/index.php/core/wipe/success");
    if (!check && !success)
        return std::nullopt;
    if (request.method != "POST")
        return jsonResponse(405, { { QStringLiteral("error"), QStringLiteral("POST only") } });
    const QString token = QString::fromUtf8(formFields(request.content(64 * 1024)).value(QStringLiteral("token")));

    std::lock_guard<std::mutex> lock(state.mutex);
    const bool wiping = !token.isEmpty() && state.wipeTokens.contains(token);
    if (check)
        return jsonResponse(200, { { QStringLiteral("wipe"), wiping } });
    // Recorded before the pending test, so a report with an unknown or empty token is kept too,
    // although it gets a 404.
    state.wipeSuccesses.append(token);
    if (!wiping)
        return jsonResponse(404, { { QStringLiteral("error"), QStringLiteral("No wipe pending for this device") } });
    // From here on a check with this token answers false and a repeated success report gets a 404.
    state.wipeTokens.remove(token);
    return jsonResponse(200, QJsonObject());
}

void addStrictTransportSecurity(ServerState &state, const HttpRequest &request, HttpResponse &response)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    // A negative max age leaves the header out, while 0 still sends max-age=0.
    if (request.tls && state.strictTransportSecurityMaxAge >= 0)
        response.setHeader(
            "Strict-Transport-Security", "max-age=" + QByteArray::number(state.strictTransportSecurityMaxAge));
}

} // namespace TWC
