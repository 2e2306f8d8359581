/*
 * Shows one ticked check box per account and hands back the keys of those still ticked. The
 * constructor fills a map from key to box, and checkedAccountIds() reads the boxes at the moment
 * it is called, whichever button closed the dialog.
 */
#include "legacyaccountselectiondialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace TWC {

LegacyAccountSelectionDialog::LegacyAccountSelectionDialog(
    const QList<QPair<QString, QString>> &accounts, QWidget *parent)
    : QDialog(parent)
    , _buttonBox(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(tr("Legacy import"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Select the accounts to import from the legacy configuration:"), this));
    // Keys have to be unique: a second account with the same key gets its own box but replaces the
    // first in the map, so the first box no longer counts.
    for (const auto &[id, label] : accounts) {
        auto *box = new QCheckBox(label, this);
        box->setChecked(true);
        layout->addWidget(box);
        _checkBoxes.insert(id, box);
    }
    layout->addWidget(_buttonBox);

    connect(_buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

LegacyAccountSelectionDialog::~LegacyAccountSelectionDialog() = default;

QStringList LegacyAccountSelectionDialog::checkedAccountIds() const
{
    QStringList ids;
    for (auto it = _checkBoxes.cbegin(); it != _checkBoxes.cend(); ++it) {
        if (it.value()->isChecked())
            ids.append(it.key());
    }
    return ids;
}

} // namespace TWC
