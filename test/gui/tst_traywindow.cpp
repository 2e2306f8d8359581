// The tray window's QML on the real hub registration, Systray and engine, with an account of the test
// server and a real sync folder: hostile server and user text, the keyboard, accessible names.

#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "guiutility.h"
#include "qmlwarnings.h"
#include "quickitems.h"
#include "screenshot.h"
#include "serverfixture.h"
#include "systray.h"
#include "tarnwickgui.h"
#include "testkeychain.h"
#include "theme.h"
#include "tray/activitydata.h"
#include "tray/activitylistmodel.h"
#include "tray/usermodel.h"
#include "userstatusconnector.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

// A server avatar: orange with a light ring, so that it is told apart from the placeholders.
QByteArray avatarPng()
{
    // The size and the fill are part of what accountRowsAndStatusPage() checks: it expects an
    // avatar of 128 by 128 and this very colour in its middle. Change them together with that
    // test.
    QImage image(128, 128, QImage::Format_ARGB32);
    image.fill(QColor(0xe0, 0x70, 0x30));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is 12 wide on a circle of radius 42 around (64, 64), so the ring covers radii 36 to
    // 48. No brush is set, so the middle keeps the fill colour that the test samples.
    painter.setPen(QPen(QColor(0xff, 0xe0, 0xb0), 12));
    painter.drawEllipse(QRectF(22, 22, 84, 84));
    // Painting has to end before the image is saved, while the painter no longer holds the image.
    painter.end();
    QByteArray png;
    // The buffer writes straight into png, which therefore has to be declared before it and
    // outlive it; after save() the bytes are there to return.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Given as escapes, so that an editor that reorders right-to-left letters does not shuffle the
// source line.
const QString rtlText = QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD \u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645");

// Tests set this on the application before the window is loaded. The Window colour has to stay
// dark: shoot() names a picture "dark" when its lightness is below 128, and 0x2b gives 43.
QPalette darkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    palette.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x33));
    palette.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    palette.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::PlaceholderText, QColor(0x99, 0x99, 0x99));
    palette.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Dark, QColor(0x10, 0x10, 0x10));
    palette.setColor(QPalette::Mid, QColor(0x44, 0x44, 0x44));
    palette.setColor(QPalette::Light, QColor(0x55, 0x55, 0x55));
    palette.setColor(QPalette::BrightText, Qt::white);
    return palette;
}

// Looks first among the objects owned by root, where a visible match wins over a hidden one, then,
// if root is a window, in the tree of shown items. Null means that neither search found the name,
// or that root itself was null.
QQuickItem *findItem(QObject *root, const QString &objectName)
{
    // The tray window does not exist before loadWindow(), and window() may then hand in null.
    if (!root)
        return nullptr;
    // Entries of a menu made anew linger until deleted: the ones shown come first.
    const QList<QQuickItem *> named = root->findChildren<QQuickItem *>(objectName);
    for (QQuickItem *found : named) {
        if (found->isVisible())
            return found;
    }
    // A hidden match is still returned, so that callers can check that something exists but is not
    // shown, such as the scroll button at the top of the list.
    if (!named.isEmpty())
        return named.first();
    // Items such as the rows of a view can have a visual parent in the window without being owned
    // by it; findChildren() misses those, and the walk from the content item finds them.
    auto *window = qobject_cast<QQuickWindow *>(root);
    return window ? TestHelpers::findVisualItem(window->contentItem(), objectName) : nullptr;
}

// Gives an empty string when the object has no accessible interface, so that a comparison with the
// expected name fails with a message rather than crashing.
QString accessibleName(QObject *object)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->text(QAccessible::Name) : QString();
}

} // namespace

// One hub, and with it one engine, lives for the whole program, while the server, account, folder
// manager and window are made anew for each data row. A test usually calls startAccount(), fills
// what it needs, calls showWindow() and then looks at items by object name; cleanup() takes all
// this down again, also after a failed check.
class TestTrayWindow : public QObject {
    Q_OBJECT

    QTemporaryDir _confDir;
    // Shared by all tests of the run: startAccount() makes its "docs" directory here, and
    // cleanup() does not empty it.
    QTemporaryDir _localDir;
    TestKeychain _keychain;
    // Made by startAccount(), so it is null in tests that run without an account, such as
    // contextMenu() and the "no-account" picture.
    std::unique_ptr<ServerFixture<KnownCredentials>> _f;
    // Made in init() and released in cleanup(), so each row starts with a manager that has no
    // folder from the row before.
    std::unique_ptr<FolderMan> _folderMan;
    // Owned here as a plain pointer: made once in initTestCase() and deleted in cleanupTestCase().
    tarnWickGui *_hub = nullptr;
    // The connected state that startAccount() waited for; tests use it to find apps, to sign out
    // and to name the account of their activities.
    AccountStatePtr _state;

    // Asked of Systray on each use and not kept, since cleanup() deletes the window and the next
    // loadWindow() makes another.
    QQuickWindow *window() const { return Systray::instance()->trayWindow(); }

    // Looks the item up afresh on each call, because rows and menu entries may be replaced while a
    // test runs. The warning names what was missing, which a failed null check alone would not
    // tell; inside waitUntil() it can appear once per try.
    QQuickItem *item(const QString &objectName) const
    {
        QQuickItem *found = findItem(window(), objectName);
        if (!found)
            qWarning() << "no item" << objectName;
        return found;
    }

    // An account of the test server, connected, with one sync folder; the tray window loaded.
    bool startAccount(const std::function<void(TestServer &)> &serverSetUp = {})
    {
        // Any step that fails ends the set-up with false, so callers wrap the call in QVERIFY and
        // stop there.
        _f = std::make_unique<ServerFixture<KnownCredentials>>();
        if (!_f->start())
            return false;
        // The hook runs once the server is up, so server.url() can be used in it, and before the
        // account is added, so that the first requests of the connection already get the prepared
        // answers.
        if (serverSetUp)
            serverSetUp(_f->server);
        // The account joins the manager first, and its state is then polled for up to 20 seconds.
        // Tests may rely on being connected once startAccount() has returned true.
        _state = AccountStatePtr(AccountManager::instance()->addAccount(_f->account));
        if (!waitUntil([&] { return _state->isConnected(); }, 20000))
            return false;
        // The alias "docs" is the key for _folderMan->folder() in later tests and is also what
        // fillActivities() writes into its sync entries, so the three have to agree.
        FolderDefinition definition;
        definition.alias = QStringLiteral("docs");
        // The closing slash belongs to the path: screenshots() appends file names to the folder's
        // path directly, as in docs/ plus refused.txt.
        definition.localPath = _localDir.filePath(QStringLiteral("docs")) + QLatin1Char('/');
        definition.targetPath = QStringLiteral("/");
        // The directory has to exist before the folder is added, and the || keeps addFolder() from
        // running if it could not be made. mkpath() also succeeds when the directory is left from
        // an earlier test.
        if (!QDir().mkpath(definition.localPath) || !_folderMan->addFolder(_state.data(), definition))
            return false;
        // Loaded last, so that the QML finds a connected account with its folder from the start.
        return loadWindow();
    }

    bool loadWindow()
    {
        // createTray() reports nothing here, so success is read from whether a window exists
        // afterwards. The "no-account" picture calls this without startAccount().
        _hub->createTray();
        return window() != nullptr;
    }

    bool showWindow()
    {
        // Waits until the window is exposed, because the pictures, the item geometry and the input
        // events of the tests need a window that is really drawn.
        Systray::instance()->showWindow();
        return window() && QTest::qWaitForWindowExposed(window());
    }

private slots:
    void initTestCase()
    {
        // Points the standard locations at test directories, so that the run does not touch the
        // user's own settings. This and the configuration directory come before the hub, which may
        // read them when it is built.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_confDir.isValid());
        ConfigFile::setConfDir(_confDir.path());
        // The style has to be chosen before any QML that imports Qt Quick Controls is loaded;
        // later calls have no effect.
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        // Accessibility is switched on by hand, as no screen reader is running that would do it;
        // accessibleName() depends on it.
        QAccessible::setActive(true);
        // A normal window: offscreen activation comes and goes, and a frameless one would hide itself.
        Systray::setSystemTrayAvailableForTest(false);
        // The real hub: it registers the module and gives the tray its engine.
        _hub = new tarnWickGui(nullptr);
        // After the hub: its logger installs a message handler of its own.
        TestHelpers::failOnQmlWarnings();
    }

    void init()
    {
        // Qt Test calls init() before each data row. The keychain has to be in place before
        // startAccount() builds an account, and the folder manager before it adds a folder.
        _keychain.install();
        _folderMan = std::make_unique<FolderMan>();
    }

    // What the window shows now, as build/screenshots/tray/<name>-<light|dark>.png.
    void shoot(QQuickWindow *shown, const QString &name)
    {
        QTest::qWait(200); // images from the providers
        // The suffix comes from the application palette at this moment and not from the row's
        // flag, so a dark test has to set its palette before calling here.
        const bool dark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
        // An empty path from saveScreenshot() counts as a failure. QVERIFY inside this helper
        // leaves the helper alone: the row is marked failed, but the calling test goes on with its
        // next line.
        QVERIFY(!TestHelpers::saveScreenshot(shown->grabWindow(), QStringLiteral("tray/%1-%2").arg(name, dark ? QStringLiteral("dark") : QStringLiteral("light"))).isEmpty());
    }

    // Finds dialogs, which are windows of their own and not children of the tray window. Null
    // means none is shown yet, so callers poll. Qt Test runs private slots that return void and
    // take no parameters, which is why this helper, shoot(), fillActivities() and activityRow()
    // can stand among the slots without being run as tests.
    QQuickWindow *topLevel(const QString &objectName)
    {
        for (QWindow *w : QGuiApplication::topLevelWindows()) {
            if (w->objectName() == objectName && w->isVisible())
                return qobject_cast<QQuickWindow *>(w);
        }
        return nullptr;
    }

    void cleanup()
    {
        // Palette, layout direction and the tray flag belong to the whole program. Resetting them
        // here and not at the end of each test covers tests that a failed check ended early.
        QGuiApplication::setPalette(QPalette());
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
        Systray::setSystemTrayAvailableForTest(false);
        // The window goes first, while the folders, the account and the models its QML is bound to
        // still exist. Tests that did not load one have nothing to delete.
        if (window()) {
            Systray::instance()->hideWindow();
            delete window();
        }
        // Folders refer to the account state, so their manager goes before the accounts are shut
        // down; the test's own reference follows, and the fixture with the server comes last.
        _folderMan.reset();
        AccountManager::instance()->shutdown();
        _state.reset();
        _f.reset();
        // Accounts or settings saved by this row would otherwise be there for the next one to
        // read.
        QFile::remove(ConfigFile().configFile());
    }

    void cleanupTestCase()
    {
        delete _hub;
    }

    void hostileText_data()
    {
        // Three places by four texts make twelve rows, tagged for example "user, image".
        // hostileText() cuts the tag at the comma to name its picture, so the ", " has to stay.
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("text");
        const QStringList places { QStringLiteral("user"), QStringLiteral("status"), QStringLiteral("app") };
        // The first two would turn into a picture or a link in a label that interprets markup; the
        // 500 wide letters cannot fit on a line of the window and force eliding.
        const QList<std::pair<const char *, QString>> texts {
            { "image", QStringLiteral("<img src=\"file:///etc/hostname\"> Alice") },
            { "link", QStringLiteral("<a href=\"https://example.invalid/\">click</a> Alice") },
            { "500 characters", QString(500, QLatin1Char('W')) },
            { "right to left", rtlText },
        };
        for (const QString &where : places) {
            for (const auto &[tag, text] : texts)
                QTest::addRow("%s, %s", qPrintable(where), tag) << where << text;
        }
    }

    // Server and user text shows as it stands, on one line, elided where it is too long.
    void hostileText()
    {
        QFETCH(QString, where);
        QFETCH(QString, text);
        // The status and the apps are served from the start, since the client fetches them itself.
        // The display name needs no server and is set on the account further down.
        QVERIFY(startAccount([&](TestServer &server) {
            server.setCapabilities(QJsonObject::fromVariantMap(capabilitiesWith(QJsonObject {
                { QStringLiteral("user_status"), QJsonObject { { QStringLiteral("enabled"), true }, { QStringLiteral("supports_emoji"), true } } } })));
            if (where == QLatin1String("status"))
                server.setUserStatus(QStringLiteral("alice"),
                    QJsonObject { { QStringLiteral("status"), QStringLiteral("online") }, { QStringLiteral("message"), text },
                        { QStringLiteral("icon"), QStringLiteral("\U0001F600") } });
            if (where == QLatin1String("app"))
                server.setNavigationApps(QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("hostile") },
                                             { QStringLiteral("name"), text },
                                             { QStringLiteral("href"), QStringLiteral("/apps/hostile/") },
                                             { QStringLiteral("icon"), QString(server.url().toString() + QStringLiteral("apps/hostile/img/app.svg")) } } },
                    "\"apps-hostile\"");
        }));
        if (where == QLatin1String("user"))
            _f->account->setDavDisplayName(text);
        if (where == QLatin1String("app")) {
            // The apps arrive by a request of their own after the connection is up, so being
            // connected does not yet mean that the app is known.
            QVERIFY(waitUntil([&] { return _state->findApp(QStringLiteral("hostile")); }));
        }
        QVERIFY(showWindow());

        // A name or status message is shown twice, in the header and in the row of the account
        // menu, and both labels are checked; an app's name is looked for in the apps menu.
        QStringList labels;
        if (where == QLatin1String("user"))
            labels << QStringLiteral("currentAccountUser") << QStringLiteral("userLineName");
        else if (where == QLatin1String("status"))
            labels << QStringLiteral("currentAccountStatusMessage") << QStringLiteral("userLineStatusMessage");
        else
            labels << QStringLiteral("appName");

        // The menus show their entries.
        const QString menu = where == QLatin1String("app") ? QStringLiteral("appsMenu") : QStringLiteral("accountMenu");
        QObject *popup = window()->findChild<QObject *>(menu);
        QVERIFY(popup);
        // The entries are made from models and may come after the window is loaded. The account
        // menu has to hold more than three and the apps menu at least one before it is opened, or
        // the labels might not exist yet.
        QVERIFY(waitUntil([&] { return popup->property("count").toInt() > (where == QLatin1String("app") ? 0 : 3); }));
        QMetaObject::invokeMethod(popup, "open");
        QVERIFY(waitUntil([&] { return popup->property("opened").toBool(); }));
        // For the row "user, image" section() returns "image", so the picture is
        // tray/hostile-user-image. Its result is not checked here; the label checks below decide
        // the test.
        TestHelpers::saveScreenshot(window()->grabWindow(),
            QStringLiteral("tray/hostile-%1-%2").arg(where, QString::fromLatin1(QTest::currentDataTag()).section(QLatin1String(", "), 1)));

        for (const QString &name : std::as_const(labels)) {
            QQuickItem *label = nullptr;
            // The label is looked up again on each try and left in the outer variable for the
            // checks after the wait. endsWith() rather than equality allows a label to put
            // something in front of the text.
            QVERIFY2(waitUntil([&] {
                label = item(name);
                return label && label->property("text").toString().endsWith(text);
            }),
                qPrintable(name));
            // Comparing the text is not enough, since the property holds the same string when the
            // label interprets it as markup. The format is what proves that it is shown as it
            // stands.
            QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
            QCOMPARE(label->property("lineCount").toInt(), 1);
            // Whether a label is truncated depends on its laid-out width, so a hidden one is not
            // asked.
            if (text.size() >= 500 && label->isVisible())
                QVERIFY2(label->property("truncated").toBool(), qPrintable(name));
            // One pixel of tolerance allows for fractional text widths; hidden labels are exempt
            // here too.
            QVERIFY(label->property("contentWidth").toReal() <= label->width() + 1 || !label->isVisible());
        }
    }

    void foldersButton_data()
    {
        // The local-folder row returns before any picture is taken, so a dark variant exists for
        // the menu rows alone.
        QTest::addColumn<bool>("groupFolders");
        QTest::addColumn<bool>("dark");
        QTest::newRow("local folder only") << false << false;
        QTest::newRow("group folders, light") << true << false;
        QTest::newRow("group folders, dark") << true << true;
    }

    // Without group folders the button opens the local folder; with them it opens the menu of all.
    void foldersButton()
    {
        QFETCH(bool, groupFolders);
        QFETCH(bool, dark);
        if (dark)
            QGuiApplication::setPalette(darkPalette());
        QList<QUrl> opened;
        // Records the URL instead of starting a browser or file manager, and answers true as if it
        // had been opened.
        Utility::setBrowserOpenerForTests([&](const QUrl &url) {
            opened.append(url);
            return true;
        });
        // The opener refers to the local list above, so it has to be taken out before this
        // function ends. The guard does that on every way out, including the return inside a
        // failed QVERIFY.
        const auto restoreOpener = qScopeGuard([] { Utility::setBrowserOpenerForTests({}); });
        QVERIFY(startAccount());
        User *user = UserModel::instance()->currentUser();
        QVERIFY(user);
        const QString localPath = _folderMan->folder(QStringLiteral("docs"))->path();
        if (groupFolders) {
            const auto folder = [](const QString &mountPoint) {
                return QJsonObject { { QStringLiteral("mount_point"), mountPoint } };
            };
            // The account is already connected by now, so the new folders have to be fetched by
            // hand below. One mount point contains a slash, to cover a nested name.
            _f->server.setGroupFolders(QJsonObject { { QStringLiteral("1"), folder(QStringLiteral("Marketing")) },
                { QStringLiteral("2"), folder(QStringLiteral("Finance/Reports 2026")) } });
            // The spy is made before the fetch is started, so the signal cannot slip past it.
            QSignalSpy changed(user, &User::groupFoldersChanged);
            user->slotFetchGroupFolders();
            QVERIFY(changed.wait());
        }
        QVERIFY(showWindow());
        QQuickItem *button = item(QStringLiteral("openLocalFolderButton"));
        QVERIFY(button && button->isVisible());
        // Emits the button's signal directly instead of aiming a mouse click. Its handlers run
        // before the call returns, which is why the recorded URLs can be compared without waiting.
        QMetaObject::invokeMethod(button, "clicked");

        QObject *menu = window()->findChild<QObject *>(QStringLiteral("foldersMenu"));
        QVERIFY(menu);
        if (!groupFolders) {
            // Exactly one URL is expected, the folder's path as a file URL, and the menu must stay
            // closed.
            QCOMPARE(opened, QList<QUrl> { QUrl::fromLocalFile(localPath) });
            QVERIFY(!menu->property("visible").toBool());
            return;
        }
        QVERIFY(waitUntil([&] { return menu->property("opened").toBool(); }));
        // With group folders the click must not open the local folder as well.
        QVERIFY(opened.isEmpty());
        QQuickItem *list = findItem(window(), QStringLiteral("foldersList"));
        QVERIFY(list);
        // Three entries: the local folder, "Marketing" and "Finance/Reports 2026".
        QCOMPARE(list->property("count").toInt(), 3);
        // The entries are in a list of their own: the menu is still as wide as they are.
        QVERIFY(list->width() > 0 && list->height() > 0);
        // The menu's right edge has to stay inside the window, or its entries would be cut off.
        QVERIFY(menu->property("x").toReal() + menu->property("width").toReal() <= window()->width());
        shoot(window(), QStringLiteral("folders-menu"));
    }

    // Tab walks the search field and the header's buttons; a menu opens by key, is walked by arrows,
    // and Escape closes it and gives the focus back to its button.
    void keyboard_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("openKey");
        QTest::newRow("account, Enter") << QStringLiteral("currentAccountHeaderButton") << QStringLiteral("accountMenu") << QStringLiteral("enter");
        QTest::newRow("account, Space") << QStringLiteral("currentAccountHeaderButton") << QStringLiteral("accountMenu") << QStringLiteral("space");
        QTest::newRow("apps, Enter") << QStringLiteral("appsButton") << QStringLiteral("appsMenu") << QStringLiteral("enter");
        QTest::newRow("apps, Space") << QStringLiteral("appsButton") << QStringLiteral("appsMenu") << QStringLiteral("space");
    }

    void keyboard()
    {
        QFETCH(QString, button);
        QFETCH(QString, menu);
        QFETCH(QString, openKey);
        // Three apps, so that the apps menu reaches the count of three that the test waits for
        // before it opens the menu.
        QVERIFY(startAccount([](TestServer &server) {
            QJsonArray apps;
            for (const char *id : { "files", "calendar", "mail" })
                apps.append(QJsonObject { { QStringLiteral("id"), QLatin1String(id) }, { QStringLiteral("name"), QLatin1String(id) },
                    { QStringLiteral("href"), QStringLiteral("/apps/%1/").arg(QLatin1String(id)) },
                    { QStringLiteral("icon"), QString(server.url().toString() + QStringLiteral("apps/%1/img/app.svg").arg(QLatin1String(id))) } });
            server.setNavigationApps(apps, "\"apps-keys\"");
        }));
        // "mail" is the last of the list; once it is known, the apps have been taken in.
        QVERIFY(waitUntil([&] { return _state->findApp(QStringLiteral("mail")); }));
        QVERIFY(showWindow());
        window()->requestActivate();
        // Active focus needs an active window, and without it the focus checks below could not
        // pass.
        QVERIFY(QTest::qWaitForWindowActive(window()));

        QQuickItem *search = item(QStringLiteral("unifiedSearchInput"));
        QVERIFY(search);
        // The walk starts at the search field, and that field is also last in the order: four
        // presses of Tab have to visit the three buttons and wrap round to where they began.
        search->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(search->hasActiveFocus());
        const QStringList order { QStringLiteral("currentAccountHeaderButton"), QStringLiteral("openLocalFolderButton"),
            QStringLiteral("appsButton"), QStringLiteral("unifiedSearchInput") };
        for (const QString &next : order) {
            QTest::keyClick(window(), Qt::Key_Tab);
            QVERIFY2(item(next)->hasActiveFocus(),
                qPrintable(next + QStringLiteral(" after Tab; focus on ") + window()->activeFocusItem()->objectName()));
        }

        QQuickItem *opener = item(button);
        QObject *popup = window()->findChild<QObject *>(menu);
        QVERIFY(popup);
        QVERIFY(waitUntil([&] { return popup->property("count").toInt() >= 3; }));
        // The opener gets the focus explicitly, since the walk above ended on the search field,
        // and it is the item that has to get the focus back at the end.
        opener->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window(), openKey == QLatin1String("enter") ? Qt::Key_Return : Qt::Key_Space);
        QTRY_VERIFY(popup->property("opened").toBool());
        // The starting index is read, not assumed. Whether the menu opens with no current entry or
        // with its first, two presses of Down must leave another one current.
        const int before = popup->property("currentIndex").toInt();
        QTest::keyClick(window(), Qt::Key_Down);
        QTest::keyClick(window(), Qt::Key_Down);
        QVERIFY(popup->property("currentIndex").toInt() != before);
        QTest::keyClick(window(), Qt::Key_Escape);
        // Waits for "visible" and not for "opened" to turn false, so that a closing transition is
        // over before the focus is checked.
        QTRY_VERIFY(!popup->property("visible").toBool());
        QTRY_VERIFY(opener->hasActiveFocus());
    }

    // What a screen reader reads for the window's controls.
    void accessibleNames_data()
    {
        // The names are compared word for word, so a changed text in the QML has to be changed
        // here too. "Connected" describes a state and holds because startAccount() has waited for
        // the connection.
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<QString>("name");
        QTest::newRow("account button") << QStringLiteral("currentAccountHeaderButton") << QStringLiteral("Current account");
        QTest::newRow("avatar") << QStringLiteral("currentAccountAvatar") << QStringLiteral("Current account avatar");
        QTest::newRow("folders button") << QStringLiteral("openLocalFolderButton") << QStringLiteral("Open local or group folders");
        QTest::newRow("folder state") << QStringLiteral("folderStateIndicator") << QStringLiteral("Connected");
        QTest::newRow("apps button") << QStringLiteral("appsButton") << QStringLiteral("More apps");
        QTest::newRow("main item") << QStringLiteral("trayWindowMainItem") << QStringLiteral("Quillmere desktop main dialog");
        QTest::newRow("activity list") << QStringLiteral("activityList") << QStringLiteral("Activity list");
        QTest::newRow("add account") << QStringLiteral("addAccountButton") << QStringLiteral("Add new account");
    }

    void accessibleNames()
    {
        QFETCH(QString, objectName);
        QFETCH(QString, name);
        QVERIFY(startAccount());
        QVERIFY(showWindow());
        // This search goes by ownership and ignores visibility, so a control inside a menu that
        // has not been opened can be found as well.
        QObject *object = window()->findChild<QObject *>(objectName);
        QVERIFY(object);
        QCOMPARE(accessibleName(object), name);
    }

    // An error from the account's lock file comes up as a message box over the window, and goes when accepted.
    void errorMessageDialog()
    {
        QVERIFY(startAccount());
        QVERIFY(showWindow());
        // Systray's signal is emitted from here in place of the code that would report the error.
        // The text begins with a tag, which the search below expects to find unchanged in the
        // dialog's property.
        emit Systray::instance()->showErrorMessageDialog(QStringLiteral("<b>The lock file</b> could not be written."));
        QObject *dialog = nullptr;
        // The box is recognised by its text together with an accepted() signal: a label inside it
        // can carry the same text but has no such signal.
        QVERIFY(waitUntil([&] {
            for (QObject *child : window()->findChildren<QObject *>()) {
                // The dialog itself, before the window it makes for its text.
                if (child->property("text").toString().startsWith(QLatin1String("<b>The lock file")) && child->metaObject()->indexOfSignal("accepted()") >= 0) {
                    dialog = child;
                    break;
                }
            }
            return dialog != nullptr;
        }));
        QCOMPARE(dialog->property("title").toString(), Systray::instance()->windowTitle());
        // The pointer turns null when the dialog is destroyed. Accepting has to delete it, not
        // just hide it, or each error would leave an object behind.
        QPointer<QObject> guard(dialog);
        QVERIFY(waitUntil([&] { return dialog->property("visible").toBool(); }));
        QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
        QVERIFY(waitUntil([&] { return guard.isNull(); }));
    }

    // A mixed list as the user object fills it: a server activity with a preview, a notification with
    // buttons, a chat with a reply, a sync error, a conflict and the more-activities row. Shown sorted:
    // the notification, the chat, the conflict, the error, the activity, the more-activities row.
    ActivityListModel *fillActivities()
    {
        // The tests count on two orders. As passed to the model: activity 0, notification 1, chat
        // 2, error 3, conflict 4, more 5. As shown: notification 0, chat 1, conflict 2, error 3,
        // activity 4, more 5. activityRow() takes the second kind.
        ActivityListModel *model = UserModel::instance()->currentActivityModel();
        const QString account = _state->account()->displayName();
        // The id also sets the age: id 2 is two minutes old, id 5 five minutes. The last row's id
        // of -1 puts it one minute ahead of now. The activity is the newest of the real entries
        // and still shows below the others, so the order does not come from time alone.
        auto make = [&](Activity::Type type, qint64 id, const QString &subject, const QString &message = {}) {
            Activity a;
            a._type = type;
            a._id = id;
            a._accountName = account;
            a._subject = subject;
            a._messageText = message;
            a._timestamp = QDateTime::currentDateTime().addSecs(-60 * id);
            return a;
        };
        auto link = [](const char *verb, const QString &label, const QString &target) {
            ActivityLink l;
            l._verb = verb;
            l._label = label;
            l._link = target;
            return l;
        };
        Activity preview = make(Activity::ActivityType, 1, QStringLiteral("You changed holiday.png"));
        preview._objectType = QStringLiteral("files");
        // This is the address that activityRowsCallTheModel() expects to be opened when the row is
        // clicked.
        preview._linkUrl = QUrl(QStringLiteral("https://127.0.0.1/index.php/apps/files/?dir=/"));
        // PreviewData is filled by position, so a field added or moved in that type changes what
        // these values mean.
        preview._previewList.append(PreviewData { _f->server.url().toString() + QStringLiteral("index.php/core/preview?fileId=1"), {},
            QStringLiteral("image/png"), 1, QStringLiteral("files"), false, QStringLiteral("holiday.png") });
        Activity notification = make(Activity::NotificationType, 2, QStringLiteral("Bob shared a folder with you"), QStringLiteral("Projects"));
        // The verbs decide how a link is offered: "POST" becomes a button, while "DELETE" does not
        // and is left to the row's dismiss button.
        notification._actionLinks = { link("POST", QStringLiteral("Accept"), QStringLiteral("https://127.0.0.1/accept")),
            link("DELETE", QStringLiteral("Decline"), QStringLiteral("https://127.0.0.1/decline")) };
        Activity chat = make(Activity::NotificationType, 3, QStringLiteral("Carol mentioned you"), QStringLiteral("Are you coming?"));
        // The object type is what makes this notification a chat. The token "tok" and the message
        // id "m7" have to come back unchanged when a reply is sent.
        chat._objectType = QStringLiteral("chat");
        chat.parloNotificationData.conversationToken = QStringLiteral("tok");
        chat.parloNotificationData.messageId = QStringLiteral("m7");
        // The reply link has no target, since its button opens a text field in the row. The "WEB"
        // link gets no button on a chat.
        chat._actionLinks = { link("REPLY", QStringLiteral("Reply"), QString()), link("WEB", QStringLiteral("View chat"), QStringLiteral("https://127.0.0.1/call/tok")) };
        Activity error = make(Activity::SyncResultType, 4, QStringLiteral("docs"), QStringLiteral("Server replied \"403 Forbidden\""));
        error._folderAlias = QStringLiteral("docs");
        error._actionLinks = { link("", QStringLiteral("Retry all uploads"), QString()) };
        // The row's accessible name is expected to be this message and not the subject, so
        // activityListKeyboard() repeats it word for word.
        Activity conflict = make(Activity::SyncFileItemType, 5, QStringLiteral("notes.txt"), QStringLiteral("Conflict: server version downloaded, local copy renamed and not uploaded."));
        conflict._itemStatus = SyncFileItem::Conflict;
        conflict._folderAlias = QStringLiteral("docs");
        conflict._filePath = QStringLiteral("notes (conflicted copy).txt");
        Activity more = make(Activity::DummyMoreActivitiesAvailableType, -1, QStringLiteral("For more activities please open the Activity app."));
        model->addEntriesToActivityList({ preview, notification, chat, error, conflict, more });
        return model;
    }

    // The number in the name is the row as shown, counted from 0. It changes when a row is reused
    // for another entry, which activityListReusedRows() makes use of.
    QQuickItem *activityRow(int row) const { return item(QStringLiteral("activityItem%1").arg(row)); }

    void activityScreenshots_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("dark");
        // Four states in light and dark make eight rows. The state is also the file name of the
        // picture.
        for (const char *state : { "activities-empty", "activities-fetching", "activities-mixed", "activities-hover-focus" }) {
            QTest::addRow("%s, light", state) << QString::fromLatin1(state) << false;
            QTest::addRow("%s, dark", state) << QString::fromLatin1(state) << true;
        }
    }

    void activityScreenshots()
    {
        QFETCH(QString, state);
        QFETCH(bool, dark);
        if (dark)
            QGuiApplication::setPalette(darkPalette());
        QVERIFY(startAccount([&](TestServer &server) {
            // The fetching row stays for the picture; the other states see the fetch the window's opening starts end.
            ScriptedReply slow = scripted("GET", QStringLiteral("/ocs/v2.php/apps/activity/api/v2/activity"), 0);
            // Three seconds keep the answer away until the picture is taken; shoot() itself waits
            // 200 ms before it grabs the window.
            slow.delayMs = state == QLatin1String("activities-fetching") ? 3000 : 0;
            server.addScriptedReply(slow);
            QJsonObject capabilities = TestServer::defaultCapabilities();
            capabilities.insert(QStringLiteral("activity"), QJsonObject { { QStringLiteral("apiv2"), QJsonArray { QStringLiteral("filters") } } });
            server.setCapabilities(capabilities);
        }));
        // The model is filled, or its refresh started, before the window is shown, so the window
        // opens on the state to be pictured.
        ActivityListModel *model = UserModel::instance()->currentActivityModel();
        if (state == QLatin1String("activities-fetching"))
            model->slotRefreshActivity();
        else if (state != QLatin1String("activities-empty"))
            fillActivities();
        QVERIFY(showWindow());
        if (state == QLatin1String("activities-empty"))
            QVERIFY(waitUntil([&] { return item(QStringLiteral("noActivitiesPlaceholder"))->isVisible(); }));
        // The single row is the one that stands for the running fetch; no activity has been added
        // in this state.
        if (state == QLatin1String("activities-fetching"))
            QVERIFY(waitUntil([&] { return model->rowCount() == 1; }));
        // Row 1 is the chat. Moving the mouse over it is expected to give it the active focus as
        // well, so one picture shows hover and focus together.
        if (state == QLatin1String("activities-hover-focus")) {
            QQuickItem *row = activityRow(1);
            QVERIFY(row);
            QTest::mouseMove(window(), QPoint(1, 1)); // a move onto the row, wherever the last test left the mouse
            QTest::mouseMove(window(), row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
            QVERIFY(waitUntil([row] { return row->hasActiveFocus(); }));
        }
        shoot(window(), state);
    }

    // What a click, a button, the dismiss and the reply field each call.
    void activityRowsCallTheModel()
    {
        QVERIFY(startAccount());
        ActivityListModel *model = fillActivities();
        QVERIFY(showWindow());
        QList<QUrl> opened;
        Utility::setBrowserOpenerForTests([&](const QUrl &url) {
            opened.append(url);
            return true;
        });
        const auto restoreOpener = qScopeGuard([] { Utility::setBrowserOpenerForTests({}); });
        // The later checks read the arguments by position: 1 is the address, 2 the verb and 3 the
        // entry's place in the model.
        QSignalSpy requests(model, &ActivityListModel::sendNotificationRequest);

        // Row 4 is the activity with the preview, the entry that carries a link of its own.
        QQuickItem *first = activityRow(4);
        QVERIFY(first);
        // mapToScene() turns the row's coordinates into the window's. The point lies 8 pixels
        // below the row's upper edge and halfway across.
        QTest::mouseClick(window(), Qt::LeftButton, {}, first->mapToScene(QPointF(first->width() / 2, 8)).toPoint());
        QVERIFY(waitUntil([&] { return !opened.isEmpty(); }));
        QCOMPARE(opened.constFirst(), QUrl(QStringLiteral("https://127.0.0.1/index.php/apps/files/?dir=/")));

        // The notification: "Accept" is a button, "Decline" (DELETE) is not; the dismiss button asks for DELETE.
        auto *accept = qobject_cast<QQuickItem *>(TestHelpers::findVisualItem(activityRow(0), QStringLiteral("activityActionButton0")));
        QVERIFY(accept);
        QCOMPARE(accept->property("text").toString(), QStringLiteral("Accept"));
        QVERIFY(!TestHelpers::findVisualItem(activityRow(0), QStringLiteral("activityActionButton1")));
        QMetaObject::invokeMethod(accept, "clicked");
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0).at(2).toByteArray(), QByteArray("POST"));
        // The place is the model's and not the view's: the notification was passed in second, so
        // it is 1, though it shows as row 0. setReplyMessageSent(2, ...) below addresses the chat
        // in the same way, third in the model and shown as row 1.
        QCOMPARE(requests.at(0).at(3).toInt(), 1);
        QQuickItem *dismiss = TestHelpers::findVisualItem(activityRow(0), QStringLiteral("dismissButton"));
        QVERIFY(dismiss && dismiss->isVisible());
        QCOMPARE(accessibleName(dismiss), QStringLiteral("Dismiss"));
        QMetaObject::invokeMethod(dismiss, "clicked");
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(1).at(2).toByteArray(), QByteArray("DELETE"));
        // The address ends in the activity's id, which fillActivities() set to 2 for the
        // notification.
        QVERIFY(requests.at(1).at(1).toString().endsWith(QLatin1String("/notifications/2")));

        // The chat: "REPLY" shows the reply field instead of sending; Enter there sends.
        QQuickItem *chat = activityRow(1);
        QQuickItem *reply = TestHelpers::findVisualItem(chat, QStringLiteral("activityActionButton0"));
        QVERIFY(reply && reply->isVisible());
        QVERIFY(!TestHelpers::findVisualItem(chat, QStringLiteral("activityActionButton1"))); // WEB on a chat is no button
        QQuickItem *field = TestHelpers::findVisualItem(chat, QStringLiteral("parloReplyTextField"));
        QVERIFY(field && !field->isVisible());
        QMetaObject::invokeMethod(reply, "clicked");
        QVERIFY(waitUntil([field] { return field->isVisible(); }));
        QVERIFY(!reply->isVisible());
        // Still the two requests from before: a click on "Reply" must not send anything by itself.
        QCOMPARE(requests.size(), 2);
        QSignalSpy sent(UserModel::instance()->currentUser(), &User::sendReplyMessage);
        field->forceActiveFocus();
        // The text is typed key by key into the window, so it reaches the field through the focus,
        // as a user's typing would. The same goes for Return.
        for (const char c : QByteArray("on my way"))
            QTest::keyClick(window(), c);
        QTest::keyClick(window(), Qt::Key_Return);
        QCOMPARE(sent.size(), 1);
        // The token and message id are those of the chat in fillActivities(); the user needs both
        // to tell which message is answered.
        QCOMPARE(sent.at(0).at(1).toString(), QStringLiteral("tok"));
        QCOMPARE(sent.at(0).at(2).toString(), QStringLiteral("on my way"));
        QCOMPARE(sent.at(0).at(3).toString(), QStringLiteral("m7"));
        QVERIFY(waitUntil([field] { return !field->isVisible(); }));

        // Once the reply is recorded the field goes and the text shows.
        model->setReplyMessageSent(2, QStringLiteral("on my way"));
        // The row is looked up again after the change, in case the view has made another item for
        // it.
        QQuickItem *sentText = TestHelpers::findVisualItem(activityRow(1), QStringLiteral("sentReply"));
        QVERIFY(waitUntil([&] { return sentText && sentText->isVisible(); }));
    }

    // Many rows: the button at the bottom takes the list back to its top; a file's list shows no buttons.
    void activityListScrollAndFileList()
    {
        QVERIFY(startAccount());
        ActivityListModel *model = fillActivities();
        ActivityList more;
        // Fifty rows on top of the six from fillActivities(), enough to make the list scroll. The
        // ids start at 10 to stay clear of those already used.
        for (int i = 10; i < 60; ++i) {
            Activity a;
            a._type = Activity::SyncFileItemType;
            a._id = i;
            a._accountName = _state->account()->displayName();
            a._subject = QStringLiteral("file %1").arg(i);
            a._messageText = QStringLiteral("Synced");
            more.append(a);
        }
        model->addEntriesToActivityList(more);
        QVERIFY(showWindow());
        QQuickItem *list = item(QStringLiteral("activityList"));
        QQuickItem *toTop = item(QStringLiteral("scrollToTopButton"));
        QVERIFY(list && toTop);
        // At the top of the list there is nowhere to go back to, so the button has to be hidden
        // before the list is moved.
        QVERIFY(!toTop->isVisible());
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QVERIFY(waitUntil([&] { return toTop->isVisible(); }));
        QCOMPARE(accessibleName(toTop), QStringLiteral("Scroll to top"));
        QMetaObject::invokeMethod(toTop, "clicked");
        // The way back may be animated over a long list, hence ten seconds instead of the default
        // wait.
        QVERIFY(waitUntil([&] { return list->property("atYBeginning").toBool(); }, 10000));
        QVERIFY(waitUntil([&] { return !toTop->isVisible(); }));

        // Makes sure that the button is there before the switch, so that its absence at the end is
        // due to the property and not to a wrong name.
        QVERIFY(TestHelpers::findVisualItem(activityRow(0), QStringLiteral("activityActionButton0"))->isVisible());
        // "activityListView" is the component that carries the property, not the "activityList"
        // inside it that was scrolled above.
        QQuickItem *activityList = item(QStringLiteral("activityListView"));
        QVERIFY(activityList);
        activityList->setProperty("isFileActivityList", true);
        // A file-activity list makes no action buttons at all.
        QVERIFY(waitUntil([&] {
            const QQuickItem *actions = TestHelpers::findVisualItem(activityRow(0), QStringLiteral("activityActions"));
            return !actions || !actions->isVisible();
        }));
        QVERIFY(!TestHelpers::findVisualItem(activityRow(0), QStringLiteral("activityActionButton0")));
    }

    // Rows scrolled out come back holding other entries: a reply field opened in one chat's row
    // does not show up in the chat that row is given next.
    void activityListReusedRows()
    {
        QVERIFY(startAccount());
        ActivityList chats;
        // All forty entries are chats with a reply link, so whichever one the row is given next
        // also has a reply field to look at. The times fall by a minute each, from "Chat 1"
        // downwards.
        for (int i = 1; i <= 40; ++i) {
            Activity a;
            a._type = Activity::NotificationType;
            a._id = i;
            a._accountName = _state->account()->displayName();
            a._subject = QStringLiteral("Chat %1").arg(i);
            a._messageText = QStringLiteral("Are you coming?");
            a._timestamp = QDateTime::currentDateTime().addSecs(-60 * i);
            a._objectType = QStringLiteral("chat");
            a.parloNotificationData.conversationToken = QStringLiteral("tok%1").arg(i);
            a.parloNotificationData.messageId = QStringLiteral("m%1").arg(i);
            ActivityLink reply;
            reply._verb = "REPLY";
            reply._label = QStringLiteral("Reply");
            a._actionLinks = { reply };
            chats.append(a);
        }
        UserModel::instance()->currentActivityModel()->addEntriesToActivityList(chats);
        QVERIFY(showWindow());
        QQuickItem *list = item(QStringLiteral("activityList"));
        QQuickItem *first = activityRow(0);
        QVERIFY(list && first);
        QQuickItem *reply = TestHelpers::findVisualItem(first, QStringLiteral("activityActionButton0"));
        QVERIFY(reply);
        QMetaObject::invokeMethod(reply, "clicked");
        // The open field in the first row is the state that must not travel with the item.
        QVERIFY(waitUntil([&] {
            QQuickItem *field = TestHelpers::findVisualItem(first, QStringLiteral("parloReplyTextField"));
            return field && field->isVisible();
        }));

        // The row goes aside as the list moves on and is handed a later chat.
        QPointer<QQuickItem> row(first);
        // True once the same item is shown again under another number. If the view deletes the
        // item instead of reusing it, the pointer turns null, this stays false and the check after
        // the loop fails.
        const auto reused = [&] { return row && row->isVisible() && row->objectName() != QLatin1String("activityItem0"); };
        // The largest offset the list can scroll to: content 2400 high in a list of 400 gives
        // 2000, walked in steps of 200.
        const double end = list->property("contentHeight").toDouble() - list->height();
        // Steps of half the list's height let rows leave and enter little by little; one jump to
        // the end could pass over the moment at which the item is reused.
        for (double y = 0; y < end && !reused(); y += list->height() / 2) {
            list->setProperty("contentY", y);
            // The loop does not return to the event loop, so the view has to be told to place its
            // rows for the new offset at once.
            QMetaObject::invokeMethod(list, "forceLayout");
        }
        QVERIFY(reused());
        QQuickItem *field = TestHelpers::findVisualItem(row, QStringLiteral("parloReplyTextField"));
        QVERIFY(field);
        QVERIFY2(!field->isVisible(), qPrintable(row->objectName()));
        // The other half of the state: the new chat has to offer its own reply button again.
        QVERIFY(TestHelpers::findVisualItem(row, QStringLiteral("activityActionButton0"))->isVisible());
    }

    void activityListKeyboard()
    {
        QVERIFY(startAccount());
        fillActivities();
        QVERIFY(showWindow());
        QList<QUrl> opened;
        Utility::setBrowserOpenerForTests([&](const QUrl &url) {
            opened.append(url);
            return true;
        });
        const auto restoreOpener = qScopeGuard([] { Utility::setBrowserOpenerForTests({}); });
        QQuickItem *list = item(QStringLiteral("activityList"));
        QVERIFY(list);
        QCOMPARE(accessibleName(list), QStringLiteral("Activity list"));
        list->forceActiveFocus();
        QTest::keyClick(window(), Qt::Key_Down);
        // The list starts with no current row, so the first press of Down selects row 0 instead of
        // row 1.
        QCOMPARE(list->property("currentIndex").toInt(), 0);
        // Down and Up together have to end where they began; the highlight must then be visible on
        // that row.
        QTest::keyClick(window(), Qt::Key_Down);
        QTest::keyClick(window(), Qt::Key_Up);
        QCOMPARE(list->property("currentIndex").toInt(), 0);
        QVERIFY(item(QStringLiteral("activityHighlight"))->isVisible());
        // The activity with a link is the fifth row: entries with actions, the conflict and the error sort above it.
        for (int i = 0; i < 4; ++i)
            QTest::keyClick(window(), Qt::Key_Down);
        // Four presses from row 0 lead to row 4, the activity, whose link Return then opens.
        QCOMPARE(list->property("currentIndex").toInt(), 4);
        QTest::keyClick(window(), Qt::Key_Return);
        QVERIFY(waitUntil([&] { return opened.size() == 1; }));
        QCOMPARE(accessibleName(activityRow(2)), QStringLiteral("Conflict: server version downloaded, local copy renamed and not uploaded."));

        // Tab goes from a row to each of its buttons, then on past the row.
        QQuickItem *notification = activityRow(0);
        QVERIFY(notification);
        notification->forceActiveFocus();
        // Gathers the names of the items that Tab reaches inside the row and stops at the first
        // one outside it. The limit of eight presses ends the loop if the focus never leaves.
        QStringList reached;
        for (int i = 0; i < 8; ++i) {
            QTest::keyClick(window(), Qt::Key_Tab);
            const QQuickItem *focused = window()->activeFocusItem();
            if (!focused || !notification->isAncestorOf(focused))
                break;
            reached << focused->objectName();
        }
        // Two stops: the dismiss button and "Accept". "Decline" has no button, so it must not
        // appear here.
        QCOMPARE(reached, QStringList({ QStringLiteral("dismissButton"), QStringLiteral("activityActionButton0") }));
    }

    void contextMenu_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    // The menu of a row's further actions: one entry per link past the buttons, each naming its link.
    void contextMenu()
    {
        QFETCH(bool, dark);
        if (dark)
            QGuiApplication::setPalette(darkPalette());
        const auto restorePalette = qScopeGuard([] { QGuiApplication::setPalette(QPalette()); });
        // No account is needed: the component is built on the tray's engine, where the hub has
        // registered the module that the QML imports.
        QQmlComponent component(Systray::instance()->trayEngine());
        // The host window takes its colours from Theme.systemPalette, so that the dark row's
        // palette reaches the menu. With three buttons allowed, links 0 to 2 would be buttons and
        // the menu starts at 3. "chosen" begins at -1, so an entry that reports nothing is
        // noticed.
        component.setData(R"(import QtQuick
import QtQuick.Controls
import com.quillmere.desktopclient
import "qrc:/qml/src/gui/tray"
Window {
    property int chosen: -1
    property alias menu: menu
    width: 320; height: 160
    color: palette.window
    palette.window: Theme.systemPalette.window
    palette.windowText: Theme.systemPalette.windowText
    palette.base: Theme.systemPalette.base
    palette.text: Theme.systemPalette.text
    palette.button: Theme.systemPalette.button
    palette.buttonText: Theme.systemPalette.buttonText
    palette.highlight: Theme.systemPalette.highlight
    palette.highlightedText: Theme.systemPalette.highlightedText
    palette.light: Theme.systemPalette.light
    palette.mid: Theme.systemPalette.mid
    palette.dark: Theme.systemPalette.dark
    ActivityItemContextMenu {
        id: menu
        maxActionButtons: 3
        linksContextMenu: [{ actionIndex: 3, label: "Mute the conversation" }, { actionIndex: 4, label: "Decline" }]
        onMenuEntryTriggered: function (index) { chosen = index; }
    }
}
)",
            QUrl(QStringLiteral("qrc:/contextMenuHost.qml")));
        // create() gives null if the QML has errors, and the check below then prints them. The
        // window belongs to this test and goes with the pointer.
        std::unique_ptr<QQuickWindow> host(qobject_cast<QQuickWindow *>(component.create()));
        QVERIFY2(host, qPrintable(component.errorString()));
        host->show();
        QVERIFY(QTest::qWaitForWindowExposed(host.get()));
        auto *menu = host->property("menu").value<QObject *>();
        QVERIFY(menu);
        menu->setProperty("x", 10);
        menu->setProperty("y", 10);
        QMetaObject::invokeMethod(menu, "open");
        QTRY_VERIFY(menu->property("opened").toBool());
        QList<QQuickItem *> entries;
        for (int i = 0; i < 2; ++i) {
            QQuickItem *entry = nullptr;
            // Entries are fetched by position through the menu's own method, since they have no
            // object name to search for.
            QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, entry), Q_ARG(int, i));
            QVERIFY(entry);
            entries << entry;
        }
        QCOMPARE(entries.at(0)->property("text").toString(), QStringLiteral("Mute the conversation"));
        QCOMPARE(entries.at(1)->property("text").toString(), QStringLiteral("Decline"));
        QVERIFY(!TestHelpers::saveScreenshot(host->grabWindow(),
            QStringLiteral("activity/context-menu-%1").arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))).isEmpty());
        QMetaObject::invokeMethod(entries.at(1), "triggered");
        // The second entry has to report 4, the index of its link, and not 1, its place in the
        // menu.
        QCOMPARE(host->property("chosen").toInt(), 4);
    }

    void accountRowsAndStatusPage_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("dark");
        // Three states in light and dark make six rows. In the test below the first two return
        // early, and what follows them is the status page.
        for (const char *state : { "user-lines", "server-avatar", "status-page" }) {
            QTest::addRow("%s, light", state) << QString::fromLatin1(state) << false;
            QTest::addRow("%s, dark", state) << QString::fromLatin1(state) << true;
        }
    }

    // The account menu's rows (status emoji and message, a disconnected account, the placeholder
    // avatar; the avatar the server has for the user) and the status page with the server's
    // predefined statuses and a failed fetch.
    void accountRowsAndStatusPage()
    {
        QFETCH(QString, state);
        QFETCH(bool, dark);
        if (dark)
            QGuiApplication::setPalette(darkPalette());
        QVERIFY(startAccount([&](TestServer &server) {
            server.setCapabilities(QJsonObject::fromVariantMap(capabilitiesWith(QJsonObject {
                { QStringLiteral("user_status"), QJsonObject { { QStringLiteral("enabled"), true }, { QStringLiteral("supports_emoji"), true } } } })));
            server.setUserStatus(QStringLiteral("alice"),
                QJsonObject { { QStringLiteral("status"), QStringLiteral("away") }, { QStringLiteral("message"), QStringLiteral("In a meeting until three") },
                    { QStringLiteral("icon"), QStringLiteral("\U0001F4C5") } });
            // In the other two states the server has no avatar for the user, so the placeholder is
            // shown.
            if (state == QLatin1String("server-avatar"))
                server.setAvatar(QStringLiteral("alice"), avatarPng());
        }));
        if (state == QLatin1String("server-avatar")) {
            QVERIFY(showWindow());
            User *user = UserModel::instance()->currentUser();
            // The URL stays empty until the avatar has been fetched, which goes on after the
            // connection is up.
            QVERIFY(waitUntil([&] { return !user->avatarUrl().isEmpty(); }, 20000));
            QCOMPARE(_f->account->avatar().size(), QSize(128, 128));
            QObject *popup = window()->findChild<QObject *>(QStringLiteral("accountMenu"));
            QVERIFY(popup);
            QMetaObject::invokeMethod(popup, "open");
            QVERIFY(waitUntil([&] { return popup->property("opened").toBool(); }));
            // The row may be made anew when the avatar arrives: look it up each time.
            QQuickItem *avatar = nullptr;
            QVERIFY(waitUntil([&] {
                avatar = item(QStringLiteral("userLineAvatar"));
                return avatar && avatar->isVisible() && avatar->property("source").toUrl().toString() == user->avatarUrl()
                    && avatar->property("status").toInt() == 1; // Image.Ready
            }));
            shoot(window(), state);
            // The server's colours, drawn round: the middle of the row's avatar is the avatar's own.
            const QImage drawn = window()->grabWindow();
            const QPointF middle = avatar->mapToScene(QPointF(avatar->width() / 2, avatar->height() / 2)) * drawn.devicePixelRatio();
            const QColor seen = drawn.pixelColor(middle.toPoint());
            // Each channel may be off by up to 7, which leaves room for scaling and smoothing but
            // still tells the avatar's orange from a placeholder.
            QVERIFY2(qAbs(seen.red() - 0xe0) < 8 && qAbs(seen.green() - 0x70) < 8 && qAbs(seen.blue() - 0x30) < 8, qPrintable(seen.name()));
            return;
        }
        if (state == QLatin1String("user-lines")) {
            auto *credentials = new KnownCredentials(ServerFixture<>::user, ServerFixture<>::password);
            AccountPtr second = makeAccount(_f->server.url(), credentials);
            second->setDavUser(ServerFixture<>::user);
            second->setDavDisplayName(QStringLiteral("Alice at the office, with a name too long for the menu"));
            // A second account of the same user on the same server gives the menu a second row.
            // AccountManager::shutdown() in cleanup() takes it down with the first.
            AccountState *other = AccountManager::instance()->addAccount(second);
            QVERIFY(waitUntil([&] { return other->isConnected(); }, 20000));
            // It is signed out after it has connected, so its row shows an account that was taken
            // offline on purpose and not one still connecting.
            other->signOutByUi();
            QVERIFY(showWindow());
            User *user = UserModel::instance()->currentUser();
            QVERIFY(waitUntil([&] { return !user->statusMessage().isEmpty(); }));
            QObject *popup = window()->findChild<QObject *>(QStringLiteral("accountMenu"));
            QVERIFY(popup);
            QMetaObject::invokeMethod(popup, "open");
            QVERIFY(waitUntil([&] { return popup->property("opened").toBool(); }));
            QQuickItem *message = item(QStringLiteral("userLineStatusMessage"));
            QVERIFY(message && message->isVisible());
            shoot(window(), state);
            // A row's actions, made on first use: "Set status" opens the status page for that row.
            QQuickItem *more = item(QStringLiteral("userMoreButton"));
            QVERIFY(more);
            QMetaObject::invokeMethod(more, "clicked");
            QObject *actions = nullptr;
            // The menu comes into being after the click, so each try looks it up again before
            // asking whether it is open.
            QVERIFY(waitUntil([&] { return (actions = window()->findChild<QObject *>(QStringLiteral("userMoreButtonMenu"))) && actions->property("opened").toBool(); }));
            QObject *setStatus = nullptr;
            for (QObject *child : actions->findChildren<QObject *>()) {
                // The text alone could also match a label inside the entry; the triggered() signal
                // singles out the entry itself.
                if (child->property("text").toString() == QLatin1String("Set status") && child->metaObject()->indexOfSignal("triggered()") >= 0)
                    setStatus = child;
            }
            QVERIFY(setStatus);
            QMetaObject::invokeMethod(setStatus, "triggered");
            QObject *drawer = window()->findChild<QObject *>(QStringLiteral("userStatusDrawer"));
            QVERIFY(waitUntil([&] { return drawer->property("visible").toBool(); }));
            return;
        }
        // Showing the window fetches the status, and a page opened while that runs waits for its answer: let
        // it come first, so that the failure scripted next is the page's own fetch.
        const std::shared_ptr<UserStatusConnector> connector = _f->account->userStatusConnector();
        QVERIFY(connector);
        // Made before the window is shown, because showing it starts the fetch whose answer is
        // awaited here.
        QSignalSpy fetched(connector.get(), &UserStatusConnector::userStatusFetched);
        QVERIFY(showWindow());
        QVERIFY(waitUntil([&] { return !fetched.isEmpty(); }, 20000));
        _f->server.addScriptedReply(scripted("GET", QStringLiteral("/ocs/v2.php/apps/user_status/api/v1/user_status"), 500));
        // The function belongs to the QML window and takes its argument as a QVariant; 0 is the
        // row of the one account.
        QMetaObject::invokeMethod(window(), "openUserStatusDrawer", Q_ARG(QVariant, 0));
        QQuickItem *errorBox = nullptr;
        QVERIFY(waitUntil([&] { return (errorBox = findItem(window(), QStringLiteral("userStatusErrorBox"))) && errorBox->isVisible(); }));
        QQuickItem *list = findItem(window(), QStringLiteral("predefinedStatuses"));
        QVERIFY(list);
        // The predefined statuses come by a request of their own, so the list has to be filled
        // even though fetching the user's status failed.
        QVERIFY(waitUntil([&] { return list->property("count").toInt() == 5; }));
        QVERIFY(findItem(window(), QStringLiteral("errorBoxText"))->property("text").toString().startsWith(QLatin1String("Error: Could not fetch status.")));
        shoot(window(), state);
        QQuickItem *cancel = findItem(window(), QStringLiteral("userStatusCancelButton"));
        QVERIFY(cancel);
        QMetaObject::invokeMethod(cancel, "clicked");
        QObject *drawer = window()->findChild<QObject *>(QStringLiteral("userStatusDrawer"));
        QVERIFY(waitUntil([&] { return !drawer->property("visible").toBool(); }));
    }

    void screenshots_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("dark");
        // Twelve states in light and dark make 24 rows.
        for (const char *state : { "no-account", "idle", "syncing", "sync-error", "disconnected", "account-menu", "apps-menu",
                 "frameless", "right-to-left", "call", "edit-locally", "token" }) {
            QTest::addRow("%s, light", state) << QString::fromLatin1(state) << false;
            QTest::addRow("%s, dark", state) << QString::fromLatin1(state) << true;
        }
    }

    // The window in its main states, light and dark, for a person to look at.
    void screenshots()
    {
        QFETCH(QString, state);
        QFETCH(bool, dark);
        // Palette, direction and the tray flag are set before the window is loaded, so that it is
        // built with them; cleanup() puts them back.
        if (dark)
            QGuiApplication::setPalette(darkPalette());
        if (state == QLatin1String("right-to-left"))
            QGuiApplication::setLayoutDirection(Qt::RightToLeft);
        if (state == QLatin1String("frameless"))
            Systray::setSystemTrayAvailableForTest(true);

        // Returns before anything below runs, since the server and the account state are both null
        // in this state.
        if (state == QLatin1String("no-account")) {
            QVERIFY(loadWindow());
            QVERIFY(showWindow());
            shoot(window(), state);
            return;
        }
        QVERIFY(startAccount([&](TestServer &server) {
            QJsonArray apps;
            // The id doubles as the name with its first letter raised, so "files" becomes "Files".
            for (const char *id : { "files", "calendar", "mail" })
                apps.append(QJsonObject { { QStringLiteral("id"), QLatin1String(id) },
                    { QStringLiteral("name"), QString(QChar::fromLatin1(id[0]).toUpper() + QString::fromLatin1(id + 1)) },
                    { QStringLiteral("href"), QStringLiteral("/apps/%1/").arg(QLatin1String(id)) },
                    { QStringLiteral("icon"), QString(server.url().toString() + QStringLiteral("apps/%1/img/app.svg").arg(QLatin1String(id))) } });
            server.setNavigationApps(apps, "\"apps-shots\"");
            if (state == QLatin1String("syncing")) {
                // Each upload is held for four seconds, which leaves time to picture the window in
                // the middle of a sync.
                ScriptedReply held;
                held.method = "PUT";
                held.path = QStringLiteral("/remote.php/dav/files/alice/*");
                held.delayMs = 4000;
                held.count = -1;
                server.addScriptedReply(held);
            }
            if (state == QLatin1String("sync-error")) {
                // Uploads are refused with 403, which has to end the sync with an error.
                ScriptedReply failing;
                failing.method = "PUT";
                failing.path = QStringLiteral("/remote.php/dav/files/alice/*");
                failing.status = 403;
                failing.count = -1;
                server.addScriptedReply(failing);
            }
        }));
        // The apps are awaited in every state with an account, so the apps menu and the header
        // look the same each time.
        QVERIFY(waitUntil([&] { return _state->findApp(QStringLiteral("mail")); }));
        QVERIFY(showWindow());
        QQuickItem *statusText = item(QStringLiteral("syncStatusText"));
        QVERIFY(statusText);

        Folder *folder = _folderMan->folder(QStringLiteral("docs"));
        if (state == QLatin1String("syncing")) {
            // Six files from 20000 to 120000 bytes, each larger than the one before, give the
            // progress display several files and sizes to count.
            for (int i = 0; i < 6; ++i)
                QVERIFY(TestFiles::writeFile(folder->path() + QStringLiteral("report-%1.txt").arg(i), QByteArray(20000 * (i + 1), 'r')));
            _folderMan->forceSyncForFolder(folder);
            // The uploads are held; the window shows the run when it opens.
            QVERIFY(waitUntil([&] { return folder->syncResult().status() == SyncResult::SyncRunning
                                        && !_f->server.requests().isEmpty() && _f->server.requests().last().method == "PUT"; }, 20000));
            Systray::instance()->hideWindow();
            QVERIFY(showWindow());
            QVERIFY(waitUntil([&] { return statusText->property("text").toString().startsWith(QLatin1String("Syncing file")); }));
            QQuickItem *progressBar = item(QStringLiteral("syncStatusProgressBar"));
            QVERIFY(progressBar && progressBar->isVisible());
            QVERIFY(!item(QStringLiteral("syncStatusDetailText"))->property("text").toString().isEmpty());
        } else if (state == QLatin1String("sync-error")) {
            QVERIFY(TestFiles::writeFile(folder->path() + QStringLiteral("refused.txt"), QByteArray(100, 'r')));
            _folderMan->forceSyncForFolder(folder);
            // The folder's result comes first and the window's text after it; waiting for both in
            // turn tells a sync that did not fail from a window that did not follow.
            QVERIFY(waitUntil([&] { return folder->syncResult().status() == SyncResult::Error; }, 20000));
            QVERIFY(waitUntil([&] { return statusText->property("text").toString() == QLatin1String("Some files couldn't be synced!"); }));
            QCOMPARE(item(QStringLiteral("syncStatusDetailText"))->property("text").toString(), QStringLiteral("See below for errors"));
        } else if (state == QLatin1String("disconnected")) {
            _state->signOutByUi();
            // The window is closed and opened again, so the picture shows what a user sees on
            // opening it while signed out.
            Systray::instance()->hideWindow();
            QVERIFY(showWindow());
            QVERIFY(waitUntil([&] { return statusText->property("text").toString() == QLatin1String("Offline"); }));
        } else if (state.endsWith(QLatin1String("-menu"))) {
            // Covers "account-menu" and "apps-menu"; the picture is taken by the shared last line
            // with the menu open.
            QObject *popup = window()->findChild<QObject *>(state == QLatin1String("apps-menu") ? QStringLiteral("appsMenu") : QStringLiteral("accountMenu"));
            QVERIFY(popup);
            QMetaObject::invokeMethod(popup, "open");
            QVERIFY(waitUntil([&] { return popup->property("opened").toBool(); }));
        } else if (state == QLatin1String("call")) {
            Activity call;
            call._id = dark ? 4712 : 4711; // one window per call for the program's life
            call._objectType = QStringLiteral("call");
            call._subject = QStringLiteral("Bob is calling you");
            call.parloNotificationData.conversationToken = QStringLiteral("abc123");
            ActivityLink answer;
            answer._label = QStringLiteral("Answer");
            answer._link = _f->server.url().toString() + QStringLiteral("call/abc123");
            answer._verb = "WEB";
            answer._primary = true;
            call._actionLinks = { answer };
            Systray::instance()->createCallDialog(call, _state);
            QQuickWindow *dialog = nullptr;
            QVERIFY(waitUntil([&] { return (dialog = topLevel(QStringLiteral("callNotificationDialog"))) != nullptr; }));
            QQuickItem *answerButton = findItem(dialog, QStringLiteral("answerCallButton"));
            QVERIFY(answerButton && answerButton->isVisible());
            shoot(dialog, state);
            // cleanup() deletes the tray window alone, so the call window has to be closed here.
            // The next two branches destroy their dialogs for the same reason.
            QMetaObject::invokeMethod(dialog, "closeNotification");
            return;
        } else if (state == QLatin1String("edit-locally")) {
            Systray::instance()->createEditFileLocallyLoadingDialog(QStringLiteral("Quarterly report with a rather long name, final.odt"));
            QQuickWindow *dialog = nullptr;
            QVERIFY(waitUntil([&] { return (dialog = topLevel(QStringLiteral("editFileLocallyLoadingDialog"))) != nullptr; }));
            shoot(dialog, state);
            Systray::instance()->destroyEditFileLocallyLoadingDialog();
            // Returns because the dialog was the picture; the last line would otherwise save the
            // tray window under the same name.
            return;
        } else if (state == QLatin1String("token")) {
            Systray::instance()->createEncryptionTokenDiscoveryDialog();
            QQuickWindow *dialog = nullptr;
            QVERIFY(waitUntil([&] { return (dialog = topLevel(QStringLiteral("encryptionTokenDiscoveryDialog"))) != nullptr; }));
            shoot(dialog, state);
            Systray::instance()->destroyEncryptionTokenDiscoveryDialog();
            return;
        }
        // The states that did not return above end here, among them "idle", "frameless" and
        // "right-to-left", which need no step of their own after the window is shown.
        shoot(window(), state);
    }
};

// The generated file included below is needed because a class with Q_OBJECT is defined in a source
// file; without it the slots could not be found and the program would not link.
QTEST_MAIN(TestTrayWindow)
#include "tst_traywindow.moc"
