#pragma once

#include "trelmlib.h"

#include <QString>
#include <QStringView>

// The client's own directory walks of a sync root that this process serves
// through FUSE list the folder under the mount: a walk only reads, it never
// hydrates (the client's own reads never do), and so it need not pay a round
// trip through the mount for every folder it opens.
namespace TWC::Platform::CloudFiles {

// Opens the folder `path` for listing, as opendir does (-1 with errno set on
// failure). Below a root that this process has mounted, the folder under the
// mount is opened and `*covered` is set. Below a sync root no link is followed
// on the way: a link or a file in the place of a folder fails with ELOOP.
TRELM_EXPORT int openFolderForOwnWalk(const QString &path, bool *covered);

// Whether `name` is that of an item the emulation is still creating: it gets
// its placeholder state under such a name and only then takes its own, so
// that a killed run never leaves a plain file at a placeholder's name. The
// names (".veldora-new.~" and eight hex digits) have the form of the client's
// temporary downloads, which are cleared where they are seen; the sync skips
// them silently, the mount does not list them and removes them with their
// folder.
TRELM_EXPORT bool isCreationTemporary(QStringView name);

// Removes `path` when it is what a killed run left of an item it was
// creating: a file, or an empty folder, of a creation temporary's name that
// carries a placeholder record, or that holds no data at all (killed before
// the record was written); the record goes with it. Anything else of such a
// name stays (a file with data but no record, a folder with content). Answers
// whether it was removed.
TRELM_EXPORT bool removeCreationLeftover(const QString &path);

} // namespace TWC::Platform::CloudFiles
