#pragma once

// The registry entries of the thumbnail and custom-state handlers that the
// shell shows for files of a Cloud Files sync root.
namespace TWC::cfapi {

// Writes the entries for the current user; false when the handlers' library
// is missing beside the program or a write failed.
bool registerShellExtension();
// Removes them again (only what exists).
void unregisterShellExtensions();

} // namespace TWC::cfapi
