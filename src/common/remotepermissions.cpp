/*
 * Converts a permission set between its bits, the journal's letters and the server's string. Both
 * parsers set a bit for each known letter and skip the rest. The server form is then adjusted by
 * two further properties: one can take away the read permission, the other decides which mounted
 * flag applies. The map overloads just look up these properties and pass them on.
 */
#include "remotepermissions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace TWC {

namespace {
    // The index of a letter is its bit; index 0 is the not-null bit.
    constexpr char letters[] = " GWDNVCKRSMm";

    QString propertyText(const QString &value) { return value; }
    QString propertyText(const QVariant &value) { return value.toString(); }

    // nullopt keeps an absent property apart from a present one, which matters for the mount root
    // below.
    template <typename Map> std::optional<QString> propertyOf(const Map &properties, const QString &name)
    {
        const auto it = properties.constFind(name);
        if (it == properties.constEnd())
            return std::nullopt;
        return propertyText(*it);
    }
}

QByteArray RemotePermissions::toDbValue() const
{
    QByteArray result;
    if (isNull())
        return result;
    result.reserve(int(sizeof(letters)));
    // Bit 0 has no letter of its own here. A value of 0x7 has bits 1 and 2 set and gives "GW".
    for (int i = 1; i <= IsMountedSub; ++i) {
        if (_value & (1 << i))
            result.append(letters[i]);
    }
    if (result.isEmpty())
        result = " ";
    return result;
}

QString RemotePermissions::toString() const
{
    return QString::fromUtf8(toDbValue());
}

RemotePermissions RemotePermissions::fromDbValue(const QByteArray &value)
{
    RemotePermissions perm;
    if (value.isEmpty())
        return perm;
    perm._value = notNullMask;
    for (char c : value) {
        // The size less one leaves out the closing NUL. "GW" gives 0x1 | 0x2 | 0x4 = 0x7, and a
        // space matches index 0, which sets just the not-null bit.
        if (const char *p = static_cast<const char *>(memchr(letters, c, sizeof(letters) - 1)))
            perm._value |= 1 << (p - letters);
    }
    return perm;
}

RemotePermissions RemotePermissions::fromServerString(const QString &value, MountedPermissionAlgorithm algorithm,
    const std::optional<QString> &shareAttributes, const std::optional<QString> &isMountRoot)
{
    RemotePermissions perm;
    // Unlike fromDbValue, an empty string gives a known empty set here.
    perm._value = notNullMask;
    for (QChar c : value) {
        if (c.unicode() > 127 || c.unicode() == 0)
            continue;
        if (const char *p = static_cast<const char *>(memchr(letters, c.toLatin1(), sizeof(letters) - 1)))
            perm._value |= 1 << (p - letters);
    }

    if (shareAttributes) {
        // Text that is not a JSON array yields an empty array, which leaves the permissions as
        // they are.
        const auto doc = QJsonDocument::fromJson(shareAttributes->toUtf8());
        const QJsonArray attributes = doc.array();
        for (const auto &attribute : attributes) {
            const auto object = attribute.toObject();
            if (object.value(QStringLiteral("scope")) == QJsonValue(QStringLiteral("permissions"))
                && object.value(QStringLiteral("key")) == QJsonValue(QStringLiteral("download"))) {
                // A missing value keeps the permission; a present one must be the JSON boolean
                // true, so false, 0 or the string "true" takes it away. The first matching
                // attribute decides.
                if (object.contains(QStringLiteral("value")) && object.value(QStringLiteral("value")) != QJsonValue(true))
                    perm.unsetPermission(CanRead);
                break;
            }
        }
    }

    // An entry that is mounted but not itself a mount root swaps one flag for the other: "M" gives
    // 0x401, which becomes 0x801 when the property is absent or "false".
    if (algorithm != MountedPermissionAlgorithm::KeepMountedFlags && perm.hasPermission(IsMounted)) {
        if (!isMountRoot || *isMountRoot == QLatin1String("false")) {
            perm.unsetPermission(IsMounted);
            perm.setPermission(IsMountedSub);
        }
    }
    return perm;
}

RemotePermissions RemotePermissions::fromServerString(const QString &value, MountedPermissionAlgorithm algorithm,
    const QMap<QString, QString> &otherProperties)
{
    return fromServerString(value, algorithm, propertyOf(otherProperties, QStringLiteral("share-attributes")),
        propertyOf(otherProperties, QStringLiteral("is-mount-root")));
}

RemotePermissions RemotePermissions::fromServerString(const QString &value, MountedPermissionAlgorithm algorithm,
    const QVariantMap &otherProperties)
{
    return fromServerString(value, algorithm, propertyOf(otherProperties, QStringLiteral("share-attributes")),
        propertyOf(otherProperties, QStringLiteral("is-mount-root")));
}

} // namespace TWC
