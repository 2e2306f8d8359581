#include "filesystembase.h"
#include "utility.h"

#include "platform/accesslist.h"
#include "platform/confinedpath.h"
#include "platform/fileattributes.h"
#include "platform/filelock.h"
#include "platform/trash.h"
#include "platform/volume.h"

#include <QDir>
#include <QFile>

#include <cerrno>

namespace TWC {

Q_LOGGING_CATEGORY(lcFileSystem, "quillmere.sync.filesystem", QtInfoMsg)

namespace FileSystem {

namespace fs = std::filesystem;
namespace Attr = Platform::FileAttributes;

namespace {
    fs::path toStdPath(const QString &path)
    {
        return fs::path(QFile::encodeName(path).toStdString());
    }

    QString fromStdPath(const fs::path &path)
    {
        return QFile::decodeName(QByteArray::fromStdString(path.native()));
    }

    // Call only from a catch block: logs the exception being handled.
    void warnFileSystemException(const char *context, const QString &path)
    {
        try {
            throw;
        } catch (const fs::filesystem_error &e) {
            qCWarning(lcFileSystem) << context << e.what() << "- path1:" << fromStdPath(e.path1()) << "- path2:" << fromStdPath(e.path2());
        } catch (const std::system_error &e) {
            qCWarning(lcFileSystem) << context << e.what() << "- path:" << path;
        } catch (...) {
            qCWarning(lcFileSystem) << context << "-  path:" << path;
        }
    }

    fs::perms readPermissions(const QString &filename, bool followLinks)
    {
        try {
            const auto status = followLinks ? fs::status(toStdPath(filename)) : fs::symlink_status(toStdPath(filename));
            if (status.type() == fs::file_type::not_found)
                return fs::perms::unknown;
            return status.permissions();
        } catch (...) {
            warnFileSystemException("exception when checking permissions of symlink", filename);
        }
        return fs::perms::none;
    }

    // The size Windows gives an access entry: header and mask, then the SID.
    int entrySize(const Platform::AccessList::Entry &entry)
    {
        const int subAuthorities = qMax(0, int(entry.sid.count(QLatin1Char('-'))) - 2);
        return 8 + 8 + 4 * subAuthorities;
    }

    // The list with the client's deny entry added (ReadOnly) or taken out (ReadWrite).
    QList<Platform::AccessList::Entry> withClientEntry(const QList<Platform::AccessList::Entry> &entries,
        FolderPermissions permissions, const QString &path)
    {
        using namespace Platform::AccessList;
        if (permissions == FolderPermissions::ReadOnly) {
            if (std::any_of(entries.cbegin(), entries.cend(), isClientDeny))
                return entries;
            auto result = entries;
            result.prepend(clientDenyEntry());
            return result;
        }
        QList<Entry> result;
        for (const auto &entry : entries) {
            if (isClientDeny(entry)) {
                qCWarning(lcFileSystem) << "AceHeader" << path << entry.flags << entrySize(entry) << entry.type;
                continue;
            }
            result.append(entry);
        }
        return result;
    }

    bool applyClientEntry(const QString &path, FolderPermissions permissions)
    {
        int error = 0;
        const auto entries = Platform::AccessList::read(path, &error);
        if (entries) {
            const auto updated = withClientEntry(*entries, permissions, path);
            if (updated == *entries || Platform::AccessList::write(path, updated, &error))
                return true;
        }
        qCWarning(lcFileSystem) << "error when calling SetFileSecurityW" << path << error;
        return false;
    }
}

bool fileExists(const QString &filename, const QFileInfo &fileInfo)
{
    if (isLnkFile(filename))
        return Attr::get(longWinPath(filename)).has_value();
    const bool useFileInfo = fileInfo.filePath() == filename;
    return useFileInfo ? fileInfo.exists() : QFileInfo::exists(filename);
}

bool isDir(const QString &filename, const QFileInfo &fileInfo)
{
    if (isLnkFile(filename)) {
        const auto attrs = Attr::get(longWinPath(filename));
        return attrs && (*attrs & Attr::Directory);
    }
    return fileInfo.filePath() == filename ? fileInfo.isDir() : QFileInfo(filename).isDir();
}

bool isFile(const QString &filename, const QFileInfo &fileInfo)
{
    if (isLnkFile(filename)) {
        // A missing link file is no file.
        const auto attrs = Attr::get(longWinPath(filename));
        return attrs && !(*attrs & Attr::Directory);
    }
    return fileInfo.filePath() == filename ? fileInfo.isFile() : QFileInfo(filename).isFile();
}

bool isSymLink(const QString &filename, const QFileInfo &fileInfo)
{
    if (isLnkFile(filename))
        return isJunction(filename);
    return fileInfo.filePath() == filename ? fileInfo.isSymLink() : QFileInfo(filename).isSymLink();
}

bool isFileHidden(const QString &filename)
{
    // The layer also sees the hidden attribute that setFileHidden stores.
    const auto attrs = Attr::get(longWinPath(filename));
    return attrs && (*attrs & Attr::Hidden);
}

bool isLnkFile(const QString &filename)
{
    return filename.endsWith(QLatin1String(".lnk"));
}

bool isJunction(const QString &filename)
{
    // Linux has no junctions; directory links are soft links (isSymLink).
    Q_UNUSED(filename)
    return false;
}

bool isFileLocked(const QString &fileName)
{
    const QString path = longWinPath(fileName);
    if (!Attr::get(path))
        return false;
    return Platform::FileLock::isLockedByOtherProgram(path);
}

bool isExcludeFile(const QString &filePath)
{
    return filePath.compare(QLatin1String(".sync-exclude.lst"), Qt::CaseInsensitive) == 0
        || filePath.compare(QLatin1String("exclude.lst"), Qt::CaseInsensitive) == 0
        || filePath.endsWith(QLatin1String("/.sync-exclude.lst"), Qt::CaseInsensitive)
        || filePath.endsWith(QLatin1String("/exclude.lst"), Qt::CaseInsensitive);
}

void setFileHidden(const QString &filename, bool hidden)
{
    if (filename.isEmpty())
        return;
    const QString path = longWinPath(filename);
    const auto attrs = Attr::get(path);
    if (!attrs)
        return;
    const bool isHidden = *attrs & Attr::Hidden;
    if (hidden && !isHidden)
        Attr::set(path, *attrs | Attr::Hidden);
    else if (!hidden && isHidden)
        Attr::set(path, *attrs & ~quint32(Attr::Hidden));
}

QString pathtoUNC(const QString &str)
{
    if (str.isEmpty())
        return str;
    QString path = str;
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (path.startsWith(QLatin1String("\\\\")))
        return path;
    if (path.startsWith(QLatin1Char('\\')))
        return QLatin1String("\\\\?") + path;
    return QLatin1String("\\\\?\\") + path;
}

QString longWinPath(const QString &inpath)
{
    return inpath;
}

QString joinPath(const QString &path, const QString &file)
{
    if (path.isEmpty()) {
        qCWarning(lcFileSystem).nospace().noquote() << "joinPath called with an empty path; returning file=" << file;
        return QDir::toNativeSeparators(file);
    }
    if (file.isEmpty()) {
        qCWarning(lcFileSystem).nospace().noquote() << "joinPath called with an empty file; returning path=" << path;
        return QDir::toNativeSeparators(path);
    }
    if (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\')))
        return QDir::toNativeSeparators(path + file);
    return QDir::toNativeSeparators(path + QDir::separator() + file);
}

bool remove(const QString &fileName, QString *errorString)
{
    // One walk and one unlink: the entry itself goes, never what a link at it
    // points to. Its own read-only flag does not keep it, as on Linux only the
    // folder's write bit does; that one the caller opens if it means to.
    const QString path = QDir::cleanPath(longWinPath(fileName));
    QString error;
    const auto outcome = Platform::ConfinedPath::removeFile(
        QFileInfo(path).path(), path, nullptr, &error, Platform::ConfinedPath::FolderAbove::AsItIs);
    if (outcome == Platform::ConfinedPath::Outcome::Done)
        return true;
    if (outcome == Platform::ConfinedPath::Outcome::Missing)
        qCWarning(lcFileSystem) << path << "has been already deleted";
    if (errorString)
        *errorString = error;
    qCWarning(lcFileSystem) << error << path;
    return false;
}

bool rename(const QString &originFileName, const QString &destinationFileName, QString *errorString)
{
    // Qt's rename refuses an existing destination and copies across file
    // systems, which is what link files need too.
    QFile orig(originFileName);
    if (orig.rename(destinationFileName)) {
        // The stored attributes went along; the new folder must say so.
        Attr::noteMoved(destinationFileName);
        return true;
    }
    const QString error = orig.errorString();
    qCWarning(lcFileSystem) << "Error renaming file" << originFileName << "to" << destinationFileName << "failed: " << error;
    if (errorString)
        *errorString = error;
    return false;
}

bool moveToTrash(const QString &fileName, QString *errorString)
{
    return Platform::Trash::moveToTrash(fileName, errorString);
}

bool openAndSeekFileSharedRead(QFile *file, QString *errorOrNull, qint64 seek)
{
    QString localError;
    QString &error = errorOrNull ? *errorOrNull : localError;
    error.clear();

    // On this platform an open file never keeps others from reading,
    // writing, renaming or deleting it, and the name needs no long form.
    if (!file->open(QIODevice::ReadOnly)) {
        error = file->errorString();
        return false;
    }
    if (!file->seek(seek)) {
        error = file->errorString();
        file->close();
        return false;
    }
    return true;
}

QString volumeFileSystemName(const QString &path)
{
    // Only a local absolute path names a volume (a UNC path does not).
    if (!path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1String("//")))
        return QString();
    const auto info = Platform::Volume::info(path);
    return info ? info->fileSystemName : QString();
}

fs::perms filePermissionsWin(const QString &filename)
{
    return readPermissions(filename, true);
}

fs::perms filePermissionsWinSymlinkSafe(const QString &filename)
{
    return readPermissions(filename, false);
}

void setFilePermissionsWin(const QString &filename, fs::perms permissions)
{
    if (!fileExists(filename))
        return;
    try {
        fs::permissions(toStdPath(filename), permissions, fs::perm_options::replace);
    } catch (...) {
        warnFileSystemException("exception when checking permissions of symlink", filename);
    }
}

bool isReadable(const QString &filename, const QFileInfo &fileInfo)
{
    if (isLnkFile(filename))
        return (filePermissionsWin(filename) & fs::perms::owner_read) != fs::perms::none;
    return fileInfo.filePath() == filename ? fileInfo.isReadable() : QFileInfo(filename).isReadable();
}

bool isWritable(const QString &filename, const QFileInfo &fileInfo)
{
    if (isLnkFile(filename))
        return (filePermissionsWin(filename) & fs::perms::owner_write) != fs::perms::none;
    return fileInfo.filePath() == filename ? fileInfo.isWritable() : QFileInfo(filename).isWritable();
}

void setFileReadOnly(const QString &filename, bool readonly)
{
    if (!fileExists(filename))
        return;
    const QString path = QDir::toNativeSeparators(filename);
    const char *state = readonly ? "readonly" : "read write";
    const auto attrs = Attr::get(path);
    if (!attrs) {
        qCWarning(lcFileSystem) << "GetFileAttributesW" << path << state << Utility::formatWinError(errno);
        return;
    }
    const quint32 wanted = readonly ? (*attrs | Attr::ReadOnly) : (*attrs & ~quint32(Attr::ReadOnly));
    if (!Attr::set(path, wanted))
        qCWarning(lcFileSystem) << "SetFileAttributesW" << path << state << Utility::formatWinError(errno);
    if (!readonly)
        setAclPermission(filename, FolderPermissions::ReadWrite, false);
}

bool setFileReadOnlyWeak(const QString &filename, bool readonly)
{
    const bool ownerWritable = isLnkFile(filename)
        ? (filePermissionsWin(filename) & fs::perms::owner_write) != fs::perms::none
        : QFile(filename).permissions().testFlag(QFileDevice::WriteOwner);
    if (!readonly && ownerWritable)
        return false;
    setFileReadOnly(filename, readonly);
    return true;
}

void setFolderMinimumPermissions(const QString &path)
{
    std::error_code error;
    fs::permissions(toStdPath(path), fs::perms::owner_all, fs::perm_options::add, error);
    if (error)
        qCWarning(lcFileSystem) << "could not give the owner access to" << path
                                << QString::fromStdString(error.message());
}

bool setAclPermission(const QString &path, FolderPermissions permissions, bool applyPermissionsToChildren)
{
    const QString longPath = longWinPath(path);
    int error = 0;
    const auto entries = Platform::AccessList::read(longPath, &error);
    if (!entries) {
        qCWarning(lcFileSystem) << "error when calling GetFileSecurityW" << longPath << error;
        return false;
    }
    const auto updated = withClientEntry(*entries, permissions, longPath);

    if (applyPermissionsToChildren && QFileInfo(longPath).isDir()) {
        // Plain files directly inside; hidden, system and sparse ones are left alone.
        const auto files = QDir(longPath).entryList(QDir::Files, QDir::Unsorted);
        for (const auto &name : files) {
            const QString filePath = joinPath(longPath, name);
            const auto attrs = Attr::get(filePath);
            if (!attrs || (*attrs & (Attr::Sparse | Attr::Hidden | Attr::System)))
                continue;
            if (!applyClientEntry(filePath, permissions))
                return false;
        }
    }

    const QString nativePath = QDir::toNativeSeparators(path);
    if (updated != *entries && !Platform::AccessList::write(nativePath, updated, &error)) {
        qCWarning(lcFileSystem) << "error when calling SetFileSecurityW" << nativePath << error;
        return false;
    }
    return true;
}

} // namespace FileSystem

} // namespace TWC
