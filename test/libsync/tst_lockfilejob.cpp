// File locks against the test server: the lock job's requests and its journal
// bookkeeping, and the account's lock requests and unlock rules.

#include "account.h"
#include "lockfilejobs.h"
#include "logcapture.h"
#include "serverfixture.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;

using LockStatus = SyncFileItem::LockStatus;
using LockOwnerType = SyncFileItem::LockOwnerType;

namespace {

// The same file in two notations: relative to the sync root, as the journal stores it, and with
// the user's name in front, as the test server's helpers expect it.
const QString filePath = QStringLiteral("dir/a.txt");
const QString serverItem = QStringLiteral("alice/dir/a.txt");

// Locking itself is announced in both cases; the flag adds the lock type feature, on which the
// type header of a user lock depends.
QVariantMap lockCapabilities(bool lockTypes)
{
    QVariantMap files{{QStringLiteral("locking"), QStringLiteral("1.0")}};
    if (lockTypes)
        files.insert(QStringLiteral("api-feature-lock-type"), QStringLiteral("1.0"));
    return {{QStringLiteral("files"), files}};
}

// Supplies the root element and both namespace prefixes, so that a test row can spell out just the
// lock properties it needs and leave others out.
QByteArray lockBody(const QByteArray &inner)
{
    return "<?xml version=\"1.0\"?><d:prop xmlns:d=\"DAV:\" xmlns:qm=\"http://quillmere.org/ns\">" + inner + "</d:prop>";
}

// Looks at the owner's write bit, which the lock job takes away from the local file when someone
// else holds the lock.
bool ownerWritable(const QString &path)
{
    return QFile::permissions(path).testFlag(QFileDevice::WriteOwner);
}

// What a job reported through its signals. The defaults also stand for a job that gave no answer
// in time or more than one, so tests checking for success or for a given status fail in that case.
struct JobOutcome
{
    bool ok = false;
    int httpCode = 0;
    QString errorString;
    QString ownerName;
};

} // namespace

// Each test gets its own server, local directory and journal. The journal starts with one row that
// matches the server's file, so a test changes only what it is about: the server's lock, the row,
// or a scripted reply that takes the place of the server's answer.
class TestLockFileJob : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerFixture<>> _fx;
    // Holds the sync root and, next to it rather than inside, the journal's database file.
    std::unique_ptr<QTemporaryDir> _local;
    // Jobs receive this as a plain pointer. Tests replace it to read the database through a new
    // connection, or reset it while a request is out.
    std::unique_ptr<SyncJournalDb> _journal;

    QString localFile() const { return _local->filePath(QStringLiteral("sync/") + filePath); }
    QString localRoot() const { return _local->filePath(QStringLiteral("sync")); }
    QString journalPath() const { return _local->filePath(QStringLiteral("journal.db")); }

    // Reads the row anew at each call, so it shows what a job has just written through the current
    // journal.
    SyncJournalFileRecord record(const QString &path = filePath) const
    {
        SyncJournalFileRecord rec;
        _journal->getFileRecord(path, &rec);
        return rec;
    }

    // QVERIFY returns without a value when it fails, so helpers that use it have to return void.
    void storeRecord(const SyncJournalFileRecord &rec) { QVERIFY(_journal->setFileRecord(rec)); }

    // Runs one job to its end and turns its signals into a JobOutcome. The remote path is the root
    // plus the relative path, so "/" gives "/dir/a.txt". Leaving out the etag means the server's
    // current one; a test that wants a refusal passes another.
    JobOutcome runJob(LockStatus state, LockOwnerType type, const QString &remoteRoot = QStringLiteral("/"),
        const QString &etag = QString())
    {
        // Only a null string selects the server's etag; an empty but non-null one would be passed
        // on as it is.
        const QString serverEtag = etag.isNull() ? QString::fromUtf8(_fx->server.etag(serverItem)) : etag;
        auto job = new LockFileJob(_fx->account, _journal.get(), remoteRoot + filePath, remoteRoot, localRoot(), serverEtag,
            state, type);
        // Both spies are connected before start(), so an answer cannot slip by unseen.
        QSignalSpy failed(job, &LockFileJob::finishedWithError);
        QSignalSpy succeeded(job, &LockFileJob::finishedWithoutError);
        job->start();
        JobOutcome outcome;
        if (!QTest::qWaitFor([&] { return failed.count() + succeeded.count() > 0; }, 10000))
            return outcome;
        // Exactly one answer per job.
        QTest::qWait(0);
        // The wait above lets pending events run, so that a second signal is counted too; two
        // answers return the defaults, like none.
        if (failed.count() + succeeded.count() != 1)
            return outcome;
        outcome.ok = succeeded.count() == 1;
        if (!failed.isEmpty()) {
            // The error signal carries the HTTP status, the error text and the lock owner's name,
            // in this order.
            outcome.httpCode = failed.first().at(0).toInt();
            outcome.errorString = failed.first().at(1).toString();
            outcome.ownerName = failed.first().at(2).toString();
        }
        return outcome;
    }

    // Puts a lock on the server directly, without a request from the client. The fixed token lets
    // a test recognise it later in the journal.
    void setServerLock(int ownerType, const QString &owner, const QString &displayName, const QString &editor = {})
    {
        ServerLock lock;
        lock.ownerType = ownerType;
        lock.owner = owner;
        lock.ownerDisplayName = displayName;
        lock.editor = editor;
        lock.token = QStringLiteral("their-token");
        QVERIFY(_fx->server.setLock(serverItem, lock));
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        _fx = std::make_unique<ServerFixture<>>();
        QVERIFY(_fx->start());
        _fx->server.addUser(QStringLiteral("bob"), QStringLiteral("bob-pw"), QStringLiteral("Bob"));
        QVERIFY(_fx->writeFile(serverItem, "content"));
        _local = std::make_unique<QTemporaryDir>();
        // The local file is needed for its permissions, which the job changes; its content plays
        // no part, so it stays empty.
        QVERIFY(TestFiles::writeFile(localFile(), {}));
        _journal = std::make_unique<SyncJournalDb>(journalPath());
        SyncJournalFileRecord rec;
        rec._path = filePath.toUtf8();
        rec._type = ItemTypeFile;
        // Etag and file id are copied from the server, so the row describes the file as the server
        // has it now.
        rec._etag = _fx->server.etag(serverItem);
        rec._fileId = _fx->server.fileId(serverItem);
        rec._modtime = 1700000000;
        storeRecord(rec);
    }

    void cleanup()
    {
        // The directory is missing if init() stopped early. The write bit is given back because a
        // test may have left the file read-only, and some platforms refuse to delete such a file.
        if (_local)
            QFile::setPermissions(localFile(), QFile::ReadOwner | QFile::WriteOwner);
        // The journal goes before the directory that holds its database file.
        _journal.reset();
        _local.reset();
        _fx.reset();
    }

    // Pairs each kind of request with the headers it must carry. An empty type stands for no
    // header value, and the last column tells whether the etag is sent as a condition.
    void requestHeaders_data()
    {
        QTest::addColumn<LockStatus>("state");
        QTest::addColumn<LockOwnerType>("type");
        QTest::addColumn<bool>("lockTypes");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("typeHeader");
        QTest::addColumn<bool>("ifMatch");
        QTest::newRow("user lock, types announced") << LockStatus::LockedItem << LockOwnerType::UserLock << true << QByteArray("LOCK") << QByteArray("0") << true;
        // If the server does not announce lock types, a user lock goes out without the type
        // header.
        QTest::newRow("user lock, no types") << LockStatus::LockedItem << LockOwnerType::UserLock << false << QByteArray("LOCK") << QByteArray() << true;
        QTest::newRow("token lock") << LockStatus::LockedItem << LockOwnerType::TokenLock << true << QByteArray("LOCK") << QByteArray("2") << true;
        // An app lock sends no type even though the server announces types, unlike the token lock
        // above with its 2.
        QTest::newRow("app lock") << LockStatus::LockedItem << LockOwnerType::AppLock << true << QByteArray("LOCK") << QByteArray() << true;
        // An unlock names its type but sets no condition on the etag.
        QTest::newRow("unlock") << LockStatus::UnlockedItem << LockOwnerType::UserLock << true << QByteArray("UNLOCK") << QByteArray("0") << false;
    }

    void requestHeaders()
    {
        QFETCH(LockStatus, state);
        QFETCH(LockOwnerType, type);
        QFETCH(bool, lockTypes);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, typeHeader);
        QFETCH(bool, ifMatch);
        _fx->account->setCapabilities(lockCapabilities(lockTypes));
        // The outcome is left aside, since only the request counts: the unlock row asks for a file
        // that nobody has locked.
        runJob(state, type);
        const LoggedRequest request = lastRequest(_fx->server);
        QCOMPARE(request.method, method);
        QCOMPARE(request.target, QByteArray("/remote.php/dav/files/alice/dir/a.txt"));
        QCOMPARE(request.header("X-User-Lock"), QByteArray("1"));
        QCOMPARE(request.header("X-User-Lock-Type"), typeHeader);
        // The header wraps the etag in double quotes. The etag is read again after the job, so
        // this also relies on a granted lock leaving the server's etag as it was.
        QCOMPARE(request.header("If-Match"), ifMatch ? '"' + _fx->server.etag(serverItem) + '"' : QByteArray());
        QVERIFY(request.body.isEmpty());
    }

    // What the server grants comes back from a fresh journal connection, field by field, and an unlock clears it.
    void lockStateRoundTripsThroughTheJournal()
    {
        _fx->account->setCapabilities(lockCapabilities(true));
        QVERIFY(runJob(LockStatus::LockedItem, LockOwnerType::TokenLock).ok);
        // Keeps the server's own view of the lock, as time, timeout and token are chosen there and
        // cannot be written down in advance.
        const std::optional<ServerLock> held = _fx->server.lock(serverItem);
        QVERIFY(held);

        // A new connection has to read the values from the database file, so nothing remembered by
        // the writing one can make the test pass. The new object is built before the assignment
        // destroys the old one.
        _journal = std::make_unique<SyncJournalDb>(journalPath());
        SyncJournalFileRecord rec = record();
        QCOMPARE(rec._lockstate._locked, true);
        // 2 is the token lock, the same number the request sends in its type header.
        QCOMPARE(rec._lockstate._lockOwnerType, qint64(2));
        QCOMPARE(rec._lockstate._lockOwnerId, QStringLiteral("alice"));
        QCOMPARE(rec._lockstate._lockOwnerDisplayName, QStringLiteral("Alice"));
        QCOMPARE(rec._lockstate._lockOwnerEditor, QString());
        QCOMPARE(rec._lockstate._lockTime, held->time);
        QCOMPARE(rec._lockstate._lockTimeout, held->timeout);
        QCOMPARE(rec._lockstate._lockToken, held->token);
        QCOMPARE(rec._etag, _fx->server.etag(serverItem)); // as discovery compares it
        QCOMPARE(_fx->account->fileLockStatus(_journal.get(), filePath), LockStatus::LockedItem);
        QVERIFY(ownerWritable(localFile())); // our own lock
        // A token lock can be released here because its token has been recorded, as checked above.
        QVERIFY(_fx->account->fileCanBeUnlocked(_journal.get(), filePath));

        QVERIFY(runJob(LockStatus::UnlockedItem, LockOwnerType::TokenLock).ok);
        QVERIFY(!_fx->server.lock(serverItem));
        // Opened anew once more, to show that the cleared fields reached the file as well.
        _journal = std::make_unique<SyncJournalDb>(journalPath());
        rec = record();
        QCOMPARE(rec._lockstate._locked, false);
        QCOMPARE(rec._lockstate._lockOwnerId, QString());
        QCOMPARE(rec._lockstate._lockTime, qint64(0));
        QCOMPARE(rec._lockstate._lockToken, QString());
        QCOMPARE(_fx->account->fileLockStatus(_journal.get(), filePath), LockStatus::UnlockedItem);
    }

    // The reported name depends on the type of lock: a user lock gives the display name, an app
    // lock its editor, and a token lock no name at all.
    void lockedBySomeoneElse_data()
    {
        QTest::addColumn<int>("ownerType");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("editor");
        QTest::addColumn<QString>("reportedName");
        QTest::addColumn<bool>("unlockable"); // a token lock whose token came back may be released
        QTest::newRow("other user") << 0 << QStringLiteral("bob") << QString() << QStringLiteral("Bob") << false;
        // The owner id is our own user here, yet the lock counts as foreign because an app holds
        // it.
        QTest::newRow("app of this user") << 1 << QStringLiteral("alice") << QStringLiteral("office") << QStringLiteral("office") << false;
        QTest::newRow("token of another user") << 2 << QStringLiteral("bob") << QString() << QString() << true;
    }

    // A refused lock still teaches the client something: the job fails with 423, but the holder's
    // lock goes into the journal and the local file becomes read-only.
    void lockedBySomeoneElse()
    {
        QFETCH(int, ownerType);
        QFETCH(QString, owner);
        QFETCH(QString, editor);
        QFETCH(QString, reportedName);
        QFETCH(bool, unlockable);
        // The display name is set for the token lock too, so the empty name expected in that row
        // is the job's choice and not a lack of data.
        setServerLock(ownerType, owner, owner == QLatin1String("bob") ? QStringLiteral("Bob") : QStringLiteral("Alice"), editor);

        const JobOutcome outcome = runJob(LockStatus::LockedItem, LockOwnerType::UserLock);
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.httpCode, 423);
        // With 423 the owner's name takes the place of an error text.
        QCOMPARE(outcome.errorString, QString());
        QCOMPARE(outcome.ownerName, reportedName);
        const SyncJournalFileRecord rec = record();
        QVERIFY(rec._lockstate._locked);
        QCOMPARE(rec._lockstate._lockOwnerId, owner);
        QCOMPARE(rec._lockstate._lockOwnerEditor, editor);
        QCOMPARE(rec._lockstate._lockOwnerType, qint64(ownerType));
        // This holds for the app lock of our own user as well, so the owner id alone does not keep
        // the file writable.
        QVERIFY(!ownerWritable(localFile()));
        QCOMPARE(_fx->account->fileCanBeUnlocked(_journal.get(), filePath), unlockable);
        QCOMPARE(rec._lockstate._lockToken, QStringLiteral("their-token"));
    }

    void preconditionFailures()
    {
        // Unlocking a file that is not locked any more is what the caller wanted.
        SyncJournalFileRecord rec = record();
        // The row claims a lock of alice that the server does not have. The job must still ask the
        // server, report success and clear the row.
        rec._lockstate._locked = true;
        rec._lockstate._lockOwnerId = QStringLiteral("alice");
        rec._lockstate._lockTime = 5;
        storeRecord(rec);
        QVERIFY(runJob(LockStatus::UnlockedItem, LockOwnerType::UserLock).ok);
        QCOMPARE(_fx->server.requests().last().method, QByteArray("UNLOCK"));
        QVERIFY(!record()._lockstate._locked);

        // A stale etag refuses the lock with the reply's error text.
        const JobOutcome stale = runJob(LockStatus::LockedItem, LockOwnerType::UserLock, QStringLiteral("/"), QStringLiteral("stale"));
        // The made-up etag does not match the server's, so the request fails with 412. Nobody
        // holds a lock, so there is no owner to name, and the local file stays writable.
        QCOMPARE(stale.httpCode, 412);
        QVERIFY(!stale.errorString.isEmpty());
        QCOMPARE(stale.ownerName, QString());
        QVERIFY(!_fx->server.lock(serverItem));
        QVERIFY(ownerWritable(localFile()));
    }

    // Replies whose lock data is incomplete or comes with the wrong status. The last column tells
    // whether the job may record the lock; the name is reported only in the row where it does.
    void untrustedReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("ownerName");
        QTest::addColumn<bool>("written");
        // Owner id and display name without a time, so each row adds the time itself or leaves it
        // out on purpose.
        const QByteArray owner = "<qm:lock-owner>bob</qm:lock-owner><qm:lock-owner-displayname>Bob</qm:lock-owner-displayname>";
        QTest::newRow("locked without time") << 423 << lockBody("<qm:lock>1</qm:lock>" + owner) << QString() << false;
        QTest::newRow("locked without owner id") << 423 << lockBody("<qm:lock>1</qm:lock><qm:lock-owner-displayname>Bob</qm:lock-owner-displayname><qm:lock-time>9</qm:lock-time>") << QString() << false;
        // An unreadable type does not spoil the reply: it counts as 0, a user lock, and so the
        // display name Bob is reported and the lock is recorded.
        QTest::newRow("owner type not a number") << 423 << lockBody("<qm:lock>1</qm:lock><qm:lock-owner-type>x</qm:lock-owner-type>" + owner + "<qm:lock-time>9</qm:lock-time>") << QStringLiteral("Bob") << true;
        // An app lock is known by its editor, and without one the reply is not used, although id,
        // name and time are there.
        QTest::newRow("app lock without editor") << 423 << lockBody("<qm:lock>1</qm:lock><qm:lock-owner-type>1</qm:lock-owner-type>" + owner + "<qm:lock-time>9</qm:lock-time>") << QString() << false;
        // The lock data is complete here, but the status is not 423, so it must not be taken over.
        QTest::newRow("server error") << 500 << lockBody("<qm:lock>1</qm:lock>" + owner + "<qm:lock-time>9</qm:lock-time>") << QString() << false;
    }

    void untrustedReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, ownerName);
        QFETCH(bool, written);
        _fx->server.addScriptedReply(scripted("LOCK", QStringLiteral("/remote.php/dav/files/alice/dir/a.txt"), status, body));
        const JobOutcome outcome = runJob(LockStatus::LockedItem, LockOwnerType::UserLock);
        QCOMPARE(outcome.httpCode, status);
        QCOMPARE(outcome.ownerName, ownerName);
        if (status != 423)
            QVERIFY(!outcome.errorString.isEmpty());
        const SyncJournalFileRecord rec = record();
        QCOMPARE(rec._lockstate._locked, written);
        // 0 fits every row: it is the fallback for the unreadable type and the untouched value
        // where nothing was written.
        QCOMPARE(rec._lockstate._lockOwnerType, qint64(0));
        // Recording the lock and making the file read-only go together; a reply that is not used
        // must do neither.
        QCOMPARE(ownerWritable(localFile()), !written);
    }

    // An end-to-end encrypted file is locked under its mangled name; journal and local file keep the plain one.
    void encryptedFileUsesTheMangledName()
    {
        // The server knows the file only by this name, directly below Sync; the plain "dir" folder
        // has no part in it.
        QVERIFY(_fx->writeFile(QStringLiteral("alice/Sync/0123abcd"), "content"));
        SyncJournalFileRecord rec = record();
        // The mangled name in the row is what leads the job to the file on the server.
        rec._e2eMangledName = "0123abcd";
        rec._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        storeRecord(rec);
        const QString remoteRoot = QStringLiteral("/Sync/");
        // The job is given the plain path "/Sync/dir/a.txt" but must send its request to
        // "/Sync/0123abcd", so the etag has to be that of the mangled file.
        auto job = new LockFileJob(_fx->account, _journal.get(), remoteRoot + filePath, remoteRoot, localRoot(),
            QString::fromUtf8(_fx->server.etag(QStringLiteral("alice/Sync/0123abcd"))), LockStatus::LockedItem, LockOwnerType::UserLock);
        QSignalSpy succeeded(job, &LockFileJob::finishedWithoutError);
        job->start();
        QVERIFY(succeeded.wait(10000));
        QCOMPARE(lastRequest(_fx->server).target, QByteArray("/remote.php/dav/files/alice/Sync/0123abcd"));
        QVERIFY(_fx->server.lock(QStringLiteral("alice/Sync/0123abcd")));
        // Looked up by the plain path, which shows that the lock was stored in the existing row.
        QVERIFY(record()._lockstate._locked);
    }

    // The two failure texts end in a space because the reply's own error text is appended to them.
    // The 423 text names the owner instead.
    void accountLockMessages_data()
    {
        QTest::addColumn<LockStatus>("state");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("expected");
        QTest::newRow("locked by someone") << LockStatus::LockedItem << 423 << QStringLiteral("File dir/a.txt is already locked by Bob.");
        QTest::newRow("lock fails") << LockStatus::LockedItem << 500 << QStringLiteral("Lock operation on dir/a.txt failed with error ");
        QTest::newRow("unlock fails") << LockStatus::UnlockedItem << 500 << QStringLiteral("Unlock operation on dir/a.txt failed with error ");
    }

    void accountLockMessages()
    {
        QFETCH(LockStatus, state);
        QFETCH(int, status);
        QFETCH(QString, expected);
        // The 423 comes from a real lock of bob, so that the answer carries his name; the 500 has
        // to be scripted for the method the state will use.
        if (status == 423)
            setServerLock(0, QStringLiteral("bob"), QStringLiteral("Bob"));
        else
            _fx->server.addScriptedReply(scripted(state == LockStatus::LockedItem ? "LOCK" : "UNLOCK",
                QStringLiteral("/remote.php/dav/files/alice/dir/a.txt"), status));
        QSignalSpy errors(_fx->account.data(), &Account::lockFileError);
        QSignalSpy successes(_fx->account.data(), &Account::lockFileSuccess);
        _fx->account->setLockFileState(QStringLiteral("/") + filePath, QStringLiteral("/"), localRoot(),
            QString::fromUtf8(_fx->server.etag(serverItem)), _journal.get(), state, LockOwnerType::UserLock);
        QVERIFY(errors.wait(10000));
        QCOMPARE(successes.count(), 0);
        const QString message = errors.first().first().toString();
        // Only the start is compared, as the rest comes from the reply; on failure the full
        // message is printed.
        QVERIFY2(message.startsWith(expected), qPrintable(message));
        if (status != 423)
            QVERIFY(message.size() > expected.size()); // the reply's error text follows
    }

    // One job per path and state: a repeat while it runs is refused, the other state is not, and the path is free again after.
    void accountRefusesARepeatWhileOneRuns()
    {
        ScriptedReply slow;
        slow.method = "LOCK";
        slow.path = QStringLiteral("/remote.php/dav/files/alice/dir/a.txt");
        // Keeps the first LOCK unanswered while the repeat and the UNLOCK are requested.
        slow.delayMs = 300;
        _fx->server.addScriptedReply(slow);
        QSignalSpy successes(_fx->account.data(), &Account::lockFileSuccess);
        QSignalSpy errors(_fx->account.data(), &Account::lockFileError);
        const QString etag = QString::fromUtf8(_fx->server.etag(serverItem));
        // Only the state differs between the calls; path and etag stay the same, so the state
        // alone decides whether a call is a repeat.
        auto request = [&](LockStatus state) {
            _fx->account->setLockFileState(QStringLiteral("/") + filePath, QStringLiteral("/"), localRoot(), etag, _journal.get(),
                state, LockOwnerType::UserLock);
        };
        request(LockStatus::LockedItem);
        // Announced before the call that triggers it. QtTest also fails the test if the warning
        // does not come, so this checks the refusal itself.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Already running a job with lockStatus:.*LockedItem.* for: .*/dir/a.txt")));
        request(LockStatus::LockedItem);
        request(LockStatus::UnlockedItem);
        // Three calls give two answers, one for LOCK and one for UNLOCK. Successes and errors are
        // added up because either result of the UNLOCK will do here.
        QTRY_COMPARE_WITH_TIMEOUT(successes.count() + errors.count(), 2, 10000);
        int locks = 0;
        for (const LoggedRequest &r : _fx->server.requests())
            locks += r.method == "LOCK";
        // The refused repeat must not have reached the server, which the answers alone would not
        // prove.
        QCOMPARE(locks, 1);
        // The first job has ended, so the same state is accepted again and brings a third answer.
        request(LockStatus::LockedItem);
        QTRY_COMPARE_WITH_TIMEOUT(successes.count() + errors.count(), 3, 10000);
    }

    // The rows cover the three answers that would normally change the journal: our lock granted, a
    // foreign lock reported, and our lock released.
    void journalGoneBeforeTheAnswer_data()
    {
        QTest::addColumn<LockStatus>("state");
        QTest::addColumn<bool>("heldByBob");
        QTest::addColumn<bool>("granted");
        QTest::newRow("lock granted") << LockStatus::LockedItem << false << true;
        QTest::newRow("locked by another user") << LockStatus::LockedItem << true << false;
        QTest::newRow("unlock of our lock") << LockStatus::UnlockedItem << false << true;
    }

    // The folder owning the journal goes while the request is out: the late answer writes into
    // no journal, leaves the local file alone, and still ends the account's request.
    void journalGoneBeforeTheAnswer()
    {
        QFETCH(LockStatus, state);
        QFETCH(bool, heldByBob);
        QFETCH(bool, granted);
        if (heldByBob)
            setServerLock(0, QStringLiteral("bob"), QStringLiteral("Bob"));
        // An unlock needs a lock to release, so one is taken first, which also puts lock data into
        // the row that must survive the late answer.
        if (state == LockStatus::UnlockedItem)
            QVERIFY(runJob(LockStatus::LockedItem, LockOwnerType::UserLock).ok);
        // The row as it stands before the late request; the lines at the end compare it field by
        // field.
        const SyncJournalFileRecord before = record();

        const QByteArray method = state == LockStatus::LockedItem ? "LOCK" : "UNLOCK";
        ScriptedReply slow;
        slow.method = method;
        slow.path = QStringLiteral("/remote.php/dav/files/alice/dir/a.txt");
        // The delay leaves time to take the journal away before the answer arrives. The result is
        // still the server's own, as the expected grant and refusal show.
        slow.delayMs = 300;
        _fx->server.addScriptedReply(slow);
        QSignalSpy successes(_fx->account.data(), &Account::lockFileSuccess);
        QSignalSpy errors(_fx->account.data(), &Account::lockFileError);
        // Set up before the request, so that the message logged on the late answer is caught.
        LogCapture log(QStringLiteral("quillmere.sync.networkjob.lockfile"));
        _fx->account->setLockFileState(QStringLiteral("/") + filePath, QStringLiteral("/"), localRoot(),
            QString::fromUtf8(_fx->server.etag(serverItem)), _journal.get(), state, LockOwnerType::UserLock);
        // The request has been handed over by now, but its answer is still out.
        _journal.reset();

        QTRY_COMPARE_WITH_TIMEOUT(successes.count() + errors.count(), 1, 10000);
        // The account still reports the server's verdict, although nothing was recorded.
        QCOMPARE(successes.count(), granted ? 1 : 0);
        // Counts one method only, so the LOCK that prepared the unlock row does not disturb the
        // number.
        QCOMPARE(requestsTo(_fx->server, method).size(), 1);

        // Opens the same database file again to see what the late answer left there.
        _journal = std::make_unique<SyncJournalDb>(journalPath());
        const SyncJournalFileRecord after = record();
        // After a granted lock the row still says unlocked, and after a released one still locked:
        // the server has moved on, the journal has not.
        QCOMPARE(after._lockstate._locked, before._lockstate._locked);
        QCOMPARE(after._lockstate._lockOwnerId, before._lockstate._lockOwnerId);
        QCOMPARE(after._lockstate._lockTime, before._lockstate._lockTime);
        QCOMPARE(after._lockstate._lockToken, before._lockstate._lockToken);
        QCOMPARE(after._etag, before._etag);
        // With bob's lock the file would turn read-only if the journal were there; without it the
        // permissions stay as they were.
        QVERIFY(ownerWritable(localFile()));
        QVERIFY(log.contains(QStringLiteral("lock state not recorded for \"dir/a.txt\"")));
    }

    // The rule depends on the owner type: a user lock needs our own id, an app lock is refused,
    // and a token lock needs a recorded token, whoever the owner is.
    void fileCanBeUnlocked_data()
    {
        QTest::addColumn<bool>("row");
        QTest::addColumn<int>("ownerType");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("expected");
        QTest::newRow("own user lock") << true << 0 << QStringLiteral("alice") << QString() << true;
        QTest::newRow("user lock of another id") << true << 0 << QStringLiteral("bob") << QString() << false;
        QTest::newRow("app lock") << true << 1 << QStringLiteral("alice") << QString() << false;
        QTest::newRow("token lock with its token") << true << 2 << QStringLiteral("bob") << QStringLiteral("t") << true;
        // Being the owner does not help without the token, the reverse of the row above.
        QTest::newRow("token lock without a token") << true << 2 << QStringLiteral("alice") << QString() << false;
        // A type the client does not know counts as unlockable, even with another owner's id.
        QTest::newRow("unknown owner type") << true << 7 << QStringLiteral("bob") << QString() << true;
        QTest::newRow("no journal row") << false << 0 << QString() << QString() << false;
    }

    void fileCanBeUnlocked()
    {
        QFETCH(bool, row);
        QFETCH(int, ownerType);
        QFETCH(QString, owner);
        QFETCH(QString, token);
        QFETCH(bool, expected);
        SyncJournalFileRecord rec = record();
        // The values go by position: locked, display name, owner id, type, editor, time, timeout,
        // token. Swapping the two names would still compile, and "Someone" differs from each owner
        // id so that a mix-up shows.
        rec._lockstate = {true, QStringLiteral("Someone"), owner, ownerType, QString(), 10, 1800, token};
        storeRecord(rec);
        // The locked row is stored in any case; the last data row asks for another path, one the
        // journal does not have.
        const QString path = row ? filePath : QStringLiteral("dir/none.txt");
        QCOMPARE(_fx->account->fileCanBeUnlocked(_journal.get(), path), expected);
        // The status says whether a lock is recorded, not whether we may release it, so it is the
        // same for all rows with an entry. A path without one counts as unlocked.
        QCOMPARE(_fx->account->fileLockStatus(_journal.get(), path), row ? LockStatus::LockedItem : LockStatus::UnlockedItem);
    }
};

QTEST_GUILESS_MAIN(TestLockFileJob)
#include "tst_lockfilejob.moc"
