#pragma once

#include "trelmlib.h"

#include <QString>

#include <optional>

// Known folders on XDG. Links (the Explorer favourites) is
// "$XDG_DATA_HOME/veldora/Links". A shell link there is a small
// ".desktop"-style file named "<name>.lnk". Program is the folder of the
// running program, where libraries it names for the shell sit.
namespace TWC::Platform::KnownFolders {

enum class Folder {
    Links,
    Program,
};

// The folder's path with '/' separators, or empty when it cannot be told.
TRELM_EXPORT QString path(Folder folder);

// Test control: `path` answers `folderPath` (nullopt: the XDG default; empty: fail).
TRELM_EXPORT void setOverrideForTest(Folder folder, const std::optional<QString> &folderPath);

// Writes a link file at `linkPath` that points to `target`, creating the
// link's folder when needed.
TRELM_EXPORT bool createShellLink(const QString &target, const QString &linkPath);

} // namespace TWC::Platform::KnownFolders
