#pragma once

#include "trelmlib.h"

#include <QLoggingCategory>
#include <QObject>
#include <QString>

namespace TWC {

TRELM_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPlugins)

// What a plug-in's root object implements: a factory for the plug-in's object.
class TRELM_EXPORT PluginFactory
{
public:
    PluginFactory() = default;
    PluginFactory(const PluginFactory &) = default;
    PluginFactory &operator=(const PluginFactory &) = default;
    virtual ~PluginFactory();

    // A new object owned by the caller.
    virtual QObject *create(QObject *parent) = 0;
};

// The factory of a plug-in whose object is a PLUGIN constructed from its parent.
template <class PLUGIN>
class DefaultPluginFactory : public PluginFactory
{
public:
    QObject *create(QObject *parent) override { return new PLUGIN(parent); }
};

// The file base name of a plug-in, without directory or extension,
// e.g. "veldorasync_vfs_suffix".
TRELM_EXPORT QString pluginFileName(const QString &type, const QString &name);

} // namespace TWC

Q_DECLARE_INTERFACE(TWC::PluginFactory, "org.tarnwick.PluginFactory")
