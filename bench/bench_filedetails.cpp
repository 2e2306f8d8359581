// The file details window for a synced file with 5 tags and 200 activities, the server's answers
// ready, against a bare ApplicationWindow with the same header, 5 tag labels, a tab bar and a list of
// 200 rows of the same kind from a plain model, in the same process and run:
//  - from the tray's open call to the first frame (component made each round, best of rounds);
//  - opening the same path again (the window brought to the front) against a bare raise().
// Offscreen, software scene graph, as the tests run.
#include "benchquickapp.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "folderfixture.h"
#include "systray.h"
#include "tarnwickgui.h"
#include "testfiles.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>

#include <cstdio>

using namespace TWC;

namespace {

// The bare window's QML fills its list with a literal 200. A change here has to be made there too,
// or the two windows no longer hold the same number of rows.
constexpr int activities = 200;
constexpr int rounds = 15;
// A reopen figure is the time of this many calls in a row divided by their number, which spreads
// the timer's own cost over 200 calls.
constexpr int raises = 200;

// Three tag labels and a "+2" stand for the five tags the synced file gets in main. An
// ApplicationWindow is not visible by default, so creating this one shows nothing until show() is
// called on it.
const QByteArray bareWindow = R"QML(
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
ApplicationWindow {
    width: 400; height: 500
    header: ColumnLayout {
        GridLayout {
            columns: 2
            Image { Layout.rowSpan: 4; Layout.preferredWidth: 34; source: "image://tray-image-provider/x" }
            Label { text: "report.txt"; font.bold: true }
            Label { text: "12 bytes · 1 minute(s) ago" }
            Label { text: "Locked by Bob - Expires in 29 minute(s)" }
            Row {
                spacing: 5
                Repeater { model: 3; Label { text: "tag " + index; padding: 5; background: Rectangle { border.width: 1; radius: 100 } } }
                Label { text: "+2"; padding: 5; background: Rectangle { border.width: 1; radius: 100 } }
            }
        }
        TabBar { TabButton { text: "Activity" } TabButton { text: "Sharing" } }
    }
    ListView {
        anchors.fill: parent
        clip: true
        model: ListModel { id: rows }
        Component.onCompleted: { for (let i = 0; i < 200; ++i) rows.append({ subject: "You changed the file (" + i + ")", when: i + "m" }) }
        delegate: ItemDelegate {
            required property string subject
            required property string when
            width: ListView.view.width
            contentItem: RowLayout {
                Image { Layout.preferredWidth: 32; Layout.preferredHeight: 32 }
                Label { text: subject; Layout.fillWidth: true }
                Label { text: when }
            }
        }
    }
}
)QML";

// Milliseconds from `open` to the first frame of the window it shows.
double toFirstFrame(const std::function<QQuickWindow *()> &open)
{
    // Started before `open` runs, so the creation of the window is part of the figure.
    QElapsedTimer timer;
    timer.start();
    QQuickWindow *window = open();
    // No window gives a time so large that std::min drops the round in favour of any round that
    // did show one.
    if (!window)
        return 1e9;
    bool swapped = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, [&swapped] { swapped = true; });
    // Each pass handles the waiting events and comes back, so the flag is looked at again soon
    // after the frame. A window that never draws ends the wait after 10 seconds and yields about
    // 10 000 ms instead of hanging the run.
    while (!swapped && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QuickBenchApp bench(argc, argv);
    Systray::setSystemTrayAvailableForTest(false);

    FolderFixture f;
    if (!f.start())
        return 1;
    AccountState *state = AccountManager::instance()->addAccount(f.server.account);
    state->setState(AccountState::Connected);
    state->account()->setCapabilities({ { QStringLiteral("activity"), QVariantMap { { QStringLiteral("apiv2"), QStringList { QStringLiteral("filters") } } } } });
    Folder *folder = f.folderMan->addFolder(state, f.definition());
    f.folderMan->setSyncEnabled(false);
    // Made without a parent, so nothing else deletes it; main does so at its end.
    auto *hub = new tarnWickGui(nullptr);
    hub->createTray();

    const QString name = QStringLiteral("report.txt");
    // The same 12 bytes go to the local folder and to alice's files on the server, so both sides
    // hold the same file. The bare header's "12 bytes" is the length of this text.
    if (!TestFiles::writeFile(f.local(name), "some content")
        || !TestFiles::writeFile(f.server.server.localPath(QStringLiteral("alice/") + name), "some content"))
        return 1;
    const SyncJournalFileLockInfo lock = FolderFixture::lockBy(QStringLiteral("Bob"), 1800);
    // The record holds Bob's lock, which the "Locked by Bob" label in the bare header mirrors. Its
    // file id carries the number 123 that the activities below name as their object_id.
    if (!FolderFixture::setRecord(*folder, name, "00000123inst", lock))
        return 1;
    // Four tags in the first list and one in the second make the five of the figure's label.
    f.server.server.setTags(QStringLiteral("alice/") + name,
        { QStringLiteral("draft"), QStringLiteral("finance"), QStringLiteral("q4"), QStringLiteral("review") }, { QStringLiteral("archived") });
    QJsonArray list;
    // The times run from oldest to newest, one minute apart: entry 0 lies 60 * 200 seconds back,
    // which is 200 minutes, and entry 199 one minute.
    for (int i = 0; i < activities; ++i) {
        list.append(QJsonObject { { QStringLiteral("type"), QStringLiteral("file_changed") },
            { QStringLiteral("subject"), QStringLiteral("You changed the file (%1)").arg(i) },
            { QStringLiteral("object_type"), QStringLiteral("files") }, { QStringLiteral("object_id"), 123 },
            { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().addSecs(-60 * (activities - i)).toString(Qt::ISODate) } });
    }
    f.server.server.addActivities(ServerFixture<>::user, list);

    Systray *tray = Systray::instance();
    const QString path = f.local(name);
    QQmlEngine bareEngine;
    QQmlComponent bareComponent(&bareEngine);
    // Compiled once, ahead of the rounds, so a baseline round pays for creating the objects,
    // showing the window and drawing it, but not for parsing the QML.
    bareComponent.setData(bareWindow, QUrl());
    if (bareComponent.isError()) {
        std::printf("the bare window did not load: %s\n", qPrintable(bareComponent.errorString()));
        return 1;
    }

    double ours = 1e9;
    double baseline = 1e9;
    for (int round = 0; round < rounds; ++round) {
        // The window list is read right after the open call. An empty list gives a null pointer
        // through value(0), and toFirstFrame then returns its 1e9.
        ours = std::min(ours, toFirstFrame([&] {
            tray->createFileDetailsDialog(path);
            return tray->fileDetailsWindows().value(0);
        }));
        // Until the answers are in, then the window goes for the next round.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The next round takes value(0) as its new window, so the old one is closed first. The
        // last round skips this, because the reopen part below needs a window that is still open.
        if (round < rounds - 1) {
            tray->fileDetailsWindows().value(0)->close();
            QCoreApplication::processEvents();
        }
        // Declared outside the lambda so that the window lives until its first frame is measured,
        // and inside the loop so that it is gone before the next round starts.
        std::unique_ptr<QObject> bare;
        baseline = std::min(baseline, toFirstFrame([&] {
            bare.reset(bareComponent.create());
            auto *window = qobject_cast<QQuickWindow *>(bare.get());
            if (window)
                window->show();
            return window;
        }));
    }
    std::printf("%-48s %10.2f ms %10.2f ms %8.2f\n", "open to first frame (5 tags, 200 activities)", ours, baseline, ours / baseline);

    // The window stays open: a second open only brings it to the front.
    QQuickWindow *window = tray->fileDetailsWindows().value(0);
    // Counted before the reopens; the difference printed at the end shows how many requests they
    // caused.
    const auto requests = f.server.server.requests().size();
    QElapsedTimer timer;
    double again = 1e9;
    double raised = 1e9;
    for (int round = 0; round < rounds; ++round) {
        timer.start();
        for (int i = 0; i < raises; ++i)
            tray->createFileDetailsDialog(path);
        again = std::min(again, timer.nsecsElapsed() / 1e6 / raises);
        timer.start();
        // The baseline does only the window calls that bring an open window to the front, on the
        // very window the tray reopens.
        for (int i = 0; i < raises; ++i) {
            window->show();
            window->raise();
            window->requestActivate();
        }
        raised = std::min(raised, timer.nsecsElapsed() / 1e6 / raises);
    }
    // Lets work queued by the reopens run before the requests are counted again.
    QCoreApplication::processEvents();
    std::printf("%-48s %10.4f ms %10.4f ms %8.2f\n", "reopen of the same path (brought to the front)", again, raised, again / raised);
    std::printf("%-48s %10lld\n", "requests sent by the reopens", qlonglong(f.server.server.requests().size() - requests));
    delete hub;
    return 0;
}
