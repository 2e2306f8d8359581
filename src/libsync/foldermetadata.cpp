// Set-up, version handling and the entry list of encrypted-folder metadata.

#include "foldermetadata.h"

#include "account.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "clientstatusreportingcommon.h"
#include "encryptionhelper.h"
#include "utility.h"

#include <QJsonObject>
#include <QTimer>

namespace TWC {

Q_LOGGING_CATEGORY(lcCseMetadata, "quillmere.sync.clientsideencryption.metadata", QtInfoMsg)

namespace {
// The version may be a JSON string or a number. One decimal is forced, so the number 2 becomes
// "2.0" and 1.2 becomes "1.2"; other JSON types give an empty text, which matches no version.
QString versionText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toDouble(), 'f', 1);
    return {};
}
} // namespace

// Parses twice, because "meta-data" is a string that itself contains JSON. A missing level yields
// an empty object in Qt, so a malformed reply ends as an empty document rather than an error.
QJsonDocument FolderMetadata::metadataDocumentOf(const QByteArray &reply)
{
    const QJsonObject data = QJsonDocument::fromJson(reply)
                                 .object()
                                 .value(QStringLiteral("ocs"))
                                 .toObject()
                                 .value(QStringLiteral("data"))
                                 .toObject();
    return QJsonDocument::fromJson(data.value(QStringLiteral("meta-data")).toString().toUtf8());
}

// An entry without a mimetype counts as a folder too.
bool FolderMetadata::EncryptedFile::isDirectory() const
{
    return mimetype.isEmpty() || mimetype == "inode/directory" || mimetype == "httpd/unix-directory";
}

FolderMetadata::FolderMetadata(AccountPtr account, const QString &remoteFolderRoot, const QByteArray &metadata,
    const RootEncryptedFolderInfo &rootEncryptedFolderInfo, const QByteArray &signature, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    , _remoteFolderRoot(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(remoteFolderRoot)))
    , _initialMetadata(metadata)
    , _isRootEncryptedFolder(rootEncryptedFolderInfo.path == QLatin1String("/"))
    , _metadataKeyForEncryption(rootEncryptedFolderInfo.keyForEncryption)
    , _metadataKeyForDecryption(rootEncryptedFolderInfo.keyForDecryption)
    , _keyChecksums(rootEncryptedFolderInfo.keyChecksums)
    , _lastSeenCounter(rootEncryptedFolderInfo.counter)
    , _initialSignature(signature)
{
    // Must come before initMetadata, which picks the parser by the version found here.
    setupVersionFromExistingMetadata(_initialMetadata);
    initMetadata();
}

// For a folder that has no metadata yet: there is nothing to parse and no key to take over, so the
// set-up starts empty.
FolderMetadata::FolderMetadata(AccountPtr account, const QString &remoteFolderRoot, FolderType folderType)
    : _account(std::move(account))
    , _remoteFolderRoot(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(remoteFolderRoot)))
    , _isRootEncryptedFolder(folderType == Root)
{
    initEmptyMetadata();
}

EncryptionStatusEnums::ItemEncryptionStatus FolderMetadata::fromMedataVersionToItemEncryptionStatus(
    MetadataVersion metadataVersion)
{
    using Status = EncryptionStatusEnums::ItemEncryptionStatus;
    switch (metadataVersion) {
    case Version1_0:
        return Status::Encrypted;
    case Version1_2:
        return Status::EncryptedMigratedV1_2;
    case Version2_0:
        return Status::EncryptedMigratedV2_0;
    case VersionUnknown:
        break;
    }
    return Status::NotEncrypted;
}

// The reverse of fromMedataVersionToItemEncryptionStatus: NotEncrypted and VersionUnknown stand
// for each other, so a round trip gives back the starting value.
FolderMetadata::MetadataVersion FolderMetadata::fromItemEncryptionStatusToMedataVersion(
    EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus)
{
    using Status = EncryptionStatusEnums::ItemEncryptionStatus;
    switch (encryptionStatus) {
    case Status::Encrypted:
        return Version1_0;
    case Status::EncryptedMigratedV1_2:
        return Version1_2;
    case Status::EncryptedMigratedV2_0:
        return Version2_0;
    case Status::NotEncrypted:
        break;
    }
    return VersionUnknown;
}

EncryptionStatusEnums::ItemEncryptionStatus FolderMetadata::existingMetadataEncryptionStatus() const
{
    return fromMedataVersionToItemEncryptionStatus(_existingMetadataVersion);
}

EncryptionStatusEnums::ItemEncryptionStatus FolderMetadata::encryptedMetadataEncryptionStatus() const
{
    return fromMedataVersionToItemEncryptionStatus(_encryptedMetadataVersion);
}

// Maps the server's announced API version to the highest format it covers, testing from the top
// down: 1.1 gives Version1_0 and 2.1 gives Version2_0. Below 1.0 nothing is supported.
FolderMetadata::MetadataVersion FolderMetadata::latestSupportedMetadataVersion() const
{
    const double apiVersion = _account->capabilities().clientSideEncryptionVersion();
    if (apiVersion >= 2.0)
        return Version2_0;
    if (apiVersion >= 1.2)
        return Version1_2;
    if (apiVersion >= 1.0)
        return Version1_0;
    return VersionUnknown;
}

bool FolderMetadata::encryptedMetadataNeedUpdate() const
{
    // Comparing as integers works only while the enumerators are numbered in ascending version
    // order; encryptedMetadata depends on the same order.
    return int(_existingMetadataVersion) < int(latestSupportedMetadataVersion());
}

// Logs and reports to the account, but leaves the object's state alone; the caller still has to
// return or signal completion itself.
void FolderMetadata::fail(const char *message) const
{
    qCWarning(lcCseMetadata) << message;
    _account->reportClientStatus(ClientStatusReportingStatus::EncryptionError);
}

void FolderMetadata::setupVersionFromExistingMetadata(const QByteArray &metadata)
{
    const QJsonObject document = metadataDocumentOf(metadata).object();
    const QJsonObject metadataObject = document.value(QStringLiteral("metadata")).toObject();
    // The version inside "metadata" takes precedence, and the top-level one is read only when that
    // key is absent. A "version" of an unusable type in "metadata" therefore does not fall back to
    // the outer one.
    const QString version = metadataObject.contains(QStringLiteral("version"))
        ? versionText(metadataObject.value(QStringLiteral("version")))
        : versionText(document.value(QStringLiteral("version")));
    // Version 1.1 is handled as 1.0. Text that matches none of these leaves
    // _existingMetadataVersion as it was.
    if (version == QLatin1String("1.2"))
        _existingMetadataVersion = Version1_2;
    else if (version == QLatin1String("2.0") || version == QLatin1String("2"))
        _existingMetadataVersion = Version2_0;
    else if (version == QLatin1String("1.0") || version == QLatin1String("1.1"))
        _existingMetadataVersion = Version1_0;
}

void FolderMetadata::initMetadata()
{
    if (_initialMetadata.isEmpty()) {
        // initEmptyMetadata signals completion itself, so returning here keeps the signal from
        // being sent twice.
        initEmptyMetadata();
        return;
    }
    setupExistingMetadata(_initialMetadata);
    // Missing keys are only logged. setupComplete follows whether or not the set-up worked, so its
    // receivers must check the outcome themselves.
    if (_metadataKeyForEncryption.isEmpty() || _metadataKeyForDecryption.isEmpty())
        qCWarning(lcCseMetadata) << "Failed to setup FolderMetadata. Could not parse/create metadataKey!";
    emitSetupComplete();
}

// Chooses the format by what the server supports. In the newer format a root folder needs its
// first user before it is valid, while a folder below it adds no user and creates no key here.
void FolderMetadata::initEmptyMetadata()
{
    if (latestSupportedMetadataVersion() < Version2_0) {
        initEmptyMetadataLegacy();
        return;
    }
    if (_isRootEncryptedFolder) {
        ClientSideEncryption *e2e = _account->e2e();
        const CertificateType type
            = e2e->useTokenBasedEncryption() ? HardwareCertificate : SoftwareQuillmereCertificate;
        if (!addUser(_account->davUser(), e2e->getCertificate(), type)) {
            fail("Empty metadata setup failed. Could not add first user.");
            // Completion is signalled on failure as well, so that nobody waits forever;
            // _isMetadataValid is not set, and encryptedMetadata then refuses to work.
            emitSetupComplete();
            return;
        }
        // Copied only after addUser has succeeded, so that what is encrypted next can be decrypted
        // with the same key.
        _metadataKeyForDecryption = _metadataKeyForEncryption;
    }
    _isMetadataValid = true;
    emitSetupComplete();
}

void FolderMetadata::initEmptyMetadataLegacy()
{
    // The older format starts with one random key of 16 bytes (128 bits), used in both directions.
    _metadataKeyForEncryption = EncryptionHelper::generateRandom(16);
    _metadataKeyForDecryption = _metadataKeyForEncryption;
    _isMetadataValid = true;
    emitSetupComplete();
}

void FolderMetadata::emitSetupComplete()
{
    // Set-up runs inside the constructors, when nobody can have connected to the signal yet, so it
    // is sent from the event loop instead. With this object as context, the call is dropped if the
    // object is destroyed first.
    QTimer::singleShot(0, this, [this] { emit setupComplete(); });
}

// Branches on the version found by setupVersionFromExistingMetadata. An unknown version is
// reported and nothing is parsed, so the metadata is not filled in.
void FolderMetadata::setupExistingMetadata(const QByteArray &metadata)
{
    switch (_existingMetadataVersion) {
    case VersionUnknown:
        qCWarning(lcCseMetadata) << "Could not setup metadata. Incorrect version" << _existingMetadataVersion;
        _account->reportClientStatus(ClientStatusReportingStatus::EncryptionError);
        return;
    case Version1_0:
    case Version1_2:
        setupExistingMetadataLegacy(metadata);
        return;
    case Version2_0:
        break;
    }
    setupExistingMetadataV2(metadata);
}

// Writes in the newest format the server supports, which may upgrade an older folder. An empty
// result means failure or refusal and must not be uploaded as metadata.
QByteArray FolderMetadata::encryptedMetadata()
{
    if (!_isMetadataValid) {
        qCWarning(lcCseMetadata) << "Could not encrypt non-initialized metadata!";
        return {};
    }
    const MetadataVersion version = latestSupportedMetadataVersion();
    // A server that announces less than the folder already uses must not make us drop its users and signature.
    if (int(version) < int(_existingMetadataVersion)) {
        qCWarning(lcCseMetadata) << "Refusing to write metadata of version" << version << "for a folder of version"
                                 << _existingMetadataVersion;
        return {};
    }
    const QByteArray result = version == Version2_0 ? encryptedMetadataV2() : encryptedMetadataLegacy();
    // Recorded only for a successful result, since encryptedMetadataEncryptionStatus derives its
    // answer from it.
    if (!result.isEmpty())
        _encryptedMetadataVersion = version;
    return result;
}

void FolderMetadata::addEncryptedFile(const EncryptedFile &file)
{
    if (!_isMetadataValid) {
        qCWarning(lcCseMetadata) << "Could not add encrypted file to non-initialized metadata!";
        return;
    }
    // Removing first keeps one entry per original name; an updated file therefore moves to the end
    // of the list.
    removeEncryptedFile(file);
    _files.append(file);
}

// Matches on the original file name alone, so the other fields of `file` need not be filled in.
// Erasing invalidates the iterator, hence the immediate return after the first match.
void FolderMetadata::removeEncryptedFile(const EncryptedFile &file)
{
    for (auto it = _files.begin(); it != _files.end(); ++it) {
        if (it->originalFilename == file.originalFilename) {
            _files.erase(it);
            return;
        }
    }
}

void FolderMetadata::removeAllEncryptedFiles()
{
    _files.clear();
}

QByteArray FolderMetadata::encryptDataWithPublicKey(
    const QByteArray &data, const CertificateInformation &certificate) const
{
    ClientSideEncryption *e2e = _account->e2e();
    const auto result = EncryptionHelper::encryptStringAsymmetric(certificate, e2e->paddingMode(), *e2e, data);
    // An empty result is treated as a failure, so callers can take an empty return value as the
    // sign of an error.
    if (!result || result->isEmpty()) {
        fail("fail to encryptDataWithPublicKey");
        return {};
    }
    return *result;
}

// Counterpart of encryptDataWithPublicKey, using the account's own certificate and the same
// padding mode; the two modes must agree or decryption fails.
QByteArray FolderMetadata::decryptDataWithPrivateKey(const QByteArray &base64Data) const
{
    ClientSideEncryption *e2e = _account->e2e();
    const auto result = EncryptionHelper::decryptStringAsymmetric(
        e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, base64Data);
    if (!result || result->isEmpty()) {
        fail("ERROR. Could not decrypt the metadata key");
        return {};
    }
    return *result;
}

} // namespace TWC
