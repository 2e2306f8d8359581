#pragma once

#include "trelmlib.h"

#include <QString>

#include <optional>

// What Windows reports of a volume, from statfs: FAT volumes are "FAT32" or
// "exFAT", every other file system "NTFS"; network and FUSE file systems are remote.
namespace TWC::Platform::Volume {

struct Info
{
    QString fileSystemName;
    bool remote = false;
};

// The volume of `path` or, for a path that does not exist yet, of its
// nearest existing parent. Empty for a relative path or on failure.
TRELM_EXPORT std::optional<Info> info(const QString &path);

// Test control: every query answers `info` (nullopt: ask the system).
TRELM_EXPORT void setOverrideForTest(const std::optional<Info> &info);

} // namespace TWC::Platform::Volume
