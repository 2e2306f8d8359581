// The bulk upload: one POST of a multipart/related body to /remote.php/dav/bulk,
// one whole file per part, answered with one JSON object keyed by each part's
// X-File-Path; the per-file faults and their control.

#include "lockhandler.h"
#include "serverstate.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace TWC {

namespace {

// One part as parseMultipart cuts it out: header names and values trimmed and in the order sent,
// content as the raw bytes up to the line break before the next delimiter.
struct BodyPart
{
    HeaderList headers;
    QByteArray content;

    // The first match wins, whatever its case. An absent header and an empty one both come back
    // empty, so callers test isEmpty() for either.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &header : headers) {
            if (header.first.compare(name, Qt::CaseInsensitive) == 0)
                return header.second;
        }
        return {};
    }
};

// The boundary parameter of a multipart content type, unquoted.
QByteArray boundaryOf(const QByteArray &contentType)
{
    for (const QByteArray &parameter : contentType.split(';')) {
        const QByteArray trimmed = parameter.trimmed();
        // Lower case serves the comparison only. The value is cut from the untouched text, because
        // the boundary is matched byte for byte in the body.
        if (!trimmed.toLower().startsWith("boundary="))
            continue;
        // 9 is the length of "boundary=", so boundary="aB1" leaves "aB1" with its quotes, and the
        // next step strips them.
        QByteArray value = trimmed.mid(9).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

// The parts of a multipart body; nullopt where it does not follow the form.
std::optional<QList<BodyPart>> parseMultipart(const QByteArray &body, const QByteArray &boundary)
{
    const QByteArray delimiter = "--" + boundary;
    // The line break before a delimiter belongs to the delimiter, not to the content, so a file's
    // own trailing newline survives the cut.
    const QByteArray partEnd = "\r\n" + delimiter;
    QList<BodyPart> parts;
    // Text before the first delimiter is skipped. The first one is searched without a leading line
    // break, since it may open the body.
    qsizetype pos = body.indexOf(delimiter);
    if (pos < 0)
        return std::nullopt;
    pos += delimiter.size();
    while (true) {
        // At the top of each round pos stands just behind a delimiter: "--" there ends the body, a
        // line break starts another part, and anything else rejects the whole body.
        if (body.mid(pos, 2) == "--")
            return parts; // the closing delimiter
        if (body.mid(pos, 2) != "\r\n")
            return std::nullopt;
        pos += 2;
        const qsizetype headerEnd = body.indexOf("\r\n\r\n", pos);
        const qsizetype next = body.indexOf(partEnd, pos);
        if (next < 0)
            return std::nullopt;
        BodyPart part;
        qsizetype contentStart = pos;
        if (body.mid(pos, 2) == "\r\n") {
            contentStart = pos + 2; // a part without headers
        } else {
            // The blank line must lie before the next delimiter; otherwise it belongs to a later
            // part, whose headers would be read as this one's.
            if (headerEnd < 0 || headerEnd > next)
                return std::nullopt;
            // Splitting at '\n' leaves a '\r' on each line, which trimmed() removes. A line
            // without a colon, or with nothing before it, rejects the whole body and not just this
            // part.
            for (const QByteArray &line : body.mid(pos, headerEnd - pos).split('\n')) {
                const QByteArray trimmed = line.trimmed();
                const qsizetype colon = trimmed.indexOf(':');
                if (colon <= 0)
                    return std::nullopt;
                part.headers.append({trimmed.left(colon).trimmed(), trimmed.mid(colon + 1).trimmed()});
            }
            contentStart = headerEnd + 4;
        }
        part.content = body.mid(contentStart, next - contentStart);
        parts.append(part);
        // The 2 steps over the line break that partEnd includes. With boundary "b" and next at 20,
        // pos becomes 20 + 2 + 3 = 25, right behind "--b".
        pos = next + 2 + delimiter.size();
    }
}

// The path below the user's root that X-File-Path names, as sent (UTF-8, not
// percent-encoded); nullopt for empty, "." or ".." segments and NUL.
std::optional<QString> filePathOf(const QByteArray &header)
{
    if (header.contains('\0'))
        return std::nullopt;
    QStringList segments;
    // Empty segments are dropped rather than refused: "/docs//a.txt" gives "docs/a.txt", while "/"
    // leaves no segment and gives nullopt.
    for (const QString &segment : QString::fromUtf8(header).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String(".") || segment == QLatin1String(".."))
            return std::nullopt;
        segments.append(segment);
    }
    if (segments.isEmpty())
        return std::nullopt;
    return segments.join(QLatin1Char('/'));
}

// Picks the MD5 out of a space-separated list of TYPE:value entries. It is lower-cased to compare
// with the client's value, which storePart lower-cases too; empty if the list has none.
QByteArray md5Of(const QByteArray &checksums)
{
    for (const QByteArray &entry : checksums.split(' ')) {
        if (entry.startsWith("MD5:"))
            return entry.mid(4).toLower();
    }
    return {};
}

// Servers before 32 want every part's MD5 beside its checksum.
bool needsMd5(ServerState &state)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    const QString version = state.status.value(QStringLiteral("version")).toString();
    // Only the major number counts: "31.0.4" gives 31 and needs the MD5, "32.0.0" does not. A
    // missing version converts to 0 and so needs it as well.
    return version.section(QLatin1Char('.'), 0, 0).toInt() < 32;
}

// The entry for one refused part. It goes into the JSON reply beside the others, so one bad file
// does not fail the request.
QJsonObject failure(const QString &message)
{
    return {{QStringLiteral("error"), true}, {QStringLiteral("message"), message}};
}

// Stores one part as a PUT would; the entry of the reply.
QJsonObject storePart(ServerState &state, const QString &user, const QString &itemPath, const BodyPart &part, bool md5Needed)
{
    // An item path starts with the user's name, so one without a slash would name the user's root
    // itself.
    if (!Storage::isValidPath(itemPath) || !itemPath.contains(QLatin1Char('/')))
        return failure(QStringLiteral("Invalid path"));
    const QByteArray announced = part.header("Content-Length");
    // The header is optional, but a value that is sent must equal the bytes received. Text that is
    // no number converts to 0 and so fails for any part with content.
    if (!announced.isEmpty() && announced.trimmed().toLongLong() != part.content.size())
        return failure(QStringLiteral("The part has %1 bytes, not the %2 its Content-Length announced")
                .arg(part.content.size())
                .arg(QString::fromLatin1(announced)));
    const QByteArray md5 = part.header("X-File-MD5").trimmed().toLower();
    if (md5Needed && md5.isEmpty())
        return failure(QStringLiteral("X-File-MD5 header missing"));

    // Held until the function returns, so the parent, ETag and lock checks still hold when
    // storeFile runs.
    std::lock_guard<std::recursive_mutex> lock(state.storage.mutex);
    const QString parent = Storage::parentPath(itemPath);
    const auto parentItem = state.storage.item(parent);
    if (!parentItem || !parentItem->isDir)
        return failure(QStringLiteral("The parent folder of %1 does not exist").arg(itemPath.section(QLatin1Char('/'), 1)));
    const auto existing = state.storage.item(itemPath);
    if (existing && existing->isDir)
        return failure(QStringLiteral("%1 is a folder").arg(itemPath.section(QLatin1Char('/'), 1)));
    const QByteArray ifMatch = part.header("If-Match");
    // If-Match asks for an existing version, so it fails for a new file whatever ETag it lists.
    if (!ifMatch.isEmpty() && (!existing || !etagMatches(ifMatch, *existing)))
        return failure(QStringLiteral("An If-Match header was specified, but none of the specified ETags matched."));
    if (refuseLockedByOther(state, user, existing))
        return failure(QStringLiteral("%1 is locked").arg(itemPath.section(QLatin1Char('/'), 1)));

    // The inner scope closes the file before checksumsOf reads it by its path; otherwise buffered
    // bytes could be missing from the checksum.
    const QString temp = state.storage.tempFile();
    {
        QFile file(temp);
        if (!file.open(QIODevice::WriteOnly) || file.write(part.content) != part.content.size())
            return failure(QStringLiteral("Cannot store the upload"));
    }
    const QByteArray computed = Storage::checksumsOf(temp);
    // An MD5 that was sent is checked even when the server version does not demand one. From here
    // on, each refusal removes the temporary file first.
    if (!md5.isEmpty() && md5 != md5Of(computed)) {
        QFile::remove(temp);
        return failure(QStringLiteral("The computed MD5 does not match the one received from the client."));
    }
    const auto checksums = checksumsWithClientChecksum(computed, part.header("TW-Checksum").trimmed());
    if (!checksums) {
        QFile::remove(temp);
        return failure(QStringLiteral("The computed checksum does not match the one received from the client."));
    }
    bool mtimeOk = false;
    // A missing or non-numeric time leaves mtimeOk false. Then 0 goes to storeFile and the reply
    // omits X-TW-MTime, which tells the client that its time was not taken.
    const qint64 mtime = part.header("X-File-Mtime").trimmed().toLongLong(&mtimeOk);
    const auto stored = state.storage.storeFile(itemPath, temp, mtimeOk ? mtime : 0, *checksums);
    if (!stored) {
        QFile::remove(temp);
        return failure(QStringLiteral("Cannot store the upload"));
    }
    QJsonObject entry{{QStringLiteral("error"), false},
        {QStringLiteral("etag"), QString::fromUtf8('"' + stored->etag + '"')},
        {QStringLiteral("fileid"), QString::fromUtf8(state.storage.fileIdString(stored->id))},
        {QStringLiteral("permissions"), QString::fromUtf8(stored->permissions)}};
    if (mtimeOk)
        entry.insert(QStringLiteral("X-TW-MTime"), QStringLiteral("accepted"));
    return entry;
}

} // namespace

// Faults of the request as a whole give an error response; faults of a single file become entries
// in the reply. Parts are stored one by one in body order, with no rollback between them.
HttpResponse handleBulkUpload(ServerState &state, const HttpRequest &request, const QString &user)
{
    if (request.method != "POST")
        return errorResponse(state, 405, QStringLiteral("MethodNotAllowed"), QStringLiteral("The bulk endpoint takes POST only"));
    if (user.isEmpty())
        return errorResponse(state, 400, QStringLiteral("BadRequest"), QStringLiteral("A bulk upload needs a signed-in user"));
    const QByteArray contentType = request.header("Content-Type");
    const QByteArray boundary = boundaryOf(contentType);
    if (!contentType.trimmed().toLower().startsWith("multipart/related") || boundary.isEmpty())
        return errorResponse(state, 400, QStringLiteral("BadRequest"), QStringLiteral("The body must be multipart/related with a boundary"));
    const auto parts = parseMultipart(request.body, boundary);
    if (!parts)
        return errorResponse(state, 400, QStringLiteral("BadRequest"), QStringLiteral("The multipart body is malformed"));

    // Copied under the lock, so one set of faults governs the whole request even if a control
    // request replaces it meanwhile. The scope must end before needsMd5, which locks the same
    // non-recursive mutex.
    BulkUploadFaults faults;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        faults = state.bulkUploadFaults;
    }
    const bool md5Needed = needsMd5(state);
    state.storage.ensureUserRoot(user);

    QJsonObject reply;
    bool changed = false;
    for (const BodyPart &part : *parts) {
        const QByteArray filePath = part.header("X-File-Path");
        if (filePath.isEmpty())
            return errorResponse(state, 400, QStringLiteral("BadRequest"), QStringLiteral("A part without X-File-Path"));
        const auto below = filePathOf(filePath);
        // The reply is keyed by the path exactly as sent, while the file is stored under the
        // cleaned path. Two parts with the same header share one key, and the later entry replaces
        // the earlier.
        const QString key = QString::fromUtf8(filePath);
        if (!below) {
            reply.insert(key, failure(QStringLiteral("Invalid path")));
            continue;
        }
        const QString itemPath = user + QLatin1Char('/') + *below;
        // Faults are looked up by the path including the user, such as "alice/docs/a.txt". A
        // scripted failure skips storePart, so nothing is written.
        const auto scriptedFailure = faults.failures.constFind(itemPath);
        const QJsonObject entry = scriptedFailure != faults.failures.constEnd()
            ? failure(*scriptedFailure)
            : storePart(state, user, itemPath, part, md5Needed);
        changed = changed || entry.value(QStringLiteral("error")) == QJsonValue(false);
        // An omitted path is left out of the reply only: its file has been stored and counts as a
        // change, as if the server had lost the answer.
        if (!faults.omitted.contains(itemPath))
            reply.insert(key, entry);
    }
    // One notification covers the whole request, and none is sent if no part was stored.
    if (changed && state.push)
        state.push->notify(user, "notify_file");

    return jsonResponse(faults.replyStatus, reply);
}

// Returns nullopt for a control request that is not its own. Otherwise the body replaces the whole
// set of faults, so a PUT of {} clears the lists and sets the status back to 200; a body that is
// no JSON object does the same.
std::optional<HttpResponse> handleBulkControl(ServerState &state, const HttpRequest &request, const QString &what)
{
    if (what != QLatin1String("bulk-upload") || request.method != "PUT")
        return std::nullopt;
    const QJsonObject args = QJsonDocument::fromJson(request.body).object();
    BulkUploadFaults faults;
    for (const QJsonValue &path : args.value(QStringLiteral("omitted")).toArray())
        faults.omitted.append(path.toString());
    const QJsonObject failures = args.value(QStringLiteral("failures")).toObject();
    for (auto it = failures.constBegin(); it != failures.constEnd(); ++it)
        faults.failures.insert(it.key(), it.value().toString());
    faults.replyStatus = args.value(QStringLiteral("replyStatus")).toInt(200);
    // The new set is built before locking, so an upload sees either the old faults or the new
    // ones, never a mixture.
    std::lock_guard<std::mutex> lock(state.mutex);
    state.bulkUploadFaults = faults;
    return noContentResponse();
}

} // namespace TWC
