// The case-clash solver against the test server: permissions, the checks of
// the new name and of the source, the MOVE that never replaces a server file,
// and the clean-up of the local copy and its journal record.

#include "caseclashconflictsolver.h"
#include "platform/trash.h"
#include "serverfixture.h"
#include "syncjournaldb.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;

namespace {

// Relative to the sync root, because it serves both as part of the local path and as the key of
// the journal record. The name is fixed, so solved() can predict where the copy lands in the
// trash.
const QString copyName = QStringLiteral("dir/A (case clash from 2024-05-01 134501).txt");

/** Runs a hook right before a MOVE leaves, as if someone acted between the checks and the move. */
class MoveHookManager : public BasicAuthAccessManager
{
public:
    MoveHookManager(std::function<void()> beforeMove)
        : BasicAuthAccessManager("alice:secret-pw")
        , _beforeMove(std::move(beforeMove))
    {
    }

protected:
    // Qt reports verbs it has no operation for, MOVE among them, as CustomOperation and keeps the
    // verb in a request attribute. The hook runs to its end before the base class creates the
    // request, so its changes are on the server before the MOVE can arrive.
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override
    {
        if (op == CustomOperation && request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray() == "MOVE")
            _beforeMove();
        return BasicAuthAccessManager::createRequest(op, request, outgoingData);
    }

private:
    std::function<void()> _beforeMove;
};

} // namespace

// Tests follow one path: setUpClash() builds both sides of the clash, makeSolver() ties a solver
// to them, and the solver's signals and the server's request log show what happened. Fixture,
// local folder and journal are new for each test function and data row, so request counts start at
// zero.
class TestCaseClashConflictSolver : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerFixture<>> _fx;
    std::unique_ptr<QTemporaryDir> _local;
    std::unique_ptr<SyncJournalDb> _journal;
    // Set by setUpClash() and read by serverItem() and makeSolver(), so setUpClash() has to run
    // before either of them.
    QString _remotePath;

    // Carries no trailing slash, so callers add their own. The journal file lies beside this
    // folder, not in it.
    QString localRoot() const { return _local->filePath(QStringLiteral("sync")); }
    QString copyPath() const { return localRoot() + QLatin1Char('/') + copyName; }
    // Maps a path in the sync folder to the server's storage. With "/Sync", dir/A.txt becomes
    // alice/Sync/dir/A.txt; with "/" it becomes alice/dir/A.txt, as the root is dropped to avoid a
    // double slash.
    QString serverItem(const QString &path) const
    {
        return QStringLiteral("alice") + (_remotePath == QLatin1String("/") ? QString() : _remotePath) + QLatin1Char('/') + path;
    }

    // A failing QVERIFY returns from this helper only. The test is marked as failed, but its body
    // runs on.
    void writeServerFile(const QString &path, const QByteArray &content) { QVERIFY(_fx->writeFile(serverItem(path), content)); }

    // The local side as a sync run leaves it: the kept file, the copy of the clashing server file with its
    // size and time, and the copy's journal record.
    void setUpClash(const QString &remotePath)
    {
        // Must come first, because writeServerFile() below builds its path from it.
        _remotePath = remotePath;
        writeServerFile(QStringLiteral("dir/A.txt"), "server copy");
        for (const QString &name : {QStringLiteral("dir/a.txt"), copyName})
            QVERIFY(TestFiles::writeFile(localRoot() + QLatin1Char('/') + name, "server copy"));
        // Equal size and equal time are what make the copy pass as untouched. Without this step
        // the copy would carry the time of its own creation, and the rows that expect an unedited
        // copy to vanish would no longer describe one.
        QVERIFY(TestFiles::setModificationTime(
            copyPath(), QFileInfo(_fx->server.localPath(serverItem(QStringLiteral("dir/A.txt")))).lastModified()));
        ConflictRecord record;
        record.path = copyName.toUtf8();
        // 1714571101 is 2024-05-01 13:45:01 UTC, the same moment as the 134501 in the copy's name.
        record.baseModtime = 1714571101;
        // The clashing server name with the capital A, not the local a.txt that was kept.
        record.basePath = "dir/A.txt";
        _journal->setCaseConflictRecord(record);
        // Proves that the record can be found now, so that its absence after a solved clash means
        // it was removed.
        QVERIFY(_journal->caseConflictRecordByPath(copyName).isValid());
    }

    // The solver gets a plain pointer to the journal, so it must be gone before cleanup() closes
    // it. Keeping the solver local to the test function ensures this.
    std::unique_ptr<CaseClashConflictSolver> makeSolver()
    {
        return std::make_unique<CaseClashConflictSolver>(localRoot() + QStringLiteral("/dir/A.txt"), copyPath(), _remotePath,
            localRoot() + QLatin1Char('/'), _fx->account, _journal.get());
    }

    int requestCount(const QByteArray &method) const { return int(requestsTo(_fx->server, method).size()); }

    // Solves with newName and waits until the solver has settled: done, failed or a new error text.
    void solve(CaseClashConflictSolver &solver, const QString &newName)
    {
        // The spies are connected before the call, so a signal sent from within solveConflict() is
        // counted too.
        QSignalSpy done(&solver, &CaseClashConflictSolver::done);
        QSignalSpy failed(&solver, &CaseClashConflictSolver::failed);
        QSignalSpy error(&solver, &CaseClashConflictSolver::errorStringChanged);
        solver.solveConflict(newName);
        QTRY_VERIFY_WITH_TIMEOUT(done.count() + failed.count() + error.count() > 0, 10000);
        // Gives late signals and requests time to arrive. Without the pause, a caller's check for
        // zero done signals or zero MOVEs could pass too early.
        QTest::qWait(50);
    }

private Q_SLOTS:
    // Also moves the generic data folder, where solved() looks for the trash, away from the user's
    // real one.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        _fx = std::make_unique<ServerFixture<>>();
        QVERIFY(_fx->start());
        _local = std::make_unique<QTemporaryDir>();
        _journal = std::make_unique<SyncJournalDb>(_local->filePath(QStringLiteral("journal.db")));
    }

    // Runs after failed tests too, so the trash switch, which is not tied to any fixture, cannot
    // leak into the next row. The journal is closed before the temporary folder that holds its
    // file is deleted.
    void cleanup()
    {
        Platform::Trash::setFailForTest(false);
        _journal.reset();
        _local.reset();
        _fx.reset();
    }

    // Renaming needs both N and V among the letters: "RGDNW" lacks V, "RGDVW" lacks N, and both
    // are refused with the same text. A 404 for the source does not forbid the rename, while a 500
    // does and puts the status into the message.
    void permissions_data()
    {
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<QByteArray>("letters");
        QTest::addColumn<int>("status"); // 0: the server answers; else a scripted failure
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("error");
        const QString noPermission = QStringLiteral("You don't have the permission to rename this file. Please ask the author of the file to rename it.");
        QTest::newRow("rename and move") << QStringLiteral("/Sync") << QByteArray("RGDNVW") << 0 << true << QString();
        QTest::newRow("at the server root") << QStringLiteral("/") << QByteArray("RGDNVW") << 0 << true << QString();
        QTest::newRow("no move") << QStringLiteral("/Sync") << QByteArray("RGDNW") << 0 << false << noPermission;
        QTest::newRow("no rename") << QStringLiteral("/Sync") << QByteArray("RGDVW") << 0 << false << noPermission;
        QTest::newRow("not on the server") << QStringLiteral("/Sync") << QByteArray() << 404 << true << QString();
        QTest::newRow("server error") << QStringLiteral("/Sync") << QByteArray() << 500 << false
                                      << QStringLiteral("Failed to fetch permissions with error 500");
    }

    void permissions()
    {
        QFETCH(QString, remotePath);
        QFETCH(QByteArray, letters);
        QFETCH(int, status);
        QFETCH(bool, allowed);
        QFETCH(QString, error);
        setUpClash(remotePath);
        const QString davPath = QStringLiteral("/remote.php/dav/files/") + serverItem(QStringLiteral("dir/A.txt"));
        if (!letters.isEmpty())
            QVERIFY(_fx->server.setPermissions(serverItem(QStringLiteral("dir/A.txt")), letters));
        // The scripted reply stands in for the server's own answer to this PROPFIND, so those rows
        // need no permission letters.
        if (status)
            _fx->server.addScriptedReply(scripted("PROPFIND", davPath, status));
        auto solver = makeSolver();
        QSignalSpy allowedChanged(solver.get(), &CaseClashConflictSolver::allowedToRenameChanged);
        solver->checkIfAllowedToRename();
        // wait() only notices signals sent after it starts, so this relies on the check answering
        // from the event loop. The signal is expected for refusals as well as for approvals.
        QVERIFY(allowedChanged.wait(10000));
        QTest::qWait(20);
        QCOMPARE(solver->allowedToRename(), allowed);
        QCOMPARE(solver->errorString(), error);
        const LoggedRequest request = lastRequest(_fx->server);
        // The logged target is still percent-encoded, so it is decoded before the comparison with
        // the plain path.
        QCOMPARE(QUrl::fromPercentEncoding(request.target), davPath);
        // The two requested properties belong to different XML namespaces, so each is checked
        // together with its own.
        QVERIFY(request.body.contains("permissions xmlns=\"http://tarnwick.org/ns\""));
        QVERIFY(request.body.contains("is-mount-root xmlns=\"http://quillmere.org/ns\""));
    }

    void spacesInTheNewName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        QTest::newRow("leading") << QStringLiteral(" B.txt") << QStringLiteral("Filename contains leading spaces.");
        QTest::newRow("trailing") << QStringLiteral("B.txt ") << QStringLiteral("Filename contains trailing spaces.");
        QTest::newRow("both") << QStringLiteral(" B.txt ") << QStringLiteral("Filename contains leading and trailing spaces.");
    }

    // The first solve hands the solver the new name and ends because that name is taken. The
    // second permission check then has to report the spaces of the remembered name, not the
    // earlier error.
    void spacesInTheNewName()
    {
        QFETCH(QString, name);
        QFETCH(QString, error);
        setUpClash(QStringLiteral("/Sync"));
        writeServerFile(QStringLiteral("dir/") + name, "taken"); // the name is taken: no move happens
        auto solver = makeSolver();
        solve(*solver, QStringLiteral("dir/") + name);
        // Created after the first solve so that it counts only the signals of the second check.
        QSignalSpy allowedChanged(solver.get(), &CaseClashConflictSolver::allowedToRenameChanged);
        solver->checkIfAllowedToRename();
        // The verdict and its text are read only after the second signal, since the state after
        // the first one need not be final.
        QTRY_VERIFY_WITH_TIMEOUT(allowedChanged.count() >= 2, 10000);
        QCOMPARE(solver->allowedToRename(), false);
        QCOMPARE(solver->errorString(), error);
    }

    void solved_data()
    {
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<bool>("copyChanged");
        QTest::addColumn<bool>("trashWorks");
        QTest::newRow("below a folder") << QStringLiteral("/Sync") << false << true;
        QTest::newRow("at the server root") << QStringLiteral("/") << false << true;
        QTest::newRow("copy edited: to the trash") << QStringLiteral("/Sync") << true << true;
        QTest::newRow("copy edited, no trash: kept") << QStringLiteral("/Sync") << true << false;
    }

    void solved()
    {
        QFETCH(QString, remotePath);
        QFETCH(bool, copyChanged);
        QFETCH(bool, trashWorks);
        setUpClash(remotePath);
        // Appending changes the size, so the copy no longer equals the server file that
        // setUpClash() matched it to.
        if (copyChanged) {
            QFile copy(copyPath());
            QVERIFY(copy.open(QIODevice::Append));
            copy.write(" and my edits");
        }
        Platform::Trash::setFailForTest(!trashWorks);
        // Read before the move. Finding the same id under the new name later shows that the item
        // was moved, not copied or uploaded again.
        const QByteArray fileId = _fx->server.fileId(serverItem(QStringLiteral("dir/A.txt")));
        auto solver = makeSolver();
        QSignalSpy done(solver.get(), &CaseClashConflictSolver::done);
        // The space and the accented letter exercise the encoding of the Destination header, where
        // they must appear as %20 and %C3%A9 while the slashes stay.
        solver->solveConflict(QStringLiteral("dir/B é.txt"));
        QVERIFY(done.wait(10000));

        const LoggedRequest move = lastRequest(_fx->server);
        QCOMPARE(move.method, QByteArray("MOVE"));
        // In WebDAV, Overwrite: F makes the server refuse the MOVE if the target exists. The
        // earlier check of the name cannot give that guarantee, because a file may appear after
        // it.
        QCOMPARE(move.header("Overwrite"), QByteArray("F"));
        QCOMPARE(move.header("Destination"),
            "/remote.php/dav/files/" + QUrl::toPercentEncoding(serverItem(QStringLiteral("dir/B é.txt")), "/"));
        QCOMPARE(_fx->server.fileId(serverItem(QStringLiteral("dir/B é.txt"))), fileId);
        QVERIFY(_fx->server.fileId(serverItem(QStringLiteral("dir/A.txt"))).isEmpty());
        QVERIFY(!_journal->caseConflictRecordByPath(copyName).isValid());
        // An untouched copy goes away; an edited one only to the trash, and stays where it is without one.
        QCOMPARE(QFile::exists(copyPath()), copyChanged && !trashWorks);
        // The file that was kept locally takes no part in the clean-up.
        QVERIFY(QFile::exists(localRoot() + QStringLiteral("/dir/a.txt")));
        // The trash keeps the item under files/ and its description under info/ with .trashinfo
        // added to the name.
        const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/");
        const QString trashed = trash + QStringLiteral("files/") + QFileInfo(copyName).fileName();
        QCOMPARE(QFile::exists(trashed), copyChanged && trashWorks);
        // The trash lies outside the temporary folder and outlives the row. A copy left by the row
        // that uses the trash would make the following no-trash row find a trashed file it expects
        // to be missing.
        QFile::remove(trashed);
        QFile::remove(trash + QStringLiteral("info/") + QFileInfo(copyName).fileName() + QStringLiteral(".trashinfo"));
    }

    // Only a 404 frees a name: with any other answer nothing is moved.
    void destinationCheck_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("error");
        // With status 0 the server really finds B.txt. A taken name only sets the error text and
        // does not send failed, unlike the 500 and 403 rows, which end the attempt.
        QTest::newRow("name taken") << 0 << false
                                    << QStringLiteral("Cannot rename file because a file with the same name already exists on the server. Please pick another name.");
        QTest::newRow("server error") << 500 << true << QStringLiteral("Could not rename file. Please make sure you are connected to the server.");
        QTest::newRow("forbidden") << 403 << true << QStringLiteral("Could not rename file. Please make sure you are connected to the server.");
    }

    void destinationCheck()
    {
        QFETCH(int, status);
        QFETCH(bool, failed);
        QFETCH(QString, error);
        setUpClash(QStringLiteral("/Sync"));
        writeServerFile(QStringLiteral("dir/B.txt"), "theirs");
        // The path is written out and matches only because setUpClash() above uses /Sync.
        if (status)
            _fx->server.addScriptedReply(scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/Sync/dir/B.txt"), status));
        auto solver = makeSolver();
        QSignalSpy failedSpy(solver.get(), &CaseClashConflictSolver::failed);
        QSignalSpy doneSpy(solver.get(), &CaseClashConflictSolver::done);
        solve(*solver, QStringLiteral("dir/B.txt"));
        QCOMPARE(failedSpy.count(), failed ? 1 : 0);
        QCOMPARE(doneSpy.count(), 0);
        QCOMPARE(solver->allowedToRename(), false);
        QCOMPARE(solver->errorString(), error);
        QCOMPARE(requestCount("MOVE"), 0);
        QVERIFY(QFile::exists(copyPath()));
    }

    // A file that appears under the new name after the checks is never replaced.
    void targetCreatedBetweenCheckAndMove()
    {
        setUpClash(QStringLiteral("/Sync"));
        // The factory has to be in place before the reset, so that the manager created afterwards
        // is the one with the hook.
        _fx->credentials->managerFactory = [this] {
            return new MoveHookManager([this] { writeServerFile(QStringLiteral("dir/B.txt"), "created meanwhile"); });
        };
        _fx->account->resetNetworkAccessManager();
        auto solver = makeSolver();
        QSignalSpy doneSpy(solver.get(), &CaseClashConflictSolver::done);
        solve(*solver, QStringLiteral("dir/B.txt"));
        // Exactly one MOVE shows that the checks found the name free, so it was the server's
        // refusal that protected the new file.
        QCOMPARE(requestCount("MOVE"), 1);
        QCOMPARE(doneSpy.count(), 0);
        QCOMPARE(solver->allowedToRename(), false);
        QCOMPARE(solver->errorString(),
            QStringLiteral("Cannot rename file because a file with the same name already exists on the server. Please pick another name."));
        QCOMPARE(TestFiles::readFile(_fx->server.localPath(serverItem(QStringLiteral("dir/B.txt")))), QByteArray("created meanwhile"));
        // After a refused move everything stays: the source on the server, the local copy and its
        // journal record. The clean-up belongs to a successful move only.
        QVERIFY(!_fx->server.fileId(serverItem(QStringLiteral("dir/A.txt"))).isEmpty());
        QVERIFY(QFile::exists(copyPath()));
        QVERIFY(_journal->caseConflictRecordByPath(copyName).isValid());
    }

    // Here the source is really deleted from the server's storage. The solver must send failed
    // without an error text and must not attempt a move.
    void sourceVanished()
    {
        setUpClash(QStringLiteral("/Sync"));
        QVERIFY(QFile::remove(_fx->server.localPath(serverItem(QStringLiteral("dir/A.txt")))));
        auto solver = makeSolver();
        QSignalSpy failed(solver.get(), &CaseClashConflictSolver::failed);
        solver->solveConflict(QStringLiteral("dir/B.txt"));
        QVERIFY(failed.wait(10000));
        QCOMPARE(solver->errorString(), QString());
        QCOMPARE(requestCount("MOVE"), 0);
        QVERIFY(QFile::exists(copyPath()));
    }

    void newNameMustStayInTheFolder()
    {
        setUpClash(QStringLiteral("/Sync"));
        auto solver = makeSolver();
        // From alice/Sync this path climbs out of the user's own folder and ends beside alice.
        solver->solveConflict(QStringLiteral("../../Elsewhere.txt"));
        // Checked without waiting, so the refusal has to happen inside solveConflict() itself.
        QVERIFY(!solver->allowedToRename());
        QVERIFY(!solver->errorString().isEmpty());
        QTest::qWait(50);
        // Not even a PROPFIND may go out for such a name; the pause above gives a stray request
        // time to show up in the log.
        QVERIFY(_fx->server.requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCaseClashConflictSolver)
#include "tst_caseclashconflictsolver.moc"
