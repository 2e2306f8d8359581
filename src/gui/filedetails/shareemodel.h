#pragma once

#include <QAbstractListModel>

namespace TWC {

// Sharee suggestions while the user types; comes with sharing.
class ShareeModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex & = QModelIndex()) const override { return 0; }
    QVariant data(const QModelIndex &, int) const override { return {}; }
};

} // namespace TWC
