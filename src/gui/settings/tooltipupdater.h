#pragma once

#include <QObject>
#include <QPoint>

class QTreeView;
class QModelIndex;

namespace TWC {

// Keeps an open tool tip of a tree view current: when the model reports a
// new tool-tip text for the row under the mouse, the tip is shown again in
// place with that text, so that progress texts update while they are read.
class ToolTipUpdater : public QObject
{
    Q_OBJECT
public:
    // The view's model must be set already; a later model is not followed.
    explicit ToolTipUpdater(QTreeView *treeView);

protected:
    bool eventFilter(QObject *obj, QEvent *ev) override;

private slots:
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);

private:
    QTreeView *_view;
    QPoint _lastToolTipPos;
};

} // namespace TWC
