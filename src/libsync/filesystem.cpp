/*
 * Carries out the local disk work of a sync: folder permissions, deleting, renaming, and reading
 * or comparing sizes, times and contents. Operations that take a root go through
 * Platform::ConfinedPath, whose outcome is turned into a bool and an error text. Sizes and times
 * come from the trelm stat call or from QFileInfo, and the two change checks are built on them.
 * FilePermissionsRestore ties isFolderReadOnly and setFolderPermissions together, and
 * uncheckedRenameReplace holds one while it renames. Apart from that class, nothing here keeps
 * state between calls.
 */
#include "filesystem.h"

#include "trelm.h"
#include "trelm_vio_local.h"
#include "utility.h"

#include "platform/accesslist.h"
#include "platform/confinedpath.h"
#include "platform/fileattributes.h"
#include "platform/xattr.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace TWC {
namespace FileSystem {

namespace fs = std::filesystem;
namespace Attr = Platform::FileAttributes;

namespace {
    using EntryCallback = std::function<void(const QString &, bool)>;

    // Uses Qt's file name encoding in both directions, so that a path survives the trip through
    // fromStdPath and back.
    fs::path toStdPath(const QString &path)
    {
        return fs::path(QFile::encodeName(path).toStdString());
    }

    QString fromStdPath(const fs::path &path)
    {
        return QFile::decodeName(QByteArray::fromStdString(path.native()));
    }

    // Cleaning drops a trailing slash first: "/a/b/" gives "/a", where QFileInfo alone would take
    // the part before the last slash and answer "/a/b".
    QString parentFolder(const QString &path)
    {
        return QFileInfo(QDir::cleanPath(path)).absolutePath();
    }

    qint64 getSizeWithTrelm(const QString &filename)
    {
        trelm_file_stat_s stat;
        if (trelm_vio_local_stat(filename, &stat) == -1) {
            // errno is saved before the logging, which may itself overwrite it. The 0 returned on
            // failure looks the same as the size of an empty file.
            const int error = errno;
            qCWarning(lcFileSystem) << "Could not get size for" << filename << "with trelm" << Utility::formatWinError(error);
            return 0;
        }
        return stat.size;
    }
}

FilePermissionsRestore::FilePermissionsRestore(const QString &path, FolderPermissions temporaryPermissions)
    : _path(path)
{
    // A folder that cannot be examined counts as read-only here, so a request for ReadOnly leaves
    // it alone, while a request for ReadWrite tries to change it.
    const bool readOnly = isFolderReadOnly(toStdPath(path));
    // Leaving here keeps _rollbackNeeded false, so the destructor will not touch a folder that
    // already had the wanted permissions.
    if (readOnly == (temporaryPermissions == FolderPermissions::ReadOnly))
        return;
    _initialPermissions = readOnly ? FolderPermissions::ReadOnly : FolderPermissions::ReadWrite;
    // A change that did not go through is not undone: the undo could only
    // turn a folder of unknown state read-only.
    _rollbackNeeded = setFolderPermissions(path, temporaryPermissions);
}

// Runs at the end of the enclosing scope, on early returns too. The result of the undo is not
// passed on; setFolderPermissions logs a failure.
FilePermissionsRestore::~FilePermissionsRestore()
{
    if (_rollbackNeeded)
        setFolderPermissions(_path, _initialPermissions);
}

// Tries both the mode and the access list even when one of them fails, then judges the two
// together. A true `permissionsChanged` means that both are now in place, not that the folder was
// different before.
bool setFolderPermissions(const QString &path, FolderPermissions permissions, bool *permissionsChanged) noexcept
{
    if (permissionsChanged)
        *permissionsChanged = false;
    const bool readOnly = permissions == FolderPermissions::ReadOnly;
    setFileReadOnly(path, readOnly);
    const bool aclApplied = setAclPermission(path, permissions, !readOnly);
    // setFileReadOnly only logs its failures; the mode tells whether it worked.
    const auto attributes = Attr::get(longWinPath(path));
    // Attributes that cannot be read count as a mode that was not applied.
    const bool modeApplied = attributes && bool(*attributes & Attr::ReadOnly) == readOnly;
    if (!aclApplied || !modeApplied) {
        qCWarning(lcFileSystem) << "could not make the folder" << path << (readOnly ? "read-only" : "writable");
        return false;
    }
    if (permissionsChanged)
        *permissionsChanged = true;
    return true;
}

bool isFolderReadOnly(const fs::path &path) noexcept
{
    const QString folder = fromStdPath(path);
    qCInfo(lcFileSystem) << "is it read-only folder:" << folder;

    // Not knowing counts as read-only: callers then make the folder writable
    // for their step instead of failing inside it.
    int error = 0;
    const auto entries = Platform::AccessList::read(folder, &error);
    if (!entries) {
        qCWarning(lcFileSystem) << "error when calling GetFileSecurityW" << folder << error;
        return true;
    }
    for (const auto &entry : *entries) {
        // The type is tested as a bit, and one deny entry is enough, whoever it names. The mode is
        // looked at only when there is none.
        if (entry.type & Platform::AccessList::AccessDenied) {
            qCInfo(lcFileSystem) << "detected access denied ACL: assuming read-only folder:" << folder;
            return true;
        }
    }

    // Here the mode decides whether entries can be added, whoever took the bit.
    const auto attributes = Attr::get(folder);
    if (!attributes || (*attributes & Attr::ReadOnly)) {
        qCInfo(lcFileSystem) << "folder without owner write permission: assuming read-only folder:" << folder;
        return true;
    }
    return false;
}

bool removeRecursively(const QString &path, const EntryCallback &onDeleted, QStringList *errors, const EntryCallback &onError)
{
    // Reached from the folder above, so that no link inside is followed; a
    // link in place of the folder goes like any link inside it.
    const QString cleanPath = QDir::cleanPath(path);
    // The parent folder serves as the root, which makes the folder itself an entry below it. The
    // wrapper around onDeleted logs each deletion even when the caller passed no callback.
    const auto outcome = Platform::ConfinedPath::removeTree(parentFolder(cleanPath), cleanPath, nullptr,
        [&onDeleted](const QString &entry, bool isFolder) {
            qCInfo(lcFileSystem) << "delete" << entry;
            if (onDeleted)
                onDeleted(entry, isFolder);
        },
        onError, errors);
    if (outcome == Platform::ConfinedPath::Outcome::Missing)
        qCWarning(lcFileSystem) << "File is already deleted" << path;
    // A tree that was already gone counts as success, since the wanted state is reached;
    // removeBelowRoot answers false in that case.
    return outcome == Platform::ConfinedPath::Outcome::Done || outcome == Platform::ConfinedPath::Outcome::Missing;
}

// Link files are measured through trelm, other files through QFileInfo, which gives 0 for a file
// that does not exist. A result of 0 therefore does not prove that there is an empty file.
qint64 getSize(const QString &filename)
{
    if (isLnkFile(filename))
        return getSizeWithTrelm(filename);
    return QFileInfo(filename).size();
}

time_t getModTime(const QString &filename)
{
    trelm_file_stat_s stat;
    // A stored time of 0 is taken as unknown, just like a failed stat, and leads to the QFileInfo
    // fallback.
    if (trelm_vio_local_stat(filename, &stat) != -1 && stat.modtime != 0)
        return stat.modtime;
    const qint64 result = Utility::qDateTimeToTime_t(QFileInfo(filename).lastModified());
    qCWarning(lcFileSystem) << "Could not get modification time for" << filename << "with trelm, using QFileInfo:" << result;
    return result;
}

bool setModTime(const QString &filename, time_t modTime)
{
    const int rc = c_utimes(filename, modTime);
    if (rc != 0) {
        // Read before the logging starts, which could change errno.
        const int error = errno;
        qCWarning(lcFileSystem) << "Error setting mtime for" << filename << "failed: rc" << rc << ", errno:" << error;
        return false;
    }
    return true;
}

bool setModTime(const QString &root, const QString &filename, time_t modTime)
{
    QString error;
    if (!Platform::ConfinedPath::setModTime(root, filename, qint64(modTime), &error)) {
        qCWarning(lcFileSystem) << "Error setting mtime for" << filename << "failed:" << error;
        return false;
    }
    return true;
}

bool getInode(const QString &filename, quint64 *inode)
{
    trelm_file_stat_s stat;
    if (trelm_vio_local_stat(filename, &stat) != 0)
        return false;
    *inode = stat.inode;
    return true;
}

// The time is read only when the sizes agree. It is compared strictly: unlike in
// verifyFileUnchanged, a previous time of 0 is compared like any other.
bool fileChanged(const QString &fileName, qint64 previousSize, time_t previousMtime)
{
    return getSize(fileName) != previousSize || getModTime(fileName) != previousMtime;
}

bool verifyFileUnchanged(const QString &fileName, qint64 previousSize, time_t previousMtime, quint64 previousInode)
{
    // A file that vanished or cannot be read must not pass as the one seen before.
    trelm_file_stat_s stat;
    if (trelm_vio_local_stat(fileName, &stat) != 0) {
        qCInfo(lcFileSystem) << "File" << fileName << "cannot be examined: counted as changed";
        return false;
    }
    // An inode of 0 means the caller has none to compare. This test comes first because size and
    // time can both match on a different file.
    if (previousInode != 0 && stat.inode != previousInode) {
        qCInfo(lcFileSystem) << "File" << fileName << "is another file now: inode" << previousInode << "<->" << stat.inode;
        return false;
    }
    const qint64 actualSize = getSize(fileName);
    const time_t actualMtime = getModTime(fileName);
    // With sizes equal, previous time 100 and actual time 101 count as changed; previous time 0
    // and actual time 101 do not, because then only the size decides.
    const bool timeChanged = previousMtime > 0 && actualMtime > 0 && actualMtime != previousMtime;
    if (actualSize != previousSize || timeChanged) {
        qCInfo(lcFileSystem) << "File" << fileName << "has changed:"
                             << "size: " << previousSize << "<->" << actualSize
                             << ", mtime: " << previousMtime << "<->" << actualMtime;
        return false;
    }
    return true;
}

// Compares contents byte by byte and answers false also when a file cannot be opened or read, so
// false does not prove that the contents differ.
bool fileEquals(const QString &fn1, const QString &fn2)
{
    QFile f1(fn1);
    QFile f2(fn2);
    if (!f1.open(QIODevice::ReadOnly) || !f2.open(QIODevice::ReadOnly)) {
        qCWarning(lcFileSystem) << "fileEquals: Failed to open " << fn1 << "or" << fn2;
        return false;
    }
    // Different sizes settle the question without reading any content.
    if (getSize(fn1) != getSize(fn2))
        return false;

    constexpr qint64 bufferSize = 16 * 1024;
    QByteArray buffer1(bufferSize, 0);
    QByteArray buffer2(bufferSize, 0);
    for (;;) {
        // Unequal or failed reads mean a file changed or broke while being read.
        const qint64 read1 = f1.read(buffer1.data(), bufferSize);
        const qint64 read2 = f2.read(buffer2.data(), bufferSize);
        if (read1 != read2 || read1 < 0)
            return false;
        // Both files ended in the same round and all earlier pieces matched. Two equal files of 40
        // KiB are read as 16, 16, 8 and 0 KiB, and the fourth round returns true.
        if (read1 == 0)
            return true;
        if (std::memcmp(buffer1.constData(), buffer2.constData(), size_t(read1)) != 0)
            return false;
    }
}

// Prepares both ends, renames, then records the move. The order matters: the permissions and the
// old attributes must be dealt with before the rename, and the move may be noted only after it
// succeeded.
bool uncheckedRenameReplace(const QString &root, const QString &originFileName, const QString &destinationFileName,
    QString *errorString, const Platform::ConfinedPath::Seen *seenTarget, bool *changed)
{
    if (changed)
        *changed = false;
    // Renaming takes an entry out of the source folder, which needs write permission there. The
    // object lives until the function returns, so the folder gets its permissions back on failure
    // as well.
    FilePermissionsRestore sourceFolderWritable(parentFolder(originFileName), FolderPermissions::ReadWrite);
    // A link at the destination is replaced, its target left alone.
    if (!QFileInfo(destinationFileName).isSymLink() && !isWritable(destinationFileName))
        setFileReadOnly(destinationFileName, false);

    // The replaced file's stored attributes must not pass to a later file
    // that gets its inode.
    Platform::Xattr::forget(destinationFileName);
    QString error;
    const auto outcome = Platform::ConfinedPath::renameChecked(root, longWinPath(originFileName),
        longWinPath(destinationFileName), Platform::ConfinedPath::Existing::Replace, nullptr, seenTarget, &error);
    if (outcome != Platform::ConfinedPath::Outcome::Done) {
        // Lets the caller tell a destination that is no longer the entry it had seen from every
        // other reason for failing.
        if (changed)
            *changed = outcome == Platform::ConfinedPath::Outcome::Changed;
        if (errorString)
            *errorString = error;
        qCWarning(lcFileSystem) << "Renaming temp file to final failed: " << error;
        return false;
    }
    Attr::noteMoved(destinationFileName);
    return true;
}

// False also covers an entry that was already missing; that case is logged as information, other
// failures as warnings. `errorString` is written only when the result is false.
bool removeBelowRoot(const QString &root, const QString &path, QString *errorString)
{
    QString error;
    const auto outcome = Platform::ConfinedPath::removeFile(
        root, path, nullptr, &error, Platform::ConfinedPath::FolderAbove::AsItIs);
    if (outcome == Platform::ConfinedPath::Outcome::Done)
        return true;
    if (outcome == Platform::ConfinedPath::Outcome::Missing)
        qCInfo(lcFileSystem) << path << "has been already deleted";
    else
        qCWarning(lcFileSystem) << "could not remove" << path << error;
    if (errorString)
        *errorString = error;
    return false;
}

// Unlike uncheckedRenameReplace, this changes no permissions beforehand and passes Existing::Keep,
// so an entry already at the destination makes the rename fail.
bool renameBelowRoot(
    const QString &root, const QString &originFileName, const QString &destinationFileName, QString *errorString)
{
    QString error;
    if (!Platform::ConfinedPath::rename(
            root, originFileName, destinationFileName, Platform::ConfinedPath::Existing::Keep, &error)) {
        qCWarning(lcFileSystem) << "Error renaming file" << originFileName << "to" << destinationFileName
                                << "failed: " << error;
        if (errorString)
            *errorString = error;
        return false;
    }
    // The stored attributes went along; the new folder must say so.
    Attr::noteMoved(destinationFileName);
    return true;
}

} // namespace FileSystem
} // namespace TWC
