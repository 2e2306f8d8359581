// Remote permissions: the permissions property of an entry with the share
// attributes and mount-root properties that can change it.
#include "fuzzcommon.h"

#include "remotepermissions.h"

using namespace TWC;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The permissions text, then after NULs the share-attributes JSON and the is-mount-root text.
    const QList<QByteArray> parts = FuzzInput::bytes(data, size).split('\0');
    const QString permissions = QString::fromUtf8(parts.value(0));
    QMap<QString, QString> properties;
    if (parts.size() > 1)
        properties.insert(QStringLiteral("share-attributes"), QString::fromUtf8(parts.at(1)));
    if (parts.size() > 2)
        properties.insert(QStringLiteral("is-mount-root"), QString::fromUtf8(parts.at(2)));

    for (const auto algorithm : { RemotePermissions::MountedPermissionAlgorithm::FromMountRootProperty,
             RemotePermissions::MountedPermissionAlgorithm::KeepMountedFlags }) {
        const RemotePermissions perm = RemotePermissions::fromServerString(permissions, algorithm, properties);
        FUZZ_CHECK(!perm.isNull());
        // The journal keeps them as text: reading that back gives the same set.
        FUZZ_CHECK(RemotePermissions::fromDbValue(perm.toDbValue()) == perm);
    }
    return 0;
}
