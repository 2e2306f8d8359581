// The tray: the hub and the tray host with their QML engine, on an account of the test server
// with real folders. The host's record stands in for the desktop's tray, which offscreen lacks.
#include "tarnwickgui.h"

#include "account.h"
#include "accountmanager.h"
#include "configfile.h"
#include "folders/folderman.h"
#include "guiutility.h"
#include "logcapture.h"
#include "logger.h"
#include "serverfixture.h"
#include "systray.h"
#include "testfiles.h"
#include "theme.h"
#include "tray/activitylistmodel.h"
#include "tray/usermodel.h"
#include "wizard/tarnwicksetupwizard.h"
#include "wizard/tarnwickwizard.h"
#include "qmlwarnings.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMenu>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace TWC;

namespace {

// The windows the host opens, as small stand-ins of this test, so that the host's rules are what is tested.
class WindowStandIns : public QQmlAbstractUrlInterceptor {
public:
    // Only qrc addresses whose file name is in the table are redirected to the temporary
    // directory. Everything else, the tray window included, loads unchanged.
    QUrl intercept(const QUrl &url, DataType) override
    {
        const QString name = url.fileName();
        if (url.scheme() == QLatin1String("qrc") && replaced.contains(name))
            return QUrl::fromLocalFile(dir.filePath(replaced.value(name)));
        return url;
    }

    bool write(const QString &name, const QString &file, const QByteArray &qml)
    {
        replaced.insert(name, file);
        return TestFiles::writeFile(dir.filePath(file), qml);
    }

    QTemporaryDir dir;
    QHash<QString, QString> replaced;
};

// One text serves both the call window and the file-details window. localPath is read back by
// oneFileDetailsWindowPerPath() to tell which window belongs to which file.
const QByteArray windowQml = "import QtQuick\nimport QtQuick.Window\n"
                             "Window { property var accountState; property string localPath; property string subject;"
                             " property var links; property var parloNotificationData; property url link;"
                             " width: 100; height: 80 }\n";

struct StatusCase {
    QString iconName;
    QString toolTip;
};

} // namespace

// The server, the folder manager, the hub and the tray are made once and shared by all tests.
// Accounts, folders and most windows belong to a single test and are cleared away by cleanup(), so
// a test may start from no account, as clickWithoutAccount() and models() do.
class TestTray : public QObject {
    Q_OBJECT

    ServerFixture<> _f;
    QTemporaryDir _confDir;
    QTemporaryDir _local;
    // The folder manager is a child of this object. The hub is deleted by cleanupTestCase(), and
    // the tray is the shared Systray instance, which is not deleted here.
    FolderMan *_folderMan = nullptr;
    tarnWickGui *_gui = nullptr;
    Systray *_tray = nullptr;
    WindowStandIns _standIns;
    // Addresses that reached the browser opener, in order. No browser is started; cleanup()
    // empties the list.
    QList<QUrl> _opened;

    // With connected set, this waits up to 15 seconds and gives null if the account does not
    // connect. Without it the state is returned at once, whatever the connection is by then, which
    // is enough for tests that only need an account to exist.
    AccountState *addAccount(bool connected)
    {
        auto *credentials = new KnownCredentials(ServerFixture<>::user, ServerFixture<>::password);
        AccountPtr account = makeAccount(_f.server.url(), credentials);
        account->setDavUser(ServerFixture<>::user);
        AccountState *state = AccountManager::instance()->addAccount(account);
        if (connected && !waitUntil([state] { return state->isConnected(); }, 15000))
            return nullptr;
        return state;
    }

    // The local directory is named after the alias and lies under _local, which stays for the
    // whole run. A name used twice would therefore find the files of the earlier test, so each
    // test picks its own. Null means that the directory could not be made or the folder was not
    // added.
    Folder *addFolder(AccountState *state, const QString &name, const QString &remote = QStringLiteral("/"))
    {
        FolderDefinition definition;
        definition.alias = name;
        definition.localPath = _local.filePath(name) + QLatin1Char('/');
        definition.targetPath = remote;
        if (!QDir().mkpath(definition.localPath))
            return nullptr;
        return _folderMan->addFolder(state, definition);
    }

    // True means that a run ended within 30 seconds, not that it went well: the error case in
    // status() relies on this for a run that fails. The spy is set up before the run is asked for,
    // so a quick end is not missed.
    bool runToEnd(Folder *folder)
    {
        QSignalSpy finished(folder, &Folder::syncFinished);
        _folderMan->forceSyncForFolder(folder);
        return finished.wait(30000);
    }

    // Has the hub work out the overall status now instead of waiting for a folder or account to
    // report, then reads back what the tray holds.
    StatusCase shown()
    {
        _gui->slotComputeOverallSyncStatus();
        return { _tray->iconName(), _tray->toolTip() };
    }

    // Trigger is the reason Qt gives for a plain click on a tray icon.
    void click() { emit _tray->activated(QSystemTrayIcon::Trigger); }

private slots:
    void initTestCase()
    {
        // Comes first, so that whatever reads or writes settings afterwards uses the temporary
        // directory and not the settings of the person running the tests.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        // The graphics API has to be chosen before the first Qt Quick window exists; later calls
        // have no effect. The software renderer needs no graphics hardware.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        TestHelpers::failOnQmlWarnings();
        // Returning true tells the caller that the address was opened.
        Utility::setBrowserOpenerForTests([this](const QUrl &url) {
            _opened.append(url);
            return true;
        });
        QVERIFY(_f.start());
        QVERIFY(_standIns.write(QStringLiteral("CallNotificationDialog.qml"), QStringLiteral("Call.qml"), windowQml));
        QVERIFY(_standIns.write(QStringLiteral("FileDetailsWindow.qml"), QStringLiteral("FileDetails.qml"), windowQml));
        QVERIFY(_standIns.write(QStringLiteral("EditFileLocallyLoadingDialog.qml"), QStringLiteral("Broken.qml"),
            "import QtQuick\nWindow { notAProperty: 1 }\n"));

        _folderMan = new FolderMan(this);
        _gui = new tarnWickGui(nullptr);
        _tray = Systray::instance();
        // The interceptor has to be in place before the host loads any of the replaced windows.
        // The engine does not own it, which is why cleanupTestCase() takes it out again.
        _tray->trayEngine()->addUrlInterceptor(&_standIns);
        _gui->createTray();
        QVERIFY(_tray->trayWindow());
    }

    void cleanupTestCase()
    {
        _tray->trayEngine()->removeUrlInterceptor(&_standIns);
        delete _gui;
        // The call windows still open go with their engine.
        const QWindowList left = QGuiApplication::topLevelWindows();
        // Dialogs based on widgets are not counted; only Qt Quick windows depend on the engine.
        QVERIFY(std::none_of(left.begin(), left.end(), [](QWindow *w) { return qobject_cast<QQuickWindow *>(w); }));
    }

    // Qt Test calls this after every test and every data row, also after a failed one. Folders go
    // before the accounts they belong to, and the record is cleared near the end, since the steps
    // before it may still change the icon or the tool tip.
    void cleanup()
    {
        _tray->hideWindow();
        _folderMan->unloadAndDeleteAllFolders();
        for (const AccountStatePtr &state : AccountManager::instance()->accounts())
            AccountManager::instance()->deleteAccount(state.data());
        // A hidden window drops out of the list once the tray next raises its dialogs, so none is
        // left to catch the clicks of a later test.
        for (QQuickWindow *window : _tray->fileDetailsWindows())
            window->hide();
        _tray->raiseDialogs();
        // Takes back the override that clickToggles() and showWindowWhileOpenDoesNotMove() set.
        Systray::setSystemTrayAvailableForTest(std::nullopt);
        _tray->clearRecord();
        _opened.clear();
    }

    // The situation is a key that status() turns into accounts and folders. The tool tip is
    // compared in full, except for "syncing", where only its beginning is given.
    void status_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("iconName");
        QTest::addColumn<QString>("toolTip");
        QTest::newRow("no account") << "none" << "state-offline" << "Please sign in";
        // Data functions run after initTestCase(), so the server is up and its address and port
        // can be read here.
        QTest::newRow("one signed out") << "signedOut" << "state-offline" << "Disconnected from alice@" + _f.server.url().host() + ":" + QString::number(_f.server.url().port());
        QTest::newRow("all paused") << "paused" << "state-pause" << "Account synchronization is disabled";
        QTest::newRow("no folder") << "noFolder" << "state-warning" << "There are no sync folders configured.";
        QTest::newRow("syncing") << "syncing" << "state-sync" << "Syncing ";
        QTest::newRow("success with conflicts") << "conflicts" << "state-warning" << "Sync finished with unresolved conflicts.";
        QTest::newRow("error") << "error" << "state-error" << "";
    }

    // One row of the status table each; the icon goes by its theme name, the tool tip as shown.
    void status()
    {
        QFETCH(QString, situation);
        QFETCH(QString, iconName);
        QFETCH(QString, toolTip);

        if (situation == QLatin1String("signedOut")) {
            // The account connects first and is then signed out, so the row covers leaving a
            // working connection and not an account that never had one.
            AccountState *state = addAccount(true);
            QVERIFY(state);
            state->signOutByUi();
        } else if (situation != QLatin1String("none")) {
            // "noFolder" has no branch below: a connected account without folders already is that
            // case.
            AccountState *state = addAccount(true);
            QVERIFY(state);
            if (situation == QLatin1String("paused")) {
                addFolder(state, "a")->setSyncPaused(true);
                addFolder(state, "b")->setSyncPaused(true);
            } else if (situation == QLatin1String("syncing")) {
                Folder *folder = addFolder(state, "up");
                QVERIFY(folder);
                // The first run gets the existing files out of the way, so that big.bin is the new
                // work of the second one.
                QVERIFY(runToEnd(folder));
                QVERIFY(TestFiles::writeFile(folder->path() + "big.bin", QByteArray(64 * 1024, 'x')));
                ScriptedReply slowPut = scripted("PUT", "/remote.php/dav/files/alice/big.bin", 0);
                // The held upload keeps the run going for 4 seconds, long enough for the status to
                // be read while it is still under way.
                slowPut.delayMs = 4000;
                _f.server.addScriptedReply(slowPut);
                _folderMan->forceSyncForFolder(folder);
                // A running folder alone is not enough. The run must have reached propagation, the
                // phase in which the delayed upload takes place.
                QVERIFY(waitUntil([folder] {
                    return folder->syncResult().status() == SyncResult::SyncRunning
                        && folder->syncEngine().progressInfo()->status() == ProgressInfo::Propagation;
                }, 15000));
            } else if (situation == QLatin1String("conflicts")) {
                QVERIFY(_f.writeFile("alice/c.txt", "the server's"));
                // The local file is written before the folder is added. The first run then meets
                // c.txt on both sides with different contents and no earlier sync to compare with,
                // which makes a conflict.
                QVERIFY(TestFiles::writeFile(_local.filePath("c/c.txt"), "mine, different"));
                Folder *folder = addFolder(state, "c");
                QVERIFY(folder && runToEnd(folder));
                QVERIFY(folder->syncResult().hasUnresolvedConflicts());
            } else if (situation == QLatin1String("error")) {
                // No such directory has been made on the server, so the run ends with an error.
                // runToEnd() still returns true.
                Folder *folder = addFolder(state, "bad", "/missing");
                QVERIFY(folder && runToEnd(folder));
                QCOMPARE(folder->syncResult().status(), SyncResult::Error);
            }
        }

        const StatusCase now = shown();
        QCOMPARE(now.iconName, iconName);
        // The rest of the text depends on how far the run has come, so only the start is fixed.
        if (situation == QLatin1String("syncing"))
            QVERIFY2(now.toolTip.startsWith(toolTip), qPrintable(now.toolTip));
        else
            QCOMPARE(now.toolTip, toolTip);
    }

    // Icon and tool tip are set when they change, not on every report.
    void statusSetOnlyOnChange()
    {
        _tray->clearRecord();
        // Whether the first call changes anything depends on what the tray showed before, hence at
        // most one entry. The second call must add nothing in either case.
        shown();
        shown();
        QVERIFY(_tray->record().iconNames.size() <= 1);
        QVERIFY(_tray->record().toolTips.size() <= 1);
        QVERIFY(addAccount(true));
        shown();
        shown();
        // The new account may already have led to an update before shown() is called. However many
        // reports there were, the text may be set only once.
        QCOMPARE(_tray->record().iconNames.count(QStringLiteral("state-warning")), 1);
        QCOMPARE(_tray->record().toolTips.count(QStringLiteral("There are no sync folders configured.")), 1);
    }

    void trayMessages()
    {
        Logger::instance()->postGuiLog(QStringLiteral("Title"), QStringLiteral("Text"));
        // The message reaches the tray through the hub, possibly in a later turn of the event
        // loop, so the test waits for the record instead of reading it at once.
        QVERIFY(waitUntil([this] { return !_tray->record().balloons.isEmpty(); }));
        const Systray::Balloon balloon = _tray->record().balloons.last();
        QCOMPARE(balloon.title, QStringLiteral("Title"));
        QCOMPARE(balloon.text, QStringLiteral("Text"));
        QCOMPARE(balloon.icon, QSystemTrayIcon::Information);
        QCOMPARE(balloon.ms, 10000);
    }

    void clickWithoutAccount()
    {
        // The capture has to exist before the click, as it is searched right after it.
        LogCapture log(QStringLiteral("quillmere.gui.wizard"));
        click();
        QVERIFY(log.contains(QStringLiteral("Starting the account setup wizard")));
        QVERIFY(!_tray->isOpen());
        // The wizard is up; a second click only raises it. Closed, it leaves the tray to later clicks.
        TarnwickWizard *wizard = TarnwickSetupWizard::runningWizardForTests();
        QVERIFY(wizard);
        QVERIFY(wizard->isVisible());
        click();
        // The same pointer as before means that no second wizard was made.
        QCOMPARE(TarnwickSetupWizard::runningWizardForTests(), wizard);
        QVERIFY(!_tray->isOpen());
        wizard->reject();
        // The wizard goes away some time after it is rejected, so the test waits until none is
        // registered as running.
        QVERIFY(waitUntil([] { return !TarnwickSetupWizard::runningWizardForTests(); }));
    }

    void clickToggles_data()
    {
        QTest::addColumn<bool>("trayAvailable");
        QTest::newRow("tray") << true;
        QTest::newRow("normal window") << false;
    }

    void clickToggles()
    {
        QFETCH(bool, trayAvailable);
        Systray::setSystemTrayAvailableForTest(trayAvailable);
        // A normal window is used when there is no system tray or when the settings ask for one.
        // With a tray, the expected value follows the setting.
        QCOMPARE(_tray->useNormalWindow(), !trayAvailable || ConfigFile().showMainDialogAsNormalWindow());
        // A new account opens the tray window.
        QVERIFY(addAccount(false));
        QVERIFY(_tray->isOpen());
        // Each click must flip both the open state the tray keeps and the real visibility of the
        // window, so the two are checked together.
        click();
        QVERIFY(!_tray->isOpen());
        QVERIFY(!_tray->trayWindow()->isVisible());
        click();
        QVERIFY(_tray->isOpen());
        QVERIFY(_tray->trayWindow()->isVisible());
    }

    // A click raises the open file-details windows instead of toggling the tray window.
    void clickRaisesFileDetails()
    {
        AccountState *state = addAccount(false);
        Folder *folder = addFolder(state, "details");
        QVERIFY(folder);
        // Adding the account opened the tray window. It is hidden here so that a click that
        // wrongly toggled it would show up as open.
        _tray->hideWindow();
        _tray->createFileDetailsDialog(folder->path() + "x.txt");
        QCOMPARE(_tray->fileDetailsWindows().size(), 1);
        click();
        QVERIFY(!_tray->isOpen());
        // With its only file-details window hidden there is nothing left to raise, so the next
        // click toggles the tray window again and forgets the hidden one.
        _tray->fileDetailsWindows().first()->hide();
        click();
        QVERIFY(_tray->isOpen());
        QVERIFY(_tray->fileDetailsWindows().isEmpty());
    }

    // The number of folders decides the wording: one gives "Pause sync", two give "Pause sync for
    // all". Pausing is offered while some folder runs and resuming while some folder is paused, so
    // with one of each both entries show.
    void contextMenu_data()
    {
        QTest::addColumn<int>("folders");
        QTest::addColumn<int>("paused");
        QTest::addColumn<QString>("pauseText");
        QTest::addColumn<bool>("pauseShown");
        QTest::addColumn<QString>("resumeText");
        QTest::addColumn<bool>("resumeShown");
        QTest::newRow("one running") << 1 << 0 << "Pause sync" << true << "Resume sync" << false;
        QTest::newRow("one paused") << 1 << 1 << "Pause sync" << false << "Resume sync" << true;
        QTest::newRow("two running") << 2 << 0 << "Pause sync for all" << true << "Resume sync for all" << false;
        QTest::newRow("two, one paused") << 2 << 1 << "Pause sync for all" << true << "Resume sync for all" << true;
    }

    void contextMenu()
    {
        QFETCH(int, folders);
        QFETCH(int, paused);
        QFETCH(QString, pauseText);
        QFETCH(bool, pauseShown);
        QFETCH(QString, resumeText);
        QFETCH(bool, resumeShown);
        AccountState *state = addAccount(false);
        // Objects waiting for deleteLater() are deleted now rather than at some later turn of the
        // event loop, before the folders for this row are made.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (int i = 0; i < folders; ++i) {
            Folder *folder = addFolder(state, QStringLiteral("menu%1").arg(i));
            QVERIFY(folder);
            // With two folders and one to pause, menu0 is paused and menu1 keeps running.
            folder->setSyncPaused(i < paused);
        }
        // Emitted by hand, as Qt does when a menu is about to open, so that the entries are
        // brought up to date without showing the menu.
        emit _tray->trayContextMenu()->aboutToShow();
        const QList<Systray::MenuEntry> entries = _tray->menuEntries();
        QCOMPARE(entries.size(), 6);
        QCOMPARE(entries.at(0).text, QStringLiteral("Open main dialog"));
        QCOMPARE(entries.at(1).text, pauseText);
        QCOMPARE(entries.at(1).visible, pauseShown);
        QCOMPARE(entries.at(1).enabled, pauseShown);
        QCOMPARE(entries.at(2).text, resumeText);
        QCOMPARE(entries.at(2).visible, resumeShown);
        QCOMPARE(entries.at(2).enabled, resumeShown);
        QCOMPARE(entries.at(5).text, QStringLiteral("Exit %1").arg(Theme::instance()->appNameGUI()));
    }

    // A second account is never offered from the tray.
    void addAccountOnlyWithoutAccount()
    {
        QCOMPARE(_tray->menuEntries().first().text, QStringLiteral("Add account"));
        QVERIFY(_tray->enableAddAccount());
        // The spy is made before the account, because the property changes while the account is
        // being added.
        QSignalSpy changed(_tray, &Systray::enableAddAccountChanged);
        QVERIFY(addAccount(false));
        QVERIFY(!changed.isEmpty());
        QCOMPARE(_tray->menuEntries().first().text, QStringLiteral("Open main dialog"));
        QVERIFY(!_tray->enableAddAccount());
        QSignalSpy wizard(_tray, &Systray::openAccountWizard);
        LogCapture log(QStringLiteral("quillmere.gui.wizard"));
        // Calls the hub directly, past the menu, so the rule must hold in the hub too and not just
        // in the entry's text.
        _gui->slotNewAccountWizard();
        QVERIFY(!log.contains(QStringLiteral("Starting the account setup wizard")));
    }

    void oneCallWindowPerId()
    {
        AccountState *state = addAccount(false);
        Activity call;
        call._type = Activity::NotificationType;
        call._id = 42;
        call._subject = QStringLiteral("Bob calls");
        // Counted against the windows already there, since call windows of other tests and the
        // tray window may be in the list.
        const int before = int(QGuiApplication::topLevelWindows().size());
        _tray->createCallDialog(call, AccountStatePtr(state));
        // The same id again must not open a second window, while id 43 below must open one of its
        // own.
        _tray->createCallDialog(call, AccountStatePtr(state));
        QCOMPARE(int(QGuiApplication::topLevelWindows().size()), before + 1);
        call._id = 43;
        _tray->createCallDialog(call, AccountStatePtr(state));
        QCOMPARE(int(QGuiApplication::topLevelWindows().size()), before + 2);
    }

    void oneFileDetailsWindowPerPath()
    {
        AccountState *state = addAccount(false);
        Folder *folder = addFolder(state, "paths");
        QVERIFY(folder);
        const QString a = folder->path() + "a.txt";
        const QString b = folder->path() + "b.txt";
        _tray->createFileDetailsDialog(a);
        _tray->createFileDetailsDialog(b);
        _tray->createFileDetailsDialog(a);
        // Four requests for two paths give two windows, kept in the order of their first request.
        // Sharing uses the same window as the details of that file.
        _tray->createShareDialog(b);
        QCOMPARE(_tray->fileDetailsWindows().size(), 2);
        QCOMPARE(_tray->fileDetailsWindows().at(0)->property("localPath").toString(), a);
        QCOMPARE(_tray->fileDetailsWindows().at(1)->property("localPath").toString(), b);

        LogCapture log(QStringLiteral("quillmere.gui.systray"));
        // The file lies directly in the temporary directory and not under _local, so no sync
        // folder contains it. The request is logged and the list stays as it was.
        _tray->createFileDetailsDialog(QDir::tempPath() + "/elsewhere.txt");
        QVERIFY(log.contains(QStringLiteral("no responsible folder found")));
        QCOMPARE(_tray->fileDetailsWindows().size(), 2);
    }

    void componentErrorGivesNoWindow()
    {
        LogCapture log(QStringLiteral("quillmere.gui.systray"));
        const int before = int(QGuiApplication::topLevelWindows().size());
        _tray->createEditFileLocallyLoadingDialog(QStringLiteral("a.txt"));
        QVERIFY(log.contains(QStringLiteral("notAProperty")));
        QCOMPARE(int(QGuiApplication::topLevelWindows().size()), before);
        // Emptied so that the next check cannot pass on the message of the first attempt.
        log.clear();
        _tray->createEditFileLocallyLoadingDialog(QStringLiteral("a.txt"));
        QVERIFY2(log.contains(QStringLiteral("notAProperty")), "a failed dialog is not remembered as open");
    }

    void showWindowWhileOpenDoesNotMove()
    {
        Systray::setSystemTrayAvailableForTest(true);
        QVERIFY(addAccount(false));
        _tray->showWindow();
        QVERIFY(_tray->isOpen());
        QQuickWindow *window = _tray->trayWindow();
        // If the second showWindow() placed the window again, this offset would be lost.
        const QPoint moved = window->position() + QPoint(13, 17);
        window->setPosition(moved);
        _tray->showWindow();
        QCOMPARE(window->position(), moved);
    }

    // Links from the tray go to the browser only for http and https.
    void linksOpenThroughTheRecorder()
    {
        _tray->openUrl(QUrl(QStringLiteral("https://example.org/help")));
        _tray->openUrl(QUrl(QStringLiteral("file:///etc/passwd")));
        _tray->openUrl(QUrl(QStringLiteral("javascript:alert(1)")));
        QCOMPARE(_opened, QList<QUrl> { QUrl(QStringLiteral("https://example.org/help")) });
    }

    // The QML engine loads remote images with the program's access manager and a disk cache, never
    // with an account's login, even from the account's own server.
    void engineLoadsWithoutLogin()
    {
        QVERIFY(addAccount(true));
        QNetworkAccessManager *manager = _tray->trayEngine()->networkAccessManager();
        QVERIFY(qobject_cast<AccessManager *>(manager));
        QVERIFY(qobject_cast<QNetworkDiskCache *>(manager->cache()));
        // The path belongs to the account's own server and needs a login, so the expected 401
        // shows that the request went out without a valid one.
        QNetworkReply *reply = manager->get(QNetworkRequest(_f.at(QStringLiteral("/remote.php/dav/files/alice/"))));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
        int seen = 0;
        for (const LoggedRequest &request : requestsTo(_f.server, "GET")) {
            // Other requests, such as the account's own, may well carry the login and are passed
            // over.
            if (request.target != "/remote.php/dav/files/alice/")
                continue;
            ++seen;
            for (const auto &header : request.headers) {
                // The value is the scheme "Basic " with its 6 characters, followed by the encoded
                // "user:password". After decoding, it must not begin with the account's user name.
                if (header.first.toLower() == "authorization")
                    QVERIFY(!QByteArray::fromBase64(header.second.mid(6)).startsWith("alice:"));
            }
        }
        // Without this the loop would also pass if the request had never reached the server.
        QVERIFY(seen > 0);
        reply->deleteLater();
    }

    // The users follow the accounts, the current one included; the activity list keeps an entry once.
    void models()
    {
        UserModel *users = UserModel::instance();
        // The tester watches the model from here on and fails the test if its signals, indexes and
        // row counts do not agree during the changes below.
        QAbstractItemModelTester usersTester(users, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(users->rowCount(), 0);
        QVERIFY(!users->currentUser());
        AccountState *first = addAccount(false);
        AccountState *second = addAccount(false);
        QCOMPARE(users->rowCount(), 2);
        // Adding a second account leaves the first one current.
        QCOMPARE(users->currentUser()->accountState().data(), first);
        QCOMPARE(users->data(users->index(0), UserModel::IsCurrentUserRole).toBool(), true);
        // The id in this model is the row number, so the second user has id 1.
        QCOMPARE(users->data(users->index(1), UserModel::IdRole).toInt(), 1);
        users->setCurrentUserId(1);
        QCOMPARE(users->currentUser()->accountState().data(), second);
        QCOMPARE(users->data(users->index(0), UserModel::IsCurrentUserRole).toBool(), false);
        // The current user is the one removed. The model must fall back to the remaining account
        // and not point at a user that is gone.
        AccountManager::instance()->deleteAccount(second);
        QCOMPARE(users->rowCount(), 1);
        QCOMPARE(users->currentUser()->accountState().data(), first);

        ActivityListModel *activities = users->currentActivityModel();
        QVERIFY(activities);
        QAbstractItemModelTester activitiesTester(activities, QAbstractItemModelTester::FailureReportingMode::QtTest);
        Activity a;
        a._type = Activity::NotificationType;
        a._id = 1;
        a._subject = QStringLiteral("one");
        a._accountName = first->account()->displayName();
        Activity b = a;
        b._id = 2;
        b._subject = QStringLiteral("two");
        // The entry a is repeated within one call and b across two calls, so both kinds of
        // repetition are covered: four entries give two rows.
        activities->addEntriesToActivityList({ a, b, a });
        activities->addEntriesToActivityList({ b });
        QCOMPARE(activities->rowCount(), 2);
        QCOMPARE(activities->data(activities->index(1), ActivityListModel::ActionTextRole).toString(), QStringLiteral("two"));
        // The QML side reads an entry by this role name, so renaming it would break the delegates
        // without any error from the C++ compiler.
        QCOMPARE(activities->roleNames().value(ActivityListModel::ActionTextRole), QByteArray("subject"));
    }

    // A dialog with a parent is a window and comes to the front; a widget inside a window stays as it is.
    void raiseDialog()
    {
        QWidget window;
        QDialog dialog(&window);
        QWidget child(&window);
        // The parent is never shown, so isVisible() would be false for the child in any case. Only
        // isHidden() can tell whether raiseDialog() left it alone.
        child.hide();
        tarnWickGui::raiseDialog(&dialog);
        QVERIFY(dialog.isVisible());
        tarnWickGui::raiseDialog(&child);
        QVERIFY(child.isHidden());
        // A null pointer is accepted and does nothing, so callers may pass a dialog that does not
        // exist.
        tarnWickGui::raiseDialog(nullptr);
    }

    void pauseAndResumeAll()
    {
        AccountState *state = addAccount(false);
        Folder *a = addFolder(state, "pa");
        Folder *b = addFolder(state, "pb");
        QVERIFY(a && b);
        // Has the tray read the state of the new folders before the property is checked.
        _tray->slotUpdateSyncPausedState();
        QVERIFY(!_tray->syncIsPaused());
        _tray->setSyncIsPaused(true);
        QVERIFY(a->syncPaused() && b->syncPaused());
        QVERIFY(_tray->syncIsPaused());
        // The property is true only while all folders are paused, so resuming one is enough to
        // turn it off, even though nobody set it directly.
        b->setSyncPaused(false);
        QVERIFY(!_tray->syncIsPaused());
        // Starts from one paused and one running folder, so the slot has to bring both to the same
        // state and not flip each of them.
        _tray->slotPauseAllFolders();
        QVERIFY(a->syncPaused() && b->syncPaused());
        _tray->slotUnpauseAllFolders();
        QVERIFY(!a->syncPaused() && !b->syncPaused());
    }
};

QTEST_MAIN(TestTray)
#include "tst_tray.moc"
