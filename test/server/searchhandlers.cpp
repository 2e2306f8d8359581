// Unified search: the providers list and each provider's pages of entries, and images at set paths.
#include "serverstate.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>

namespace TWC {

namespace {

    // The provider id as one path segment of the raw target, decoded; empty when the target has another shape.
    QString providerIdOf(const HttpRequest &request)
    {
        // For "/ocs/v2.php/search/providers/files/search?term=x" the query is cut off first, then
        // prefix and suffix, which leaves "files".
        static const QByteArray prefix = "/ocs/v2.php/search/providers/";
        static const QByteArray suffix = "/search";
        QByteArray path = request.target;
        const int query = path.indexOf('?');
        if (query >= 0)
            path.truncate(query);
        if (!path.startsWith(prefix) || !path.endsWith(suffix))
            return {};
        const QByteArray segment = path.mid(prefix.size(), path.size() - prefix.size() - suffix.size());
        // The slash is looked for before decoding: "a/b" is refused as two segments, while "a%2Fb"
        // is one segment and gives the id "a/b".
        if (segment.isEmpty() || segment.contains('/'))
            return {};
        return QUrl::fromPercentEncoding(segment);
    }

} // namespace

// Returns nothing for a request that is not a version 2 GET below search/providers, and a response
// for the rest.
std::optional<HttpResponse> handleSearchOcs(ServerState &state, const HttpRequest &request, int version, const QString &endpoint)
{
    if (version != 2 || request.method != "GET" || !endpoint.startsWith(QLatin1String("search/providers")))
        return std::nullopt;
    // Held to the end, since provider below is an iterator into the shared list. Whatever is
    // called from here on must not lock the mutex again.
    std::unique_lock<std::mutex> lock(state.mutex);
    if (endpoint == QLatin1String("search/providers")) {
        QJsonArray providers;
        for (const SearchProvider &provider : std::as_const(state.searchProviders)) {
            providers.append(QJsonObject{{QStringLiteral("id"), provider.id}, {QStringLiteral("name"), provider.name},
                {QStringLiteral("order"), provider.order}});
        }
        return ocsResponse(request, version, 200, 200, QStringLiteral("OK"), providers);
    }
    const QString id = providerIdOf(request);
    // An empty id means the target had another shape. It matches no provider, not even one whose
    // id is empty, and so ends in the 404.
    const auto provider = std::find_if(state.searchProviders.cbegin(), state.searchProviders.cend(),
        [&id](const SearchProvider &candidate) { return !id.isEmpty() && candidate.id == id; });
    if (provider == state.searchProviders.cend())
        return ocsResponse(request, version, 404, 404, QStringLiteral("No such provider"), QJsonArray());
    // The cursor is the offset of the first entry of the page.
    const int offset = qMax(0, request.query.queryItemValue(QStringLiteral("cursor")).toInt());
    // A missing or malformed cursor counts as 0, a negative one too. A page holds at least one
    // entry, or the cursor would never advance. With five entries and a page size of 2, cursor 4
    // returns one entry and the new cursor 5; cursor 5 returns an empty page and 5 again.
    const int pageSize = qMax(1, provider->pageSize);
    QJsonArray entries;
    for (int i = offset; i < provider->entries.size() && i < offset + pageSize; ++i)
        entries.append(provider->entries.at(i));
    const QJsonObject data{{QStringLiteral("name"), provider->name}, {QStringLiteral("isPaginated"), provider->isPaginated},
        {QStringLiteral("cursor"), offset + int(entries.size())}, {QStringLiteral("entries"), entries}};
    HttpResponse response = ocsResponse(request, version, 200, 200, QStringLiteral("OK"), data);
    // The delay is only noted in the response, so the mutex is not held while it passes.
    response.delayMs = provider->delayMs;
    return response;
}

// Only an exact match of the decoded path counts; without one nothing is returned and the caller
// decides. The stored pair is the image's bytes, then its content type.
std::optional<HttpResponse> handleImage(ServerState &state, const HttpRequest &request)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    const auto image = state.images.constFind(request.path);
    if (image == state.images.cend())
        return std::nullopt;
    // The path is looked up before the method, so a write to an unknown path is not answered with
    // 405. errorResponse() takes no lock and may be called with the mutex held.
    if (request.method != "GET" && request.method != "HEAD")
        return errorResponse(state, 405, QStringLiteral("MethodNotAllowed"), QStringLiteral("Images are read only"));
    HttpResponse response;
    response.setHeader("Content-Type", image->second);
    response.body = image->first;
    return response;
}

} // namespace TWC
