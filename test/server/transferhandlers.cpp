// Transfers beyond plain WebDAV: direct download links, uploads the server
// finishes on its own (202 and a job status to poll), the checksums a GET
// serves and a PUT stores, the transfer faults of scripted replies and their
// controls.

#include "serverstate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

namespace TWC {

namespace {

// Handlers here return nullopt when the path, the setting or the control name is not theirs, which
// leaves the request or the answer to their caller. They share the link tables, the upload jobs
// and the checksum types in ServerState, read and written under state.mutex. The storage is asked
// only while that mutex is free. An asynchronous upload runs in two steps: asyncUploadResponse
// files a job with a copy of the current settings, and later polls reach handleJobStatus, which
// counts that job down. For scripted replies, applyRequestFaults acts on the stored item and
// applyReplyFaults on the finished response.
const QString directPrefix = QStringLiteral("/direct/");
const QString jobStatusPrefix = QStringLiteral("/remote.php/dav/job-status/");
const QString davFilesPrefix = QStringLiteral("/remote.php/dav/files/");

// Padding keeps the width at 16 digits whatever the number: 255 becomes "00000000000000ff".
QByteArray randomHex()
{
    return QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, '0');
}

// "sha1:ab" gives "SHA1"; the upper case lets types be compared whatever way a client or a test
// spelled them.
QByteArray checksumType(const QByteArray &entry)
{
    return entry.left(entry.indexOf(':')).toUpper();
}

// The item a request names, WebDAV path or download link; empty for anything else.
QString itemPathOf(ServerState &state, const QString &requestPath)
{
    // "/remote.php/dav/files/alice/a.txt" gives "alice/a.txt", the item path form the storage
    // uses.
    if (requestPath.startsWith(davFilesPrefix))
        return requestPath.mid(davFilesPrefix.size());
    if (requestPath.startsWith(directPrefix)) {
        std::lock_guard<std::mutex> lock(state.mutex);
        // An unknown token yields a default entry, so its item path is empty like that of an
        // unrelated request.
        return state.directDownloads.value(requestPath.mid(directPrefix.size()).toUtf8()).itemPath;
    }
    return {};
}

// Callers hold state.mutex, which is not recursive, so nothing called from here may lock it.
QString linkUrl(const ServerState &state, const QByteArray &token)
{
    return state.baseUrl() + directPrefix.mid(1) + QString::fromUtf8(token);
}

bool cookieSent(const HttpRequest &request, const QByteArray &cookie)
{
    // A whole name=value pair has to match: "a=1; b=2" contains the cookie "b=2" but not "b".
    for (const QByteArray &part : request.header("Cookie").split(';')) {
        if (part.trimmed() == cookie)
            return true;
    }
    return false;
}

// The answer to a poll of the job as it was before this poll counted down.
QJsonObject jobStatus(ServerState &state, const ServerState::UploadJob &job)
{
    // A negative count also lands here, and since handleJobStatus lowers only positive counts,
    // such a job stays "started" for good.
    if (job.outcome.pendingPolls != 0)
        return {{QStringLiteral("status"), QStringLiteral("started")}};
    if (job.outcome.finalStatus != "finished") {
        return {{QStringLiteral("status"), QString::fromUtf8(job.outcome.finalStatus)},
            {QStringLiteral("errorCode"), job.outcome.errorCode}, {QStringLiteral("errorMessage"), job.outcome.errorMessage}};
    }
    // The item is looked up at poll time, so the file id and ETag are the current ones, and a file
    // deleted or moved since its upload turns the success into an error.
    const auto item = state.storage.item(job.itemPath);
    if (!item)
        return {{QStringLiteral("status"), QStringLiteral("error")}, {QStringLiteral("errorCode"), 404},
            {QStringLiteral("errorMessage"), QStringLiteral("The uploaded file is gone")}};
    return {{QStringLiteral("status"), QStringLiteral("finished")}, {QStringLiteral("errorCode"), 0},
        {QStringLiteral("fileId"), QString::fromUtf8(state.storage.fileIdString(item->id))},
        {QStringLiteral("ETag"), QString::fromUtf8('"' + item->etag + '"')}};
}

} // namespace

// Returns an empty string for an invalid path, a missing item or a folder; handleTransferControl
// turns that into a 404.
QString addDirectDownload(ServerState &state, const QString &itemPath, const QByteArray &cookie)
{
    const auto item = Storage::isValidPath(itemPath) ? state.storage.item(itemPath) : std::nullopt;
    if (!item || item->isDir)
        return {};
    const QByteArray token = randomHex() + randomHex();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.directDownloads.insert(token, {itemPath, cookie});
    // This second table leads from the item back to its token. After another link for the same
    // item, directDownloadOf reports the newer one, while the older token still serves.
    state.directDownloadTokens.insert(itemPath, token);
    return linkUrl(state, token);
}

std::optional<QPair<QByteArray, QByteArray>> directDownloadOf(ServerState &state, const QString &itemPath)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    const auto token = state.directDownloadTokens.constFind(itemPath);
    if (token == state.directDownloadTokens.constEnd())
        return std::nullopt;
    return qMakePair(linkUrl(state, *token).toUtf8(), state.directDownloads.value(*token).cookie);
}

std::optional<HttpResponse> handleDirectDownload(ServerState &state, const HttpRequest &request)
{
    if (!request.path.startsWith(directPrefix))
        return std::nullopt;
    ServerState::DirectDownload link;
    {
        // The entry is copied so that the mutex is free again before the checks below and
        // handleDav run.
        std::lock_guard<std::mutex> lock(state.mutex);
        link = state.directDownloads.value(request.path.mid(directPrefix.size()).toUtf8());
    }
    // The link is the login: without its cookie it is worth nothing.
    if (link.itemPath.isEmpty() || !cookieSent(request, link.cookie))
        return errorResponse(state, 403, QStringLiteral("Forbidden"), QStringLiteral("This download link is not valid"));
    if (request.method != "GET" && request.method != "HEAD")
        return errorResponse(state, 405, QStringLiteral("MethodNotAllowed"), QStringLiteral("A download link only serves GET"));
    // The first path segment acts as the user, so a link to "alice/Documents/a.txt" is served as a
    // request by "alice".
    return handleDav(state, request, link.itemPath.section(QLatin1Char('/'), 0, 0), link.itemPath);
}

std::optional<HttpResponse> handleJobStatus(ServerState &state, const HttpRequest &request, const QString &user)
{
    if (!request.path.startsWith(jobStatusPrefix))
        return std::nullopt;
    const QString rest = request.path.mid(jobStatusPrefix.size());
    const QString owner = rest.section(QLatin1Char('/'), 0, 0);
    // "alice/7" splits into owner "alice" and id "7"; further segments stay in the id, which then
    // matches no job.
    const QByteArray id = rest.section(QLatin1Char('/'), 1).toUtf8();
    ServerState::UploadJob job;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        auto it = state.uploadJobs.find(id);
        // A wrong method, an unknown id and another user's job all get the same 404. With an empty
        // user only the owner named in the path is compared with the job's.
        if (request.method != "GET" || it == state.uploadJobs.end() || owner != it->user || (!user.isEmpty() && user != owner))
            return errorResponse(state, 404, QStringLiteral("NotFound"), QStringLiteral("No upload job %1").arg(rest));
        // The copy is taken before the countdown: with pendingPolls 1 the first poll answers
        // "started" and the second gives the outcome.
        job = *it;
        if (it->outcome.pendingPolls > 0)
            --it->outcome.pendingPolls;
    }
    // The storage is asked without the state's lock, which a PUT takes inside the storage's.
    return jsonResponse(200, jobStatus(state, job));
}

// Expects an item already in the storage, and returns nullopt while asynchronous uploads are off.
std::optional<HttpResponse> asyncUploadResponse(ServerState &state, const QString &user, const Item &stored)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.asyncUploads.enabled)
        return std::nullopt;
    const QByteArray id = QByteArray::number(++state.uploadJobCounter);
    // The job keeps its own copy of the settings, so changing them later affects only new uploads
    // and each job counts its own polls.
    state.uploadJobs.insert(id, {user, stored.path, state.asyncUploads});
    HttpResponse response;
    response.status = 202;
    response.setHeader("TW-JobStatus-Location", (jobStatusPrefix + user + QLatin1Char('/')).toUtf8() + id);
    return response;
}

QByteArray servedChecksum(ServerState &state, const Item &item)
{
    QList<QByteArray> types;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        types = state.checksumTypes;
    }
    const QList<QByteArray> entries = item.checksums.split(' ');
    if (types.isEmpty())
        return entries.value(0);
    QByteArrayList served;
    // The requested types set the order: "SHA1:a MD5:b" with types md5, sha1 is served as "MD5:b
    // SHA1:a". A type the item lacks adds nothing, so the result can be empty.
    for (const QByteArray &type : std::as_const(types)) {
        for (const QByteArray &entry : entries) {
            if (checksumType(entry) == type.toUpper())
                served.append(entry);
        }
    }
    return served.join(' ');
}

// Puts the client's checksum first, or returns nullopt when it has no type or contradicts a
// computed one. With "SHA1:ab MD5:cd" computed, "md5:CD" gives "MD5:cd SHA1:ab", "MD5:ff" gives
// nullopt, and "X:1" gives "X:1 SHA1:ab MD5:cd".
std::optional<QByteArray> checksumsWithClientChecksum(const QByteArray &computed, const QByteArray &clientHeader)
{
    if (clientHeader.isEmpty())
        return computed;
    const int colon = clientHeader.indexOf(':');
    if (colon <= 0)
        return std::nullopt;
    const QByteArray type = checksumType(clientHeader);
    const QByteArray client = type + ':' + clientHeader.mid(colon + 1).toLower();
    // A type the server computes must agree; one it does not is kept as the client stated it.
    QByteArrayList entries = computed.split(' ');
    // Splitting an empty string still yields one empty entry, which would leave a trailing space
    // in the joined result.
    entries.removeAll(QByteArray());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (checksumType(entries[i]) != type)
            continue;
        // The comparison is exact, so computed entries need an upper-case type and a lower-case
        // digest, the form the client's value was just brought into.
        if (entries[i] != client)
            return std::nullopt;
        entries.removeAt(i);
        break;
    }
    entries.prepend(client);
    return entries.join(' ');
}

// Has to run before the request is handled, or the answer would still carry the old etag. Paths
// that name no item are passed over.
void applyRequestFaults(ServerState &state, const HttpRequest &request, const ScriptedReply &rule)
{
    if (!rule.changeEtag)
        return;
    const QString itemPath = itemPathOf(state, request.path);
    if (Storage::isValidPath(itemPath))
        state.storage.setEtag(itemPath, randomHex());
}

void applyReplyFaults(const ScriptedReply &rule, HttpResponse &response)
{
    // Removal comes first, so a header in both lists ends up with the rule's value.
    for (const QByteArray &name : rule.removeHeaders) {
        response.headers.removeIf(
            [&name](const auto &header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
    }
    for (const auto &header : rule.headers)
        response.setHeader(header.first, header.second);
    if (rule.replaceBody) {
        // A body that is not the item's, for a client to catch.
        response.file.clear();
        // With file and stream gone, the body set next is the only content left to send.
        response.bodyStream = nullptr;
        response.body = *rule.replaceBody;
    }
    if (rule.contentRangeStart >= 0) {
        // The body as served, announced at a start of the fault's choosing.
        response.setHeader("Content-Range", "bytes " + QByteArray::number(rule.contentRangeStart) + '-'
                + QByteArray::number(rule.contentRangeStart + response.contentLength() - 1) + "/*");
    }
}

std::optional<HttpResponse> handleTransferControl(ServerState &state, const HttpRequest &request, const QString &what)
{
    // A body that is not a JSON object reads as an empty one, so every argument then takes its
    // default.
    const QJsonObject args = QJsonDocument::fromJson(request.body).object();
    const QByteArray &m = request.method;
    if (what == QLatin1String("direct-download") && m == "POST") {
        const QString itemPath = args.value(QStringLiteral("path")).toString();
        const QString url = addDirectDownload(state, itemPath, args.value(QStringLiteral("cookie")).toString().toUtf8());
        if (url.isEmpty())
            return errorResponse(state, 404, QStringLiteral("NotFound"), QStringLiteral("No file %1").arg(itemPath));
        return jsonResponse(200, QJsonObject{{QStringLiteral("url"), url}});
    }
    if (what == QLatin1String("async-uploads") && m == "PUT") {
        // Each PUT replaces the settings as a whole: a field left out returns to its default, and
        // leaving out "enabled" turns asynchronous uploads off.
        AsyncUploads async;
        async.enabled = args.value(QStringLiteral("enabled")).toBool();
        async.pendingPolls = args.value(QStringLiteral("pendingPolls")).toInt(1);
        async.finalStatus = args.value(QStringLiteral("finalStatus")).toString(QStringLiteral("finished")).toUtf8();
        async.errorCode = args.value(QStringLiteral("errorCode")).toInt();
        async.errorMessage = args.value(QStringLiteral("errorMessage")).toString();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.asyncUploads = async;
        return noContentResponse();
    }
    if (what == QLatin1String("checksum-types") && m == "PUT") {
        QList<QByteArray> types;
        for (const QJsonValue &type : args.value(QStringLiteral("types")).toArray())
            types.append(type.toString().toUtf8());
        std::lock_guard<std::mutex> lock(state.mutex);
        state.checksumTypes = types;
        return noContentResponse();
    }
    return std::nullopt;
}

} // namespace TWC
