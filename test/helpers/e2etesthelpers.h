#pragma once

#include "certificateinformation.h"
#include "certificates.h"
#include "clientsideencryption.h"
#include "clientsideencryptionprompt.h"

#include <QMetaObject>
#include <QProcess>
#include <QSslCertificate>

namespace TWC::E2eTest {

inline CertificateInformation softwareCertificate(const KeyAndCertificate &pair)
{
    return CertificateInformation(CertificateInformation::SoftwareQuillmereCertificate, pair.privateKeyPem,
        QSslCertificate(pair.certificatePem));
}

inline CertificateInformation hardwareCertificate(const KeyAndCertificate &pair)
{
    return CertificateInformation(CertificateInformation::HardwareCertificate, {}, QSslCertificate(pair.certificatePem));
}

/** The authority that plays the server's key for makeUsers and makeReady: one per test process. */
inline const KeyAndCertificate &serverAuthority()
{
    static const KeyAndCertificate ca = Certificates::makeCa(QStringLiteral("Veldora test CA"));
    return ca;
}

/** End-to-end certificates for the users, issued by the server's key as the server would. */
inline QList<KeyAndCertificate> makeUsers(const QStringList &userIds)
{
    QList<KeyAndCertificate> users;
    for (const QString &userId : userIds)
        users.append(Certificates::makeUserCertificate(serverAuthority(), userId));
    return users;
}

/** Gives the engine the user's certificate and key, a mnemonic and the server's key, as a key set-up leaves it. */
inline void makeReady(ClientSideEncryption &engine, const KeyAndCertificate &pair)
{
    engine.setEncryptionCertificate(softwareCertificate(pair));
    engine.setServerPublicKey(Certificates::publicKeyPem(serverAuthority().certificatePem));
    QMetaObject::invokeMethod(&engine, "setMnemonic", Q_ARG(QString, QStringLiteral("abandon ability able")));
}

/** Answers the key set-up's mnemonic questions from a list; nullopt (or an exhausted list) cancels. */
class ScriptedPrompt : public ClientSideEncryptionPrompt
{
public:
    QList<std::optional<QString>> answers;
    QStringList previousEntries; // what each question offered as the earlier entry
    QString lastLabel;

    std::optional<QString> askMnemonic(const QString &, const QString &label, const QString &previousEntry) override
    {
        previousEntries.append(previousEntry);
        lastLabel = label;
        return answers.isEmpty() ? std::nullopt : answers.takeFirst();
    }

    // The hardware token's PIN questions, the same way; and how often the token refused a PIN.
    QList<std::optional<QString>> pinAnswers;
    int pinQuestions = 0;
    int loginFailures = 0;

    std::optional<QString> askTokenPin(const QString &, const QString &) override
    {
        ++pinQuestions;
        return pinAnswers.isEmpty() ? std::nullopt : pinAnswers.takeFirst();
    }

    void tokenLoginFailed(const QString &, const QString &) override { ++loginFailures; }
};

struct OpensslRun
{
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

/** Runs the openssl command line with the arguments and the bytes on standard input. */
inline OpensslRun openssl(const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForStarted())
        return {};
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished())
        return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
        process.readAllStandardError()};
}

} // namespace TWC::E2eTest
