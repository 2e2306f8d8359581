#include "sortedactivitylistmodel.h"

namespace TWC {

SortedActivityListModel::SortedActivityListModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
}

} // namespace TWC
