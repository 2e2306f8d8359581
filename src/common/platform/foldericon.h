#pragma once

#include "trelmlib.h"

#include <QString>

#include <optional>

// A folder's own icon in the file manager: GIO's "metadata::custom-icon", set and unset with
// `gio set`. Where GIO is missing nothing happens; nothing is ever written into the folder.
namespace TWC::Platform::FolderIcon {

// Starts `gio` and returns at once; false when it could not be started (or there is no icon).
TRELM_EXPORT bool set(const QString &folder, const QString &iconFile);
TRELM_EXPORT bool unset(const QString &folder);

// Test control: the `gio` program to run (nullopt: the one on PATH; empty: none).
TRELM_EXPORT void setProgramForTest(const std::optional<QString> &program);

} // namespace TWC::Platform::FolderIcon
