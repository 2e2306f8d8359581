// The key set-up of an account against the test server, each figure against the bare cost inside it:
// a new device against an in-process RSA-2048 key generation plus one PBKDF2 derivation (the wrapping
// key), a second device entering the mnemonic against one derivation, and a restart that finds its keys
// in the keychain against curl asking the server the same two questions.
#include "benchaccount.h"
#include "benchtree.h"
#include "clientsideencryption.h"
#include "clientsideencryptionprompt.h"
#include "creds/memorykeychain.h"
#include "encryptionhelper.h"
#include "pkey.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdio>

using namespace TWC;

namespace {
constexpr int setupRounds = 5;
constexpr int restartRounds = 30;

// Stands in for the user: it answers at once, whatever the prompt's texts are, and the optional it
// returns always holds a value.
class Answer : public ClientSideEncryptionPrompt {
public:
    QString mnemonic;
    std::optional<QString> askMnemonic(const QString &, const QString &, const QString &) override { return mnemonic; }
};

// One client with its own account. The account is given a plain pointer to answer, a member of the
// same object, so a Device must stay where it was made.
struct Device {
    AccountPtr account;
    Answer answer;

    explicit Device(const TestServer &server)
        : account(BenchAccount::create(server))
    {
        account->setId(QStringLiteral("1"));
        QJsonObject capabilities = TestServer::defaultCapabilities();
        capabilities.insert(QStringLiteral("end-to-end-encryption"), TestServer::e2eCapability(QStringLiteral("2.0")));
        account->setCapabilities(capabilities.toVariantMap());
        account->setE2eEncryptionKeysGenerationAllowed(true);
        account->setAskUserForMnemonic(true);
        account->e2e()->setPrompt(&answer);
    }
    // Members are destroyed in reverse order, answer before account, so the pointer is taken back
    // while both still exist.
    ~Device() { account->e2e()->setPrompt(nullptr); }

    bool initialize()
    {
        bool done = false;
        // Connected before the call, so a signal sent from within initialize() is caught too; done
        // is then already true and the wait is skipped.
        QObject::connect(account->e2e(), &ClientSideEncryption::initializationFinished, [&done] { done = true; });
        account->e2e()->initialize(nullptr);
        // Sleeps until there is an event, so the wait does not burn processor time within the
        // measured span. It ends only through the signal.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // The signal just ends the wait; success is judged by whether the account can encrypt
        // afterwards.
        return account->e2e()->canEncrypt();
    }
};
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    if (qEnvironmentVariableIsEmpty("BENCH_LOG"))
        QLoggingCategory::setFilterRules(QStringLiteral("quillmere.*=false"));

    BenchAccount::Server bench;
    if (!bench.start())
        return 1;
    TestServer &server = bench.server;
    const QString user = QStringLiteral("alice");
    // The keychains outlive the devices and are installed by address. Assigning a new backend to
    // one of them later empties it in place.
    MemoryKeychainBackend firstKeychain;
    MemoryKeychainBackend secondKeychain;

    // Bare costs: what any set-up must spend in OpenSSL.
    const QByteArray salt = EncryptionHelper::generateRandom(40);
    // The derived key is thrown away, as only the time matters. The salt is made once outside, so
    // its cost is not in the figure.
    auto derive = [&salt] { EncryptionHelper::generatePassword(QStringLiteral("abandonabilityable"), salt); };
    auto generate = [] { PKey key(EVP_RSA_gen(2048)); };

    // Larger than any real time, so the first round replaces it; from then on the smallest time is
    // kept.
    double newDevice = 1e300, bareNewDevice = 1e300, secondDevice = 1e300, bareSecondDevice = 1e300;
    QString mnemonic;
    bool ok = true;
    for (int i = 0; i < setupRounds && ok; ++i) {
        // With the server's keys emptied and an empty keychain, the device is new in each round.
        // Otherwise round 2 would meet the keys of round 1.
        server.setE2eKeys(user, {});
        firstKeychain = MemoryKeychainBackend();
        KeychainBackend::setInstance(&firstKeychain);
        {
            // Only the set-up is timed, not making and dropping the account.
            Device first(server);
            // One run per Device, since a second initialize() would find the keys made by the
            // first. After a failure, ok keeps further set-ups from starting.
            newDevice = std::min(newDevice, BenchTree::bestMs(1, [&] { ok = ok && first.initialize(); }));
            mnemonic = first.account->e2e()->getMnemonic();
        }
        bareNewDevice = std::min(bareNewDevice, BenchTree::bestMs(1, [&] {
            generate();
            derive();
        }));

        // Empty again, while the server still has the first device's keys: this is what leads the
        // second device to ask for the mnemonic.
        secondKeychain = MemoryKeychainBackend();
        KeychainBackend::setInstance(&secondKeychain);
        {
            Device second(server);
            // Set before initialize(), which is when the prompt is answered.
            second.answer.mnemonic = mnemonic;
            secondDevice = std::min(secondDevice, BenchTree::bestMs(1, [&] { ok = ok && second.initialize(); }));
        }
        bareSecondDevice = std::min(bareSecondDevice, BenchTree::bestMs(1, derive));
    }
    if (!ok) {
        std::printf("a set-up failed\n");
        return 1;
    }
    BenchTree::printFigure("new device vs keygen + derivation", newDevice, bareNewDevice, "ms");
    BenchTree::printFigure("second device vs derivation", secondDevice, bareSecondDevice, "ms");

    // A restart: keychain reads and the two requests of the saved-keys check, against curl's two requests.
    KeychainBackend::setInstance(&firstKeychain);
    const QString base = server.url().toString() + QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/v2/");
    // One curl process fetches both addresses. Each -o belongs to one address, so it is given
    // twice; with a single one the second reply would go to standard output.
    const QStringList curlArgs { QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
        QStringLiteral("-u"), QStringLiteral("alice:pw"), QStringLiteral("-H"), QStringLiteral("OCS-APIREQUEST: true"),
        base + QStringLiteral("public-key?format=json"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
        base + QStringLiteral("private-key?format=json") };
    double restart = 1e300, curl = 1e300;
    for (int i = 0; i < restartRounds && ok; ++i) {
        {
            // A new Device each time, but with the keychain and server keys of the last set-up
            // round, which belong together.
            Device restarted(server);
            restart = std::min(restart, BenchTree::bestMs(1, [&] { ok = ok && restarted.initialize(); }));
        }
        // execute() waits for curl to exit, so its time includes starting the process. A negative
        // result, for a curl that cannot be started or crashes, counts as a failure too.
        curl = std::min(
            curl, BenchTree::bestMs(1, [&] { ok = ok && QProcess::execute(QStringLiteral("curl"), curlArgs) == 0; }));
    }
    if (!ok) {
        std::printf("a restart failed\n");
        return 1;
    }
    BenchTree::printFigure("restart with keys vs curl", restart, curl, "ms");
    // The installed keychain is a local of main, so the pointer to it is dropped before it goes
    // out of scope.
    KeychainBackend::setInstance(nullptr);
    return 0;
}
