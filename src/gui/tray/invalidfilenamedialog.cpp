#include "tray/invalidfilenamedialog.h"

#include "folders/folder.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QVBoxLayout>

namespace TWC {

InvalidFilenameDialog::InvalidFilenameDialog(AccountPtr account, Folder *folder, QString filePath, FileOrigin fileOrigin,
    InvalidOn invalidOn, QWidget *parent)
    : QDialog(parent)
    , _account(std::move(account))
    , _folder(folder)
    , _filePath(std::move(filePath))
    , _fileOrigin(fileOrigin)
    , _invalidOn(invalidOn)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("TWC__InvalidFilenameDialog"));
    setWindowTitle(tr("Invalid filename"));
    const QString name = QFileInfo(_filePath).fileName();
    auto *text = new QLabel(invalidOn == InvalidOn::InvalidOnServer
            ? tr("The file \"%1\" could not be synced because the name contains characters which are not allowed on the server.").arg(name)
            : tr("The file \"%1\" could not be synced because the name contains characters which are not allowed on this system.").arg(name),
        this);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(text, 1);
    layout->addWidget(buttons);
    resize(607, 192);
}

void InvalidFilenameDialog::useInvalidName()
{
    emit acceptedInvalidName(_filePath);
}

} // namespace TWC
