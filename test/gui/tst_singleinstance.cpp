// The single-instance channel: the lock file, the name of a peer and the
// framing its receiver takes or refuses, with real files and local sockets.

#include "platform/localipc.h"
#include "qtlocalpeer.h"
#include "qtlockedfile.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <unistd.h>

using namespace SharedTools;
using namespace TWC::Platform;

namespace {

QByteArray frame(const QByteArray &text)
{
    // The wire format is a length of four bytes, big-endian, followed by that many bytes of text:
    // "abc" becomes 00 00 00 03 61 62 63.
    QByteArray bytes(4, '\0');
    qToBigEndian<quint32>(quint32(text.size()), bytes.data());
    return bytes + text;
}

QByteArray announcement(quint32 length)
{
    // The length without its text, so that a test can promise bytes and hold them back.
    QByteArray bytes(4, '\0');
    qToBigEndian<quint32>(length, bytes.data());
    return bytes;
}

// Sends like a later instance does, from a thread of its own, so that the
// receiver in this thread keeps running.
bool deliverFromThread(const QString &id, const QString &message, int timeout = 3000)
{
    bool delivered = false;
    // Capturing by reference is sound because this function does not return before the thread has
    // ended. The sender is built inside the thread, so its socket belongs there.
    QThread *thread = QThread::create([&] {
        QtLocalPeer sender(nullptr, id);
        delivered = sender.deliverMessage(message, timeout);
    });
    thread->start();
    // Waits in slices of 10 ms and handles events in between. A plain wait() would block the
    // receiver in this thread, and the sender would run into its time-out.
    while (!thread->wait(10))
        QCoreApplication::processEvents();
    delete thread;
    return delivered;
}

} // namespace

// Every test that makes a peer uses an id of its own and so a socket name of its own. The rows of
// testBrokenFrames() share one id, each after the receiver of the row before is gone.
class TestSingleInstance : public QObject {
    Q_OBJECT

    QTemporaryDir _runtime;

private slots:
    void init()
    {
        QVERIFY(_runtime.isValid());
        LocalIpc::setRuntimeFolderForTest(_runtime.path());
    }

    void cleanup()
    {
        // Both overrides hold for the whole process, so they are taken back here, where a test
        // that failed midway passes too.
        LocalIpc::setRuntimeFolderForTest(std::nullopt);
        LocalIpc::setPeerUidForTest(std::nullopt);
    }

    void testLockModes()
    {
        const QString path = _runtime.filePath(QStringLiteral("modes-lockfile"));
        QtLockedFile first(path);
        // Two objects in one process have to exclude each other as two processes would, so the
        // lock must belong to the open file and not to the process.
        QtLockedFile second(path);
        QVERIFY(first.open(QIODevice::ReadWrite));
        QVERIFY(second.open(QIODevice::ReadWrite));

        QVERIFY(first.lock(QtLockedFile::ReadLock, false));
        QVERIFY(second.lock(QtLockedFile::ReadLock, false));
        QVERIFY(second.unlock());
        // The first still holds its read lock, and a write lock tolerates no other holder.
        QVERIFY(!second.lock(QtLockedFile::WriteLock, false));

        // Raises the read lock to a write lock without unlocking first; that works because the
        // second has let go.
        QVERIFY(first.lock(QtLockedFile::WriteLock, false));
        QCOMPARE(first.lockMode(), QtLockedFile::WriteLock);
        QVERIFY(!second.lock(QtLockedFile::ReadLock, false));
        // A refused attempt must not leave the object believing that it holds a lock.
        QVERIFY(!second.isLocked());

        QVERIFY(first.unlock());
        // Giving up the write lock also deletes the file, the situation
        // testLockAfterHolderRemovedTheFile() starts from.
        QVERIFY(!QFile::exists(path));
        QVERIFY(!first.isLocked());
    }

    // A waiter that was given the lock of a file its holder removed must not
    // hold it beside a newcomer that locked the file now under that name.
    void testLockAfterHolderRemovedTheFile()
    {
        const QString path = _runtime.filePath(QStringLiteral("list-lockfile"));
        QtLockedFile holder(path);
        QtLockedFile waiter(path);
        QVERIFY(holder.open(QIODevice::ReadWrite));
        QVERIFY(waiter.open(QIODevice::ReadWrite)); // the same file as the holder's
        QVERIFY(holder.lock(QtLockedFile::WriteLock, false));
        QVERIFY(holder.unlock()); // removes it

        QVERIFY(waiter.lock(QtLockedFile::WriteLock, false));
        // The waiter's open handle belongs to a deleted file, and a lock on that would exclude
        // nobody. That the name exists again shows that lock() went on to a file under it.
        QVERIFY(QFile::exists(path));
        QtLockedFile newcomer(path);
        QVERIFY(newcomer.open(QIODevice::ReadWrite));
        // The refusal proves that waiter and newcomer met on the same file.
        QVERIFY(!newcomer.lock(QtLockedFile::WriteLock, false));
    }

    void testLockNeedsAnOpenFile()
    {
        QtLockedFile file(_runtime.filePath(QStringLiteral("closed")));
        // Also an expectation: the test fails if this warning does not come.
        QTest::ignoreMessage(QtWarningMsg, "QtLockedFile::lock(): file is not opened");
        QVERIFY(!file.lock(QtLockedFile::WriteLock, false));
    }

    void testSocketName()
    {
        // CRC-16/X.25 of "123456789" is 0x906e.
        const QString suffix = QLatin1Char('-') + QString::number(::geteuid(), 16);
        // The parts are a fixed prefix, the checksum of the id in hex and the effective user id in
        // hex. For user 1000 the name is qtsingleapplication-906e-3e8. Instances find each other
        // by computing the same name, so a change here parts them.
        QCOMPARE(QtLocalPeer::socketNameForId(QStringLiteral("123456789")),
            QStringLiteral("qtsingleapplication-906e") + suffix);
        QtLocalPeer peer(nullptr, QStringLiteral("123456789"));
        QCOMPARE(peer.socketPath(), _runtime.path() + QStringLiteral("/qtsingleapplication-906e") + suffix);
    }

    void testPeerClaimsItsName()
    {
        const QString id = QStringLiteral("Veldora-claim");
        auto owner = std::make_unique<QtLocalPeer>(nullptr, id);
        // isClient() is what claims the name: false means that this peer now owns it and listens.
        // Tests call it before they send, or there would be no receiver.
        QVERIFY(!owner->isClient());
        QVERIFY(!owner->isClient()); // still ours
        {
            QtLocalPeer other(nullptr, id);
            QVERIFY(other.isClient());
        }
        // Destroying the owner frees the name, so the next peer becomes owner rather than client.
        owner.reset();
        QtLocalPeer next(nullptr, id);
        QVERIFY(!next.isClient());
    }

    void testDeliverMessage()
    {
        const QString id = QStringLiteral("Veldora-deliver");
        QtLocalPeer receiver(nullptr, id);
        QVERIFY(!receiver.isClient());
        QSignalSpy received(&receiver, &QtLocalPeer::messageReceived);

        // The empty text is a frame of length 0 and still a message. The last one has 13
        // characters but 17 bytes in UTF-8, so a length counted in characters would cut it.
        for (const QString &text : { QStringLiteral("MSG_PARSEOPTIONS:/usr/bin/veldora|--logwindow"), QString(),
                 QStringLiteral("Grüße|ünïcode") }) {
            QVERIFY(deliverFromThread(id, text));
            QTRY_COMPARE(received.size(), 1);
            // takeFirst() empties the spy, so the next round again waits for a count of 1.
            QCOMPARE(received.takeFirst().at(0).toString(), text);
        }
    }

    void testDeliveryToNoOne()
    {
        QtLocalPeer sender(nullptr, QStringLiteral("Veldora-nobody"));
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!sender.deliverMessage(QStringLiteral("hello"), 5000));
        // With nobody listening the sender gives up early and does not use up its 5000 ms.
        QVERIFY(timer.elapsed() < 1000);
    }

    void testBrokenFrames_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("closeAfter");

        // Four bytes that announce 4294967295 more; the receiver has to refuse on the number,
        // before reserving memory for it.
        QTest::newRow("length that cannot be allocated") << announcement(0xFFFFFFFFu) << false;
        // One byte over the limit and sent in full, so the size alone is the reason to refuse it.
        // testFrameAtTheLimit() covers the last size that passes.
        QTest::newRow("complete frame above the limit")
            << frame(QByteArray(QtLocalPeer::maxMessageSize + 1, 'x')) << false;
        // 10 of 100 bytes come and the connection stays open, so the receiver's time limit has to
        // end it.
        QTest::newRow("fewer bytes than announced, then silence") << announcement(100) + QByteArray(10, 'x') << false;
        QTest::newRow("fewer bytes than announced, then closed") << announcement(100) + QByteArray(10, 'x') << true;
        QTest::newRow("half a length, then closed") << QByteArray(2, '\0') << true;
    }

    // Dropped without "ack", and the receiver keeps taking messages, even while
    // a broken one is still waiting for its bytes.
    void testBrokenFrames()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, closeAfter);

        const QString id = QStringLiteral("Veldora-broken");
        QtLocalPeer receiver(nullptr, id);
        // Longer than the 1000 ms allowed below, so the good message has to get through while the
        // silent client still holds its connection, and short enough for the 3000 ms wait at the
        // end.
        receiver.setReceiveTimeout(1500);
        QVERIFY(!receiver.isClient());
        QSignalSpy received(&receiver, &QtLocalPeer::messageReceived);

        QLocalSocket client;
        client.connectToServer(receiver.socketPath());
        QVERIFY(client.waitForConnected(1000));
        client.write(bytes);
        QVERIFY(client.waitForBytesWritten(1000));
        if (closeAfter)
            client.disconnectFromServer();

        QElapsedTimer answered;
        answered.start();
        QVERIFY(deliverFromThread(id, QStringLiteral("still there")));
        QVERIFY2(answered.elapsed() < 1000, "the receiver waited on the broken message");
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("still there"));

        // A client that closed by itself is unconnected anyway, so its state would prove nothing.
        if (!closeAfter) {
            QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState, 3000);
            // Nothing may have been sent back: an "ack" would tell the sender that its message was
            // taken.
            QCOMPARE(client.readAll(), QByteArray());
        }
        QCOMPARE(received.size(), 1);
    }

    void testFrameAtTheLimit()
    {
        const QString id = QStringLiteral("Veldora-limit");
        QtLocalPeer receiver(nullptr, id);
        QVERIFY(!receiver.isClient());
        QSignalSpy received(&receiver, &QtLocalPeer::messageReceived);
        // Plain ASCII, so that the number of characters is also the number of bytes in the frame.
        const QString longest(int(QtLocalPeer::maxMessageSize), QLatin1Char('a'));
        QVERIFY(deliverFromThread(id, longest));
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toString(), longest);
    }

    void testPeerOfAnotherUserIsRefused()
    {
        const QString id = QStringLiteral("Veldora-user");
        QtLocalPeer receiver(nullptr, id);
        QVERIFY(!receiver.isClient());
        QSignalSpy received(&receiver, &QtLocalPeer::messageReceived);

        // Acts on both ends, as sender and receiver run in this process: each now takes the other
        // for a foreign user.
        LocalIpc::setPeerUidForTest(::geteuid() + 1);
        QLocalSocket client;
        client.connectToServer(receiver.socketPath());
        QVERIFY(client.waitForConnected(1000));
        // A complete and valid frame, so the user id is the one reason left to drop it.
        client.write(frame("MSG_PARSEOPTIONS:x|--quit"));
        QTRY_COMPARE(client.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(client.bytesAvailable(), 0);
        // A sender does not talk to a server of another user either.
        QVERIFY(!deliverFromThread(id, QStringLiteral("secret")));
        QCOMPARE(received.size(), 0);

        LocalIpc::setPeerUidForTest(std::nullopt);
        // The same receiver takes messages again, so the refusals left it working.
        QVERIFY(deliverFromThread(id, QStringLiteral("same user")));
        QTRY_COMPARE(received.size(), 1);
    }

    void testConnectionsAtOnceAreBounded()
    {
        const QString id = QStringLiteral("Veldora-many");
        QtLocalPeer receiver(nullptr, id);
        QVERIFY(!receiver.isClient());
        std::vector<std::unique_ptr<QLocalSocket>> idle;
        for (int i = 0; i < QtLocalPeer::maxIncomingConnections; ++i) {
            idle.push_back(std::make_unique<QLocalSocket>());
            idle.back()->connectToServer(receiver.socketPath());
            QVERIFY(idle.back()->waitForConnected(1000));
            // Announces 8 bytes and sends none of them, which keeps the slot occupied.
            idle.back()->write(announcement(8));
        }
        // Lets the receiver take in the waiting connections, so that its slots are full before the
        // extra one comes.
        QTest::qWait(100);
        QLocalSocket extra;
        extra.connectToServer(receiver.socketPath());
        // Connecting succeeds even now, because the kernel accepts first; the limit shows in the
        // disconnect that follows.
        QVERIFY(extra.waitForConnected(1000));
        QTRY_COMPARE(extra.state(), QLocalSocket::UnconnectedState);

        // Once the idle ones are gone, messages are taken again.
        idle.clear();
        QSignalSpy received(&receiver, &QtLocalPeer::messageReceived);
        // The accepted sockets are children of the receiver. Waiting until none is left makes sure
        // that the slots are free before the next message is sent.
        QTRY_COMPARE(receiver.findChildren<QLocalSocket *>().size(), 0);
        QVERIFY(deliverFromThread(id, QStringLiteral("after")));
        QTRY_COMPARE(received.size(), 1);
    }

    // Senders that trickle their frame a byte at a time take every slot: each is
    // dropped once its time is up, however often it sends, and a sender that
    // was turned away meanwhile tries again and gets through.
    void testTricklingSendersAreDroppedAndLaterOnesRetry()
    {
        const QString id = QStringLiteral("Veldora-trickle");
        QtLocalPeer receiver(nullptr, id);
        receiver.setReceiveTimeout(1000);
        QVERIFY(!receiver.isClient());
        QSignalSpy received(&receiver, &QtLocalPeer::messageReceived);
        std::vector<std::unique_ptr<QLocalSocket>> trickling;
        // Four more than there are slots, so these are surely taken and some senders are turned
        // away from the start.
        for (int i = 0; i < QtLocalPeer::maxIncomingConnections + 4; ++i) {
            trickling.push_back(std::make_unique<QLocalSocket>());
            trickling.back()->connectToServer(receiver.socketPath());
            QVERIFY(trickling.back()->waitForConnected(1000));
            trickling.back()->write(announcement(100));
        }
        QTimer trickle;
        connect(&trickle, &QTimer::timeout, this, [&trickling] {
            for (const auto &socket : trickling) {
                // Skips those already dropped, as the timer goes on after the first of them are
                // closed.
                if (socket->state() == QLocalSocket::ConnectedState)
                    socket->write("x");
            }
        });
        // One byte every 100 ms makes about 10 of the announced 100 within the 1000 ms limit. A
        // limit that began anew with each byte would keep the slots taken for some 10 s.
        trickle.start(100);
        QTest::qWait(200);

        QElapsedTimer timer;
        timer.start();
        // The slots are full at first, so this succeeds only by trying again after the tricklers'
        // second is over; 5000 ms leaves room for that.
        QVERIFY(deliverFromThread(id, QStringLiteral("later"), 5000));
        QVERIFY(timer.elapsed() < 4000);
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("later"));
        for (const auto &socket : trickling) {
            QTRY_COMPARE_WITH_TIMEOUT(socket->state(), QLocalSocket::UnconnectedState, 3000);
            QCOMPARE(socket->readAll(), QByteArray());
        }
    }

    // A receiver that takes the connection and never answers: the sender gives up
    // at its time-out, having sent its message once.
    void testSilentReceiverEndsTheWait()
    {
        const QString id = QStringLiteral("Veldora-silent");
        QtLocalPeer owner(nullptr, id);
        QVERIFY(!owner.isClient());
        // The owner's own server is replaced by one that takes connections and reads nothing.
        const QString path = owner.socketPath();
        QLocalServer silent;
        // Removes the socket file from under the owner, which goes on listening where no new
        // sender can reach it. Without this step listen() would find the name in use.
        QVERIFY(QLocalServer::removeServer(path));
        QVERIFY(silent.listen(path));
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!deliverFromThread(id, QStringLiteral("nobody reads this"), 1500));
        // The lower bound shows that the sender waited for its answer, with 100 ms of slack for
        // the timers; the upper one that it did not start another full wait.
        QVERIFY(timer.elapsed() >= 1400 && timer.elapsed() < 4000);
        QCOMPARE(silent.hasPendingConnections() ? 1 : 0, 1);
        QLocalSocket *only = silent.nextPendingConnection();
        // A second pending connection would mean that the message was sent again after it had gone
        // out once.
        QVERIFY(!silent.hasPendingConnections());
        delete only;
    }
};

// Needs an event loop for sockets and timers but no windows, so it runs without a display.
QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
