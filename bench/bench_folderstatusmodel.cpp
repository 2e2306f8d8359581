// The settings page's folder list, three figures, each the median of three rounds
// of ours and of its baseline, alternating:
// - expanding a folder with 5 000 sub-folders, from the listing's answer to the
//   rows laid out in the view, against a QStandardItemModel getting the same
//   5 000 checkable rows in the same view (limit 3);
// - 10 000 progress reports to a shown page, against a bare slot that formats
//   the same two texts (limit 2); to a hidden page, against an empty connected
//   slot (limit 1.2);
// - repainting a view of 30 folder cards with bars and message boxes, against
//   the same view drawing 30 text rows of the same heights with
//   QStyledItemDelegate (limit 4).
#include "benchhome.h"
#include "accountmanager.h"
#include "benchaccount.h"
#include "benchcompare.h"
#include "folders/folderman.h"
#include "settings/folderstatusdelegate.h"
#include "settings/folderstatusmodel.h"
#include "networkjobs.h"
#include "progressdispatcher.h"
#include "utility.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace TWC;

namespace {

// The printed labels spell out 5000, 10000 and 30 as text, and the sub-folder names are padded to
// four digits, so a change to these counts has to be carried over there.
constexpr int subFolderCount = 5000;
constexpr int reports = 10000;
constexpr int cardCount = 30;
constexpr int repaints = 50;
constexpr int rounds = 3;

using BenchCompare::settle;

// Binds the shared comparison to this file's number of rounds. The pair it returns holds our time
// first and the baseline's second.
std::pair<double, double> compare(const std::function<void()> &prepareOurs, const std::function<void()> &ours,
    const std::function<void()> &prepareBaseline, const std::function<void()> &baseline)
{
    return BenchCompare::compare(rounds, prepareOurs, ours, prepareBaseline, baseline);
}

void print(const char *name, std::pair<double, double> times, double limit)
{
    BenchCompare::print("folderstatusmodel", name, times, limit);
}

// Describes the upload of a new file by its fields alone. Nothing is read from disk, so the file
// need not exist.
SyncFileItem upload(const QString &file, qint64 size)
{
    SyncFileItem item;
    item._file = file;
    item._instruction = TRELM_INSTRUCTION_NEW;
    item._direction = SyncFileItem::Up;
    item._size = size;
    item._type = ItemTypeFile;
    return item;
}

} // namespace

// The three parts share one page, view, model and set of folders. Each part therefore has to leave
// the real model in the view, the delegate set and the page shown, or the next one measures
// something else.
int main(int argc, char **argv)
{
    // Made before the application object, and so destroyed after it.
    const BenchHome home;
    QApplication app(argc, argv);
    // A fixed style keeps the drawing cost from depending on the desktop the benchmark runs on.
    QApplication::setStyle(QStringLiteral("Fusion"));
    BenchAccount::Server server;
    if (!server.start())
        return 1;
    QTemporaryDir local;
    FolderMan folderMan;
    folderMan.setSyncEnabled(false);
    AccountState *state = AccountManager::instance()->addAccount(BenchAccount::create(server.server));
    state->setState(AccountState::Connected);
    for (int i = 0; i < cardCount; ++i) {
        FolderDefinition definition;
        // Padded to two digits, so that the aliases sort in the order of their numbers: 7 gives
        // "f07", with the local folder "f07/" and the target "/f07".
        definition.alias = QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0'));
        definition.localPath = local.filePath(definition.alias) + QLatin1Char('/');
        definition.targetPath = QStringLiteral("/") + definition.alias;
        // Both directories have to exist before the folder is added: the local one, and its
        // counterpart below alice's files on the server.
        QDir().mkpath(definition.localPath);
        QDir().mkpath(server.server.localPath(QStringLiteral("alice") + definition.targetPath));
        if (!folderMan.addFolder(state, definition)) {
            std::printf("folder %d could not be added\n", i);
            return 1;
        }
    }
    const QList<Folder *> folders(folderMan.map().cbegin(), folderMan.map().cend());
    Folder *first = folders.first();

    QWidget page;
    auto *layout = new QVBoxLayout(&page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *model = new FolderStatusModel;
    model->attachAccountState(state);
    model->setParent(&page);
    auto *view = new QTreeView;
    view->setHeaderHidden(true);
    auto *delegate = new FolderStatusDelegate;
    delegate->setParent(view);
    view->setItemDelegate(delegate);
    view->setModel(model);
    layout->addWidget(view);
    page.resize(800, 600);
    page.show();
    // The top rows' own (empty) listings end first.
    for (int i = 0; i < 500 && [&] {
             // True while at least one top row still waits for its listing. An answer that came in
             // later would put its work into the first measured part. The wait is bounded by 500
             // passes, so a listing that never ends does not block the run.
             for (int row = 0; row < cardCount; ++row) {
                 if (!model->recordForIndex(model->index(row))->_listed)
                     return true;
             }
             return false;
         }();
         ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);

    // ----- 5 000 sub-folders -----
    {
        const QModelIndex top = model->indexOfPath(first, QString());
        const QString prefix = Utility::trailingSlashPath(first->remoteUrl().path(QUrl::FullyDecoded));
        // The first entry is the folder itself, as in a real listing, so the list ends up with
        // 5001 entries for 5000 sub-folders.
        QStringList listing { prefix };
        // The job is never started. It serves as the sender of the listing signal and carries the
        // folder infos and the parent row along, which keeps the network out of the figure.
        auto *job = new LsColJob(state->account(), first->remotePath());
        for (int i = 0; i < subFolderCount; ++i) {
            const QString path = prefix + QStringLiteral("folder %1").arg(i, 4, 10, QLatin1Char('0'));
            listing.append(path);
            // Keyed by the same path string that goes into the listing, so the two have to be
            // built alike. The size of 4096 is also the one the baseline formats into its rows.
            job->_folderInfos[path] = ExtraFolderInfo { QByteArray::number(1000 + i), 4096 };
        }
        // A persistent index is kept up to date by the model while rows come and go, so the one
        // job can serve all rounds.
        job->setProperty("tw_parentIndex", QVariant::fromValue(QPersistentModelIndex(top)));
        QObject::connect(job, &LsColJob::directoryListingSubfolders, model, &FolderStatusModel::slotUpdateDirectories);

        QStandardItemModel standard;
        // Adding rows alone may leave the view's layout for later. Asking for the rectangle of the
        // last row makes the tree view do the pending layout now, and repaint() draws before it
        // returns, so both fall into the measured time.
        const auto lastRowLaidOut = [&](QAbstractItemModel *m, const QModelIndex &parent) {
            view->expand(parent);
            view->visualRect(m->index(m->rowCount(parent) - 1, 0, parent));
            view->viewport()->repaint();
        };
        const auto times = compare(
            [&] {
                // The baseline's round leaves its own model in the view, so ours has to be put
                // back first.
                view->setModel(model);
                view->collapseAll();
                auto *record = model->recordForIndex(top);
                // Without this, the rows of the previous round would still be there and the next
                // listing would not fill an empty folder.
                record->clearChildren(model, top);
                record->_fetchingJob = job;
                settle();
            },
            [&] {
                // The job and the model live in the same thread, so the slot runs inside the emit
                // and is measured in full.
                Q_EMIT job->directoryListingSubfolders(listing);
                lastRowLaidOut(model, top);
            },
            [&] {
                // Starts again from a single top row, which the measured step then finds at index
                // (0, 0).
                standard.clear();
                standard.appendRow(new QStandardItem(first->alias()));
                view->setModel(&standard);
                settle();
            },
            [&] {
                QList<QStandardItem *> rows;
                rows.reserve(subFolderCount);
                // Starts at 1 to skip the folder's own entry. The paths have no trailing slash, so
                // fileName() gives the last part, such as "folder 0000".
                for (int i = 1; i < listing.size(); ++i) {
                    auto *item = new QStandardItem(QStringLiteral("%1 (%2)").arg(QFileInfo(listing.at(i)).fileName(),
                        Utility::octetsToString(4096)));
                    item->setCheckable(true);
                    item->setCheckState(Qt::Checked);
                    rows.append(item);
                }
                // Hands over all rows in one call, so the view hears of one insertion instead of
                // 5000.
                standard.item(0)->appendRows(rows);
                lastRowLaidOut(&standard, standard.index(0, 0));
            });
        print("expanding 5000 sub-folders", times, 3.0);
        // The last baseline round left `standard` in the view. It is a local of this block, so the
        // view returns to the real model before it is destroyed.
        view->setModel(model);
        // Leaves the folder without its 5000 rows, so that the later parts work with the plain
        // cards.
        model->recordForIndex(top)->clearChildren(model, top);
        delete job;
    }

    // ----- progress reports -----
    {
        ProgressInfo info;
        info._status = ProgressInfo::Propagation;
        const SyncFileItem a = upload(QStringLiteral("dir/a.txt"), 100000);
        const SyncFileItem b = upload(QStringLiteral("b.bin"), 300000);
        // Both files are announced and set to 0 bytes first. The estimates then see progress
        // between their two updates: 40 000 and 90 000 bytes, together 130 000 of 400 000.
        for (const SyncFileItem &i : { a, b }) {
            info.adjustTotalsForFile(i);
            info.setProgressItem(i, 0);
        }
        info.updateEstimates();
        info.setProgressItem(a, 40000);
        info.setProgressItem(b, 90000);
        info.updateEstimates();

        // What the page formats, done by a bare slot.
        QString itemText;
        QString overallText;
        // Sums the bandwidth over all files in flight but names at most two of them. With the two
        // uploads above, both names appear in the text.
        const auto bareFormat = [&](const ProgressInfo &p) {
            qint64 rate = 0;
            QStringList names;
            for (const auto &inFlight : p._itemsInFlight) {
                rate += p.fileProgress(inFlight._item).estimatedBandwidth;
                if (names.size() < 2)
                    names.append(QStringLiteral("\"%1\"").arg(QFileInfo(inFlight._item._file).fileName()));
            }
            itemText = QStringLiteral("%1 %2 …").arg(Progress::asActionString(a), names.join(QStringLiteral(", ")))
                + QStringLiteral(", ") + QStringLiteral("Upload %1/s").arg(Utility::octetsToString(rate));
            overallText = QStringLiteral("%1 of %2, file %3 of %4")
                              .arg(Utility::octetsToString(p.completedSize()), Utility::octetsToString(p.totalSize()))
                              .arg(p.currentFile())
                              .arg(p.totalFiles());
        };
        // Both sides are timed with this same loop; what differs is only the slot connected to the
        // signal at that moment.
        const auto emitAll = [&] {
            for (int i = 0; i < reports; ++i)
                Q_EMIT first->progressInfo(info);
        };
        QMetaObject::Connection baseline;
        // Before the first baseline round the connection is still empty, and disconnecting it does
        // nothing. The unique connection keeps the model's slot from being connected a second
        // time, which would make it handle each report twice.
        const auto toModel = [&] {
            QObject::disconnect(baseline);
            QObject::connect(first, &Folder::progressInfo, model, &FolderStatusModel::slotSetProgress, Qt::UniqueConnection);
        };
        // Takes away the model's slot and an earlier baseline slot before connecting the new one,
        // so that exactly one of the measured slots hears the reports.
        const auto toBaseline = [&](const std::function<void(const ProgressInfo &)> &slot) {
            QObject::disconnect(first, &Folder::progressInfo, model, &FolderStatusModel::slotSetProgress);
            QObject::disconnect(baseline);
            baseline = QObject::connect(first, &Folder::progressInfo, &page, slot);
        };

        page.show();
        settle();
        print("10000 progress reports, page shown",
            compare(toModel, emitAll, [&] { toBaseline(bareFormat); }, emitAll), 2.0);
        page.hide();
        settle();
        print("10000 progress reports, page hidden",
            compare(toModel, emitAll, [&] { toBaseline([](const ProgressInfo &) {}); }, emitAll), 1.2);
        // Drops the empty slot of the last baseline round and gives the reports back to the model.
        toModel();
        page.show();
        settle();
    }

    // ----- repainting 30 cards -----
    {
        // Gives each card an error, a conflict and a running progress. The first two arrive
        // through signals, while the progress texts are written straight into the record.
        for (int row = 0; row < cardCount; ++row) {
            Folder *folder = model->recordForIndex(model->index(row))->_syncFolder;
            Q_EMIT folder->syncEngine().syncError(QStringLiteral("Could not upload report.pdf"), ErrorCategory::GenericError);
            ProgressDispatcher::instance()->folderConflicts(folder->alias(), { QStringLiteral("a (conflicted copy).txt") });
            auto &texts = model->recordForIndex(model->index(row))->_progressTexts;
            texts._itemText = QStringLiteral("Uploading \"a.txt\", \"b.bin\" …, Upload 1 MB/s");
            texts._overallText = QStringLiteral("3 MB of 10 MB, file 4 of 12");
            texts._percent = 30;
        }
        // Folds all folders, so the view shows top rows only and both models have the same rows to
        // draw.
        view->collapseAll();
        QStandardItemModel rowsModel;
        // Goes by the model's own row count instead of cardCount, so a further top row would get
        // its counterpart too.
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row);
            QStyleOptionViewItem option;
            option.font = view->font();
            auto *item = new QStandardItem(index.data(FolderStatusModel::DisplayRemotePathRole).toString() + QLatin1Char('\n')
                + index.data(FolderStatusModel::LocalPathRole).toString());
            // The height comes from the card delegate, so the plain rows are as tall as the cards
            // and both views fill the same area.
            item->setSizeHint(delegate->sizeHint(option, index));
            rowsModel.appendRow(item);
        }
        QStyledItemDelegate plain;
        const int totalHeight = [&] {
            int h = 0;
            for (int row = 0; row < rowsModel.rowCount(); ++row)
                h += rowsModel.item(row)->sizeHint().height();
            return h;
        }();
        // Makes the page tall enough for all rows, with 20 pixels to spare. At the earlier height
        // of 600, rows below the edge would be clipped and not painted.
        page.resize(800, totalHeight + 20);
        // repaint() draws at once on each call; update() would merge the 50 requests into fewer
        // paints.
        const auto repaintAll = [&] {
            for (int i = 0; i < repaints; ++i)
                view->viewport()->repaint();
        };
        const auto times = compare(
            [&] {
                // Delegate and model change together: the card delegate goes with the folder
                // model, the plain one with the text rows.
                view->setItemDelegate(delegate);
                view->setModel(model);
                settle();
            },
            repaintAll,
            [&] {
                view->setItemDelegate(&plain);
                view->setModel(&rowsModel);
                settle();
            },
            repaintAll);
        print("repainting 30 folder cards", times, 4.0);
        // The plain delegate and the row model are locals of this block, so the view lets go of
        // both before they are destroyed.
        view->setModel(model);
        view->setItemDelegate(delegate);
    }

    // The model's records point at the folders, so the view and then the model go before the
    // folders are unloaded. A deleted child also leaves its parent, so the page does not delete
    // them again.
    delete view;
    delete model;
    folderMan.unloadAndDeleteAllFolders();
    return 0;
}
