#pragma once

#include "activitydata.h"

#include <QAbstractListModel>
#include <QPointer>

namespace TWC {

class AccountState;

// The activity list of one account in the tray window.
class ActivityListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(TWC::AccountState *accountState READ accountState CONSTANT)
    Q_PROPERTY(bool hasSyncConflicts READ hasSyncConflicts NOTIFY hasSyncConflictsChanged)
    Q_PROPERTY(TWC::ActivityList allConflicts READ allConflicts NOTIFY allConflictsChanged)
public:
    enum DataRole {
        ActivityRole = Qt::UserRole + 1,
        SubjectRole,
        MessageRole,
        ObjectTypeRole,
        PathRole,
        LinkRole,
        AccountRole,
    };
    Q_ENUM(DataRole)

    explicit ActivityListModel(QObject *parent = nullptr);
    explicit ActivityListModel(AccountState *accountState, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    AccountState *accountState() const;
    bool hasSyncConflicts() const { return !_conflicts.isEmpty(); }
    ActivityList allConflicts() const { return _conflicts; }
    ActivityList activityList() const { return _entries; }

    // Entries already in the list are kept once.
    void addEntries(const ActivityList &entries);
    void clearActivities();

public slots:
    void slotTriggerDefaultAction(int activityIndex);

signals:
    void interactiveActivityReceived();
    void hasSyncConflictsChanged();
    void allConflictsChanged();

private:
    QPointer<AccountState> _accountState;
    ActivityList _entries;
    ActivityList _conflicts;
};

} // namespace TWC
