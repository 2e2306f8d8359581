// The tags of an item: the user's own and the system tags, as PROPFIND lists them in the qm
// namespace, and the control that sets them.

#include "serverstate.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace TWC {

// Builds the inner XML of one tag property; systemTags picks which of the item's two lists is
// written. An item without tags gives an empty value, never nullopt.
std::optional<QByteArray> tagPropertyValue(ServerState &state, bool systemTags, const Item &item)
{
    FileTags tags;
    {
        // The tags are copied under the lock, so the XML is built without holding the mutex.
        std::lock_guard<std::mutex> lock(state.mutex);
        tags = state.fileTags.value(item.path);
    }
    QByteArray out;
    for (const QString &tag : systemTags ? tags.systemTags : tags.tags)
    {
        const QByteArray element = systemTags ? QByteArrayLiteral("qm:system-tag") : QByteArrayLiteral("qm:tag");
        out += '<' + element + '>' + xmlEscape(tag) + "</" + element + '>';
    }
    return out;
}

// Replaces both lists at once: an item with the user tag "a" that is then set with the system tag
// "b" alone keeps only "b". Two empty lists drop the entry.
void ServerState::setTags(const QString &itemPath, const QStringList &tags, const QStringList &systemTags)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (tags.isEmpty() && systemTags.isEmpty())
        fileTags.remove(itemPath);
    else
        fileTags.insert(itemPath, {tags, systemTags});
}

std::optional<HttpResponse> handleTagControl(ServerState &state, const HttpRequest &request, const QString &what)
{
    if (what != QLatin1String("tags") || request.method != "PUT")
        return std::nullopt;
    const QJsonObject args = QJsonDocument::fromJson(request.body).object();
    const QString path = args.value(QStringLiteral("path")).toString();
    if (!Storage::isValidPath(path))
        return errorResponse(state, 400, QStringLiteral("BadRequest"), QStringLiteral("Invalid item path"));
    // A missing key gives an empty list, so a PUT with only a path clears the item's tags.
    const auto strings = [&args](const QString &key) {
        QStringList list;
        for (const QJsonValue &value : args.value(key).toArray())
            list.append(value.toString());
        return list;
    };
    state.setTags(path, strings(QStringLiteral("tags")), strings(QStringLiteral("systemTags")));
    return noContentResponse();
}

} // namespace TWC
