#pragma once

#include "trelmlib.h"

#include <QString>

#include <optional>

// Known folders on XDG. Links is "$XDG_DATA_HOME/veldora/Links", where earlier
// starts kept a ".desktop"-style "<name>.lnk" per sync folder (only cleaned up
// now). Program is the folder of the running program, where libraries it names
// for the shell sit.
namespace TWC::Platform::KnownFolders {

enum class Folder {
    Links,
    Program,
};

// The folder's path with '/' separators, or empty when it cannot be told.
TRELM_EXPORT QString path(Folder folder);

// Test control: `path` answers `folderPath` (nullopt: the XDG default; empty: fail).
TRELM_EXPORT void setOverrideForTest(Folder folder, const std::optional<QString> &folderPath);

} // namespace TWC::Platform::KnownFolders
