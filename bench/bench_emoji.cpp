// The emoji picker against bare Qt doing the same, in the same run:
//  - the picker opened to its first frame, then switched to "symbols" (275 cells) to the next frame,
//    against a bare window with a row of nine plain tab buttons over a GridView with the same cell kind
//    (label, font, cell size), opened empty and then given a JS array of the same 275 strings (limit 1.5
//    each; and at most 100 ms to open, 16 ms for the switch). Best of rounds that alternate.
//  - emojiUsed on a 1 000-entry history against one QSettings::setValue of the same list (limit 1.3).
//    Median of rounds.
// Offscreen, software scene graph, as the tests run.
#include "configfile.h"
#include "systray.h"
#include "tarnwickgui.h"
#include "tray/emoji.h"
#include "tray/emojimodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace TWC;

namespace {

// Both loops in main() use this count. The second one also takes entry number round of
// EmojiLists::people, so that list needs at least this many entries.
constexpr int rounds = 9;

// EmojiPicker is found through the directory import, so the qrc path has to match the resources
// linked into the program.
const QByteArray pickerQml = R"QML(
import QtQuick
import QtQuick.Controls
import "qrc:/qml/src/gui/tray"
ApplicationWindow {
    width: 360; height: 300
    EmojiPicker { anchors.fill: parent }
}
)QML";

// Tab 7 of 0 to 8 carries the object name that measure() looks up, so one lookup serves both
// windows. The grid starts with an empty model and gets its cells only when that tab is clicked.
const QByteArray bareQml = R"QML(
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
ApplicationWindow {
    width: 360; height: 300
    property var symbols: []
    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Row {
            Repeater {
                model: 9
                delegate: ItemDelegate { width: 38; height: 36; padding: 0; text: "x"
                    objectName: index === 7 ? "emojiCategory_symbols" : ""
                    onClicked: grid.model = symbols
                    contentItem: Label { text: "\u2B50"; textFormat: Text.PlainText; font.pixelSize: 18
                        horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter } }
            }
        }
        GridView {
            id: grid
            Layout.fillWidth: true; Layout.fillHeight: true; clip: true
            cellWidth: 36; cellHeight: 36
            model: []
            delegate: ItemDelegate { width: 36; height: 36; padding: 0; text: modelData
                contentItem: Label { text: parent.text; textFormat: Text.PlainText; font.pixelSize: 24
                    horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter } }
        }
    }
}
)QML";

// Searches depth first, parent before children, along the visual tree, where a Repeater puts its
// delegates. The first match wins; null means that no item has the name.
QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

// Only a frame swapped after this call counts, since the connection is made here. Gives up after
// 10 s and returns false, so a window that never draws cannot hang the run.
bool waitForFrame(QQuickWindow *window)
{
    bool swapped = false;
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, [&swapped] { swapped = true; });
    QElapsedTimer timer;
    timer.start();
    while (!swapped && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The lambda writes to a local variable by reference, so the connection must not outlive this
    // call.
    QObject::disconnect(connection);
    return swapped;
}

// Milliseconds. A value still at -1 marks a stage that was not reached, which main() takes as a
// failure.
struct Times
{
    double open = -1;
    double symbols = -1;
};

// The opening time covers compiling the QML, creating the objects, showing the window and its
// first frame. The window belongs to this call and is gone before the next measurement.
Times measure(QQmlEngine &engine, const QByteArray &qml, const QVariantList &symbols)
{
    Times times;
    QElapsedTimer timer;
    timer.start();
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/bench/picker.qml")));
    std::unique_ptr<QObject> object(component.create());
    auto *window = qobject_cast<QQuickWindow *>(object.get());
    if (!window) {
        std::printf("a picker did not load: %s\n", qPrintable(component.errorString()));
        return times;
    }
    // The bare window's tab handler reads this property. The picker's window declares none, so
    // there it is merely a dynamic property holding an empty list.
    window->setProperty("symbols", symbols);
    window->show();
    if (!waitForFrame(window))
        return times;
    times.open = timer.nsecsElapsed() / 1e6;
    // Events left over from opening are handled here, and the tab is looked up, before the timer
    // restarts, so neither counts towards the switch.
    QCoreApplication::processEvents();
    QQuickItem *tab = findItem(window->contentItem(), QStringLiteral("emojiCategory_symbols"));
    if (!tab)
        return times;
    timer.restart();
    // Emits the signal directly, so the handlers run without a mouse event or hit testing in the
    // figure.
    QMetaObject::invokeMethod(tab, "clicked");
    if (!waitForFrame(window))
        return times;
    times.symbols = timer.nsecsElapsed() / 1e6;
    return times;
}

// Sorts its own copy. With nine values the index is 9 / 2 = 4, the fifth smallest; the list must
// not be empty.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    // The platform plugin is chosen while QApplication is constructed, so these variables have to
    // be set before it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false;*.warning=false");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QTemporaryDir dir;
    ConfigFile::setConfDir(dir.filePath(QStringLiteral("conf")));
    QCoreApplication::setOrganizationDomain(QStringLiteral("org.quillmere.Veldora"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.filePath(QStringLiteral("user")));
    Systray::setSystemTrayAvailableForTest(false);

    tarnWickGui hub(nullptr);
    hub.createTray();
    QQmlEngine *engine = Systray::instance()->trayEngine();
    QVariantList symbolTexts;
    for (const QVariant &v : EmojiLists::symbols)
        symbolTexts << v.value<Emoji>().unicode;

    // High starting values let the first round replace them; the -1 of a fresh Times would win
    // every std::min.
    Times ours { 1e9, 1e9 };
    Times bare { 1e9, 1e9 };
    for (int round = 0; round < rounds; ++round) {
        const Times o = measure(*engine, pickerQml, {});
        const Times b = measure(*engine, bareQml, symbolTexts);
        if (o.open < 0 || o.symbols < 0 || b.open < 0 || b.symbols < 0)
            return 1;
        // Each stage keeps its own minimum: rounds of 12/5 ms and 10/7 ms give 10/5 ms.
        ours = { std::min(ours.open, o.open), std::min(ours.symbols, o.symbols) };
        bare = { std::min(bare.open, b.open), std::min(bare.symbols, b.symbols) };
    }
    std::printf("%-48s %10.2f ms %10.2f ms %8.2f\n", "picker opened, first frame (limit 1.5; 100 ms)", ours.open, bare.open,
        ours.open / bare.open);
    std::printf("%-48s %10.2f ms %10.2f ms %8.2f\n", "switch to symbols, next frame (limit 1.5; 16 ms)", ours.symbols, bare.symbols,
        ours.symbols / bare.symbols);

    // The recently used list: 1 000 entries, one more used.
    QVariantList history;
    // The index wraps around, so flags repeat if there are fewer than 1 000 of them.
    for (int i = 0; i < 1000; ++i)
        history << EmojiLists::flags.at(i % EmojiLists::flags.size());
    QList<double> used, plain;
    for (int round = 0; round < rounds; ++round) {
        QSettings().setValue(QStringLiteral("Editor/emojis"), history);
        QSettings().sync();
        QElapsedTimer timer;
        {
            QSettings settings;
            QVariantList same = history;
            // The copy and the prepend come before the timer starts, so the baseline is setValue
            // alone, with 1 001 entries.
            same.prepend(EmojiLists::people.at(round));
            timer.start();
            settings.setValue(QStringLiteral("Editor/emojis"), same);
            plain.append(timer.nsecsElapsed() / 1e6);
        }
        // The baseline left 1 001 entries under this key; emojiUsed has to start from the same 1
        // 000.
        QSettings().setValue(QStringLiteral("Editor/emojis"), history);
        EmojiModel model;
        timer.restart();
        model.emojiUsed(EmojiLists::people.at(round));
        used.append(timer.nsecsElapsed() / 1e6);
    }
    std::printf("%-48s %10.2f ms %10.2f ms %8.2f\n", "emojiUsed on 1 000 entries (limit 1.3)", median(used), median(plain),
        median(used) / median(plain));
    // The limits appear only in the printed labels; exceeding one does not change the exit code.
    return 0;
}
