#pragma once

#include "trelmlib.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QString>

#include <filesystem>

class QFile;

namespace TWC {

TRELM_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcFileSystem)

// Local file operations that the client uses instead of plain Qt calls.
// Paths ending with ".lnk" are shell link files: the tests look at the link
// file itself, never at what it points to.
namespace FileSystem {

    enum class FolderPermissions {
        ReadOnly = 0,
        ReadWrite = 1,
    };

    // The tests take an optional QFileInfo; it is used only when its file
    // path equals `filename` exactly.
    TRELM_EXPORT bool fileExists(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
    TRELM_EXPORT bool isDir(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
    TRELM_EXPORT bool isFile(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
    TRELM_EXPORT bool isSymLink(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
    TRELM_EXPORT bool isFileHidden(const QString &filename);
    TRELM_EXPORT bool isLnkFile(const QString &filename);
    TRELM_EXPORT bool isJunction(const QString &filename);
    // True only when another program holds a lock on the file.
    TRELM_EXPORT bool isFileLocked(const QString &fileName);
    TRELM_EXPORT bool isExcludeFile(const QString &filePath);

    TRELM_EXPORT void setFileHidden(const QString &filename, bool hidden);

    // The Windows long form ("\\?\" prefix, backslashes); a pure text transform.
    TRELM_EXPORT QString pathtoUNC(const QString &str);
    // The form handed to the system's file calls; the path itself on this platform.
    TRELM_EXPORT QString longWinPath(const QString &inpath);
    TRELM_EXPORT QString joinPath(const QString &path, const QString &file);

    TRELM_EXPORT bool remove(const QString &fileName, QString *errorString = nullptr);
    // Never replaces an existing destination.
    TRELM_EXPORT bool rename(const QString &originFileName, const QString &destinationFileName, QString *errorString = nullptr);
    TRELM_EXPORT bool moveToTrash(const QString &fileName, QString *errorString = nullptr);
    // Opens `file` read-only at offset `seek`; `error` may be null. On failure the file is closed.
    TRELM_EXPORT bool openAndSeekFileSharedRead(QFile *file, QString *error, qint64 seek);

    // "NTFS", "FAT32", "exFAT"...; empty for a relative or UNC path or when the volume cannot be asked.
    TRELM_EXPORT QString volumeFileSystemName(const QString &path);

    // Permissions and access lists

    // `unknown` for a missing path, `none` after an error.
    TRELM_EXPORT std::filesystem::perms filePermissionsWin(const QString &filename);
    TRELM_EXPORT std::filesystem::perms filePermissionsWinSymlinkSafe(const QString &filename);
    TRELM_EXPORT void setFilePermissionsWin(const QString &filename, std::filesystem::perms permissions);

    TRELM_EXPORT bool isReadable(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
    TRELM_EXPORT bool isWritable(const QString &filename, const QFileInfo &fileInfo = QFileInfo());

    TRELM_EXPORT void setFileReadOnly(const QString &filename, bool readonly);
    // Does nothing, and answers false, when asked to make an owner-writable path writable.
    TRELM_EXPORT bool setFileReadOnlyWeak(const QString &filename, bool readonly);
    // The rights the client needs in a sync folder: the owner reads, writes and searches it.
    // Failures are only logged.
    TRELM_EXPORT void setFolderMinimumPermissions(const QString &path);

    // ReadOnly puts the client's deny entry first in the path's access list;
    // ReadWrite removes that entry only (from the folder's plain files too when
    // `applyPermissionsToChildren` is set). Other entries are left alone.
    TRELM_EXPORT bool setAclPermission(const QString &path, FolderPermissions permissions, bool applyPermissionsToChildren);

} // namespace FileSystem

} // namespace TWC
