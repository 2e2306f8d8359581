#include "foldericon.h"
#include "platformlog.h"

#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace TWC::Platform::FolderIcon {

namespace {
    const QString attribute = QStringLiteral("metadata::custom-icon");
    QMutex programMutex;
    std::optional<QString> testProgram;

    QString program()
    {
        QMutexLocker lock(&programMutex);
        if (testProgram)
            return *testProgram;
        return QStandardPaths::findExecutable(QStringLiteral("gio"));
    }

    bool runGio(const QStringList &arguments)
    {
        const QString gio = program();
        if (gio.isEmpty())
            return false;
        // Not waited for: a file manager's metadata store may be slow to answer, and the icon is
        // only a nicety.
        if (!QProcess::startDetached(gio, arguments)) {
            qCWarning(lcPlatform) << "could not start" << gio << arguments;
            return false;
        }
        return true;
    }
}

bool set(const QString &folder, const QString &iconFile)
{
    if (folder.isEmpty() || iconFile.isEmpty())
        return false;
    // Absolute, so that the path can never read as an option.
    return runGio({ QStringLiteral("set"), QFileInfo(folder).absoluteFilePath(), attribute,
        QUrl::fromLocalFile(QFileInfo(iconFile).absoluteFilePath()).toString(QUrl::FullyEncoded) });
}

bool unset(const QString &folder)
{
    if (folder.isEmpty())
        return false;
    return runGio({ QStringLiteral("set"), QStringLiteral("-d"), QFileInfo(folder).absoluteFilePath(), attribute });
}

void setProgramForTest(const std::optional<QString> &program)
{
    QMutexLocker lock(&programMutex);
    testProgram = program;
}

} // namespace TWC::Platform::FolderIcon
