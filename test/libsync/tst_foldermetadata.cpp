// Encrypted-folder metadata: set-up, both formats written and read, users, file drop, what a hostile server may try.

#include "foldermetadata.h"

#include "account.h"
#include "certificates.h"
#include "checksums.h"
#include "clientsideencryption.h"
#include "e2etesthelpers.h"
#include "encryptionhelper.h"
#include "logcapture.h"
#include "serverhelpers.h"
#include "testfiles.h"
#include "testserver.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace TWC;
using namespace TWC::E2eTest;
using TWC::TestFiles::writeFileIn;

namespace {

using Metadata = std::unique_ptr<FolderMetadata>;
using Edit = std::function<void(QJsonObject &)>;

// Builds the JSON envelope that the FolderMetadata constructor is given: the document sits as a
// string under ocs, data, meta-data, not as a nested object. JSON escaping keeps the text of the
// document intact, so a test controls exactly which document is read. The input has to be UTF-8.
QByteArray reply(const QByteArray &document)
{
    const QJsonObject data { { QStringLiteral("meta-data"), QString::fromUtf8(document) } };
    const QJsonObject ocs { { QStringLiteral("data"), data } };
    return QJsonDocument(QJsonObject { { QStringLiteral("ocs"), ocs } }).toJson(QJsonDocument::Compact);
}

// Text that is not a JSON object gives an empty object rather than an error, so a broken document
// shows up as missing keys in the checks that follow.
QJsonObject parse(const QByteArray &document)
{
    return QJsonDocument::fromJson(document).object();
}

// The indented layout differs from the compact one used elsewhere in these tests. Both must verify
// against the same signature, because signatures are made over the prepared form and not over
// these bytes.
QByteArray serialise(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// Key, initialisation vector and tag are drawn anew on each call. A test that finds the same value
// after a round trip therefore knows that it travelled through the document, and two entries
// cannot be mistaken for each other.
FolderMetadata::EncryptedFile entry(const QString &encrypted, const QString &plain, const QByteArray &mimetype)
{
    // The braces fill EncryptedFile by position. Three neighbours are 16-byte arrays of the same
    // type, so a change in member order would still compile and silently swap them.
    return { EncryptionHelper::generateRandom(16), mimetype, EncryptionHelper::generateRandom(16),
        EncryptionHelper::generateRandom(16), encrypted, plain };
}

// Returns true only when setupComplete arrives once, after the caller has constructed the object.
// Call it right after construction with no event loop run in between, or the signal is gone before
// the spy exists and the wait runs out after five seconds. True says nothing about validity: a
// refused document completes its set-up too.
bool waitForSetup(FolderMetadata &metadata)
{
    QSignalSpy spy(&metadata, &FolderMetadata::setupComplete);
    // Queued: nobody connected in time could miss it.
    return spy.count() == 0 && spy.wait(5000) && spy.count() == 1;
}

// Re-signs a document the way a server holding some other key would.
QByteArray signWith(ClientSideEncryption &engine, const QByteArray &document)
{
    // The signature covers the base64 text of the prepared document, and is itself handed on as
    // base64. testSignedWithTheOpensslCommandLine repeats the same two encodings outside the
    // client, so the two places must change together.
    return engine
        .generateSignatureCryptographicMessageSyntax(
            FolderMetadata::prepareMetadataForSignature(QJsonDocument::fromJson(document)).toBase64())
        .toBase64();
}

} // namespace

// Tests FolderMetadata by writing documents with one object and reading them with another. fresh()
// sets up a new folder, encryptedMetadata() and metadataSignature() give its document and
// signature, and read() wraps these as a server reply and sets up a second object from them. Tests
// for refusals alter the document, the signature, the account or the remembered history between
// the two steps, then check isValid(). Key pairs and two accounts are shared by all tests; a test
// that changes an account's settings makes its own.
class TestFolderMetadata : public QObject {
    Q_OBJECT

    QList<KeyAndCertificate> _users; // alice, bob, carol
    // Shared by many tests, and it remembers the folders it has read. That does not make tests
    // disturb each other, since a new folder has a key checksum of its own and is judged as a
    // different folder.
    AccountPtr _alice;
    AccountPtr _bob;
    // Owns the object behind the last rootDocument() call, so that the raw pointer given out there
    // stays valid after the call returns.
    Metadata _lastRoot;

    // Makes an account that can encrypt, decrypt and sign as the given user, with the API version
    // its server announces. The user name should match the name in the certificate, because a
    // listed user whose certificate carries another name is refused.
    AccountPtr makeAccount(const KeyAndCertificate &pair, const QString &user, const QString &apiVersion) const
    {
        AccountPtr account = Account::create();
        account->setDavUser(user);
        setApi(account, apiVersion);
        makeReady(*account->e2e(), pair);
        return account;
    }

    // Can be called again on a live account. testNeedsUpdateAndNoDowngrade relies on this to
    // change what the server announces while a metadata object already exists.
    static void setApi(const AccountPtr &account, const QString &apiVersion)
    {
        account->setCapabilities(
            capabilitiesWith({ { QStringLiteral("end-to-end-encryption"), TestServer::e2eCapability(apiVersion) } }));
    }

    // Reads a document as if a server had sent it. A null result means that set-up never
    // completed; a refused document gives an object whose isValid() is false. Checks such as
    // !read(...)->isValid() dereference the result directly, so a timeout would crash there
    // instead of passing as a refusal. Without an info argument the document is read as a
    // top-level folder.
    static Metadata read(const AccountPtr &account, const QByteArray &document, const QByteArray &signature,
        const RootEncryptedFolderInfo &info = RootEncryptedFolderInfo::makeDefault())
    {
        Metadata metadata(new FolderMetadata(account, QStringLiteral("/"), reply(document), info, signature));
        return waitForSetup(*metadata) ? std::move(metadata) : nullptr;
    }

    // Sets up a folder that has no document yet. As with read(), null stands for a set-up that did
    // not complete, and callers that care must still ask isValid().
    static Metadata fresh(const AccountPtr &account, FolderMetadata::FolderType type = FolderMetadata::Root)
    {
        Metadata metadata(new FolderMetadata(account, QStringLiteral("/"), type));
        return waitForSetup(*metadata) ? std::move(metadata) : nullptr;
    }

    // A valid top-level 2.0 document of alice's with a file and a folder, and its signature.
    std::pair<QByteArray, QByteArray> rootDocument(FolderMetadata **out = nullptr)
    {
        Metadata &keep = _lastRoot;
        // Assigning here destroys the object of the previous call, so a pointer received through
        // out is good only until the next rootDocument(). If set-up fails, the pair is empty and
        // out is left untouched, which is why testRoundTripV2 checks the document before it uses
        // the pointer.
        keep = fresh(_alice);
        if (!keep)
            return {};
        keep->addEncryptedFile(entry(QStringLiteral("e1"), QStringLiteral("a.txt"), "text/plain"));
        keep->addEncryptedFile(entry(QStringLiteral("e2"), QStringLiteral("sub"), "inode/directory"));
        // Must come before metadataSignature() below: the signature belongs to the document
        // written last.
        const QByteArray document = keep->encryptedMetadata();
        if (out)
            *out = keep.get();
        return { document, keep->metadataSignature() };
    }

private slots:
    // Key pairs are made once for the whole run and used read-only afterwards. A failed check here
    // stops the run, so the tests may index _users from 0 to 2 without checking.
    void initTestCase()
    {
        // Sends QStandardPaths to test locations, so that a run does not touch the settings of the
        // person running it. It has to come before the accounts are made.
        QStandardPaths::setTestModeEnabled(true);
        _users = makeUsers({ QStringLiteral("alice"), QStringLiteral("bob"), QStringLiteral("carol") });
        for (const auto &user : std::as_const(_users))
            QVERIFY(user.isValid());
        _alice = makeAccount(_users.at(0), QStringLiteral("alice"), QStringLiteral("2.0"));
        _bob = makeAccount(_users.at(1), QStringLiteral("bob"), QStringLiteral("2.0"));
    }

    // Only a 2.0 top-level folder starts with a user, the account's own, and with a checksum for
    // its key. The 1.2 format keeps neither, at the top or nested, hence the zeros.
    void testNewMetadata_data()
    {
        QTest::addColumn<QString>("api");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("users");
        QTest::addColumn<int>("checksums");
        QTest::newRow("2.0 top level") << "2.0" << int(FolderMetadata::Root) << 1 << 1;
        QTest::newRow("1.2 top level") << "1.2" << int(FolderMetadata::Root) << 0 << 0;
        QTest::newRow("1.2 nested") << "1.2" << int(FolderMetadata::Nested) << 0 << 0;
    }

    void testNewMetadata()
    {
        QFETCH(QString, api);
        QFETCH(int, type);
        QFETCH(int, users);
        QFETCH(int, checksums);
        // A separate account, because the announced API version decides which format a new folder
        // gets and the shared accounts stay at 2.0.
        const AccountPtr account = makeAccount(_users.at(0), QStringLiteral("alice"), api);
        const Metadata metadata = fresh(account, FolderMetadata::FolderType(type));
        QVERIFY(metadata);
        QVERIFY(metadata->isValid());
        QCOMPARE(metadata->folderUsers().size(), users);
        QCOMPARE(metadata->keyChecksums().size(), checksums);
        QCOMPARE(metadata->metadataKeyForEncryption().size(), 16);
        // A new folder has no earlier key to read with, so both keys are the same.
        QCOMPARE(metadata->metadataKeyForDecryption(), metadata->metadataKeyForEncryption());
        // The number the first written document will carry; testRoundTripV2 reads it back as 1.
        QCOMPARE(metadata->newCounter(), quint64(1));
    }

    // The account has a name but was never given a key pair through makeReady(), so there is no
    // certificate to encrypt the folder key for. Set-up still has to signal completion, or a
    // caller would wait for ever; the failure shows only in isValid() and in the log.
    void testFirstUserThatCannotEncrypt()
    {
        AccountPtr account = Account::create();
        account->setDavUser(QStringLiteral("alice"));
        setApi(account, QStringLiteral("2.0"));
        LogCapture log;
        Metadata metadata(new FolderMetadata(account, QStringLiteral("/"), FolderMetadata::Root));
        QVERIFY(waitForSetup(*metadata));
        QVERIFY(!metadata->isValid());
        QVERIFY(log.contains(QStringLiteral("Empty metadata setup failed. Could not add first user.")));
    }

    void testEntryList()
    {
        const Metadata metadata = fresh(_alice);
        QVERIFY(metadata);
        metadata->addEncryptedFile(entry(QStringLiteral("e1"), QStringLiteral("a"), "text/plain"));
        metadata->addEncryptedFile(entry(QStringLiteral("e2"), QStringLiteral("b"), "text/plain"));
        metadata->addEncryptedFile(entry(QStringLiteral("e3"), QStringLiteral("a"), "text/plain"));
        // The plain name identifies an entry. Adding "a" a second time drops e1 and appends the
        // new one, so the list goes from e1, e2 to e2, e3.
        QCOMPARE(metadata->files().size(), 2);
        QCOMPARE(metadata->files().last().encryptedFilename, QStringLiteral("e3"));
        // Removal goes by plain name.
        metadata->removeEncryptedFile(entry(QStringLiteral("e3"), QStringLiteral("b"), {}));
        QCOMPARE(metadata->files().size(), 1);
        // The argument paired the encrypted name e3 with the plain name b. What went was e2, the
        // entry called b, and e3 stayed because its plain name is a.
        QCOMPARE(metadata->files().first().originalFilename, QStringLiteral("a"));
    }

    void testRoundTripV2()
    {
        FolderMetadata *written = nullptr;
        // The written object is kept as well, since the keys and checksums compared below cannot
        // be seen in the encrypted document.
        const auto [document, signature] = rootDocument(&written);
        QVERIFY(!document.isEmpty());
        QCOMPARE(parse(document).value(QStringLiteral("version")).toString(), QStringLiteral("2.0"));

        const Metadata metadata = read(_alice, document, signature);
        QVERIFY(metadata);
        QVERIFY(metadata->isValid());
        QVERIFY(metadata->isVersion2AndUp());
        QCOMPARE(metadata->counter(), quint64(1));
        QCOMPARE(metadata->keyChecksums(), written->keyChecksums());
        QCOMPARE(metadata->metadataKeyForDecryption(), written->metadataKeyForEncryption());
        QCOMPARE(metadata->folderUsers().size(), 1);
        const auto files = metadata->files();
        QCOMPARE(files.size(), 2);
        QCOMPARE(files.at(0).originalFilename, QStringLiteral("a.txt"));
        QCOMPARE(files.at(0).encryptionKey, written->files().at(0).encryptionKey);
        QCOMPARE(files.at(0).initializationVector, written->files().at(0).initializationVector);
        QCOMPARE(files.at(0).authenticationTag, written->files().at(0).authenticationTag);
        QCOMPARE(files.at(1).originalFilename, QStringLiteral("sub"));
        // A folder's mimetype does not survive the 2.0 format: it went in as inode/directory and
        // comes back empty. Code that needs to know asks isDirectory().
        QVERIFY(files.at(1).mimetype.isEmpty());

        // The counter rises with every document, also from one object.
        const QByteArray second = metadata->encryptedMetadata();
        // The document read had counter 1, so these two writes carry 2 and 3. Only the third can
        // be read back here, because metadataSignature() now belongs to it and no longer to the
        // second.
        const QByteArray third = metadata->encryptedMetadata();
        const Metadata reread = read(_alice, third, metadata->metadataSignature());
        QVERIFY(!second.isEmpty() && reread && reread->isValid());
        QCOMPARE(reread->counter(), quint64(3));
    }

    // A nested folder has no users and no key of its own: it works with the top-level folder's key
    // and checksums, which the caller passes in through RootEncryptedFolderInfo.
    void testNestedRoundTrip()
    {
        const Metadata top = fresh(_alice);
        QVERIFY(top);
        // Both keys are passed although they are equal here. They part once the folder's key
        // changes: old documents need the former, new ones the latter.
        const RootEncryptedFolderInfo info(QStringLiteral("/enc"), top->metadataKeyForEncryption(),
            top->metadataKeyForDecryption(), top->keyChecksums());
        // An empty document together with a root info sets up a new nested folder that uses the
        // given key, as opposed to the constructor with a folder type that fresh() uses.
        Metadata nested(new FolderMetadata(_alice, QStringLiteral("/"), {}, info));
        QVERIFY(waitForSetup(*nested) && nested->isValid());
        nested->addEncryptedFile(entry(QStringLiteral("n1"), QStringLiteral("deep.txt"), "text/plain"));
        const QByteArray document = nested->encryptedMetadata();
        QVERIFY(!document.isEmpty());
        QVERIFY(!parse(document).contains(QStringLiteral("users")));

        const Metadata back = read(_alice, document, nested->metadataSignature(), info);
        QVERIFY(back && back->isValid());
        QCOMPARE(back->files().size(), 1);
        // Nested documents need a signature too, and no users.
        QVERIFY(!read(_alice, document, {}, info)->isValid());
        QJsonObject withUsers = parse(document);
        withUsers.insert(QStringLiteral("users"), QJsonArray { QJsonObject { { QStringLiteral("userId"), "x" } } });
        QVERIFY(!read(_alice, serialise(withUsers), nested->metadataSignature(), info)->isValid());
    }

    // Each row edits a signed document and says whether the old signature must still hold. The two
    // additions that pass are the file-drop parts, which are put in by others after the owner has
    // signed and so are left out of the signed form. Everything else changed here is covered.
    void testTamper_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<bool>("valid");
        // Changes the first user in place. JSON values are copies, so the object goes back into
        // the array and the array back into the document, or the change would be lost. The rows
        // capture this helper by value because they run after this function has returned.
        const auto user = [](QJsonObject &doc, const std::function<void(QJsonObject &)> &change) {
            QJsonArray users = doc.value(QStringLiteral("users")).toArray();
            QJsonObject first = users.at(0).toObject();
            change(first);
            users[0] = first;
            doc.insert(QStringLiteral("users"), users);
        };
        QTest::newRow("unchanged") << Edit([](QJsonObject &) {}) << true;
        QTest::newRow("filedrop added") << Edit([](QJsonObject &doc) {
            doc.insert(QStringLiteral("filedrop"), QJsonObject { { QStringLiteral("x"), QJsonObject() } });
        }) << true;
        QTest::newRow("encryptedFiledropKey added") << Edit([user](QJsonObject &doc) {
            user(doc, [](QJsonObject &u) { u.insert(QStringLiteral("encryptedFiledropKey"), "abc"); });
        }) << true;
        QTest::newRow("nonce") << Edit([](QJsonObject &doc) {
            QJsonObject m = doc.value(QStringLiteral("metadata")).toObject();
            m.insert(QStringLiteral("nonce"), QString::fromLatin1(EncryptionHelper::generateRandom(16).toBase64()));
            doc.insert(QStringLiteral("metadata"), m);
        }) << false;
        // "2" is also recognised as version 2.0, as testVersionDetection shows, so this row is
        // refused for the changed signed text and not for an unknown version.
        QTest::newRow("version") << Edit([](QJsonObject &doc) { doc.insert(QStringLiteral("version"), "2"); }) << false;
        QTest::newRow("user id") << Edit([user](QJsonObject &doc) {
            user(doc, [](QJsonObject &u) { u.insert(QStringLiteral("userId"), "alicia"); });
        }) << false;
        QTest::newRow("encrypted key") << Edit([user](QJsonObject &doc) {
            user(doc, [](QJsonObject &u) { u.insert(QStringLiteral("encryptedMetadataKey"), "AAAA"); });
        }) << false;
    }

    // The edited document always goes with the signature of the unedited one. The unchanged row
    // shows that parsing and rewriting alone does not break it, without which the refusals would
    // prove little.
    void testTamper()
    {
        QFETCH(Edit, edit);
        QFETCH(bool, valid);
        const auto [document, signature] = rootDocument();
        QJsonObject doc = parse(document);
        edit(doc);
        // Whitespace is never part of what is signed.
        const Metadata metadata = read(_alice, QJsonDocument(doc).toJson(QJsonDocument::Compact), signature);
        QVERIFY(metadata);
        QCOMPARE(metadata->isValid(), valid);
    }

    void testSignedWithTheOpensslCommandLine()
    {
        // The signature of a document from another implementation: openssl's detached CMS over the signed form.
        const auto [document, ignored] = rootDocument();
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray signedForm = FolderMetadata::prepareMetadataForSignature(QJsonDocument::fromJson(document));
        // -binary stops openssl from altering line endings, which would change what is signed.
        // Without -nodetach the output holds the signature but not the content, so the reader has
        // to rebuild the signed form from the document itself. DER is then wrapped in base64, as
        // signWith() does.
        const OpensslRun run = openssl({ "cms", "-sign", "-binary", "-outform", "DER", "-in",
            writeFileIn(dir.path(), "content", signedForm.toBase64()), "-signer",
            writeFileIn(dir.path(), "alice.pem", _users.at(0).certificatePem), "-inkey",
            writeFileIn(dir.path(), "alice.key", _users.at(0).privateKeyPem) });
        QVERIFY2(run.exitCode == 0, run.errors.constData());
        const Metadata metadata = read(_alice, document, run.output.toBase64());
        QVERIFY(metadata && metadata->isValid());
        QCOMPARE(metadata->files().size(), 2);
    }

    // A document made by hand outside the client, with the openssl command line (make-fixture.py beside it).
    void testHandMadeFixture()
    {
        // A file that cannot be opened gives an empty array, so a missing fixture fails at the
        // next check on its content instead of going unnoticed.
        const auto fixture = [](const char *name) {
            QFile file(QStringLiteral(VELDORA_TEST_DATA "/metadata-v2/") + QLatin1String(name));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const KeyAndCertificate alice { fixture("alice.pem"), fixture("alice.key") };
        QVERIFY(alice.isValid());
        AccountPtr account = Account::create();
        account->setDavUser(QStringLiteral("alice"));
        setApi(account, QStringLiteral("2.0"));
        makeReady(*account->e2e(), alice);
        // The fixture's certificates come from an authority of their own. Its public key must
        // replace the one the account was given, after makeReady() and before the first read, or
        // alice's certificate would not be accepted.
        account->e2e()->setServerPublicKey(Certificates::publicKeyPem(fixture("server-ca.pem")));

        const QByteArray document = fixture("metadata.json");
        // The file may end in a line break, which is not part of the signature text. The key file
        // below needs no trimming because QByteArray::fromBase64 skips characters outside the
        // alphabet.
        const QByteArray signature = fixture("signature.b64").trimmed();
        const Metadata metadata = read(account, document, signature);
        QVERIFY(metadata && metadata->isValid());
        QCOMPARE(metadata->metadataKeyForDecryption(), QByteArray::fromBase64(fixture("metadata-key.b64")));
        QCOMPARE(metadata->counter(), quint64(1));
        QCOMPARE(metadata->keyChecksums().size(), 1);
        QCOMPARE(metadata->folderUsers().size(), 1);
        const auto files = metadata->files();
        QCOMPARE(files.size(), 2);
        QCOMPARE(files.at(0).encryptedFilename, QStringLiteral("9f8c1e0b2a7d4c6e8f1a3b5c7d9e0f12"));
        QCOMPARE(files.at(0).originalFilename, QStringLiteral("notes.txt"));
        QCOMPARE(files.at(0).mimetype, QByteArray("text/plain"));
        // The three values are different runs of bytes, so a reader that mixed up tag, key and
        // initialisation vector would fail here. Random values compared with themselves in a round
        // trip could not show a swap made on both sides.
        QCOMPARE(files.at(0).authenticationTag, QByteArray::fromHex("000102030405060708090a0b0c0d0e0f"));
        QCOMPARE(files.at(0).encryptionKey, QByteArray::fromHex("101112131415161718191a1b1c1d1e1f"));
        QCOMPARE(files.at(0).initializationVector, QByteArray::fromHex("202122232425262728292a2b2c2d2e2f"));
        QCOMPARE(files.at(1).originalFilename, QStringLiteral("Photos"));
        QVERIFY(files.at(1).isDirectory());

        // One byte of the signed form changed: refused.
        QByteArray changed = document;
        // The replacement has the same length and leaves the JSON well formed, so the refusal
        // cannot come from parsing. The search text must match the fixture's spacing exactly; if
        // it matched nothing, the document would stay valid and the check below would fail.
        changed.replace("\"userId\": \"alice\"", "\"userId\": \"alicf\"");
        QVERIFY(!read(account, changed, signature)->isValid());
    }

    void testHostileServer_data()
    {
        QTest::addColumn<int>("attack");
        QTest::newRow("re-signed with a key not listed") << 0;
        QTest::newRow("user's certificate swapped and re-signed") << 1;
        QTest::newRow("no signature") << 2;
        QTest::newRow("look-alike certificate of another authority, re-signed") << 3;
        QTest::newRow("look-alike added as a second user, re-signed") << 4;
    }

    // Each case ends in a document that parses and, apart from the one without a signature,
    // carries a well-formed signature by a real key. The refusal must therefore come from who
    // signed and which certificates are listed, not from broken data.
    void testHostileServer()
    {
        QFETCH(int, attack);
        const auto [document, signature] = rootDocument();
        QJsonObject doc = parse(document);
        QByteArray newSignature;
        // Alice's name on a certificate that the server's key never signed, with a key the server holds.
        const KeyAndCertificate lookAlike = Certificates::makeUserCertificate(
            Certificates::makeCa(QStringLiteral("Look-alike CA")), QStringLiteral("alice"));
        // A complete engine with its own key pair, so that it can sign as the holder of the
        // look-alike certificate.
        ClientSideEncryption mallory;
        makeReady(mallory, lookAlike);
        QJsonArray users = doc.value(QStringLiteral("users")).toArray();
        QJsonObject first = users.at(0).toObject();
        switch (attack) {
        case 0:
            // The document is unchanged and the signature is sound, but bob is not among its
            // users, so his key has no say over this folder.
            newSignature = signWith(*_bob->e2e(), document);
            break;
        case 1:
            // Bob's own valid certificate under alice's id: the signature checks, the name does not.
            first.insert(QStringLiteral("certificate"), QString::fromUtf8(_users.at(1).certificatePem));
            users[0] = first;
            doc.insert(QStringLiteral("users"), users);
            // Signing comes after the change, so the signature fits the altered document and the
            // certificate now listed. What remains wrong is bob's name under the id alice.
            newSignature = signWith(*_bob->e2e(), serialise(doc));
            break;
        case 3:
        case 4:
            // Here even the name is right, and only the issuing authority differs. In case 3 the
            // look-alike replaces alice's own certificate; in case 4 hers stays and the look-alike
            // is a second entry, so one good user must not make up for a bad one.
            first.insert(QStringLiteral("certificate"), QString::fromUtf8(lookAlike.certificatePem));
            if (attack == 3)
                users[0] = first;
            else
                users.append(first);
            doc.insert(QStringLiteral("users"), users);
            newSignature = signWith(mallory, serialise(doc));
            break;
        // Case 2 lands here: the document stays as it was and newSignature stays empty.
        default:
            break;
        }
        const Metadata metadata = read(_alice, serialise(doc), newSignature);
        // Checked on its own so that a set-up that never completed does not pass for a refusal.
        QVERIFY(metadata);
        QVERIFY(!metadata->isValid());
    }

    void testUserCertificatesNeedTheServersKey()
    {
        const auto [document, signature] = rootDocument();
        QVERIFY(read(_alice, document, signature)->isValid());
        // Without the server's key nothing tells a user's certificate from a look-alike: refused.
        const AccountPtr account = makeAccount(_users.at(0), QStringLiteral("alice"), QStringLiteral("2.0"));
        // The same document and signature were accepted just above, so the missing server key is
        // the only difference.
        account->e2e()->setServerPublicKey({});
        QVERIFY(!read(account, document, signature)->isValid());

        // Nor is a look-alike ever added as a user.
        const Metadata metadata = fresh(_alice);
        QVERIFY(metadata);
        const KeyAndCertificate lookAlike = Certificates::makeUserCertificate(
            Certificates::makeCa(QStringLiteral("Look-alike CA")), QStringLiteral("bob"));
        QVERIFY(!metadata->addUser(QStringLiteral("bob"), QSslCertificate(lookAlike.certificatePem),
            FolderMetadata::SoftwareQuillmereCertificate));
        // The opposite case to the one above: bob's genuine certificate, but offered under the id
        // bobby. Issuer and name both have to fit before a user is added.
        QVERIFY(!metadata->addUser(QStringLiteral("bobby"), QSslCertificate(_users.at(1).certificatePem),
            FolderMetadata::SoftwareQuillmereCertificate));
        QCOMPARE(metadata->folderUsers().size(), 1);
    }

    // Takes a folder through three documents: the first has counter 1, adding bob then brings a
    // new key, and two more writes reach counter 3. Only the third is read before the first, still
    // correctly signed, is offered again.
    void testReplay()
    {
        const Metadata first = fresh(_alice);
        QVERIFY(first);
        const QByteArray old = first->encryptedMetadata();
        const QByteArray oldSignature = first->metadataSignature();
        QVERIFY(first->addUser(QStringLiteral("bob"), QSslCertificate(_users.at(1).certificatePem),
            FolderMetadata::SoftwareQuillmereCertificate));
        // The result is dropped on purpose; the call only moves the counter on, so that the
        // current document is two ahead of the old one.
        first->encryptedMetadata();
        const QByteArray current = first->encryptedMetadata();
        const Metadata seen = read(_alice, current, first->metadataSignature());
        QVERIFY(seen && seen->isValid());

        // What was seen last: its counter and its checksums.
        const RootEncryptedFolderInfo counterSeen(QStringLiteral("/"), {}, {}, {}, seen->counter());
        // The root info can carry a counter or a set of checksums that the caller has seen before.
        // The old document falls short of both: its counter is 1 against 3, and it lacks the
        // checksum of the key made when bob was added.
        QVERIFY(!read(_alice, old, oldSignature, counterSeen)->isValid());
        const RootEncryptedFolderInfo checksumsSeen(QStringLiteral("/"), {}, {}, seen->keyChecksums());
        QVERIFY(!read(_alice, old, oldSignature, checksumsSeen)->isValid());
        QVERIFY(read(_alice, current, first->metadataSignature(), counterSeen)->isValid());

        // The account remembers what it read, with nothing given by the caller, and after a restart too.
        QVERIFY(!read(_alice, old, oldSignature)->isValid());
        const AccountPtr restarted = makeAccount(_users.at(0), QStringLiteral("alice"), QStringLiteral("2.0"));
        // An account without a history has nothing to compare with and accepts the old document.
        // This shows that the signature is still good and that the refusals come from what was
        // remembered.
        QVERIFY(read(restarted, old, oldSignature)->isValid());
        // Stands in for a restart: alice's history goes through its settings form and into the new
        // account, which then refuses what it accepted a moment ago.
        restarted->setEncryptedFolderHistory(
            EncryptedFolderHistory::fromSettings(_alice->encryptedFolderHistory().toSettings()));
        QVERIFY(!read(restarted, old, oldSignature)->isValid());
        QVERIFY(read(restarted, current, first->metadataSignature())->isValid());
    }

    // Per folder: a document is older when its counter is lower or a key checksum seen before is missing.
    void testFolderHistory_data()
    {
        // The rows are judged against a history that holds k1 and k2 at counter 5, and x0 at 3. A
        // shared checksum ties a document to a folder: k1 alone at counter 9 is older because k2
        // is missing, while x1 at counter 1 shares nothing with either folder and counts as new.
        QTest::addColumn<QStringList>("checksums");
        QTest::addColumn<int>("counter");
        QTest::addColumn<bool>("older");
        QTest::newRow("the same again") << QStringList { "k1", "k2" } << 5 << false;
        QTest::newRow("newer with a new key") << QStringList { "k1", "k2", "k3" } << 6 << false;
        QTest::newRow("lower counter") << QStringList { "k1", "k2" } << 4 << true;
        QTest::newRow("a key missing") << QStringList { "k2" } << 5 << true;
        QTest::newRow("a key missing, higher counter") << QStringList { "k1" } << 9 << true;
        QTest::newRow("another folder") << QStringList { "x1" } << 1 << false;
    }

    void testFolderHistory()
    {
        QFETCH(QStringList, checksums);
        QFETCH(int, counter);
        QFETCH(bool, older);
        EncryptedFolderHistory history;
        QVERIFY(history.record({ "x0" }, 3));
        QVERIFY(history.record({ "k1" }, 2));
        QVERIFY(history.record({ "k1", "k2" }, 5));
        // record() tells whether the history changed. Offering the same checksums and counter
        // again returns false, so a caller can see that there is nothing new to store.
        QVERIFY(!history.record({ "k1", "k2" }, 5));
        // Folders read at 2.0, by file id; an id may hold what separates the settings' entries.
        QVERIFY(history.recordVersion2("00000012ocinst"));
        QVERIFY(history.recordVersion2("7 v2:1/x"));
        QVERIFY(!history.recordVersion2("00000012ocinst"));
        QSet<QByteArray> set;
        for (const QString &checksum : checksums)
            set.insert(checksum.toLatin1());
        QCOMPARE(history.isOlderThanSeen(set, quint64(counter)), older);
        const EncryptedFolderHistory restored = EncryptedFolderHistory::fromSettings(history.toSettings());
        QVERIFY(restored == history);
        QCOMPARE(restored.isOlderThanSeen(set, quint64(counter)), older);
        QVERIFY(restored.knowsVersion2("00000012ocinst") && restored.knowsVersion2("7 v2:1/x"));
        // "7" is the start of a recorded id that contains a space. Finding it would mean that the
        // id had been cut apart on its way through the settings.
        QVERIFY(!restored.knowsVersion2("7") && !restored.knowsVersion2("00000013ocinst"));
    }

    // The version may stand at the top or inside "metadata", as a string or a number. A top-level
    // 1.1 counts as 1.0, while 3.0, a missing version and a value of another type are unknown.
    void testVersionDetection_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<int>("version");
        QTest::newRow("metadata 1") << QByteArray(R"({"metadata":{"version":1}})") << int(FolderMetadata::Version1_0);
        QTest::newRow("metadata 1.2") << QByteArray(R"({"metadata":{"version":1.2}})")
                                      << int(FolderMetadata::Version1_2);
        QTest::newRow("top 2.0") << QByteArray(R"({"version":"2.0"})") << int(FolderMetadata::Version2_0);
        QTest::newRow("top 2") << QByteArray(R"({"version":"2"})") << int(FolderMetadata::Version2_0);
        QTest::newRow("top number 2") << QByteArray(R"({"version":2})") << int(FolderMetadata::Version2_0);
        QTest::newRow("top 1.1") << QByteArray(R"({"version":"1.1"})") << int(FolderMetadata::Version1_0);
        QTest::newRow("3.0") << QByteArray(R"({"version":"3.0"})") << int(FolderMetadata::VersionUnknown);
        QTest::newRow("none") << QByteArray(R"({"metadata":{}})") << int(FolderMetadata::VersionUnknown);
        QTest::newRow("object") << QByteArray(R"({"version":{}})") << int(FolderMetadata::VersionUnknown);
    }

    void testVersionDetection()
    {
        QFETCH(QByteArray, document);
        QFETCH(int, version);
        LogCapture log;
        const Metadata metadata = read(_alice, document, "c2ln");
        QVERIFY(metadata);
        QCOMPARE(int(metadata->existingMetadataVersion()), version);
        QVERIFY(!metadata->isValid());
        // These stubs hold nothing but a version, so none becomes valid. The log tells the two
        // failures apart: the message about the version appears for unknown ones only, while the
        // known ones fail later, for what they lack.
        QCOMPARE(log.contains(QStringLiteral("Could not setup metadata. Incorrect version")),
            version == FolderMetadata::VersionUnknown);
    }

    void testNeedsUpdateAndNoDowngrade()
    {
        const auto [document, signature] = rootDocument();
        const AccountPtr account = makeAccount(_users.at(0), QStringLiteral("alice"), QStringLiteral("2.0"));
        const Metadata metadata = read(account, document, signature);
        QVERIFY(metadata && metadata->isValid());
        QVERIFY(!metadata->encryptedMetadataNeedUpdate());
        // A server that announces less must not get the folder rewritten without users and signature.
        setApi(account, QStringLiteral("1.2"));
        // The format is chosen when a document is written, not when the object is made, so the
        // lowered announcement reaches the existing object. An empty result means that nothing may
        // be uploaded.
        QVERIFY(metadata->encryptedMetadata().isEmpty());

        const Metadata legacy = fresh(account);
        const QByteArray old = legacy->encryptedMetadata();
        setApi(account, QStringLiteral("2.0"));
        // Legacy documents carry no signature, so an empty one is accepted here, unlike for 2.0.
        const Metadata fetched = read(account, old, {});
        QVERIFY(fetched && fetched->isValid());
        QCOMPARE(int(fetched->existingMetadataVersion()), int(FolderMetadata::Version1_2));
        QVERIFY(fetched->encryptedMetadataNeedUpdate());
        // Moving up is fine: the first 2.0 write makes a key of its own.
        QVERIFY(fetched->addUser(QStringLiteral("alice"), QSslCertificate(_users.at(0).certificatePem),
            FolderMetadata::SoftwareQuillmereCertificate));
        QVERIFY(!fetched->encryptedMetadata().isEmpty());
    }

    // Each change of users makes a new folder key and adds its checksum, while the old checksums
    // stay. The counts below follow from that.
    void testUsers()
    {
        const Metadata metadata = fresh(_alice);
        QVERIFY(metadata);
        const auto add = [&](int index, const QString &id) {
            return metadata->addUser(
                id, QSslCertificate(_users.at(index).certificatePem), FolderMetadata::SoftwareQuillmereCertificate);
        };
        QVERIFY(add(1, QStringLiteral("bob")));
        const int checksums = metadata->keyChecksums().size();
        QVERIFY(add(2, QStringLiteral("carol")));
        QCOMPARE(metadata->keyChecksums().size(), checksums + 1);
        QCOMPARE(metadata->folderUsers().size(), 3);

        const QByteArray document = metadata->encryptedMetadata();
        const AccountPtr carol = makeAccount(_users.at(2), QStringLiteral("carol"), QStringLiteral("2.0"));
        // The folder key is encrypted separately for each listed user, so all three accounts must
        // arrive at the same key from one document.
        for (const AccountPtr &account : { _alice, _bob, carol }) {
            const Metadata back = read(account, document, metadata->metadataSignature());
            QVERIFY(back && back->isValid());
            QCOMPARE(back->metadataKeyForDecryption(), metadata->metadataKeyForEncryption());
        }

        QVERIFY(metadata->removeUser(QStringLiteral("bob")));
        QVERIFY(metadata->removeUser(QStringLiteral("nobody")));
        // One more for carol, one for removing bob and one for removing "nobody": taking out an id
        // that is not listed succeeds and still changes the key.
        QCOMPARE(metadata->keyChecksums().size(), checksums + 3);
        const QByteArray after = metadata->encryptedMetadata();
        // Bob is no longer listed, so no copy of the new key is encrypted for him. Carol, who
        // stayed, reads the same document.
        QVERIFY(!read(_bob, after, metadata->metadataSignature())->isValid());
        QVERIFY(read(carol, after, metadata->metadataSignature())->isValid());

        // Refusals change nothing.
        const QByteArray key = metadata->metadataKeyForEncryption();
        QVERIFY(!metadata->addUser(
            {}, QSslCertificate(_users.at(1).certificatePem), FolderMetadata::SoftwareQuillmereCertificate));
        QVERIFY(
            !metadata->addUser(QStringLiteral("bob"), QSslCertificate(), FolderMetadata::SoftwareQuillmereCertificate));
        QVERIFY(!metadata->removeUser({}));
        QCOMPARE(metadata->metadataKeyForEncryption(), key);

        // Users belong to the top-level folder, so a nested one refuses them even with a valid id
        // and certificate.
        const Metadata nested(new FolderMetadata(_alice, QStringLiteral("/"), FolderMetadata::Nested));
        QVERIFY(!nested->addUser(QStringLiteral("bob"), QSslCertificate(_users.at(1).certificatePem),
            FolderMetadata::SoftwareQuillmereCertificate));
    }

    void testUserWhoseKeyCannotBeEncrypted()
    {
        // A certificate with an EC key: valid, but RSA encryption of the metadata key cannot work for it.
        const OpensslRun ec = openssl({ "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-subj", "/CN=dave", "-nodes", "-keyout", "/dev/null", "-days", "1" });
        QCOMPARE(ec.exitCode, 0);
        const Metadata metadata = fresh(_alice);
        QVERIFY(metadata);
        const QByteArray key = metadata->metadataKeyForEncryption();
        const QSet<QByteArray> checksums = metadata->keyChecksums();
        QVERIFY(!metadata->addUser(
            QStringLiteral("dave"), QSslCertificate(ec.output), FolderMetadata::SoftwareQuillmereCertificate));
        // The failure shows up only when the key is encrypted for dave. A new key or user left
        // behind by then would lock out or misdescribe the folder, so key, checksums and users
        // must all be as before.
        QCOMPARE(metadata->metadataKeyForEncryption(), key);
        QCOMPARE(metadata->keyChecksums(), checksums);
        QCOMPARE(metadata->folderUsers().size(), 1);
    }

    // Six deposits cover what can happen to one. d1 and d2 are complete and for alice, d3 is for
    // bob and has no nonce, d4 is for alice and has no nonce, d5 lacks its mimetype inside the
    // encrypted part, and d6 has a users field of the wrong type.
    void testFileDrop()
    {
        const Metadata owner = fresh(_alice);
        QVERIFY(owner);
        owner->addEncryptedFile(entry(QStringLiteral("e1"), QStringLiteral("report.txt"), "text/plain"));
        const QByteArray document = owner->encryptedMetadata();

        // What a depositing party adds: the entry under a key encrypted for the users it addresses.
        const QByteArray rawKey = EncryptionHelper::generateRandom(16);
        const auto drop = [&](const QString &user, const QByteArray &mimetype, bool withNonce) {
            const KeyAndCertificate &pair = user == QLatin1String("alice") ? _users.at(0) : _users.at(1);
            // What is encrypted for the user is the raw 16-byte key, but the deposit itself is
            // encrypted below with other bytes derived from it.
            const auto encryptedKey = EncryptionHelper::encryptStringAsymmetric(
                softwareCertificate(pair), _alice->e2e()->paddingMode(), *_alice->e2e(), rawKey);
            QJsonObject file { { QStringLiteral("filename"), "report.txt" }, { QStringLiteral("key"), "a2V5" },
                { QStringLiteral("nonce"), "bm9uY2U=" }, { QStringLiteral("authenticationTag"), "dGFn" } };
            if (!mimetype.isEmpty())
                file.insert(QStringLiteral("mimetype"), QString::fromLatin1(mimetype));
            const QByteArray nonce = EncryptionHelper::generateRandom(16);
            QByteArray tag;
            // The cipher key is the first 16 characters of the key's base64 text: 16 raw bytes
            // give 24 characters, which are cut to 16. Reader and depositor must derive it the
            // same way, or the tag check fails.
            const QByteArray cipher = EncryptionHelper::gzipThenEncryptData(
                rawKey.toBase64().left(16), QJsonDocument(file).toJson(QJsonDocument::Compact), nonce, tag);
            return QJsonObject { { QStringLiteral("ciphertext"), QString::fromLatin1(cipher.toBase64()) },
                { QStringLiteral("nonce"), withNonce ? QString::fromLatin1(nonce.toBase64()) : QString() },
                { QStringLiteral("authenticationTag"), QString::fromLatin1(tag.toBase64()) },
                { QStringLiteral("users"),
                    QJsonArray { QJsonObject { { QStringLiteral("userId"), user },
                        { QStringLiteral("encryptedFiledropKey"),
                            QString::fromLatin1(encryptedKey ? encryptedKey->toBase64() : QByteArray()) } } } } };
        };
        QJsonObject doc = parse(document);
        QJsonArray users = doc.value(QStringLiteral("users")).toArray();
        QJsonObject owner0 = users.at(0).toObject();
        // Only has to be carried along unchanged. It checks that a later write by the owner keeps
        // this field, which does not belong to the signed form.
        owner0.insert(QStringLiteral("encryptedFiledropKey"), QStringLiteral("a2V5Zm9yYWxpY2U="));
        users[0] = owner0;
        doc.insert(QStringLiteral("users"), users);
        doc.insert(QStringLiteral("filedrop"),
            QJsonObject { { QStringLiteral("d1"), drop(QStringLiteral("alice"), "text/plain", true) },
                { QStringLiteral("d2"), drop(QStringLiteral("alice"), "text/plain", true) },
                { QStringLiteral("d3"), drop(QStringLiteral("bob"), "text/plain", false) },
                { QStringLiteral("d4"), drop(QStringLiteral("alice"), "text/plain", false) },
                { QStringLiteral("d5"), drop(QStringLiteral("alice"), {}, true) },
                { QStringLiteral("d6"), QJsonObject { { QStringLiteral("users"), "garbage" } } } });

        LogCapture log;
        // The owner's signature, made before any deposit existed, still fits the document.
        const Metadata metadata = read(_alice, serialise(doc), owner->metadataSignature());
        QVERIFY(metadata && metadata->isValid());
        QVERIFY(metadata->isFileDropPresent());
        QVERIFY(log.contains(QStringLiteral("d4")));
        // d3 lacks its nonce just as d4 does, but it is not addressed to alice, so it is neither
        // examined nor reported.
        QVERIFY(!log.contains(QStringLiteral("d3")));
        // True because something was taken, although d5 failed: its missing mimetype only shows
        // after decryption. The second call returns false, so failed deposits are not tried again
        // by this object.
        QVERIFY(metadata->moveFromFileDropToFiles());
        QVERIFY(log.contains(QStringLiteral("mimetype is empty for file")));
        QVERIFY(!metadata->isFileDropPresent());
        QVERIFY(!metadata->moveFromFileDropToFiles());

        QStringList names;
        for (const auto &file : metadata->files())
            names.append(file.originalFilename + QLatin1Char('=') + file.encryptedFilename);
        // The deposited files never replace the one already there.
        QCOMPARE(names, QStringList({ "report.txt=e1", "report (2).txt=d1", "report (3).txt=d2" }));

        // Written back: only what was taken leaves the file-drop part; the rest stays for whoever can take it.
        const QJsonObject written = parse(metadata->encryptedMetadata());
        const QJsonObject kept = written.value(QStringLiteral("filedrop")).toObject();
        QCOMPARE(kept.keys(), QStringList({ "d3", "d4", "d5", "d6" }));
        // Compared with the text that was read, since bob's deposit has to come through a rewrite
        // by alice untouched.
        QCOMPARE(kept.value(QStringLiteral("d3")), doc.value(QStringLiteral("filedrop")).toObject().value("d3"));
        QCOMPARE(written.value(QStringLiteral("users")).toArray().at(0).toObject().value("encryptedFiledropKey"),
            QJsonValue(QStringLiteral("a2V5Zm9yYWxpY2U=")));

        // Addressed to others only: nothing to take, nothing checked.
        doc.insert(QStringLiteral("filedrop"),
            QJsonObject { { QStringLiteral("d3"), drop(QStringLiteral("bob"), "text/plain", false) } });
        const Metadata others = read(_alice, serialise(doc), owner->metadataSignature());
        QVERIFY(others && others->isValid());
        QVERIFY(!others->isFileDropPresent());
        QVERIFY(parse(others->encryptedMetadata()).value(QStringLiteral("filedrop")).toObject().contains("d3"));
    }

    // Covers 1.2, which has no signature. What protects the file list instead is a checksum that
    // also depends on the mnemonic.
    void testLegacyRoundTrip()
    {
        const AccountPtr account = makeAccount(_users.at(0), QStringLiteral("alice"), QStringLiteral("1.2"));
        const Metadata metadata = fresh(account);
        QVERIFY(metadata);
        metadata->addEncryptedFile(entry(QStringLiteral("b"), QStringLiteral("two"), "text/plain"));
        metadata->addEncryptedFile(entry(QStringLiteral("a"), QStringLiteral("one"), "inode/directory"));
        const QByteArray document = metadata->encryptedMetadata();
        QCOMPARE(
            parse(document).value(QStringLiteral("metadata")).toObject().value(QStringLiteral("version")).toDouble(),
            1.2);
        const Metadata back = read(account, document, {});
        QVERIFY(back && back->isValid());
        QCOMPARE(back->metadataKeyForDecryption(), metadata->metadataKeyForEncryption());
        QCOMPARE(back->files().size(), 2);
        // Entries come back in the order of their encrypted names, because they are keys of a JSON
        // object: a is first although b was added first. That is why the key at index 1 is
        // compared with the written entry at index 0.
        QCOMPARE(back->files().at(0).originalFilename, QStringLiteral("one"));
        // A folder written as inode/directory is read from the legacy format under this older
        // mimetype, whereas 2.0 gives none.
        QCOMPARE(back->files().at(0).mimetype, QByteArray("httpd/unix-directory"));
        QCOMPARE(back->files().at(1).encryptionKey, metadata->files().at(0).encryptionKey);

        // A rename behind the checksum's back: 1.2 refuses, 1.0 has no checksum to check.
        QJsonObject renamed = parse(document);
        QJsonObject files = renamed.value(QStringLiteral("files")).toObject();
        // The entry itself is unchanged and still decrypts; only its encrypted name moves from b
        // to c. The checksum covers these names, so the move is noticed.
        files.insert(QStringLiteral("c"), files.take(QStringLiteral("b")));
        renamed.insert(QStringLiteral("files"), files);
        LogCapture log;
        QVERIFY(!read(account, serialise(renamed), {})->isValid());
        QVERIFY(log.contains(QStringLiteral("Failed to validate checksum for legacy metadata!")));
        QJsonObject meta = renamed.value(QStringLiteral("metadata")).toObject();
        // The same renamed document, now marked as version 1, is accepted. Only the checksum stood
        // in the way before.
        meta.insert(QStringLiteral("version"), 1);
        renamed.insert(QStringLiteral("metadata"), meta);
        QVERIFY(read(account, serialise(renamed), {})->isValid());

        // Another mnemonic, same keys.
        const AccountPtr other = makeAccount(_users.at(0), QStringLiteral("alice"), QStringLiteral("1.2"));
        QMetaObject::invokeMethod(other->e2e(), "setMnemonic", Q_ARG(QString, QStringLiteral("zoo zebra")));
        // The key pair still decrypts the folder key, so the refusal comes from the checksum, into
        // which the mnemonic goes.
        QVERIFY(!read(other, document, {})->isValid());
    }

    void testLegacyEntryThatCannotBeEncrypted()
    {
        // A 1.0 folder whose key is too short to encrypt with: an entry written without content would make the
        // folder unreadable later, so the write fails.
        const AccountPtr account = makeAccount(_users.at(0), QStringLiteral("alice"), QStringLiteral("1.0"));
        // Legacy formats encrypt the base64 text of the folder key, not the raw bytes as a file
        // drop does. The key decodes to 5 bytes where the other folder keys in these tests have
        // 16.
        const auto keyText = EncryptionHelper::encryptStringAsymmetric(softwareCertificate(_users.at(0)),
            account->e2e()->paddingMode(), *account->e2e(), QByteArray("short").toBase64());
        QVERIFY(keyText);
        const QJsonObject document { { QStringLiteral("metadata"),
            QJsonObject { { QStringLiteral("version"), 1 },
                { QStringLiteral("metadataKey"), QString::fromLatin1(*keyText) } } } };
        const Metadata metadata = read(account, serialise(document), {});
        QVERIFY(metadata && metadata->isValid());
        // An empty folder can be written with such a key because there is no entry to encrypt. The
        // failure comes only with the first file, and it must make the whole write return nothing.
        QVERIFY(!metadata->encryptedMetadata().isEmpty());
        metadata->addEncryptedFile(entry(QStringLiteral("e1"), QStringLiteral("a"), "text/plain"));
        QVERIFY(metadata->encryptedMetadata().isEmpty());
    }

    // An old document may hold several numbered keys. The last one in string order is used, not
    // the highest number: "10" sorts before "9", so 9 is chosen from 9 and 10.
    void testLegacyKeyList_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("0 1 2") << QStringList { "0", "1", "2" } << "2";
        QTest::newRow("9 10") << QStringList { "9", "10" } << "9";
        QTest::newRow("none") << QStringList {} << QString();
    }

    void testLegacyKeyList()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, chosen);
        const AccountPtr account = makeAccount(_users.at(0), QStringLiteral("alice"), QStringLiteral("1.0"));
        QHash<QString, QByteArray> keys;
        QJsonObject keyTexts;
        for (const QString &name : names) {
            keys.insert(name, EncryptionHelper::generateRandom(16));
            const auto text = EncryptionHelper::encryptStringAsymmetric(softwareCertificate(_users.at(0)),
                account->e2e()->paddingMode(), *account->e2e(), keys.value(name).toBase64());
            QVERIFY(text);
            keyTexts.insert(name, QString::fromLatin1(*text));
        }
        const QJsonObject document { { QStringLiteral("metadata"),
            QJsonObject { { QStringLiteral("version"), 1 }, { QStringLiteral("metadataKeys"), keyTexts } } } };
        LogCapture log;
        const Metadata metadata = read(account, serialise(document), {});
        QVERIFY(metadata);
        QCOMPARE(metadata->isValid(), !chosen.isEmpty());
        // In the row without keys, chosen is empty and the lookup yields an empty array, so the
        // same line also checks that no key was set.
        QCOMPARE(metadata->metadataKeyForDecryption(), keys.value(chosen));
        QCOMPARE(log.contains(QStringLiteral("Could not migrate. No metadata keys found!")), chosen.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFolderMetadata)
#include "tst_foldermetadata.moc"
