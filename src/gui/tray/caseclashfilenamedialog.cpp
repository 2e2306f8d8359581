/*
 * Builds a dialog that shows an existing file beside the one whose name clashes with it by case,
 * and takes a new name for the latter. The constructor fills both file groups, connects the
 * solver's signals and then asks the solver whether renaming is allowed; its answer unlocks the
 * name field. Typing runs a check of the name, and accepting hands the new relative path to the
 * solver. The dialog closes as accepted from the solver's done signal, not from the click, so a
 * failed attempt leaves it open with the solver's error text.
 */
#include "tray/caseclashfilenamedialog.h"

#include "filesystembase.h"
#include "folders/folder.h"
#include "tray/filenamecheck.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSysInfo>
#include <QToolButton>
#include <QVBoxLayout>

namespace TWC {

Q_LOGGING_CATEGORY(lcCaseClashDialog, "quillmere.sync.caseclash.dialog", QtInfoMsg)

CaseClashFilenameDialog::CaseClashFilenameDialog(AccountPtr account, Folder *folder, QString conflictFilePath,
    QString conflictTaggedPath, QWidget *parent)
    : QDialog(parent)
    , _conflictSolver(conflictFilePath, conflictTaggedPath, folder ? folder->remotePath() : QString(),
          folder ? folder->path() : QString(), account, folder ? &folder->journalDb() : nullptr)
    , _account(std::move(account))
    , _folder(folder)
    , _filePath(std::move(conflictFilePath))
    , _conflictTaggedPath(std::move(conflictTaggedPath))
    , _descriptionLabel(new QLabel(this))
    , _explanationLabel(new QLabel(this))
    , _localVersionFilename(new QLabel(tr("file A"), this))
    , _remoteVersionFilename(new QLabel(tr("file B"), this))
    , _filenameLineEdit(new QLineEdit(this))
    , _errorLabel(new QLabel(this))
    , _buttonBox(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    // The path parameters have been moved into the members by now, so only the members may be read
    // from here on. The solver is declared first in the class and so got its paths before the
    // move; keep that order of members.
    _relativeFolder = relativeFolderOf(_filePath, folder ? folder->path() : QString());
    _relativePath = _relativeFolder + QFileInfo(_filePath).fileName();

    if (objectName().isEmpty())
        setObjectName(QStringLiteral("TWC__CaseClashFilenameDialog"));
    setWindowTitle(tr("Case Clash Conflict"));
    resize(451, 349);
    _descriptionLabel->setObjectName(QStringLiteral("descriptionLabel"));
    _descriptionLabel->setTextFormat(Qt::PlainText);
    _descriptionLabel->setWordWrap(true);
    _descriptionLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    _explanationLabel->setObjectName(QStringLiteral("explanationLabel"));
    _explanationLabel->setTextFormat(Qt::PlainText);
    _explanationLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto *groups = new QHBoxLayout;
    // Builds one column of the dialog. The group is taken by reference because its click handlers
    // keep its address, so it has to be the member itself and not a copy.
    const auto addGroup = [this, groups](const QString &caption, QLabel *name, ConflictFileGroup &group,
                              const QString &prefix, const QString &linkText) {
        auto *column = new QVBoxLayout;
        column->addWidget(new QLabel(caption, this));
        name->setObjectName(prefix + QStringLiteral("Filename"));
        // File names are shown as plain text, so markup characters in a name appear literally.
        name->setTextFormat(Qt::PlainText);
        column->addWidget(name);
        group.build(this, column, prefix, linkText);
        groups->addLayout(column);
    };
    addGroup(tr("Existing file"), _localVersionFilename, _local, QStringLiteral("localVersion"), tr("Open existing file"));
    addGroup(tr("Case clashing file"), _remoteVersionFilename, _remote, QStringLiteral("remoteVersion"),
        tr("Open clashing file"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(_descriptionLabel);
    layout->addWidget(_explanationLabel);
    layout->addLayout(groups);
    addRenameFields(this, layout, tr("Please enter a new name for the clashing file:"), _filenameLineEdit, _errorLabel,
        _buttonBox);

    _descriptionLabel->setText(tr("The file \"%1\" could not be synced because of a case clash conflict with an existing "
                                  "file on this system.")
                                   .arg(_relativePath));
    _explanationLabel->setText(
        tr("%1 does not support equal file names with only letter casing differences.").arg(QSysInfo::prettyProductName()));
    _filenameLineEdit->setText(QFileInfo(_filePath).fileName());

    const QString existing = caseClashConflictFile(_filePath);
    // The path is set by hand because updateFileWidgetGroup only changes the widgets, while the
    // button and the link open whatever the group's path holds. It is empty when no clashing entry
    // was found.
    _local.path = existing;
    updateFileWidgetGroup(existing, tr("Open existing file"), _localVersionFilename, _local.link, _local.mtime,
        _local.size, _local.button);
    _remote.path = _conflictTaggedPath;
    updateFileWidgetGroup(_conflictTaggedPath, tr("Open clashing file"), _remoteVersionFilename, _remote.link,
        _remote.mtime, _remote.size, _remote.button);
    // Replaces the tagged name that the call above put in the label with the name the file clashed
    // under. Time, size and link still belong to the tagged copy on disk.
    _remoteVersionFilename->setText(QFileInfo(_filePath).fileName());
    adjustSize();

    connect(_buttonBox, &QDialogButtonBox::accepted, this, &CaseClashFilenameDialog::accept);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    _errorLabel->clear();
    _filenameLineEdit->setEnabled(false);
    // Connected after the initial text was set, so filling in the current name does not run the
    // check and show a message before the user has typed.
    connect(_filenameLineEdit, &QLineEdit::textChanged, this, &CaseClashFilenameDialog::checkName);
    connect(&_conflictSolver, &CaseClashConflictSolver::errorStringChanged, this,
        [this] { _errorLabel->setText(_conflictSolver.errorString()); });
    connect(&_conflictSolver, &CaseClashConflictSolver::allowedToRenameChanged, this,
        &CaseClashFilenameDialog::onAllowedToRenameChanged);
    connect(&_conflictSolver, &CaseClashConflictSolver::failed, this, [this] { okButton()->setEnabled(false); });
    // The signal goes out before the dialog closes and carries the server path of the new name,
    // built from what accept() stored. The base class is called by name because this class's own
    // accept() would start the solver again.
    connect(&_conflictSolver, &CaseClashConflictSolver::done, this, [this] {
        emit successfulRename(serverPath(_folder ? _folder->remotePath() : QString(), _newRelativePath));
        QDialog::accept();
    });
    // Both files stay below the folder: the solver removes the tagged copy after the rename.
    if (!_folder || !liesBelowFolder(_filePath, _folder->path()) || !liesBelowFolder(_conflictTaggedPath, _folder->path())) {
        qCWarning(lcCaseClashDialog) << "Refused to rename" << _filePath << "with" << _conflictTaggedPath
                                     << ": not both below the sync folder";
        return;
    }
    // Comes last so that the handlers connected above catch the answer even if it arrives during
    // the call.
    _conflictSolver.checkIfAllowedToRename();
}

QPushButton *CaseClashFilenameDialog::okButton() const
{
    return _buttonBox->button(QDialogButtonBox::Ok);
}

// Compares the names in the folder itself and returns the first match, or an empty string when
// there is none.
QString CaseClashFilenameDialog::caseClashConflictFile(const QString &path) const
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    const bool isDir = FileSystem::isDir(info.absoluteFilePath());
    // Only the file's own folder: a same-named file further down clashes with nothing.
    const QFileInfoList entries =
        info.dir().entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        qCDebug(lcCaseClashDialog) << "entry:" << entry.filePath();
        // For "Readme.txt" an entry "README.txt" matches, while "Readme.txt" is skipped because
        // the same spelling is the file itself. If the path is not a folder on disk, folders are
        // passed over; if it is one, entries of both kinds count.
        if ((isDir || !entry.isDir()) && entry.fileName().compare(name, Qt::CaseInsensitive) == 0
            && entry.fileName() != name)
            return entry.filePath();
    }
    return {};
}

void CaseClashFilenameDialog::updateFileWidgetGroup(const QString &filePath, const QString &linkText,
    QLabel *filenameLabel, QLabel *linkLabel, QLabel *mtimeLabel, QLabel *sizeLabel, QToolButton *button) const
{
    const QFileInfo info(filePath);
    qCDebug(lcCaseClashDialog) << filePath << info.exists() << info.fileName() << info.lastModified() << info.size();
    // The MIME type is found by extension alone, so the file's content is not read for the icon.
    ConflictFileGroup::show(filePath, linkText, QMimeDatabase::MatchExtension, mtimeLabel, sizeLabel, linkLabel, button);
    filenameLabel->setText(info.fileName());
}

// Taking a button out of the box does not delete it, hence the separate deletion, which is
// deferred until control is back in the event loop.
void CaseClashFilenameDialog::removeNoButton()
{
    if (QPushButton *no = _buttonBox->button(QDialogButtonBox::No)) {
        _buttonBox->removeButton(no);
        no->deleteLater();
    }
}

// Runs on each change of the text. The message of the check, or its empty text, replaces an error
// the solver may have left in the same label.
void CaseClashFilenameDialog::checkName(const QString &text)
{
    _errorLabel->clear();
    removeNoButton();
    const FileNameCheck check = checkNewFileName(text, QFileInfo(_filePath).fileName());
    _errorLabel->setText(check.message);
    okButton()->setEnabled(check.valid);
}

void CaseClashFilenameDialog::onAllowedToRenameChanged()
{
    // Dropping an earlier button first keeps repeated signals from adding a second one.
    removeNoButton();
    if (_conflictSolver.allowedToRename()) {
        okButton()->setEnabled(true);
        _filenameLineEdit->setEnabled(true);
        _filenameLineEdit->selectAll();
    } else {
        _buttonBox->addButton(QDialogButtonBox::No);
    }
}

void CaseClashFilenameDialog::accept()
{
    _newRelativePath = _relativeFolder + _filenameLineEdit->text().trimmed();
    _conflictSolver.solveConflict(_newRelativePath);
}

} // namespace TWC
