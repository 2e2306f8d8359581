// The ringing window of an incoming call on an X server (Xvfb) with the default scene graph, so that
// the blurred and round avatar really draw: one window per call, its buttons, the ways it closes.
#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "guiutility.h"
#include "qmlwarnings.h"
#include "screenshot.h"
#include "serverfixture.h"
#include "systray.h"
#include "tarnwickgui.h"
#include "tray/activitydata.h"
#include "tray/callstatechecker.h"

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QPointer>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

// The caller's avatar: red with a white ring, so that its blur and its round cut show.
QByteArray avatarPng()
{
    // The size matches the 128 at the end of the avatar address built in call(). The ring is drawn
    // well inside the edges, so both the corners and the centre stay red, which the screenshot
    // checks rely on.
    QImage image(128, 128, QImage::Format_ARGB32);
    image.fill(QColor(0xd0, 0x20, 0x20));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 14));
    painter.drawEllipse(QRectF(24, 24, 80, 80));
    // The painter lives until the end of the function, so painting is ended by hand before the
    // image is saved.
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QPalette darkPalette()
{
    QPalette palette = TestHelpers::darkWidgetPalette();
    palette.setColor(QPalette::Dark, QColor(0x10, 0x10, 0x10));
    palette.setColor(QPalette::BrightText, Qt::white);
    return palette;
}

ActivityLink action(const QByteArray &verb, const QString &label, const QString &link)
{
    ActivityLink a;
    a._verb = verb;
    a._label = label;
    a._link = link;
    // Only a web link is marked primary, the same verb that earns an action its button in the
    // window.
    a._primary = verb == "WEB";
    return a;
}

// The visible items of that name, in the order of the visual tree.
void collectVisible(QQuickItem *item, const QString &objectName, QList<QQuickItem *> &found)
{
    // In Qt Quick an item below a hidden parent reports itself as not visible, so going on into
    // hidden items adds nothing. A parent is listed before its children.
    if (item->isVisible() && item->objectName() == objectName)
        found.append(item);
    for (QQuickItem *child : item->childItems())
        collectVisible(child, objectName, found);
}

QList<QQuickItem *> visibleNamed(QQuickWindow *window, const QString &objectName)
{
    QList<QQuickItem *> found;
    collectVisible(window->contentItem(), objectName, found);
    return found;
}

} // namespace

// All tests share one hub, one test server and one connected account, set up in initTestCase. A
// test builds a notification with call(), hands it to open(), which goes through Systray and waits
// for the window, and then works on the items it finds by object name. Links clicked in the window
// end up in _opened instead of a browser. cleanup() closes what is left and resets palette and
// list, so the tests don't depend on their order.
class TestCallWindow : public QObject {
    Q_OBJECT

    QTemporaryDir _confDir;
    ServerFixture<KnownCredentials> _f;
    // Stays null when initTestCase skips the run for want of an X server; the delete in
    // cleanupTestCase then does nothing.
    tarnWickGui *_hub = nullptr;
    AccountStatePtr _state;
    QList<QUrl> _opened;
    // Gives each call its own id. With a repeated id a later test would look like a second ask for
    // a known notification and get no window.
    qint64 _nextId = 1;

    // Looks through the application's top-level windows, since Systray doesn't hand the window
    // out. Hidden ones are passed over, as a closed window may exist for a while until it is
    // destroyed. Null means none is showing.
    QQuickWindow *callWindow() const
    {
        for (QWindow *w : QGuiApplication::topLevelWindows()) {
            if (w->objectName() == QLatin1String("callNotificationDialog") && w->isVisible())
                return qobject_cast<QQuickWindow *>(w);
        }
        return nullptr;
    }

    int callWindowCount() const
    {
        int n = 0;
        for (QWindow *w : QGuiApplication::topLevelWindows())
            n += w->objectName() == QLatin1String("callNotificationDialog") && w->isVisible();
        return n;
    }

    Activity call(bool withAvatar, const QList<ActivityLink> &links)
    {
        Activity a;
        a._type = Activity::NotificationType;
        a._id = _nextId++;
        a._objectType = QStringLiteral("call");
        a._subject = QStringLiteral("Bob is calling you <b>now</b>");
        a.parloNotificationData.conversationToken = QStringLiteral("tok");
        // The address leads to the picture that initTestCase stored on the test server for bob.
        // Without the flag it stays empty and the window falls back to its icon.
        if (withAvatar)
            a.parloNotificationData.userAvatar = _f.server.url().toString() + QStringLiteral("index.php/avatar/bob/128");
        a._actionLinks = links;
        return a;
    }

    QQuickWindow *open(const Activity &activity)
    {
        Systray::instance()->createCallDialog(activity, _state);
        QQuickWindow *window = nullptr;
        // Each round looks the window up again and then gives it 100 ms to appear on screen. The
        // null check comes first, so the exposure wait never gets a null window. If the time runs
        // out the result may be null, which is why the callers check it.
        waitUntil([&] { return (window = callWindow()) != nullptr && QTest::qWaitForWindowExposed(window, 100); });
        return window;
    }

private slots:
    void initTestCase()
    {
        // Skipping here skips every test of the class, because without a real window system the
        // effects under test would not be drawn.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server: run under xvfb-run with QT_QPA_PLATFORM=xcb");
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        // Qt Quick Controls takes its style when the first QML using it is loaded, so this has to
        // precede the hub and the tray.
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        // Returning true reports the link as opened, so the code under test goes on as usual while
        // no browser starts.
        Utility::setBrowserOpenerForTests([this](const QUrl &url) {
            _opened.append(url);
            return true;
        });
        QVERIFY(_f.start());
        _f.server.setAvatar(QStringLiteral("bob"), avatarPng());
        Systray::setSystemTrayAvailableForTest(false);
        _hub = new tarnWickGui(nullptr);
        TestHelpers::failOnQmlWarnings();
        _hub->createTray();
        _state = AccountStatePtr(AccountManager::instance()->addAccount(_f.account));
        QVERIFY(waitUntil([this] { return _state->isConnected(); }, 20000));
    }

    void cleanup()
    {
        // Undoes the dark palette of a screenshot row, which would otherwise colour the next one.
        QGuiApplication::setPalette(QPalette());
        // The loop ends because callWindow() sees only visible windows, so closeNotification has
        // to hide the window at once. Its destruction may come later.
        while (QQuickWindow *window = callWindow())
            QMetaObject::invokeMethod(window, "closeNotification");
        QVERIFY(waitUntil([this] { return callWindowCount() == 0; }));
        _opened.clear();
    }

    void cleanupTestCase()
    {
        // Taken down in reverse order of set-up: the accounts first, then the reference to the
        // state, and the hub last.
        AccountManager::instance()->shutdown();
        _state.reset();
        delete _hub;
    }

    // A second ask for the same notification opens nothing.
    void oneWindowPerNotification()
    {
        const Activity ringing = call(false, { action("WEB", QStringLiteral("Answer"), QStringLiteral("https://127.0.0.1/call/tok")) });
        QVERIFY(open(ringing));
        Systray::instance()->createCallDialog(ringing, _state);
        // Leaves time for a wrongly opened second window to show, since a count straight after the
        // call could miss it.
        QTest::qWait(200);
        QCOMPARE(callWindowCount(), 1);
    }

    // Only web actions get a button; a click opens its link through the recorded opener and closes the window.
    void webButtons()
    {
        // The pointer turns null when the window is destroyed, which is how the test tells a
        // destroyed window from a hidden one.
        QPointer<QQuickWindow> window = open(call(false,
            { action("POST", QStringLiteral("Accept"), QStringLiteral("https://127.0.0.1/accept")),
                action("WEB", QStringLiteral("Answer"), QStringLiteral("https://127.0.0.1/call/tok")),
                action("DELETE", QStringLiteral("Dismiss"), QString()) }));
        QVERIFY(window);
        const QList<QQuickItem *> answers = visibleNamed(window, QStringLiteral("answerCallButton"));
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.first()->property("text").toString(), QStringLiteral("Answer"));
        // Decline doesn't come from the list of actions: closing() opens a call without actions
        // and still finds it.
        QCOMPARE(visibleNamed(window, QStringLiteral("declineCallButton")).size(), 1);
        QMetaObject::invokeMethod(answers.first(), "clicked");
        QVERIFY(waitUntil([&] { return window.isNull(); }));
        QCOMPARE(_opened, QList<QUrl> { QUrl(QStringLiteral("https://127.0.0.1/call/tok")) });
    }

    void closing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Decline") << QStringLiteral("decline");
        QTest::newRow("the checker's stop") << QStringLiteral("stop");
        QTest::newRow("the window closed") << QStringLiteral("close");
    }

    // Every way out destroys the window and stops its checker.
    void closing()
    {
        QFETCH(QString, how);
        QPointer<QQuickWindow> window = open(call(false, {}));
        QVERIFY(window);
        // Taken while the window is alive, so that the check after closing can show that the
        // checker was destroyed along with it.
        QPointer<CallStateChecker> checker = window->findChild<CallStateChecker *>();
        QVERIFY(checker && checker->checking());
        if (how == QLatin1String("decline"))
            QMetaObject::invokeMethod(visibleNamed(window, QStringLiteral("declineCallButton")).value(0), "clicked");
        else if (how == QLatin1String("stop"))
            emit checker->stopNotifying();
        else
            window->close();
        QVERIFY(waitUntil([&] { return window.isNull(); }));
        QVERIFY(checker.isNull());
        QVERIFY(_opened.isEmpty());
    }

    void screenshots_data()
    {
        QTest::addColumn<bool>("avatar");
        QTest::addColumn<bool>("dark");
        QTest::newRow("avatar, light") << true << false;
        QTest::newRow("avatar, dark") << true << true;
        QTest::newRow("no avatar, light") << false << false;
        QTest::newRow("no avatar, dark") << false << true;
    }

    // build/screenshots/tray/call-<avatar|no-avatar>-<light|dark>.png; with an avatar the background is
    // the caller's picture blurred and darkened, the picture itself a circle.
    void screenshots()
    {
        QFETCH(bool, avatar);
        QFETCH(bool, dark);
        // Set before the window is opened, so that it is built with these colours from the start.
        if (dark)
            QGuiApplication::setPalette(darkPalette());
        QQuickWindow *window = open(call(avatar, { action("WEB", QStringLiteral("Answer"), QStringLiteral("https://127.0.0.1/call/tok")) }));
        QVERIFY(window);
        QTest::qWait(500); // the avatar from the server, the icons from the providers
        const QImage shot = window->grabWindow();
        QVERIFY(!TestHelpers::saveScreenshot(shot, QStringLiteral("tray/call-%1-%2").arg(avatar ? QStringLiteral("avatar") : QStringLiteral("no-avatar"), dark ? QStringLiteral("dark") : QStringLiteral("light"))).isEmpty());
        // Beside the round picture, inside the frame: the blurred red of the avatar, or the window's own base.
        const QColor beside = shot.pixelColor(shot.width() / 8, shot.height() / 8);
        // The background is darkened, so the check asks for a lead of red over the other channels,
        // not for a brightness. Without an avatar the base colour is a near grey in both palettes,
        // where red and blue lie close together.
        if (avatar)
            QVERIFY2(beside.red() > beside.green() + 20 && beside.red() > beside.blue() + 20, qPrintable(beside.name()));
        else
            QVERIFY2(qAbs(beside.red() - beside.blue()) < 20, qPrintable(beside.name()));
        // The picture's centre: the avatar's red in its circle, the chat icon's colour without one.
        QQuickItem *picture = visibleNamed(window, QStringLiteral("callerAvatar")).value(0);
        QVERIFY(picture);
        // Scene positions are logical while the grabbed image has device pixels. At a ratio of 2
        // the scene point (100, 60) is the image pixel (200, 120).
        const QPointF middle = picture->mapToScene(QPointF(picture->width() / 2, picture->height() / 2)) * window->effectiveDevicePixelRatio();
        const QColor centre = shot.pixelColor(middle.toPoint());
        // The avatar's red has 208 in red and 32 in green, so it meets both limits. The white ring
        // or a blank picture would fail on green.
        if (avatar)
            QVERIFY2(centre.red() > 150 && centre.green() < 100, qPrintable(centre.name()));
    }
};

QTEST_MAIN(TestCallWindow)
#include "tst_callwindow.moc"
