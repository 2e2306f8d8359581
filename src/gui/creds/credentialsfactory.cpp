#include "creds/credentialsfactory.h"

#include "creds/dummycredentials.h"
#include "creds/httpcredentials.h"

#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcCredentialsFactory, "quillmere.gui.credentialsfactory", QtInfoMsg)

namespace {

// A stored login read from the keychain. Until the sign-in dialogs exist,
// asking the user gives no new secret: the account is signed out and keeps
// its stored one for the next start.
class StoredCredentials : public HttpCredentials {
public:
    explicit StoredCredentials(const QString &type)
        : _type(type)
    {
    }

    QString authType() const override { return _type; }

    void askFromUser() override
    {
        _password.clear();
        _ready = false;
        emit asked();
    }

private:
    QString _type;
};

} // namespace

namespace CredentialsFactory {

AbstractCredentials *create(const QString &type)
{
    if (type == QLatin1String("http") || type == QLatin1String("webflow"))
        return new StoredCredentials(type);
    if (!type.isEmpty() && type != QLatin1String("dummy"))
        qCWarning(lcCredentialsFactory, "Unknown credentials type: %s", qPrintable(type));
    return new DummyCredentials;
}

} // namespace CredentialsFactory

} // namespace TWC
