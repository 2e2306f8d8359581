#pragma once

#include <QString>

namespace TWC {

class AbstractCredentials;

namespace CredentialsFactory {

// The credentials of a stored account for its auth type: "http" and
// "webflow" keep a user name and password, "dummy" and an empty type none;
// an unknown type gets none, with a warning.
AbstractCredentials *create(const QString &type);

} // namespace CredentialsFactory

} // namespace TWC
