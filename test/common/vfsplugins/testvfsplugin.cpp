// One source for every plug-in of the loader test; the build picks the variant
// with a few definitions and the metadata file in its include path.
#include "plugin.h"
#include "vfs.h"

#ifdef TEST_PLUGIN_UNRESOLVED
// Defined nowhere, so the dynamic linker refuses the library.
extern "C" int veldoraTestVfsMissingSymbol;
#endif

namespace {

class TestVfs : public TWC::VfsOff
{
    Q_OBJECT

public:
    using VfsOff::VfsOff;
    Mode mode() const override { return TEST_PLUGIN_MODE; }
};

}

class TestVfsPlugin : public QObject
#ifndef TEST_PLUGIN_NOT_A_FACTORY
    , public TWC::PluginFactory
#endif
{
    Q_OBJECT
#ifdef TEST_PLUGIN_WRONG_IID
    Q_PLUGIN_METADATA(IID "org.tarnwick.OtherFactory" FILE "vfstestplugin.json")
#else
    Q_PLUGIN_METADATA(IID "org.tarnwick.PluginFactory" FILE "vfstestplugin.json")
#endif
#ifndef TEST_PLUGIN_NOT_A_FACTORY
    Q_INTERFACES(TWC::PluginFactory)

public:
    QObject *create(QObject *parent) override
    {
#if defined(TEST_PLUGIN_NOT_A_VFS)
        return new QObject(parent);
#elif defined(TEST_PLUGIN_UNRESOLVED)
        return veldoraTestVfsMissingSymbol ? new TestVfs(parent) : nullptr;
#else
        return new TestVfs(parent);
#endif
    }
#endif
};

#include "testvfsplugin.moc"
