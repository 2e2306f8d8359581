/*
 * Carries out the chosen solution of a conflict on disk: moving the local file onto the server
 * version, deleting it, or renaming it to a free numbered name. solve() picks one of the three,
 * and each first finds the sync folder the path lies in and refuses if there is none. That folder
 * is then the root handed to each file operation. Success is returned as true; failed moves are
 * also shown to the user, while failed deletions are only logged.
 */
#include "tray/conflictsolver.h"

#include "askhook.h"
#include "platform/confinedpath.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>

namespace TWC {

Q_LOGGING_CATEGORY(lcConflict, "quillmere.gui.conflictsolver", QtInfoMsg)

namespace ConfinedPath = Platform::ConfinedPath;

namespace {

// The sync folder `path` lies in, as the root its file operations are confined to; empty for
// a path that is not absolute, takes a ".." step, lies outside every folder or is a root.
QString syncRootOf(const QString &path)
{
    // The path is split so that only a whole ".." step is refused; a name such as "a..b" passes.
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || path.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return {};
    FolderMan *folderMan = FolderMan::instance();
    Folder *folder = folderMan ? folderMan->folderForPath(path) : nullptr;
    // The sync folder itself is turned down, so it can be neither moved nor deleted as if it were
    // an entry in it.
    if (!folder || Utility::cleanPath(path) == folder->cleanPath())
        return {};
    return folder->cleanPath();
}

// The entry at `path` as it stands (a link counts as a file); false when nothing is there.
bool lookAt(const QString &root, const QString &path, bool *isFolder)
{
    ConfinedPath::Seen seen;
    return ConfinedPath::look(root, path, &seen, isFolder, nullptr) == ConfinedPath::Outcome::Done;
}

} // namespace

// Puts the number before the last extension: "/s/a.txt" with 1 becomes "/s/a_1.txt".
QString numberedFileName(const QString &baseName, int number)
{
    const int nameStart = baseName.lastIndexOf(QLatin1Char('/')) + 1;
    const int dot = baseName.lastIndexOf(QLatin1Char('.'));
    const QString suffix = QStringLiteral("_%1").arg(number);
    // Here the dot is missing, belongs to a folder as in "/s.d/file", or begins the name as in
    // "/s/.rc". None of these marks an extension, so the number goes at the end: "/s/.rc_1".
    if (dot <= nameStart)
        return baseName + suffix;
    return baseName.left(dot) + suffix + baseName.mid(dot);
}

// The one widget serves as QObject parent, which owns the solver, and as parent of the message
// boxes.
ConflictSolver::ConflictSolver(QWidget *parent)
    : QObject(parent)
    , _parentWidget(parent)
{
}

void ConflictSolver::setLocalVersionFilename(const QString &localVersionFilename)
{
    // An unchanged name emits nothing, so listeners are not made to reload the same file.
    if (_localVersionFilename == localVersionFilename)
        return;
    _localVersionFilename = localVersionFilename;
    emit localVersionFilenameChanged();
}

void ConflictSolver::setRemoteVersionFilename(const QString &remoteVersionFilename)
{
    if (_remoteVersionFilename == remoteVersionFilename)
        return;
    _remoteVersionFilename = remoteVersionFilename;
    emit remoteVersionFilenameChanged();
}

void ConflictSolver::setIsBulkSolution(bool isBulkSolution)
{
    if (_isBulkSolution == isBulkSolution)
        return;
    _isBulkSolution = isBulkSolution;
    emit isBulkSolutionChanged();
}

void ConflictSolver::setYesToAllRequested(bool yesToAllRequested)
{
    if (_yesToAllRequested == yesToAllRequested)
        return;
    _yesToAllRequested = yesToAllRequested;
    emit yesToAllRequestedChanged();
}

bool ConflictSolver::solve(Solution solution)
{
    switch (solution) {
    case KeepLocalVersion:
        return overwriteRemoteVersion();
    case KeepRemoteVersion:
        return discardLocalVersion();
    case KeepBothVersions:
        break;
    }
    return renameLocalVersion();
}

// Keeps the local version by moving it over the server version's file. Afterwards the local name
// is gone and the other name holds its content.
bool ConflictSolver::overwriteRemoteVersion()
{
    if (_localVersionFilename.isEmpty() || _remoteVersionFilename.isEmpty())
        return false;
    const QString root = syncRootOf(_localVersionFilename);
    // The rename works within a single root, so both files must lie below the same sync folder.
    if (root.isEmpty() || syncRootOf(_remoteVersionFilename) != root) {
        qCWarning(lcConflict) << "Refused to move" << _localVersionFilename << "onto" << _remoteVersionFilename
                              << ": not both below one sync folder";
        return false;
    }
    const QString local = Utility::cleanPath(_localVersionFilename);
    bool isFolder = false;
    if (!lookAt(root, local, &isFolder))
        return false;
    QString error;
    if (!ConfinedPath::rename(root, local, Utility::cleanPath(_remoteVersionFilename), ConfinedPath::Existing::Replace,
            &error)) {
        showMoveError(error);
        return false;
    }
    return true;
}

// Keeps the server version by deleting the local one; the server version's file is not touched.
bool ConflictSolver::discardLocalVersion()
{
    if (_localVersionFilename.isEmpty())
        return false;
    const QString root = syncRootOf(_localVersionFilename);
    if (root.isEmpty()) {
        qCWarning(lcConflict) << "Refused to delete" << _localVersionFilename << ": not below a sync folder";
        return false;
    }
    const QString local = Utility::cleanPath(_localVersionFilename);
    bool isFolder = false;
    if (!lookAt(root, local, &isFolder))
        return false;
    // Asked before anything is deleted. The kind of entry is passed on because a folder is deleted
    // with all its contents, and the question says so.
    if (!confirmDiscardLocalVersion(isFolder))
        return false;
    QString error;
    if (isFolder) {
        ConfinedPath::Seen seen;
        bool stillFolder = false;
        // The question may have stood open for a long time, so the entry is looked at again. If it
        // is gone or no longer a folder, it is not what the user agreed to delete. What this
        // second look saw is handed to removeTree.
        if (ConfinedPath::look(root, local, &seen, &stillFolder, &error) != ConfinedPath::Outcome::Done || !stillFolder)
            return false;
        QStringList errors;
        const auto outcome = ConfinedPath::removeTree(root, local, &seen, {}, {}, &errors);
        if (outcome != ConfinedPath::Outcome::Done)
            qCWarning(lcConflict) << "Deleting" << local << "failed:" << errors;
        return outcome == ConfinedPath::Outcome::Done;
    }
    const auto outcome = ConfinedPath::removeFile(root, local, nullptr, &error, ConfinedPath::FolderAbove::AsItIs);
    if (outcome != ConfinedPath::Outcome::Done)
        qCWarning(lcConflict) << "Deleting" << local << "failed:" << error;
    return outcome == ConfinedPath::Outcome::Done;
}

// Returns true at once if an earlier answer was "Yes to all", a choice offered only in bulk mode.
// An answer other than Yes or "Yes to all" counts as a refusal.
bool ConflictSolver::confirmDiscardLocalVersion(bool isFolder)
{
    if (_yesToAllRequested)
        return true;
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
    if (_isBulkSolution)
        buttons |= QMessageBox::YesToAll;
    // The text below is rich text, so the name is escaped: "a<b" must appear as typed and not
    // start a tag.
    const QString name = QFileInfo(Utility::cleanPath(_localVersionFilename)).fileName().toHtmlEscaped();
    const QString text = isFolder
        ? tr("Do you want to delete the directory <i>%1</i> and all its contents permanently?").arg(name)
        : tr("Do you want to delete the file <i>%1</i> permanently?").arg(name);
    QMessageBox box(QMessageBox::Question, tr("Confirm deletion"), text, buttons, _parentWidget);
    box.setTextFormat(Qt::RichText);
    const int answer = AskHook::exec(box);
    if (answer == QMessageBox::YesToAll) {
        // Remembered in the solver, so later deletions through the same object skip the question.
        setYesToAllRequested(true);
        return true;
    }
    return answer == QMessageBox::Yes;
}

// Keeps both versions by giving the local one a numbered name derived from the conflict copy's
// base name.
bool ConflictSolver::renameLocalVersion()
{
    if (_localVersionFilename.isEmpty())
        return false;
    const QString root = syncRootOf(_localVersionFilename);
    if (root.isEmpty()) {
        qCWarning(lcConflict) << "Refused to rename" << _localVersionFilename << ": not below a sync folder";
        return false;
    }
    const QString local = Utility::cleanPath(_localVersionFilename);
    bool isFolder = false;
    if (!lookAt(root, local, &isFolder))
        return false;
    const QString basePath = QString::fromUtf8(Utility::conflictFileBaseNameFromPattern(local.toUtf8()));
    // A name that does not follow the conflict pattern yields no usable base, and a base outside
    // this sync folder is refused as well.
    if (basePath.isEmpty() || syncRootOf(basePath) != root) {
        qCWarning(lcConflict) << "Refused to rename" << local << ": it is no conflict copy";
        return false;
    }
    QString target;
    bool targetIsFolder = false;
    // The empty target forces the first round. If "a_1.txt" is taken and "a_2.txt" is not, the
    // second probe finds nothing and the loop ends with "a_2.txt". A probe that fails for another
    // reason ends it too, and the rename then decides.
    for (int number = 1; target.isEmpty() || lookAt(root, target, &targetIsFolder); ++number)
        target = numberedFileName(basePath, number);
    // An existing name is never replaced: one taken since the probe makes the rename fail.
    QString error;
    if (!ConfinedPath::rename(root, local, target, ConfinedPath::Existing::Keep, &error)) {
        showMoveError(error);
        return false;
    }
    return true;
}

void ConflictSolver::showMoveError(const QString &error) const
{
    qCWarning(lcConflict) << "Rename error:" << error;
    QMessageBox box(QMessageBox::Warning, tr("Error"), tr("Moving file failed:\n\n%1").arg(error), QMessageBox::Ok,
        _parentWidget);
    // Plain text, since the error may quote a file name with markup characters in it.
    box.setTextFormat(Qt::PlainText);
    AskHook::exec(box);
}

} // namespace TWC
