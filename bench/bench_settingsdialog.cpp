// Opening the settings window with 5 accounts, from construction to its first frame, against a bare
// QDialog with a QToolBar of 6 entries and a stack of 6 empty pages. Wall time, median of 3 rounds of
// 20 openings each; the figure is the ratio, limit 3. The window shows one account page: that page
// alone, constructed to its first frame, is printed beside it as the window's floor. Both are measured
// again with the accounts connected.
#include "benchhome.h"
#include "accountmanager.h"
#include "settings/accountsettings.h"
#include "accountstate.h"
#include "benchaccount.h"
#include "configfile.h"
#include "folders/folderman.h"
#include "settings/generalsettings.h"
#include "settings/settingsdialog.h"
#include "tarnwickgui.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolBar>

#include <algorithm>
#include <cstdio>

using namespace TWC;

namespace {

constexpr int openings = 20;
constexpr double limitRatio = 3.0;

// The three timed loops stay out of line, so that a profiler can collect each one alone
// (`valgrind --tool=callgrind --toggle-collect='*settingsMs*'`).
__attribute__((noinline)) double bareMs()
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < openings; ++i) {
        QDialog dialog;
        auto *grid = new QGridLayout(&dialog);
        auto *stack = new QStackedWidget(&dialog);
        grid->addWidget(stack, 0, 0);
        auto *toolBar = new QToolBar(&dialog);
        toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        grid->setMenuBar(toolBar);
        for (int p = 0; p < 6; ++p) {
            toolBar->addAction(QStringLiteral("entry %1").arg(p));
            stack->addWidget(new QWidget);
        }
        dialog.show();
        dialog.grab();
    }
    return timer.nsecsElapsed() / 1e6;
}

__attribute__((noinline)) double settingsMs(tarnWickGui *gui)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < openings; ++i) {
        SettingsDialog dialog(gui);
        dialog.show();
        dialog.grab();
    }
    return timer.nsecsElapsed() / 1e6;
}

// The general page alone, to tell its share of the window's cost.
double generalPageMs()
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < openings; ++i) {
        GeneralSettings page;
        page.show();
        page.grab();
    }
    return timer.nsecsElapsed() / 1e6;
}

// The page the window shows, alone in a window of the window's size.
__attribute__((noinline)) double accountPageMs(AccountState *state)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < openings; ++i) {
        AccountSettings page(state);
        page.resize(516, 457 - 78);
        page.show();
        page.grab();
    }
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    const BenchHome home;
    QApplication app(argc, argv);
    ConfigFile::setConfDir(home.filePath(QStringLiteral("conf")));
    BenchAccount::Server server;
    if (!server.start())
        return 1;
    FolderMan folderMan;
    folderMan.setSyncEnabled(false);
    for (int i = 0; i < 5; ++i)
        AccountManager::instance()->addAccount(BenchAccount::create(server.server));
    tarnWickGui gui(nullptr);

    bareMs();
    settingsMs(&gui);
    QList<double> ratios;
    for (int round = 0; round < 3; ++round) {
        const double bare = bareMs();
        const double settings = settingsMs(&gui);
        ratios.append(settings / bare);
        std::printf("round %d: settings window %.1f ms, bare dialog %.1f ms for %d openings, ratio %.2f\n", round + 1, settings, bare, openings, ratios.last());
    }
    std::printf("of which the general page alone: %.1f ms for %d openings\n", generalPageMs(), openings);
    AccountState *shown = AccountManager::instance()->accounts().last().data();
    accountPageMs(shown);
    QList<double> floors;
    for (int round = 0; round < 3; ++round) {
        const double bare = bareMs();
        floors.append(accountPageMs(shown) / bare);
    }
    std::sort(floors.begin(), floors.end());
    std::printf("the shown account page alone / bare dialog: median ratio %.2f (the window's floor)\n", floors.at(1));

    // The same with the accounts connected, as a user's are: what the window then asks of the server
    // for each account before its first frame shows in this figure, which has no limit of its own.
    for (const AccountStatePtr &state : AccountManager::instance()->accounts())
        state->setState(AccountState::Connected);
    settingsMs(&gui);
    QList<double> connected;
    QList<double> connectedFloors;
    for (int round = 0; round < 3; ++round) {
        const double bare = bareMs();
        connected.append(settingsMs(&gui) / bare);
        connectedFloors.append(accountPageMs(shown) / bare);
    }
    std::sort(connected.begin(), connected.end());
    std::sort(connectedFloors.begin(), connectedFloors.end());
    std::printf("accounts connected: settings window first frame / bare dialog: median ratio %.2f; the shown account page alone %.2f\n", connected.at(1), connectedFloors.at(1));

    std::sort(ratios.begin(), ratios.end());
    const double median = ratios.at(1);
    std::printf("settings window first frame / bare dialog: median ratio %.2f (limit %.1f) %s\n", median, limitRatio, median <= limitRatio ? "ok" : "OVER");
    return 0;
}
