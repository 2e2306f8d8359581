#include "knownfolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

namespace TWC::Platform::KnownFolders {

namespace {
QMutex overrideMutex;
QHash<Folder, QString> overrides;
} // namespace

QString path(Folder folder)
{
    {
        QMutexLocker lock(&overrideMutex);
        const auto it = overrides.constFind(folder);
        if (it != overrides.cend())
            return QDir::fromNativeSeparators(*it);
    }
    if (folder == Folder::Program)
        return QCoreApplication::applicationDirPath();
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : data + QLatin1String("/veldora/Links");
}

void setOverrideForTest(Folder folder, const std::optional<QString> &folderPath)
{
    QMutexLocker lock(&overrideMutex);
    if (folderPath)
        overrides.insert(folder, *folderPath);
    else
        overrides.remove(folder);
}

bool createShellLink(const QString &target, const QString &linkPath)
{
    if (target.isEmpty() || linkPath.isEmpty() || !QDir().mkpath(QFileInfo(linkPath).absolutePath()))
        return false;
    const QFileInfo targetInfo(target);
    // The desktop entry format: values escape '\' and line breaks.
    auto escaped = [](QString s) {
        return s.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    };
    QSaveFile file(linkPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QString content = QLatin1String("[Desktop Entry]\nType=Link\nName=") + escaped(targetInfo.fileName())
        + QLatin1String("\nURL=") + QString::fromUtf8(QUrl::fromLocalFile(targetInfo.absoluteFilePath()).toEncoded())
        + QLatin1String("\nIcon=folder\n");
    file.write(content.toUtf8());
    return file.commit();
}

} // namespace TWC::Platform::KnownFolders
