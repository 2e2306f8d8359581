#pragma once

// LOCK and UNLOCK with the user lock extension ("X-User-Lock: 1"), the lock
// properties of PROPFIND and the 423 of a write to a file someone else locked.

#include "serverstate.h"

namespace TWC {

HttpResponse handleLock(ServerState &state, const HttpRequest &request, const QString &user, const QString &displayName,
    const QString &itemPath);

/** The lock property names of the qm namespace. */
const QStringList &lockPropertyNames();
/** The inner XML of a lock property of item; an unlocked file has only "lock" (0). */
std::optional<QByteArray> lockPropertyValue(ServerState &state, const QString &name, const Item &item);
/** 423 when someone other than user (another user, an app) holds a lock on item. */
std::optional<HttpResponse> refuseLockedByOther(ServerState &state, const QString &user, const std::optional<Item> &item);

} // namespace TWC
