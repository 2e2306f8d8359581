// The server's capabilities: an OCS capabilities reply (or its capabilities object), every question asked of it.
#include "fuzzcommon.h"

#include "capabilities.h"
#include "configfile.h"

#include <QJsonDocument>
#include <QTemporaryDir>

using namespace TWC;

// Turns the input into a capabilities map and calls the getters on it one after another. Their
// results are dropped, so an input fails only when parsing or a getter crashes, asserts or trips a
// sanitizer. The scratch settings folder is set up once, before the first Capabilities object
// exists, and serves every later input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The update channel falls back to the settings file: keep that in a scratch folder.
    static const QTemporaryDir configDir;
    // A static initialiser runs once, on the first input. It must stay below configDir, whose path
    // it reads, and above the getters, which may read the settings.
    static const bool configured = ConfigFile::setConfDir(configDir.path());
    FUZZ_CHECK(configured);

    // Bytes that are not a JSON object end up as an empty map, so the getters also run with no
    // capabilities at all.
    const QVariantMap reply = QJsonDocument::fromJson(FuzzInput::bytes(data, size)).toVariant().toMap();
    const QVariantMap inReply = reply.value(QStringLiteral("ocs")).toMap().value(QStringLiteral("data")).toMap().value(
        QStringLiteral("capabilities")).toMap();
    // {"ocs":{"data":{"capabilities":{"files":{}}}}} passes on the inner map holding "files",
    // while {"files":{}} has no "ocs" and is passed whole. An ocs reply whose capabilities are
    // empty is passed whole as well.
    const Capabilities caps(inReply.isEmpty() ? reply : inReply);

    caps.isValid();
    caps.shareAPI();
    caps.shareEmailPasswordEnabled();
    caps.shareEmailPasswordEnforced();
    caps.sharePublicLink();
    caps.sharePublicLinkAllowUpload();
    caps.sharePublicLinkSupportsUploadOnly();
    caps.sharePublicLinkAskOptionalPassword();
    caps.sharePublicLinkEnforcePassword();
    caps.sharePublicLinkEnforceExpireDate();
    caps.sharePublicLinkExpireDateDays();
    caps.shareInternalEnforceExpireDate();
    caps.shareInternalExpireDateDays();
    caps.shareRemoteEnforceExpireDate();
    caps.shareRemoteExpireDateDays();
    caps.sharePublicLinkMultiple();
    caps.shareResharing();
    caps.shareDefaultPermissions();
    caps.userStatus();
    caps.userStatusSupportsEmoji();
    caps.chunkingNg();
    caps.chunkingParallelUploadDisabled();
    caps.bulkUpload();
    caps.filesLockAvailable();
    caps.filesLockTypeAvailable();
    caps.maxChunkSize();
    caps.maxConcurrentChunkUploads();
    caps.httpErrorCodesThatResetFailingChunkedUploads();
    caps.invalidFilenameRegex();
    caps.forbiddenFilenames();
    caps.forbiddenFilenameCharacters();
    caps.forbiddenFilenameExtensions();
    caps.forbiddenFilenameBasenames();
    caps.blacklistedFiles();
    caps.privateLinkPropertyAvailable();
    caps.supportedChecksumTypes();
    caps.preferredUploadChecksumType();
    caps.uploadChecksumType();
    caps.uploadConflictFiles();
    caps.clientSideEncryptionAvailable();
    caps.clientSideEncryptionVersion();
    caps.availablePushNotifications();
    caps.pushNotificationsWebSocketUrl();
    caps.notificationsAvailable();
    caps.hasActivities();
    caps.groupFoldersAvailable();
    caps.qmAssistantEnabled();
    caps.isClientStatusReportingEnabled();
    caps.serverColor();
    caps.serverTextColor();
    caps.desktopEnterpriseChannel();
    return 0;
}
