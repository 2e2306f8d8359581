// The GUI hub's cost per sync progress report: 10 000 reports of the propagation phase over 100
// folders go to the hub's progress slot (the dispatcher's other receivers are not counted), which recomputes the tray's icon and tool tip on every one, against
// calling the folder registry's overall status for the same folders as often. Both are CPU time of
// this process; the figure is their ratio, limit 1.5. The tray window is not loaded.
#include "benchhome.h"
#include "accountmanager.h"
#include "benchaccount.h"
#include "folders/folderman.h"
#include "progressdispatcher.h"
#include "systray.h"
#include "tarnwickgui.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>

using namespace TWC;

namespace {

constexpr int folderCount = 100;
constexpr int reports = 10000;
constexpr double limitRatio = 1.5;

double cpuMs()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    const BenchHome home;
    QApplication app(argc, argv);
    BenchAccount::Server server;
    if (!server.start())
        return 1;
    QTemporaryDir local;
    FolderMan folderMan;
    folderMan.setSyncEnabled(false);
    AccountState *state = AccountManager::instance()->addAccount(BenchAccount::create(server.server));
    state->setState(AccountState::Connected);
    for (int i = 0; i < folderCount; ++i) {
        FolderDefinition definition;
        definition.alias = QStringLiteral("f%1").arg(i);
        definition.localPath = local.filePath(definition.alias) + QLatin1Char('/');
        definition.targetPath = QStringLiteral("/");
        QDir().mkpath(definition.localPath);
        if (!folderMan.addFolder(state, definition)) {
            std::printf("folder %d could not be added\n", i);
            return 1;
        }
    }
    const Folder::Map &map = folderMan.map();
    const QList<Folder *> folders(map.cbegin(), map.cend());

    ProgressInfo progress;
    progress._status = ProgressInfo::Propagation;

    double start = cpuMs();
    for (int i = 0; i < reports; ++i) {
        SyncResult::Status status;
        bool conflicts = false;
        ProgressInfo *info = nullptr;
        FolderMan::trayOverallStatus(folders, &status, &conflicts, &info);
    }
    const double baselineMs = cpuMs() - start;

    tarnWickGui gui(nullptr);
    start = cpuMs();
    for (int i = 0; i < reports; ++i)
        gui.slotUpdateProgress(folders.at(i % folderCount)->alias(), progress);
    const double hubMs = cpuMs() - start;

    const double ratio = baselineMs > 0 ? hubMs / baselineMs : 0;
    std::printf("trayhub: %d progress reports over %d folders: hub %.1f ms CPU, trayOverallStatus alone %.1f ms, "
                "ratio %.2f (limit %.1f) %s\n",
        reports, folderCount, hubMs, baselineMs, ratio, limitRatio, ratio <= limitRatio ? "ok" : "OVER");
    folderMan.unloadAndDeleteAllFolders();
    return 0;
}
