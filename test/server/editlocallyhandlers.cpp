// Edit locally: the one-time tokens a control issues for a user and a path,
// and the files app's check that answers 200 once for such a token.

#include "serverstate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

namespace TWC {

namespace {
const QString endpointPrefix = QStringLiteral("apps/files/api/v1/openlocaleditor/");

QString withLeadingSlash(const QString &path)
{
    return path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
}
} // namespace

QString issueEditLocallyToken(ServerState &state, const QString &user, const QString &path)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString token;
    for (int i = 0; i < 128; ++i)
        token += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof(alphabet) - 1))]);
    std::lock_guard<std::mutex> lock(state.mutex);
    state.editLocallyTokens.insert(token, { user, withLeadingSlash(path) });
    return token;
}

std::optional<HttpResponse> handleEditLocallyOcs(ServerState &state, const HttpRequest &request, const QString &user,
    int version, const QString &endpoint)
{
    if (!endpoint.startsWith(endpointPrefix) || request.method != "POST")
        return std::nullopt;
    const QString token = endpoint.mid(endpointPrefix.size());
    // A POST without a body of its own carries its query as a form body, and the server reads either.
    const QString path = request.query.hasQueryItem(QStringLiteral("path"))
        ? request.query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded)
        : QString::fromUtf8(formFields(request.body).value(QStringLiteral("path")));
    bool accepted = false;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        const auto it = state.editLocallyTokens.constFind(token);
        accepted = it != state.editLocallyTokens.cend() && it->first == user && it->second == path;
        if (accepted)
            state.editLocallyTokens.erase(it); // once
    }
    if (!accepted)
        return ocsResponse(request, version, 403, 403, QStringLiteral("Token not valid for this user and path"), QJsonArray());
    return ocsResponse(request, version, 200, version == 1 ? 100 : 200, QStringLiteral("OK"), QJsonArray());
}

std::optional<HttpResponse> handleEditLocallyControl(ServerState &state, const HttpRequest &request, const QString &what)
{
    if (what != QLatin1String("openlocaleditor") || request.method != "POST")
        return std::nullopt;
    const QJsonObject args = QJsonDocument::fromJson(request.body).object();
    const QString token = issueEditLocallyToken(
        state, args.value(QStringLiteral("user")).toString(), args.value(QStringLiteral("path")).toString());
    return jsonResponse(200, QJsonObject{{QStringLiteral("token"), token}});
}

} // namespace TWC
