// The unified search views and the sync status row in the real tray window, on the real model and
// the test server: what shows in each state, the activity list hidden while searching, the keyboard,
// the field during a fetch-more, titles, icons, clearing; screenshots light and dark. Any QML warning
// fails.
#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "folders/folder.h"
#include "filesystem.h"
#include "folders/folderman.h"
#include "guiutility.h"
#include "qmlwarnings.h"
#include "quickitems.h"
#include "screenshot.h"
#include "serverfixture.h"
#include "systray.h"
#include "tarnwickgui.h"
#include "testkeychain.h"
#include "tray/unifiedsearchresultslistmodel.h"
#include "tray/usermodel.h"
#include "utility.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QJsonArray>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace TWC;

namespace {

// The Window colour decides the screenshot suffix: 0x2b is 43, below the limit of 128 in shoot(),
// so every picture taken with this palette is named dark.
QPalette darkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    palette.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    palette.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::PlaceholderText, QColor(0x99, 0x99, 0x99));
    palette.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    palette.setColor(QPalette::Dark, QColor(0x10, 0x10, 0x10));
    palette.setColor(QPalette::Light, QColor(0x55, 0x55, 0x55));
    return palette;
}

// All entries share one subline and one resourceUrl. keyboard() compares the opened path with this
// URL, so it proves that a row was opened, not which one.
QJsonObject entry(const QString &title, const QString &icon, const QString &thumbnail = {}, bool rounded = false)
{
    return { { "title", title }, { "subline", "In /Documents" }, { "resourceUrl", "/index.php/f/1" }, { "icon", icon },
        { "thumbnailUrl", thumbnail }, { "rounded", rounded } };
}

// delayMs matters where a test must catch a state that passes: states() uses 1500 to see the
// skeleton, rows() uses 800 to see the fetch-more. The default of 0 asks for no delay.
SearchProvider provider(const QString &id, const QString &name, int order, const QJsonArray &entries, int delayMs = 0)
{
    SearchProvider p;
    p.id = id;
    p.name = name;
    p.order = order;
    p.entries = entries;
    p.delayMs = delayMs;
    return p;
}

// Walks the item tree depth first, a parent before its children, and returns the visible matches
// in childItems() order. That order need not be the order on screen, so a test that indexes into
// the result must first know that the rows have settled. A null item gives an empty list.
QList<QQuickItem *> findAllVisual(QQuickItem *item, const QString &name)
{
    QList<QQuickItem *> found;
    if (!item)
        return found;
    if (item->objectName() == name && item->isVisible())
        found << item;
    for (QQuickItem *child : item->childItems())
        found << findAllVisual(child, name);
    return found;
}

} // namespace

// One server, account, folder and tray window serve all tests, and Qt Test runs the slots in the
// order they are declared. init() and cleanup() reset the search, the account state and the
// palette, but not the folder's files: conflictRow() leaves a real conflict behind and comes last.
class TestUnifiedSearchViews : public QObject {
    Q_OBJECT

    QTemporaryDir _confDir;
    QTemporaryDir _localDir;
    TestKeychain _keychain;
    ServerFixture<KnownCredentials> _f;
    // Released by hand in cleanupTestCase(), before the account manager shuts down, because its
    // folder was made with the account state.
    std::unique_ptr<FolderMan> _folderMan;
    tarnWickGui *_hub = nullptr;
    AccountStatePtr _state;
    Folder *_folder = nullptr;
    // Filled by the browser opener set in initTestCase() and emptied by init(), so each test
    // counts only its own URLs.
    QList<QUrl> _opened;

    QQuickWindow *window() const { return Systray::instance()->trayWindow(); }
    // Needs a current user, so it may be called only after initTestCase() has added the account.
    UnifiedSearchResultsListModel *model() const { return UserModel::instance()->currentUser()->unifiedSearchResultsListModel(); }
    QQuickItem *item(const QString &name) const { return window() ? TestHelpers::findVisualItem(window()->contentItem(), name) : nullptr; }
    // False both for an item that is hidden and for one that does not exist. A negative check
    // therefore also holds while a view is not loaded, or before there is a window.
    bool shown(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }

    // The suffix comes from the application palette, so a test run in both palettes writes two
    // files under one name instead of overwriting the first. A failed QVERIFY leaves only this
    // helper: the test is marked as failed, but its next line still runs.
    void shoot(const QString &name)
    {
        QTest::qWait(250); // images from the providers
        const bool dark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
        QVERIFY(!TestHelpers::saveScreenshot(window()->grabWindow(),
            QStringLiteral("tray/%1-%2").arg(name, dark ? QStringLiteral("dark") : QStringLiteral("light")))
                     .isEmpty());
    }

    // The tray window as the tray icon shows it, the search field empty and without focus.
    void showTray()
    {
        Systray::instance()->showWindow();
        QVERIFY(window());
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        window()->requestActivate();
        // The placeholder appears once the empty field has focus, as states() shows, so its
        // absence proves that the window opened with the field unfocused.
        QVERIFY(!shown(QStringLiteral("placeholderView")));
    }

    // Clicks the middle of the item. mapToScene turns the item's own coordinates into those of the
    // window, which mouseClick expects.
    void clickOn(QQuickItem *target)
    {
        QVERIFY(target);
        QTest::mouseClick(window(), Qt::LeftButton, {}, target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    }

    // Goes through real mouse and key events, unlike setSearchTerm() on the model, so it also
    // tests the field's focus and its binding to the model. Terms must be Latin-1, since
    // toLatin1() turns any other character into 0.
    void typeTerm(const QString &term)
    {
        clickOn(item(QStringLiteral("unifiedSearchInput")));
        // Key events sent to the window go to the item with active focus, so typing before the
        // field has it would lose the first letters.
        QTRY_VERIFY(item(QStringLiteral("unifiedSearchInput"))->hasActiveFocus());
        for (const QChar c : term)
            QTest::keyClick(window(), c.toLatin1());
    }

private slots:
    void initTestCase()
    {
        // Test mode and the temporary configuration folder are set before any object that may read
        // settings is created, so the user's own files stay out of the run.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_confDir.isValid());
        ConfigFile::setConfDir(_confDir.path());
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        QAccessible::setActive(true);
        Systray::setSystemTrayAvailableForTest(false);
        _hub = new tarnWickGui(nullptr);
        TestHelpers::failOnQmlWarnings();
        _keychain.install();
        _folderMan = std::make_unique<FolderMan>();
        QVERIFY(_f.start());
        _state = AccountStatePtr(AccountManager::instance()->addAccount(_f.account));
        // The folder below is added only once the account is connected; the tests rely on that
        // state as their starting point.
        QVERIFY(waitUntil([&] { return _state->isConnected(); }, 20000));
        FolderDefinition definition;
        definition.alias = QStringLiteral("docs");
        definition.localPath = _localDir.filePath(QStringLiteral("docs")) + QLatin1Char('/');
        definition.targetPath = QStringLiteral("/");
        // A paused folder does not sync by itself. statusRow() can then set results by hand
        // without a real run replacing them, and conflictRow() decides when syncing starts.
        definition.paused = true;
        QVERIFY(QDir().mkpath(definition.localPath));
        _folder = _folderMan->addFolder(_state.data(), definition);
        QVERIFY(_folder);
        _hub->createTray();
        QVERIFY(Systray::instance()->trayEngine());
        // Records the URL and returns true in place of opening a browser. The lambda holds this,
        // so cleanupTestCase() takes it out again before the test object goes.
        Utility::setBrowserOpenerForTests([this](const QUrl &url) {
            _opened.append(url);
            return true;
        });
        // Serves a 32 by 32 PNG, built in memory, under the path that the Avatar entry in init()
        // names as its thumbnail.
        _f.server.setImage(QStringLiteral("/img/avatar.png"), [] {
            QImage image(32, 32, QImage::Format_ARGB32);
            image.fill(QColor(0x2a, 0x82, 0xda));
            QByteArray data;
            QBuffer buffer(&data);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            return data;
        }(), "image/png");
    }

    // Runs before each test and is also called by hand in the middle of states(). The expected
    // counts hang on this data: seven rows, two sections and one fetch-more row. Adding or
    // removing entries means adjusting states(), rows() and keyboard().
    void init()
    {
        model()->setSearchTermEditDelay(50);
        model()->setSearchTerm(QString());
        _f.server.clearScriptedReplies();
        _opened.clear();
        _f.server.setSearchProviders({
            provider("files", "Files", 10,
                QJsonArray{ entry("Quarterly report\nfinal.pdf", "icon-folder"), entry("Avatar", "", "/img/avatar.png", true),
                    entry("No icon at all", ""), entry("notes.txt", "icon-folder"), entry("plan.md", "icon-folder"),
                    entry("sixth", "icon-folder") }),
            provider("mail", "Mail", 20, QJsonArray{ entry("Re: the report", "icon-mail") }),
        });
    }

    // Runs after a failed test too, so a check that stops statusRow() while offline, or a test in
    // the dark palette, does not spoil the next one.
    void cleanup()
    {
        _state->setState(AccountState::Connected);
        model()->setSearchTerm(QString());
        Systray::instance()->hideWindow();
        QGuiApplication::setPalette(QPalette());
    }

    // The order matters: the search is cleared while the user and its model still exist, then the
    // folders go, then the accounts they belong to, and the tray's owner last.
    void cleanupTestCase()
    {
        model()->setSearchTerm(QString());
        Utility::setBrowserOpenerForTests({});
        _folderMan.reset();
        AccountManager::instance()->shutdown();
        _state.reset();
        delete _hub;
    }

    void states_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    // What shows follows from the model's properties: placeholder, skeleton, list, nothing found, error;
    // while any of them shows, the status row and the activity list do not.
    void states()
    {
        QFETCH(bool, dark);
        if (dark)
            QGuiApplication::setPalette(darkPalette());
        showTray();
        QVERIFY(shown(QStringLiteral("syncStatus")));
        QVERIFY(shown(QStringLiteral("activityListView")));
        QVERIFY(!shown(QStringLiteral("searchSeparator")));
        clickOn(item(QStringLiteral("unifiedSearchInput")));
        QTRY_VERIFY(shown(QStringLiteral("placeholderView")));
        QVERIFY(!shown(QStringLiteral("syncStatus")));
        QVERIFY(!shown(QStringLiteral("activityListView")));
        QVERIFY(shown(QStringLiteral("searchSeparator")));
        shoot(QStringLiteral("search-placeholder"));

        // Both providers answer late, so the skeleton stays up through the 250 ms wait in shoot()
        // and the second grab below. The single entry then lets the list take its place.
        _f.server.setSearchProviders({ provider("files", "Files", 10, QJsonArray{ entry("late", "icon-folder") }, 1500),
            provider("mail", "Mail", 20, QJsonArray{}, 1500) });
        typeTerm(QStringLiteral("report"));
        QTRY_VERIFY(model()->isSearchInProgress());
        QVERIFY(item(QStringLiteral("skeletonLoader"))->property("active").toBool());
        QVERIFY(!shown(QStringLiteral("placeholderView")));
        shoot(QStringLiteral("search-skeleton"));
        // The skeleton's icons are round: their corners show what is behind them, their middle does not.
        const QList<QQuickItem *> icons = findAllVisual(window()->contentItem(), QStringLiteral("skeletonIcon"));
        QVERIFY(!icons.isEmpty());
        // A single grab serves all the pixel checks, so they compare points of the same frame.
        const QImage drawn = window()->grabWindow();
        // The grabbed image is in device pixels while items use logical ones. At a ratio of 2, the
        // scene point (10, 10) is read at (20, 20).
        const qreal ratio = drawn.devicePixelRatio();
        const auto pixelAt = [&](const QQuickItem *shape, qreal x, qreal y) {
            const QPointF at = shape->mapToScene(QPointF(x, y)) * ratio;
            return drawn.pixelColor(at.toPoint());
        };
        const QQuickItem *icon = icons.constFirst();
        // Two pixels left of the icon at half its height, which gives the background colour to
        // compare with.
        const QColor behind = pixelAt(icon, -2, icon->height() / 2);
        // In a circle 24 wide, the point (1, 1) lies about 15.6 from the centre, outside the
        // radius of 12, so the background must show. A square icon would fail here.
        QCOMPARE(pixelAt(icon, 1, 1), behind);
        QCOMPARE(pixelAt(icon, icon->width() - 2, icon->height() - 2), behind);
        QVERIFY(pixelAt(icon, icon->width() / 2, icon->height() / 2) != behind);
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("unifiedSearchResultsList")), 10000);
        QVERIFY(!item(QStringLiteral("skeletonLoader"))->property("active").toBool());

        // Puts the standard providers back and empties the term, so the next search does not start
        // from the late entry's results.
        init();
        model()->setSearchTerm(QStringLiteral("report"));
        // Both conditions are needed: the search can also read as not in progress before the edit
        // delay has run out, and the row count alone could be reached while a provider is still
        // pending.
        QTRY_VERIFY_WITH_TIMEOUT(!model()->isSearchInProgress() && model()->rowCount() == 7, 10000);
        // Rows in the model get their items only when the view lays them out, hence the wait.
        QTRY_COMPARE(findAllVisual(window()->contentItem(), QStringLiteral("unifiedSearchSection")).size(), 2);
        QCOMPARE(findAllVisual(window()->contentItem(), QStringLiteral("unifiedSearchFetchMoreRow")).size(), 1);
        QVERIFY(!shown(QStringLiteral("unifiedSearchErrorBox")));
        shoot(QStringLiteral("search-results"));

        _f.server.setSearchProviders({ provider("files", "Files", 10, {}), provider("mail", "Mail", 20, {}) });
        model()->setSearchTerm(QStringLiteral("nothing"));
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("nothingFoundView")), 10000);
        QCOMPARE(item(QStringLiteral("nothingFoundTerm"))->property("text").toString(), QStringLiteral("nothing"));
        QVERIFY(!item(QStringLiteral("skeletonLoader"))->property("active").toBool());
        shoot(QStringLiteral("search-nothing-found"));

        ScriptedReply failure;
        failure.method = "GET";
        failure.path = QStringLiteral("/ocs/v2.php/search/providers/files/search");
        failure.status = 500;
        failure.body = "{}";
        // Only the files provider fails; mail still answers with an empty list. The error must
        // therefore win over the nothing found view. The reply stays scripted until the next
        // init().
        _f.server.addScriptedReply(failure);
        model()->setSearchTerm(QStringLiteral("broken"));
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("unifiedSearchErrorBox")), 10000);
        QVERIFY(!shown(QStringLiteral("nothingFoundView")));
        QVERIFY(!item(QStringLiteral("skeletonLoader"))->property("active").toBool());
        shoot(QStringLiteral("search-error"));
    }

    // Titles on one line, the rounded thumbnail, the placeholder image, the field during a fetch-more, clearing.
    void rows()
    {
        showTray();
        model()->setSearchTerm(QStringLiteral("report"));
        QTRY_VERIFY_WITH_TIMEOUT(!model()->isSearchInProgress() && model()->rowCount() == 7, 10000);
        // Under load the first row laid out may for a moment be another one's: wait for the order.
        const auto firstText = [this] {
            const QList<QQuickItem *> texts = findAllVisual(window()->contentItem(), QStringLiteral("unifiedSearchResultText"));
            return texts.isEmpty() ? QString() : texts.first()->property("lineText").toString();
        };
        QTRY_COMPARE(firstText(), QStringLiteral("Quarterly report final.pdf"));

        // Relies on the order awaited above: index 0 is the report with its theme icon, index 1 is
        // Avatar. Half the width as radius makes a full circle, such as 16 for an image 32 wide.
        const QList<QQuickItem *> masks = findAllVisual(window()->contentItem(), QStringLiteral("unifiedSearchResultMaskedImage"));
        QVERIFY(masks.size() >= 2);
        QCOMPARE(masks.at(0)->property("radius").toReal(), 3.0); // a theme icon, never rounded
        QCOMPARE(masks.at(1)->property("radius").toReal(), masks.at(1)->width() / 2);
        // Just one entry from init() has neither an icon nor a thumbnail, so just one placeholder
        // may show.
        QCOMPARE(findAllVisual(window()->contentItem(), QStringLiteral("unifiedSearchResultPlaceholder")).size(), 1);
        const QList<QQuickItem *> images = findAllVisual(window()->contentItem(), QStringLiteral("unifiedSearchResultIconArea"));
        QVERIFY(images.at(1)->width() > images.at(0)->width()); // a thumbnail is the larger icon

        // Set before the click, so that the delay applies to the next page and leaves time to see
        // the field read-only and the busy indicator.
        _f.server.setSearchProviders({ provider("files", "Files", 10,
            QJsonArray{ entry("a", ""), entry("b", ""), entry("c", ""), entry("d", ""), entry("e", ""), entry("f", "") }, 800) });
        // value(0) gives a null pointer for an empty list, which the next check reports, where
        // first() would assert.
        auto *trigger = findAllVisual(window()->contentItem(), QStringLiteral("unifiedSearchFetchMoreRow")).value(0);
        QVERIFY(trigger);
        clickOn(trigger);
        QTRY_COMPARE(model()->currentFetchMoreInProgressProviderId(), QStringLiteral("files"));
        QVERIFY(item(QStringLiteral("unifiedSearchInput"))->property("readOnly").toBool());
        QTRY_VERIFY(shown(QStringLiteral("unifiedSearchFetchMoreBusy")));
        QTRY_VERIFY_WITH_TIMEOUT(model()->currentFetchMoreInProgressProviderId().isEmpty(), 10000);
        QVERIFY(!item(QStringLiteral("unifiedSearchInput"))->property("readOnly").toBool());

        auto *clear = item(QStringLiteral("clearSearchButton"));
        QVERIFY(clear && clear->isVisible());
        clickOn(clear);
        // Checked without waiting: clearing must empty the model at once, not after the edit
        // delay.
        QCOMPARE(model()->rowCount(), 0);
        QVERIFY(!shown(QStringLiteral("unifiedSearchResultsList")));
    }

    void keyboard_data()
    {
        // Zero stands for the clear icon, as no key is pressed there. It also limits the keyboard
        // screenshot to the Escape row, so it is taken once.
        QTest::addColumn<int>("leaveKey");
        QTest::newRow("Escape in the field") << int(Qt::Key_Escape);
        QTest::newRow("clear icon") << 0;
    }

    // Typing hides the activity list; Down goes from the field into the results, Enter opens the
    // row reached, Up goes back; Escape or the clear icon brings the activity list back.
    void keyboard()
    {
        QFETCH(int, leaveKey);
        showTray();
        typeTerm(QStringLiteral("report"));
        QVERIFY(!shown(QStringLiteral("activityListView")));
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("unifiedSearchResultsList")) && model()->rowCount() == 7, 10000);
        QVERIFY(!shown(QStringLiteral("activityListView")));
        QVERIFY(!shown(QStringLiteral("syncStatus")));

        auto *list = item(QStringLiteral("unifiedSearchResultsList"));
        QTest::keyClick(window(), Qt::Key_Down);
        // The first Down only moves the focus into the list and lands on row 0; the second one
        // moves on to row 1.
        QTRY_VERIFY(list->hasActiveFocus());
        QCOMPARE(list->property("currentIndex").toInt(), 0);
        QTest::keyClick(window(), Qt::Key_Down);
        QCOMPARE(list->property("currentIndex").toInt(), 1);
        if (leaveKey != 0)
            shoot(QStringLiteral("search-keyboard"));
        QTest::keyClick(window(), Qt::Key_Return);
        QTRY_COMPARE(_opened.size(), 1);
        // The entry holds only a path, so the scheme shows that it was completed with the
        // account's address before opening.
        QCOMPARE(_opened.constFirst().scheme(), _f.account->url().scheme());
        QCOMPARE(_opened.constFirst().path(), QStringLiteral("/index.php/f/1"));
        // The first Up goes from row 1 to row 0, the second leaves the list for the field.
        QTest::keyClick(window(), Qt::Key_Up);
        QTest::keyClick(window(), Qt::Key_Up);
        QTRY_VERIFY(item(QStringLiteral("unifiedSearchInput"))->hasActiveFocus());

        if (leaveKey != 0)
            QTest::keyClick(window(), Qt::Key(leaveKey));
        else
            clickOn(item(QStringLiteral("clearSearchButton")));
        QTRY_VERIFY(shown(QStringLiteral("activityListView")));
        QVERIFY(shown(QStringLiteral("syncStatus")));
        QVERIFY(model()->searchTerm().isEmpty());
        QVERIFY(!shown(QStringLiteral("searchSeparator")));
    }

    void statusRow_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    // The status row: all synced, syncing with its bar, errors, offline.
    void statusRow()
    {
        QFETCH(bool, dark);
        if (dark)
            QGuiApplication::setPalette(darkPalette());
        showTray();
        QObject *summary = item(QStringLiteral("syncStatus"))->property("model").value<QObject *>();
        QVERIFY(summary);
        QMetaObject::invokeMethod(summary, "load");
        // Gives the folder a finished result without a sync. Each call starts from a new
        // SyncResult, so nothing of the previous status carries over.
        auto setStatus = [&](SyncResult::Status status) {
            SyncResult result;
            result.setStatus(status);
            _folder->setSyncResultForTest(result);
        };
        setStatus(SyncResult::Success);
        QCOMPARE(summary->property("syncStatusString").toString(), QStringLiteral("All synced!"));
        QVERIFY(shown(QStringLiteral("syncNowButton")));
        QVERIFY(!shown(QStringLiteral("resolveConflictsButton")));
        shoot(QStringLiteral("status-all-synced"));

        setStatus(SyncResult::SyncRunning);
        ProgressInfo progress;
        SyncFileItem file;
        file._file = QStringLiteral("big.bin");
        file._size = 4000;
        file._type = ItemTypeFile;
        file._instruction = TRELM_INSTRUCTION_NEW;
        // The file must be counted in the totals before its progress is set. With 1000 of 4000
        // bytes done, the bar stands at a quarter.
        progress.adjustTotalsForFile(file);
        progress.setProgressItem(file, 1000);
        // Emitted in the folder's name, since the paused folder has no run that would report
        // progress.
        emit _folder->progressInfo(progress);
        QTRY_VERIFY(shown(QStringLiteral("syncStatusProgressBar")));
        QVERIFY(!shown(QStringLiteral("syncNowButton")));
        shoot(QStringLiteral("status-syncing"));

        setStatus(SyncResult::Error);
        QTRY_COMPARE(summary->property("syncStatusString").toString(), QStringLiteral("Some files couldn't be synced!"));
        QVERIFY(!shown(QStringLiteral("syncStatusProgressBar")));
        shoot(QStringLiteral("status-errors"));

        _state->setState(AccountState::Disconnected);
        // The folder itself reports success, so the Offline text can come only from the account
        // state.
        setStatus(SyncResult::Success);
        QTRY_COMPARE(summary->property("syncStatusString").toString(), QStringLiteral("Offline"));
        shoot(QStringLiteral("status-offline"));
        _state->setState(AccountState::Connected);

        // Terms the user has not accepted, as the server's answer to a real connection check tells.
        _f.server.setTermsOfService(0);
        // A failed check returns from the test at once. Without the guard, the server would keep
        // asking for the terms in the tests that follow.
        auto acceptTerms = qScopeGuard([this] { _f.server.setTermsOfService(-1); });
        _state->checkConnectivity();
        QTRY_COMPARE_WITH_TIMEOUT(int(_state->state()), int(AccountState::NeedToSignTermsOfService), 20000);
        setStatus(SyncResult::Success);
        // The headline is Offline here as well, so only the detail text tells this state from a
        // plain disconnect.
        QTRY_COMPARE(summary->property("syncStatusDetailString").toString(), QStringLiteral("You need to accept the terms of service"));
        QCOMPARE(summary->property("syncStatusString").toString(), QStringLiteral("Offline"));
        shoot(QStringLiteral("status-terms-of-service"));
        // The server has to be reset before the last connection check, not at the end of the
        // scope, so the guard is dismissed and its work done here.
        acceptTerms.dismiss();
        _f.server.setTermsOfService(-1);
        _state->checkConnectivity();
        QTRY_VERIFY_WITH_TIMEOUT(_state->isConnected(), 20000);
    }

    // The status row after a file edited on both sides, from real runs: the conflict run and the
    // follow-up runs it asks for.
    void conflictRow()
    {
        QVERIFY(_f.writeFile(QStringLiteral("alice/both.txt"), "base"));
        // Created before the folder is resumed, so the first run cannot finish unseen.
        QSignalSpy finished(_folder, &Folder::syncFinished);
        _folder->setSyncPaused(false);
        auto pause = qScopeGuard([this] { _folder->setSyncPaused(true); });
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(_localDir.filePath(QStringLiteral("docs/both.txt"))), 20000);
        // The file can be in place before its run has ended, so the test also waits for the run to
        // finish and the folder to be idle.
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() && !_folder->isBusy(), 20000);
        // Both edits are made while paused. Otherwise a run could see one side changed alone and
        // simply copy it over, with no conflict.
        _folder->setSyncPaused(true);
        const QString path = _localDir.filePath(QStringLiteral("docs/both.txt"));
        QVERIFY(TestFiles::writeFile(path, "edited here"));
        // Together with the sizes, this sets the versions apart: the text is 4 bytes at first, 11
        // after the local edit and 17 after the one on the server.
        FileSystem::setModTime(path, Utility::qDateTimeToTime_t(QDateTime::currentDateTimeUtc().addSecs(-30)));
        QVERIFY(_f.writeFile(QStringLiteral("alice/both.txt"), "edited there, too"));
        // Drops the runs of the first download, so the search below sees only those after the
        // edits.
        finished.clear();
        _folder->setSyncPaused(false);
        // Gives the index of the first run that found a new conflict, or -1 while there is none.
        // The runs before it may vary in number, so no fixed index is assumed.
        const auto conflictRun = [&] {
            for (int i = 0; i < finished.size(); ++i) {
                if (finished.at(i).first().value<SyncResult>().numNewConflictItems() > 0)
                    return int(i);
            }
            return -1;
        };
        QTRY_VERIFY_WITH_TIMEOUT(conflictRun() >= 0, 20000);
        // At least one run must follow the conflict run: with the conflict at index 0, two
        // finished runs are needed. The status is then the one that remains after the follow-up,
        // which must still know of the conflict.
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() > conflictRun() + 1 && !_folder->isBusy(), 20000);
        QVERIFY(_folder->syncResult().hasUnresolvedConflicts());
        // Both palettes are shown from the one conflict. As data rows, the whole sync would run
        // twice against the same folder and server.
        for (const bool dark : { false, true }) {
            QGuiApplication::setPalette(dark ? darkPalette() : QPalette());
            showTray();
            QObject *summary = item(QStringLiteral("syncStatus"))->property("model").value<QObject *>();
            QVERIFY(summary);
            QMetaObject::invokeMethod(summary, "load");
            QTRY_COMPARE(summary->property("syncStatusString").toString(), QStringLiteral("Some files could not be synced!"));
            QTRY_VERIFY(shown(QStringLiteral("resolveConflictsButton")));
            shoot(QStringLiteral("status-conflicts"));
        }
    }
};

// The moc file is included after the class because a class with Q_OBJECT is defined in this source
// file rather than in a header.
QTEST_MAIN(TestUnifiedSearchViews)
#include "tst_unifiedsearchviews.moc"
