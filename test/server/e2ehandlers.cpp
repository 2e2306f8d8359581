// The end-to-end encryption API below ocs/v2.php/apps/end_to_end_encryption/api/v1/ and /v2/: users' keys,
// the certificate authority that signs them, folder metadata, folder locks with their counter and the
// encrypted flag; the e2e-token a write inside a locked encrypted folder must carry; and the controls.

#include "certificates.h"
#include "serverstate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <algorithm>

namespace TWC {

namespace {

// Ends in a slash, so what handleE2eOcs leaves after cutting it off starts directly with the
// version segment.
const QString apiPrefix = QStringLiteral("apps/end_to_end_encryption/api/");
// 16 MiB, or 16777216 bytes: the limit form() hands to request.content.
constexpr qint64 bodyLimit = 16 * 1024 * 1024;

// Kinds of the store's values.
const QString certificateKind = QStringLiteral("certificate"); // by user
// Kept and handed back as the client sent it; no step here parses it.
const QString privateKeyKind = QStringLiteral("private-key"); // by user
const QString authorityKind = QStringLiteral("authority"); // "certificate", "key"
// Presence is the flag. The "1" stored under it is not read back, so clearing the flag means
// removing the entry, not writing another value.
const QString encryptedKind = QStringLiteral("encrypted"); // by file id
const QString metadataKind = QStringLiteral("metadata"); // by file id
// May be present but empty: metadata written through the first API has no signature.
const QString signatureKind = QStringLiteral("signature"); // by file id
// A missing entry and an empty one both count as unlocked, which is why readers fall back to an
// empty array and test isEmpty().
const QString lockKind = QStringLiteral("lock"); // by file id: the token
// Decimal text; a missing entry counts as 0. Unlocking leaves it in place, so it keeps rising from
// one lock to the next.
const QString counterKind = QStringLiteral("counter"); // by file id
// The metadata and signature as they were when the lock was taken, for an unlock that aborts.
const QString lockedMetadataKind = QStringLiteral("locked-metadata");
// Both copies are written when lock() grants a lock and dropped at unlock. No copy of the metadata
// means there was nothing to go back to.
const QString lockedSignatureKind = QStringLiteral("locked-signature");

// Two 64-bit numbers in hex, each padded to 16 digits, so a token is 32 characters long whatever
// the numbers are: 255 becomes "00000000000000ff".
QByteArray newToken()
{
    return QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, '0')
        + QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, '0');
}

// One request with its parsed context, built on the stack by handleE2eOcs. It holds references, so
// it must not outlive that call.
struct Api {
    ServerState &state;
    const HttpRequest &request;
    const QString &user;
    int ocsVersion;
    int apiVersion; // 1 or 2, from the path

    HttpResponse reply(int status, const QJsonValue &data = QJsonArray(), const QString &message = QStringLiteral("OK"))
    {
        // Success alone is renumbered: on OCS version 1 a 200 carries code 100, but a 404 carries
        // 404 on both versions.
        const int code = status == 200 && ocsVersion == 1 ? 100 : status;
        return ocsResponse(request, ocsVersion, status, code, message, data);
    }
    HttpResponse failure(int status, const QString &message) { return reply(status, QJsonArray(), message); }

    // Reads and parses the body anew at each call, so take a field once and keep it, as the
    // callers do.
    QHash<QString, QByteArray> form() const { return formFields(request.content(bodyLimit)); }

    // The token of a metadata change: the query item on the first API, the header on the second.
    QByteArray metadataToken() const
    {
        if (apiVersion >= 2)
            return request.header("e2e-token");
        return request.query.queryItemValue(QStringLiteral("e2e-token"), QUrl::FullyDecoded).toUtf8();
    }

    HttpResponse keys(const QString &route);
    HttpResponse metadata(qint64 id);
    HttpResponse metadataUnderLock(qint64 id, const QList<qint64> &folders, bool *changed);
    HttpResponse lock(qint64 id);
    HttpResponse encrypted(const Item &folder);
};

// The lock is held from the check for an existing key to the write, so of two simultaneous uploads
// for one user the second sees the first and gets 409.
HttpResponse Api::keys(const QString &route)
{
    E2eStore &store = state.e2e;
    std::lock_guard<std::recursive_mutex> guard(store.mutex);
    const QByteArray &m = request.method;
    if (route == QLatin1String("server-key") && m == "GET") {
        const QByteArray key = Certificates::publicKeyPem(
            store.value(authorityKind, QStringLiteral("certificate")).value_or(QByteArray()));
        return reply(200, QJsonObject { { QStringLiteral("public-key"), QString::fromLatin1(key) } });
    }
    if (route == QLatin1String("public-key") && m == "GET") {
        // Without a users item the caller asks for the own certificate. With one, the list
        // replaces the caller, who is then answered for only when named in it.
        QStringList wanted { user };
        const bool listed = request.query.hasQueryItem(QStringLiteral("users"));
        if (listed) {
            wanted.clear();
            const QJsonDocument ids = QJsonDocument::fromJson(
                request.query.queryItemValue(QStringLiteral("users"), QUrl::FullyDecoded).toUtf8());
            if (!ids.isArray())
                return failure(400, QStringLiteral("users must be a JSON array of user ids"));
            for (const QJsonValue &id : ids.array())
                wanted.append(id.toString());
        }
        QJsonObject found;
        // Users without a certificate are left out without an error: asking for ann and bob when
        // ann alone has one gives 200 with ann. The 404 below comes when none was found, which
        // includes an empty list.
        for (const QString &id : std::as_const(wanted)) {
            if (const auto certificate = store.value(certificateKind, id))
                found.insert(id, QString::fromUtf8(*certificate));
        }
        if (found.isEmpty())
            return failure(404, QStringLiteral("Could not find the public key"));
        return reply(200, QJsonObject { { QStringLiteral("public-keys"), found } });
    }
    // POST brings a signing request that the server's authority turns into a certificate; PUT
    // brings a finished certificate that must name the user. Neither replaces a stored one: a
    // DELETE has to come first.
    if (route == QLatin1String("public-key") && (m == "POST" || m == "PUT")) {
        if (store.value(certificateKind, user))
            return failure(409, QStringLiteral("A public key for this user already exists"));
        QByteArray certificate;
        if (m == "POST") {
            const KeyAndCertificate authority {
                store.value(authorityKind, QStringLiteral("certificate")).value_or(QByteArray()),
                store.value(authorityKind, QStringLiteral("key")).value_or(QByteArray())
            };
            QString error;
            // An empty result is the sign of failure; the reason is in error and goes to the
            // client.
            certificate = Certificates::signRequest(authority, form().value(QStringLiteral("csr")), user, &error);
            if (certificate.isEmpty())
                return failure(400, error);
        } else {
            certificate = form().value(QStringLiteral("publicKey"));
            if (Certificates::commonName(certificate) != user)
                return failure(400, QStringLiteral("The certificate does not parse or does not name the current user"));
        }
        store.setValue(certificateKind, user, certificate);
        return reply(200, QJsonObject { { QStringLiteral("public-key"), QString::fromUtf8(certificate) } });
    }
    if (route == QLatin1String("private-key") && m == "GET") {
        const auto key = store.value(privateKeyKind, user);
        if (!key)
            return failure(404, QStringLiteral("Could not find the private key"));
        return reply(200, QJsonObject { { QStringLiteral("private-key"), QString::fromUtf8(*key) } });
    }
    if (route == QLatin1String("private-key") && m == "POST") {
        // As with the certificate, a second upload is refused rather than written over the first,
        // since the old key could not be recovered afterwards.
        if (store.value(privateKeyKind, user))
            return failure(409, QStringLiteral("A private key for this user already exists"));
        const QByteArray key = form().value(QStringLiteral("privateKey"));
        if (key.isEmpty())
            return failure(400, QStringLiteral("privateKey is missing"));
        store.setValue(privateKeyKind, user, key);
        return reply(200, QJsonObject { { QStringLiteral("private-key"), QString::fromUtf8(key) } });
    }
    if ((route == QLatin1String("public-key") || route == QLatin1String("private-key")) && m == "DELETE") {
        const QString &kind = route == QLatin1String("public-key") ? certificateKind : privateKeyKind;
        if (!store.value(kind, user))
            return failure(404, QStringLiteral("Could not find the key"));
        store.remove(kind, user);
        return reply(200);
    }
    // Also reached by a known route with a method it does not take, so PUT on private-key answers
    // 404 here, while the folder routes answer 405.
    return failure(404, QStringLiteral("Invalid query, please check the syntax."));
}

// Works in three steps: collect folder ids from the storage, change the metadata under the store's
// lock, then touch the folder with that lock released. Keeping storage calls outside the store's
// lock avoids a deadlock with callers that hold the storage's lock and then take the store's.
HttpResponse Api::metadata(qint64 id)
{
    // The folders above, looked up before the store's lock is taken: a folder below an encrypted one is changed
    // under the lock of the folder that tops the encrypted tree.
    QList<qint64> folders { id };
    const auto folder = state.storage.itemById(id);
    if (folder) {
        // Climbs until no parent is left: for "ann/a/b" the list holds the ids of b, a and ann,
        // the folder itself first.
        for (QString path = Storage::parentPath(folder->path); !path.isEmpty(); path = Storage::parentPath(path)) {
            if (const auto above = state.storage.item(path))
                folders.append(above->id);
        }
    }
    // Stays false for a GET and for each refused request, so neither moves the etag.
    bool changed = false;
    HttpResponse response = metadataUnderLock(id, folders, &changed);
    // Other clients learn of a change from the folder's etag: a plain name changed in the metadata alone
    // (a folder renamed in place) must show there too. After the store's lock, in the order of the two.
    if (changed && folder)
        state.storage.touch(folder->path);
    return response;
}

// Reading needs no token. A write needs the token of a lock held on one of the folders, which the
// caller fills with id and those above it. The token is checked before the metadata's existence,
// so without a lock the answer is 403 even when there is nothing to change.
HttpResponse Api::metadataUnderLock(qint64 id, const QList<qint64> &folders, bool *changed)
{
    E2eStore &store = state.e2e;
    std::lock_guard<std::recursive_mutex> guard(store.mutex);
    const QString name = QString::number(id);
    const QByteArray &m = request.method;
    const auto existing = store.value(metadataKind, name);
    if (m == "GET") {
        if (!existing)
            return failure(404, QStringLiteral("Could not find the metadata"));
        HttpResponse response
            = reply(200, QJsonObject { { QStringLiteral("meta-data"), QString::fromUtf8(*existing) } });
        // Sent on the second API and when not empty, so metadata last written through the first
        // API comes without the header.
        const QByteArray signature = store.value(signatureKind, name).value_or(QByteArray());
        if (apiVersion >= 2 && !signature.isEmpty())
            response.setHeader("X-QM-E2EE-SIGNATURE", signature);
        return response;
    }
    // Tested ahead of the token, so an unsupported method gets 405 whether or not the folder is
    // locked.
    if (m != "POST" && m != "PUT" && m != "DELETE")
        return failure(405, QStringLiteral("Method not allowed"));
    // DELETE takes the token from the header on both APIs; the split between query item and header
    // applies to POST and PUT.
    const QByteArray token = m == "DELETE" ? request.header("e2e-token") : metadataToken();
    const bool lockedWithToken = std::any_of(folders.cbegin(), folders.cend(), [&](qint64 folderId) {
        const QByteArray lockToken = store.value(lockKind, QString::number(folderId)).value_or(QByteArray());
        // The test for emptiness matters: an unlocked folder yields an empty lock token and a
        // request without a token yields an empty one too, and the two would compare equal.
        return !lockToken.isEmpty() && token == lockToken;
    });
    if (!lockedWithToken)
        return failure(403,
            QStringLiteral(
                "You are not allowed to edit the file, make sure to first lock it, and then send the right token"));
    if (m == "DELETE") {
        if (!existing)
            return failure(404, QStringLiteral("Could not find the metadata"));
        store.remove(metadataKind, name);
        store.remove(signatureKind, name);
        *changed = true;
        return reply(200);
    }
    // POST creates and PUT replaces; neither stands in for the other, so a client learns when its
    // idea of the folder is out of date.
    if (m == "POST" && existing)
        return failure(409, QStringLiteral("Metadata already exists"));
    if (m == "PUT" && !existing)
        return failure(404, QStringLiteral("Could not find the metadata"));
    const QByteArray metadata = form().value(QStringLiteral("metaData"));
    if (metadata.isEmpty())
        return failure(400, QStringLiteral("metaData is missing"));
    store.setValue(metadataKind, name, metadata);
    // Written on each change, even when empty: if a first-API PUT follows a second-API one, the
    // old signature must not stay beside metadata it does not belong to.
    store.setValue(signatureKind, name, apiVersion >= 2 ? request.header("X-QM-E2EE-SIGNATURE") : QByteArray());
    *changed = true;
    return reply(200, QJsonObject { { QStringLiteral("meta-data"), QString::fromUtf8(metadata) } });
}

// POST takes the lock and DELETE gives it back. The whole exchange runs under the store's lock, so
// two clients cannot both find the folder free.
HttpResponse Api::lock(qint64 id)
{
    E2eStore &store = state.e2e;
    std::lock_guard<std::recursive_mutex> guard(store.mutex);
    const QString name = QString::number(id);
    const QByteArray held = store.value(lockKind, name).value_or(QByteArray());
    const QByteArray sent = request.header("e2e-token");
    if (request.method == "POST") {
        if (!store.value(encryptedKind, name))
            return failure(403, QStringLiteral("The folder is not encrypted"));
        // The holder asking again gets the same token back. This returns before the counter and
        // the copies are touched, so a later abort still goes back to the state at the first lock.
        if (!held.isEmpty() && sent == held)
            return reply(200, QJsonObject { { QStringLiteral("e2e-token"), QString::fromUtf8(held) } });
        if (!held.isEmpty())
            return failure(423, QStringLiteral("File already locked"));
        const QByteArray counterHeader = request.header("X-QM-E2EE-COUNTER");
        // On the first API, or without the header, the lock is granted and the stored counter
        // stays as it is.
        if (apiVersion >= 2 && !counterHeader.isEmpty()) {
            bool ok = false;
            const quint64 counter = counterHeader.trimmed().toULongLong(&ok);
            // Must be strictly greater: with 5 stored, 5 is refused and 6 accepted. With nothing
            // stored the comparison is against 0, so the lowest accepted first value is 1. Text
            // that is not a number is refused as well.
            if (!ok || counter <= store.value(counterKind, name).value_or("0").toULongLong())
                return failure(403, QStringLiteral("The counter must be above the stored one"));
            // Kept even if the lock ends in an abort, so the next lock that sends a counter needs
            // a higher one than this.
            store.setValue(counterKind, name, QByteArray::number(counter));
        }
        const QByteArray token = newToken();
        store.setValue(lockKind, name, token);
        // Copies the state for an abort. With no metadata yet, leftover copies are removed,
        // because their absence is what tells the abort to delete whatever was written under the
        // lock.
        if (const auto metadata = store.value(metadataKind, name)) {
            store.setValue(lockedMetadataKind, name, *metadata);
            store.setValue(lockedSignatureKind, name, store.value(signatureKind, name).value_or(QByteArray()));
        } else {
            store.remove(lockedMetadataKind, name);
            store.remove(lockedSignatureKind, name);
        }
        return reply(200, QJsonObject { { QStringLiteral("e2e-token"), QString::fromUtf8(token) } });
    }
    if (request.method == "DELETE") {
        if (held.isEmpty())
            return failure(404, QStringLiteral("The folder is not locked"));
        // A wrong or missing token leaves the lock, the metadata and the copies untouched.
        if (sent != held)
            return failure(403, QStringLiteral("You are not allowed to remove the lock"));
        // Without abort=true the changes made under the lock stay. With it, metadata A replaced by
        // B under the lock becomes A again, and metadata first created under the lock disappears.
        // The signature is restored along with it.
        if (request.query.queryItemValue(QStringLiteral("abort")) == QLatin1String("true")) {
            if (const auto metadata = store.value(lockedMetadataKind, name)) {
                store.setValue(metadataKind, name, *metadata);
                store.setValue(signatureKind, name, store.value(lockedSignatureKind, name).value_or(QByteArray()));
            } else {
                store.remove(metadataKind, name);
                store.remove(signatureKind, name);
            }
        }
        // The copies go with the lock in both cases, as they describe the state at this lock and
        // no later one.
        store.remove(lockKind, name);
        store.remove(lockedMetadataKind, name);
        store.remove(lockedSignatureKind, name);
        return reply(200);
    }
    return failure(405, QStringLiteral("Method not allowed"));
}

HttpResponse Api::encrypted(const Item &folder)
{
    const QString name = QString::number(folder.id);
    if (request.method == "PUT") {
        // Counts for a folder that already carries the flag too: once it has content, a repeated
        // PUT gets 403.
        if (!state.storage.children(folder.path).isEmpty())
            return failure(403, QStringLiteral("Only empty folders can be encrypted"));
        state.e2e.setValue(encryptedKind, name, "1");
        return reply(200);
    }
    if (request.method == "DELETE") {
        // Drops the flag alone; metadata, signature, lock and counter are separate entries and
        // remain.
        state.e2e.remove(encryptedKind, name);
        return reply(200);
    }
    return failure(405, QStringLiteral("Method not allowed"));
}

// Looks at the direct parent and no higher: for "ann/enc/sub/f" it is sub that must carry the
// flag. This differs from metadata(), where a lock on any folder above will do. An item without a
// parent yields nullopt.
std::optional<qint64> lockingFolderId(ServerState &state, const QString &itemPath)
{
    const QString parent = Storage::parentPath(itemPath);
    const auto folder = parent.isEmpty() ? std::nullopt : state.storage.item(parent);
    if (!folder || !state.e2e.value(encryptedKind, QString::number(folder->id)))
        return std::nullopt;
    return folder->id;
}

} // namespace

// Can be called repeatedly: an authority already in the store is kept, so certificates it signed
// still match it. False means none could be made, and nothing is stored then.
bool ensureE2eAuthority(ServerState &state)
{
    std::lock_guard<std::recursive_mutex> guard(state.e2e.mutex);
    if (state.e2e.value(authorityKind, QStringLiteral("certificate")))
        return true;
    const KeyAndCertificate authority = Certificates::makeCa(QStringLiteral("Veldora test end-to-end CA"));
    if (!authority.isValid())
        return false;
    state.e2e.setValue(authorityKind, QStringLiteral("certificate"), authority.certificatePem);
    state.e2e.setValue(authorityKind, QStringLiteral("key"), authority.privateKeyPem);
    return true;
}

// nullopt means the endpoint is not of this API and the caller may go on looking. Once the prefix
// and version match, each path returns an answer, errors included.
std::optional<HttpResponse> handleE2eOcs(
    ServerState &state, const HttpRequest &request, const QString &user, int version, const QString &endpoint)
{
    if (!endpoint.startsWith(apiPrefix))
        return std::nullopt;
    const QString rest = endpoint.mid(apiPrefix.size());
    // For "apps/end_to_end_encryption/api/v2/lock/42" the segment is "v2" and the route "lock/42",
    // which is split further down into kind "lock" and id 42.
    const QString apiSegment = rest.section(QLatin1Char('/'), 0, 0);
    const QString route = rest.section(QLatin1Char('/'), 1);
    if (apiSegment != QLatin1String("v1") && apiSegment != QLatin1String("v2"))
        return std::nullopt;
    Api api { state, request, user, version, apiSegment == QLatin1String("v2") ? 2 : 1 };
    // Must come before the routes, since keys are stored under the user's name and the folder
    // check compares paths with it.
    if (user.isEmpty())
        return api.failure(401, QStringLiteral("Current user is not logged in"));
    if (route == QLatin1String("public-key") || route == QLatin1String("private-key")
        || route == QLatin1String("server-key"))
        return api.keys(route);

    const QString kind = route.section(QLatin1Char('/'), 0, 0);
    bool numeric = false;
    // The id is all that follows the first slash, so "lock", "lock/" and "lock/42/x" fail to
    // convert, leave folder empty and end in a 404.
    const qint64 id = route.section(QLatin1Char('/'), 1).toLongLong(&numeric);
    const auto folder = numeric ? state.storage.itemById(id) : std::nullopt;
    if (kind != QLatin1String("meta-data") && kind != QLatin1String("lock") && kind != QLatin1String("encrypted"))
        return api.failure(404, QStringLiteral("Invalid query, please check the syntax."));
    // The slash after the user keeps ann from reaching "anna/x". A folder of another user gets the
    // same answer as one that does not exist, so the reply does not reveal which ids are in use.
    if (!folder || !folder->isDir || !(folder->path == user || folder->path.startsWith(user + QLatin1Char('/'))))
        return api.failure(404, QStringLiteral("Could not find the folder"));
    if (kind == QLatin1String("meta-data"))
        return api.metadata(id);
    if (kind == QLatin1String("lock"))
        return api.lock(id);
    return api.encrypted(*folder);
}

bool isE2eEncrypted(ServerState &state, qint64 fileId)
{
    return state.e2e.value(encryptedKind, QString::number(fileId)).has_value();
}

// nullopt means the write may go ahead; a response is the refusal to send back. Paths outside
// encrypted folders are dropped in the first loop and need no token. The one e2e-token header is
// compared for all remaining paths, and the first mismatch ends the check.
std::optional<HttpResponse> refuseWithoutE2eToken(
    ServerState &state, const HttpRequest &request, const QStringList &itemPaths)
{
    // The folders are looked up before the state's lock is taken: a caller may hold the storage's, and the
    // two are always taken in that order.
    QList<QPair<QString, qint64>> folders;
    for (const QString &itemPath : itemPaths) {
        if (const auto folderId = lockingFolderId(state, itemPath))
            folders.append({ itemPath, *folderId });
    }
    std::lock_guard<std::recursive_mutex> guard(state.e2e.mutex);
    for (const auto &[itemPath, folderId] : std::as_const(folders)) {
        const QByteArray held = state.e2e.value(lockKind, QString::number(folderId)).value_or(QByteArray());
        // An encrypted folder that nobody has locked refuses writes as well; without the test for
        // emptiness, a request lacking the header would match it. The message leaves out the user:
        // "ann/enc/f" is named "enc/f".
        if (held.isEmpty() || request.header("e2e-token") != held)
            return errorResponse(state, 423, QStringLiteral("Locked"),
                QStringLiteral("%1 lies in an encrypted folder: lock it and send its e2e-token")
                    .arg(itemPath.section(QLatin1Char('/'), 1)));
    }
    return std::nullopt;
}

// Controls of TestServer (testserver.h).

bool setE2eEncrypted(ServerState &state, const QString &itemPath, bool encrypted)
{
    // The path is validated before the lookup; an invalid one is treated like a missing folder.
    const auto folder = Storage::isValidPath(itemPath) ? state.storage.item(itemPath) : std::nullopt;
    if (!folder || !folder->isDir)
        return false;
    // Unlike the API's PUT, this does not ask for an empty folder, so a test can flag one that
    // already has content.
    if (encrypted)
        state.e2e.setValue(encryptedKind, QString::number(folder->id), "1");
    else
        state.e2e.remove(encryptedKind, QString::number(folder->id));
    return true;
}

bool isE2eEncrypted(ServerState &state, const QString &itemPath)
{
    const auto folder = Storage::isValidPath(itemPath) ? state.storage.item(itemPath) : std::nullopt;
    return folder && isE2eEncrypted(state, folder->id);
}

namespace {

// Gives the key under which a folder's entries are stored, the id in decimal. An invalid path, a
// missing item and a file all yield nullopt. It reads the storage, so callers run it before taking
// the store's lock.
std::optional<QString> folderName(ServerState &state, const QString &itemPath)
{
    const auto folder = Storage::isValidPath(itemPath) ? state.storage.item(itemPath) : std::nullopt;
    if (!folder || !folder->isDir)
        return std::nullopt;
    return QString::number(folder->id);
}

} // namespace

E2eFolderState e2eFolderState(ServerState &state, const QString &itemPath)
{
    E2eFolderState folder;
    const auto name = folderName(state, itemPath);
    // A missing folder is not reported as an error: the caller gets a default-constructed state.
    if (!name)
        return folder;
    E2eStore &store = state.e2e;
    // One lock around all the reads, so the fields belong to the same moment and not to either
    // side of a concurrent change.
    std::lock_guard<std::recursive_mutex> guard(store.mutex);
    folder.encrypted = store.value(encryptedKind, *name).has_value();
    folder.metadata = store.value(metadataKind, *name);
    folder.signature = store.value(signatureKind, *name).value_or(QByteArray());
    folder.lockToken = store.value(lockKind, *name).value_or(QByteArray());
    folder.counter = store.value(counterKind, *name).value_or("0").toULongLong();
    return folder;
}

// Replaces the whole state rather than merging: a field left empty deletes its entry. False means
// there is no such folder and nothing was changed.
bool setE2eFolderState(ServerState &state, const QString &itemPath, const E2eFolderState &folder)
{
    const auto name = folderName(state, itemPath);
    if (!name)
        return false;
    E2eStore &store = state.e2e;
    std::lock_guard<std::recursive_mutex> guard(store.mutex);
    // Writes or removes one entry. The signature follows the presence of the metadata, so it may
    // be stored empty but not without metadata. A counter of 0 is removed, which reads back as 0.
    auto set = [&](const QString &kind, bool present, const QByteArray &value) {
        if (present)
            store.setValue(kind, *name, value);
        else
            store.remove(kind, *name);
    };
    set(encryptedKind, folder.encrypted, "1");
    set(metadataKind, folder.metadata.has_value(), folder.metadata.value_or(QByteArray()));
    set(signatureKind, folder.metadata.has_value(), folder.signature);
    set(lockKind, !folder.lockToken.isEmpty(), folder.lockToken);
    set(counterKind, folder.counter != 0, QByteArray::number(folder.counter));
    // Copies from an earlier lock belong to the state just replaced; if they stayed, an unlock
    // with abort would bring the old metadata back.
    store.remove(lockedMetadataKind, *name);
    store.remove(lockedSignatureKind, *name);
    return true;
}

// A key the user does not have comes back as an empty array, the same form setE2eKeysOf takes for
// removal, so a result can be passed back to restore it.
E2eKeys e2eKeysOf(ServerState &state, const QString &user)
{
    return { state.e2e.value(certificateKind, user).value_or(QByteArray()),
        state.e2e.value(privateKeyKind, user).value_or(QByteArray()) };
}

// Overwrites without the 409 of the API, and does not compare the certificate's name with the
// user.
void setE2eKeysOf(ServerState &state, const QString &user, const E2eKeys &keys)
{
    E2eStore &store = state.e2e;
    std::lock_guard<std::recursive_mutex> guard(store.mutex);
    if (keys.certificatePem.isEmpty())
        store.remove(certificateKind, user);
    else
        store.setValue(certificateKind, user, keys.certificatePem);
    if (keys.wrappedPrivateKey.isEmpty())
        store.remove(privateKeyKind, user);
    else
        store.setValue(privateKeyKind, user, keys.wrappedPrivateKey);
}

QByteArray e2eAuthorityPem(ServerState &state)
{
    return state.e2e.value(authorityKind, QStringLiteral("certificate")).value_or(QByteArray());
}

// Signs without storing: the user's entry changes when the result is passed to setE2eKeysOf. The
// end of validity can be chosen here, whereas the API signs with default options. The error text
// is dropped, so an empty result is the sign of failure.
QByteArray issueE2eCertificate(
    ServerState &state, const QString &user, const QByteArray &requestPem, long notAfterSeconds)
{
    E2eStore &store = state.e2e;
    const KeyAndCertificate authority {
        store.value(authorityKind, QStringLiteral("certificate")).value_or(QByteArray()),
        store.value(authorityKind, QStringLiteral("key")).value_or(QByteArray())
    };
    QString error;
    UserCertificateOptions options;
    options.notAfterSeconds = notAfterSeconds;
    return Certificates::signRequest(authority, requestPem, user, &error, options);
}

// GET reports the folder's state and POST changes it; both name the folder by its full storage
// path, user included. Other names and methods yield nullopt.
std::optional<HttpResponse> handleE2eControl(ServerState &state, const HttpRequest &request, const QString &what)
{
    if (what != QLatin1String("e2e-folder") || (request.method != "GET" && request.method != "POST"))
        return std::nullopt;
    const QJsonObject args = request.method == "POST" ? QJsonDocument::fromJson(request.body).object() : QJsonObject();
    const QString itemPath = request.method == "POST"
        ? args.value(QStringLiteral("path")).toString()
        : request.query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
    const auto name = folderName(state, itemPath);
    if (!name)
        return errorResponse(state, 404, QStringLiteral("NotFound"), QStringLiteral("No folder %1").arg(itemPath));
    E2eStore &store = state.e2e;
    std::lock_guard<std::recursive_mutex> guard(store.mutex);
    if (request.method == "POST") {
        // Fields that are absent stay as they are: {"path":"ann/enc","lockToken":""} removes the
        // lock and keeps the flag. No token is asked for.
        if (args.contains(QStringLiteral("encrypted"))) {
            if (args.value(QStringLiteral("encrypted")).toBool())
                store.setValue(encryptedKind, *name, "1");
            else
                store.remove(encryptedKind, *name);
        }
        if (args.contains(QStringLiteral("lockToken"))) {
            const QByteArray token = args.value(QStringLiteral("lockToken")).toString().toUtf8();
            if (token.isEmpty())
                store.remove(lockKind, *name);
            else
                store.setValue(lockKind, *name, token);
        }
        return noContentResponse();
    }
    // Missing metadata is reported as null, which a test can tell from an empty string. The
    // counter goes out as text, since a JSON number read as a double is exact only up to 2^53.
    const auto metadata = store.value(metadataKind, *name);
    return jsonResponse(200,
        QJsonObject { { QStringLiteral("encrypted"), store.value(encryptedKind, *name).has_value() },
            { QStringLiteral("metadata"), metadata ? QJsonValue(QString::fromUtf8(*metadata)) : QJsonValue() },
            { QStringLiteral("signature"),
                QString::fromUtf8(store.value(signatureKind, *name).value_or(QByteArray())) },
            { QStringLiteral("lockToken"), QString::fromUtf8(store.value(lockKind, *name).value_or(QByteArray())) },
            { QStringLiteral("counter"), QString::fromLatin1(store.value(counterKind, *name).value_or("0")) } });
}

} // namespace TWC
