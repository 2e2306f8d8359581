#pragma once

#include <QSortFilterProxyModel>

namespace TWC {

// The activity list as the tray window shows it; QML sets an ActivityListModel as its source.
// Entries the user can act on come first, then security events and failed syncs, then the rest
// by kind and status; newest first within a group.
class SortedActivityListModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit SortedActivityListModel(QObject *parent = nullptr);

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
};

} // namespace TWC
