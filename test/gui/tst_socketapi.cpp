// The file manager integration's socket: framing and dispatch, folder announcements, the peer
// check, status requests and pushes, and the context menu, over real sockets against folders
// synced from the test server.

#include "configfile.h"
#include "connectionclock.h"
#include "folderfixture.h"
#include "socketfixture.h"
#include "platform/cloudfiles/cftestcontrol.h"
#include "platform/localipc.h"
#include "serverhelpers.h"
#include "socketapi/socketapi.h"
#include "socketapi/socketlistener.h"
#include "socketlineclient.h"
#include "syncjournalfilerecord.h"
#include "testfiles.h"
#include "theme.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>

#include <memory>
#include <vector>

#include <unistd.h>

using namespace TWC;

namespace {

// The full answer to VERSION, without its newline: the line reader strips the terminators, so only
// the tests that compare raw bytes append one. It is built during static initialisation, before
// main has created the application object.
const QByteArray versionLine = "VERSION:" + Theme::instance()->version().toUtf8() + ":1.1";

// Drops the trailing slash of the folder's path, because the announcements and root statuses carry
// none. Callers then add "/name" themselves; with the slash kept they would compare against paths
// with a double slash.
QString rootOf(const Folder *folder)
{
    return Utility::noTrailingSlashPath(folder->path());
}

// A clock that stands still at a chosen moment, so that the minutes left on a lock come out the
// same on every run. It is installed by plain pointer, so whoever installs it must uninstall it
// before the object goes.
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


// One folder with a record of each kind the menu tells apart, and one with the Cloud Files
// plug-in, synced once for all menu cases.
struct MenuEnv {
    // Declared before the client, so that on destruction the client goes first and the environment
    // it talks to goes last.
    SocketEnv env;
    // Both folder pointers come from the environment and are not deleted here; they stay null when
    // the setup stops before reaching them.
    Folder *folder = nullptr;
    Folder *cloudFolder = nullptr;
    SocketLineClient client;
    // Taken once, at construction. The server's lock and the clock of each menu case both count
    // from this value, so the time the tests themselves take does not shift the expected minutes.
    qint64 lockTime = QDateTime::currentSecsSinceEpoch() - 60;
    // Becomes true only on the last line of setUp(). A failure on the way returns early and leaves
    // it false, and the tests check it before they send anything.
    bool ready = false;

    // Only the two sharing switches depend on the argument; chunking, locking and end-to-end
    // encryption stay the same. A test can therefore switch sharing off and on again on the shared
    // account without changing what the other entries depend on.
    static QVariantMap capabilities(bool sharing)
    {
        return capabilitiesWith(
            { { QStringLiteral("files"), QJsonObject { { QStringLiteral("bigfilechunking"), true }, { QStringLiteral("locking"), QStringLiteral("1.0") } } },
                { QStringLiteral("files_sharing"),
                    QJsonObject { { QStringLiteral("api_enabled"), sharing },
                        { QStringLiteral("public"), QJsonObject { { QStringLiteral("enabled"), sharing } } } } },
                { QStringLiteral("end-to-end-encryption"), TestServer::e2eCapability(QStringLiteral("2.0")) } });
    }

    // The order matters: capabilities and server content come first, then a sync that gives M its
    // records, then the local files that must have none, then the Cloud Files folder with its own
    // sync. The client connects last, when both folders exist.
    void setUp()
    {
        if (!env.start())
            return;
        TestServer &server = env.fx.server.server;
        env.fx.server.account->setCapabilities(capabilities(true));
        folder = env.addFolder(QStringLiteral("m"), QStringLiteral("M"));
        // Docs gets a file and so is not an empty folder, in contrast to Empty below; the menu
        // cases expect the encryption entry for the empty one only.
        for (const char *name : { "M/plain.txt", "M/notes.md", "M/Docs/d.txt", "M/shared.txt", "M/noreshare.txt", "M/locked.txt" }) {
            if (!env.fx.server.writeFile(QStringLiteral("alice/") + QLatin1String(name), "content"))
                return;
        }
        // Two empty folders at different depths: Empty directly below the synced root and Inner
        // one level further down. The menu cases expect encryption to be offered for the first and
        // not for the second.
        QDir(server.localPath(QStringLiteral("alice/M"))).mkpath(QStringLiteral("Empty"));
        QDir(server.localPath(QStringLiteral("alice/M"))).mkpath(QStringLiteral("Docs/Inner"));
        QDir(server.localPath(QStringLiteral("alice/M"))).mkpath(QStringLiteral("ro"));
        ServerLock lock;
        lock.owner = QStringLiteral("bob");
        lock.ownerDisplayName = QStringLiteral("Bob");
        // The lock runs from lockTime for 1800 seconds. A case whose clock stands 600 seconds
        // after lockTime has 1200 seconds left, which the menu shows as 20 minutes.
        lock.time = lockTime;
        lock.timeout = 1800;
        // The letters carry the cases: shared.txt has both S and R, noreshare.txt has neither, and
        // the folder ro has no C or K. The sync stands last in the condition, so it runs only once
        // the permissions and the lock are set and thus reach the local records.
        if (!server.setPermissions(QStringLiteral("alice/M/shared.txt"), "SRGDNVW")
            || !server.setPermissions(QStringLiteral("alice/M/noreshare.txt"), "GDNVW")
            || !server.setPermissions(QStringLiteral("alice/M/ro"), "RGDNV")
            || !server.setLock(QStringLiteral("alice/M/locked.txt"), lock) || !env.fx.sync())
            return;
        // The sync made the read-only folder so on disk too; a local program writes there all the same.
        const QString readOnly = env.fx.local(QStringLiteral("M/ro"));
        // The modes are remembered so that they can be put back after the local files are written.
        // The menu cases for ro need the folder as the sync left it, not the writable one used
        // here for a moment.
        const auto modes = QFile::permissions(readOnly);
        QFile::setPermissions(readOnly, modes | QFile::WriteOwner);
        // Written after the sync of M, so at this point the server knows none of them. The
        // conflict copies must keep exactly the name that testMenu_data() builds into its
        // selections.
        for (const char *name : { "new.txt", "ro/new.txt", "c (conflicted copy 2026-01-02 030405).txt",
                 "ro/c (conflicted copy 2026-01-02 030405).txt" }) {
            if (!TestFiles::writeFile(env.fx.local(QStringLiteral("M/") + QLatin1String(name)), "local"))
                return;
        }
        QFile::setPermissions(readOnly, modes);

        // Its file stays a placeholder left online; no FUSE mount is needed for the menu.
        Platform::CloudFiles::TestControl::setFuseEnabled(false);
        if (!env.fx.server.writeFile(QStringLiteral("alice/C/c.txt"), "content"))
            return;
        QDir(env.fx.localDir.path()).mkpath(QStringLiteral("C"));
        // The second folder gets its own alias, target and journal name, and asks for the Cloud
        // Files plug-in before it is added.
        FolderDefinition def = env.fx.definition(QStringLiteral("c"));
        def.localPath = FolderDefinition::prepareLocalPath(env.fx.local(QStringLiteral("C")));
        def.targetPath = QStringLiteral("/C");
        def.journalPath = QStringLiteral(".sync_c.db");
        def.virtualFilesMode = Vfs::WindowsCfApi;
        cloudFolder = env.fx.add(def);
        // The mode is checked after adding, not taken from the request: were the folder to run
        // without the plug-in, the online-only case would be asking about an ordinary file.
        if (!cloudFolder || cloudFolder->vfs().mode() != Vfs::WindowsCfApi || !env.fx.sync())
            return;
        // Reads off the two folder announcements that a new client receives, one for M and one for
        // C. Left unread, they would stand in front of the first menu answer and spoil its
        // comparison.
        ready = client.connectTo(SocketApi::socketPath()) && client.lines(2).size() == 2;
    }

    // Where the folders M and C are, as the file manager names them.
    QString base() const { return QFileInfo(env.fx.localDir.path()).canonicalFilePath() + QLatin1Char('/'); }
};

// A folder with placeholders: two left online (one pinned so), one downloaded, one pinned local.
// Its account is signed out, so that only the availability entries come.
struct PinEnv {
    SocketEnv env;
    Folder *folder = nullptr;
    SocketLineClient client;
    bool ready = false;

    // Works in three rounds: a first sync with the whole folder pinned online-only creates the
    // placeholders, a second one downloads two of them, and only then are the final pins set.
    // Signing out has to come last, since both syncs need the account.
    void setUp()
    {
        if (!env.start())
            return;
        for (const char *name : { "V/d1.txt", "V/d2.txt", "V/h.txt", "V/local.txt" }) {
            if (!env.fx.server.writeFile(QStringLiteral("alice/") + QLatin1String(name), "content"))
                return;
        }
        QDir(env.fx.localDir.path()).mkpath(QStringLiteral("V"));
        QDir(env.fx.server.server.localPath(env.fx.server.user)).mkpath(QStringLiteral("V"));
        FolderDefinition def = env.fx.definition(QStringLiteral("v"));
        def.localPath = FolderDefinition::prepareLocalPath(env.fx.local(QStringLiteral("V")));
        def.targetPath = QStringLiteral("/V");
        def.virtualFilesMode = Vfs::WithSuffix;
        folder = env.fx.add(def);
        // The requested mode is compared with the one the folder really has; without placeholders
        // none of the availability cases would mean anything.
        if (!folder || folder->vfs().mode() != Vfs::WithSuffix)
            return;
        // Set on the folder as a whole before the first sync, so that the files arrive as
        // placeholders instead of being downloaded. d2.txt gets no pin of its own later and keeps
        // depending on this one.
        folder->vfs().setPinState(QString(), PinState::OnlineOnly);
        if (!env.fx.sync())
            return;
        // Pins are set under the plain name, although the file on disk still carries the
        // placeholder suffix. This takes d1.txt out of the folder-wide pin while it stays
        // dehydrated, so that the two placeholders differ in pin but not in content.
        folder->vfs().setPinState(QStringLiteral("d1.txt"), PinState::Unspecified);
        // Hydration is asked for under the suffixed name that is on disk now. The sync that
        // follows brings the content, after which the files are called h.txt and local.txt.
        folder->implicitlyHydrateFile(QStringLiteral("h.txt.Veldora_virtual"));
        folder->implicitlyHydrateFile(QStringLiteral("local.txt.Veldora_virtual"));
        if (!env.fx.sync())
            return;
        // Now that both files are downloaded, h.txt is local without a pin of its own while
        // local.txt is pinned to stay. That is the difference between "Currently" and "Always
        // available locally" in the expected entries.
        folder->vfs().setPinState(QStringLiteral("h.txt"), PinState::Unspecified);
        folder->vfs().setPinState(QStringLiteral("local.txt"), PinState::AlwaysLocal);
        env.fx.state->setState(AccountState::SignedOut);
        ready = client.connectTo(SocketApi::socketPath());
    }
};
} // namespace

// Each private slot is a test case, and a slot with the suffix _data supplies the rows for its
// namesake. Most cases build a SocketEnv of their own, so nothing carries over; the menu and
// availability cases share one environment each, and must undo whatever they change in it.
class TestSocketApi : public QObject {
    Q_OBJECT

private:
    // Declared first and therefore destroyed last, so the configuration folder outlives the two
    // environments below.
    QTemporaryDir _confDir;
    std::unique_ptr<MenuEnv> _menu;
    std::unique_ptr<PinEnv> _pins;

    // Builds the environment on first use and keeps it for the later cases. One whose setup failed
    // is kept as well and not tried again, so callers have to check ready for themselves.
    MenuEnv &menuEnv()
    {
        if (!_menu) {
            _menu = std::make_unique<MenuEnv>();
            _menu->setUp();
        }
        return *_menu;
    }

private slots:
    void initTestCase()
    {
        // Both redirections must happen before the first environment is built: test mode moves
        // Qt's standard locations aside, and the configuration goes to the temporary folder, so
        // that a run does not touch the settings of the user who starts it.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_confDir.isValid());
        ConfigFile::setConfDir(_confDir.path());
    }

    void testSocketInPrivateFolder()
    {
        SocketEnv env;
        QVERIFY(env.start());
        const QString path = SocketApi::socketPath();
        // The name ends in the effective user id in hexadecimal: user 1000 gets "veldora-3e8".
        QCOMPARE(path, env.runtime.path() + QStringLiteral("/veldora-") + QString::number(::geteuid(), 16));
        QFileInfo info(path);
        QVERIFY(info.exists());
        // Masks out the read and write bits of group and others and expects none of them to be
        // left. The execute bits are not looked at.
        QCOMPARE(info.permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
            QFile::Permissions());
    }

    // A socket file left by a crashed run is no obstacle.
    void testStaleSocketReplaced()
    {
        // SocketEnv is not used here, because the file has to lie at the socket's name before the
        // SocketApi is constructed. With no folder set up, the first line a client reads is the
        // answer to its VERSION.
        QTemporaryDir runtime;
        QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        Platform::LocalIpc::setRuntimeFolderForTest(runtime.path());
        // Declared after the temporary folder, so on every way out the override is lifted before
        // the folder it points to is deleted.
        auto reset = qScopeGuard([] { Platform::LocalIpc::setRuntimeFolderForTest(std::nullopt); });
        QVERIFY(TestFiles::writeFile(SocketApi::socketPath(), "left behind"));
        SocketApi api;
        QVERIFY(api.isListening());
        SocketLineClient client;
        QVERIFY(client.connectTo(SocketApi::socketPath()));
        client.send("VERSION\n");
        QCOMPARE(client.lines(1), QByteArrayList { versionLine });
    }

    // Something that is no socket and cannot be removed holds the name: one warning, no server.
    void testFailedListenLoggedOnce()
    {
        QTemporaryDir runtime;
        QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        Platform::LocalIpc::setRuntimeFolderForTest(runtime.path());
        auto reset = qScopeGuard([] { Platform::LocalIpc::setRuntimeFolderForTest(std::nullopt); });
        // Writing a file below the socket's name turns that name into a directory with something
        // in it, which cannot be unlinked the way a stale file can.
        QVERIFY(TestFiles::writeFile(SocketApi::socketPath() + QStringLiteral("/inside"), "x"));
        const QRegularExpression failed(QStringLiteral("^can't start server"));
        // The two calls together mean exactly once: ignoreMessage takes one matching warning and
        // fails the test if it does not come, and failOnWarning fails it on any further one. Both
        // must be in place before the SocketApi is constructed, since that is when it tries to
        // listen.
        QTest::ignoreMessage(QtWarningMsg, failed);
        QTest::failOnWarning(failed);
        SocketApi api;
        QVERIFY(!api.isListening());
    }

    // Each row pairs its writes with its answers by index, so both lists must have the same
    // length. An empty answer says that the write must produce nothing yet.
    void testFraming_data()
    {
        QTest::addColumn<QByteArrayList>("writes");
        // The answer to each write, as bytes; nothing else may follow it.
        QTest::addColumn<QByteArrayList>("answers");

        // The expected error text is taken from Qt's own parser, fed the same truncated bytes as
        // the row below, so that the test does not depend on the wording of the Qt in use.
        QJsonParseError truncated {};
        QJsonDocument::fromJson(R"({"id":"1","arguments":)", &truncated);
        const QByteArray parseError = truncated.errorString().toUtf8();

        QTest::newRow("two lines in one write") << QByteArrayList { "VERSION\nVERSION\n" }
                                                << QByteArrayList { versionLine + '\n' + versionLine + '\n' };
        // Without a newline "VERS" is not a command yet: it has to wait in the buffer in silence
        // until the second write completes the line.
        QTest::newRow("one line over two writes")
            << QByteArrayList { "VERS", "ION\n" } << QByteArrayList { "", versionLine + '\n' };
        QTest::newRow("CRLF") << QByteArrayList { "VERSION\r\n" } << QByteArrayList { versionLine + '\n' };
        QTest::newRow("lower case, no colon") << QByteArrayList { "version\n" } << QByteArrayList { versionLine + '\n' };
        // An empty line is dispatched like any other, with an empty command name, hence the bare
        // "command_" in the answer. The row with blanks gets the same answer, so surrounding white
        // space does not count as part of the name.
        QTest::newRow("empty line") << QByteArrayList { "\n" }
                                    << QByteArrayList { "ERROR:Function command_(QString,SocketListener*) not found\n" };
        QTest::newRow("blanks only") << QByteArrayList { "   \t\n" }
                                     << QByteArrayList { "ERROR:Function command_(QString,SocketListener*) not found\n" };
        // Only the part before the colon becomes the function name, and an unknown command does
        // not stop the line after it from being answered.
        QTest::newRow("unknown plain command")
            << QByteArrayList { "NOPE:x\nVERSION\n" }
            << QByteArrayList { "ERROR:Function command_NOPE(QString,SocketListener*) not found\n" + versionLine + '\n' };
        // The first field after the colon is the job's id and comes back in the REJECT line, so
        // the client can tell which request failed. The plain ERROR line goes out ahead of it.
        QTest::newRow("ASYNC_ without method")
            << QByteArrayList { "ASYNC_FOO:1|{}\n" }
            << QByteArrayList { "ERROR:Function command_ASYNC_FOO(QSharedPointer<SocketApiJob>) not found\n"
                                "REJECT|1|command not found\n" };
        // Three fields instead of two end the reading for that turn. The VERSION behind them stays
        // in the buffer until more data arrives, so the second write is answered with two version
        // lines, one for each VERSION.
        QTest::newRow("ASYNC_ count error leaves VERSION buffered")
            << QByteArrayList { "ASYNC_FOO:1|{}|x\nVERSION\n", "VERSION\n" }
            << QByteArrayList { "ERROR:Function command_ASYNC_FOO(QSharedPointer<SocketApiJob>) not found\n"
                                "ERROR:argument count is wrong\n",
                   versionLine + '\n' + versionLine + '\n' };
        // In the JSON protocol the id comes back inside the result object. "arguments" stands
        // before "id" because QJsonObject keeps its keys sorted.
        QTest::newRow("V2 unknown command")
            << QByteArrayList { "V2/NOPE:{\"id\":\"3\"}\n" }
            << QByteArrayList { "ERROR:Function command_V2_NOPE(QSharedPointer<SocketApiJobV2>) not found\n"
                                "V2/NOPE_RESULT:{\"arguments\":{\"error\":\"command not found\"},\"id\":\"3\"}\n" };
        // The lower-case command is looked up in upper case, as the first line of the answer
        // shows. The truncated object yields no id, so a parse error comes in place of a result,
        // and the VERSION behind it again waits for the next write.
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
        // Counts the newlines of the expected answer to know how many lines to wait for, then puts
        // the stripped newlines back to compare bytes. An empty list gets no newline, so a row
        // that expects nothing compares with nothing.
        for (int i = 0; i < writes.size(); ++i) {
            client.send(writes.at(i));
            const QByteArrayList lines = client.lines(int(answers.at(i).count('\n')));
            QCOMPARE(lines.join('\n') + (lines.isEmpty() ? "" : "\n"), answers.at(i));
            // Waits a little longer for surplus output. This is also what shows that half a line
            // stays unanswered.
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
        // Decomposition splits the precomposed letter U+00E9 into "e" and U+0301, so the same name
        // arrives as different bytes.
        const QString decomposed = QString(rootOf(folder) + QStringLiteral("/a.txt")).normalized(QString::NormalizationForm_D);
        // Makes sure that the two forms really differ; otherwise the request would already be in
        // NFC and the case would prove nothing.
        QVERIFY(decomposed != rootOf(folder) + QStringLiteral("/a.txt"));
        client.send("RETRIEVE_FILE_STATUS:" + decomposed.toUtf8() + '\n');
        // The answer names the file in its composed form, not in the bytes the client sent.
        QCOMPARE(client.lines(1), QByteArrayList { "STATUS:OK:" + (rootOf(folder) + QStringLiteral("/a.txt")).toUtf8() });
    }

    void testNewClientLearnsFoldersInAliasOrderFirst()
    {
        SocketEnv env;
        QVERIFY(env.start());
        // Added in the order b, a, so that announcing by time of creation would give the wrong
        // order.
        Folder *b = env.addFolder(QStringLiteral("b"), QStringLiteral("B"));
        Folder *a = env.addFolder(QStringLiteral("a"), QStringLiteral("A"));
        QVERIFY(a && b);
        SocketLineClient client;
        QVERIFY(client.connectTo(SocketApi::socketPath()));
        // Sent straight after connecting, to show that the announcements go out ahead of the
        // answer even when the client asks at once.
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
        // Four calls give two lines: the second withdrawal and the second announcement find
        // nothing left to change.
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
        // The answer proves that the server has accepted this client. Without it, the silence
        // checked below could just as well come from a connection that was not served yet.
        client.send("VERSION\n");
        QCOMPARE(client.lines(1), QByteArrayList { versionLine });
        // No folder has this alias yet, so nothing may be written, and the alias must not be noted
        // as announced either, or the real folder would stay unannounced.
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
        // Two lines come back, the announcement and the status. Asking about the root also marks
        // it as a directory this client wants to hear about.
        client.send("RETRIEVE_FOLDER_STATUS:" + rootOf(a).toUtf8() + '\n');
        QCOMPARE(client.lines(2).size(), 2);

        // A folder that has not started has no status worth showing, so the update of its view
        // must stay silent.
        a->markNotYetStarted();
        env.api()->slotUpdateFolderView(a);
        QCOMPARE(client.drain(100), QByteArray());

        QVERIFY(env.fx.sync());
        QCOMPARE(a->syncResult().status(), SyncResult::Success);
        // The sync may have sent lines of its own; they are cleared away so that the two lines
        // below can only come from the explicit call.
        client.drain(100);
        env.api()->slotUpdateFolderView(a);
        QCOMPARE(client.lines(2),
            (QByteArrayList { "STATUS:OK:" + rootOf(a).toUtf8(), "UPDATE_VIEW:" + rootOf(a).toUtf8() }));
    }

    void testStatusAndPushes()
    {
        SocketEnv env;
        QVERIFY(env.start());
        Folder *a = env.addFolder(QStringLiteral("a"), QStringLiteral("A"));
        for (const char *name : { "A/Docs/x.txt", "A/Docs/y.txt", "A/Other/z.txt", "A/shared.txt" })
            QVERIFY(env.fx.server.writeFile(QStringLiteral("alice/") + QLatin1String(name), "content"));
        QVERIFY(env.fx.server.server.setPermissions(QStringLiteral("alice/A/shared.txt"), "SRGDNVW"));
        QVERIFY(env.fx.sync());
        const QByteArray root = rootOf(a).toUtf8();

        SocketLineClient asking;
        SocketLineClient other;
        QVERIFY(asking.connectTo(SocketApi::socketPath()));
        QVERIFY(other.connectTo(SocketApi::socketPath()));
        QCOMPARE(asking.lines(1), QByteArrayList { "REGISTER_PATH:" + root });
        QCOMPARE(other.lines(1), QByteArrayList { "REGISTER_PATH:" + root });

        // Five requests in one write, answered in the same order. They cover a synced file, a
        // shared one, the folder's own journal, the root and a path outside; they also mark Docs
        // and the root, but not Other, for this client.
        asking.send("RETRIEVE_FILE_STATUS:" + root + "/Docs/x.txt\n"
                    "RETRIEVE_FILE_STATUS:" + root + "/shared.txt\n"
                    "RETRIEVE_FILE_STATUS:" + root + "/.sync_a.db\n"
                    "RETRIEVE_FOLDER_STATUS:" + root + "\n"
                    "RETRIEVE_FILE_STATUS:/outside/q.txt\n");
        QCOMPARE(asking.lines(5),
            (QByteArrayList { "STATUS:OK:" + root + "/Docs/x.txt", "STATUS:OK+SWM:" + root + "/shared.txt",
                "STATUS:IGNORE:" + root + "/.sync_a.db", "STATUS:OK:" + root, "STATUS:NOP:/outside/q.txt" }));

        // Only the client that asked about a directory hears of its changes.
        env.api()->broadcastStatusPushMessage(rootOf(a) + QStringLiteral("/Docs/y.txt"), SyncFileStatus::StatusSync);
        env.api()->broadcastStatusPushMessage(rootOf(a) + QStringLiteral("/Other/z.txt"), SyncFileStatus::StatusSync);
        env.api()->broadcastStatusPushMessage(QStringLiteral("/outside/r.txt"), SyncFileStatus::StatusSync);
        QCOMPARE(asking.drain(), "STATUS:SYNC:" + root + "/Docs/y.txt\n");
        QCOMPARE(other.drain(100), QByteArray());

        // Pushes wait for the end of the turn, but never behind a later line; the path goes out in UTF-8.
        const QString accented = QStringLiteral("/Docs/n\u00e4\u20ac\U0001F600.txt");
        // Push and withdrawal happen in the same turn. The push is queued and the withdrawal is
        // written directly, so the queue has to be emptied first, or the status would arrive after
        // its folder had been withdrawn.
        env.api()->broadcastStatusPushMessage(rootOf(a) + accented, SyncFileStatus::StatusUpToDate);
        env.api()->slotUnregisterPath(QStringLiteral("a"));
        QCOMPARE(asking.drain(),
            "STATUS:OK:" + root + accented.toUtf8() + "\nUNREGISTER_PATH:" + root + "\n");
        QCOMPARE(other.drain(), "UNREGISTER_PATH:" + root + "\n");
    }

    // A client's filter leaves with it: the next client starts empty, and clients past
    // the first 64 hear of their own directories too.
    void testPushesFollowTheClientsThatAsked()
    {
        SocketEnv env;
        QVERIFY(env.start());
        Folder *a = env.addFolder(QStringLiteral("a"), QStringLiteral("A"));
        QVERIFY(a);
        const QByteArray root = rootOf(a).toUtf8();
        const auto push = [&] {
            env.api()->broadcastStatusPushMessage(rootOf(a) + QStringLiteral("/Docs/y.txt"), SyncFileStatus::StatusSync);
        };
        {
            SocketLineClient gone;
            QVERIFY(gone.connectTo(SocketApi::socketPath()));
            gone.send("RETRIEVE_FILE_STATUS:" + root + "/Docs/x.txt\n");
            QCOMPARE(gone.lines(2).size(), 2);
        }
        // Leaving the block closes the client's end, but the server notices only when its event
        // loop turns. Waiting until the SocketApi holds no socket any more makes sure that the
        // next client comes after the old one was removed.
        QVERIFY(waitUntil([&] { return env.api()->findChildren<QLocalSocket *>().isEmpty(); }));
        SocketLineClient next;
        QVERIFY(next.connectTo(SocketApi::socketPath()));
        QCOMPARE(next.lines(1), QByteArrayList { "REGISTER_PATH:" + root });
        push();
        QCOMPARE(next.drain(100), QByteArray());

        std::vector<std::unique_ptr<SocketLineClient>> more;
        // With the client above this makes 66 connections, so the last of them lies beyond the
        // first 64. It is the only one that asks about Docs, and the first of the batch must hear
        // nothing.
        for (int i = 0; i < 65; ++i) {
            more.push_back(std::make_unique<SocketLineClient>());
            QVERIFY(more.back()->connectTo(SocketApi::socketPath()));
            QCOMPARE(more.back()->lines(1), QByteArrayList { "REGISTER_PATH:" + root });
        }
        more.back()->send("RETRIEVE_FILE_STATUS:" + root + "/Docs/x.txt\n");
        QCOMPARE(more.back()->lines(1).size(), 1);
        push();
        QCOMPARE(more.back()->drain(), "STATUS:SYNC:" + root + "/Docs/y.txt\n");
        QCOMPARE(more.front()->drain(100), QByteArray());
        QCOMPARE(next.drain(100), QByteArray());
    }

    // A directory whose two filter bits collide with one the client asked about is marked in
    // the client's filter, yet the server's second pair of bits keeps its pushes away.
    void testCollidingDirectoryGetsNoPushes()
    {
        SocketEnv env;
        QVERIFY(env.start());
        Folder *a = env.addFolder(QStringLiteral("a"), QStringLiteral("A"));
        QVERIFY(a);
        const QString asked = rootOf(a) + QStringLiteral("/Docs");
        // The directory's bits come in two pairs: one for the filter each client carries and one
        // to confirm a hit. The loop tries the names D0, D1 and so on until one agrees in the
        // first pair and differs in the second.
        const auto bits = SocketListener::directoryBits(asked);
        QString twin;
        // The limit ends the search with a failed check if no twin turns up, instead of letting it
        // run forever.
        for (int n = 0; twin.isEmpty() && n < 100'000'000; ++n) {
            const QString candidate = rootOf(a) + QStringLiteral("/D") + QString::number(n);
            const auto other = SocketListener::directoryBits(candidate);
            if (other.filter == bits.filter && other.confirm != bits.confirm)
                twin = candidate;
        }
        QVERIFY(!twin.isEmpty());
        // Marking and asking need no socket, so a listener without one is enough to show that the
        // client's filter alone would let the twin through.
        SocketListener filter(nullptr);
        filter.markDirectory(asked);
        QVERIFY(filter.hasMarkedDirectory(twin));

        SocketLineClient client;
        QVERIFY(client.connectTo(SocketApi::socketPath()));
        QCOMPARE(client.lines(1).size(), 1);
        client.send("RETRIEVE_FILE_STATUS:" + asked.toUtf8() + "/x.txt\n");
        QCOMPARE(client.lines(1).size(), 1);
        // The twin's push goes first: if it slipped through, it would stand in front of the line
        // expected below.
        env.api()->broadcastStatusPushMessage(twin + QStringLiteral("/y.txt"), SyncFileStatus::StatusSync);
        env.api()->broadcastStatusPushMessage(asked + QStringLiteral("/y.txt"), SyncFileStatus::StatusSync);
        QCOMPARE(client.drain(), "STATUS:SYNC:" + asked.toUtf8() + "/y.txt\n");
    }

    void testStrings_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArrayList>("answer");
        const QByteArray app = Theme::instance()->appNameGUI().toUtf8();
        // The expected strings are in the order in which they are sent. The bytes at the end of
        // the email title are the UTF-8 form of the ellipsis, U+2026.
        QTest::newRow("all") << QByteArray("GET_STRINGS")
                             << QByteArrayList { "GET_STRINGS:BEGIN", "STRING:SHARE_MENU_TITLE:Share options",
                                    "STRING:FILE_ACTIVITY_MENU_TITLE:Activity", "STRING:CONTEXT_MENU_TITLE:" + app,
                                    "STRING:COPY_PRIVATE_LINK_MENU_TITLE:Copy private link to clipboard",
                                    "STRING:EMAIL_PRIVATE_LINK_MENU_TITLE:Send private link by email \xe2\x80\xa6",
                                    "STRING:CONTEXT_MENU_ICON:veldora", "GET_STRINGS:END" };
        QTest::newRow("one key") << QByteArray("GET_STRINGS:CONTEXT_MENU_ICON")
                                 << QByteArrayList { "GET_STRINGS:BEGIN", "STRING:CONTEXT_MENU_ICON:veldora", "GET_STRINGS:END" };
        // Keys are compared with their case, so the lower-case one matches nothing; the BEGIN and
        // END lines still come, and a client waiting for the end is not left hanging.
        QTest::newRow("no such key") << QByteArray("GET_STRINGS:context_menu_icon")
                                     << QByteArrayList { "GET_STRINGS:BEGIN", "GET_STRINGS:END" };
        // This is a command of its own with a single line as its answer, and it gives the
        // application's name, whereas the string with the same key in GET_STRINGS reads "Share
        // options".
        QTest::newRow("share menu title") << QByteArray("SHARE_MENU_TITLE") << QByteArrayList { "SHARE_MENU_TITLE:" + app };
    }

    void testStrings()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArrayList, answer);
        SocketEnv env;
        QVERIFY(env.start());
        SocketLineClient client;
        QVERIFY(client.connectTo(SocketApi::socketPath()));
        client.send(request + '\n');
        QCOMPARE(client.lines(int(answer.size())), answer);
        QCOMPARE(client.drain(100), QByteArray());
    }

    // Selections below the folder M, or C with the Cloud Files plug-in, or outside both.
    void testMenu_data()
    {
        QTest::addColumn<QStringList>("selection");
        // Seconds after the lock was taken, on the clock the menu reads.
        QTest::addColumn<int>("clockAfterLock");
        QTest::addColumn<QByteArrayList>("entries");

        // An entry reads MENU_ITEM, command, flags and text, separated by colons; the flag d marks
        // an entry that is shown but cannot be chosen. These base lists are extended by the rows
        // below.
        const QByteArrayList fileEntries { "MENU_ITEM:ACTIVITY::Activity", "MENU_ITEM:OPEN_PRIVATE_LINK::Open in browser",
            "MENU_ITEM:LOCK_FILE::Lock file", "MENU_ITEM:SHARE::Share options",
            "MENU_ITEM:COPY_PRIVATE_LINK::Copy internal link" };
        // The same five entries for a file the server does not know yet: the four that need its
        // server side are disabled, and only locking stays enabled.
        const QByteArrayList newFileEntries { "MENU_ITEM:ACTIVITY:d:Activity",
            "MENU_ITEM:OPEN_PRIVATE_LINK:d:Open in browser", "MENU_ITEM:LOCK_FILE::Lock file",
            "MENU_ITEM:SHARE:d:Share options", "MENU_ITEM:COPY_PRIVATE_LINK:d:Copy internal link" };
        // While someone else holds the lock, the entry for locking is left out, not disabled.
        const QByteArrayList lockedEntries { "MENU_ITEM:ACTIVITY::Activity", "MENU_ITEM:OPEN_PRIVATE_LINK::Open in browser",
            "MENU_ITEM:SHARE::Share options", "MENU_ITEM:COPY_PRIVATE_LINK::Copy internal link" };
        const QString conflict = QStringLiteral("c (conflicted copy 2026-01-02 030405).txt");

        QTest::newRow("synced file") << QStringList { "M/plain.txt" } << 0 << fileEntries;
        QTest::newRow("folder") << QStringList { "M/Docs" } << 0
                                << QByteArrayList { "MENU_ITEM:OPEN_PRIVATE_LINK::Open in browser",
                                       "MENU_ITEM:SHARE::Share options", "MENU_ITEM:COPY_PRIVATE_LINK::Copy internal link" };
        QTest::newRow("empty top folder, encryption available")
            << QStringList { "M/Empty" } << 0
            << QByteArrayList { "MENU_ITEM:OPEN_PRIVATE_LINK::Open in browser", "MENU_ITEM:ENCRYPT::Encrypt",
                   "MENU_ITEM:SHARE::Share options", "MENU_ITEM:COPY_PRIVATE_LINK::Copy internal link" };
        QTest::newRow("empty folder deeper down")
            << QStringList { "M/Docs/Inner" } << 0
            << QByteArrayList { "MENU_ITEM:OPEN_PRIVATE_LINK::Open in browser", "MENU_ITEM:SHARE::Share options",
                   "MENU_ITEM:COPY_PRIVATE_LINK::Copy internal link" };
        QTest::newRow("shared with the user")
            << QStringList { "M/shared.txt" } << 0
            << QByteArrayList { "MENU_ITEM:ACTIVITY::Activity", "MENU_ITEM:OPEN_PRIVATE_LINK::Open in browser",
                   "MENU_ITEM:LOCK_FILE::Lock file", "MENU_ITEM:LEAVESHARE::Leave this share",
                   "MENU_ITEM:SHARE::Share options", "MENU_ITEM:COPY_PRIVATE_LINK::Copy internal link" };
        QTest::newRow("resharing forbidden")
            << QStringList { "M/noreshare.txt" } << 0
            << QByteArrayList { "MENU_ITEM:ACTIVITY::Activity", "MENU_ITEM:OPEN_PRIVATE_LINK::Open in browser",
                   "MENU_ITEM:LOCK_FILE::Lock file", "MENU_ITEM:DISABLED:d:Resharing this file is not allowed",
                   "MENU_ITEM:COPY_PRIVATE_LINK::Copy internal link" };
        // 600 of the lock's 1800 seconds have passed, which leaves 1200 seconds, or 20 minutes.
        QTest::newRow("locked by someone else")
            << QStringList { "M/locked.txt" } << 600
            << QByteArrayList { "MENU_ITEM:LOCKED_FILE_OWNER:d:Locked by Bob", "MENU_ITEM:LOCKED_FILE_DATE:d:Expires in 20 minutes" }
                + lockedEntries;
        // At 4000 seconds the lock ended 2200 seconds ago. The rest is shown as 0 minutes and not
        // as a negative number, and the owner is still named.
        QTest::newRow("lock past its expiry")
            << QStringList { "M/locked.txt" } << 4000
            << QByteArrayList { "MENU_ITEM:LOCKED_FILE_OWNER:d:Locked by Bob", "MENU_ITEM:LOCKED_FILE_DATE:d:Expires in 0 minutes" }
                + lockedEntries;
        QTest::newRow("new file") << QStringList { "M/new.txt" } << 0 << newFileEntries;
        // In a folder that takes no new files the upload cannot succeed where the file lies, so
        // moving it elsewhere and deleting it are offered in addition.
        QTest::newRow("new file, read-only parent")
            << QStringList { "M/ro/new.txt" } << 0
            << newFileEntries + QByteArrayList { "MENU_ITEM:MOVE_ITEM::Move and upload \xe2\x80\xa6", "MENU_ITEM:DELETE_ITEM::Delete" };
        QTest::newRow("conflict copy") << QStringList { QStringLiteral("M/") + conflict } << 0
                                       << newFileEntries + QByteArrayList { "MENU_ITEM:RESOLVE_CONFLICT::Resolve conflict \xe2\x80\xa6" };
        // The read-only parent wins over the conflict: the entry for resolving it does not come,
        // and the move and delete entries change their texts instead.
        QTest::newRow("conflict copy, read-only parent")
            << QStringList { QStringLiteral("M/ro/") + conflict } << 0
            << newFileEntries
                + QByteArrayList { "MENU_ITEM:MOVE_ITEM::Move, rename and upload \xe2\x80\xa6",
                      "MENU_ITEM:DELETE_ITEM::Delete local changes" };
        QTest::newRow("online-only file in a Cloud Files folder")
            << QStringList { "C/c.txt" } << 0
            << fileEntries
                + QByteArrayList { "MENU_ITEM:CURRENT_PIN:d:Available online only",
                      "MENU_ITEM:MAKE_AVAILABLE_LOCALLY::Make always available locally",
                      "MENU_ITEM:MAKE_ONLINE_ONLY:d:Free up local space" };
        // Two files of M together give an empty menu. What a selection of several paths gets in a
        // folder with placeholders is checked in testPinStateEntries().
        QTest::newRow("two files") << QStringList { "M/plain.txt", "M/shared.txt" } << 0 << QByteArrayList {};
        QTest::newRow("files of two folders") << QStringList { "M/plain.txt", "C/c.txt" } << 0 << QByteArrayList {};
        // Tried in both orders, so that neither the first nor the last path alone can decide for
        // the whole selection.
        QTest::newRow("outside, then inside") << QStringList { "/outside/a.txt", "M/plain.txt" } << 0 << QByteArrayList {};
        QTest::newRow("inside, then outside") << QStringList { "M/plain.txt", "/outside/a.txt" } << 0 << QByteArrayList {};
        QTest::newRow("outside") << QStringList { "/outside/a.txt" } << 0 << QByteArrayList {};
    }

    void testMenu()
    {
        QFETCH(QStringList, selection);
        QFETCH(int, clockAfterLock);
        QFETCH(QByteArrayList, entries);
        MenuEnv &menu = menuEnv();
        QVERIFY(menu.ready);
        // With an offset of 600 the menu sees a moment 600 seconds after the lock was taken,
        // whatever the real time is.
        ClockAt clock(QDateTime::fromSecsSinceEpoch(menu.lockTime + clockAfterLock, Qt::UTC));
        ConnectionClock::setInstance(&clock);
        // Declared after the clock, so it runs first on the way out and the global pointer does
        // not outlive the object it points to, even when a check fails.
        auto reset = qScopeGuard([] { ConnectionClock::setInstance(nullptr); });

        QStringList paths;
        for (const QString &path : selection)
            paths.append(path.startsWith(QLatin1Char('/')) ? path : menu.base() + path);
        // The paths of a selection are joined with the record separator character 0x1E, since a
        // file name may well contain a space, comma or colon.
        menu.client.send("GET_MENU_ITEMS:" + paths.join(QChar(0x1E)).toUtf8() + '\n');
        // Compared as one text between BEGIN and END, so the order of the entries counts and an
        // extra one fails the case as well.
        QCOMPARE(menu.client.linesUntil("GET_MENU_ITEMS:END").join('\n'),
            (QByteArrayList { "GET_MENU_ITEMS:BEGIN" } + entries + QByteArrayList { "GET_MENU_ITEMS:END" }).join('\n'));
    }

    // With sharing switched off on the server, no sharing entry comes, not even a disabled one.
    void testMenuWithSharingOff_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArrayList>("entries");
        QTest::newRow("synced file") << QStringLiteral("plain.txt")
                                     << QByteArrayList { "MENU_ITEM:ACTIVITY::Activity",
                                            "MENU_ITEM:OPEN_PRIVATE_LINK::Open in browser", "MENU_ITEM:LOCK_FILE::Lock file" };
        QTest::newRow("resharing forbidden") << QStringLiteral("noreshare.txt")
                                             << QByteArrayList { "MENU_ITEM:ACTIVITY::Activity",
                                                    "MENU_ITEM:OPEN_PRIVATE_LINK::Open in browser",
                                                    "MENU_ITEM:LOCK_FILE::Lock file" };
    }

    void testMenuWithSharingOff()
    {
        QFETCH(QString, path);
        QFETCH(QByteArrayList, entries);
        MenuEnv &menu = menuEnv();
        QVERIFY(menu.ready);
        const AccountPtr account = menu.env.fx.server.account;
        account->setCapabilities(MenuEnv::capabilities(false));
        // The account belongs to the environment shared by all menu cases, so sharing has to be
        // switched on again even after a failed check. The guard holds its own copy of the account
        // pointer.
        auto reset = qScopeGuard([account] { account->setCapabilities(MenuEnv::capabilities(true)); });
        menu.client.send("GET_MENU_ITEMS:" + (rootOf(menu.folder) + QLatin1Char('/') + path).toUtf8() + '\n');
        QCOMPARE(menu.client.linesUntil("GET_MENU_ITEMS:END").join('\n'),
            (QByteArrayList { "GET_MENU_ITEMS:BEGIN" } + entries + QByteArrayList { "GET_MENU_ITEMS:END" }).join('\n'));
    }

    // The server's direct editors, fetched from it: a file one of them takes is edited, not opened.
    void testMenuWithDirectEditor()
    {
        MenuEnv &menu = menuEnv();
        QVERIFY(menu.ready);
        const AccountPtr account = menu.env.fx.server.account;
        // Set up before the fetch. Putting plain capabilities back is meant to undo what the fetch
        // adds, so that cases run later do not find the editor.
        auto reset = qScopeGuard([account] { account->setCapabilities(MenuEnv::capabilities(true)); });
        account->fetchDirectEditors(QUrl(QStringLiteral("directEditing")), QStringLiteral("etag"));
        const QString notes = rootOf(menu.folder) + QStringLiteral("/notes.md");
        // The editors arrive in a later turn of the event loop. Asking for the menu before one is
        // known for this file would give the ordinary entry for opening it.
        QVERIFY(waitUntil([&] { return SocketApi::directEditorForLocalFile(notes) != nullptr; }));
        menu.client.send("GET_MENU_ITEMS:" + notes.toUtf8() + '\n');
        // EDIT takes the place of OPEN_PRIVATE_LINK at the same position and with the same text,
        // so only the command tells the two apart.
        QCOMPARE(menu.client.linesUntil("GET_MENU_ITEMS:END").join('\n'),
            QByteArrayList({ "GET_MENU_ITEMS:BEGIN", "MENU_ITEM:ACTIVITY::Activity", "MENU_ITEM:EDIT::Open in browser",
                               "MENU_ITEM:LOCK_FILE::Lock file", "MENU_ITEM:SHARE::Share options",
                               "MENU_ITEM:COPY_PRIVATE_LINK::Copy internal link", "GET_MENU_ITEMS:END" })
                .join('\n'));
    }

    // QtTest calls this after the last case, wherever it stands in the class. An environment that
    // was never built is a null pointer, for which the reset does nothing.
    void cleanupTestCase()
    {
        _menu.reset();
        _pins.reset();
    }

    // The availability of a selection in a folder with placeholders, merged over its paths; a
    // selection that also holds a path outside the folder gets no entries, in either order.
    void testPinStateEntries_data()
    {
        QTest::addColumn<QStringList>("selection");
        QTest::addColumn<QByteArrayList>("entries");
        const QByteArray suffix = ".Veldora_virtual";
        // One file has no pin of its own and the other follows the folder's, yet both are only
        // placeholders, so they share one text. With nothing downloaded there is no space to free,
        // and that entry is disabled.
        QTest::newRow("dehydrated and online only")
            << QStringList { "d1.txt.Veldora_virtual", "d2.txt.Veldora_virtual" }
            << QByteArrayList { "MENU_ITEM:CURRENT_PIN:d:Available online only",
                   "MENU_ITEM:MAKE_AVAILABLE_LOCALLY::Make always available locally",
                   "MENU_ITEM:MAKE_ONLINE_ONLY:d:Free up local space" };
        // Only one of the two is pinned, so the selection as a whole counts as currently
        // available, and making it always available still has something to do.
        QTest::newRow("hydrated and always local")
            << QStringList { "h.txt", "local.txt" }
            << QByteArrayList { "MENU_ITEM:CURRENT_PIN:d:Currently available locally",
                   "MENU_ITEM:MAKE_AVAILABLE_LOCALLY::Make always available locally",
                   "MENU_ITEM:MAKE_ONLINE_ONLY::Free up local space" };
        QTest::newRow("always local") << QStringList { "local.txt" }
                                      << QByteArrayList { "MENU_ITEM:CURRENT_PIN:d:Always available locally",
                                             "MENU_ITEM:MAKE_AVAILABLE_LOCALLY:d:Make always available locally",
                                             "MENU_ITEM:MAKE_ONLINE_ONLY::Free up local space" };
        // A downloaded file together with a placeholder gives the mixed text, and both actions
        // stay enabled because each applies to one of the two.
        QTest::newRow("local and dehydrated")
            << QStringList { "local.txt", "d1.txt.Veldora_virtual" }
            << QByteArrayList { "MENU_ITEM:CURRENT_PIN:d:Some available online only",
                   "MENU_ITEM:MAKE_AVAILABLE_LOCALLY::Make always available locally",
                   "MENU_ITEM:MAKE_ONLINE_ONLY::Free up local space" };
        // The result is the same as for d1.txt alone: a path that does not exist neither empties
        // the menu nor changes the merged state.
        QTest::newRow("a missing path is skipped")
            << QStringList { "gone.txt", "d1.txt.Veldora_virtual" }
            << QByteArrayList { "MENU_ITEM:CURRENT_PIN:d:Available online only",
                   "MENU_ITEM:MAKE_AVAILABLE_LOCALLY::Make always available locally",
                   "MENU_ITEM:MAKE_ONLINE_ONLY:d:Free up local space" };
        QTest::newRow("outside, then inside") << QStringList { "/outside/a.txt", "h.txt" } << QByteArrayList {};
        QTest::newRow("inside, then outside") << QStringList { "h.txt", "/outside/a.txt" } << QByteArrayList {};
    }

    void testPinStateEntries()
    {
        QFETCH(QStringList, selection);
        QFETCH(QByteArrayList, entries);
        // Built by the first row and kept for the rest, even if its setup failed; the check of
        // ready then fails for every row.
        if (!_pins) {
            _pins = std::make_unique<PinEnv>();
            _pins->setUp();
        }
        QVERIFY(_pins->ready);
        QStringList paths;
        for (const QString &path : selection)
            paths.append(path.startsWith(QLatin1Char('/')) ? path : rootOf(_pins->folder) + QLatin1Char('/') + path);
        _pins->client.send("GET_MENU_ITEMS:" + paths.join(QChar(0x1E)).toUtf8() + '\n');
        QCOMPARE(_pins->client.linesUntil("GET_MENU_ITEMS:END").join('\n'),
            (QByteArrayList { "GET_MENU_ITEMS:BEGIN" } + entries + QByteArrayList { "GET_MENU_ITEMS:END" }).join('\n'));
    }

    // A client outside the program, as a script would talk to the socket.
    void testShellClient()
    {
        SocketEnv env;
        QVERIFY(env.start());
        Folder *a = env.addFolder(QStringLiteral("a"), QStringLiteral("A"));
        // The case needs socat on the machine and fails without it instead of being skipped.
        QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty());
        QProcess shell;
        // After the script, the second "sh" becomes $0 and the socket's path $1, so the path needs
        // no quoting inside the script. The doubled backslashes leave the newlines for printf to
        // write, and -t 1 lets socat wait a second for answers once its input has ended.
        shell.start(QStringLiteral("sh"),
            { QStringLiteral("-c"),
                QStringLiteral("printf 'VERSION\\nGET_STRINGS:CONTEXT_MENU_ICON\\nRETRIEVE_FILE_STATUS:/nowhere/x\\n' "
                               "| socat -t 1 - UNIX-CONNECT:\"$1\""),
                QStringLiteral("sh"), SocketApi::socketPath() });
        // The server runs in this very process, so the event loop must keep turning while the
        // shell waits for its answers; a blocking wait for the process would hold up both.
        QVERIFY(waitUntil([&] { return shell.state() == QProcess::NotRunning; }, 10000));
        QCOMPARE(shell.exitCode(), 0);
        QCOMPARE(shell.readAllStandardOutput(),
            "REGISTER_PATH:" + rootOf(a).toUtf8() + '\n' + versionLine
                + "\nGET_STRINGS:BEGIN\nSTRING:CONTEXT_MENU_ICON:veldora\nGET_STRINGS:END\nSTATUS:NOP:/nowhere/x\n");
    }

    // A peer of another user is closed before it reads anything, not even the folders.
    void testForeignPeerReadsNothing()
    {
        SocketEnv env;
        QVERIFY(env.start());
        QVERIFY(env.addFolder(QStringLiteral("a"), QStringLiteral("A")));
        // Makes the peer check see a different user id from our own. The guard below takes the
        // override back, or the clients of the next cases would be turned away too.
        Platform::LocalIpc::setPeerUidForTest(::geteuid() + 1);
        auto reset = qScopeGuard([] { Platform::LocalIpc::setPeerUidForTest(std::nullopt); });
        SocketLineClient client;
        QVERIFY(client.connectTo(SocketApi::socketPath()));
        client.send("VERSION\n");
        // Connecting itself succeeds; the refusal shows only in the connection being closed. The
        // folder added above is there so that an announcement sent too early would be noticed.
        QVERIFY(waitUntil([&] { return !client.isConnected(); }));
        QCOMPARE(client.drain(100), QByteArray());
    }

    // A burst of pushes larger than a client's queue, with statuses that change on the way, arrives
    // whole and in order at both clients that asked, with the same bytes.
    void testBurstOfPushesArrivesWhole()
    {
        SocketEnv env;
        QVERIFY(env.start());
        Folder *a = env.addFolder(QStringLiteral("a"), QStringLiteral("A"));
        const QString dir = rootOf(a) + QStringLiteral("/Docs");
        SocketLineClient first;
        SocketLineClient second;
        // Both clients ask about the same directory before the burst, and their announcement and
        // first status are read off, so that all that follows is pushes.
        for (SocketLineClient *client : { &first, &second }) {
            QVERIFY(client->connectTo(SocketApi::socketPath()));
            QCOMPARE(client->lines(1).size(), 1);
            client->send("RETRIEVE_FILE_STATUS:" + dir.toUtf8() + "/x.txt\n");
            QCOMPARE(client->lines(1).size(), 1);
        }
        SyncFileStatus shared(SyncFileStatus::StatusUpToDate);
        shared.setShared(true);
        const QList<SyncFileStatus> statuses { SyncFileStatus::StatusSync, shared, SyncFileStatus::StatusError };
        QByteArray expected;
        for (int i = 0; i < 30000; ++i) {
            // The names vary in length from row to row and hold a letter of two bytes, so the
            // lines do not fall on regular boundaries in the buffers.
            const QString path = dir + QStringLiteral("/f%1-\u00e9").arg(i) + QString(i % 97, QLatin1Char('x'));
            // The status changes every 1000 pushes: 0 to 999 are syncing, 1000 to 1999 shared,
            // 2000 to 2999 in error, and 3000 starts over.
            const SyncFileStatus status = statuses.at(i / 1000 % statuses.size());
            env.api()->broadcastStatusPushMessage(path, status);
            expected += "STATUS:" + status.toSocketAPIString().toUtf8() + ':' + path.toUtf8() + '\n';
        }
        // Guards the case itself: if the names became shorter, the burst might no longer reach the
        // size it is meant to test.
        QVERIFY(expected.size() > 2 * 1024 * 1024);
        for (SocketLineClient *client : { &first, &second }) {
            QByteArray got;
            // The clients are read one after the other, so the second has its data waiting while
            // the first is emptied. Reading stops at the expected size or beyond, and the size
            // comparison below then catches surplus bytes.
            QVERIFY(waitUntil([&] {
                got += client->drain(20);
                return got.size() >= expected.size();
            }));
            QCOMPARE(got.size(), expected.size());
            QVERIFY(got == expected);
        }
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
        // The request marks the root for this client, without which the pushes below would not be
        // sent to it at all.
        client.send("RETRIEVE_FILE_STATUS:" + rootOf(a).toUtf8() + "/x\n");
        QCOMPARE(client.lines(2).size(), 2);
        // Fill the kernel's buffer towards the client, which reads nothing from now on.
        const QString pushed = rootOf(a) + QLatin1Char('/') + QString(1000, QLatin1Char('x'));
        // 2000 lines of more than 1000 bytes each come to over two megabytes.
        for (int i = 0; i < 2000; ++i)
            env.api()->broadcastStatusPushMessage(pushed, SyncFileStatus());
        env.api()->slotRegisterPath(QStringLiteral("a"));
        QElapsedTimer timer;
        timer.start();
        // Each withdrawal and announcement has to go out behind the pushes still waiting, so each
        // would be a chance to stall. Ten calls must finish within one second altogether.
        for (int i = 0; i < 5; ++i) {
            env.api()->slotUnregisterPath(QStringLiteral("a"));
            env.api()->slotRegisterPath(QStringLiteral("a"));
        }
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    }
};

// QtTest finds the cases through the class's meta-object. As the class is declared in a source
// file and not in a header, its generated code has to be included here, after the declaration.
QTEST_MAIN(TestSocketApi)
#include "tst_socketapi.moc"
