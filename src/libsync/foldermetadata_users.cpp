// Folder users (each holds the metadata key encrypted for their certificate) and entries deposited by file drop.

#include "foldermetadata.h"

#include "account.h"
#include "clientsideencryption.h"
#include "clientstatusreportingcommon.h"
#include "encryptionhelper.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace TWC {

// Changes who can read an encrypted subtree and turns file-drop deposits into ordinary entries.
// addUser and removeUser follow one sequence: snapshot the key, checksums and users, draw a new
// key, edit the user table, then have updateUsersEncryptedMetadataKey encrypt the key again for
// everyone listed; a failure puts the three snapshots back. Deposits take two steps:
// parseFileDropPart queues what the current user can open, and moveFromFileDropToFiles later
// decrypts the queue into the entry list. Nothing here uploads: changes stay in memory until the
// document is written.
bool FolderMetadata::addUser(const QString &userId, const QSslCertificate &certificate, CertificateType certificateType)
{
    if (!_isRootEncryptedFolder) {
        qCWarning(lcCseMetadata) << "Could not add a folder user to a non top level folder.";
        return false;
    }
    QSslCertificate copy = certificate;
    const CertificateInformation description(certificateType == HardwareCertificate
            ? CertificateInformation::HardwareCertificate
            : CertificateInformation::SoftwareQuillmereCertificate,
        {}, std::move(copy));
    if (userId.isEmpty() || certificate.isNull() || !description.canEncrypt()) {
        qCWarning(lcCseMetadata) << "Could not add a folder user. Invalid userId or certificate." << userId
                                 << (certificate.isNull() ? "user certificate is invalid" : "user certificate is valid")
                                 << (description.canEncrypt() ? "certificate of share receiver user can encrypt"
                                                              : "certificate of share receiver user cannot encrypt");
        return false;
    }
    // Every reader refuses a document that lists it: sharing would lock everyone out.
    if (!_account->e2e()->isTrustedUserCertificate(userId, certificate)) {
        qCWarning(lcCseMetadata) << "Could not add a folder user. The certificate is not the server's for" << userId;
        return false;
    }

    // Nothing changes unless every user, the new one too, gets the new key.
    const QByteArray previousKey = _metadataKeyForEncryption;
    const QSet<QByteArray> previousChecksums = _keyChecksums;
    const QHash<QString, FolderUser> previousUsers = _folderUsers;
    createNewMetadataKeyForEncryption();
    // An entry with the same id is replaced, so a user is listed once. The encrypted key stays
    // empty until the next call fills it.
    _folderUsers.insert(userId, FolderUser { userId, certificate.toPem(), {} });
    if (!updateUsersEncryptedMetadataKey()) {
        _metadataKeyForEncryption = previousKey;
        _keyChecksums = previousChecksums;
        _folderUsers = previousUsers;
        return false;
    }
    return true;
}

bool FolderMetadata::removeUser(const QString &userId)
{
    if (!_isRootEncryptedFolder) {
        qCWarning(lcCseMetadata) << "Could not add remove folder user from a non top level folder.";
        return false;
    }
    if (userId.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not remove a folder user. Invalid userId.";
        return false;
    }
    // Taken before anything changes, since a failure halfway through the re-encryption must leave
    // the old key and the old encrypted copies matching each other.
    const QByteArray previousKey = _metadataKeyForEncryption;
    const QSet<QByteArray> previousChecksums = _keyChecksums;
    const QHash<QString, FolderUser> previousUsers = _folderUsers;
    // The removed user still knows the old key, so later documents need a new one. Only the
    // encryption key changes here; _metadataKeyForDecryption keeps the value used to read the
    // stored document.
    createNewMetadataKeyForEncryption();
    _folderUsers.remove(userId);
    if (!updateUsersEncryptedMetadataKey()) {
        _metadataKeyForEncryption = previousKey;
        _keyChecksums = previousChecksums;
        _folderUsers = previousUsers;
        return false;
    }
    return true;
}

bool FolderMetadata::updateUsersEncryptedMetadataKey()
{
    if (!_isRootEncryptedFolder) {
        qCWarning(lcCseMetadata) << "Could not update folder users in a non top level folder.";
        return false;
    }
    if (_metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not update folder users with empty metadataKey!";
        return false;
    }
    // Iterating by non-const reference detaches the hash from the caller's snapshot, which
    // therefore keeps the old copies. If users A, B and C are visited in that order and B fails, A
    // already holds the new key while B and C hold the old one, so callers must restore the table
    // on false.
    for (FolderUser &user : _folderUsers) {
        const CertificateInformation description(nullptr, QSslCertificate(user.certificatePem));
        const QByteArray encrypted = encryptDataWithPublicKey(_metadataKeyForEncryption, description);
        if (encrypted.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not update folder users with empty encryptedMetadataKey!" << user.userId;
            return false;
        }
        user.encryptedMetadataKey = encrypted;
    }
    return true;
}

// Queues the deposits that name the current user and whose key this user can decrypt. Those for
// others or with missing parts are left out of the queue only; setupExistingMetadataV2 keeps the
// raw part in _fileDrop, so they survive the next write.
void FolderMetadata::parseFileDropPart(const QJsonDocument &doc)
{
    // Deposited entries come from outside the folder's users: a bad one is skipped, never fatal.
    const QString currentUser = _account->davUser();
    const QJsonObject fileDrop = doc.object().value(QStringLiteral("filedrop")).toObject();
    for (auto it = fileDrop.constBegin(); it != fileDrop.constEnd(); ++it) {
        const QJsonObject object = it.value().toObject();
        QJsonObject addressed;
        for (const QJsonValue &user : object.value(QStringLiteral("users")).toArray()) {
            if (user.toObject().value(QStringLiteral("userId")).toString() == currentUser) {
                addressed = user.toObject();
                break;
            }
        }
        if (addressed.isEmpty())
            continue;

        FileDropEntry entry;
        entry.encryptedFilename = it.key();
        entry.cipherText = object.value(QStringLiteral("ciphertext")).toString().toLatin1();
        entry.nonce = QByteArray::fromBase64(object.value(QStringLiteral("nonce")).toString().toLatin1());
        entry.authenticationTag
            = QByteArray::fromBase64(object.value(QStringLiteral("authenticationTag")).toString().toLatin1());
        entry.userId = currentUser;
        if (entry.cipherText.isEmpty() || entry.nonce.isEmpty() || entry.authenticationTag.isEmpty()) {
            qCWarning(lcCseMetadata) << "Skipping filedrop entry" << it.key() << "fileDropEntry is invalid for userId"
                                     << currentUser;
            continue;
        }
        entry.decryptedFiledropKey = decryptDataWithPrivateKey(
            QByteArray::fromBase64(addressed.value(QStringLiteral("encryptedFiledropKey")).toString().toLatin1()));
        if (entry.decryptedFiledropKey.isEmpty()) {
            qCWarning(lcCseMetadata) << "Skipping filedrop entry" << it.key()
                                     << "encryptedFiledropKey decryption failed";
            continue;
        }
        _fileDropEntries.append(entry);
    }
}

QString FolderMetadata::freeOriginalFilename(const QString &name) const
{
    const auto taken = [this](const QString &candidate) {
        return std::any_of(_files.cbegin(), _files.cend(),
            [&candidate](const EncryptedFile &file) { return file.originalFilename == candidate; });
    };
    if (!taken(name))
        return name;
    // A taken "report.pdf" becomes "report (2).pdf", and "archive.tar.gz" becomes "archive.tar
    // (2).gz", as only the last suffix is split off. A name such as ".profile" has an empty base
    // and is kept whole: ".profile (2)".
    const QFileInfo info(name);
    const QString base = info.completeBaseName().isEmpty() ? name : info.completeBaseName();
    const QString suffix
        = info.completeBaseName().isEmpty() || info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    for (int number = 2;; ++number) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(base).arg(number).arg(suffix);
        if (!taken(candidate))
            return candidate;
    }
}

bool FolderMetadata::moveFromFileDropToFiles()
{
    if (_fileDropEntries.isEmpty())
        return false;
    for (const FileDropEntry &entry : std::as_const(_fileDropEntries)) {
        const QByteArray plain = EncryptionHelper::decryptThenUnGzipData(
            entry.decryptedFiledropKey, QByteArray::fromBase64(entry.cipherText), entry.nonce);
        // A deposit that fails here or below is passed over without touching _fileDrop, so it is
        // written back as it came and can be tried again after the next read. fail is const and
        // leaves _isMetadataValid as it is.
        if (plain.isEmpty()) {
            fail("Could not decrypt filedrop metadata.");
            continue;
        }
        EncryptedFile file
            = parseEncryptedFileFromJson(entry.encryptedFilename, QJsonDocument::fromJson(plain).object());
        if (file.originalFilename.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could parse filedrop metadata. Encrypted file" << entry.encryptedFilename
                                     << "metadata is invalid";
            _account->reportClientStatus(ClientStatusReportingStatus::EncryptionError);
            continue;
        }
        // setupExistingMetadataV2 leaves the mimetype empty on folders, so a deposited file
        // without one could not be told from them by that field.
        if (file.mimetype.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could parse filedrop metadata. mimetype is empty for file"
                                     << file.originalFilename;
            _account->reportClientStatus(ClientStatusReportingStatus::EncryptionError);
            continue;
        }
        // A deposited file never takes the place of one the users already have.
        file.originalFilename = freeOriginalFilename(file.originalFilename);
        addEncryptedFile(file);
        // Only now, with the entry handed to the file list, may the deposit leave the raw part.
        // Left in, it would be written out again and offered once more at the next read.
        _fileDrop.remove(entry.encryptedFilename);
    }
    // Failed deposits leave the queue as well, so a second call returns false. A true result means
    // there were deposits, not that one was moved.
    _fileDropEntries.clear();
    return true;
}

} // namespace TWC
