#pragma once

#include "trelmlib.h"

#include <QString>

#include <optional>

// Start at login on XDG desktops: the entry "<appName>.desktop" in
// "$XDG_CONFIG_HOME/autostart"; one for every user in an "autostart" folder of
// "$XDG_CONFIG_DIRS" (/etc/xdg).
namespace TWC::Platform::Autostart {

TRELM_EXPORT QString entryPath(const QString &appName);
// The entry runs `executable` quoted, so blanks in its path stay part of it.
TRELM_EXPORT bool setEntry(const QString &appName, const QString &displayName, const QString &executable);
// True when no entry is left.
TRELM_EXPORT bool removeEntry(const QString &appName);

// The machine-wide entry's path, or empty when there is none.
TRELM_EXPORT QString systemEntryPath(const QString &appName);

// The Exec line's value for `executable`, by the desktop entry quoting rules.
TRELM_EXPORT QString execValue(const QString &executable);

// Test control: keep the entries in `folder` (nullopt: the XDG folder).
TRELM_EXPORT void setFolderForTest(const std::optional<QString> &folder);
// Test control: the machine-wide configuration folders (nullopt: "$XDG_CONFIG_DIRS").
TRELM_EXPORT void setSystemFoldersForTest(const std::optional<QStringList> &folders);

} // namespace TWC::Platform::Autostart
