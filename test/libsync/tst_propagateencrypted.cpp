// Uploads into and downloads from an encrypted folder through the real
// propagator against the test server's encryption API: the requests and their
// order, failed steps that must leave the server's version readable, and
// bodies that do not authenticate.

#include "account.h"
#include "checksums.h"
#include "clientsideencryption.h"
#include "e2etesthelpers.h"
#include "encryptedfoldermetadatahandler.h"
#include "filesystem.h"
#include "foldermetadata.h"
#include "serverfixture.h"
#include "syncjournaldb.h"
#include "tarnwickpropagator.h"

#include <QDirIterator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;

// Each test builds a Fixture: a scripted server with an account, a local folder and a journal.
// Tests write a local file, wrap it in a sync item, run that item through a propagator, then
// compare the status with what the server stored, what it logged and what the journal holds. The
// journal links the steps, because the encrypted name an upload records there is what later
// downloads ask for. A read back deletes the local copy first, so its content can come only from
// the server.
Q_DECLARE_METATYPE(TWC::ScriptedReply)

namespace {

const QString folder = QStringLiteral("vault");
// Shared by the scripted faults and by changeRequests(), so both match the same endpoints.
const QString apiPath = QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/v2/");

// Builds a rule that answers requests matching the method and path with the given status. A path
// may end in * as a wildcard, as the callers do for names not known beforehand.
ScriptedReply fault(const QByteArray &method, const QString &path, int status)
{
    ScriptedReply rule;
    rule.method = method;
    rule.path = path;
    rule.status = status;
    return rule;
}

// Members are destroyed in reverse order, so the journal is closed before the state directory
// holding its database is removed. Keep journal declared after state.
struct Fixture : ServerFixture<> {
    QTemporaryDir local;
    QTemporaryDir state;
    std::unique_ptr<SyncJournalDb> journal;

    // Must succeed before any other helper is used, since journal is null until then. A false
    // return means some step failed and the fixture is only partly built.
    bool setUp(const KeyAndCertificate &pair)
    {
        if (!start() || !local.isValid() || !state.isValid())
            return false;
        account->setCapabilities(capabilitiesWith(
            { { QStringLiteral("end-to-end-encryption"), TestServer::e2eCapability(QStringLiteral("2.0")) } }));
        E2eTest::makeReady(*account->e2e(), pair);
        journal = std::make_unique<SyncJournalDb>(state.filePath(QStringLiteral("journal.db")));
        // An empty folder flagged encrypted, as a finished set-up leaves it, still without metadata.
        const QString item = QStringLiteral("alice/") + folder;
        // Writing .keep and deleting it again leaves an empty directory on the server. The
        // directory has to exist before setEncrypted() can flag it, so the order of this chain
        // matters.
        if (!writeFile(item + QStringLiteral("/.keep"), {})
            || !QFile::remove(server.localPath(item + QStringLiteral("/.keep"))) || !server.setEncrypted(item, true)
            || !QDir(local.path()).mkpath(folder))
            return false;
        // The journal gets the folder's own record, with the id and etag read from the server
        // after the flag is set, so the folder counts as already synced and encrypted.
        SyncJournalFileRecord record;
        record._path = folder.toUtf8();
        record._type = ItemTypeDirectory;
        record._fileId = server.fileId(item);
        record._etag = server.etag(item);
        record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        return bool(journal->setFileRecord(record));
    }

    QString localPath(const QString &relative) const { return local.path() + QLatin1Char('/') + relative; }
    QString serverItem(const QString &encryptedPath) const { return QStringLiteral("alice/") + encryptedPath; }

    bool writeLocal(const QString &relative, const QByteArray &content)
    {
        // Static, so the counter runs on across fixtures and each write gets a time one second
        // later than the last. Two versions written within the same second still differ in
        // modification time.
        static qint64 mtime = QDateTime::currentSecsSinceEpoch() - 100000;
        QFile file(localPath(relative));
        // The comma expression closes the file before the time is set; a flush on a later close
        // could otherwise overwrite that time.
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && (file.close(), true)
            && FileSystem::setModTime(localPath(relative), ++mtime);
    }

    QByteArray readLocal(const QString &relative) const
    {
        QFile file(localPath(relative));
        // The marker keeps a file that cannot be opened apart from an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Runs one item through a new propagator and blocks until it finishes. The result is read from
    // the shared item, which the propagator updates in place; NoStatus stands for a timeout after
    // 30 seconds.
    SyncFileItem::Status propagate(const SyncFileItemPtr &item)
    {
        QSet<QString> bulkExcluded;
        TarnwickPropagator propagator(
            account, local.path() + QLatin1Char('/'), QStringLiteral("/"), journal.get(), bulkExcluded);
        propagator.setSyncOptions(SyncOptions());
        QSignalSpy finished(&propagator, &TarnwickPropagator::finished);
        propagator.start({ item });
        if (!finished.wait(30000))
            return SyncFileItem::NoStatus;
        return item->_status;
    }

    // Size, time and checksum are read from disk here, so the file must already be written, and
    // the item goes stale if it is written again. The instruction is for a new file; tests that
    // upload a further version change it to SYNC.
    SyncFileItemPtr uploadItem(const QString &relative)
    {
        auto item = SyncFileItemPtr::create();
        item->_file = relative;
        item->_type = ItemTypeFile;
        item->_direction = SyncFileItem::Up;
        item->_instruction = TRELM_INSTRUCTION_NEW;
        item->_size = FileSystem::getSize(localPath(relative));
        item->_modtime = FileSystem::getModTime(localPath(relative));
        // Discovery hands over the sum of the local file in the server's preferred type.
        const QByteArray type = account->capabilities().preferredUploadChecksumType();
        if (!type.isEmpty())
            item->_checksumHeader
                = makeChecksumHeader(type, ComputeChecksum::computeNowOnFile(localPath(relative), type));
        return item;
    }

    // The item discovery makes of the server's file that the journal names, for a device that has none of it.
    SyncFileItemPtr downloadItem(const QString &relative, const QString &encryptedPath)
    {
        auto item = SyncFileItemPtr::create();
        item->_file = relative;
        // The item carries both names: the readable one says where the file goes locally, the
        // encrypted one which server file to fetch.
        item->_e2eMangledName = encryptedPath;
        item->_type = ItemTypeFile;
        item->_direction = SyncFileItem::Down;
        item->_instruction = TRELM_INSTRUCTION_NEW;
        item->_etag = server.etag(serverItem(encryptedPath));
        item->_fileId = server.fileId(serverItem(encryptedPath));
        // This is the stored size, 16 bytes more than the plaintext: a 41-byte file is announced
        // as 57.
        item->_size = QFileInfo(server.localPath(serverItem(encryptedPath))).size();
        item->_modtime = QDateTime::currentSecsSinceEpoch() - 50;
        item->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        return item;
    }

    // The result includes the folder, as in vault/ followed by 32 hex digits, and is empty when
    // the journal has no valid record for the file.
    QString encryptedPathOf(const QString &relative)
    {
        SyncJournalFileRecord record;
        return journal->getFileRecord(relative, &record) && record.isValid() ? record.e2eMangledName() : QString();
    }

    // Downloads what the server holds under the name into a fresh local file: what another device would read.
    std::pair<SyncFileItem::Status, QByteArray> readBack(const QString &relative, const QString &encryptedPath)
    {
        // File and record both go before the download, so neither can pass for its result. A
        // successful download writes them anew; after a failed one they stay absent.
        FileSystem::remove(localPath(relative));
        journal->deleteFileRecord(relative);
        const SyncFileItemPtr item = downloadItem(relative, encryptedPath);
        const SyncFileItem::Status status = propagate(item);
        // Empty content can mean a missing file or an empty one, so callers that care also check
        // the status or whether the file exists.
        return { status, QFileInfo::exists(localPath(relative)) ? readLocal(relative) : QByteArray() };
    }

    // The changes the server saw in the folder, in order: "lock", "metadata", "put+token" (with the lock's token),
    // "put" (without), "unlock"; listings and reads left out.
    QStringList changeRequests() const
    {
        QStringList out;
        QByteArray token;
        for (const LoggedRequest &request : server.requests()) {
            // The query is cut off before decoding, so an encoded question mark inside a name is
            // not taken for its start.
            const QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(request.target.split('?').first()));
            if (path.startsWith(apiPath + QStringLiteral("lock/"))) {
                if (request.method == "POST")
                    out << QStringLiteral("lock");
                else if (request.method == "DELETE")
                    out << QStringLiteral("unlock");
            } else if (path.startsWith(apiPath + QStringLiteral("meta-data/")) && request.method != "GET") {
                out << QStringLiteral("metadata");
                // The token is taken from the metadata request, so a PUT counts as "put+token"
                // only if it repeats the token of the latest metadata change before it. An empty
                // token never matches.
                token = request.header("e2e-token");
            } else if (request.method == "PUT"
                && path.startsWith(QStringLiteral("/remote.php/dav/files/alice/") + folder)) {
                out << (!token.isEmpty() && request.header("e2e-token") == token ? QStringLiteral("put+token")
                                                                                 : QStringLiteral("put"));
            }
        }
        return out;
    }

    // Files of the local folder that are no part of it: temporary downloads, decrypted parts.
    QStringList leftovers() const
    {
        QStringList out;
        // Names starting with a dot are hidden on Unix, and the iterator would skip them without
        // the Hidden flag.
        QDirIterator it(localPath(folder), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            if (it.fileName().startsWith(QLatin1Char('.')))
                out << it.fileName();
        }
        return out;
    }
};

} // namespace

// The key pair is made once and shared by the tests, while each test or data row has its own
// Fixture and so starts with a new server, folder and journal.
class TestPropagateEncrypted : public QObject {
    Q_OBJECT

    KeyAndCertificate _alice;
    // The temporary folder of this test alone, so that what an upload leaves in it is seen.
    QTemporaryDir _temp;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_temp.isValid());
        // QDir::tempPath() follows TMPDIR on Unix. The fixtures' own temporary directories
        // therefore land here as well, which is why the checks for remains filter by name instead
        // of expecting an empty directory.
        qputenv("TMPDIR", QFile::encodeName(_temp.path()));
        _alice = E2eTest::makeUsers({ QStringLiteral("alice") }).first();
        QVERIFY(_alice.isValid());
    }

    // A new file and its next version: under an encrypted name, in the order lock, metadata, PUT with the token,
    // unlock; the second version keeps name and key with a fresh nonce; what the server holds decrypts.
    void testRoundTrip_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        QTest::newRow("small") << 37;
        // 3145733 bytes, a length that is no multiple of 16 or of a mebibyte, so the last piece is
        // a partial one.
        QTest::newRow("several pieces") << 3 * 1024 * 1024 + 5;
    }

    void testRoundTrip()
    {
        QFETCH(int, size);
        Fixture f;
        QVERIFY(f.setUp(_alice));
        QByteArray content(size, Qt::Uninitialized);
        // Gives 3, 10, 17 and so on, repeating only after 256 bytes, so the first 16 bytes form a
        // recognisable sequence to search for in the stored file.
        for (int i = 0; i < size; ++i)
            content[i] = char((i * 7 + 3) & 0xff);
        const QString file = folder + QStringLiteral("/a.bin");
        QVERIFY(f.writeLocal(file, content));
        f.server.clearRequests();
        QCOMPARE(f.propagate(f.uploadItem(file)), SyncFileItem::Success);
        QCOMPARE(f.changeRequests(), QStringList({ "lock", "metadata", "put+token", "unlock" }));
        const QString encrypted = f.encryptedPathOf(file);
        QVERIFY2(QRegularExpression(QStringLiteral("^vault/[0-9a-f]{32}$")).match(encrypted).hasMatch(),
            qPrintable(encrypted));
        const QByteArray stored = TestFiles::readFile(f.server.localPath(f.serverItem(encrypted)));
        // The stored file is the ciphertext, as long as the plaintext, plus a 16-byte tag: 37
        // bytes become 53, and an empty file becomes 16.
        QCOMPARE(stored.size(), size + 16);
        // The empty row is exempt because every byte array contains the empty one, so contains()
        // would be true there.
        QVERIFY(size == 0 || !stored.contains(content.left(16)));
        QVERIFY(f.server.e2eFolder(QStringLiteral("alice/vault")).lockToken.isEmpty());
        // Nothing of the encrypted copy stays behind in the temporary folder.
        QVERIFY(QDir(QDir::tempPath()).entryList({ QStringLiteral("veldora-upload-*") }, QDir::Dirs).isEmpty());

        const QByteArray second = content + "more";
        QVERIFY(f.writeLocal(file, second));
        auto update = f.uploadItem(file);
        update->_instruction = TRELM_INSTRUCTION_SYNC;
        QCOMPARE(f.propagate(update), SyncFileItem::Success);
        QCOMPARE(f.encryptedPathOf(file), encrypted);
        const QByteArray restored = TestFiles::readFile(f.server.localPath(f.serverItem(encrypted)));
        // In the non-empty rows both versions begin with the same plaintext, so different first 16
        // bytes show that the encryption did not simply repeat itself.
        QVERIFY(restored.size() == second.size() + 16 && restored.left(16) != stored.left(16));

        QCOMPARE(f.readBack(file, encrypted), std::make_pair(SyncFileItem::Success, second));
        QVERIFY(f.leftovers().isEmpty());
        SyncJournalFileRecord record;
        QVERIFY(f.journal->getFileRecord(file, &record) && record.isValid());
        // The journal must hold the plaintext size, although the download item was given the
        // larger stored size.
        QCOMPARE(record._fileSize, qint64(second.size()));
        QCOMPARE(record.e2eMangledName(), encrypted);
    }

    // A failed step of an upload of a new version: the server keeps the previous one, and its metadata still
    // decrypts it; the lock is gone; the next attempt goes through.
    void testFailedUpload_data()
    {
        QTest::addColumn<ScriptedReply>("rule");
        QTest::addColumn<QStringList>("requests");

        // Once the metadata is refused, no PUT may follow, and the lock must still be released.
        QTest::newRow("423 on the metadata upload") << fault("PUT", apiPath + QStringLiteral("meta-data/*"), 423)
                                                    << QStringList({ "lock", "metadata", "metadata", "unlock" });
        // Without a lock there is nothing to change or release, so the sequence ends at once.
        QTest::newRow("refused lock") << fault("POST", apiPath + QStringLiteral("lock/*"), 423)
                                      << QStringList({ "lock" });
        // The new metadata is already on the server when the PUT fails. The second metadata
        // request, sent before the unlock, has to bring back a state that fits the old file, which
        // the read back then proves.
        QTest::newRow("500 on the PUT") << fault("PUT", QStringLiteral("/remote.php/dav/files/alice/vault/*"), 500)
                                        << QStringList({ "lock", "metadata", "put+token", "metadata", "unlock" });
    }

    void testFailedUpload()
    {
        QFETCH(ScriptedReply, rule);
        QFETCH(QStringList, requests);
        Fixture f;
        QVERIFY(f.setUp(_alice));
        const QString file = folder + QStringLiteral("/a.txt");
        QVERIFY(f.writeLocal(file, "first version"));
        QCOMPARE(f.propagate(f.uploadItem(file)), SyncFileItem::Success);
        const QString encrypted = f.encryptedPathOf(file);

        QVERIFY(f.writeLocal(file, "second version"));
        // Added after the first version is uploaded, so the fault hits the update. It is never
        // removed, so the third upload also relies on the rule being used up by then.
        f.server.addScriptedReply(rule);
        f.server.clearRequests();
        auto update = f.uploadItem(file);
        update->_instruction = TRELM_INSTRUCTION_SYNC;
        QVERIFY(f.propagate(update) != SyncFileItem::Success);
        QCOMPARE(f.changeRequests(), requests);
        QVERIFY(f.server.e2eFolder(QStringLiteral("alice/vault")).lockToken.isEmpty());
        QVERIFY(QDir(QDir::tempPath()).entryList({ QStringLiteral("veldora-upload-*") }, QDir::Dirs).isEmpty());

        // This also replaces the local "second version" and writes a new journal record, so the
        // third upload starts from a state that matches the server.
        QCOMPARE(f.readBack(file, encrypted), std::make_pair(SyncFileItem::Success, QByteArray("first version")));
        QVERIFY(f.writeLocal(file, "third version"));
        update = f.uploadItem(file);
        update->_instruction = TRELM_INSTRUCTION_SYNC;
        QCOMPARE(f.propagate(update), SyncFileItem::Success);
        QCOMPARE(f.readBack(file, encrypted), std::make_pair(SyncFileItem::Success, QByteArray("third version")));
    }

    // A new file whose PUT fails leaves no entry in the metadata: the folder lists nothing it cannot serve.
    void testFailedFirstUpload()
    {
        Fixture f;
        QVERIFY(f.setUp(_alice));
        const QString kept = folder + QStringLiteral("/kept.txt");
        // A file that did arrive makes the final comparison meaningful: the list must keep this
        // entry and lack the failed one, where an empty list would prove little.
        QVERIFY(f.writeLocal(kept, "kept"));
        QCOMPARE(f.propagate(f.uploadItem(kept)), SyncFileItem::Success);
        const QString file = folder + QStringLiteral("/new.txt");
        QVERIFY(f.writeLocal(file, "never arrives"));
        f.server.addScriptedReply(fault("PUT", QStringLiteral("/remote.php/dav/files/alice/vault/*"), 500));
        QVERIFY(f.propagate(f.uploadItem(file)) != SyncFileItem::Success);

        // A separate handler fetches the metadata from the server, so the check does not depend on
        // what the failed upload held in memory.
        EncryptedFolderMetadataHandler handler(f.account, folder, QStringLiteral("/"), f.journal.get(), folder);
        QSignalSpy fetched(&handler, &EncryptedFolderMetadataHandler::fetchFinished);
        handler.fetchMetadata();
        QVERIFY(fetched.wait());
        QCOMPARE(fetched.first().first().toInt(), 200);
        QStringList names;
        for (const FolderMetadata::EncryptedFile &entry : handler.folderMetadata()->files())
            names << entry.originalFilename;
        QCOMPARE(names, QStringList({ "kept.txt" }));
    }

    // A body that does not authenticate: no plaintext, no temporary file, no record, no resume state.
    void testCorruptDownload_data()
    {
        QTest::addColumn<bool>("inTag");
        QTest::newRow("ciphertext") << false;
        QTest::newRow("tag") << true;
    }

    void testCorruptDownload()
    {
        QFETCH(bool, inTag);
        Fixture f;
        QVERIFY(f.setUp(_alice));
        const QString file = folder + QStringLiteral("/a.txt");
        QVERIFY(f.writeLocal(file, QByteArray(5000, 'p')));
        QCOMPARE(f.propagate(f.uploadItem(file)), SyncFileItem::Success);
        const QString encrypted = f.encryptedPathOf(file);

        const QString stored = f.server.localPath(f.serverItem(encrypted));
        QByteArray bytes = TestFiles::readFile(stored);
        // 5000 bytes are stored as 5016, with the tag at offsets 5000 to 5015. Offset 5013 is
        // therefore inside the tag and offset 10 inside the ciphertext.
        const qsizetype at = inTag ? bytes.size() - 3 : 10;
        // XOR flips a single bit, so the byte is certain to change while the file's length stays
        // the same.
        bytes[at] = char(bytes.at(at) ^ 0x20);
        QVERIFY(TestFiles::writeFile(stored, bytes));

        const auto [status, content] = f.readBack(file, encrypted);
        QCOMPARE(status, SyncFileItem::NormalError);
        QVERIFY(content.isEmpty());
        QVERIFY(!QFileInfo::exists(f.localPath(file)));
        QCOMPARE(f.leftovers(), QStringList());
        SyncJournalFileRecord record;
        // A lookup that finds nothing still returns true; only isValid() tells that there is no
        // record. readBack() deleted the upload's record, so a valid one here would come from the
        // failed download.
        QVERIFY(f.journal->getFileRecord(file, &record));
        QVERIFY(!record.isValid());
        QVERIFY(!f.journal->getDownloadInfo(file)._valid);
    }

    // An entry the metadata does not list: nothing is fetched.
    void testDownloadWithoutEntry()
    {
        Fixture f;
        QVERIFY(f.setUp(_alice));
        const QString file = folder + QStringLiteral("/a.txt");
        // This upload gives the folder real metadata, so the later download fails for want of an
        // entry and not for want of metadata.
        QVERIFY(f.writeLocal(file, "listed"));
        QCOMPARE(f.propagate(f.uploadItem(file)), SyncFileItem::Success);
        // Placed straight into the server's storage under a name of the usual 32 hex digits, so
        // the file exists while the metadata knows nothing of it.
        QVERIFY(TestFiles::writeFile(
            f.server.localPath(f.serverItem(folder + QStringLiteral("/00000000000000000000000000000000"))), "x"));
        f.server.clearRequests();
        const auto [status, content] = f.readBack(
            folder + QStringLiteral("/b.txt"), folder + QStringLiteral("/00000000000000000000000000000000"));
        QCOMPARE(status, SyncFileItem::NormalError);
        const QList<LoggedRequest> requests = f.server.requests();
        // Only a GET of the file itself is forbidden; reading the metadata to find out that the
        // entry is missing is allowed.
        QVERIFY(std::none_of(requests.cbegin(), requests.cend(),
            [](const LoggedRequest &r) { return r.method == "GET" && r.target.contains("/vault/0000"); }));
        QVERIFY(!QFileInfo::exists(f.localPath(folder + QStringLiteral("/b.txt"))));
    }
};

// Supplies a QCoreApplication without a GUI, whose event loop the signal spies need while they
// wait.
QTEST_GUILESS_MAIN(TestPropagateEncrypted)
#include "tst_propagateencrypted.moc"
