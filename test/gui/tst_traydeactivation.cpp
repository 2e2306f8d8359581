// Runs on a real X server (Xvfb): offscreen windows gain and lose activation unreliably.
#include "configfile.h"
#include "folders/folderman.h"
#include "systray.h"
#include "tarnwickgui.h"

#include <QGuiApplication>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

// Each row of loseActivation makes the tray window active, hands activation to a plain QWindow and
// checks what became of the first. The Systray singleton outlives a row, so cleanup removes the
// window between them.
class TestTrayDeactivation : public QObject {
    Q_OBJECT

    QTemporaryDir _confDir;
    tarnWickGui *_hub = nullptr;
    std::unique_ptr<FolderMan> _folderMan;

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server: run under xvfb-run with QT_QPA_PLATFORM=xcb");
        // Test mode and the temporary directory are set before FolderMan and the hub exist, so
        // neither starts on the user's own configuration.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_confDir.isValid());
        ConfigFile::setConfDir(_confDir.path());
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        _folderMan = std::make_unique<FolderMan>();
        _hub = new tarnWickGui(nullptr);
    }

    void cleanup()
    {
        if (QQuickWindow *window = Systray::instance()->trayWindow()) {
            Systray::instance()->hideWindow();
            delete window;
        }
    }

    void cleanupTestCase()
    {
        // Reverse order of creation: the hub goes while FolderMan still exists. If initTestCase
        // skipped before creating them, both statements do nothing.
        delete _hub;
        _folderMan.reset();
    }

    void loseActivation_data()
    {
        QTest::addColumn<bool>("trayAvailable");
        QTest::addColumn<bool>("staysOpen");
        QTest::newRow("frameless tray window hides") << true << false;
        QTest::newRow("normal window stays open") << false << true;
    }

    // The frameless window beside the tray goes once another window takes the focus; a normal window stays.
    void loseActivation()
    {
        QFETCH(bool, trayAvailable);
        QFETCH(bool, staysOpen);
        Systray::setSystemTrayAvailableForTest(trayAvailable);
        _hub->createTray();
        QQuickWindow *window = Systray::instance()->trayWindow();
        QVERIFY(window);
        Systray::instance()->showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->requestActivate();
        // Without real activation here there would be none to lose later, and the stays-open row
        // would pass without testing anything.
        QVERIFY(QTest::qWaitForWindowActive(window));
        QVERIFY(Systray::instance()->isOpen());

        QWindow other;
        other.setGeometry(0, 0, 100, 100);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        other.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&other));

        if (staysOpen) {
            // Nothing signals that a hide did not happen, so this row waits a fixed time for a
            // late one. The other branch can poll and stop at the first success.
            QTest::qWait(300);
            QVERIFY(window->isVisible());
            QVERIFY(Systray::instance()->isOpen());
        } else {
            QTRY_VERIFY(!window->isVisible());
            QVERIFY(!Systray::instance()->isOpen());
        }
    }
};

QTEST_MAIN(TestTrayDeactivation)
#include "tst_traydeactivation.moc"
