#include "httpcredentialstext.h"

#include <cstdio>

using namespace TWC::Platform;

QString queryPassword(const QString &user, int inFd, int outFd)
{
    const Console::EchoOff echoOff(inFd);
    // Output still buffered by stdio goes first, so the prompt keeps its place.
    std::fflush(stdout);
    Console::writeAll(outFd, QByteArrayLiteral("Password for account with username ") + user.toLocal8Bit() + ": ");
    bool ok = false;
    const QByteArray line = Console::readLine(inFd, &ok);
    return ok ? QString::fromUtf8(line) : QString();
}

HttpCredentialsText::HttpCredentialsText(const QString &user, const QString &password)
    : TWC::HttpCredentials(user, password)
{
}

HttpCredentialsText::~HttpCredentialsText() = default;

void HttpCredentialsText::askFromUser()
{
    _password = queryPassword(user());
    _ready = true;
    persist();
    Q_EMIT asked();
}
