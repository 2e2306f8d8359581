#include "tray/filenamecheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QStringList>

namespace TWC {

namespace {
QString tr(const char *text)
{
    return QCoreApplication::translate("TWC::FileNameCheck", text);
}
} // namespace

QString spacesWarning(const QString &name)
{
    const bool leading = name.startsWith(QLatin1Char(' '));
    const bool trailing = name.endsWith(QLatin1Char(' '));
    if (leading && trailing)
        return tr("Filename contains leading and trailing spaces.");
    if (leading)
        return tr("Filename contains leading spaces.");
    if (trailing)
        return tr("Filename contains trailing spaces.");
    return {};
}

FileNameCheck checkNewFileName(const QString &text, const QString &currentName)
{
    static const QString forbidden = QStringLiteral("\\/:?*\"<>|");
    const QString name = text.trimmed();
    QStringList illegal;
    for (const QChar c : name) {
        if (forbidden.contains(c) && !illegal.contains(c))
            illegal.append(c);
    }
    const bool endsWithDot = name.endsWith(QLatin1Char('.'));
    const bool unchanged = name == currentName;
    const bool noName = name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..");

    FileNameCheck check;
    check.valid = !unchanged && !noName && illegal.isEmpty() && !endsWithDot;
    check.message = spacesWarning(text);
    if (check.message.isEmpty() && (!illegal.isEmpty() || endsWithDot))
        check.message = tr("Filename contains illegal characters: %1").arg(illegal.join(QLatin1Char(' ')));
    return check;
}

QString relativeFolderOf(const QString &filePath, const QString &folderPath)
{
    QString folder = QFileInfo(filePath).path() + QLatin1Char('/');
    if (!folderPath.isEmpty() && folder.startsWith(folderPath))
        folder.remove(0, folderPath.size());
    return folder;
}

bool liesBelowFolder(const QString &path, const QString &folderPath)
{
    return !folderPath.isEmpty() && path.size() > folderPath.size() && path.startsWith(folderPath)
        && !path.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

QString serverPath(const QString &remotePath, const QString &relativePath)
{
    return QDir::cleanPath(remotePath + QLatin1Char('/') + relativePath);
}

void addRenameFields(QWidget *dialog, QVBoxLayout *layout, const QString &prompt, QLineEdit *field, QLabel *errorLabel,
    QDialogButtonBox *buttonBox)
{
    auto *label = new QLabel(prompt, dialog);
    label->setObjectName(QStringLiteral("label"));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    field->setObjectName(QStringLiteral("filenameLineEdit"));
    field->setPlaceholderText(QCoreApplication::translate("TWC::FileNameCheck", "New filename"));
    errorLabel->setObjectName(QStringLiteral("errorLabel"));
    errorLabel->setTextFormat(Qt::PlainText);
    QPalette palette = errorLabel->palette();
    const QColor red(255, 0, 0, 200);
    palette.setColor(QPalette::Active, QPalette::WindowText, red);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, red);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(255, 255, 255, 115));
    errorLabel->setPalette(palette);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(label);
    layout->addWidget(field);
    layout->addWidget(errorLabel);
    layout->addStretch();
    layout->addWidget(buttonBox);
    QPushButton *ok = buttonBox->button(QDialogButtonBox::Ok);
    ok->setEnabled(false);
    ok->setText(QCoreApplication::translate("TWC::FileNameCheck", "Rename file"));
}

} // namespace TWC
