#include "socketapi/socketlistener.h"

#include "socketapi/socketapi.h"

#include <QHash>
#include <QLocalSocket>

namespace TWC {

namespace {
constexpr int filterSize = 1024;
} // namespace

SocketListener::FilterBits SocketListener::filterBits(const QString &directory)
{
    const auto hash = static_cast<quint32>(qHash(directory, 0));
    return { int(hash & (filterSize - 1)), int((hash >> 16) & (filterSize - 1)) };
}

SocketListener::SocketListener(QIODevice *socket)
    : socket(socket)
    , _directoryFilter(filterSize)
{
}

void SocketListener::sendMessage(const QString &message, bool waitForWrite) const
{
    if (!socket) {
        qCWarning(lcSocketApi) << "Not sending message to dead socket:" << message;
        return;
    }
    qCDebug(lcSocketApi) << "Sending SocketAPI message -->" << message << "to" << socket.data();
    QString line = message;
    if (!line.endsWith(QLatin1Char('\n')))
        line.append(QLatin1Char('\n'));
    const QByteArray bytes = line.toUtf8();
    const qint64 written = socket->write(bytes);
    // Waiting for the client to drain its end would freeze the tray while it
    // is slow; a flush hands over what the kernel takes now, the rest follows
    // from the event loop.
    if (waitForWrite) {
        if (auto *local = qobject_cast<QLocalSocket *>(socket.data()))
            local->flush();
    }
    if (written != bytes.size())
        qCWarning(lcSocketApi) << "Could not send all data on socket for " << line;
}

void SocketListener::sendLine(const QByteArray &line) const
{
    if (!socket) {
        qCWarning(lcSocketApi) << "Not sending message to dead socket:" << line;
        return;
    }
    qCDebug(lcSocketApi) << "Sending SocketAPI message -->" << line << "to" << socket.data();
    if (socket->write(line) != line.size())
        qCWarning(lcSocketApi) << "Could not send all data on socket for " << line;
}

void SocketListener::markDirectory(const QString &directory)
{
    const auto [low, high] = filterBits(directory);
    _directoryFilter.setBit(low);
    _directoryFilter.setBit(high);
}

bool SocketListener::hasMarkedDirectory(const QString &directory) const
{
    return hasMarkedBits(filterBits(directory));
}

} // namespace TWC
