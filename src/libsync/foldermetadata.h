#pragma once

#include "veldorasynclib.h"

#include "accountfwd.h"
#include "certificateinformation.h"
#include "rootencryptedfolderinfo.h"
#include "syncjournalfilerecord.h"

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QSet>
#include <QSslCertificate>
#include <QString>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcCseMetadata)

/**
 * The metadata of one end-to-end-encrypted folder: its entries (encrypted name,
 * plain name, content key) and, for the top of an encrypted subtree, the users
 * who hold its metadata key. Reads the formats 1.0, 1.2 and 2.0 and writes the
 * newest the server supports, never one older than the folder already has.
 * Set-up ends with one queued setupComplete; check isValid then.
 */
class VELDORASYNC_EXPORT FolderMetadata : public QObject {
    Q_OBJECT

public:
    enum MetadataVersion {
        VersionUnknown = -1,
        Version1_0 = 0,
        Version1_2 = 1,
        Version2_0 = 2,
    };

    enum FolderType {
        Nested = 0,
        Root = 1,
    };
    Q_ENUM(FolderType)

    enum CertificateType {
        SoftwareQuillmereCertificate = CertificateInformation::SoftwareQuillmereCertificate,
        HardwareCertificate = CertificateInformation::HardwareCertificate,
    };
    Q_ENUM(CertificateType)

    struct EncryptedFile {
        QByteArray encryptionKey;
        QByteArray mimetype;
        QByteArray initializationVector;
        QByteArray authenticationTag;
        QString encryptedFilename;
        QString originalFilename;

        bool isDirectory() const;
    };

    struct FolderUser {
        QString userId;
        QByteArray certificatePem;
        QByteArray encryptedMetadataKey;
        // Added by a file-drop party; not ours to drop when the document is written again.
        QByteArray encryptedFiledropKey {};
    };

    struct FileDropEntry {
        QString encryptedFilename;
        QByteArray cipherText;
        QByteArray nonce;
        QByteArray authenticationTag;
        QString userId;
        QByteArray decryptedFiledropKey;
    };

    /** Metadata as fetched; an empty reply is a folder without metadata yet. */
    FolderMetadata(AccountPtr account, const QString &remoteFolderRoot, const QByteArray &metadata,
        const RootEncryptedFolderInfo &rootEncryptedFolderInfo, const QByteArray &signature = {},
        QObject *parent = nullptr);
    /** New metadata for a folder that has none. */
    FolderMetadata(AccountPtr account, const QString &remoteFolderRoot, FolderType folderType = Nested);

    static EncryptionStatusEnums::ItemEncryptionStatus fromMedataVersionToItemEncryptionStatus(
        MetadataVersion metadataVersion);
    static MetadataVersion fromItemEncryptionStatusToMedataVersion(
        EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus);

    /** The text to upload; empty on failure. A 2.0 write leaves its signature in metadataSignature. */
    QByteArray encryptedMetadata();
    QList<EncryptedFile> files() const { return _files; }

    bool addUser(const QString &userId, const QSslCertificate &certificate, CertificateType certificateType);
    bool removeUser(const QString &userId);
    QList<FolderUser> folderUsers() const { return _folderUsers.values(); }

    /** Moves the file-drop entries addressed to this user into the entries; false when there were none. */
    bool moveFromFileDropToFiles();
    bool isFileDropPresent() const { return !_fileDropEntries.isEmpty(); }

    bool isValid() const { return _isMetadataValid; }
    bool isRootEncryptedFolder() const { return _isRootEncryptedFolder; }
    bool isVersion2AndUp() const { return _existingMetadataVersion == Version2_0; }
    MetadataVersion existingMetadataVersion() const { return _existingMetadataVersion; }
    EncryptionStatusEnums::ItemEncryptionStatus existingMetadataEncryptionStatus() const;
    EncryptionStatusEnums::ItemEncryptionStatus encryptedMetadataEncryptionStatus() const;
    bool encryptedMetadataNeedUpdate() const;

    QByteArray metadataKeyForEncryption() const { return _metadataKeyForEncryption; }
    QByteArray metadataKeyForDecryption() const { return _metadataKeyForDecryption; }
    const QSet<QByteArray> &keyChecksums() const { return _keyChecksums; }
    QByteArray metadataSignature() const { return _metadataSignature; }
    QByteArray initialMetadata() const { return _initialMetadata; }
    quint64 counter() const { return _counter; }
    quint64 newCounter() const { return _counter + 1; }

    /** The compact, canonical bytes that a 2.0 signature covers: without anything a file-drop party adds. */
    static QByteArray prepareMetadataForSignature(const QJsonDocument &fullMetadata);

signals:
    void setupComplete();

public slots:
    void addEncryptedFile(const TWC::FolderMetadata::EncryptedFile &file);
    void removeEncryptedFile(const TWC::FolderMetadata::EncryptedFile &file);
    void removeAllEncryptedFiles();

private:
    /** The document proper: a JSON text held as a string inside the server's reply. */
    static QJsonDocument metadataDocumentOf(const QByteArray &reply);
    void initMetadata();
    void initEmptyMetadata();
    void initEmptyMetadataLegacy();
    void setupExistingMetadata(const QByteArray &metadata);
    void setupExistingMetadataV2(const QByteArray &metadata);
    void setupExistingMetadataLegacy(const QByteArray &metadata);
    void setupVersionFromExistingMetadata(const QByteArray &metadata);
    bool updateUsersEncryptedMetadataKey();
    void createNewMetadataKeyForEncryption();
    void emitSetupComplete();

    QByteArray encryptedMetadataV2();
    QByteArray encryptedMetadataLegacy();
    bool verifyMetadataKey(const QByteArray &metadataKey) const;
    QByteArray computeMetadataKeyChecksum(const QByteArray &encryptedMetadataKey) const;
    bool checkMetadataKeyChecksum(const QByteArray &encryptedMetadataKey, const QByteArray &checksum) const;
    QJsonObject convertFileToJsonObject(const EncryptedFile &file) const;
    EncryptedFile parseEncryptedFileFromJson(const QString &encryptedFilename, const QJsonValue &value) const;
    QByteArray encryptDataWithPublicKey(const QByteArray &data, const CertificateInformation &certificate) const;
    QByteArray decryptDataWithPrivateKey(const QByteArray &base64Data) const;
    void parseFileDropPart(const QJsonDocument &doc);
    QString freeOriginalFilename(const QString &name) const;
    MetadataVersion latestSupportedMetadataVersion() const;
    void fail(const char *message) const;

    AccountPtr _account;
    QString _remoteFolderRoot;
    QByteArray _initialMetadata;
    bool _isRootEncryptedFolder = false;
    QByteArray _metadataKeyForEncryption;
    QByteArray _metadataKeyForDecryption;
    QSet<QByteArray> _keyChecksums;
    // What this client last saw of the folder: a document below that counter is a replay.
    quint64 _lastSeenCounter = 0;
    // The "filedrop" part as read (1.x and 2.0): written back without the entries moved into the files.
    QJsonObject _fileDrop;
    QHash<QString, FolderUser> _folderUsers;
    quint64 _counter = 0;
    MetadataVersion _existingMetadataVersion = VersionUnknown;
    MetadataVersion _encryptedMetadataVersion = VersionUnknown;
    QByteArray _metadataSignature;
    QByteArray _initialSignature;
    QList<EncryptedFile> _files;
    QList<FileDropEntry> _fileDropEntries;
    bool _isMetadataValid = false;
};

} // namespace TWC
