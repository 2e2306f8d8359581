#pragma once

#include "trelmlib.h"

#include <QString>

// The recycle bin is the freedesktop trash (QFile::moveToTrash).
namespace TWC::Platform::Trash {

// On failure `errorString` (may be null) gets the reason.
TRELM_EXPORT bool moveToTrash(const QString &path, QString *errorString);

// Test control: every move fails.
TRELM_EXPORT void setFailForTest(bool fail);

} // namespace TWC::Platform::Trash
