#pragma once

#include <QString>

namespace TWC {

class AbstractCredentials;

namespace CredentialsFactory {

// The credentials of an account for its auth type, owned by the caller: "http" (or
// none) a user name and password with a password prompt, "webflow" a login name and
// app password, "dummy" none. An unknown type gets none, with a warning.
AbstractCredentials *create(const QString &type);

} // namespace CredentialsFactory

} // namespace TWC
