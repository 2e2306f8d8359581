#pragma once

// A client of a line-protocol local socket served in the test's own thread: it waits through
// the event loop, never blocking the server. Header-only: the test links Qt Network.

#include <QByteArray>
#include <QByteArrayList>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QTest>

namespace TWC {

class SocketLineClient {
public:
    bool connectTo(const QString &path)
    {
        _socket.connectToServer(path);
        return _socket.waitForConnected(2000);
    }

    void send(const QByteArray &bytes)
    {
        _socket.write(bytes);
        _socket.flush();
    }

    // The next `count` lines without their line feeds; fewer when they do not come in time.
    QByteArrayList lines(int count, int timeoutMs = 5000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (_received.count('\n') < count && !deadline.hasExpired()) {
            QTest::qWait(5);
            _received += _socket.readAll();
        }
        QByteArrayList result;
        while (result.size() < count) {
            const qsizetype end = _received.indexOf('\n');
            if (end < 0)
                break;
            result.append(_received.left(end));
            _received.remove(0, end + 1);
        }
        return result;
    }

    // Lines up to and including the first one that starts with `last`.
    QByteArrayList linesUntil(const QByteArray &last, int timeoutMs = 5000)
    {
        QByteArrayList result;
        while (result.isEmpty() || !result.constLast().startsWith(last)) {
            const QByteArrayList next = lines(1, timeoutMs);
            if (next.isEmpty())
                break;
            result += next;
        }
        return result;
    }

    // Everything that arrives within `ms`, as bytes.
    QByteArray drain(int ms = 200)
    {
        QTest::qWait(ms);
        _received += _socket.readAll();
        return std::exchange(_received, {});
    }

    bool isConnected() const { return _socket.state() == QLocalSocket::ConnectedState; }
    QLocalSocket &socket() { return _socket; }

private:
    QLocalSocket _socket;
    QByteArray _received;
};

} // namespace TWC
