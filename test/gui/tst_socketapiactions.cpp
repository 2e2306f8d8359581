// The file manager socket's actions on items: sharing and activity views, links, the direct
// editor, pin states, conflicts, deleting and moving, locks, encryption, opening and the
// account list, over real sockets against folders synced from the test server.

#include "accountmanager.h"
#include "askhook.h"
#include "configfile.h"
#include "e2etesthelpers.h"
#include "folderfixture.h"
#include "guiutility.h"
#include "screenshot.h"
#include "serverhelpers.h"
#include "socketapi/socketapi.h"
#include "socketfixture.h"
#include "socketlineclient.h"
#include "testfiles.h"
#include "tray/conflictdialog.h"
#include "vfs.h"

#include <QClipboard>
#include <QDateTime>
#include <QDialog>
#include <QFileDialog>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <cctype>

using namespace TWC;

namespace {

// One folder "M" synced once from the server, with a file for each kind of action.
struct ActionEnv {
    // Destroyed last, after the client declared below it, because members go in reverse order. The
    // server, the account and the folder registry are reached through its `fx`.
    SocketEnv env;
    Folder *folder = nullptr;
    SocketLineClient client;
    // Stays false when any step of `setUp` returned early. A helper of this kind cannot fail a
    // test itself, so the tests check this flag with QVERIFY before they do anything else.
    bool ready = false;

    // The order matters. Capabilities are set before the folder is added, the server's files,
    // permissions and lock exist before the one sync, and the client connects only when the folder
    // is in place. Each failing step returns at once and leaves `ready` false.
    void setUp()
    {
        if (!env.start())
            return;
        TestServer &server = env.fx.server.server;
        // Locking is announced for the lock tests and end-to-end encryption for `testEncrypt`.
        // Later tests that build a `SocketEnv` of their own don't inherit this and must set what
        // they need.
        env.fx.server.account->setCapabilities(capabilitiesWith(
            { { QStringLiteral("files"), QJsonObject { { QStringLiteral("locking"), QStringLiteral("1.0") } } },
                { QStringLiteral("end-to-end-encryption"), TestServer::e2eCapability(QStringLiteral("2.0")) } }));
        folder = env.addFolder(QStringLiteral("m"), QStringLiteral("M"));
        for (const char *name : { "M/plain.txt", "M/notes.md", "M/shared.txt", "M/locked.txt", "M/mine.txt",
                 "M/Docs/d.txt", "M/gone.txt", "M/Tree/t.txt", "M/move.txt", "M/taken.txt", "M/c.txt" }) {
            if (!env.fx.server.writeFile(QStringLiteral("alice/") + QLatin1String(name), "content"))
                return;
        }
        // Made straight on the server's disk, since `writeFile` makes files and `Empty` and
        // `Docs/Deep` must hold none. `Full` gets its file just below, which sets it apart from
        // `Empty` in `testEncrypt`.
        for (const char *name : { "Empty", "Full", "Docs/Deep" })
            QDir(server.localPath(QStringLiteral("alice/M"))).mkpath(QLatin1String(name));
        if (!env.fx.server.writeFile(QStringLiteral("alice/M/Full/f.txt"), "content"))
            return;
        // The lock belongs to bob while the synced account is alice's, which is the case
        // `testUnlockOfAnotherUsersLock` needs. Its start lies 60 seconds back, well short of the
        // timeout of 1800.
        ServerLock lock;
        lock.owner = QStringLiteral("bob");
        lock.ownerDisplayName = QStringLiteral("Bob");
        lock.time = QDateTime::currentSecsSinceEpoch() - 60;
        lock.timeout = 1800;
        // The `||` chain runs the sync only after both the permissions and the lock were set, so
        // the sync can't pass without them.
        if (!server.setPermissions(QStringLiteral("alice/M/shared.txt"), "SRGDNVW")
            || !server.setLock(QStringLiteral("alice/M/locked.txt"), lock) || !env.fx.sync())
            return;
        // Connecting brings one announcement line for the one folder. It is read here so that it
        // doesn't stand in front of the first reply a test waits for.
        ready = client.connectTo(SocketApi::socketPath()) && client.lines(1).size() == 1;
    }

    // Joins with exactly one slash, whether or not the folder's path ends in one: `/x/M/` and
    // `plain.txt` give `/x/M/plain.txt`. An empty `relative` gives `/x/M/`, so callers that want
    // the folder itself cut the last character with `chopped(1)`.
    QString path(const QString &relative) const { return Utility::noTrailingSlashPath(folder->path()) + QLatin1Char('/') + relative; }
    TestServer &server() { return env.fx.server.server; }

    // Sends one plain request and lets the event loop run until it is handled.
    void send(const QByteArray &command, const QString &argument)
    {
        client.send(command + ':' + argument.toUtf8() + '\n');
        // The socket server lives in this same process, so it can only answer while the event loop
        // runs. This is a fixed pause and covers what the handler does at once; effects that need
        // a round trip to the test server are awaited separately with `waitUntil`.
        QTest::qWait(100);
    }
};

// Filters the server's whole log, in its order. On the shared environment that includes requests
// of earlier tests and rows, so a caller there either compares against a count taken before, as
// `testSecureFileDropLink` does, or relies on a method no other test causes, as with UNLOCK.
QList<LoggedRequest> requestsWithMethod(const TestServer &server, const QByteArray &method)
{
    QList<LoggedRequest> result;
    for (const LoggedRequest &r : server.requests()) {
        if (r.method == method)
            result.append(r);
    }
    return result;
}

} // namespace

// Qt Test runs the slots in the order they are declared, and the order counts here. Tests up to
// `testSecureFileDropLink` share one `ActionEnv`, including the files, locks and keys that earlier
// ones leave behind. The later ones drop it first and build a `SocketEnv` of their own, so a new
// test that calls `env()` belongs among the first group.
class TestSocketApiActions : public QObject {
    Q_OBJECT

private:
    // Holds the configuration for the run, so that the user's own settings are neither read nor
    // changed.
    QTemporaryDir _confDir;
    // A temporary folder of the test's own, so that the upload's journals are told apart.
    QTemporaryDir _tmpDir;
    // Null until the first call of `env()`, and null again once one of the later tests has reset
    // it.
    std::unique_ptr<ActionEnv> _env;
    // The addresses handed to the browser opener since `init()`. Tests read this list to tell what
    // would have been opened, and an empty list proves a refusal.
    QList<QUrl> _opened;

    // Builds the environment on first use. A failed `setUp` is not tried again: the half-built
    // object is kept and its false `ready` fails the tests that follow at their first check.
    ActionEnv &env()
    {
        if (!_env) {
            _env = std::make_unique<ActionEnv>();
            _env->setUp();
        }
        return *_env;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_confDir.isValid());
        ConfigFile::setConfDir(_confDir.path());
        QVERIFY(_tmpDir.isValid());
        // `QDir::tempPath()` follows this variable on Unix, so temporary files made from here on
        // land in `_tmpDir`. The two directory members were created before this and lie elsewhere,
        // which keeps them out of the listings in `testUploadFilesFrom`.
        qputenv("TMPDIR", _tmpDir.path().toLocal8Bit());
        // Records the address instead of starting a browser, and returns true so that the caller
        // takes it as opened. The lambda holds `this`, so `cleanupTestCase` has to remove it
        // before the object goes.
        Utility::setBrowserOpenerForTests([this](const QUrl &url) {
            _opened.append(url);
            return true;
        });
    }

    // Runs before each data row, not just once for a test function, so counts of `_opened` concern
    // a single row.
    void init() { _opened.clear(); }

    // The handlers capture locals of the test function by reference. Qt Test calls this after a
    // failed check too, so no handler outlives the variables it writes to.
    void cleanup() { AskHook::setHandler({}); }

    void cleanupTestCase()
    {
        Utility::setBrowserOpenerForTests({});
        _env.reset();
    }

    void testShare_data()
    {
        // `relative` is a path below the folder, except that a leading `..` marks the row whose
        // file lies outside; `testShare` then builds the absolute path itself. `word` is the
        // middle part of the expected reply.
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QByteArray>("word");
        QTest::newRow("outside every folder") << QStringLiteral("../elsewhere.txt") << true << QByteArray("NOP");
        // Before any other check: a signed-out account says nothing about the item.
        QTest::newRow("account not connected") << QStringLiteral("new-local.txt") << false << QByteArray("NOTCONNECTED");
        QTest::newRow("not synced yet") << QStringLiteral("new-local.txt") << true << QByteArray("NOTSYNCED");
        QTest::newRow("synced file") << QStringLiteral("plain.txt") << true << QByteArray("OK");
    }

    void testShare()
    {
        QFETCH(QString, relative);
        QFETCH(bool, connected);
        QFETCH(QByteArray, word);
        ActionEnv &e = env();
        QVERIFY(e.ready);
        // Written after the sync of `setUp`, so the file exists on disk but the journal has no
        // record of it. That is what separates NOTSYNCED from OK.
        QVERIFY(TestFiles::writeFile(e.path(QStringLiteral("new-local.txt")), "local"));
        AccountState *state = e.env.fx.state.data();
        state->setState(connected ? AccountState::Connected : AccountState::Disconnected);
        // The account state belongs to the shared environment. The guard restores it even when a
        // check below leaves the function early, otherwise the following tests would run signed
        // out.
        auto reset = qScopeGuard([state] { state->setState(AccountState::Connected); });
        const QString argument = relative.startsWith(QLatin1String(".."))
            ? QFileInfo(e.env.fx.localDir.path() + QStringLiteral("/elsewhere.txt")).absoluteFilePath()
            : e.path(relative);
        // The spy has to exist before the request is sent, as it only records signals emitted
        // after its creation.
        QSignalSpy shared(e.env.api(), &SocketApi::shareCommandReceived);
        e.client.send("SHARE:" + argument.toUtf8() + '\n');
        // Announcements of the folder may come first.
        const QByteArrayList lines = e.client.linesUntil("SHARE:");
        QVERIFY(!lines.isEmpty());
        // The reply repeats the argument unchanged after the word, for example
        // `SHARE:NOP:/x/elsewhere.txt`.
        QCOMPARE(lines.constLast(), "SHARE:" + word + ':' + argument.toUtf8());
        // Only an accepted request may raise the signal that opens the sharing view. A refusal is
        // told to the file manager and nothing else happens.
        QCOMPARE(shared.size(), word == "OK" ? 1 : 0);
        if (word == "OK")
            QCOMPARE(shared.first().first().toString(), argument);
    }

    void testActivityCleansPath()
    {
        ActionEnv &e = env();
        QVERIFY(e.ready);
        QSignalSpy activity(e.env.api(), &SocketApi::fileActivityCommandReceived);
        // The doubled slash and the `.` step must be gone by the time the signal is emitted.
        // COPYASPATH behaves differently and keeps the path as it came, see
        // `testClipboardAndOpen`.
        e.send("ACTIVITY", e.path(QStringLiteral("Docs//./d.txt")));
        QCOMPARE(activity.size(), 1);
        QCOMPARE(activity.first().first().toString(), e.path(QStringLiteral("Docs/d.txt")));
    }

    void testLeaveShare()
    {
        ActionEnv &e = env();
        QVERIFY(e.ready);
        e.send("LEAVESHARE", e.path(QStringLiteral("shared.txt")));
        // The request leaves after the command was handled, hence the wait. Despite its name,
        // `deletes` holds requests of any method below that path, so the method is checked as
        // well.
        QVERIFY(waitUntil([&] {
            const auto deletes = requestsBelow(e.server(), "/remote.php/dav/files/alice/M/shared.txt");
            return std::any_of(deletes.begin(), deletes.end(), [](const LoggedRequest &r) { return r.method == "DELETE"; });
        }));
    }

    void testPrivateLinks_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::newRow("copied") << QByteArray("COPY_PRIVATE_LINK");
        QTest::newRow("by e-mail") << QByteArray("EMAIL_PRIVATE_LINK");
        QTest::newRow("in the browser") << QByteArray("OPEN_PRIVATE_LINK");
    }

    void testPrivateLinks()
    {
        QFETCH(QByteArray, command);
        ActionEnv &e = env();
        QVERIFY(e.ready);
        // Cleared so that text found later can only come from this row's command; the copied link
        // arrives asynchronously.
        QGuiApplication::clipboard()->clear();
        SyncJournalFileRecord record;
        // Makes sure the item was really synced. Without a journal record a missing link would say
        // nothing about the command itself.
        QVERIFY(e.folder->journalDb().getFileRecord(QStringLiteral("plain.txt"), &record) && record.isValid());
        // The file id is the item's number and the server's instance.
        const QByteArray fileId = e.server().fileId(QStringLiteral("alice/M/plain.txt"));
        qsizetype digits = 0;
        // Counts the leading digits of the id, and the number conversion below drops its leading
        // zeros. An id of `00000042abc` has eight digits, gives 42 and so the path `/f/42`.
        while (digits < fileId.size() && std::isdigit(static_cast<unsigned char>(fileId.at(digits))))
            ++digits;
        QVERIFY(digits > 0);
        const QString linkPath = QStringLiteral("/f/") + QString::number(fileId.left(digits).toLongLong());
        e.send(command, e.path(QStringLiteral("plain.txt")));
        if (command == "COPY_PRIVATE_LINK") {
            QVERIFY(waitUntil([&] { return !QGuiApplication::clipboard()->text().isEmpty(); }));
            // Only the path is compared, so the test doesn't depend on the address and port the
            // server runs at.
            QCOMPARE(QUrl(QGuiApplication::clipboard()->text()).path(), linkPath);
            QVERIFY(_opened.isEmpty());
            return;
        }
        QVERIFY(waitUntil([&] { return !_opened.isEmpty(); }));
        const QUrl opened = _opened.first();
        if (command == "EMAIL_PRIVATE_LINK") {
            QCOMPARE(opened.scheme(), QStringLiteral("mailto"));
            // The link sits percent-encoded inside the mail address's query. It has to be decoded
            // in full before the plain `/f/...` can be found in it.
            QVERIFY(opened.query(QUrl::FullyDecoded).contains(linkPath));
        } else {
            QCOMPARE(opened.path(), linkPath);
        }
    }

    void testEdit_data()
    {
        // The answer has three cases: no value leaves the test server's own address in place, an
        // empty string answers without an address, and other text is sent as the address.
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::addColumn<bool>("opens");
        QTest::newRow("the editor's address") << std::optional<QString>() << true;
        QTest::newRow("no address") << std::optional<QString>(QString()) << false;
        // The server's answer opens only as a web page.
        QTest::newRow("a local file") << std::optional<QString>(QStringLiteral("file:///etc/passwd")) << false;
    }

    void testEdit()
    {
        QFETCH(std::optional<QString>, answer);
        QFETCH(bool, opens);
        ActionEnv &e = env();
        QVERIFY(e.ready);
        const AccountPtr account = e.env.fx.server.account;
        account->fetchDirectEditors(QUrl(QStringLiteral("directEditing")), QStringLiteral("etag"));
        const QString notes = e.path(QStringLiteral("notes.md"));
        // The list of editors is fetched asynchronously. The command is sent only once an editor
        // is known for this file, so that the rows differ in nothing but the server's answer.
        QVERIFY(waitUntil([&] { return SocketApi::directEditorForLocalFile(notes) != nullptr; }));
        e.server().setDirectEditingOpenUrl(answer);
        auto reset = qScopeGuard([&] { e.server().setDirectEditingOpenUrl(std::nullopt); });
        // Earlier rows left their own requests in the log, so the test expects exactly one more
        // than before.
        const auto before = requestsBelow(e.server(), "/ocs/v2.php/apps/files/api/v1/directEditing/open").size();
        e.send("EDIT", notes);
        QVERIFY(waitUntil([&] {
            return requestsBelow(e.server(), "/ocs/v2.php/apps/files/api/v1/directEditing/open").size() == before + 1;
        }));
        const LoggedRequest request = requestsBelow(e.server(), "/ocs/v2.php/apps/files/api/v1/directEditing/open").last();
        QCOMPARE(request.method, QByteArray("POST"));
        // The items travel in the form body of the POST.
        const QUrlQuery query(QString::fromUtf8(request.body));
        // The server is given the path below its own root, with the folder's remote name in front:
        // `notes.md` in the folder synced from `/M` becomes `/M/notes.md`.
        QCOMPARE(query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded), QStringLiteral("/M/notes.md"));
        QCOMPARE(query.queryItemValue(QStringLiteral("editorId")), QStringLiteral("text"));
        // The refused rows have no event to wait for. This gives a wrongly opened address time to
        // show up in `_opened` before the list is checked.
        QTest::qWait(300);
        if (opens) {
            QCOMPARE(_opened.size(), 1);
            QCOMPARE(_opened.first().path(), QStringLiteral("/apps/files/directEditing/token"));
        } else {
            QVERIFY(_opened.isEmpty());
        }
    }

    void testDeleteItem_data()
    {
        // `argument` is the path sent and `target` the file whose survival is checked. They differ
        // where the path takes a detour: `<M>/out/outside.txt` reaches `<local>/outside.txt`
        // through the link. `testDeleteItem` fills in the placeholders, since the temporary paths
        // are only known once the environment exists.
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("outside every folder") << QStringLiteral("<local>/outside.txt") << QStringLiteral("<local>/outside.txt") << false;
        // Must stand before the row that deletes the same file directly, because `gone.txt` has to
        // exist for its survival to mean anything.
        QTest::newRow("a step up") << QStringLiteral("<M>/Docs/../gone.txt") << QStringLiteral("<M>/gone.txt") << false;
        QTest::newRow("through a link leading out") << QStringLiteral("<M>/out/outside.txt") << QStringLiteral("<local>/outside.txt") << false;
        QTest::newRow("a file inside") << QStringLiteral("<M>/gone.txt") << QStringLiteral("<M>/gone.txt") << true;
        QTest::newRow("a tree inside") << QStringLiteral("<M>/Tree") << QStringLiteral("<M>/Tree/t.txt") << true;
    }

    void testDeleteItem()
    {
        QFETCH(QString, argument);
        QFETCH(QString, target);
        QFETCH(bool, deleted);
        ActionEnv &e = env();
        QVERIFY(e.ready);
        const QString local = e.env.fx.localDir.path();
        const auto expand = [&](QString path) {
            // `<M>` becomes the folder's path without its final slash, because the rows write the
            // slash after the placeholder themselves.
            return path.replace(QStringLiteral("<local>"), local).replace(QStringLiteral("<M>"), e.path({}).chopped(1));
        };
        QVERIFY(TestFiles::writeFile(local + QStringLiteral("/outside.txt"), "keep"));
        // Makes `out` inside the folder a link to the directory around it. A path through it
        // begins with the folder's path and still ends outside, so comparing the beginning of the
        // text is not enough to refuse it.
        QFile::link(local, e.path(QStringLiteral("out")));
        auto unlink = qScopeGuard([&] { QFile::remove(e.path(QStringLiteral("out"))); });
        int asked = 0;
        // Answers Yes to any question. A path that slipped through would therefore really lose its
        // file, and `asked` shows that a refusal comes before the question, not after it.
        AskHook::setHandler([&](QDialog &) {
            ++asked;
            return int(QMessageBox::Yes);
        });
        e.send("DELETE_ITEM", expand(argument));
        QCOMPARE(QFileInfo::exists(expand(target)), !deleted);
        QCOMPARE(asked, deleted ? 1 : 0);
    }

    void testMoveItem_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("moved");
        QTest::newRow("a free place in the folder") << QStringLiteral("<M>/Docs/moved.txt") << true;
        QTest::newRow("outside every folder") << QStringLiteral("<local>/moved.txt") << false;
        QTest::newRow("an occupied place") << QStringLiteral("<M>/taken.txt") << false;
    }

    void testMoveItem()
    {
        QFETCH(QString, chosen);
        QFETCH(bool, moved);
        ActionEnv &e = env();
        QVERIFY(e.ready);
        const QString source = e.path(QStringLiteral("move.txt"));
        // The first row moves the file away and syncs that, so the next row needs a new one.
        // Refused rows leave it where it is.
        if (!QFileInfo::exists(source))
            QVERIFY(writeSettled(source, "to move"));
        chosen.replace(QStringLiteral("<local>"), e.env.fx.localDir.path()).replace(QStringLiteral("<M>"), e.path({}).chopped(1));
        QString title;
        QString reason;
        // Plays the user for both dialogs the command can show: the file dialog gets the row's
        // location and is accepted, and a message box has its text kept. `title` and `reason` stay
        // empty when the matching dialog never appeared.
        AskHook::setHandler([&](QDialog &dialog) {
            if (auto *files = qobject_cast<QFileDialog *>(&dialog)) {
                title = files->windowTitle();
                files->resize(640, 420);
                TestHelpers::saveLightAndDarkScreenshots(*files, QStringLiteral("socketapi/move-item-location"));
                // Set after the screenshots, so that the pictures don't contain the temporary path
                // of this run.
                files->selectFile(chosen);
                return int(QDialog::Accepted);
            }
            if (auto *box = qobject_cast<QMessageBox *>(&dialog)) {
                reason = box->text();
                TestHelpers::saveLightAndDarkScreenshots(*box, QStringLiteral("socketapi/move-item-refused"));
            }
            return int(QMessageBox::Ok);
        });
        e.send("MOVE_ITEM", source);
        QCOMPARE(title, QStringLiteral("Select new location …"));
        QCOMPARE(QFileInfo::exists(source), !moved);
        // A refusal has to give its reason in a box, while a successful move shows none.
        QCOMPARE(reason.isEmpty(), moved);
        QCOMPARE(QFileInfo(e.server().localPath(QStringLiteral("alice/M/taken.txt"))).size(), qint64(7));
        if (!moved)
            return;
        // The move itself is local, and the folder must queue itself to carry it over. The sync
        // below then puts the new file on the server and removes the old one.
        QVERIFY(e.env.fx.folderMan->scheduleQueue().contains(e.folder));
        QVERIFY(e.env.fx.sync());
        QVERIFY(QFileInfo::exists(e.server().localPath(QStringLiteral("alice/M/Docs/moved.txt"))));
        QVERIFY(!QFileInfo::exists(e.server().localPath(QStringLiteral("alice/M/move.txt"))));
    }

    void testUnlockOfAnotherUsersLock()
    {
        ActionEnv &e = env();
        QVERIFY(e.ready);
        e.send("UNLOCK_FILE", e.path(QStringLiteral("locked.txt")));
        // A refusal leaves nothing to wait for, so the test allows time for a request that must
        // not come. No other test sends UNLOCK to this server, so the whole log can be required to
        // be empty of it.
        QTest::qWait(200);
        QVERIFY(requestsWithMethod(e.server(), "UNLOCK").isEmpty());
        QVERIFY(e.server().lock(QStringLiteral("alice/M/locked.txt")).has_value());
    }

    void testEncrypt_data()
    {
        // The order of the rows counts. The row without keys comes first, because the engine stays
        // initialized once a later row has made it ready, and the row that really encrypts `Empty`
        // comes last.
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("keys");
        // The title of the expected dialog. An empty title means the command is dropped without
        // telling the user anything.
        QTest::addColumn<QString>("box");
        QTest::newRow("no encryption set up") << QStringLiteral("Empty") << false
                                              << QStringLiteral("Failed to encrypt folder at \"Empty\"");
        QTest::newRow("a folder with content") << QStringLiteral("Full") << true << QString();
        QTest::newRow("a deeper folder") << QStringLiteral("Docs/Deep") << true << QString();
        QTest::newRow("the sync folder itself") << QString() << true << QString();
        QTest::newRow("an empty top-level folder") << QStringLiteral("Empty") << true
                                                   << QStringLiteral("Folder encrypted successfully");
    }

    void testEncrypt()
    {
        QFETCH(QString, relative);
        QFETCH(bool, keys);
        QFETCH(QString, box);
        ActionEnv &e = env();
        QVERIFY(e.ready);
        ClientSideEncryption *engine = e.env.fx.server.account->e2e();
        // Done once for the shared account; the following rows find the engine ready. The check
        // below fails if the row without keys no longer runs first.
        if (keys && !engine->isInitialized())
            E2eTest::makeReady(*engine, E2eTest::makeUsers({ QStringLiteral("alice") }).first());
        QCOMPARE(engine->isInitialized(), keys);
        QStringList titles;
        AskHook::setHandler([&](QDialog &dialog) {
            titles.append(dialog.windowTitle());
            // The row's name becomes part of the picture's name with hyphens for spaces, for
            // example `encrypt-no-encryption-set-up`.
            TestHelpers::saveLightAndDarkScreenshots(
                dialog, QStringLiteral("socketapi/encrypt-") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
            return int(QMessageBox::Ok);
        });
        // Counted so that the refused rows can prove they never contacted the encryption service
        // at all.
        const auto before = requestsBelow(e.server(), "/ocs/v2.php/apps/end_to_end_encryption").size();
        e.send("ENCRYPT", relative.isEmpty() ? e.path({}).chopped(1) : e.path(relative));
        // Only this row goes through to the server. Its dialog appears after several requests,
        // hence the limit of 20 seconds, and the server's own record of the folder confirms what
        // the dialog says.
        if (box == QLatin1String("Folder encrypted successfully")) {
            QVERIFY(waitUntil([&] { return !titles.isEmpty(); }, 20000));
            QCOMPARE(titles, QStringList { box });
            QVERIFY(e.server().e2eFolder(QStringLiteral("alice/M/Empty")).encrypted);
            return;
        }
        QTest::qWait(200);
        QCOMPARE(titles, box.isEmpty() ? QStringList() : QStringList { box });
        QCOMPARE(requestsBelow(e.server(), "/ocs/v2.php/apps/end_to_end_encryption").size(), before);
    }

    void testResolveConflict_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("shown");
        QTest::newRow("not a conflict copy") << QStringLiteral("c.txt") << false;
        QTest::newRow("a conflict copy") << QStringLiteral("c (conflicted copy 2026-01-02 030405).txt") << true;
    }

    void testResolveConflict()
    {
        QFETCH(QString, relative);
        QFETCH(bool, shown);
        ActionEnv &e = env();
        QVERIFY(e.ready);
        // Written for both rows, so `c.txt` is refused even though a conflict copy of it lies
        // beside it: the command acts on the copy, not on the file it was copied from.
        QVERIFY(TestFiles::writeFile(e.path(QStringLiteral("c (conflicted copy 2026-01-02 030405).txt")), "local"));
        QStringList versions;
        AskHook::setHandler([&](QDialog &dialog) {
            if (auto *conflict = qobject_cast<ConflictDialog *>(&dialog))
                versions = { conflict->baseFilename(), conflict->localVersionFilename(), conflict->remoteVersionFilename() };
            // Closes the dialog without a decision, so both versions stay on disk.
            return int(QDialog::Rejected);
        });
        e.send("RESOLVE_CONFLICT", e.path(relative));
        if (!shown) {
            QVERIFY(versions.isEmpty());
            return;
        }
        // The base is a bare file name while the two versions are full paths. The conflict copy
        // holds the local version, and the file under the plain name is taken as the server's.
        QCOMPARE(versions, QStringList({ QStringLiteral("c.txt"), e.path(relative), e.path(QStringLiteral("c.txt")) }));
    }

    void testClipboardAndOpen()
    {
        ActionEnv &e = env();
        QVERIFY(e.ready);
        const QString asReceived = e.path(QStringLiteral("Docs//d.txt"));
        e.send("COPYASPATH", asReceived);
        // The doubled slash stays: the path is copied exactly as the file manager sent it.
        QCOMPARE(QGuiApplication::clipboard()->text(), asReceived);

        const QString outside = e.env.fx.localDir.path() + QStringLiteral("/outside-open.txt");
        QVERIFY(TestFiles::writeFile(outside, "x"));
        QFile::link(outside, e.path(QStringLiteral("to-outside")));
        auto unlink = qScopeGuard([&] { QFile::remove(e.path(QStringLiteral("to-outside"))); });
        // Three ways to the same outside file: its plain path, a path that starts in the folder
        // and steps out of it (`Docs/..` returns to the folder, the next `..` leaves it), and a
        // link that lies inside but points outside.
        for (const QString &refused : { outside, e.path(QStringLiteral("Docs/../../outside-open.txt")), e.path(QStringLiteral("to-outside")) })
            e.send("OPEN", refused);
        QVERIFY(_opened.isEmpty());
        e.send("OPENNEWWINDOW", e.path(QStringLiteral("plain.txt")));
        // Comparing the whole list shows that the accepted file was opened once and that none of
        // the three refused requests took effect late.
        QCOMPARE(_opened, QList<QUrl> { QUrl::fromLocalFile(e.path(QStringLiteral("plain.txt"))) });
    }

    void testListAccounts()
    {
        ActionEnv &e = env();
        QVERIFY(e.ready);
        auto *manager = AccountManager::instance();
        // Built in the order the accounts are added and compared as a whole, so the reply must
        // keep that order, and no other account may be registered while this test runs.
        QStringList expected;
        QList<AccountPtr> accounts;
        for (const char *user : { "first", "second" }) {
            AccountPtr account = AccountManager::createAccount();
            // Nothing needs to answer at this address. Only the name and the id of the account
            // enter the reply.
            account->setUrl(QUrl(QStringLiteral("https://127.0.0.1:1")));
            account->setDavUser(QLatin1String(user));
            manager->addAccount(account);
            accounts.append(account);
            expected.append(account->displayName() + QLatin1Char('|') + account->id());
        }
        auto reset = qScopeGuard([&] {
            // `deleteAccount` takes the manager's own entry for an account, so it is looked up by
            // display name. Accounts left behind would reach the tests that follow through the
            // shared instance.
            for (const AccountPtr &account : accounts)
                manager->deleteAccount(manager->account(account->displayName()).data());
        });
        e.client.send("V2/LIST_ACCOUNTS:{\"id\":\"7\",\"arguments\":{}}\n");
        const QByteArrayList lines = e.client.linesUntil("V2/LIST_ACCOUNTS_RESULT:");
        QVERIFY(!lines.isEmpty() && lines.constLast().startsWith("V2/LIST_ACCOUNTS_RESULT:"));
        // Cuts at the first colon only, since the JSON after it has colons of its own. The `id`
        // sent with the request comes back in the reply, which lets a client match the two.
        const QJsonObject reply = QJsonDocument::fromJson(lines.constLast().mid(lines.constLast().indexOf(':') + 1)).object();
        QCOMPARE(reply.value(QStringLiteral("id")).toString(), QStringLiteral("7"));
        QStringList listed;
        for (const QJsonValue &account : reply.value(QStringLiteral("arguments")).toObject().value(QStringLiteral("accounts")).toArray())
            listed.append(account[QStringLiteral("name")].toString() + QLatin1Char('|') + account[QStringLiteral("id")].toString());
        QCOMPARE(listed, expected);
    }

    void testSecureFileDropLink_data()
    {
        // An empty `seededName` puts no share on the server beforehand. `clipboard` is a part of
        // the expected link, and an empty one means that no link can be had and the sharing view
        // must open instead.
        QTest::addColumn<QString>("seededName");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("clipboard");
        QTest::newRow("the context menu share reused") << QStringLiteral("Context menu share") << QString() << QStringLiteral("/s/seeded");
        QTest::newRow("another name: a new share") << QStringLiteral("Other") << QString() << QStringLiteral("/index.php/s/");
        QTest::newRow("password required") << QString() << QStringLiteral("403") << QString();
        QTest::newRow("server error") << QString() << QStringLiteral("500") << QString();
    }

    void testSecureFileDropLink()
    {
        QFETCH(QString, seededName);
        QFETCH(QString, fault);
        QFETCH(QString, clipboard);
        ActionEnv &e = env();
        QVERIFY(e.ready);
        // A file of its own for each row, without shares from the rows before.
        static int row = 0;
        // The counter is static because the function is entered anew for each row, giving
        // `link-1.txt` up to `link-4.txt`.
        const QString file = QStringLiteral("link-%1.txt").arg(++row);
        QVERIFY(e.env.fx.server.writeFile(QStringLiteral("alice/M/") + file, "content"));
        QVERIFY(e.env.fx.sync());
        if (!seededName.isEmpty()) {
            e.server().addShares(QJsonArray { QJsonObject { { "share_type", 3 }, { "uid_owner", "alice" },
                { "path", QString(QStringLiteral("/M/") + file) }, { "name", seededName }, { "token", "seeded" },
                { "url", QString(e.env.fx.server.account->url().toString() + QStringLiteral("/s/seeded")) },
                { "permissions", 1 }, { "item_type", "file" } } });
        }
        ShareFaults faults;
        // The two faults strike at different steps. This one refuses the creation of a link
        // without a password, so a POST is still made; the scripted 500 hits the listing of
        // existing shares, so the command stops before a POST.
        faults.linkPasswordRequired = fault == QLatin1String("403");
        e.server().setShareFaults(faults);
        if (fault == QLatin1String("500"))
            e.server().addScriptedReply(scripted("GET", QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares"), 500));
        auto reset = qScopeGuard([&] {
            e.server().setShareFaults({});
            e.server().clearScriptedReplies();
        });
        QStringList boxes;
        AskHook::setHandler([&](QDialog &dialog) {
            boxes.append(dialog.windowTitle());
            TestHelpers::saveLightAndDarkScreenshots(dialog, QStringLiteral("socketapi/sharing-error"));
            return int(QMessageBox::Ok);
        });
        QGuiApplication::clipboard()->clear();
        QSignalSpy shared(e.env.api(), &SocketApi::shareCommandReceived);
        // POST requests of earlier tests are in the log too. With five logged before, `mid(5)`
        // below leaves just those of this row, from which the ones that don't concern shares are
        // then removed.
        const auto postsBefore = requestsWithMethod(e.server(), "POST").size();
        e.send("COPY_SECUREFILEDROP_LINK", e.path(file));
        if (!clipboard.isEmpty()) {
            QVERIFY(waitUntil([&] { return !QGuiApplication::clipboard()->text().isEmpty(); }));
            QVERIFY2(QGuiApplication::clipboard()->text().contains(clipboard), qPrintable(QGuiApplication::clipboard()->text()));
            QVERIFY(shared.isEmpty());
        } else {
            // Without a link the sharing view opens for the item.
            QVERIFY(waitUntil([&] { return !shared.isEmpty(); }));
            QCOMPARE(shared.first().first().toString(), e.path(file));
        }
        // Only the failed listing is reported in a box. When a password is required the sharing
        // view opens without one.
        QCOMPARE(boxes, fault == QLatin1String("500") ? QStringList { QStringLiteral("Sharing error") } : QStringList());
        QList<LoggedRequest> posts = requestsWithMethod(e.server(), "POST").mid(postsBefore);
        posts.erase(std::remove_if(posts.begin(), posts.end(),
                        [](const LoggedRequest &r) { return !r.target.contains("/apps/files_sharing/api/v1/shares"); }),
            posts.end());
        // A reused share needs no new one, and after a failed listing none may be made, as it
        // could double a share that the listing would have shown.
        if (seededName == QLatin1String("Context menu share") || fault == QLatin1String("500")) {
            QVERIFY(posts.isEmpty());
            return;
        }
        QCOMPARE(posts.size(), 1);
        const QUrlQuery form(QString::fromUtf8(posts.first().body));
        QCOMPARE(form.queryItemValue(QStringLiteral("shareType")), QStringLiteral("3"));
        QCOMPARE(form.queryItemValue(QStringLiteral("permissions")), QStringLiteral("4"));
        // Form encoding may write a space as `+`, which `QUrlQuery` leaves as it is even when
        // decoding in full. Both spellings therefore have to be brought to the same text.
        QCOMPARE(form.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded).replace(QLatin1Char('+'), QLatin1Char(' ')),
            QStringLiteral("Context menu share"));
    }

    // The tests from here on run with a registry of their own: only one is the instance.

    void testUploadFilesFrom_data()
    {
        // `<src>` and `<host>` stand for values known only at run time. An `error` of `*` accepts
        // any text that isn't empty, `mkcol` tells whether a request to create the folder reaches
        // the server, and `uploaded` is listed in sorted order.
        QTest::addColumn<QString>("localPath");
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("mkcol");
        QTest::addColumn<QStringList>("uploaded");
        const QString alice = QStringLiteral("alice@<host>");
        QTest::newRow("every file") << QStringLiteral("<src>") << QStringLiteral("/Uploads/All") << QStringLiteral(".*") << alice
                                    << QString() << true << QStringList { "a.txt", "sub/b.txt", "sub/c.md" };
        // The pattern is matched against the path below the source folder: `sub/b.txt` fits, while
        // `a.txt` lacks the folder and `sub/c.md` has another ending.
        QTest::newRow("the txt files of sub") << QStringLiteral("<src>") << QStringLiteral("/Uploads/Sub")
                                              << QStringLiteral("sub/.*\\.txt") << alice << QString() << true << QStringList { "sub/b.txt" };
        // A missing pattern matches no file; the folder is made all the same.
        QTest::newRow("no pattern") << QStringLiteral("<src>") << QStringLiteral("/Uploads/None") << QString() << alice
                                    << QString() << true << QStringList();
        // The remote path is given without its leading slash and the error names it with one, so
        // it is normalized first. That the folder exists is learned from the server's answer to
        // the creation request, which is why `mkcol` is true.
        QTest::newRow("the folder exists") << QStringLiteral("<src>") << QStringLiteral("Uploads") << QStringLiteral(".*") << alice
                                           << QStringLiteral("Destination /Uploads already exists") << true << QStringList();
        // From here down to the unknown account, the rows are refused by checking the arguments
        // alone, before anything is sent to create a folder or upload a file.
        QTest::newRow("relative local path") << QStringLiteral("src") << QStringLiteral("/Uploads/R") << QStringLiteral(".*") << alice
                                             << QStringLiteral("Local path must be a an absolute path") << false << QStringList();
        QTest::newRow("a resource path") << QStringLiteral(":/qt-project.org") << QStringLiteral("/Uploads/Res") << QStringLiteral(".*")
                                         << alice << QStringLiteral("Local path must be a an absolute path") << false << QStringList();
        QTest::newRow("local path no folder") << QStringLiteral("<src>/a.txt") << QStringLiteral("/Uploads/F") << QStringLiteral(".*")
                                              << alice << QStringLiteral("Local path <src>/a.txt is no folder") << false << QStringList();
        QTest::newRow("invalid pattern") << QStringLiteral("<src>") << QStringLiteral("/Uploads/P") << QStringLiteral("(") << alice
                                         << QStringLiteral("*") << false << QStringList();
        QTest::newRow("a step up on the server") << QStringLiteral("<src>") << QStringLiteral("/Uploads/../../bob") << QStringLiteral(".*")
                                                 << alice << QStringLiteral("Invalid remote path /Uploads/../../bob") << false << QStringList();
        QTest::newRow("unknown account") << QStringLiteral("<src>") << QStringLiteral("/Uploads/U") << QStringLiteral(".*")
                                         << QStringLiteral("nobody@nowhere") << QStringLiteral("No account named nobody@nowhere")
                                         << false << QStringList();
        QTest::newRow("over quota") << QStringLiteral("<src>") << QStringLiteral("/Uploads/Q") << QStringLiteral(".*") << alice
                                    << QStringLiteral("*") << true << QStringList();
        // A run that ends unsuccessfully without an error of its own still gets its one reply.
        QTest::newRow("an upload refused") << QStringLiteral("<src>") << QStringLiteral("/Uploads/E") << QStringLiteral(".*") << alice
                                           << QStringLiteral("The upload to /Uploads/E did not complete") << true << QStringList();
    }

    void testUploadFilesFrom()
    {
        QFETCH(QString, localPath);
        QFETCH(QString, remotePath);
        QFETCH(QString, pattern);
        QFETCH(QString, account);
        QFETCH(QString, error);
        QFETCH(bool, mkcol);
        QFETCH(QStringList, uploaded);
        // Has to come before `up` is constructed, so that the shared folder registry and socket
        // are gone when the new ones start.
        _env.reset();
        SocketEnv up;
        QVERIFY(up.start());
        TestServer &server = up.fx.server.server;
        // The parent of the destinations has to exist, as creating a folder over WebDAV doesn't
        // create its parents. The same folder serves the row whose destination is already there.
        QDir(server.localPath(QStringLiteral("alice"))).mkpath(QStringLiteral("Uploads"));
        auto *manager = AccountManager::instance();
        // The command finds its account by name through this manager, so the fixture's account has
        // to be registered for `alice@<host>` to be found.
        manager->addAccount(up.fx.server.account);
        auto reset = qScopeGuard([&] { manager->deleteAccount(manager->account(up.fx.server.account->displayName()).data()); });
        // A quota of 1 is less than even the smallest source file, with its five bytes. The
        // destination folder is still created, and the failure comes with the uploads.
        if (QByteArray(QTest::currentDataTag()) == "over quota")
            server.setUserQuota(QStringLiteral("alice"), 1);
        // Refuses the upload of `a.txt` alone. The run then ends without success although the
        // folder could be made.
        if (QByteArray(QTest::currentDataTag()) == "an upload refused")
            server.addScriptedReply(scripted("PUT", QStringLiteral("/remote.php/dav/files/alice/Uploads/E/a.txt"), 403));
        QTemporaryDir source;
        QVERIFY(writeSettled(source.filePath(QStringLiteral("a.txt")), "alpha"));
        QVERIFY(QDir(source.path()).mkpath(QStringLiteral("sub")));
        QVERIFY(writeSettled(source.filePath(QStringLiteral("sub/b.txt")), "bravo"));
        QVERIFY(writeSettled(source.filePath(QStringLiteral("sub/c.md")), "charlie"));
        const auto expand = [&](QString text) {
            return text.replace(QStringLiteral("<src>"), source.path()).replace(QStringLiteral("<host>"), up.fx.server.account->url().authority());
        };
        // Taken just before the command, so that a journal left behind by this job shows up as a
        // difference. The source directory lies in the same place, but its name doesn't match the
        // filter.
        const QStringList databasesBefore = QDir(QDir::tempPath()).entryList({ QStringLiteral("veldora-upload-*") });
        SocketLineClient client;
        QVERIFY(client.connectTo(SocketApi::socketPath()));
        const QJsonObject arguments { { "localPath", expand(localPath) }, { "remotePath", remotePath }, { "pattern", pattern },
            { "account", QJsonObject { { "name", expand(account) } } } };
        client.send("V2/UPLOAD_FILES_FROM:" + QJsonDocument(QJsonObject { { "id", "u1" }, { "arguments", arguments } }).toJson(QJsonDocument::Compact) + '\n');
        // The reply comes only when the whole upload has ended, hence the long limit of 30
        // seconds.
        const QByteArrayList lines = client.linesUntil("V2/UPLOAD_FILES_FROM_RESULT:", 30000);
        QVERIFY(!lines.isEmpty() && lines.constLast().startsWith("V2/UPLOAD_FILES_FROM_RESULT:"));
        const QJsonObject reply = QJsonDocument::fromJson(lines.constLast().mid(lines.constLast().indexOf(':') + 1)).object();
        QCOMPARE(reply.value("id").toString(), QStringLiteral("u1"));
        const QJsonObject result = reply.value("arguments").toObject();
        // Exactly one reply, and the job's journal is gone with it.
        QCOMPARE(client.drain(300).count("_RESULT:"), 0);
        QCOMPARE(QDir(QDir::tempPath()).entryList({ QStringLiteral("veldora-upload-*") }), databasesBefore);
        QCOMPARE(requestsWithMethod(server, "MKCOL").isEmpty(), !mkcol);
        if (!error.isEmpty()) {
            if (error == QLatin1String("*"))
                QVERIFY(!result.value("error").toString().isEmpty());
            else
                QCOMPARE(result.value("error").toString(), expand(error));
            // Arguments refused before the folder is created must not lead to uploads either.
            if (!mkcol)
                QVERIFY(requestsWithMethod(server, "PUT").isEmpty());
            return;
        }
        QCOMPARE(result.value("localPath").toString(), source.path());
        QStringList files;
        for (const QJsonValue &file : result.value("syncedFiles").toArray()) {
            // Keeps only the entries that are files in the source. A folder such as `sub` is
            // created without a PUT and would upset the comparison with the uploads.
            if (QFileInfo(source.filePath(file.toString())).isFile())
                files.append(file.toString());
        }
        // In the order the uploads completed.
        QStringList puts;
        // Takes what follows the destination in the request's target:
        // `/remote.php/dav/files/alice/Uploads/All/sub/b.txt` gives `sub/b.txt`.
        for (const LoggedRequest &r : requestsWithMethod(server, "PUT"))
            puts.append(QString::fromUtf8(QByteArray::fromPercentEncoding(r.target)).section(remotePath + QLatin1Char('/'), 1));
        QCOMPARE(files, puts);
        // Sorted only after the order was checked against the requests, because the row's expected
        // list is alphabetical and the order of completion isn't fixed.
        files.sort();
        QCOMPARE(files, uploaded);
        for (const QString &file : uploaded)
            QVERIFY(QFileInfo::exists(server.localPath(QStringLiteral("alice") + remotePath + QLatin1Char('/') + file)));
        // Checked apart from the files, since the row without a pattern uploads none and would
        // otherwise prove nothing about the folder.
        QVERIFY(QFileInfo(server.localPath(QStringLiteral("alice") + remotePath)).isDir());
    }
    // The item that is the server root of a folder syncing "/" is never shared.
    void testShareServerRoot()
    {
        _env.reset();
        SocketEnv root;
        QVERIFY(root.start());
        Folder *folder = root.fx.add(root.fx.definition(QStringLiteral("r")));
        QVERIFY(folder);
        SocketLineClient client;
        QVERIFY(client.connectTo(SocketApi::socketPath()));
        QCOMPARE(client.lines(1).size(), 1);
        // The folder's own path, without the final slash, stands for the item being shared.
        const QString argument = Utility::noTrailingSlashPath(folder->path());
        client.send("SHARE:" + argument.toUtf8() + '\n');
        QCOMPARE(client.lines(1), QByteArrayList { "SHARE:CANNOTSHAREROOT:" + argument.toUtf8() });
    }

    // A selection over two folders: both items change state and both folders sync next.
    void testPinStatesOverTwoFolders()
    {
        _env.reset();
        // Makes the suffix mode available whatever the platform offers, and has to come before the
        // folders ask for it. The guard is declared before `pins`, so it runs after `pins` is
        // destroyed and the modes don't change under live folders.
        setVfsModesAvailableForTests(QList<Vfs::Mode> { Vfs::Off, Vfs::WithSuffix });
        auto reset = qScopeGuard([] { setVfsModesAvailableForTests(std::nullopt); });
        SocketEnv pins;
        QVERIFY(pins.start());
        QList<Folder *> folders;
        for (const char *name : { "V1", "V2" }) {
            QVERIFY(pins.fx.server.writeFile(QStringLiteral("alice/%1/f.txt").arg(QLatin1String(name)), "content"));
            QDir(pins.fx.localDir.path()).mkpath(QLatin1String(name));
            FolderDefinition def = pins.fx.definition(QString::fromLatin1(name).toLower());
            def.localPath = FolderDefinition::prepareLocalPath(pins.fx.local(QLatin1String(name)));
            def.targetPath = QLatin1Char('/') + QLatin1String(name);
            // Each folder gets a journal name from its alias, such as `.sync_v1.db`, along with
            // its own local and remote path.
            def.journalPath = QStringLiteral(".sync_%1.db").arg(def.alias);
            def.virtualFilesMode = Vfs::WithSuffix;
            Folder *folder = pins.fx.add(def);
            // Stops at once if the folder didn't get the suffix mode, since the selection below
            // names placeholder files.
            QVERIFY(folder && folder->vfs().mode() == Vfs::WithSuffix);
            QVERIFY(pins.fx.sync());
            folders.append(folder);
        }
        SocketLineClient client;
        QVERIFY(client.connectTo(SocketApi::socketPath()));
        // Two folders bring two announcements on connecting; both are read here.
        QCOMPARE(client.lines(2).size(), 2);
        // The file manager names the placeholders.
        const QString selection = Utility::noTrailingSlashPath(folders[0]->path()) + QStringLiteral("/f.txt.Veldora_virtual")
            + QChar(0x1E) + Utility::noTrailingSlashPath(folders[1]->path()) + QStringLiteral("/f.txt.Veldora_virtual");
        // The paths of a selection travel in one argument, separated by the character 0x1E.
        client.send("MAKE_AVAILABLE_LOCALLY:" + selection.toUtf8() + '\n');
        for (Folder *folder : folders) {
            // The pin state is asked for under the real name `f.txt`, although the command named
            // the placeholder with its suffix.
            QVERIFY(waitUntil([&] { const auto pin = folder->vfs().pinState(QStringLiteral("f.txt"));
                return pin && *pin == PinState::AlwaysLocal; }));
            // Both folders have to be queued, not just that of the first item in the selection.
            QVERIFY(waitUntil([&] { return pins.fx.folderMan->scheduleQueue().contains(folder); }));
        }
    }

    // Locking names the item below the server root, whatever the folder's remote path.
    void testLockPath_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("file");
        QTest::newRow("folder syncing the root") << QStringLiteral("/") << QStringLiteral("L/l.txt");
        QTest::newRow("folder syncing /Docs") << QStringLiteral("/Docs") << QStringLiteral("l.txt");
    }

    void testLockPath()
    {
        _env.reset();
        QFETCH(QString, remote);
        QFETCH(QString, file);
        SocketEnv lock;
        QVERIFY(lock.start());
        lock.fx.server.account->setCapabilities(
            capabilitiesWith({ { QStringLiteral("files"), QJsonObject { { QStringLiteral("locking"), QStringLiteral("1.0") } } } }));
        // Puts the file's path below the server root together: `/` adds nothing and gives
        // `L/l.txt`, while `/Docs` loses its leading slash and gives `Docs/l.txt`.
        const QString serverFile = (remote == QLatin1String("/") ? QString() : remote.mid(1) + QLatin1Char('/')) + file;
        QVERIFY(lock.fx.server.writeFile(QStringLiteral("alice/") + serverFile, "content"));
        FolderDefinition def = lock.fx.definition(QStringLiteral("l"));
        def.targetPath = remote;
        QVERIFY(lock.fx.add(def));
        QVERIFY(lock.fx.sync());
        SocketLineClient client;
        QVERIFY(client.connectTo(SocketApi::socketPath()));
        QCOMPARE(client.lines(1).size(), 1);
        client.send("LOCK_FILE:" + lock.fx.local(file).toUtf8() + '\n');
        const QByteArray target = "/remote.php/dav/files/alice/" + serverFile.toUtf8();
        // The lock on the server shows that the request succeeded. The pause after it gives a
        // second LOCK time to arrive, so that the count of one below means something.
        QVERIFY(waitUntil([&] { return lock.fx.server.server.lock(QStringLiteral("alice/") + serverFile).has_value(); }));
        QTest::qWait(200);
        const QList<LoggedRequest> locks = requestsWithMethod(lock.fx.server.server, "LOCK");
        QCOMPARE(locks.size(), 1);
        QCOMPARE(locks.first().target, target);
    }
};

QTEST_MAIN(TestSocketApiActions)
#include "tst_socketapiactions.moc"
