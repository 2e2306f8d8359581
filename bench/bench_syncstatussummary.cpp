// The tray's status row on a running sync: 10 000 progress reports of one folder (a file done in each,
// the next one in flight) reach the row's summary through the folder's signal, against a bare QObject
// that gets the same reports through a signal of the same kind and sets six notifying properties from
// their figures. Only the emits are timed; the reports are advanced between them. Rounds alternate
// after one warm-up each; the figure is the median of 3 rounds, limit 2.
#include "benchhome.h"
#include "accountmanager.h"
#include "benchaccount.h"
#include "benchtree.h"
#include "configfile.h"
#include "folders/folderman.h"
#include "tray/syncstatussummary.h"
#include "tray/usermodel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace TWC;

// Stands in for the folder as the sender. Its signal passes the same ProgressInfo by reference, so
// both sides of the comparison pay for one signal delivery per report.
class BareSource : public QObject {
    Q_OBJECT
signals:
    void progressInfo(const TWC::ProgressInfo &progress);
};

class BareSummary : public QObject {
    Q_OBJECT
    Q_PROPERTY(double syncProgress MEMBER _progress NOTIFY syncProgressChanged)
    Q_PROPERTY(QUrl syncIcon MEMBER _icon NOTIFY syncIconChanged)
    Q_PROPERTY(bool syncing MEMBER _syncing NOTIFY syncingChanged)
    Q_PROPERTY(QString syncStatusString MEMBER _status NOTIFY syncStatusStringChanged)
    Q_PROPERTY(QString syncStatusDetailString MEMBER _detail NOTIFY syncStatusDetailStringChanged)
    Q_PROPERTY(qlonglong totalFiles MEMBER _totalFiles NOTIFY totalFilesChanged)
public:
    void apply(const ProgressInfo &progress)
    {
        // At least 1, so a report without any bytes to transfer gives a progress of 0 / 1 = 0
        // instead of a division by zero.
        const qint64 total = std::max<qint64>(progress.totalSize(), 1);
        set(_progress, double(progress.completedSize()) / double(total), &BareSummary::syncProgressChanged);
        set(_icon, _runningIcon, &BareSummary::syncIconChanged);
        set(_syncing, true, &BareSummary::syncingChanged);
        set(_status, QString::number(progress.currentFile()), &BareSummary::syncStatusStringChanged);
        set(_detail, QString::number(progress.completedSize()), &BareSummary::syncStatusDetailStringChanged);
        set(_totalFiles, qlonglong(progress.totalFiles()), &BareSummary::totalFilesChanged);
    }
    qlonglong totalFiles() const { return _totalFiles; }

signals:
    void syncProgressChanged();
    void syncIconChanged();
    void syncingChanged();
    void syncStatusStringChanged();
    void syncStatusDetailStringChanged();
    void totalFilesChanged();

private:
    // Both value arguments have to deduce the same T, which is why apply() casts the file count to
    // qlonglong to match its member.
    template <typename T>
    void set(T &member, const T &value, void (BareSummary::*changed)())
    {
        // An unchanged value emits nothing. The icon and the syncing flag therefore notify on the
        // very first report only, while the file number and the completed size go on changing from
        // report to report.
        if (member == value)
            return;
        // Stored before the signal goes out, so a slot that reads the property sees the new value.
        member = value;
        emit(this->*changed)();
    }

    // Built once per object, so a report only compares URLs and does not parse one.
    const QUrl _runningIcon = QUrl(QStringLiteral("qrc:///client/theme/sync-running.svg"));
    double _progress = 0;
    QUrl _icon;
    bool _syncing = false;
    QString _status;
    QString _detail;
    qlonglong _totalFiles = 0;
};

namespace {

constexpr int reports = 10000;
constexpr int rounds = 3;
constexpr double limit = 2.0;

SyncFileItem fileItem(int n)
{
    // Each n gives its own path, so the items count as separate files, and sizes rise from 4096 to
    // 14095 bytes.
    SyncFileItem entry;
    entry._file = QStringLiteral("Documents/file %1.txt").arg(n);
    entry._size = 4096 + n;
    entry._type = ItemTypeFile;
    entry._direction = SyncFileItem::Down;
    entry._instruction = TRELM_INSTRUCTION_NEW;
    return entry;
}

// Milliseconds spent in `report` over one sync of `items`, a file done in each report.
double run(const QList<SyncFileItem> &items, const std::function<void(const ProgressInfo &)> &report)
{
    // Each pass starts from a fresh ProgressInfo, so the summary and the bare object receive the
    // same sequence of figures. All items are added to the totals first, which keeps the totals
    // constant from the first report on.
    ProgressInfo progress;
    progress._status = ProgressInfo::Propagation;
    for (const SyncFileItem &item : items)
        progress.adjustTotalsForFile(item);
    QElapsedTimer clock;
    clock.start();
    qint64 spent = 0;
    for (qsizetype i = 0; i < items.size(); ++i) {
        progress.setProgressComplete(items.at(i));
        // The last item has no successor: at i = 9999 the test is 10000 < 10000, and the final
        // report has no new file in flight.
        if (i + 1 < items.size())
            progress.setProgressItem(items.at(i + 1), 0);
        const qint64 start = clock.nsecsElapsed();
        report(progress);
        spent += clock.nsecsElapsed() - start;
    }
    return spent / 1e6;
}

double median(QList<double> values)
{
    // Sorts its own copy, so the caller's order stays. With 3 values, index 3 / 2 = 1 is the
    // middle one. The list must not be empty.
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false");
    // Declared first and so destroyed last, after the folder manager and the application that use
    // the configuration folder inside it.
    const BenchHome home;
    QApplication app(argc, argv);
    ConfigFile::setConfDir(home.filePath(QStringLiteral("conf")));
    BenchAccount::Server server;
    if (!server.start())
        return 1;
    QTemporaryDir local;
    FolderMan folderMan;
    // With syncing disabled here and the folder paused below, no real run adds progress reports of
    // its own to the ones the bench emits.
    folderMan.setSyncEnabled(false);
    AccountStatePtr state(AccountManager::instance()->addAccount(BenchAccount::create(server.server)));
    state->setState(AccountState::Connected);
    UserModel::instance()->addUser(state, true);
    FolderDefinition definition;
    definition.alias = QStringLiteral("docs");
    definition.localPath = local.filePath(definition.alias) + QLatin1Char('/');
    definition.targetPath = QStringLiteral("/");
    definition.paused = true;
    QDir().mkpath(definition.localPath);
    Folder *folder = folderMan.addFolder(state.data(), definition);
    if (!folder) {
        std::printf("the folder could not be added\n");
        return 1;
    }
    SyncStatusSummary summary;
    // Loaded once the account, the user and the folder are in place, since nothing after this
    // point hands the folder to the summary.
    summary.load();
    BareSource source;
    BareSummary bare;
    // Sender and receiver share this thread, so the connection is direct: apply() has finished
    // when the emit returns, and the timing around the emit includes it.
    QObject::connect(&source, &BareSource::progressInfo, &bare, &BareSummary::apply);

    QList<SyncFileItem> items;
    for (int n = 0; n < reports; ++n)
        items.append(fileItem(n));

    QList<double> ours;
    QList<double> baseline;
    // Runs 0 to 3, four in all. Round 0 warms up both sides and is printed but not kept, which
    // leaves 3 values for the median.
    for (int round = 0; round <= rounds; ++round) {
        const double ourMs = run(items, [&](const ProgressInfo &progress) { emit folder->progressInfo(progress); });
        const double bareMs = run(items, [&](const ProgressInfo &progress) { emit source.progressInfo(progress); });
        std::fprintf(stderr, "round %d: %.2f ms, %.2f ms\n", round, ourMs, bareMs);
        if (round == 0)
            continue;
        ours.append(ourMs);
        baseline.append(bareMs);
    }
    // A summary that never received the reports would look very fast, so both receivers must hold
    // the full file count before a figure is printed.
    if (summary.totalFiles() != reports || bare.totalFiles() != reports) {
        std::printf("the reports did not arrive (%lld, %lld files)\n", summary.totalFiles(), bare.totalFiles());
        return 1;
    }
    BenchTree::printFigure("10 000 progress reports (limit 2)", median(ours), median(baseline), "ms");
    // The limit applies to the ratio of the medians: 30 ms against 12 ms is 2.5 and prints the
    // line. The exit code stays 0 either way.
    if (median(ours) / median(baseline) > limit)
        std::printf("over the limit of %.0f\n", limit);
    folderMan.unloadAndDeleteAllFolders();
    return 0;
}

#include "bench_syncstatussummary.moc"
