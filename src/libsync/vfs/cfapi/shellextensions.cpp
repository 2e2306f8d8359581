/*
 * Registers two COM classes, one for thumbnails and one for custom states, in the current user's
 * part of the registry and removes them again. Both classes refer to one shared AppID entry and
 * name the same library as their server. Registering checks for the library before it writes
 * anything, then stops at the first write that fails; removing looks up each key separately, so it
 * also copes with a half-written set.
 */
#include "shellextensions.h"

#include "filesystembase.h"
#include "platform/knownfolders.h"
#include "utility.h"

#include <QDir>
#include <QLoggingCategory>

namespace TWC {

// The category is defined in vfs_cfapi.cpp. The declaration has to stand in TWC, outside cfapi, to
// name that same category.
Q_DECLARE_LOGGING_CATEGORY(lcCfApi)

namespace cfapi {

namespace {
struct Handler {
    QString displayName;
    QString clsid;
};

const QString appIdKey = QStringLiteral("Software\\Classes\\AppID\\");
const QString clsidKey = QStringLiteral("Software\\Classes\\CLSID\\");
const QString appId = QStringLiteral("{E314A650-DCA4-416E-974E-18EA37C213EA}");

const Handler thumbnailHandler { QStringLiteral("Veldora Thumbnail Handler"),
    QStringLiteral("{6FF9B5B6-389F-444A-9FDD-A286C36EA079}") };
const Handler customStateHandler { QStringLiteral("Veldora Custom State Handler"),
    QStringLiteral("{1E62D59A-6EA4-476C-B707-4A32E88ED822}") };

// An empty valueName addresses the default value of the key.
bool write(const QString &key, const QString &valueName, const QString &data)
{
    return Utility::registrySetKeyValue(HKEY_CURRENT_USER, key, valueName, REG_SZ, data);
}
} // namespace

bool registerShellExtension()
{
    const QString programFolder = Platform::KnownFolders::path(Platform::KnownFolders::Folder::Program);
    const QString library
        = QDir::toNativeSeparators(programFolder + QLatin1Char('/') + QStringLiteral("CfApiShellExtensions") + ".dll");
    if (!FileSystem::fileExists(library)) {
        qCWarning(lcCfApi) << "Register CfAPI shell extensions failed. Dll does not exist in " << programFolder;
        return false;
    }

    if (!write(appIdKey + appId, QString(), QStringLiteral("Veldora CfApi Shell Extensions"))
        || !write(appIdKey + appId, QStringLiteral("DllSurrogate"), QString()))
        return false;

    // A class key carries the AppID link and the display name; its InprocServer32 subkey carries
    // the library path and the threading model.
    for (const Handler &handler : { thumbnailHandler, customStateHandler }) {
        const QString key = clsidKey + handler.clsid;
        const QString server = key + QStringLiteral("\\InprocServer32");
        if (!write(key, QStringLiteral("AppID"), appId) || !write(key, QString(), handler.displayName)
            || !write(server, QString(), library)
            || !write(server, QStringLiteral("ThreadingModel"), QStringLiteral("Apartment")))
            return false;
    }
    return true;
}

void unregisterShellExtensions()
{
    // Deleting the whole tree takes the InprocServer32 subkeys along with their class keys.
    const QStringList keys { appIdKey + appId, clsidKey + customStateHandler.clsid, clsidKey + thumbnailHandler.clsid };
    for (const QString &key : keys) {
        if (Utility::registryKeyExists(HKEY_CURRENT_USER, key))
            Utility::registryDeleteKeyTree(HKEY_CURRENT_USER, key);
    }
}

} // namespace cfapi

} // namespace TWC
