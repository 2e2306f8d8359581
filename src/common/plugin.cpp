#include "plugin.h"

#include "veldora_version.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace TWC {

Q_LOGGING_CATEGORY(lcPlugins, "plugins", QtInfoMsg)

namespace {
    // Plug-ins are installed beside the libraries, not beside the programs: a
    // program searches that folder too, in an install and in the build tree alike.
    void addPluginFolders()
    {
        const QDir programFolder(QCoreApplication::applicationDirPath());
        for (const char *relative : { "../lib", VELDORA_LIBDIR_FROM_BINDIR }) {
            const QString folder = QDir::cleanPath(programFolder.absoluteFilePath(QString::fromUtf8(relative)));
            if (QFileInfo(folder).isDir())
                QCoreApplication::addLibraryPath(folder);
        }
    }
}

Q_COREAPP_STARTUP_FUNCTION(addPluginFolders)

PluginFactory::~PluginFactory() = default;

QString pluginFileName(const QString &type, const QString &name)
{
    return QStringLiteral("%1sync_%2_%3").arg(QStringLiteral("veldora"), type, name);
}

} // namespace TWC
