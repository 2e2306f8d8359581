/*
 * Resolves a known folder to its path, where an override set by a test wins over the program's own
 * folder and the XDG data location.
 */
#include "knownfolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QMutex>
#include <QStandardPaths>

namespace TWC::Platform::KnownFolders {

namespace {
QMutex overrideMutex;
QHash<Folder, QString> overrides;
} // namespace

QString path(Folder folder)
{
    {
        // The lock covers just the override lookup; the iterator must not be used after it is
        // released.
        QMutexLocker lock(&overrideMutex);
        const auto it = overrides.constFind(folder);
        if (it != overrides.cend())
            return QDir::fromNativeSeparators(*it);
    }
    if (folder == Folder::Program)
        return QCoreApplication::applicationDirPath();
    // An empty location stays empty, as appending to it would give "/veldora/Links" at the file
    // system root.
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

} // namespace TWC::Platform::KnownFolders
