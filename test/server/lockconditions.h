#pragma once

// The WebDAV "If" header with lock tokens on DELETE and MOVE: a file under a
// token lock changes only for a request that names it with its token, and an
// If header that holds for no named resource fails the request.

#include "serverstate.h"

namespace TWC {

/**
 * 412 when the request's If header names no resource whose lock has the given
 * token; 423 when one of `involved` (item paths) has a token lock of `user`
 * that the header does not name. Nothing when the request may go on.
 */
std::optional<HttpResponse> refuseByLockConditions(ServerState &state, const HttpRequest &request, const QString &user,
    const QStringList &involved);

} // namespace TWC
