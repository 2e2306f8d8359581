#pragma once

#include "activitydata.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QLocale>
#include <QUrl>

namespace TWC {

// The conflicts window's rows: both versions of each conflict, read once when the list is
// set, with the user's choice per version; applying hands each choice to a ConflictSolver.
class SyncConflictsModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(TWC::ActivityList conflictActivities READ conflictActivities WRITE setConflictActivities NOTIFY
            conflictActivitiesChanged)
    Q_PROPERTY(bool allExistingsSelected READ allExistingsSelected NOTIFY allExistingsSelectedChanged)
    Q_PROPERTY(bool allConflictingSelected READ allConflictingSelected NOTIFY allConflictingSelectedChanged)
public:
    enum class SyncConflictRoles {
        ExistingFileName = Qt::UserRole,
        ExistingSize,
        ConflictSize,
        ExistingDate,
        ConflictDate,
        ExistingSelected,
        ConflictSelected,
        ExistingPreviewUrl,
        ConflictPreviewUrl,
    };
    Q_ENUM(SyncConflictRoles)

    explicit SyncConflictsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QHash<int, QByteArray> roleNames() const override;

    ActivityList conflictActivities() const { return _data; }
    bool allExistingsSelected() const { return _allExistingsSelected; }
    bool allConflictingSelected() const { return _allConflictingSelected; }

signals:
    void conflictActivitiesChanged();
    void allExistingsSelectedChanged();
    void allConflictingSelectedChanged();

public slots:
    void setConflictActivities(const TWC::ActivityList &conflicts);
    void selectAllExisting(bool selected);
    void selectAllConflicting(bool selected);
    void applySolution();

private:
    // What was read of one conflict when the list was set; the texts and icon URLs are made from
    // it when a view asks, so that a long list is not formatted ahead of its rows being shown.
    struct ConflictEntry {
        QString existingFileName;
        qint64 existingSize = 0;
        qint64 conflictSize = 0;
        QDateTime existingDate;
        QDateTime conflictDate;
        bool existingSelected = false;
        bool conflictSelected = false;
        QString existingFilePath;
        QString conflictFilePath;
        bool found = false; // false: the folder is gone, the row stays empty
    };

    void updateConflictsData();
    void selectAll(bool selected, SyncConflictRoles role);
    bool sameList(const ActivityList &other) const;

    ActivityList _data;
    QList<ConflictEntry> _conflictData;
    QLocale _locale;
    bool _allExistingsSelected = false;
    bool _allConflictingSelected = false;
};

} // namespace TWC
