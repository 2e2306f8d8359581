// Randomized cases through the whole sync, each reproducible from its seed.
#include "convergencerunner.h"
#include "invariants.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTest>

#include <cstdio>
#include <limits>

using namespace TWC;
using namespace TWC::Convergence;

namespace {
    // "7", "1-200" or "3,9,20-25".
    QList<std::uint64_t> parseSeeds(const QString &text)
    {
        QList<std::uint64_t> out;
        for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QStringList range = part.split(QLatin1Char('-'));
            const std::uint64_t low = range.first().trimmed().toULongLong();
            const std::uint64_t high = range.size() > 1 ? range.last().trimmed().toULongLong() : low;
            for (std::uint64_t seed = low; seed <= high; ++seed)
                out << seed;
        }
        return out;
    }

    int envInt(const char *name, int fallback)
    {
        bool ok = false;
        const int value = qEnvironmentVariableIntValue(name, &ok);
        return ok ? value : fallback;
    }

    GeneratorOptions generatorOptions()
    {
        GeneratorOptions options;
        options.maxBaseEntries = envInt("VELDORA_CONVERGENCE_FILES", options.maxBaseEntries);
        options.maxOpsPerSide = envInt("VELDORA_CONVERGENCE_OPS", options.maxOpsPerSide);
        options.maxFileSize = envInt("VELDORA_CONVERGENCE_MAXSIZE", options.maxFileSize);
        options.cloudFiles = envInt("VELDORA_CONVERGENCE_CLOUD_FILES", 1) != 0;
        options.moveChains = envInt("VELDORA_CONVERGENCE_CHAINS", 1) != 0;
        return options;
    }

    // "only": of the seeds asked for, those whose case takes Cloud Files placeholders.
    bool cloudFilesOnly()
    {
        return qEnvironmentVariable("VELDORA_CONVERGENCE_CLOUD_FILES") == QLatin1String("only");
    }

    // "only": of the seeds asked for, those whose case takes suffix placeholders.
    bool suffixOnly()
    {
        return qEnvironmentVariable("VELDORA_CONVERGENCE_SUFFIX") == QLatin1String("only");
    }

    RunnerOptions runnerOptions()
    {
        RunnerOptions options;
        options.childProgram = QCoreApplication::applicationFilePath();
        return options;
    }

    QString rerunCommand(std::uint64_t seed)
    {
        QString command;
        for (const char *name : { "VELDORA_CONVERGENCE_FILES", "VELDORA_CONVERGENCE_OPS", "VELDORA_CONVERGENCE_MAXSIZE",
                 "VELDORA_CONVERGENCE_CRASH_ITEMS", "VELDORA_CONVERGENCE_CRASH_DELAY_MS", "VELDORA_CONVERGENCE_CLOUD_FILES",
                 "VELDORA_CONVERGENCE_CHAINS" }) {
            if (qEnvironmentVariableIsSet(name))
                command += QStringLiteral("%1=%2 ").arg(QString::fromLatin1(name), qEnvironmentVariable(name));
        }
        return command + QStringLiteral("VELDORA_CONVERGENCE_SEEDS=%1 %2 testCases").arg(seed).arg(QCoreApplication::applicationFilePath());
    }

    // VELDORA_CONVERGENCE_SEEDS, else the smoke range.
    QList<std::uint64_t> chosenSeeds()
    {
        return parseSeeds(qEnvironmentVariable("VELDORA_CONVERGENCE_SEEDS", QStringLiteral("1-100")));
    }

    // Generous: a case takes a second or two, its shrinking after a failure a minute or so.
    qint64 seededCasesTimeLimitMs()
    {
        constexpr qint64 perCaseMs = 5 * 60 * 1000;
        constexpr qint64 qtTestDefaultMs = 5 * 60 * 1000;
        const qint64 budget = envInt("VELDORA_CONVERGENCE_BUDGET_MS", -1);
        if (budget >= 0)
            return budget + 6 * perCaseMs;
        const qint64 cases = chosenSeeds().size();
        // QtTest reads the limit as an int: a larger one would leave it at its five minutes.
        return std::min<qint64>(std::max(qtTestDefaultMs, cases * perCaseMs), std::numeric_limits<int>::max());
    }

    struct Tally
    {
        int cases = 0;
        int agitated = 0;
        int crashed = 0;
        int virtualFiles = 0;
        int cloudFiles = 0;
        int encrypted = 0;
        QStringList failures;
    };

    // Runs one case; a failure is shrunk and reported with the command that reruns it.
    bool runOne(const Case &c, const RunnerOptions &runner, Tally &tally, const QString &rerun)
    {
        const Outcome outcome = runCase(c, runner);
        ++tally.cases;
        tally.agitated += c.agitation.any() ? 1 : 0;
        tally.crashed += outcome.crashed ? 1 : 0;
        tally.virtualFiles += c.virtualFiles.on ? 1 : 0;
        tally.cloudFiles += c.virtualFiles.cloudFiles ? 1 : 0;
        tally.encrypted += c.encrypted ? 1 : 0;
        if (qEnvironmentVariableIsSet("VELDORA_CONVERGENCE_TRACE"))
            std::fprintf(stderr, "%s\n", qPrintable((describe(c) + outcome.log).join(QLatin1Char('\n'))));
        if (outcome.passed())
            return true;
        const QString kind = gravestKind(outcome.violations);
        const Case smallest = minimise(
            c, [&runner, &kind](const Case &smaller) { return gravestKind(runCase(smaller, runner).violations) == kind; }, 40);
        const Outcome again = runCase(smallest, runner);
        QStringList text;
        text << QStringLiteral("convergence case failed: seed %1").arg(c.seed) << QStringLiteral("rerun: ") + rerun
             << QStringLiteral("violations:") << outcome.violations << QStringLiteral("shrunk case:") << describe(smallest)
             << QStringLiteral("its violations:") << again.violations << QStringLiteral("its runs:") << again.log;
        // Past QtTest's cap on warnings too: a failure report is never cut.
        std::fprintf(stderr, "%s\n", qPrintable(text.join(QLatin1Char('\n'))));
        tally.failures << QString::number(c.seed);
        return false;
    }

    Tally runSeeds(const QList<std::uint64_t> &seeds, qint64 budgetMs = -1)
    {
        Tally tally;
        QElapsedTimer clock;
        clock.start();
        const GeneratorOptions generator = generatorOptions();
        const bool cloudOnly = cloudFilesOnly();
        const bool suffixCasesOnly = suffixOnly();
        RunnerOptions runner = runnerOptions();
        for (const std::uint64_t seed : seeds) {
            if (budgetMs >= 0 && clock.elapsed() > budgetMs)
                break;
            Case c = generate(seed, generator);
            if (cloudOnly && !c.virtualFiles.cloudFiles)
                continue;
            if (suffixCasesOnly && !(c.virtualFiles.on && !c.virtualFiles.cloudFiles))
                continue;
            // A crash point of one's own, to look around a crash that a seed found.
            if (qEnvironmentVariableIsSet("VELDORA_CONVERGENCE_CRASH_ITEMS")) {
                c.agitation.crashAfterItems = envInt("VELDORA_CONVERGENCE_CRASH_ITEMS", -1);
                c.agitation.crashDelayMs = envInt("VELDORA_CONVERGENCE_CRASH_DELAY_MS", 0);
            }
            runOne(c, runner, tally, rerunCommand(seed));
        }
        return tally;
    }

    Op op(Op::Kind kind, const QString &path, const QString &to = {}, const QByteArray &content = {})
    {
        return Op { kind, path, to, content, content.isNull() ? 0 : 1700002000 };
    }
    Entry folder() { return Entry { true, {}, 0 }; }
    Entry file(const QByteArray &content) { return Entry { false, content, 1700000000 }; }

    // An end state synced to the tree on the server: its journal and etags in line with it.
    void settledOnServer(Snapshot &end, const Tree &server)
    {
        end.server = server;
        for (auto it = server.cbegin(); it != server.cend(); ++it) {
            end.journal.insert(it.key(), JournalRow { it->dir, "e1", it->content.size() });
            if (!it->dir)
                end.serverEtags.insert(it.key(), "e1");
        }
    }
}

Q_DECLARE_METATYPE(TWC::Convergence::Case)
Q_DECLARE_METATYPE(TWC::Convergence::Op)

class TestConvergence : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Each check finds the fault planted in otherwise clean snapshots.
    void testInvariantsCatchPlantedFaults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("check");
        QTest::newRow("clean") << "" << "";
        QTest::newRow("lost local edit") << "lose-edit" << "loss";
        QTest::newRow("lost unchanged file") << "lose-kept" << "loss";
        QTest::newRow("divergent content") << "diverge" << "convergence";
        QTest::newRow("file missing on the server") << "one-sided" << "convergence";
        QTest::newRow("conflict copy without a server change") << "surprise-conflict" << "surprise";
        QTest::newRow("conflict copy in a locally moved folder, its old place unchanged on the server")
            << "surprise-conflict-moved"
            << "surprise";
        QTest::newRow("conflict copy where a local move put a file in a moved folder, both places unchanged on the server")
            << "surprise-conflict-moved-onto"
            << "surprise";
        QTest::newRow("conflict copy in a folder the server moved and changed, its old place unchanged locally")
            << "surprise-conflict-server-moved"
            << "surprise";
        QTest::newRow("conflict copy at the old place of a folder moved locally, of a name new on the server alone")
            << "surprise-conflict-moved-back"
            << "surprise";
        QTest::newRow("conflict copy of a folder moved locally into one the server moved, unchanged on the server")
            << "surprise-conflict-crossed-moves"
            << "surprise";
        QTest::newRow("conflict copy of a folder made a file locally, a file moved out into a folder the server only added to")
            << "surprise-conflict-moved-out"
            << "surprise";
        QTest::newRow("journal row of a removed file") << "stale-row" << "surprise";
        QTest::newRow("journal etag behind the server") << "stale-etag" << "surprise";
        QTest::newRow("placeholder's journal row beside the file's") << "row-twice" << "surprise";
        QTest::newRow("written outside") << "outside" << "surprise";
    }
    void testInvariantsCatchPlantedFaults()
    {
        QFETCH(QString, fault);
        QFETCH(QString, check);
        const Entry kept { false, "case 1 write 1\nkept", 0 };
        const Entry old { false, "case 1 write 2\nold", 0 };
        const Entry edited { false, "case 1 write 3\nedited", 0 };
        History history;
        history.base = { { "d", Entry { true, {}, 0 } }, { "d/kept.txt", kept }, { "e.txt", old } };
        history.localAfter = { { "d", Entry { true, {}, 0 } }, { "d/kept.txt", kept }, { "e.txt", edited } };
        history.serverAfter = history.base;
        // The right outcome: the local edit went up, the rest stayed.
        Snapshot end;
        end.local = history.localAfter;
        end.server = history.localAfter;
        end.serverEtags = { { "d/kept.txt", "k1" }, { "e.txt", "e2" } };
        end.journal = { { "d", JournalRow { true, "d1", 0 } }, { "d/kept.txt", JournalRow { false, "k1", kept.content.size() } },
            { "e.txt", JournalRow { false, "e2", edited.content.size() } } };
        // The copy is named as the engine names it.
        const QString conflictCopy = QStringLiteral("e (conflicted copy 2024-05-01 134501).txt");

        if (fault == "lose-edit") {
            end.local["e.txt"] = old;
            end.server["e.txt"] = old;
        } else if (fault == "lose-kept") {
            end.local.remove("d/kept.txt");
            end.server.remove("d/kept.txt");
            end.journal.remove("d/kept.txt");
        } else if (fault == "diverge") {
            end.server["e.txt"] = old;
        } else if (fault == "one-sided") {
            end.server.remove("d/kept.txt");
        } else if (fault == "surprise-conflict") {
            end.local.insert(conflictCopy, edited);
        } else if (fault == "surprise-conflict-moved") {
            history.localMoves = { { "d", "m" } };
            end.local.insert(QStringLiteral("m/kept (conflicted copy 2024-05-01 134501).txt"), edited);
        } else if (fault == "surprise-conflict-moved-onto") {
            history.localMoves = { { "d", "m" }, { "e.txt", "m/kept.txt" } };
            end.local.insert(QStringLiteral("m/kept (conflicted copy 2024-05-01 134501).txt"), edited);
        } else if (fault == "surprise-conflict-server-moved") {
            history.serverMoves = { { "d", "m" } };
            history.serverAfter = { { "m", Entry { true, {}, 0 } }, { "m/kept.txt", edited }, { "e.txt", old } };
            end.local.insert(QStringLiteral("m/kept (conflicted copy 2024-05-01 134501).txt"), kept);
        } else if (fault == "surprise-conflict-moved-back") {
            history.localMoves = { { "d", "m" } };
            history.localAfter = { { "m", Entry { true, {}, 0 } }, { "m/kept.txt", kept }, { "e.txt", edited } };
            history.serverAfter = history.base;
            history.serverAfter.insert("d/new.txt", old);
            end.local.insert(QStringLiteral("d/new (conflicted copy 2024-05-01 134501).txt"), kept);
        } else if (fault == "surprise-conflict-crossed-moves") {
            history.base.insert("f", Entry { true, {}, 0 });
            history.localMoves = { { "d", "f/d" } };
            history.localAfter = { { "f", Entry { true, {}, 0 } }, { "f/d", Entry { true, {}, 0 } },
                { "f/d/kept.txt", edited }, { "e.txt", edited } };
            history.serverMoves = { { "f", "g" } };
            history.serverAfter = { { "g", Entry { true, {}, 0 } }, { "d", Entry { true, {}, 0 } },
                { "d/kept.txt", kept }, { "e.txt", old } };
            end.local.insert(QStringLiteral("g/d/kept (conflicted copy 2024-05-01 134501).txt"), edited);
        } else if (fault == "surprise-conflict-moved-out") {
            history.base.insert("f", Entry { true, {}, 0 });
            history.localMoves = { { "d/kept.txt", "f/kept.txt" } };
            history.localAfter = { { "d", edited }, { "f", Entry { true, {}, 0 } }, { "f/kept.txt", kept }, { "e.txt", edited } };
            history.serverAfter.insert("f/new.txt", old);
            end.local.insert(QStringLiteral("d (conflicted copy 2024-05-01 134501)"), edited);
        } else if (fault == "stale-row") {
            end.journal.insert("gone.txt", JournalRow { false, "g", 1 });
        } else if (fault == "stale-etag") {
            end.journal["e.txt"].etag = "e1";
        } else if (fault == "row-twice") {
            end.journalTwice << "e.txt";
        } else if (fault == "outside") {
            end.outside << "e.txt";
        }

        const QMap<QString, QStringList> found { { "convergence", checkConvergence(end) }, { "loss", checkNoDataLoss(history, end) },
            { "surprise", checkNoSurprises(history, end) } };
        // A planted fault may trip more than its own check; the clean case trips none.
        for (auto it = found.cbegin(); it != found.cend(); ++it) {
            if (check.isEmpty())
                QVERIFY2(it->isEmpty(), qPrintable(it->join('\n')));
            else if (it.key() == check)
                QVERIFY(!it->isEmpty());
        }
    }

    // A real conflict is no surprise, and the copy may stay on the local side alone.
    void testConflictAfterChangesOnBothSidesAccepted_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("both sides edited the file") << "edited";
        // Each side's moves bring another file to one name, one of them into a folder the other moved.
        QTest::newRow("both sides moved a file to one name") << "moved";
        // A file moved into a new local folder, whose name the server gave another folder in the
        // folder it moved, where it made a file of the same name.
        QTest::newRow("a file moved into a new folder where the server moved one") << "new folder";
    }
    void testConflictAfterChangesOnBothSidesAccepted()
    {
        QFETCH(QString, how);
        const Entry dir { true, {}, 0 };
        const Entry old { false, "case 1 write 1\nold", 0 };
        const Entry mine { false, "case 1 write 2\nmine", 0 };
        const Entry theirs { false, "case 1 write 3\ntheirs", 0 };
        History history;
        Snapshot end;
        QString file = QStringLiteral("E/d/e.txt");
        if (how == "edited") {
            file = QStringLiteral("e.txt");
            history.base = { { "e.txt", old } };
            history.localAfter = { { "e.txt", mine } };
            history.serverAfter = { { "e.txt", theirs } };
            end.local = { { "e.txt", theirs }, { "e (conflicted copy 2024-05-01 134501).txt", mine } };
            end.server = { { "e.txt", theirs } };
        } else if (how == "moved") {
            history.base = { { "D", dir }, { "D/sub", dir }, { "mine.txt", mine }, { "theirs.txt", theirs } };
            history.localMoves = { { "D", "E" }, { "mine.txt", "E/sub/e.txt" } };
            history.localAfter = { { "E", dir }, { "E/sub", dir }, { "E/sub/e.txt", mine }, { "theirs.txt", theirs } };
            history.serverMoves = { { "D/sub", "D/d" }, { "theirs.txt", "D/d/e.txt" } };
            history.serverAfter = { { "D", dir }, { "D/d", dir }, { "D/d/e.txt", theirs }, { "mine.txt", mine } };
        } else {
            history.base = { { "D", dir }, { "D/sub", dir }, { "mine.txt", mine } };
            history.localMoves = { { "mine.txt", "D/d/e.txt" } };
            history.localAfter = { { "D", dir }, { "D/sub", dir }, { "D/d", dir }, { "D/d/e.txt", mine } };
            history.serverMoves = { { "D", "E" }, { "E/sub", "E/d" } };
            history.serverAfter = { { "E", dir }, { "E/d", dir }, { "E/d/e.txt", theirs }, { "mine.txt", mine } };
        }
        if (how != "edited") {
            end.local = { { "E", dir }, { "E/d", dir }, { "E/d/e.txt", theirs },
                { "E/d/e (conflicted copy 2024-05-01 134501).txt", mine } };
            end.server = { { "E", dir }, { "E/d", dir }, { "E/d/e.txt", theirs } };
        }
        end.serverEtags = { { file, "e2" } };
        end.journal = { { file, JournalRow { false, "e2", theirs.content.size() } } };
        if (how != "edited")
            end.journal.insert({ { "E", JournalRow { true, "E1", 0 } }, { "E/d", JournalRow { true, "d1", 0 } } });
        QCOMPARE(checkConvergence(end), QStringList());
        QCOMPARE(checkNoDataLoss(history, end), QStringList());
        QCOMPARE(checkNoSurprises(history, end), QStringList());
        if (how == "new folder") {
            // Moved into a new folder of another name, the same copy is a surprise.
            history.localMoves = { { "mine.txt", "D/f/e.txt" } };
            history.localAfter = { { "D", dir }, { "D/sub", dir }, { "D/f", dir }, { "D/f/e.txt", mine } };
            QVERIFY(!checkNoSurprises(history, end).isEmpty());
        }
    }

    // A file written beside a placeholder meets the server's file as a conflict, wherever the
    // folder went after the write: moved on locally, or moved by the server.
    void testConflictBesideMovedPlaceholderAccepted_data()
    {
        QTest::addColumn<bool>("serverMovedFolder");
        QTest::newRow("its folder moved twice locally, written between the moves") << false;
        QTest::newRow("the placeholder moved into a folder the server moved, written there") << true;
    }
    void testConflictBesideMovedPlaceholderAccepted()
    {
        QFETCH(bool, serverMovedFolder);
        const Entry dir { true, {}, 0 };
        const Entry theirs { false, "case 1 write 1\ntheirs", 0 };
        const Entry mine { false, "case 1 write 2\nmine", 0 };
        History history;
        QString written;
        if (!serverMovedFolder) {
            history.base = { { "D", dir }, { "D/b.dat", theirs } };
            history.localMoves = { { "D", "sub" }, { "sub", "E" } };
            written = QStringLiteral("sub/b.dat");
            history.localAfter = { { "E", dir }, { "E/b.dat", mine } };
            history.serverAfter = history.base;
        } else {
            history.base = { { "D", dir }, { "a.txt", theirs } };
            history.localMoves = { { "a.txt", "D/A.txt" }, { "D/A.txt", "D/b.dat" } };
            written = QStringLiteral("D/b.dat");
            history.localAfter = { { "D", dir }, { "D/b.dat", mine } };
            history.serverMoves = { { "D", "E" } };
            history.serverAfter = { { "E", dir }, { "a.txt", theirs } };
        }
        history.writtenBesidePlaceholders = { written };
        Snapshot end;
        end.local = { { "E", dir }, { "E/b.dat", theirs }, { "E/b (conflicted copy 2024-05-01 134501).dat", mine } };
        end.server = { { "E", dir }, { "E/b.dat", theirs } };
        end.serverEtags = { { "E/b.dat", "b1" } };
        end.journal = { { "E", JournalRow { true, "E1", 0 } }, { "E/b.dat", JournalRow { false, "b1", theirs.content.size() } } };
        QCOMPARE(checkNoSurprises(history, end), QStringList());
        // Written anywhere else, the same copy is a surprise.
        history.writtenBesidePlaceholders = { QStringLiteral("F/b.dat") };
        QVERIFY(!checkNoSurprises(history, end).isEmpty());
    }

    // A file moved locally out of a folder into one the server made a file stays in the folder on
    // the server, so a file put in that folder's place locally meets it there.
    void testConflictOfFolderKeptByRefusedMoveAccepted_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("folderMovedFirst");
        QTest::newRow("moved into the folder the server made a file") << "docs/d/über.txt" << false;
        QTest::newRow("moved into a folder below it") << "docs/d/sub/über.txt" << false;
        QTest::newRow("moved there out of its folder moved before") << "docs/d/über.txt" << true;
    }
    void testConflictOfFolderKeptByRefusedMoveAccepted()
    {
        QFETCH(QString, target);
        QFETCH(bool, folderMovedFirst);
        const Entry dir { true, {}, 0 };
        const Entry moved { false, "case 1 write 1\nmoved", 0 };
        const Entry mine { false, "case 1 write 2\nmine", 0 };
        const Entry theirs { false, "case 1 write 3\ntheirs", 0 };
        History history;
        history.base = { { "docs", dir }, { "docs/d", dir }, { "docs/d/sub", dir }, { "目录", dir }, { "目录/A.txt", moved } };
        history.localMoves = { { "目录/A.txt", target } };
        history.localAfter = { { "docs", dir }, { "docs/d", dir }, { "docs/d/sub", dir }, { target, moved }, { "目录", mine } };
        if (folderMovedFirst) {
            history.localMoves = { { "目录", "t" }, { "t/A.txt", target } };
            history.localAfter.insert("t", dir);
        }
        history.serverAfter = { { "docs", dir }, { "docs/d", theirs }, { "目录", dir }, { "目录/A.txt", moved } };
        const QString asideD = QStringLiteral("docs/d (conflicted copy 2024-05-01 134501)");
        Snapshot end;
        end.local = { { "docs", dir }, { "docs/d", theirs }, { asideD, dir }, { asideD + target.mid(6), moved },
            { "目录", dir }, { "目录/A.txt", moved }, { "目录 (conflicted copy 2024-05-01 134501)", mine } };
        if (target.count(QLatin1Char('/')) > 2)
            end.local.insert(asideD + QStringLiteral("/sub"), dir);
        if (folderMovedFirst)
            end.local.insert("t", dir);
        end.server = { { "docs", dir }, { "docs/d", theirs }, { "目录", dir }, { "目录/A.txt", moved } };
        end.serverEtags = { { "docs/d", "d2" }, { "目录/A.txt", "a1" } };
        end.journal = { { "docs", JournalRow { true, "o1", 0 } }, { "docs/d", JournalRow { false, "d2", theirs.content.size() } },
            { "目录", JournalRow { true, "m1", 0 } }, { "目录/A.txt", JournalRow { false, "a1", moved.content.size() } } };
        QCOMPARE(checkNoSurprises(history, end), QStringList());
        // Had the server left the folder a folder, the move would have gone through: a surprise.
        history.serverAfter["docs/d"] = dir;
        history.serverAfter.insert("docs/d/new.txt", theirs);
        QVERIFY(!checkNoSurprises(history, end).isEmpty());
    }

    // A folder, or a file out of it, moved into a local folder made of a file the server edited:
    // that folder goes aside as a conflict copy, so the move cannot be carried out, and a local
    // file in the first folder's place meets it on the server.
    void testConflictOfFolderMovedIntoFolderSetAsideAccepted_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("serverEdited");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("the folder moved") << "docs" << true << true;
        QTest::newRow("a file out of it moved") << "docs/a.txt" << true << true;
        QTest::newRow("the file it moved into left as it was on the server") << "docs" << false << false;
    }
    void testConflictOfFolderMovedIntoFolderSetAsideAccepted()
    {
        QFETCH(QString, source);
        QFETCH(bool, serverEdited);
        QFETCH(bool, accepted);
        const Entry dir { true, {}, 0 };
        const Entry held { false, "case 1 write 1\nheld", 0 };
        const Entry old { false, "case 1 write 2\nold", 0 };
        const Entry mine { false, "case 1 write 3\nmine", 0 };
        const Entry theirs { false, "case 1 write 4\ntheirs", 0 };
        const QString target = source == QLatin1String("docs") ? QStringLiteral("über.txt/目录") : QStringLiteral("über.txt/a.txt");
        History history;
        history.base = { { "docs", dir }, { "docs/a.txt", held }, { "über.txt", old } };
        history.localMoves = { { source, target } };
        history.localAfter = { { "docs", mine }, { "über.txt", dir }, { "über.txt/目录", dir }, { "über.txt/目录/a.txt", held } };
        if (source != QLatin1String("docs"))
            history.localAfter = { { "docs", mine }, { "über.txt", dir }, { "über.txt/a.txt", held } };
        history.serverAfter = { { "docs", dir }, { "docs/a.txt", held }, { "über.txt", serverEdited ? theirs : old } };
        const QString stamp = QStringLiteral(" (conflicted copy 2024-05-01 134501)");
        Snapshot end;
        end.local = history.serverAfter;
        end.local.insert(QStringLiteral("docs") + stamp, mine);
        for (auto it = history.localAfter.cbegin(); it != history.localAfter.cend(); ++it) {
            if (it.key().startsWith(QLatin1String("über.txt/")))
                end.local.insert(QStringLiteral("über.txt") + stamp + it.key().mid(8), *it);
        }
        end.local.insert(QStringLiteral("über.txt") + stamp, dir);
        settledOnServer(end, history.serverAfter);
        const QStringList surprises = checkNoSurprises(history, end);
        if (accepted)
            QCOMPARE(surprises, QStringList());
        else
            QVERIFY(surprises.join('\n').contains(QLatin1String("conflict copy docs")));
    }

    // A placeholder whose move is undone comes back into its folders on the server: a local file
    // made in the place of one of them meets that folder as a conflict. Only a folder above the
    // placeholder's own place counts, not one of the same name elsewhere nor a folder beside it.
    // A folder the server changed below comes back unless the local side still holds it at a name
    // not synced before: one moved onto a synced folder's name is taken for that folder.
    void testFolderComesBack_data()
    {
        QTest::addColumn<QList<Op>>("local");
        QTest::addColumn<bool>("serverChanged");
        QTest::addColumn<bool>("back");
        const QList<Op> moved { op(Op::Move, "目录", "d") };
        const QList<Op> removed { op(Op::Remove, "目录") };
        const QList<Op> movedMadeFile { op(Op::Move, "目录", "d"), op(Op::DirToFile, "d", {}, "case 1 write 2\nd") };
        const QList<Op> movedTwice { op(Op::Move, "目录", "d"), op(Op::Move, "d", "sub/目录") };
        QTest::newRow("moved") << moved << true << false;
        QTest::newRow("moved twice") << movedTwice << true << false;
        QTest::newRow("moved onto a synced folder's name") << QList<Op> { op(Op::Remove, "sub"), op(Op::Move, "目录", "sub") }
                                                        << true << true;
        QTest::newRow("removed") << removed << true << true;
        QTest::newRow("moved, then made a file") << movedMadeFile << true << true;
        QTest::newRow("removed, the server changed nothing below") << removed << false << false;
    }
    void testFolderComesBack()
    {
        QFETCH(QList<Op>, local);
        QFETCH(bool, serverChanged);
        QFETCH(bool, back);
        const Tree base { { "sub", folder() }, { "目录", folder() }, { "目录/a.txt", file("case 1 write 1\na") } };
        Tree server = base;
        if (serverChanged)
            server.insert("目录/b.dat", file("case 1 write 3\nb"));
        QList<QPair<QString, QString>> moves;
        for (const Op &o : local) {
            if (o.kind == Op::Move)
                moves.append({ o.path, o.to });
        }
        QCOMPARE(folderComesBack("目录", base, server, applied(base, local), moves), back);
    }

    void testConflictOfFolderAbovePlaceholderBackAccepted_data()
    {
        QTest::addColumn<QString>("placeholder");
        QTest::addColumn<QString>("madeFile");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("its own folder made a file") << "目录/notes.md" << "目录" << true;
        QTest::newRow("a folder two levels up made a file") << "docs/目录/notes.md" << "docs" << true;
        QTest::newRow("a folder beside it made a file") << "目录/notes.md" << "docs" << false;
        QTest::newRow("a folder of the same name elsewhere made a file") << "docs/目录/notes.md" << "目录" << false;
        QTest::newRow("no placeholder moved") << QString() << "目录" << false;
    }
    void testConflictOfFolderAbovePlaceholderBackAccepted()
    {
        QFETCH(QString, placeholder);
        QFETCH(QString, madeFile);
        QFETCH(bool, accepted);
        const Entry dir { true, {}, 0 };
        const Entry held { false, "case 1 write 1\nheld", 0 };
        const Entry mine { false, "case 1 write 2\nmine", 0 };
        History history;
        history.base = { { "目录", dir }, { "目录/notes.md", held }, { "docs", dir }, { "docs/目录", dir },
            { "docs/目录/notes.md", held }, { "D", dir } };
        // Everything below the folder made a file left it: the placeholder moved to D, the rest removed.
        history.localAfter = history.base;
        for (const QString &path : history.base.keys()) {
            if (isBelow(path, madeFile))
                history.localAfter.remove(path);
        }
        history.localAfter[madeFile] = mine;
        const QSet<QString> moved = placeholder.isEmpty() ? QSet<QString>() : QSet<QString> { placeholder };
        if (!placeholder.isEmpty()) {
            history.localMoves = { { placeholder, "D/b.dat" } };
            history.localAfter.insert("D/b.dat", held);
        }
        history.serverAfter = history.base;
        history.writtenBesidePlaceholders = foldersMadeFilesAbove(moved, history.base, history.localAfter);
        QCOMPARE(history.writtenBesidePlaceholders.contains(madeFile), accepted);

        Snapshot end;
        end.local = history.base;
        end.local.insert(madeFile + QStringLiteral(" (conflicted copy 2023-11-14 223320)"), mine);
        settledOnServer(end, history.base);
        const QStringList surprises = checkNoSurprises(history, end);
        if (accepted)
            QCOMPARE(surprises, QStringList());
        else
            QVERIFY2(surprises.size() == 1 && surprises.first().startsWith(QLatin1String("conflict copy ")),
                qPrintable(surprises.join(QLatin1Char('\n'))));
    }

    // Same seed, same case; every op of a generated case applies in order, so the sides stay correlated.
    void testGeneratorReproducibleAndCorrelated()
    {
        const GeneratorOptions options;
        QCOMPARE(describe(generate(42, options)), describe(generate(42, options)));
        QVERIFY(describe(generate(42, options)) != describe(generate(43, options)));
        QSet<int> kinds;
        int meeting = 0, agitated = 0, belowRootCases = 0;
        for (std::uint64_t seed = 1; seed <= 200; ++seed) {
            const Case c = generate(seed, options);
            belowRootCases += c.remoteFolder == belowRoot;
            Tree local = c.base, server = c.base;
            for (const Op &op : c.local)
                QVERIFY2(apply(local, op), qPrintable(describe(op)));
            for (const Op &op : c.server)
                QVERIFY2(apply(server, op), qPrintable(describe(op)));
            QSet<QString> touched;
            for (const Op &op : c.local)
                touched << op.path.section(QLatin1Char('/'), 0, 0);
            for (const Op &op : c.server) {
                kinds << op.kind;
                if (touched.contains(op.path.section(QLatin1Char('/'), 0, 0)))
                    ++meeting;
            }
            for (const Op &op : c.local)
                kinds << op.kind;
            agitated += c.agitation.any() ? 1 : 0;
        }
        QCOMPARE(kinds.size(), 7);
        QVERIFY2(meeting > 50, qPrintable(QString::number(meeting)));
        QVERIFY(agitated > 40 && agitated < 160);
        QCOMPARE(belowRootCases, 66);
    }

    // The minimiser keeps what the failure needs and drops the rest.
    void testMinimiserDropsWhatTheFailureDoesNotNeed()
    {
        Case c;
        c.seed = 5;
        c.base = { { "d", Entry { true, {}, 0 } }, { "d/a.txt", Entry { false, "a", 0 } }, { "b.txt", Entry { false, "b", 0 } } };
        c.local = { Op { Op::Edit, "b.txt", {}, "b2", 1 }, Op { Op::Remove, "d/a.txt", {}, {}, 0 } };
        c.server = { Op { Op::CreateDir, "n", {}, {}, 0 } };
        c.agitation.crashAfterItems = 1;
        c.agitation.faults = { ServerFault {} };
        // "Fails" while a local removal of a synced file remains.
        auto fails = [](const Case &candidate) {
            for (const Op &op : candidate.local) {
                if (op.kind == Op::Remove && candidate.base.contains(op.path))
                    return true;
            }
            return false;
        };
        const Case smallest = minimise(c, fails, 100);
        QCOMPARE(describe(smallest), QStringList({ "seed 5", "  synced d/", "  synced d/a.txt (1 bytes)", "  local  remove d/a.txt" }));
    }

    // A case leaves nothing open behind it: the cases of a long list run in one process, and
    // one that fails in its set-up runs no event loop that would finish off the one before.
    void testCaseLeavesNoOpenFiles_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::newRow("plain") << false;
        QTest::newRow("encrypted") << true;
    }
    void testCaseLeavesNoOpenFiles()
    {
        QFETCH(bool, encrypted);
        Case c;
        c.encrypted = encrypted;
        c.base = { { "a.txt", file("open files\na") } };
        c.local = { op(Op::Edit, "a.txt", {}, "open files\nedited") };
        const auto openFiles
            = [] { return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot).size(); };
        // The first case's one-time set-up (the network and event threads' handles) stays.
        QVERIFY(runCase(c, runnerOptions()).passed());
        QTest::qWait(1);
        const qsizetype before = openFiles();
        for (int i = 0; i < 3; ++i) {
            QVERIFY(runCase(c, runnerOptions()).passed());
            QCOMPARE(openFiles(), before);
        }
    }

    // The seeded cases: a range from VELDORA_CONVERGENCE_SEEDS, else the smoke range.
    void testCases()
    {
        const qint64 budget = envInt("VELDORA_CONVERGENCE_BUDGET_MS", -1);
        const Tally tally = runSeeds(chosenSeeds(), budget);
        qInfo("convergence: %d cases, %d agitated, %d with a crash, %d with placeholders, %d encrypted, %d failed",
            tally.cases, tally.agitated, tally.crashed, tally.virtualFiles, tally.encrypted,
            int(tally.failures.size()));
        QVERIFY2(tally.failures.isEmpty(), qPrintable(QStringLiteral("failing seeds: ") + tally.failures.join(QLatin1Char(' '))));
    }

    // Seeds that found faults, run as the generator makes them now (the sizes they were found
    // at, with move chains only where they were found with them); the shrunk rows below keep
    // their cases whatever becomes of the generator.
    void testFoundSeeds_data()
    {
        QTest::addColumn<quint64>("seed");
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("ops");
        QTest::addColumn<bool>("cloudFiles");
        QTest::addColumn<bool>("chains");
        const GeneratorOptions defaults;
        for (const quint64 seed :
            { 1533374, 1633904, 5251357, 5500239, 8001509, 8250772, 472001279, 482504284, 820005223 })
            QTest::addRow("%llu", seed) << seed << defaults.maxBaseEntries << defaults.maxOpsPerSide << false << false;
        // With suffix placeholders.
        for (const quint64 seed : { 1, 32, 152, 153, 154, 176, 234, 263, 401, 678, 1439, 1769, 2109 })
            QTest::addRow("%llu placeholders", seed) << seed << defaults.maxBaseEntries << defaults.maxOpsPerSide << false << false;
        // With Cloud Files placeholders.
        // 390002426: a placeholder moved onto a name, then removed there during the run; 390003702:
        // a file edited in a folder pinned online only, which was swapped while it went up.
        // 454007434, 454004199: a placeholder moved into another folder while its old one's listing
        // fails, or while the folder it moved into is swapped for a link.
        // 501501775: during the run, a placeholder moved onto the name of one the server moved and the
        // run frees.
        // 530008179: a placeholder whose name the server gives to another file moved there, saved over
        // during the run.
        for (const quint64 seed : { 196, 318701655, 318200044, 342338411, 390671385, 390002426, 390003702, 454007434,
                 454004199, 470004066, 470500188, 501501775, 530008179 })
            QTest::addRow("%llu cloud files", seed) << seed << defaults.maxBaseEntries << defaults.maxOpsPerSide << true << false;
        // 560500780: a placeholder moved into a local folder the server made a file, its own folder
        // replaced by a local file.
        for (const quint64 seed : { 560500780 })
            QTest::addRow("%llu cloud files", seed)
                << seed << defaults.maxBaseEntries << defaults.maxOpsPerSide << true << false;
        // Encrypted, with Cloud Files placeholders: folders moved inside the encrypted folder; files
        // wished online only while the server changed them; placeholders moved out of a removed folder.
        // 520003176: a file made a folder, whose properties the server refused after its MKCOL.
        // 820010374: a folder moved out of one renamed in the same run, its source kept on the server.
        for (const quint64 seed : { 421, 1195, 7450, 16324, 45502, 70504, 78406, 520003176, 820010374 })
            QTest::addRow("%llu encrypted cloud files", seed)
                << seed << defaults.maxBaseEntries << defaults.maxOpsPerSide << true << false;
        for (const quint64 seed :
            { 121, 6500532, 319000091, 318867587, 319367622, 319034312, 318700953, 318500194, 341333811, 341670079,
                341336683, 343670365, 343670553, 343334014, 333667090, 331667017, 333000564, 391668167, 360250723,
                471500441, 476000674, 476501095, 473500348, 488003978, 488504233 })
            QTest::addRow("%llu larger cloud files", seed) << seed << 24 << 12 << true << false;
        // 660002559: a placeholder moved onto the name of a removed one while placeholder removals
        // wait, a hydrated file moved into its place.
        for (const quint64 seed : { 660002559 })
            QTest::addRow("%llu larger cloud files", seed) << seed << 24 << 12 << true << false;
        // In an encrypted folder.
        for (const quint64 seed : { 4192, 9520, 9853, 19888 })
            QTest::addRow("%llu encrypted", seed) << seed << defaults.maxBaseEntries << defaults.maxOpsPerSide << false << false;
        for (const quint64 seed : { 796, 1467157, 1133810, 1300154, 966791, 1633904, 800397, 967159, 1300061, 1300253,
                 1300892, 800048, 800767, 800796, 967232, 6500532, 6750599, 6000407, 6001402, 6751684, 9501611, 9001849,
                 9000050, 9250382, 923001, 331666728, 333000206, 333000526 })
            QTest::addRow("%llu larger", seed) << seed << 24 << 12 << false << false;
        // 495005906: a file the server moved into a folder moved locally, whose MOVE failed as the
        // server removed the folder around it.
        for (const quint64 seed : { 495005906 })
            QTest::addRow("%llu larger", seed) << seed << 24 << 12 << false << false;
        // 545006708: a folder moved out of one made a file, its MOVE failing while the server wrote into it.
        for (const quint64 seed : { 545006708 })
            QTest::addRow("%llu larger", seed) << seed << 24 << 12 << false << false;
        // 570253973: a folder moved into one the server made a file, while the server wrote into it.
        for (const quint64 seed : { 570253973 })
            QTest::addRow("%llu larger", seed) << seed << 24 << 12 << false << false;
        // 660002689: a folder moved into one made from a file, out of one removed, while the server
        // wrote into it.
        for (const quint64 seed : { 660002689 })
            QTest::addRow("%llu larger", seed) << seed << 24 << 12 << false << false;
        // 730338486: a file moved away inside a folder moved into one the server moved, a new file
        // made where it stood.
        for (const quint64 seed : { 730338486 })
            QTest::addRow("%llu larger", seed) << seed << 24 << 12 << false << false;
        // 740000371: a folder from the server made inside one moved away during the run, a local
        // file of the same name taking its place: the folder's time is not set on that file.
        for (const quint64 seed : { 740000371 })
            QTest::addRow("%llu larger", seed) << seed << 24 << 12 << false << false;
        // 766334053: a file moved onto the name of one moved away, of the same size and time, while
        // the server changed that name; killed after the move source's removal went up.
        for (const quint64 seed : { 766334053 })
            QTest::addRow("%llu larger", seed) << seed << 24 << 12 << false << false;
        // 766670393: a crash after a server folder move was carried out on the disk, before its
        // records moved: the next run finishes the move instead of taking the files for new.
        for (const quint64 seed : { 766670393 })
            QTest::addRow("%llu larger", seed) << seed << 24 << 12 << false << false;
        // With suffix placeholders: a folder from the server in conflict with a file in a placeholder's place.
        for (const quint64 seed : { 6625, 319033561, 319034342, 319200459, 319333984, 319367370, 319533474, 319034887,
                 319167069, 319201318, 319367435, 706303, 319034994, 319367575 })
            QTest::addRow("%llu larger placeholders", seed) << seed << 24 << 12 << false << false;
        // With suffix placeholders: a folder swapped for a link during the run while the server
        // changed what is below it, or after a placeholder moved into it.
        // The swap may come while discovery still lists folders: the link is not listed through.
        for (const quint64 seed : { 381000625, 381333674, 410500233, 402000358, 382000182, 402667244 })
            QTest::addRow("%llu larger placeholders", seed) << seed << 24 << 12 << false << false;
        // With suffix placeholders: a placeholder moved during the run onto the name a folder left;
        // 421333434: a placeholder moved onto a name a file left, a file moved onto its own name.
        for (const quint64 seed : { 401000082, 421333434 })
            QTest::addRow("%llu larger placeholders", seed) << seed << 24 << 12 << false << false;
        // With suffix placeholders: placeholders moved one onto the name the other left, a synced
        // file moved onto the first one's name, whose server file stays.
        for (const quint64 seed : { 545501915 })
            QTest::addRow("%llu larger placeholders", seed) << seed << 24 << 12 << false << false;
        // With suffix placeholders: a placeholder removed during the run in a folder the server moved,
        // whose file the server edited.
        for (const quint64 seed : { 610335970 })
            QTest::addRow("%llu larger placeholders", seed) << seed << 24 << 12 << false << false;
        // With suffix placeholders: a placeholder moved onto the name of a file moved away, in a
        // folder the server removed.
        for (const quint64 seed : { 760000099 })
            QTest::addRow("%llu larger placeholders", seed) << seed << 24 << 12 << false << false;
        // With suffix placeholders: a placeholder moved into a folder whose server listing failed,
        // a new file at its old name (780505835: a synced file moved there, the folder's own
        // request failing once the server made it a file).
        for (const quint64 seed : { 780001604, 780505835 })
            QTest::addRow("%llu larger placeholders", seed) << seed << 24 << 12 << false << false;
        // With suffix placeholders: the server moved a folder out of a folder it moved too, and
        // added a file to the inner one.
        for (const quint64 seed : { 810003985 })
            QTest::addRow("%llu larger placeholders", seed) << seed << 24 << 12 << false << false;
        // With suffix placeholders: a placeholder moved onto a name its own placeholder still takes
        // after a file written beside it moved away; the disk refuses the move, and so does the
        // case's history.
        for (const quint64 seed : { 870003998 })
            QTest::addRow("%llu larger placeholders", seed) << seed << 24 << 12 << false << false;
        for (const quint64 seed : { 381000248, 410500152, 401000603 })
            QTest::addRow("%llu larger cloud files", seed) << seed << 24 << 12 << true << false;
        // With Cloud Files placeholders: a placeholder moved onto the name another one left for a
        // name the server took.
        // 391667765: a placeholder moved into a folder the server made a file, a file moved into its
        // place; 391333543: encrypted, a placeholder moved onto a name the server took, a new file
        // in its place, whose conflict failed to download.
        // 421667045: a placeholder moved locally whose file the server moved elsewhere, another
        // placeholder moved onto its name.
        for (const quint64 seed : { 391335581, 391667765, 391333543, 421667045 })
            QTest::addRow("%llu larger cloud files", seed) << seed << 24 << 12 << true << false;
        // With Cloud Files placeholders: a placeholder saved over while discovery updates another;
        // 453501437: a folder made a file during the run while the server adds files below it.
        for (const quint64 seed : { 451502075, 453501437 })
            QTest::addRow("%llu larger cloud files", seed) << seed << 24 << 12 << true << false;
        // With Cloud Files placeholders: a placeholder moved into a folder made again where the
        // server made the old one a file, onto a removed file's name, a synced file moved into its place.
        for (const quint64 seed : { 495008614 })
            QTest::addRow("%llu larger cloud files", seed) << seed << 24 << 12 << true << false;
        // With Cloud Files placeholders: a placeholder moved during discovery from a folder not yet
        // listed into one listed already, seen in neither.
        for (const quint64 seed : { 495509932 })
            QTest::addRow("%llu larger cloud files", seed) << seed << 24 << 12 << true << false;
        // With Cloud Files placeholders: a placeholder moved into a folder that could not be read
        // in the run (swapped for a link), a new file at its old name (850003201: its own folder
        // moved here in the same run, a folder at its old name).
        for (const quint64 seed : { 505500368, 850003201 })
            QTest::addRow("%llu larger cloud files", seed) << seed << 24 << 12 << true << false;
        // 535503882: a placeholder moved onto a name, moved on from there during the run while a
        // new file took that name.
        for (const quint64 seed : { 535503882 })
            QTest::addRow("%llu larger cloud files", seed) << seed << 24 << 12 << true << false;
        // 555501073: a placeholder moved out of a folder onto a name the server gave another file,
        // the folder made a file locally.
        for (const quint64 seed : { 555501073 })
            QTest::addRow("%llu larger cloud files", seed) << seed << 24 << 12 << true << false;
        // 610334677: a placeholder moved out of a folder onto the name of a removed file, the folder
        // made a file locally: the folder waits for the move.
        for (const quint64 seed : { 610334677 })
            QTest::addRow("%llu larger cloud files", seed) << seed << 24 << 12 << true << false;
        // 660006865: a file moved out of a folder into one the server made a file, the folder made a
        // file locally: the folder keeps the file on the server, the local file goes aside.
        for (const quint64 seed : { 660006865 })
            QTest::addRow("%llu larger placeholders", seed) << seed << 24 << 12 << false << false;
        // 570252301: encrypted, a placeholder moved onto the name of a removed one, whose removal
        // waits while a folder made in a file's place goes aside unread.
        for (const quint64 seed : { 570252301 })
            QTest::addRow("%llu larger cloud files", seed) << seed << 24 << 12 << true << false;
        // 610670996: a placeholder moved into a folder swapped for a link during the run, its old
        // folder made a file: the move never starts, so the old folder's type change waits.
        for (const quint64 seed : { 610670996 })
            QTest::addRow("%llu larger cloud files", seed) << seed << 24 << 12 << true << false;
        // 660000133: a file moved out of a folder, a new one made at its old name, the folder moved
        // too; the folder's move became known while the server was asked about the file's source.
        for (const quint64 seed : { 660000133 })
            QTest::addRow("%llu larger cloud files", seed) << seed << 24 << 12 << true << false;
        // 660004176: in a folder pinned local, a placeholder moved onto the name of one that moved on
        // and was switched to the server's file at its target, while the server edited the file there.
        for (const quint64 seed : { 660004176 })
            QTest::addRow("%llu larger cloud files", seed) << seed << 24 << 12 << true << false;
        // 730334080: a placeholder the server edited moved along with its folder into one swapped
        // for a link during the run: its record keeps the old version, so the next run updates it.
        for (const quint64 seed : { 730334080 })
            QTest::addRow("%llu larger cloud files", seed) << seed << 24 << 12 << true << false;
        // 7300335459: a run killed after a server folder move was carried out on the disk, the old
        // name met while the move is checked: its rows stay for the move to take along.
        for (const quint64 seed : { 7300335459 })
            QTest::addRow("%llu larger cloud files", seed) << seed << 24 << 12 << true << false;
        // 760004050: during the run a placeholder moved onto the name of a file about to go up, the
        // file moved on onto the name of a new server file: neither the upload nor the new file's
        // placeholder takes what came there.
        for (const quint64 seed : { 760004050 })
            QTest::addRow("%llu larger cloud files", seed) << seed << 24 << 12 << true << false;
        // 443: a chain of moves, a placeholder onto the name its folder left, a synced file onto its own.
        for (const quint64 seed : { 443 })
            QTest::addRow("%llu larger cloud files chains", seed) << seed << 24 << 12 << true << true;
        // 8100900019: the same with suffix placeholders.
        for (const quint64 seed : { 8100900019 })
            QTest::addRow("%llu larger placeholders chains", seed) << seed << 24 << 12 << false << true;
        // 8100900222: two placeholders moved each onto the name the one before left, a synced file
        // onto the second one's name; 8101400044: a chain of the kind inside a renamed folder.
        for (const quint64 seed : { 8100900222, 8101400044 })
            QTest::addRow("%llu larger placeholders chains", seed) << seed << 24 << 12 << false << true;
        // 6020668458: a placeholder moved out of its renamed folder onto the folder's old name, another
        // onto its name there, a new file onto that one's.
        for (const quint64 seed : { 6020668458 })
            QTest::addRow("%llu larger cloud files chains", seed) << seed << 24 << 12 << true << true;
        // 5300671614: encrypted, a file moved away, a placeholder whose file the server removed moved
        // onto its name, which the server edited.
        for (const quint64 seed : { 5300671614 })
            QTest::addRow("%llu larger encrypted cloud files chains", seed) << seed << 24 << 12 << true << true;
        // 7550000854: encrypted, a folder renamed onto the name of one moved away, a file out of it
        // onto its old name, a placeholder in it.
        for (const quint64 seed : { 7550000854 })
            QTest::addRow("%llu larger encrypted cloud files chains", seed) << seed << 24 << 12 << true << true;
        // 5900500455: suffix placeholders chained onto the name of a folder moved away, a file the
        // server moved elsewhere onto the last one's name; 5900503403: a placeholder moved onto the
        // name of a file the server edited, in a folder moved locally, a synced file onto its own.
        for (const quint64 seed : { 5900500455, 5900503403 })
            QTest::addRow("%llu larger placeholders chains", seed) << seed << 24 << 12 << false << true;
        // 6200335687: a placeholder moved into a folder swapped for a link during discovery, a synced
        // file moved onto its old name: that file does not go up over the server's file there.
        for (const quint64 seed : { 6200335687 })
            QTest::addRow("%llu larger placeholders chains", seed) << seed << 24 << 12 << false << true;
        // 6200667484: a file moved into a new folder, whose name the server gave another folder in the
        // folder it moved, where it made a file of that name: a real conflict.
        for (const quint64 seed : { 6200667484 })
            QTest::addRow("%llu larger placeholders chains", seed) << seed << 24 << 12 << false << true;
        // 6200337508: encrypted, a placeholder moved onto the name of a folder moved into one the server
        // moved away, a synced file onto the placeholder's name.
        for (const quint64 seed : { 6200337508 })
            QTest::addRow("%llu larger encrypted cloud files chains", seed) << seed << 24 << 12 << true << true;
        // 6800001966: a placeholder moved out of its renamed folder onto the name of one made a file, a
        // synced file onto its name in that folder.
        QTest::addRow("6800001966 cloud files chains")
            << quint64(6800001966) << defaults.maxBaseEntries << defaults.maxOpsPerSide << true << true;
        // Encrypted, with Cloud Files placeholders: a placeholder moved inside the encrypted folder
        // while the server's listings are cut, so that its restore fails.
        for (const quint64 seed : { 511503460 })
            QTest::addRow("%llu encrypted cloud files", seed)
                << seed << defaults.maxBaseEntries << defaults.maxOpsPerSide << true << false;
        // 540508272: a placeholder moved out of a folder inside the encrypted folder, the folder
        // then moved as well; the placeholder comes back below the folder's new name.
        for (const quint64 seed : { 540508272 })
            QTest::addRow("%llu encrypted cloud files", seed)
                << seed << defaults.maxBaseEntries << defaults.maxOpsPerSide << true << false;
        // 640007295: a folder moved into another folder inside the encrypted folder, a file made at
        // its old name, where the server keeps the folder.
        // 710503081: a placeholder moved onto the name of a hydrated file removed here, which the
        // server gave a new file: the placeholder shows that file's size without the tag.
        // 740502070: two folders swapped through a move chain, a placeholder of the one landing on
        // the name of a hydrated file of the other: it shows that file, at its plain size.
        // 760337925: a placeholder moved out of its folder, which was then made a file: the move is
        // undone, so the file meets the server's folder as a conflict.
        for (const quint64 seed : { 640007295, 710503081, 740502070, 760337925 })
            QTest::addRow("%llu larger encrypted cloud files", seed) << seed << 24 << 12 << true << false;
        // 650509954: a placeholder moved onto a name the server gave a new file, met before its
        // old name, where a folder was made.
        for (const quint64 seed : { 650509954 })
            QTest::addRow("%llu encrypted cloud files", seed)
                << seed << defaults.maxBaseEntries << defaults.maxOpsPerSide << true << false;
        // With suffix placeholders: moves into a folder made in the run, a folder made beside a placeholder.
        for (const quint64 seed : { 318000846, 318369197, 319034174 })
            QTest::addRow("%llu placeholders", seed)
                << seed << defaults.maxBaseEntries << defaults.maxOpsPerSide << false << false;
        // 540510667: a folder removed while the move of the placeholder out of it failed.
        for (const quint64 seed : { 540510667 })
            QTest::addRow("%llu placeholders", seed)
                << seed << defaults.maxBaseEntries << defaults.maxOpsPerSide << false << false;
        // 560004187: a file written beside a placeholder, moved away during the run before its conflict.
        for (const quint64 seed : { 560004187 })
            QTest::addRow("%llu placeholders", seed)
                << seed << defaults.maxBaseEntries << defaults.maxOpsPerSide << false << false;
        // With suffix placeholders: a placeholder moved during the run onto the name of a new one.
        // 440007906: a placeholder moved onto a name the server creates, a folder made in its place;
        // 440004287: a run killed after it made the server's folder in a placeholder's place;
        // 440012574: a file written beside a placeholder moved into a folder the server moved.
        // 442504839: a placeholder moved during discovery into a folder listed before its own.
        // 462004100: a moved placeholder replaced during the run by a new file of its name.
        for (const quint64 seed : { 430667458, 440007906, 440004287, 440012574, 442504839, 462004100 })
            QTest::addRow("%llu placeholders", seed)
                << seed << defaults.maxBaseEntries << defaults.maxOpsPerSide << false << false;
        // 441002585: a folder swapped for a link, moved on the server, a placeholder in it edited;
        // the others: a file written beside a placeholder whose folder moved on, locally or on the
        // server, after the write.
        // 443000516: a placeholder moved onto a name the server moved away, a file into its place.
        // 441503973: placeholders moved along a chain onto names the server or the chain keeps.
        // 461502806: a placeholder moved into a folder that goes aside, a file moved into its place.
        // 463003330: a file written beside a placeholder moved onto a removed file's name.
        // 483002005, 483004654, 483504942: a folder holding a placeholder moved into a folder the
        // server made a file.
        for (const quint64 seed : { 441002585, 441003082, 441004075, 443504528, 443000516, 441503973, 461502806,
                 463003330, 483002005, 483004654, 483504942 })
            QTest::addRow("%llu larger placeholders", seed) << seed << 24 << 12 << false << false;
        // 480507897: a folder swapped for a link while a placeholder in it takes the server's edit.
        // 485006943: a folder holding a moved placeholder moved into a folder the server made a file.
        // 491500768: a file made shorter during the run while its body goes up.
        // 880507037: a placeholder moved in a folder moved here onto the name of a file the server
        // made there, the folder removed during the run.
        for (const quint64 seed : { 442500724, 480507897, 485006943, 491500768, 880507037 })
            QTest::addRow("%llu placeholders", seed) << seed << defaults.maxBaseEntries << defaults.maxOpsPerSide << false << false;
        // 481505632: a suffix placeholder removed, a file moved onto its name, a new excluded file;
        // 486001131: likewise, the file moved out of a folder made of a file, while the server
        // removes a folder moved here; 483500549: the same, the file moved from the root.
        for (const quint64 seed : { 481505632, 486001131, 483500549 })
            QTest::addRow("%llu larger placeholders", seed) << seed << 24 << 12 << false << false;
        // 515002099: a folder holding a placeholder moved into a folder the server made a file, which
        // is swapped for a link while discovery runs.
        for (const quint64 seed : { 515002099 })
            QTest::addRow("%llu larger placeholders", seed) << seed << 24 << 12 << false << false;
        // 535505935: a suffix placeholder removed, another moved onto its name, a new file at the
        // moved one's old name that may get the removed one's freed inode.
        for (const quint64 seed : { 535505935 })
            QTest::addRow("%llu larger placeholders", seed) << seed << 24 << 12 << false << false;
        // 730334904: a file removed here in a folder the server moved, whose parent the server moved
        // on during the run.
        for (const quint64 seed : { 730334904 })
            QTest::addRow("%llu larger placeholders", seed) << seed << 24 << 12 << false << false;
        // 730666750: a folder moved into a local folder made of a server file, a file made in it
        // here and on the server.
        for (const quint64 seed : { 730666750 })
            QTest::addRow("%llu larger", seed) << seed << 24 << 12 << false << false;
        // 760337997: a suffix placeholder moved beside a file written at its new name, which the
        // server took, its folder then moved onto a folder the server moved there.
        for (const quint64 seed : { 760337997 })
            QTest::addRow("%llu larger placeholders", seed) << seed << 24 << 12 << false << false;
        // 2090001062: a chain of placeholder moves started by one moved into a folder the server
        // removed, an edited synced file moved last onto the name the chain freed.
        for (const quint64 seed : { 2090001062 })
            QTest::addRow("%llu larger placeholders", seed) << seed << 24 << 12 << false << false;
        // With move chains. 7700000981, 7700667225, 7700667093: a placeholder moved onto the name of
        // a folder moved away; 7700667348: a new file onto the name of a placeholder moved onto a
        // folder's; 7700000537: three placeholders in a row, a new file onto the last name;
        // 7700334122: a file moved out of a moved folder into one the server made a file.
        for (const quint64 seed : { 7700000537, 7700000981, 7700334122, 7700667093, 7700667225, 7700667348 })
            QTest::addRow("%llu larger chains", seed) << seed << 24 << 12 << true << true;
        // Found by an hour of larger trees with chains, mended by the causes of the rows above.
        for (const quint64 seed : { 5300005492, 5300005493, 5300337001, 5300337144, 5300666885, 5300668546,
                 5300669849, 5300670781, 5300672514 })
            QTest::addRow("%llu larger chains", seed) << seed << 24 << 12 << true << true;
        // 5300668454, 5300672738: a folder moved onto the name of a synced folder removed or moved
        // away, a Cloud Files placeholder onto its own name, while the server changes below it.
        for (const quint64 seed : { 5300668454, 5300672738 })
            QTest::addRow("%llu larger chains", seed) << seed << 24 << 12 << true << true;
        // 5701001028: a synced file moved away, two suffix placeholders moved along its name, a new
        // file onto the last one's.
        for (const quint64 seed : { 5701001028 })
            QTest::addRow("%llu larger chains", seed) << seed << 24 << 12 << true << true;
        // With move chains and Cloud Files placeholders.
        // 6500334405: two placeholders and a file rotated through three names;
        // 6500334284: a placeholder moved onto the name its folder left, a new file onto its name.
        for (const quint64 seed : { 6500334405, 6500334284 })
            QTest::addRow("%llu cloud files chains", seed)
                << seed << defaults.maxBaseEntries << defaults.maxOpsPerSide << true << true;
        // 8400667471: two suffix placeholders moved in a row, an edited synced file from another
        // folder moved onto the name the second one left.
        for (const quint64 seed : { 8400667471 })
            QTest::addRow("%llu placeholders chains", seed)
                << seed << defaults.maxBaseEntries << defaults.maxOpsPerSide << true << true;
        // 8400667651, 8700334817: a suffix placeholder moved onto a name never synced, the first into
        // a renamed folder; 8100600643: a Cloud Files placeholder moved onto the name its folder
        // left, in a folder pinned always local; 8601667436: two Cloud Files placeholders moved in a
        // row, the first onto the name its folder left in a folder the server removed, a new file
        // onto the second one's name.
        for (const quint64 seed : { 8400667651, 8700334817, 8100600643, 8601667436 })
            QTest::addRow("%llu chains", seed) << seed << defaults.maxBaseEntries << defaults.maxOpsPerSide << true << true;
        // 5100334694: two folders and a Cloud Files placeholder moved in a row, a server file moved
        // into the middle folder.
        for (const quint64 seed : { 5100334694 })
            QTest::addRow("%llu cloud files chains", seed)
                << seed << defaults.maxBaseEntries << defaults.maxOpsPerSide << true << true;
        // 6400401067: a file, a Cloud Files placeholder and a placeholder from outside moved each onto
        // the name the one before left, in a folder the server moved.
        for (const quint64 seed : { 6400401067 })
            QTest::addRow("%llu cloud files chains", seed)
                << seed << defaults.maxBaseEntries << defaults.maxOpsPerSide << true << true;
        // 7400667826: the same in larger trees, a Cloud Files placeholder and synced files moved each
        // onto the name the one before left, the placeholder's folder moved on the server.
        for (const quint64 seed : { 7400667826 })
            QTest::addRow("%llu larger cloud files chains", seed) << seed << 24 << 12 << true << true;
        // 5300006792: a suffix placeholder moved onto the name another left, in a folder the server
        // moved, the file of that name removed there.
        for (const quint64 seed : { 5300006792 })
            QTest::addRow("%llu larger placeholders chains", seed) << seed << 24 << 12 << true << true;
        // 5500333558: a suffix placeholder removed during the run, a new one made in a folder with its
        // freed inode, which the server then made a file again.
        for (const quint64 seed : { 5500333558 })
            QTest::addRow("%llu placeholders chains", seed)
                << seed << defaults.maxBaseEntries << defaults.maxOpsPerSide << true << true;
        // 5900001789: with suffix placeholders, a folder moved into one that goes aside as a conflict
        // copy, a file moved onto its name, a server file moved into it.
        // 5900000036: with Cloud Files placeholders, a folder moved onto a name the server made a
        // folder, a placeholder moved through another folder onto its old name.
        // 5900500189: with suffix placeholders, a placeholder moved onto a name where the server made
        // a folder of a file it moved there.
        // 5910333611: with Cloud Files placeholders, a placeholder moved onto the name of a file moved
        // away that the server edited, a synced file moved onto the placeholder's old name.
        for (const quint64 seed : { 5900001789, 5900000036, 5900500189, 5910333611 })
            QTest::addRow("%llu larger chains", seed) << seed << 24 << 12 << true << true;
        // 5912333433: a folder holding a suffix placeholder moved into a local folder that replaced a
        // file the server edited, a file moved onto the folder's name.
        for (const quint64 seed : { 5912333433 })
            QTest::addRow("%llu larger placeholders chains", seed) << seed << 24 << 12 << true << true;
        // 5912667123: a suffix placeholder moved onto a name never synced, a new file moved onto the
        // name it left.
        for (const quint64 seed : { 5912667123 })
            QTest::addRow("%llu larger placeholders chains", seed) << seed << 24 << 12 << true << true;
        // 6020335298: with Cloud Files placeholders, a placeholder moved onto the name a folder left
        // in a folder the server made a file, a new file moved onto the placeholder's old name.
        for (const quint64 seed : { 6020335298 })
            QTest::addRow("%llu larger chains", seed) << seed << 24 << 12 << true << true;
        // 6020000313: with Cloud Files placeholders, three placeholders moved in a row, the first onto
        // the name of a file both sides moved alike, a new file onto the last one's old name.
        for (const quint64 seed : { 6020000313 })
            QTest::addRow("%llu larger chains", seed) << seed << 24 << 12 << true << true;
        // 6200336867: in a folder pinned always local, a suffix placeholder moved onto the name a
        // folder left, another onto its name, a new file onto that one's.
        for (const quint64 seed : { 6200336867 })
            QTest::addRow("%llu larger placeholders chains", seed) << seed << 24 << 12 << true << true;
        // 6300006328: a folder holding a suffix placeholder moved away, a file moved onto its name,
        // while listings fail on the server.
        for (const quint64 seed : { 6300006328 })
            QTest::addRow("%llu placeholders chains", seed)
                << seed << defaults.maxBaseEntries << defaults.maxOpsPerSide << true << true;
        // 6800003858: during a run that updates a suffix placeholder for a server edit, it is removed
        // and another moved onto its name, whose own file the server made a folder.
        for (const quint64 seed : { 6800003858 })
            QTest::addRow("%llu placeholders chains", seed)
                << seed << defaults.maxBaseEntries << defaults.maxOpsPerSide << true << true;
        // 6200335644: suffix placeholders and synced files moved in a row, the first placeholder onto
        // a name the server made a file.
        for (const quint64 seed : { 6200335644 })
            QTest::addRow("%llu larger placeholders chains", seed) << seed << 24 << 12 << true << true;
        // 6020667956: with Cloud Files placeholders, a placeholder moved onto the name of a folder
        // removed locally whose server changes leave nothing new in it, a synced file onto its name.
        for (const quint64 seed : { 6020667956 })
            QTest::addRow("%llu larger chains", seed) << seed << 24 << 12 << true << true;
        // 6900005454: with Cloud Files placeholders, a placeholder moved onto the name of a removed file
        // in a folder pinned always local, which the server moves while it edits that file.
        for (const quint64 seed : { 6900005454 })
            QTest::addRow("%llu larger chains", seed) << seed << 24 << 12 << true << true;
        // 6200336459: with Cloud Files placeholders, a folder moved onto the name of a synced folder
        // removed here, a placeholder onto its old name, a new file onto the placeholder's.
        // 7560500979: a folder moved away, a synced file onto its name while the server adds to the
        // folder: that file meets the server's folder, and what the folder held is kept.
        for (const quint64 seed : { 6200336459, 7560500979 })
            QTest::addRow("%llu larger chains", seed) << seed << 24 << 12 << true << true;
        // 7550000500: a folder holding a suffix placeholder moved, another moved into it, the
        // placeholder moved on into that one while discovery reads the tree.
        for (const quint64 seed : { 7550000500 })
            QTest::addRow("%llu larger placeholders chains", seed) << seed << 24 << 12 << true << true;
        // 7550500744: with Cloud Files placeholders, a folder moved into one the server made a file,
        // a placeholder moved onto the folder's old name, which the server's folder takes back.
        for (const quint64 seed : { 7550500744 })
            QTest::addRow("%llu larger chains", seed) << seed << 24 << 12 << true << true;
        // 7580500848: a suffix placeholder moved into a local folder where the server edited a file, a
        // synced file moved onto the placeholder's name.
        for (const quint64 seed : { 7580500848 })
            QTest::addRow("%llu larger placeholders chains", seed) << seed << 24 << 12 << true << true;
        // 7100667340: a suffix placeholder moved out of a folder, another onto its name, while the
        // server fails to answer for the first one's source.
        for (const quint64 seed : { 7100667340 })
            QTest::addRow("%llu placeholders chains", seed)
                << seed << defaults.maxBaseEntries << defaults.maxOpsPerSide << true << true;
        // In encrypted folders with Cloud Files placeholders: 6200337931, a folder renamed, a synced
        // file onto its old name; 7400336334, the same while the server makes a file a folder.
        for (const quint64 seed : { 6200337931, 7400336334 })
            QTest::addRow("%llu larger chains", seed) << seed << 24 << 12 << true << true;
        // 8800501652: a Cloud Files placeholder the server edited, in a folder it moved, saved over
        // at its old place during the run.
        for (const quint64 seed : { 8800501652 })
            QTest::addRow("%llu cloud files chains", seed)
                << seed << defaults.maxBaseEntries << defaults.maxOpsPerSide << true << true;
        // 8800751490, 8800753912, 8900000548: in an encrypted folder, a folder below the top renamed,
        // a file onto its old name.
        for (const quint64 seed : { 8800751490, 8800753912 })
            QTest::addRow("%llu chains", seed) << seed << defaults.maxBaseEntries << defaults.maxOpsPerSide << true << true;
        for (const quint64 seed : { 8900000548 })
            QTest::addRow("%llu larger chains", seed) << seed << 24 << 12 << true << true;
        // 8900750543: with Cloud Files placeholders, a folder moved into one the server made a file,
        // a placeholder onto its name, a synced file onto the placeholder's, another onto that one's.
        for (const quint64 seed : { 8900750543 })
            QTest::addRow("%llu larger chains", seed) << seed << 24 << 12 << true << true;
        // 8900254255: a synced file moved into a local folder in a suffix placeholder's place, the
        // placeholder moved onto its name, a file onto the placeholder's, while a folder goes aside.
        for (const quint64 seed : { 8900254255 })
            QTest::addRow("%llu larger placeholders chains", seed) << seed << 24 << 12 << true << true;
        // 7000001878: with Cloud Files placeholders, a synced file rotated with two placeholders onto
        // the name of one of its time and size.
        for (const quint64 seed : { 7000001878 })
            QTest::addRow("%llu cloud files chains", seed)
                << seed << defaults.maxBaseEntries << defaults.maxOpsPerSide << true << true;
        // 7200751039: in a folder pinned always local, a suffix placeholder moved into a folder that
        // replaced another, a file moved onto its old name.
        for (const quint64 seed : { 7200751039 })
            QTest::addRow("%llu larger placeholders chains", seed) << seed << 24 << 12 << true << true;
        // 7200752727: with Cloud Files placeholders, a folder renamed in case only, another onto its
        // old name, a placeholder onto the second one's, while the server moves a file into the first.
        for (const quint64 seed : { 7200752727 })
            QTest::addRow("%llu larger cloud files chains", seed) << seed << 24 << 12 << true << true;
        // 7200004348: a folder of suffix placeholders moved onto a name the server made a folder, a
        // synced file onto the folder's old name, a placeholder from the folder onto the file's.
        for (const quint64 seed : { 7200004348 })
            QTest::addRow("%llu larger placeholders chains", seed) << seed << 24 << 12 << true << true;
        // 7600672172: with Cloud Files placeholders, a folder renamed in case only, a placeholder from
        // it onto its old name, a synced file onto the placeholder's, the placeholder onto the file's.
        for (const quint64 seed : { 7600672172 })
            QTest::addRow("%llu cloud files chains", seed)
                << seed << defaults.maxBaseEntries << defaults.maxOpsPerSide << true << true;
        // 7900004162: a file written beside a suffix placeholder made a folder, another placeholder
        // moved into it, a file from the folder onto that placeholder's old name.
        for (const quint64 seed : { 7900004162 })
            QTest::addRow("%llu larger placeholders chains", seed) << seed << 24 << 12 << true << true;
        // 5200335179: a suffix placeholder moved onto a name the server freed, while the server moves
        // another file onto that name during the run.
        for (const quint64 seed : { 5200335179 })
            QTest::addRow("%llu larger placeholders chains", seed) << seed << 24 << 12 << true << true;
    }

    void testFoundSeeds()
    {
        QFETCH(quint64, seed);
        QFETCH(int, files);
        QFETCH(int, ops);
        QFETCH(bool, cloudFiles);
        QFETCH(bool, chains);
        GeneratorOptions generator;
        generator.maxBaseEntries = files;
        generator.maxOpsPerSide = ops;
        generator.cloudFiles = cloudFiles;
        generator.moveChains = chains;
        Tally tally;
        const QString rerun
            = QStringLiteral("VELDORA_CONVERGENCE_FILES=%1 VELDORA_CONVERGENCE_OPS=%2 %3VELDORA_CONVERGENCE_CHAINS=%4 "
                             "VELDORA_CONVERGENCE_SEEDS=%5 %6 testCases")
                  .arg(files)
                  .arg(ops)
                  .arg(cloudFiles ? QString() : QStringLiteral("VELDORA_CONVERGENCE_CLOUD_FILES=0 "))
                  .arg(chains ? 1 : 0)
                  .arg(seed)
                  .arg(QCoreApplication::applicationFilePath());
        QVERIFY(runOne(generate(seed, generator), runnerOptions(), tally, rerun));
    }

    // Two names swapped by the user (a -> t, b -> a, t -> b) where placeholders stand, before a
    // run or while it propagates, beside each change the server may make to either name.
    void testPlaceholderSwaps_data()
    {
        QTest::addColumn<Case>("c");
        const QStringList serverChanges { "none", "edit a", "edit b", "remove a", "remove b", "move a", "move b" };
        int row = 0;
        for (const bool bothPlaceholders : { false, true }) {
            for (const bool apart : { false, true }) {
                for (const bool duringRun : { false, true }) {
                    for (const QString &change : serverChanges) {
                        ++row;
                        const QString a = QStringLiteral("a.txt");
                        const QString b = apart ? QStringLiteral("d/b.txt") : QStringLiteral("b.txt");
                        const QString t = QStringLiteral("t.txt");
                        const QByteArray tag = "swap " + QByteArray::number(row) + " write ";
                        Case c;
                        c.base = { { a, file(tag + "1\na") }, { b, file(tag + "2\nb") },
                            { QStringLiteral("z.txt"), file(tag + "3\nz") } };
                        if (apart)
                            c.base.insert(QStringLiteral("d"), folder());
                        const QList<Op> swap { op(Op::Move, a, t), op(Op::Move, b, a), op(Op::Move, t, b) };
                        if (duringRun)
                            c.agitation.localDuringRun = swap;
                        else
                            c.local = swap;
                        // The run has an item to complete first in any case.
                        c.server = { op(Op::Edit, QStringLiteral("z.txt"), {}, tag + "4\nz edited") };
                        const QString named = change.section(QLatin1Char(' '), 1) == QLatin1String("a") ? a : b;
                        if (change.startsWith(QLatin1String("edit")))
                            c.server << op(Op::Edit, named, {}, tag + "5\nedited on the server");
                        else if (change.startsWith(QLatin1String("remove")))
                            c.server << op(Op::Remove, named);
                        else if (change.startsWith(QLatin1String("move")))
                            c.server << op(Op::Move, named, QStringLiteral("m.txt"));
                        c.virtualFiles = VirtualFiles { true, false, { a }, {} };
                        if (bothPlaceholders)
                            c.virtualFiles.dehydrated << b;
                        QTest::addRow("%s and %s%s swapped %s, server: %s", qPrintable(a),
                            bothPlaceholders ? "placeholder " : "file ", qPrintable(b),
                            duringRun ? "during the run" : "before it", qPrintable(change))
                            << c;
                    }
                }
            }
        }
    }

    void testPlaceholderSwaps()
    {
        QFETCH(Case, c);
        Tally tally;
        const bool passed = runOne(c, runnerOptions(), tally, QStringLiteral("%1 testPlaceholderSwaps:\"%2\"")
                                                                  .arg(QCoreApplication::applicationFilePath(),
                                                                      QString::fromLatin1(QTest::currentDataTag())));
        QVERIFY(passed);
    }

    // Cases that once failed, shrunk, kept as data; the seed that found each is in its name.
    void testRegressionCases_data()
    {
        QTest::addColumn<Case>("c");
        Case c;
        c.base = { { "d", folder() }, { "d/sub", folder() } };
        c.local = { op(Op::DirToFile, "d", {}, "case 82 write 1\nfile") };
        c.server = { op(Op::CreateFile, "d/sub/a.txt", {}, "case 82 write 2\nnew on the server") };
        QTest::newRow("seed 82: local folder to file, new server file two levels below") << c;

        c = Case {};
        c.base = { { "D", folder() }, { "D/a.txt", file("case 270 write 1\nold") } };
        c.local = { op(Op::DirToFile, "D", {}, "case 270 write 2\nfile") };
        c.server = { op(Op::Edit, "D/a.txt", {}, "case 270 write 3\nedited") };
        QTest::newRow("seed 270: local folder to file, server edit below") << c;

        c = Case {};
        c.encrypted = true;
        c.base = { { "A.txt", file("case 16 write 1\nA") }, { "D", folder() },
            { "notes.md", file("case 16 write 2\nn") } };
        c.local = { op(Op::Move, "D", "d") };
        c.server = { op(Op::Move, "notes.md", QStringLiteral("über.txt")),
            op(Op::DirToFile, "D", {}, "case 16 write 4\nfile") };
        QTest::newRow("seed 16: encrypted folder, a folder moved locally that became a file on the server") << c;

        c = Case {};
        c.encrypted = true;
        c.base = { { "目录", folder() }, { "目录/notes.md", file("case 4192 write 3\nn") } };
        c.local = { op(Op::CreateDir, "D") };
        c.server = { op(Op::Move, "目录", "D") };
        QTest::newRow("seed 4192: encrypted folder, a folder made locally where the server moved one") << c;
        c.base = { { "a.txt", file("case 4192 write 1\na") } };
        c.local = { op(Op::CreateDir, "docs"), op(Op::CreateFile, "docs/a.txt", {}, "case 4192 write 2\nlocal") };
        c.server = { op(Op::CreateDir, "docs"), op(Op::CreateFile, "docs/b.dat", {}, "case 4192 write 3\nserver") };
        QTest::newRow("seed 4192: the same folder made on both sides, another file in each") << c;

        c = Case {};
        c.encrypted = true;
        c.base = { { "d", folder() }, { "d/x", file("case 9853 write 1\nx") }, { "sub", folder() } };
        c.local = { op(Op::Move, "d", "目录"), op(Op::Move, "目录", "D") };
        c.server = { op(Op::Move, "sub", "D") };
        QTest::newRow("seed 9853: encrypted folder, both sides move a folder to one name, a file in the local one")
            << c;

        c = Case {};
        c.encrypted = true;
        c.base = { { "x", file("case 19888 write 2\nx") } };
        c.server = { op(Op::FileToDir, "x", "notes.md", "case 19888 write 11\nn") };
        QTest::newRow("seed 19888: encrypted folder, a file made a folder on the server") << c;
        c.server = { op(Op::FileToDir, "x", "x", "case 9520 write 7\nx") };
        QTest::newRow("seed 9520: the same, the file in it of the file's name") << c;
        c.local = c.server;
        c.server.clear();
        QTest::newRow("seed 9520: the same, made locally") << c;

        // A folder renamed in an encrypted folder, a synced file moved onto its old name: the
        // folder's placeholder goes along, and that file waits a run for the name.
        c = Case {};
        c.encrypted = true;
        c.virtualFiles.on = true;
        c.virtualFiles.cloudFiles = true;
        c.virtualFiles.dehydrated = { QStringLiteral("d/über.txt") };
        c.base = { { "A.txt", file("case 6200337931 write 3\nA") }, { "b.dat", file("case 6200337931 write 4\nb") },
            { "d", folder() }, { "d/über.txt", file("case 6200337931 write 1\nü") }, { "docs", folder() },
            { "docs/Ωmega.bin", file("case 6200337931 write 5\nΩ") }, { "Fotos é", folder() },
            { "über.txt", file("case 6200337931 write 6\nü") } };
        c.local = { op(Op::Move, "d", "D"), op(Op::Move, "A.txt", "d") };
        c.server = { op(Op::CreateFile, "docs/日本語.md", {}, "case 6200337931 write 7\nj"),
            op(Op::Edit, "docs/Ωmega.bin", {}, "case 6200337931 write 8\nedited"), op(Op::Move, "über.txt", "Fotos é/x"),
            op(Op::Remove, "b.dat") };
        QTest::newRow("seed 6200337931: encrypted folder, a file moved onto the name a renamed folder left") << c;
        // A folder holding no placeholder moved onto the name of one moved away, a file of it onto
        // its own old name: nothing of it need stay on the server.
        c = Case {};
        c.encrypted = true;
        c.virtualFiles.on = true;
        c.virtualFiles.cloudFiles = true;
        c.base = { { "b.dat", file("case 7550000854 write 1\nb") }, { "d", folder() },
            { "d/über.txt", file("case 7550000854 write 2\nü") }, { "docs", folder() }, { "sub", folder() },
            { "sub/docs", folder() }, { "sub/sub", folder() }, { "sub/über.txt", file("case 7550000854 write 5\nü") },
            { "sub/日本語.md", file("case 7550000854 write 6\nj") }, { "x", file("case 7550000854 write 7\nx") },
            { "Ωmega.bin", file("case 7550000854 write 8\nΩ") }, { "日本語.md", file("case 7550000854 write 9\nj") } };
        c.local = { op(Op::Move, "docs", "Fotos é"), op(Op::Move, "sub", "docs"), op(Op::Move, "docs/日本語.md", "sub") };
        c.server = { op(Op::Move, "x", "notes.md") };
        QTest::newRow("seed 7550000854: encrypted folder, a folder onto the name of one moved away, its file onto its old name") << c;

        c = Case {};
        c.encrypted = true;
        c.base = { { "sub", folder() }, { "sub/a.txt", file("case 42361 write 1\na") }, { "目录", folder() } };
        c.local = { op(Op::FileToDir, "sub/a.txt", "x", "case 42361 write 2\nx"), op(Op::Move, "目录", "sub/a.txt/目录"),
            op(Op::CreateFile, "sub/a.txt/目录/日本語.md", {}, "case 42361 write 3\nj") };
        QTest::newRow("seed 42361: encrypted folder, a file made a folder locally, a folder moved into it with a new file")
            << c;

        c = Case {};
        c.encrypted = true;
        c.base = { { "d", folder() }, { "d/a.txt", file("case 9520 write 1\na") } };
        c.local = { op(Op::DirToFile, "d", {}, "case 9520 write 2\nfile") };
        QTest::newRow("seed 9520: encrypted folder, a folder made a file locally") << c;
        c.server = c.local;
        c.local.clear();
        QTest::newRow("seed 9520: the same, on the server") << c;

        c = Case {};
        c.base = { { "A.txt", file("case 213 write 1\nA") } };
        c.local = { op(Op::Move, "A.txt", "a.txt") };
        c.server = { op(Op::CreateFile, "a.txt", {}, "case 213 write 2\nnew") };
        QTest::newRow("seed 213: local rename onto a name the server created") << c;

        c = Case {};
        c.base = { { "D", folder() } };
        c.local = { op(Op::CreateFile, "D/" + forbiddenName, {}, "case 126 write 1\nrefused") };
        c.server = { op(Op::DirToFile, "D", {}, "case 126 write 2\nfile"), op(Op::CreateDir, "d"), op(Op::Move, "D", "d/x") };
        QTest::newRow("seed 126: folder kept for a refused name, moved away on the server") << c;

        // The folder is swapped for a link to a copy outside while the server's removals run.
        c = Case {};
        c.base = { { "A", folder() }, { "A/a.txt", file("swap write 1\na") }, { "A/b.txt", file("swap write 2\nb") },
            { "A/c.txt", file("swap write 3\nc") } };
        c.server = { op(Op::Remove, "A/a.txt"), op(Op::Remove, "A/b.txt") };
        c.agitation.swappedFolder = "A";
        QTest::newRow("swap: server removals in a folder swapped for a link to a copy") << c;
        c.server = { op(Op::Remove, "A") };
        QTest::newRow("swap: the server removes the swapped folder") << c;
        c.server = { op(Op::Edit, "A/a.txt", {}, "swap write 4\ntheirs") };
        c.local = { op(Op::Edit, "A/c.txt", {}, "swap write 5\nmine") };
        QTest::newRow("swap: edits on both sides of a swapped folder") << c;

        c = Case {};
        c.base = { { "b.dat", file("case 162 write 1\nb") } };
        c.local = { op(Op::CreateFile, "n.md", {}, "case 162 write 2\nnew") };
        c.agitation.serverDuringRun = { op(Op::Move, "b.dat", "n.md") };
        QTest::newRow("seed 162: server move onto a new upload during the run") << c;

        c = Case {};
        c.base = { { "p", folder() }, { "p/q", folder() } };
        c.server = { op(Op::DirToFile, "p/q", {}, "case 268 write 1\nfile") };
        c.agitation.faults = { ServerFault { ServerFault::Status500, "GET", 1 } };
        QTest::newRow("seed 268: folder to file on the server, its download failing once") << c;

        c = Case {};
        c.base = { { "p", folder() }, { "p/q", folder() } };
        c.server = { op(Op::DirToFile, "p/q", {}, "case 268 write 1\nfile") };
        c.agitation.crashAfterItems = 0;
        QTest::newRow("seed 268: folder to file on the server, a crash before its download") << c;

        c = Case {};
        c.base = { { "docs", folder() }, { "docs/Fotos é", folder() } };
        c.local = { op(Op::Remove, "docs") };
        c.server = { op(Op::CreateFile, "docs/Fotos é/b.dat", {}, "case 2360 write 1\nnew on the server") };
        QTest::newRow("seed 2360: local folder removed, new server file two levels below") << c;

        c = Case {};
        c.base = { { "docs", folder() }, { "docs/a.txt", file("case 3027 write 1\na") } };
        c.local = { op(Op::Edit, "docs/a.txt", {}, "case 3027 write 2\nmine") };
        c.server = { op(Op::Move, "docs", "Fotos é"), op(Op::Edit, "Fotos é/a.txt", {}, "case 3027 write 3\ntheirs") };
        QTest::newRow("seed 3027: local edit, the server moves its folder and edits it too")
            << c;

        c = Case {};
        c.base = { { "Fotos é", folder() }, { "Fotos é/über.txt", file("case 5246 write 1\nu") }, { "docs", folder() },
            { "sub", folder() } };
        c.local = { op(Op::Move, "docs", "D"), op(Op::Move, "sub", "docs") };
        c.server = { op(Op::Move, "Fotos é", "sub/目录") };
        QTest::newRow("seed 5246: a server move into a folder that a local move took away")
            << c;

        c = Case {};
        c.base = { { "D", folder() }, { "docs", folder() }, { "目录", folder() }, { "目录/D", folder() },
            { "目录/a.txt", file("case 1685 write 1\n") } };
        c.local = { op(Op::Remove, "docs"), op(Op::CreateFile, "D/A.txt", {}, "case 1685 write 2\nnew here") };
        c.server = { op(Op::Move, "D", "docs/docs") };
        QTest::newRow("seed 1685: a server move into a folder removed locally, of a folder kept for a new local file")
            << c;

        // The moved file has the time and size of the one whose place it takes.
        c = Case {};
        c.base = { { "A.txt", file("case 2448 write 1\nA") }, { "b.dat", file("case 2448 write 2\nb") }, { "目录", folder() } };
        c.local = { op(Op::Move, "A.txt", "目录/A.txt"), op(Op::Move, "b.dat", "A.txt") };
        QTest::newRow("seed 2448: a local move onto the path another local move vacated") << c;
        c.server = { op(Op::Edit, "A.txt", {}, "case 2448 write 3\nedited") };
        QTest::newRow("seed 2448: the same, the server edits the vacated file") << c;
        c.server = { op(Op::Remove, "A.txt") };
        QTest::newRow("seed 2448: the same, the server removes the vacated file") << c;
        c = Case {};
        c.base = { { "Ωmega.bin", file("case 404 write 1\n") }, { "日本語.md", file("case 404 write 2\n") }, { "目录", folder() },
            { "目录/日本語.md", file("case 404 write 3\n") } };
        c.local = { op(Op::Move, "日本語.md", "notes.md"), op(Op::Move, "Ωmega.bin", "日本語.md"),
            op(Op::CreateFile, "Ωmega.bin", {}, "case 404 write 4\nn") };
        QTest::newRow("seed 404: the same, a new file made where the moved one stood") << c;
        c = Case {};
        c.base = { { "b.dat", file("case 703 write 1\n") }, { "notes.md", file("case 703 write 2\n") },
            { "日本語.md", file("case 703 write 3\n") } };
        c.local = { op(Op::Move, "notes.md", "d"), op(Op::Move, "b.dat", "notes.md") };
        c.server = { op(Op::Move, "b.dat", "docs") };
        QTest::newRow("seed 703: the same, the server moves the file that moved locally") << c;

        // A chain of moves: the path the moved file came from is taken by yet another file.
        c = Case {};
        c.base = { { "a.txt", file("case 6281 write 1\na") }, { "b.dat", file("case 6281 write 2\nb") },
            { "notes.md", file("case 6281 write 3\nnotes, longer") } };
        c.local = { op(Op::Move, "b.dat", "Ωmega.bin"), op(Op::Move, "a.txt", "b.dat"), op(Op::Move, "notes.md", "a.txt") };
        c.server = { op(Op::Edit, "b.dat", {}, "case 6281 write 4\nedited on the server") };
        QTest::newRow("seed 6281: a chain of local moves onto vacated paths, the server edits one of them")
            << c;

        c = Case {};
        c.base = { { "über.txt", file("case 8464 write 1\nu") }, { "日本語.md", file("case 8464 write 2\nj") } };
        c.local = { op(Op::Remove, "日本語.md"), op(Op::Move, "über.txt", "日本語.md") };
        c.server = { op(Op::Move, "日本語.md", "x") };
        QTest::newRow("seed 8464: a server move of a file another local move took the place of")
            << c;

        c = Case {};
        c.base = { { "Fotos é", folder() }, { "d", folder() }, { "d/über.txt", file("case 675 write 1\nu") },
            { "Ωmega.bin", file("case 675 write 2\no") } };
        c.local = { op(Op::DirToFile, "Fotos é", {}, "case 675 write 3\nfile"), op(Op::Move, "Ωmega.bin", "d/Ωmega.bin") };
        c.server = { op(Op::Move, "d/über.txt", "Fotos é/b.dat") };
        QTest::newRow("seed 675: a server move into a folder that became a file locally")
            << c;

        c = Case {};
        c.base = { { "D", folder() }, { "D/über.txt", file("case 712 write 1\nu") } };
        c.local = { op(Op::CreateFile, "D/" + forbiddenName, {}, "case 712 write 2\nrefused") };
        c.server = { op(Op::Remove, "D") };
        QTest::newRow("seed 712: folder kept for a refused name, removed on the server") << c;

        c = Case {};
        c.base = { { "sub", folder() }, { "sub/D", folder() }, { "sub/目录", folder() } };
        c.local = { op(Op::CreateFile, "sub/D/" + forbiddenName, {}, "case 1317 write 1\nrefused") };
        c.server = { op(Op::Remove, "sub") };
        QTest::newRow("seed 1317: folder kept for a refused name two levels below a server removal")
            << c;

        c = Case {};
        c.base = { { "sub", folder() }, { "sub/über.txt", file("case 731 write 1\nu") },
            { "sub/日本語.md", file("case 731 write 2\nj") }, { "sub/目录", folder() } };
        c.local = { op(Op::CreateFile, "sub/" + forbiddenName, {}, "case 731 write 3\nrefused"),
            op(Op::CreateFile, "sub/目录/notes.md", {}, "case 731 write 4\nnew") };
        c.server = { op(Op::Remove, "sub") };
        QTest::newRow("seed 731: folder kept for a refused name, a new file in a folder below, removed on the server")
            << c;

        c = Case {};
        c.base = { { "docs", folder() }, { "docs/b.dat", file("case 1902 write 1\nb") } };
        c.local = { op(Op::CreateFile, "docs/" + forbiddenName, {}, "case 1902 write 2\nrefused") };
        c.server = { op(Op::DirToFile, "docs", {}, "case 1902 write 3\nfile"), op(Op::Move, "docs", "Ωmega.bin") };
        QTest::newRow("seed 1902: folder kept for a refused name, replaced by a file and moved away on the server")
            << c;

        c = Case {};
        c.base = { { "docs", folder() }, { "docs/docs", folder() }, { "x", file("case 4006 write 1\nx") },
            { "Ωmega.bin", file("case 4006 write 2\no") } };
        c.local = { op(Op::CreateFile, "docs/Ωmega.bin", {}, "case 4006 write 3\nnew"),
            op(Op::CreateFile, "docs/docs/" + forbiddenName, {}, "case 4006 write 4\nrefused") };
        c.server = { op(Op::Move, "docs/docs", "docs/目录"), op(Op::Move, "docs", "sub"), op(Op::Remove, "sub/目录") };
        QTest::newRow("seed 4006: a new file and a refused name in folders the server moves and removes")
            << c;

        c = Case {};
        c.base = { { "docs", folder() }, { "docs/目录", folder() }, { "日本語.md", file("case 1611 write 1\nj") } };
        c.server = { op(Op::Move, "docs/目录", "docs/Fotos é") };
        c.agitation.faults
            = { ServerFault { ServerFault::Delay, "PROPFIND", 2 }, ServerFault { ServerFault::Status500, {}, 2 } };
        QTest::newRow("seed 1611: server folder move, the listing of its new name failing")
            << c;

        c = Case {};
        c.base = { { "Ωmega.bin", file("case 1265 write 1\nomega") } };
        c.server = { op(Op::FileToDir, "Ωmega.bin", "日本語.md", "case 1265 write 2\nj") };
        c.agitation.serverDuringRun = { op(Op::FileToDir, "Ωmega.bin/日本語.md", "x", "case 1265 write 3\nx") };
        QTest::newRow("seed 1265: server file to folder, its new file made a folder during the run")
            << c;

        c = Case {};
        c.base = { { "d", folder() }, { "d/Fotos é", folder() } };
        c.local = { op(Op::Move, "d", "Fotos é") };
        c.server = { op(Op::CreateFile, "d/Fotos é/A.txt", {}, "case 2817 write 1\nnew on the server") };
        // The crash comes after the journal move of the inner folder, which the seed's crash
        // point reaches only at times.
        c.agitation.crashAfterItems = 2;
        c.agitation.crashDelayMs = 1;
        QTest::newRow("seed 2817: local folder move, new server file below, a crash after the inner folder's move")
            << c;

        c = Case {};
        c.base = { { "D", folder() }, { "D/sub", folder() }, { "Fotos é", folder() }, { "Fotos é/d", folder() },
            { "a.txt", file("case 647 write 1\na") } };
        c.local = { op(Op::Move, "D", "d") };
        c.server
            = { op(Op::FileToDir, "a.txt", "b.dat", "case 647 write 2\nb inside"), op(Op::Move, "Fotos é", "D/sub/目录") };
        c.agitation.crashAfterItems = 1;
        c.agitation.crashDelayMs = 18;
        QTest::newRow("seed 647: local folder move, a server move into it, a crash after the move")
            << c;

        c = Case {};
        c.base = { { "notes.md", file("case 1160 write 1\nnotes") } };
        c.server = { op(Op::Edit, "notes.md", {}, "case 1160 write 2\nedited on the server") };
        c.agitation.crashAfterItems = 0;
        c.agitation.crashDelayMs = 4;
        QTest::newRow("seed 1160: a crash during a download leaves its partial file behind")
            << c;

        // The change comes at the first completed item: another one, so that the folder's removal is still to come.
        for (const bool holdsFile : { false, true }) {
            c = Case {};
            c.base = { { "sub", folder() } };
            if (holdsFile)
                c.base.insert("sub/日本語.md", file("case 811 write 1\nj"));
            c.server
                = { op(Op::Remove, "sub"), op(Op::CreateFile, "a.txt", {}, "case 811 write 2\nnew on the server") };
            c.agitation.localDuringRun = { op(Op::DirToFile, "sub", {}, "case 811 write 3\nfile") };
            QTest::addRow("seed 811: a local folder removed on the server becomes a file during the run%s",
                holdsFile ? ", the folder holding a file" : "")
                << c;
        }

        c = Case {};
        c.base = { { "sub", folder() } };
        c.local = { op(Op::Move, "sub", "D"), op(Op::CreateFile, "D/b.dat", {}, "case 23 write 1\nmine") };
        c.server = { op(Op::CreateFile, "sub/b.dat", {}, "case 23 write 2\ntheirs") };
        QTest::newRow("seed 23: a new server file follows a local folder move onto a new local file")
            << c;

        c = Case {};
        c.base
            = { { "D", folder() }, { "notes.md", file("case 212 write 1\nn") }, { "x", file("case 212 write 2\nx") } };
        c.local = { op(Op::Move, "x", "D/日本語.md") };
        c.server = { op(Op::FileToDir, "notes.md", "notes.md", "case 212 write 4\nin a folder"),
            op(Op::FileToDir, "x", "A.txt", "case 212 write 5\nin the folder") };
        c.agitation.localDuringRun
            = { op(Op::DirToFile, "D", {}, "case 212 write 3\nput there during the run"), op(Op::Move, "D", "x") };
        QTest::newRow("seed 212: a file put locally during the run where the server turned a file into a folder")
            << c;

        c = Case {};
        c.base = { { "d", folder() }, { "d/x", file("case 194 write 1\nx") } };
        c.server = { op(Op::DirToFile, "d", {}, "case 194 write 2\nfile") };
        QTest::newRow("seed 194: server folder to file") << c;

        c = Case {};
        c.base = { { "d", folder() }, { "d/b.dat", file("case 208 write 1\nb") } };
        c.local = { op(Op::DirToFile, "d", {}, "case 208 write 2\nfile") };
        QTest::newRow("seed 208: local folder to file") << c;

        c = Case {};
        c.base = { { "docs", folder() }, { "docs/日本語.md", file("case 1117 write 1\nj") } };
        c.local = { op(Op::Move, "docs", "Fotos é"), op(Op::Edit, "Fotos é/日本語.md", {}, "case 1117 write 2\nmine") };
        c.agitation.faults = { ServerFault { ServerFault::Status500, "PUT", 1 } };
        QTest::newRow("seed 1117: local folder move, an upload in it failing once")
            << c;

        c = Case {};
        c.base = { { "目录", folder() }, { "目录/über.txt", file("case 234 write 1\nu") } };
        c.local = { op(Op::Move, "目录", "sub"), op(Op::Edit, "sub/über.txt", {}, "case 234 write 2\nmine") };
        c.agitation.faults = { ServerFault { ServerFault::Delay, "PUT", 1 } };
        c.agitation.crashAfterItems = 1;
        QTest::newRow("seed 234: local folder move, a crash while an upload in it waits")
            << c;

        c = Case {};
        c.base = { { "目录", folder() }, { "目录/a.txt", file("case 1381 write 1\na") }, { "目录/b.dat", file("case 1381 write 2\nb") },
            { "目录/notes.md", file("case 1381 write 3\nnotes") }, { "目录/目录", folder() } };
        c.local = { op(Op::Remove, "目录/notes.md"), op(Op::Move, "目录", "D"), op(Op::Move, "D/b.dat", "D/notes.md") };
        c.server = { op(Op::Edit, "目录/notes.md", {}, "case 1381 write 4\nedited"), op(Op::Move, "目录/b.dat", "目录/目录/notes.md") };
        QTest::newRow("seed 1381: local folder move, a file moved in it onto a removed one the server edited")
            << c;

        // A file moved onto a removed one of its size and time, the upload failing as the server
        // changed it: the next run, with the moved file's record gone, must not replace it.
        c = Case {};
        c.base = { { "A.txt", file("case 9501611 write 1\nA") }, { "Ωmega.bin", file("case 9501611 write 2\nO") } };
        c.local = { op(Op::Remove, "Ωmega.bin"), op(Op::Move, "A.txt", "Ωmega.bin") };
        c.agitation.faults = { ServerFault { ServerFault::EtagChange, "PUT", 1 } };
        QTest::newRow("seed 9501611: a file moved onto a removed one, its upload meeting a server change") << c;

        // The moved file has the size and time of the removed one: only its absence at discovery tells them apart.
        c = Case {};
        c.base = { { "b.dat", file("case 1467157 write 1\nbb") }, { "d", folder() },
            { "über.txt", file("case 1467157 write 2\nü") } };
        c.local = { op(Op::Remove, "b.dat") };
        c.server = { op(Op::Edit, "b.dat", {}, "case 1467157 write 3\nedited"),
            op(Op::CreateFile, "d/A.txt", {}, "case 1467157 write 4\nnew on the server") };
        c.agitation.localDuringRun = { op(Op::Move, "über.txt", "b.dat") };
        QTest::newRow("seed 1467157: a file moved during the run onto one removed locally that the server edited") << c;
        // Both sides put an entry of the same name into one folder, which the server moves: the
        // conflict is a change on both sides, the local one where the folder stood before.
        c = Case {};
        c.base = { { "d", folder() }, { "sub", folder() }, { "sub/a.txt", file("case 1300892 write 1\na") },
            { "sub/日本語.md", file("case 1300892 write 2\nj") } };
        c.local = { op(Op::Move, "sub/日本語.md", "sub/notes.md") };
        c.server = { op(Op::Move, "sub/a.txt", "sub/notes.md"), op(Op::Move, "sub", "d/Fotos é") };
        QTest::newRow("seed 1300892: moves onto one name on both sides, the server moving their folder") << c;
        c = Case {};
        c.base = { { "d", folder() }, { "docs", folder() }, { "docs/Ωmega.bin", file("case 800048 write 1\no") } };
        c.local = { op(Op::Move, "docs/Ωmega.bin", "docs/a.txt") };
        c.server = { op(Op::Move, "docs", "d/sub"), op(Op::CreateFile, "d/sub/a.txt", {}, "case 800048 write 2\nnew") };
        QTest::newRow("seed 800048: a local move onto a name the server makes in the folder it moved") << c;
        c = Case {};
        c.base = { { "D", folder() }, { "D/x", file("case 800796 write 1\nx") } };
        c.local = { op(Op::Move, "D/x", "D/notes.md") };
        c.server = { op(Op::CreateFile, "D/notes.md", {}, "case 800796 write 2\nnew"), op(Op::Move, "D", "d") };
        QTest::newRow("seed 800796: the same, the server making the file before it moves the folder") << c;
        c = Case {};
        c.base = { { "sub", folder() }, { "sub/b.dat", file("case 1300253 write 1\nb") } };
        c.local = { op(Op::Move, "sub/b.dat", "sub/über.txt") };
        c.server = { op(Op::Move, "sub/b.dat", "sub/über.txt"), op(Op::Move, "sub", "docs"),
            op(Op::FileToDir, "docs/über.txt", "日本語.md", "case 1300253 write 2\nj") };
        QTest::newRow("seed 1300253: one move on both sides, the server moving the folder and making the file a folder")
            << c;
        c = Case {};
        c.base = { { "d", folder() }, { "x", file("case 967232 write 1\nx") } };
        c.local = { op(Op::Move, "x", "d/notes.md") };
        c.server = { op(Op::CreateFile, "d/b.dat", {}, "case 967232 write 2\nb"), op(Op::Move, "d/b.dat", "d/notes.md"),
            op(Op::Move, "d", "docs"), op(Op::FileToDir, "docs/notes.md", "日本語.md", "case 967232 write 3\nj") };
        QTest::newRow("seed 967232: a local move into a folder the server moves, where it makes a folder of that name")
            << c;
        c = Case {};
        c.base = { { "docs", folder() }, { "docs/sub", folder() }, { "docs/über.txt", file("case 1300061 write 1\nu") },
            { "sub", folder() }, { "sub/Fotos é", folder() } };
        c.local = { op(Op::Move, "docs/über.txt", "docs/b.dat") };
        c.server = { op(Op::CreateDir, "docs/sub/D"), op(Op::Move, "docs/sub/D", "sub/Fotos é/Fotos é"),
            op(Op::Move, "docs", "sub/Fotos é/Fotos é/sub"), op(Op::Move, "sub/Fotos é", "sub/sub"),
            op(Op::CreateFile, "sub/sub/Fotos é/sub/b.dat", {}, "case 1300061 write 2\nb") };
        QTest::newRow("seed 1300061: a local move onto a name the server makes after a chain of folder moves") << c;

        // A folder made locally gets the inode of one removed just before: it is new, not that one moved.
        c = Case {};
        c.base = { { "Fotos é", folder() }, { "sub", folder() }, { "sub/D", folder() },
            { "sub/b.dat", file("case 800767 write 1\nb") }, { "x", file("case 800767 write 2\nx") } };
        c.local = { op(Op::Move, "x", "b.dat"), op(Op::FileToDir, "b.dat", "x", "case 800767 write 3\nx2"),
            op(Op::Remove, "Fotos é"), op(Op::CreateFile, "b.dat/b.dat", {}, "case 800767 write 4\nb2"),
            op(Op::FileToDir, "b.dat/b.dat", "Ωmega.bin", "case 800767 write 5\no") };
        c.server = { op(Op::Move, "sub", "Fotos é/Ωmega.bin") };
        QTest::newRow(
            "seed 800767: a local folder removed, a new one made, the server moving a folder into the removed one")
            << c;
        c = Case {};
        c.base = { { "sub", folder() }, { "sub/b.dat", file("case 796 write 1\nb") },
            { "sub/x", file("case 796 write 2\nx") }, { "sub/Ωmega.bin", file("case 796 write 3\no") } };
        c.local = { op(Op::Move, "sub/b.dat", "Ωmega.bin"), op(Op::DirToFile, "sub", {}, "case 796 write 4\nfile"),
            op(Op::FileToDir, "Ωmega.bin", "Ωmega.bin", "case 796 write 5\no2"), op(Op::Remove, "sub") };
        c.server = { op(Op::CreateFile, "sub/notes.md", {}, "case 796 write 6\nn"),
            op(Op::FileToDir, "sub/Ωmega.bin", "Ωmega.bin", "case 796 write 7\no3") };
        QTest::newRow("seed 796: a local folder made a file, then a file made a folder, the server changing the first")
            << c;
        // The type change of a folder below runs after the moved folder has written its record.
        c = Case {};
        c.base = { { "d", folder() }, { "docs", folder() }, { "docs/D", folder() } };
        c.server = { op(Op::Move, "docs", "d/sub"), op(Op::DirToFile, "d/sub/D", {}, "case 800397 write 1\nfile") };
        c.agitation.faults = { ServerFault { ServerFault::Status500, "GET", 1 } };
        QTest::newRow("seed 800397: server folder move, a folder in it made a file, its download failing once") << c;

        // The removal of the inner folder runs after the moved folder has written its record.
        c = Case {};
        c.base = { { "Fotos é", folder() }, { "Fotos é/Fotos é", folder() } };
        c.local = { op(Op::Move, "Fotos é", "d"), op(Op::Remove, "d/Fotos é") };
        c.agitation.faults = { ServerFault { ServerFault::Status500, "DELETE", 1 } };
        QTest::newRow("seed 1533374: local folder move, a folder in it removed, the removal failing once") << c;

        // The folder made a file waits until the move out of it went through.
        c = Case {};
        c.base = { { "Fotos é", folder() }, { "Fotos é/docs", folder() }, { "docs", folder() } };
        c.local = { op(Op::Move, "Fotos é/docs", "docs/目录"),
            op(Op::DirToFile, "Fotos é", {}, "case 545006708 write 1\nfile") };
        c.server = { op(Op::CreateFile, "Fotos é/docs/日本語.md", {}, "case 545006708 write 2\nnew on the server") };
        c.agitation.faults = { ServerFault { ServerFault::Status500, "MOVE", 1 } };
        QTest::newRow(
            "seed 545006708: a folder moved out of one made a file, the MOVE failing once, the server writing into it")
            << c;

        c = Case {};
        c.base = { { "D", folder() }, { "D/b.dat", file("case 966791 write 1\nb") }, { "sub", folder() },
            { "sub/x", file("case 966791 write 2\nx") } };
        c.local = { op(Op::CreateDir, "sub/D"), op(Op::Move, "D", "sub/D/Fotos é") };
        c.server = { op(Op::Move, "sub", "D/D") };
        QTest::newRow("seed 966791: a local folder move into a folder that the server moved into it") << c;

        c = Case {};
        c.base = { { "d", folder() }, { "d/a.txt", file("case 967159 write 1\na") }, { "docs", folder() },
            { "目录", folder() }, { "目录/docs", folder() } };
        c.server = { op(Op::Move, "d/a.txt", "docs/A.txt"),
            op(Op::CreateFile, "d/a.txt", {}, "case 967159 write 2\nnew"), op(Op::Move, "d", "目录/docs/docs") };
        QTest::newRow("seed 967159: a server move of a file, a new one in its place, its folder moved too") << c;

        // The new file stands where the moved one stood in the folder that moved too.
        c = Case {};
        c.base = { { "docs", folder() }, { "docs/A.txt", file("case 6500532 write 1\nA") } };
        c.local = { op(Op::Move, "docs/A.txt", "docs/über.txt"),
            op(Op::CreateFile, "docs/A.txt", {}, "case 6500532 write 2\nnew, longer"), op(Op::Move, "docs", "D") };
        QTest::newRow("seed 6500532: a local move out of a place a new file takes, their folder moved too") << c;
        // The same with a dehydrated placeholder: its content is only on the server, so its move goes there too.
        c.virtualFiles = VirtualFiles { true, true, { "docs/A.txt" }, {} };
        QTest::newRow("seed 6500532: the same, the moved file a Cloud Files placeholder") << c;
        c.local.removeLast();
        QTest::newRow("seed 6500532: the same, their folder staying") << c;
        // What discovery meets at the old place is the new file's, not the placeholder's removal.
        c = Case {};
        c.base = { { "sub", folder() }, { "sub/a.txt", file("case 17129 write 1\na") } };
        c.local = { op(Op::Move, "sub/a.txt", "sub/x"), op(Op::CreateFile, "sub/a.txt", {}, "case 17129 write 2\nnew, longer") };
        c.server = { op(Op::Remove, "sub/a.txt") };
        c.virtualFiles = VirtualFiles { true, true, { "sub/a.txt" }, {} };
        QTest::newRow("seed 17129: a placeholder moved out of a place a new file takes, removed on the server") << c;
        c.server = { op(Op::Edit, "sub/a.txt", {}, "case 17129 write 3\nedited on the server") };
        QTest::newRow("seed 17129: the same, edited on the server") << c;

        // A dehydrated placeholder moved onto the name its folder left: the folder moves first, and
        // the placeholder, which holds nothing to upload, follows in the next run.
        c = Case {};
        c.base = { { "a.txt", file("case 910360 write 1\na") }, { "d", folder() }, { "d/b.dat", file("case 910360 write 2\nb") } };
        c.local = { op(Op::Move, "d", "e"), op(Op::Move, "a.txt", "d") };
        c.virtualFiles = VirtualFiles { true, true, { "a.txt" }, {} };
        QTest::newRow("a placeholder moved onto the name of its folder moved away") << c;
        c.server = { op(Op::Edit, "a.txt", {}, "case 910360 write 3\nedited on the server") };
        QTest::newRow("a placeholder moved onto the name of its folder moved away, edited on the server") << c;
        c.server = { op(Op::CreateFile, "d/c.txt", {}, "case 910360 write 4\nnew in the folder") };
        c.virtualFiles.dehydrated << "d/b.dat";
        QTest::newRow("a placeholder moved onto the name of its folder moved away, a new server file in the folder") << c;

        // The same, a synced file moved onto the name the placeholder left: its upload waits for the
        // placeholder's move, or it would replace the only copy of the placeholder's file.
        c = Case {};
        c.base = { { "a.txt", file("case 443 write 1\na") }, { "b.dat", file("case 443 write 2\nb") }, { "d", folder() } };
        c.local = { op(Op::Move, "d", "e"), op(Op::Move, "a.txt", "d"), op(Op::Move, "b.dat", "a.txt") };
        c.virtualFiles = VirtualFiles { true, true, { "a.txt" }, {} };
        QTest::newRow("a placeholder moved onto the name of its folder moved away, a file onto its own") << c;
        c.local.insert(1, op(Op::Edit, "b.dat", {}, "case 443 write 3\nedited b"));
        QTest::newRow("a placeholder moved onto the name of its folder moved away, an edited file onto its own") << c;
        c.server = { op(Op::Remove, "b.dat") };
        QTest::newRow("a placeholder moved onto the name of its folder moved away, an edited file onto its own, "
                      "removed on the server") << c;
        // The same with a suffix placeholder: the move follows, no conflict copy of the file.
        c.server = {};
        c.virtualFiles.cloudFiles = false;
        QTest::newRow("a suffix placeholder moved onto the name of its folder moved away, an edited file onto its own") << c;
        c.local.removeAt(1);
        QTest::newRow("a suffix placeholder moved onto the name of its folder moved away, a file onto its own") << c;
        c.server = { op(Op::DirToFile, "d", {}, "case 910440 write 5\nthe server's file") };
        QTest::newRow("a placeholder moved onto the name of its folder moved away, the server made the folder a file") << c;

        // A placeholder moved into a local folder the server made a file: the move is not carried
        // out and its file stays at its old place, whose folder was replaced by a local file. That
        // file meets the server's folder as a conflict instead of deleting it.
        c = Case {};
        c.base = { { "docs", folder() }, { "docs/a.txt", file("case 560500780 write 1\na") }, { "sub", folder() } };
        c.local = { op(Op::Move, "docs/a.txt", "sub/Ωmega.bin"),
            op(Op::DirToFile, "docs", {}, "case 560500780 write 2\nfile") };
        c.server = { op(Op::DirToFile, "sub", {}, "case 560500780 write 3\nthe server's file") };
        c.virtualFiles = VirtualFiles { true, true, { "docs/a.txt" }, {} };
        QTest::newRow(
            "seed 560500780: a placeholder moved into a folder the server made a file, its own folder made a file")
            << c;
        c.virtualFiles.cloudFiles = false;
        QTest::newRow("seed 560500780: the same with suffix placeholders") << c;

        // Two names swapped, one a placeholder: its move waits for the removal at its new name, and
        // the other file's upload at its old name for that move.
        c = Case {};
        c.base = { { "a.txt", file("case 910180 write 1\na") }, { "b.txt", file("case 910180 write 2\nb") } };
        c.local = { op(Op::Move, "a.txt", "t.txt"), op(Op::Move, "b.txt", "a.txt"), op(Op::Move, "t.txt", "b.txt") };
        c.virtualFiles = VirtualFiles { true, true, { "a.txt" }, {} };
        QTest::newRow("a placeholder and a file swapped") << c;
        c.server = { op(Op::Edit, "a.txt", {}, "case 910180 write 3\nedited a on the server") };
        QTest::newRow("a placeholder and a file swapped, the placeholder's file edited on the server") << c;

        // Placeholders moved each onto the name the next one left: the moves go up one a run, the
        // first once the last name is free on the server; a file that took the first one's place
        // waits for them, and the removal of its own source ends the wait.
        c = Case {};
        c.base = { { "a.txt", file("case 6500334405 write 1\na") }, { "b.dat", file("case 6500334405 write 2\nb") },
            { "Ωmega.bin", file("case 6500334405 write 3\no") } };
        c.local = { op(Op::Move, "b.dat", "notes.md"), op(Op::Move, "Ωmega.bin", "b.dat"),
            op(Op::Move, "a.txt", "Ωmega.bin"), op(Op::Move, "notes.md", "a.txt") };
        c.virtualFiles = VirtualFiles { true, true, { "a.txt", "b.dat" }, {} };
        QTest::newRow("seed 6500334405: three names rotated, two of them placeholders") << c;
        c.local = { op(Op::Remove, "Ωmega.bin"), op(Op::Move, "a.txt", "Ωmega.bin"), op(Op::Move, "b.dat", "a.txt") };
        QTest::newRow("seed 6500334405: two placeholders moved in a row onto the name of a removed file") << c;
        // Four names rotated, three of them placeholders: the placeholder met on a name whose own
        // placeholder is already known to move on waits in the chain as well.
        c.base = { { "a.txt", file("case 8400667471 write 1\na") }, { "b.dat", file("case 8400667471 write 2\nb") },
            { "c.txt", file("case 8400667471 write 3\nc") }, { "Ωmega.bin", file("case 8400667471 write 4\no") } };
        c.local = { op(Op::Move, "a.txt", "notes.md"), op(Op::Move, "b.dat", "a.txt"), op(Op::Move, "c.txt", "b.dat"),
            op(Op::Move, "Ωmega.bin", "c.txt"), op(Op::Move, "notes.md", "Ωmega.bin") };
        c.virtualFiles = VirtualFiles { true, true, { "a.txt", "b.dat", "c.txt" }, {} };
        QTest::newRow("seed 8400667471: four names rotated, three of them placeholders") << c;
        c.virtualFiles.cloudFiles = false;
        QTest::newRow("seed 8400667471: four names rotated, three of them suffix placeholders") << c;
        // Two placeholders moved in a row, the first onto a new name, a synced file onto the name
        // the second one left: no conflict copy; where the moves cannot follow, the file goes back
        // to its own place.
        c.base.remove("a.txt");
        c.local = { op(Op::Move, "b.dat", "a.txt"), op(Op::Move, "c.txt", "b.dat"), op(Op::Move, "Ωmega.bin", "c.txt") };
        c.virtualFiles = VirtualFiles { true, false, { "b.dat", "c.txt" }, {} };
        QTest::newRow("seed 8400667471: two suffix placeholders moved in a row, a file onto the name they freed") << c;
        c.virtualFiles.cloudFiles = true;
        QTest::newRow("seed 8400667471: two placeholders moved in a row, a file onto the name they freed") << c;
        // The same, the file edited and moved in from another folder: its edit goes up from there.
        c = Case {};
        c.base = { { "b.dat", file("case 8400667471 write 2\nb") }, { "Ωmega.bin", file("case 8400667471 write 3\no") },
            { "目录", folder() }, { "目录/x", file("case 8400667471 write 4\nx") } };
        c.local = { op(Op::Move, "Ωmega.bin", "x"), op(Op::Edit, "目录/x", {}, "case 8400667471 write 5\nedited x"),
            op(Op::Move, "b.dat", "Ωmega.bin"), op(Op::Move, "目录/x", "b.dat") };
        c.virtualFiles = VirtualFiles { true, false, { "b.dat", "Ωmega.bin" }, {} };
        QTest::newRow("seed 8400667471: two suffix placeholders moved in a row, an edited file onto the freed name")
            << c;
        c.virtualFiles.cloudFiles = true;
        QTest::newRow("seed 8400667471: two placeholders moved in a row, an edited file onto the freed name") << c;

        // A placeholder moved onto the name of a folder moved away follows it a run later, whatever
        // the server changed in the folder; a file that took the placeholder's place waits for that
        // move, and never goes up over the placeholder's file.
        c = Case {};
        c.base = { { "D", folder() }, { "über.txt", file("case 6500334284 write 1\nü") }, { "目录", folder() } };
        c.local = { op(Op::DirToFile, "D", {}, "case 6500334284 write 2\nfile"), op(Op::Move, "目录", "d"),
            op(Op::Move, "über.txt", "目录"), op(Op::Move, "D", "über.txt") };
        c.server = { op(Op::CreateFile, "目录/a.txt", {}, "case 6500334284 write 3\nnew") };
        c.virtualFiles = VirtualFiles { true, true, { "über.txt" }, {} };
        QTest::newRow("seed 6500334284: a placeholder moved onto the name its folder left, a new file onto its name")
            << c;
        c.server.clear();
        QTest::newRow("seed 6500334284: the same, the folder unchanged on the server") << c;
        c.local.removeFirst();
        QTest::newRow("seed 6500334284: the same, a folder moved into the placeholder's place") << c;

        // Two placeholders moved in a row, the first onto the name its folder left, a new file from
        // that folder onto the second one's name: two moves and a new file, no conflict copy.
        c = Case {};
        c.base = { { "A.txt", file("case 8601667436 write 1\nA") }, { "a.txt", file("case 8601667436 write 2\na") },
            { "docs", folder() }, { "docs/目录", folder() } };
        c.local = { op(Op::Move, "docs/目录", "d"), op(Op::CreateFile, "d/x", {}, "case 8601667436 write 3\nx"),
            op(Op::Move, "d", "sub"), op(Op::Move, "A.txt", "docs/目录"), op(Op::Move, "a.txt", "A.txt"),
            op(Op::Move, "sub/x", "a.txt") };
        c.virtualFiles = VirtualFiles { true, true, { "A.txt", "a.txt" }, {} };
        QTest::newRow("seed 8601667436: two placeholders moved in a row onto the name a folder left") << c;
        c.virtualFiles.cloudFiles = false;
        QTest::newRow("seed 8601667436: two suffix placeholders moved in a row onto the name a folder left") << c;
        // The server removed the folder the first one moved into: both moves are refused, the files
        // stay at their names, and the new file meets the second one's there.
        c.server = { op(Op::Remove, "docs") };
        QTest::newRow("seed 8601667436: two suffix placeholders moved in a row into a folder removed on the server")
            << c;
        c.virtualFiles.cloudFiles = true;
        QTest::newRow("seed 8601667436: two placeholders moved in a row into a folder removed on the server") << c;

        // A chain of local moves inside a folder the server moved: a file onto a new name, a
        // placeholder onto the name it left, a file from outside onto the placeholder's old name.
        c = Case {};
        c.base = { { "Fotos é", folder() }, { "Fotos é/A.txt", file("case 6400401067 write 1\nA") },
            { "Fotos é/über.txt", file("case 6400401067 write 2\nü") }, { "d", folder() },
            { "x", file("case 6400401067 write 3\nx") } };
        c.local = { op(Op::Move, "Fotos é/A.txt", "Fotos é/日本語.md"), op(Op::Move, "Fotos é/über.txt", "Fotos é/A.txt"),
            op(Op::Move, "x", "Fotos é/über.txt") };
        c.server = { op(Op::Move, "Fotos é", "d/Fotos é") };
        c.virtualFiles = VirtualFiles { true, true, { "Fotos é/über.txt" }, {} };
        QTest::newRow("seed 6400401067: a chain of moves through a placeholder inside a folder the server moved") << c;
        // The same, the file from outside a placeholder too, a file moved onto its name in turn.
        c.base.insert("d/b.dat", file("case 6400401067 write 4\nb"));
        c.local.push_back(op(Op::Move, "d/b.dat", "x"));
        c.virtualFiles.dehydrated << "x";
        QTest::newRow("seed 6400401067: the same, a placeholder from outside, a file onto its name") << c;

        // A synced file moved into a local folder that took a suffix placeholder's place while a
        // folder that goes aside is unlisted: the folder waits a run, and the move into it with it,
        // so the placeholder moved onto the file's name and the file moved onto its own follow.
        c = Case {};
        c.base = { { "b.dat", file("case 8900254255 write 1\nb") }, { "notes.md", file("case 8900254255 write 2\nn") },
            { "x", file("case 8900254255 write 3\nx") }, { "über.txt", file("case 8900254255 write 4\nü") } };
        c.local = { op(Op::FileToDir, "über.txt", "über.txt", "case 8900254255 write 5\nu"), op(Op::CreateDir, "d"),
            op(Op::CreateFile, "A.txt", {}, "case 8900254255 write 8\nnew"), op(Op::Remove, "notes.md"),
            op(Op::Move, "d", "notes.md"), op(Op::Move, "b.dat", "notes.md/Ωmega.bin"), op(Op::Move, "x", "b.dat"),
            op(Op::Move, "A.txt", "x") };
        c.server = { op(Op::Edit, "über.txt", {}, "case 8900254255 write 7\nedited on the server") };
        c.virtualFiles = VirtualFiles { true, false, { "notes.md", "x" }, {} };
        QTest::newRow("seed 8900254255: a file moved into a folder in a placeholder's place that waits, moves onto "
                      "the names it frees")
            << c;

        // A folder moved away while another one, or a file, took its name: a move, and a newcomer.
        c = Case {};
        c.base = { { "D", folder() }, { "D/a.txt", file("case 910611 write 1\na") },
            { "D/b.dat", file("case 910611 write 2\nb") } };
        c.local = { op(Op::Move, "D", "d"), op(Op::CreateDir, "D"),
            op(Op::CreateFile, "D/a.txt", {}, "case 910611 write 3\nnew") };
        c.server = { op(Op::Edit, "D/b.dat", {}, "case 910611 write 4\nedited on the server") };
        c.virtualFiles = VirtualFiles { true, true, { "D/a.txt" }, {} };
        QTest::newRow("a folder of placeholders moved away, a new one in its place") << c;
        c.local = { op(Op::Move, "D", "d"), op(Op::CreateFile, "D", {}, "case 910611 write 3\nnew") };
        QTest::newRow("a folder of placeholders moved away, a file in its place") << c;

        c = Case {};
        c.base = { { "D", folder() }, { "über.txt", file("case 6500334284 write 1\nü") }, { "目录", folder() } };
        c.virtualFiles = VirtualFiles { true, true, { "über.txt" }, {} };
        // The folder moved away and then replaced by a file is gone here, and what the server wrote
        // in it brings it back: the placeholder's file stays, and the file moved to its old name
        // meets it there.
        c.local = { op(Op::DirToFile, "D", {}, "case 6500334284 write 2\nfile"), op(Op::Move, "目录", "d"),
            op(Op::DirToFile, "d", {}, "case 6500334284 write 4\nd"), op(Op::Move, "über.txt", "目录"),
            op(Op::Move, "D", "über.txt") };
        c.server = { op(Op::CreateFile, "目录/a.txt", {}, "case 6500334284 write 3\nnew") };
        QTest::newRow(
            "seed 6500334284: a placeholder moved onto the name of a folder removed here, changed on the server")
            << c;

        // A placeholder saved over while discovery updates the placeholders of server edits: the
        // edit was made over the file it stood for before, and meets the server's edit.
        c = Case {};
        c.base = { { "A.txt", file("case 451502075 write 1\na") }, { "日本語.md", file("case 451502075 write 2\nj") } };
        c.server = { op(Op::Edit, "A.txt", {}, "case 451502075 write 3\nedited A"),
            op(Op::Edit, "日本語.md", {}, "case 451502075 write 4\nedited on the server") };
        c.agitation.localDuringRun = { op(Op::Edit, "日本語.md", {}, "case 451502075 write 5\nsaved here during the run") };
        c.virtualFiles = VirtualFiles { true, true, { "A.txt", "日本語.md" }, {} };
        QTest::newRow("seed 451502075: a placeholder saved over while another one takes a server edit") << c;

        // A placeholder moved back while discovery runs: its old place was listed empty, its new one
        // is then no move; the removal sent up would take the only copy of its file.
        c = Case {};
        c.base = { { "a.txt", file("case 910567 write 1\na") }, { "b.txt", file("case 910567 write 2\nb") } };
        c.local = { op(Op::Move, "a.txt", "x.txt") };
        c.server = { op(Op::Edit, "b.txt", {}, "case 910567 write 3\nedited b") };
        c.agitation.localDuringRun = { op(Op::Move, "x.txt", "a.txt") };
        c.virtualFiles = VirtualFiles { true, true, { "a.txt", "b.txt" }, {} };
        QTest::newRow("a placeholder moved and moved back while another one is updated") << c;

        // A Cloud Files placeholder moved onto a name taken locally or on the server: the file it
        // stood for stays on the server, as a suffix placeholder's does.
        c = Case {};
        c.base = { { "b.dat", file("case 21137 write 1\nb") }, { "Ωmega.bin", file("case 21137 write 2\no") } };
        c.local = { op(Op::Remove, "b.dat"), op(Op::Move, "Ωmega.bin", "b.dat") };
        c.virtualFiles = VirtualFiles { true, true, { "Ωmega.bin" }, {} };
        QTest::newRow("seed 21137: a placeholder moved onto the name of a file removed locally") << c;
        c = Case {};
        c.base = { { "日本語.md", file("case 14741 write 1\nj") } };
        c.local = { op(Op::Move, "日本語.md", "x") };
        c.server = { op(Op::CreateFile, "x", {}, "case 14741 write 2\nnew on the server") };
        c.virtualFiles = VirtualFiles { true, true, { "日本語.md" }, {} };
        QTest::newRow("seed 14741: a placeholder moved onto a name the server creates") << c;
        // A new local file in the placeholder's old place meets the server's file that stays there.
        c.local.push_back(op(Op::CreateFile, "日本語.md", {}, "case 549 write 3\nnew, longer"));
        QTest::newRow("seed 549: the same, a new local file in the placeholder's old place") << c;
        // The same, the old place discovered before the new one.
        c = Case {};
        c.base = { { "a.txt", file("case 52840 write 1\na") }, { "d", folder() } };
        c.local = { op(Op::Move, "a.txt", "d/notes.md"),
            op(Op::CreateFile, "a.txt", {}, "case 52840 write 2\nnew, longer") };
        c.server = { op(Op::CreateFile, "d/notes.md", {}, "case 52840 write 3\nnew on the server") };
        c.virtualFiles = VirtualFiles { true, true, { "a.txt" }, {} };
        QTest::newRow("seed 52840: a placeholder moved onto a name the server creates, a new file in its old place")
            << c;
        c = Case {};
        c.base = { { "a.txt", file("case 14515 write 1\na") }, { "Ωmega.bin", file("case 14515 write 2\no") } };
        c.local = { op(Op::Move, "a.txt", "notes.md") };
        c.server = { op(Op::Move, "Ωmega.bin", "notes.md") };
        c.virtualFiles = VirtualFiles { true, true, { "a.txt" }, {} };
        QTest::newRow("seed 14515: a placeholder moved onto a name the server moves a file to") << c;
        c = Case {};
        c.base = { { "d", folder() }, { "d/日本語.md", file("case 22532 write 1\nd") },
            { "日本語.md", file("case 22532 write 2\nj") } };
        c.local = { op(Op::Move, "d/日本語.md", "b.dat"), op(Op::Move, "日本語.md", "d/日本語.md") };
        c.virtualFiles = VirtualFiles { true, true, { "日本語.md" }, {} };
        QTest::newRow("seed 22532: a placeholder moved onto the path another local move vacated") << c;
        // Two placeholders: one moves away, the other takes its place, whose removal there is the first one's.
        c = Case {};
        c.base = { { "A.txt", file("case 62140 write 1\nA") }, { "d", folder() },
            { "日本語.md", file("case 62140 write 2\nj") } };
        c.local = { op(Op::Move, "A.txt", "d/a.txt"), op(Op::Move, "日本語.md", "A.txt") };
        c.virtualFiles = VirtualFiles { true, true, { "A.txt", "日本語.md" }, {} };
        QTest::newRow("seed 62140: a placeholder moved onto the place another placeholder left") << c;
        c = Case {};
        c.base = { { "b.dat", file("case 13431 write 1\nb") }, { "docs", folder() },
            { "docs/x", file("case 13431 write 2\nx") } };
        c.local = { op(Op::Move, "b.dat", "x"), op(Op::Move, "docs/x", "b.dat") };
        c.virtualFiles = VirtualFiles { true, true, { "b.dat", "docs/x" }, {} };
        QTest::newRow("seed 13431: the same, the second placeholder from another folder") << c;
        // A placeholder moved onto the name of a file removed locally, a real file moved into the place it left.
        c = Case {};
        c.base = { { "A.txt", file("case 31388 write 1\nA") }, { "x", file("case 31388 write 2\nx") },
            { "Ωmega.bin", file("case 31388 write 3\no") } };
        c.local = { op(Op::Remove, "A.txt"), op(Op::Move, "Ωmega.bin", "A.txt"), op(Op::Move, "x", "Ωmega.bin") };
        c.virtualFiles = VirtualFiles { true, true, { "Ωmega.bin" }, {} };
        QTest::newRow("seed 31388: a placeholder moved onto a removed file's name, a file moved into its place") << c;
        // A placeholder moved into a folder whose listing fails: the run cannot see the move, and
        // the source's removal would delete the only copy of its content.
        c = Case {};
        c.base = { { "D", folder() }, { "Fotos é", folder() }, { "b.dat", file("case 910271 write 1\nb") },
            { "notes.md", file("case 910271 write 2\nn") }, { "日本語.md", file("case 910271 write 3\nj") } };
        c.local = { op(Op::Move, "日本語.md", "D/über.txt") };
        c.server = { op(Op::Move, "b.dat", "Fotos é/日本語.md"), op(Op::Move, "notes.md", "D/x") };
        c.agitation.faults = { ServerFault { ServerFault::Status500, "PROPFIND", 1 } };
        c.virtualFiles = VirtualFiles { true, true, { "日本語.md" }, {} };
        QTest::newRow("seed 910271: a placeholder moved into a folder whose listing fails") << c;
        // Encrypted folder, a placeholder moved onto a name the server removes, a new file in the place
        // it left: the server's file there stays, and the newcomer must not replace it.
        c = Case {};
        c.encrypted = true;
        c.base = { { "Fotos é", folder() }, { "b.dat", file("case 1591 write 1\nb") },
            { "notes.md", file("case 1591 write 2\nn") } };
        c.local = { op(Op::Move, "notes.md", "Fotos é/b.dat"), op(Op::Move, "b.dat", "notes.md"),
            op(Op::CreateFile, "b.dat", {}, "case 1591 write 3\nnew, longer") };
        c.server = { op(Op::Remove, "notes.md") };
        c.virtualFiles = VirtualFiles { true, true, { "b.dat" }, {} };
        QTest::newRow("seed 1591: encrypted, placeholder moved onto a name the server removes, file in its place") << c;
        // A local folder move onto the name a server folder move takes, a placeholder in the moved folder.
        c = Case {};
        c.base = { { "D", folder() }, { "D/Ωmega.bin", file("case 51863 write 1\no") }, { "Fotos é", folder() },
            { "Fotos é/a.txt", file("case 51863 write 2\na") } };
        c.local = { op(Op::Move, "Fotos é", "sub") };
        c.server = { op(Op::Move, "D", "sub"), op(Op::CreateFile, "sub/a.txt", {}, "case 51863 write 3\nnew") };
        c.virtualFiles = VirtualFiles { true, true, { "Fotos é/a.txt" }, {} };
        QTest::newRow("seed 51863: local and server folder moves onto one name, a placeholder in the local one") << c;
        // The new name's record is written while discovery runs, before the source is back.
        c.agitation.crashAfterItems = 2;
        QTest::newRow("seed 51863: the same, the run killed before the placeholder is back at its old place") << c;
        // A placeholder moved into a folder moved locally, the folder removed during the run: what
        // the run removes is the placeholder's file, though its move has not reached the server yet.
        c = Case {};
        c.base = { { "D", folder() }, { "D/Ωmega.bin", file("case 35760 write 1\no") },
            { "notes.md", file("case 35760 write 2\nn") } };
        c.local = { op(Op::Move, "D", "sub"), op(Op::Move, "notes.md", "sub/日本語.md") };
        c.agitation.localDuringRun = { op(Op::Remove, "sub") };
        c.virtualFiles = VirtualFiles { true, true, { "notes.md" }, {} };
        QTest::newRow("seed 35760: a placeholder moved into a folder moved locally, removed during the run") << c;
        // In an encrypted folder a placeholder's move is no rename on the server: its content comes
        // from the old place, which a new file takes.
        c = Case {};
        c.encrypted = true;
        c.base = { { "D", folder() }, { "x", file("case 700549 write 2\nx") } };
        c.local = { op(Op::Move, "x", "D/über.txt"), op(Op::CreateFile, "x", {}, "case 700549 write 3\nnew, longer") };
        c.virtualFiles = VirtualFiles { true, true, { "x" }, {} };
        QTest::newRow("seed 700549: encrypted folder, a placeholder moved out of a place a new file takes") << c;
        c.local = { op(Op::Move, "x", "D/über.txt"),
            op(Op::CreateFile, "b.dat", {}, "case 700549 write 3\nnew, longer"), op(Op::Move, "b.dat", "x") };
        QTest::newRow("seed 700549: the same, the new file moved there") << c;
        c.base = { { "b.dat", file("case 805273 write 2\nb") }, { "über.txt", file("case 805273 write 3\nu") } };
        c.local = { op(Op::Move, "b.dat", "A.txt"), op(Op::Move, "über.txt", "b.dat") };
        c.virtualFiles = VirtualFiles { true, true, { "b.dat" }, {} };
        QTest::newRow("seed 805273: the same, the new file met after the moved placeholder") << c;
        // Encrypted folder, a chain: a file moved away, a placeholder onto its name, while the server
        // removed the placeholder's file and edited the one of the name it took: that edit comes down.
        c = Case {};
        c.encrypted = true;
        c.base = { { "Fotos é", folder() }, { "notes.md", file("case 5300671614 write 2\nn") },
            { "über.txt", file("case 5300671614 write 3\nu") }, { "日本語.md", file("case 5300671614 write 4\nj") } };
        c.local = { op(Op::Move, "日本語.md", "a.txt"), op(Op::Move, "notes.md", "日本語.md") };
        c.server = { op(Op::Move, "über.txt", "a.txt"), op(Op::Move, "notes.md", "Fotos é/a.txt"),
            op(Op::Edit, "日本語.md", {}, "case 5300671614 write 11\nedited on the server") };
        c.virtualFiles = VirtualFiles { true, true, { "notes.md" }, {} };
        QTest::newRow("seed 5300671614: encrypted, a placeholder moved onto a left name the server edited") << c;
        // The same move while the server's listing is cut twice: the old place cannot come back
        // in that run, and the server's file must not go for it.
        c = Case {};
        c.encrypted = true;
        c.base = { { "D", folder() }, { "D/Ωmega.bin", file("case 511503460 write 3\nonly on the server") } };
        c.local = { op(Op::Move, "D/Ωmega.bin", "D/A.txt") };
        c.agitation.faults = { ServerFault { ServerFault::CutConnection, "PROPFIND", 2 } };
        c.virtualFiles = VirtualFiles { true, true, { "D/Ωmega.bin" }, {} };
        QTest::newRow("seed 511503460: encrypted folder, a placeholder moved while the listing is cut") << c;
        // A folder renamed where it stands in an encrypted folder keeps its server name: its
        // placeholders stand for the same files under the new name, and nothing goes up again.
        c = Case {};
        c.encrypted = true;
        c.base = { { "D", folder() }, { "D/a.txt", file("case 421 write 1\na") },
            { "D/sub", folder() }, { "D/sub/b.dat", file("case 421 write 2\nb") }, { "x", file("case 421 write 3\nx") } };
        c.local = { op(Op::Move, "D", "Fotos é") };
        c.server = { op(Op::Edit, "x", {}, "case 421 write 4\nedited") };
        c.virtualFiles = VirtualFiles { true, true, { "D/a.txt", "D/sub/b.dat" }, {} };
        QTest::newRow("encrypted folder, a folder of placeholders renamed where it stands") << c;
        c.local.push_back(op(Op::Edit, "Fotos é/sub/b.dat", {}, "case 421 write 5\nsaved over"));
        QTest::newRow("encrypted folder, the same, a placeholder in it saved over") << c;
        // Its content changed on the server: the renamed folder is listed by its server name.
        c.local = { op(Op::Move, "D", "Fotos é") };
        c.server = { op(Op::Move, "D/sub/b.dat", "a.txt") };
        QTest::newRow("seed 421: encrypted folder, the same, a file moved out of it on the server") << c;
        // A program saves over a placeholder while the run removes the file the server removed.
        c = Case {};
        c.base = { { "notes.md", file("case 48507 write 1\nn") }, { "docs", folder() } };
        c.server = { op(Op::Remove, "notes.md"), op(Op::CreateFile, "docs/A.txt", {}, "case 48507 write 2\nnew") };
        c.agitation.localDuringRun = { op(Op::Edit, "notes.md", {}, "case 48507 write 3\nsaved during the run") };
        c.virtualFiles = VirtualFiles { true, true, { "notes.md" }, {} };
        QTest::newRow("seed 48507: a placeholder saved over during the run, removed on the server") << c;

        // A placeholder moved locally, then replaced, removed or saved over during the run, before
        // or after the run carries the move: what it stood for goes as the user asked.
        c = Case {};
        c.base = { { "b.dat", file("case 15844 write 1\nb") } };
        c.local = { op(Op::Move, "b.dat", "x") };
        c.server = { op(Op::CreateDir, "sub") };
        c.agitation.localDuringRun = { op(Op::FileToDir, "x", "x", "case 15844 write 2\nx") };
        c.virtualFiles = VirtualFiles { true, true, { "b.dat" }, {} };
        QTest::newRow("seed 15844: a moved placeholder made a folder during the run") << c;
        c = Case {};
        c.base = { { "a.txt", file("case 20640 write 1\na") }, { "über.txt", file("case 20640 write 2\nu") } };
        c.local = { op(Op::Move, "a.txt", "x"), op(Op::FileToDir, "über.txt", "notes.md", "case 20640 write 3\nn") };
        c.agitation.localDuringRun = { op(Op::Remove, "x") };
        c.virtualFiles = VirtualFiles { true, true, { "a.txt" }, {} };
        QTest::newRow("seed 20640: a moved placeholder removed during the run") << c;
        c = Case {};
        c.base = { { "docs", folder() }, { "docs/Fotos é", folder() }, { "notes.md", file("case 63851 write 1\nn") } };
        c.local
            = { op(Op::Move, "notes.md", "über.txt"), op(Op::CreateFile, "docs/A.txt", {}, "case 63851 write 2\nA") };
        c.agitation.localDuringRun = { op(Op::Edit, "über.txt", {}, "case 63851 write 3\nsaved during the run") };
        c.virtualFiles = VirtualFiles { true, true, { "notes.md" }, {} };
        QTest::newRow("seed 63851: a moved placeholder saved over during the run") << c;
        // A placeholder moved during the run into a folder the server turned into a file: it stands
        // for a file of another place, and goes into the conflict copy of the folder.
        c = Case {};
        c.base = { { "Fotos é", folder() }, { "Fotos é/Ωmega.bin", file("case 53093 write 1\no") },
            { "x", file("case 53093 write 2\nx") }, { "Ωmega.bin", file("case 53093 write 3\nroot") } };
        c.local = { op(Op::CreateFile, "Fotos é/desktop.ini", {}, "case 53093 write 4\nrefused") };
        c.server = { op(Op::Edit, "x", {}, "case 53093 write 5\nedited"), op(Op::Remove, "Ωmega.bin"),
            op(Op::DirToFile, "Fotos é", {}, "case 53093 write 6\nfile") };
        c.agitation.localDuringRun = { op(Op::FileToDir, "Fotos é/desktop.ini", "a.txt", "case 53093 write 7\na"),
            op(Op::Move, "x", "Fotos é/desktop.ini/A.txt") };
        c.virtualFiles = VirtualFiles { true, true, { "x" }, {} };
        QTest::newRow("seed 53093: a placeholder moved during the run into a folder the server made a file") << c;
        // Encrypted: a placeholder moved into a folder the server made a file, a local folder beside it.
        c = Case {};
        c.encrypted = true;
        c.base = { { "b.dat", file("case 76048 write 1\nb") }, { "d", folder() },
            { "x", file("case 76048 write 2\nx") }, { "Ωmega.bin", file("case 76048 write 3\no") } };
        c.local = { op(Op::Move, "Ωmega.bin", "d/A.txt"), op(Op::Move, "d/A.txt", "d/über.txt"),
            op(Op::Move, "d/über.txt", "d/日本語.md"), op(Op::CreateDir, "d/docs") };
        c.server = { op(Op::CreateFile, "A.txt", {}, "case 76048 write 4\nnew"),
            op(Op::CreateFile, "d/Ωmega.bin", {}, "case 76048 write 5\nnew below"),
            op(Op::DirToFile, "d", {}, "case 76048 write 6\nfile"), op(Op::Remove, "x") };
        c.agitation.faults = { ServerFault { ServerFault::CutConnection, "DELETE", 1 } };
        c.virtualFiles = VirtualFiles { true, true, { "b.dat", "Ωmega.bin" }, { { "x", VirtualFiles::AlwaysLocal } } };
        QTest::newRow("seed 76048: encrypted, a placeholder moved into a folder the server made a file") << c;

        // A suffix placeholder moved onto the name of a file removed locally that the server changed:
        // the placeholder now stands for the server's file, the one it stood for stays there.
        c = Case {};
        c.base = { { "A.txt", file("case 5093 write 1\nA") }, { "notes.md", file("case 5093 write 2\nn") } };
        c.local = { op(Op::Remove, "notes.md"), op(Op::Move, "A.txt", "notes.md") };
        c.server = { op(Op::Edit, "notes.md", {}, "case 5093 write 3\nedited on the server") };
        c.virtualFiles = VirtualFiles { true, false, { "A.txt" }, {} };
        QTest::newRow("seed 5093: a suffix placeholder moved onto a file removed locally, edited on the server") << c;
        c.server.clear();
        QTest::newRow("seed 5093: the same, unchanged on the server") << c;
        // Three moves in a row, each onto the name the one before left: two suffix placeholders,
        // then a synced file onto the second one's name.
        c = Case {};
        c.base = { { "D", folder() }, { "D/notes.md", file("case 8100900222 write 1\nn") },
            { "über.txt", file("case 8100900222 write 2\nu") }, { "Ωmega.bin", file("case 8100900222 write 3\no") } };
        c.local = { op(Op::Move, "über.txt", "A.txt"), op(Op::Move, "Ωmega.bin", "über.txt"),
            op(Op::Move, "D/notes.md", "Ωmega.bin") };
        c.virtualFiles = VirtualFiles { true, false, { "über.txt", "Ωmega.bin" }, {} };
        QTest::newRow("seed 8100900222: two suffix placeholders and a file moved each onto the name the one before left")
            << c;
        c.virtualFiles.cloudFiles = true;
        QTest::newRow("seed 8100900222: the same with Cloud Files placeholders") << c;
        // A suffix placeholder made a local folder, a folder with a placeholder moved into it: the
        // moved placeholder's content is only on the server and must stay there.
        c = Case {};
        c.base = { { "Fotos é", folder() }, { "Fotos é/a.txt", file("case 201013 write 1\na") },
            { "notes.md", file("case 201013 write 2\nn") } };
        c.local = { op(Op::FileToDir, "notes.md", "日本語.md", "case 201013 write 3\nj"),
            op(Op::Move, "Fotos é", "notes.md/目录") };
        c.virtualFiles = VirtualFiles { true, false, { "Fotos é/a.txt", "notes.md" }, {} };
        QTest::newRow("seed 201013: a suffix placeholder made a folder, one with a placeholder moved into it") << c;
        // A synced file moved onto the name of a suffix placeholder removed locally replaces its file.
        c = Case {};
        c.base = { { "A.txt", file("case 6423 write 1\nA") }, { "b.dat", file("case 6423 write 2\nb, longer") } };
        c.local = { op(Op::Remove, "A.txt"), op(Op::Move, "b.dat", "A.txt") };
        c.virtualFiles = VirtualFiles { true, false, { "A.txt" }, {} };
        QTest::newRow("seed 6423: a file moved onto the name of a suffix placeholder removed locally") << c;
        // The same where the folder is wished always local, so the placeholder is marked for
        // download: the request is no change on the server.
        c = Case {};
        c.base = { { "x", file("case 705406 write 1\nx") }, { "Ωmega.bin", file("case 705406 write 2\no, longer") } };
        c.local = { op(Op::Remove, "x"), op(Op::Move, "Ωmega.bin", "x") };
        c.virtualFiles = VirtualFiles { true, false, { "x" }, { { "", VirtualFiles::AlwaysLocal } } };
        QTest::newRow("seed 705406: a file moved onto a suffix placeholder marked for download") << c;
        c.server = { op(Op::Edit, "x", {}, "case 705406 write 3\nedited on the server") };
        QTest::newRow("seed 705406: the same, the server edited the file") << c;
        // A placeholder moved into a local folder that goes aside as a conflict copy, or below a name
        // the sync never lists: its file stays on the server, the placeholder comes back.
        c = Case {};
        c.base = { { "x", file("case 319033561 write 1\nx") }, { "A.txt", file("case 319033561 write 2\nA") } };
        c.local = { op(Op::FileToDir, "x", "a.txt", "case 319033561 write 3\na"), op(Op::Move, "A.txt", "x/A.txt") };
        c.server = { op(Op::Edit, "x", {}, "case 319033561 write 4\nedited") };
        c.virtualFiles = VirtualFiles { true, false, { "A.txt" }, {} };
        QTest::newRow("seed 319033561: a suffix placeholder moved into a folder in conflict with a server edit") << c;
        c.server.clear();
        QTest::newRow("seed 319033561: the same, the server's file unchanged") << c;
        c = Case {};
        c.base = { { "a.txt", file("case 319200459 write 1\na") }, { "docs", folder() },
            { "docs/über.txt", file("case 319200459 write 2\nu") } };
        c.local
            = { op(Op::FileToDir, "a.txt", "über.txt", "case 319200459 write 3\nu2"), op(Op::Move, "docs", "a.txt/D") };
        c.server = { op(Op::Edit, "a.txt", {}, "case 319200459 write 4\nedited") };
        c.virtualFiles = VirtualFiles { true, false, { "docs/über.txt" }, {} };
        QTest::newRow("seed 319200459: the same, the placeholder's folder moved there") << c;
        c = Case {};
        c.base = { { "über.txt", file("case 706303 write 1\nu") } };
        c.local = { op(Op::CreateDir, forbiddenName), op(Op::Move, "über.txt", forbiddenName + "/a.txt") };
        c.virtualFiles = VirtualFiles { true, false, { "über.txt" }, {} };
        QTest::newRow("seed 706303: a suffix placeholder moved into a folder of a name the server refuses") << c;
        c.virtualFiles.cloudFiles = true;
        QTest::newRow("seed 706303: the same, a Cloud Files placeholder") << c;
        // A suffix placeholder moved onto the name a file just left, another file moved onto the
        // placeholder's name: the placeholder's move follows in the next run, and the file in its
        // place waits for it instead of meeting the server's file as a conflict.
        c = Case {};
        c.base = { { "A.txt", file("case 421333434 write 1\nA, longer") }, { "über.txt", file("case 421333434 write 2\nu") },
            { "日本語.md", file("case 421333434 write 3\nj") } };
        c.local = { op(Op::Move, "über.txt", "b.dat"), op(Op::Move, "日本語.md", "über.txt"),
            op(Op::Move, "A.txt", "日本語.md") };
        c.virtualFiles = VirtualFiles { true, false, { "日本語.md" }, {} };
        QTest::newRow("seed 421333434: a file moved onto the name of a suffix placeholder moved onto a name just left")
            << c;
        // A folder made in the place of a placeholder moved away: the move takes the server's file
        // along first, the folder goes up in the next run.
        c = Case {};
        c.base
            = { { "über.txt", file("case 318000846 write 1\nu") }, { "Ωmega.bin", file("case 318000846 write 2\no") } };
        c.local = { op(Op::Move, "über.txt", "a.txt"), op(Op::Move, "Ωmega.bin", "über.txt"),
            op(Op::FileToDir, "über.txt", "b.dat", "case 318000846 write 3\nb") };
        c.virtualFiles = VirtualFiles { true, false, { "über.txt" }, {} };
        QTest::newRow("seed 318000846: a folder in the place of a suffix placeholder moved away") << c;
        // A folder moved onto the name of a removed file, moved on during the run onto the name
        // where the server made a file: that file's placeholder may not take the folder for its own.
        c = Case {};
        c.base = { { "a.txt", file("case 760004050 write 1\na") }, { "sub", folder() },
            { "日本語.md", file("case 760004050 write 2\nj") } };
        c.local = { op(Op::Remove, "a.txt"), op(Op::Move, "sub", "a.txt") };
        c.server = { op(Op::CreateFile, "über.txt", {}, "case 760004050 write 3\nnew"),
            op(Op::Edit, "日本語.md", {}, "case 760004050 write 4\nedited"),
            op(Op::CreateFile, "sub/x", {}, "case 760004050 write 5\nx"), op(Op::Remove, "sub") };
        c.agitation.localDuringRun = { op(Op::Move, "a.txt", "über.txt") };
        c.virtualFiles = VirtualFiles { true, true, {}, {} };
        QTest::newRow("seed 760004050: a folder moved on during the run onto the name of a new server file") << c;
        c = Case {};
        c.base = { { "a.txt", file("case 319367370 write 1\na") } };
        c.local = { op(Op::Move, "a.txt", "日本語.md"), op(Op::CreateFile, "a.txt", {}, "case 319367370 write 2\nnew"),
            op(Op::FileToDir, "a.txt", "x", "case 319367370 write 3\nx") };
        c.virtualFiles = VirtualFiles { true, false, { "a.txt" }, {} };
        QTest::newRow("seed 319367370: the same, a file made there first") << c;
        // A file made a folder locally, a folder with a placeholder moved into a new folder below it.
        c = Case {};
        c.base = { { "über.txt", file("case 319333984 write 1\nu") }, { "目录", folder() },
            { "目录/b.dat", file("case 319333984 write 2\nb") } };
        c.local = { op(Op::FileToDir, "über.txt", "notes.md", "case 319333984 write 3\nn"),
            op(Op::CreateDir, "über.txt/Fotos é"), op(Op::Move, "目录", "über.txt/Fotos é/D") };
        c.virtualFiles = VirtualFiles { true, false, { "目录/b.dat" }, {} };
        QTest::newRow("seed 319333984: a folder with a suffix placeholder moved below a file made a folder") << c;
        // A placeholder moved into a folder moved into one the server made a file.
        c = Case {};
        c.base = { { "D", folder() }, { "Fotos é", folder() }, { "Fotos é/docs", folder() },
            { "日本語.md", file("case 319034887 write 1\nj") } };
        c.local = { op(Op::Move, "Fotos é/docs", "D/d"), op(Op::Move, "日本語.md", "D/d/A.txt") };
        c.server = { op(Op::DirToFile, "D", {}, "case 319034887 write 2\nf") };
        c.virtualFiles = VirtualFiles { true, false, { "日本語.md" }, {} };
        QTest::newRow("seed 319034887: a suffix placeholder moved into a new folder in one the server made a file")
            << c;
        // A placeholder moved onto a removed file's name that the server made a folder.
        c = Case {};
        c.base = { { "a.txt", file("case 319167069 write 1\na") }, { "b.dat", file("case 319167069 write 2\nb") } };
        c.local = { op(Op::Remove, "b.dat"), op(Op::Move, "a.txt", "b.dat") };
        c.server = { op(Op::FileToDir, "b.dat", "x", "case 319167069 write 3\nx") };
        c.virtualFiles = VirtualFiles { true, false, { "a.txt" }, {} };
        QTest::newRow("seed 319167069: a suffix placeholder moved onto a removed file's name the server made a folder")
            << c;
        // A new local file in the place of a suffix placeholder whose file the server moved away or
        // removed is a new file of its own: it goes up under its name, without the suffix.
        c = Case {};
        c.base = { { "A.txt", file("case 400624 write 1\nA") }, { "D", folder() } };
        c.local = { op(Op::Remove, "A.txt"), op(Op::CreateFile, "A.txt", {}, "case 400624 write 2\nnew here") };
        c.server = { op(Op::Move, "A.txt", QStringLiteral("Ωmega.bin")) };
        c.virtualFiles = VirtualFiles { true, false, { "A.txt" }, {} };
        QTest::newRow("seed 400624: a new file at a suffix placeholder's name, the server moved the file") << c;
        c.server = { op(Op::Remove, "A.txt") };
        QTest::newRow("seed 6596: a new file at a suffix placeholder's name, the server removed the file") << c;
        // The new file comes from elsewhere: made in a folder, moved onto the placeholder's name.
        c = Case {};
        c.base = { { "d", folder() }, { "Ωmega.bin", file("case 5525 write 1\no") } };
        c.local = { op(Op::Remove, "Ωmega.bin"), op(Op::CreateFile, "d/Ωmega.bin", {}, "case 5525 write 2\nmade"),
            op(Op::Move, "d/Ωmega.bin", QStringLiteral("Ωmega.bin")) };
        c.server = { op(Op::Remove, "Ωmega.bin") };
        c.virtualFiles = VirtualFiles { true, false, { "Ωmega.bin" }, {} };
        QTest::newRow("seed 5525: a file made elsewhere moved onto a suffix placeholder's name, removed on the server")
            << c;
        // A file new to the journal in the place of a suffix placeholder removed or moved away
        // replaces the server's file; after a move, once the server's file has gone along.
        c = Case {};
        c.base = { { "A.txt", file("case 6423 write 1\nA") }, { "b.dat", file("case 6423 write 2\nb") } };
        c.local = { op(Op::Edit, "b.dat", {}, "case 6423 write 3\nb, saved as a real file"), op(Op::Remove, "A.txt"),
            op(Op::Move, "b.dat", "A.txt") };
        c.virtualFiles = VirtualFiles { true, false, { "A.txt", "b.dat" }, {} };
        QTest::newRow("seed 6423: a suffix placeholder saved as a real file moved onto a removed one") << c;
        c = Case {};
        c.base = { { "A.txt", file("case 5643 write 1\nA") }, { "a.txt", file("case 5643 write 2\na") } };
        c.local = { op(Op::Move, "A.txt", "日本語.md"), op(Op::FileToDir, "a.txt", "A.txt", "case 5643 write 3\nin"),
            op(Op::CreateFile, "a.txt/x", {}, "case 5643 write 4\nnew"), op(Op::Move, "a.txt/x", "A.txt") };
        c.virtualFiles = VirtualFiles { true, false, { "A.txt" }, {} };
        QTest::newRow("seed 5643: a new file in the place of a suffix placeholder moved away") << c;
        // The same where the server removed the file: the new one goes up under its own name.
        c = Case {};
        c.base = { { "Ωmega.bin", file("case 5525 write 1\no") } };
        c.local = { op(Op::Remove, "Ωmega.bin"), op(Op::CreateFile, "Ωmega.bin", {}, "case 5525 write 2\nnew") };
        c.server = { op(Op::Remove, "Ωmega.bin") };
        c.virtualFiles = VirtualFiles { true, false, { "Ωmega.bin" }, {} };
        QTest::newRow("seed 5525: a new file in the place of a suffix placeholder removed on both sides") << c;
        // A file written beside a suffix placeholder meets the server's file, also once their
        // folder has moved: the placeholder is still there.
        c = Case {};
        c.base = { { "Fotos é", folder() }, { "Fotos é/notes.md", file("case 6520 write 1\nn") } };
        c.local = { op(Op::Edit, "Fotos é/notes.md", {}, "case 6520 write 2\nbeside the placeholder"),
            op(Op::Move, "Fotos é", "docs") };
        c.server = { op(Op::CreateDir, "Fotos é/D") };
        c.virtualFiles = VirtualFiles { true, false, { "Fotos é/notes.md" }, {} };
        QTest::newRow("seed 6520: a file written beside a suffix placeholder, their folder moved") << c;
        // A new file that took the inode of a suffix placeholder removed locally is no move of
        // it: its content goes up. The first run fails, so the file is older than the last run's end.
        c = Case {};
        c.base
            = { { "A.txt", file("case 6346 write 1\nA") }, { "d", folder() }, { "d/x", file("case 6346 write 2\nx") } };
        c.local = { op(Op::Remove, "A.txt"), op(Op::CreateFile, "d/notes.md", {}, "case 6346 write 3\nnew, longer") };
        c.server = { op(Op::Edit, "d/x", {}, "case 6346 write 4\nedited on the server") };
        c.agitation.faults = { ServerFault { ServerFault::CutConnection, "PROPFIND", 2 } };
        c.virtualFiles = VirtualFiles { true, false, { "A.txt" }, {} };
        QTest::newRow("seed 6346: a new file with the inode of a suffix placeholder removed locally") << c;
        // The same made while a run propagates.
        c.base = { { "A.txt", file("case 5766 write 1\nA") }, { "b.dat", file("case 5766 write 2\nb") },
            { "d", folder() } };
        c.local.clear();
        c.server = { op(Op::Edit, "b.dat", {}, "case 5766 write 3\nedited on the server") };
        c.agitation.faults.clear();
        c.agitation.localDuringRun
            = { op(Op::Remove, "A.txt"), op(Op::CreateFile, "d/notes.md", {}, "case 5766 write 4\nnew, longer") };
        QTest::newRow("seed 5766: the same during a run") << c;
        // A file written beside a suffix placeholder while the run downloads the placeholder's
        // file under that name: the download must not replace it.
        c = Case {};
        c.base = { { "a.txt", file("case 802126 write 1\na") }, { "日本語.md", file("case 802126 write 2\nj") },
            { "目录", folder() }, { "目录/A.txt", file("case 802126 write 3\nA") },
            { "目录/notes.md", file("case 802126 write 4\nn") }, { "目录/x", file("case 802126 write 5\nx") } };
        c.server = { op(Op::Move, "目录", "docs") };
        c.agitation.localDuringRun = { op(Op::Edit, "日本語.md", {}, "case 802126 write 10\nsaved during the run") };
        c.virtualFiles = VirtualFiles { true, false, { "日本語.md" }, { { "", VirtualFiles::AlwaysLocal } } };
        QTest::newRow("seed 802126: a file written beside a suffix placeholder while it downloads") << c;
        // A suffix placeholder moved onto the name of one removed, a file written beside it: the
        // download that meets that file leaves the moved placeholder alone.
        c = Case {};
        c.base = { { "x", file("case 701527 write 2\nx") }, { "Ωmega.bin", file("case 701527 write 3\no") } };
        c.local = { op(Op::Remove, "Ωmega.bin"), op(Op::Move, "x", "Ωmega.bin"),
            op(Op::Edit, "Ωmega.bin", {}, "case 701527 write 5\nbeside the moved one") };
        c.virtualFiles = VirtualFiles { true, false, { "x", "Ωmega.bin" }, {} };
        QTest::newRow("seed 701527: a file written beside a suffix placeholder moved onto a removed one") << c;

        // The refused folder move is undone: the conflict stays at the folder's old place.
        c = Case {};
        c.base = { { "Fotos é", folder() }, { "Fotos é/sub", folder() },
            { "Fotos é/Ωmega.bin", file("case 6750599 write 1\no") },
            { "Ωmega.bin", file("case 6750599 write 2\nroot") } };
        c.local = { op(Op::Move, "Ωmega.bin", "Fotos é/sub/日本語.md"), op(Op::Move, "Fotos é", "d") };
        c.server = { op(Op::Remove, "Ωmega.bin"), op(Op::Move, "Fotos é/Ωmega.bin", "Fotos é/sub/日本語.md") };
        c.agitation.faults = { ServerFault { ServerFault::Status500, "MOVE", 2 } };
        QTest::newRow("seed 6750599: local moves onto one name the server moves a file to, the folder's move failing")
            << c;

        c = Case {};
        c.base = { { "d", folder() }, { "日本語.md", file("case 5500239 write 1\nj") } };
        c.local = { op(Op::Move, "日本語.md", "a.txt") };
        c.server = { op(Op::CreateFile, "d/x", {}, "case 5500239 write 2\nnew on the server") };
        c.agitation.localDuringRun = { op(Op::Move, "a.txt", "日本語.md") };
        QTest::newRow("seed 5500239: a local move carried to the server, moved back during the run") << c;

        c = Case {};
        c.base = { { "D", folder() }, { "D/A.txt", file("case 6000407 write 4\nA") }, { "目录", folder() } };
        c.server = { op(Op::Move, "D/A.txt", "D/a.txt"), op(Op::Move, "D", "目录/docs"),
            op(Op::CreateFile, "目录/docs/A.txt", {}, "case 6000407 write 5\nnew") };
        QTest::newRow("seed 6000407: a server rename of a file to a name after it, a new one in its place") << c;

        c = Case {};
        c.base = { { "A.txt", file("case 6751684 write 1\nA") }, { "a.txt", file("case 6751684 write 2\na") },
            { "b.dat", file("case 6751684 write 3\nb") }, { "d", folder() }, { "d/Fotos é", folder() },
            { "docs", folder() }, { "notes.md", file("case 6751684 write 4\nn") }, { "sub", folder() },
            { "sub/A.txt", file("case 6751684 write 5\nA") }, { "sub/D", folder() },
            { "x", file("case 6751684 write 6\nx") }, { "über.txt", file("case 6751684 write 7\nu") },
            { "Ωmega.bin", file("case 6751684 write 8\no") }, { "日本語.md", file("case 6751684 write 9\nj") },
            { "目录", folder() } };
        c.local = { op(Op::Remove, "目录"),
            op(Op::CreateFile, "d/Fotos é/" + forbiddenName, {}, "case 6751684 write 10\nrefused") };
        c.server = { op(Op::Move, "d", "目录/目录"), op(Op::Move, "x", "Ωmega.bin"),
            op(Op::CreateFile, "x", {}, "case 6751684 write 11\nnew"),
            op(Op::FileToDir, "über.txt", "Ωmega.bin", "case 6751684 write 12\no"), op(Op::Remove, "日本語.md"),
            op(Op::CreateFile, "sub/x", {}, "case 6751684 write 13\nnew"), op(Op::Remove, "sub") };
        QTest::newRow("seed 6751684: a refused name in a folder the server moves into one removed locally") << c;

        // The server rename fails on the taken name after its old folder has stored its new etag.
        c = Case {};
        c.base = { { "Fotos é", folder() }, { "Fotos é/a.txt", file("case 6001402 write 1\na") },
            { "a.txt", file("case 6001402 write 2\nroot") }, { "b.dat", file("case 6001402 write 3\nb") },
            { "d", folder() } };
        c.server = { op(Op::Move, "Fotos é/a.txt", "d/notes.md"),
            op(Op::FileToDir, "a.txt", "Ωmega.bin", "case 6001402 write 4\no") };
        c.agitation.localDuringRun = { op(Op::Move, "b.dat", "d/notes.md") };
        QTest::newRow("seed 6001402: a server move whose target a local move takes during the run") << c;
        c.server.push_back(op(Op::Move, "Fotos é", "sub"));
        QTest::newRow("seed 6001402: the same, the server moving the old folder too") << c;

        c = Case {};
        c.base = { { "D", folder() }, { "D/Fotos é", folder() }, { "D/Ωmega.bin", file("case 9000050 write 1\no") },
            { "Fotos é", folder() }, { "Fotos é/a.txt", file("case 9000050 write 2\na") } };
        c.local = { op(Op::Move, "Fotos é/a.txt", "D/b.dat"), op(Op::Move, "Fotos é", "docs") };
        c.server = { op(Op::DirToFile, "D", {}, "case 9000050 write 3\nfile") };
        // The slow listing of D lets the moved folder's listing, from the journal and the disk, go first.
        c.agitation.faults = { ServerFault { ServerFault::Delay, "PROPFIND", 2 } };
        QTest::newRow("seed 9000050: a move out of a moved folder into one the server turned into a file") << c;

        c = Case {};
        c.base = { { "D", folder() }, { "D/目录", folder() }, { "Fotos é", folder() }, { "Fotos é/D", folder() } };
        c.local = { op(Op::Move, "Fotos é/D", "D/目录/D") };
        c.server = { op(Op::Move, "D", "Fotos é/D/d") };
        QTest::newRow("seed 9250382: each side moves a folder into the one the other side moved") << c;

        c = Case {};
        c.base = { { "sub", folder() }, { "x", file("case 704466 write 1\nx") }, { "目录", folder() },
            { "目录/docs", folder() }, { "目录/日本語.md", file("case 704466 write 2\nj") } };
        c.local = { op(Op::Move, "目录", "docs"), op(Op::Move, "sub", "目录") };
        c.server = { op(Op::Move, "x", "目录/docs/日本語.md") };
        c.agitation.faults = { ServerFault { ServerFault::Status500, "MOVE", 2 } };
        QTest::newRow("seed 704466: a server move into a folder moved locally, the moves up failing") << c;

        // The server made a file of a folder that a local move takes out of a folder removed
        // locally: the move is none, and the removal of the folder around it keeps that file.
        c = Case {};
        c.base = { { "d", folder() }, { "目录", folder() }, { "目录/docs", folder() },
            { "目录/über.txt", file("case 923001 write 1\nu") } };
        c.local = { op(Op::Remove, "d"), op(Op::Move, "目录", "d") };
        c.server = { op(Op::DirToFile, "目录/docs", {}, "case 923001 write 20\nfile") };
        c.agitation.faults = { ServerFault { ServerFault::Status500, "MOVE", 2 } };
        QTest::newRow("seed 923001: a folder the server made a file, in a folder moved locally, the moves failing") << c;
        c.agitation.faults.clear();
        QTest::newRow("seed 923001: the same, the moves going through") << c;

        // The server replaced a folder moved locally by a new one of its name: that one is no move source.
        c = Case {};
        c.base = { { "D", folder() }, { "D/docs", folder() }, { "目录", folder() },
            { "目录/x", file("case 333000526 write 1\nx") } };
        c.local = { op(Op::CreateFile, "D/docs/x", {}, "case 333000526 write 14\nmine"),
            op(Op::Move, "D/docs", "目录/sub") };
        c.server = { op(Op::Move, "D", "docs"), op(Op::DirToFile, "docs/docs", {}, "case 333000526 write 16\nfile"),
            op(Op::FileToDir, "docs/docs", "x", "case 333000526 write 17\ntheirs"),
            op(Op::CreateFile, "目录/A.txt", {}, "case 333000526 write 18\nA") };
        QTest::newRow("seed 333000526: a folder moved locally, replaced on the server by a new one") << c;

        // Each side's moves bring another file to one name: a real conflict.
        c = Case {};
        c.base = { { "D", folder() }, { "D/目录", folder() }, { "b.dat", file("case 333000206 write 1\nb") },
            { "notes.md", file("case 333000206 write 2\nn") }, { "sub", folder() },
            { "sub/über.txt", file("case 333000206 write 3\nu") } };
        c.local = { op(Op::Move, "D", "Fotos é"), op(Op::Move, "notes.md", "Fotos é/目录/a.txt") };
        c.server = { op(Op::Move, "D/目录", "D/d"), op(Op::Move, "sub/über.txt", "D/d/a.txt"),
            op(Op::Move, "b.dat", "D/d/b.dat") };
        QTest::newRow("seed 333000206: each side's moves bring a file to one name") << c;

        c = Case {};
        c.base = { { "docs", folder() }, { "docs/目录", folder() } };
        c.local = { op(Op::DirToFile, "docs", {}, "case 8250772 write 1\nfile") };
        c.server = { op(Op::CreateFile, "docs/目录/notes.md", {}, "case 8250772 write 2\nnew on the server") };
        c.agitation.faults = { ServerFault { ServerFault::Delay, "PROPFIND", 1 },
            ServerFault { ServerFault::Status500, "PROPFIND", 2 } };
        QTest::newRow("seed 8250772: local folder to file, the listing of the server folder below failing") << c;

        // Suffix placeholders moved through names another move just left, or with a file put in the
        // place they left or at the name they moved to.
        c = Case {};
        c.base = { { "notes.md", file("case 318868656 write 1\nn") }, { "x", file("case 318868656 write 2\nx") },
            { "目录", folder() }, { "目录/über.txt", file("case 318868656 write 3\nu") } };
        c.local = { op(Op::Move, "x", "a.txt"), op(Op::DirToFile, "目录", {}, "case 318868656 write 4\nfile"),
            op(Op::Move, "notes.md", "x"), op(Op::Move, "目录", "notes.md") };
        c.virtualFiles = VirtualFiles { true, false, { "notes.md" }, {} };
        QTest::newRow("seed 318868656: a suffix placeholder moved onto a name a move just left, a file into its place")
            << c;
        c = Case {};
        c.base = { { "notes.md", file("case 319367099 write 1\nn") } };
        c.local = { op(Op::Move, "notes.md", "日本語.md"), op(Op::CreateFile, "x", {}, "case 319367099 write 2\nx"),
            op(Op::Edit, "日本語.md", {}, "case 319367099 write 3\nedited"), op(Op::Move, "x", "notes.md") };
        c.virtualFiles = VirtualFiles { true, false, { "notes.md" }, {} };
        QTest::newRow("seed 319367099: a suffix placeholder moved, a file written at its new name and one at its old")
            << c;
        c = Case {};
        c.base = { { "a.txt", file("case 332667338 write 1\na") }, { "über.txt", file("case 332667338 write 2\nu") } };
        c.local = { op(Op::Move, "a.txt", "A.txt"), op(Op::Move, "über.txt", "a.txt") };
        c.server = { op(Op::CreateFile, "A.txt", {}, "case 332667338 write 3\nnew on the server") };
        c.virtualFiles = VirtualFiles { true, false, { "a.txt" }, {} };
        QTest::newRow("seed 332667338: a suffix placeholder moved onto a name the server creates, a file into its place")
            << c;
        c.virtualFiles.cloudFiles = true;
        QTest::newRow("seed 332667338: the same, a Cloud Files placeholder") << c;
        c = Case {};
        c.base = { { "a.txt", file("case 333666694 write 1\na") }, { "b.dat", file("case 333666694 write 2\nb") },
            { "Ωmega.bin", file("case 333666694 write 3\no") } };
        c.local = { op(Op::Remove, "Ωmega.bin"), op(Op::Move, "a.txt", "Ωmega.bin"), op(Op::Move, "b.dat", "a.txt") };
        c.virtualFiles = VirtualFiles { true, false, { "a.txt" }, {} };
        QTest::newRow("seed 333666694: a suffix placeholder moved onto a removed file's name, a file into its place")
            << c;
        c = Case {};
        c.base = { { "D", folder() }, { "D/notes.md", file("case 7900004162 write 1\nd") },
            { "notes.md", file("case 7900004162 write 2\nn") } };
        c.local = { op(Op::Move, "notes.md", QStringLiteral("D/über.txt")),
            op(Op::Edit, "D/notes.md", {}, "case 7900004162 write 3\nedited"),
            op(Op::FileToDir, "D/notes.md", "b.dat", "case 7900004162 write 4\nb"),
            op(Op::Move, "D/notes.md/b.dat", "notes.md"), op(Op::Move, QStringLiteral("D/über.txt"), "D/notes.md/b.dat") };
        c.virtualFiles = VirtualFiles { true, false, { "D/notes.md", "notes.md" }, {} };
        QTest::newRow("seed 7900004162: an edited suffix placeholder made a folder, a file from it onto a moved one's name")
            << c;

        // The same, a folder made in the placeholder's old place: it goes aside, the file stays.
        c = Case {};
        c.base = { { "a.txt", file("case 440007906 write 2\na") }, { "über.txt", file("case 440007906 write 3\nu") } };
        c.local = { op(Op::Move, "a.txt", "b.dat"), op(Op::CreateFile, "a.txt", {}, "case 440007906 write 10\nnew"),
            op(Op::FileToDir, "a.txt", "b.dat", "case 440007906 write 11\nb") };
        c.server = { op(Op::CreateFile, "b.dat", {}, "case 440007906 write 12\nnew on the server") };
        c.virtualFiles = VirtualFiles { true, false, { "a.txt" }, {} };
        QTest::newRow("seed 440007906: a suffix placeholder moved onto a name the server creates, a folder in its place")
            << c;

        // A file written beside a suffix placeholder in a folder moved on both sides: the conflict
        // brings the server's file down in the placeholder's stead, whose move then goes up.
        c = Case {};
        c.base = { { "D", folder() }, { "Fotos é", folder() }, { "Fotos é/Ωmega.bin", file("case 440012574 write 1\no") },
            { "d", folder() }, { "目录", folder() }, { "目录/Fotos é", folder() },
            { "目录/b.dat", file("case 440012574 write 2\nb") } };
        c.local = { op(Op::Move, "目录", "D/D"), op(Op::Edit, "D/D/b.dat", {}, "case 440012574 write 10\nbeside it") };
        c.server = { op(Op::Move, "D", "d/目录") };
        c.agitation.localDuringRun = { op(Op::Remove, "Fotos é/Ωmega.bin") };
        c.virtualFiles = VirtualFiles { true, false, { "目录/b.dat" }, {} };
        QTest::newRow("seed 440012574: a file written beside a suffix placeholder moved into a folder the server moved")
            << c;

        // The placeholder moved during the run waits for its source to come back, in a run with no
        // other work: the follow-up run brings the source back.
        c = Case {};
        c.base = { { "A.txt", file("case 705405 write 1\nA") }, { "docs", folder() },
            { "notes.md", file("case 705405 write 2\nn") }, { "x", file("case 705405 write 3\nx") },
            { "Ωmega.bin", file("case 705405 write 4\no") }, { "日本語.md", file("case 705405 write 5\nj") } };
        c.server = { op(Op::CreateFile, "b.dat", {}, "case 705405 write 6\nb"), op(Op::Move, "日本語.md", "über.txt"),
            op(Op::Move, "b.dat", "日本語.md"), op(Op::CreateFile, "docs/b.dat", {}, "case 705405 write 7\nnew") };
        c.agitation.localDuringRun = { op(Op::Move, "A.txt", "über.txt") };
        c.virtualFiles = VirtualFiles { true, true, { "A.txt" }, {} };
        QTest::newRow("seed 705405: a placeholder moved during the run onto a name the server moves a file to") << c;

        // A placeholder moved into another folder while the listing of its old one fails: the one
        // at the target holds nothing and goes, the file comes back at its old place.
        c = Case {};
        c.base = { { "D", folder() }, { "sub", folder() }, { "sub/a.txt", file("case 454007434 write 1\na") },
            { "sub/x", file("case 454007434 write 2\nx") } };
        c.local = { op(Op::Move, "sub/a.txt", "D/a.txt") };
        c.server = { op(Op::Edit, "sub/x", {}, "case 454007434 write 8\nedited") };
        c.agitation.faults = { ServerFault { ServerFault::Status500, {}, 2 } };
        c.virtualFiles = VirtualFiles { true, true, { "sub/a.txt" }, {} };
        QTest::newRow("seed 454007434: a placeholder moved into another folder while its old one's listing fails") << c;
        // The same, the folder it moved into swapped for a link during the run.
        c = Case {};
        c.base = { { "D", folder() }, { "D/x", file("case 454004199 write 1\nx") },
            { "über.txt", file("case 454004199 write 2\nu") } };
        c.local = { op(Op::Move, "über.txt", "D/Ωmega.bin") };
        c.server = { op(Op::Edit, "D/x", {}, "case 454004199 write 7\nedited") };
        c.agitation.swappedFolder = "D";
        c.virtualFiles = VirtualFiles { true, true, { "D/x", "über.txt" }, {} };
        QTest::newRow("seed 454004199: a placeholder moved into a folder swapped for a link during the run") << c;

        // A placeholder swapped with a synced file while the server removes or moves that file.
        c = Case {};
        c.base = { { "a.txt", file("swap cf write 1\na") }, { "b.dat", file("swap cf write 2\nb") }, { "D", folder() } };
        c.local = { op(Op::Move, "a.txt", "x"), op(Op::Move, "b.dat", "a.txt"), op(Op::Move, "x", "b.dat") };
        c.server = { op(Op::Remove, "b.dat") };
        c.virtualFiles = VirtualFiles { true, true, { "a.txt" }, {} };
        QTest::newRow("a placeholder swapped with a file the server removes") << c;
        c.server = { op(Op::Move, "b.dat", "D/b.dat") };
        QTest::newRow("a placeholder swapped with a file the server moves") << c;
        c.server = { op(Op::Move, "b.dat", "c.md") };
        QTest::newRow("a placeholder swapped with a file the server renames") << c;
        c.server = { op(Op::Remove, "a.txt") };
        QTest::newRow("a placeholder swapped with a file, the server removes the placeholder's") << c;
        c.server = { op(Op::Move, "a.txt", "D/a.txt") };
        QTest::newRow("a placeholder swapped with a file, the server moves the placeholder's") << c;

        // A placeholder moved during the run, after its folder was read, into a folder the server
        // makes a file: the one at the target goes, the file comes back at its old place.
        c = Case {};
        c.base = { { "D", folder() }, { "a.txt", file("case 470004066 write 1\na") },
            { "notes.md", file("case 470004066 write 2\nn") } };
        c.server = { op(Op::Edit, "a.txt", {}, "case 470004066 write 3\nedited"),
            op(Op::CreateFile, "D/notes.md", {}, "case 470004066 write 4\nnew") };
        c.agitation.localDuringRun = { op(Op::Move, "notes.md", "D/a.txt") };
        c.agitation.serverDuringRun = { op(Op::DirToFile, "D", {}, "case 470004066 write 5\nfile") };
        c.virtualFiles = VirtualFiles { true, true, { "a.txt", "notes.md" }, {} };
        QTest::newRow("seed 470004066: a placeholder moved during the run into a folder the server makes a file") << c;

        // Encrypted: a placeholder moved out of its folder, a file made at its old name; the move
        // is undone, and the new file must not go up over the placeholder's.
        c = Case {};
        c.encrypted = true;
        c.base = { { "目录", folder() }, { "目录/notes.md", file("case 470500188 write 1\nn") } };
        c.local = { op(Op::Move, "目录/notes.md", "b.dat"), op(Op::CreateFile, "目录/notes.md", {}, "case 470500188 write 2\nnew") };
        c.virtualFiles = VirtualFiles { true, true, { "目录/notes.md" }, {} };
        QTest::newRow("seed 470500188: encrypted, a placeholder moved out of its folder, a file made in its place") << c;

        // A conflict copy in a folder that then goes aside as one, the server making it a file.
        c = Case {};
        c.base = { { "sub", folder() }, { "über.txt", file("case 472001279 write 1\nu") } };
        c.local = { op(Op::Move, "über.txt", "sub/A.txt") };
        c.server = { op(Op::CreateFile, "sub/A.txt", {}, "case 472001279 write 2\nnew on the server") };
        c.agitation.serverDuringRun = { op(Op::DirToFile, "sub", {}, "case 472001279 write 3\nfile") };
        QTest::newRow("seed 472001279: a conflict copy in a folder the server makes a file during the run") << c;

        // A suffix placeholder moved during discovery from a folder not yet listed into one listed
        // already: seen nowhere, it must not take its file on the server with it.
        c = Case {};
        c.base = { { "Fotos é", folder() }, { "Fotos é/über.txt", file("case 442504839 write 4\nu") },
            { "notes.md", file("case 442504839 write 1\nn") }, { "sub", folder() }, { "sub/sub", folder() },
            { "x", file("case 442504839 write 2\nx") } };
        c.server = { op(Op::Edit, "x", {}, "case 442504839 write 5\nedited") };
        c.agitation.localDuringRun = { op(Op::Move, "Fotos é/über.txt", "Ωmega.bin") };
        c.virtualFiles = VirtualFiles { true, false, { "Fotos é/über.txt", "x" }, {} };
        QTest::newRow("seed 442504839: a suffix placeholder moved into a folder discovery listed before") << c;

        // A folder swapped for a link while the server moves it and edits a placeholder in it: the
        // placeholder keeps its old record until it can be reached again.
        c = Case {};
        c.base = { { "d", folder() }, { "d/日本語.md", file("case 441002585 write 2\nj") }, { "sub", folder() },
            { "sub/über.txt", file("case 441002585 write 5\nu") } };
        c.server = { op(Op::Move, "d", "Fotos é"), op(Op::Move, "sub", "D"),
            op(Op::Edit, "Fotos é/日本語.md", {}, "case 441002585 write 25\nedited") };
        c.agitation.swappedFolder = "d";
        c.virtualFiles = VirtualFiles { true, false, { "d/日本語.md" }, {} };
        QTest::newRow("seed 441002585: a folder swapped for a link, moved on the server, a placeholder in it edited")
            << c;

        // A placeholder moved into a folder swapped for a link during discovery (after another
        // placeholder's update), a synced file moved onto its old name: going up there, that file
        // would replace the only copy of the placeholder's content.
        c = Case {};
        c.base = { { "A.txt", file("case 6200335687 write 1\na") }, { "b.dat", file("case 6200335687 write 4\nb") },
            { "sub", folder() }, { "sub/D", folder() }, { "x", file("case 6200335687 write 2\nx") } };
        c.local = { op(Op::Move, "b.dat", "sub/D/日本語.md"), op(Op::Move, "A.txt", "b.dat") };
        c.server = { op(Op::Edit, "x", {}, "case 6200335687 write 5\nedited") };
        c.agitation.swappedFolder = "sub/D";
        c.virtualFiles = VirtualFiles { true, false, { "b.dat", "x" }, {} };
        QTest::newRow("seed 6200335687: a placeholder moved into a folder swapped for a link, a file onto its name")
            << c;
        c.server << op(Op::DirToFile, "sub/D", {}, "case 6200335687 write 6\nfile");
        QTest::newRow("seed 6200335687: the same, the server makes that folder a file") << c;

        // A folder swapped for a link (after another placeholder's update) while a placeholder in it
        // takes the server's edit: its update fails there, and the folder must not store its new
        // etag, or no later run lists the edit again.
        c = Case {};
        c.base = { { "docs", folder() }, { "docs/Ωmega.bin", file("case 480507897 write 1\no") }, { "目录", folder() },
            { "目录/日本語.md", file("case 480507897 write 2\nj") } };
        c.server = { op(Op::Edit, "docs/Ωmega.bin", {}, "case 480507897 write 5\nedited"),
            op(Op::Edit, "目录/日本語.md", {}, "case 480507897 write 10\nedited") };
        c.agitation.swappedFolder = "目录";
        c.virtualFiles = VirtualFiles { true, false, { "docs/Ωmega.bin", "目录/日本語.md" }, {} };
        QTest::newRow("seed 480507897: a folder swapped for a link while a placeholder in it takes a server edit") << c;

        c = Case {};
        c.base = { { "a.txt", file("case 443000516 write 5\na") }, { "d", folder() },
            { "notes.md", file("case 443000516 write 6\nn") } };
        c.local = { op(Op::Remove, "notes.md"), op(Op::Move, "a.txt", "notes.md"),
            op(Op::CreateFile, "b.dat", {}, "case 443000516 write 21\nnew"), op(Op::Move, "b.dat", "a.txt") };
        c.server = { op(Op::Move, "notes.md", "d/a.txt") };
        c.virtualFiles = VirtualFiles { true, false, { "a.txt" }, {} };
        QTest::newRow("seed 443000516: a suffix placeholder moved onto a name the server moved away, a file into its place")
            << c;
        c.virtualFiles.dehydrated << QStringLiteral("notes.md");
        QTest::newRow("seed 443000516: the same, onto another placeholder's name") << c;

        // A chain: a placeholder moved onto a name the server takes keeps its file at its old name,
        // and so does one moved onto that name; a file moved onto the second one's name meets its file.
        c = Case {};
        c.base = { { "a.txt", file("case 441503973 write 4\na") }, { "sub", folder() },
            { "x", file("case 441503973 write 2\nx") }, { "日本語.md", file("case 441503973 write 3\nj") } };
        c.local = { op(Op::Move, "日本語.md", "sub/b.dat"), op(Op::Move, "x", "日本語.md"), op(Op::Move, "a.txt", "x") };
        c.server = { op(Op::Move, "a.txt", "b.dat"), op(Op::CreateFile, "sub/b.dat", {}, "case 441503973 write 10\nb") };
        c.virtualFiles = VirtualFiles { true, false, { "x", "日本語.md" }, {} };
        QTest::newRow("seed 441503973: suffix placeholders moved along a chain, the first onto a name the server takes")
            << c;

        // A placeholder moved into a folder that goes aside (the server made it a file), a file
        // moved into its place: that file must not replace the placeholder's only copy.
        c = Case {};
        c.base = { { "D", folder() }, { "D/目录", folder() }, { "Fotos é", folder() }, { "Fotos é/目录", folder() },
            { "a.txt", file("case 461502806 write 1\na") }, { "sub", folder() },
            { "über.txt", file("case 461502806 write 2\nu") } };
        c.local = { op(Op::Move, "D/目录", "sub/docs"), op(Op::Move, "sub", "Fotos é/目录/docs"),
            op(Op::Move, "a.txt", "Fotos é/目录/docs/docs/notes.md"), op(Op::Move, "über.txt", "a.txt"),
            op(Op::CreateFile, "Fotos é/目录/docs/docs/desktop.ini", {}, "case 461502806 write 10\nini") };
        c.server = { op(Op::DirToFile, "Fotos é/目录", {}, "case 461502806 write 11\nfile"), op(Op::Remove, "sub") };
        c.virtualFiles = VirtualFiles { true, false, { "a.txt" }, {} };
        QTest::newRow("seed 461502806: a suffix placeholder moved into a folder the server made a file, a file in its place")
            << c;

        // A placeholder moved onto a removed file's name, a file written beside it there takes the
        // name first: the placeholder's file stays at its old name, where another file moved meets it.
        c = Case {};
        c.base = { { "A.txt", file("case 463003330 write 4\nA") }, { "notes.md", file("case 463003330 write 5\nn") },
            { "Ωmega.bin", file("case 463003330 write 2\no") } };
        c.local = { op(Op::Remove, "notes.md"), op(Op::Move, "A.txt", "notes.md"),
            op(Op::Edit, "notes.md", {}, "case 463003330 write 10\nbeside it"), op(Op::Move, "Ωmega.bin", "über.txt"),
            op(Op::Move, "über.txt", "A.txt") };
        c.virtualFiles = VirtualFiles { true, false, { "A.txt" }, {} };
        QTest::newRow("seed 463003330: a file written beside a suffix placeholder moved onto a removed file's name")
            << c;

        // The server gives a placeholder's name to another file; during the run the user moves the
        // placeholder, already switched to that file, away and saves over it: that file stays.
        c = Case {};
        c.base = { { "a.txt", file("case 471500441 write 1\na") }, { "x", file("case 471500441 write 2\nx") },
            { "d", folder() } };
        c.server = { op(Op::Move, "x", "d/日本語.md"), op(Op::Move, "a.txt", "x") };
        c.agitation.localDuringRun = { op(Op::Move, "x", "d/Ωmega.bin"),
            op(Op::Edit, "d/Ωmega.bin", {}, "case 471500441 write 3\nsaved over") };
        c.virtualFiles = VirtualFiles { true, true, { "x" }, {} };
        QTest::newRow("seed 471500441: a placeholder switched to another server file, moved away and saved over") << c;

        // Encrypted: a placeholder moved into a folder made in place of a file the server edited,
        // a file made at its old name; that file must not go up over the placeholder's.
        c = Case {};
        c.encrypted = true;
        c.base = { { "b.dat", file("case 476000674 write 1\nb") }, { "Ωmega.bin", file("case 476000674 write 2\no") } };
        c.local = { op(Op::FileToDir, "b.dat", "x", "case 476000674 write 3\nx"), op(Op::Move, "Ωmega.bin", "b.dat/Ωmega.bin"),
            op(Op::CreateFile, "Ωmega.bin", {}, "case 476000674 write 4\nnew") };
        c.server = { op(Op::Edit, "b.dat", {}, "case 476000674 write 5\nedited") };
        c.virtualFiles = VirtualFiles { true, true, { "Ωmega.bin" }, {} };
        QTest::newRow("seed 476000674: encrypted, a placeholder moved into a folder made in place of an edited file") << c;

        // A file saved during the run inside a folder the server moves: the move carried out here
        // keeps the file's own time, so the next run sends the edit up.
        c = Case {};
        c.base = { { "D", folder() }, { "D/notes.md", file("case 476501095 write 1\nn") }, { "Fotos é", folder() },
            { "Fotos é/docs", folder() } };
        c.server = { op(Op::Move, "Fotos é/docs", "Fotos é/Fotos é"), op(Op::Move, "D", "Fotos é/目录") };
        c.agitation.localDuringRun = { op(Op::Edit, "D/notes.md", {}, "case 476501095 write 2\ne") };
        c.virtualFiles = VirtualFiles { true, true, {}, {} };
        QTest::newRow("seed 476501095: a file edited during the run in a folder the server moves") << c;

        // Encrypted: a placeholder moved onto the name of one moved away, whose file the server made
        // a folder. The move is undone; the placeholder's file comes back in the same run, although
        // the folder's new file, made in the same pass, fails while the placeholder stands there.
        c = Case {};
        c.encrypted = true;
        c.base = { { "Fotos é", folder() }, { "b.dat", file("case 473500348 write 1\nb") },
            { "über.txt", file("case 473500348 write 2\nu") } };
        c.local = { op(Op::Move, "b.dat", "Fotos é/b.dat"), op(Op::Move, "über.txt", "b.dat") };
        c.server = { op(Op::FileToDir, "b.dat", "x", "case 473500348 write 3\nx") };
        c.virtualFiles = VirtualFiles { true, true, { "b.dat", "über.txt" }, {} };
        QTest::newRow("seed 473500348: encrypted, a placeholder moved onto a file the server made a folder") << c;

        // A placeholder moved onto the name of a file removed here and edited on the server, then
        // wished always here: the move is undone, and the placeholder left there, standing for
        // another file, gives way to the server's edit.
        c = Case {};
        c.base = { { "notes.md", file("case 488003978 write 9\nn") }, { "x", file("case 488003978 write 10\nx") } };
        c.local = { op(Op::Remove, "x"), op(Op::Move, "notes.md", "x") };
        c.server = { op(Op::Edit, "x", {}, "case 488003978 write 16\nedited x") };
        c.virtualFiles = VirtualFiles { true, true, { "notes.md" }, { { "x", VirtualFiles::AlwaysLocal } } };
        QTest::newRow("seed 488003978: a placeholder moved onto a file removed here, edited there, pinned") << c;

        // A folder holding a placeholder moved in the run, moved during the run into a folder the
        // server made a file: the placeholder's file stays on the server.
        c = Case {};
        c.base = { { "D", folder() }, { "D/docs", folder() }, { "b.dat", file("case 485006943 write 5\nb") },
            { "目录", folder() } };
        c.local = { op(Op::Move, "D/docs", "D/sub"), op(Op::Move, "b.dat", "D/sub/b.dat") };
        c.server = { op(Op::DirToFile, "目录", {}, "case 485006943 write 6\nfile") };
        c.agitation.localDuringRun = { op(Op::Move, "D/sub", "目录/sub") };
        c.virtualFiles = VirtualFiles { true, false, { "b.dat" }, {} };
        QTest::newRow("seed 485006943: a folder holding a moved placeholder moved into a folder the server made a file")
            << c;

        // A suffix placeholder removed, a file moved onto its name, and a new excluded file that
        // may take the removed placeholder's inode: that file is no moved placeholder.
        c = Case {};
        c.base = { { "a.txt", file("case 481505632 write 1\na") }, { "日本語.md", file("case 481505632 write 2\nj") } };
        c.local = { op(Op::Remove, "日本語.md"), op(Op::CreateFile, "desktop.ini", {}, "case 481505632 write 3\nini"),
            op(Op::Move, "a.txt", "日本語.md") };
        c.virtualFiles = VirtualFiles { true, false, { "日本語.md" }, {} };
        QTest::newRow("seed 481505632: a suffix placeholder removed, a file moved onto its name, an excluded file new")
            << c;

        // Likewise out of a folder made of a file, while the server removes a folder moved here.
        c = Case {};
        c.base = { { "b.dat", file("case 486001131 write 1\nb") }, { "d", folder() },
            { "d/Ωmega.bin", file("case 486001131 write 2\no") }, { "docs", folder() },
            { "docs/A.txt", file("case 486001131 write 3\nA") } };
        c.local = { op(Op::Move, "d", "docs/d"), op(Op::FileToDir, "docs/A.txt", "x", "case 486001131 write 4\nx"),
            op(Op::Remove, "b.dat"), op(Op::Move, "docs/A.txt/x", "b.dat"),
            op(Op::CreateFile, "docs/desktop.ini", {}, "case 486001131 write 5\nini") };
        c.server = { op(Op::Remove, "d") };
        c.virtualFiles = VirtualFiles { true, false, { "b.dat" }, {} };
        QTest::newRow("seed 486001131: a suffix placeholder removed, a file moved onto its name out of a new folder")
            << c;

        // A folder moved into another, a folder in it removed, the outer one moved too; the first
        // move up fails once. The removal below the moved folder must not be forgotten.
        c = Case {};
        c.base = { { "d", folder() }, { "d/d", folder() }, { "sub", folder() } };
        c.local = { op(Op::Move, "d", "sub/Fotos é"), op(Op::Remove, "sub/Fotos é/d"), op(Op::Move, "sub", "docs") };
        c.agitation.faults = { ServerFault { ServerFault::Status500, "MOVE", 1 } };
        QTest::newRow("seed 482504284: a removal in a folder moved into a moved one, the first move failing") << c;

        // A Cloud Files file wished online only, its freeing killed once its data is gone but before
        // its time is back, in a run that is killed too: the placeholder is the synced file, no edit.
        GeneratorOptions asFound;
        asFound.moveChains = false;
        c = generate(491509134, asFound);
        c.agitation.freeingKilledAfter = 2;
        QTest::newRow("seed 491509134: a run killed while it frees a placeholder, between its data and its time")
            << c;

        // A file written beside a suffix placeholder, moved away during the run before its conflict
        // copy is made: the placeholder's removal goes through, and the server's file must come back.
        c = Case {};
        c.base = { { "sub", folder() }, { "sub/a.txt", file("case 560004187 write 1\na") }, { "目录", folder() },
            { "目录/A.txt", file("case 560004187 write 3\nA") }, { "目录/a.txt", file("case 560004187 write 2\na") } };
        c.local = { op(Op::Edit, "目录/A.txt", {}, "case 560004187 write 4\nbeside the placeholder") };
        c.server = { op(Op::FileToDir, "sub/a.txt", "notes.md", "case 560004187 write 5\nn") };
        c.agitation.localDuringRun = { op(Op::Move, "目录/A.txt", "sub/x") };
        c.virtualFiles = VirtualFiles { true, false, { "目录/A.txt" }, {} };
        QTest::newRow("seed 560004187: a file written beside a suffix placeholder, moved away before its conflict")
            << c;

        // A file removed here in a folder the server moved, the folder above it moved on the server
        // while the removal goes up: the removal went to a name the server no longer had.
        c = Case {};
        c.base = { { "Fotos é", folder() }, { "Fotos é/a.txt", file("case 730334904 write 6\na") }, { "docs", folder() } };
        c.local = { op(Op::Remove, "Fotos é/a.txt") };
        c.server = { op(Op::Move, "Fotos é", "docs/Fotos é") };
        c.agitation.serverDuringRun = { op(Op::Move, "docs", "sub") };
        QTest::newRow("seed 730334904: a removal in a folder the server moved, its parent moved during the run") << c;

        // A run killed right after it moved a folder the server moved, before the folder's records
        // moved: a file in it the server edited comes down in the next run, no conflict copy.
        c = Case {};
        c.base = { { "sub", folder() }, { "sub/A.txt", file("case 7300335459 write 1\nA") },
            { "sub/日本語.md", file("case 7300335459 write 2\nj") }, { "docs", folder() },
            { "docs/日本語.md", file("case 7300335459 write 3\nd") } };
        c.server = { op(Op::Edit, "sub/日本語.md", {}, "case 7300335459 write 4\nedited on the server"),
            op(Op::Move, "sub", "Fotos é"), op(Op::Remove, "docs/日本語.md") };
        c.agitation.crashAfterItems = 0;
        c.agitation.crashDelayMs = 4;
        QTest::newRow("seed 7300335459: a run killed after a server folder move, a file in it edited there") << c;

        // Chains of local moves through names other moves freed, with Cloud Files placeholders.
        // A folder moved, a placeholder onto its name, a synced file onto the placeholder's: the
        // file must not go up over the placeholder's file while the placeholder waits.
        c = Case {};
        c.base = { { "a.txt", file("case 7700000981 write 1\na") }, { "b.dat", file("case 7700000981 write 2\nb") },
            { "d", folder() } };
        c.local = { op(Op::Move, "d", "D"), op(Op::Move, "a.txt", "d"), op(Op::Move, "b.dat", "a.txt") };
        c.virtualFiles = VirtualFiles { true, true, { "a.txt" }, {} };
        QTest::newRow("seed 7700000981: a folder moved, a placeholder onto its name, a file onto the placeholder's")
            << c;
        // The server adds to the folder: the local move takes that along, and frees the name all the same.
        c.server = { op(Op::CreateFile, "d/notes.md", {}, "case 7700000981 write 3\nnew on the server") };
        QTest::newRow("seed 7700000981: the same, a file added to the folder on the server") << c;
        // Moved into another folder, the folder is not seen moved here: the placeholder gives way to
        // the server's changed folder, and the file moved onto its name goes back to its own.
        c.base.insert("e", folder());
        c.local.first() = op(Op::Move, "d", "e/D");
        QTest::newRow("seed 7700000981: the same, the folder moved into another one") << c;

        // A placeholder pinned always local moved onto the name of a folder moved away: it asks for
        // no download of that folder.
        c = Case {};
        c.base = { { "d", folder() }, { "x", file("case 7700667225 write 1\nx") } };
        c.local = { op(Op::Move, "d", "docs"), op(Op::Move, "x", "d") };
        c.virtualFiles = VirtualFiles { true, true, { "x" }, { { "", VirtualFiles::AlwaysLocal } } };
        QTest::newRow("seed 7700667225: a pinned placeholder moved onto the name of a folder moved away") << c;

        // A placeholder moved out of its folder, which moved, onto the folder's old name.
        c = Case {};
        c.base = { { "D", folder() }, { "D/A.txt", file("case 7700667093 write 1\nA") } };
        c.local = { op(Op::Move, "D", "t"), op(Op::Move, "t/A.txt", "D") };
        c.virtualFiles = VirtualFiles { true, true, { "D/A.txt" }, {} };
        QTest::newRow("seed 7700667093: a placeholder moved out of its moved folder onto the folder's name") << c;

        // A folder made a file and moved away, a placeholder onto the folder's name, that file onto
        // the placeholder's: the file got the folder's freed inode, and is no move of the folder.
        c = Case {};
        c.base = { { "F", folder() }, { "F/m", folder() }, { "o.bin", file("case 7700667348 write 1\no") } };
        c.local = { op(Op::DirToFile, "F/m", {}, "case 7700667348 write 2\nnew file"), op(Op::Move, "F/m", "F/A.txt"),
            op(Op::Move, "o.bin", "F/m"), op(Op::Move, "F/A.txt", "o.bin") };
        c.virtualFiles = VirtualFiles { true, false, { "o.bin" }, {} };
        QTest::newRow("seed 7700667348: a suffix placeholder onto a folder's name, a new file onto its own") << c;
        c.virtualFiles.cloudFiles = true;
        QTest::newRow("seed 7700667348: the same with a Cloud Files placeholder") << c;

        // Three in a row: a file moved away, a placeholder onto its name, another onto that one's,
        // and a new file onto the last: each placeholder waits for the name before it.
        c = Case {};
        c.base = { { "A.txt", file("case 7700000537 write 1\nA") }, { "D", folder() }, { "D/D", folder() },
            { "D/a.txt", file("case 7700000537 write 2\na") }, { "d", folder() }, { "sub", folder() },
            { "sub/D", folder() }, { "x", file("case 7700000537 write 3\nx") } };
        c.local = { op(Op::Move, "A.txt", "sub/D/a.txt"), op(Op::DirToFile, "d", {}, "case 7700000537 write 4\nd"),
            op(Op::Move, "D/a.txt", "A.txt"), op(Op::Move, "x", "D/a.txt"), op(Op::Move, "d", "x") };
        c.virtualFiles = VirtualFiles { true, true, { "D/a.txt", "x" }, {} };
        QTest::newRow("seed 7700000537: a chain of three placeholder moves, a new file moved onto the last name") << c;
        // The server changes the folder of the middle placeholder, which is listed again then.
        c.server = { op(Op::Remove, "D/D") };
        QTest::newRow("seed 7700000537: the same, a folder beside the middle placeholder removed on the server")
            << c;

        // A suffix placeholder moved onto a name never synced: the file comes back at its old name
        // and nothing of the placeholder stays at the refused one.
        c = Case {};
        c.base = { { "Ωmega.bin", file("case 8700334817 write 1\no") }, { "日本語.md", file("case 8700334817 write 2\nj") } };
        c.local = { op(Op::Move, "日本語.md", "desktop.ini") };
        c.virtualFiles = VirtualFiles { true, false, { "日本語.md" }, {} };
        QTest::newRow("seed 8700334817: a suffix placeholder moved onto a refused name") << c;
        c.virtualFiles.cloudFiles = true;
        QTest::newRow("seed 8700334817: the same with a Cloud Files placeholder") << c;
        // A synced file moved onto the name the placeholder left waits for its file to come back.
        c.local << op(Op::Move, "Ωmega.bin", "日本語.md");
        c.virtualFiles.cloudFiles = false;
        QTest::newRow("seed 8700334817: the same, a synced file moved onto the placeholder's old name") << c;
        c.virtualFiles.cloudFiles = true;
        QTest::newRow("seed 8700334817: the same with Cloud Files, a synced file onto the placeholder's old name") << c;
        // A new file moved onto that name meets the file that comes back there.
        c.local = { op(Op::CreateFile, "D/b.dat", {}, "case 5912667123 write 3\nnew"),
            op(Op::Move, "日本語.md", "D/desktop.ini"), op(Op::Move, "D/b.dat", "日本語.md") };
        c.base.insert("D", folder());
        c.virtualFiles.cloudFiles = false;
        QTest::newRow("seed 5912667123: a new file moved onto the name a suffix placeholder left for a refused one")
            << c;
        c.virtualFiles.cloudFiles = true;
        QTest::newRow("seed 5912667123: the same with a Cloud Files placeholder") << c;
        // Likewise into a folder renamed in the same run.
        c = Case {};
        c.base = { { "docs", folder() }, { "Ωmega.bin", file("case 8400667651 write 1\no") } };
        c.local = { op(Op::Move, "docs", "sub"), op(Op::Move, "Ωmega.bin", "sub/desktop.ini") };
        c.virtualFiles = VirtualFiles { true, false, { "Ωmega.bin" }, {} };
        QTest::newRow("seed 8400667651: a suffix placeholder moved onto a refused name in a renamed folder") << c;

        // Three in a row: a folder moved away, another folder onto its name, a placeholder onto that
        // one's, while the server moves a file into the second folder. The folder that took a known
        // folder's name is seen as that one, so the placeholder gives way to the server's changes.
        c = Case {};
        c.base = { { "D", folder() }, { "docs", folder() }, { "notes.md", file("case 5100334694 write 1\nn") },
            { "目录", folder() }, { "目录/notes.md", file("case 5100334694 write 3\nm") } };
        c.local = { op(Op::Move, "D", "Fotos é"), op(Op::Move, "docs", "D"), op(Op::Move, "notes.md", "docs") };
        c.server = { op(Op::Move, "目录/notes.md", "docs/b.dat") };
        c.virtualFiles = VirtualFiles { true, true, { "notes.md" }, {} };
        QTest::newRow("seed 5100334694: two folders and a placeholder moved in a row, a file moved into the middle one")
            << c;

        // A suffix placeholder moved away, another onto its name, while the server moves their folder
        // and removes the file of that name: the newcomer stands for nothing there and is no part of
        // the folder's move; its file comes back at its old place.
        c = Case {};
        c.base = { { "b.dat", file("case 5300006792 write 1\nb") }, { "d", folder() },
            { "d/Ωmega.bin", file("case 5300006792 write 2\no") }, { "docs", folder() } };
        c.local = { op(Op::Move, "d/Ωmega.bin", "docs/b.dat"), op(Op::Move, "b.dat", "d/Ωmega.bin") };
        c.server = { op(Op::Move, "d", "D"), op(Op::Remove, "D/Ωmega.bin") };
        c.virtualFiles = VirtualFiles { true, false, { "b.dat", "d/Ωmega.bin" }, {} };
        QTest::newRow("seed 5300006792: a suffix placeholder onto a freed name in a folder the server moved, its file removed")
            << c;
        // The folder moved into another one two levels down.
        c.base.insert("Fotos é", folder());
        c.base.insert("Fotos é/Fotos é", folder());
        c.server = { op(Op::Move, "d", "Fotos é/Fotos é/D"), op(Op::Remove, "Fotos é/Fotos é/D/Ωmega.bin") };
        QTest::newRow("seed 5300006792: the same, the folder moved two levels down") << c;
        c.virtualFiles.cloudFiles = true;
        QTest::newRow("seed 5300006792: the same with Cloud Files placeholders") << c;

        // A folder moved onto the name of another synced folder, which moved into it, a Cloud Files
        // placeholder onto the first one's name, while the server edits a file in the first one: the
        // folder at the other's name is that other folder, so the edit comes back at the old name
        // and the placeholder gives way to it.
        c = Case {};
        c.base = { { "d", folder() }, { "d/n.txt", file("case 5300672738 write 1\nn") }, { "e", folder() },
            { "sub", folder() }, { "sub/a.txt", file("case 5300672738 write 2\na") } };
        c.local = { op(Op::Move, "e", "d/E"), op(Op::Move, "d", "e"), op(Op::Move, "sub/a.txt", "d") };
        c.server = { op(Op::Edit, "d/n.txt", {}, "case 5300672738 write 3\nedited on the server") };
        c.virtualFiles = VirtualFiles { true, true, { "sub/a.txt" }, {} };
        QTest::newRow("seed 5300672738: a folder moved onto a moved folder's name, a placeholder onto its own") << c;
        // The other folder removed instead, the server making a folder of a file in the first one.
        c.local = { op(Op::Remove, "e"), op(Op::Move, "d", "e"), op(Op::Move, "sub/a.txt", "d") };
        c.server = { op(Op::FileToDir, "d/n.txt", "b.dat", "case 5300668454 write 3\nnew on the server") };
        QTest::newRow("seed 5300668454: a folder moved onto a removed folder's name, a placeholder onto its own") << c;

        // A synced file moved away, a suffix placeholder onto its name, another onto that one's, a
        // new file onto the last: the file's move, found after the placeholder on its name, frees
        // the name as its removal would, and the placeholders follow a run at a time.
        c = Case {};
        c.base = { { "D", folder() }, { "D/j.md", file("case 5701001028 write 1\nj") },
            { "b.dat", file("case 5701001028 write 2\nb") }, { "notes.md", file("case 5701001028 write 3\nn") } };
        c.local = { op(Op::Move, "D/j.md", "D/x"), op(Op::CreateFile, "o.bin", {}, "case 5701001028 write 4\nnew"),
            op(Op::Move, "notes.md", "D/j.md"), op(Op::Move, "b.dat", "notes.md"), op(Op::Move, "o.bin", "b.dat") };
        c.server = { op(Op::CreateDir, "D/docs") };
        c.virtualFiles = VirtualFiles { true, false, { "b.dat", "notes.md" }, {} };
        QTest::newRow("seed 5701001028: a file moved away, two suffix placeholders and a new file along its name") << c;

        // A suffix placeholder moved onto the name of a file the server edited, in a folder moved
        // locally: the edited file keeps its name, the placeholder's file stays at its old place,
        // and the synced file moved there meets it.
        c = Case {};
        c.base = { { "b.dat", file("case 5900503403 write 1\nb, longer") }, { "docs", folder() },
            { "docs/日本語.md", file("case 5900503403 write 2\nj") }, { "notes.md", file("case 5900503403 write 3\nn") },
            { "目录", folder() }, { "目录/日本語.md", file("case 5900503403 write 4\nm") } };
        c.local = { op(Op::Move, "目录", "docs/d"), op(Op::Move, "docs/d/日本語.md", "docs/d/notes.md"),
            op(Op::Move, "b.dat", "docs/d/日本語.md"), op(Op::Move, "notes.md", "b.dat"),
            op(Op::Move, "docs/日本語.md", "notes.md") };
        c.server = { op(Op::Edit, "目录/日本語.md", {}, "case 5900503403 write 5\nedited") };
        c.virtualFiles = VirtualFiles { true, false, { "b.dat" }, {} };
        QTest::newRow("seed 5900503403: a suffix placeholder moved onto a server-edited name in a moved folder") << c;
        // A suffix placeholder moved onto the name of a folder moved away, another onto its old
        // name, and a file the server moved elsewhere onto that one's: the moves go up one a run.
        c = Case {};
        c.base = { { "A.txt", file("case 5900500455 write 1\nA, longer") }, { "D", folder() }, { "D/d", folder() },
            { "D/sub", folder() }, { "Fotos é", folder() }, { "Fotos é/x", file("case 5900500455 write 2\nx") },
            { "a.txt", file("case 5900500455 write 3\na") }, { "notes.md", file("case 5900500455 write 4\nnotes") },
            { "日本語.md", file("case 5900500455 write 5\nj") }, { "目录", folder() }, { "目录/sub", folder() },
            { "目录/Ωmega.bin", file("case 5900500455 write 6\no") } };
        c.local = { op(Op::Move, "目录", "Fotos é/sub"), op(Op::Move, "a.txt", "目录"), op(Op::Move, "notes.md", "a.txt"),
            op(Op::Move, "A.txt", "notes.md") };
        c.server = { op(Op::Move, "目录/sub", "目录/d"), op(Op::Move, "日本語.md", "目录/d/b.dat"),
            op(Op::Move, "A.txt", "日本語.md") };
        c.virtualFiles = VirtualFiles { true, false, { "a.txt", "notes.md" }, {} };
        QTest::newRow("seed 5900500455: suffix placeholders chained onto a folder's freed name, a file moved on both sides")
            << c;

        // A folder moved into one that goes aside as a conflict copy, a file moved onto its name: the
        // folder's children stay on the server, with a file the server moved in, so that file goes
        // aside too instead of replacing them.
        c = Case {};
        c.base = { { "Fotos é", folder() }, { "Fotos é/目录", folder() }, { "b.dat", file("case 5900001789 write 1\nb") },
            { "d", folder() }, { "d/sub", folder() }, { "Ωmega.bin", file("case 5900001789 write 9\no") } };
        c.local = { op(Op::Move, "d", "Fotos é/目录/D"), op(Op::Move, "b.dat", "d") };
        c.server = { op(Op::Move, "Ωmega.bin", "d/sub/notes.md"), op(Op::DirToFile, "Fotos é", {}, "case 5900001789 write 3\nf") };
        QTest::newRow("seed 5900001789: a folder moved into one that goes aside, a file onto its name, a server file moved into it")
            << c;

        // A folder moved onto a name the server made a folder as well, a Cloud Files placeholder onto
        // its old name, where the server added a folder: the two folders merge, so the folder there
        // is no move of the old one, and the placeholder gives way to the server's folder.
        c = Case {};
        c.base = { { "docs", folder() }, { "über.txt", file("case 5900000036 write 1\nu") } };
        c.local = { op(Op::Move, "docs", "sub"), op(Op::Move, "über.txt", "docs") };
        c.server = { op(Op::CreateDir, "sub"), op(Op::CreateDir, "docs/D") };
        c.virtualFiles = VirtualFiles { true, true, { "über.txt" }, {} };
        QTest::newRow("seed 5900000036: a folder moved onto a name the server made, a placeholder onto its old name")
            << c;

        // A suffix placeholder moved onto a name where the server made a folder: it stands for no
        // folder, so it is wiped there, the folder comes down and the placeholder's file comes back
        // at its old name.
        c = Case {};
        c.base = { { "目录", folder() }, { "目录/notes.md", file("case 5900500189 write 1\nn") },
            { "über.txt", file("case 5900500189 write 2\nu") } };
        c.local = { op(Op::Move, "über.txt", "目录/Ωmega.bin") };
        c.server = { op(Op::CreateDir, "目录/Ωmega.bin") };
        c.virtualFiles = VirtualFiles { true, false, { "über.txt" }, {} };
        QTest::newRow("seed 5900500189: a suffix placeholder moved onto a name where the server made a folder") << c;

        // A synced file moved away, a Cloud Files placeholder onto its name, which the server edited,
        // and another synced file onto the placeholder's: the placeholder is wiped there, and the
        // server's edited file comes down at its name in the next run.
        c = Case {};
        c.base = { { "Fotos é", folder() }, { "Fotos é/b.dat", file("case 5910333611 write 1\nb") }, { "docs", folder() },
            { "docs/x", file("case 5910333611 write 3\nx") }, { "sub", folder() }, { "über.txt", file("case 5910333611 write 2\nu") } };
        c.local = { op(Op::Move, "Fotos é/b.dat", "sub/x"), op(Op::Move, "über.txt", "Fotos é/b.dat"),
            op(Op::Move, "docs/x", "über.txt") };
        c.server = { op(Op::Edit, "Fotos é/b.dat", {}, "case 5910333611 write 30\nedited") };
        c.virtualFiles = VirtualFiles { true, true, { "über.txt" }, {} };
        QTest::newRow("seed 5910333611: a placeholder moved onto the name of a file moved away that the server edited") << c;

        // A folder of a suffix placeholder moved into a local folder that replaced a file the server
        // edited, a file onto the folder's name: that folder goes aside as a conflict copy, so the
        // move cannot be carried out, and the server's folder, the placeholder's only copy, stays.
        c = Case {};
        c.base = { { "docs", folder() }, { "docs/a.txt", file("case 5912333433 write 1\na") },
            { "über.txt", file("case 5912333433 write 2\nü") } };
        c.local = { op(Op::FileToDir, "über.txt", "x", "case 5912333433 write 3\nx"), op(Op::Move, "docs", "über.txt/目录"),
            op(Op::Move, "über.txt/x", "docs") };
        c.server = { op(Op::Edit, "über.txt", {}, "case 5912333433 write 4\nedited on the server") };
        c.virtualFiles = VirtualFiles { true, false, { "docs/a.txt" }, {} };
        QTest::newRow("seed 5912333433: a placeholder's folder moved into a folder set aside, a file onto its name")
            << c;
        c.virtualFiles.cloudFiles = true;
        QTest::newRow("seed 5912333433: the same with Cloud Files placeholders") << c;

        // A folder renamed, the placeholder in it moved onto the folder's old name, another one onto
        // its name in the renamed folder, a new file onto that one's: the rename takes the first
        // placeholder's record along by its own inode, so the moves follow a run at a time.
        c = Case {};
        c.base = { { "D", folder() }, { "D/A.txt", file("case 6020668458 write 1\nA") },
            { "a.txt", file("case 6020668458 write 9\na") } };
        c.local = { op(Op::Move, "D", "Fotos é"), op(Op::Move, "Fotos é/A.txt", "D"),
            op(Op::Move, "a.txt", "Fotos é/A.txt"), op(Op::CreateFile, "a.txt", {}, "case 6020668458 write 2\nnew") };
        c.virtualFiles = VirtualFiles { true, true, { "D/A.txt", "a.txt" }, {} };
        QTest::newRow("seed 6020668458: a placeholder onto the name of one moved out of its renamed folder") << c;

        // A folder moved into another one while the server adds to it, a placeholder onto its old
        // name, a synced file onto the placeholder's: the folder takes the server's changes along
        // and frees its name, so the moves follow a run at a time, with no conflict.
        c = Case {};
        c.base = { { "D", folder() }, { "D/notes.md", file("case 6020667956 write 2\nn") }, { "Fotos é", folder() },
            { "Fotos é/目录", folder() }, { "sub", folder() }, { "x", file("case 6020667956 write 3\nx, longer") } };
        c.local = { op(Op::Move, "Fotos é/目录", "sub/Fotos é"), op(Op::Move, "D/notes.md", "Fotos é/目录"),
            op(Op::Move, "x", "D/notes.md") };
        c.server = { op(Op::CreateDir, "Fotos é/目录/D"), op(Op::Remove, "x") };
        c.virtualFiles = VirtualFiles { true, true, { "D/notes.md" }, {} };
        QTest::newRow("seed 6020667956: a placeholder onto the name of a folder moved away that the server changed") << c;

        // The same folder moved away and then removed, while the server's changes below it leave
        // nothing new there: its removal goes up and frees the name, with no conflict.
        c.local.insert(1, op(Op::Remove, "sub/Fotos é"));
        c.server.append(op(Op::Move, "Fotos é/目录/D", "Fotos é/d/目录"));
        c.base.insert("Fotos é/d", folder());
        QTest::newRow("seed 6020667956: a placeholder onto the name of a folder removed that the server changed") << c;
        // With a new file there on the server, the folder comes back for it and the placeholder gives way.
        c.server.append(op(Op::CreateFile, "Fotos é/目录/neu.txt", {}, "case 6020667956 write 9\nnew on the server"));
        QTest::newRow("seed 6020667956: a placeholder onto the name of a folder removed that the server added to") << c;

        // A Cloud Files placeholder moved onto the name a folder left, inside a folder the server made
        // a file, a new file moved onto the placeholder's name: the move is not carried out as the
        // folder goes aside, so the newcomer meets the placeholder's server file as a conflict
        // instead of replacing it.
        c = Case {};
        c.base = { { "docs", folder() }, { "docs/Fotos é", folder() }, { "notes.md", file("case 6020335298 write 3\nn") } };
        c.local = { op(Op::Move, "docs/Fotos é", "docs/D"), op(Op::CreateFile, "A.txt", {}, "case 6020335298 write 20\na"),
            op(Op::Move, "notes.md", "docs/Fotos é"), op(Op::Move, "A.txt", "notes.md") };
        c.server = { op(Op::DirToFile, "docs", {}, "case 6020335298 write 21\nthe server's file") };
        c.virtualFiles = VirtualFiles { true, true, { "notes.md" }, {} };
        QTest::newRow("seed 6020335298: a placeholder moved onto a folder's freed name in a folder made a file, a file onto its name")
            << c;

        // Placeholders moved in a row, the first onto the name of a file moved on both sides alike, a
        // synced file onto the second one's name and a new file onto its own.
        c = Case {};
        c.base = { { "A.txt", file("case 6020000313 write 1\nA") }, { "a.txt", file("case 6020000313 write 2\na") },
            { "x", file("case 6020000313 write 3\nx") }, { "日本語.md", file("case 6020000313 write 4\nj") },
            { "目录", folder() }, { "目录/über.txt", file("case 6020000313 write 5\nu") } };
        c.local = { op(Op::Move, "目录/über.txt", "目录/notes.md"),
            op(Op::FileToDir, "日本語.md", "notes.md", "case 6020000313 write 6\nnew"), op(Op::Move, "x", "目录/über.txt"),
            op(Op::Move, "a.txt", "x"), op(Op::Move, "A.txt", "a.txt"), op(Op::Move, "日本語.md/notes.md", "A.txt") };
        c.server = { op(Op::Move, "目录/über.txt", "目录/notes.md") };
        c.virtualFiles = VirtualFiles { true, true, { "a.txt", "x" }, {} };
        QTest::newRow("seed 6020000313: placeholders moved in a row onto the name of a file moved alike on both sides")
            << c;
        c.virtualFiles = VirtualFiles { true, true, { "A.txt", "a.txt", "x" }, {} };
        QTest::newRow("seed 6020000313: three placeholders moved in a row onto the name of a file moved alike on both sides")
            << c;

        // In a folder pinned always local, a suffix placeholder moved onto the name a folder left,
        // another onto its name, a new file onto that one's: the second waits for the first's move
        // with its download, and the first one's file stays on the server meanwhile.
        c = Case {};
        c.base = { { "Fotos é", folder() }, { "a.txt", file("case 6200336867 write 9\na") },
            { "notes.md", file("case 6200336867 write 2\nn") } };
        c.local = { op(Op::Move, "Fotos é", "D"), op(Op::Move, "a.txt", "Fotos é"), op(Op::Move, "notes.md", "a.txt"),
            op(Op::CreateFile, "notes.md", {}, "case 6200336867 write 3\nnew") };
        c.virtualFiles = VirtualFiles { true, false, { "a.txt", "notes.md" }, { { QString(), VirtualFiles::AlwaysLocal } } };
        QTest::newRow("seed 6200336867: placeholders moved in a row onto a folder's freed name, pinned always local")
            << c;

        // A folder holding a suffix placeholder moved into another, a file moved onto its name: the
        // new folder's listing fails after it is made, then its parent's, so the placeholder's move
        // waits; the file must not replace the folder on the server, taking the placeholder's file along.
        c = Case {};
        c.base = { { "a.txt", file("case 6300006328 write 1\na") }, { "docs", folder() },
            { "docs/A.txt", file("case 6300006328 write 4\nA") }, { "sub", folder() }, { "sub/docs", folder() } };
        c.local = { op(Op::Move, "docs", "sub/docs/目录"), op(Op::Move, "a.txt", "docs") };
        c.agitation.faults = { ServerFault { ServerFault::Status500, "PROPFIND", 2 } };
        c.virtualFiles = VirtualFiles { true, false, { "docs/A.txt" }, {} };
        QTest::newRow("seed 6300006328: a placeholder's folder moved away, a file onto its name, listings failing") << c;

        // A placeholder moved onto a name the server took too stays; the synced file moved onto its
        // name goes back, so a placeholder moved onto that file's name stays as well, and the
        // synced file moved onto its name goes back in turn.
        c = Case {};
        c.base = { { "Fotos é", folder() }, { "Fotos é/a.txt", file("case 6200335644 write 1\na") },
            { "b.dat", file("case 6200335644 write 2\nb") }, { "notes.md", file("case 6200335644 write 3\nn") },
            { "sub", folder() }, { "sub/A.txt", file("case 6200335644 write 4\nA") } };
        c.local = { op(Op::Move, "Fotos é/a.txt", "Fotos é/A.txt"), op(Op::Move, "sub/A.txt", "Fotos é/a.txt"),
            op(Op::Move, "b.dat", "sub/A.txt"), op(Op::Move, "notes.md", "b.dat") };
        c.server = { op(Op::CreateFile, "Fotos é/A.txt", {}, "case 6200335644 write 5\nnew on the server") };
        c.virtualFiles = VirtualFiles { true, false, { "Fotos é/a.txt", "b.dat" }, {} };
        QTest::newRow("seed 6200335644: suffix placeholders chained onto the name of a file moved back") << c;
        c.base.insert("x", file("case 6200335644 write 6\nx"));
        c.base.insert("docs", folder());
        c.base.insert("docs/y", file("case 6200335644 write 7\ny"));
        c.local << op(Op::Move, "x", "notes.md") << op(Op::Move, "docs/y", "x");
        c.virtualFiles = VirtualFiles { true, false, { "Fotos é/a.txt", "b.dat", "x" }, {} };
        QTest::newRow("seed 6200335644: the same, one link more") << c;

        // A folder moved onto the name of a synced folder removed here is taken for that folder: the
        // server's edit in it stays at its old name, where a placeholder moved onto that name gives
        // way, so a new file moved onto the placeholder's name meets the placeholder's file there.
        c = Case {};
        c.base = { { "D", folder() }, { "Fotos é", folder() }, { "d", folder() },
            { "d/über.txt", file("case 6200336459 write 1\nu") }, { "日本語.md", file("case 6200336459 write 2\nj") } };
        c.local = { op(Op::CreateFile, "Fotos é/日本語.md", {}, "case 6200336459 write 8\nnew"), op(Op::Remove, "D"),
            op(Op::Move, "d", "D"), op(Op::Move, "日本語.md", "d"), op(Op::Move, "Fotos é/日本語.md", "日本語.md") };
        c.server = { op(Op::Edit, "d/über.txt", {}, "case 6200336459 write 9\nedited") };
        c.virtualFiles = VirtualFiles { true, true, { "日本語.md" }, {} };
        QTest::newRow("seed 6200336459: a placeholder onto the name of a folder moved onto a removed one's, a new file onto its own")
            << c;

        // In an encrypted folder, a folder moved into one the server moved away goes up as new and
        // stays at its old place on the server; a Cloud Files placeholder moved onto its name, a synced
        // file onto the placeholder's: the placeholder gives way to the folder, and the file meets the
        // placeholder's server file as a conflict instead of going up over it.
        c = Case {};
        c.encrypted = true;
        c.base = { { "Fotos é", folder() }, { "Fotos é/sub", folder() },
            { "Fotos é/日本語.md", file("case 6200337508 write 3\nj") }, { "sub", folder() },
            { "über.txt", file("case 6200337508 write 4\nu") }, { "目录", folder() }, { "目录/目录", folder() } };
        c.local = { op(Op::Move, "Fotos é/sub", "目录/目录/d"), op(Op::Move, "Fotos é/日本語.md", "Fotos é/sub"),
            op(Op::Move, "über.txt", "Fotos é/日本語.md") };
        c.server
            = { op(Op::FileToDir, "über.txt", "a.txt", "case 6200337508 write 9\na"), op(Op::Move, "目录", "sub/D") };
        c.virtualFiles = VirtualFiles { true, true, { "Fotos é/日本語.md" }, {} };
        QTest::newRow(
            "seed 6200337508: encrypted, a placeholder onto the name of a folder moved as new, a file onto its own")
            << c;

        // A folder moved into one the server made a file, a placeholder moved onto its old name,
        // while the server moves a file into the folder: the folder goes aside with the conflict
        // copy, not to the server, so the server's folder comes back and the placeholder gives way.
        c = Case {};
        c.base = { { "D", folder() }, { "D/a.txt", file("case 7550500744 write 1\na") },
            { "a.txt", file("case 7550500744 write 2\nthe placeholder") },
            { "Ωmega.bin", file("case 7550500744 write 3\no") }, { "目录", folder() }, { "目录/Fotos é", folder() } };
        c.local = { op(Op::Move, "D", "目录/Fotos é/d"), op(Op::Move, "a.txt", "D") };
        c.server = { op(Op::Move, "Ωmega.bin", "D/über.txt"), op(Op::DirToFile, "目录", {}, "case 7550500744 write 4\nfile") };
        c.virtualFiles = VirtualFiles { true, true, { "a.txt" }, {} };
        QTest::newRow("seed 7550500744: a placeholder onto the name of a folder moved into one made a file") << c;

        // In an encrypted folder a folder moved out of one a local file replaced goes up as new, its
        // source going with the replaced folder: kept, it would come back only as a conflict there.
        c = Case {};
        c.encrypted = true;
        c.base = { { "sub", folder() }, { "sub/sub", folder() }, { "sub/日本語.md", file("case 7550000854 write 1\nj") },
            { "x", file("case 7550000854 write 2\nx") } };
        c.local = { op(Op::Move, "sub", "docs"), op(Op::Move, "docs/日本語.md", "sub") };
        c.server = { op(Op::Move, "x", "notes.md") };
        c.virtualFiles = VirtualFiles { true, true, {}, {} };
        QTest::newRow("seed 7550000854: encrypted, a folder renamed, the file in it moved onto its old name") << c;
        c.base.insert("sub/sub/a.txt", file("case 7550000854 write 3\na"));
        c.virtualFiles = VirtualFiles { true, true, { "sub/sub/a.txt" }, {} };
        // A placeholder below has its only copy there: the source stays, the local file goes aside.
        QTest::newRow("seed 7550000854: the same, a placeholder in the folder below") << c;
        // Below the encrypted folder's top, a folder moved goes up as new; a file moved onto its old
        // name takes that name once the old folder's removal went up, with no conflict copy.
        c = Case {};
        c.encrypted = true;
        c.base = { { "D", folder() }, { "D/Fotos é", folder() }, { "D/b.dat", file("case 8800751490 write 3\nb") },
            { "D/sub", folder() } };
        c.local = { op(Op::Move, "D/Fotos é", "D/目录"), op(Op::Move, "D/b.dat", "D/Fotos é") };
        c.server = { op(Op::CreateFile, "D/sub/a.txt", {}, "case 8800751490 write 4\nnew on the server") };
        c.virtualFiles = VirtualFiles { true, true, {}, {} };
        QTest::newRow("seed 8800751490: encrypted, a folder renamed below the top, a file onto its old name") << c;

        // A suffix placeholder moved into a local folder standing where the server edited a file, a
        // synced file moved onto the placeholder's name: the placeholder's file stays on the server,
        // so the synced file goes back to its own name instead of meeting it as a conflict.
        c = Case {};
        c.base = { { "A.txt", file("case 7580500848 write 1\nA") }, { "D", folder() },
            { "D/a.txt", file("case 7580500848 write 2\na") }, { "docs", folder() },
            { "docs/über.txt", file("case 7580500848 write 3\nu") } };
        c.local = { op(Op::FileToDir, "docs/über.txt", "b.dat", "case 7580500848 write 4\nb"),
            op(Op::Move, "D/a.txt", "docs/über.txt/A.txt"), op(Op::Move, "A.txt", "D/a.txt") };
        c.server = { op(Op::Edit, "docs/über.txt", {}, "case 7580500848 write 5\nedited") };
        c.virtualFiles = VirtualFiles { true, false, { "D/a.txt" }, {} };
        QTest::newRow("seed 7580500848: a placeholder moved into a folder where the server edited a file, a file onto its name")
            << c;

        // A placeholder moved out of a folder the server changed, another onto its name, while the
        // server fails to say whether the first one's file is still there: that move waits instead
        // of the placeholder being wiped, which would make its file look removed in the next run.
        // Listed from the journal, the folder takes the first one's file for removed at once.
        c = Case {};
        c.base = { { "d", folder() }, { "d/Ωmega.bin", file("case 7100667340 write 4\nomega") },
            { "日本語.md", file("case 7100667340 write 5\nn") } };
        c.local = { op(Op::Move, "d/Ωmega.bin", "Ωmega.bin"), op(Op::Move, "日本語.md", "d/Ωmega.bin") };
        c.server = { op(Op::CreateDir, "d/D") };
        c.agitation.faults = { ServerFault { ServerFault::Status500, "PROPFIND", 2 } };
        c.virtualFiles = VirtualFiles { true, false, { "d/Ωmega.bin", "日本語.md" }, {} };
        QTest::newRow("seed 7100667340: a placeholder moved out, another onto its name, the source check failing") << c;
        c.server.clear();
        QTest::newRow("seed 7100667340: the same in a folder the server left alone") << c;

        // A placeholder moved out of a renamed folder onto a name it cannot take on the server, a
        // synced file onto its name there: that file goes back, and the placeholder's file, kept on
        // the server, comes down below the folder's new name.
        c = Case {};
        c.base = { { "Fotos é", folder() }, { "Fotos é/b.dat", file("case 6800001966 write 1\nthe placeholder") },
            { "b.dat", file("case 6800001966 write 2\nb") }, { "d", folder() },
            { "d/b.dat", file("case 6800001966 write 3\nd") }, { "x", file("case 6800001966 write 4\nx") },
            { "日本語.md", file("case 6800001966 write 5\nj") } };
        c.local = { op(Op::Move, "Fotos é", "目录"), op(Op::DirToFile, "d", {}, "case 6800001966 write 6\nfile"),
            op(Op::Move, "d", "Fotos é"), op(Op::Move, "目录/b.dat", "d"), op(Op::Move, "x", "目录/b.dat") };
        c.server = { op(Op::Move, "d/b.dat", "d/a.txt") };
        c.virtualFiles = VirtualFiles { true, true, { "Fotos é/b.dat" }, {} };
        QTest::newRow("seed 6800001966: a placeholder out of a renamed folder onto a folder's name, a file onto its own")
            << c;

        // A placeholder moved onto the name of a removed file whose folder the server moves, while
        // it edits that file: the placeholder waits for its source to come back, and the folder's
        // move must not give the file's record the placeholder's inode, or the file pinned always
        // local is downloaded over a placeholder of another size run after run.
        c = Case {};
        c.base = { { "A.txt", file("case 6900005454 write 1\nthe placeholder") }, { "sub", folder() },
            { "sub/b.dat", file("case 6900005454 write 2\nthe file the server edits") } };
        c.local = { op(Op::Remove, "sub/b.dat"), op(Op::Move, "A.txt", "sub/b.dat") };
        c.server = { op(Op::Move, "sub", "Fotos é"), op(Op::Edit, "Fotos é/b.dat", {}, "case 6900005454 write 3\nedited") };
        c.virtualFiles = VirtualFiles { true, true, { "A.txt" }, { { "sub", VirtualFiles::AlwaysLocal } } };
        QTest::newRow("seed 6900005454: a placeholder onto a removed file's name, its folder moved on the server, "
                      "the file edited there, pinned always local")
            << c;
        c.virtualFiles.pins.clear();
        QTest::newRow("seed 6900005454: the same, nothing pinned") << c;

        // A placeholder the server edits inside a folder it moves, saved over at its old place during
        // the run: the move carried out here must not take the server's edit for brought down.
        c = Case {};
        c.base = { { "d", folder() }, { "d/Ωmega.bin", file("case 8800501652 write 1\nthe placeholder") },
            { "docs", folder() }, { "docs/docs", folder() }, { "sub", folder() } };
        c.server = { op(Op::Edit, "d/Ωmega.bin", {}, "case 8800501652 write 2\nedited on the server"),
            op(Op::Move, "sub", "Fotos é"), op(Op::Move, "d", "docs/docs/sub") };
        c.agitation.localDuringRun = { op(Op::Edit, "d/Ωmega.bin", {}, "case 8800501652 write 3\nsaved over") };
        c.virtualFiles = VirtualFiles { true, true, { "d/Ωmega.bin" }, {} };
        QTest::newRow("seed 8800501652: a placeholder edited on the server, saved over while its folder moves") << c;

        // A folder moved into one the server made a file, so its name stays taken: the placeholder
        // moved onto that name cannot follow, nor the synced file moved onto the placeholder's.
        c = Case {};
        c.base = { { "Fotos é", folder() }, { "b.dat", file("case 8900750543 write 1\nb, longer than the notes") },
            { "notes.md", file("case 8900750543 write 2\nn") }, { "Ωmega.bin", file("case 8900750543 write 3\nomega") },
            { "目录", folder() } };
        c.local = { op(Op::Move, "目录", "Fotos é/sub"), op(Op::Move, "Ωmega.bin", "目录"),
            op(Op::Move, "notes.md", "Ωmega.bin"), op(Op::Move, "b.dat", "notes.md") };
        c.server = { op(Op::DirToFile, "Fotos é", {}, "case 8900750543 write 4\nfile") };
        c.virtualFiles = VirtualFiles { true, true, { "Ωmega.bin" }, {} };
        QTest::newRow("seed 8900750543: a placeholder onto the name of a folder moved into one the server made a file")
            << c;
        c.virtualFiles.cloudFiles = false;
        QTest::newRow("seed 8900750543: a suffix placeholder onto the name of a folder moved into one the server made a file")
            << c;
        // The server edited the last file moved: it goes back as well, and takes that edit there.
        c.server.append(op(Op::Edit, "b.dat", {}, "case 8900750543 write 5\nb, edited on the server"));
        QTest::newRow("seed 8900750543: the same, the suffix placeholder's chain ending in a file the server edited")
            << c;
        c.virtualFiles.cloudFiles = true;
        QTest::newRow("seed 8900750543: the same, the placeholder's chain ending in a file the server edited") << c;

        // Three names rotated through a new folder: a synced file onto the name of a placeholder of
        // the same time and size, that placeholder onto another's name, that one onto the file's.
        // The file's old name is removed on the server first: the file must not then be taken for
        // the placeholder it replaced hydrated, or its content never goes up.
        c = Case {};
        c.base = { { "Fotos é", folder() }, { "Fotos é/Ωmega.bin", file("case 7000001878 write 1\nthe placeholder") },
            { "b.dat", file("case 7000001878 write 2\nthe synced file") },
            { "Ωmega.bin", file("case 7000001878 write 3\nanother placeholder, of another size") },
            { "目录", folder() } };
        c.local = { op(Op::CreateDir, "目录/Fotos é"), op(Op::Move, "b.dat", "目录/Fotos é/A.txt"),
            op(Op::Move, "Ωmega.bin", "b.dat"), op(Op::Move, "Fotos é/Ωmega.bin", "Ωmega.bin"),
            op(Op::Move, "目录/Fotos é/A.txt", "Fotos é/Ωmega.bin") };
        c.virtualFiles = VirtualFiles { true, true, { "Fotos é/Ωmega.bin", "Ωmega.bin" }, {} };
        QTest::newRow("seed 7000001878: a file rotated onto the name of a placeholder of its time and size") << c;

        // A folder pinned always local, listed for a server change in it: a suffix placeholder there
        // made a folder, another placeholder moved into that one, a new file onto the name it left.
        // The server lists a file at the folder's path, whose permissions are not the folder's: the
        // move is no less a move, and the new file no conflict with the placeholder's file.
        c = Case {};
        c.base = { { "A.txt", file("case 7200751039 write 1\nA") }, { "Fotos é", folder() },
            { "Fotos é/über.txt", file("case 7200751039 write 2\nü") }, { "b.dat", file("case 7200751039 write 3\nb") } };
        c.local = { op(Op::FileToDir, "Fotos é/über.txt", "y.txt", "case 7200751039 write 4\nnew y"),
            op(Op::CreateFile, "n.txt", {}, "case 7200751039 write 5\nnew"),
            op(Op::Move, "A.txt", "Fotos é/über.txt/über.txt"), op(Op::Move, "n.txt", "A.txt") };
        c.server = { op(Op::Move, "b.dat", "Fotos é/x") };
        c.virtualFiles = VirtualFiles { true, false, { "A.txt", "Fotos é/über.txt" }, { { "Fotos é", VirtualFiles::AlwaysLocal } } };
        QTest::newRow("seed 7200751039: a suffix placeholder moved into a folder that replaced another, "
                      "a new file onto its name") << c;
        // The chain as found: the folder's own file moved on, a file of another folder made of a
        // file moved onto the placeholder's old name.
        c.local = { op(Op::FileToDir, "Fotos é/über.txt", "über.txt", "case 7200751039 write 4\nnew ü"),
            op(Op::FileToDir, "b.dat", "über.txt", "case 7200751039 write 5\nnew b ü"),
            op(Op::Move, "Fotos é/über.txt/über.txt", "b.dat/日本語.md"),
            op(Op::Move, "A.txt", "Fotos é/über.txt/über.txt"), op(Op::Move, "b.dat/über.txt", "A.txt") };
        QTest::newRow("seed 7200751039: the same in a chain, the file moved on from a folder that replaced a file")
            << c;

        // A folder renamed in case only, another onto its old name, the placeholder from the first
        // onto the second one's, while the server moves a file into the first: the second one's
        // placeholder stays kept at its old place, so that folder comes back, and the placeholder
        // on its name, whose file went back to its own place, gives way to it.
        c = Case {};
        c.base = { { "D", folder() }, { "D/a.txt", file("case 7200752727 write 1\nthe placeholder") },
            { "notes.md", file("case 7200752727 write 5\nnotes at the top") },
            { "目录", folder() }, { "目录/Ωmega.bin", file("case 7200752727 write 3\nomega") } };
        c.local = { op(Op::Move, "D", "d"), op(Op::Move, "目录", "D"), op(Op::Move, "d/a.txt", "目录") };
        c.server = { op(Op::Move, "notes.md", "D/Ωmega.bin") };
        c.virtualFiles = VirtualFiles { true, true, { "D/a.txt", "目录/Ωmega.bin" }, {} };
        QTest::newRow("seed 7200752727: a placeholder of no file left on the name of a folder that comes back")
            << c;

        // A folder of suffix placeholders moved onto a name the server made a folder, a file onto
        // the folder's old name: the folder cannot come back there, and the placeholders moved
        // along must not be wiped for it, or their files look removed in the next run.
        c = Case {};
        c.base = { { "a.txt", file("case 7200004348 write 1\nthe file moved onto the folder's name") },
            { "docs", folder() }, { "docs/日本語.md", file("case 7200004348 write 2\nthe placeholder") },
            { "docs/Ωmega.bin", file("case 7200004348 write 3\nanother placeholder") } };
        c.local = { op(Op::Move, "docs", "D"), op(Op::Move, "a.txt", "docs"), op(Op::Move, "D/Ωmega.bin", "a.txt") };
        c.server = { op(Op::CreateDir, "D") };
        c.virtualFiles = VirtualFiles { true, false, { "docs/日本語.md", "docs/Ωmega.bin" }, {} };
        QTest::newRow("seed 7200004348: a folder of suffix placeholders moved onto a server folder's name, a file "
                      "onto its own")
            << c;
        c.virtualFiles.cloudFiles = true;
        QTest::newRow("seed 7200004348: the same with placeholders") << c;

        // A rotation through a folder renamed in case only: the placeholder from the folder onto the
        // name it left, a synced file onto the placeholder's old name, the placeholder onto the file's.
        // The file's removal goes up first; the folder's rename must not cost the placeholder's row
        // its etag, or its move looks like a server change and the file there a conflict.
        c = Case {};
        c.base = { { "D", folder() }, { "D/b.dat", file("case 7600672172 write 3\nthe placeholder") },
            { "日本語.md", file("case 7600672172 write 1\nthe synced file moved into the renamed folder") },
            { "目录", folder() } };
        c.local = { op(Op::Move, "D", "d"), op(Op::Move, "d/b.dat", "D"), op(Op::Move, "日本語.md", "d/b.dat"),
            op(Op::Move, "D", "日本語.md") };
        c.virtualFiles = VirtualFiles { true, true, { "D/b.dat" }, {} };
        QTest::newRow("seed 7600672172: a placeholder and a file rotated through a folder renamed in case only")
            << c;
    }
    void testRegressionCases()
    {
        QFETCH(Case, c);
        Tally tally;
        const bool passed = runOne(c, runnerOptions(), tally, QStringLiteral("%1 testRegressionCases:\"%2\"")
                                                                  .arg(QCoreApplication::applicationFilePath(),
                                                                      QString::fromLatin1(QTest::currentDataTag())));
        QVERIFY(passed);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A case logs thousands of lines; the report of a failure says what matters.
    if (!qEnvironmentVariableIsSet("VELDORA_CONVERGENCE_VERBOSE"))
        QLoggingCategory::setFilterRules(QStringLiteral("quillmere.*=false\n*.warning=false\nplugins.info=false"));
    if (isCrashChild())
        return childMain();
    // QtTest ends a test function after five minutes, and the seeded cases all run in one: a long list
    // would stop there, the cases after it never started. Each case is bounded by its own run limits.
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(seededCasesTimeLimitMs()));
    TestConvergence test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_convergence.moc"
