// The tray user and its account menu, against bare Qt doing the same, in the same run:
//  - slotBuildNotificationDisplay with 500 new notifications against a bare list model appending
//    the same 500 rows (limit 3x); the same list again, all of it notified, against that first pass
//    (limit 0.2x). Median of 5 rounds, each on a fresh user.
//  - the account menu with 20 account rows (UserLine) to its first frame, against a bare Repeater of
//    20 rows with the same image and label items (limit 2x). Best of rounds that alternate.
// Offscreen, software scene graph, as the tests run.
#include "benchquickapp.h"
#include "accountmanager.h"
#include "benchframe.h"
#include "configfile.h"
#include "serverfixture.h"
#include "systray.h"
#include "tarnwickgui.h"
#include "tray/activitylistmodel.h"
#include "tray/imageprovider.h"
#include "tray/svgimageprovider.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace TWC;

namespace {

// The list builder and the row check in main both use this count, but the printed labels spell out
// 500 themselves, so a new value needs new label text too.
constexpr int notifications = 500;
constexpr int menuRows = 20;
// Rounds of the menu comparison only; the notification loop in main runs its own five.
constexpr int rounds = 9;

// Baseline for the notification display: it keeps whole Activity values and announces each row on
// its own, with no look-up of rows it already holds. No view is attached to it, so the time is
// that of storing the rows and sending the model signals.
class PlainModel : public QAbstractListModel {
public:
    // A flat list has no children, so a valid parent index must give 0 rows.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        return role == Qt::DisplayRole ? QVariant(rows.at(index.row())._subject) : QVariant();
    }
    void append(const Activity &activity)
    {
        // First and last new row are both the current size, since one row goes to the end: with 3
        // rows stored the call announces row 3 to 3. It must come before the append, and
        // endInsertRows after it, so that the announced range and rowCount agree.
        beginInsertRows({}, int(rows.size()), int(rows.size()));
        rows.append(activity);
        endInsertRows();
    }
    ActivityList rows;
};

// Builds the input for both passes and for the baseline. Ids run from 1 to 500 without repeats,
// each entry carries the given account name, and each has a single link with the verb DELETE.
ActivityList fetchedList(const QString &account)
{
    ActivityList list;
    for (int i = 1; i <= notifications; ++i) {
        Activity a;
        a._type = Activity::NotificationType;
        a._id = i;
        a._accountName = account;
        a._objectType = QStringLiteral("files");
        a._subject = QStringLiteral("Alice shared file %1 with you").arg(i);
        a._timestamp = QDateTime::currentDateTime();
        ActivityLink dismiss;
        dismiss._label = QStringLiteral("Dismiss");
        dismiss._verb = "DELETE";
        a._actionLinks = { dismiss };
        list.append(a);
    }
    return list;
}

// Takes the list by value, so sorting leaves the caller's order alone. With 5 values it returns
// index 2, the middle one; with an even count it returns the upper of the two middle values. The
// list must not be empty.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// The row count is written into this text and into bareLines below, so the two must change
// together for the ratio to compare equal menus.
const QByteArray userLines = R"QML(
import QtQuick
import QtQuick.Controls
import "qrc:/qml/src/gui/tray"
ApplicationWindow {
    width: 400; height: 1200
    Column {
        width: parent.width
        Repeater {
            model: 20
            delegate: UserLine {
                width: 400
                userIndex: index
                name: "Account " + index
                server: "cloud.example.org"
                isConnected: true
                serverHasUserStatus: true
                statusIcon: "qrc:/client/theme/colored/user-status-online.svg"
                statusEmoji: "*"
                statusMessage: "In a meeting"
            }
        }
    }
}
)QML";

const QByteArray bareLines = R"QML(
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
ApplicationWindow {
    width: 400; height: 1200
    Column {
        width: parent.width
        Repeater {
            model: 20
            delegate: RowLayout {
                width: 400; height: 60
                Image { source: "image://avatars/fallbackBlack"; sourceSize.width: 32; sourceSize.height: 32; cache: false
                        Image { source: "qrc:/client/theme/colored/user-status-online.svg"; width: 16; height: 16; cache: false } }
                ColumnLayout {
                    Label { text: "Account " + index; font.bold: true }
                    Label { text: "* In a meeting" }
                    Label { text: "cloud.example.org" }
                }
                Button { flat: true; icon.source: "image://svgimage-custom-color/more.svg/black" }
            }
        }
    }
}
)QML";

// Milliseconds from making the window to its first frame on screen.
double firstFrame(QQmlEngine &engine, const QByteArray &qml)
{
    // The clock starts before the component exists, so compiling the QML and creating its items
    // count towards the result, not just the drawing.
    QElapsedTimer timer;
    timer.start();
    QQmlComponent component(&engine);
    // The text comes from memory; the URL only serves as the base for relative addresses and as
    // the name in error messages.
    component.setData(qml, QUrl(QStringLiteral("qrc:/bench/menu.qml")));
    // The pointer owns the window and destroys it on return, so each round builds its menu anew.
    std::unique_ptr<QObject> object(component.create());
    auto *window = qobject_cast<QQuickWindow *>(object.get());
    // A component with errors creates nothing, and the cast of a null object is null too, so both
    // a failed load and a root that is no window end here. The negative result tells main to stop.
    if (!window) {
        std::printf("a menu did not load: %s\n", qPrintable(component.errorString()));
        return -1;
    }
    return firstFrameAfter(window, timer);
}

} // namespace

int main(int argc, char **argv)
{
    QuickBenchApp bench(argc, argv);
    Systray::setSystemTrayAvailableForTest(false);

    // An account that never connects: the display works on the user alone.
    AccountPtr account = makeAccount(QUrl(QStringLiteral("http://127.0.0.1:9/")), new FixedLoginCredentials(QStringLiteral("a"), QStringLiteral("b")));
    AccountStatePtr state(AccountManager::instance()->addAccount(account));
    // Built once, outside the timed parts, and shared by all rounds, so the cost of making the
    // entries is in none of the figures.
    const ActivityList list = fetchedList(account->displayName());

    QList<double> firsts, seconds, plains;
    for (int round = 0; round < 5; ++round) {
        // A new user per round makes the first call below meet the entries as new; the second call
        // on the same user then meets them as known.
        User user(state);
        QElapsedTimer timer;
        timer.start();
        user.slotBuildNotificationDisplay(list);
        firsts.append(timer.nsecsElapsed() / 1e6);
        // The first time only means something if each entry became a row, so a different count
        // ends the run before any figure is printed.
        if (user.getActivityModel()->rowCount() != notifications) {
            std::printf("the display added %d rows, not %d\n", user.getActivityModel()->rowCount(), notifications);
            return 1;
        }
        timer.restart();
        user.slotBuildNotificationDisplay(list);
        seconds.append(timer.nsecsElapsed() / 1e6);

        PlainModel plain;
        timer.restart();
        for (const Activity &activity : list)
            plain.append(activity);
        plains.append(timer.nsecsElapsed() / 1e6);
    }
    // The first pass is used twice: divided by the plain model's time, and as the divisor for the
    // second pass. With medians of 6 ms first, 3 ms plain and 0.6 ms second, the printed ratios
    // are 2.00 and 0.10.
    const double first = median(firsts);
    const double second = median(seconds);
    const double plain = median(plains);
    std::printf("%-44s %10.2f ms %10.2f ms %8.2f\n", "500 new notifications (limit 3)", first, plain, first / plain);
    std::printf("%-44s %10.2f ms %10.2f ms %8.2f\n", "the same 500 again, notified (limit 0.2)", second, first, second / first);

    tarnWickGui hub(nullptr);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qml/theme"));
    // The engine takes ownership of both providers, so they are not deleted here. They must be
    // registered before the first menu loads, as its images ask for them by these names.
    engine.addImageProvider(QStringLiteral("avatars"), new ImageProvider);
    engine.addImageProvider(QStringLiteral("svgimage-custom-color"), new Ui::SvgImageProvider);
    // Start values far above a real time, so the first round replaces them.
    double ours = 1e9;
    double baseline = 1e9;
    for (int round = 0; round < rounds; ++round) {
        const double o = firstFrame(engine, userLines);
        const double b = firstFrame(engine, bareLines);
        // Checked before the minimum is taken, since a -1 from a menu that failed to load would
        // otherwise win as the best time.
        if (o < 0 || b < 0)
            return 1;
        // Other work on the machine can only add time, so the smallest value is the one least
        // disturbed.
        ours = std::min(ours, o);
        baseline = std::min(baseline, b);
    }
    std::printf("%-44s %10.2f ms %10.2f ms %8.2f\n", "account menu, 20 rows, first frame (limit 2)", ours, baseline, ours / baseline);
    return 0;
}
