#pragma once

#include "accountfwd.h"
#include "cmd.h"

#include <QNetworkProxy>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace TWC {

// The server address as typed: one trailing "/" or "\" dropped, then read as user input.
QUrl hostUrlFromArgument(const QString &serverUrl);

// A WebDAV address instead of the server's base address ("/dav" anywhere in the path, any case).
bool isDavUrl(const QUrl &hostUrl);

// tarnwick:// and tarnwicks:// are the client's own names for http and https.
QUrl withHttpScheme(QUrl url);

// The address without user name and password: what the account and the journal name see.
QUrl credentialFreeUrl(QUrl url);

struct LoginCredentials
{
    QString user;
    QString password;
};

// Where credentials come from besides the command line; the console and the
// environment by default, replaceable for tests.
struct CredentialSources
{
    QString netrcFile; // empty: ".netrc" in the home folder
    std::function<QString()> askUserName; // prompt and one line, echo on
    std::function<QString(const QString &user)> askPassword; // prompt and one line, echo off
    std::function<QString(const char *name)> environment;

    static CredentialSources console();
};

// URL user info, then the options, then the netrc file (-n), then the console or
// the environment for what is still missing.
LoginCredentials resolveCredentials(const QUrl &hostUrl, const CommandOptions &options, const CredentialSources &sources);

// "scheme://host:port": exactly three ":"-separated parts; the scheme is not looked at.
std::optional<QNetworkProxy> parseProxy(const QString &value);

// Credentials, certificate handler and address; nothing is sent yet.
void setUpAccount(const AccountPtr &account, const QUrl &url, const LoginCredentials &login, bool trustSsl);

enum class ProbeResult {
    Ok,
    StatusFailed, // status.php ended with a network error
    CapabilitiesFailed,
};

// status.php, the capabilities and the user, one after the other; fills the
// account's server version, capabilities and WebDAV user.
ProbeResult probeServer(const AccountPtr &account);

} // namespace TWC
