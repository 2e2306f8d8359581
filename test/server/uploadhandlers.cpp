// Uploads beyond a plain PUT: old-style chunks assembled when the last one
// arrives, upload folders below /remote.php/dav/uploads/<user>/ assembled by
// a MOVE of their .file, the user's quota and the token lock a write must name.

#include "contentchecksums.h"
#include "serverstate.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <mutex>
#include <utility>

#include <unistd.h>

namespace TWC {

namespace {

// Collects the chunks of an upload and turns them into one stored file. Chunks either become files
// of their own or stream into one hidden run file that is summed as it grows: claimUploadRun hands
// out a place in the run for the body, and settleUploadRun closes that claim afterwards.
// handleOldStyleChunk and handleUploads take the request in between, and both end in
// storeAssembled, which makes the checks of a plain write. The bookkeeping in uploadFolders and
// oldChunkRuns is touched under state.mutex, while a run's summing flag is the token for feeding
// its sums outside that mutex.
const QString uploadsPrefix = QStringLiteral("/remote.php/dav/uploads/");
const QString filesPrefix = QStringLiteral("/remote.php/dav/files/");

QString chunkRoot(const ServerState &state)
{
    return state.root + QStringLiteral("/chunking");
}

QString folderDiskOf(const ServerState &state, const QString &folderKey)
{
    return chunkRoot(state) + QLatin1Char('/') + folderKey;
}

// The chunks of an upload folder's run, back to back; hidden, so no chunk listing sees it.
QString runFileOf(const QString &folderDisk)
{
    return folderDisk + QStringLiteral("/.run");
}

// Gives each chunk of the folder's run a file of its own again and ends the run. Every request
// on the folder but a chunk that continues the run and a MOVE that takes it whole splits it
// first; a run whose sums are gone (a chunk cut short, a MOVE that stored nothing) can only be
// split. False when a chunk could not be written.
bool splitRun(ServerState &state, const QString &folderKey)
{
    QStringList names;
    QList<qint64> sizes;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        const auto folder = state.uploadFolders.find(folderKey);
        if (folder == state.uploadFolders.end())
            return true;
        // The lists are taken out under the mutex and the files written after it is released. With
        // sums gone, claimUploadRun gives no further place in this folder, so later chunks become
        // files; a chunk still streaming finds summing false in settleUploadRun and adds nothing.
        names = std::exchange(folder->summedChunks, {});
        sizes = std::exchange(folder->summedSizes, {});
        folder->summedLength = 0;
        folder->sums.reset();
        folder->summing = false;
    }
    const QString folderDisk = folderDiskOf(state, folderKey);
    QFile run(runFileOf(folderDisk));
    // Nothing was recorded, but a first chunk that was cut short may have left a run file behind.
    if (names.isEmpty())
        return !run.exists() || run.remove();
    if (!run.open(QIODevice::ReadOnly))
        return false;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < names.size(); ++i) {
        QFile out(folderDisk + QLatin1Char('/') + names.at(i));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        // The run holds the chunks in the order of names, so it is read once from front to back:
        // with sizes 5 and 3 the first file gets bytes 0 to 4 and the second bytes 5 to 7.
        for (qint64 left = sizes.at(i); left > 0;) {
            const qint64 n = run.read(buffer.data(), qMin<qint64>(left, buffer.size()));
            if (n <= 0 || out.write(buffer.constData(), n) != n)
                return false;
            left -= n;
        }
    }
    run.close();
    return run.remove();
}

HttpResponse exceptionResponse(ServerState &state, int status, const char *exception, const QString &message)
{
    // The exception is named with its full class path, as the sabre/dav library names its own; the
    // caller has to pick the status that goes with it.
    return errorResponse(state, status, QLatin1String("Sabre\\DAV\\Exception\\") + QLatin1String(exception), message);
}

void setItemHeaders(ServerState &state, HttpResponse &response, const Item &item)
{
    // The item keeps its etag bare, while HTTP wants it in double quotes.
    const QByteArray quoted = '"' + item.etag + '"';
    response.setHeader("ETag", quoted);
    response.setHeader("TW-ETag", quoted);
    response.setHeader("TW-FileID", state.storage.fileIdString(item.id));
}

// Concatenates files into a new temporary file of the storage, summed on the way unless
// checksums is null; empty on failure.
QString concatenate(ServerState &state, const QStringList &parts, QByteArray *checksums)
{
    ContentChecksums sums;
    const QString temp = state.storage.tempFile();
    QFile out(temp);
    if (!out.open(QIODevice::WriteOnly))
        return {};
    // One buffer of 1 MiB is reused for all parts, so memory use does not grow with the upload. No
    // parts at all give an empty file and the sums of no data.
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (const QString &part : parts) {
        QFile in(part);
        if (!in.open(QIODevice::ReadOnly)) {
            out.remove();
            return {};
        }
        for (qint64 n; (n = in.read(buffer.data(), buffer.size())) > 0;) {
            if (out.write(buffer.constData(), n) != n) {
                out.remove();
                return {};
            }
            if (checksums)
                sums.addData(buffer.constData(), size_t(n));
        }
    }
    // Set only when all parts went through; on the failure returns above the caller's array stays
    // as it was.
    if (checksums)
        *checksums = sums.result();
    return temp;
}

// The etag of an "If: <url> (["etag"])" condition, or nothing.
std::optional<QByteArray> ifHeaderEtag(const QByteArray &ifHeader)
{
    // For an If header holding (["abc"]) the brackets open at 0 and close at 7, so the 5
    // characters from 2 on are returned: "abc" with its quotes. A list that starts with a lock
    // token has no "([" and so gives no etag condition.
    const int open = ifHeader.indexOf("([");
    const int close = ifHeader.indexOf("])", open);
    if (open < 0 || close < 0)
        return std::nullopt;
    return ifHeader.mid(open + 2, close - open - 2).trimmed();
}

// Stores an assembled upload at itemPath, with the checks of a PUT: the etag
// condition, locks, the quota and the client's checksum. Takes temp over.
HttpResponse storeAssembled(ServerState &state, const HttpRequest &request, const QString &user, const QString &itemPath,
    const QString &temp, const QByteArray &computedChecksums, const std::optional<QByteArray> &etagCondition, bool mayOverwrite)
{
    // Every refusal goes through here, because the temporary file belongs to this function from
    // the call on and would otherwise be left on disk.
    auto fail = [&](HttpResponse response) {
        QFile::remove(temp);
        return response;
    };
    // Held from the first check to storeFile, so that the item checked is the item replaced.
    // refuseOverQuota takes state.mutex inside it: callers must not hold state.mutex, which is not
    // recursive, and the order is storage first, then state.
    std::lock_guard<std::recursive_mutex> lock(state.storage.mutex);
    const QString parent = Storage::parentPath(itemPath);
    const auto parentItem = parent.isEmpty() ? std::nullopt : state.storage.item(parent);
    if (!parentItem || !parentItem->isDir)
        return fail(exceptionResponse(state, 409, "Conflict", QStringLiteral("The parent folder of %1 does not exist").arg(itemPath)));
    const auto existing = state.storage.item(itemPath);
    if (existing && existing->isDir)
        return fail(exceptionResponse(state, 409, "Conflict", QStringLiteral("%1 is a folder").arg(itemPath)));
    if (existing && !mayOverwrite)
        return fail(exceptionResponse(state, 412, "PreconditionFailed",
            QStringLiteral("The destination node already exists, and the overwrite header is set to false")));
    // A condition on an item that does not exist fails as well: the client expected to replace
    // something that is gone.
    if (etagCondition && (!existing || !etagMatches(*etagCondition, *existing)))
        return fail(exceptionResponse(state, 412, "PreconditionFailed", QStringLiteral("An If-Match header was specified, but none of the specified ETags matched.")));
    const QByteArray resource = (filesPrefix + itemPath).toUtf8();
    if (auto refused = refuseWithoutLockToken(state, request, user, existing, resource))
        return fail(*refused);
    if (auto refused = refuseOverQuota(state, user, existing, QFileInfo(temp).size()))
        return fail(*refused);

    // The client's checksum is compared with the sums of the assembled bytes, and a mismatch
    // stores nothing. What comes back is the list kept with the item.
    const auto checksums = checksumsWithClientChecksum(computedChecksums, request.header("TW-Checksum").trimmed());
    if (!checksums)
        return fail(exceptionResponse(state, 400, "BadRequest", QStringLiteral("The computed checksum does not match the one received from the client.")));
    bool mtimeOk = false;
    const qint64 mtime = request.header("X-TW-Mtime").trimmed().toLongLong(&mtimeOk);
    // Without a readable X-TW-Mtime the time passed on is 0, and the response below does not claim
    // that one was accepted.
    const auto stored = state.storage.storeFile(itemPath, temp, mtimeOk ? mtime : 0, *checksums);
    if (!stored)
        return fail(exceptionResponse(state, 507, "InsufficientStorage", QStringLiteral("Cannot store the upload")));
    // From here on the storage has the temporary file, so these returns no longer go through fail.
    if (auto async = asyncUploadResponse(state, user, *stored))
        return *async;
    HttpResponse response;
    // existing was read before the store, so it still tells a replaced file (204) from a new one
    // (201).
    response.status = existing ? 204 : 201;
    setItemHeaders(state, response, *stored);
    if (mtimeOk)
        response.setHeader("X-TW-MTime", "accepted");
    return response;
}

// The chunk files of an upload folder by number, with their offsets as sent.
struct ChunkFile
{
    qint64 number;
    QString name;
    QString disk;
    qint64 size;
};

QList<ChunkFile> chunkFiles(const QString &folderDisk)
{
    QList<ChunkFile> chunks;
    const QFileInfoList entries = QDir(folderDisk).entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        bool ok = false;
        // The name has to parse as a number as a whole; any other file in the folder is passed
        // over.
        const qint64 number = entry.fileName().toLongLong(&ok);
        if (ok)
            chunks.append({number, entry.fileName(), entry.absoluteFilePath(), entry.size()});
    }
    // Sorted as numbers, not as the names the directory gives: chunk 2 comes before chunk 10,
    // though "10" sorts before "2" as text. The assembled file depends on this order.
    std::sort(chunks.begin(), chunks.end(), [](const ChunkFile &a, const ChunkFile &b) { return a.number < b.number; });
    return chunks;
}

// Puts href into the XML as it is, so callers pass it percent-encoded. A folder gets no length,
// and its size argument is ignored.
QByteArray propfindEntry(const QByteArray &href, bool isDir, qint64 size)
{
    QByteArray out = "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>";
    out += isDir ? QByteArray("<d:resourcetype><d:collection/></d:resourcetype>") : QByteArray("<d:resourcetype/>");
    if (!isDir)
        out += "<d:getcontentlength>" + QByteArray::number(size) + "</d:getcontentlength>";
    out += "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
    return out;
}

HttpResponse assembleUploadFolder(ServerState &state, const HttpRequest &request, const QString &user,
    const QString &folderKey, const QString &folderDisk)
{
    const QByteArray destinationHeader = request.header("Destination").trimmed();
    // Destination may be a full URL; only its path counts, and it stays encoded until decodePath
    // so that an escaped character is decoded just once.
    const QUrl destinationUrl = QUrl::fromEncoded(destinationHeader);
    const auto destination = decodePath(destinationUrl.isValid() ? destinationUrl.path(QUrl::FullyEncoded).toUtf8() : QByteArray());
    // The slash after the user is part of the comparison, so user bob does not match a path below
    // bobby.
    if (!destination || !destination->startsWith(filesPrefix + user + QLatin1Char('/')))
        return exceptionResponse(state, 400, "BadRequest", QStringLiteral("The Destination header names no file of the user"));
    // Item paths start with the user: /remote.php/dav/files/bob/a.txt becomes bob/a.txt.
    const QString itemPath = destination->mid(filesPrefix.size());
    bool ok = false;
    const qint64 announced = request.header("TW-Total-Length").trimmed().toLongLong(&ok);
    // The length on the MOVE wins over the one given when the folder was made; with neither, any
    // total passes. If the MOVE announces 12 and the chunks hold 10, the upload is refused even
    // when the folder was made for 10.
    auto checkTotal = [&](qint64 total, qint64 expectedTotal) -> std::optional<HttpResponse> {
        if ((ok && announced != total) || (!ok && expectedTotal >= 0 && expectedTotal != total))
            return exceptionResponse(state, 400, "BadRequest",
                QStringLiteral("The chunks hold %1 bytes, not the %2 announced")
                    .arg(total)
                    .arg(ok ? announced : expectedTotal));
        return std::nullopt;
    };
    const QByteArray ifHeader = request.header("If");
    const bool mayOverwrite = request.header("Overwrite").trimmed().toUpper() != "F";
    // Only a success clears the folder and its entry. After a refusal the chunks stay, so the
    // client can send the MOVE again without uploading them anew.
    auto finish = [&](HttpResponse response) {
        if (response.status >= 200 && response.status < 300) {
            QDir(folderDisk).removeRecursively();
            std::lock_guard<std::mutex> lock(state.mutex);
            state.uploadFolders.remove(folderKey);
        }
        return response;
    };

    // Every chunk in the run: the run file becomes the file as it is, summed already.
    if (chunkFiles(folderDisk).isEmpty()) {
        std::shared_ptr<ContentChecksums> summed;
        qint64 total = 0;
        qint64 expectedTotal = -1;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            auto &folder = state.uploadFolders[folderKey];
            if (folder.sums && !folder.summing && !folder.summedChunks.isEmpty()) {
                total = folder.summedLength;
                expectedTotal = folder.totalLength;
                // A wrong total leaves the sums in place and falls through; the split path then
                // counts the same bytes and gives the refusal. Moving the sums out lets one MOVE
                // alone use them, and marks the run as one that can only be split from now on.
                if (!checkTotal(total, expectedTotal))
                    summed = std::move(folder.sums);
            }
        }
        if (summed) {
            // A link, so that a MOVE that stores nothing leaves the run in place.
            const QString temp = state.storage.tempFile();
            // A hard link shares the data without copying it, which needs both paths on one file
            // system. The storage may then take the temporary name while the run keeps its own.
            if (::link(QFile::encodeName(runFileOf(folderDisk)).constData(), QFile::encodeName(temp).constData()) != 0)
                return exceptionResponse(
                    state, 507, "InsufficientStorage", QStringLiteral("Cannot assemble the upload"));
            return finish(storeAssembled(
                state, request, user, itemPath, temp, summed->result(), ifHeaderEtag(ifHeader), mayOverwrite));
        }
    }

    // From here on each chunk is a file, whether it came that way or was part of a run.
    if (!splitRun(state, folderKey))
        return exceptionResponse(state, 507, "InsufficientStorage", QStringLiteral("Cannot assemble the upload"));
    // The chunks must follow each other without gap or overlap, as their offsets said.
    QHash<QString, qint64> offsets;
    qint64 expectedTotal = -1;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        const auto folder = state.uploadFolders.value(folderKey);
        offsets = folder.chunkOffsets;
        expectedTotal = folder.totalLength;
    }
    const QList<ChunkFile> chunks = chunkFiles(folderDisk);
    QStringList parts;
    qint64 total = 0;
    for (const ChunkFile &chunk : chunks) {
        // Only a chunk sent with an offset is checked. With chunk 1 holding 5 bytes, chunk 2 must
        // have been sent with offset 5; 4 would be an overlap and 6 a gap. Chunks without an
        // offset are simply put one after the other.
        if (offsets.contains(chunk.name) && offsets.value(chunk.name) != total)
            return exceptionResponse(state, 400, "BadRequest",
                QStringLiteral("Chunk %1 starts at %2, not at %3").arg(chunk.name).arg(offsets.value(chunk.name)).arg(total));
        parts.append(chunk.disk);
        total += chunk.size;
    }
    if (auto refused = checkTotal(total, expectedTotal))
        return *refused;
    QByteArray checksums;
    // The chunks are read back here to be joined and summed, the work that the run path above
    // saves.
    const QString temp = concatenate(state, parts, &checksums);
    if (temp.isEmpty())
        return exceptionResponse(state, 507, "InsufficientStorage", QStringLiteral("Cannot assemble the upload"));
    return finish(
        storeAssembled(state, request, user, itemPath, temp, checksums, ifHeaderEtag(ifHeader), mayOverwrite));
}

} // namespace

std::optional<HttpResponse> refuseOverQuota(ServerState &state, const QString &user, const std::optional<Item> &existing,
    qint64 newSize)
{
    // A user without an entry, or with a negative one, has no limit.
    qint64 quota = -1;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        quota = state.userQuota.value(user, -1);
    }
    if (quota < 0)
        return std::nullopt;
    const auto root = state.storage.item(user);
    const qint64 used = root ? root->size : 0;
    // Replacing a file gives its old size back first. With a quota of 100, 90 used and an old file
    // of 20, a new one of 25 ends at 95 and passes, while one of 35 ends at 105 and is refused. A
    // total equal to the quota still passes.
    const qint64 after = used - (existing && !existing->isDir ? existing->size : 0) + newSize;
    if (after <= quota)
        return std::nullopt;
    return exceptionResponse(state, 507, "InsufficientStorage",
        QStringLiteral("Insufficient space, %1 required, %2 available").arg(newSize).arg(qMax<qint64>(0, quota - used)));
}

std::optional<HttpResponse> refuseWithoutLockToken(ServerState &state, const HttpRequest &request, const QString &user,
    const std::optional<Item> &item, const QByteArray &resourcePath)
{
    // A new file or a folder has no lock to name here.
    if (!item || item->isDir)
        return std::nullopt;
    // Only a token lock held by this very user is judged here; a lock of another type or another
    // owner passes this function.
    const auto lock = state.locks.lock(item->id);
    if (!lock || lock->ownerType != 2 || lock->owner != user)
        return std::nullopt;
    // A token lock opens only to a request whose If header names this resource with the token.
    const QByteArray ifHeader = request.header("If").trimmed();
    const int open = ifHeader.indexOf('<');
    const int close = ifHeader.indexOf('>', open);
    // The header has to start with the resource in angle brackets, followed by the token in its
    // own list, as in <url> (<opaquelocktoken:abc>). A token sent without a resource leaves tagged
    // empty and is refused. Taking the path alone lets a full URL and a bare path name the same
    // file.
    const QString tagged = open == 0 && close > 0 ? QUrl::fromEncoded(ifHeader.mid(1, close - 1)).path(QUrl::FullyDecoded) : QString();
    const QString resource = QUrl::fromPercentEncoding(resourcePath);
    if (tagged == resource && ifHeader.contains(QByteArray("(<opaquelocktoken:" + lock->token.toUtf8() + ">)")))
        return std::nullopt;
    return exceptionResponse(state, 423, "Locked", QStringLiteral("%1 is locked with a token the request does not name").arg(resource));
}

namespace {

// An old-style chunk PUT: "<file>-chunking-<transfer id>-<count>-<index>" with TW-Chunked: 1.
struct OldChunk
{
    QString target;
    QString key; // target, transfer id and count
    int total = 0;
    int index = 0;
    qint64 chunkSize = 0; // as TW-Chunk-Size names it; 0 when it names none
};

std::optional<OldChunk> oldChunkOf(const HttpRequest &request, const QString &itemPath)
{
    if (request.header("TW-Chunked").trimmed() != "1")
        return std::nullopt;
    // The first group is greedy, so the last "-chunking-" in the name counts and a file name may
    // hold that text itself. From bob/a.txt-chunking-77-3-0 come the target bob/a.txt, transfer
    // 77, count 3 and index 0.
    static const QRegularExpression chunkName(QStringLiteral("^(.+)-chunking-(\\d+)-(\\d+)-(\\d+)$"));
    const auto match = chunkName.match(itemPath);
    if (!match.hasMatch())
        return std::nullopt;
    OldChunk chunk;
    chunk.target = match.captured(1);
    // A count too large for an int becomes 0, which the callers refuse.
    chunk.total = match.captured(3).toInt();
    chunk.index = match.captured(4).toInt();
    // For the example above the key is bob/a.txt#77#3. All chunks of one transfer share it, and
    // another transfer to the same file gets a run and a folder of its own.
    chunk.key = chunk.target + QLatin1Char('#') + match.captured(2) + QLatin1Char('#') + QString::number(chunk.total);
    bool ok = false;
    const qint64 size = request.header("TW-Chunk-Size").trimmed().toLongLong(&ok);
    chunk.chunkSize = ok && size > 0 ? size : 0;
    return chunk;
}

QString oldChunkFolder(const ServerState &state, const QString &key)
{
    // Encoding turns the slashes of the key into %2F, so the whole key is the name of a single
    // folder.
    return chunkRoot(state) + QStringLiteral("/old/") + QString::fromLatin1(QUrl::toPercentEncoding(key));
}

bool oldChunkSizeFits(const OldChunk &chunk, qint64 size)
{
    // A chunk's place in the run is its index times the chunk size, so every chunk but the last
    // has to fill its place exactly. With size 10 and 3 chunks, chunks 0 and 1 need 10 bytes, and
    // chunk 2 may have 0 to 10.
    return chunk.index < chunk.total - 1 ? size == chunk.chunkSize : size >= 0 && size <= chunk.chunkSize;
}

qint64 oldChunkLength(const ServerState::OldChunkRun &run, int index)
{
    // lastSize is set when the last chunk is stored, so ask for that chunk's length only once it
    // is in the stored set.
    return index < run.total - 1 ? run.chunkSize : run.lastSize;
}

// The run of the chunk's upload, made for it when there is none. The state's mutex is held.
ServerState::OldChunkRun &oldChunkRunFor(ServerState &state, const OldChunk &chunk)
{
    auto &run = state.oldChunkRuns[chunk.key];
    // A total of 0 marks an entry that operator[] has just made, since callers let no chunk with a
    // count below 1 get here. An existing run keeps its own chunk size, which the caller has to
    // compare.
    if (run.total == 0) {
        run.total = chunk.total;
        run.chunkSize = chunk.chunkSize;
        run.sums = std::make_shared<ContentChecksums>();
    }
    return run;
}

// Chunks stored as files of their own: the upload goes on that way.
bool hasChunkFiles(const QString &folder)
{
    return !QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty();
}

// Takes the run's sums token, waiting for whoever holds it.
void takeOldChunkSums(ServerState &state, const QString &key)
{
    // Tries again each millisecond with the mutex released, so that the holder can finish. The
    // holder may be a chunk that is still streaming in. Whoever returns from here has to give the
    // token back, by clearing summing or through catchUpOldChunkSums.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            auto &run = state.oldChunkRuns[key];
            if (!run.summing) {
                run.summing = true;
                return;
            }
        }
        ::usleep(1000);
    }
}

// With the sums token held: sums every stored chunk that continues them, then gives the token
// back. Checking for the next chunk and giving the token back are one step, so a chunk stored
// meanwhile is never left out. False when the run file could not be read.
bool catchUpOldChunkSums(ServerState &state, const QString &key, const QString &runFile)
{
    QFile file(runFile);
    QByteArray buffer;
    bool ok = true;
    for (;;) {
        std::shared_ptr<ContentChecksums> sums;
        qint64 start = 0;
        qint64 length = 0;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            auto &run = state.oldChunkRuns[key];
            // Ends at the first chunk not stored yet. With chunk 0 summed and chunk 2 stored,
            // nothing happens until chunk 1 is there; then 1 and 2 are both summed in one call. A
            // read failure also comes back here, so the token is released on that way out too.
            if (!ok || run.summedChunks >= run.total || !run.stored.contains(run.summedChunks)) {
                run.summing = false;
                return ok;
            }
            // The pointer is copied so that reading and summing can go on without the mutex; the
            // token keeps others from feeding the same sums meanwhile.
            sums = run.sums;
            start = qint64(run.summedChunks) * run.chunkSize;
            length = oldChunkLength(run, run.summedChunks);
        }
        // Opened only when there is something to sum, so a call with nothing to do never touches
        // the disk.
        if (!file.isOpen() && !file.open(QIODevice::ReadOnly))
            ok = false;
        if (buffer.isEmpty())
            buffer.resize(1 << 20);
        ok = ok && file.seek(start);
        for (qint64 left = length; ok && left > 0;) {
            const qint64 n = file.read(buffer.data(), qMin<qint64>(left, buffer.size()));
            ok = n > 0;
            if (ok) {
                sums->addData(buffer.constData(), size_t(n));
                left -= n;
            }
        }
        if (ok) {
            std::lock_guard<std::mutex> lock(state.mutex);
            // Counted after the whole chunk went in; the next pass then looks for the one behind
            // it.
            ++state.oldChunkRuns[key].summedChunks;
        }
    }
}

// A run whose sums cannot go on starts them again; the stored chunks are read back.
void restartOldChunkSums(ServerState::OldChunkRun &run)
{
    run.sums = std::make_shared<ContentChecksums>();
    // Back at 0, so the next catch-up begins with chunk 0. The caller holds the state's mutex.
    run.summedChunks = 0;
}

// Writes the chunks of an idle run out as chunk files of their own and ends the run, for a chunk
// that does not fit it. False while the run is busy or when a chunk could not be written.
bool splitOldChunkRun(ServerState &state, const QString &key, const QString &folder)
{
    ServerState::OldChunkRun run;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        const auto found = state.oldChunkRuns.find(key);
        if (found == state.oldChunkRuns.end())
            return true;
        // Someone is reading the run, storing it or streaming into it, and would lose it; the
        // caller answers with a conflict instead.
        if (found->summing || found->assembling || !found->writing.isEmpty())
            return false;
        // Copied and erased in one step, so that no other chunk can join the run while it is taken
        // apart.
        run = *found;
        state.oldChunkRuns.erase(found);
    }
    QFile in(folder + QStringLiteral("/.run"));
    // A run that never got a chunk may have no file yet, which is no failure.
    if (!in.open(QIODevice::ReadOnly))
        return run.stored.isEmpty();
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (const int index : std::as_const(run.stored)) {
        QFile out(folder + QLatin1Char('/') + QString::number(index));
        // The stored set has no useful order, so each chunk is found by its place: with a chunk
        // size of 10, chunk 2 starts at byte 20.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || !in.seek(qint64(index) * run.chunkSize))
            return false;
        for (qint64 left = oldChunkLength(run, index); left > 0;) {
            const qint64 n = in.read(buffer.data(), qMin<qint64>(left, buffer.size()));
            if (n <= 0 || out.write(buffer.constData(), n) != n)
                return false;
            left -= n;
        }
    }
    in.close();
    return in.remove();
}

// A chunk's body copied to its place in the run: a chunk that did not stream there (sent again,
// or while its place was being written).
bool writeIntoOldChunkRun(const HttpRequest &request, const QString &runFile, qint64 offset)
{
    QFile out(runFile);
    // ReadWrite keeps what the file holds, where WriteOnly would truncate it and lose the other
    // chunks. Seeking past the end is fine: a chunk may come before the ones in front of it, and
    // their places are filled later.
    if (!out.open(QIODevice::ReadWrite) || !out.seek(offset))
        return false;
    // The body is either in memory or already in a file of its own.
    if (request.bodyFile.isEmpty())
        return out.write(request.body) == request.body.size();
    QFile in(request.bodyFile);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (qint64 n; (n = in.read(buffer.data(), buffer.size())) > 0;) {
        if (out.write(buffer.constData(), n) != n)
            return false;
    }
    return true;
}

// An old-style chunk of a run: stored at its place, summed when it continues the sums, and the
// upload stored once every chunk is there.
HttpResponse takeOldChunkIntoRun(ServerState &state, const HttpRequest &request, const QString &user,
    const OldChunk &chunk, const QString &folder)
{
    const QString runFile = folder + QStringLiteral("/.run");
    const bool streamed = request.bodyContinuedUploadSums;
    const qint64 size = request.bodySize;
    bool holdsSums = false;
    if (streamed) {
        std::lock_guard<std::mutex> lock(state.mutex);
        auto &run = oldChunkRunFor(state, chunk);
        // The entry made by claimOldChunkRun says whether the bytes fed the sums on their way.
        // Taking it out also tells releaseOldChunkClaim that the chunk was handled.
        holdsSums = run.writing.take(chunk.index);
        if (!oldChunkSizeFits(chunk, size)) {
            if (holdsSums) {
                // The sums took bytes that do not count as a chunk, so they have to start over
                // before the token is given back.
                restartOldChunkSums(run);
                run.summing = false;
            }
            return exceptionResponse(state, 400, "BadRequest",
                QStringLiteral("Chunk %1 holds %2 bytes, not %3").arg(chunk.index).arg(size).arg(chunk.chunkSize));
        }
        // The bytes are in the sums already, so the chunk is counted without being read back.
        if (holdsSums)
            ++run.summedChunks;
        run.stored.insert(chunk.index);
        if (chunk.index == chunk.total - 1)
            run.lastSize = size;
    } else {
        if (!oldChunkSizeFits(chunk, size))
            return exceptionResponse(state, 400, "BadRequest",
                QStringLiteral("Chunk %1 holds %2 bytes, not %3").arg(chunk.index).arg(size).arg(chunk.chunkSize));
        // Nobody reads the run back while this chunk is written over.
        takeOldChunkSums(state, chunk.key);
        holdsSums = true;
        // Done without the state's mutex, so other requests go on during the copy; only the token
        // is held.
        const bool written = writeIntoOldChunkRun(request, runFile, qint64(chunk.index) * chunk.chunkSize);
        std::lock_guard<std::mutex> lock(state.mutex);
        auto &run = oldChunkRunFor(state, chunk);
        if (!written) {
            // The place may be half overwritten, so even a chunk stored there before no longer
            // counts. If the sums had gone past it, they no longer describe the file.
            run.stored.remove(chunk.index);
            if (chunk.index < run.summedChunks)
                restartOldChunkSums(run);
            run.summing = false;
            return exceptionResponse(state, 507, "InsufficientStorage", QStringLiteral("Cannot store the chunk"));
        }
        // A chunk sent again may hold other bytes than the ones summed. With chunks 0 to 2 summed,
        // sending chunk 1 again starts over at 0, while sending chunk 3 leaves the sums alone.
        if (chunk.index < run.summedChunks)
            restartOldChunkSums(run);
        run.stored.insert(chunk.index);
        if (chunk.index == chunk.total - 1)
            run.lastSize = size;
    }
    if (!holdsSums) {
        std::lock_guard<std::mutex> lock(state.mutex);
        auto &run = oldChunkRunFor(state, chunk);
        // This chunk is in the stored set by now. If another request has the token, its catch-up
        // finds the chunk before it lets go, so there is nothing to wait for yet.
        holdsSums = !run.summing;
        run.summing = true; // ours now, or still the holder's, who sums this chunk too
    }
    bool readable = !holdsSums || catchUpOldChunkSums(state, chunk.key, runFile);

    // The chunk that completes the set stores the upload, once the sums have every chunk.
    std::shared_ptr<ContentChecksums> sums;
    for (;;) {
        bool wait = false;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            auto &run = oldChunkRunFor(state, chunk);
            // Either chunks are missing or another request is already storing the upload. That way
            // just one of several chunks ending together assembles it, and the others get this
            // 201.
            if (run.stored.size() < run.total || run.assembling) {
                HttpResponse response; // an earlier chunk: no etag yet
                response.status = 201;
                return response;
            }
            // The holder may be summing the chunks still needed, so look again once it is done.
            if (run.summing) {
                wait = true;
            } else if (run.summedChunks == run.total) {
                run.assembling = true;
                sums = std::exchange(run.sums, {});
                break;
            } else {
                // All chunks are there but not all are summed and nobody is at it: take the token
                // and catch up below, then check again.
                run.summing = true;
            }
        }
        if (wait)
            ::usleep(1000);
        else if (!(readable = readable && catchUpOldChunkSums(state, chunk.key, runFile)))
            break;
    }
    const QString temp = state.storage.tempFile();
    // No sums means that the run file could not be read. The link gives the storage a name of its
    // own to take, so the run survives a refusal.
    if (!sums || ::link(QFile::encodeName(runFile).constData(), QFile::encodeName(temp).constData()) != 0) {
        std::lock_guard<std::mutex> lock(state.mutex);
        auto &run = oldChunkRunFor(state, chunk);
        // The run is opened again with fresh sums, so a chunk sent again can complete it.
        run.assembling = false;
        restartOldChunkSums(run);
        return exceptionResponse(state, 507, "InsufficientStorage", QStringLiteral("Cannot assemble the upload"));
    }
    const QByteArray ifMatch = request.header("If-Match").trimmed();
    // Called without the state's mutex, which the quota check inside takes. If-Match is the etag
    // condition here, where an upload folder uses the If header.
    HttpResponse response = storeAssembled(state, request, user, chunk.target, temp, sums->result(),
        ifMatch.isEmpty() ? std::nullopt : std::optional<QByteArray>(ifMatch), true);
    std::lock_guard<std::mutex> lock(state.mutex);
    // Only a failed condition or a lock keeps the chunks, since the same bytes may be accepted
    // later. After any other outcome, stored or refused, the client starts again from nothing.
    if (response.status == 412 || response.status == 423) {
        // The chunks stay for another try; their sums were used up.
        auto &run = oldChunkRunFor(state, chunk);
        run.assembling = false;
        restartOldChunkSums(run);
    } else {
        state.oldChunkRuns.remove(chunk.key);
        // Removes the run's name for the data; a file stored through the link stays.
        QDir(folder).removeRecursively();
    }
    return response;
}

} // namespace

std::optional<HttpResponse> handleOldStyleChunk(ServerState &state, const HttpRequest &request, const QString &user,
    const QString &itemPath)
{
    const auto chunk = oldChunkOf(request, itemPath);
    // Not a chunk: the caller can treat the request as another kind of write.
    if (!chunk)
        return std::nullopt;
    const int total = chunk->total;
    const int index = chunk->index;
    if (total < 1 || index >= total)
        return exceptionResponse(state, 400, "BadRequest", QStringLiteral("Chunk %1 of %2 does not exist").arg(index).arg(total));

    const QString folder = oldChunkFolder(state, chunk->key);
    if (!QDir().mkpath(folder))
        return exceptionResponse(state, 507, "InsufficientStorage", QStringLiteral("Cannot store the chunk"));
    // The body is in the run file already, so the ways below, which place it themselves, do not
    // apply.
    if (request.bodyContinuedUploadSums)
        return takeOldChunkIntoRun(state, request, user, *chunk, folder);
    bool fitsRun = false;
    if (chunk->chunkSize > 0) {
        // Looked up before the mutex is taken, so the disk is not read while holding it.
        const bool chunkFiles = hasChunkFiles(folder);
        std::lock_guard<std::mutex> lock(state.mutex);
        const auto run = state.oldChunkRuns.constFind(chunk->key);
        // A chunk joins a run of the same chunk size. Without a run it starts one, unless earlier
        // chunks lie there as files, because one upload is not kept in both forms. A chunk that
        // names no size cannot be placed in a run at all.
        fitsRun = run != state.oldChunkRuns.cend() ? run->chunkSize == chunk->chunkSize : !chunkFiles;
        // Made under the same lock as the check, so a chunk arriving now finds this run and does
        // not begin another way.
        if (fitsRun)
            oldChunkRunFor(state, *chunk);
    }
    if (fitsRun)
        return takeOldChunkIntoRun(state, request, user, *chunk, folder);
    // This chunk does not fit the run, so the run is turned into chunk files first. Those files
    // then keep later chunks of the upload out of a new run.
    if (!splitOldChunkRun(state, chunk->key, folder))
        return exceptionResponse(state, 409, "Conflict", QStringLiteral("The other chunks of %1 are still being written").arg(chunk->target));

    const QString chunkPath = folder + QLatin1Char('/') + QString::number(index);
    // QFile::rename does not replace an existing file, so a chunk sent a second time needs its old
    // copy out of the way.
    QFile::remove(chunkPath);
    if (!request.bodyFile.isEmpty() ? !QFile::rename(request.bodyFile, chunkPath) : [&] {
            QFile file(chunkPath);
            return !file.open(QIODevice::WriteOnly) || file.write(request.body) != request.body.size();
        }())
        return exceptionResponse(state, 507, "InsufficientStorage", QStringLiteral("Cannot store the chunk"));

    QStringList parts;
    // Chunks may arrive in any order, so the disk decides whether the upload is complete: with 3
    // chunks and file 1 missing, the answer is a plain 201, and the request that brings chunk 1
    // assembles the file.
    for (int i = 0; i < total; ++i) {
        const QString part = folder + QLatin1Char('/') + QString::number(i);
        if (!QFile::exists(part)) {
            HttpResponse response; // an earlier chunk: no etag yet
            response.status = 201;
            return response;
        }
        parts.append(part);
    }
    QByteArray checksums;
    const QString temp = concatenate(state, parts, &checksums);
    if (temp.isEmpty())
        return exceptionResponse(state, 507, "InsufficientStorage", QStringLiteral("Cannot assemble the upload"));
    const QByteArray ifMatch = request.header("If-Match").trimmed();
    HttpResponse response = storeAssembled(state, request, user, chunk->target, temp, checksums,
        ifMatch.isEmpty() ? std::nullopt : std::optional<QByteArray>(ifMatch), true);
    // The chunk files stay after a failed condition or a lock, as they do for a run.
    if (response.status != 412 && response.status != 423)
        QDir(folder).removeRecursively();
    return response;
}

namespace {

// The upload folder key ("<user>/<id>") and chunk name of a chunk PUT, or nothing.
std::optional<QPair<QString, QString>> uploadChunk(const HttpRequest &request)
{
    if (request.method != "PUT" || !request.path.startsWith(uploadsPrefix))
        return std::nullopt;
    const QStringList parts = request.path.mid(uploadsPrefix.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    bool isNumber = false;
    // Exactly user, folder and chunk are expected, and the chunk has to be a number. The comma
    // runs the conversion for the sake of isNumber and drops its value.
    if (parts.size() != 3 || (parts.at(2).toLongLong(&isNumber), !isNumber))
        return std::nullopt;
    return qMakePair(parts.at(0) + QLatin1Char('/') + parts.at(1), parts.at(2));
}

} // namespace

HttpResponse handleUploads(ServerState &state, const HttpRequest &request, const QString &user)
{
    const QString rest = request.path.mid(uploadsPrefix.size());
    const QStringList parts = rest.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The parts become a path on disk below the chunk folder, so "." and ".." are turned away
    // before it is built.
    if (parts.isEmpty() || parts.size() > 3 || parts.contains(QStringLiteral(".")) || parts.contains(QStringLiteral("..")))
        return exceptionResponse(state, 404, "NotFound", QStringLiteral("Nothing is served at %1").arg(request.path));
    if (!user.isEmpty() && parts.first() != user)
        return exceptionResponse(state, 403, "Forbidden", QStringLiteral("Access to another user's uploads"));
    const QByteArray &m = request.method;
    if (parts.size() == 1)
        return exceptionResponse(state, 405, "MethodNotAllowed", QStringLiteral("Only upload folders live here"));

    const QString folderKey = parts.at(0) + QLatin1Char('/') + parts.at(1);
    const QString folderDisk = folderDiskOf(state, folderKey);
    bool exists = false;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        exists = state.uploadFolders.contains(folderKey);
    }
    // The slash is left out of the encoding so that the path keeps its levels; the result goes
    // into the listing as it is.
    const QByteArray folderHref = QUrl::toPercentEncoding(uploadsPrefix + folderKey + QLatin1Char('/'), "/");

    if (parts.size() == 2) {
        if (m == "MKCOL") {
            if (exists)
                return exceptionResponse(state, 405, "MethodNotAllowed", QStringLiteral("The resource you tried to create already exists"));
            if (!QDir().mkpath(folderDisk))
                return exceptionResponse(state, 507, "InsufficientStorage", QStringLiteral("Cannot create the upload folder"));
            ServerState::UploadFolder folder;
            bool ok = false;
            const qint64 total = request.header("TW-Total-Length").trimmed().toLongLong(&ok);
            // -1 stands for a length that was not announced, and the MOVE then has nothing to
            // compare with unless it brings a length itself.
            folder.totalLength = ok ? total : -1;
            folder.destination = request.header("Destination").trimmed();
            // Sums that are not null are what lets claimUploadRun begin a run in this folder.
            folder.sums = std::make_shared<ContentChecksums>();
            std::lock_guard<std::mutex> lock(state.mutex);
            state.uploadFolders.insert(folderKey, folder);
            HttpResponse response;
            response.status = 201;
            return response;
        }
        if (!exists)
            return exceptionResponse(state, 404, "NotFound", QStringLiteral("Upload folder %1 does not exist").arg(folderKey));
        if (m == "PROPFIND") {
            QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\">";
            body += propfindEntry(folderHref, true, 0);
            // A missing Depth lists the chunks too. Those in a run have no files to list, so the
            // run is split first; later chunks are then stored as files.
            if (request.header("Depth").trimmed() != "0") {
                if (!splitRun(state, folderKey))
                    return exceptionResponse(
                        state, 507, "InsufficientStorage", QStringLiteral("Cannot list the chunks"));
                for (const ChunkFile &chunk : chunkFiles(folderDisk))
                    body += propfindEntry(folderHref + QUrl::toPercentEncoding(chunk.name), false, chunk.size);
            }
            body += "</d:multistatus>\n";
            return xmlResponse(207, body);
        }
        if (m == "DELETE") {
            QDir(folderDisk).removeRecursively();
            std::lock_guard<std::mutex> lock(state.mutex);
            state.uploadFolders.remove(folderKey);
            return noContentResponse();
        }
        return exceptionResponse(state, 405, "MethodNotAllowed", QStringLiteral("%1 on an upload folder").arg(QString::fromLatin1(m)));
    }

    const QString name = parts.at(2);
    if (!exists)
        return exceptionResponse(state, 404, "NotFound", QStringLiteral("Upload folder %1 does not exist").arg(folderKey));
    if (name == QLatin1String(".file")) {
        if (m != "MOVE")
            return exceptionResponse(state, 405, "MethodNotAllowed", QStringLiteral(".file can only be moved"));
        return assembleUploadFolder(state, request, user, folderKey, folderDisk);
    }
    bool isNumber = false;
    name.toLongLong(&isNumber);
    const QString chunkDisk = folderDisk + QLatin1Char('/') + name;
    bool ok = false;
    const qint64 offset = request.header("TW-Chunk-Offset").trimmed().toLongLong(&ok);
    if (m == "PUT" && request.bodyContinuedUploadSums) {
        // The body went to the run; settleUploadRun adds it there once this 201 is sent.
        std::lock_guard<std::mutex> lock(state.mutex);
        // claimUploadRun let the chunk in only with a readable offset equal to the run's length,
        // so ok needs no check here. The offset is kept for a later split, after which a MOVE
        // checks each chunk.
        state.uploadFolders[folderKey].chunkOffsets.insert(name, offset);
        HttpResponse response;
        response.status = 201;
        return response;
    }
    // A chunk to be replaced, deleted or listed may be inside the run, so it gets a file of its
    // own before anything else looks for it.
    if (m == "PUT" || m == "DELETE" || m == "PROPFIND") {
        if (!splitRun(state, folderKey))
            return exceptionResponse(state, 507, "InsufficientStorage", QStringLiteral("Cannot store the chunks"));
    }
    if (m == "PUT") {
        if (!isNumber)
            return exceptionResponse(state, 400, "BadRequest", QStringLiteral("Chunk names are numbers"));
        // As with old-style chunks, the rename below needs the name to be free.
        QFile::remove(chunkDisk);
        const bool stored = !request.bodyFile.isEmpty() ? QFile::rename(request.bodyFile, chunkDisk) : [&] {
            QFile file(chunkDisk);
            return file.open(QIODevice::WriteOnly) && file.write(request.body) == request.body.size();
        }();
        if (!stored)
            return exceptionResponse(state, 507, "InsufficientStorage", QStringLiteral("Cannot store the chunk"));
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            auto &folder = state.uploadFolders[folderKey];
            if (ok)
                folder.chunkOffsets.insert(name, offset);
            else
                folder.chunkOffsets.remove(name);
        }
        HttpResponse response;
        response.status = 201;
        return response;
    }
    if (m == "DELETE") {
        if (!QFile::exists(chunkDisk))
            return exceptionResponse(state, 404, "NotFound", QStringLiteral("Chunk %1 does not exist").arg(name));
        // The offset may stay in the map: a MOVE looks up only chunks that have files, and sending
        // the chunk again sets or removes it.
        QFile::remove(chunkDisk);
        return noContentResponse();
    }
    if (m == "PROPFIND") {
        if (!QFile::exists(chunkDisk))
            return exceptionResponse(state, 404, "NotFound", QStringLiteral("Chunk %1 does not exist").arg(name));
        QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\">";
        body += propfindEntry(folderHref + QUrl::toPercentEncoding(name), false, QFileInfo(chunkDisk).size());
        body += "</d:multistatus>\n";
        return xmlResponse(207, body);
    }
    return exceptionResponse(state, 405, "MethodNotAllowed", QStringLiteral("%1 on a chunk").arg(QString::fromLatin1(m)));
}

namespace {

// The place in its run where an old-style chunk streams in: a chunk that names its size and
// whose Content-Length fits it, so that it cannot spill into the next chunk's place.
std::optional<UploadRunClaim> claimOldChunkRun(ServerState &state, const HttpRequest &request)
{
    if (request.method != "PUT" || !request.path.startsWith(filesPrefix))
        return std::nullopt;
    const auto chunk = oldChunkOf(request, request.path.mid(filesPrefix.size()));
    bool ok = false;
    const qint64 length = request.header("Content-Length").trimmed().toLongLong(&ok);
    // Checked before any byte is written, on the length the request announces; without a
    // Content-Length the chunk gets no place.
    if (!chunk || chunk->chunkSize == 0 || chunk->total < 1 || chunk->index >= chunk->total || !ok
        || !oldChunkSizeFits(*chunk, length))
        return std::nullopt;
    const QString folder = oldChunkFolder(state, chunk->key);
    // Chunk files mean that the upload goes on as files, so no run is started beside them.
    if (!QDir().mkpath(folder) || hasChunkFiles(folder))
        return std::nullopt;
    std::lock_guard<std::mutex> lock(state.mutex);
    auto &run = oldChunkRunFor(state, *chunk);
    // A place that is stored or being written is not streamed over. The chunk then goes through
    // the handler, which waits for the token before it writes.
    if (run.chunkSize != chunk->chunkSize || run.stored.contains(chunk->index) || run.writing.contains(chunk->index)
        || run.assembling) {
        // An empty idle run that this chunk does not fit is dropped, so that it does not keep a
        // run of another chunk size from starting.
        if (run.stored.isEmpty() && run.writing.isEmpty() && !run.summing && !run.assembling)
            state.oldChunkRuns.remove(chunk->key);
        return std::nullopt;
    }
    // With chunks 0 and 1 summed and the token free, chunk 2 feeds the sums while it streams.
    // Chunk 3 streams to its place without sums and is read back once chunk 2 is counted.
    const bool summedOnTheWay = !run.summing && run.summedChunks == chunk->index;
    run.summing = run.summing || summedOnTheWay;
    // The flag is kept for each chunk, so that whoever ends this claim knows whether the token is
    // to be given back with it.
    run.writing.insert(chunk->index, summedOnTheWay);
    return UploadRunClaim{summedOnTheWay ? run.sums : nullptr, folder + QStringLiteral("/.run"),
        qint64(chunk->index) * chunk->chunkSize, true};
}

// A claimed old-style chunk its handler did not take (cut short, refused before it): its place is
// free again, and sums it fed start over.
void releaseOldChunkClaim(ServerState &state, const HttpRequest &request)
{
    const auto chunk = oldChunkOf(request, request.path.mid(filesPrefix.size()));
    if (!chunk)
        return;
    std::lock_guard<std::mutex> lock(state.mutex);
    const auto run = state.oldChunkRuns.find(chunk->key);
    // The handler has taken the chunk already, or it never had a claim.
    if (run == state.oldChunkRuns.end() || !run->writing.contains(chunk->index))
        return;
    if (run->writing.take(chunk->index)) {
        restartOldChunkSums(*run);
        run->summing = false;
    }
    // Nothing else uses the run, so its entry and its folder go together instead of lingering
    // after a cut transfer.
    if (run->stored.isEmpty() && run->writing.isEmpty() && !run->summing && !run->assembling) {
        state.oldChunkRuns.erase(run);
        QDir(oldChunkFolder(state, chunk->key)).removeRecursively();
    }
}

} // namespace

std::optional<UploadRunClaim> claimUploadRun(ServerState &state, const HttpRequest &request)
{
    const auto chunk = uploadChunk(request);
    if (!chunk)
        return claimOldChunkRun(state, request);
    bool ok = false;
    const qint64 offset = request.header("TW-Chunk-Offset").trimmed().toLongLong(&ok);
    std::lock_guard<std::mutex> lock(state.mutex);
    const auto folder = state.uploadFolders.find(chunk->first);
    // Only a chunk that starts exactly where the run ends can be appended. With 10 bytes in the
    // run, offset 10 gets the place; offset 20 does not, and the handler then splits the run and
    // stores that chunk as a file.
    if (folder == state.uploadFolders.end() || !folder->sums || folder->summing || !ok
        || offset != folder->summedLength)
        return std::nullopt;
    // The MOVE joins chunks by number, so the run has to grow in the same order: after chunk 3,
    // chunk 4 or 7 may follow, but not chunk 2.
    if (!folder->summedChunks.isEmpty() && folder->summedChunks.last().toLongLong() >= chunk->second.toLongLong())
        return std::nullopt;
    // One chunk streams at a time in a folder. The place stays taken until settleUploadRun clears
    // the flag or a split ends the run.
    folder->summing = true;
    return UploadRunClaim{folder->sums, runFileOf(folderDiskOf(state, chunk->first)), folder->summedLength};
}

// Has to follow each claim once the request is over. For an upload folder nothing records which
// request holds the claim, so it is to be called for the claiming one.
void settleUploadRun(ServerState &state, const HttpRequest &request, bool accepted)
{
    const auto chunk = uploadChunk(request);
    if (!chunk) {
        releaseOldChunkClaim(state, request);
        return;
    }
    std::lock_guard<std::mutex> lock(state.mutex);
    const auto folder = state.uploadFolders.find(chunk->first);
    // The folder was removed or its run split while the body came in, so there is nothing left to
    // add to.
    if (folder == state.uploadFolders.end() || !folder->summing)
        return;
    folder->summing = false;
    if (accepted) {
        // The names and sizes stay in step and their sum is the length. A run of 10 bytes that
        // gets a chunk of 4 is then 14 long, and offset 14 is the next one claimUploadRun takes.
        folder->summedChunks.append(chunk->second);
        folder->summedSizes.append(request.bodySize);
        folder->summedLength += request.bodySize;
    } else {
        // The sums took bytes that are not kept: the run ends, the next request splits it.
        folder->sums.reset();
    }
}

} // namespace TWC
