#include "syncjournaldb_p.h"

#include "asserts.h"
#include "filesystembase.h"
#include "utility.h"
#include "veldora_version.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <sqlite3.h>

#include <cstring>

namespace TWC {

Q_LOGGING_CATEGORY(lcJournal, "quillmere.sync.database", QtInfoMsg)

namespace {
    // How long checkConnect() trusts its last look at the file. With the file seen 40 ms ago it
    // answers without asking the file system; after 150 ms it asks again, so a deleted journal can
    // go unnoticed for about this long.
    constexpr qint64 fileCheckIntervalMs = 100;

    // Bob Jenkins' 64-bit hash (lookup8), level 0.
    inline void mix64(quint64 &a, quint64 &b, quint64 &c)
    {
        // Unsigned arithmetic wraps around, which the hash relies on. Another shift or another
        // order gives other hashes, and rows keyed by the earlier ones would no longer be found.
        a -= b; a -= c; a ^= (c >> 43);
        b -= c; b -= a; b ^= (a << 9);
        c -= a; c -= b; c ^= (b >> 8);
        a -= b; a -= c; a ^= (c >> 38);
        b -= c; b -= a; b ^= (a << 23);
        c -= a; c -= b; c ^= (b >> 5);
        a -= b; a -= c; a ^= (c >> 35);
        b -= c; b -= a; b ^= (a << 49);
        c -= a; c -= b; c ^= (b >> 11);
        a -= b; a -= c; a ^= (c >> 12);
        b -= c; b -= a; b ^= (a << 18);
        c -= a; c -= b; c ^= (b >> 22);
    }

    inline quint64 readLittleEndian64(const uchar *k)
    {
        // Built byte by byte from the top, so the result depends neither on the machine's byte
        // order nor on alignment: the bytes 01 02 followed by six zeros give 0x0201.
        quint64 v = 0;
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | k[i];
        return v;
    }

    quint64 hash64(const uchar *k, int length)
    {
        quint64 a = 0;
        quint64 b = 0;
        quint64 c = 0x9e3779b97f4a7c13ULL;
        int len = length;
        // Whole blocks of 24 bytes feed a, b and c with 8 bytes each; 50 bytes take two rounds and
        // leave a tail of 2.
        while (len >= 24) {
            a += readLittleEndian64(k);
            b += readLittleEndian64(k + 8);
            c += readLittleEndian64(k + 16);
            mix64(a, b, c);
            k += 24;
            len -= 24;
        }
        // Adding the full length keeps inputs apart that differ only in trailing zero bytes, since
        // such bytes add nothing in the loop below.
        c += static_cast<quint64>(static_cast<qint64>(length));
        for (int i = 0; i < len; ++i) {
            const quint64 byte = k[i];
            if (i < 8)
                a += byte << (8 * i);
            else if (i < 16)
                b += byte << (8 * (i - 8));
            else
                c += byte << (8 * (i - 15)); // the lowest byte of c carries the length
        }
        // Runs for an empty tail too, so an empty input still gives a defined hash and an input of
        // 24 bytes is mixed twice.
        mix64(a, b, c);
        return c;
    }

    // parent_hash(path): the hash of everything before the last '/'.
    void parentHashFunction(sqlite3_context *ctx, int, sqlite3_value **argv)
    {
        const auto *text = sqlite3_value_text(argv[0]);
        if (!text) {
            sqlite3_result_null(ctx);
            return;
        }
        // The length is asked for after sqlite3_value_text(), because that call may convert the
        // value to UTF-8 and change its size in bytes.
        int end = sqlite3_value_bytes(argv[0]) - 1;
        while (end >= 0 && text[end] != '/')
            --end;
        // For "a/b/c.txt" the scan stops at index 3 and "a/b" is hashed, which equals
        // getPHash("a/b"). A path without a slash, or with its only slash in front, hashes the
        // empty string.
        sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(hash64(text, end < 0 ? 0 : end)));
    }

    // Only SQLite's own values may reach the PRAGMA statements.
    QByteArray allowedPragmaValue(const char *variable, std::initializer_list<const char *> allowed)
    {
        const QByteArray value = qgetenv(variable).trimmed();
        if (value.isEmpty())
            return value;
        for (const char *candidate : allowed) {
            if (value.compare(candidate, Qt::CaseInsensitive) == 0)
                return value;
        }
        qCWarning(lcJournal) << "Ignoring the value" << value << "of" << variable << ": not a value SQLite knows";
        return QByteArray();
    }

    const QByteArray &envJournalMode()
    {
        // Read once per process: a change of the environment after the first call has no effect.
        // The same holds for the two functions below.
        static const QByteArray value = allowedPragmaValue("TARNWICK_SQLITE_JOURNAL_MODE",
            {"DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL", "OFF"});
        return value;
    }

    const QByteArray &envLockingMode()
    {
        static const QByteArray value = allowedPragmaValue("TARNWICK_SQLITE_LOCKING_MODE", {"NORMAL", "EXCLUSIVE"});
        return value;
    }

    const QByteArray &envTempStore()
    {
        static const QByteArray value = allowedPragmaValue("TARNWICK_SQLITE_TEMP_STORE",
            {"DEFAULT", "FILE", "MEMORY", "0", "1", "2"});
        return value;
    }

    // Folds a legacy journal's write-ahead log into its main file, so that
    // moving the files can never separate a log from its database.
    bool checkpointLegacyJournal(const QString &path)
    {
        sqlite3 *db = nullptr;
        // Without the create flag a missing file is an error instead of a new empty database.
        int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        bool ok = rc == SQLITE_OK;
        if (ok) {
            sqlite3_busy_timeout(db, 5000);
            sqlite3_stmt *stmt = nullptr;
            rc = sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(TRUNCATE);", -1, &stmt, nullptr);
            if (rc == SQLITE_OK)
                rc = sqlite3_step(stmt);
            ok = rc == SQLITE_ROW && sqlite3_column_int(stmt, 0) == 0;
            // Finalized before the close, as sqlite3_close() refuses a connection that still has
            // statements. A null statement is accepted here.
            sqlite3_finalize(stmt);
        }
        // The message belongs to the connection, so it is read before the close.
        if (!ok)
            qCWarning(lcJournal) << "Database migration: could not checkpoint" << path << ":" << (db ? sqlite3_errmsg(db) : "");
        // A failed open can also leave a handle that must be closed. A failing close counts as a
        // failed checkpoint, and the migration then leaves the files where they are.
        if (sqlite3_close(db) != SQLITE_OK)
            ok = false;
        return ok;
    }
}

SyncJournalDb::SyncJournalDb(const QString &dbFilePath, QObject *parent)
    : QObject(parent)
    , _journalPath(dbFilePath)
{
    // A mode from the environment wins over the one derived from the file system. Nothing is
    // opened yet; checkConnect() applies the mode and may later replace it with DELETE.
    _requestedJournalMode = envJournalMode();
    if (_requestedJournalMode.isEmpty())
        _requestedJournalMode = defaultJournalMode(_journalPath);
}

SyncJournalDb::~SyncJournalDb()
{
    if (isOpen())
        close();
}

QString SyncJournalDb::makeDbName(const QString &localPath, const QUrl &remoteUrl, const QString &remotePath, const QString &user)
{
    // The same account and folders give the same name each time. Another format of this key would
    // give another name, and an existing journal would no longer be found under it.
    const QString key = QStringLiteral("%1@%2:%3").arg(user, remoteUrl.toString(), remotePath);
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5);
    // Six bytes of the digest become 12 hex digits, so the name has 21 characters, from ".sync_"
    // to ".db".
    const QString name = QStringLiteral(".sync_") + QString::fromLatin1(digest.left(6).toHex()) + QStringLiteral(".db");

    // Probe that the folder takes a new file; nothing is left behind. The probe has a
    // name of its own: one under the journal's name would remove the journal that a run
    // on the same folder may be creating at that moment.
    const QString journalFile = localPath + QLatin1Char('/') + name;
    if (!QFileInfo::exists(journalFile)) {
        // The temporary file removes itself at the end of this block. A failed probe is only
        // logged, and the name is returned all the same.
        QTemporaryFile probe(journalFile + QStringLiteral("-probe-XXXXXX"));
        if (!probe.open())
            qCWarning(lcJournal) << "Could not find a writable database path" << journalFile << probe.errorString();
    }
    return name;
}

// Moves a journal from the legacy name to the current one in three steps: checkpoint the old file,
// move what occupies the new name aside, rename the old files. Returns true also when there is no
// legacy file; false means that a step failed.
bool SyncJournalDb::maybeMigrateDb(const QString &localPath, const QString &absoluteJournalPath)
{
    const QString oldDbName = localPath + QStringLiteral(".trelm_journal.db");
    if (!FileSystem::fileExists(oldDbName))
        return true;

    if (!checkpointLegacyJournal(oldDbName))
        return false;

    // A journal already at the new name is kept beside, never deleted.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString backup = absoluteJournalPath + QStringLiteral(".before-migration-") + stamp;
    QStringList movedAside;
    // Undoes the moves made so far, and only those: movedAside gets a suffix after its rename has
    // succeeded.
    const auto restore = [&] {
        for (const auto &suffix : std::as_const(movedAside))
            FileSystem::rename(backup + suffix, absoluteJournalPath + suffix);
    };
    // The main file keeps its "-wal" and "-shm" under the same backup name, as SQLite finds them
    // by suffix. A log left behind would otherwise sit next to the migrated database, to which it
    // does not belong.
    for (const auto suffix : {"", "-wal", "-shm"}) {
        const QString current = absoluteJournalPath + QLatin1String(suffix);
        if (!FileSystem::fileExists(current))
            continue;
        QString error;
        if (!FileSystem::rename(current, backup + QLatin1String(suffix), &error)) {
            qCWarning(lcJournal) << "Database migration: Could not move db file" << current << "aside due to" << error;
            restore();
            return false;
        }
        movedAside.append(QLatin1String(suffix));
    }

    // The checkpoint has normally removed the companions; move any that remain.
    for (const auto suffix : {"", "-wal", "-shm"}) {
        const QString from = oldDbName + QLatin1String(suffix);
        const QString to = absoluteJournalPath + QLatin1String(suffix);
        // The empty suffix stands for the main file, which is known to exist; only companions may
        // be skipped.
        if (*suffix && !FileSystem::fileExists(from))
            continue;
        QString error;
        if (!FileSystem::rename(from, to, &error)) {
            qCWarning(lcJournal) << "Database migration: could not rename" << from << "to" << to << ":" << error;
            // Without the main file in place the journal that was in the way goes back;
            // a companion left behind holds nothing after the checkpoint.
            if (!*suffix)
                restore();
            return false;
        }
    }
    qCInfo(lcJournal) << "Journal successfully migrated from" << oldDbName << "to" << absoluteJournalPath;
    return true;
}

QByteArray defaultJournalMode(const QString &dbPath)
{
    const QString fileSystem = FileSystem::volumeFileSystemName(dbPath);
    qCInfo(lcJournal) << "Detected filesystem" << fileSystem << "for" << dbPath;
    // Matches names such as "FAT32" and "exFAT"; the comparison is case-sensitive. WAL needs
    // shared memory beside the file, while DELETE works with a plain rollback journal.
    if (fileSystem.contains(QLatin1String("FAT"))) {
        qCInfo(lcJournal) << "Filesystem contains FAT - using DELETE journal mode";
        return QByteArrayLiteral("DELETE");
    }
    return QByteArrayLiteral("WAL");
}

qint64 SyncJournalDb::getPHash(const QByteArray &path)
{
    // SQLite integers are signed, so the upper half of the range becomes negative while the bits
    // stay the same. parent_hash uses the same hash and cast, so both sides can be compared in
    // SQL.
    return static_cast<qint64>(hash64(reinterpret_cast<const uchar *>(path.constData()), static_cast<int>(path.size())));
}

// Lets a caller claim the journal before opening it. The work is in takeFileLock(), which
// checkConnect() calls with _lock already held.
bool SyncJournalDb::acquireFileLock()
{
    QMutexLocker locker(&_lock);
    return takeFileLock();
}

bool SyncJournalDb::takeFileLock()
{
    // Without a path there is nothing to lock; checkConnect() refuses an empty path by itself.
    if (_journalPath.isEmpty())
        return true;
    switch (_fileLock.tryLock(lockFilePath())) {
    case Platform::FileLock::ExclusiveLock::Result::Acquired:
        return true;
    case Platform::FileLock::ExclusiveLock::Result::HeldByOther:
        qCWarning(lcJournal) << "The journal" << _journalPath << "is in use by another sync run";
        return false;
    case Platform::FileLock::ExclusiveLock::Result::Failed:
        break;
    }
    // SQLite's own locking still keeps a second writer out, only less early.
    qCWarning(lcJournal) << "Could not lock" << lockFilePath() << ":" << _fileLock.errorString();
    return true;
}

bool SyncJournalDb::exists()
{
    QMutexLocker locker(&_lock);
    // Looks at the disk, not at the connection, so it can be true before open() and false while a
    // connection is still open.
    return !_journalPath.isEmpty() && FileSystem::fileExists(_journalPath);
}

bool SyncJournalDb::open()
{
    QMutexLocker locker(&_lock);
    return checkConnect();
}

bool SyncJournalDb::isOpen()
{
    QMutexLocker locker(&_lock);
    return _connection.isOpen();
}

// The common exit for SQL errors. It commits what was done before the failing statement, closes
// the connection and returns false, so that callers can write "return sqlFail(...)". It takes no
// lock itself and, unlike close(), keeps the file lock. The next checkConnect() sets everything up
// again.
bool SyncJournalDb::sqlFail(const QString &log, const SqlQuery &query)
{
    commitTransaction();
    qCWarning(lcJournal) << "SQL Error" << log << query.error();
    _connection.close();
    _preloaded.reset();
    _transactionOpen = 0; // closing rolled back whatever was still open
    TWC_ASSERT(false);
    return false;
}

// Makes sure that a usable connection exists; the caller holds _lock. With an open connection it
// only checks that the file is still there, otherwise it goes through the whole setup. On false
// the journal cannot be used for now, and a later call starts over.
bool SyncJournalDb::checkConnect()
{
    if (_connection.isOpen()) {
        // Asking the file system costs more than a cached lookup itself, so a
        // file that was just seen is taken as still there for a moment.
        if (_fileSeen.isValid() && !_fileSeen.hasExpired(fileCheckIntervalMs))
            return true;
        if (FileSystem::fileExists(_journalPath)) {
            _fileSeen.start();
            return true;
        }
        qCWarning(lcJournal) << "Database open, but file" << _journalPath << "does not exist";
        // Takes _lock a second time on this thread. The call ends with false even though a new
        // file could be created; that is left to the next call.
        close();
        return false;
    }

    // Rows read through an earlier connection may not be this file's.
    _preloaded.reset();
    if (_journalPath.isEmpty()) {
        qCWarning(lcJournal) << "Database filename" << _journalPath << "is empty";
        return false;
    }

    // Before SQLite opens the file: a journal another one holds is never touched.
    if (!takeFileLock())
        return false;

    // SQLite would open a read-only journal for reading and fail at the first write.
    if (!journalFilesWritable(_journalPath))
        return false;

    if (!_connection.openOrCreateReadWrite(_journalPath)) {
        qCWarning(lcJournal) << "Error opening the db:" << _connection.error();
        return false;
    }
    // The file may be a new one; ids of an earlier file mean nothing in it.
    _checksumTypeIds.clear();

    if (!FileSystem::fileExists(_journalPath)) {
        qCWarning(lcJournal) << "Database file" << _journalPath << "does not exist";
        _connection.close();
        return false;
    }
    _fileSeen.start();

    SqlQuery pragma1(_connection);
    pragma1.prepare("SELECT sqlite_version();");
    if (!pragma1.exec())
        return sqlFail(QStringLiteral("SELECT sqlite_version()"), pragma1);
    pragma1.next();
    qCInfo(lcJournal) << "sqlite3 version" << pragma1.stringValue(0);

    // Every PRAGMA is stepped: one that is only prepared has no effect.
    const auto runPragma = [&](const QByteArray &sql) {
        pragma1.prepare(sql);
        return pragma1.exec() && pragma1.next().succeeded;
    };

    // Set before the journal mode: in exclusive mode from the start, SQLite can use WAL without
    // shared memory.
    QByteArray lockingMode = envLockingMode();
    if (lockingMode.isEmpty())
        lockingMode = QByteArrayLiteral("EXCLUSIVE");
    if (!runPragma("PRAGMA locking_mode=" + lockingMode + ";"))
        return sqlFail(QStringLiteral("Set PRAGMA locking_mode"), pragma1);
    qCInfo(lcJournal) << "sqlite3 locking_mode=" << pragma1.stringValue(0);

    if (!runPragma("PRAGMA journal_mode=" + _requestedJournalMode + ";"))
        return sqlFail(QStringLiteral("Set PRAGMA journal_mode"), pragma1);
    // SQLite answers with the mode in force, which can differ from the requested one, so the
    // answer is logged.
    qCInfo(lcJournal) << "sqlite3 journal_mode=" << pragma1.stringValue(0);

    const QByteArray &tempStore = envTempStore();
    if (!tempStore.isEmpty()) {
        if (!runPragma("PRAGMA temp_store = " + tempStore + ";"))
            return sqlFail(QStringLiteral("Set PRAGMA temp_store"), pragma1);
        qCInfo(lcJournal) << "sqlite3 with temp_store =" << tempStore;
    }

    // In WAL mode NORMAL keeps the database consistent after a power cut, though the last commits
    // may be lost. With a rollback journal the same promise needs FULL.
    const QByteArray synchronousMode = _requestedJournalMode.compare("wal", Qt::CaseInsensitive) == 0
        ? QByteArrayLiteral("NORMAL")
        : QByteArrayLiteral("FULL");
    if (!runPragma("PRAGMA synchronous = " + synchronousMode + ";"))
        return sqlFail(QStringLiteral("Set PRAGMA synchronous"), pragma1);
    qCInfo(lcJournal) << "sqlite3 synchronous=" << synchronousMode;

    // By default LIKE ignores the case of ASCII letters, so a pattern for "Docs/" would also match
    // "docs/".
    if (!runPragma("PRAGMA case_sensitive_like = ON;"))
        return sqlFail(QStringLiteral("Set PRAGMA case_sensitivity"), pragma1);

    // SQLite keeps functions per connection, so this is repeated at each new open and has to
    // precede any statement that names parent_hash. The deterministic flag is what allows a
    // function in an index expression.
    sqlite3_create_function(_connection.sqliteDb(), "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
        &parentHashFunction, nullptr, nullptr);

    startTransaction();

    // IF NOT EXISTS leaves an existing table untouched, whatever its columns. A column added to
    // the text here reaches new journals only; older ones need an upgrade step.
    static const struct
    {
        const char *table;
        const char *sql;
    } createStatements[] = {
        {"metadata", "CREATE TABLE IF NOT EXISTS metadata(phash INTEGER(8),pathlen INTEGER,path VARCHAR(4096),inode INTEGER,uid INTEGER,gid INTEGER,mode INTEGER,modtime INTEGER(8),type INTEGER,md5 VARCHAR(32),PRIMARY KEY(phash));"},
        {"key_value_store", "CREATE TABLE IF NOT EXISTS key_value_store(key VARCHAR(4096), value VARCHAR(4096), PRIMARY KEY(key));"},
        {"downloadinfo", "CREATE TABLE IF NOT EXISTS downloadinfo(path VARCHAR(4096),tmpfile VARCHAR(4096),etag VARCHAR(32),errorcount INTEGER,PRIMARY KEY(path));"},
        {"uploadinfo", "CREATE TABLE IF NOT EXISTS uploadinfo(path VARCHAR(4096),chunk INTEGER,transferid INTEGER,errorcount INTEGER,size INTEGER(8),modtime INTEGER(8),contentChecksum TEXT,PRIMARY KEY(path));"},
        {"blacklist", "CREATE TABLE IF NOT EXISTS blacklist (path VARCHAR(4096),lastTryEtag VARCHAR[32],lastTryModtime INTEGER[8],retrycount INTEGER,errorstring VARCHAR[4096],PRIMARY KEY(path));"},
        {"async_poll", "CREATE TABLE IF NOT EXISTS async_poll(path VARCHAR(4096),modtime INTEGER(8),filesize BIGINT,pollpath VARCHAR(4096));"},
        {"selectivesync", "CREATE TABLE IF NOT EXISTS selectivesync (path VARCHAR(4096),type INTEGER);"},
        {"checksumtype", "CREATE TABLE IF NOT EXISTS checksumtype(id INTEGER PRIMARY KEY,name TEXT UNIQUE);"},
        {"datafingerprint", "CREATE TABLE IF NOT EXISTS datafingerprint(fingerprint TEXT UNIQUE);"},
        {"flags", "CREATE TABLE IF NOT EXISTS flags (path TEXT PRIMARY KEY,pinState INTEGER);"},
        {"conflicts", "CREATE TABLE IF NOT EXISTS conflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime INTEGER);"},
        {"caseconflicts", "CREATE TABLE IF NOT EXISTS caseconflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime INTEGER,basePath TEXT UNIQUE);"},
        {"version", "CREATE TABLE IF NOT EXISTS version(major INTEGER(8),minor INTEGER(8),patch INTEGER(8),custom VARCHAR(256));"},
        {"e2EeLockedFolders", "CREATE TABLE IF NOT EXISTS e2EeLockedFolders(folderId VARCHAR(128) PRIMARY KEY,token VARCHAR(4096));"},
        {"e2EeLockedUploads", "CREATE TABLE IF NOT EXISTS e2EeLockedUploads(folderId VARCHAR(128) PRIMARY KEY,path VARCHAR(4096),tag BLOB);"},
    };

    SqlQuery createQuery(_connection);
    for (const auto &statement : createStatements) {
        createQuery.prepare(statement.sql);
        if (createQuery.exec())
            continue;
        // WAL may need a shared memory file that some file systems cannot map. Only the first
        // table is tested, when nothing has been created yet. The mode becomes DELETE before the
        // setup starts again, and the test against "DELETE" prevents a second retry.
        if (std::strcmp(statement.table, "metadata") == 0 && _requestedJournalMode != "DELETE"
            && createQuery.errorId() == SQLITE_IOERR
            && sqlite3_extended_errcode(_connection.sqliteDb()) == SQLITE_IOERR_SHMMAP) {
            qCWarning(lcJournal) << "IO error SHMMAP on table creation, attempting with DELETE journal mode";
            _requestedJournalMode = QByteArrayLiteral("DELETE");
            commitTransaction();
            _connection.close();
            _transactionOpen = 0;
            return checkConnect();
        }
        return sqlFail(QStringLiteral("Create table ") + QLatin1String(statement.table), createQuery);
    }

    // Only noted here and acted on after the structure upgrade.
    bool forceRemoteDiscovery = false;
    SqlQuery versionQuery("SELECT major, minor, patch FROM version;", _connection);
    if (versionQuery.next().hasRow) {
        const int major = versionQuery.intValue(0);
        const int minor = versionQuery.intValue(1);
        const int patch = versionQuery.intValue(2);
        // A read left open on the connection keeps the upgrades from dropping an index.
        versionQuery.reset_and_clear_bindings();

        // The cast turns a negative patch into a huge number, so -1 does not match; only 0 and 1
        // do.
        if (major == 1 && minor == 8 && static_cast<unsigned>(patch) <= 1) {
            qCInfo(lcJournal) << "possibleUpgradeFromDravik_1_8_0_or_1 detected!";
            forceRemoteDiscovery = true;
        }
        if (major == 2 && minor < 3) {
            qCInfo(lcJournal) << "upgrade form client < 2.3.0 detected! forcing remote discovery";
            forceRemoteDiscovery = true;
        }

        // Any difference counts, including a step back to an older program.
        if (major != VELDORA_VERSION_MAJOR || minor != VELDORA_VERSION_MINOR || patch != VELDORA_VERSION_PATCH) {
            SqlQuery update(_connection);
            update.prepare("UPDATE version SET major=?1, minor=?2, patch =?3, custom=?4 "
                           "WHERE major=?5 AND minor=?6 AND patch=?7;");
            update.bindValue(1, VELDORA_VERSION_MAJOR);
            update.bindValue(2, VELDORA_VERSION_MINOR);
            update.bindValue(3, VELDORA_VERSION_PATCH);
            // Text that is not a plain number gives 0 here.
            update.bindValue(4, QByteArray(VELDORA_BUILD_STRING).toLongLong());
            update.bindValue(5, major);
            update.bindValue(6, minor);
            update.bindValue(7, patch);
            if (!update.exec())
                return sqlFail(QStringLiteral("Update version"), update);

            // Decided by the version stored before the update: 2.6 and 3.16 qualify, 3.17 and 4.0
            // do not. A failure is logged and does not stop the open.
            if (major < 3 || (major == 3 && minor <= 16)) {
                if (!ensureCorrectEncryptionStatus())
                    qCWarning(lcJournal) << "Failed to update the encryption status";
            }
        }
    } else {
        // A journal without a version row is new or of unknown age, so its folders are discovered
        // afresh. In a new one the later UPDATE simply finds no rows.
        forceRemoteDiscovery = true;
        SqlQuery insert(_connection);
        insert.prepare("INSERT INTO version VALUES (?1, ?2, ?3, ?4);");
        insert.bindValue(1, VELDORA_VERSION_MAJOR);
        insert.bindValue(2, VELDORA_VERSION_MINOR);
        insert.bindValue(3, VELDORA_VERSION_PATCH);
        insert.bindValue(4, QByteArray(VELDORA_BUILD_STRING).toLongLong());
        if (!insert.exec())
            return sqlFail(QStringLiteral("Update version"), insert);
    }

    // Saves the tables and the version row before the structure upgrade begins, and gives the
    // upgrade a transaction of its own.
    commitInternal(QStringLiteral("checkConnect"), true);

    bool ok = true;
    // Keeps a checkConnect() reached from within the upgrade from starting the upgrade again.
    if (!_upgradeRunning) {
        _upgradeRunning = true;
        ok = updateDatabaseStructure();
        _upgradeRunning = false;
        if (!ok)
            qCWarning(lcJournal) << "Failed to update the database structure!";
    }

    if (forceRemoteDiscovery)
        forceRemoteDiscoveryNextSyncLocked();

    // The statements that later operations take without their text.
    const auto prepareOrFail = [this](PreparedSqlQueryManager::Key key, const QByteArray &sql, const QString &context) {
        const auto query = _statements.get(key, sql, _connection);
        if (query)
            return true;
        logDatabaseError(*query);
        return sqlFail(context, *query);
    };
    if (!prepareOrFail(PreparedSqlQueryManager::RemoveDownloadInfoQuery, QByteArrayLiteral("DELETE FROM downloadinfo WHERE path=?1"),
            QStringLiteral("prepare _deleteDownloadInfoQuery")))
        return false;
    if (!prepareOrFail(PreparedSqlQueryManager::RemoveUploadInfoQuery, QByteArrayLiteral("DELETE FROM uploadinfo WHERE path=?1"),
            QStringLiteral("prepare _deleteUploadInfoQuery")))
        return false;
    // Columns such as lastTryTime and requestId are not in the CREATE statement above, so this can
    // only be prepared after updateDatabaseStructure() has added them.
    QByteArray sql("SELECT lastTryEtag, lastTryModtime, retrycount, errorstring, lastTryTime, ignoreDuration, renameTarget, "
                   "errorCategory, requestId FROM blacklist WHERE path=?1");
    // Where the file system ignores case, an entry for "Docs/a.txt" must also be found as
    // "docs/A.txt". NOCASE folds ASCII letters only.
    if (Utility::fsCasePreserving())
        sql += " COLLATE NOCASE";
    if (!prepareOrFail(PreparedSqlQueryManager::BlacklistEntryQuery, sql, QStringLiteral("prepare _getErrorBlacklistQuery")))
        return false;

    // Leaves no transaction open; later work starts its own.
    commitInternal(QStringLiteral("checkConnect End"), false);

    // A failed count is -1 and so does not pass for an empty table.
    _fileTableEmpty = getFileRecordCount() == 0;

    // "-wal" and "-shm" belong to WAL mode, "-journal" to the rollback modes.
    for (const auto suffix : {"", "-wal", "-shm", "-journal", "-lock"})
        FileSystem::setFileHidden(_journalPath + QLatin1String(suffix), true);

    if (!ok) {
        // Start from a closed connection, so that the next operation connects
        // and tries the missing upgrade steps again.
        commitTransaction();
        _connection.close();
        _transactionOpen = 0;
    }
    return ok;
}

// The commit comes first, since closing would roll back open work. The file lock goes last, so
// another run cannot take the journal while SQLite still has it open. The flag is reset by hand
// because a failed commit leaves it set.
void SyncJournalDb::close()
{
    QMutexLocker locker(&_lock);
    qCInfo(lcJournal) << "Closing DB" << _journalPath;
    commitTransaction();
    _connection.close();
    _preloaded.reset();
    _transactionOpen = 0;
    clearEtagStorageFilter();
    _fileTableEmpty = false;
    _fileLock.unlock();
}

// Transactions do not nest: a second start joins the running one. If the start fails the flag
// stays 0, and SQLite commits each statement by itself.
void SyncJournalDb::startTransaction()
{
    if (_transactionOpen) {
        qCDebug(lcJournal) << "Database Transaction is running, not starting another one!";
        return;
    }
    if (_connection.transaction())
        _transactionOpen = 1;
    else
        qCWarning(lcJournal) << "ERROR starting transaction:" << _connection.error();
}

void SyncJournalDb::commitTransaction()
{
    if (!_transactionOpen) {
        qCDebug(lcJournal) << "No database Transaction to commit";
        return;
    }
    if (_connection.commit())
        _transactionOpen = 0;
    else
        qCWarning(lcJournal) << "ERROR committing to the database:" << _connection.error();
}

// For code that already holds _lock; commit() is the locking entry. If the commit fails,
// startTransaction() still sees the flag and the old transaction simply goes on.
void SyncJournalDb::commitInternal(const QString &context, bool startTrans)
{
    qCDebug(lcJournal) << "Transaction commit" << context << (startTrans ? "and starting new transaction" : "");
    commitTransaction();
    if (startTrans)
        startTransaction();
}

void SyncJournalDb::commit(const QString &context, bool startTrans)
{
    QMutexLocker locker(&_lock);
    commitInternal(context, startTrans);
}

void SyncJournalDb::commitIfNeededAndStartNewTransaction(const QString &context)
{
    QMutexLocker locker(&_lock);
    // Either way a transaction is running afterwards, unless SQLite refused to begin one.
    if (_transactionOpen)
        commitInternal(context, true);
    else
        startTransaction();
}

void SyncJournalDb::walCheckpoint()
{
    // Locked although nobody else may be using the connection: it is opened
    // without SQLite's own mutex.
    QMutexLocker locker(&_lock);
    QElapsedTimer timer;
    timer.start();
    SqlQuery pragma(_connection);
    // FULL copies the whole log into the main file but, unlike TRUNCATE, does not cut the log file
    // to zero length.
    pragma.prepare("PRAGMA wal_checkpoint(FULL);");
    if (pragma.exec() && pragma.next().succeeded)
        qCDebug(lcJournal) << "took" << timer.elapsed() << "msec";
}

qint64 SyncJournalDb::getFileRecordCount()
{
    QMutexLocker locker(&_lock);
    SqlQuery query(_connection);
    query.prepare("SELECT COUNT(*) FROM metadata");
    if (!query.exec() || !query.next().hasRow)
        return -1;
    return static_cast<qint64>(query.int64Value(0));
}

// Overwrites the etag of the folder rows with a marker, so that comparing it with a real etag
// shows a difference. The caller holds _lock.
void SyncJournalDb::forceRemoteDiscoveryNextSyncLocked()
{
    qCInfo(lcJournal) << "Forcing remote re-discovery by deleting folder Etags";
    // Rows read earlier would still carry the old etags.
    _preloaded.reset();
    SqlQuery deleteRemoteFolderEtagsQuery(_connection);
    deleteRemoteFolderEtagsQuery.prepare("UPDATE metadata SET md5='_invalid_' WHERE type=2;");
    if (!deleteRemoteFolderEtagsQuery.exec())
        sqlFail(QStringLiteral("forceRemoteDiscoveryNextSyncLocked"), deleteRemoteFolderEtagsQuery);
}

void SyncJournalDb::clearEtagStorageFilter()
{
    // close() comes here with _lock already held, one more reason why the lock must be recursive.
    QMutexLocker locker(&_lock);
    _etagStorageFilter.clear();
}

} // namespace TWC
