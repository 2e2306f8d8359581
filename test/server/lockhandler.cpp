/*
 * Takes and releases locks on files and reports them, both as response bodies and as single
 * properties. handleLock() looks up the item, compares the lock in state.locks with the user and
 * then changes it, all under the storage mutex. Locks are kept by file id, not by path, and
 * folders have none. Type 1 is an app's lock, type 2 a token lock, and a request without a type
 * gets type 0. The element names in lockBody(), lockPropertyNames() and lockPropertyValue() have
 * to stay in step.
 */
#include "lockhandler.h"

#include "davnamespaces.h"

#include <QUuid>

namespace TWC {

namespace {

// Without a lock the body holds just a lock element of 0 and the etag, which is also the answer to
// a successful unlock.
QByteArray lockBody(const std::optional<ServerLock> &lock, const Item &item)
{
    QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:prop xmlns:d=\"DAV:\" xmlns:qm=\"" QM_DAV_NAMESPACE "\">";
    if (lock) {
        body += "<qm:lock>1</qm:lock><qm:lock-owner-type>" + QByteArray::number(lock->ownerType) + "</qm:lock-owner-type>"
            + "<qm:lock-owner>" + xmlEscape(lock->owner) + "</qm:lock-owner>"
            + "<qm:lock-owner-displayname>" + xmlEscape(lock->ownerDisplayName) + "</qm:lock-owner-displayname>"
            + "<qm:lock-owner-editor>" + xmlEscape(lock->editor) + "</qm:lock-owner-editor>"
            + "<qm:lock-time>" + QByteArray::number(lock->time) + "</qm:lock-time>"
            + "<qm:lock-timeout>" + QByteArray::number(lock->timeout) + "</qm:lock-timeout>"
            + "<qm:lock-token>" + xmlEscape(lock->token) + "</qm:lock-token>";
    } else {
        body += "<qm:lock>0</qm:lock>";
    }
    return body + "<d:getetag>&quot;" + item.etag + "&quot;</d:getetag></d:prop>\n";
}

// Failures too carry the lock as it stands, so that a client can show who holds it.
HttpResponse lockResponse(int status, const std::optional<ServerLock> &lock, const Item &item)
{
    return xmlResponse(status, lockBody(lock, item));
}

// A user lock or token lock of this user is the user's own; an app lock never is.
bool heldBy(const ServerLock &lock, const QString &user)
{
    // The type is tested as well as the owner, so an app lock whose owner text equals a user name
    // still counts as foreign.
    return lock.ownerType != 1 && lock.owner == user;
}

} // namespace

const QStringList &lockPropertyNames()
{
    static const QStringList names = {QStringLiteral("lock"), QStringLiteral("lock-owner-type"), QStringLiteral("lock-owner"),
        QStringLiteral("lock-owner-displayname"), QStringLiteral("lock-owner-editor"), QStringLiteral("lock-time"),
        QStringLiteral("lock-timeout"), QStringLiteral("lock-token")};
    return names;
}

// "lock" is answered before the test for a missing lock, so folders and unlocked files give 0
// there and nothing for the other names. An unknown name gives nothing either.
std::optional<QByteArray> lockPropertyValue(ServerState &state, const QString &name, const Item &item)
{
    const auto lock = item.isDir ? std::nullopt : state.locks.lock(item.id);
    if (name == QLatin1String("lock"))
        return QByteArray(lock ? "1" : "0");
    if (!lock)
        return std::nullopt;
    if (name == QLatin1String("lock-owner-type"))
        return QByteArray::number(lock->ownerType);
    if (name == QLatin1String("lock-owner"))
        return xmlEscape(lock->owner);
    if (name == QLatin1String("lock-owner-displayname"))
        return xmlEscape(lock->ownerDisplayName);
    if (name == QLatin1String("lock-owner-editor"))
        return xmlEscape(lock->editor);
    if (name == QLatin1String("lock-time"))
        return QByteArray::number(lock->time);
    if (name == QLatin1String("lock-timeout"))
        return QByteArray::number(lock->timeout);
    if (name == QLatin1String("lock-token"))
        return xmlEscape(lock->token);
    return std::nullopt;
}

// An item that does not exist yet passes, so new files can be created. The user's own token lock
// passes too; whether its token was sent is checked by refuseByLockConditions().
std::optional<HttpResponse> refuseLockedByOther(ServerState &state, const QString &user, const std::optional<Item> &item)
{
    if (!item || item->isDir)
        return std::nullopt;
    const auto lock = state.locks.lock(item->id);
    if (!lock || heldBy(*lock, user))
        return std::nullopt;
    return lockResponse(423, lock, *item);
}

// Any method other than LOCK is treated as an unlock, so callers must pass only the two.
HttpResponse handleLock(ServerState &state, const HttpRequest &request, const QString &user, const QString &displayName,
    const QString &itemPath)
{
    const bool locking = request.method == "LOCK";
    if (request.header("X-User-Lock").trimmed() != "1")
        return errorResponse(state, 501, QStringLiteral("NotImplemented"), QStringLiteral("Only user locks (X-User-Lock: 1) are supported"));
    // Check and change in one step, as the writes that look at the lock do.
    std::lock_guard<std::recursive_mutex> guard(state.storage.mutex);
    const auto item = state.storage.item(itemPath);
    if (!item)
        return errorResponse(state, 404, QStringLiteral("NotFound"),
            QStringLiteral("File with name %1 could not be located").arg(itemPath.section(QLatin1Char('/'), 1)));
    if (item->isDir)
        return errorResponse(state, 405, QStringLiteral("MethodNotAllowed"), QStringLiteral("Folders cannot be locked"));

    // An expired lock comes back as none: another user may then lock the file, and an unlock gets
    // 412.
    const auto current = state.locks.lock(item->id);
    if (!locking) {
        if (!current)
            return lockResponse(412, current, *item); // nothing to unlock
        if (!heldBy(*current, user))
            return lockResponse(423, current, *item);
        state.locks.clearLock(item->id);
        return lockResponse(200, std::nullopt, *item);
    }

    const QByteArray ifMatch = request.header("If-Match");
    if (!ifMatch.isEmpty() && !etagMatches(ifMatch, *item))
        return lockResponse(412, current, *item);
    // toInt() returns 0 for text such as "abc", which would pass as type 0; only the flag tells
    // them apart. It starts as true because a missing header skips the conversion. "1" is refused,
    // so app locks cannot be taken this way.
    bool typeOk = true;
    const QByteArray typeHeader = request.header("X-User-Lock-Type").trimmed();
    const int type = typeHeader.isEmpty() ? 0 : typeHeader.toInt(&typeOk);
    if (!typeOk || (type != 0 && type != 2))
        return errorResponse(state, 400, QStringLiteral("BadRequest"), QStringLiteral("Invalid X-User-Lock-Type"));
    // Even the owner cannot change the type in place: a type 0 lock must be released before a type
    // 2 lock is taken.
    if (current && (!heldBy(*current, user) || current->ownerType != type))
        return lockResponse(423, current, *item);

    // The time is left alone here, since setLock() stamps a lock whose time is 0 with the current
    // second.
    ServerLock lock;
    lock.ownerType = type;
    lock.owner = user;
    lock.ownerDisplayName = displayName;
    lock.timeout = state.locks.defaultTimeout();
    // Taking the own lock again renews it and keeps its token.
    lock.token = current ? current->token : QStringLiteral("opaquelocktoken:") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    state.locks.setLock(item->id, lock);
    // Read back from the store because setLock() works on its own copy; the local lock lacks the
    // time stamped there.
    return lockResponse(200, state.locks.lock(item->id), *item);
}

} // namespace TWC
