#include "tray/filenamecheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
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

void styleErrorLabel(QLabel *label)
{
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    const QColor red(255, 0, 0, 200);
    palette.setColor(QPalette::Active, QPalette::WindowText, red);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, red);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(255, 255, 255, 115));
    label->setPalette(palette);
}

} // namespace TWC
