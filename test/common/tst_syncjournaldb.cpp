/*
 * Exercises the sync journal, an SQLite file, through its public methods and checks the result
 * both through the journal and through a second plain connection. Most tests take a fresh file
 * name from a shared temporary folder, write records, close the journal, look at or alter the file
 * with the raw connection, and open the journal again. Upgrade tests start from a hand-built file
 * with the oldest schema. The program also starts itself as a child process, steered by
 * environment variables, where a test needs a writer that is killed or a setting that is read once
 * per process; main picks the role before any test runs.
 */
#include "childprocess.h"
#include "platform/volume.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sqlite3.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>

using namespace TWC;
using JournalStatus = EncryptionStatusEnums::JournalDbEncryptionStatus;

namespace {

// A second, plain connection for looking at the file behind the journal's back.
class RawDb
{
public:
    explicit RawDb(const QString &file)
    {
        // sqlite3_open creates a file that does not exist yet, which the upgrade and migration
        // tests use to build a database from nothing.
        sqlite3_open(file.toUtf8().constData(), &_db);
        // The index over parent_hash(path) needs the function for a full integrity check.
        sqlite3_create_function(_db, "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &parentHash, nullptr, nullptr);
    }
    // sqlite3_close refuses to close while a statement is still open, so rows() has to finalize
    // what it prepares.
    ~RawDb() { sqlite3_close(_db); }
    bool exec(const QByteArray &sql) { return sqlite3_exec(_db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK; }
    // Every row of the statement, columns joined by '|'.
    QStringList rows(const QByteArray &sql)
    {
        QStringList result;
        sqlite3_stmt *stmt = nullptr;
        // A statement that does not compile gives one row with SQLite's message, so a failed
        // comparison shows the reason instead of an empty list. Only the first statement in the
        // text is compiled; use exec for several.
        if (sqlite3_prepare_v2(_db, sql.constData(), -1, &stmt, nullptr) != SQLITE_OK)
            return {QStringLiteral("ERROR: ") + QString::fromUtf8(sqlite3_errmsg(_db))};
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            QStringList columns;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto *text = sqlite3_column_text(stmt, i);
                // An SQL NULL is written as the word NULL to keep it apart from an empty text,
                // which stays empty between the bars.
                columns.append(text ? QString::fromUtf8(reinterpret_cast<const char *>(text)) : QStringLiteral("NULL"));
            }
            result.append(columns.join(QLatin1Char('|')));
        }
        sqlite3_finalize(stmt);
        return result;
    }
    // The first row, or a null string when there are no rows. Several columns come back as one
    // text, for example "10|20".
    QString value(const QByteArray &sql) { return rows(sql).value(0); }
    QStringList columns(const QByteArray &table) { return rows("SELECT name FROM pragma_table_info('" + table + "')"); }
    // The whole file as text: schema and every row.
    QStringList dump()
    {
        // The fixed order by name, and by rowid below, makes two dumps of an unchanged file equal,
        // so tests can compare a dump taken before an open with one taken after it.
        QStringList result = rows("SELECT type, name, sql FROM sqlite_master ORDER BY name");
        for (const auto &table : rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"))
            result += rows("SELECT * FROM " + table.toUtf8() + " ORDER BY rowid");
        return result;
    }

private:
    // SQL function giving the hash of the folder a path lies in: "a/b/c" hashes "a/b". It uses the
    // journal's own getPHash so its values agree with those already in the index.
    static void parentHash(sqlite3_context *ctx, int, sqlite3_value **argv)
    {
        const QByteArray path(reinterpret_cast<const char *>(sqlite3_value_text(argv[0])));
        // A path without a slash gives -1 from lastIndexOf; qMax turns that into 0, so "a" hashes
        // the empty path, which is the root folder.
        sqlite3_result_int64(ctx, SyncJournalDb::getPHash(path.left(qMax<qsizetype>(0, path.lastIndexOf('/')))));
    }

    sqlite3 *_db = nullptr;
};

// The oldest schema: the fourteen original CREATE statements and nothing else.
const char *const originalSchema[] = {
    "CREATE TABLE IF NOT EXISTS metadata(phash INTEGER(8),pathlen INTEGER,path VARCHAR(4096),inode INTEGER,uid INTEGER,gid INTEGER,mode INTEGER,modtime INTEGER(8),type INTEGER,md5 VARCHAR(32),PRIMARY KEY(phash));",
    "CREATE TABLE IF NOT EXISTS key_value_store(key VARCHAR(4096), value VARCHAR(4096), PRIMARY KEY(key));",
    "CREATE TABLE IF NOT EXISTS downloadinfo(path VARCHAR(4096),tmpfile VARCHAR(4096),etag VARCHAR(32),errorcount INTEGER,PRIMARY KEY(path));",
    "CREATE TABLE IF NOT EXISTS uploadinfo(path VARCHAR(4096),chunk INTEGER,transferid INTEGER,errorcount INTEGER,size INTEGER(8),modtime INTEGER(8),contentChecksum TEXT,PRIMARY KEY(path));",
    "CREATE TABLE IF NOT EXISTS blacklist (path VARCHAR(4096),lastTryEtag VARCHAR[32],lastTryModtime INTEGER[8],retrycount INTEGER,errorstring VARCHAR[4096],PRIMARY KEY(path));",
    "CREATE TABLE IF NOT EXISTS async_poll(path VARCHAR(4096),modtime INTEGER(8),filesize BIGINT,pollpath VARCHAR(4096));",
    "CREATE TABLE IF NOT EXISTS selectivesync (path VARCHAR(4096),type INTEGER);",
    "CREATE TABLE IF NOT EXISTS checksumtype(id INTEGER PRIMARY KEY,name TEXT UNIQUE);",
    "CREATE TABLE IF NOT EXISTS datafingerprint(fingerprint TEXT UNIQUE);",
    "CREATE TABLE IF NOT EXISTS flags (path TEXT PRIMARY KEY,pinState INTEGER);",
    "CREATE TABLE IF NOT EXISTS conflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime INTEGER);",
    "CREATE TABLE IF NOT EXISTS caseconflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime INTEGER,basePath TEXT UNIQUE);",
    "CREATE TABLE IF NOT EXISTS version(major INTEGER(8),minor INTEGER(8),patch INTEGER(8),custom VARCHAR(256));",
    "CREATE TABLE IF NOT EXISTS e2EeLockedFolders(folderId VARCHAR(128) PRIMARY KEY,token VARCHAR(4096));",
};

// Builds a journal file with the oldest schema and then runs the extra statements in the order
// given, so ALTER statements must come before the rows that need the new columns. A failing
// QVERIFY leaves only this function: the test is marked as failed but the caller carries on. The
// raw connection is closed on return, before the caller opens the journal.
void makeOriginalJournal(const QString &file, const QByteArrayList &extraStatements = {})
{
    RawDb raw(file);
    for (const char *sql : originalSchema)
        QVERIFY(raw.exec(sql));
    for (const auto &sql : extraStatements)
        QVERIFY2(raw.exec(sql), sql.constData());
}

// Text of an INSERT that names only the ten columns of the oldest schema, so it fits an upgraded
// table too, where the added columns get their defaults. The path hash comes from getPHash because
// the journal finds rows by it. Path and etag are pasted between single quotes without escaping
// and must not contain one.
QByteArray insertOldRow(const QByteArray &path, int type, const QByteArray &etag)
{
    return "INSERT INTO metadata (phash, pathlen, path, inode, uid, gid, mode, modtime, type, md5) VALUES (" + QByteArray::number(SyncJournalDb::getPHash(path)) + ", "
        + QByteArray::number(path.size()) + ", '" + path + "', 77, 0, 0, 0, 1600000000, " + QByteArray::number(type)
        + ", '" + etag + "');";
}

// A filled record with fixed values, so that tests can compare against known numbers. The file id
// is the same for every record, which the lookup by file id and the conflict test depend on.
SyncJournalFileRecord makeRecord(const QByteArray &path, ItemType type, const QByteArray &etag = "etag")
{
    SyncJournalFileRecord rec;
    rec._path = path;
    rec._type = type;
    rec._etag = etag;
    // The inode follows from the length of the path: "a" gets 1001 and "plain" gets 1005. Paths of
    // equal length share an inode.
    rec._inode = 1000 + static_cast<quint64>(path.size());
    rec._modtime = 1700000000;
    rec._fileId = "00012345ocid";
    rec._fileSize = 42;
    return rec;
}

// Runs any of the journal's callback listings and returns the paths in the order the callback
// received them, so comparisons check the order too. The listing's own success is dropped unless
// the caller passes ok.
QByteArrayList collect(const std::function<bool(const std::function<void(const SyncJournalFileRecord &)> &)> &listing, bool *ok = nullptr)
{
    QByteArrayList paths;
    const bool result = listing([&](const SyncJournalFileRecord &rec) { paths.append(rec._path); });
    if (ok)
        *ok = result;
    return paths;
}

// Every member a file record has, and whether its texts are null.
QString recordText(const SyncJournalFileRecord &rec)
{
    // Null and empty compare as equal in Qt, so a null text is spelled out here; otherwise a
    // listing that turned NULL into an empty text would pass unnoticed. A member added to the
    // record has to be added below as well, since the record's own comparison leaves several out.
    const auto bytes = [](const QByteArray &b) { return b.isNull() ? QStringLiteral("<null>") : QString::fromUtf8(b); };
    const auto text = [](const QString &t) { return t.isNull() ? QStringLiteral("<null>") : t; };
    return QStringList{bytes(rec._path), QString::number(rec._inode), QString::number(rec._modtime),
        QString::number(rec._type), bytes(rec._etag), bytes(rec._fileId), QString::number(rec._fileSize),
        rec._remotePerm.toString(), QString::number(rec._ignoredChildrenRemote), bytes(rec._checksumHeader),
        bytes(rec._e2eMangledName), QString::number(static_cast<int>(rec._e2eEncryptionStatus)),
        QString::number(rec._lockstate._locked), text(rec._lockstate._lockOwnerDisplayName),
        text(rec._lockstate._lockOwnerId), QString::number(rec._lockstate._lockOwnerType),
        text(rec._lockstate._lockOwnerEditor), QString::number(rec._lockstate._lockTime),
        QString::number(rec._lockstate._lockTimeout), text(rec._lockstate._lockToken), QString::number(rec._isShared),
        QString::number(rec._lastShareStateFetchedTimestamp), QString::number(rec._sharedByMe),
        QString::number(rec._isLivePhoto), text(rec._livePhotoFile), QString::number(rec._folderQuota.bytesUsed),
        QString::number(rec._folderQuota.bytesAvailable)}
        .join(QLatin1Char('|'));
}

// A folder's listing as one text per record. On failure an extra line is appended, so a listing
// that breaks off differs from the same rows listed with success.
QStringList listingText(SyncJournalDb &db, const QByteArray &folder)
{
    QStringList rows;
    if (!db.listFilesInPath(folder, [&](const SyncJournalFileRecord &rec) { rows.append(recordText(rec)); }))
        rows.append(QStringLiteral("database error"));
    return rows;
}

// Child of the crash test: commits batches and reports each one once it is committed.
int crashChild(const QString &journalPath)
{
    // Returns only on an error, with 2 for a journal that does not open and 3 for a record that is
    // not stored. Otherwise it writes until the parent kills it.
    SyncJournalDb db(journalPath);
    if (!db.open())
        return 2;
    for (int batch = 0;; ++batch) {
        // Puts the 200 records that follow into one transaction, which is why the parent can
        // demand a row count divisible by 200 after the kill.
        db.commitIfNeededAndStartNewTransaction(QStringLiteral("batch"));
        for (int i = 0; i < 200; ++i) {
            const QByteArray path = "dir" + QByteArray::number(batch) + "/file" + QByteArray::number(i);
            if (!db.setFileRecord(makeRecord(path, ItemTypeFile)))
                return 3;
        }
        db.commit(QStringLiteral("batch done"), false);
        // Printed only after the commit has returned, so the number is a lower bound for what the
        // file holds. After batch 0 it reads "committed 1", meaning that dir0 is complete.
        std::printf("committed %d\n", batch + 1);
        // Standard output is a pipe here and would be buffered in large blocks; without the flush
        // the parent would learn of commits much later, or not at all once this process is killed.
        std::fflush(stdout);
    }
}

// Child of the one-user test: holds a journal until it is killed.
int holdChild(const QString &journalPath)
{
    // The journal is not opened explicitly: the first record stored opens it and takes the file.
    // "open" is printed only after that, so the parent knows the file is held.
    SyncJournalDb db(journalPath);
    if (!db.setFileRecord(makeRecord("held", ItemTypeFile)))
        return 2;
    std::printf("open\n");
    std::fflush(stdout);
    // Keeps db in scope, and with it the hold on the file, until the kill. No destructor runs
    // then, which is the case the test is after.
    for (;;)
        QThread::sleep(60);
}

} // namespace

class TestSyncJournalDb : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    QString newJournalPath()
    {
        // The counter is shared by the whole run, so each call names a file no other test has
        // used, including the separate runs of one function's data rows.
        static int n = 0;
        return _dir.filePath(QStringLiteral(".sync_test%1.db").arg(++n));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Sends Qt's standard locations to test folders, away from the user's own data.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_dir.isValid());
        // Values that are not SQLite's own never reach a PRAGMA; the journal must still work.
        qputenv("TARNWICK_SQLITE_TEMP_STORE", "MEMORY; DROP TABLE metadata");
        qputenv("TARNWICK_SQLITE_LOCKING_MODE", "EXCLUSIVE; DROP TABLE version");
    }

    // Lengths 23, 24 and 25 lie around the 24-byte block that lookup8 works in: a tail only,
    // exactly one block, and one block plus a byte. Several hashes are negative because the 64-bit
    // result is kept as a signed integer, as SQLite stores it.
    void testPathHash_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<qint64>("hash");
        // Computed with a separate implementation of lookup8 (level 0).
        QTest::newRow("empty") << QByteArray("") << Q_INT64_C(-8235331962034358849);
        QTest::newRow("a") << QByteArray("a") << Q_INT64_C(2110215103713784748);
        QTest::newRow("a/b") << QByteArray("a/b") << Q_INT64_C(-1132705550295867721);
        QTest::newRow("hello world") << QByteArray("hello world") << Q_INT64_C(4218733718525020353);
        QTest::newRow("23 bytes") << QByteArray(23, 'x') << Q_INT64_C(-7068926934019448037);
        QTest::newRow("24 bytes") << QByteArray(24, 'y') << Q_INT64_C(-8866711223431087190);
        QTest::newRow("25 bytes") << QByteArray(25, 'z') << Q_INT64_C(-9094359596522149393);
        QTest::newRow("utf-8") << QStringLiteral("Ünïcødé/pfad/Datei.txt").toUtf8() << Q_INT64_C(5120633041704347700);
        QTest::newRow("46 bytes") << QByteArray("folder/subfolder/another/deep/file-name.tar.gz") << Q_INT64_C(-3594851313001578871);
    }

    // The hash is the primary key of rows in journals already on disk. If it changed for any path,
    // the row for that path could no longer be found, so these values must stay as they are.
    void testPathHash()
    {
        QFETCH(QByteArray, path);
        QFETCH(qint64, hash);
        QCOMPARE(SyncJournalDb::getPHash(path), hash);
    }

    void testRecordTypes()
    {
        SyncJournalFileRecord rec;
        QVERIFY(!rec.isValid());
        // A fresh record has the skip type and is neither file, directory nor virtual file. A
        // quota of -1 means not set, which keeps it apart from a true 0.
        QCOMPARE(rec._type, ItemTypeSkip);
        QCOMPARE(rec._folderQuota.bytesUsed, -1);
        QCOMPARE(rec._folderQuota.bytesAvailable, -1);
        QVERIFY(!rec.isFile() && !rec.isDirectory() && !rec.isVirtualFile());

        // The two transitional types count as what the file is now, not what it will become: one
        // waiting to be dehydrated is still a file, one waiting for download is still virtual.
        rec._type = ItemTypeVirtualFileDehydration;
        QVERIFY(rec.isFile() && !rec.isVirtualFile());
        rec._type = ItemTypeVirtualFileDownload;
        QVERIFY(!rec.isFile() && rec.isVirtualFile());

        // The numeric id is the run of digits at the start: "12345abc" gives "12345", and "abc123"
        // gives nothing because it starts with a letter.
        for (const auto &[id, numeric] : {std::pair<QByteArray, QByteArray>{"12345abc", "12345"}, {"abc123", ""}, {"9876", "9876"}}) {
            rec._fileId = id;
            QCOMPARE(rec.numericFileId(), numeric);
        }

        // Equality of records leaves out the mangled name, the lock, the share flag and the quota,
        // so these four changes still compare equal, while a different checksum header does not. A
        // test that needs those members must compare them one by one or through recordText.
        SyncJournalFileRecord other = rec;
        other._e2eMangledName = "mangled";
        other._lockstate._locked = true;
        other._isShared = true;
        other._folderQuota.bytesUsed = 5;
        QVERIFY(rec == other);
        other._checksumHeader = "SHA1:abc";
        QVERIFY(!(rec == other));

        SyncJournalErrorBlacklistRecord blacklist;
        QVERIFY(!blacklist.isValid());
        blacklist._file = QStringLiteral("a/b");
        blacklist._lastTryTime = 10;
        // A path and a time are not enough for a valid entry; the etag added next completes it.
        QVERIFY(!blacklist.isValid());
        blacklist._lastTryEtag = "etag";
        QVERIFY(blacklist.isValid());

        ConflictRecord conflict;
        QVERIFY(!conflict.isValid());
        QCOMPARE(conflict.baseModtime, -1);
    }

    void testMakeDbName()
    {
        // The name depends on user, server address and remote folder, so two accounts on the same
        // local folder get different journals. The first six bytes of the digest are written as
        // twelve hex digits.
        const QUrl url(QStringLiteral("https://cloud.example.org"));
        // First six bytes of MD5("alice@https://cloud.example.org:/Documents"), from a separate tool.
        QCOMPARE(SyncJournalDb::makeDbName(_dir.path(), url, QStringLiteral("/Documents"), QStringLiteral("alice")),
            QStringLiteral(".sync_75c71daa82d7.db"));
        QCOMPARE(SyncJournalDb::makeDbName(_dir.path(), url, QStringLiteral("/Documents"), QStringLiteral("bob")),
            QStringLiteral(".sync_ceff3e44e5db.db"));
        // Working out a name must leave no file behind under it.
        QVERIFY(!QFile::exists(_dir.filePath(QStringLiteral(".sync_75c71daa82d7.db"))));
    }

    // The probe never creates a file under the journal's name: a run on the same folder may be
    // creating the journal at that moment, and the probe would remove it again.
    void testMakeDbNameProbeLeavesTheJournalNameAlone()
    {
        QTemporaryDir folder;
        // Non-blocking, so that the read loop below ends when the queue is empty instead of
        // waiting for an event that never comes. The watch has to be in place before makeDbName
        // runs, because earlier events are not recorded.
        const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(fd >= 0);
        QVERIFY(inotify_add_watch(fd, QFile::encodeName(folder.path()).constData(), IN_CREATE) >= 0);
        const QString name = SyncJournalDb::makeDbName(folder.path(), QUrl(QStringLiteral("https://cloud.example.org")),
            QStringLiteral("/"), QStringLiteral("alice"));
        QStringList created;
        // The buffer is read as inotify_event structures, so it needs their alignment.
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            // One read can return several events of different sizes. Each is a fixed header
            // followed by len bytes of name, padding included, so the next one starts at
            // sizeof(inotify_event) + len.
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                // An event without a name has len 0, and its name field must not be read.
                if (event->len)
                    created << QFile::decodeName(event->name);
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        ::close(fd);
        // The probe may create a file under some other name, and the next check demands that it is
        // gone again.
        QVERIFY2(!created.contains(name), qPrintable(created.join(QLatin1Char(' '))));
        // Hidden is needed because names that start with a dot are otherwise left out and the
        // folder would look empty.
        QVERIFY(QDir(folder.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }

    void testDefaultJournalMode()
    {
        // The override stands in for the volume the path really lies on, so both answers can be
        // tested on any machine: exFAT gives DELETE, NTFS gives WAL.
        Platform::Volume::setOverrideForTest(Platform::Volume::Info{QStringLiteral("exFAT"), false});
        QCOMPARE(defaultJournalMode(_dir.filePath(QStringLiteral("x.db"))), QByteArray("DELETE"));
        Platform::Volume::setOverrideForTest(Platform::Volume::Info{QStringLiteral("NTFS"), false});
        QCOMPARE(defaultJournalMode(_dir.filePath(QStringLiteral("x.db"))), QByteArray("WAL"));
        // Takes the override away again. It belongs to the whole process, so leaving it in place
        // would affect the journals of the tests that follow.
        Platform::Volume::setOverrideForTest(std::nullopt);
        QCOMPARE(defaultJournalMode(QStringLiteral("//server/share/x.db")), QByteArray("WAL"));
    }

    void testJournalModeFromEnvironment_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("mode");
        QTest::newRow("delete") << QStringLiteral("delete") << QStringLiteral("delete");
        QTest::newRow("wal") << QStringLiteral("wal") << QStringLiteral("wal");
        // Text that is not a journal mode falls back to wal, and the statement hidden behind the
        // semicolon must not run.
        QTest::newRow("not a mode") << QStringLiteral("OFF; DROP TABLE metadata") << QStringLiteral("wal");
    }

    void testJournalModeFromEnvironment()
    {
        QFETCH(QString, value);
        QFETCH(QString, mode);
        // The variable is read once per process: each value is tried in a child of its own.
        if (!qEnvironmentVariableIsSet("TST_JOURNAL_MODE_CHILD")) {
            // Runs this same function with this same data row in a new process, as "function:row".
            // The marker variable sends that process past this branch, so it does the real check
            // and does not start children of its own.
            const auto child = ChildProcess::runSelf(
                {QStringLiteral("testJournalModeFromEnvironment:") + QString::fromLatin1(QTest::currentDataTag())},
                {{QStringLiteral("TST_JOURNAL_MODE_CHILD"), QStringLiteral("1")}, {QStringLiteral("TARNWICK_SQLITE_JOURNAL_MODE"), value},
                    {QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*=false")}},
                60000);
            QVERIFY2(child.passed(), child.log().constData());
            return;
        }
        // Reached only in the child, where the mode variable was set before the process started.
        const QString file = newJournalPath();
        {
            SyncJournalDb db(file);
            QVERIFY(db.setFileRecord(makeRecord("x", ItemTypeFile)));
            // Has to be checked while the journal is open: SQLite normally removes the -wal file
            // when the last connection closes.
            QCOMPARE(QFile::exists(file + QStringLiteral("-wal")), mode == QLatin1String("wal"));
        }
        RawDb raw(file);
        QCOMPARE(raw.value("PRAGMA journal_mode"), mode);
        // One row shows that the table is still there and that the record was written in the
        // chosen mode.
        QCOMPARE(raw.value("SELECT count(*) FROM metadata"), QStringLiteral("1"));
    }

    void testEmptyPathJournal()
    {
        // A journal without a file name can be built and asked whether it exists, but opening it
        // fails with a warning.
        SyncJournalDb db(QString{});
        QVERIFY(!db.exists());
        QTest::ignoreMessage(QtWarningMsg, "Database filename \"\" is empty");
        QVERIFY(!db.open());
    }

    void testUpgradeOfOriginalSchema()
    {
        const QString file = newJournalPath();
        // Folder rows have type 2 and file rows type 0. The single rows in the other tables show
        // later that the upgrade carries existing data along.
        makeOriginalJournal(file, {
            insertOldRow("docs", 2, "folderetag"),
            insertOldRow("docs/report.odt", 0, "fileetag"),
            "INSERT INTO blacklist VALUES ('docs/bad', 'e', 5, 2, 'it failed');",
            "INSERT INTO conflicts VALUES ('c (conflicted copy)', 'id1', 'etag1', 123);",
            "INSERT INTO key_value_store VALUES ('k', 'v');",
        });

        {
            SyncJournalDb db(file);
            // The upgrade happens inside open: missing columns and indexes are added and the
            // version row is written.
            QVERIFY(db.open());
            SyncJournalFileRecord rec;
            QVERIFY(db.getFileRecord(QByteArray("docs/report.odt"), &rec));
            QVERIFY(rec.isValid());
            // The file keeps its etag; only the folder's is replaced, as checked below.
            QCOMPARE(rec._etag, QByteArray("fileetag"));
            QCOMPARE(rec._inode, quint64(77));
            QCOMPARE(rec._modtime, qint64(1600000000));
            QVERIFY(db.getFileRecord(QByteArray("docs"), &rec));
            QCOMPARE(rec._etag, QByteArray("_invalid_")); // no version row: remote discovery is forced
            QCOMPARE(rec._folderQuota.bytesUsed, -1);
            db.close();
        }

        RawDb raw(file);
        // ADD COLUMN can only append, so the ten original columns stay in front and the rest
        // follow in the order the upgrade adds them. The names are those in files on disk,
        // including the spelling lastShareStateFetchedTimestmap, so they cannot be changed freely.
        QCOMPARE(raw.columns("metadata").join(QLatin1Char(' ')),
            QStringLiteral("phash pathlen path inode uid gid mode modtime type md5 fileid remotePerm filesize "
                           "ignoredChildrenRemote contentChecksum contentChecksumTypeId e2eMangledName isE2eEncrypted "
                           "e2eCertificateFingerprint isShared lastShareStateFetchedTimestmap sharedByMe lock lockType "
                           "lockOwnerDisplayName lockOwnerId lockOwnerEditor lockTime lockTimeout lockToken isLivePhoto "
                           "livePhotoFile quotaBytesUsed quotaBytesAvailable"));
        QCOMPARE(raw.columns("blacklist").join(QLatin1Char(' ')),
            QStringLiteral("path lastTryEtag lastTryModtime retrycount errorstring lastTryTime ignoreDuration renameTarget "
                           "errorCategory requestId"));
        QCOMPARE(raw.columns("conflicts").last(), QStringLiteral("basePath"));
        // Indexes that SQLite makes by itself for primary keys and UNIQUE columns have a NULL sql;
        // the condition leaves them out.
        QCOMPARE(raw.rows("SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY name").join(QLatin1Char(' ')),
            QStringLiteral("blacklist_index caseconflicts_basePath metadata_e2e_id metadata_e2e_status metadata_extras "
                           "metadata_fileid metadata_inode metadata_parent metadata_path"));
        // The five old values survive and the five added columns are NULL, not zero or empty.
        QCOMPARE(raw.rows("SELECT * FROM blacklist"), QStringList{QStringLiteral("docs/bad|e|5|2|it failed|NULL|NULL|NULL|NULL|NULL")});
        QCOMPARE(raw.rows("SELECT path, baseFileId, baseEtag, baseModtime FROM conflicts"),
            QStringList{QStringLiteral("c (conflicted copy)|id1|etag1|123")});
        QCOMPARE(raw.value("SELECT value FROM key_value_store WHERE key='k'"), QStringLiteral("v"));
        QCOMPARE(raw.value("SELECT major, minor, patch, custom FROM version"), QStringLiteral("3|17|5|20260122"));

        // A second open finds nothing to do.
        const QStringList before = raw.dump();
        {
            SyncJournalDb db(file);
            QVERIFY(db.open());
            db.close();
        }
        // Equal dumps mean that neither the schema nor any row changed, the version row included.
        // An upgrade step that runs on every open would show up here if it altered anything.
        QCOMPARE(raw.dump(), before);
    }

    // Quota columns without a default are dropped and added again, which loses their values: 10
    // and 20 become -1 and -1. Columns that already have the default must keep 10 and 20.
    void testQuotaColumnRepair_data()
    {
        QTest::addColumn<QByteArray>("columnType");
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<QString>("expected");
        QTest::newRow("without default: dropped and re-added") << QByteArray("BIGINT") << QByteArray() << QStringLiteral("-1|-1");
        QTest::newRow("with default: values kept") << QByteArray("BIGINT DEFAULT -1 NOT NULL") << QByteArray()
                                                   << QStringLiteral("10|20");
        // The version row is read just before: the drop must not find that read still open.
        QTest::newRow("without default, with a version row") << QByteArray("BIGINT")
                                                             << QByteArray("INSERT INTO version VALUES (3, 17, 5, 20260122);")
                                                             << QStringLiteral("-1|-1");
    }

    void testQuotaColumnRepair()
    {
        QFETCH(QByteArray, columnType);
        QFETCH(QByteArray, version);
        QFETCH(QString, expected);
        const QString file = newJournalPath();
        // The order matters: the columns are added first, then the row, and only then can the
        // UPDATE set them.
        makeOriginalJournal(file, {
            "ALTER TABLE metadata ADD COLUMN quotaBytesUsed " + columnType + ";",
            "ALTER TABLE metadata ADD COLUMN quotaBytesAvailable " + columnType + ";",
            insertOldRow("q", 2, "e"),
            "UPDATE metadata SET quotaBytesUsed = 10, quotaBytesAvailable = 20;",
        });
        // Without a version row the table stays empty, as in the other two cases; with one, the
        // upgrade has a row to read before it alters the table.
        if (!version.isEmpty())
            QVERIFY(RawDb(file).exec(version));
        {
            SyncJournalDb db(file);
            QVERIFY(db.open());
        }
        RawDb raw(file);
        QCOMPARE(raw.value("SELECT quotaBytesUsed, quotaBytesAvailable FROM metadata WHERE path='q'"), expected);
        // The two quota columns are the only ones expected to have a default after the repair.
        QCOMPARE(raw.value("SELECT count(*) FROM pragma_table_info('metadata') WHERE dflt_value IS NOT NULL"), QStringLiteral("2"));
    }

    void testQuotaColumnRepairWithTheExtrasIndex()
    {
        // A journal of this version whose quota columns lost their default: the index over
        // the rows that set them must not keep the repair from dropping them.
        const QString file = newJournalPath();
        {
            // Creates an up-to-date journal first, so that the index definition used below is the
            // journal's own and not a copy kept in this test.
            SyncJournalDb db(file);
            auto rec = makeRecord("q", ItemTypeDirectory);
            rec._folderQuota = {10, 20};
            QVERIFY(db.setFileRecord(rec));
        }
        {
            RawDb raw(file);
            // The definition is saved because the index must go before the columns can: SQLite
            // refuses to drop a column that an index uses. After the columns are rebuilt without a
            // default, the same index is created again.
            const QByteArray index = raw.value("SELECT sql FROM sqlite_master WHERE name='metadata_extras'").toUtf8();
            QVERIFY(index.startsWith("CREATE INDEX metadata_extras"));
            QVERIFY(raw.exec("DROP INDEX metadata_extras"));
            for (const QByteArray column : {"quotaBytesUsed", "quotaBytesAvailable"}) {
                QVERIFY(raw.exec("ALTER TABLE metadata DROP COLUMN " + column));
                QVERIFY(raw.exec("ALTER TABLE metadata ADD COLUMN " + column + " BIGINT"));
            }
            QVERIFY(raw.exec("UPDATE metadata SET quotaBytesUsed = 10, quotaBytesAvailable = 20"));
            QVERIFY(raw.exec(index));
        }
        {
            SyncJournalDb db(file);
            QVERIFY(db.open());
        }
        RawDb raw(file);
        QCOMPARE(raw.value("SELECT quotaBytesUsed, quotaBytesAvailable FROM metadata WHERE path='q'"), QStringLiteral("-1|-1"));
        QCOMPARE(raw.value("SELECT count(*) FROM pragma_table_info('metadata') WHERE dflt_value IS NOT NULL"), QStringLiteral("2"));
        // The repair has to remove the index to do its work, so this checks that it was put back.
        QCOMPARE(raw.value("SELECT count(*) FROM sqlite_master WHERE name='metadata_extras'"), QStringLiteral("1"));
    }

    void testExtrasIndexHoldsOnlyRowsThatSetARareColumn()
    {
        // A sync stores the time of the share state with nearly every record: the index
        // over the rows that set a column most rows leave unset must not take them all,
        // or the whole-table read and the encrypted-folder lookup seek every row.
        const QString file = newJournalPath();
        {
            SyncJournalDb db(file);
            // Three rows with a share time, of which only a/f2 is also shared. An index limited to
            // rarely set columns therefore covers one row, and one that includes the share time
            // covers three.
            for (const QByteArray path : {"a", "a/f1", "a/f2"}) {
                auto rec = makeRecord(path, path == "a" ? ItemTypeDirectory : ItemTypeFile);
                rec._lastShareStateFetchedTimestamp = 1700000000123;
                if (path == "a/f2")
                    rec._isShared = true;
                QVERIFY(db.setFileRecord(rec));
            }
        }
        const QByteArray olderIndex = "CREATE INDEX metadata_extras ON metadata(phash) WHERE isShared <> 0 OR "
                                      "lastShareStateFetchedTimestmap <> 0";
        // Counts the rows a partial index covers by running its own condition as a query: the text
        // after " WHERE ", which is seven characters long. An index without a condition gives a
        // null string, which matches neither expected number.
        const auto indexedRows = [](RawDb &raw) {
            const QByteArray index = raw.value("SELECT sql FROM sqlite_master WHERE name='metadata_extras'").toUtf8();
            const qsizetype where = index.indexOf(" WHERE ");
            return where < 0 ? QString() : raw.value("SELECT count(*) FROM metadata WHERE " + index.mid(where + 7));
        };
        {
            RawDb raw(file);
            QCOMPARE(indexedRows(raw), QStringLiteral("1"));
            // A journal of an earlier version has the index over nearly every row.
            QVERIFY(raw.exec("DROP INDEX metadata_extras"));
            QVERIFY(raw.exec(olderIndex));
            QCOMPARE(indexedRows(raw), QStringLiteral("3"));
        }
        {
            SyncJournalDb db(file);
            QVERIFY(db.open());
        }
        RawDb raw(file);
        // Opening replaced the older definition, although an index of that name already existed.
        QCOMPARE(indexedRows(raw), QStringLiteral("1"));
        const QStringList before = raw.dump();
        {
            SyncJournalDb db(file);
            QVERIFY(db.open());
            QVERIFY(db.preloadFolderListings());
            // f1 is not in the new index but has a share time. Its time must still be listed, so a
            // preload that took the rare columns only from indexed rows may not skip this one.
            QStringList listed;
            QVERIFY(db.listFilesInPath("a", [&](const SyncJournalFileRecord &rec) {
                listed << QString::number(rec._lastShareStateFetchedTimestamp) + QLatin1Char(rec._isShared ? 's' : '-');
            }));
            QCOMPARE(listed, (QStringList{QStringLiteral("1700000000123-"), QStringLiteral("1700000000123s")}));
        }
        // Neither the second open nor the preload and listing may write anything to the file.
        QCOMPARE(raw.dump(), before);
    }

    void testUpgradeDropsTheListingOrderIndex()
    {
        const QString file = newJournalPath();
        {
            SyncJournalDb db(file);
            QVERIFY(db.setFileRecord(makeRecord("f", ItemTypeFile)));
        }
        {
            RawDb raw(file);
            // SQLite accepts a function in an index only if it is registered as deterministic,
            // which RawDb does for parent_hash.
            QVERIFY(raw.exec("CREATE INDEX metadata_parent_path ON metadata(parent_hash(path), path||'/')"));
        }
        SyncJournalDb db(file);
        QVERIFY(db.open());
        db.close();
        RawDb raw(file);
        QCOMPARE(raw.value("SELECT count(*) FROM sqlite_master WHERE name='metadata_parent_path'"), QStringLiteral("0"));
    }

    // Each row starts from a blacklist table that has just one of the later columns. The upgrade
    // must look at each column separately; taking one as a sign for the others would leave some
    // out.
    void testBlacklistColumnsAddedOneByOne_data()
    {
        QTest::addColumn<QByteArrayList>("alter");
        QTest::newRow("renameTarget only") << QByteArrayList{"ALTER TABLE blacklist ADD COLUMN renameTarget VARCHAR(4096);"};
        // An earlier failed upgrade left lastTryTime without ignoreDuration.
        QTest::newRow("lastTryTime only") << QByteArrayList{"ALTER TABLE blacklist ADD COLUMN lastTryTime INTEGER(8);"};
    }

    void testBlacklistColumnsAddedOneByOne()
    {
        QFETCH(QByteArrayList, alter);
        const QString file = newJournalPath();
        makeOriginalJournal(file, alter);
        {
            SyncJournalDb db(file);
            QVERIFY(db.open());
        }
        RawDb raw(file);
        const QStringList columns = raw.columns("blacklist");
        // Checks presence only, since the order of the columns depends on which one was there at
        // the start.
        for (const auto name : {"lastTryTime", "ignoreDuration", "renameTarget", "errorCategory", "requestId"})
            QVERIFY2(columns.contains(QLatin1String(name)), name);
    }

    void testFailingUpgradeIsBounded()
    {
        // A table that takes the name of an index makes the same upgrade step fail at every connect.
        const QString file = newJournalPath();
        // Tables and indexes share one set of names in SQLite, so the upgrade cannot create its
        // index metadata_inode while this table exists.
        makeOriginalJournal(file, {"CREATE TABLE metadata_inode(x);", insertOldRow("kept", 0, "e")});
        SyncJournalDb db(file);
        QVERIFY(!db.open());
        // The second call must fail as the first did and come back, without repeating the upgrade
        // endlessly or leaving the journal open.
        QVERIFY(!db.open());
        QVERIFY(!db.isOpen());
        db.close();
        RawDb raw(file);
        // The failed upgrade must leave the old row readable and the file intact.
        QCOMPARE(raw.value("SELECT path, md5 FROM metadata"), QStringLiteral("kept|e"));
        QCOMPARE(raw.value("PRAGMA integrity_check"), QStringLiteral("ok"));
    }

    // Covers both sides of each version limit. 1.8.1 forces remote discovery and 1.8.2 does not;
    // 2.2.9 forces it and 2.3.0 does not. A missing version row counts as unknown and forces it
    // too. The current version leaves its row alone, so the custom text 'mine' survives, while a
    // newer version is overwritten without forcing anything.
    void testVersionRow_data()
    {
        QTest::addColumn<QByteArray>("versionRow");
        QTest::addColumn<bool>("forced");
        QTest::addColumn<QString>("afterwards");
        QTest::newRow("1.8.1") << QByteArray("1, 8, 1, ''") << true << QStringLiteral("3|17|5|20260122");
        QTest::newRow("1.8.0") << QByteArray("1, 8, 0, ''") << true << QStringLiteral("3|17|5|20260122");
        QTest::newRow("1.8.2") << QByteArray("1, 8, 2, ''") << false << QStringLiteral("3|17|5|20260122");
        QTest::newRow("2.2.9") << QByteArray("2, 2, 9, ''") << true << QStringLiteral("3|17|5|20260122");
        QTest::newRow("2.3.0") << QByteArray("2, 3, 0, ''") << false << QStringLiteral("3|17|5|20260122");
        QTest::newRow("3.16.2") << QByteArray("3, 16, 2, ''") << false << QStringLiteral("3|17|5|20260122");
        QTest::newRow("3.17.5 untouched") << QByteArray("3, 17, 5, 'mine'") << false << QStringLiteral("3|17|5|mine");
        QTest::newRow("newer overwritten") << QByteArray("4, 0, 0, ''") << false << QStringLiteral("3|17|5|20260122");
        QTest::newRow("missing") << QByteArray() << true << QStringLiteral("3|17|5|20260122");
    }

    void testVersionRow()
    {
        QFETCH(QByteArray, versionRow);
        QFETCH(bool, forced);
        QFETCH(QString, afterwards);

        const QString file = newJournalPath();
        {
            // A current journal with rows, then the version row under test.
            SyncJournalDb db(file);
            QVERIFY(db.open());
            // An encrypted folder with a plain file and a virtual file in it, next to an ordinary
            // folder with a file. Only enc/file should be touched by the encryption step.
            auto folder = makeRecord("enc", ItemTypeDirectory, "folderetag");
            folder._e2eEncryptionStatus = JournalStatus::Encrypted;
            QVERIFY(db.setFileRecord(folder));
            QVERIFY(db.setFileRecord(makeRecord("enc/file", ItemTypeFile)));
            QVERIFY(db.setFileRecord(makeRecord("enc/virtual", ItemTypeVirtualFile)));
            QVERIFY(db.setFileRecord(makeRecord("plain", ItemTypeDirectory, "plainetag")));
            QVERIFY(db.setFileRecord(makeRecord("plain/file", ItemTypeFile)));
            // Closed before the raw connection changes the version row behind it; the next open
            // then meets a journal that seems to come from the version under test.
            db.close();
            RawDb raw(file);
            QVERIFY(raw.exec("DELETE FROM version;"));
            if (!versionRow.isEmpty())
                QVERIFY(raw.exec("INSERT INTO version VALUES (" + versionRow + ");"));
        }

        SyncJournalDb db(file);
        QVERIFY(db.open());
        SyncJournalFileRecord rec;
        QVERIFY(db.getFileRecord(QByteArray("plain"), &rec));
        // Forcing discovery replaces the etags of folders. The file below keeps its own, as the
        // next check shows.
        QCOMPARE(rec._etag, forced ? QByteArray("_invalid_") : QByteArray("plainetag"));
        QVERIFY(db.getFileRecord(QByteArray("plain/file"), &rec));
        QCOMPARE(rec._etag, QByteArray("etag"));

        // Journals older than 3.17 get the encryption status of children of encrypted folders fixed.
        const bool migrated = !versionRow.isEmpty() && QList<QByteArray>{"1, 8, 1, ''", "1, 8, 0, ''", "1, 8, 2, ''", "2, 2, 9, ''", "2, 3, 0, ''", "3, 16, 2, ''"}.contains(versionRow);
        QVERIFY(db.getFileRecord(QByteArray("enc/file"), &rec));
        // The list above holds the versions before 3.17. For 3.16.2, enc/file becomes
        // EncryptedMigratedV2_0; with a missing row, with 3.17.5 or with 4.0.0 it stays
        // NotEncrypted.
        QCOMPARE(rec._e2eEncryptionStatus, migrated ? JournalStatus::EncryptedMigratedV2_0 : JournalStatus::NotEncrypted);
        QVERIFY(db.getFileRecord(QByteArray("enc/virtual"), &rec));
        // Virtual files are left out of this step even inside an encrypted folder.
        QCOMPARE(rec._e2eEncryptionStatus, JournalStatus::NotEncrypted);
        QVERIFY(db.getFileRecord(QByteArray("plain/file"), &rec));
        QCOMPARE(rec._e2eEncryptionStatus, JournalStatus::NotEncrypted);
        db.close();

        RawDb raw(file);
        // The list must have exactly one entry: the old version row is replaced, not joined by a
        // second.
        QCOMPARE(raw.rows("SELECT major, minor, patch, custom FROM version"), QStringList{afterwards});
    }

    void testFiveRowFixture()
    {
        SyncJournalDb db(newJournalPath());
        QVERIFY(db.open());
        // Names chosen around the slash: a.txt and ab start with "a" but do not lie in folder a,
        // so a lookup by bare prefix would return too much.
        for (const auto &[path, type] : {std::pair<QByteArray, ItemType>{"a", ItemTypeDirectory}, {"a/b", ItemTypeDirectory},
                 {"a/b/c", ItemTypeFile}, {"a.txt", ItemTypeFile}, {"ab", ItemTypeFile}})
            QVERIFY(db.setFileRecord(makeRecord(path, type)));

        const auto below = [&](const QByteArray &p) { return collect([&](auto cb) { return db.getFilesBelowPath(p, cb); }); };
        const auto inFolder = [&](const QByteArray &p) { return collect([&](auto cb) { return db.listFilesInPath(p, cb); }); };
        QCOMPARE(below("a"), (QByteArrayList{"a/b", "a/b/c"}));
        // Rows come in the order of the path with a slash added. "a.txt/" sorts before "a/"
        // because '.' comes before '/', and "ab/" sorts after "a/b/c/". Each folder is thus
        // followed directly by its contents.
        QCOMPARE(below(""), (QByteArrayList{"a.txt", "a", "a/b", "a/b/c", "ab"}));
        // Direct children only: a/b/c is two levels down and is left out.
        QCOMPARE(inFolder("a"), (QByteArrayList{"a/b"}));
        QCOMPARE(inFolder(""), (QByteArrayList{"a.txt", "a", "ab"}));
        QCOMPARE(inFolder("a/b"), (QByteArrayList{"a/b/c"}));

        // A row whose mangled name lies below the path counts as below it.
        auto encrypted = makeRecord("zz", ItemTypeFile);
        // The real path zz is not below a, but the mangled name a/b/8f3e is, so the row has to be
        // found through that second column.
        encrypted._e2eMangledName = "a/b/8f3e";
        QVERIFY(db.setFileRecord(encrypted));
        QCOMPARE(below("a"), (QByteArrayList{"a/b", "a/b/c", "zz"}));
        QVERIFY(db.deleteFileRecord(QStringLiteral("zz")));

        // Rows that no folder row leads to: below a missing row, below a file's row.
        const auto outside = [&] {
            // A failed query becomes a text that matches no expected list, so it cannot pass for
            // an empty result.
            QStringList paths;
            return db.listRecordsOutsideFolders(&paths) ? paths : QStringList{QStringLiteral("database error")};
        };
        QCOMPARE(outside(), QStringList());
        // false removes the row of the folder alone and leaves the rows below it without a parent.
        QVERIFY(db.deleteFileRecord(QStringLiteral("a"), false));
        QCOMPARE(below(""), (QByteArrayList{"a.txt", "a/b", "a/b/c", "ab"}));
        // Only the topmost row is reported: a/b has no parent row, while a/b/c is reached through
        // a/b.
        QCOMPARE(outside(), QStringList{QStringLiteral("a/b")});
        // A row for the parent is not enough, it must be a folder. Storing a as a file changes
        // nothing; storing it as a directory below connects a/b again.
        QVERIFY(db.setFileRecord(makeRecord("a", ItemTypeFile)));
        QCOMPARE(outside(), QStringList{QStringLiteral("a/b")});
        QVERIFY(db.setFileRecord(makeRecord("a", ItemTypeDirectory)));
        QCOMPARE(outside(), QStringList());
        // true takes everything below the folder as well, but a.txt and ab must stay.
        QVERIFY(db.deleteFileRecord(QStringLiteral("a"), true));
        QCOMPARE(below(""), (QByteArrayList{"a.txt", "ab"}));
    }

    void testNullTextsStoredAsNull()
    {
        // The info line of every stored record reads the texts; reading must not change them.
        QVERIFY(lcJournal().isInfoEnabled());
        const QString file = newJournalPath();
        {
            SyncJournalDb db(file);
            QVERIFY(db.setFileRecord(makeRecord("f", ItemTypeFile)));
        }
        // quote() gives the bare word NULL for a NULL and '' for an empty text, which a plain
        // select could not show apart as clearly.
        QCOMPARE(RawDb(file).value("SELECT quote(lockOwnerDisplayName), quote(lockOwnerId), quote(lockOwnerEditor), "
                                   "quote(lockToken), quote(livePhotoFile) FROM metadata"),
            QStringLiteral("NULL|NULL|NULL|NULL|NULL"));
    }

    void testPreloadedListingsMatchTheTable()
    {
        const QString file = newJournalPath();
        {
            SyncJournalDb db(file);
            // Written out of listing order, as changes of later runs leave them.
            for (const QByteArray path : {"d", "d/z", "d/b.txt", "d/b", "d/b/x", "d/a-b", "d/a", "a.txt", "ab", "d/sub", "a"}) {
                auto rec = makeRecord(path, path == "d" || path == "d/b" || path == "d/sub" || path == "a"
                        ? ItemTypeDirectory : ItemTypeFile);
                // Two checksum types are in use, so the listings have to translate the stored type
                // id of each row rather than assume one.
                rec._checksumHeader = path.endsWith(".txt") ? "ADLER32:024d0127" : "SHA1:a9993e364706816aba3e25717850c26c9cd0d89d";
                rec._remotePerm = RemotePermissions::fromDbValue("WDNVR");
                // As a sync stores nearly every record.
                rec._lastShareStateFetchedTimestamp = 1700000000000 + path.size();
                QVERIFY(db.setFileRecord(rec));
            }
            // The records that follow set the columns most rows leave unset: lock, share, live
            // photo, quota and encryption. A preload that reads those separately must attach them
            // to the right path.
            auto locked = makeRecord("d/locked", ItemTypeFile);
            locked._lockstate = {true, QStringLiteral("Ann"), QStringLiteral("ann"), 1, QStringLiteral("editor"), 1700000001,
                1800, QStringLiteral("token")};
            locked._isShared = true;
            locked._lastShareStateFetchedTimestamp = 1700000002;
            locked._sharedByMe = true;
            QVERIFY(db.setFileRecord(locked));
            auto photo = makeRecord("d/photo.jpg", ItemTypeFile);
            photo._isLivePhoto = true;
            photo._livePhotoFile = QStringLiteral("d/photo.mov");
            photo._ignoredChildrenRemote = true;
            QVERIFY(db.setFileRecord(photo));
            auto quota = makeRecord("d/sub/q", ItemTypeDirectory);
            quota._folderQuota = {10, 20};
            // Empty but not null. recordText tells the two apart, so both ways of listing must
            // bring it back as empty.
            quota._lockstate._lockOwnerEditor = QString(QStringLiteral(""));
            QVERIFY(db.setFileRecord(quota));
            auto encrypted = makeRecord("d/sub/e", ItemTypeFile);
            encrypted._e2eMangledName = "d/sub/8f3e";
            encrypted._e2eEncryptionStatus = JournalStatus::EncryptedMigratedV2_0;
            QVERIFY(db.setFileRecord(encrypted));
            db.close();
        }
        {
            // Rows only other writers leave: NULL columns, a checksum type without a row,
            // and paths no listing passes.
            RawDb raw(file);
            // Inserts an old-style row first and then sets the odd columns, since the journal's
            // own methods would not write such values.
            const auto odd = [&](const QByteArray &path, const QByteArray &set) {
                QVERIFY(raw.exec(insertOldRow(path, 0, "odd")));
                QVERIFY(raw.exec("UPDATE metadata SET " + set + " WHERE path='" + path + "'"));
            };
            odd("d/nulls", "fileid=NULL, remotePerm=NULL, filesize=NULL, contentChecksumTypeId=NULL, "
                           "contentChecksum='abc', e2eMangledName=NULL, isE2eEncrypted=NULL, lock=NULL");
            odd("d/unknown-type", "contentChecksumTypeId=99, contentChecksum='abc'");
            odd("d/no-checksum", "contentChecksumTypeId=1, contentChecksum=NULL");
            odd("d/empty-texts", "lockOwnerId='', livePhotoFile='', e2eMangledName='', md5=''");
            // Paths with a slash at the end, at the start and doubled test how a path is assigned
            // to its folder. By the last slash, "d//double" belongs to "d/" and not to "d".
            odd("d/", "fileid='ends with a slash'");
            odd("/lead", "fileid='starts with a slash'");
            odd("d//double", "fileid='two slashes'");
        }

        SyncJournalDb db(file);
        const QList<QByteArray> folders{"", "d", "d/b", "d/sub", "d/", "a", "missing"};
        QMap<QByteArray, QStringList> fromTable;
        // Read before the preload, so these come straight from the table and serve as the
        // reference.
        for (const auto &folder : folders)
            fromTable[folder] = listingText(db, folder);
        // Six ordinary children, locked, photo.jpg and the four odd rows nulls, unknown-type,
        // no-checksum and empty-texts make twelve. The row "d/" itself is not counted among them.
        QCOMPARE(fromTable["d"].size(), 12);
        QCOMPARE(fromTable["d/"].size(), 1);

        QVERIFY(db.preloadFolderListings());
        // Includes an empty folder, one with no row at all and the root: for these a preload must
        // give the same rows, or the same nothing, as the table.
        for (const auto &folder : folders)
            QCOMPARE(listingText(db, folder), fromTable[folder]);
        // A second listing of a folder comes from the table, and is the same.
        QCOMPARE(listingText(db, "d"), fromTable["d"]);
    }

    // Each row names a folder and a change that affects its listing. The change is a small
    // command: the first word picks the call, and for most of them the last word is the path. A
    // method that alters records without updating or dropping the preloaded listings would fail
    // its row here.
    void testPreloadedListingsFollowChanges_data()
    {
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<QString>("change");

        QTest::newRow("stored") << QByteArray("d") << QStringLiteral("store d/new");
        QTest::newRow("replaced") << QByteArray("d") << QStringLiteral("store d/f1");
        QTest::newRow("deleted") << QByteArray("d") << QStringLiteral("delete d/f1");
        QTest::newRow("deleted with what is below") << QByteArray("d/s") << QStringLiteral("delete d recursively");
        QTest::newRow("local metadata") << QByteArray("d") << QStringLiteral("local metadata d/f1");
        QTest::newRow("checksum") << QByteArray("d") << QStringLiteral("checksum d/f1");
        QTest::newRow("remote discovery: the folder") << QByteArray("d") << QStringLiteral("discover d/s/f2");
        // The change is made at d/s/f2, but marking it also alters the etag of d, which is listed
        // in the root. The folder to look at can therefore be far above the path.
        QTest::newRow("remote discovery: a folder above") << QByteArray("") << QStringLiteral("discover d/s/f2");
        QTest::newRow("renames avoided") << QByteArray("d/s") << QStringLiteral("avoid renames d");
        QTest::newRow("all folders discovered") << QByteArray("") << QStringLiteral("force discovery");
        QTest::newRow("downloads marked") << QByteArray("d") << QStringLiteral("mark downloads d");
        QTest::newRow("table cleared") << QByteArray("d") << QStringLiteral("clear");
        QTest::newRow("closed") << QByteArray("d") << QStringLiteral("close and store d/new");
    }

    void testPreloadedListingsFollowChanges()
    {
        QFETCH(QByteArray, folder);
        QFETCH(QString, change);
        SyncJournalDb db(newJournalPath());
        for (const QByteArray path : {"d", "d/f1", "d/s", "d/s/f2", "d/v"}) {
            auto rec = makeRecord(path, path == "d" || path == "d/s" ? ItemTypeDirectory : ItemTypeFile);
            if (path == "d/v")
                rec._type = ItemTypeVirtualFile;
            QVERIFY(db.setFileRecord(rec));
        }
        // All records are stored before this point; what follows is the change the preloaded
        // listings must not miss.
        QVERIFY(db.preloadFolderListings());

        const QStringList words = change.split(QLatin1Char(' '));
        const QString path = words.last();
        if (change.startsWith(QLatin1String("store"))) {
            auto rec = makeRecord(path.toUtf8(), ItemTypeFile, "changed");
            QVERIFY(db.setFileRecord(rec));
        } else if (change == QLatin1String("delete d recursively")) {
            QVERIFY(db.deleteFileRecord(QStringLiteral("d"), true));
        } else if (words.first() == QLatin1String("delete")) {
            QVERIFY(db.deleteFileRecord(path));
        } else if (change.startsWith(QLatin1String("local metadata"))) {
            QVERIFY(db.updateLocalMetadata(path, 1, 2, 3, {}));
        } else if (words.first() == QLatin1String("checksum")) {
            QVERIFY(db.updateFileRecordChecksum(path, "0123", "SHA256"));
        } else if (words.first() == QLatin1String("discover")) {
            db.schedulePathForRemoteDiscovery(path);
        } else if (change.startsWith(QLatin1String("avoid renames"))) {
            db.avoidRenamesOnNextSync(path);
        } else if (change == QLatin1String("force discovery")) {
            db.forceRemoteDiscoveryNextSync();
        } else if (change.startsWith(QLatin1String("mark downloads"))) {
            db.markVirtualFileForDownloadRecursively(path.toUtf8());
        } else if (change == QLatin1String("clear")) {
            db.clearFileTable();
        } else if (change.startsWith(QLatin1String("close"))) {
            db.close();
            // Storing opens the journal again after the close, so listings from the earlier
            // connection must not be served.
            QVERIFY(db.setFileRecord(makeRecord(path.toUtf8(), ItemTypeFile, "changed")));
        }
        // Taken first, while preloaded listings may still answer. After they are released the same
        // listing can only come from the table, and the two must agree.
        const QStringList listed = listingText(db, folder);

        db.releaseFolderListings();
        QCOMPARE(listed, listingText(db, folder));
    }

    void testLookups()
    {
        const QString file = newJournalPath();
        SyncJournalDb db(file);
        QVERIFY(db.open());

        SyncJournalFileRecord rec;
        // The call succeeds although there is no such row: the return value reports database
        // errors, and isValid on the record tells whether something was found.
        QVERIFY(db.getFileRecord(QByteArray(""), &rec));
        QVERIFY(!rec.isValid());

        // A record without a path is refused rather than stored as a nameless row.
        QVERIFY(!db.setFileRecord(makeRecord("", ItemTypeFile)));

        auto full = makeRecord("dir/file.txt", ItemTypeFile);
        full._lockstate._locked = true;
        full._lockstate._lockOwnerDisplayName = QStringLiteral("Ann");
        full._lockstate._lockToken = QStringLiteral("tok");
        full._isShared = true;
        full._sharedByMe = true;
        full._lastShareStateFetchedTimestamp = 1700000000123;
        full._isLivePhoto = true;
        full._livePhotoFile = QStringLiteral("dir/file.mov");
        full._folderQuota = {100, 200};
        full._remotePerm = RemotePermissions::fromDbValue("GWDNV");
        full._ignoredChildrenRemote = true;
        // Larger than a signed 64-bit integer can hold, which is all SQLite has. The value must
        // survive being stored as a negative number, both when read back and when searched for.
        full._inode = Q_UINT64_C(0xFFFFFFFFFFFFFFF0);
        QVERIFY(db.setFileRecord(full));

        QVERIFY(db.getFileRecord(QByteArray("dir/file.txt"), &rec));
        // This comparison leaves out several members, so lock, sharing, live photo and quota are
        // checked separately below.
        QVERIFY(rec == full);
        QVERIFY(rec._lockstate._locked);
        QCOMPARE(rec._lockstate._lockOwnerDisplayName, QStringLiteral("Ann"));
        QCOMPARE(rec._lockstate._lockToken, QStringLiteral("tok"));
        QVERIFY(rec._isShared && rec._sharedByMe && rec._isLivePhoto);
        QCOMPARE(rec._lastShareStateFetchedTimestamp, 1700000000123);
        QCOMPARE(rec._livePhotoFile, QStringLiteral("dir/file.mov"));
        QCOMPARE(rec._folderQuota.bytesAvailable, 200);

        QVERIFY(db.getFileRecordByInode(full._inode, &rec));
        QCOMPARE(rec._path, QByteArray("dir/file.txt"));
        // Inode 0 finds nothing but is not an error.
        QVERIFY(db.getFileRecordByInode(0, &rec));
        QVERIFY(!rec.isValid());
        QByteArrayList byId = collect([&](auto cb) { return db.getFileRecordsByFileId("00012345ocid", cb); });
        QCOMPARE(byId, QByteArrayList{"dir/file.txt"});

        // Storing replaces the whole row.
        QVERIFY(db.setFileRecord(makeRecord("dir/file.txt", ItemTypeFile)));
        QVERIFY(db.getFileRecord(QByteArray("dir/file.txt"), &rec));
        QVERIFY(!rec._lockstate._locked && !rec._isShared && rec._folderQuota.bytesUsed == -1);

        // Updates of paths without a row succeed and change nothing.
        QVERIFY(db.updateFileRecordChecksum(QStringLiteral("nothere"), "abc", "SHA1"));
        QVERIFY(db.updateLocalMetadata(QStringLiteral("nothere"), 1, 2, 3, {}));
        QVERIFY(db.updateLocalMetadata(QStringLiteral("dir/file.txt"), 5, 6, 7, {}));
        QVERIFY(db.getFileRecord(QByteArray("dir/file.txt"), &rec));
        // Only modification time, size and inode change; the etag checked below stays.
        QCOMPARE(rec._modtime, 5);
        QCOMPARE(rec._fileSize, 6);
        QCOMPARE(rec._inode, quint64(7));
        QCOMPARE(rec._etag, QByteArray("etag"));

        // A row found under the hash but holding another path is not the record asked for.
        db.close();
        {
            RawDb raw(file);
            // The table holds a single row, so no condition is needed. The row now has the hash of
            // "other" but still the path dir/file.txt, which is how a hash collision would look.
            QVERIFY(raw.exec("UPDATE metadata SET phash = " + QByteArray::number(SyncJournalDb::getPHash("other")) + ";"));
        }
        rec._fileSize = 99;
        QVERIFY(db.getFileRecord(QByteArray("other"), &rec));
        QVERIFY(!rec.isValid());
        // The record comes back invalid, and the 99 set before the call shows that the mismatching
        // row was not copied into it.
        QCOMPARE(rec._fileSize, 99);
    }

    // The header is split at the first colon: "MD5:ab:cd" is type MD5 with checksum "ab:cd".
    // Without a colon there is no type, so nothing is read back.
    void testChecksumHeader_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("readBack");
        QTest::newRow("sha1") << QByteArray("SHA1:a9993e364706816aba3e25717850c26c9cd0d89d") << QByteArray("SHA1:a9993e364706816aba3e25717850c26c9cd0d89d");
        QTest::newRow("adler32") << QByteArray("ADLER32:024d0127") << QByteArray("ADLER32:024d0127");
        QTest::newRow("colon in checksum") << QByteArray("MD5:ab:cd") << QByteArray("MD5:ab:cd");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("no colon") << QByteArray("SHA1abc") << QByteArray();
    }

    void testChecksumHeader()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, readBack);
        SyncJournalDb db(newJournalPath());
        auto rec = makeRecord("file", ItemTypeFile);
        rec._checksumHeader = header;
        QVERIFY(db.setFileRecord(rec));
        SyncJournalFileRecord read;
        QVERIFY(db.getFileRecord(QByteArray("file"), &read));
        QCOMPARE(read._checksumHeader, readBack);

        // Takes the checksum first and the type second, the reverse of their order in the header.
        QVERIFY(db.updateFileRecordChecksum(QStringLiteral("file"), "0123", "SHA256"));
        QVERIFY(db.getFileRecord(QByteArray("file"), &read));
        QCOMPARE(read._checksumHeader, QByteArray("SHA256:0123"));
    }

    void testChecksumTypeCacheFollowsTheFile()
    {
        const QString file = newJournalPath();
        SyncJournalDb db(file);
        auto rec = makeRecord("file", ItemTypeFile);
        rec._checksumHeader = "SHA1:aaaa";
        QVERIFY(db.setFileRecord(rec));
        db.close();
        // Removed while the journal is closed, so the next call creates an empty file through the
        // same object, with whatever that object remembers from before.
        QVERIFY(QFile::remove(file));

        // A new file has an empty type table: the ids cached for the old one must not be used.
        rec._checksumHeader = "SHA1:bbbb";
        QVERIFY(db.setFileRecord(rec));
        SyncJournalFileRecord read;
        QVERIFY(db.getFileRecord(QByteArray("file"), &read));
        QCOMPARE(read._checksumHeader, QByteArray("SHA1:bbbb"));
        // The first row of an empty type table gets id 1, so finding SHA1 there shows that the
        // type was written to the new file.
        QCOMPARE(db.getChecksumType(1), QByteArray("SHA1"));
    }

    void testEtagStorageFilter()
    {
        SyncJournalDb db(newJournalPath());
        for (const auto path : {"a", "a/b", "a/b/c"})
            QVERIFY(db.setFileRecord(makeRecord(path, ItemTypeDirectory, "old")));

        // The trailing slash must make no difference. The path itself and the folders above it
        // lose their etag, while a/b/c below keeps "old".
        db.schedulePathForRemoteDiscovery(QByteArray("a/b/"));
        SyncJournalFileRecord rec;
        const auto etagOf = [&](const QByteArray &path) {
            db.getFileRecord(path, &rec);
            return rec._etag;
        };
        QCOMPARE(etagOf("a"), QByteArray("_invalid_"));
        QCOMPARE(etagOf("a/b"), QByteArray("_invalid_"));
        QCOMPARE(etagOf("a/b/c"), QByteArray("old"));

        db.clearEtagStorageFilter();
        db.schedulePathForRemoteDiscovery(QByteArray("a/b/c"));
        // The request also holds for records stored later: a, a/b and a/b/c are saved with "new"
        // but end up invalid. Otherwise a sync still running would write fresh etags over the
        // marks. a/bx shares only the first letters and a/b/c/d lies below, so both keep "new".
        for (const auto path : {"a", "a/b", "a/b/c", "a/bx", "a/b/c/d"})
            QVERIFY(db.setFileRecord(makeRecord(path, ItemTypeDirectory, "new")));
        QCOMPARE(etagOf("a"), QByteArray("_invalid_"));
        QCOMPARE(etagOf("a/b"), QByteArray("_invalid_"));
        QCOMPARE(etagOf("a/b/c"), QByteArray("_invalid_"));
        QCOMPARE(etagOf("a/bx"), QByteArray("new"));
        QCOMPARE(etagOf("a/b/c/d"), QByteArray("new"));

        db.clearEtagStorageFilter();
        // With the filter cleared, a normal etag is stored again.
        QVERIFY(db.setFileRecord(makeRecord("a", ItemTypeDirectory, "newer")));
        QCOMPARE(etagOf("a"), QByteArray("newer"));

        QVERIFY(db.setFileRecord(makeRecord("a.txt", ItemTypeFile, "f")));
        // Clears file id and inode below a, so those rows can no longer be matched to a moved
        // file. The record a.txt only shares the prefix and keeps its id.
        db.avoidRenamesOnNextSync(QByteArray("a"));
        db.getFileRecord(QByteArray("a/b/c/d"), &rec);
        QVERIFY(rec._fileId.isEmpty());
        QCOMPARE(rec._inode, quint64(0));
        db.getFileRecord(QByteArray("a.txt"), &rec);
        QCOMPARE(rec._fileId, QByteArray("00012345ocid"));

        // Marks folders only: a/bx is invalid afterwards and the file a.txt keeps "f".
        db.forceRemoteDiscoveryNextSync();
        QCOMPARE(etagOf("a/bx"), QByteArray("_invalid_"));
        QCOMPARE(etagOf("a.txt"), QByteArray("f"));
    }

    void testEncryptedFolderLookups()
    {
        SyncJournalDb db(newJournalPath());
        auto enc = makeRecord("enc", ItemTypeDirectory);
        enc._e2eEncryptionStatus = JournalStatus::EncryptedMigratedV2_0;
        QVERIFY(db.setFileRecord(enc));
        auto sub = makeRecord("enc/sub", ItemTypeDirectory);
        sub._e2eEncryptionStatus = JournalStatus::Encrypted;
        sub._e2eMangledName = "enc/9a8b";
        QVERIFY(db.setFileRecord(sub));
        QVERIFY(db.setFileRecord(makeRecord("plain", ItemTypeDirectory)));

        SyncJournalFileRecord rec;
        // The same path gives two answers: the root lookup returns the topmost encrypted folder,
        // enc, and the ancestor lookup below returns the nearest one, enc/sub.
        QVERIFY(db.getRootE2eFolderRecord(QStringLiteral("enc/sub/file"), &rec));
        QCOMPARE(rec._path, QByteArray("enc"));
        QVERIFY(db.findEncryptedAncestorForRecord(QStringLiteral("enc/sub/file"), &rec));
        QCOMPARE(rec._path, QByteArray("enc/sub"));

        // Nothing encrypted above: the plain folder's record must not come back as the answer.
        QVERIFY(db.findEncryptedAncestorForRecord(QStringLiteral("plain/file"), &rec));
        QVERIFY(!rec.isValid());
        QVERIFY(db.getRootE2eFolderRecord(QStringLiteral("plain/x"), &rec));
        QVERIFY(!rec.isValid());
        // Paths without a folder name in them fail outright, unlike a folder that is merely not
        // encrypted. Each announcement covers one warning, so it is repeated for each path.
        for (const auto path : {"", "/", "///"}) {
            QTest::ignoreMessage(QtWarningMsg, "Invalid folder path!");
            QVERIFY(!db.getRootE2eFolderRecord(QString::fromLatin1(path), &rec));
        }

        const auto folders = [&](int limit) {
            return collect([&](auto cb) { return db.listAllE2eeFoldersWithEncryptionStatusLessThan(limit, cb); });
        };
        // The limit itself is excluded: enc has exactly this status and is left out. The folder
        // plain does not appear even with limit 5, as it is not encrypted.
        QCOMPARE(folders(int(JournalStatus::EncryptedMigratedV2_0)), QByteArrayList{"enc/sub"});
        QCOMPARE(folders(1), QByteArrayList{});
        QCOMPARE(folders(5), (QByteArrayList{"enc", "enc/sub"}));
    }

    void testMigrationOfLegacyJournal()
    {
        QTemporaryDir dir;
        const QString local = dir.path() + QLatin1Char('/');
        const QString journal = local + QStringLiteral(".sync_abc.db");
        // With no legacy file there is nothing to move, and that counts as success.
        QVERIFY(SyncJournalDb::maybeMigrateDb(local, journal));

        {
            RawDb legacy(local + QStringLiteral(".trelm_journal.db"));
            QVERIFY(legacy.exec("CREATE TABLE t(x); INSERT INTO t VALUES ('legacy');"));
        }
        {
            RawDb existing(journal);
            QVERIFY(existing.exec("CREATE TABLE t(x); INSERT INTO t VALUES ('newer');"));
        }
        QVERIFY(SyncJournalDb::maybeMigrateDb(local, journal));
        QVERIFY(!QFile::exists(local + QStringLiteral(".trelm_journal.db")));
        // The legacy journal wins over one that already has the new name.
        QCOMPARE(RawDb(journal).value("SELECT x FROM t"), QStringLiteral("legacy"));
        // The journal that was in the way is kept beside, not deleted.
        const QStringList kept = QDir(dir.path()).entryList({QStringLiteral(".sync_abc.db.before-migration-*")}, QDir::Files | QDir::Hidden);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(RawDb(dir.filePath(kept.first())).value("SELECT x FROM t"), QStringLiteral("newer"));
    }

    void testMigrationCheckpointsTheLegacyLog()
    {
        QTemporaryDir dir;
        const QString local = dir.path() + QLatin1Char('/');
        const QString legacyPath = local + QStringLiteral(".trelm_journal.db");
        const QString journal = local + QStringLiteral(".sync_abc.db");

        // A legacy journal whose last transaction lives only in its write-ahead log.
        sqlite3 *legacy = nullptr;
        // Uses the SQLite calls directly, because the connection has to stay open while the files
        // are copied.
        QCOMPARE(sqlite3_open(legacyPath.toUtf8().constData(), &legacy), SQLITE_OK);
        // Without automatic checkpoints the inserted row stays in the -wal file. Moving only the
        // main file would lose it.
        QCOMPARE(sqlite3_exec(legacy, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t(x);"
                                      "INSERT INTO t VALUES ('in the log');", nullptr, nullptr, nullptr), SQLITE_OK);
        QVERIFY(QFileInfo(legacyPath + QStringLiteral("-wal")).size() > 0);
        // Copy the files as a crashed client leaves them.
        for (const auto suffix : {"", "-wal"})
            QVERIFY(QFile::copy(legacyPath + QLatin1String(suffix), legacyPath + QStringLiteral(".copy") + QLatin1String(suffix)));
        sqlite3_close(legacy);
        QFile::remove(legacyPath);
        for (const auto suffix : {"", "-wal"})
            QVERIFY(QFile::rename(legacyPath + QStringLiteral(".copy") + QLatin1String(suffix), legacyPath + QLatin1String(suffix)));

        QVERIFY(SyncJournalDb::maybeMigrateDb(local, journal));
        QVERIFY(!QFile::exists(legacyPath));
        // Side files left under the old name would be orphans, so both must be gone as well.
        QVERIFY(!QFile::exists(legacyPath + QStringLiteral("-wal")));
        QVERIFY(!QFile::exists(legacyPath + QStringLiteral("-shm")));
        QCOMPARE(RawDb(journal).value("SELECT x FROM t"), QStringLiteral("in the log"));
    }

    void testReopenAfterClose()
    {
        SyncJournalDb db(newJournalPath());
        QVERIFY(db.setFileRecord(makeRecord("x", ItemTypeFile)));
        db.close();
        QVERIFY(!db.isOpen());
        SyncJournalFileRecord rec;
        // Every call that needs the database opens it on demand, so a closed journal can simply be
        // used again.
        QVERIFY(db.getFileRecord(QByteArray("x"), &rec));
        QVERIFY(rec.isValid());
        QVERIFY(db.isOpen());
        db.clearFileTable();
        QVERIFY(db.getFileRecord(QByteArray("x"), &rec));
        QVERIFY(!rec.isValid());

        // A journal file deleted under the open connection is noticed and the connection closed.
        QVERIFY(db.setFileRecord(makeRecord("y", ItemTypeFile)));
        // On Linux an open file can be removed by name; SQLite would go on working on a file that
        // no longer has one.
        QVERIFY(QFile::remove(db.databaseFilePath()));
        QThread::msleep(150);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Database open, but file .* does not exist"));
        QVERIFY(!db.getFileRecord(QByteArray("y"), &rec));
        QVERIFY(!db.isOpen());
        // The failed call closed the connection, so this open starts over and creates a new file.
        QVERIFY(db.open());
        QVERIFY(db.exists());
    }

    // One journal object uses a file at a time, the other one in this process or in another: the
    // second is refused at once without reaching SQLite, and gets in once the first is gone, also
    // when the process that held it was killed.
    void testOneUserAtATime_data()
    {
        QTest::addColumn<bool>("otherProcess");
        QTest::newRow("closed journal in this process") << false;
        QTest::newRow("killed process") << true;
    }

    void testOneUserAtATime()
    {
        QFETCH(bool, otherProcess);
        const QString file = newJournalPath();
        // The holder lives either here or in the child process. The checks on the second journal
        // are the same for both.
        std::unique_ptr<SyncJournalDb> holder;
        QProcess child;
        if (otherProcess) {
            auto env = QProcessEnvironment::systemEnvironment();
            // This variable makes the started program call holdChild instead of running the tests.
            env.insert(QStringLiteral("TST_JOURNAL_HOLD_CHILD"), file);
            env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*=false"));
            child.setProcessEnvironment(env);
            child.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(child.waitForStarted());
            QByteArray output;
            // Reads until the child reports that it has the journal. Starting the checks earlier
            // could let the second journal get in first.
            while (!output.contains("open") && child.waitForReadyRead(20000))
                output += child.readAllStandardOutput();
            QVERIFY2(output.contains("open"), child.readAllStandardError().constData());
        } else {
            holder = std::make_unique<SyncJournalDb>(file);
            QVERIFY(holder->setFileRecord(makeRecord("held", ItemTypeFile)));
        }

        // Turns any such warning into a failure, which proves that the refusal comes before SQLite
        // is asked.
        QTest::failOnWarning(QRegularExpression("database is locked|SQL Error|Error opening"));
        SyncJournalDb second(file);
        QElapsedTimer timer;
        timer.start();
        // One announcement for each of the four refused calls below: lock, open, store and read.
        for (int i = 0; i < 4; ++i)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is in use by another sync run"));
        QVERIFY(!second.acquireFileLock());
        QVERIFY(!second.open());
        QVERIFY(!second.setFileRecord(makeRecord("second", ItemTypeFile)));
        SyncJournalFileRecord rec;
        QVERIFY(!second.getFileRecord(QByteArray("held"), &rec));
        // Refused, not left waiting for SQLite to give up.
        QVERIFY(timer.elapsed() < 2000);

        if (otherProcess) {
            ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
            // The hold ends with the process, so the test has to wait for that end before it tries
            // again.
            QVERIFY(child.waitForFinished());
        } else {
            // The refused attempts must not have disturbed the holder, which can still write.
            QVERIFY(holder->setFileRecord(makeRecord("after", ItemTypeFile)));
            holder->close();
        }
        QVERIFY(second.open());
        QVERIFY(second.getFileRecord(QByteArray("held"), &rec));
        QVERIFY(rec.isValid());
        // The record whose storing was refused must not turn up later.
        QVERIFY(second.getFileRecord(QByteArray("second"), &rec));
        QVERIFY(!rec.isValid());
        // The holder that closed waits its turn like any other.
        if (holder) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is in use by another sync run"));
            QVERIFY(!holder->open());
        }
    }

    // Where no lock can be had, the journal works as it did without one; a link in place of the
    // lock file is not followed.
    void testJournalWithoutLock_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("folder in the way") << false;
        QTest::newRow("link to a file outside") << true;
    }

    void testJournalWithoutLock()
    {
        QFETCH(bool, link);
        const QString file = newJournalPath();
        QTemporaryDir outside;
        const QString target = outside.filePath(QStringLiteral("target"));
        // Puts something in the place of the lock file: a link to a file that does not exist, or a
        // folder.
        QVERIFY(link ? QFile::link(target, file + "-lock") : QDir().mkpath(file + "-lock"));
        SyncJournalDb db(file);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Could not lock .*-lock"));
        QVERIFY(db.open());
        QVERIFY(db.setFileRecord(makeRecord("x", ItemTypeFile)));
        // Opening through the link would have created the target, so its absence shows that the
        // link was not followed.
        QVERIFY(!QFileInfo::exists(target));
    }

    void testPinStates()
    {
        SyncJournalDb db(newJournalPath());
        auto pins = db.internalPinStates();
        // With no entries at all the effective state is AlwaysLocal, while the raw lookup reports
        // Inherited, meaning that nothing is set at this path.
        QCOMPARE(*pins.effectiveForPath("x"), PinState::AlwaysLocal);
        QCOMPARE(*pins.rawForPath("x"), PinState::Inherited);

        QVERIFY(pins.setForPath("", PinState::OnlineOnly));
        QVERIFY(pins.setForPath("a", PinState::AlwaysLocal));
        QVERIFY(pins.setForPath("a/b", PinState::Inherited));
        // The search goes upwards until a state other than Inherited appears: a/b/c has none, a/b
        // says Inherited, a says AlwaysLocal. For b it reaches the root entry, OnlineOnly.
        QCOMPARE(*pins.effectiveForPath("a/b/c"), PinState::AlwaysLocal);
        QCOMPARE(*pins.effectiveForPath("b"), PinState::OnlineOnly);
        QCOMPARE(*pins.effectiveForPath("a/b"), PinState::AlwaysLocal);
        // ab is not inside a, so it takes the root's state.
        QCOMPARE(*pins.effectiveForPath("ab"), PinState::OnlineOnly);
        QCOMPARE(*pins.rawForPath("a/b"), PinState::Inherited);
        QVERIFY(pins.setForPath("ab", PinState::Excluded));
        QCOMPARE(*pins.effectiveForPath("a/x"), PinState::AlwaysLocal);

        QCOMPARE(*pins.effectiveForPathRecursive("a"), PinState::AlwaysLocal);
        QVERIFY(pins.setForPath("a/b/c", PinState::OnlineOnly));
        // The recursive answer is a definite state only if everything below agrees. One OnlineOnly
        // entry under an AlwaysLocal folder makes it Inherited; setting that entry back gives
        // AlwaysLocal again.
        QCOMPARE(*pins.effectiveForPathRecursive("a"), PinState::Inherited);
        QVERIFY(pins.setForPath("a/b/c", PinState::AlwaysLocal));
        QCOMPARE(*pins.effectiveForPathRecursive("a"), PinState::AlwaysLocal);
        // The entries are the root, a, a/b, a/b/c and ab. An explicit Inherited takes up a row
        // too.
        QCOMPARE(pins.rawList()->size(), 5);

        QVERIFY(pins.wipeForPathAndBelow("a"));
        QCOMPARE(*pins.rawForPath("a/b/c"), PinState::Inherited);
        QCOMPARE(*pins.rawForPath("ab"), PinState::Excluded);

        // Stale states go, except the root's.
        QVERIFY(db.setFileRecord(makeRecord("ab", ItemTypeFile)));
        QVERIFY(pins.setForPath("gone", PinState::OnlineOnly));
        db.deleteStaleFlagsEntries();
        QCOMPARE(*pins.rawForPath("gone"), PinState::Inherited);
        QCOMPARE(*pins.rawForPath("ab"), PinState::Excluded);
        QCOMPARE(*pins.rawForPath(""), PinState::OnlineOnly);

        // The empty path stands for everything, so the root's own entry goes as well.
        QVERIFY(pins.wipeForPathAndBelow(""));
        QCOMPARE(pins.rawList()->size(), 0);

        // A journal that cannot be opened reports failure instead of a state.
        SyncJournalDb broken(_dir.filePath(QStringLiteral("no/such/folder/.sync_x.db")));
        QVERIFY(!broken.internalPinStates().effectiveForPath("a"));
        QVERIFY(!broken.internalPinStates().setForPath("a", PinState::OnlineOnly));
    }

    void testHydrationAndDownloadMarks()
    {
        SyncJournalDb db(newJournalPath());
        QVERIFY(db.setFileRecord(makeRecord("d", ItemTypeDirectory)));
        QVERIFY(db.setFileRecord(makeRecord("d/sub", ItemTypeDirectory)));
        QVERIFY(db.setFileRecord(makeRecord("v", ItemTypeDirectory)));
        QVERIFY(db.setFileRecord(makeRecord("v/virtual", ItemTypeVirtualFile)));
        QVERIFY(db.setFileRecord(makeRecord("v/queued", ItemTypeVirtualFileDownload)));
        QVERIFY(db.setFileRecord(makeRecord("h", ItemTypeDirectory)));
        QVERIFY(db.setFileRecord(makeRecord("h/dehydrating", ItemTypeVirtualFileDehydration)));

        // Looks at files only. d holds just a folder, so both flags are false, which is a valid
        // answer and not a failure.
        auto d = db.hasHydratedOrDehydratedFiles("d");
        QVERIFY(d && !d->hasHydrated && !d->hasDehydrated);
        // A queued download still counts as dehydrated, and below a file waiting to be dehydrated
        // still counts as hydrated.
        auto v = db.hasHydratedOrDehydratedFiles("v");
        QVERIFY(v && !v->hasHydrated && v->hasDehydrated);
        auto h = db.hasHydratedOrDehydratedFiles("h");
        QVERIFY(h && h->hasHydrated && !h->hasDehydrated);

        // Given the path of a file, this changes nothing about the file itself, since it marks
        // what lies below the path. The folder above is marked for discovery all the same, and d,
        // which is not above it, keeps its etag.
        db.markVirtualFileForDownloadRecursively("v/virtual");
        SyncJournalFileRecord rec;
        QVERIFY(db.getFileRecord(QByteArray("v/virtual"), &rec));
        QCOMPARE(rec._type, ItemTypeVirtualFile);
        QVERIFY(db.getFileRecord(QByteArray("v"), &rec));
        QCOMPARE(rec._etag, QByteArray("_invalid_"));
        QVERIFY(db.getFileRecord(QByteArray("d"), &rec));
        QCOMPARE(rec._etag, QByteArray("etag"));

        // The empty path covers the whole tree: virtual files change type and the folders lose
        // their etags.
        db.markVirtualFileForDownloadRecursively("");
        QVERIFY(db.getFileRecord(QByteArray("v/virtual"), &rec));
        QCOMPARE(rec._type, ItemTypeVirtualFileDownload);
        QVERIFY(db.getFileRecord(QByteArray("d/sub"), &rec));
        QCOMPARE(rec._etag, QByteArray("_invalid_"));
    }

    void testErrorBlacklist()
    {
        SyncJournalDb db(newJournalPath());
        QVERIFY(!db.errorBlacklistEntry(QString()).isValid());

        SyncJournalErrorBlacklistRecord entry;
        entry._file = QStringLiteral("Docs/Report.odt");
        entry._lastTryEtag = "e1";
        entry._lastTryTime = 1700000000;
        entry._ignoreDuration = 25;
        entry._retryCount = 1;
        entry._errorString = QStringLiteral("first");
        entry._requestId = "req-1";
        QVERIFY(db.setErrorBlacklistEntry(entry));
        entry._retryCount = 2;
        entry._errorString = QStringLiteral("second");
        entry._errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;
        // The same path replaces the entry, so the count below stays at 1 with the second error
        // text.
        QVERIFY(db.setErrorBlacklistEntry(entry));
        QCOMPARE(db.errorBlackListEntryCount(), 1);

        auto read = db.errorBlacklistEntry(entry._file);
        QVERIFY(read.isValid());
        QCOMPARE(read._retryCount, 2);
        QCOMPARE(read._errorString, QStringLiteral("second"));
        QCOMPARE(read._errorCategory, SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage);
        QCOMPARE(read._requestId, QByteArray("req-1"));
        QCOMPARE(read._ignoreDuration, 25);
        // Linux is case-sensitive: another spelling is another path.
        QVERIFY(!db.errorBlacklistEntry(QStringLiteral("docs/report.odt")).isValid());

        auto other = entry;
        other._file = QStringLiteral("other");
        other._errorCategory = SyncJournalErrorBlacklistRecord::Normal;
        QVERIFY(db.setErrorBlacklistEntry(other));
        db.wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage);
        QCOMPARE(db.errorBlackListEntryCount(), 1);

        QVERIFY(db.setErrorBlacklistEntry(entry));
        // The argument lists the paths to keep; entries for all other paths are deleted.
        QVERIFY(db.deleteStaleErrorBlacklistEntries({QStringLiteral("other")}));
        QVERIFY(!db.errorBlacklistEntry(entry._file).isValid());
        QVERIFY(db.errorBlacklistEntry(QStringLiteral("other")).isValid());
        db.wipeErrorBlacklistEntry(QStringLiteral("other"));
        QCOMPARE(db.errorBlackListEntryCount(), 0);
        QVERIFY(db.setErrorBlacklistEntry(entry));
        // Returns how many entries were removed, so a second call gives 0.
        QCOMPARE(db.wipeErrorBlacklist(), 1);
        QCOMPARE(db.wipeErrorBlacklist(), 0);

        SyncJournalDb broken(_dir.filePath(QStringLiteral("no/such/folder/.sync_x.db")));
        // -1 tells a failure from an empty list. The count below has no such value and gives 0 in
        // both cases.
        QCOMPARE(broken.wipeErrorBlacklist(), -1);
        QCOMPARE(broken.errorBlackListEntryCount(), 0);
        QVERIFY(!broken.setErrorBlacklistEntry(entry));
    }

    void testErrorBlacklistOnCasePreservingFileSystem()
    {
        // The setting is read once per process: the checks run in a child started with it.
        if (!Utility::fsCasePreserving()) {
            // The child gets the setting before it starts, passes the check above and runs the
            // part below.
            const auto child = ChildProcess::runSelf({QStringLiteral("testErrorBlacklistOnCasePreservingFileSystem")},
                {{QStringLiteral("TARNWICK_TEST_CASE_PRESERVING"), QStringLiteral("1")}, {QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*=false")}},
                60000);
            QVERIFY2(child.passed(), child.log().constData());
            return;
        }
        SyncJournalDb db(newJournalPath());
        SyncJournalErrorBlacklistRecord entry;
        entry._file = QStringLiteral("Docs/Report.odt");
        entry._lastTryEtag = "e1";
        entry._lastTryTime = 1700000000;
        QVERIFY(db.setErrorBlacklistEntry(entry));
        const auto read = db.errorBlacklistEntry(QStringLiteral("docs/report.odt"));
        QVERIFY(read.isValid());
        // The entry comes back under the spelling asked for, not the one it was stored with.
        QCOMPARE(read._file, QStringLiteral("docs/report.odt"));

        // Reading, wiping and purging agree on what matches.
        QVERIFY(db.deleteStaleErrorBlacklistEntries({QStringLiteral("docs/report.odt")}));
        QCOMPARE(db.errorBlackListEntryCount(), 1);
        db.wipeErrorBlacklistEntry(QStringLiteral("docs/report.odt"));
        QCOMPARE(db.errorBlackListEntryCount(), 0);
    }

    void testTransferRecords()
    {
        const QString file = newJournalPath();
        SyncJournalDb db(file);
        SyncJournalDb::DownloadInfo download;
        download._tmpfile = QStringLiteral("dir/.file.~tmp");
        download._etag = "etag1";
        download._errorCount = 2;
        download._valid = true;
        db.setDownloadInfo(QStringLiteral("dir/file"), download);
        QVERIFY(db.getDownloadInfo(QStringLiteral("dir/file")) == download);
        // Storing an info that is not valid means deleting it, and deleting a path without a row
        // does no harm.
        db.setDownloadInfo(QStringLiteral("nothere"), SyncJournalDb::DownloadInfo());
        QVERIFY(!db.getDownloadInfo(QStringLiteral("nothere"))._valid);
        QCOMPARE(db.downloadInfoCount(), 1);

        SyncJournalDb::UploadInfo upload;
        upload._chunk = 3;
        // The largest 32-bit value, and a size of 2 to the power of 40 below: both would be
        // damaged by a signed 32-bit column or conversion.
        upload._transferid = 4294967295u;
        upload._size = 1ll << 40;
        upload._modtime = 1700000000;
        upload._contentChecksum = "SHA1:abc";
        upload._valid = true;
        db.setUploadInfo(QStringLiteral("up1"), upload);
        QVERIFY(db.getUploadInfo(QStringLiteral("up1")) == upload);
        upload._transferid = 0;
        db.setUploadInfo(QStringLiteral("up2"), upload);
        // Neither upload is in the keep list, so both rows go and their transfer ids are returned.
        // 0 is returned like any other id. The order is not fixed, hence the sort.
        auto ids = db.deleteStaleUploadInfos({QStringLiteral("keep")});
        std::sort(ids.begin(), ids.end());
        QCOMPARE(ids, (QList<uint>{0, 4294967295u}));
        QVERIFY(!db.getUploadInfo(QStringLiteral("up1"))._valid);

        // A stored temporary file outside the folder is never handed out to be written or deleted.
        db.close();
        {
            RawDb raw(file);
            // One path climbs out of the folder with "..", the other is absolute; both need to be
            // refused.
            QVERIFY(raw.exec("INSERT INTO downloadinfo VALUES ('evil', '../../home/user/.bashrc', 'e', 0);"));
            QVERIFY(raw.exec("INSERT INTO downloadinfo VALUES ('evil2', '/etc/passwd', 'e', 0);"));
        }
        QVERIFY(!db.getDownloadInfo(QStringLiteral("evil"))._valid);
        // Nothing is returned, yet the two rows are deleted: the count drops to 1 and only
        // dir/file is left.
        QCOMPARE(db.getAndDeleteStaleDownloadInfos({QStringLiteral("dir/file")}).size(), 0);
        QCOMPARE(db.downloadInfoCount(), 1);
        // An empty keep list makes every row stale, so the remaining one is returned and removed.
        const auto stale = db.getAndDeleteStaleDownloadInfos({});
        QCOMPARE(stale.size(), 1);
        QCOMPARE(stale.first()._tmpfile, download._tmpfile);
        QCOMPARE(db.downloadInfoCount(), 0);

        SyncJournalDb::PollInfo poll;
        poll._file = QStringLiteral("p");
        poll._url = QStringLiteral("/poll/1");
        poll._modtime = 5;
        poll._fileSize = 6;
        db.setPollInfo(poll);
        // Poll entries have no unique key, so storing the same one twice gives two rows.
        db.setPollInfo(poll);
        QCOMPARE(db.getPollInfos().size(), 2);
        QCOMPARE(db.getPollInfos().first()._url, QStringLiteral("/poll/1"));
        // An entry without an address is a request to delete, and it removes both rows of that
        // file.
        poll._url.clear();
        db.setPollInfo(poll);
        QCOMPARE(db.getPollInfos().size(), 0);
    }

    void testConflictRecords()
    {
        SyncJournalDb db(newJournalPath());
        QVERIFY(!db.conflictRecord("nothing").isValid());
        QCOMPARE(db.conflictRecord("nothing").baseModtime, -1);

        const QByteArray copy = "dir/file (conflicted copy 2026-01-02 030405).txt";
        ConflictRecord conflict;
        conflict.path = copy;
        conflict.baseFileId = "00012345ocid";
        conflict.baseModtime = 11;
        conflict.baseEtag = "be";
        db.setConflictRecord(conflict);
        QCOMPARE(db.conflictRecordPaths(), QByteArrayList{copy});
        QCOMPARE(db.conflictRecord(copy).baseEtag, QByteArray("be"));

        // Without a file record of that id the name decides; with one, the record does.
        QCOMPARE(db.conflictFileBaseName(copy), QByteArray("dir/file.txt"));
        // makeRecord gives this row the same file id as the conflict's base file. The base was
        // thus renamed, and its current path is the better answer.
        QVERIFY(db.setFileRecord(makeRecord("renamed/elsewhere.txt", ItemTypeFile)));
        QCOMPARE(db.conflictFileBaseName(copy), QByteArray("renamed/elsewhere.txt"));
        // A name without the marker is not a conflict copy, and the result is empty.
        QCOMPARE(db.conflictFileBaseName("plain.txt"), QByteArray());
        db.deleteConflictRecord(copy);
        QVERIFY(db.conflictRecordPaths().isEmpty());

        ConflictRecord clash;
        clash.path = "File (case clash from server).txt";
        clash.basePath = "file.txt";
        clash.baseModtime = 3;
        db.setCaseConflictRecord(clash);
        QCOMPARE(db.caseConflictRecordByBasePath(QStringLiteral("file.txt")).path, clash.path);
        // The lookup by path is case-sensitive: "file" does not find "File".
        QVERIFY(!db.caseConflictRecordByPath(QStringLiteral("file (case clash from server).txt")).isValid());
        clash.path = "File (case clash from server 2).txt";
        db.setCaseConflictRecord(clash); // the same base path replaces the other row
        QCOMPARE(db.caseClashConflictRecordPaths(), QByteArrayList{clash.path});
        db.deleteCaseClashConflictByPathRecord(QString::fromUtf8(clash.path));
        QVERIFY(db.caseClashConflictRecordPaths().isEmpty());
    }

    void testFindPathInSelectiveSyncList_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("found");
        // Entries end in a slash, and that slash keeps "B/sub/" from matching "B/subway". The
        // lists here are sorted.
        const QStringList two{QStringLiteral("A/"), QStringLiteral("B/sub/")};
        QTest::newRow("root only") << QStringList{QStringLiteral("/")} << QStringLiteral("any/path") << true;
        QTest::newRow("empty list") << QStringList{} << QStringLiteral("a") << false;
        QTest::newRow("second level itself") << two << QStringLiteral("B/sub") << true;
        QTest::newRow("below second level") << two << QStringLiteral("B/sub/x/y") << true;
        QTest::newRow("parent of second level") << two << QStringLiteral("B") << false;
        QTest::newRow("top level") << two << QStringLiteral("A") << true;
        QTest::newRow("other case") << two << QStringLiteral("a") << false;
        QTest::newRow("sibling prefix") << two << QStringLiteral("B/subway") << false;
        // Nested entries: a path below the outer folder that sorts after the inner entry.
        const QStringList nested{QStringLiteral("a/"), QStringLiteral("a/b/")};
        // "a/c/" sorts after "a/b/", so a search that looks only at the nearest entry before it
        // sees "a/b/" and misses "a/", which does contain the path.
        QTest::newRow("nested, after inner") << nested << QStringLiteral("a/c") << true;
        QTest::newRow("nested, below inner") << nested << QStringLiteral("a/b/c") << true;
        QTest::newRow("nested, outside") << nested << QStringLiteral("b") << false;
    }

    void testFindPathInSelectiveSyncList()
    {
        QFETCH(QStringList, list);
        QFETCH(QString, path);
        QFETCH(bool, found);
        QCOMPARE(SyncJournalDb::findPathInSelectiveSyncList(list, path), found);
    }

    void testSelectiveSyncListsAndStores()
    {
        const QString file = newJournalPath();
        SyncJournalDb db(file);
        bool ok = false;
        QVERIFY(db.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).isEmpty());
        QVERIFY(ok);
        // "b" is stored as "b/", so every entry read back ends in a slash, as the search above
        // expects.
        QVERIFY(db.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("a/"), QStringLiteral("b")}));
        QVERIFY(db.setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, {QStringLiteral("w/")}));
        auto list = db.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        list.sort();
        QVERIFY(ok);
        QCOMPARE(list, (QStringList{QStringLiteral("a/"), QStringLiteral("b/")}));
        // Replaces the list of this one type by nothing; the white list checked below is
        // untouched.
        QVERIFY(db.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {}));
        QVERIFY(db.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).isEmpty());
        QCOMPARE(db.getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok), QStringList{QStringLiteral("w/")});
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("ASSERT: \"ok\""));
        // Passing no ok pointer logs an assertion and returns an empty list, even though the white
        // list has an entry.
        QVERIFY(db.getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, nullptr).isEmpty());

        // A replacement that fails half-way leaves the old list.
        db.close();
        {
            RawDb raw(file);
            // Lets "new/" in and refuses "bad/", so the replacement fails after the old rows were
            // deleted and one new row was written. Only a rollback of the whole step can bring
            // "w/" back.
            QVERIFY(raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON selectivesync WHEN NEW.path = 'bad/' "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
        }
        QVERIFY(!db.setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, {QStringLiteral("new/"), QStringLiteral("bad/")}));
        QCOMPARE(db.getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok), QStringList{QStringLiteral("w/")});
        QVERIFY(ok);

        SyncJournalDb broken(_dir.filePath(QStringLiteral("no/such/folder/.sync_x.db")));
        // Starts as true so that the check below proves the failed call sets it to false.
        ok = true;
        QVERIFY(broken.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).isEmpty());
        QVERIFY(!ok);

        QCOMPARE(db.dataFingerprint(), QByteArray());
        db.setDataFingerprint("one");
        // Only one fingerprint is kept, so the second replaces the first.
        db.setDataFingerprint("two");
        QCOMPARE(db.dataFingerprint(), QByteArray("two"));

        QCOMPARE(db.keyValueStoreGetInt(QStringLiteral("last_sync"), 7), 7);
        // A time in milliseconds does not fit into 32 bits and has to come back unchanged.
        db.keyValueStoreSet(QStringLiteral("last_sync"), QVariant(qint64(1700000000123)));
        db.keyValueStoreSet(QStringLiteral("placeholders_corrected"), 1);
        QCOMPARE(db.keyValueStoreGetInt(QStringLiteral("last_sync"), 7), 1700000000123);
        QCOMPARE(db.keyValueStoreGetInt(QStringLiteral("placeholders_corrected"), 0), 1);
        db.keyValueStoreDelete(QStringLiteral("last_sync"));
        QCOMPARE(db.keyValueStoreGetInt(QStringLiteral("last_sync"), 7), 7);

        db.setE2EeLockedFolder("fid", "token1");
        // The folder id is the key: the second token replaces the first and the list below still
        // has one entry.
        db.setE2EeLockedFolder("fid", "token2");
        QCOMPARE(db.e2EeLockedFolder("fid"), QByteArray("token2"));
        QCOMPARE(db.e2EeLockedFolder("none"), QByteArray());
        QCOMPARE(db.e2EeLockedFolders().size(), 1);
        // The upload a lock was held for goes with the lock; a tag holds any byte.
        const QByteArray tag("\0\x01\xfe\xff tag of sixteen", 20);
        db.setE2EeLockedUpload("fid", { QStringLiteral("/vault/0123abcd"), tag });
        // There is no lock for this folder, so the upload must be tied to its own id and survive
        // the deletion of the lock for fid.
        db.setE2EeLockedUpload("other", { QStringLiteral("/other/4567"), "t" });
        const auto upload = db.e2EeLockedUpload("fid");
        QVERIFY(upload);
        QCOMPARE(upload->remotePath, QStringLiteral("/vault/0123abcd"));
        QCOMPARE(upload->tag, tag);
        QVERIFY(!db.e2EeLockedUpload("none"));
        db.deleteE2EeLockedFolder("fid");
        QVERIFY(db.e2EeLockedFolders().isEmpty());
        QVERIFY(!db.e2EeLockedUpload("fid"));
        QVERIFY(db.e2EeLockedUpload("other"));
    }

    void testKilledWriterLeavesACompleteJournal()
    {
        const QString file = newJournalPath();
        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        // This variable makes the started program call crashChild, which writes batches until it
        // is killed.
        env.insert(QStringLiteral("TST_JOURNAL_CRASH_CHILD"), file);
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*=false"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());

        int committed = 0;
        // Waits for several finished batches so that the kill meets a journal that has been in
        // use, not one just being created.
        while (committed < 15) {
            QVERIFY2(child.waitForReadyRead(20000), "the child stopped writing");
            while (child.canReadLine()) {
                // "committed " is ten characters long, so mid(10) leaves the number.
                const QByteArray line = child.readLine().trimmed();
                if (line.startsWith("committed "))
                    committed = line.mid(10).toInt();
            }
        }
        // Kill it while it is in the middle of a batch.
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        child.waitForFinished();
        // The child may have reported more batches between the last read and the kill. Taking them
        // in raises the number of batches that must be found.
        for (const auto &line : child.readAllStandardOutput().split('\n')) {
            if (line.startsWith("committed "))
                committed = line.mid(10).toInt();
        }

        {
            SyncJournalDb db(file);
            QVERIFY(db.open());
            for (int batch = 0; batch < committed; ++batch) {
                SyncJournalFileRecord rec;
                // The last record of a batch stands for the whole batch, since its 200 records are
                // written in order in one transaction.
                const QByteArray last = "dir" + QByteArray::number(batch) + "/file199";
                QVERIFY(db.getFileRecord(last, &rec));
                QVERIFY2(rec.isValid(), last.constData());
            }
            db.close();
        }
        // No file may have been set aside as corrupt: reopening after a kill has to work with the
        // original journal.
        QVERIFY(QDir(_dir.path()).entryList({QStringLiteral("*.corrupt-*")}, QDir::Files | QDir::Hidden).isEmpty());
        RawDb raw(file);
        QCOMPARE(raw.value("PRAGMA integrity_check"), QStringLiteral("ok"));
        // Not an exact match, because a batch can be committed just before the kill and never be
        // reported.
        QVERIFY(raw.value("SELECT count(*) FROM metadata").toInt() >= committed * 200);
        // Half a batch would leave a remainder: 17 batches give 3400 rows and 0, while 3450 rows
        // would give 50.
        QCOMPARE(raw.value("SELECT count(*) FROM metadata").toInt() % 200, 0);
    }
};

// Written by hand instead of using the Qt Test macro, because the same program also serves as the
// child of two tests. Each of the two variables carries the journal path and selects the role.
// Children that run a single test function have neither set and go on to the normal test run.
int main(int argc, char *argv[])
{
    const QString crashJournal = qEnvironmentVariable("TST_JOURNAL_CRASH_CHILD");
    if (!crashJournal.isEmpty()) {
        QCoreApplication app(argc, argv);
        return crashChild(crashJournal);
    }
    const QString heldJournal = qEnvironmentVariable("TST_JOURNAL_HOLD_CHILD");
    if (!heldJournal.isEmpty()) {
        QCoreApplication app(argc, argv);
        return holdChild(heldJournal);
    }
    QCoreApplication app(argc, argv);
    TestSyncJournalDb test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_syncjournaldb.moc"
