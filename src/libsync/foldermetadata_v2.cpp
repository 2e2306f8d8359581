// The 2.0 metadata document: one encrypted inner document, the users with their copies of the key, a signature.

#include "foldermetadata.h"

#include "account.h"
#include "checksums.h"
#include "clientsideencryption.h"
#include "clientstatusreportingcommon.h"
#include "encryptionhelper.h"

#include <QJsonArray>
#include <QJsonObject>

namespace TWC {

namespace {
// Writes and reads the signed metadata document. encryptedMetadataV2 gathers entries, key
// checksums and a counter into one inner JSON text, compresses and encrypts it, adds the users on
// a root folder, and signs the canonical form from prepareMetadataForSignature.
// setupExistingMetadataV2 goes through the layers from the outside in: users, signature,
// certificates, key, inner text, checksums, counters, and the entries only at the end. A failed
// step returns early without setting _isMetadataValid, so the order decides what later steps may
// rely on. Key checksums and the counter tie successive documents of one folder together.
const QString versionV2 = QStringLiteral("2.0");

QString text(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes);
}
} // namespace

QJsonObject FolderMetadata::convertFileToJsonObject(const EncryptedFile &file) const
{
    return {
        { QStringLiteral("key"), text(file.encryptionKey.toBase64()) },
        { QStringLiteral("filename"), file.originalFilename },
        { QStringLiteral("mimetype"), QString::fromUtf8(file.mimetype) },
        { QStringLiteral("nonce"), text(file.initializationVector.toBase64()) },
        { QStringLiteral("authenticationTag"), text(file.authenticationTag.toBase64()) },
    };
}

FolderMetadata::EncryptedFile FolderMetadata::parseEncryptedFileFromJson(
    const QString &encryptedFilename, const QJsonValue &value) const
{
    const QJsonObject object = value.toObject();
    const QString filename = object.value(QStringLiteral("filename")).toString();
    // An empty name is how failure reaches the callers: they test originalFilename before using
    // the result.
    if (filename.isEmpty()) {
        qCWarning(lcCseMetadata) << "skipping encrypted file" << encryptedFilename << "metadata has an empty file name";
        return {};
    }
    EncryptedFile file;
    file.encryptedFilename = encryptedFilename;
    file.authenticationTag
        = QByteArray::fromBase64(object.value(QStringLiteral("authenticationTag")).toString().toLatin1());
    file.initializationVector
        = QByteArray::fromBase64(object.value(QStringLiteral("initializationVector")).toString().toLatin1());
    // initializationVector wins when an entry has both names. Entries from convertFileToJsonObject
    // carry the vector as nonce only, so this fallback is what reads this client's own 2.0
    // documents back.
    if (file.initializationVector.isEmpty())
        file.initializationVector = QByteArray::fromBase64(object.value(QStringLiteral("nonce")).toString().toLatin1());
    file.originalFilename = filename;
    file.encryptionKey = QByteArray::fromBase64(object.value(QStringLiteral("key")).toString().toLatin1());
    file.mimetype = object.value(QStringLiteral("mimetype")).toString().toUtf8();
    if (file.mimetype == "inode/directory")
        file.mimetype = "httpd/unix-directory";
    return file;
}

// Signer and verifier must get identical bytes from separately built documents. QJsonObject keeps
// its keys sorted and Compact adds no whitespace, so indentation and key order in the stored text
// do not matter. Removing the file-drop fields lets a deposit be added without breaking the
// signature: {"users":[{"encryptedFiledropKey":"x","userId":"a"}]} is signed as
// {"users":[{"userId":"a"}]}. Any new field that someone other than the signer may add has to be
// removed here too.
QByteArray FolderMetadata::prepareMetadataForSignature(const QJsonDocument &fullMetadata)
{
    QJsonObject object = fullMetadata.object();
    object.remove(QStringLiteral("filedrop"));
    if (object.contains(QStringLiteral("users"))) {
        QJsonArray users;
        for (const QJsonValue &user : object.value(QStringLiteral("users")).toArray()) {
            QJsonObject userObject = user.toObject();
            userObject.remove(QStringLiteral("encryptedFiledropKey"));
            users.append(userObject);
        }
        object.insert(QStringLiteral("users"), users);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void FolderMetadata::createNewMetadataKeyForEncryption()
{
    if (!_isRootEncryptedFolder)
        return;
    _metadataKeyForEncryption = EncryptionHelper::generateRandom(16);
    // The new digest joins the old ones instead of replacing them, since setupExistingMetadataV2
    // refuses a list that lacks a digest it already knew. An empty key, from a failed random draw,
    // gets no digest; callers must test the key.
    if (!_metadataKeyForEncryption.isEmpty())
        _keyChecksums.insert(calcSha256(_metadataKeyForEncryption));
}

bool FolderMetadata::verifyMetadataKey(const QByteArray &metadataKey) const
{
    if (_existingMetadataVersion < Version2_0)
        return true;
    // A key shorter than 16 bytes is refused and a longer one is judged by its first 16, the
    // length that createNewMetadataKeyForEncryption draws and hashes.
    if (metadataKey.size() < 16)
        return false;
    return _keyChecksums.contains(calcSha256(metadataKey.left(16))) || _keyChecksums.isEmpty();
}

QByteArray FolderMetadata::encryptedMetadataV2()
{
    if (_isRootEncryptedFolder && _folderUsers.isEmpty() && _existingMetadataVersion < Version2_0)
        createNewMetadataKeyForEncryption();
    if (_metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Encrypting metadata failed! Empty metadata key!";
        return {};
    }

    QJsonObject files;
    QJsonObject folders;
    for (const EncryptedFile &file : std::as_const(_files)) {
        if (file.isDirectory())
            folders.insert(file.encryptedFilename, file.originalFilename);
        else
            files.insert(file.encryptedFilename, convertFileToJsonObject(file));
    }

    QJsonArray keyChecksums;
    if (_isRootEncryptedFolder) {
        for (const QByteArray &checksum : std::as_const(_keyChecksums))
            keyChecksums.append(text(checksum));
        if (keyChecksums.isEmpty()) {
            qCWarning(lcCseMetadata) << "Empty keyChecksums while shouldn't be empty!";
            return {};
        }
    }

    // Held in a local until the end: the failure returns below leave _counter as it was, so a
    // failed write uses up no number. After reading 7, two successful writes carry 8 and then 9.
    const quint64 counter = _counter + 1;
    QJsonObject inner {
        { QStringLiteral("counter"), qint64(counter) },
        { QStringLiteral("files"), files },
        { QStringLiteral("folders"), folders },
    };
    // Nested documents leave the field out; their reader then goes on with the checksums it
    // already holds.
    if (!keyChecksums.isEmpty())
        inner.insert(QStringLiteral("keyChecksums"), keyChecksums);

    const QByteArray nonce = EncryptionHelper::generateRandom(16);
    QByteArray tag;
    const QByteArray encrypted = nonce.isEmpty() ? QByteArray()
                                                 : EncryptionHelper::gzipThenEncryptData(_metadataKeyForEncryption,
                                                     QJsonDocument(inner).toJson(QJsonDocument::Compact), nonce, tag);
    if (encrypted.isEmpty()) {
        qCWarning(lcCseMetadata) << "Encrypting metadata failed!";
        return {};
    }

    QJsonObject outer {
        { QStringLiteral("metadata"),
            QJsonObject {
                { QStringLiteral("ciphertext"), text(encrypted.toBase64() + '|' + nonce.toBase64()) },
                { QStringLiteral("nonce"), text(nonce.toBase64()) },
                { QStringLiteral("authenticationTag"), text(tag.toBase64()) },
            } },
        { QStringLiteral("version"), versionV2 },
    };

    if (_isRootEncryptedFolder) {
        if (_folderUsers.isEmpty()) {
            qCWarning(lcCseMetadata) << "Empty folderUsers while shouldn't be empty!";
            return {};
        }
        QJsonArray users;
        for (const FolderUser &user : std::as_const(_folderUsers)) {
            QJsonObject userObject {
                { QStringLiteral("userId"), user.userId },
                { QStringLiteral("certificate"), QString::fromUtf8(user.certificatePem) },
                { QStringLiteral("encryptedMetadataKey"), QString::fromUtf8(user.encryptedMetadataKey) },
            };
            if (!user.encryptedFiledropKey.isEmpty())
                userObject.insert(QStringLiteral("encryptedFiledropKey"), QString::fromUtf8(user.encryptedFiledropKey));
            users.append(userObject);
        }
        outer.insert(QStringLiteral("users"), users);
    }
    if (!_fileDrop.isEmpty())
        outer.insert(QStringLiteral("filedrop"), _fileDrop);

    // Everything that goes out must be in outer by now: the signature is taken over this document,
    // and a signed field inserted later would make verification fail.
    const QJsonDocument document(outer);
    const QByteArray signature = _account->e2e()->generateSignatureCryptographicMessageSyntax(
        prepareMetadataForSignature(document).toBase64());
    if (signature.isEmpty()) {
        qCWarning(lcCseMetadata) << "Signing metadata failed!";
        return {};
    }
    // Set only once the document is complete. It belongs to the text returned by this call, and
    // the next successful write replaces it, so the two must be uploaded as a pair.
    _metadataSignature = signature.toBase64();
    // The counter rises with every document written, also when one object uploads twice.
    _counter = counter;
    return document.toJson(QJsonDocument::Indented);
}

void FolderMetadata::setupExistingMetadataV2(const QByteArray &metadata)
{
    const QJsonDocument document = metadataDocumentOf(metadata);
    const QJsonObject outer = document.object();
    const QJsonArray users = outer.value(QStringLiteral("users")).toArray();
    // True in both forbidden cases: a root folder with no users (true == true) and a nested folder
    // that lists some (false == false).
    if (_isRootEncryptedFolder == users.isEmpty()) {
        fail("Could not decrypt metadata key. Users array is invalid!");
        return;
    }
    for (const QJsonValue &value : users) {
        const QJsonObject object = value.toObject();
        FolderUser user;
        user.userId = object.value(QStringLiteral("userId")).toString();
        user.certificatePem = object.value(QStringLiteral("certificate")).toString().toUtf8();
        user.encryptedMetadataKey = object.value(QStringLiteral("encryptedMetadataKey")).toString().toUtf8();
        user.encryptedFiledropKey = object.value(QStringLiteral("encryptedFiledropKey")).toString().toUtf8();
        _folderUsers.insert(user.userId, user);
    }
    if (_initialSignature.isEmpty()) {
        fail("Signature is empty");
        return;
    }
    if (_isRootEncryptedFolder) {
        QList<QByteArray> certificates;
        for (const FolderUser &user : std::as_const(_folderUsers))
            certificates.append(user.certificatePem);
        // The bytes are rebuilt from the parsed document by the function the signer uses, again as
        // base64, since any difference in form would fail a good signature. This comes before any
        // key or ciphertext from the document is used.
        if (!_account->e2e()->verifySignatureCryptographicMessageSyntax(QByteArray::fromBase64(_initialSignature),
                prepareMetadataForSignature(document).toBase64(), certificates)) {
            fail("Could not parse encrypred folder metadata. Failed to verify signature!");
            return;
        }
    }
    // A listed certificate speaks only for the user it names, and only when the server issued it: otherwise the
    // server could list a key of its own under a user's id and sign the document with it.
    for (const FolderUser &user : std::as_const(_folderUsers)) {
        if (!_account->e2e()->isTrustedUserCertificate(user.userId, QSslCertificate(user.certificatePem))) {
            qCWarning(lcCseMetadata) << "Untrusted certificate for folder user" << user.userId;
            fail("Could not parse encrypred folder metadata. A user certificate is not the server's for its user!");
            return;
        }
    }

    // A nested document lists no users, so nothing is found and the keys must have been set before
    // this method ran. For a listed user, an undecryptable copy overwrites both keys with an empty
    // array, which the emptiness test further down turns into a failure.
    const auto currentUser = _folderUsers.constFind(_account->davUser());
    if (currentUser != _folderUsers.constEnd()) {
        const QByteArray key = QByteArray::fromBase64(decryptDataWithPrivateKey(currentUser->encryptedMetadataKey));
        _metadataKeyForEncryption = key;
        _metadataKeyForDecryption = key;
    }

    parseFileDropPart(document);
    // Entries for other users, and those this user cannot take yet, stay for whoever can.
    _fileDrop = outer.value(QStringLiteral("filedrop")).toObject();

    if (_metadataKeyForEncryption.isEmpty() || _metadataKeyForDecryption.isEmpty()) {
        fail("Could not setup metadata key!");
        return;
    }

    const QJsonObject metadataObject = outer.value(QStringLiteral("metadata")).toObject();
    const QByteArray nonce
        = QByteArray::fromBase64(metadataObject.value(QStringLiteral("nonce")).toString().toLatin1());
    // The writer stores the nonce twice, after the '|' in this field and in a field of its own.
    // The reader cuts the first off and uses the second: "QUJD|eHl6" leaves "QUJD" to decode.
    const QByteArray cipherTextField = metadataObject.value(QStringLiteral("ciphertext")).toString().toLatin1();
    const QByteArray cipherText = QByteArray::fromBase64(cipherTextField.left(cipherTextField.indexOf('|')));
    const QByteArray plain = EncryptionHelper::decryptThenUnGzipData(_metadataKeyForDecryption, cipherText, nonce);
    if (plain.isEmpty()) {
        fail("Could not decrypt cipher text!");
        return;
    }

    const QJsonObject inner = QJsonDocument::fromJson(plain).object();
    const QJsonArray checksums = inner.value(QStringLiteral("keyChecksums")).toArray();
    if (!checksums.isEmpty()) {
        QSet<QByteArray> read;
        for (const QJsonValue &checksum : checksums) {
            const QByteArray value = checksum.toString().toUtf8();
            if (!value.isEmpty())
                read.insert(value);
        }
        // Checksums are never dropped: a list without one seen before is an older document served again.
        if (!read.contains(_keyChecksums)) {
            fail("Refusing metadata that lacks a known key checksum");
            return;
        }
        // Replaced only after the test above, which would otherwise compare the list with itself.
        // Knowing {a, b}, a list {a, b, c} is taken over here, while {a} was refused.
        _keyChecksums = read;
    }

    // Runs after the list is taken over, so the key that opened the ciphertext is compared with
    // the checksums of the same document when it carries any.
    if (!verifyMetadataKey(_metadataKeyForDecryption)) {
        fail("Could not verify metadataKey!");
        return;
    }

    // An absent, non-numeric or negative counter leaves _counter unchanged, and the tests below
    // then judge that value.
    const QJsonValue counter = inner.value(QStringLiteral("counter"));
    if (counter.isDouble() && counter.toDouble() >= 0)
        _counter = quint64(counter.toInteger());
    // Strictly below, because reading the same document again is normal: with 5 last seen, 5
    // passes and 4 is refused.
    if (_counter < _lastSeenCounter) {
        qCWarning(lcCseMetadata) << "Refusing metadata with counter" << _counter << "below" << _lastSeenCounter;
        _account->reportClientStatus(ClientStatusReportingStatus::EncryptionError);
        return;
    }
    // What this account read of the folder before, also in an earlier run: never go back behind it.
    if (_isRootEncryptedFolder && _account->encryptedFolderHistory().isOlderThanSeen(_keyChecksums, _counter)) {
        qCWarning(lcCseMetadata) << "Refusing metadata with counter" << _counter << "older than the one read before";
        _account->reportClientStatus(ClientStatusReportingStatus::EncryptionError);
        return;
    }

    // Entries are filled in only after the checks that can refuse the document, so a refused one
    // adds nothing to _files.
    const QJsonObject files = inner.value(QStringLiteral("files")).toObject();
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const EncryptedFile file = parseEncryptedFileFromJson(it.key(), it.value());
        if (!file.originalFilename.isEmpty())
            _files.append(file);
    }
    const QJsonObject folders = inner.value(QStringLiteral("folders")).toObject();
    for (auto it = folders.constBegin(); it != folders.constEnd(); ++it) {
        const QString name = it.value().toString();
        if (!name.isEmpty()) {
            EncryptedFile folder;
            folder.encryptedFilename = it.key();
            folder.originalFilename = name;
            _files.append(folder);
        }
    }
    // Recorded last, so that a refused document never becomes the mark that later ones are
    // measured against.
    if (_isRootEncryptedFolder)
        _account->recordEncryptedFolder(_keyChecksums, _counter);
    _isMetadataValid = true;
}

} // namespace TWC
