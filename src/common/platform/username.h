#pragma once

#include "trelmlib.h"

#include <QString>

#include <optional>

// The name of the user the process runs as, from the password database.
namespace TWC::Platform::UserName {

// Empty on failure; `error` (may be null) gets an errno value (0: no such user).
TRELM_EXPORT QString current(int *error = nullptr);

// Test control: answer `name` (nullopt: ask the system; an empty name: fail).
TRELM_EXPORT void setOverrideForTest(const std::optional<QString> &name);

} // namespace TWC::Platform::UserName
