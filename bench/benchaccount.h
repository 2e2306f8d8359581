/*
 * Lets a benchmark start a server and talk to it without an account set up on the machine.
 * Server::start() registers the login; create() builds an account whose Credentials supply a
 * BasicAuthManager, which puts that same login on its requests. User name and password are spelled
 * out in each of these places, so they have to change together.
 */
#pragma once

#include "accessmanager.h"
#include "account.h"
#include "creds/dummycredentials.h"
#include "discoveryphase.h"
#include "testserver.h"

#include <QCoreApplication>
#include <QNetworkRequest>
#include <QTemporaryDir>

#include <cstdio>

// The test server in a temporary folder with the user alice/pw, and an account
// signed in to it with Basic authorization on each request, as the HTTP
// credentials send it.
namespace BenchAccount {

struct Server {
    // Declared before the server, whose initialiser asks it for a path; destruction runs in
    // reverse, so the folder outlives the server.
    QTemporaryDir dir;
    TWC::TestServer server { dir.filePath(QStringLiteral("server")) };

    bool start()
    {
        server.addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        if (server.start())
            return true;
        std::printf("test server did not start\n");
        return false;
    }
};

class BasicAuthManager : public TWC::AccessManager {
protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override
    {
        // The request arrives const, so the header goes on a copy.
        QNetworkRequest req(request);
        req.setRawHeader("Authorization", "Basic " + QByteArray("alice:pw").toBase64());
        return TWC::AccessManager::createRequest(op, req, outgoingData);
    }
};

class Credentials : public TWC::DummyCredentials {
public:
    QNetworkAccessManager *createQNAM() const override { return new BasicAuthManager; }
};

inline TWC::AccountPtr create(const QUrl &serverUrl)
{
    TWC::AccountPtr account = TWC::Account::create();
    account->setUrl(serverUrl);
    account->setDavUser(QStringLiteral("alice"));
    account->setCredentials(new Credentials);
    return account;
}

inline TWC::AccountPtr create(const TWC::TestServer &server)
{
    return create(server.url());
}

// One server folder's entries as the discovery lists them.
inline bool listServerFolder(const TWC::AccountPtr &account, const QString &path, QVector<TWC::RemoteInfo> *entries)
{
    using namespace TWC;
    auto job = new DiscoverySingleDirectoryJob(
        account, path, QStringLiteral("/"), {}, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
    bool done = false;
    bool ok = false;
    // Connected before start(), so an early result is not missed. A failed listing leaves entries
    // untouched.
    QObject::connect(job, &DiscoverySingleDirectoryJob::finished, [&](const HttpResult<QVector<RemoteInfo>> &result) {
        ok = bool(result);
        if (ok)
            *entries = *result;
        done = true;
    });
    job->start();
    // Sleeps between events and has no timeout; the lambda refers to locals here, so returning
    // before finished would leave it dangling.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return ok;
}

} // namespace BenchAccount
