// An account's settings page, three figures, each the median of three rounds of ours and of
// its baseline, alternating:
// - opening the page (constructed to its first frame) over 20 folders of 200 listed
//   sub-folders each, against a bare QTreeView with the folder model over the same
//   folders (limit 1.5);
// - 10 000 progress reports with the page shown, against the same model in a bare view
//   without the page (limit 1.2);
// - the big-folder notice over 2 000 undecided entries of a listed folder, against the
//   journal reads of the same lists alone (limit 2).
#include "benchhome.h"
#include "accountmanager.h"
#include "settings/accountsettings.h"
#include "benchaccount.h"
#include "benchcompare.h"
#include "folders/folderman.h"
#include "settings/folderstatusdelegate.h"
#include "settings/folderstatusmodel.h"
#include "progressdispatcher.h"
#include "syncjournaldb.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

using namespace TWC;

namespace {

constexpr int folderCount = 20;
constexpr int subFoldersEach = 200;
constexpr int reports = 10000;
constexpr int undecidedCount = 2000;
constexpr int rounds = 3;

using BenchCompare::settle;

std::pair<double, double> compare(const std::function<void()> &prepareOurs, const std::function<void()> &ours,
    const std::function<void()> &prepareBaseline, const std::function<void()> &baseline)
{
    return BenchCompare::compare(rounds, prepareOurs, ours, prepareBaseline, baseline);
}

void print(const char *name, std::pair<double, double> times, double limit)
{
    BenchCompare::print("accountsettings", name, times, limit);
}

// Waits until every top row of the model has its sub-folders.
void waitListed(FolderStatusModel &model)
{
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        if (model.rowKind(index) == FolderStatusModel::RootFolderRow && model.canFetchMore(index))
            model.fetchMore(index);
    }
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 60000) {
        bool done = true;
        for (int row = 0; row < model.rowCount() && done; ++row) {
            const auto *record = model.recordForIndex(model.index(row));
            done = !record || record->_listed || record->_listingFailed;
        }
        if (done)
            return;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
}

// The first frame: the window shown and painted once.
void firstFrame(QWidget &widget)
{
    widget.resize(800, 600);
    widget.show();
    widget.repaint();
}

} // namespace

int main(int argc, char **argv)
{
    const BenchHome home;
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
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
        definition.alias = QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0'));
        definition.localPath = local.filePath(definition.alias) + QLatin1Char('/');
        definition.targetPath = QStringLiteral("/") + definition.alias;
        QDir().mkpath(definition.localPath);
        for (int s = 0; s < subFoldersEach; ++s)
            QDir().mkpath(server.server.localPath(QStringLiteral("alice%1/sub %2").arg(definition.targetPath).arg(s, 3, 10, QLatin1Char('0'))));
        if (!folderMan.addFolder(state, definition)) {
            std::printf("folder %d could not be added\n", i);
            return 1;
        }
    }
    Folder *first = folderMan.map().first();
    // The server folders of the notice's own folder, there before any listing.
    for (int i = 0; i < undecidedCount; ++i)
        QDir().mkpath(server.server.localPath(QStringLiteral("alice/big/big %1").arg(i, 4, 10, QLatin1Char('0'))));
    // The listings the page opens on are in place before either is timed.
    {
        FolderStatusModel warm;
        warm.attachAccountState(state);
        waitListed(warm);
    }

    std::unique_ptr<AccountSettings> page;
    std::unique_ptr<QTreeView> bareView;
    const auto clear = [&] {
        page.reset();
        bareView.reset();
        settle();
    };
    const auto openPage = [&] {
        page = std::make_unique<AccountSettings>(state);
        firstFrame(*page);
    };
    const auto openBare = [&] {
        // The model's parent is the view, as the page is its parent: reports reach a shown one.
        bareView = std::make_unique<QTreeView>();
        auto *model = new FolderStatusModel;
        model->attachAccountState(state);
        model->setParent(bareView.get());
        auto *delegate = new FolderStatusDelegate;
        delegate->setParent(bareView.get());
        bareView->setHeaderHidden(true);
        bareView->setItemDelegate(delegate);
        bareView->setModel(model);
        firstFrame(*bareView);
    };

    // ----- opening the page -----
    print("opening the page over 20 folders of 200 sub-folders", compare(clear, openPage, clear, openBare), 1.5);

    // ----- progress reports -----
    {
        ProgressInfo info;
        info._status = ProgressInfo::Propagation;
        SyncFileItem item;
        item._file = QStringLiteral("dir/a.txt");
        item._instruction = TRELM_INSTRUCTION_NEW;
        item._direction = SyncFileItem::Up;
        item._size = 100000;
        item._type = ItemTypeFile;
        info.adjustTotalsForFile(item);
        info.setProgressItem(item, 0);
        info.updateEstimates();
        info.setProgressItem(item, 40000);
        info.updateEstimates();
        const auto emitAll = [&] {
            for (int i = 0; i < reports; ++i)
                Q_EMIT first->progressInfo(info);
        };
        print("10000 progress reports, page shown",
            compare([&] { clear(); openPage(); settle(); }, emitAll, [&] { clear(); openBare(); settle(); }, emitAll), 1.2);
    }

    // ----- the big-folder notice -----
    {
        clear();
        // A folder of its own, added only now so that the other figures do not see it.
        FolderDefinition definition;
        definition.alias = QStringLiteral("big");
        definition.localPath = local.filePath(definition.alias) + QLatin1Char('/');
        definition.targetPath = QStringLiteral("/big");
        QDir().mkpath(definition.localPath);
        QStringList undecided;
        QStringList blackList;
        for (int i = 0; i < undecidedCount; ++i) {
            const QString path = QStringLiteral("big %1/").arg(i, 4, 10, QLatin1Char('0'));
            undecided.append(path);
            if (i % 2 == 0)
                blackList.append(path);
        }
        Folder *big = folderMan.addFolder(state, definition);
        if (!big) {
            std::printf("the big folder could not be added\n");
            return 1;
        }
        big->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, undecided);
        big->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);
        page = std::make_unique<AccountSettings>(state);
        firstFrame(*page);
        waitListed(*page->model());
        bool read = false;
        const int kept = int(big->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &read).size());
        const int rows = page->model()->rowCount(page->model()->indexOfPath(big, QString()));
        if (kept != undecidedCount || rows != undecidedCount) {
            const auto *r = page->model()->recordForIndex(page->model()->indexOfPath(big, QString()));
            std::printf("accountsettings: %d undecided entries and %d listed rows, not %d (%d %d %s)\n", kept, rows, undecidedCount,
                r ? int(r->_listed) : -1, r ? int(r->_listingFailed) : -1, r ? qPrintable(r->_listingError) : "");
            return 1;
        }
        const auto journalReads = [&] {
            bool ok = false;
            for (Folder *folder : folderMan.map()) {
                folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok);
                folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
            }
        };
        const auto none = [] {};
        print("notice over 2000 undecided entries", compare(none, [&] { page->refreshSelectiveSyncStatus(); }, none, journalReads), 2.0);
    }

    clear();
    folderMan.unloadAndDeleteAllFolders();
    return 0;
}
