/*
 * Shows ignore patterns in a two-column table and converts them to and from a text file with one
 * pattern per line. A leading `]` in the file corresponds to a checked box in the second column.
 * Rows from a file, from the add dialog and from the owning dialog all pass through
 * `addPatternRow`. The enabled flag on the pattern cell marks a row as editable: a disabled row
 * cannot be removed with the Remove button and is skipped on saving. After a save, the folders are
 * scheduled to sync again.
 */
#include "settings/ignorelisttablewidget.h"

#include "askhook.h"
#include "folders/folderman.h"
#include "syncjournaldb.h"

#include <QFile>
#include <QGridLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>

namespace TWC {

Q_LOGGING_CATEGORY(lcIgnoreList, "quillmere.gui.ignorelist", QtInfoMsg)

namespace {
constexpr int patternCol = 0;
constexpr int deletableCol = 1;
// The escaped literal is the four characters `\#*#`. Reading compares the whole line with it, so a
// longer line that merely starts this way is still shown.
const QString skippedLine = QStringLiteral("\\#*#");
}

IgnoreListTableWidget::IgnoreListTableWidget(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("TWC__IgnoreListTableWidget"));
    setWindowTitle(QStringLiteral("IgnoreListTableWidget"));
    resize(342, 378);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto *grid = new QGridLayout(this);
    _table = new QTableWidget(0, 2, this);
    _table->setObjectName(QStringLiteral("tableWidget"));
    _table->setHorizontalHeaderLabels({ tr("Pattern"), tr("Allow Deletion") });
    _table->setSelectionMode(QAbstractItemView::SingleSelection);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Overrides the mode just set for both columns, so the pattern column takes the spare width;
    // it has to follow the general call.
    _table->horizontalHeader()->setSectionResizeMode(patternCol, QHeaderView::Stretch);
    _table->verticalHeader()->setVisible(false);
    grid->addWidget(_table, 0, 0, 4, 1);

    _addButton = new QPushButton(tr("Add"), this);
    _addButton->setObjectName(QStringLiteral("addPushButton"));
    _removeButton = new QPushButton(tr("Remove"), this);
    _removeButton->setObjectName(QStringLiteral("removePushButton"));
    // Nothing is selected yet; `slotItemSelectionChanged` turns the button on.
    _removeButton->setEnabled(false);
    _removeAllButton = new QPushButton(tr("Remove all"), this);
    _removeAllButton->setObjectName(QStringLiteral("removeAllPushButton"));
    grid->addWidget(_addButton, 0, 1);
    grid->addWidget(_removeButton, 1, 1);
    grid->addWidget(_removeAllButton, 2, 1);
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 1);

    _description = new QLabel(this);
    _description->setObjectName(QStringLiteral("descriptionLabel"));
    _description->setTextFormat(Qt::PlainText);
    _description->setWordWrap(true);
    _description->setText(tr("Files or folders matching a pattern will not be synchronized.\n\n"
                             "Items where deletion is allowed will be deleted if they prevent a "
                             "directory from being removed. This is useful for meta data."));
    grid->addWidget(_description, 4, 0, 1, 2);

    connect(_table, &QTableWidget::itemSelectionChanged, this, &IgnoreListTableWidget::slotItemSelectionChanged);
    connect(_removeButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotRemoveCurrentItem);
    connect(_addButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotAddPattern);
    connect(_removeAllButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotRemoveAllItems);
}

IgnoreListTableWidget::~IgnoreListTableWidget() = default;

void IgnoreListTableWidget::slotItemSelectionChanged()
{
    // The current item can be null, for example in an empty table. A read-only row has its enabled
    // flag cleared, so the button stays off for it.
    QTableWidgetItem *item = _table->currentItem();
    _removeButton->setEnabled(item && (item->flags() & Qt::ItemIsEnabled));
}

void IgnoreListTableWidget::slotRemoveCurrentItem()
{
    _table->removeRow(_table->currentRow());
    // Three, as the pattern editor's three built-in rows would be left.
    if (_table->rowCount() == 3)
        _removeAllButton->setEnabled(false);
}

void IgnoreListTableWidget::slotRemoveAllItems()
{
    _table->setRowCount(0);
}

void IgnoreListTableWidget::slotWriteIgnoreFile(const QString &fileName)
{
    // Written aside and put in place only when complete, so a failure keeps the old list.
    QSaveFile file(fileName);
    bool written = file.open(QIODevice::WriteOnly);
    if (written) {
        QByteArray contents;
        for (int row = 0; row < _table->rowCount(); ++row) {
            const QTableWidgetItem *patternItem = _table->item(row, patternCol);
            const QTableWidgetItem *deletableItem = _table->item(row, deletableCol);
            // Read-only rows are shown for information and do not belong in the user's file. If no
            // other rows exist, the file is saved empty.
            if (!patternItem || !(patternItem->flags() & Qt::ItemIsEnabled))
                continue;
            const QString pattern = patternItem->text();
            // Adds the marker that `readPatternFile` strips again: `*.tmp` with its box checked
            // becomes `]*.tmp`. An unchecked `#notes` becomes `\#notes`, since a line starting
            // with `#` would be skipped as a comment on the next read. A checked `#notes` needs no
            // backslash because its line starts with `]`.
            if (deletableItem && deletableItem->checkState() == Qt::Checked)
                contents.append(']');
            else if (pattern.startsWith(QLatin1Char('#')))
                contents.append('\\');
            contents.append(pattern.toUtf8());
            contents.append('\n');
        }
        // A short or failed write stops before `commit()`, and `QSaveFile` then drops its
        // temporary file when destroyed. Empty contents pass, as 0 bytes written equals a size of
        // 0.
        written = file.write(contents) == contents.size() && file.commit();
    }
    if (!written) {
        qCWarning(lcIgnoreList) << "Cannot write" << fileName << file.errorString();
        QMessageBox box(QMessageBox::Warning, tr("Could not open file"),
            tr("Cannot write changes to \"%1\".").arg(fileName), QMessageBox::Ok, this);
        AskHook::exec(box);
    }

    if (FolderMan *folderMan = FolderMan::instance()) {
        const auto folders = folderMan->map();
        for (Folder *folder : folders) {
            // A changed pattern can affect remote items that have not changed themselves, so
            // remote discovery is requested. This is done before scheduling so that the scheduled
            // sync finds the request in place.
            folder->journalDb().forceRemoteDiscoveryNextSync();
            folderMan->scheduleFolder(folder);
        }
    }
}

void IgnoreListTableWidget::slotAddPattern()
{
    QInputDialog dialog(this);
    dialog.setWindowTitle(tr("Add Ignore Pattern"));
    dialog.setLabelText(tr("Add a new ignore pattern:"));
    dialog.setTextEchoMode(QLineEdit::Normal);
    dialog.setTextValue(QString());
    // Cancelling the dialog or accepting empty text leaves the table as it was.
    if (AskHook::exec(dialog) != QDialog::Accepted)
        return;
    const QString pattern = dialog.textValue();
    if (pattern.isEmpty())
        return;
    addPatternRow(pattern);
    _table->scrollToBottom();
}

void IgnoreListTableWidget::readPatternFile(const QString &filename, bool readOnly)
{
    QFile file(filename);
    // A file that cannot be opened adds no rows and shows no message; rows already in the table
    // stay.
    if (!file.open(QIODevice::ReadOnly))
        return;
    while (!file.atEnd()) {
        QByteArray bytes = file.readLine();
        // The line ending goes before any test on the text. Otherwise a blank line ending in
        // `\r\n` would not count as empty and would become a row.
        if (bytes.endsWith('\n'))
            bytes.chop(1);
        // The exclude reader takes the line without carriage returns at its end; the editor shows what it reads.
        while (bytes.endsWith('\r'))
            bytes.chop(1);
        QString line = QString::fromUtf8(bytes);
        if (line == skippedLine)
            continue;
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        bool deletable = false;
        // Turns the marker into the checkbox state: `]*.tmp` gives the pattern `*.tmp` with
        // deletion allowed. Only one `]` is removed.
        if (line.startsWith(QLatin1Char(']'))) {
            deletable = true;
            line = line.mid(1);
        }
        addPatternRow(line, deletable, readOnly);
    }
}

int IgnoreListTableWidget::addPatternRow(const QString &pattern, bool deletable, bool readOnly)
{
    // The old row count is the index of the new last row: with 3 rows, the new one is row 3 and
    // the count becomes 4. The table has to grow first, as `setItem` needs an existing cell; it
    // then takes ownership of the item.
    const int newRow = _table->rowCount();
    _table->setRowCount(newRow + 1);

    auto *patternItem = new QTableWidgetItem;
    patternItem->setText(pattern);
    _table->setItem(newRow, patternCol, patternItem);

    auto *deletableItem = new QTableWidgetItem;
    // Leaves out the editable flag, so the cell offers a checkbox but no text editing.
    deletableItem->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    deletableItem->setCheckState(deletable ? Qt::Checked : Qt::Unchecked);
    _table->setItem(newRow, deletableCol, deletableItem);

    if (readOnly) {
        // The flag is set on both items at this point, so the exclusive or clears it. Running it a
        // second time on the same item would enable the row again.
        patternItem->setFlags(patternItem->flags() ^ Qt::ItemIsEnabled);
        patternItem->setToolTip(_readOnlyTooltip);
        deletableItem->setFlags(deletableItem->flags() ^ Qt::ItemIsEnabled);
    }

    // Switches the button back on in case `slotRemoveCurrentItem` had turned it off.
    _removeAllButton->setEnabled(true);
    return newRow;
}

} // namespace TWC
