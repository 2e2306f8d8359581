#include "tray/conflictdialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace TWC {

ConflictDialog::ConflictDialog(QWidget *parent)
    : QDialog(parent)
    , _title(new QLabel(this))
    , _versions(new QLabel(this))
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("TWC__ConflictDialog"));
    setWindowTitle(tr("Sync Conflict"));
    _title->setTextFormat(Qt::PlainText);
    _versions->setTextFormat(Qt::PlainText);
    _versions->setWordWrap(true);
    QFont titleFont = _title->font();
    titleFont.setBold(true);
    _title->setFont(titleFont);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(_title);
    layout->addWidget(_versions, 1);
    layout->addWidget(buttons);
    resize(504, 407);
}

void ConflictDialog::setBaseFilename(const QString &baseFilename)
{
    _baseFilename = baseFilename;
    updateText();
}

void ConflictDialog::setLocalVersionFilename(const QString &localVersionFilename)
{
    _localVersionFilename = localVersionFilename;
    updateText();
}

void ConflictDialog::setRemoteVersionFilename(const QString &remoteVersionFilename)
{
    _remoteVersionFilename = remoteVersionFilename;
    updateText();
}

void ConflictDialog::updateText()
{
    _title->setText(tr("Conflicting versions of %1.").arg(_baseFilename));
    _versions->setText(tr("Local version: %1\nServer version: %2").arg(_localVersionFilename, _remoteVersionFilename));
}

} // namespace TWC
