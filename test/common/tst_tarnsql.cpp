#include "preparedsqlquerymanager.h"
#include "tarnsql.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <thread>

using namespace TWC;
using namespace TWC::TestFiles;

class TestTarnSql : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    QString path(const QString &name) const { return _dir.filePath(name); }

    static void makeDb(const QString &file, int rows)
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(file));
        SqlQuery create("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);", db);
        QVERIFY(create.exec());
        SqlQuery index("CREATE INDEX t_v ON t(v);", db);
        QVERIFY(index.exec());
        QVERIFY(db.transaction());
        SqlQuery insert("INSERT INTO t(v) VALUES (?1);", db);
        for (int i = 0; i < rows; ++i) {
            insert.bindValue(1, QStringLiteral("value %1 with some padding to fill pages").arg(i));
            QVERIFY(insert.exec());
            insert.reset_and_clear_bindings();
        }
        QVERIFY(db.commit());
    }

    static QStringList corruptCopies(const QString &dir)
    {
        return QDir(dir).entryList({QStringLiteral("*.corrupt-*")}, QDir::Files | QDir::Hidden, QDir::Name);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_dir.isValid());
    }

    void testDamagedFileIsMovedAsideWithCompanions()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("broken.db"));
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

        SqlQuery count("SELECT count(*) FROM sqlite_master;", db);
        QVERIFY(count.exec());
        QVERIFY(count.next().hasRow);
        QCOMPARE(count.intValue(0), 0);
    }

    void testBrokenTreeIsMovedAside()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("tree.db"));
        makeDb(file, 2000);
        {
            // Overwrite a page in the middle of the table's b-tree.
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.size() > 40960);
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
        QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE; INSERT INTO t(v) VALUES ('x');", nullptr, nullptr, nullptr), SQLITE_OK);
        std::thread release([other] {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
            sqlite3_close(other);
        });

        SqlDatabase db;
        const bool opened = db.openOrCreateReadWrite(file);
        release.join();
        QVERIFY(opened);
        QVERIFY(corruptCopies(_dir.path()).isEmpty());
        SqlQuery count("SELECT count(*) FROM t;", db);
        QVERIFY(count.exec());
        QVERIFY(count.next().hasRow);
        QCOMPARE(count.intValue(0), 11);
    }

    void testExecAndPrepare()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(path(QStringLiteral("exec.db"))));

        SqlQuery blank(db);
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
        const auto end = read.next();
        QVERIFY(end.succeeded);
        QVERIFY(!end.hasRow);

        // A failed binding names no value: it may be a lock token.
        SqlQuery token("INSERT INTO v VALUES (?1, ?2, ?3);", db);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^ERROR binding SQL value: QByteArray at 4 error: 25$"));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("ASSERT: \"res == 0\""));
        token.bindValue(4, QByteArray("token-secret"));

        SqlQuery bad(db);
        QVERIFY(bad.prepare("SELEKT nothing", true) != 0);
        QVERIFY(!bad.error().isEmpty());
    }

    void testManagerCachesAndReprepares()
    {
        SqlDatabase db;
        const QString file = path(QStringLiteral("manager.db"));
        QVERIFY(db.openOrCreateReadWrite(file));
        PreparedSqlQueryManager manager;
        {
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
        QVERIFY(manager.get(PreparedSqlQueryManager::KeyValueQuery));
        db.close(); // finalises the cached statement
        QVERIFY(db.openOrCreateReadWrite(file));
        {
            const auto q = manager.get(PreparedSqlQueryManager::KeyValueQuery, "SELECT 7", db);
            QVERIFY(q);
            QVERIFY(q->next().hasRow);
            QCOMPARE(q->intValue(0), 7);
        }
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("Sqlite prepare statement error"));
        QVERIFY(!manager.get(PreparedSqlQueryManager::ConflictRecordQuery, "SELECT FROM", db));
    }
};

QTEST_GUILESS_MAIN(TestTarnSql)
#include "tst_tarnsql.moc"
