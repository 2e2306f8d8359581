#pragma once

#include <QFont>
#include <QIcon>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

class QFontMetrics;

namespace TWC {

// Draws a sync folder's row as a card (status icon, remote path, sync mode or
// progress, local path, message boxes, "more" button) and the trailing row as
// the add-folder button; sub-folder rows are drawn as plain items.
class FolderStatusDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    FolderStatusDelegate();
    ~FolderStatusDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
        const QModelIndex &index) override;

    static QRect addFolderButtonRect(QRect within, Qt::LayoutDirection direction);
    static QRect optionsButtonRect(QRect within, Qt::LayoutDirection direction);
    static QRect errorsListRect(QRect within);

    static QFont headerFont(const QFont &font);
    static int folderHeaderHeight(const QFontMetrics &subMetrics, const QFontMetrics &headerMetrics);

public slots:
    void slotStyleChanged();

private:
    QPersistentModelIndex _pressedRow;
    QIcon _moreIcon;
    // The measures of the font last asked for in sizeHint.
    mutable QFont _measuredFont;
    mutable bool _measured = false;
    mutable int _subHeight = 0;
    mutable int _headerHeight = 0;
    mutable int _folderHeaderHeight = 0;
};

} // namespace TWC
