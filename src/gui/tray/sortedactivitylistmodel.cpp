/*
 * Orders the tray's activity rows through a chain of comparisons in lessThan: placeholders,
 * available actions, security events, failures, enum values and last the time. The first criterion
 * on which two entries differ decides, so a later one matters only on a tie. The helpers reduce an
 * entry to flags, so that both sides are judged by the same test.
 */
#include "tray/sortedactivitylistmodel.h"

#include "tray/activitydata.h"
#include "tray/activitylistmodel.h"

#include <array>

namespace TWC {

namespace {
    // Whether the entry has a POST, REPLY, WEB and DELETE action: the order actions rank in.
    std::array<bool, 4> actionFlags(const Activity &activity)
    {
        std::array<bool, 4> flags {};
        for (const ActivityLink &link : activity._actionLinks) {
            flags[0] = flags[0] || link._verb == "POST";
            flags[1] = flags[1] || link._verb == "REPLY";
            flags[2] = flags[2] || link._verb == "WEB";
            flags[3] = flags[3] || link._verb == "DELETE";
        }
        return flags;
    }

    bool isFailedRun(const Activity &activity)
    {
        return activity._runStatus == SyncResult::Problem || activity._runStatus == SyncResult::Error
            || activity._runStatus == SyncResult::SetupError;
    }

    bool hasItemStatus(const Activity &activity)
    {
        return activity._itemStatus != SyncFileItem::NoStatus && activity._itemStatus != SyncFileItem::Success;
    }
}

SortedActivityListModel::SortedActivityListModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // Without a sort column the proxy would keep the source's order; set once here, it also
    // applies to a source model that is set later.
    sort(0, Qt::AscendingOrder);
}

bool SortedActivityListModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    if (!left.isValid() || !left.model() || !right.isValid() || !right.model())
        return false;
    const Activity leftActivity = left.data(ActivityListModel::ActivityRole).value<Activity>();
    const Activity rightActivity = right.data(ActivityListModel::ActivityRole).value<Activity>();

    // The placeholders stay at the ends: fetching on top, more-entries at the bottom.
    const auto placeholderRank = [](const Activity &activity) {
        if (activity._type == Activity::DummyFetchingActivityType)
            return -1;
        return activity._type == Activity::DummyMoreActivitiesAvailableType ? 1 : 0;
    };
    const int leftRank = placeholderRank(leftActivity);
    const int rightRank = placeholderRank(rightActivity);
    if (leftRank != rightRank)
        return leftRank < rightRank;
    // Two placeholders of the same kind count as equal, and sorting needs the comparison to be
    // false in both directions then.
    if (leftRank != 0)
        return false;

    const std::array<bool, 4> leftFlags = actionFlags(leftActivity);
    const std::array<bool, 4> rightFlags = actionFlags(rightActivity);
    // The first differing flag decides: an entry with only POST comes before one with REPLY, WEB
    // and DELETE. As this precedes the checks below, an entry with just DELETE still comes before
    // a security event that has none of the four.
    for (size_t i = 0; i < leftFlags.size(); ++i) {
        if (leftFlags[i] != rightFlags[i])
            return leftFlags[i];
    }

    const bool leftSecurity = leftActivity._eventType == QLatin1String("security");
    if (leftSecurity != (rightActivity._eventType == QLatin1String("security")))
        return leftSecurity;
    // Problem, Error and SetupError tie here; the run status comparison further down separates
    // them.
    const bool leftFailed = isFailedRun(leftActivity);
    if (leftFailed != isFailedRun(rightActivity))
        return leftFailed;
    const bool leftItemStatus = hasItemStatus(leftActivity);
    if (leftItemStatus != hasItemStatus(rightActivity))
        return leftItemStatus;

    if (leftActivity._type != rightActivity._type)
        return leftActivity._type < rightActivity._type;
    if (leftActivity._runStatus != rightActivity._runStatus)
        return leftActivity._runStatus < rightActivity._runStatus;
    if (leftActivity._itemStatus != rightActivity._itemStatus)
        return leftActivity._itemStatus < rightActivity._itemStatus;
    // The comparison is reversed to put newer entries first, and strict so that equal times tie.
    return leftActivity._timestamp > rightActivity._timestamp;
}

} // namespace TWC
