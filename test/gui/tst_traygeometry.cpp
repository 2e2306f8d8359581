/*
 * Checks where the tray window and notifications are placed, at two levels. The first data-driven
 * tests pass made-up screens, icon positions and records straight to the TrayGeometry functions
 * and compare exact pixels. The later ones go through the Systray singleton, which takes its input
 * from process-wide state: a registry emulated in a temporary directory, an INI setting, the
 * cursor, an environment variable and the tray override. init puts that state back before each
 * data row, so a row sets only what it needs and does not depend on the rows before it.
 */
#include "configfile.h"
#include "debuglines.h"
#include "logcapture.h"
#include "platform/registry.h"
#include "systray.h"
#include "tray/traygeometry.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;
using namespace TWC::TrayGeometry;
namespace Registry = TWC::Platform::Registry;

// addColumn and QFETCH carry values by meta-type, so these two types must be declared before the
// test class uses them as columns.
Q_DECLARE_METATYPE(TWC::TrayGeometry::Screen)
Q_DECLARE_METATYPE(TWC::Platform::Registry::Value)

namespace {

const QRect fullHd(0, 0, 1920, 1080);
const QString taskbarKey = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StuckRects3");
const QString olderTaskbarKey = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StuckRects2");

// A 40 px taskbar on the given edge of `screen`.
Screen withTaskbar(const QRect &screen, TaskBarPosition edge)
{
    // The result pairs the full screen with its work area. QRect edges are inclusive: for fullHd
    // with a bottom taskbar the work area is 1040 px high and its bottom() is 1039, not 1040. The
    // expected numbers below count from that.
    switch (edge) {
    case TaskBarPosition::Bottom: return { screen, screen.adjusted(0, 0, 0, -40) };
    case TaskBarPosition::Left: return { screen, screen.adjusted(40, 0, 0, 0) };
    case TaskBarPosition::Top: return { screen, screen.adjusted(0, 40, 0, 0) };
    case TaskBarPosition::Right: return { screen, screen.adjusted(0, 0, -40, 0) };
    }
    // Reached only for a value outside the four edges; the work area then equals the screen, as if
    // there were no taskbar.
    return { screen, screen };
}

// Builds a zero-filled binary value with the edge in the byte at index 12. A reader therefore
// needs at least 13 bytes, which is the limit the "short value" row falls just below.
QByteArray taskbarRecord(char edge)
{
    QByteArray record(48, '\0');
    record[12] = edge;
    return record;
}

} // namespace

class TestTrayGeometry : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;

    Systray *systray() const { return Systray::instance(); }

    // Writes through a temporary QSettings on the file that ConfigFile names; its destructor
    // flushes the change at the end of the function. ConfigFile::setConfDir must have run first,
    // so that the write lands in the temporary directory.
    void setNormalWindowSetting(bool on)
    {
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("showMainDialogAsNormalWindow"), on);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY(ConfigFile::setConfDir(_dir.filePath("config")));
        // Both hives are redirected to directories below _dir before any test writes a key, so the
        // registry tests work on their own files and run on any platform.
        Registry::setRoot(Registry::Hive::CurrentUser, _dir.filePath("registry-user"));
        Registry::setRoot(Registry::Hive::LocalMachine, _dir.filePath("registry-machine"));
    }

    void init()
    {
        // Runs before each data row, not just each test function. Both taskbar keys lie under
        // SOFTWARE, so a record written by one row cannot decide the edge in the next.
        Registry::deleteTree(Registry::Hive::CurrentUser, QStringLiteral("SOFTWARE"));
        Systray::setSystemTrayAvailableForTest(true);
        setNormalWindowSetting(false);
        qunsetenv("XDG_CURRENT_DESKTOP");
        // The cursor stands in for the missing icon rectangle, so its position is an input to the
        // expected values: positionWindows and placementIsLogged both rely on (700, 590).
        QCursor::setPos(QGuiApplication::primaryScreen(), QPoint(700, 590));
    }

    // The override is static and would outlast this object; nullopt clears it instead of forcing
    // either answer.
    void cleanupTestCase() { Systray::setSystemTrayAvailableForTest(std::nullopt); }

    void windowPosition_data()
    {
        QTest::addColumn<Screen>("screen");
        QTest::addColumn<TaskBarPosition>("edge");
        QTest::addColumn<QPoint>("iconCenter");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("expected");

        const QSize size(400, 500);
        const auto bottom = TaskBarPosition::Bottom;
        const auto top = TaskBarPosition::Top;
        const auto left = TaskBarPosition::Left;
        const auto right = TaskBarPosition::Right;
        // Bottom and top: centred on the icon, 4 px from the taskbar, 4 px inside a crossed screen edge.
        QTest::newRow("bottom, icon left") << withTaskbar(fullHd, bottom) << bottom << QPoint(600, 1060) << size << QPoint(400, 535);
        // x is the icon less half the width, 1500 - 200 = 1300. y counts from the work area's
        // inclusive bottom: 1039 - 500 - 4 = 535.
        QTest::newRow("bottom, icon right") << withTaskbar(fullHd, bottom) << bottom << QPoint(1500, 1060) << size << QPoint(1300, 535);
        QTest::newRow("bottom, icon left, clamped") << withTaskbar(fullHd, bottom) << bottom << QPoint(100, 1060) << size << QPoint(4, 535);
        // Centring would give 1850 - 200 = 1650, and 1650 + 400 passes the right edge at 1919. The
        // window is pushed back to 1919 - 400 - 4 = 1515.
        QTest::newRow("bottom, icon right, clamped") << withTaskbar(fullHd, bottom) << bottom << QPoint(1850, 1060) << size << QPoint(1515, 535);
        QTest::newRow("top, icon left") << withTaskbar(fullHd, top) << top << QPoint(600, 20) << size << QPoint(400, 44);
        QTest::newRow("top, icon right") << withTaskbar(fullHd, top) << top << QPoint(1500, 20) << size << QPoint(1300, 44);
        // 100 - 200 is negative, so x becomes the 4 px margin. y is the top of the work area plus
        // the gap, 40 + 4 = 44.
        QTest::newRow("top, icon left, clamped") << withTaskbar(fullHd, top) << top << QPoint(100, 20) << size << QPoint(4, 44);
        QTest::newRow("top, icon right, clamped") << withTaskbar(fullHd, top) << top << QPoint(1850, 20) << size << QPoint(1515, 44);
        // Left and right: the window hangs down from the icon, pushed up where it would leave the screen.
        QTest::newRow("left, icon above centre") << withTaskbar(fullHd, left) << left << QPoint(20, 300) << size << QPoint(44, 300);
        // Below the screen's centre at 540 but still unclamped: the lowest top edge allowed is
        // 1079 - 500 - 4 = 575. Together with the next row this shows that the limit decides, not
        // the half of the screen the icon is in.
        QTest::newRow("left, icon below centre") << withTaskbar(fullHd, left) << left << QPoint(20, 560) << size << QPoint(44, 560);
        QTest::newRow("left, icon below centre, clamped") << withTaskbar(fullHd, left) << left << QPoint(20, 900) << size << QPoint(44, 575);
        // The work area's right() is 1879, so x is 1879 - 400 - 4 = 1475.
        QTest::newRow("right, icon above centre") << withTaskbar(fullHd, right) << right << QPoint(1900, 300) << size << QPoint(1475, 300);
        QTest::newRow("right, icon below centre") << withTaskbar(fullHd, right) << right << QPoint(1900, 560) << size << QPoint(1475, 560);
        QTest::newRow("right, icon below centre, clamped") << withTaskbar(fullHd, right) << right << QPoint(1900, 900) << size << QPoint(1475, 575);
        // Wider than the screen: the left edge stays visible.
        QTest::newRow("wider than the screen") << withTaskbar(fullHd, bottom) << bottom << QPoint(960, 1060) << QSize(2000, 500) << QPoint(4, 535);
        // The limits follow the screen's own origin. Its right() is 3839, which gives 3839 - 400 -
        // 4 = 3435; a clamp that assumed an origin of 0 would move the window to the first screen.
        QTest::newRow("second screen, clamped") << withTaskbar(fullHd.translated(1920, 0), bottom) << bottom << QPoint(3800, 1060) << size
                                                << QPoint(3435, 535);
    }

    void windowPosition()
    {
        QFETCH(Screen, screen);
        QFETCH(TaskBarPosition, edge);
        QFETCH(QPoint, iconCenter);
        QFETCH(QSize, size);
        QFETCH(QPoint, expected);
        // The qualification is required: inside this class the plain name windowPosition finds the
        // test slot, not the function under test. The same goes for the other tests named after
        // their function.
        QCOMPARE(TrayGeometry::windowPosition({ screen, iconCenter, edge }, size), expected);
    }

    void notificationPosition_data()
    {
        QTest::addColumn<Screen>("screen");
        QTest::addColumn<TaskBarPosition>("edge");
        QTest::addColumn<QPoint>("iconCenter");
        QTest::addColumn<int>("spacing");
        QTest::addColumn<NotificationPosition>("position");
        QTest::addColumn<QPoint>("expected");

        const auto bottom = TaskBarPosition::Bottom;
        const auto top = TaskBarPosition::Top;
        const auto left = TaskBarPosition::Left;
        const auto right = TaskBarPosition::Right;
        const auto beside = NotificationPosition::Default;
        // Next to the icon: the nearest work-area corner, inset by the spacing, opening toward the centre.
        QTest::newRow("right, icon below centre") << withTaskbar(fullHd, right) << right << QPoint(1900, 900) << 20 << beside << QPoint(1559, 959);
        // The popup is 300×100, fixed in notificationPosition(). x is 1879 - 20 - 300 = 1559 in
        // both right-edge rows; the icon's height only picks the top or the bottom corner, here y
        // = 0 + 20.
        QTest::newRow("right, icon above centre") << withTaskbar(fullHd, right) << right << QPoint(1900, 100) << 20 << beside << QPoint(1559, 20);
        QTest::newRow("left, icon below centre") << withTaskbar(fullHd, left) << left << QPoint(20, 900) << 20 << beside << QPoint(60, 959);
        QTest::newRow("left, icon above centre") << withTaskbar(fullHd, left) << left << QPoint(20, 100) << 20 << beside << QPoint(60, 20);
        // The icon is right of the centre at 960, so the right corner is used: 1919 - 20 - 300 =
        // 1599 and 1039 - 20 - 100 = 919. The icon's exact x does not enter the result.
        QTest::newRow("bottom, icon right") << withTaskbar(fullHd, bottom) << bottom << QPoint(1500, 1060) << 20 << beside << QPoint(1599, 919);
        QTest::newRow("bottom, icon left") << withTaskbar(fullHd, bottom) << bottom << QPoint(300, 1060) << 20 << beside << QPoint(20, 919);
        QTest::newRow("top, icon right") << withTaskbar(fullHd, top) << top << QPoint(1500, 20) << 20 << beside << QPoint(1599, 60);
        QTest::newRow("top, icon left") << withTaskbar(fullHd, top) << top << QPoint(300, 20) << 20 << beside << QPoint(20, 60);
        // A corner overrides the icon and the taskbar.
        const Screen screen = withTaskbar(fullHd, bottom);
        const QPoint icon(1500, 1060);
        QTest::newRow("top left") << screen << bottom << icon << 0 << NotificationPosition::TopLeft << QPoint(0, 0);
        QTest::newRow("top right") << screen << bottom << icon << 0 << NotificationPosition::TopRight << QPoint(1619, 0);
        // A fixed corner is still a corner of the work area, not of the screen: y is 1039 - 100 =
        // 939, above the taskbar.
        QTest::newRow("bottom left") << screen << bottom << icon << 0 << NotificationPosition::BottomLeft << QPoint(0, 939);
        QTest::newRow("bottom right") << screen << bottom << icon << 0 << NotificationPosition::BottomRight << QPoint(1619, 939);
        QTest::newRow("top right, spaced") << screen << bottom << icon << 20 << NotificationPosition::TopRight << QPoint(1599, 20);
        // A screen right of the primary one keeps the corner it was asked for.
        const Screen second = withTaskbar(fullHd.translated(1920, 0), bottom);
        // Measured from this screen's right() of 3839: 3839 - 300 = 3539.
        QTest::newRow("second screen, top right") << second << bottom << QPoint(3000, 1060) << 0 << NotificationPosition::TopRight << QPoint(3539, 0);
        QTest::newRow("second screen, top left") << second << bottom << QPoint(3000, 1060) << 0 << NotificationPosition::TopLeft << QPoint(1920, 0);
        QTest::newRow("second screen, bottom right") << second << bottom << QPoint(3000, 1060) << 0 << NotificationPosition::BottomRight
                                                     << QPoint(3539, 939);
    }

    void notificationPosition()
    {
        QFETCH(Screen, screen);
        QFETCH(TaskBarPosition, edge);
        QFETCH(QPoint, iconCenter);
        QFETCH(int, spacing);
        QFETCH(NotificationPosition, position);
        QFETCH(QPoint, expected);
        QCOMPARE(TrayGeometry::notificationPosition({ screen, iconCenter, edge }, QSize(300, 100), spacing, position), expected);
    }

    void clampRectToScreen_data()
    {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("inside") << QRect(100, 100, 200, 200) << QRect(100, 100, 200, 200);
        QTest::newRow("past the left") << QRect(-50, 100, 200, 200) << QRect(8, 100, 200, 200);
        // The margin is 8 px on inclusive edges. The last column allowed is 1919 - 8 = 1911, and a
        // 200 px wide rectangle ending there starts at 1911 - 199 = 1712. This is one pixel
        // further than the windowPosition formula would give, so the two cannot share expected
        // values.
        QTest::newRow("past the right") << QRect(1800, 100, 200, 200) << QRect(1712, 100, 200, 200);
        QTest::newRow("past the top") << QRect(100, -50, 200, 200) << QRect(100, 8, 200, 200);
        QTest::newRow("past the bottom") << QRect(100, 1000, 200, 200) << QRect(100, 872, 200, 200);
        QTest::newRow("past a corner") << QRect(1800, 1000, 200, 200) << QRect(1712, 872, 200, 200);
        // The rectangle cannot fit, so its top left corner wins and goes to the margin. The size
        // is kept; clamping moves a rectangle but does not shrink it.
        QTest::newRow("larger than the screen") << QRect(-10, -10, 3000, 2000) << QRect(8, 8, 3000, 2000);
    }

    void clampRectToScreen()
    {
        QFETCH(QRect, rect);
        QFETCH(QRect, expected);
        // The function takes two corners. bottomRight() is the inclusive corner, x + width - 1, so
        // passing x + width instead would shift the results by a pixel.
        QCOMPARE(TrayGeometry::clampRectToScreen(fullHd, 8, rect.topLeft(), rect.bottomRight()), expected);
    }

    void edgeFromTaskbarRecord_data()
    {
        QTest::addColumn<QVariant>("settings");
        QTest::addColumn<TaskBarPosition>("expected");
        // An absent value counts as 0 and so as Left, unlike text or an out-of-range number, which
        // give Bottom. A change to the default has to keep these cases apart.
        QTest::newRow("no value") << QVariant() << TaskBarPosition::Left;
        QTest::newRow("0") << QVariant(0) << TaskBarPosition::Left;
        QTest::newRow("1") << QVariant(1) << TaskBarPosition::Top;
        QTest::newRow("2") << QVariant(2) << TaskBarPosition::Right;
        QTest::newRow("3") << QVariant(3) << TaskBarPosition::Bottom;
        QTest::newRow("255") << QVariant(255) << TaskBarPosition::Bottom;
        QTest::newRow("negative") << QVariant(-1) << TaskBarPosition::Bottom;
        QTest::newRow("text") << QVariant(QStringLiteral("left")) << TaskBarPosition::Bottom;
    }

    void edgeFromTaskbarRecord()
    {
        QFETCH(QVariant, settings);
        QFETCH(TaskBarPosition, expected);
        QCOMPARE(TrayGeometry::edgeFromTaskbarRecord(settings), expected);
    }

    void edgeFromWorkArea_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<TaskBarPosition>("expected");
        QTest::newRow("no panel") << fullHd << TaskBarPosition::Bottom;
        QTest::newRow("bottom") << fullHd.adjusted(0, 0, 0, -40) << TaskBarPosition::Bottom;
        QTest::newRow("left") << fullHd.adjusted(40, 0, 0, 0) << TaskBarPosition::Left;
        QTest::newRow("top") << fullHd.adjusted(0, 28, 0, 0) << TaskBarPosition::Top;
        QTest::newRow("right") << fullHd.adjusted(0, 0, -40, 0) << TaskBarPosition::Right;
        // With gaps on two sides the larger one decides: 64 px on the left beats 28 px at the top.
        // In the next row 28 px at the top beats 20 px at the bottom.
        QTest::newRow("top bar and larger left dock") << fullHd.adjusted(64, 28, 0, 0) << TaskBarPosition::Left;
        QTest::newRow("top bar and smaller bottom dock") << fullHd.adjusted(0, 28, 0, -20) << TaskBarPosition::Top;
    }

    void edgeFromWorkArea()
    {
        QFETCH(QRect, available);
        QFETCH(TaskBarPosition, expected);
        QCOMPARE(TrayGeometry::edgeFromWorkArea({ fullHd, available }), expected);
    }

    void currentScreenAndIcon()
    {
        const QList<QRect> screens { fullHd, fullHd.translated(1920, 0) };
        QCOMPARE(currentScreen(screens, 0, QPoint(2000, 10)), 1);
        QCOMPARE(currentScreen(screens, 0, QPoint(10, 10)), 0);
        // The point lies on neither screen, so the index passed in comes back. It is 1 here
        // because 0 could also be a mere default.
        QCOMPARE(currentScreen(screens, 1, QPoint(-5, -5)), 1);
        // An odd size of 21 gives an exact centre pixel, 1800 + 10 and 1050 + 10, with no
        // rounding. The empty rectangle in the next check falls back to the second argument.
        QCOMPARE(trayIconCenter(QRect(1800, 1050, 21, 21), QPoint(5, 5)), QPoint(1810, 1060));
        QCOMPARE(trayIconCenter(QRect(), QPoint(5, 5)), QPoint(5, 5));
    }

    // The taskbar record in the emulated registry, read through the tray.
    void taskbarOrientation_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<Registry::Value>("settings");
        QTest::addColumn<QString>("alsoOlderKeyWith");
        QTest::addColumn<TaskBarPosition>("expected");
        const auto binary = [](char edge) { return Registry::Value { Registry::Binary, taskbarRecord(edge) }; };
        // Offscreen, the work area is the whole screen.
        QTest::newRow("no key") << QString() << Registry::Value() << QString() << TaskBarPosition::Bottom;
        QTest::newRow("top") << taskbarKey << binary(1) << QString() << TaskBarPosition::Top;
        QTest::newRow("older key only") << olderTaskbarKey << binary(2) << QString() << TaskBarPosition::Right;
        // The third text column is only a flag: when it is not empty, taskbarOrientation() also
        // writes an older record with edge 2. Left, not Right, shows that the newer key was the
        // one read.
        QTest::newRow("newer key wins") << taskbarKey << binary(0) << QStringLiteral("older") << TaskBarPosition::Left;
        QTest::newRow("byte 3") << taskbarKey << binary(3) << QString() << TaskBarPosition::Bottom;
        // Where char is signed this byte is -1, otherwise 255; Bottom is expected for both.
        QTest::newRow("byte 255") << taskbarKey << binary(char(255)) << QString() << TaskBarPosition::Bottom;
        // Twelve bytes end at index 11, just before the edge byte. They are filled with 1, so
        // reading an edge from any of them would give Top instead of the expected Left.
        QTest::newRow("short value") << taskbarKey << Registry::Value { Registry::Binary, QByteArray(12, '\x01') } << QString()
                                     << TaskBarPosition::Left;
        QTest::newRow("string value") << taskbarKey << Registry::Value { Registry::String, QStringLiteral("top") } << QString()
                                      << TaskBarPosition::Bottom;
        // An existing key that lacks the value gives Left, while "no key" falls back to the work
        // area and gives Bottom.
        QTest::newRow("key without value") << taskbarKey << Registry::Value() << QString() << TaskBarPosition::Left;
    }

    void taskbarOrientation()
    {
        QFETCH(QString, key);
        QFETCH(Registry::Value, settings);
        QFETCH(QString, alsoOlderKeyWith);
        QFETCH(TaskBarPosition, expected);
        const auto hive = Registry::Hive::CurrentUser;
        if (!key.isEmpty()) {
            // An invalid value stands for a key without "Settings". Writing a DWord under the name
            // "Other" creates the key and still leaves "Settings" absent.
            const QString name = settings.data.isValid() ? QStringLiteral("Settings") : QStringLiteral("Other");
            QCOMPARE(Registry::writeValue(hive, key, name, settings.data.isValid() ? settings : Registry::Value { Registry::DWord, 1u }),
                Registry::Ok);
        }
        if (!alsoOlderKeyWith.isEmpty())
            QCOMPARE(Registry::writeValue(hive, olderTaskbarKey, "Settings", { Registry::Binary, taskbarRecord(2) }), Registry::Ok);
        // Only this row should warn. ignoreMessage also makes the test fail if the warning never
        // comes, so it checks the message as well as hiding it. It must be set before the call
        // that logs.
        if (QByteArray(QTest::currentDataTag()) == "short value")
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("shorter than 13 bytes"));
        QCOMPARE(systray()->taskbarOrientation(), expected);
    }

    // Offscreen: one 800×800 screen without a panel and no icon rectangle, so the cursor stands in.
    void positionWindows_data()
    {
        QTest::addColumn<bool>("trayAvailable");
        QTest::addColumn<bool>("normalWindow");
        QTest::newRow("tray window") << true << false;
        QTest::newRow("normal window") << true << true;
        QTest::newRow("no tray") << false << false;
    }

    void positionWindows()
    {
        QFETCH(bool, trayAvailable);
        QFETCH(bool, normalWindow);
        Systray::setSystemTrayAvailableForTest(trayAvailable);
        setNormalWindowSetting(normalWindow);
        // Placement applies only to the frameless tray window. In the other two rows the slots
        // must leave the window exactly at start.
        const bool moves = trayAvailable && !normalWindow;
        QCOMPARE(systray()->useNormalWindow(), !moves);

        const QPoint start(10, 20);
        // The centre of an 800×800 rectangle is (399, 399) in QRect's integer arithmetic; less
        // half of 200×100 that is (299, 349).
        const QPoint centre(299, 349);
        // The three slots share one signature, so a table of member pointers can run them through
        // the same checks. At the tray, 700 - 100 + 200 passes the edge, so x is 799 - 200 - 4 =
        // 595, and y is 799 - 100 - 4 = 695.
        const struct {
            void (Systray::*slot)(QQuickWindow *) const;
            QPoint placed;
        } cases[] = {
            { &Systray::positionWindowAtTray, QPoint(595, 695) },
            { &Systray::positionWindowAtScreenCenter, centre },
            { &Systray::positionNotificationWindow, centre },
        };
        for (const auto &c : cases) {
            // A new window for each slot, so that one placement cannot pass for the next; two of
            // the slots expect the same point.
            QQuickWindow window;
            window.setGeometry(QRect(start, QSize(200, 100)));
            (systray()->*c.slot)(&window);
            QCOMPARE(window.position(), moves ? c.placed : start);
            QCOMPARE(window.size(), QSize(200, 100));
        }
    }

    // What a placement was computed from, for a user's log of a window in the wrong place.
    void placementIsLogged()
    {
        // The debug lines are switched on before the calls that should write them. The returned
        // positions are ignored, since only the captured text matters here.
        TestLog::enableDebugLines("quillmere.gui.systray");
        const LogCapture log(QStringLiteral("quillmere.gui.systray"));
        systray()->computeWindowPosition(200, 100);
        systray()->computeNotificationPosition(200, 100, 20, NotificationPosition::Default);
        const QString lines = log.formatted().join(QLatin1Char('\n'));
        // The edge and the icon centre are checked with their values: Bottom follows from the
        // empty registry and the missing panel, (700, 590) from the cursor set in init.
        for (const char *label : { "screenRect:", "taskbarScreenEdge: TWC::Systray::TaskBarPosition::Bottom", "trayIconCenter: QPoint(700,590)",
                 "windowRect (reference)", "windowRect (adjusted)", "referencePoint" })
            QVERIFY2(lines.contains(QLatin1String(label)), label);
    }

    void positionNotificationWindow_data()
    {
        QTest::addColumn<QByteArray>("desktop");
        QTest::addColumn<QPoint>("expected");
        // Without an icon rectangle, GNOME's top bar holds the notifications; elsewhere the screen centre.
        QTest::newRow("GNOME") << QByteArray("GNOME") << QPoint(599, 0);
        // The variable can hold a colon-separated list, so GNOME must be found as one of its
        // entries. x is 799 - 200 = 599, the top right corner with no spacing.
        QTest::newRow("ubuntu:GNOME") << QByteArray("ubuntu:GNOME") << QPoint(599, 0);
        // The match is case-sensitive: "gnome" gets the screen centre like any other desktop.
        QTest::newRow("lower case") << QByteArray("gnome") << QPoint(299, 349);
        QTest::newRow("KDE") << QByteArray("KDE") << QPoint(299, 349);
        QTest::newRow("unset") << QByteArray() << QPoint(299, 349);
    }

    void positionNotificationWindow()
    {
        QFETCH(QByteArray, desktop);
        QFETCH(QPoint, expected);
        // For the "unset" row the variable stays as init left it, absent rather than set to an
        // empty string.
        if (!desktop.isEmpty())
            qputenv("XDG_CURRENT_DESKTOP", desktop);
        QQuickWindow window;
        window.setGeometry(10, 20, 200, 100);
        systray()->positionNotificationWindow(&window);
        QCOMPARE(window.position(), expected);
    }
};

QTEST_MAIN(TestTrayGeometry)
#include "tst_traygeometry.moc"
