#include "tray/invalidfilenamedialog.h"

#include "account.h"
#include "capabilities.h"
#include "davnamespaces.h"
#include "filesystem.h"
#include "folders/folder.h"
#include "networkjobs.h"
#include "propagateremotemove.h"
#include "remotepermissions.h"
#include "tray/filenamecheck.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPushButton>
#include <QVBoxLayout>

namespace TWC {

Q_LOGGING_CATEGORY(lcInvalidFilenameDialog, "quillmere.gui.invalidfilename", QtInfoMsg)

namespace {

int httpStatus(QNetworkReply *reply)
{
    return reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

// The entries of a forbidden-name list that are text; anything else the server sent is left out.
QString listed(const QStringList &entries)
{
    QStringList texts;
    for (const QString &entry : entries) {
        if (!entry.isEmpty())
            texts.append(entry);
    }
    return texts.join(QLatin1Char(' '));
}

} // namespace

InvalidFilenameDialog::InvalidFilenameDialog(AccountPtr account, Folder *folder, QString filePath, FileOrigin fileOrigin,
    InvalidOn invalidOn, QWidget *parent)
    : QDialog(parent)
    , _account(std::move(account))
    , _folder(folder)
    , _filePath(std::move(filePath))
    , _fileOrigin(fileOrigin)
    , _invalidOn(invalidOn)
    , _descriptionLabel(new QLabel(this))
    , _explanationLabel(new QLabel(this))
    , _filenameLineEdit(new QLineEdit(this))
    , _errorLabel(new QLabel(this))
    , _buttonBox(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    _relativeFolder = relativeFolderOf(_filePath, folder ? folder->path() : QString());
    _relativePath = _relativeFolder + QFileInfo(_filePath).fileName();

    if (objectName().isEmpty())
        setObjectName(QStringLiteral("TWC__InvalidFilenameDialog"));
    setWindowTitle(tr("Invalid filename"));
    resize(607, 192);
    for (QLabel *label : { _descriptionLabel, _explanationLabel }) {
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    _descriptionLabel->setObjectName(QStringLiteral("descriptionLabel"));
    _descriptionLabel->setText(
        tr("The file could not be synced because it contains characters which are not allowed on this system."));
    _explanationLabel->setObjectName(QStringLiteral("explanationLabel"));
    _explanationLabel->setText(tr("Error"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(_descriptionLabel);
    layout->addWidget(_explanationLabel);
    addRenameFields(this, layout, tr("Please enter a new name for the file:"), _filenameLineEdit, _errorLabel, _buttonBox);

    if (_invalidOn == InvalidOn::InvalidOnSystem) {
        _descriptionLabel->setText(tr("The file \"%1\" could not be synced because the name contains characters which "
                                      "are not allowed on this system.")
                                       .arg(_relativePath));
        _explanationLabel->setText(
            tr("The following characters are not allowed on the system: \\ / : ? * \"  < > | leading/trailing spaces"));
    } else {
        _descriptionLabel->setText(tr("The file \"%1\" could not be synced because the name contains characters which "
                                      "are not allowed on the server.")
                                       .arg(_relativePath));
        QStringList lines;
        if (_account) {
            const Capabilities &caps = _account->capabilities();
            const std::pair<QString, QString> lists[] = {
                { tr("The following characters are not allowed: %1"), listed(caps.forbiddenFilenameCharacters()) },
                { tr("The following basenames are not allowed: %1"), listed(caps.forbiddenFilenameBasenames()) },
                { tr("The following filenames are not allowed: %1"), listed(caps.forbiddenFilenames()) },
                { tr("The following file extensions are not allowed: %1"), listed(caps.forbiddenFilenameExtensions()) },
            };
            for (const auto &[line, entries] : lists) {
                if (!entries.isEmpty())
                    lines.append(line.arg(entries));
            }
        }
        _explanationLabel->setText(lines.join(QLatin1Char('\n')));
    }
    _filenameLineEdit->setText(QFileInfo(_filePath).fileName());
    connect(_buttonBox, &QDialogButtonBox::accepted, this, &InvalidFilenameDialog::accept);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    _errorLabel->setText(tr("Checking rename permissions …"));
    _filenameLineEdit->setEnabled(false);
    connect(_filenameLineEdit, &QLineEdit::textChanged, this, &InvalidFilenameDialog::checkName);

    // A path that leaves its folder is never renamed, on either side.
    if (!_folder || !liesBelowFolder(_filePath, _folder->path())) {
        qCWarning(lcInvalidFilenameDialog) << "Refused to rename" << _filePath << ": not below its sync folder";
        _errorLabel->clear();
        return;
    }
    if (_fileOrigin == FileOrigin::LocalOnlyFile || !_account) {
        allowRenaming();
        return;
    }
    auto *job = new PropfindJob(_account, serverPathOf(_relativePath), this);
    job->setProperties({ QByteArrayLiteral(TW_DAV_NAMESPACE ":permissions"), QByteArrayLiteral(QM_DAV_NAMESPACE ":is-mount-root") });
    connect(job, &PropfindJob::result, this, [this](const QVariantMap &values) { checkPermissions(values, nullptr); });
    connect(job, &PropfindJob::finishedWithError, this, [this](QNetworkReply *reply) { checkPermissions({}, reply); });
    job->start();
}

QPushButton *InvalidFilenameDialog::okButton() const
{
    return _buttonBox->button(QDialogButtonBox::Ok);
}

QString InvalidFilenameDialog::serverPathOf(const QString &relativePath) const
{
    return serverPath(_folder ? _folder->remotePath() : QString(), relativePath);
}

void InvalidFilenameDialog::checkPermissions(const QVariantMap &values, QNetworkReply *reply)
{
    if (values.contains(QStringLiteral("permissions"))) {
        const auto permissions = RemotePermissions::fromServerString(values.value(QStringLiteral("permissions")).toString(),
            RemotePermissions::MountedPermissionAlgorithm::KeepMountedFlags, QVariantMap());
        if (!permissions.hasPermission(RemotePermissions::CanRename) || !permissions.hasPermission(RemotePermissions::CanMove)) {
            _errorLabel->setText(
                tr("You don't have the permission to rename this file. Please ask the author of the file to rename it."));
            return;
        }
    } else if (reply && httpStatus(reply) != 404) {
        _errorLabel->setText(tr("Failed to fetch permissions with error %1").arg(httpStatus(reply)));
        return;
    }
    allowRenaming();
}

void InvalidFilenameDialog::allowRenaming()
{
    okButton()->setEnabled(true);
    _filenameLineEdit->setEnabled(true);
    _filenameLineEdit->selectAll();
    _errorLabel->clear();
    _errorLabel->setText(spacesWarning(QFileInfo(_filePath).fileName()));
    // The unchanged name is no new name.
    okButton()->setEnabled(checkNewFileName(_filenameLineEdit->text(), QFileInfo(_filePath).fileName()).valid);
}

void InvalidFilenameDialog::checkName(const QString &text)
{
    const FileNameCheck check = checkNewFileName(text, QFileInfo(_filePath).fileName());
    _errorLabel->setText(check.message);
    okButton()->setEnabled(check.valid);
}

void InvalidFilenameDialog::accept()
{
    _newRelativePath = _relativeFolder + _filenameLineEdit->text().trimmed();
    okButton()->setEnabled(false);
    if (!_account) {
        renameLocally();
        return;
    }
    auto *job = new PropfindJob(_account, serverPathOf(_newRelativePath), this);
    connect(job, &PropfindJob::result, this, [this] { onNewNameChecked(true, 207); });
    connect(job, &PropfindJob::finishedWithError, this,
        [this](QNetworkReply *reply) { onNewNameChecked(false, httpStatus(reply)); });
    job->start();
}

void InvalidFilenameDialog::onNewNameChecked(bool exists, int status)
{
    if (exists) {
        _errorLabel->setText(tr("Cannot rename file because a file with the same name does already exist on the server. "
                                "Please pick another name."));
        return;
    }
    // Only a clear "not found" frees the name on the server; the file's own check decides the rest.
    const bool nameFree = status == 404;
    auto *job = new PropfindJob(_account, serverPathOf(_relativePath), this);
    connect(job, &PropfindJob::result, this, [this, nameFree] { onFileChecked(true, nameFree); });
    connect(job, &PropfindJob::finishedWithError, this, [this, nameFree] { onFileChecked(false, nameFree); });
    job->start();
}

void InvalidFilenameDialog::onFileChecked(bool exists, bool nameFree)
{
    if (!exists) {
        renameLocally();
        return;
    }
    const auto connectionError = [this] {
        _errorLabel->setText(tr("Could not rename file. Please make sure you are connected to the server."));
        okButton()->setEnabled(true);
    };
    if (!nameFree) {
        connectionError();
        return;
    }
    const QString source = serverPathOf(_relativePath);
    const QString destination =
        QDir::cleanPath(_account->davUrl().path(QUrl::FullyDecoded) + QLatin1Char('/') + serverPathOf(_newRelativePath));
    qCInfo(lcInvalidFilenameDialog) << "Renaming" << source << "to" << destination;
    // Overwrite: F lets the server refuse a name taken since the check.
    auto *job = new MoveJob(_account, concatEncodedUrlPath(_account->davUrl(), source), destination,
        { { QByteArrayLiteral("Overwrite"), QByteArrayLiteral("F") } }, this);
    connect(job, &MoveJob::finishedSignal, this, [this, job, connectionError] {
        if (job->reply() && job->reply()->error() == QNetworkReply::NoError)
            QDialog::accept();
        else
            connectionError();
    });
    job->start();
}

void InvalidFilenameDialog::renameLocally()
{
    const QString root = _folder->cleanPath();
    const QString from = QDir::cleanPath(_folder->path() + _relativePath);
    const QString to = QDir::cleanPath(_folder->path() + _newRelativePath);
    QString error;
    if (!FileSystem::renameBelowRoot(root, from, to, &error)) {
        _errorLabel->setText(tr("Could not rename local file. %1").arg(error));
        okButton()->setEnabled(true);
        return;
    }
    QDialog::accept();
}

void InvalidFilenameDialog::useInvalidName()
{
    emit acceptedInvalidName(_filePath);
}

} // namespace TWC
