// Whether a local path can hold a new sync folder, and a free one to propose.
#include "folders/folderman.h"

#include "account.h"
#include "accountstate.h"
#include "creds/abstractcredentials.h"
#include "filesystem.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace TWC {

// Defined in folderman.cpp; the declaration has to stay inside the same namespace to refer to that
// category.
Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

namespace {
// Has the last word after the wildcard filter in numberOfSyncJournals, comparing case exactly.
// ".sync_ab.db" counts, ".sync_ab.db-wal" doesn't.
bool isJournalName(const QString &name)
{
    return (name.startsWith(QLatin1String(".sync_")) || name.startsWith(QLatin1String("._sync_")))
        && name.endsWith(QLatin1String(".db"));
}

// The root is its own parent, and the recursive callers stop on that. For "/a/b/" the first step
// only drops the slash and gives "/a/b".
QString parentPath(const QString &path)
{
    return QFileInfo(path).dir().path();
}
} // namespace

int FolderMan::numberOfSyncJournals(const QString &path)
{
    int count = 0;
    // The names are matched before any entry's type is read: a large folder costs one read of its names.
    const QStringList journalPatterns { QStringLiteral(".sync_*.db"), QStringLiteral("._sync_*.db") };
    // A directory that is missing or can't be read gives an empty list and so a count of 0, which
    // lets checkLocalPathUsable ask before it knows that the path exists.
    const auto names = QDir(path).entryList(
        journalPatterns, QDir::Files | QDir::Hidden | QDir::System | QDir::CaseSensitive, QDir::NoSort);
    for (const QString &name : names) {
        if (isJournalName(name))
            ++count;
    }
    return count;
}

QString FolderMan::checkLocalPathUsable(const QString &path)
{
    if (path.isEmpty())
        return tr("Please choose a different location. The selected folder isn't valid.");
    const QString native = QDir::toNativeSeparators(path);
    if (numberOfSyncJournals(path) > 0)
        return tr("Please choose a different location. %1 is already being used as a sync folder.").arg(native);
    if (!FileSystem::fileExists(path)) {
        const QString parent = parentPath(path);
        if (parent == path)
            return tr("Please choose a different location. The path %1 doesn't exist.").arg(native);
        // A path that doesn't exist yet is judged by its nearest existing ancestor: for "/a/b/c"
        // with only "/a" present, "/a" must hold no journal, be a directory and be writable. The
        // message then names "/a".
        return checkLocalPathUsable(parent);
    }
    if (!FileSystem::isDir(path))
        return tr("Please choose a different location. The path %1 isn't a folder.").arg(native);
    // Either test is enough. Creating a file is tried only when the permission check says no.
    if (!FileSystem::isWritable(path) && !Utility::canCreateFileInPath(path)) {
        return tr(
            "Please choose a different location. You don't have enough permissions to write to %1.", "folder location")
            .arg(native);
    }
    return QString();
}

QString FolderMan::canonicalLocalPath(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    // canonicalFilePath is empty for a missing path, so the links are resolved in the existing
    // part and the missing names put back: with "/link" leading to "/data", "/link/new" becomes
    // "/data/new". Extra slashes may remain, which the caller cleans.
    const QString parent = parentPath(path);
    if (parent == path)
        return path;
    return canonicalLocalPath(parent) + QLatin1Char('/') + info.fileName();
}

QPair<FolderMan::PathValidityResult, QString> FolderMan::checkPathValidityForNewFolder(
    const QString &path, const QUrl &serverUrl) const
{
    // The text is empty exactly when the result is PathOk; findGoodPathForNewSyncFolder relies on
    // that.
    const QString unusable = checkLocalPathUsable(path);
    if (!unusable.isEmpty()) {
        qCDebug(lcFolderMan) << path << unusable;
        return { PathUnusable, unusable };
    }
    const Qt::CaseSensitivity cs = pathCaseSensitivity();
    // The closing slash on both sides makes the prefix tests work on whole names, so "/a/Sync2/"
    // isn't taken to be inside "/a/Sync/".
    const QString userDir = QDir::cleanPath(canonicalLocalPath(path)) + QLatin1Char('/');
    const QString native = QDir::toNativeSeparators(path);
    for (Folder *f : _folderMap) {
        const QString folderDir = QDir::cleanPath(canonicalLocalPath(f->path())) + QLatin1Char('/');
        const bool equal = QString::compare(folderDir, userDir, cs) == 0;
        if (!equal && folderDir.startsWith(userDir, cs)) {
            return { PathHoldsSyncFolder,
                tr("Please choose a different location. %1 is already being used as a sync folder.").arg(native) };
        }
        if (!equal && userDir.startsWith(folderDir, cs)) {
            return { PathInsideSyncFolder,
                tr("Please choose a different location. %1 is already contained in a folder used as a sync folder.")
                    .arg(native) };
        }
        // The same directory is refused only for the same server and user. With another account,
        // or without a valid serverUrl, the loop goes on and may end in PathOk.
        if (equal && serverUrl.isValid()) {
            const AccountPtr account = f->accountState()->account();
            QUrl folderUrl = account->url();
            // The user name is part of the comparison, so two accounts on one server count as
            // different; serverUrl has to carry its user name as well.
            if (account->credentials())
                folderUrl.setUserName(account->credentials()->user());
            if (folderUrl == serverUrl) {
                return { PathSameFolderSameServer,
                    tr("Please choose a different location. %1 is already being used as a sync folder for %2.",
                        "folder location, server url")
                        .arg(native, serverUrl.toString()) };
            }
        }
    }
    return { PathOk, QString() };
}

QString FolderMan::findGoodPathForNewSyncFolder(
    const QString &basePath, const QUrl &serverUrl, int existingPathPolicy) const
{
    const QString parent = QFileInfo(basePath).dir().canonicalPath();
    // Below an existing sync folder every numbered sibling would be refused too, so the search is
    // skipped.
    if (!parent.isEmpty() && folderForPath(parent))
        return basePath;
    for (int attempt = 1; attempt <= 100; ++attempt) {
        // For "Sync" the candidates are "Sync", "Sync2", "Sync3" and so on up to "Sync100".
        const QString candidate = attempt == 1 ? basePath : basePath + QString::number(attempt);
        const bool good = checkPathValidityForNewFolder(candidate, serverUrl).second.isEmpty()
            && (existingPathPolicy == 1 || !QFileInfo::exists(candidate));
        if (good)
            return candidate;
    }
    // Nothing suitable was found. As with the early return above, the path given back has not
    // passed the check, so a caller still has to validate it.
    return basePath;
}

Result<void, QString> FolderMan::unsupportedConfigurationError(const QString &path) const
{
    // One journal is the normal state of a sync folder and none that of a fresh one; an error is
    // reported from two on.
    if (numberOfSyncJournals(path) < 2)
        return {};
    return tr("The folder %1 is linked to multiple accounts.\n"
              "This setup can cause data loss and it is no longer supported.\n"
              "To resolve this issue: please remove %1 from one of the accounts and create a new sync folder.\n"
              "For advanced users: this issue might be related to multiple sync database files found in one folder. "
              "Please check %1 for outdated and unused .sync_*.db files and remove them.")
        .arg(path);
}

} // namespace TWC
