#pragma once

#include "creds/httpcredentials.h"

#include "platform/console.h"

// The password typed on the console after "Password for account with username <user>: ",
// with the terminal's echo off for the read; empty at the end of input or on an error.
QString queryPassword(const QString &user, int inFd = TWC::Platform::Console::standardInput,
    int outFd = TWC::Platform::Console::standardOutput);

// User name and password of the console client; asking again happens on the console.
class HttpCredentialsText : public TWC::HttpCredentials
{
    Q_OBJECT
public:
    HttpCredentialsText(const QString &user, const QString &password);
    ~HttpCredentialsText() override;

    void askFromUser() override;
    bool sslIsTrusted() override { return _trustSsl; }
    void setTrustSsl(bool trustSsl) { _trustSsl = trustSsl; }

private:
    bool _trustSsl = false;
};
