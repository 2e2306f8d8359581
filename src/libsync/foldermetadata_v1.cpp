// The 1.x metadata documents: a key for the writing user only, each entry encrypted on its own.

#include "foldermetadata.h"

#include "account.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "clientstatusreportingcommon.h"
#include "encryptionhelper.h"

#include <QCryptographicHash>
#include <QJsonObject>

#include <algorithm>

namespace TWC {

// Reads and writes the older metadata documents, where the metadata key is encrypted once, for the
// account's own certificate, and each entry is a separate ciphertext under that key. Reading
// unwraps the key first, then decrypts the entries into _files, and compares the checksum last,
// because the checksum covers the names of those entries. Writing encrypts the key, then the
// entries, then takes the checksum over the same names and the encrypted key. Both directions must
// feed computeMetadataKeyChecksum the same key text and the same set of names.
QByteArray FolderMetadata::computeMetadataKeyChecksum(const QByteArray &encryptedMetadataKey) const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QString(_account->e2e()->getMnemonic()).remove(QLatin1Char(' ')).toUtf8());
    QStringList names;
    for (const EncryptedFile &file : std::as_const(_files))
        names.append(file.encryptedFilename);
    // Sorting makes the digest independent of list order, which may differ between a document just
    // read and a list edited since. Names "b" and "a" are hashed as "ab" either way, after the
    // mnemonic without its spaces and before the encrypted key.
    std::sort(names.begin(), names.end());
    for (const QString &name : std::as_const(names))
        hash.addData(name.toUtf8());
    hash.addData(encryptedMetadataKey);
    return hash.result().toHex();
}

bool FolderMetadata::checkMetadataKeyChecksum(const QByteArray &encryptedMetadataKey, const QByteArray &checksum) const
{
    return computeMetadataKeyChecksum(encryptedMetadataKey) == checksum;
}

QByteArray FolderMetadata::encryptedMetadataLegacy()
{
    if (_metadataKeyForEncryption.isEmpty()) {
        fail("Metadata generation failed! Empty metadata key!");
        return {};
    }
    ClientSideEncryption *e2e = _account->e2e();
    // The key goes in as base64 text, a layer that decodeKey in the reader takes off again. The
    // checksum below is taken over the encrypted result, so it must be the very text stored under
    // metadataKey.
    const QByteArray keyText
        = encryptDataWithPublicKey(_metadataKeyForEncryption.toBase64(), e2e->getCertificateInformation());
    if (keyText.isEmpty())
        return {};

    QJsonObject files;
    for (const EncryptedFile &file : std::as_const(_files)) {
        const QJsonObject inner {
            { QStringLiteral("key"), QString::fromLatin1(file.encryptionKey.toBase64()) },
            { QStringLiteral("filename"), file.originalFilename },
            { QStringLiteral("mimetype"), QString::fromUtf8(file.mimetype) },
        };
        const QByteArray encrypted = EncryptionHelper::encryptStringSymmetric(
            _metadataKeyForEncryption, QJsonDocument(inner).toJson(QJsonDocument::Compact));
        // An entry written without its content would break the checksum of every later read: fail the write.
        if (encrypted.isEmpty()) {
            fail("Metadata generation failed!");
            return {};
        }
        files.insert(file.encryptedFilename,
            QJsonObject {
                { QStringLiteral("encrypted"), QString::fromLatin1(encrypted) },
                { QStringLiteral("initializationVector"), QString::fromLatin1(file.initializationVector.toBase64()) },
                { QStringLiteral("authenticationTag"), QString::fromLatin1(file.authenticationTag.toBase64()) },
            });
    }

    QJsonObject document {
        { QStringLiteral("metadata"),
            QJsonObject {
                // Only the versions a reader recognises are written.
                { QStringLiteral("version"), latestSupportedMetadataVersion() == Version1_2 ? 1.2 : 1.0 },
                { QStringLiteral("metadataKey"), QString::fromLatin1(keyText) },
                { QStringLiteral("checksum"), QString::fromLatin1(computeMetadataKeyChecksum(keyText)) },
            } },
    };
    if (!files.isEmpty())
        document.insert(QStringLiteral("files"), files);
    if (!_fileDrop.isEmpty())
        document.insert(QStringLiteral("filedrop"), _fileDrop);
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

void FolderMetadata::setupExistingMetadataLegacy(const QByteArray &metadata)
{
    const QJsonObject document = metadataDocumentOf(metadata).object();
    const QJsonObject metadataObject = document.value(QStringLiteral("metadata")).toObject();
    // Two layers of base64 come off: one is the toBase64 applied in encryptedMetadataLegacy before
    // encryption, the other is on the decrypted result itself. A missing or undecryptable key
    // gives an empty array, which the code below tests for.
    const auto decodeKey = [this](const QString &keyText) -> QByteArray {
        if (keyText.isEmpty())
            return {};
        const QByteArray decrypted = decryptDataWithPrivateKey(keyText.toUtf8());
        return decrypted.isEmpty() ? QByteArray() : QByteArray::fromBase64(QByteArray::fromBase64(decrypted));
    };

    _metadataKeyForDecryption = decodeKey(metadataObject.value(QStringLiteral("metadataKey")).toString());
    // Documents below 1.2 may hold a map of several keys under metadataKeys instead of the single
    // metadataKey; from 1.2 on the single key is required.
    if (_metadataKeyForDecryption.isEmpty() && _existingMetadataVersion < Version1_2) {
        const QJsonObject keys = metadataObject.value(QStringLiteral("metadataKeys")).toObject();
        if (keys.isEmpty()) {
            fail("Could not migrate. No metadata keys found!");
            return;
        }
        // The newest key has the greatest name, compared as text.
        QStringList names = keys.keys();
        std::sort(names.begin(), names.end());
        _metadataKeyForDecryption = decodeKey(keys.value(names.last()).toString());
    }
    if (_metadataKeyForDecryption.isEmpty()) {
        fail("Could not setup existing metadata with missing metadataKeys!");
        return;
    }
    // A key already set for writing is kept; otherwise the folder goes on being written with the
    // key it was read with.
    if (_metadataKeyForEncryption.isEmpty())
        _metadataKeyForEncryption = _metadataKeyForDecryption;

    const QByteArray keyText = metadataObject.value(QStringLiteral("metadataKey")).toString().toUtf8();
    const QByteArray checksum = metadataObject.value(QStringLiteral("checksum")).toString().toUtf8();
    // Kept unparsed, for encryptedMetadataLegacy to put back.
    _fileDrop = document.value(QStringLiteral("filedrop")).toObject();

    const QJsonObject files = document.value(QStringLiteral("files")).toObject();
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const QByteArray plain = EncryptionHelper::decryptStringSymmetric(
            _metadataKeyForDecryption, entry.value(QStringLiteral("encrypted")).toString().toLatin1());
        const QJsonObject inner = QJsonDocument::fromJson(plain).object();
        const QString filename = inner.value(QStringLiteral("filename")).toString();
        // This is also where an undecryptable entry ends up, as empty plain text parses to an
        // empty object. Its name then never reaches _files, so a 1.2 checksum taken over names "a"
        // and "b" no longer matches once "b" is skipped, and the document is refused below; a 1.0
        // document loads without the entry.
        if (filename.isEmpty()) {
            qCWarning(lcCseMetadata) << "skipping encrypted file" << it.key() << "metadata has an empty file name";
            continue;
        }
        EncryptedFile file;
        file.encryptedFilename = it.key();
        file.authenticationTag
            = QByteArray::fromBase64(entry.value(QStringLiteral("authenticationTag")).toString().toLatin1());
        file.initializationVector
            = QByteArray::fromBase64(entry.value(QStringLiteral("initializationVector")).toString().toLatin1());
        file.originalFilename = filename;
        file.encryptionKey = QByteArray::fromBase64(inner.value(QStringLiteral("key")).toString().toLatin1());
        file.mimetype = inner.value(QStringLiteral("mimetype")).toString().toUtf8();
        // Either directory type leaves the reader as httpd/unix-directory, which is then also what
        // a 1.x rewrite stores.
        if (file.mimetype == "inode/directory")
            file.mimetype = "httpd/unix-directory";
        _files.append(file);
    }

    // Below 1.2 no comparison is made. On a mismatch _files and the keys stay filled, and only the
    // false _isMetadataValid marks them as unusable, so callers must test isValid first.
    if (_existingMetadataVersion < Version1_2 || checkMetadataKeyChecksum(keyText, checksum)) {
        _isMetadataValid = true;
        return;
    }
    qCWarning(lcCseMetadata) << "Failed to validate checksum for legacy metadata!"
                             << "checksum comparison failed"
                             << "server value" << checksum << "client value" << computeMetadataKeyChecksum(keyText);
    _account->reportClientStatus(ClientStatusReportingStatus::EncryptionError);
}

} // namespace TWC
