// The emoji picker as the user-status page shows it: the real QML on the tray's engine, clicked.
#include "qmlwarnings.h"
#include "quickitems.h"
#include "screenshot.h"
#include "systray.h"
#include "tarnwickgui.h"
#include "configfile.h"
#include "tray/emoji.h"

#include <QGuiApplication>
#include <QPalette>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace TWC;

namespace {
// Hosts the picker and keeps the last choice in picked, whose change signal lets a test act at the
// very moment of the choice.
const char hostQml[] = R"(
import QtQuick
import QtQuick.Controls
import com.quillmere.desktopclient
import "qrc:/qml/src/gui/tray"

// As the user-status page shows it: in a window that takes the program's palette.
ApplicationWindow {
    id: host
    property string picked
    width: 340
    height: 300
    visible: true
    palette.window: Theme.systemPalette.window
    palette.windowText: Theme.systemPalette.windowText
    palette.base: Theme.systemPalette.base
    palette.text: Theme.systemPalette.text
    palette.button: Theme.systemPalette.button
    palette.buttonText: Theme.systemPalette.buttonText
    palette.highlight: Theme.systemPalette.highlight
    palette.placeholderText: Theme.systemPalette.placeholderText
    palette.mid: Theme.systemPalette.mid
    EmojiPicker {
        objectName: "picker"
        anchors.fill: parent
        anchors.margins: 8
        onChosen: function (emoji) { host.picked = emoji }
    }
}
)";
} // namespace

// The tests depend on their order, which for Qt Test is the order of declaration: the first needs
// an empty history and the second records one emoji. Nothing clears the store between them.
class TestEmojiPicker : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    tarnWickGui *_hub = nullptr;
    std::unique_ptr<QQuickWindow> _window;

    // Finds items by objectName in the window on show, so open() must have succeeded first. The
    // pointers end with that window.
    QQuickItem *item(const QString &name) const { return TestHelpers::findVisualItem(_window->contentItem(), name); }

    // Replaces the window with a new one built on the tray's engine, so each call starts with a
    // new picker. The old window goes first, which keeps a lookup from landing in it.
    void open()
    {
        _window.reset();
        QQmlComponent component(Systray::instance()->trayEngine());
        component.setData(hostQml, QUrl(QStringLiteral("qrc:/test/PickerHost.qml")));
        // The component's creator owns the object, hence the unique_ptr. If the QML fails or the
        // root is no window the pointer is null, and the next line reports the component's errors.
        _window.reset(qobject_cast<QQuickWindow *>(component.create()));
        QVERIFY2(_window, qPrintable(component.errorString()));
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }

    void click(const QString &name)
    {
        QQuickItem *target = item(name);
        QVERIFY2(target, qPrintable(name));
        // Aims at the middle of the item, converted to the window's coordinates, since an item's
        // own position is relative to its parent.
        QTest::mouseClick(_window.get(), Qt::LeftButton, {}, target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    }

    int gridCount() const { return item(QStringLiteral("emojiGrid"))->property("count").toInt(); }

    void shoot(const QString &name)
    {
        // Gives the event loop a moment to finish layout and painting before the window is
        // grabbed.
        QTest::qWait(50);
        QVERIFY(!TestHelpers::saveScreenshot(_window->grabWindow(), QStringLiteral("tray/emoji-") + name).isEmpty());
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_dir.isValid());
        ConfigFile::setConfDir(_dir.filePath(QStringLiteral("conf")));
        QCoreApplication::setOrganizationDomain(QStringLiteral("org.quillmere.Veldora"));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, _dir.filePath(QStringLiteral("user")));
        // The graphics API and the style have to be chosen before the first window and the first
        // controls are loaded; later calls would have no effect.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        Systray::setSystemTrayAvailableForTest(false);
        TestHelpers::failOnQmlWarnings();
        _hub = new tarnWickGui(nullptr);
        _hub->createTray();
        QVERIFY(Systray::instance()->trayEngine());
        // Leaves no recent emoji behind, which the placeholder test below counts on.
        QSettings().clear();
    }

    void cleanupTestCase()
    {
        // The window was made on the tray's engine, so it goes before the hub does.
        _window.reset();
        delete _hub;
    }

    void emptyHistoryShowsThePlaceholder()
    {
        open();
        QCOMPARE(gridCount(), 0);
        QVERIFY(item(QStringLiteral("emojiPlaceholder"))->isVisible());
        QCOMPARE(item(QStringLiteral("emojiPlaceholder"))->property("text").toString(), QStringLiteral("No recent emojis"));
        shoot(QStringLiteral("placeholder-light"));
        QGuiApplication::setPalette(TestHelpers::darkWidgetPalette());
        // Opens a new window under the dark palette, so the second picture shows a picker that
        // started out dark.
        open();
        shoot(QStringLiteral("placeholder-dark"));
        // The palette belongs to the whole application; putting it back keeps later tests from
        // starting dark.
        QGuiApplication::setPalette(QPalette());
    }

    void aTabFillsTheGridAndACellIsChosen()
    {
        open();
        click(QStringLiteral("emojiCategory_people"));
        QTRY_COMPARE(gridCount(), 207);
        QVERIFY(!item(QStringLiteral("emojiPlaceholder"))->isVisible());

        // The picker tells the form first, then records the use.
        QObject::connect(_window.get(), SIGNAL(pickedChanged()), this, SLOT(onPicked()));
        // -1 can't be a size, so a slot that never ran is told apart from one that found 0 stored
        // entries.
        _recordedWhenPicked = -1;
        click(QStringLiteral("emojiCell2"));
        const Emoji third = EmojiLists::people.at(2).value<Emoji>();
        QCOMPARE(_window->property("picked").toString(), third.unicode);
        // 0 means that the store was still empty when the form heard of the choice; the next line
        // finds the entry there once the click has been dealt with.
        QCOMPARE(_recordedWhenPicked, 0);
        QCOMPARE(QSettings().value(QStringLiteral("Editor/emojis")).toList().size(), 1);

        click(QStringLiteral("emojiCategory_history"));
        QTRY_COMPARE(gridCount(), 1);
        QCOMPARE(item(QStringLiteral("emojiCell0"))->property("text").toString(), third.unicode);
    }

    void screenshotsOfEveryTab()
    {
        // Nine categories in two palettes make 18 pictures, named after the label and the palette,
        // as in people-dark.
        for (const bool dark : { false, true }) {
            QGuiApplication::setPalette(dark ? TestHelpers::darkWidgetPalette() : QPalette());
            open();
            for (const auto &category : emojiCategories) {
                click(QStringLiteral("emojiCategory_") + category.label);
                shoot(category.label + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
            }
        }
        QGuiApplication::setPalette(QPalette());
    }

public slots:
    // Stands outside the private slots because Qt Test would run it there as a test of its own. It
    // reads the store while the choice is being announced, which fixes the order of the two steps.
    void onPicked() { _recordedWhenPicked = QSettings().value(QStringLiteral("Editor/emojis")).toList().size(); }

private:
    int _recordedWhenPicked = -1;
};

// Unlike the test of the models this one shows windows and clicks in them, so it needs a full GUI
// application.
QTEST_MAIN(TestEmojiPicker)
#include "tst_emojipicker.moc"
