#pragma once

#include "creds/httpcredentials.h"

namespace TWC {

class Account;

// The tray program's user-and-password credentials: when the server rejects the
// stored password they ask for a new one in a password dialog.
class HttpCredentialsGui : public HttpCredentials {
    Q_OBJECT
public:
    HttpCredentialsGui() = default;
    HttpCredentialsGui(const QString &user, const QString &password, const QByteArray &clientCertBundle,
        const QByteArray &clientCertPassword)
        : HttpCredentials(user, password, clientCertBundle, clientCertPassword)
    {
    }

    // Returns at once; the prompt starts a moment later and ends with asked().
    void askFromUser() override;

    // The link to the server's page where an app password is made; empty for
    // servers before 11, which have none.
    static QString requestAppPasswordText(const Account *account);

public slots:
    void showDialog();
    void askFromUserAsync();
};

} // namespace TWC
