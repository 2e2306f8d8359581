#pragma once

#include "activitydata.h"

#include <QAbstractListModel>

namespace TWC {

// The conflicts of the conflict-resolution window, one row per conflict.
class SyncConflictsModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(TWC::ActivityList conflictActivities READ conflictActivities WRITE setConflictActivities NOTIFY
            conflictActivitiesChanged)
public:
    enum class SyncConflictRoles {
        ExistingFileName = Qt::UserRole,
        ConflictFileName,
    };
    Q_ENUM(SyncConflictRoles)

    explicit SyncConflictsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    ActivityList conflictActivities() const { return _data; }

public slots:
    void setConflictActivities(const TWC::ActivityList &conflicts);

signals:
    void conflictActivitiesChanged();

private:
    ActivityList _data;
};

} // namespace TWC
