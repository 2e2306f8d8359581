#include "tray/caseclashfilenamedialog.h"

#include "folders/folder.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QVBoxLayout>

namespace TWC {

CaseClashFilenameDialog::CaseClashFilenameDialog(AccountPtr account, Folder *folder, QString conflictFilePath,
    QString conflictTaggedPath, QWidget *parent)
    : QDialog(parent)
    , _account(std::move(account))
    , _folder(folder)
    , _conflictFilePath(std::move(conflictFilePath))
    , _conflictTaggedPath(std::move(conflictTaggedPath))
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("TWC__CaseClashFilenameDialog"));
    setWindowTitle(tr("Case Clash Conflict"));
    auto *text = new QLabel(tr("The file \"%1\" could not be synced because it generates a case clash conflict with an "
                               "existing file on this system.")
                                .arg(QFileInfo(_conflictFilePath).fileName()),
        this);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(text, 1);
    layout->addWidget(buttons);
    resize(451, 349);
}

} // namespace TWC
