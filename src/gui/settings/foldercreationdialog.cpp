/*
 * Runs a small dialog that proposes a free folder name, checks what the user types and creates the
 * folder on confirmation. The constructor builds the widgets through Form and fills in the
 * proposal; every change of the text then goes through slotNewFolderNameEditTextEdited, which
 * shows or hides the error label. accept checks the name again before it creates anything, and
 * folderCreated carries the full path of the new folder to whoever is connected.
 */
#include "settings/foldercreationdialog.h"

#include "askhook.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMessageBox>

#include <limits>

namespace TWC {

Q_LOGGING_CATEGORY(lcFolderCreationDialog, "quillmere.gui.foldercreationdialog", QtInfoMsg)

struct FolderCreationDialog::Form
{
    QLineEdit *newFolderNameEdit = nullptr;
    QLabel *labelErrorMessage = nullptr;
    QDialogButtonBox *buttonBox = nullptr;

    void setupUi(QDialog *dialog)
    {
        if (dialog->objectName().isEmpty())
            dialog->setObjectName(QStringLiteral("TWC__FolderCreationDialog"));
        dialog->setFixedSize(355, 138);
        newFolderNameEdit = new QLineEdit(dialog);
        newFolderNameEdit->setObjectName(QStringLiteral("newFolderNameEdit"));
        newFolderNameEdit->setGeometry(20, 30, 321, 22);
        newFolderNameEdit->setPlaceholderText(FolderCreationDialog::tr("Enter folder name"));
        labelErrorMessage = new QLabel(FolderCreationDialog::tr("Folder already exists"), dialog);
        labelErrorMessage->setObjectName(QStringLiteral("labelErrorMessage"));
        labelErrorMessage->setGeometry(20, 60, 321, 16);
        labelErrorMessage->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0)"));
        buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, dialog);
        buttonBox->setObjectName(QStringLiteral("buttonBox"));
        buttonBox->setGeometry(0, 90, 341, 32);
        // accept is virtual, so this connection reaches FolderCreationDialog::accept although it
        // names the base class.
        QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        dialog->setWindowTitle(FolderCreationDialog::tr("Create new folder"));
    }
};

FolderCreationDialog::FolderCreationDialog(const QString &destination, QWidget *parent)
    : QDialog(parent)
    , _ui(new Form)
    , _destination(destination)
{
    _ui->setupUi(this);
    _ui->labelErrorMessage->setVisible(false);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // Connected before the proposal is set, so the proposal passes through the same check as typed
    // text.
    connect(_ui->newFolderNameEdit, &QLineEdit::textChanged, this, &FolderCreationDialog::slotNewFolderNameEditTextEdited);

    const QString prefix = QObject::tr("New folder");
    QString proposal;
    if (!QDir(_destination + QLatin1Char('/') + prefix).exists()) {
        proposal = prefix;
    } else {
        // Numbering starts at 2: if "New folder" and "New folder (2)" exist, the proposal is "New
        // folder (3)". If no candidate were free, the field would stay empty.
        for (unsigned int counter = 2; counter < std::numeric_limits<unsigned int>::max(); ++counter) {
            const QString candidate = prefix + QStringLiteral(" (%1)").arg(counter);
            if (!QDir(_destination + QLatin1Char('/') + candidate).exists()) {
                proposal = candidate;
                break;
            }
        }
    }
    _ui->newFolderNameEdit->setText(proposal);
    _ui->newFolderNameEdit->setFocus();
    _ui->newFolderNameEdit->selectAll();
}

FolderCreationDialog::~FolderCreationDialog()
{
    // Frees only the struct; the widgets it points to are children of the dialog and are deleted
    // with it.
    delete _ui;
}

bool FolderCreationDialog::isValidFolderName(const QString &name)
{
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && name != QLatin1String(".")
        && name != QLatin1String("..");
}

void FolderCreationDialog::showError(const QString &message)
{
    _ui->labelErrorMessage->setText(message);
    _ui->labelErrorMessage->setVisible(true);
}

void FolderCreationDialog::accept()
{
    const QString name = _ui->newFolderNameEdit->text();
    // With an empty name this path is the destination itself, which normally exists, so the check
    // for an existing folder below also turns down an empty field.
    const QString fullPath = _destination + QLatin1Char('/') + name;
    // A separator or a dot name would let mkdir reach outside the destination.
    if (!isValidFolderName(name)) {
        showError(tr("Invalid folder name"));
        return;
    }
    if (QDir(fullPath).exists()) {
        showError(tr("Folder already exists"));
        return;
    }

    // Can still fail after the checks, for example for lack of permission or because a plain file
    // has that name.
    if (QDir(_destination).mkdir(name)) {
        emit folderCreated(fullPath);
    } else {
        qCWarning(lcFolderCreationDialog) << "Could not create" << fullPath;
        QMessageBox box(QMessageBox::Critical, tr("Error"), tr("Could not create a folder! Check your write permissions."),
            QMessageBox::Ok, this);
        AskHook::exec(box);
    }
    // Reached after a failed mkdir as well, so the signal, not the dialog's result, tells that a
    // folder was created. The two rejections above return earlier and keep the dialog open.
    QDialog::accept();
}

void FolderCreationDialog::slotNewFolderNameEditTextEdited()
{
    const QString name = _ui->newFolderNameEdit->text();
    // An empty name is left out because its path would be the destination, and the label would
    // complain about a field the user has just cleared. The other branch also clears an "Invalid
    // folder name" left by accept as soon as the text changes.
    if (!name.isEmpty() && QDir(_destination + QLatin1Char('/') + name).exists())
        showError(tr("Folder already exists"));
    else
        _ui->labelErrorMessage->setVisible(false);
}

} // namespace TWC
