/*
 * Builds, checks and parses the JSON messages exchanged over a local socket, and derives that
 * socket's name from the application name. buildMessage() stamps the version that
 * validateProtocolVersion() looks for on the receiving side. parseMessage() tells a reader whether
 * to wait for more bytes, use the message or give up.
 */
#include "shellextensionutils.h"

#include <QJsonDocument>
#include <QLoggingCategory>

namespace VfsShellExtensions {

Q_LOGGING_CATEGORY(lcShellExtensionUtils, "quillmere.gui.shellextensionutils", QtInfoMsg)

QString serverNameForApplication(const QString &applicationName)
{
    return applicationName + QStringLiteral(":VfsShellExtensionsServer");
}

QString defaultServerName()
{
    return serverNameForApplication(QStringLiteral("Veldora"));
}

namespace Protocol {

QByteArray buildMessage(const QVariantMap &message)
{
    // Stamped on a copy, so the caller's map stays as it is; a version already in it is replaced.
    QVariantMap copy = message;
    copy.insert(QLatin1String(VersionKey), QLatin1String(Version));
    return QJsonDocument::fromVariant(copy).toJson(QJsonDocument::Compact);
}

bool validateProtocolVersion(const QVariantMap &message)
{
    const QVariant version = message.value(QLatin1String(VersionKey));
    if (version == QVariant(QString::fromLatin1(Version)))
        return true;
    qCWarning(lcShellExtensionUtils) << "Invalid shell extensions IPC protocol: " << version << " vs " << Version;
    return false;
}

ReadState parseMessage(const QByteArray &data, QVariantMap *message)
{
    // Checked before parsing: 65536 bytes still pass, 65537 are refused even if they are valid
    // JSON.
    if (data.size() > MaxRequestSize)
        return ReadState::Invalid;
    // Nothing but white space is not an error yet, as the request may still follow.
    if (data.trimmed().isEmpty())
        return ReadState::Incomplete;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error == QJsonParseError::NoError) {
        *message = document.toVariant().toMap();
        return ReadState::Complete;
    }
    // A request cut short fails at its end; one that fails earlier stays broken.
    const bool cutShort = error.offset >= data.size() || error.error == QJsonParseError::UnterminatedObject
        || error.error == QJsonParseError::UnterminatedArray || error.error == QJsonParseError::UnterminatedString;
    return cutShort ? ReadState::Incomplete : ReadState::Invalid;
}

} // namespace Protocol

} // namespace VfsShellExtensions
