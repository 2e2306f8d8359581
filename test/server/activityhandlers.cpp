// The activity app: one activity for each change a user makes over WebDAV, activities set by
// hand, the list newest first with "since" and "limit", one object's activities through the filter,
// and the file-type icons its previews use.

#include "serverstate.h"

#include <zlib.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QUrlQuery>

namespace TWC {

namespace {

// Changes made over WebDAV and activities set by a test end up in one list for each user, stored
// oldest first as finished JSON objects. addActivity() is the way in for both and gives out the
// ids; the two list requests copy the list under state.mutex, pick from the copy and answer 304
// when nothing is left. The icon and preview handlers keep no state: they make an SVG or a PNG
// from the request alone. This list holds the icon names that are answered; others get 404.
const QStringList filetypeIcons = {QStringLiteral("text"), QStringLiteral("image"), QStringLiteral("audio"),
    QStringLiteral("video"), QStringLiteral("x-office-document"), QStringLiteral("x-office-drawing"),
    QStringLiteral("x-office-presentation"), QStringLiteral("application-pdf"), QStringLiteral("file"),
    QStringLiteral("folder")};

// Makes an activity without an id, which addActivity() adds. The subject must contain %1: for
// "docs/a.txt" and "You changed %1" the plain subject is "You changed a.txt", and the rich one is
// "You changed {file}" with the details of the file under that key.
QJsonObject fileActivity(const QString &user, const QString &type, const QString &path, qint64 fileId,
    const QString &subject, const QString &iconName)
{
    const QString id = QString::number(fileId);
    static const QMimeDatabase mimeDatabase;
    const QString name = path.section(QLatin1Char('/'), -1);
    // Only the extension is looked at, since the path is one on the test server and not a file on
    // this disk.
    const QString mimeType = mimeDatabase.mimeTypeForFile(name, QMimeDatabase::MatchExtension).name();
    // The slash is left out of the percent-encoding so that the folder stays readable as a path.
    // "docs/sub/a.txt" gives dir=/docs/sub, and a file at the top gives dir=/.
    const QString link = QStringLiteral("/index.php/apps/files/?dir=/") + QString::fromLatin1(QUrl::toPercentEncoding(path.section(QLatin1Char('/'), 0, -2), "/"));
    const QString objectName = QLatin1Char('/') + path;
    const QJsonObject file{{QStringLiteral("type"), QStringLiteral("file")}, {QStringLiteral("id"), id},
        {QStringLiteral("name"), name}, {QStringLiteral("path"), path},
        {QStringLiteral("link"), QString(QStringLiteral("/index.php/f/") + id)}};
    return {{QStringLiteral("app"), QStringLiteral("files")}, {QStringLiteral("type"), type},
        {QStringLiteral("affecteduser"), user}, {QStringLiteral("user"), user},
        {QStringLiteral("timestamp"), double(QDateTime::currentSecsSinceEpoch())},
        {QStringLiteral("subject"), subject.arg(name)},
        {QStringLiteral("subject_rich"), QJsonArray{subject.arg(QStringLiteral("{file}")), QJsonObject{{QStringLiteral("file"), file}}}},
        {QStringLiteral("message"), QString()}, {QStringLiteral("message_rich"), QJsonArray{QString(), QJsonArray()}},
        {QStringLiteral("object_type"), QStringLiteral("files")}, {QStringLiteral("object_id"), double(fileId)},
        {QStringLiteral("object_name"), objectName}, {QStringLiteral("objects"), QJsonObject{{id, objectName}}},
        {QStringLiteral("link"), link},
        {QStringLiteral("icon"), QStringLiteral("/apps/files/img/%1.svg").arg(iconName)},
        {QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
        {QStringLiteral("previews"), QJsonArray{QJsonObject{{QStringLiteral("link"), link},
            {QStringLiteral("source"), QStringLiteral("/index.php/core/preview?fileId=%1&x=250&y=250").arg(id)},
            {QStringLiteral("mimeType"), mimeType}, {QStringLiteral("view"), QStringLiteral("files")},
            {QStringLiteral("fileId"), double(fileId)}, {QStringLiteral("filename"), name}, {QStringLiteral("isMimeTypeIcon"), false}}}}};
}

// The activities of one object ("object_type", "object_id"), oldest first for "sort" "asc", else
// newest first; 304 without a body when there are none.
HttpResponse filteredActivities(ServerState &state, const HttpRequest &request, const QString &user, int version)
{
    const QUrlQuery &query = request.query;
    const QString objectType = query.queryItemValue(QStringLiteral("object_type"));
    const QString objectId = query.queryItemValue(QStringLiteral("object_id"));
    const bool ascending = query.queryItemValue(QStringLiteral("sort")) == QLatin1String("asc");
    QJsonArray found;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        const QList<QJsonObject> all = state.activities.value(user);
        for (const QJsonObject &activity : all) {
            const QJsonValue id = activity.value(QStringLiteral("object_id"));
            // The id is a number in activities made here but can be a string in those set by a
            // test, so both are compared as text. Going through qint64 keeps large ids whole:
            // 12345678 as a double would be written as 1.23457e+07.
            const QString idText = id.isDouble() ? QString::number(qint64(id.toDouble())) : id.toString();
            if (activity.value(QStringLiteral("object_type")).toString() != objectType || idText != objectId)
                continue;
            // The previews are taken out of a copy; the stored activity keeps them for the full
            // list.
            QJsonObject shown = activity;
            shown.remove(QStringLiteral("previews"));
            // The stored list runs oldest first, so appending keeps that order and prepending
            // turns it round.
            if (ascending)
                found.append(shown);
            else
                found.prepend(shown);
        }
    }
    if (found.isEmpty()) {
        HttpResponse notModified;
        notModified.status = 304;
        return notModified;
    }
    return ocsResponse(request, version, 200, version == 1 ? 100 : 200, QStringLiteral("OK"), found);
}

} // namespace

void ServerState::addActivity(const QString &user, QJsonObject activity)
{
    std::lock_guard<std::mutex> lock(mutex);
    // An id given by a test is kept.
    if (!activity.contains(QStringLiteral("activity_id")))
        activity.insert(QStringLiteral("activity_id"), double(nextActivityId));
    // The counter only moves forward and ends beyond every numeric id used. With the counter at 5,
    // a given id of 20 moves it to 21 and a given id of 3 leaves it at 5; an activity without an
    // id takes 5 and moves it to 6.
    nextActivityId = std::max(nextActivityId, qint64(activity.value(QStringLiteral("activity_id")).toDouble()) + 1);
    activities[user].append(activity);
}

void recordDavActivity(ServerState &state, const HttpRequest &request, const QString &user, const QString &itemPath, qint64 fileId)
{
    // The first segment is dropped, so "x/docs/a.txt" becomes "docs/a.txt". A path with nothing
    // after it, the root itself, is not recorded.
    const QString path = itemPath.section(QLatin1Char('/'), 1);
    if (path.isEmpty())
        return;
    const QByteArray &m = request.method;
    // A PUT counts as a change whether or not the file is new, and methods not named here leave no
    // activity. addActivity() locks state.mutex, so the caller must not hold it.
    if (m == "PUT")
        state.addActivity(user, fileActivity(user, QStringLiteral("file_changed"), path, fileId, QStringLiteral("You changed %1"), QStringLiteral("change")));
    else if (m == "MKCOL")
        state.addActivity(user, fileActivity(user, QStringLiteral("file_created"), path, fileId, QStringLiteral("You created %1"), QStringLiteral("add-color")));
    else if (m == "DELETE")
        state.addActivity(user, fileActivity(user, QStringLiteral("file_deleted"), path, fileId, QStringLiteral("You deleted %1"), QStringLiteral("delete-color")));
    else if (m == "MOVE")
        state.addActivity(user, fileActivity(user, QStringLiteral("file_renamed"), path, fileId, QStringLiteral("You renamed %1"), QStringLiteral("change")));
}

std::optional<HttpResponse> handleActivityOcs(ServerState &state, const HttpRequest &request, const QString &user,
    int version, const QString &endpoint)
{
    if (endpoint == QLatin1String("apps/activity/api/v2/activity/filter") && request.method == "GET")
        return filteredActivities(state, request, user, version);
    if (endpoint != QLatin1String("apps/activity/api/v2/activity") || request.method != "GET")
        return std::nullopt;
    const QUrlQuery &query = request.query;
    // A missing or unreadable "since" becomes 0, which switches the filter off below.
    const qint64 since = query.queryItemValue(QStringLiteral("since")).toLongLong();
    // A missing limit reads as 0 and is raised to 1, so the page then holds one activity; 1000 is
    // lowered to 500.
    const int limit = std::clamp(query.queryItemValue(QStringLiteral("limit")).toInt(), 1, 500);
    const bool previews = query.queryItemValue(QStringLiteral("previews")) == QLatin1String("true");
    QJsonArray page;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        const QList<QJsonObject> all = state.activities.value(user);
        // Newest first; "since" is the last id the client has, the page holds the older ones.
        for (qsizetype i = all.size() - 1; i >= 0 && page.size() < limit; --i) {
            QJsonObject activity = all.at(i);
            const QJsonValue idValue = activity.value(QStringLiteral("activity_id"));
            // With since=10 the ids 12, 11 and 10 are passed over and 9 is the first shown. Ids
            // set by a test need not rise with the position, so the search goes on instead of
            // stopping, and activities passed over do not count towards the limit. An id that is
            // not a number is not filtered.
            if (since > 0 && idValue.isDouble() && qint64(idValue.toDouble()) >= since)
                continue;
            if (!previews)
                activity.remove(QStringLiteral("previews"));
            page.append(activity);
        }
    }
    if (page.isEmpty()) {
        HttpResponse notModified;
        notModified.status = 304;
        return notModified;
    }
    return ocsResponse(request, version, 200, version == 1 ? 100 : 200, QStringLiteral("OK"), page);
}

std::optional<HttpResponse> handleFiletypeIcon(ServerState &state, const HttpRequest &request)
{
    static const QString prefix = QStringLiteral("/index.php/apps/theming/img/core/filetypes/");
    if (!request.path.startsWith(prefix))
        return std::nullopt;
    const QString name = request.path.mid(prefix.size());
    // The ending is tested first, so chopped(4) has those four characters to remove. "text.svg" is
    // looked up as "text".
    if (!name.endsWith(QLatin1String(".svg")) || !filetypeIcons.contains(name.chopped(4)))
        return errorResponse(state, 404, QStringLiteral("NotFound"), QStringLiteral("No file-type icon at %1").arg(request.path));
    HttpResponse response;
    response.setHeader("Content-Type", "image/svg+xml");
    // The name is one from the fixed list by now, so it needs no escaping in the XML. In the title
    // it makes the answers for different types differ.
    response.body = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" viewBox=\"0 0 32 32\"><title>"
        + name.chopped(4).toUtf8() + "</title><path d=\"M6 2h14l6 6v22H6z\" fill=\"#969696\"/></svg>\n";
    return response;
}

namespace {
// Writes one PNG chunk: length, type, data and checksum. The length counts the data alone, while
// the checksum covers the type and the data, so IEND has length 0 and still a checksum over its
// four letters. type must have at least four characters.
void appendChunk(QByteArray &png, const char *type, const QByteArray &data)
{
    const auto be32 = [&png](quint32 v) {
        // PNG numbers are big-endian, so the highest byte goes first: 64 becomes 00 00 00 40.
        for (int shift = 24; shift >= 0; shift -= 8)
            png.append(char((v >> shift) & 0xff));
    };
    be32(quint32(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    png.append(typed);
    be32(quint32(crc32(0, reinterpret_cast<const Bytef *>(typed.constData()), uInt(typed.size()))));
}

// A solid RGB image, its colour from the file id, so that two answers for one file are equal.
QByteArray solidPng(int width, int height, quint32 seed)
{
    QByteArray header;
    for (const quint32 v : {quint32(width), quint32(height)})
        for (int shift = 24; shift >= 0; shift -= 8)
            header.append(char((v >> shift) & 0xff));
    // The length is given because the text holds zero bytes, at which it would otherwise be cut
    // off. With the two sizes before it the header has the 13 bytes PNG demands.
    header.append("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no filter, no interlace
    // Red lies between 64 and 191 and green between 96 and 223, while blue is fixed. Seed 1 gives
    // red 64 + 37 = 101 and green 96 + 91 = 187. Seeds 128 apart give the same colour.
    const char rgb[3] = {char(0x40 + seed * 37 % 0x80), char(0x60 + seed * 91 % 0x80), char(0xd9)};
    QByteArray raw;
    raw.reserve((1 + 3 * width) * height);
    for (int y = 0; y < height; ++y) {
        // Each row starts with its filter type, 0 for none, which is the extra byte in the size
        // reserved above. A 64 by 64 image takes 64 * 193 = 12352 bytes before compression.
        raw.append('\0');
        for (int x = 0; x < width; ++x)
            raw.append(rgb, 3);
    }
    // compressBound() gives the largest size the result can have. compress() then writes the real
    // length into size, and the buffer is cut down to it.
    uLongf size = compressBound(uLong(raw.size()));
    QByteArray compressed(int(size), Qt::Uninitialized);
    compress(reinterpret_cast<Bytef *>(compressed.data()), &size, reinterpret_cast<const Bytef *>(raw.constData()), uLong(raw.size()));
    compressed.resize(int(size));
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    // The header must come first and IEND last, or readers reject the image.
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", compressed);
    appendChunk(png, "IEND", QByteArray());
    return png;
}
} // namespace

std::optional<HttpResponse> handlePreview(const HttpRequest &request)
{
    if (request.path != QLatin1String("/index.php/core/preview") || (request.method != "GET" && request.method != "HEAD"))
        return std::nullopt;
    // A missing, unreadable, zero or negative side becomes 64, and larger ones stop at 1024. That
    // limits the raw image to 1024 * 3073 bytes, about 3 MB.
    const auto side = [&request](const char *name) {
        const int v = request.query.queryItemValue(QLatin1String(name)).toInt();
        return v > 0 ? std::min(v, 1024) : 64;
    };
    HttpResponse response;
    response.setHeader("Content-Type", "image/png");
    response.body = solidPng(side("x"), side("y"), request.query.queryItemValue(QStringLiteral("fileId")).toUInt());
    return response;
}

std::optional<HttpResponse> handleActivityControl(ServerState &state, const HttpRequest &request, const QString &what)
{
    if (what != QLatin1String("activities") || request.method != "PUT")
        return std::nullopt;
    const QJsonObject args = QJsonDocument::fromJson(request.body).object();
    const QString user = args.value(QStringLiteral("user")).toString();
    if (user.isEmpty() || !args.value(QStringLiteral("activities")).isArray())
        return errorResponse(state, 400, QStringLiteral("BadRequest"), QStringLiteral("user and activities are required"));
    const QJsonArray activities = args.value(QStringLiteral("activities")).toArray();
    // Adds to the user's list and does not replace it; the last entry of the array becomes the
    // newest. addActivity() locks for each entry, so the mutex must not be held here, and an empty
    // array changes nothing.
    for (const QJsonValue &activity : activities)
        state.addActivity(user, activity.toObject());
    HttpResponse done;
    done.status = 204;
    return done;
}

} // namespace TWC
