// The end of the account wizard against the test server: the local and remote folder made sure
// of on "Connect", the account and its first folder handed off once, "Skip folders
// configuration", starting afresh in a folder that cannot be moved, and every answer to the
// folder creation that must keep the wizard open.

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "abstractnetworkjob.h"
#include "askhook.h"
#include "configfile.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "integration/navigationpanehelper.h"
#include "platform/knownfolders.h"
#include "screenshot.h"
#include "settings/selectivesyncdialog.h"
#include "serverhelpers.h"
#include "testkeychain.h"
#include "theme.h"
#include "vfs.h"
#include "webenginemain.h"
#include "wizard/tarnwickadvancedsetuppage.h"
#include "wizardrun.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <sys/stat.h>

using namespace TWC;
using namespace TWC::WizardCommon;
using WizardTest::waitUntil;

namespace {

// The user name is also spelled out in davRoot, in the folders that reach() makes under "alice/"
// and in the reply patterns of testFolderCreationFaults_data, so a change here has to be made in
// those places too.
const QString user = QStringLiteral("alice");
const QString password = QStringLiteral("secret-pw");
const QString davRoot = QStringLiteral("/remote.php/dav/files/alice/");

// A wizard on its last page, logged in to a test server of its own.
struct LastPage : WizardTest::WizardDriver
{
    // Has to stay declared before the server: members are built in this order and the server's
    // path comes from dir. They are destroyed in reverse, so the server is gone before its files
    // are deleted.
    QTemporaryDir dir;
    TestServer server { dir.filePath(QStringLiteral("server")) };

    // Ends once the page has its quota answer, so that no status update of the page is still to come.
    bool reach()
    {
        server.addUser(user, password, QStringLiteral("Alice"));
        if (!server.start())
            return false;
        // These two folders are what leaveOut() waits for in the tree. Adding a third one here
        // means changing the child count of 2 there.
        for (const QString &folder : { QStringLiteral("Photos"), QStringLiteral("Docs") })
            QDir().mkpath(server.localPath(QStringLiteral("alice/") + folder));
        server.setStatus(TestServer::statusWith(QStringLiteral("11.0.0.0")));
        run();
        // The chain stops at the first step that fails, so a wizard that was not created is never
        // dereferenced. A negative remoteSize() is taken as "no quota answer yet".
        return wizard && typeAddress(server.url().toString(QUrl::StripTrailingSlash)) && typeLogin(user, password)
            && wizard->currentId() == Page_AdvancedSetup && waitUntil([this] { return page()->remoteSize() >= 0; });
    }

    // Looks the page up afresh on each call and gives null when the page is of another type. The
    // helpers below use the result unchecked, so they may be called only after reach() has
    // returned true.
    TarnwickAdvancedSetupPage *page() const
    {
        return qobject_cast<TarnwickAdvancedSetupPage *>(wizard->page(Page_AdvancedSetup));
    }
    template <typename T> T *child(const QString &name) const { return page()->findChild<T *>(name); }

    QString local(const QString &name = QStringLiteral("sync")) const { return dir.filePath(name); }

    // The folder "Choose different folder" hands on. The file dialog would resolve a folder that is
    // not there yet against the one it shows, so the page gets the path as it was typed.
    bool chooseLocalFolder(const QString &path)
    {
        // The slot is called by its name, which the compiler does not check. If it is renamed or
        // its argument changes, invokeMethod returns false, and the QVERIFY around the call in the
        // tests shows it.
        return QMetaObject::invokeMethod(page(), "slotLocalFolderChosen", Q_ARG(QString, path));
    }

    // "Choose what to sync", with the server folder `name` unchecked; false when the dialog did not list it.
    bool leaveOut(const QString &name)
    {
        bool listed = false;
        // The handler has to be in place before the click below, because it is what answers the
        // dialog that the click opens. It writes to a local variable by reference, so it is taken
        // out again before this method returns.
        AskHook::setHandler([&](QDialog &dialog) {
            auto *tree = qobject_cast<SelectiveSyncDialog *>(&dialog) ? dialog.findChild<QTreeWidget *>() : nullptr;
            // The tree fills after the dialog has opened, so wait for one root with two children,
            // Photos and Docs. If that never comes about, the dialog is rejected and listed stays
            // false.
            if (!tree || !waitUntil([tree] {
                    return tree->topLevelItemCount() == 1 && tree->topLevelItem(0)->childCount() == 2;
                }))
                return int(QDialog::Rejected);
            QTreeWidgetItem *root = tree->topLevelItem(0);
            for (int i = 0; i < root->childCount(); ++i) {
                if (root->child(i)->text(0) == name) {
                    root->child(i)->setCheckState(0, Qt::Unchecked);
                    listed = true;
                }
            }
            // Accepts even if no entry had the wanted name. The caller learns of that from the
            // return value, not from the dialog.
            return int(QDialog::Accepted);
        });
        child<QPushButton>(QStringLiteral("bSelectiveSync"))->click();
        AskHook::setHandler({});
        return listed;
    }

    // The virtual-files choice, with its question agreed to.
    void chooseVirtualFiles()
    {
        // Finds the agreeing button by its role, so the wording of the question does not matter. A
        // dialog that is no message box gives an empty button list and is rejected. Nothing is
        // reported back, which is why testHandOff asks useVirtualFileSync() afterwards.
        AskHook::setHandler([](QDialog &dialog) {
            auto *box = qobject_cast<QMessageBox *>(&dialog);
            for (QAbstractButton *b : box ? box->buttons() : QList<QAbstractButton *>()) {
                if (box->buttonRole(b) == QMessageBox::AcceptRole) {
                    b->click();
                    return box->result();
                }
            }
            return int(QDialog::Rejected);
        });
        child<QRadioButton>(QStringLiteral("rVirtualFileSync"))->click();
        AskHook::setHandler({});
    }
};

// Gives the requests in the order of the server's log as method and target, for example "HEAD
// /remote.php/dav/files/alice/". Other methods are left out, so the wizard's login and quota
// traffic does not disturb exact comparisons.
QList<QByteArray> methodsSeen(const TestServer &server)
{
    QList<QByteArray> seen;
    for (const LoggedRequest &r : server.requests())
        if (r.method == "HEAD" || r.method == "MKCOL")
            seen.append(r.method + ' ' + r.target);
    return seen;
}

// Reads the configuration file anew on each call and matches by the end of the key, so the groups
// in front of, say, "/localPath" need not be known. The first match wins, which is unambiguous
// only with a single account and folder. No match gives an empty string.
QString settingsValueEndingIn(const QString &suffix)
{
    QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
    for (const QString &k : settings.allKeys())
        if (k.endsWith(suffix))
            return settings.value(k).toString();
    return {};
}

} // namespace

// Lets a data column of testFolderCreationFaults hold a list of replies, since QTest keeps its
// test data by meta type. It has to stand at global scope and ahead of that use.
Q_DECLARE_METATYPE(QList<TWC::ScriptedReply>)

class TestWizardHandOff : public QObject {
    Q_OBJECT

    QTemporaryDir _confDir;
    // Takes the place of the user's Links folder for the whole run. testHandOff looks in here for
    // a shortcut that must not appear.
    QTemporaryDir _links;
    TestKeychain _keychain;
    // A pointer rather than a plain member, so that the object is made only after initTestCase has
    // redirected the configuration, and can be destroyed before the account manager shuts down.
    std::unique_ptr<FolderMan> _folderMan;

    QStringList keychainKeys() const { return _keychain->keys(Theme::instance()->appName()); }

private slots:
    void initTestCase()
    {
        // The test mode, the configuration directory and the Links folder are set before FolderMan
        // is made, so that it starts out with the temporary places and not with the user's own.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_confDir.isValid());
        ConfigFile::setConfDir(_confDir.path());
        Platform::KnownFolders::setOverrideForTest(Platform::KnownFolders::Folder::Links, _links.path());
        _folderMan = std::make_unique<FolderMan>();
        Theme::instance()->setForceOverrideServerUrl(false);
    }

    void init() { _keychain.install(); }

    // QTest runs this after each data row, also after a failed one. It therefore undoes all global
    // settings a test may have changed, whether or not that test did, and drops a dialog handler
    // that could still refer to local variables of the ended test.
    void cleanup()
    {
        AskHook::setHandler({});
        Theme::setVirtualFilesBrandingForTests(std::nullopt);
        TarnwickWizard::setBestVfsModeForTests(std::nullopt);
        // Folders go before the accounts, since each folder refers to the state of its account.
        _folderMan->unloadAndDeleteAllFolders();
        _folderMan->navigationPaneHelper().setShowInExplorerNavigationPane(false);
        AccountManager *manager = AccountManager::instance();
        // A copy of the list is walked, because deleting an account changes the manager's own
        // list. The shared pointers in the copy also keep each state alive during its deletion.
        const auto accounts = manager->accounts();
        for (const AccountStatePtr &state : accounts)
            manager->deleteAccount(state.data());
    }

    void cleanupTestCase()
    {
        _folderMan.reset();
        AccountManager::instance()->shutdown();
    }

    void testHandOff_data()
    {
        QTest::addColumn<bool>("localExists");
        QTest::addColumn<bool>("navigationPane");
        QTest::addColumn<bool>("askBigFolders"); // "Ask before syncing folders larger than"
        QTest::addColumn<QString>("leftOut"); // unchecked in "Choose what to sync"
        QTest::addColumn<bool>("virtualFiles");
        // The journal's expected white list. "/" means that everything counts as confirmed; it is
        // empty in the one row where everything is synced and big folders are to be asked about.
        QTest::addColumn<QStringList>("allowList");

        const QStringList all { QStringLiteral("/") };
        QTest::newRow("new local folder") << false << false << false << QString() << false << all;
        QTest::newRow("existing local folder, big folders asked")
            << true << false << true << QString() << false << QStringList();
        QTest::newRow("navigation pane entry") << false << true << false << QString() << false << all;
        // Only "everything" asks about big folders: a selection counts as confirmed.
        QTest::newRow("a folder left out") << false << false << true << QStringLiteral("Photos") << false << all;
        // Asking about big folders is switched on here as well, yet "/" is expected: choosing
        // virtual files also counts as confirming everything.
        QTest::newRow("virtual files") << false << false << true << QString() << true << all;
    }

    // "Connect": the folders checked, then the account, its login and its folder stored, the
    // journal told which folders to sync, and one result.
    void testHandOff()
    {
        QFETCH(bool, localExists);
        QFETCH(bool, navigationPane);
        QFETCH(bool, askBigFolders);
        QFETCH(QString, leftOut);
        QFETCH(bool, virtualFiles);
        QFETCH(QStringList, allowList);
        _folderMan->navigationPaneHelper().setShowInExplorerNavigationPane(navigationPane);
        if (virtualFiles) {
            // The suffix mode, whose plug-in is real here, asked about first; the branding offers the choice.
            TarnwickWizard::setBestVfsModeForTests(Vfs::WithSuffix);
            Theme::setVirtualFilesBrandingForTests(Theme::VirtualFilesBranding { false, false, true });
        }
        LastPage run;
        QVERIFY(run.reach());
        // None of the three levels exists in the rows for a new folder, so "Connect" has to make
        // the parents as well as the folder itself.
        const QString local = run.local(QStringLiteral("deep/er/sync"));
        if (localExists) {
            QVERIFY(QDir().mkpath(local));
            QFile kept(local + QStringLiteral("/kept.txt"));
            QVERIFY(kept.open(QIODevice::WriteOnly));
        }
        QVERIFY(run.chooseLocalFolder(local));
        auto *askBig = run.child<QCheckBox>(QStringLiteral("confCheckBoxSize"));
        // Clicks only if the box differs from the wanted state, so the test does not depend on how
        // the page presets it. A click also runs the page's own handling, as it would for a user.
        if (askBig->isChecked() != askBigFolders)
            askBig->click();
        if (!leftOut.isEmpty())
            QVERIFY(run.leaveOut(leftOut));
        if (virtualFiles) {
            run.chooseVirtualFiles();
            QVERIFY(run.wizard->useVirtualFileSync());
        }
        // Shows that nothing was stored on the way to the last page, so what is found further down
        // must come from "Connect".
        QVERIFY(keychainKeys().isEmpty());
        QVERIFY(AccountManager::instance()->accounts().isEmpty());

        run.connectFolders();
        QVERIFY(run.waitForOutcome());
        QCOMPARE(run.shownError(Page_AdvancedSetup), QString());
        QCOMPARE(run.receiver.results, QList<int> { 1 });
        // The result is compared once more after the wizard is gone and the event loop has run a
        // little longer, so that a second result sent while closing would be noticed.
        QVERIFY(waitUntil([] { return !TarnwickSetupWizard::runningWizardForTests(); }));
        QTest::qWait(50);
        QCOMPARE(run.receiver.results, QList<int> { 1 });
        // The root exists: looked for, never made.
        QCOMPARE(methodsSeen(run.server), QList<QByteArray> { "HEAD " + davRoot.toUtf8() });

        QVERIFY(QFileInfo(local).isDir());
        QCOMPARE(QFile::exists(local + QStringLiteral("/kept.txt")), localExists);
        // Nothing of Explorer's in the folder or beside it.
        QVERIFY(!QFile::exists(_links.filePath(QStringLiteral("sync.lnk"))));
        QVERIFY(!QFile::exists(local + QStringLiteral("/Desktop.ini")));

        const auto accounts = AccountManager::instance()->accounts();
        QCOMPARE(accounts.size(), 1);
        const AccountPtr account = accounts.first()->account();
        QCOMPARE(account->url().toString(QUrl::StripTrailingSlash), run.server.url().toString(QUrl::StripTrailingSlash));
        // Each run's server has its own port, so this ties the stored address to this run. A
        // missing entry gives an empty URL, whose port is -1, and fails as well.
        QCOMPARE(QUrl(settingsValueEndingIn(QStringLiteral("/url"))).port(), run.server.url().port());
        // The path was chosen without a slash at its end but is stored with one.
        QCOMPARE(settingsValueEndingIn(QStringLiteral("/localPath")), local + QLatin1Char('/'));
        QCOMPARE(settingsValueEndingIn(QStringLiteral("/targetPath")), QStringLiteral("/"));
        // The login can reach the keychain after the wizard has finished, so it is waited for
        // before first() is used on the list.
        QVERIFY(waitUntil([&] { return !keychainKeys().isEmpty(); }));
        QVERIFY2(keychainKeys().first().contains(user + QLatin1Char(':') + run.server.url().toString()),
            qPrintable(keychainKeys().join(QLatin1Char(','))));
        QCOMPARE(_keychain->value(Theme::instance()->appName(), keychainKeys().first()), password.toUtf8());

        QCOMPARE(_folderMan->map().size(), 1);
        Folder *folder = _folderMan->map().first();
        QCOMPARE(folder->accountState(), accounts.first().data());
        QCOMPARE(folder->definition().virtualFilesMode, virtualFiles ? Vfs::WithSuffix : Vfs::Off);
        if (virtualFiles) {
            // Nothing is downloaded before the user asks for it.
            const Optional<PinState> rootPin = folder->vfs().pinState(QString());
            QVERIFY(rootPin);
            QCOMPARE(*rootPin, PinState::OnlineOnly);
        }
        QCOMPARE(folder->definition().navigationPaneClsid.isNull(), !navigationPane);
        bool ok = false;
        // Journal entries end in a slash, so leaving out "Photos" is expected as "Photos/". The ok
        // flag tells an empty list from a failed read, which matters in the rows that expect no
        // entries.
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            leftOut.isEmpty() ? QStringList() : QStringList { leftOut + QLatin1Char('/') });
        QVERIFY(ok);
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok), allowList);
        QVERIFY(ok);
    }

    // "Skip folders configuration": the account and its login without a folder, reported as added.
    void testSkipFolders()
    {
        LastPage run;
        QVERIFY(run.reach());
        // A folder is chosen although it is going to be skipped. Only so does its absence at the
        // end show that skipping makes no local folder.
        QVERIFY(run.chooseLocalFolder(run.local()));
        run.wizard->button(QWizard::CustomButton1)->click();
        QTRY_COMPARE(run.receiver.results, QList<int> { 1 });
        QVERIFY(waitUntil([] { return !TarnwickSetupWizard::runningWizardForTests(); }));
        QTest::qWait(50);
        QCOMPARE(run.receiver.results, QList<int> { 1 });
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QVERIFY(_folderMan->map().isEmpty());
        QVERIFY(!QFileInfo::exists(run.local()));
        QVERIFY(methodsSeen(run.server).isEmpty());
        QVERIFY(waitUntil([&] { return !keychainKeys().isEmpty(); }));
    }

    void testStartFromScratch_data()
    {
        QTest::addColumn<bool>("retry");
        QTest::newRow("retry after the folder was freed") << true;
        QTest::newRow("abort") << false;
    }

    // Starting afresh moves the old folder away; while it cannot be moved the user is asked,
    // and "Abort" keeps the account but makes no folder.
    void testStartFromScratch()
    {
        QFETCH(bool, retry);
        LastPage run;
        QVERIFY(run.reach());
        const QString parent = run.local(QStringLiteral("parent"));
        const QString local = parent + QStringLiteral("/sync");
        QVERIFY(QDir().mkpath(local));
        {
            QFile old(local + QStringLiteral("/old.txt"));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old");
        }
        // Renaming a folder needs write permission on its parent, not on the folder itself, so
        // this blocks the move while the content stays writable. The old file has to be written
        // and the folder made before this point.
        QVERIFY(::chmod(QFile::encodeName(parent).constData(), 0555) == 0);
        // Gives the permission back on every way out, including a failed check. It is declared
        // after run and so acts before the temporary directory is removed, which would otherwise
        // fail on the read-only parent.
        auto restore = qScopeGuard([&] { ::chmod(QFile::encodeName(parent).constData(), 0755); });
        QVERIFY(run.chooseLocalFolder(local));
        // Offered because the folder is not empty.
        auto *fromScratch = run.child<QRadioButton>(QStringLiteral("cbSyncFromScratch"));
        QVERIFY(fromScratch->isVisible());
        fromScratch->click();
        QVERIFY(run.wizard->field(QStringLiteral("TWSyncFromScratch")).toBool());

        QStringList asked;
        QString text;
        bool retryIsDefault = false;
        // Called once for each question. In the retry row the parent is made writable before Retry
        // is returned, so the second attempt succeeds and exactly one title is recorded. In the
        // other row Abort ends it after the first question.
        AskHook::setHandler([&](QDialog &dialog) {
            auto *box = qobject_cast<QMessageBox *>(&dialog);
            if (!box)
                return int(QDialog::Rejected);
            asked.append(box->windowTitle());
            if (asked.size() == 1) {
                text = box->text();
                retryIsDefault = box->defaultButton() == box->button(QMessageBox::Retry);
                TestHelpers::saveScreenshot(dialog, QStringLiteral("wizard-fromscratch-question"));
            }
            if (!retry)
                return int(QMessageBox::Abort);
            ::chmod(QFile::encodeName(parent).constData(), 0755);
            return int(QMessageBox::Retry);
        });
        run.connectFolders();
        QVERIFY(run.waitForOutcome());
        QCOMPARE(run.receiver.results, QList<int> { 1 });
        QCOMPARE(asked, QStringList { QStringLiteral("Folder rename failed") });
        QVERIFY2(text.contains(QStringLiteral("hit retry or cancel the setup")), qPrintable(text));
        QVERIFY(retryIsDefault);
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QCOMPARE(_folderMan->map().size(), retry ? 1 : 0);
        // After a retry the old file has moved away with its folder; after an abort it is still in
        // its place.
        QCOMPARE(QFile::exists(local + QStringLiteral("/old.txt")), !retry);
        if (retry) {
            // The old content is kept under a backup name beside the new, empty folder.
            const QStringList beside = QDir(parent).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            QCOMPARE(beside.size(), 2);
            QVERIFY(QDir(local).isEmpty());
        }
    }

    void testFolderCreationFaults_data()
    {
        QTest::addColumn<QList<ScriptedReply>>("replies");
        QTest::addColumn<bool>("localBlocked");
        QTest::addColumn<bool>("handedOff");
        // Matched as a part of the shown text, while secondError is compared as a whole. An empty
        // secondError means that no second "Connect" is tried.
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("secondError");

        const QString dav = QStringLiteral("/remote.php/dav/files/alice*");
        // A HEAD answered with 404 says the folder is not there, which sends the wizard on to
        // MKCOL. The rows that test the creation itself begin with this reply.
        auto missing = [&] {
            ScriptedReply head = scripted("HEAD", dav, 404);
            head.count = -1;
            return head;
        };
        QTest::newRow("local folder cannot be made") << QList<ScriptedReply>() << true << false
                                                     << QStringLiteral("Could not create local folder") << QString();
        QTest::newRow("HEAD 500") << QList<ScriptedReply> { scripted("HEAD", dav, 500) } << false << false
                                  << QStringLiteral("Error: ") << QString();
        QTest::newRow("MKCOL 201") << QList<ScriptedReply> { missing(), scripted("MKCOL", dav, 201) } << false << true
                                   << QString() << QString();
        // In WebDAV, MKCOL on something that already exists is answered with 405, so this counts
        // as a folder that is there and is handed off.
        QTest::newRow("MKCOL 405 exists") << QList<ScriptedReply> { missing(), scripted("MKCOL", dav, 405) } << false << true
                                          << QString() << QString();
        QTest::newRow("MKCOL 200 made nothing") << QList<ScriptedReply> { missing(), scripted("MKCOL", dav, 200) } << false
                                                << false << QStringLiteral("creation failed with error <tt>200</tt>")
                                                << QString();
        QTest::newRow("MKCOL 404") << QList<ScriptedReply> { missing(), scripted("MKCOL", dav, 404) } << false << false
                                   << QStringLiteral("HTTP error code 404") << QString();
        QTest::newRow("MKCOL 409") << QList<ScriptedReply> { missing(), scripted("MKCOL", dav, 409) } << false << false
                                   << QStringLiteral("HTTP error code 409") << QString();
        QTest::newRow("MKCOL 401") << QList<ScriptedReply> { missing(), scripted("MKCOL", dav, 401) } << false << false
                                   << QStringLiteral("HTTP error code 401") << QString();
        // The text expected here names 499 and not the 507 the server sent, unlike the rows above,
        // whose texts carry the status of the reply.
        QTest::newRow("MKCOL 507") << QList<ScriptedReply> { missing(), scripted("MKCOL", dav, 507) } << false << false
                                   << QStringLiteral("creation failed with error <tt>499</tt>")
                                   << QStringLiteral("No remote folder specified!");
        ScriptedReply slow = scripted("MKCOL", dav, 201);
        // The 201 would be a success if it came in time. Its delay has to stay longer than the
        // time-out that the test sets for this row.
        slow.delayMs = 4000;
        QTest::newRow("MKCOL time-out") << QList<ScriptedReply> { missing(), slow } << false << false
                                        << QStringLiteral("credentials are wrong")
                                        << QStringLiteral("No remote folder specified!");
    }

    // Only a folder that is there, or was made, is handed off; every other answer leaves the
    // wizard open on its last page with the error, and nothing stored.
    void testFolderCreationFaults()
    {
        QFETCH(QList<ScriptedReply>, replies);
        QFETCH(bool, localBlocked);
        QFETCH(bool, handedOff);
        QFETCH(QString, error);
        QFETCH(QString, secondError);
        LastPage run;
        QVERIFY(run.reach());
        const QString local = run.local(localBlocked ? QStringLiteral("ro/sync") : QStringLiteral("sync"));
        QVERIFY(QDir().mkpath(run.local(QStringLiteral("ro"))));
        auto restore = qScopeGuard([&] { ::chmod(QFile::encodeName(run.local(QStringLiteral("ro"))).constData(), 0755); });
        QVERIFY(run.chooseLocalFolder(local));
        // Its parent turns read-only after the page found the folder fine.
        if (localBlocked)
            QVERIFY(::chmod(QFile::encodeName(run.local(QStringLiteral("ro"))).constData(), 0555) == 0);
        // Scripted only after reach(), so that the login and the quota query got the server's
        // normal answers and the faults meet nothing but the hand-off.
        for (const ScriptedReply &reply : std::as_const(replies))
            run.server.addScriptedReply(reply);
        // The time-out is a static value shared by all network jobs, so it is saved here and put
        // back by the guard below even when a check fails. The row is recognised by its name,
        // which has to match the one in the data.
        const int savedTimeout = AbstractNetworkJob::httpTimeout;
        if (QTest::currentDataTag() == QByteArrayLiteral("MKCOL time-out"))
            AbstractNetworkJob::httpTimeout = 2;
        auto timeout = qScopeGuard([&] { AbstractNetworkJob::httpTimeout = savedTimeout; });

        run.connectFolders();
        QVERIFY(run.waitForOutcome(20000));
        if (handedOff) {
            QCOMPARE(run.receiver.results, QList<int> { 1 });
            QCOMPARE(_folderMan->map().size(), 1);
            QCOMPARE(AccountManager::instance()->accounts().size(), 1);
            QVERIFY(methodsSeen(run.server).contains("MKCOL " + davRoot.toUtf8()));
            return;
        }
        const QString shown = run.shownError(Page_AdvancedSetup);
        QVERIFY2(!shown.isEmpty() && shown.contains(error), qPrintable(shown));
        if (QTest::currentDataTag() == QByteArrayLiteral("MKCOL 404"))
            TestHelpers::saveScreenshot(*run.wizard, QStringLiteral("wizard-advancedsetup-mkcolerror"));
        QTest::qWait(100);
        QVERIFY(run.receiver.results.isEmpty());
        QCOMPARE(run.wizard->currentId(), int(Page_AdvancedSetup));
        QVERIFY(run.wizard->isVisible());
        // A complete page keeps "Connect" usable, so the user can try again after the error.
        QVERIFY(run.wizard->page(Page_AdvancedSetup)->isComplete());
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        QVERIFY(_folderMan->map().isEmpty());
        QVERIFY(keychainKeys().isEmpty());
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        // The configuration file may hold other groups by now, so what is checked is that no
        // address of an account was written.
        QVERIFY(settings.childGroups().isEmpty() || !settings.allKeys().join(QLatin1Char(' ')).contains(QStringLiteral("/url")));

        if (!secondError.isEmpty()) {
            // The folder to make was forgotten: a second "Connect" does not try it again.
            run.server.clearRequests();
            // Hides the error of the first attempt, so that it cannot be taken for the outcome of
            // the second one.
            run.wizard->page(Page_AdvancedSetup)->findChild<QLabel *>(QStringLiteral("errorLabel"))->hide();
            run.connectFolders();
            QVERIFY(run.waitForOutcome());
            QCOMPARE(run.shownError(Page_AdvancedSetup), secondError);
            QVERIFY(!methodsSeen(run.server).join(' ').contains("MKCOL"));
            QVERIFY(run.receiver.results.isEmpty());
        }
    }

    // A folder the registry does not take: the account stays, the user is told, one result.
    void testFolderNotAdded()
    {
        LastPage run;
        QVERIFY(run.reach());
        const QString local = run.local();
        QVERIFY(QDir().mkpath(local));
        QVERIFY(run.chooseLocalFolder(local));
        // An old journal that cannot be removed, and the user gives up on it.
        FolderDefinition definition;
        // Builds the same journal path that the hand-off will arrive at. It depends on the local
        // path, the remote path and the account, so the first two are set beforehand and the
        // account is the wizard's own.
        definition.localPath = FolderDefinition::prepareLocalPath(local);
        definition.targetPath = QStringLiteral("/");
        definition.journalPath = definition.defaultJournalPath(run.wizard->account());
        // Puts a directory where the journal file belongs, with another one inside it. A directory
        // that is not empty cannot be removed like a file, so resetting the old journal fails.
        QVERIFY(QDir().mkpath(definition.journalFilePath() + QStringLiteral("/busy")));

        QStringList titles;
        QString told;
        // Answers every dialog with Abort: for the question about the journal this means giving
        // up, while the later message is merely closed. All titles are collected, so both dialogs
        // can be checked for afterwards.
        AskHook::setHandler([&](QDialog &dialog) {
            auto *box = qobject_cast<QMessageBox *>(&dialog);
            titles.append(dialog.windowTitle());
            if (box && box->windowTitle() == QLatin1String("Sync folder not added"))
                told = box->text();
            return int(QMessageBox::Abort);
        });
        run.connectFolders();
        QVERIFY(run.waitForOutcome());
        QCOMPARE(run.receiver.results, QList<int> { 1 });
        // The message is waited for on its own, as it need not have been shown yet when the
        // wizard's result arrives.
        QVERIFY(waitUntil([&] { return !told.isEmpty(); }));
        QVERIFY2(told.contains(QStringLiteral("could not be added")), qPrintable(told));
        QVERIFY(titles.contains(QStringLiteral("Could not reset folder state")));
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QVERIFY(_folderMan->map().isEmpty());
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so its moc output
// has to be included here, after the class.
VELDORA_WEBENGINE_TEST_MAIN(TestWizardHandOff)
#include "tst_wizardhandoff.moc"
