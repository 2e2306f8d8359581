#pragma once

// One client device of an end-to-end user: an account signed in to a test server, its key set-up and the
// answers its user gives. Header-only: the test links veldorasync and veldora_testserver.

#include "account.h"
#include "clientsideencryption.h"
#include "e2etesthelpers.h"
#include "serverfixture.h"

#include <QSignalSpy>

namespace TWC::E2eTest {

struct Device {
    AccountPtr account;
    ScriptedPrompt prompt;

    /** An account of user on the server, with the encryption API of apiVersion announced. */
    Device(const TestServer &server, const QString &user, const QString &password, const QString &accountId,
        const QString &apiVersion = QStringLiteral("2.0"))
    {
        account = makeAccount(server.url(), new FixedLoginCredentials(user, password));
        account->setDavUser(user);
        account->setId(accountId);
        account->setCapabilities(
            capabilitiesWith({ { QStringLiteral("end-to-end-encryption"), TestServer::e2eCapability(apiVersion) } }));
        account->setE2eEncryptionKeysGenerationAllowed(true);
        account->setAskUserForMnemonic(true);
        account->e2e()->setPrompt(&prompt);
    }
    ~Device() { account->e2e()->setPrompt(nullptr); }

    ClientSideEncryption *e2e() const { return account->e2e(); }

    /**
     * Runs one set-up to its end and a little beyond, so that a second end would be seen; the flags of every
     * initializationFinished, in order (empty: it never ended).
     */
    QList<bool> initialize(int timeoutMs = 60000)
    {
        QSignalSpy finished(e2e(), &ClientSideEncryption::initializationFinished);
        e2e()->initialize(nullptr);
        if (finished.isEmpty() && !finished.wait(timeoutMs))
            return {};
        QTest::qWait(300);
        QList<bool> flags;
        for (const auto &arguments : finished)
            flags.append(arguments.first().toBool());
        return flags;
    }
};

} // namespace TWC::E2eTest
