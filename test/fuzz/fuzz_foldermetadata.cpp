// Encrypted-folder metadata as the server hands it over: every format, top-level and nested, with the
// signature after a NUL byte; then the entries are written again and file-drop entries moved.
#include "fuzzcommon.h"

#include "account.h"
#include "certificates.h"
#include "foldermetadata.h"

#include <QCoreApplication>
#include <QMetaObject>

using namespace TWC;

namespace {
// Parses the input as folder metadata for an account with a full set of encryption keys, once as a
// default root folder and once as a nested one. The account, its certificates and the application
// object are built on the first input and reused, since making keys is slow. Metadata that parses
// as valid then goes through the file-drop move and is encrypted again.
struct Setup
{
    // QCoreApplication keeps references to argc and argv, so these members are declared before app
    // and live as long as it does.
    int argc = 1;
    char name[5] = "fuzz";
    char *argv[1] = {name};
    QCoreApplication app{argc, argv};
    AccountPtr account = Account::create();
    QByteArray key = QByteArray(16, 'k');

    Setup()
    {
        account->setDavUser(QStringLiteral("alice"));
        account->setCapabilities({{QStringLiteral("end-to-end-encryption"),
            QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), QStringLiteral("2.0")}}}});
        const KeyAndCertificate ca = Certificates::makeCa(QStringLiteral("fuzz CA"));
        const KeyAndCertificate alice = Certificates::makeUserCertificate(ca, QStringLiteral("alice"));
        account->e2e()->setEncryptionCertificate(CertificateInformation(
            CertificateInformation::SoftwareQuillmereCertificate, alice.privateKeyPem, QSslCertificate(alice.certificatePem)));
        // The server key comes from the same CA that alice's certificate was made with, so the two
        // belong together.
        account->e2e()->setServerPublicKey(Certificates::publicKeyPem(ca.certificatePem));
        QMetaObject::invokeMethod(account->e2e(), "setMnemonic", Q_ARG(QString, QStringLiteral("abandon ability")));
    }
};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Setup setup;
    const QList<QByteArray> parts = FuzzInput::splitAtNul(data, size);
    const RootEncryptedFolderInfo nested(QStringLiteral("/top"), setup.key, setup.key,
        {QByteArray("ee6321d758cc85fac5f6ad5983bbd4ad1dd594c564fcc8e2f5896f09afc4d574")});
    for (const RootEncryptedFolderInfo &info : {RootEncryptedFolderInfo::makeDefault(), nested}) {
        FolderMetadata metadata(setup.account, QStringLiteral("/"), parts.at(0), info, parts.at(1));
        // Random bytes mostly stop here; continue rather than return, so the nested case still
        // gets its turn.
        if (!metadata.isValid())
            continue;
        for (const auto &file : metadata.files())
            FUZZ_CHECK(!file.originalFilename.isEmpty());
        metadata.moveFromFileDropToFiles();
        FUZZ_CHECK(!metadata.isFileDropPresent());
        // Runs after the move, so the entries taken from the file drop are written out too; the
        // result is not compared with the input.
        metadata.encryptedMetadata();
    }
    return 0;
}
