/*
 * Declares a value class over the capabilities map, a flag set for push topics and a QObject for
 * one direct-editing app. Copies of a Capabilities object share the same DirectEditor objects,
 * since only pointers are stored. An editor is normally created, given its MIME types and then
 * added, but types added afterwards count too, because each lookup asks the editor itself.
 */
#pragma once

#include "veldorasynclib.h"

#include <QColor>
#include <QFlags>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

class QMimeType;

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcServerCapabilities)

class DirectEditor;

// The values are single bits so that they can be combined in PushNotificationTypes; a new topic
// needs the next power of two, 8.
enum PushNotificationType {
    Files = 1,
    Activities = 2,
    Notifications = 4,
};
Q_DECLARE_FLAGS(PushNotificationTypes, PushNotificationType)
Q_DECLARE_OPERATORS_FOR_FLAGS(PushNotificationTypes)

/** Read-only view of the server's capabilities object; every feature question goes through one accessor. */
class VELDORASYNC_EXPORT Capabilities
{
public:
    // Not explicit, so a QVariantMap converts implicitly where a Capabilities is expected.
    Capabilities(const QVariantMap &capabilities);

    bool isValid() const;
    bool shareAPI() const;
    bool shareEmailPasswordEnabled() const;
    bool shareEmailPasswordEnforced() const;
    bool sharePublicLink() const;
    bool sharePublicLinkAllowUpload() const;
    bool sharePublicLinkSupportsUploadOnly() const;
    bool sharePublicLinkAskOptionalPassword() const;
    bool sharePublicLinkEnforcePassword() const;
    bool sharePublicLinkEnforceExpireDate() const;
    int sharePublicLinkExpireDateDays() const;
    bool shareInternalEnforceExpireDate() const;
    int shareInternalExpireDateDays() const;
    bool shareRemoteEnforceExpireDate() const;
    int shareRemoteExpireDateDays() const;
    bool sharePublicLinkMultiple() const;
    bool shareResharing() const;
    int shareDefaultPermissions() const;
    bool userStatus() const;
    bool userStatusSupportsEmoji() const;
    bool chunkingNg() const;
    bool chunkingParallelUploadDisabled() const;
    bool bulkUpload() const;
    bool filesLockAvailable() const;
    bool filesLockTypeAvailable() const;
    // 0 means that the server gave no usable limit; the same holds for
    // maxConcurrentChunkUploads().
    qint64 maxChunkSize() const;
    int maxConcurrentChunkUploads() const;
    QList<int> httpErrorCodesThatResetFailingChunkedUploads() const;
    QString invalidFilenameRegex() const;
    QStringList forbiddenFilenames() const;
    QStringList forbiddenFilenameCharacters() const;
    QStringList forbiddenFilenameExtensions() const;
    QStringList forbiddenFilenameBasenames() const;
    QStringList blacklistedFiles() const;
    bool privateLinkPropertyAvailable() const;
    QList<QByteArray> supportedChecksumTypes() const;
    QByteArray preferredUploadChecksumType() const;
    // Builds on the two accessors above: the preferred type if it is not empty, otherwise the
    // first supported one, otherwise empty.
    QByteArray uploadChecksumType() const;
    bool uploadConflictFiles() const;
    bool clientSideEncryptionAvailable() const;
    double clientSideEncryptionVersion() const;
    PushNotificationTypes availablePushNotifications() const;
    QUrl pushNotificationsWebSocketUrl() const;
    bool notificationsAvailable() const;
    bool hasActivities() const;
    bool groupFoldersAvailable() const;
    bool qmAssistantEnabled() const;
    bool isClientStatusReportingEnabled() const;
    QColor serverColor() const;
    QColor serverTextColor() const;
    QString desktopEnterpriseChannel() const;

    // The editors are not owned here; whoever adds them keeps them alive.
    void addDirectEditor(DirectEditor *directEditor);
    // Both lookups return nullptr if no editor matches, and the pointer stays valid only as long
    // as its owner keeps the editor.
    DirectEditor *getDirectEditorForMimetype(const QMimeType &mimeType) const;
    DirectEditor *getDirectEditorForOptionalMimetype(const QMimeType &mimeType) const;

private:
    QVariantMap serverThemingMap() const;

    QVariantMap _capabilities;
    // Kept in the order of adding, which decides between editors that handle the same type.
    QList<DirectEditor *> _directEditors;
};

/** A direct-editing app of the server and the MIME types it opens. */
class VELDORASYNC_EXPORT DirectEditor : public QObject
{
    Q_OBJECT
public:
    // The parent, if given, deletes the editor under the usual QObject rule, so it has to outlive
    // any Capabilities object that refers to the editor.
    DirectEditor(const QString &id, const QString &name, QObject *parent = nullptr);

    void addMimetype(const QByteArray &mimeType);
    void addOptionalMimetype(const QByteArray &mimeType);

    bool hasMimetype(const QMimeType &mimeType);
    bool hasOptionalMimetype(const QMimeType &mimeType);

    QString id() const;
    QString name() const;
    QList<QByteArray> mimeTypes() const;
    QList<QByteArray> optionalMimeTypes() const;

private:
    QString _id;
    QString _name;
    QList<QByteArray> _mimeTypes;
    // Held apart from _mimeTypes and not merged with it, so a type listed only here is not
    // reported by hasMimetype().
    QList<QByteArray> _optionalMimeTypes;
};

} // namespace TWC
