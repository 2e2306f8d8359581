// The activity list model against a plain list model doing the same work, in the same run:
//  - 10 000 rows added in batches of 50 (limit 1.5x);
//  - removeOutdatedNotifications keeping 500 of 1 000 notification rows (limit 2x).
// Each figure is the median of 5 rounds; the ratio is ours over the baseline.
#include "tray/activitylistmodel.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

using namespace TWC;

namespace {

// The baseline: a list of the same records, inserted and removed the plain way.
class PlainModel : public QAbstractListModel {
public:
    // Rows have no children, so a valid parent gets 0, as a flat list model must answer.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        return role == Qt::DisplayRole ? QVariant(rows.at(index.row())._subject) : QVariant();
    }
    void add(const ActivityList &batch)
    {
        // The last row number is inclusive: with 50 rows held and a batch of 50, the new rows are
        // 50 to 99. The batch must not be empty, or the last would come before the first.
        beginInsertRows({}, int(rows.size()), int(rows.size() + batch.size() - 1));
        rows.append(batch);
        endInsertRows();
    }
    void keepOnly(const ActivityList &kept)
    {
        // Walks from the end, so a removal shifts only rows already visited and the indexes still
        // to come stay right.
        for (int i = int(rows.size()) - 1; i >= 0; --i) {
            // A linear search by Activity's equality for every row, so the cost grows with rows
            // times kept entries.
            if (kept.contains(rows.at(i)))
                continue;
            // Each dropped row is announced by itself, before and after the list changes;
            // neighbours are not merged into one range.
            beginRemoveRows({}, i, i);
            rows.removeAt(i);
            endRemoveRows();
        }
    }
    ActivityList rows;
};

Activity entry(Activity::Type type, qint64 id)
{
    Activity a;
    a._type = type;
    a._id = id;
    a._accountName = QStringLiteral("alice@127.0.0.1");
    a._subject = QStringLiteral("You changed file %1").arg(id);
    a._timestamp = QDateTime::currentDateTime();
    return a;
}

// The round gets a timer that is not yet started and starts it after its own setup, so that setup
// stays out of the milliseconds it returns.
template <typename F>
double medianMs(F &&round)
{
    QList<double> times;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        const double took = round(timer);
        times.append(took);
    }
    std::sort(times.begin(), times.end());
    // Index 2 is the middle of the five sorted times; it has to change along with the loop count.
    return times.at(2);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QList<ActivityList> batches;
    for (int b = 0; b < 200; ++b) {
        ActivityList batch;
        // Ids run on across batches: the first holds 1 to 50, the last (b = 199) 9951 to 10000.
        for (int i = 0; i < 50; ++i)
            batch.append(entry(Activity::SyncFileItemType, b * 50 + i + 1));
        batches.append(batch);
    }
    const double ours = medianMs([&](QElapsedTimer &timer) {
        ActivityListModel model;
        timer.start();
        for (const ActivityList &batch : std::as_const(batches))
            model.addEntriesToActivityList(batch);
        return timer.nsecsElapsed() / 1e6;
    });
    const double plain = medianMs([&](QElapsedTimer &timer) {
        PlainModel model;
        timer.start();
        for (const ActivityList &batch : std::as_const(batches))
            model.add(batch);
        return timer.nsecsElapsed() / 1e6;
    });
    std::printf("inserts: 10000 rows in batches of 50: ours %.2f ms, plain %.2f ms, ratio %.2f (limit 1.5)\n", ours, plain, ours / plain);

    ActivityList notifications;
    ActivityList kept;
    // Keeping the even ids leaves 500 entries and makes kept and dropped rows alternate, so no two
    // dropped rows are adjacent.
    for (int i = 1; i <= 1000; ++i) {
        notifications.append(entry(Activity::NotificationType, i));
        if (i % 2 == 0)
            kept.append(notifications.constLast());
    }
    const double oursRemove = medianMs([&](QElapsedTimer &timer) {
        ActivityListModel model;
        // Each round fills a new model before the timer starts, since the removal uses up the
        // rows.
        model.addEntriesToActivityList(notifications);
        timer.start();
        model.removeOutdatedNotifications(kept);
        return timer.nsecsElapsed() / 1e6;
    });
    const double plainRemove = medianMs([&](QElapsedTimer &timer) {
        PlainModel model;
        model.add(notifications);
        timer.start();
        model.keepOnly(kept);
        return timer.nsecsElapsed() / 1e6;
    });
    std::printf("removeOutdatedNotifications: keep 500 of 1000: ours %.2f ms, plain %.2f ms, ratio %.2f (limit 2)\n", oursRemove,
        plainRemove, oursRemove / plainRemove);
    return 0;
}
