#pragma once

#include "creds/httpcredentials.h"
#include "testserver.h"

namespace TWC {

/** HTTP credentials that never prompt; a test that wants a login gives it in the constructor. */
class SilentHttpCredentials : public HttpCredentials
{
public:
    using HttpCredentials::HttpCredentials;
    void askFromUser() override { }
};

inline ScriptedReply scripted(const QByteArray &method, const QString &path, int status, const QByteArray &body = {},
    const HeaderList &headers = {})
{
    ScriptedReply reply;
    reply.method = method;
    reply.path = path;
    reply.status = status;
    reply.body = body;
    reply.headers = headers;
    return reply;
}

/** The request the server saw last, or an empty one. */
inline LoggedRequest lastRequest(const TestServer &server)
{
    const QList<LoggedRequest> log = server.requests();
    return log.isEmpty() ? LoggedRequest() : log.last();
}

} // namespace TWC
