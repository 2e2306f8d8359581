// PATCH with X-Recalculate-Hash: the server sums the file's content again and
// answers the new checksum of the asked type in TW-Checksum.

#include "serverstate.h"

namespace TWC {

// Computes the checksums from the file on disk at each request and stores nothing, so the answer
// reflects the present content.
HttpResponse handlePatch(ServerState &state, const HttpRequest &request, const QString &itemPath)
{
    // Upper case on both sides makes the type match in any case: "sha1" finds an entry that starts
    // with "SHA1:".
    const QByteArray type = request.header("X-Recalculate-Hash").trimmed().toUpper();
    if (type.isEmpty())
        return errorResponse(state, 400, QStringLiteral("BadRequest"), QStringLiteral("Only X-Recalculate-Hash is supported"));
    // The path is checked before the storage is asked; an invalid one gets the same 404 as a
    // missing file.
    const auto item = Storage::isValidPath(itemPath) ? state.storage.item(itemPath) : std::nullopt;
    if (!item)
        return errorResponse(state, 404, QStringLiteral("NotFound"), QStringLiteral("File not found: %1").arg(itemPath));
    if (item->isDir)
        return errorResponse(state, 400, QStringLiteral("BadRequest"), QStringLiteral("Not a file: %1").arg(itemPath));

    const QByteArray sums = Storage::checksumsOf(state.storage.diskPath(itemPath));
    for (const QByteArray &entry : sums.split(' ')) {
        if (entry.left(entry.indexOf(':')).toUpper() == type) {
            HttpResponse response;
            // The whole entry is returned, type and sum together.
            response.setHeader("TW-Checksum", entry);
            return response;
        }
    }
    return errorResponse(state, 400, QStringLiteral("BadRequest"),
        QStringLiteral("Unsupported checksum type %1").arg(QString::fromLatin1(type)));
}

} // namespace TWC
