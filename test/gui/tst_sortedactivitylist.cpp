// The order of the tray's activity list: the rules between two entries, that they make an order
// at all, and the proxy keeping it while rows come in.
#include "tray/activitylistmodel.h"
#include "tray/sortedactivitylistmodel.h"

#include <QAbstractItemModelTester>
#include <QStandardItemModel>
#include <QTest>

#include <algorithm>

using namespace TWC;

namespace {

// Fixed base time for the entries, so results don't depend on when the test runs. UTC keeps the
// minute arithmetic free of daylight saving shifts.
const QDateTime noon = QDateTime(QDate(2026, 12, 28), QTime(12, 0), Qt::UTC);

// Builds an entry from the fields the cases here vary; the rest keep Activity's defaults. A larger
// minutesAgo means an older entry: 30 gives noon minus 1800 seconds, 11:30. Callers that leave it
// out share the same noon timestamp, so time cannot decide between their entries.
Activity entry(Activity::Type type, qint64 id, const QList<QByteArray> &verbs = {}, qint64 minutesAgo = 0)
{
    Activity activity;
    activity._type = type;
    activity._id = id;
    activity._timestamp = noon.addSecs(-60 * minutesAgo);
    // One link per verb, in the order given. Only the verb is filled in, and an empty list leaves
    // the entry without actions.
    for (const QByteArray &verb : verbs) {
        ActivityLink link;
        link._verb = verb;
        activity._actionLinks.append(link);
    }
    return activity;
}

// Like the two helpers below, this changes its own by-value copy and returns it, so calls can be
// nested to set several fields and the caller's entry stays as it was.
Activity withRun(Activity activity, SyncResult::Status status)
{
    activity._runStatus = status;
    return activity;
}

Activity withItem(Activity activity, SyncFileItem::Status status)
{
    activity._itemStatus = status;
    return activity;
}

Activity withEvent(Activity activity, const QString &eventType)
{
    activity._eventType = eventType;
    return activity;
}

// The item is allocated without a parent, so the caller must pass it to a model's appendRow, which
// takes ownership. The entry is stored under ActivityRole, the same role proxyOrder reads back
// through the proxy.
QStandardItem *itemFor(const Activity &activity)
{
    auto *item = new QStandardItem;
    item->setData(QVariant::fromValue(activity), ActivityListModel::ActivityRole);
    return item;
}

// The proxy's comparison, reachable for the tests.
class Sorted : public SortedActivityListModel {
public:
    using SortedActivityListModel::lessThan;
};

// A mix of every kind of row: both placeholders, every type, the statuses that rank, equal times.
QList<Activity> mix()
{
    QList<Activity> rows;
    qint64 id = 0;
    // Gives each row its own id, 1 to 30 over the whole list, so a failure can be traced to a row
    // and rows that are otherwise alike can still be told apart.
    const auto next = [&id] { return ++id; };
    rows << entry(Activity::DummyFetchingActivityType, next()) << entry(Activity::DummyMoreActivitiesAvailableType, next());
    // The verb sets overlap on purpose: two REPLY and WEB rows from the same minute agree in all
    // but their id, and the REPLY row between them lacks only the WEB link. The two DELETE rows
    // repeat each other as well.
    rows << entry(Activity::NotificationType, next(), { "POST", "DELETE" }, 3) << entry(Activity::NotificationType, next(), { "REPLY", "WEB" }, 1)
         << entry(Activity::NotificationType, next(), { "REPLY" }, 1) << entry(Activity::NotificationType, next(), { "REPLY", "WEB" }, 1)
         << entry(Activity::NotificationType, next(), { "DELETE" }, 5)
         << entry(Activity::NotificationType, next(), { "DELETE" }, 5) << entry(Activity::NotificationType, next(), { "WEB" }, 2);
    rows << entry(Activity::OpenSettingsNotificationType, next(), {}, 4) << entry(Activity::ActivityType, next(), {}, 2)
         << withEvent(entry(Activity::ActivityType, next(), {}, 9), QStringLiteral("security"))
         << withEvent(entry(Activity::ActivityType, next(), {}, 1), QStringLiteral("file_changed"))
         << entry(Activity::ActivityType, next(), {}, 2);
    for (const SyncResult::Status status : { SyncResult::Success, SyncResult::Problem, SyncResult::Error, SyncResult::SetupError, SyncResult::Undefined })
        rows << withRun(entry(Activity::SyncResultType, next(), {}, 6), status);
    for (const SyncFileItem::Status status : { SyncFileItem::NormalError, SyncFileItem::Conflict, SyncFileItem::Success, SyncFileItem::NoStatus,
             SyncFileItem::FileNameClash, SyncFileItem::SoftError })
        rows << withItem(entry(Activity::SyncFileItemType, next(), {}, 7), status);
    // Repeats the NoStatus item and both placeholders from above, and adds rows that carry two
    // traits at once, such as an item error with a run error, or a security event on a
    // notification with POST.
    rows << withItem(entry(Activity::SyncFileItemType, next(), {}, 7), SyncFileItem::NoStatus)
         << withRun(withItem(entry(Activity::SyncFileItemType, next(), { "WEB" }, 8), SyncFileItem::NormalError), SyncResult::Error)
         << entry(Activity::DummyFetchingActivityType, next()) << entry(Activity::DummyMoreActivitiesAvailableType, next())
         << withEvent(entry(Activity::NotificationType, next(), { "POST" }, 3), QStringLiteral("security"));
    return rows;
}

// Reduces rows to their ids, so that comparing two lists also notices when two otherwise equal
// rows have changed places.
QList<qint64> idsOf(const QList<Activity> &rows)
{
    QList<qint64> ids;
    for (const Activity &row : rows)
        ids.append(row._id);
    return ids;
}

} // namespace

class TestSortedActivityList : public QObject {
    Q_OBJECT

    QStandardItemModel _source;
    // Never gets a source model; lessThan is handed indexes of _source directly.
    Sorted _sorted;

    // Puts the two entries into rows 0 and 1 of the shared _source and compares those. Clearing it
    // deletes the earlier items and invalidates their indexes, so a test that fills _source itself
    // must not call this while it still needs those rows.
    bool less(const Activity &left, const Activity &right)
    {
        _source.clear();
        _source.appendRow(itemFor(left));
        _source.appendRow(itemFor(right));
        return _sorted.lessThan(_source.index(0, 0), _source.index(1, 0));
    }

private slots:
    void rules_data()
    {
        // The column names and type must match the QFETCH calls in rules(), which runs once for
        // each row added here.
        QTest::addColumn<Activity>("above");
        QTest::addColumn<Activity>("below");
        const Activity share = entry(Activity::NotificationType, 1, { "POST", "DELETE" });
        const Activity chat = entry(Activity::NotificationType, 2, { "REPLY", "WEB" });
        // Several upper entries are older than the lower ones, so a rule based on time alone would
        // fail: dismissOnly is from 11:30 and security from 11:00, yet both must rank above the
        // failed run from 12:00.
        const Activity dismissOnly = entry(Activity::NotificationType, 3, { "DELETE" }, 30);
        const Activity failedRun = withRun(entry(Activity::SyncResultType, 4), SyncResult::Error);
        const Activity security = withEvent(entry(Activity::ActivityType, 5, {}, 60), QStringLiteral("security"));
        const Activity failedItem = withItem(entry(Activity::SyncFileItemType, 6), SyncFileItem::NormalError);
        const Activity plain = entry(Activity::ActivityType, 7);
        QTest::newRow("POST above REPLY and WEB") << share << chat;
        QTest::newRow("Dismiss above a failed run") << dismissOnly << failedRun;
        QTest::newRow("Dismiss above a security event") << dismissOnly << security;
        QTest::newRow("security above a failed run") << security << failedRun;
        QTest::newRow("a failed run above a failed item") << failedRun << failedItem;
        QTest::newRow("a failed item above a plain activity") << failedItem << plain;
        QTest::newRow("the newer of two alike") << entry(Activity::NotificationType, 8, { "WEB" }, 1) << entry(Activity::NotificationType, 9, { "WEB" }, 2);
        // The upper entry is an hour older, so its place has to come from the type and not from
        // the time.
        QTest::newRow("lower type first") << entry(Activity::SyncResultType, 10, {}, 60) << entry(Activity::ActivityType, 11);
        QTest::newRow("fetching above an entry with actions") << entry(Activity::DummyFetchingActivityType, 12) << share;
        QTest::newRow("an entry without actions above more-entries") << plain << entry(Activity::DummyMoreActivitiesAvailableType, 13);
        QTest::newRow("fetching above more-entries") << entry(Activity::DummyFetchingActivityType, 12) << entry(Activity::DummyMoreActivitiesAvailableType, 13);
    }

    // The upper entry is less than the lower one, and not the other way round.
    void rules()
    {
        QFETCH(Activity, above);
        QFETCH(Activity, below);
        QVERIFY(less(above, below));
        QVERIFY(!less(below, above));
    }

    // Equal entries and invalid indexes are never less.
    void equalAndInvalid()
    {
        // less() makes two separate items from the same entry, so this checks equal content in
        // different rows, not an index against itself.
        for (const Activity &activity : mix())
            QVERIFY2(!less(activity, activity), qPrintable(QString::number(activity._id)));
        _source.clear();
        // A fetching placeholder ranks first in the rules above, yet even it must not count as
        // less than an invalid index.
        _source.appendRow(itemFor(entry(Activity::DummyFetchingActivityType, 1)));
        QVERIFY(!_sorted.lessThan(QModelIndex(), _source.index(0, 0)));
        QVERIFY(!_sorted.lessThan(_source.index(0, 0), QModelIndex()));
    }

    // Over every pair and triple of the mix the rules make a strict weak order.
    void strictWeakOrder()
    {
        const QList<Activity> rows = mix();
        // Pins the size of the mix, which proxyOrder also relies on when it splits the list at row
        // 20.
        QCOMPARE(rows.size(), 30);
        _source.clear();
        for (const Activity &row : rows)
            _source.appendRow(itemFor(row));
        const int n = int(rows.size());
        // Each of the 900 ordered pairs is compared once and kept, so the 27,000 triples below
        // only look up results.
        std::vector<std::vector<char>> lt(n, std::vector<char>(n));
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j)
                lt[i][j] = _sorted.lessThan(_source.index(i, 0), _source.index(j, 0));
        }
        for (int i = 0; i < n; ++i) {
            QVERIFY2(!lt[i][i], qPrintable(QStringLiteral("irreflexive at %1").arg(i)));
            for (int j = 0; j < n; ++j) {
                QVERIFY2(!(lt[i][j] && lt[j][i]), qPrintable(QStringLiteral("asymmetric at %1, %2").arg(i).arg(j)));
                for (int k = 0; k < n; ++k) {
                    // Written as an implication: it can fail only when i is less than j and j less
                    // than k, but i is not less than k.
                    QVERIFY2(!(lt[i][j] && lt[j][k]) || lt[i][k], qPrintable(QStringLiteral("transitive at %1, %2, %3").arg(i).arg(j).arg(k)));
                    // Incomparability is transitive too: equal entries form classes.
                    const bool eqIJ = !lt[i][j] && !lt[j][i];
                    const bool eqJK = !lt[j][k] && !lt[k][j];
                    QVERIFY2(!(eqIJ && eqJK) || (!lt[i][k] && !lt[k][i]), qPrintable(QStringLiteral("equivalence at %1, %2, %3").arg(i).arg(j).arg(k)));
                }
            }
        }
    }

    // The proxy shows the rows as a stable sort orders them, from the start and after inserts.
    void proxyOrder()
    {
        QList<Activity> rows = mix();
        // The first 20 rows are there from the start; the other 10, among them the second pair of
        // placeholders, arrive one at a time.
        const QList<Activity> later = rows.mid(20);
        rows = rows.mid(0, 20);
        QStandardItemModel source;
        SortedActivityListModel sorted;
        // Attached before the source is set, so it also watches the proxy's signals during that
        // change and each insert, and reports a breach as a test failure.
        QAbstractItemModelTester tester(&sorted, QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (const Activity &row : rows)
            source.appendRow(itemFor(row));
        // Nothing here calls sort(), so the proxy has to put the rows in order by itself.
        sorted.setSourceModel(&source);
        // Takes the list by value, because rows must stay in source order: the stable sort leaves
        // ties in that order, and the proxy has to match. less() refills _source for each
        // comparison, which is why the proxy under test has its own local source.
        const auto expected = [this](QList<Activity> all) {
            std::stable_sort(all.begin(), all.end(), [this](const Activity &a, const Activity &b) { return less(a, b); });
            return idsOf(all);
        };
        const auto shown = [&sorted] {
            QList<qint64> ids;
            for (int row = 0; row < sorted.rowCount(); ++row)
                ids.append(sorted.index(row, 0).data(ActivityListModel::ActivityRole).value<Activity>()._id);
            return ids;
        };
        QCOMPARE(shown(), expected(rows));
        // Checked after each insert, so a misplaced row shows up at the step that caused it and
        // not only in the final list.
        for (const Activity &row : later) {
            source.appendRow(itemFor(row));
            rows.append(row);
            QCOMPARE(shown(), expected(rows));
        }
    }
};

// Supplies main(), which creates the application object and runs the private slots as tests. The
// moc include after it is needed because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestSortedActivityList)
#include "tst_sortedactivitylist.moc"
