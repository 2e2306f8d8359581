/*
 * Answers feature questions from a nested map of server capabilities that is stored at
 * construction and not changed here. The accessors walk down to a section with sub(), read a key
 * and convert it, so an absent section usually ends as false, 0 or an empty value; the exceptions
 * carry their own defaults. Nothing is cached apart from two environment overrides, which are read
 * once per process. Direct editors are the one part that grows later: they are added one by one
 * and searched in that order by MIME type.
 */
#include "capabilities.h"

#include "configfile.h"

#include <QMimeType>
#include <QVersionNumber>

namespace TWC {

Q_LOGGING_CATEGORY(lcServerCapabilities, "quillmere.sync.server.capabilities", QtInfoMsg)

namespace {
    // A missing key, or a value that is not a map, converts to an empty map. That lets calls be
    // nested without a check at each level: if "files_sharing" is absent, the lookups below it
    // simply find nothing.
    QVariantMap sub(const QVariantMap &map, const char *key)
    {
        return map.value(QLatin1String(key)).toMap();
    }

    // Version-like capability values are compared as text, so 1 (a JSON number) is below "1.0".
    bool atLeastOnePointZero(const QVariant &value)
    {
        // Bytes are compared from the left: "1.1", "2" and "10.0" pass, the last because '0' sorts
        // above '.', while "0.9" fails. A missing key gives an empty array, which sorts below
        // "1.0" and so reads as unsupported.
        return value.toByteArray() >= QByteArrayLiteral("1.0");
    }
}

Capabilities::Capabilities(const QVariantMap &capabilities)
    : _capabilities(capabilities)
{
}

bool Capabilities::isValid() const
{
    // Only tells whether the map holds anything; no section or key is checked. With an empty map
    // the other accessors still answer, from their defaults.
    return !_capabilities.isEmpty();
}

bool Capabilities::shareAPI() const
{
    const QVariantMap sharing = sub(_capabilities, "files_sharing");
    // The key is tested for presence because absence means true here, while a plain toBool() on a
    // missing value would give false.
    if (sharing.contains(QStringLiteral("api_enabled")))
        return sharing.value(QStringLiteral("api_enabled")).toBool();
    return true;
}

bool Capabilities::shareEmailPasswordEnabled() const
{
    return sub(sub(sub(_capabilities, "files_sharing"), "sharebymail"), "password").value(QStringLiteral("enabled")).toBool();
}

bool Capabilities::shareEmailPasswordEnforced() const
{
    return sub(sub(sub(_capabilities, "files_sharing"), "sharebymail"), "password").value(QStringLiteral("enforced")).toBool();
}

bool Capabilities::sharePublicLink() const
{
    const QVariantMap sharing = sub(_capabilities, "files_sharing");
    // An absent "public" section counts as enabled and is answered before shareAPI() is asked.
    // Once the section exists, both the sharing API and its own "enabled" key must be true.
    if (!sharing.contains(QStringLiteral("public")))
        return true;
    return shareAPI() && sub(sharing, "public").value(QStringLiteral("enabled")).toBool();
}

bool Capabilities::sharePublicLinkAllowUpload() const
{
    return sub(sub(_capabilities, "files_sharing"), "public").value(QStringLiteral("upload")).toBool();
}

bool Capabilities::sharePublicLinkSupportsUploadOnly() const
{
    return sub(sub(_capabilities, "files_sharing"), "public").value(QStringLiteral("supports_upload_only")).toBool();
}

bool Capabilities::sharePublicLinkAskOptionalPassword() const
{
    return sub(sub(sub(_capabilities, "files_sharing"), "public"), "password").value(QStringLiteral("askForOptionalPassword")).toBool();
}

bool Capabilities::sharePublicLinkEnforcePassword() const
{
    return sub(sub(sub(_capabilities, "files_sharing"), "public"), "password").value(QStringLiteral("enforced")).toBool();
}

bool Capabilities::sharePublicLinkEnforceExpireDate() const
{
    return sub(sub(sub(_capabilities, "files_sharing"), "public"), "expire_date").value(QStringLiteral("enforced")).toBool();
}

int Capabilities::sharePublicLinkExpireDateDays() const
{
    // Gives 0 when the server names no number of days. The number and the enforced flag are
    // separate keys, so one can be set without the other.
    return sub(sub(sub(_capabilities, "files_sharing"), "public"), "expire_date").value(QStringLiteral("days")).toInt();
}

bool Capabilities::shareInternalEnforceExpireDate() const
{
    // The internal and remote expiry settings are also nested under "public", as siblings of
    // "expire_date", so looking for them directly under "files_sharing" would find nothing.
    return sub(sub(sub(_capabilities, "files_sharing"), "public"), "expire_date_internal").value(QStringLiteral("enforced")).toBool();
}

int Capabilities::shareInternalExpireDateDays() const
{
    return sub(sub(sub(_capabilities, "files_sharing"), "public"), "expire_date_internal").value(QStringLiteral("days")).toInt();
}

bool Capabilities::shareRemoteEnforceExpireDate() const
{
    return sub(sub(sub(_capabilities, "files_sharing"), "public"), "expire_date_remote").value(QStringLiteral("enforced")).toBool();
}

int Capabilities::shareRemoteExpireDateDays() const
{
    return sub(sub(sub(_capabilities, "files_sharing"), "public"), "expire_date_remote").value(QStringLiteral("days")).toInt();
}

bool Capabilities::sharePublicLinkMultiple() const
{
    return sub(sub(_capabilities, "files_sharing"), "public").value(QStringLiteral("multiple")).toBool();
}

bool Capabilities::shareResharing() const
{
    return sub(_capabilities, "files_sharing").value(QStringLiteral("resharing")).toBool();
}

int Capabilities::shareDefaultPermissions() const
{
    const QVariantMap sharing = sub(_capabilities, "files_sharing");
    // The result is 0 both when the key is missing and when the server sends 0; a caller cannot
    // tell the two apart.
    if (sharing.contains(QStringLiteral("default_permissions")))
        return sharing.value(QStringLiteral("default_permissions")).toInt();
    return 0;
}

bool Capabilities::userStatus() const
{
    if (!_capabilities.contains(QStringLiteral("user_status")))
        return false;
    return sub(_capabilities, "user_status").value(QStringLiteral("enabled"), false).toBool();
}

bool Capabilities::userStatusSupportsEmoji() const
{
    // Emoji support depends on the status feature itself: if "enabled" is false, "supports_emoji"
    // is ignored even when it is true.
    if (!userStatus())
        return false;
    return sub(_capabilities, "user_status").value(QStringLiteral("supports_emoji"), false).toBool();
}

bool Capabilities::chunkingNg() const
{
    // Being static, the variable is read at the first call and kept for the whole process, for all
    // Capabilities objects; changing it later has no effect. "0" and "1" overrule the server,
    // while other values, or none, leave the decision to the "chunking" version below.
    static const QByteArray chunkingNgEnv = qgetenv("TARNWICK_CHUNKING_NG");
    if (chunkingNgEnv == "0")
        return false;
    if (chunkingNgEnv == "1")
        return true;
    return atLeastOnePointZero(sub(_capabilities, "dav").value(QStringLiteral("chunking")));
}

bool Capabilities::chunkingParallelUploadDisabled() const
{
    // The key is phrased as a negative, so a server that does not send it leaves parallel upload
    // enabled.
    return sub(_capabilities, "dav").value(QStringLiteral("chunkingParallelUploadDisabled")).toBool();
}

bool Capabilities::bulkUpload() const
{
    return atLeastOnePointZero(sub(_capabilities, "dav").value(QStringLiteral("bulkupload")));
}

bool Capabilities::filesLockAvailable() const
{
    return atLeastOnePointZero(sub(_capabilities, "files").value(QStringLiteral("locking")));
}

bool Capabilities::filesLockTypeAvailable() const
{
    return atLeastOnePointZero(sub(_capabilities, "files").value(QStringLiteral("api-feature-lock-type")));
}

qint64 Capabilities::maxChunkSize() const
{
    // 0 stands for a missing or unreadable limit, not for a chunk size to use. The 64-bit
    // conversion keeps limits above 2 GiB intact.
    return sub(sub(_capabilities, "files"), "chunked_upload").value(QStringLiteral("max_size")).toLongLong();
}

int Capabilities::maxConcurrentChunkUploads() const
{
    return sub(sub(_capabilities, "files"), "chunked_upload").value(QStringLiteral("max_parallel_count")).toInt();
}

QList<int> Capabilities::httpErrorCodesThatResetFailingChunkedUploads() const
{
    QList<int> list;
    // A missing key gives an empty list. Order and duplicates are kept as sent, and an entry that
    // is not a number becomes 0.
    const QVariantList codes = sub(_capabilities, "dav").value(QStringLiteral("httpErrorCodesThatResetFailingChunkedUploads")).toList();
    for (const QVariant &code : codes)
        list.append(code.toInt());
    return list;
}

QString Capabilities::invalidFilenameRegex() const
{
    // The pattern is handed on as text and is not compiled or checked here; it is empty when the
    // server sends none.
    return sub(_capabilities, "dav").value(QStringLiteral("invalidFilenameRegex")).toString();
}

QStringList Capabilities::forbiddenFilenames() const
{
    return sub(_capabilities, "files").value(QStringLiteral("forbidden_filenames")).toStringList();
}

QStringList Capabilities::forbiddenFilenameCharacters() const
{
    return sub(_capabilities, "files").value(QStringLiteral("forbidden_filename_characters")).toStringList();
}

QStringList Capabilities::forbiddenFilenameExtensions() const
{
    return sub(_capabilities, "files").value(QStringLiteral("forbidden_filename_extensions")).toStringList();
}

QStringList Capabilities::forbiddenFilenameBasenames() const
{
    return sub(_capabilities, "files").value(QStringLiteral("forbidden_filename_basenames")).toStringList();
}

QStringList Capabilities::blacklistedFiles() const
{
    return sub(_capabilities, "files").value(QStringLiteral("blacklisted_files")).toStringList();
}

bool Capabilities::privateLinkPropertyAvailable() const
{
    return sub(_capabilities, "files").value(QStringLiteral("privateLinks")).toBool();
}

QList<QByteArray> Capabilities::supportedChecksumTypes() const
{
    QList<QByteArray> list;
    const QVariantList types = sub(_capabilities, "checksums").value(QStringLiteral("supportedTypes")).toList();
    // The names are passed on unchanged and in server order, which matters because
    // uploadChecksumType() falls back to the first one.
    for (const QVariant &type : types)
        list.append(type.toByteArray());
    return list;
}

QByteArray Capabilities::preferredUploadChecksumType() const
{
    // SHA1 is the default only when the key is missing; a key sent with an empty text stays empty.
    // The environment variable is looked up on each call and replaces either value.
    QString type = sub(_capabilities, "checksums").value(QStringLiteral("preferredUploadType"), QStringLiteral("SHA1")).toString();
    if (qEnvironmentVariableIsSet("TARNWICK_CONTENT_CHECKSUM_TYPE"))
        type = qEnvironmentVariable("TARNWICK_CONTENT_CHECKSUM_TYPE");
    return type.toUtf8();
}

QByteArray Capabilities::uploadChecksumType() const
{
    // The preferred type wins without being compared with the supported list. Since a missing
    // preference already becomes SHA1, the list matters only when the preference is present but
    // empty. If the list is empty too, the empty result means that no checksum type is chosen.
    const QByteArray preferred = preferredUploadChecksumType();
    if (!preferred.isEmpty())
        return preferred;
    const QList<QByteArray> supported = supportedChecksumTypes();
    if (!supported.isEmpty())
        return supported.first();
    return QByteArray();
}

bool Capabilities::uploadConflictFiles() const
{
    struct Override
    {
        bool isSet;
        int value;
    };
    // Initialised once, at the first call. Whether the variable has content is kept apart from its
    // number, so that "0" can switch the feature off instead of looking unset. Base 0 accepts
    // forms such as "0x1"; text that is no number converts to 0 and therefore also means off.
    static const Override envOverride = [] {
        const QByteArray env = qgetenv("TARNWICK_UPLOAD_CONFLICT_FILES");
        return Override{!env.isEmpty(), env.toInt(nullptr, 0)};
    }();
    if (envOverride.isSet)
        return envOverride.value != 0;
    return _capabilities.value(QStringLiteral("uploadConflictFiles")).toBool();
}

bool Capabilities::clientSideEncryptionAvailable() const
{
    if (!_capabilities.contains(QStringLiteral("end-to-end-encryption")))
        return false;
    const QVariantMap properties = sub(_capabilities, "end-to-end-encryption");
    if (!properties.value(QStringLiteral("enabled"), false).toBool())
        return false;

    // A server that enables the feature without naming a version is taken as "1.0", which passes
    // the checks below.
    const QByteArray version = properties.value(QStringLiteral("api-version"), QStringLiteral("1.0")).toByteArray();
    const QList<QByteArray> splittedVersion = version.split('.');

    bool ok = false;
    const int major = !splittedVersion.isEmpty() ? splittedVersion.at(0).toInt(&ok) : 0;
    if (!ok) {
        qCWarning(lcServerCapabilities) << "Didn't understand version scheme (major), E2EE disabled" << version;
        return false;
    }
    // The flag is still true from the major part and must be cleared, or a version without a minor
    // part would pass. "1.2" gives major 1 and minor 2 and is accepted; "1" has one part, leaves
    // the flag false and is refused. Parts after the second are not looked at.
    ok = false;
    const int minor = splittedVersion.size() > 1 ? splittedVersion.at(1).toInt(&ok) : 0;
    if (!ok) {
        qCWarning(lcServerCapabilities) << "Didn't understand version scheme (minor), E2EE disabled" << version;
        return false;
    }
    // There is no upper bound: "2.0" is accepted as well as "1.0", while "0.9" is refused.
    if (major < 1 || minor < 0) {
        qCInfo(lcServerCapabilities) << "Incompatible E2EE API version:" << version;
        return false;
    }
    return true;
}

double Capabilities::clientSideEncryptionVersion() const
{
    // An absent section gives 1.0 and a disabled one 0.0, so the number alone does not show that
    // encryption is on; clientSideEncryptionAvailable() answers that. Version text that does not
    // parse as a number converts to 0.
    if (!_capabilities.contains(QStringLiteral("end-to-end-encryption")))
        return 1.0;
    const QVariantMap properties = sub(_capabilities, "end-to-end-encryption");
    if (!properties.value(QStringLiteral("enabled"), false).toBool())
        return 0.0;
    return properties.value(QStringLiteral("api-version"), QStringLiteral("1.0")).toDouble();
}

PushNotificationTypes Capabilities::availablePushNotifications() const
{
    if (!_capabilities.contains(QStringLiteral("notify_push")))
        return PushNotificationTypes();

    // Each known name sets its own bit and unknown names are skipped. For example, "files" and
    // "notifications" together give 1 + 4 = 5. A present section without types gives the same
    // empty set as a missing section.
    const QStringList types = sub(_capabilities, "notify_push").value(QStringLiteral("type")).toStringList();
    PushNotificationTypes pushNotificationTypes;
    if (types.contains(QStringLiteral("files")))
        pushNotificationTypes.setFlag(PushNotificationType::Files);
    if (types.contains(QStringLiteral("activities")))
        pushNotificationTypes.setFlag(PushNotificationType::Activities);
    if (types.contains(QStringLiteral("notifications")))
        pushNotificationTypes.setFlag(PushNotificationType::Notifications);
    return pushNotificationTypes;
}

QUrl Capabilities::pushNotificationsWebSocketUrl() const
{
    // A missing endpoint gives an empty QUrl, so callers need to test the result before
    // connecting.
    return QUrl(sub(sub(_capabilities, "notify_push"), "endpoints").value(QStringLiteral("websocket")).toString());
}

bool Capabilities::notificationsAvailable() const
{
    // Presence of the "ocs-endpoints" key is enough; its content is not examined, so even an empty
    // list counts.
    return _capabilities.contains(QStringLiteral("notifications"))
        && sub(_capabilities, "notifications").contains(QStringLiteral("ocs-endpoints"));
}

bool Capabilities::hasActivities() const
{
    return _capabilities.contains(QStringLiteral("activity"));
}

bool Capabilities::groupFoldersAvailable() const
{
    return sub(_capabilities, "groupfolders").value(QStringLiteral("hasGroupFolders"), false).toBool();
}

bool Capabilities::qmAssistantEnabled() const
{
    const QVariantMap assistant = sub(_capabilities, "assistant");
    if (!_capabilities.contains(QStringLiteral("assistant")) || !assistant.value(QStringLiteral("enabled")).toBool())
        return false;

    // Versions are compared number by number, so 1.0.10 ranks above 1.0.9, which a text comparison
    // would get wrong. A missing or unreadable version becomes a null version, which ranks below
    // 1.0.9 and leads to false.
    const QVersionNumber version = QVersionNumber::fromString(assistant.value(QStringLiteral("version")).toString());
    if (version >= QVersionNumber(1, 0, 9))
        return true;

    qCInfo(lcServerCapabilities) << "The QM Assistant app only provides a direct link starting at 1.0.9.";
    return false;
}

bool Capabilities::isClientStatusReportingEnabled() const
{
    if (!_capabilities.contains(QStringLiteral("security_guard")))
        return false;
    const QVariantMap securityGuard = sub(_capabilities, "security_guard");
    if (!securityGuard.contains(QStringLiteral("diagnostics")))
        return false;
    return securityGuard.value(QStringLiteral("diagnostics")).toBool();
}

QVariantMap Capabilities::serverThemingMap() const
{
    return sub(_capabilities, "theming");
}

QColor Capabilities::serverColor() const
{
    // An invalid QColor means that there is no theme colour: it results from a missing key and
    // also from text that QColor cannot parse. Callers can tell by QColor::isValid().
    const QVariantMap theming = serverThemingMap();
    if (!theming.contains(QStringLiteral("color")))
        return QColor();
    return QColor(theming.value(QStringLiteral("color")).toString());
}

QColor Capabilities::serverTextColor() const
{
    const QVariantMap theming = serverThemingMap();
    if (!theming.contains(QStringLiteral("color-text")))
        return QColor();
    return QColor(theming.value(QStringLiteral("color-text")).toString());
}

QString Capabilities::desktopEnterpriseChannel() const
{
    const QVariantMap support = sub(_capabilities, "support");
    // The locally configured default applies only if the server does not send the key; a value
    // that was sent is returned as it is, without a check against known channels.
    if (!support.contains(QStringLiteral("desktopEnterpriseChannel")))
        return ConfigFile().defaultUpdateChannel();
    return support.value(QStringLiteral("desktopEnterpriseChannel")).toString();
}

void Capabilities::addDirectEditor(DirectEditor *directEditor)
{
    // Null is dropped here so that both lookups can call each stored pointer without a test.
    // Adding the same editor twice is not prevented, but the lookups would still return that
    // editor.
    if (directEditor)
        _directEditors.append(directEditor);
}

DirectEditor *Capabilities::getDirectEditorForMimetype(const QMimeType &mimeType) const
{
    // When several editors handle a type, the one added first wins. Optional types are not
    // consulted, so a caller that accepts those has to ask the second lookup as well.
    for (DirectEditor *editor : std::as_const(_directEditors)) {
        if (editor->hasMimetype(mimeType))
            return editor;
    }
    return nullptr;
}

DirectEditor *Capabilities::getDirectEditorForOptionalMimetype(const QMimeType &mimeType) const
{
    for (DirectEditor *editor : std::as_const(_directEditors)) {
        if (editor->hasOptionalMimetype(mimeType))
            return editor;
    }
    return nullptr;
}

DirectEditor::DirectEditor(const QString &id, const QString &name, QObject *parent)
    : QObject(parent)
    , _id(id)
    , _name(name)
{
}

void DirectEditor::addMimetype(const QByteArray &mimeType)
{
    _mimeTypes.append(mimeType);
}

void DirectEditor::addOptionalMimetype(const QByteArray &mimeType)
{
    _optionalMimeTypes.append(mimeType);
}

bool DirectEditor::hasMimetype(const QMimeType &mimeType)
{
    // Matches the exact, case-sensitive name only. Parent types are not followed: an editor
    // registered for "text/plain" is not found for "text/markdown".
    return _mimeTypes.contains(mimeType.name().toLatin1());
}

bool DirectEditor::hasOptionalMimetype(const QMimeType &mimeType)
{
    return _optionalMimeTypes.contains(mimeType.name().toLatin1());
}

QString DirectEditor::id() const
{
    return _id;
}

QString DirectEditor::name() const
{
    return _name;
}

QList<QByteArray> DirectEditor::mimeTypes() const
{
    return _mimeTypes;
}

QList<QByteArray> DirectEditor::optionalMimeTypes() const
{
    return _optionalMimeTypes;
}

} // namespace TWC
