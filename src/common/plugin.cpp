#include "plugin.h"

#include "veldora_version.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace TWC {

Q_LOGGING_CATEGORY(lcPlugins, "plugins", QtInfoMsg)

namespace {
    // Plug-ins lie beside the libraries in the build tree and in their own folder below them in an
    // install: a program searches both, relative to its own folder.
    void addPluginFolders()
    {
        const QDir programFolder(QCoreApplication::applicationDirPath());
        for (const char *relative : { "../lib", VELDORA_PLUGINDIR_FROM_BINDIR }) {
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
