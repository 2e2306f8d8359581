/*
 * Builds a dialog around a checkbox for hidden files and a table of ignore patterns. The
 * constructor fills the table with built-in read-only rows first and then with the user's exclude
 * file. Edits stay in the widgets until the dialog is accepted, when the table is written back and
 * the hidden-files choice goes to `FolderMan`. Restoring defaults also changes the table alone, so
 * Cancel still discards it.
 */
#include "settings/ignorelisteditor.h"

#include "configfile.h"
#include "folders/folderman.h"
#include "settings/ignorelisttablewidget.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace TWC {

IgnoreListEditor::IgnoreListEditor(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("TWC__IgnoreListEditor"));
    setWindowTitle(tr("Ignored Files Editor"));
    resize(555, 609);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto *layout = new QVBoxLayout(this);
    auto *global = new QGroupBox(tr("Global Ignore Settings"), this);
    global->setObjectName(QStringLiteral("groupBox"));
    auto *globalLayout = new QVBoxLayout(global);
    _syncHiddenFiles = new QCheckBox(tr("Sync hidden files"), global);
    _syncHiddenFiles->setObjectName(QStringLiteral("syncHiddenFilesCheckBox"));
    globalLayout->addWidget(_syncHiddenFiles);
    layout->addWidget(global);

    auto *patterns = new QGroupBox(tr("Files Ignored by Patterns"), this);
    patterns->setObjectName(QStringLiteral("groupBox_2"));
    auto *patternsLayout = new QVBoxLayout(patterns);
    _table = new IgnoreListTableWidget(patterns);
    _table->setObjectName(QStringLiteral("ignoreTableWidget"));
    patternsLayout->addWidget(_table);
    layout->addWidget(patterns, 1);

    _buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::RestoreDefaults, this);
    _buttonBox->setObjectName(QStringLiteral("buttonBox"));
    connect(_buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(_buttonBox);

    const ConfigFile cfgFile;
    // Must come before the built-in rows are added, because `addPatternRow` copies the tooltip
    // into each read-only row as it is made.
    _table->setReadOnlyTooltip(tr("This entry is provided by the system at \"%1\" and cannot be modified in this view.")
                                   .arg(QDir::toNativeSeparators(cfgFile.excludeFile(ConfigFile::SystemScope))));
    setupTableReadOnlyItems();
    const QString userConfig = cfgFile.excludeFile(ConfigFile::UserScope);
    _table->readPatternFile(userConfig);

    // The path is captured by value because the local variable is gone by the time the dialog is
    // accepted. The checkbox has the opposite sense to the setting: checked means hidden files are
    // not ignored.
    connect(this, &QDialog::accepted, this, [this, userConfig] {
        _table->slotWriteIgnoreFile(userConfig);
        if (FolderMan *folderMan = FolderMan::instance())
            folderMan->setIgnoreHiddenFiles(!_syncHiddenFiles->isChecked());
    });
    connect(_buttonBox, &QDialogButtonBox::clicked, this, &IgnoreListEditor::slotRestoreDefaults);

    FolderMan *folderMan = FolderMan::instance();
    // Without a `FolderMan` instance the box starts unchecked, the same as when hidden files are
    // ignored.
    _syncHiddenFiles->setChecked(folderMan && !folderMan->ignoreHiddenFiles());
}

IgnoreListEditor::~IgnoreListEditor() = default;

void IgnoreListEditor::setupTableReadOnlyItems()
{
    _table->addPatternRow(QStringLiteral(".trelm_journal.db*"), false, true);
    _table->addPatternRow(QStringLiteral("._sync_*.db*"), false, true);
    _table->addPatternRow(QStringLiteral(".sync_*.db*"), false, true);
}

void IgnoreListEditor::slotRestoreDefaults(QAbstractButton *button)
{
    // `clicked` fires for Ok and Cancel too; only the Restore Defaults button has the reset role.
    if (_buttonBox->buttonRole(button) != QDialogButtonBox::ResetRole)
        return;
    // The table is emptied first because both calls below append rows, and would otherwise add
    // duplicates after the user's patterns.
    _table->slotRemoveAllItems();
    setupTableReadOnlyItems();
    _table->readPatternFile(ConfigFile().excludeFile(ConfigFile::SystemScope));
}

} // namespace TWC
