#pragma once

#include "trelmlib.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>

#include <optional>

namespace TWC {

// The permissions the server grants on one remote entry. Bit 0 tells a known
// (possibly empty) set from an unknown one.
class TRELM_EXPORT RemotePermissions
{
public:
    enum Permissions {
        CanRead = 1,
        CanWrite = 2,
        CanDelete = 3,
        CanRename = 4,
        CanMove = 5,
        CanAddFile = 6,
        CanAddFolder = 7,
        CanReshare = 8,
        IsShared = 9,
        IsMounted = 10,
        IsMountedSub = 11,
    };

    enum class MountedPermissionAlgorithm {
        FromMountRootProperty = 0,
        KeepMountedFlags = 1,
    };

    RemotePermissions() = default;

    [[nodiscard]] bool isNull() const { return !(_value & notNullMask); }
    [[nodiscard]] bool hasPermission(Permissions p) const { return _value & (1 << p); }
    void setPermission(Permissions p) { _value |= (1 << p) | notNullMask; }
    void unsetPermission(Permissions p) { _value &= ~(1 << p); }

    // The journal form: the letters of the set bits, a single space for a
    // known empty set, nothing for an unknown one.
    [[nodiscard]] QByteArray toDbValue() const;
    [[nodiscard]] QString toString() const;
    static RemotePermissions fromDbValue(const QByteArray &value);

    static RemotePermissions fromServerString(const QString &value, MountedPermissionAlgorithm algorithm,
        const QMap<QString, QString> &otherProperties);
    static RemotePermissions fromServerString(const QString &value, MountedPermissionAlgorithm algorithm,
        const QVariantMap &otherProperties);
    /** The same, given only the other properties it reads: their values, when the entry has them. */
    static RemotePermissions fromServerString(const QString &value, MountedPermissionAlgorithm algorithm,
        const std::optional<QString> &shareAttributes, const std::optional<QString> &isMountRoot);

    friend bool operator==(RemotePermissions a, RemotePermissions b) { return a._value == b._value; }
    friend bool operator!=(RemotePermissions a, RemotePermissions b) { return a._value != b._value; }

private:
    static constexpr quint16 notNullMask = 0x1;

    quint16 _value = 0;
};

} // namespace TWC
