#include "knownfolders.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

namespace TWC::Platform::KnownFolders {

namespace {
    QMutex overrideMutex;
    std::optional<QString> linksOverride;
}

QString path(Folder folder)
{
    Q_UNUSED(folder)
    {
        QMutexLocker lock(&overrideMutex);
        if (linksOverride)
            return QDir::fromNativeSeparators(*linksOverride);
    }
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : data + QLatin1String("/veldora/Links");
}

void setOverrideForTest(Folder folder, const std::optional<QString> &folderPath)
{
    Q_UNUSED(folder)
    QMutexLocker lock(&overrideMutex);
    linksOverride = folderPath;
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
