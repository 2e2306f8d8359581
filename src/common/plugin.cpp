#include "plugin.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcPlugins, "plugins", QtInfoMsg)

PluginFactory::~PluginFactory() = default;

QString pluginFileName(const QString &type, const QString &name)
{
    return QStringLiteral("%1sync_%2_%3").arg(QStringLiteral("veldora"), type, name);
}

} // namespace TWC
