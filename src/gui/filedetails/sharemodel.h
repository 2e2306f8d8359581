#pragma once

#include <QAbstractListModel>

namespace TWC {

// The shares of one file; comes with sharing.
class ShareModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex & = QModelIndex()) const override { return 0; }
    QVariant data(const QModelIndex &, int) const override { return {}; }
};

} // namespace TWC
