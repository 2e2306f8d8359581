// The file-details window as the tray opens it: header, tags, tabs and activities of a synced file,
// one window per path, the page switch for its own path, the tray window's drawer, and screenshots.
#include "accountmanager.h"
#include "configfile.h"
#include "filedetails/filedetails.h"
#include "filedetails/filetagmodel.h"
#include "folderfixture.h"
#include "qmlwarnings.h"
#include "quickitems.h"
#include "screenshot.h"
#include "systray.h"
#include "tarnwickgui.h"
#include "testfiles.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QQuickWindow>
#include <QTest>

using namespace TWC;
using TestHelpers::findVisualItem;

// Drives the real tray and its QML windows against the test server. The test functions share one
// tray, GUI and account and build on each other in their order here: pageSignalForItsOwnPath()
// needs the window that lockedFileWithTagsAndActivities() leaves open, and trayDrawer() shows the
// same file. Layout direction, palette and capabilities are shared too, so a test that changes one
// sets it back.
class TestFileDetailsWindow : public QObject {
    Q_OBJECT

    QTemporaryDir _confDir;
    FolderFixture _f;
    Folder *_folder = nullptr;
    // Owned by this class and deleted in cleanupTestCase(); the other pointers are only borrowed.
    tarnWickGui *_gui = nullptr;
    Systray *_tray = nullptr;
    AccountState *_state = nullptr;

    // The base for all the tests here. sharingUnavailable() adds an entry to a copy of it and
    // returns to this one at its end.
    static QVariantMap activityCapabilities()
    {
        return { { QStringLiteral("activity"), QVariantMap { { QStringLiteral("apiv2"), QStringList { QStringLiteral("filters") } } } } };
    }

    QString path(const QString &name) const { return _f.local(name); }

    // Puts the file on the disk, on the server and in the journal without a sync. The server needs
    // its copy because the window asks it about this path. The digits of the file id have to match
    // the object id given to addActivities().
    void setRecord(const QString &relative, const QByteArray &fileId, const SyncJournalFileLockInfo &lock = {})
    {
        QVERIFY(TestFiles::writeFile(path(relative), "some content"));
        QVERIFY(TestFiles::writeFile(_f.server.server.localPath(QStringLiteral("alice/") + relative), "some content"));
        QVERIFY(FolderFixture::setRecord(*_folder, relative, fileId, lock));
    }

    // The entries are a minute apart with the oldest first: of six, the first is six minutes old
    // and the last one minute. The object id is the number in the file's id, 123 for
    // "00000123inst"; with another one the window's list would stay empty.
    void addActivities(int objectId, int count)
    {
        QJsonArray activities;
        for (int i = 0; i < count; ++i) {
            activities.append(QJsonObject { { QStringLiteral("type"), QStringLiteral("file_changed") },
                { QStringLiteral("subject"), QStringLiteral("You changed the file (%1)").arg(i + 1) },
                { QStringLiteral("object_type"), QStringLiteral("files") }, { QStringLiteral("object_id"), objectId },
                { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().addSecs(-60 * (count - i)).toString(Qt::ISODate) } });
        }
        _f.server.server.addActivities(ServerFixture<>::user, activities);
    }

    // Compares the window's path as a whole and gives null if there is no such window, so callers
    // check the result first.
    QQuickWindow *windowFor(const QString &localPath) const
    {
        for (QQuickWindow *window : _tray->fileDetailsWindows()) {
            if (window->property("localPath").toString() == localPath)
                return window;
        }
        return nullptr;
    }

    static FileDetails *detailsOf(QQuickWindow *window)
    {
        return window ? window->findChild<FileDetails *>() : nullptr;
    }

    // -2 stands for a missing swipe view, so that it cannot be confused with -1, the index of a
    // view that has no current page.
    static int swipeIndex(QQuickWindow *window)
    {
        QQuickItem *swipe = findVisualItem(window->contentItem(), QStringLiteral("fileDetailsSwipeView"));
        return swipe ? swipe->property("currentIndex").toInt() : -2;
    }

    static void shoot(QQuickWindow *window, const QString &name)
    {
        // Grabbing needs a window that is on the screen, so this comes before the wait for the
        // icons.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTest::qWait(300); // icons come from the image threads
        QVERIFY(!TestHelpers::saveScreenshot(window->grabWindow(), QStringLiteral("filedetails/") + name).isEmpty());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        // Qt takes the graphics API only before the first QQuickWindow is made. The software
        // renderer lets the screenshots work on machines without a usable GPU.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        // Set before the tray loads its QML, so that warnings from loading it count as well.
        TestHelpers::failOnQmlWarnings();
        QVERIFY(_f.start());
        // The activity rows show only for accounts the manager knows.
        _state = AccountManager::instance()->addAccount(_f.server.account);
        _state->setState(AccountState::Connected);
        _state->account()->setCapabilities(activityCapabilities());
        // The folder gets the state that the manager returned, so the tray, the activity rows and
        // the folder all speak of the same account.
        _folder = _f.folderMan->addFolder(_state, _f.definition());
        QVERIFY(_folder);
        // The records are written by hand from here on; a sync could replace them with the
        // server's own ids and drop the locks.
        _f.folderMan->setSyncEnabled(false);
        _gui = new tarnWickGui(nullptr);
        _tray = Systray::instance();
        _gui->createTray();
        QVERIFY(_tray->trayWindow());
    }

    void cleanupTestCase()
    {
        // The windows close while the tray and the GUI behind them still exist.
        for (QQuickWindow *window : _tray->fileDetailsWindows())
            window->close();
        delete _gui;
    }

    // A locked file with five tags and a list of activities; a second open only raises it.
    void lockedFileWithTagsAndActivities()
    {
        // The markup in the owner's name has to show as typed; the label is checked for that
        // further down.
        const SyncJournalFileLockInfo lock = FolderFixture::lockBy(QStringLiteral("Bob <b>Builder</b>"), 1800);
        setRecord(QStringLiteral("report #1.txt"), "00000123inst", lock);
        // Four user tags and one system tag make five. The window shows three of them, so the
        // overflow tag has to read "+2".
        _f.server.server.setTags(QStringLiteral("alice/report #1.txt"),
            { QStringLiteral("<b>draft</b>"), QStringLiteral("finance"), QStringLiteral("q4"), QStringLiteral("review") },
            { QStringLiteral("archived") });
        addActivities(123, 6);

        const QString file = path(QStringLiteral("report #1.txt"));
        _tray->createFileActivityDialog(file);
        QQuickWindow *window = windowFor(file);
        QVERIFY(window);
        FileDetails *details = detailsOf(window);
        QVERIFY(details);
        // The tags come in after the window opens, so the test waits for the total before it looks
        // at the rows.
        QVERIFY(QTest::qWaitFor([details] { return details->fileTagModel() && details->fileTagModel()->totalTags() == 5; }));
        QCOMPARE(window->title(), QStringLiteral("File details of report #1.txt · %1").arg(_tray->windowTitle()));
        QCOMPARE(details->fileTagModel()->rowCount(), 3);
        QQuickItem *overflow = findVisualItem(window->contentItem(), QStringLiteral("fileDetailsOverflowTag"));
        QVERIFY(overflow);
        QCOMPARE(overflow->property("text").toString(), QStringLiteral("+2"));
        QVERIFY(overflow->isVisible());
        QQuickItem *lockLabel = findVisualItem(window->contentItem(), QStringLiteral("fileDetailsLock"));
        QVERIFY(lockLabel);
        // Only the start is compared, as the minutes behind it depend on the running clock.
        QVERIFY(lockLabel->property("text").toString().startsWith(QLatin1String("Locked by Bob <b>Builder</b> - Expires in ")));
        // Any other format could turn the markup in the name into bold text.
        QCOMPARE(lockLabel->property("textFormat").toInt(), int(Qt::PlainText));
        QQuickItem *list = findVisualItem(window->contentItem(), QStringLiteral("activityList"));
        QVERIFY(list);
        QVERIFY(QTest::qWaitFor([list] { return list->property("count").toInt() == 6; }));
        QCOMPARE(swipeIndex(window), 0);
        shoot(window, QStringLiteral("locked-tags-activity"));

        // Both counts are taken before the second open. They are compared at once and again after
        // a pause, so that a window or a request that comes late is noticed too.
        const int requests = int(_f.server.server.requests().size());
        const int windows = int(_tray->fileDetailsWindows().size());
        _tray->createFileActivityDialog(file);
        QCOMPARE(int(_tray->fileDetailsWindows().size()), windows);
        QTest::qWait(200);
        QCOMPARE(int(_tray->fileDetailsWindows().size()), windows);
        QCOMPARE(int(_f.server.server.requests().size()), requests);
    }

    // The tray's page signal moves only the window of its own path.
    void pageSignalForItsOwnPath()
    {
        const QString file = path(QStringLiteral("report #1.txt"));
        QQuickWindow *window = windowFor(file);
        QVERIFY(window);
        // A path without a window: the open one must stay on its page, although it receives the
        // signal as well.
        emit _tray->showFileDetailsPage(path(QStringLiteral("other.txt")), Systray::FileDetailsPage::Sharing);
        QCOMPARE(swipeIndex(window), 0);
        // For a file whose window is open, asking for sharing turns that window to page 1. The
        // index has changed by the time the call returns, so no wait is needed.
        _tray->createShareDialog(file);
        QCOMPARE(swipeIndex(window), 1);
        shoot(window, QStringLiteral("sharing-tab"));
        emit _tray->showFileDetailsPage(file, Systray::FileDetailsPage::Activity);
        QCOMPARE(swipeIndex(window), 0);
    }

    // Without the sharing API the tab is gone and a request for it changes nothing.
    void sharingUnavailable()
    {
        QVariantMap capabilities = activityCapabilities();
        capabilities.insert(QStringLiteral("files_sharing"), QVariantMap { { QStringLiteral("api_enabled"), false } });
        // Has to happen before the window opens, since the details take the sharing state when
        // they load the path.
        _state->account()->setCapabilities(capabilities);
        setRecord(QStringLiteral("plain.txt"), "00000124inst");
        const QString file = path(QStringLiteral("plain.txt"));
        _tray->createShareDialog(file);
        QQuickWindow *window = windowFor(file);
        QVERIFY(window);
        QVERIFY(!detailsOf(window)->sharingAvailable());
        QQuickItem *tab = findVisualItem(window->contentItem(), QStringLiteral("fileDetailsSharingTab"));
        QVERIFY(tab);
        QVERIFY(!tab->isVisible());
        // The tab stays in the item tree, so it must give up its width as well, or the tab bar
        // would keep a gap.
        QCOMPARE(tab->width(), 0.0);
        // The window was opened through the share action, yet it stays on the activity page
        // because there is no sharing page to go to.
        QCOMPARE(swipeIndex(window), 0);
        shoot(window, QStringLiteral("no-sharing"));
        _state->account()->setCapabilities(activityCapabilities());
    }

    void rightToLeft()
    {
        // Holds for the whole application, so it is set before the window opens and turned back at
        // the end.
        QGuiApplication::setLayoutDirection(Qt::RightToLeft);
        setRecord(QStringLiteral("mirrored.txt"), "00000125inst");
        addActivities(125, 2);
        const QString file = path(QStringLiteral("mirrored.txt"));
        _tray->createFileDetailsDialog(file);
        QQuickWindow *window = windowFor(file);
        QVERIFY(window);
        QQuickItem *list = findVisualItem(window->contentItem(), QStringLiteral("activityList"));
        QVERIFY(QTest::qWaitFor([list] { return list && list->property("count").toInt() == 2; }));
        QQuickItem *icon = findVisualItem(window->contentItem(), QStringLiteral("fileDetailsIcon"));
        QVERIFY(icon);
        // The left edge of the icon lies beyond the middle of the window, which holds only if the
        // header is mirrored.
        QVERIFY(icon->mapToScene(QPointF(0, 0)).x() > window->width() / 2);
        shoot(window, QStringLiteral("right-to-left"));
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    }

    // Under a dark desktop palette the window follows it.
    void darkPalette()
    {
        // Kept so that the tests after this one get the desktop's palette back.
        const QPalette light = QGuiApplication::palette();
        QGuiApplication::setPalette(TestHelpers::darkWidgetPalette());
        const SyncJournalFileLockInfo lock = FolderFixture::lockBy(QStringLiteral("Bob"), 600);
        setRecord(QStringLiteral("dark.txt"), "00000126inst", lock);
        _f.server.server.setTags(QStringLiteral("alice/dark.txt"),
            { QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("four") }, { QStringLiteral("five") });
        addActivities(126, 3);
        const QString file = path(QStringLiteral("dark.txt"));
        _tray->createFileDetailsDialog(file);
        QQuickWindow *window = windowFor(file);
        QVERIFY(window);
        QQuickItem *list = findVisualItem(window->contentItem(), QStringLiteral("activityList"));
        QVERIFY(QTest::qWaitFor([list] { return list && list->property("count").toInt() == 3; }));
        FileDetails *details = detailsOf(window);
        // Activities and tags come from separate requests, so both have to be in before the
        // picture is taken.
        QVERIFY(QTest::qWaitFor([details] { return details->fileTagModel() && details->fileTagModel()->totalTags() == 5; }));
        shoot(window, QStringLiteral("locked-tags-activity-dark"));
        QGuiApplication::setPalette(light);
    }

    // The tray window's drawer holds the same view and closes by its button.
    void trayDrawer()
    {
        Systray::setSystemTrayAvailableForTest(true);
        _tray->showWindow();
        QQuickWindow *tray = _tray->trayWindow();
        const QString file = path(QStringLiteral("report #1.txt"));
        // Sent as the signal itself, which leads to the drawer in the tray window and not to a
        // window of its own.
        emit _tray->showFileDetails(_state, file, Systray::FileDetailsPage::Activity);
        QObject *drawer = tray->findChild<QObject *>(QStringLiteral("fileDetailsDrawer"));
        QVERIFY(drawer);
        // The drawer counts as visible from the start of its slide; only position 1.0 says that it
        // is fully open.
        QVERIFY(QTest::qWaitFor([drawer] { return drawer->property("visible").toBool() && drawer->property("position").toReal() == 1.0; }));
        QQuickItem *close = nullptr;
        QVERIFY(QTest::qWaitFor([&] {
            // More than one item may bear this name, so the test takes one that is visible and
            // retries until it finds it.
            for (QQuickItem *item : tray->contentItem()->findChildren<QQuickItem *>(QStringLiteral("fileDetailsCloseButton"))) {
                if (item->isVisible())
                    close = item;
            }
            return close != nullptr;
        }));
        // Qt Quick Controls puts the items of an open popup, and so of a drawer, under the
        // window's overlay, where a search from the content item would miss them. The content item
        // is the fallback if there is no overlay.
        QQuickItem *overlay = tray->property("overlay").value<QQuickItem *>();
        QQuickItem *name = findVisualItem(overlay ? overlay : tray->contentItem(), QStringLiteral("fileDetailsName"));
        QVERIFY(name);
        QCOMPARE(name->property("text").toString(), QStringLiteral("report #1.txt"));
        QTest::qWait(300);
        QVERIFY(!TestHelpers::saveScreenshot(tray->grabWindow(), QStringLiteral("filedetails/tray-drawer")).isEmpty());
        // Emits the button's signal directly, so the test does not depend on the button's position
        // or on mouse events. Closing slides the drawer out again, hence the wait.
        QVERIFY(QMetaObject::invokeMethod(close, "clicked"));
        QVERIFY(QTest::qWaitFor([drawer] { return !drawer->property("visible").toBool(); }));
        _tray->hideWindow();
    }
};

QTEST_MAIN(TestFileDetailsWindow)
#include "tst_filedetailswindow.moc"
