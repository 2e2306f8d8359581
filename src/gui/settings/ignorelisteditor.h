#pragma once

#include <QDialog>

class QAbstractButton;
class QCheckBox;
class QDialogButtonBox;

namespace TWC {

class IgnoreListTableWidget;

// The editor of the user's global exclude list and the hidden-files switch.
class IgnoreListEditor : public QDialog {
    Q_OBJECT
public:
    explicit IgnoreListEditor(QWidget *parent = nullptr);
    ~IgnoreListEditor() override;

private slots:
    void slotRestoreDefaults(QAbstractButton *button);

private:
    void setupTableReadOnlyItems();

    QCheckBox *_syncHiddenFiles;
    IgnoreListTableWidget *_table;
    QDialogButtonBox *_buttonBox;
};

} // namespace TWC
