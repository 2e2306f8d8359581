/*
 * Logs, under the folder category, the relative path of a virtual file to hydrate.
 */
#include "folder.h"

#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcFolder, "quillmere.gui.folder", QtInfoMsg)

void Folder::implicitlyHydrateFile(const QString &relativePath)
{
    qCInfo(lcFolder) << "Implicitly hydrate virtual file:" << relativePath;
}

} // namespace TWC
