// Opening a file in the direct editor: the editor's address for a file of the user, and the
// control that changes what is answered.

#include "serverstate.h"

#include <QJsonDocument>

namespace TWC {

// Answers a POST to the open endpoint; nullopt leaves any other request to the caller. The path is
// checked before the editor, so a request wrong in both gets 404, not 400.
std::optional<HttpResponse> handleDirectEditingOcs(ServerState &state, const HttpRequest &request, const QString &user,
    int version, const QString &endpoint)
{
    if (endpoint != QLatin1String("apps/files/api/v1/directEditing/open") || request.method != "POST")
        return std::nullopt;
    // Query items or a form body, as the server takes either (also for the answer's format).
    HttpRequest merged = request;
    // On a clash the query wins: path=a in the query and path=b in the body give a.
    for (const auto &[key, item] : QUrlQuery(QString::fromUtf8(request.body)).queryItems(QUrl::FullyDecoded)) {
        if (!merged.query.hasQueryItem(key))
            merged.query.addQueryItem(key, item);
    }
    const auto value = [&](const QString &key) { return merged.query.queryItemValue(key, QUrl::FullyDecoded); };
    const QString path = value(QStringLiteral("path"));
    // Storage paths begin with the user: for ann, both "/Docs/a.md" and "Docs/a.md" become
    // "ann/Docs/a.md".
    const QString itemPath = user + QLatin1Char('/') + path.mid(path.startsWith(QLatin1Char('/')) ? 1 : 0);
    if (path.isEmpty() || !Storage::isValidPath(itemPath) || !state.storage.item(itemPath))
        return ocsResponse(merged, version, 404, 404, QStringLiteral("File not found"), QJsonArray());
    if (value(QStringLiteral("editorId")).isEmpty())
        return ocsResponse(merged, version, 400, 400, QStringLiteral("No editor"), QJsonArray());
    // Three cases: unset builds an address from the Host header, empty answers without a url,
    // other text is sent as it stands.
    std::optional<QString> url;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        url = state.directEditingOpenUrl;
    }
    QJsonObject data;
    if (!url) {
        const QByteArray host = request.header("Host");
        data.insert(QStringLiteral("url"),
            QStringLiteral("%1://%2/apps/files/directEditing/token").arg(request.tls ? "https" : "http", QString::fromUtf8(host)));
    } else if (!url->isEmpty()) {
        data.insert(QStringLiteral("url"), *url);
    }
    // The first OCS version reports success as 100 in place of 200.
    return ocsResponse(merged, version, 200, version == 1 ? 100 : 200, QStringLiteral("OK"), data);
}

std::optional<HttpResponse> handleDirectEditingControl(ServerState &state, const HttpRequest &request, const QString &what)
{
    if (what != QLatin1String("direct-editing-open") || request.method != "PUT")
        return std::nullopt;
    const QJsonObject args = QJsonDocument::fromJson(request.body).object();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Presence decides, not content: {"url":""} stores an empty address, while {} or a body that
    // is not JSON resets to the built one.
    if (args.contains(QStringLiteral("url")))
        state.directEditingOpenUrl = args.value(QStringLiteral("url")).toString();
    else
        state.directEditingOpenUrl.reset();
    return noContentResponse();
}

} // namespace TWC
