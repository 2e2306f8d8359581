#pragma once

#include "trelmlib.h"

#include <QString>

// The client's own directory walks of a sync root that this process serves
// through FUSE list the folder under the mount: a walk only reads, it never
// hydrates (the client's own reads never do), and so it need not pay a round
// trip through the mount for every folder it opens.
namespace TWC::Platform::CloudFiles {

// Opens the folder `path` for listing, as opendir does (-1 with errno set on
// failure). Below a root that this process has mounted, the folder under the
// mount is opened and `*covered` is set.
TRELM_EXPORT int openFolderForOwnWalk(const QString &path, bool *covered);

} // namespace TWC::Platform::CloudFiles
