// The file manager integration's socket: framing and dispatch, folder announcements, the peer
// check, status requests and pushes, and the context menu, over real sockets against folders
// synced from the test server.

#include "configfile.h"
#include "connectionclock.h"
#include "folderfixture.h"
#include "platform/localipc.h"
#include "serverhelpers.h"
#include "socketapi/socketapi.h"
#include "socketlineclient.h"
#include "syncjournalfilerecord.h"
#include "testfiles.h"
#include "theme.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace TWC;

namespace {

const QByteArray versionLine = "VERSION:" + Theme::instance()->version().toUtf8() + ":1.1";

// The socket in a runtime folder of the test's own, and folders on an account of the test server.
struct SocketEnv {
    QTemporaryDir runtime;
    FolderFixture fx;

    bool start()
    {
        if (!runtime.isValid() || !QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return false;
        Platform::LocalIpc::setRuntimeFolderForTest(runtime.path());
        return fx.start() && fx.folderMan->socketApi()->isListening();
    }

    ~SocketEnv() { Platform::LocalIpc::setRuntimeFolderForTest(std::nullopt); }

    // A folder of the registry at <local>/<name>, synced with the server folder /<name>.
    Folder *addFolder(const QString &alias, const QString &name)
    {
        QDir(fx.localDir.path()).mkpath(name);
        FolderDefinition def = fx.definition(alias);
        def.localPath = FolderDefinition::prepareLocalPath(fx.local(name));
        def.targetPath = QLatin1Char('/') + name;
        def.journalPath = QStringLiteral(".sync_%1.db").arg(alias);
        QDir(fx.server.server.localPath(fx.server.user)).mkpath(name);
        return fx.add(def);
    }

    SocketApi *api() const { return fx.folderMan->socketApi(); }
};

// A local file written a while ago, so that a sync does not take it for one still being written.
bool writeSettled(const QString &path, const QByteArray &content)
{
    if (!TestFiles::writeFile(path, content))
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadWrite)
        && file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime);
}

QString rootOf(const Folder *folder)
{
    return Utility::noTrailingSlashPath(folder->path());
}

class ClockAt : public ConnectionClock {
public:
    explicit ClockAt(const QDateTime &now)
        : now(now)
    {
    }
    qint64 elapsedMsecs() const override { return 0; }
    QDateTime currentDateTimeUtc() const override { return now; }
    QDateTime now;
};

} // namespace

class TestSocketApi : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _confDir;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_confDir.isValid());
        ConfigFile::setConfDir(_confDir.path());
    }

    void testSocketInPrivateFolder()
    {
        SocketEnv env;
        QVERIFY(env.start());
        const QString path = SocketApi::socketPath();
        QCOMPARE(path, env.runtime.path() + QStringLiteral("/veldora-") + QString::number(::geteuid(), 16));
        QFileInfo info(path);
        QVERIFY(info.exists());
        QCOMPARE(info.permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
            QFile::Permissions());
    }

    // A socket file left by a crashed run is no obstacle.
    void testStaleSocketReplaced()
    {
        QTemporaryDir runtime;
        QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        Platform::LocalIpc::setRuntimeFolderForTest(runtime.path());
        auto reset = qScopeGuard([] { Platform::LocalIpc::setRuntimeFolderForTest(std::nullopt); });
        QVERIFY(TestFiles::writeFile(SocketApi::socketPath(), "left behind"));
        SocketApi api;
        QVERIFY(api.isListening());
        SocketLineClient client;
        QVERIFY(client.connectTo(SocketApi::socketPath()));
        client.send("VERSION\n");
        QCOMPARE(client.lines(1), QByteArrayList { versionLine });
    }

    void testFraming_data()
    {
        QTest::addColumn<QByteArrayList>("writes");
        // The answer to each write, as bytes; nothing else may follow it.
        QTest::addColumn<QByteArrayList>("answers");

        QJsonParseError truncated {};
        QJsonDocument::fromJson(R"({"id":"1","arguments":)", &truncated);
        const QByteArray parseError = truncated.errorString().toUtf8();

        QTest::newRow("two lines in one write") << QByteArrayList { "VERSION\nVERSION\n" }
                                                << QByteArrayList { versionLine + '\n' + versionLine + '\n' };
        QTest::newRow("one line over two writes")
            << QByteArrayList { "VERS", "ION\n" } << QByteArrayList { "", versionLine + '\n' };
        QTest::newRow("CRLF") << QByteArrayList { "VERSION\r\n" } << QByteArrayList { versionLine + '\n' };
        QTest::newRow("lower case, no colon") << QByteArrayList { "version\n" } << QByteArrayList { versionLine + '\n' };
        QTest::newRow("empty line") << QByteArrayList { "\n" }
                                    << QByteArrayList { "ERROR:Function command_(QString,SocketListener*) not found\n" };
        QTest::newRow("blanks only") << QByteArrayList { "   \t\n" }
                                     << QByteArrayList { "ERROR:Function command_(QString,SocketListener*) not found\n" };
        QTest::newRow("unknown plain command")
            << QByteArrayList { "NOPE:x\nVERSION\n" }
            << QByteArrayList { "ERROR:Function command_NOPE(QString,SocketListener*) not found\n" + versionLine + '\n' };
        QTest::newRow("ASYNC_ without method")
            << QByteArrayList { "ASYNC_FOO:1|{}\n" }
            << QByteArrayList { "ERROR:Function command_ASYNC_FOO(QSharedPointer<SocketApiJob>) not found\n"
                                "REJECT|1|command not found\n" };
        QTest::newRow("ASYNC_ count error leaves VERSION buffered")
            << QByteArrayList { "ASYNC_FOO:1|{}|x\nVERSION\n", "VERSION\n" }
            << QByteArrayList { "ERROR:Function command_ASYNC_FOO(QSharedPointer<SocketApiJob>) not found\n"
                                "ERROR:argument count is wrong\n",
                   versionLine + '\n' + versionLine + '\n' };
        QTest::newRow("V2 unknown command")
            << QByteArrayList { "V2/NOPE:{\"id\":\"3\"}\n" }
            << QByteArrayList { "ERROR:Function command_V2_NOPE(QSharedPointer<SocketApiJobV2>) not found\n"
                                "V2/NOPE_RESULT:{\"arguments\":{\"error\":\"command not found\"},\"id\":\"3\"}\n" };
        QTest::newRow("V2 truncated JSON")
            << QByteArrayList { "v2/nope:{\"id\":\"1\",\"arguments\":\nVERSION\n", "VERSION\n" }
            << QByteArrayList { "ERROR:Function command_V2_NOPE(QSharedPointer<SocketApiJobV2>) not found\n"
                                "ERROR:" + parseError + '\n',
                   versionLine + '\n' + versionLine + '\n' };
        QTest::newRow("outside every folder")
            << QByteArrayList { "RETRIEVE_FILE_STATUS:/nowhere/a.txt\n" }
            << QByteArrayList { "STATUS:NOP:/nowhere/a.txt\n" };
    }

    void testFraming()
    {
        QFETCH(QByteArrayList, writes);
        QFETCH(QByteArrayList, answers);
        SocketEnv env;
        QVERIFY(env.start());
        SocketLineClient client;
        QVERIFY(client.connectTo(SocketApi::socketPath()));
        for (int i = 0; i < writes.size(); ++i) {
            client.send(writes.at(i));
            const QByteArrayList lines = client.lines(int(answers.at(i).count('\n')));
            QCOMPARE(lines.join('\n') + (lines.isEmpty() ? "" : "\n"), answers.at(i));
            QCOMPARE(client.drain(100), QByteArray());
        }
    }

    // Paths arrive in whatever normal form the file manager has; the folder is found in NFC.
    void testDecomposedPathFindsFolder()
    {
        SocketEnv env;
        QVERIFY(env.start());
        Folder *folder = env.addFolder(QStringLiteral("a"), QStringLiteral("Caf\u00e9"));
        QVERIFY(folder);
        QVERIFY(writeSettled(env.fx.local(QStringLiteral("Caf\u00e9/a.txt")), "a"));
        QVERIFY(env.fx.sync());
        SocketLineClient client;
        QVERIFY(client.connectTo(SocketApi::socketPath()));
        QCOMPARE(client.lines(1), QByteArrayList { "REGISTER_PATH:" + rootOf(folder).toUtf8() });
        const QString decomposed = QString(rootOf(folder) + QStringLiteral("/a.txt")).normalized(QString::NormalizationForm_D);
        QVERIFY(decomposed != rootOf(folder) + QStringLiteral("/a.txt"));
        client.send("RETRIEVE_FILE_STATUS:" + decomposed.toUtf8() + '\n');
        QCOMPARE(client.lines(1), QByteArrayList { "STATUS:OK:" + (rootOf(folder) + QStringLiteral("/a.txt")).toUtf8() });
    }

    void testNewClientLearnsFoldersInAliasOrderFirst()
    {
        SocketEnv env;
        QVERIFY(env.start());
        Folder *b = env.addFolder(QStringLiteral("b"), QStringLiteral("B"));
        Folder *a = env.addFolder(QStringLiteral("a"), QStringLiteral("A"));
        QVERIFY(a && b);
        SocketLineClient client;
        QVERIFY(client.connectTo(SocketApi::socketPath()));
        client.send("VERSION\n");
        QCOMPARE(client.lines(3),
            (QByteArrayList { "REGISTER_PATH:" + rootOf(a).toUtf8(), "REGISTER_PATH:" + rootOf(b).toUtf8(), versionLine }));
    }

    void testRegisterAndUnregister()
    {
        SocketEnv env;
        QVERIFY(env.start());
        Folder *a = env.addFolder(QStringLiteral("a"), QStringLiteral("A"));
        SocketLineClient client;
        QVERIFY(client.connectTo(SocketApi::socketPath()));
        QCOMPARE(client.lines(1), QByteArrayList { "REGISTER_PATH:" + rootOf(a).toUtf8() });

        // Already announced: nothing new; withdrawn once, then announced once.
        env.api()->slotRegisterPath(QStringLiteral("a"));
        QCOMPARE(client.drain(100), QByteArray());
        env.api()->slotUnregisterPath(QStringLiteral("a"));
        env.api()->slotUnregisterPath(QStringLiteral("a"));
        env.api()->slotRegisterPath(QStringLiteral("a"));
        env.api()->slotRegisterPath(QStringLiteral("a"));
        QCOMPARE(client.drain(), "UNREGISTER_PATH:" + rootOf(a).toUtf8() + "\nREGISTER_PATH:" + rootOf(a).toUtf8() + '\n');

        // An alias never announced is not withdrawn.
        env.api()->slotUnregisterPath(QStringLiteral("never"));
        QCOMPARE(client.drain(100), QByteArray());
    }

    // Asked about before its folder exists, a folder is still announced once it does.
    void testRegisterBeforeFolderExists()
    {
        SocketEnv env;
        QVERIFY(env.start());
        SocketLineClient client;
        QVERIFY(client.connectTo(SocketApi::socketPath()));
        QVERIFY(waitUntil([&] { return client.isConnected(); }));
        client.send("VERSION\n");
        QCOMPARE(client.lines(1), QByteArrayList { versionLine });
        env.api()->slotRegisterPath(QStringLiteral("later"));
        QCOMPARE(client.drain(100), QByteArray());
        Folder *later = env.addFolder(QStringLiteral("later"), QStringLiteral("Later"));
        QCOMPARE(client.lines(1), QByteArrayList { "REGISTER_PATH:" + rootOf(later).toUtf8() });
    }

    void testUpdateViewAfterRootStatus()
    {
        SocketEnv env;
        QVERIFY(env.start());
        Folder *a = env.addFolder(QStringLiteral("a"), QStringLiteral("A"));
        SocketLineClient client;
        QVERIFY(client.connectTo(SocketApi::socketPath()));
        client.send("RETRIEVE_FOLDER_STATUS:" + rootOf(a).toUtf8() + '\n');
        QCOMPARE(client.lines(2).size(), 2);

        a->markNotYetStarted();
        env.api()->slotUpdateFolderView(a);
        QCOMPARE(client.drain(100), QByteArray());

        QVERIFY(env.fx.sync());
        QCOMPARE(a->syncResult().status(), SyncResult::Success);
        client.drain(100);
        env.api()->slotUpdateFolderView(a);
        QCOMPARE(client.lines(2),
            (QByteArrayList { "STATUS:OK:" + rootOf(a).toUtf8(), "UPDATE_VIEW:" + rootOf(a).toUtf8() }));
    }

    // A peer of another user is closed before it reads anything, not even the folders.
    void testForeignPeerReadsNothing()
    {
        SocketEnv env;
        QVERIFY(env.start());
        QVERIFY(env.addFolder(QStringLiteral("a"), QStringLiteral("A")));
        Platform::LocalIpc::setPeerUidForTest(::geteuid() + 1);
        auto reset = qScopeGuard([] { Platform::LocalIpc::setPeerUidForTest(std::nullopt); });
        SocketLineClient client;
        QVERIFY(client.connectTo(SocketApi::socketPath()));
        client.send("VERSION\n");
        QVERIFY(waitUntil([&] { return !client.isConnected(); }));
        QCOMPARE(client.drain(100), QByteArray());
    }

    // The waiting writes must not hold the tray while a client does not read.
    void testWaitingWriteDoesNotBlock()
    {
        SocketEnv env;
        QVERIFY(env.start());
        Folder *a = env.addFolder(QStringLiteral("a"), QStringLiteral("A"));
        SocketLineClient client;
        QVERIFY(client.connectTo(SocketApi::socketPath()));
        QVERIFY(waitUntil([&] { return client.isConnected(); }));
        client.send("RETRIEVE_FILE_STATUS:" + rootOf(a).toUtf8() + "/x\n");
        QCOMPARE(client.lines(2).size(), 2);
        // Fill the kernel's buffer towards the client, which reads nothing from now on.
        const QString pushed = rootOf(a) + QLatin1Char('/') + QString(1000, QLatin1Char('x'));
        for (int i = 0; i < 2000; ++i)
            env.api()->broadcastStatusPushMessage(pushed, SyncFileStatus());
        env.api()->slotRegisterPath(QStringLiteral("a"));
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 5; ++i) {
            env.api()->slotUnregisterPath(QStringLiteral("a"));
            env.api()->slotRegisterPath(QStringLiteral("a"));
        }
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    }
};

QTEST_MAIN(TestSocketApi)
#include "tst_socketapi.moc"
