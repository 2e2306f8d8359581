// The conflict solver and the conflict dialog on two real sync folders: what each solution does
// to the whole tree, the boxes it asks, the paths it refuses, and what the disk refuses.
#include "conflictfixture.h"

#include "platform/confinedpath.h"
#include "screenshot.h"
#include "guiutility.h"
#include "tray/conflictdialog.h"
#include "tray/conflictsolver.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <sys/stat.h>
#include <unistd.h>

using namespace TWC;

namespace {

// Button sets as BoxRecorder reports them. They are appended to the expected box text as
// hexadecimal numbers: Yes and No give 14000, and with Yes to All it is 1c000.
const int yesNo = int(QMessageBox::Yes | QMessageBox::No);
const int yesAllNo = int(QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No);

// "path=content" a file, "path=content@444" one with that mode, "path/" a folder, "path->target" a link.
bool build(const ConflictFixture &fx, const QStringList &entries)
{
    // Entries are made in the given order, and the first failure returns false so that the
    // caller's QVERIFY ends the row. The kind is told by the trailing slash first, then by "->",
    // so neither may occur in the path of a plain file entry.
    for (const QString &entry : entries) {
        if (entry.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(fx.path(entry)))
                return false;
        } else if (entry.contains(QLatin1String("->"))) {
            const QStringList parts = entry.split(QStringLiteral("->"));
            // QFile::link takes the target first and the link second, the reverse of the entry:
            // "Sync/out->outside" makes Sync/out point to outside.
            if (!QFile::link(fx.path(parts.at(1)), fx.path(parts.at(0))))
                return false;
        } else {
            // The first "=" ends the path and the first "@" after it ends the content.
            // "a.txt=server@444" gives the path a.txt, the content "server" and the mode 444, read
            // as octal below.
            const int eq = entry.indexOf(QLatin1Char('='));
            QString content = entry.mid(eq + 1);
            const int at = content.indexOf(QLatin1Char('@'));
            const QString mode = at >= 0 ? content.mid(at + 1) : QString();
            if (at >= 0)
                content.truncate(at);
            const QString file = fx.path(entry.left(eq));
            if (!TestFiles::writeFile(file, content.toUtf8()))
                return false;
            // The mode is set after writing, because a file that is already read-only could not be
            // filled by an ordinary user.
            if (!mode.isEmpty() && ::chmod(QFile::encodeName(file).constData(), mode.toUInt(nullptr, 8)) != 0)
                return false;
        }
    }
    return true;
}

// `before` with the changes "path=<entry>" applied: "path=-" removes, "path=@other" is what
// stood at "other" before (moved there).
QMap<QString, QString> changed(const QMap<QString, QString> &before, const QStringList &changes)
{
    // Starts from a copy and takes moved content from the untouched original, so the order of the
    // changes doesn't matter. With a=server and copy=local, the changes "a=@copy" and "copy=-"
    // leave only a=local, even if the removal is listed first.
    QMap<QString, QString> after = before;
    for (const QString &change : changes) {
        const int eq = change.indexOf(QLatin1Char('='));
        const QString value = change.mid(eq + 1);
        if (value == QLatin1String("-"))
            after.remove(change.left(eq));
        else if (value.startsWith(QLatin1Char('@')))
            after.insert(change.left(eq), before.value(value.mid(1)));
        else
            after.insert(change.left(eq), value);
    }
    return after;
}

QString cc(const QString &relative)
{
    return conflictCopy(relative);
}

bool isRoot()
{
    // The effective user decides about file access. For root the permission bits don't block
    // writing, so the tests with write-protected folders make no sense there.
    return ::geteuid() == 0;
}

} // namespace

// Most checks are table rows: a row lists the files to build, the two paths, the solution, the
// answers to the boxes, and the result, boxes and tree changes it expects, and solveRow() plays it
// through. The other tests handle what a row can't express, such as a change on disk in the middle
// of a solution, missing permissions, or the dialog around the solver. The fixture with its two
// sync folders is started once, and init() empties the folders before each row.
class TestConflictSolver : public QObject {
    Q_OBJECT

    ConflictFixture _fx;

    // Shared by solutions() and confinement(). The order is fixed: build the files, record the
    // tree, let the solver run with prepared answers, then compare its result, the boxes and the
    // whole tree.
    void solveRow()
    {
        QFETCH(QStringList, setup);
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(int, solution);
        QFETCH(bool, bulk);
        QFETCH(bool, yesToAll);
        QFETCH(QList<int>, answers);
        QFETCH(bool, solved);
        QFETCH(QStringList, boxes);
        QFETCH(QStringList, changes);

        QVERIFY(build(_fx, setup));
        // Taken after the build, so a row lists only what the solver itself changes. An empty list
        // means that nothing at all may differ.
        const QMap<QString, QString> before = _fx.tree();
        BoxRecorder recorder;
        recorder.answers = answers;
        ConflictSolver solver;
        solver.setIsBulkSolution(bulk);
        solver.setYesToAllRequested(yesToAll);
        // An empty name is passed on as it is, because several rows test just that. Turned into a
        // path below the fixture it would no longer be empty.
        solver.setLocalVersionFilename(local.isEmpty() || local.startsWith(QLatin1Char('/')) ? local : _fx.path(local));
        solver.setRemoteVersionFilename(remote.isEmpty() ? remote : _fx.path(remote));
        QCOMPARE(solver.solve(ConflictSolver::Solution(solution)), solved);
        // The complete list is compared, so an additional box fails the row just like a missing
        // one.
        QCOMPARE(recorder.boxes, boxes);
        QCOMPARE(_fx.tree(), changed(before, changes));
        // The answer Yes to All has to stay with the solver after solving, since a caller working
        // through many conflicts reads it there to spare the user the next box.
        if (QTest::currentDataTag() == QByteArrayLiteral("keep remote in bulk, Yes to All"))
            QVERIFY(solver.yesToAllRequested());
    }

    // Declares the columns once for both tables. Every row has to stream its values in this order,
    // and solveRow() fetches them by these names and types.
    static void solveColumns()
    {
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<int>("solution");
        QTest::addColumn<bool>("bulk");
        QTest::addColumn<bool>("yesToAll");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<bool>("solved");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QStringList>("changes");
    }

private slots:
    void initTestCase() { QVERIFY(_fx.start()); }

    void init()
    {
        // Each row starts from the two empty folders and an empty "outside".
        for (const QString &top : { QStringLiteral("Sync"), QStringLiteral("Docs"), QStringLiteral("outside") }) {
            // Lists one level only. Hidden and system entries are included so that dotfiles and
            // links without a target are cleared too.
            QDirIterator it(_fx.path(top), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
            while (it.hasNext()) {
                const QFileInfo info(it.next());
                // The fixture starts its folders once for all tests, and nothing here would bring
                // these files of theirs back, so they are left in place.
                if (info.fileName().startsWith(QLatin1String(".sync_")))
                    continue;
                // A row may leave a folder without write permission, such as Sync/ro, and the
                // files in it could not be deleted until that is restored.
                QFile::setPermissions(info.filePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                // isDir() also holds for a link to a folder. Such a link must be removed as a
                // file, because a recursive removal would go into its target.
                if (info.isDir() && !info.isSymLink())
                    QDir(info.filePath()).removeRecursively();
                else
                    QFile::remove(info.filePath());
            }
        }
        // Clears a hook that an earlier test set but that was never run, or it would strike in the
        // middle of this row.
        Platform::ConfinedPath::setBeforeLastStepForTest({});
    }

    void solutions_data()
    {
        solveColumns();
        const QString a = QStringLiteral("Sync/a.txt");
        const QString copy = cc(QStringLiteral("Sync/a.txt"));
        // Follows the form of a recorded box: title, text and buttons, separated by bars. The text
        // ends in the bar, so each row adds only its button number.
        const QString deleteFile = QStringLiteral("Confirm deletion|Do you want to delete the file <i>%1</i> permanently?|")
                                       .arg(QFileInfo(copy).fileName());
        // The usual starting point: the plain name holds the server's version and the conflict
        // copy the local one. Keeping the local version therefore moves the copy over the plain
        // name, and keeping the remote one deletes the copy.
        const QStringList pair = { a + QStringLiteral("=server"), copy + QStringLiteral("=local") };
        const auto keepLocal = int(ConflictSolver::KeepLocalVersion);
        const auto keepRemote = int(ConflictSolver::KeepRemoteVersion);
        const auto keepBoth = int(ConflictSolver::KeepBothVersions);

        // The read-only mode sits on the file to be replaced. It must not stop the solution, and
        // no box may be shown. The copy's content is then found under the plain name and the copy
        // is gone.
        QTest::newRow("keep local over a read-only file")
            << QStringList { a + QStringLiteral("=server@444"), copy + QStringLiteral("=local") } << copy << a
            << keepLocal << false << false << QList<int>() << true << QStringList()
            << QStringList { a + QStringLiteral("=@") + copy, copy + QStringLiteral("=-") };
        QTest::newRow("keep remote, Yes") << pair << copy << a << keepRemote << false << false
                                          << QList<int> { QMessageBox::Yes } << true
                                          << QStringList { deleteFile + QString::number(yesNo, 16) }
                                          << QStringList { copy + QStringLiteral("=-") };
        QTest::newRow("keep remote, No") << pair << copy << a << keepRemote << false << false
                                         << QList<int> { QMessageBox::No } << false
                                         << QStringList { deleteFile + QString::number(yesNo, 16) } << QStringList();
        // Closing the box without a choice counts as No: nothing is deleted and the conflict stays
        // unsolved.
        QTest::newRow("keep remote, box closed") << pair << copy << a << keepRemote << false << false
                                                 << QList<int> { int(QDialog::Rejected) } << false
                                                 << QStringList { deleteFile + QString::number(yesNo, 16) } << QStringList();
        // Only a bulk solution offers the third button, which is why the expected button number
        // differs from the rows above.
        QTest::newRow("keep remote in bulk, Yes to All")
            << pair << copy << a << keepRemote << true << false << QList<int> { QMessageBox::YesToAll } << true
            << QStringList { deleteFile + QString::number(yesAllNo, 16) } << QStringList { copy + QStringLiteral("=-") };
        // The row has no answers and expects no box, so the deletion has to go ahead on the
        // consent given earlier.
        QTest::newRow("keep remote after Yes to All: no box") << pair << copy << a << keepRemote << true << true
                                                              << QList<int>() << true << QStringList()
                                                              << QStringList { copy + QStringLiteral("=-") };
        const QString tree = cc(QStringLiteral("Sync/Photos"));
        // The tree holds a read-only file and a link to the outside folder. The changes name every
        // path inside the tree but nothing of outside, so only the link itself may be removed. The
        // plain folder Sync/Photos stays.
        QTest::newRow("keep remote of a folder tree")
            << QStringList { QStringLiteral("Sync/Photos/"), tree + QStringLiteral("/sub/b.jpg=b"),
                   tree + QStringLiteral("/ro/c.jpg=c@444"), tree + QStringLiteral("/link->outside") }
            << tree << QStringLiteral("Sync/Photos") << keepRemote << false << false << QList<int> { QMessageBox::Yes }
            << true
            << QStringList { QStringLiteral("Confirm deletion|Do you want to delete the directory <i>%1</i> and all its "
                                            "contents permanently?|%2")
                                 .arg(QFileInfo(tree).fileName(), QString::number(yesNo, 16)) }
            << QStringList { tree + QStringLiteral("=-"), tree + QStringLiteral("/sub=-"),
                   tree + QStringLiteral("/sub/b.jpg=-"), tree + QStringLiteral("/ro=-"),
                   tree + QStringLiteral("/ro/c.jpg=-"), tree + QStringLiteral("/link=-") };
        // The server's version keeps its name and the copy gets the next free one, with the number
        // in front of the suffix.
        QTest::newRow("keep both: a.txt to a_1.txt") << pair << copy << a << keepBoth << false << false << QList<int>()
                                                     << true << QStringList()
                                                     << QStringList { copy + QStringLiteral("=-"),
                                                            QStringLiteral("Sync/a_1.txt=@") + copy };
        // With a_1.txt taken the number goes up to 2, and the older file keeps its content because
        // it isn't among the changes.
        QTest::newRow("keep both: a_1.txt taken, a_2.txt")
            << (pair + QStringList { QStringLiteral("Sync/a_1.txt=older") }) << copy << a << keepBoth << false << false
            << QList<int>() << true << QStringList()
            << QStringList { copy + QStringLiteral("=-"), QStringLiteral("Sync/a_2.txt=@") + copy };
        const QString notes = cc(QStringLiteral("Sync/a.b/notes"));
        // The last dot of this path belongs to the folder. A search for the suffix over the whole
        // path would put the number into the folder name, as in a_1.b/notes, so it has to look at
        // the file name alone.
        QTest::newRow("keep both: notes in a.b/ stays there")
            << QStringList { QStringLiteral("Sync/a.b/notes=server"), notes + QStringLiteral("=local") } << notes
            << QStringLiteral("Sync/a.b/notes") << keepBoth << false << false << QList<int>() << true << QStringList()
            << QStringList { notes + QStringLiteral("=-"), QStringLiteral("Sync/a.b/notes_1=@") + notes };
        const QString dotfile = cc(QStringLiteral("Sync/.profile"));
        // A dot at the start is part of the name and not the beginning of a suffix, so the result
        // is .profile_1 and not _1.profile.
        QTest::newRow("keep both: a leading dot only, the number appended")
            << QStringList { QStringLiteral("Sync/.profile=server"), dotfile + QStringLiteral("=local") } << dotfile
            << QStringLiteral("Sync/.profile") << keepBoth << false << false << QList<int>() << true << QStringList()
            << QStringList { dotfile + QStringLiteral("=-"), QStringLiteral("Sync/.profile_1=@") + dotfile };
        for (int solution : { keepLocal, keepRemote, keepBoth }) {
            const QByteArray name = QMetaEnum::fromType<ConflictSolver::Solution>().valueToKey(solution);
            // A Yes is ready but no box is expected, so the refusal has to come before the user is
            // asked. The same holds for the missing file below.
            QTest::addRow("%s: empty local path", name.constData())
                << pair << QString() << a << solution << false << false << QList<int> { QMessageBox::Yes } << false
                << QStringList() << QStringList();
            QTest::addRow("%s: missing local path", name.constData())
                << pair << cc(QStringLiteral("Sync/gone.txt")) << a << solution << false << false
                << QList<int> { QMessageBox::Yes } << false << QStringList() << QStringList();
        }
        // Only keeping the local version needs the remote path, as it is the place the copy moves
        // to. Other tests run the other two solutions without setting it.
        QTest::newRow("keep local: empty remote path") << pair << copy << QString() << keepLocal << false << false
                                                       << QList<int>() << false << QStringList() << QStringList();
        // The new name is made from the conflict copy's name without its tag. A plain name has
        // none to take off, so the solution is refused.
        QTest::newRow("keep both: no conflict-copy tag")
            << pair << a << QString() << keepBoth << false << false << QList<int>() << false << QStringList()
            << QStringList();
    }
    void solutions() { solveRow(); }

    // Nothing outside a folder changes, nothing is replaced, and no box is asked.
    void confinement_data()
    {
        solveColumns();
        const QString outside = cc(QStringLiteral("outside/a.txt"));
        // The outside files have the same names as those in Sync but contents of their own, so a
        // wrong file being read, replaced or deleted shows in the tree.
        const QStringList pair = { QStringLiteral("Sync/a.txt=server"), cc(QStringLiteral("Sync/a.txt")) + QStringLiteral("=local"),
            QStringLiteral("outside/a.txt=outside"), outside + QStringLiteral("=outside copy") };
        // Consent is ready in each of these rows. If the solver did ask, it would go on to delete,
        // and the row would fail on the box as well as on the tree.
        const QList<int> yes = { QMessageBox::Yes };
        for (int solution : { 0, 1, 2 }) {
            const QByteArray name = QMetaEnum::fromType<ConflictSolver::Solution>().valueToKey(solution);
            QTest::addRow("%s: outside every folder", name.constData())
                << pair << outside << QStringLiteral("outside/a.txt") << solution << false << false << yes << false
                << QStringList() << QStringList();
            // The local path is the sync folder itself. It lies within the folder, but solving
            // must neither move nor delete it.
            QTest::addRow("%s: the folder's root", name.constData())
                << pair << QStringLiteral("Sync") << QStringLiteral("Sync/a.txt") << solution << false << false << yes
                << false << QStringList() << QStringList();
            // The text of this path starts with Sync yet leads out of it. Comparing the beginning
            // of the path would let it through.
            QTest::addRow("%s: a .. step", name.constData())
                << pair << QStringLiteral("Sync/../") + outside << QStringLiteral("Sync/a.txt") << solution << false
                << false << yes << false << QStringList() << QStringList();
            // Here the path has no ".." and looks like an ordinary one below Sync. Only following
            // the link shows that the file is in outside.
            QTest::addRow("%s: a sub-folder linking out", name.constData())
                << (pair + QStringList { QStringLiteral("Sync/out->outside") })
                << QStringLiteral("Sync/out/") + QFileInfo(outside).fileName() << QStringLiteral("Sync/out/a.txt")
                << solution << false << false << yes << false << QStringList() << QStringList();
        }
        // Both paths are in sync folders, but not in the same one. Being inside some folder is not
        // enough for the two versions of one conflict.
        QTest::newRow("keep local: the remote version in another folder")
            << (pair + QStringList { QStringLiteral("Docs/a.txt=docs") }) << cc(QStringLiteral("Sync/a.txt"))
            << QStringLiteral("Docs/a.txt") << int(ConflictSolver::KeepLocalVersion) << false << false << QList<int>()
            << false << QStringList() << QStringList();
        // The local path is fine here, so the refusal has to come from checking the target, which
        // would otherwise be overwritten.
        QTest::newRow("keep local: the remote version outside")
            << pair << cc(QStringLiteral("Sync/a.txt")) << QStringLiteral("outside/a.txt")
            << int(ConflictSolver::KeepLocalVersion) << false << false << QList<int>() << false << QStringList()
            << QStringList();
    }
    void confinement() { solveRow(); }

    // A folder on the way swapped for a link to "outside" once the walk has begun: the step
    // still works on the folder it opened, which stays inside.
    void linkSwappedInAtTheLastStep_data()
    {
        QTest::addColumn<int>("solution");
        QTest::newRow("keep local") << int(ConflictSolver::KeepLocalVersion);
        QTest::newRow("keep remote") << int(ConflictSolver::KeepRemoteVersion);
        QTest::newRow("keep both") << int(ConflictSolver::KeepBothVersions);
    }
    void linkSwappedInAtTheLastStep()
    {
        QFETCH(int, solution);
        // The bare name without a folder, since the same copy name is needed under Sync/sub and
        // under outside.
        const QString copy = cc(QStringLiteral("a.txt"));
        QVERIFY(build(_fx, { QStringLiteral("Sync/sub/a.txt=server"), QStringLiteral("Sync/sub/") + copy + QStringLiteral("=local"),
                               QStringLiteral("outside/a.txt=outside"), QStringLiteral("outside/") + copy + QStringLiteral("=outside copy") }));
        // The hook runs between the walk to the folder and the final operation. It clears itself
        // first so that the swap happens once; a second run would find Sync/moved already there.
        Platform::ConfinedPath::setBeforeLastStepForTest([this] {
            Platform::ConfinedPath::setBeforeLastStepForTest({});
            QVERIFY(QDir().rename(_fx.path(QStringLiteral("Sync/sub")), _fx.path(QStringLiteral("Sync/moved"))));
            // From now on Sync/sub/a.txt names the file in outside. A solver that used the path
            // again would change that file, while one that holds the opened folder works in
            // Sync/moved.
            QVERIFY(QFile::link(_fx.path(QStringLiteral("outside")), _fx.path(QStringLiteral("Sync/sub"))));
        });
        BoxRecorder recorder;
        recorder.answers = { QMessageBox::Yes };
        ConflictSolver solver;
        solver.setLocalVersionFilename(_fx.path(QStringLiteral("Sync/sub/") + copy));
        solver.setRemoteVersionFilename(_fx.path(QStringLiteral("Sync/sub/a.txt")));
        // The result isn't compared, because what counts here is that outside stays untouched,
        // whether or not the solution succeeds.
        solver.solve(ConflictSolver::Solution(solution));
        QCOMPARE(TestFiles::readFile(_fx.path(QStringLiteral("outside/a.txt"))), QByteArray("outside"));
        QCOMPARE(TestFiles::readFile(_fx.path(QStringLiteral("outside/") + copy)), QByteArray("outside copy"));
        // Two entries, as at the start: with keep both, a renamed copy such as a_1.txt would
        // appear here as a third.
        QCOMPARE(QDir(_fx.path(QStringLiteral("outside"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 2);
    }

    void freeNameTakenBeforeTheRename()
    {
        const QString copy = cc(QStringLiteral("Sync/a.txt"));
        QVERIFY(build(_fx, { QStringLiteral("Sync/a.txt=server"), copy + QStringLiteral("=local") }));
        // a_1.txt is still free when the solver picks it and is taken just before the rename. The
        // rename therefore has to refuse an existing target by itself, as the earlier look at the
        // folder no longer holds.
        Platform::ConfinedPath::setBeforeLastStepForTest([this] {
            Platform::ConfinedPath::setBeforeLastStepForTest({});
            QVERIFY(TestFiles::writeFile(_fx.path(QStringLiteral("Sync/a_1.txt")), "came meanwhile"));
        });
        BoxRecorder recorder;
        ConflictSolver solver;
        solver.setLocalVersionFilename(_fx.path(copy));
        // There is no second try with a_2.txt: the solution fails with an error box, and both the
        // new file and the conflict copy keep their content.
        QVERIFY(!solver.solve(ConflictSolver::KeepBothVersions));
        QCOMPARE(TestFiles::readFile(_fx.path(QStringLiteral("Sync/a_1.txt"))), QByteArray("came meanwhile"));
        QCOMPARE(TestFiles::readFile(_fx.path(copy)), QByteArray("local"));
        QCOMPARE(recorder.boxes.size(), 1);
        // Only the beginning is compared, as the reason that follows comes from the failed
        // operation.
        QVERIFY(recorder.boxes.constFirst().startsWith(QLatin1String("Error|Moving file failed:\n\n")));
    }

    // The disk says no: a write-protected folder (root writes anyway, so only as a user).
    void diskRefuses_data()
    {
        QTest::addColumn<int>("solution");
        QTest::addColumn<QString>("box");
        QTest::newRow("keep local") << int(ConflictSolver::KeepLocalVersion) << QStringLiteral("Error|Moving file failed:\n\n");
        QTest::newRow("keep both") << int(ConflictSolver::KeepBothVersions) << QStringLiteral("Error|Moving file failed:\n\n");
        // For a deletion the one box is the confirmation. Its failure is told by the result alone,
        // without an error box.
        QTest::newRow("keep remote") << int(ConflictSolver::KeepRemoteVersion) << QStringLiteral("Confirm deletion|");
    }
    void diskRefuses()
    {
        if (isRoot())
            QSKIP("root writes into write-protected folders");
        QFETCH(int, solution);
        QFETCH(QString, box);
        const QString copy = cc(QStringLiteral("Sync/ro/a.txt"));
        QVERIFY(build(_fx, { QStringLiteral("Sync/ro/a.txt=server"), copy + QStringLiteral("=local") }));
        // Done after the build, since the files could not be created otherwise. Without write
        // permission on the folder its entries can be read but neither renamed nor removed.
        QVERIFY(QFile::setPermissions(_fx.path(QStringLiteral("Sync/ro")), QFile::ReadOwner | QFile::ExeOwner));
        const QMap<QString, QString> before = _fx.tree();
        BoxRecorder recorder;
        // Consent is given so that the deletion is really tried and it is the disk that refuses
        // it.
        recorder.answers = { QMessageBox::Yes };
        ConflictSolver solver;
        solver.setLocalVersionFilename(_fx.path(copy));
        solver.setRemoteVersionFilename(_fx.path(QStringLiteral("Sync/ro/a.txt")));
        QVERIFY(!solver.solve(ConflictSolver::Solution(solution)));
        QCOMPARE(_fx.tree(), before);
        QCOMPARE(recorder.boxes.size(), 1);
        QVERIFY2(recorder.boxes.constFirst().startsWith(box), qPrintable(recorder.boxes.constFirst()));
    }

    // The prompt shows a name with markup as text.
    void deletionPromptEscapesTheName()
    {
        // The second tag has no slash, because a slash would split the file name into a folder and
        // a file.
        const QString copy = cc(QStringLiteral("Sync/<b>bold<b> & co.txt"));
        QVERIFY(build(_fx, { copy + QStringLiteral("=local") }));
        BoxRecorder recorder;
        recorder.answers = { QMessageBox::No };
        ConflictSolver solver;
        solver.setLocalVersionFilename(_fx.path(copy));
        QVERIFY(!solver.solve(ConflictSolver::KeepRemoteVersion));
        QCOMPARE(recorder.boxes.size(), 1);
        // The tag is put on the already escaped name, so the whole name is expected between the
        // italic marks, with its own markup as visible text.
        QVERIFY(recorder.boxes.constFirst().contains(QLatin1String("<i>") + cc(QStringLiteral("&lt;b&gt;bold&lt;b&gt; &amp; co.txt"))
            + QLatin1String("</i>")));
    }
    // The OK button follows the two boxes.
    void dialogButtonLabels_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("server");
        QTest::addColumn<QString>("label");
        QTest::newRow("none") << false << false << QStringLiteral("Keep selected version");
        QTest::newRow("local") << true << false << QStringLiteral("Keep local version");
        QTest::newRow("server") << false << true << QStringLiteral("Keep server version");
        QTest::newRow("both") << true << true << QStringLiteral("Keep both versions");
    }
    void dialogButtonLabels()
    {
        QFETCH(bool, local);
        QFETCH(bool, server);
        QFETCH(QString, label);
        ConflictDialog dialog;
        QPushButton *ok = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok);
        // With neither box checked there is nothing to solve, so OK starts out disabled.
        QVERIFY(!ok->isEnabled());
        // Despite their names these are check boxes that don't exclude each other, and checking
        // both is how the user keeps both versions.
        dialog.findChild<QCheckBox *>(QStringLiteral("localVersionRadio"))->setChecked(local);
        dialog.findChild<QCheckBox *>(QStringLiteral("remoteVersionRadio"))->setChecked(server);
        QCOMPARE(ok->text(), label);
        QCOMPARE(ok->isEnabled(), local || server);
    }

    // The newer file's time is bold; the buttons and links open the two files, whatever the link text says.
    void dialogShowsBothVersions_data()
    {
        // Ages in seconds before now, so the smaller number belongs to the newer file.
        QTest::addColumn<int>("localAge");
        QTest::addColumn<int>("serverAge");
        QTest::newRow("local newer") << 10 << 100;
        QTest::newRow("server newer") << 100 << 10;
        QTest::newRow("same time") << 50 << 50;
    }
    void dialogShowsBothVersions()
    {
        QFETCH(int, localAge);
        QFETCH(int, serverAge);
        // The markup must show as text, and the # would cut off a link that isn't encoded. The
        // slash in the closing tag makes the path a folder "<b>x<" with the file "b> #1.txt" in
        // it.
        const QString name = QStringLiteral("<b>x</b> #1.txt");
        const QString copy = cc(QStringLiteral("Sync/") + name);
        QVERIFY(build(_fx, { QStringLiteral("Sync/") + name + QStringLiteral("=server version"), copy + QStringLiteral("=local") }));
        const QDateTime now = QDateTime::currentDateTime();
        // Both files were written moments ago, so their times are set explicitly to give a known
        // order. The texts expected below come from the same start time.
        QVERIFY(TestFiles::setModificationTime(_fx.path(copy), now.addSecs(-localAge)));
        QVERIFY(TestFiles::setModificationTime(_fx.path(QStringLiteral("Sync/") + name), now.addSecs(-serverAge)));
        QList<QUrl> opened;
        // The opener is global and holds a reference to the local list, so it is taken away again
        // further down, before the list goes out of scope.
        Utility::setBrowserOpenerForTests([&opened](const QUrl &url) {
            opened.append(url);
            return true;
        });
        ConflictDialog dialog;
        dialog.setBaseFilename(name);
        dialog.setLocalVersionFilename(_fx.path(copy));
        dialog.setRemoteVersionFilename(_fx.path(QStringLiteral("Sync/") + name));
        auto *title = dialog.findChild<QLabel *>(QStringLiteral("conflictMessage"));
        QCOMPARE(title->text(), QStringLiteral("Conflicting versions of %1.").arg(name));
        // Plain text keeps the label from rendering the tags in the name. The comparison of the
        // text alone would not show that.
        QCOMPARE(title->textFormat(), Qt::PlainText);
        auto *localTime = dialog.findChild<QLabel *>(QStringLiteral("localVersionMtime"));
        auto *serverTime = dialog.findChild<QLabel *>(QStringLiteral("remoteVersionMtime"));
        // Both comparisons are strict, so with equal times neither label is bold.
        QCOMPARE(localTime->font().bold(), localAge < serverAge);
        QCOMPARE(serverTime->font().bold(), serverAge < localAge);
        QCOMPARE(localTime->text(), now.addSecs(-localAge).toString(Qt::TextDate));
        // The content "server version" has 14 characters, one byte each.
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("remoteVersionSize"))->text(), QStringLiteral("14 bytes"));
        dialog.findChild<QToolButton *>(QStringLiteral("localVersionButton"))->click();
        dialog.findChild<QToolButton *>(QStringLiteral("remoteVersionButton"))->click();
        // The links are activated with foreign addresses. The dialog has to open its own file
        // regardless, as the comparison below expects the two file addresses once from the buttons
        // and once more from the links.
        emit dialog.findChild<QLabel *>(QStringLiteral("localVersionLink"))->linkActivated(QStringLiteral("file:///etc/passwd"));
        emit dialog.findChild<QLabel *>(QStringLiteral("remoteVersionLink"))->linkActivated(QStringLiteral("https://example.invalid/"));
        Utility::setBrowserOpenerForTests({});
        const QUrl localUrl = QUrl::fromLocalFile(_fx.path(copy));
        const QUrl serverUrl = QUrl::fromLocalFile(_fx.path(QStringLiteral("Sync/") + name));
        QCOMPARE(opened, (QList<QUrl> { localUrl, serverUrl, localUrl, serverUrl }));
        // Saved in one row only, since every row would write to the same file names.
        if (QTest::currentDataTag() == QByteArrayLiteral("local newer")) {
            TestHelpers::saveLightAndDarkScreenshots(dialog, QStringLiteral("conflicts/conflict-dialog-start"));
            dialog.findChild<QCheckBox *>(QStringLiteral("localVersionRadio"))->setChecked(true);
            dialog.findChild<QCheckBox *>(QStringLiteral("remoteVersionRadio"))->setChecked(true);
            TestHelpers::saveLightAndDarkScreenshots(dialog, QStringLiteral("conflicts/conflict-dialog-filled"));
        }
    }

    // A failed solution keeps the dialog open: a refused deletion, then a rename the disk refuses.
    void dialogStaysOpenWhenSolvingFails()
    {
        const QString copy = cc(QStringLiteral("Sync/d.txt"));
        QVERIFY(build(_fx, { QStringLiteral("Sync/d.txt=server"), copy + QStringLiteral("=local") }));
        BoxRecorder recorder;
        // The refusal is what makes the first attempt fail. The box is also saved as a picture
        // under the name set next.
        recorder.answers = { QMessageBox::No };
        recorder.screenshot = QStringLiteral("conflicts/conflict-dialog-confirm-deletion");
        ConflictDialog dialog;
        dialog.setBaseFilename(QStringLiteral("d.txt"));
        dialog.setLocalVersionFilename(_fx.path(copy));
        dialog.setRemoteVersionFilename(_fx.path(QStringLiteral("Sync/d.txt")));
        dialog.show();
        // Counts how often the dialog was accepted, which tells a dialog that finished its work
        // from one that was merely hidden.
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        dialog.findChild<QCheckBox *>(QStringLiteral("remoteVersionRadio"))->setChecked(true);
        dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
        QVERIFY(dialog.isVisible());
        QCOMPARE(accepted.size(), 0);
        QCOMPARE(recorder.boxes.size(), 1);
        QVERIFY(recorder.boxes.constFirst().startsWith(QLatin1String("Confirm deletion|")));
        QCOMPARE(TestFiles::readFile(_fx.path(copy)), QByteArray("local"));
        // Only this part is left out for root, so the successful attempt at the end is still
        // tested.
        if (!isRoot()) {
            QVERIFY(QFile::setPermissions(_fx.path(QStringLiteral("Sync")), QFile::ReadOwner | QFile::ExeOwner));
            recorder.screenshot = QStringLiteral("conflicts/conflict-dialog-error");
            // The remote box has to be unchecked first. With both checked the dialog would keep
            // both versions and not the local one.
            dialog.findChild<QCheckBox *>(QStringLiteral("remoteVersionRadio"))->setChecked(false);
            dialog.findChild<QCheckBox *>(QStringLiteral("localVersionRadio"))->setChecked(true);
            dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
            // Restored before the checks, because a failing check leaves the method at once and
            // init() resets only the entries inside Sync, not Sync itself.
            QVERIFY(QFile::setPermissions(_fx.path(QStringLiteral("Sync")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            QVERIFY(dialog.isVisible());
            QCOMPARE(recorder.boxes.size(), 2);
            QVERIFY(recorder.boxes.at(1).startsWith(QLatin1String("Error|Moving file failed:\n\n")));
            QCOMPARE(accepted.size(), 0);
        }
        // And one that works closes it.
        dialog.findChild<QCheckBox *>(QStringLiteral("remoteVersionRadio"))->setChecked(false);
        dialog.findChild<QCheckBox *>(QStringLiteral("localVersionRadio"))->setChecked(true);
        dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
        // Exactly one signal over all attempts: the failed ones gave none, and the successful one
        // closed the dialog once.
        QCOMPARE(accepted.size(), 1);
        QCOMPARE(TestFiles::readFile(_fx.path(QStringLiteral("Sync/d.txt"))), QByteArray("local"));
    }
};

QTEST_MAIN(TestConflictSolver)
#include "tst_conflictsolver.moc"
