#pragma once

#include <QDialog>
#include <QList>
#include <QMap>
#include <QPair>
#include <QStringList>

class QCheckBox;
class QDialogButtonBox;

namespace TWC {

// Lets the user choose which accounts of an older client's settings are imported.
class LegacyAccountSelectionDialog : public QDialog {
    Q_OBJECT
public:
    // Each account as its key (its group in the old settings) and the label shown for it.
    explicit LegacyAccountSelectionDialog(const QList<QPair<QString, QString>> &accounts, QWidget *parent = nullptr);
    ~LegacyAccountSelectionDialog() override;

    // The keys of the ticked accounts, in ascending key order.
    QStringList checkedAccountIds() const;

    QCheckBox *checkBox(const QString &accountId) const { return _checkBoxes.value(accountId); }
    QDialogButtonBox *buttonBox() const { return _buttonBox; }

private:
    QMap<QString, QCheckBox *> _checkBoxes;
    QDialogButtonBox *_buttonBox;
};

} // namespace TWC
