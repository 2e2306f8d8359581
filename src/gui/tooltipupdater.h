#pragma once

#include <QObject>
#include <QPoint>

class QTreeView;

namespace TWC {

// Keeps an open tool tip of a folder list current while its row changes.
class ToolTipUpdater : public QObject
{
    Q_OBJECT
public:
    explicit ToolTipUpdater(QTreeView *treeView);

protected:
    bool eventFilter(QObject *obj, QEvent *ev) override;

private slots:
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);

private:
    QTreeView *_treeView;
    QPoint _lastToolTipPos;
};

} // namespace TWC
