#pragma once

#include "veldorasynclib.h"

#include "filesystembase.h"

#include "platform/confinedpath.h"

#include <QString>
#include <QStringList>

#include <ctime>
#include <filesystem>
#include <functional>

namespace TWC {
namespace FileSystem {

    // While it lives, the folder has the given permissions; afterwards it gets
    // back the ones it had. Nothing is changed when the folder already has them.
    class VELDORASYNC_EXPORT FilePermissionsRestore
    {
    public:
        FilePermissionsRestore(const QString &path, FolderPermissions temporaryPermissions);
        ~FilePermissionsRestore();

    private:
        QString _path;
        FolderPermissions _initialPermissions = FolderPermissions::ReadWrite;
        bool _rollbackNeeded = false;
    };

    // The read-only attribute and the client's deny entry together. False when
    // either step failed; `permissionsChanged` is then false too.
    VELDORASYNC_EXPORT bool setFolderPermissions(const QString &path, FolderPermissions permissions,
        bool *permissionsChanged = nullptr) noexcept;

    // Read-only: the access list holds a deny entry, or the folder lacks its
    // owner write bit. A folder that cannot be examined counts as read-only.
    VELDORASYNC_EXPORT bool isFolderReadOnly(const std::filesystem::path &path) noexcept;

    // Deletes the tree bottom-up, going on past failures; true when it is all
    // gone. Soft links, the folder itself included, are removed, never entered.
    VELDORASYNC_EXPORT bool removeRecursively(const QString &path,
        const std::function<void(const QString &path, bool isDir)> &onDeleted = nullptr,
        QStringList *errors = nullptr,
        const std::function<void(const QString &path, bool isDir)> &onError = nullptr);

    VELDORASYNC_EXPORT qint64 getSize(const QString &filename);
    // Seconds since the epoch.
    VELDORASYNC_EXPORT time_t getModTime(const QString &filename);
    VELDORASYNC_EXPORT bool setModTime(const QString &filename, time_t modTime);
    // The same for an entry below a sync folder's `root`, reached without
    // passing a link; a link at `filename` gets its own time.
    VELDORASYNC_EXPORT bool setModTime(const QString &root, const QString &filename, time_t modTime);
    // The file index of `filename` (a soft link itself, not its target); false
    // and `inode` untouched when the entry cannot be examined.
    VELDORASYNC_EXPORT bool getInode(const QString &filename, quint64 *inode);

    VELDORASYNC_EXPORT bool fileChanged(const QString &fileName, qint64 previousSize, time_t previousMtime);
    // Guards overwrites: a file that cannot be examined counts as changed. A
    // previous time of 0 or below leaves out only the time comparison.
    // With an inode, the file must also still be that one: another file of the same size and
    // time may have been moved onto the name.
    VELDORASYNC_EXPORT bool verifyFileUnchanged(
        const QString &fileName, qint64 previousSize, time_t previousMtime, quint64 previousInode = 0);
    VELDORASYNC_EXPORT bool fileEquals(const QString &fn1, const QString &fn2);

    // Moves `originFileName` onto `destinationFileName`, replacing it even when
    // it is read-only. Both lie below `root`, and no link below it is followed
    // on the way (Platform::ConfinedPath). With `seenTarget`, an existing
    // destination must still be that entry; `changed` (may be null) tells.
    VELDORASYNC_EXPORT bool uncheckedRenameReplace(const QString &root, const QString &originFileName,
        const QString &destinationFileName, QString *errorString,
        const Platform::ConfinedPath::Seen *seenTarget = nullptr, bool *changed = nullptr);

    // Removes the file or link `path` below `root`, reached without passing a
    // link, as remove() does otherwise.
    VELDORASYNC_EXPORT bool removeBelowRoot(const QString &root, const QString &path, QString *errorString = nullptr);

    // A rename below `root` that refuses an existing destination and follows no
    // link below the root, for the local writes of a sync run.
    VELDORASYNC_EXPORT bool renameBelowRoot(
        const QString &root, const QString &originFileName, const QString &destinationFileName, QString *errorString);

    // Office lock files (filesystem_lockfiles.cpp)

    struct VELDORASYNC_EXPORT FileLockingInfo
    {
        enum Type {
            Unset = -1,
            Locked = 0,
            Unlocked = 1,
        };
        // The document the lock file belongs to; empty when none was found.
        QString path;
        int type = Unset;
    };

    VELDORASYNC_EXPORT bool isMatchingOfficeFileExtension(const QString &path);
    // The lock-file prefix the file name starts with, or an empty string.
    VELDORASYNC_EXPORT QString filePathLockFilePatternMatch(const QString &path);
    VELDORASYNC_EXPORT QStringList findAllLockFilesInDir(const QString &dirPath);
    VELDORASYNC_EXPORT FileLockingInfo lockFileTargetFilePath(const QString &lockFilePath, const QString &lockFileNamePattern);

} // namespace FileSystem
} // namespace TWC
