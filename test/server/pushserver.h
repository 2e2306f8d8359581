#pragma once

// The push end as the handlers and the test API see it, free of the HTTP library.
// The web-socket sessions themselves live in pushserver.cpp.

#include <QByteArray>
#include <QString>

namespace TWC {

class PushServer
{
public:
    virtual ~PushServer() = default;

    /** Sends the text to the logged-in sessions of user (of every user when empty); how many it went to. */
    virtual int notify(const QString &user, const QByteArray &message) = 0;
    /** Ends every push connection at once, without a close frame. */
    virtual void dropConnections() = 0;
    virtual int sessionCount() const = 0;

    /** The path of the web-socket end, below the server address. */
    static QString path() { return QStringLiteral("/push/ws"); }
};

} // namespace TWC
