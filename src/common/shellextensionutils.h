#pragma once

#include "trelmlib.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

// The wire protocol between the tray program and the file manager's
// thumbnail and custom-state handlers: one JSON object per request and one
// per reply on a local socket.
namespace VfsShellExtensions {

TRELM_EXPORT QString serverNameForApplication(const QString &applicationName);
TRELM_EXPORT QString defaultServerName();

namespace Protocol {
inline constexpr char Version[] = "2.0";
inline constexpr char VersionKey[] = "version";
inline constexpr char ThumbnailProviderRequestKey[] = "thumbnailProviderRequest";
inline constexpr char CustomStateProviderRequestKey[] = "customStateProviderRequest";
inline constexpr char FilePathKey[] = "filePath";
inline constexpr char FileSizeKey[] = "fileSize";
inline constexpr char ThumbnailDataKey[] = "thumbnailData";
inline constexpr char CustomStateDataKey[] = "customStateData";
inline constexpr char StatesKey[] = "states";
// Larger requests are refused: a path and a size fit many times over.
inline constexpr qsizetype MaxRequestSize = 64 * 1024;

TRELM_EXPORT QByteArray buildMessage(const QVariantMap &message);
TRELM_EXPORT bool validateProtocolVersion(const QVariantMap &message);

// A request read so far: Incomplete while more may complete it, Complete with
// the object (anything else than an object gives an empty map), Invalid when
// no further data can make it JSON or it has grown too large.
enum class ReadState {
    Incomplete,
    Complete,
    Invalid,
};
TRELM_EXPORT ReadState parseMessage(const QByteArray &data, QVariantMap *message);
} // namespace Protocol

} // namespace VfsShellExtensions
