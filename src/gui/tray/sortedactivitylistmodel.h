#pragma once

#include <QSortFilterProxyModel>

namespace TWC {

// The activity list as the tray window shows it; QML sets an ActivityListModel as its source.
class SortedActivityListModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit SortedActivityListModel(QObject *parent = nullptr);
};

} // namespace TWC
