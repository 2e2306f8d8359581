#pragma once

#include "trelmlib.h"

#include <QString>

#include <optional>

// Start at login on XDG desktops: the entry "<appName>.desktop" in
// "$XDG_CONFIG_HOME/autostart". It mirrors the registry's Run value.
namespace TWC::Platform::Autostart {

TRELM_EXPORT QString entryPath(const QString &appName);
// The entry runs `executable` quoted, so blanks in its path stay part of it.
TRELM_EXPORT bool setEntry(const QString &appName, const QString &displayName, const QString &executable);
// True when no entry is left.
TRELM_EXPORT bool removeEntry(const QString &appName);

// The Exec line's value for `executable`, by the desktop entry quoting rules.
TRELM_EXPORT QString execValue(const QString &executable);

// Test control: keep the entries in `folder` (nullopt: the XDG folder).
TRELM_EXPORT void setFolderForTest(const std::optional<QString> &folder);

} // namespace TWC::Platform::Autostart
