/*
 * Runs SqlDatabase, SqlQuery and PreparedSqlQueryManager against real SQLite files in temporary
 * directories. The first tests cover opening: a damaged file must be set aside and replaced by a
 * usable database, while a file that is merely locked must be waited for. The next ones cover
 * preparing, binding and reading, with a data table pinning the storage class each C++ type ends
 * up in. The last follows a cached statement through reuse, closing of its database and
 * preparation anew. Tests share one directory, so each uses its own file name there, and those
 * that damage files create a private directory.
 */
#include "preparedsqlquerymanager.h"
#include "tarnsql.h"
#include "testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <functional>
#include <limits>
#include <thread>

using namespace TWC;
using namespace TWC::TestFiles;

using Binder = std::function<void(SqlQuery &)>;
// Lets the test data table hold a callable in a column, which addColumn and QFETCH need for
// Binder.
Q_DECLARE_METATYPE(Binder)

class TestTarnSql : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    QString path(const QString &name) const { return _dir.filePath(name); }

    // A failing QVERIFY returns from this helper only, so the calling test still runs on with an
    // incomplete database.
    static void makeDb(const QString &file, int rows)
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(file));
        SqlQuery create("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);", db);
        QVERIFY(create.exec());
        SqlQuery index("CREATE INDEX t_v ON t(v);", db);
        QVERIFY(index.exec());
        // One transaction around the loop avoids a separate commit for every row.
        QVERIFY(db.transaction());
        SqlQuery insert("INSERT INTO t(v) VALUES (?1);", db);
        for (int i = 0; i < rows; ++i) {
            insert.bindValue(1, QStringLiteral("value %1 with some padding to fill pages").arg(i));
            QVERIFY(insert.exec());
            // SQLite rejects a bind on a statement that has been stepped and not reset, so this
            // has to come before the next round's bindValue.
            insert.reset_and_clear_bindings();
        }
        QVERIFY(db.commit());
    }

    // Sorted by name, so the copy of the database itself comes before those of its companions; the
    // damaged file test relies on that when it reads the first entry.
    static QStringList corruptCopies(const QString &dir)
    {
        return QDir(dir).entryList({QStringLiteral("*.corrupt-*")}, QDir::Files | QDir::Hidden, QDir::Name);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Points QStandardPaths at test locations, away from the user's real data.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_dir.isValid());
    }

    void testDamagedFileIsMovedAsideWithCompanions()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("broken.db"));
        // A database starts with SQLite's own header text, so a run of x is not recognised as one
        // at all.
        QByteArray garbage(8192, 'x');
        QVERIFY(writeFile(file, garbage));
        for (const auto suffix : {"-wal", "-shm"})
            QVERIFY(writeFile(file + QLatin1String(suffix), "stale"));

        // Read-only never touches the file.
        {
            SqlDatabase db;
            QVERIFY(!db.openReadOnly(file));
            QVERIFY(corruptCopies(dir.path()).isEmpty());
        }

        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(file));
        const auto aside = corruptCopies(dir.path());
        QCOMPARE(aside.size(), 3); // the file and both companions, nothing deleted
        QCOMPARE(readFile(dir.filePath(aside.first())), garbage);
        QVERIFY(!QFile::exists(file + QStringLiteral("-wal")));

        // An empty schema table shows that the file now open is a new database and not a salvaged
        // one.
        SqlQuery count("SELECT count(*) FROM sqlite_master;", db);
        QVERIFY(count.exec());
        QVERIFY(count.next().hasRow);
        QCOMPARE(count.intValue(0), 0);
    }

    void testBrokenTreeIsMovedAside()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("tree.db"));
        // Each value takes about 40 bytes, so 2000 of them fill some 80 KB in the table and as
        // much again in the index, well past the offset damaged below.
        makeDb(file, 2000);
        {
            // Overwrite a page in the middle of the table's b-tree.
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.size() > 40960);
            // With 4096-byte pages this is offset 32868, 100 bytes into the ninth page, and the
            // 2000 bytes written end inside that page. The header on the first page stays intact,
            // so the damage shows only when the tree itself is examined.
            f.seek(8 * 4096 + 100);
            f.write(QByteArray(2000, '\x7f'));
        }
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(file));
        QCOMPARE(corruptCopies(dir.path()).size(), 1);
    }

    void testLockedFileIsWaitedForNotTakenForDamage()
    {
        const QString file = path(QStringLiteral("locked.db"));
        makeDb(file, 10);

        sqlite3 *other = nullptr;
        QCOMPARE(sqlite3_open(file.toUtf8().constData(), &other), SQLITE_OK);
        // The lock is taken before the thread starts, so the open below is certain to meet it.
        QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE; INSERT INTO t(v) VALUES ('x');", nullptr, nullptr, nullptr), SQLITE_OK);
        std::thread release([other] {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
            sqlite3_close(other);
        });

        SqlDatabase db;
        const bool opened = db.openOrCreateReadWrite(file);
        // Must come before any QVERIFY: a failed check returns from the test, and destroying a
        // thread that is still joinable terminates the program.
        release.join();
        QVERIFY(opened);
        QVERIFY(corruptCopies(_dir.path()).isEmpty());
        SqlQuery count("SELECT count(*) FROM t;", db);
        QVERIFY(count.exec());
        QVERIFY(count.next().hasRow);
        // Ten rows from makeDb plus the one committed by the other connection, so waiting lost
        // nothing.
        QCOMPARE(count.intValue(0), 11);
    }

    void testExecAndPrepare()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(path(QStringLiteral("exec.db"))));

        SqlQuery blank(db);
        // Blank text is no error to SQLite but yields no statement, so prepare reports 0 and exec
        // is what has to refuse.
        QCOMPARE(blank.prepare("   "), 0);
        QTest::ignoreMessage(QtWarningMsg, "Can't exec query, statement unprepared.");
        QVERIFY(!blank.exec());

        SqlQuery create("CREATE TABLE IF NOT EXISTS v(a, b, c);", db);
        QVERIFY(create.exec());
        SqlQuery lowerSelect("  select * from v", db);
        QVERIFY(lowerSelect.isSelect());
        QVERIFY(lowerSelect.exec());
        QCOMPARE(lowerSelect.lastQuery(), QByteArray("select * from v"));

        SqlQuery insert("INSERT INTO v VALUES (?1, ?2, ?3);", db);
        // A null QString is stored as NULL and an empty one as empty text; the reads below check
        // that the two stay distinct.
        insert.bindValue(1, QString());
        insert.bindValue(2, QStringLiteral(""));
        insert.bindValue(3, QByteArray("bytes"));
        QVERIFY(insert.exec());
        QCOMPARE(insert.numRowsAffected(), 1);

        SqlQuery read("SELECT a, b, c, typeof(a), typeof(b), typeof(c) FROM v;", db);
        QVERIFY(read.exec());
        QVERIFY(read.next().hasRow);
        QVERIFY(read.nullValue(0));
        QVERIFY(!read.nullValue(1));
        QCOMPARE(read.stringValue(4), QStringLiteral("text"));
        QCOMPARE(read.baValue(2), QByteArray("bytes"));
        QCOMPARE(read.stringValue(5), QStringLiteral("text"));
        // Running out of rows counts as success without a row, which lets callers tell the end of
        // the data from an error.
        const auto end = read.next();
        QVERIFY(end.succeeded);
        QVERIFY(!end.hasRow);

        // A failed binding names no value: it may be a lock token.
        SqlQuery token("INSERT INTO v VALUES (?1, ?2, ?3);", db);
        // The statement has three parameters, so index 4 is out of range. The pattern is anchored
        // at both ends, so a message that also carried the bound bytes would not match and the
        // test would fail.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^ERROR binding SQL value: QByteArray at 4 error: 25$"));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("ASSERT: \"res == 0\""));
        token.bindValue(4, QByteArray("token-secret"));

        SqlQuery bad(db);
        QVERIFY(bad.prepare("SELEKT nothing", true) != 0);
        QVERIFY(!bad.error().isEmpty());
    }

    // What each kind of value is stored as, in a column without affinity.
    void testBoundValueIsStoredAs_data()
    {
        QTest::addColumn<Binder>("bind");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("quoted");

        // Values are streamed in the order the columns were added: bind, type, quoted. The helper
        // takes the binder last so that the lambdas read well at the end of a row.
        const auto row = [](const char *name, const char *type, const QString &quoted, Binder bind) {
            QTest::newRow(name) << bind << QString::fromLatin1(type) << quoted;
        };
        row("int", "integer", QStringLiteral("-7"), [](SqlQuery &q) { q.bindValue(1, -7); });
        row("bool", "integer", QStringLiteral("1"), [](SqlQuery &q) { q.bindValue(1, true); });
        row("uint", "integer", QStringLiteral("4294967295"),
            [](SqlQuery &q) { q.bindValue(1, std::numeric_limits<uint>::max()); });
        row("qint64", "integer", QStringLiteral("1099511627776"), [](SqlQuery &q) { q.bindValue(1, qint64(1) << 40); });
        // All 64 bits set reads as -1 once taken as a signed integer, the only kind SQLite stores.
        row("quint64 above qint64", "integer", QStringLiteral("-1"),
            [](SqlQuery &q) { q.bindValue(1, std::numeric_limits<quint64>::max()); });
        row("double", "real", QStringLiteral("1.5"), [](SqlQuery &q) { q.bindValue(1, 1.5); });
        // In C++ long is a type of its own, distinct from int and from qint64, and it ends up as
        // text.
        row("long, as its text", "text", QStringLiteral("'5'"), [](SqlQuery &q) { q.bindValue(1, 5L); });
        row("date time", "text", QStringLiteral("'2024-02-03T04:05:06.007'"),
            [](SqlQuery &q) { q.bindValue(1, QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6, 7))); });
        row("bytes", "text", QStringLiteral("'ab''c'"), [](SqlQuery &q) { q.bindValue(1, QByteArray("ab'c")); });
        // Unlike a null QString, a null QByteArray becomes empty text and not NULL.
        row("null bytes", "text", QStringLiteral("''"), [](SqlQuery &q) { q.bindValue(1, QByteArray()); });
        row("empty bytes", "text", QStringLiteral("''"), [](SqlQuery &q) { q.bindValue(1, QByteArray("")); });
        row("string", "text", QStringLiteral("'h\u00e9llo \U0001F600'"),
            [](SqlQuery &q) { q.bindValue(1, QStringLiteral("h\u00e9llo \U0001F600")); });
        row("null string", "null", QStringLiteral("NULL"), [](SqlQuery &q) { q.bindValue(1, QString()); });
        row("empty literal string", "text", QStringLiteral("''"),
            [](SqlQuery &q) { q.bindValue(1, QStringLiteral("")); });
        row("empty decoded string", "text", QStringLiteral("''"),
            [](SqlQuery &q) { q.bindValue(1, QString::fromUtf8("")); });
        // The temporary string is destroyed when the lambda returns, before exec runs, so the
        // bound value must not depend on the caller's buffer.
        row("string gone before exec", "text",
            QLatin1Char('\'') + QStringLiteral("gone").repeated(64) + QLatin1Char('\''),
            [](SqlQuery &q) { q.bindValue(1, QStringLiteral("gone").repeated(64)); });
        row("bytes gone before exec", "text",
            QLatin1Char('\'') + QStringLiteral("gone").repeated(64) + QLatin1Char('\''),
            [](SqlQuery &q) { q.bindValue(1, QByteArray("gone").repeated(64)); });
        row("explicit null", "null", QStringLiteral("NULL"), [](SqlQuery &q) { q.bindNull(1); });
    }

    void testBoundValueIsStoredAs()
    {
        QFETCH(Binder, bind);
        QFETCH(QString, type);
        QFETCH(QString, quoted);

        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(path(QStringLiteral("kinds.db"))));
        SqlQuery create("CREATE TABLE IF NOT EXISTS k(v);", db);
        QVERIFY(create.exec());
        // The rows of the data table share kinds.db, so the previous value has to go before the
        // single row is read back.
        SqlQuery clear("DELETE FROM k;", db);
        QVERIFY(clear.exec());

        SqlQuery insert("INSERT INTO k VALUES (?1);", db);
        bind(insert);
        QVERIFY(insert.exec());

        // quote() renders the value as an SQL literal, which keeps NULL, '' and numbers apart
        // where a plain string read could blur them.
        SqlQuery read("SELECT typeof(v), quote(v) FROM k;", db);
        QVERIFY(read.exec());
        QVERIFY(read.next().hasRow);
        QCOMPARE(read.stringValue(0), type);
        QCOMPARE(read.stringValue(1), quoted);
    }

    void testManagerCachesAndReprepares()
    {
        SqlDatabase db;
        const QString file = path(QStringLiteral("manager.db"));
        QVERIFY(db.openOrCreateReadWrite(file));
        PreparedSqlQueryManager manager;
        {
            // The query comes back already prepared and is stepped with next() directly, with no
            // exec().
            const auto q = manager.get(PreparedSqlQueryManager::KeyValueQuery, "SELECT 42", db);
            QVERIFY(q);
            QVERIFY(q->next().hasRow);
            QCOMPARE(q->intValue(0), 42);
        }
        {
            // Prepared slots ignore the text and come back reset.
            const auto q = manager.get(PreparedSqlQueryManager::KeyValueQuery, "SELECT 7", db);
            QVERIFY(q->next().hasRow);
            QCOMPARE(q->intValue(0), 42);
        }
        // Without SQL text this works only because the slot has been prepared by the calls above.
        QVERIFY(manager.get(PreparedSqlQueryManager::KeyValueQuery));
        db.close(); // finalises the cached statement
        QVERIFY(db.openOrCreateReadWrite(file));
        {
            const auto q = manager.get(PreparedSqlQueryManager::KeyValueQuery, "SELECT 7", db);
            QVERIFY(q);
            QVERIFY(q->next().hasRow);
            // Getting 7 and not 42 shows that the slot was prepared again from the new text after
            // the close.
            QCOMPARE(q->intValue(0), 7);
        }
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("Sqlite prepare statement error"));
        // A different slot, still unprepared, is used so that the faulty text really gets
        // compiled; failure comes back as a result that tests false.
        QVERIFY(!manager.get(PreparedSqlQueryManager::ConflictRecordQuery, "SELECT FROM", db));
    }
};

QTEST_GUILESS_MAIN(TestTarnSql)
#include "tst_tarnsql.moc"
