#include "socketapi/socketlistener.h"

#include "socketapi/socketapi.h"

#include <QLocalSocket>

#include <algorithm>

namespace TWC {

SocketListener::FilterBits SocketListener::filterBits(QStringView directory)
{
    return directoryBits(directory).filter;
}

SocketListener::SocketListener(QIODevice *socket)
    : socket(socket)
{
}

void SocketListener::sendMessage(const QString &message, bool waitForWrite) const
{
    if (!socket) {
        qCWarning(lcSocketApi) << "Not sending message to dead socket:" << message;
        return;
    }
    qCDebug(lcSocketApi) << "Sending SocketAPI message -->" << message << "to" << socket.data();
    flushQueue();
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
    flushQueue();
    if (socket->write(line) != line.size())
        qCWarning(lcSocketApi) << "Could not send all data on socket for " << line;
}

void SocketListener::growQueue(qsizetype bytes)
{
    // Doubling from a small start: a client that never hears of a burst keeps little.
    qsizetype capacity = std::max<qsizetype>(_capacity, 4096);
    while (capacity < bytes)
        capacity *= 2;
    std::unique_ptr<char[]> grown(new char[size_t(capacity)]);
    std::copy_n(_queue.get(), _queued, grown.get());
    _queue = std::move(grown);
    _capacity = capacity;
}

bool SocketListener::queueStatusLine(QStringView word, QStringView path, QByteArrayView *queued)
{
    const bool wasEmpty = startQueuedLine();
    // "STATUS:" word ":" path "\n", encoded in place.
    char *const start = queueRoom(9 + 3 * (word.size() + path.size()));
    char *out = std::copy_n("STATUS:", 7, start);
    out = _encoder.appendToBuffer(out, word);
    *out++ = ':';
    out = _encoder.appendToBuffer(out, path);
    *out++ = '\n';
    _queued += out - start;
    *queued = QByteArrayView(start, out - start);
    return wasEmpty;
}

void SocketListener::flushQueue() const
{
    if (_queued == 0)
        return;
    if (socket && socket->write(_queue.get(), _queued) != _queued)
        qCWarning(lcSocketApi) << "Could not send all queued lines on socket" << socket.data();
    // The socket took a copy; the buffer stays for the next burst.
    _queued = 0;
}

void SocketListener::markDirectory(QStringView directory)
{
    const auto [low, high] = filterBits(directory);
    _directoryFilter.set(size_t(low));
    _directoryFilter.set(size_t(high));
}

bool SocketListener::hasMarkedDirectory(QStringView directory) const
{
    return hasMarkedBits(filterBits(directory));
}

} // namespace TWC
