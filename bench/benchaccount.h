#pragma once

#include "accessmanager.h"
#include "account.h"
#include "creds/dummycredentials.h"
#include "testserver.h"

#include <QNetworkRequest>

// An account signed in to the test server as alice/pw, with Basic authorization
// on each request as the HTTP credentials send it.
namespace BenchAccount {

class BasicAuthManager : public TWC::AccessManager
{
protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override
    {
        QNetworkRequest req(request);
        req.setRawHeader("Authorization", "Basic " + QByteArray("alice:pw").toBase64());
        return TWC::AccessManager::createRequest(op, req, outgoingData);
    }
};

class Credentials : public TWC::DummyCredentials
{
public:
    QNetworkAccessManager *createQNAM() const override { return new BasicAuthManager; }
};

inline TWC::AccountPtr create(const TWC::TestServer &server)
{
    TWC::AccountPtr account = TWC::Account::create();
    account->setUrl(server.url());
    account->setDavUser(QStringLiteral("alice"));
    account->setCredentials(new Credentials);
    return account;
}

}
