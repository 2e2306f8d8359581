#pragma once

#include "trelmlib.h"

#include <QString>

#include <optional>

// Free disk space from statvfs.
namespace TWC::Platform::DiskSpace {

// The bytes available to unprivileged users on the volume of `path`, or -1.
TRELM_EXPORT qint64 freeBytes(const QString &path);

// Test control: every query answers `bytes` (nullopt: ask the system).
TRELM_EXPORT void setOverrideForTest(std::optional<qint64> bytes);

} // namespace TWC::Platform::DiskSpace
