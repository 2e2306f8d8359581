// The tray window's QML, with one account of the test server and 50 activity rows, against a bare
// ApplicationWindow with the same number of items, in the same process and run:
//  - from showWindow to the first frame on screen (best of rounds that alternate with the baseline);
//  - resident memory of a program with the tray window shown, against a bare QML program showing a
//    window of the same items (each a child run of this program).
// Offscreen, software scene graph, as the tests run.
#include "benchquickapp.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "serverfixture.h"
#include "systray.h"
#include "tarnwickgui.h"
#include "tray/activitydata.h"
#include "tray/activitylistmodel.h"
#include "tray/usermodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

using namespace TWC;

namespace {

// The bare window's list has its own 50 in the QML text, and the printed label names 50 as well;
// all three must stay equal for a fair comparison.
constexpr int rows = 50;
constexpr int rounds = 15;

// The same number of items as the tray window: a header row of buttons, a search field, a status row
// and a list of 50 labelled rows.
const QByteArray bareWindow = R"QML(
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
ApplicationWindow {
    width: 452; height: 576
    ColumnLayout {
        anchors.fill: parent
        RowLayout {
            Button { text: "Alice"; Layout.preferredWidth: 220 }
            Item { Layout.fillWidth: true }
            Button { text: "F" }
            Button { text: "A" }
        }
        TextField { Layout.fillWidth: true; placeholderText: "Search" }
        RowLayout { Image {} Label { text: "All synced!"; font.bold: true } }
        ListView {
            Layout.fillWidth: true; Layout.fillHeight: true; clip: true
            model: 50
            delegate: ItemDelegate { width: ListView.view.width; contentItem: Label { text: "You changed file " + index } }
        }
    }
}
)QML";

// Credentials that answer a fetch from within the call itself, so connecting the account waits for
// no keychain.
class KnownCredentials : public FixedLoginCredentials {
public:
    using FixedLoginCredentials::FixedLoginCredentials;
    void fetchFromKeychain(const QString & = QString()) override
    {
        // Set before the signal, because directly connected receivers run inside the emit and may
        // already look at the flag.
        _wasFetched = true;
        Q_EMIT fetched();
    }
};

// Reads the process's own resident size from Linux's /proc, in KiB, or -1 if the file cannot be
// opened or has no such line.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The first 6 characters are the label itself. From "VmRSS:   184320 kB" the rest is
        // trimmed to "184320 kB", and the part before the space gives 184320.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Milliseconds from show to the window's first frame.
double timeToFirstFrame(QQuickWindow *window, const std::function<void()> &show, const std::function<void()> &hide)
{
    bool swapped = false;
    // The lambda refers to the local flag, while the window lives on after this call and draws
    // again in later rounds, so the connection must be cut before returning.
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, [&swapped] { swapped = true; });
    QElapsedTimer timer;
    timer.start();
    show();
    // Each call handles what is pending, for about 5 ms at most, and the flag is then checked
    // again. Without a frame the loop gives up after 10 seconds and the result is a time of at
    // least 10000 ms, not an error value.
    while (!swapped && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Read before the window is hidden, so that hiding it is not counted.
    const double ms = timer.nsecsElapsed() / 1e6;
    QObject::disconnect(connection);
    hide();
    // Lets the events from hiding be handled now, so they do not fall into the next measurement.
    QCoreApplication::processEvents();
    return ms;
}

// Server, account, hub and tray window as one unit, used by the timing run in main and by the
// child that measures the tray's memory.
struct Tray {
    ServerFixture<KnownCredentials> f;
    tarnWickGui *hub = nullptr;
    AccountStatePtr state;

    // Returns false if the server does not start, if the account is not connected within 20
    // seconds, or if no tray window exists at the end. The order matters: the activity rows need
    // the current user's model, and they are in it before createTray is called.
    bool start()
    {
        if (!f.start())
            return false;
        hub = new tarnWickGui(nullptr);
        state = AccountStatePtr(AccountManager::instance()->addAccount(f.account));
        if (!waitUntil([&] { return state->isConnected(); }, 20000))
            return false;
        ActivityList entries;
        for (int i = 0; i < rows; ++i) {
            Activity activity;
            activity._type = Activity::SyncFileItemType;
            activity._id = i + 1;
            // Ids start at 1 but the texts at 0, so the first row reads "You changed file 0", just
            // as in the bare window, and both lists show the same labels.
            activity._subject = QStringLiteral("You changed file %1").arg(i);
            activity._accountName = f.account->displayName();
            entries.append(activity);
        }
        UserModel::instance()->currentActivityModel()->addEntriesToActivityList(entries);
        hub->createTray();
        return Systray::instance()->trayWindow() != nullptr;
    }
};

// The child's side of the memory measurement. Its result goes to standard output as a single
// number, which childResident parses, so nothing else may be printed there. A mode other than
// "tray" loads the bare window, and a failed start gives exit code 2.
int memoryRun(const QString &mode)
{
    if (mode == QLatin1String("tray")) {
        Tray tray;
        if (!tray.start())
            return 2;
        Systray::instance()->showWindow();
        QQuickWindow *window = Systray::instance()->trayWindow();
        timeToFirstFrame(window, [] {}, [] {});
    } else {
        QQmlApplicationEngine engine;
        engine.loadData(bareWindow);
        // If the QML does not load, the list of root objects is empty and value(0) gives null,
        // which ends in the exit code below.
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
        if (!window)
            return 2;
        // The returned time is not used; the call is here to show the window and wait until it has
        // drawn.
        timeToFirstFrame(window, [window] { window->show(); }, [] {});
    }
    std::printf("%lld\n", residentKiB());
    return 0;
}

// Runs this same program again for one window, so that what the parent has already loaded does not
// count. Returns KiB, or -1 if the child does not finish within 60 seconds or ends with a code
// other than 0.
qint64 childResident(const QString &mode)
{
    QProcess child;
    // The child's error messages go straight to the parent's error output, which keeps them out of
    // the number read below.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--memory"), mode });
    if (!child.waitForFinished(60000) || child.exitCode() != 0)
        return -1;
    return child.readAllStandardOutput().trimmed().toLongLong();
}

} // namespace

int main(int argc, char **argv)
{
    QuickBenchApp bench(argc, argv);
    Systray::setSystemTrayAvailableForTest(false);

    const QStringList args = bench.app.arguments();
    // A child has exactly three arguments: program, --memory and the mode. The branch comes before
    // the tray is set up, so the bare child never creates one.
    if (args.size() == 3 && args.at(1) == QLatin1String("--memory"))
        return memoryRun(args.at(2));

    Tray tray;
    if (!tray.start()) {
        std::printf("the tray window did not load\n");
        return 1;
    }
    QQuickWindow *trayWindow = Systray::instance()->trayWindow();
    // Both windows are loaded once, before the rounds, and then only shown and hidden, so loading
    // the QML is not part of the times.
    QQmlApplicationEngine bareEngine;
    bareEngine.loadData(bareWindow);
    auto *bare = qobject_cast<QQuickWindow *>(bareEngine.rootObjects().value(0));
    if (!bare) {
        std::printf("the bare window did not load\n");
        return 1;
    }

    double ours = 1e9;
    double baseline = 1e9;
    for (int round = 0; round < rounds; ++round) {
        ours = std::min(ours, timeToFirstFrame(
                                  trayWindow, [] { Systray::instance()->showWindow(); }, [] { Systray::instance()->hideWindow(); }));
        baseline = std::min(baseline, timeToFirstFrame(bare, [bare] { bare->show(); }, [bare] { bare->hide(); }));
    }
    std::printf("%-44s %10.2f ms %10.2f ms %8.2f\n", "showWindow to first frame (1 account, 50 rows)", ours, baseline, ours / baseline);

    const qint64 trayKiB = childResident(QStringLiteral("tray"));
    const qint64 bareKiB = childResident(QStringLiteral("bare"));
    // Zero counts as failure too: toLongLong gives 0 for output that is no number. A child that
    // could not read its own size prints -1 and still exits with 0, so it is caught here as well.
    if (trayKiB <= 0 || bareKiB <= 0) {
        std::printf("a memory run failed\n");
        return 1;
    }
    // The sizes are divided by 1024 for printing, so 184320 KiB shows as 180.0 MiB; the ratio
    // needs no conversion.
    std::printf("%-44s %10.1f MiB %9.1f MiB %8.2f\n", "resident memory, tray window shown", trayKiB / 1024.0, bareKiB / 1024.0,
        double(trayKiB) / double(bareKiB));
    return 0;
}
