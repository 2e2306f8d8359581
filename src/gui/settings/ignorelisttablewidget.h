#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QTableWidget;

namespace TWC {

// A table of exclude patterns with their "Allow Deletion" flags, and the pattern file's reader and writer.
class IgnoreListTableWidget : public QWidget {
    Q_OBJECT
public:
    explicit IgnoreListTableWidget(QWidget *parent = nullptr);
    ~IgnoreListTableWidget() override;

    int addPatternRow(const QString &pattern, bool deletable = false, bool readOnly = false);
    void readPatternFile(const QString &filename, bool readOnly = false);
    void setReadOnlyTooltip(const QString &tooltip) { _readOnlyTooltip = tooltip; }

    QTableWidget *tableWidget() const { return _table; }

public slots:
    void slotRemoveAllItems();
    void slotWriteIgnoreFile(const QString &fileName);

private slots:
    void slotItemSelectionChanged();
    void slotRemoveCurrentItem();
    void slotAddPattern();

private:
    QString _readOnlyTooltip;
    QTableWidget *_table;
    QPushButton *_addButton;
    QPushButton *_removeButton;
    QPushButton *_removeAllButton;
    QLabel *_description;
};

} // namespace TWC
