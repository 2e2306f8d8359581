// The sharing view of a synced file with 200 shares on the test server, against a bare ListView window of
// the same 200 rows with the same delegate kind (avatar, two labels, the same three buttons) from a
// plain model, in the same process and run: from making the window to the first frame that shows the
// rows (the view's own share fetch from loopback included), best of rounds, each window made anew.
// Offscreen, software scene graph, as the tests run.
#include "benchquickapp.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "folderfixture.h"
#include "tarnwickgui.h"
#include "testfiles.h"
#include "tray/imageprovider.h"
#include "tray/svgimageprovider.h"
#include "tray/trayimageprovider.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>

#include <cstdio>
#include <functional>

using namespace TWC;

namespace {

// The bare window has its own literal 200 in its QML, so the two numbers have to be changed
// together.
constexpr int shares = 200;
constexpr int rounds = 15;

// The property "ready" is what toReadyFrame polls by name. It turns true only when the first share
// fetch is complete and the view has stopped loading. The two bench names are context properties,
// which main sets before a window is created.
const QByteArray shareViewWindow = R"QML(
import QtQuick
import QtQuick.Window
import "qrc:/qml/src/gui/filedetails"
Window {
    width: 420; height: 640
    readonly property bool ready: view.shareModel.hasInitialShareFetchCompleted && !view.loading
    ShareView {
        id: view
        objectName: "view"
        anchors.fill: parent
        localPath: benchLocalPath
        accountState: benchAccountState
    }
}
)QML";

// Nothing is fetched here, so "ready" is true from the start: the rows are appended while the
// component is being created, before the window is shown. The hidden label and buttons take no
// space but are still created for each delegate, which keeps their cost in the baseline.
const QByteArray bareWindow = R"QML(
import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
Window {
    width: 420; height: 640
    readonly property bool ready: true
    ListView {
        anchors.fill: parent
        clip: true
        model: ListModel { id: rows }
        Component.onCompleted: { for (let i = 0; i < 200; ++i) rows.append({ display: "User " + i + " (user)", detail: "user" + i }) }
        delegate: GridLayout {
            required property string display
            required property string detail
            width: ListView.view.width
            columns: 3
            Image { Layout.preferredWidth: 32; Layout.preferredHeight: 32; source: "image://svgimage-custom-color/user.svg/white" }
            ColumnLayout {
                Label { text: display; elide: Text.ElideRight; Layout.fillWidth: true }
                Label { text: detail; visible: false }
            }
            RowLayout {
                Button { Layout.preferredWidth: 42; Layout.preferredHeight: 32; visible: false; flat: true; icon.source: "image://svgimage-custom-color/add.svg/black" }
                Button { Layout.preferredWidth: 42; Layout.preferredHeight: 32; visible: false; flat: true; icon.source: "image://svgimage-custom-color/copy.svg/black" }
                Button { Layout.preferredWidth: 42; Layout.preferredHeight: 32; flat: true; icon.source: "image://svgimage-custom-color/more.svg/black" }
            }
        }
    }
}
)QML";

// Milliseconds from making the window to its first frame after it reports itself ready.
double toReadyFrame(QQmlComponent &component, std::unique_ptr<QObject> &holder)
{
    QElapsedTimer timer;
    timer.start();
    holder.reset(component.create());
    auto *window = qobject_cast<QQuickWindow *>(holder.get());
    // The huge value loses against a real time in the caller's minimum, so a failed creation
    // cannot pass for a fast round.
    if (!window)
        return 1e9;
    bool swappedWhenReady = false;
    // Connected before the window is shown, so that the first frame is not missed. A frame swapped
    // before the window is ready does not count and asks for the next one.
    QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
        if (window->property("ready").toBool())
            swappedWhenReady = true;
        else
            window->requestUpdate();
    });
    window->show();
    // After 10 seconds the wait ends without an error, and the time spent so far is returned like
    // any other result.
    while (!swappedWhenReady && timer.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Becoming ready need not change anything on screen, and then no new frame would be drawn.
        // Asking for one here keeps the loop from waiting for a swap that never comes.
        if (window->property("ready").toBool())
            window->requestUpdate();
    }
    return timer.nsecsElapsed() / 1e6;
}

void addImageProviders(QQmlEngine &engine)
{
    engine.addImportPath(QStringLiteral("qrc:/qml/theme"));
    engine.addImageProvider(QStringLiteral("avatars"), new ImageProvider);
    engine.addImageProvider(QStringLiteral("svgimage-custom-color"), new Ui::SvgImageProvider);
    engine.addImageProvider(QStringLiteral("tray-image-provider"), new TrayImageProvider);
}

} // namespace

int main(int argc, char **argv)
{
    QuickBenchApp bench(argc, argv);

    FolderFixture f;
    if (!f.start())
        return 1;
    AccountState *state = AccountManager::instance()->addAccount(f.server.account);
    state->setState(AccountState::Connected);
    state->account()->setCapabilities(capabilitiesWith({ { "files_sharing",
        QJsonObject { { "api_enabled", true }, { "default_permissions", 31 }, { "resharing", true },
            { "public", QJsonObject { { "enabled", true } } } } } }));
    Folder *folder = f.folderMan->addFolder(state, f.definition());
    f.folderMan->setSyncEnabled(false);
    // Deleted by hand at the end of main, while the application object and the fixture still
    // exist.
    auto *hub = new tarnWickGui(nullptr);

    const QString name = QStringLiteral("report.txt");
    if (!TestFiles::writeFile(f.local(name), "some content")
        || !TestFiles::writeFile(f.server.server.localPath(QStringLiteral("alice/") + name), "some content")
        || !FolderFixture::setRecord(*folder, name, "00000123inst"))
        return 1;
    QJsonArray list;
    for (int i = 0; i < shares; ++i) {
        list.append(QJsonObject { { "id", 1000 + i }, { "share_type", 0 }, { "uid_owner", "alice" }, { "uid_file_owner", "alice" },
            { "displayname_owner", "Alice" }, { "path", "/report.txt" }, { "item_type", "file" }, { "permissions", 19 },
            { "share_with", QStringLiteral("user%1").arg(i) }, { "share_with_displayname", QStringLiteral("User %1").arg(i) } });
    }
    // The server holds the shares before the first window is made, so the view's own fetch finds
    // all 200 of them.
    f.server.server.addShares(list);

    QQmlEngine engine;
    addImageProviders(engine);
    engine.rootContext()->setContextProperty(QStringLiteral("benchLocalPath"), f.local(name));
    engine.rootContext()->setContextProperty(QStringLiteral("benchAccountState"), state);
    QQmlComponent viewComponent(&engine);
    viewComponent.setData(shareViewWindow, QUrl(QStringLiteral("qrc:/bench/shareview.qml")));
    // With a separate engine, QML types loaded for the share view are not already loaded for the
    // bare window.
    QQmlEngine bareEngine;
    addImageProviders(bareEngine);
    QQmlComponent bareComponent(&bareEngine);
    bareComponent.setData(bareWindow, QUrl(QStringLiteral("qrc:/bench/bare.qml")));
    if (viewComponent.isError() || bareComponent.isError()) {
        std::printf("a window did not load: %s %s\n", qPrintable(viewComponent.errorString()), qPrintable(bareComponent.errorString()));
        return 1;
    }

    // The minimum over the rounds drops those slowed by first-time loading or by other work on the
    // machine.
    double ours = 1e9;
    double baseline = 1e9;
    int rows = 0;
    for (int round = 0; round < rounds; ++round) {
        std::unique_ptr<QObject> view;
        ours = std::min(ours, toReadyFrame(viewComponent, view));
        // Read after the timing, to show that the frame belonged to a filled list. The value of
        // the last round is the one printed, and it stays 0 if no item of that name is found.
        if (auto *list = view->findChild<QQuickItem *>(QStringLiteral("shareList")))
            rows = list->property("count").toInt();
        // The share view is destroyed and the pending events handled before the bare window is
        // timed, so its teardown is not counted in the baseline.
        view.reset();
        QCoreApplication::processEvents();
        std::unique_ptr<QObject> bare;
        baseline = std::min(baseline, toReadyFrame(bareComponent, bare));
    }
    // The limits are only wording in this string. Nothing is compared with them, and the exit code
    // does not depend on the ratio.
    std::printf("%-52s %10.2f ms %10.2f ms %8.2f (limit 3.0; ours at most 100 ms)\n", "share view: window to first frame with 200 shares",
        ours, baseline, ours / baseline);
    std::printf("%-52s %10d\n", "rows listed (200 shares, the link placeholder, the internal link)", rows);
    delete hub;
    return 0;
}
