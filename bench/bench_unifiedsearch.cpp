// Search as you type: 10 providers of the test server answer with 25 entries each, and the unified
// search model lists them under a ListView. Each answer is timed from its reply's arrival (the access
// manager's finished) until its rows are inserted and the view has laid them out. The baseline is a
// bare QAbstractListModel inserting the same blocks at the same rows under the same view. Rounds
// alternate after one warm-up each; the figure is the median of 3 rounds, limit 1.5.
#include "accountmanager.h"
#include "accountstate.h"
#include "benchtree.h"
#include "configfile.h"
#include "serverfixture.h"
#include "tray/unifiedsearchresultslistmodel.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace TWC;

namespace {

constexpr int providers = 10;
// With 10 providers a full search lists 10 x 25 = 250 rows, the sum main checks after each round.
constexpr int entriesPerAnswer = 25;
// Counts the rounds that enter the median. The loop in main runs one more, round 0, as the
// warm-up. An odd number gives the median a true middle value.
constexpr int rounds = 3;
constexpr double limit = 1.5;

struct Row {
    QString title;
    QString subline;
    QString providerName;
};

// One rowsInserted signal of the search model, copied. The position is the row at the moment of
// that insertion, so blocks only make sense replayed in the order they were recorded: a second
// block at row 0 pushes the first one down by 25.
struct Block {
    int at = 0;
    QList<Row> rows;
};

// The roles the view's delegate reads, under the names the search model gives them.
class BareModel : public QAbstractListModel {
public:
    int rowCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : int(_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        // isValid() already rules out negative rows, so only the upper bound is left to check.
        if (!index.isValid() || index.row() >= _rows.size())
            return {};
        const Row &row = _rows.at(index.row());
        switch (role) {
        case UnifiedSearchResultsListModel::TitleRole:
            return row.title;
        case UnifiedSearchResultsListModel::SublineRole:
            return row.subline;
        case UnifiedSearchResultsListModel::ProviderNameRole:
            return row.providerName;
        default:
            return {};
        }
    }
    QHash<int, QByteArray> roleNames() const override
    {
        return { { UnifiedSearchResultsListModel::TitleRole, "resultTitle" },
            { UnifiedSearchResultsListModel::SublineRole, "subline" },
            { UnifiedSearchResultsListModel::ProviderNameRole, "providerName" } };
    }
    // Needs a block with at least one row, because the last row announced is inclusive: 25 rows at
    // row 50 announce 50 to 74. Recorded blocks meet this, as a rowsInserted signal covers one row
    // or more.
    void insertBlock(const Block &block)
    {
        beginInsertRows({}, block.at, block.at + int(block.rows.size()) - 1);
        for (qsizetype i = 0; i < block.rows.size(); ++i)
            _rows.insert(block.at + i, block.rows.at(i));
        endInsertRows();
    }
    // A model reset makes the view drop its rows, so every baseline run starts from an empty list,
    // as its first recorded block expects.
    void clear()
    {
        beginResetModel();
        _rows.clear();
        endResetModel();
    }

private:
    QList<Row> _rows;
};

// The root has to be a Window, since loadView casts it to QQuickWindow, and the object name is
// what findNamed looks for. Delegates have a fixed height of 56 in a view of 560, so ten rows fill
// it and the layout work does not grow with all 250 rows. The delegate's role names must match
// those in BareModel::roleNames().
const QByteArray viewQml = R"(import QtQuick
Window {
    property QtObject searchModel
    width: 400; height: 560; visible: true
    ListView {
        objectName: "list"
        anchors.fill: parent
        model: searchModel
        delegate: Item {
            width: ListView.view.width; height: 56
            Text { text: model.resultTitle }
            Text { y: 20; text: model.subline }
            Text { y: 38; text: model.providerName }
        }
    }
}
)";

// Depth-first search through the visual children, the item itself first. A null item comes back as
// null, so the caller needs no check of its own.
QQuickItem *findNamed(QQuickItem *item, const QString &name)
{
    if (!item || item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findNamed(child, name))
            return found;
    }
    return nullptr;
}

QQuickItem *loadView(QQmlApplicationEngine &engine, QObject *model)
{
    // Must come before loadData, which creates the window at once and binds the list to this
    // property. The second call replaces the value for later loads only; the first window keeps
    // its model.
    engine.setInitialProperties({ { QStringLiteral("searchModel"), QVariant::fromValue(model) } });
    engine.loadData(viewQml);
    // The engine keeps the roots of all loads, and the newest is last.
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constLast());
    return window ? findNamed(window->contentItem(), QStringLiteral("list")) : nullptr;
}

// A ListView puts off its reaction to model changes until the next frame. Forcing it here brings
// the creation and placing of delegates inside the timed span on both sides.
void layOut(QQuickItem *list)
{
    QMetaObject::invokeMethod(list, "forceLayout");
}

SearchProvider makeProvider(int n)
{
    SearchProvider provider;
    provider.id = QStringLiteral("provider%1").arg(n);
    provider.name = QStringLiteral("Provider %1").arg(n);
    provider.order = n * 10;
    for (int i = 0; i < entriesPerAnswer; ++i) {
        provider.entries.append(QJsonObject{ { "title", QStringLiteral("Result %1 of %2").arg(i).arg(provider.name) },
            { "subline", QStringLiteral("in /Documents/Folder %1").arg(i) },
            { "resourceUrl", QStringLiteral("/index.php/apps/files/?dir=/Documents&scrollto=file%1.txt").arg(i) },
            { "icon", "icon-filetype-text" }, { "thumbnailUrl", QStringLiteral("/core/preview?fileId=%1&x=32&y=32").arg(i) },
            { "rounded", false } });
    }
    // The page holds all entries and pagination is off, so one answer carries a provider's whole
    // result. main relies on this when it waits for exactly one block per provider.
    provider.pageSize = entriesPerAnswer;
    provider.isPaginated = false;
    return provider;
}

// Takes a copy, so sorting leaves the caller's list in its order. The list must not be empty. For
// 9, 4, 6 the sorted list is 4, 6, 9 and index 3 / 2 = 1 gives 6.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    // Qt reads these while the application and the first window are set up, so they have to be set
    // before the QApplication exists.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false;*.warning=false");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir confDir;
    ConfigFile::setConfDir(confDir.path());

    ServerFixture<KnownCredentials> f;
    if (!f.start())
        return 1;
    QList<SearchProvider> list;
    for (int n = 0; n < providers; ++n)
        list.append(makeProvider(n));
    f.server.setSearchProviders(list);
    AccountStatePtr state(AccountManager::instance()->addAccount(f.account));
    if (!waitUntil([&] { return state->isConnected(); }, 20000)) {
        std::printf("the account did not connect\n");
        return 1;
    }

    UnifiedSearchResultsListModel model(state.data());
    model.setSearchTermEditDelay(0);
    BareModel bare;
    // Declared after both models, so it is destroyed before them and its views never outlive the
    // model they show.
    QQmlApplicationEngine engine;
    QQuickItem *ourList = loadView(engine, &model);
    QQuickItem *bareList = loadView(engine, &bare);
    if (!ourList || !bareList) {
        std::printf("the list views did not load\n");
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    // Negative means that no answer is waiting for its rows.
    qint64 arrivedAt = -1;
    qint64 spent = 0;
    QList<Block> blocks;
    QObject::connect(f.account->networkAccessManager(), &QNetworkAccessManager::finished, [&](QNetworkReply *reply) {
        // Lets only search answers set the arrival time; other replies on the same access manager,
        // such as the list of providers, have a different path ending.
        if (reply->url().path().endsWith(QLatin1String("/search")))
            arrivedAt = clock.nsecsElapsed();
    });
    // Connected after the view, so it runs once the view has taken the rows in.
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex &, int first, int last) {
        // The layout has to run before the clock is read, or its cost would be missing from the
        // figure.
        layOut(ourList);
        if (arrivedAt >= 0)
            spent += clock.nsecsElapsed() - arrivedAt;
        // An arrival is charged once. An answer in at 5 ms and laid out at 7 ms adds 2 ms; a
        // further insertion without a new arrival adds nothing.
        arrivedAt = -1;
        // Copying the rows for the baseline happens after the clock was read, so it costs the
        // search model nothing.
        Block block;
        block.at = first;
        for (int row = first; row <= last; ++row) {
            const QModelIndex index = model.index(row);
            block.rows.append({ index.data(UnifiedSearchResultsListModel::TitleRole).toString(),
                index.data(UnifiedSearchResultsListModel::SublineRole).toString(),
                index.data(UnifiedSearchResultsListModel::ProviderNameRole).toString() });
        }
        blocks.append(block);
    });

    // Returns the summed milliseconds of one search, or -1 if it does not complete in 20 seconds.
    // It leaves the blocks filled for baseline(), which has to run before the next call clears
    // them.
    const auto ours = [&](int round) -> double {
        blocks.clear();
        spent = 0;
        // The round number makes the term differ from the previous one, so that each round is a
        // new search.
        model.setSearchTerm(QStringLiteral("report %1").arg(round));
        if (!waitUntil([&] { return blocks.size() == providers && !model.isSearchInProgress(); }, 20000))
            return -1;
        return spent / 1e6;
    };
    const auto baseline = [&]() -> double {
        bare.clear();
        // Lays out the emptied list before the clock starts, so that clearing the previous round
        // is not counted.
        layOut(bareList);
        qint64 total = 0;
        for (const Block &block : std::as_const(blocks)) {
            const qint64 start = clock.nsecsElapsed();
            bare.insertBlock(block);
            layOut(bareList);
            total += clock.nsecsElapsed() - start;
            // Lets the view's pending work run between blocks, outside the timed span.
            QCoreApplication::processEvents();
        }
        return total / 1e6;
    };

    QList<double> ourTimes;
    QList<double> bareTimes;
    for (int round = 0; round <= rounds; ++round) {
        const double ourMs = ours(round);
        if (ourMs < 0) {
            std::printf("the search did not bring %d blocks (got %lld)\n", providers, qlonglong(blocks.size()));
            return 1;
        }
        int rowCount = 0;
        for (const Block &block : std::as_const(blocks))
            rowCount += int(block.rows.size());
        // Ten blocks alone do not prove that both sides handle the full load; this catches a block
        // that is short or has extra rows.
        if (rowCount != providers * entriesPerAnswer) {
            std::printf("the search listed %d rows, not %d\n", rowCount, providers * entriesPerAnswer);
            return 1;
        }
        const double bareMs = baseline();
        std::fprintf(stderr, "round %d: %.2f ms, %.2f ms\n", round, ourMs, bareMs);
        if (round == 0)
            continue; // warm-up: the providers' list, the delegates' first creation
        ourTimes.append(ourMs);
        bareTimes.append(bareMs);
    }
    BenchTree::printFigure("search as you type, 10 x 25 rows (limit 1.5)", median(ourTimes), median(bareTimes), "ms");
    // Above 1 the search model is slower than the bare one. 3 ms against 2 ms gives 1.5, which
    // still passes because the comparison is strict; going over prints a line and leaves the exit
    // code at 0.
    const double ratio = median(ourTimes) / median(bareTimes);
    if (ratio > limit)
        std::printf("over the limit of %.1f\n", limit);
    return 0;
}
