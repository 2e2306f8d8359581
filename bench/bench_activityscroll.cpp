// Scrolling the tray window's real activity list through 1 000 rows of files in a sync folder
// (so that every row's path roles look for the file and read the folder's journal), against a
// bare ListView of plain Text delegates of the same height, in the same run. Each frame is
// rendered with the software backend; the figure is the median of 3 passes, limit 3x.
#include "benchquickapp.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "folders/folderman.h"
#include "serverfixture.h"
#include "systray.h"
#include "tarnwickgui.h"
#include "testfiles.h"
#include "tray/activitylistmodel.h"
#include "tray/usermodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace TWC;

namespace {

constexpr int rows = 1000;

QQuickItem *findNamed(QQuickItem *item, const QString &name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findNamed(child, name))
            return found;
    }
    return nullptr;
}

// Milliseconds to render the list at every step from its top to its end.
double scrollThrough(QQuickWindow *window, QQuickItem *list)
{
    list->setProperty("contentY", 0);
    window->grabWindow();
    const double step = list->height() / 2;
    if (step < 1)
        return -1;
    QElapsedTimer timer;
    timer.start();
    const double end = list->property("contentHeight").toDouble() - list->height();
    for (double y = 0; y < end; y += step) {
        list->setProperty("contentY", y);
        window->grabWindow();
    }
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QuickBenchApp bench(argc, argv);
    QTemporaryDir localDir;
    Systray::setSystemTrayAvailableForTest(false);

    ServerFixture<KnownCredentials> f;
    if (!f.start())
        return 1;
    auto *hub = new tarnWickGui(nullptr);
    AccountStatePtr state(AccountManager::instance()->addAccount(f.account));
    if (!waitUntil([&] { return state->isConnected(); }, 20000))
        return 1;
    FolderMan folderMan;
    FolderDefinition definition;
    definition.alias = QStringLiteral("docs");
    definition.localPath = localDir.filePath(QStringLiteral("docs")) + QLatin1Char('/');
    definition.targetPath = QStringLiteral("/");
    ActivityList entries;
    for (int i = 0; i < rows; ++i) {
        const QString name = QStringLiteral("Sub%1/file %2.txt").arg(i % 20).arg(i);
        if (!TestFiles::writeFile(definition.localPath + name, "x"))
            return 1;
        Activity activity;
        activity._type = Activity::SyncFileItemType;
        activity._id = i + 1;
        activity._accountName = f.account->displayName();
        activity._subject = name;
        activity._messageText = QStringLiteral("Synced");
        activity._objectType = QStringLiteral("files");
        activity._folderAlias = definition.alias;
        activity._filePath = name;
        activity._itemStatus = SyncFileItem::Success;
        entries.append(activity);
    }
    Folder *folder = folderMan.addFolder(state.data(), definition);
    if (!folder)
        return 1;
    folder->setSyncPaused(true); // the journal is read, not written, while the list scrolls
    UserModel::instance()->currentActivityModel()->addEntriesToActivityList(entries);
    hub->createTray();
    Systray::instance()->showWindow();
    QQuickWindow *tray = Systray::instance()->trayWindow();
    QQuickItem *list = tray ? findNamed(tray->contentItem(), QStringLiteral("activityList")) : nullptr;
    QQuickItem *firstRow = list ? findNamed(list, QStringLiteral("activityItem0")) : nullptr;
    if (!list || !firstRow) {
        std::printf("the activity list did not load\n");
        return 1;
    }

    // The same number of plain rows of the same height, in a list of the same size and place,
    // in a window of the tray window's size: both sides grab a window of the same area.
    const QPointF listPos = list->mapToScene(QPointF(0, 0));
    const auto num = [](double v) { return QByteArray::number(int(v)); };
    const QByteArray bareQml = QByteArray("import QtQuick\nWindow { width: ") + num(tray->width()) + "; height: "
        + num(tray->height()) + "; visible: true\n" + "ListView { objectName: \"bare\"; x: " + num(listPos.x())
        + "; y: " + num(listPos.y()) + "; width: " + num(list->width()) + "; height: " + num(list->height())
        + "; clip: true; model: " + QByteArray::number(rows) + "; delegate: Text { width: ListView.view.width; height: "
        + QByteArray::number(firstRow->height()) + "; text: \"You changed file \" + index } } }\n";
    QQmlApplicationEngine engine;
    engine.loadData(bareQml);
    auto *bareWindow = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    QQuickItem *bareList = bareWindow ? findNamed(bareWindow->contentItem(), QStringLiteral("bare")) : nullptr;
    if (!bareList) {
        std::printf("the bare list did not load\n");
        return 1;
    }

    QList<double> ours;
    QList<double> baseline;
    for (int pass = 0; pass < 3; ++pass) {
        ours.append(scrollThrough(tray, list));
        baseline.append(scrollThrough(bareWindow, bareList));
        std::fprintf(stderr, "pass %d: %.1f ms, %.1f ms\n", pass, ours.constLast(), baseline.constLast());
    }
    std::sort(ours.begin(), ours.end());
    std::sort(baseline.begin(), baseline.end());
    std::printf("scrolling %d rows (row height %.0f px): ours %.1f ms, plain Text rows %.1f ms, ratio %.2f (limit 3)\n", rows,
        firstRow->height(), ours.at(1), baseline.at(1), ours.at(1) / baseline.at(1));
    return 0;
}
