#pragma once

#include "trelmlib.h"

#include <QList>
#include <QString>

// The processes that keep a file open, from a scan of /proc/<pid>/fd for
// the file's device and inode (the stand-in for the Restart Manager).
// Processes of other users cannot be looked into and are not listed.
namespace TWC::Platform::Processes {

struct Info
{
    quint32 pid = 0;
    QString name; // /proc/<pid>/comm
    quint64 startTime = 0; // clock ticks after boot, /proc/<pid>/stat field 22
};

// Empty when nobody holds the file or the file does not exist. A process
// that ends during the scan, or whose id is reused meanwhile, is left out.
TRELM_EXPORT QList<Info> holdingFile(const QString &path);

// Test control: scan this folder instead of /proc (empty: /proc).
TRELM_EXPORT void setProcRootForTest(const QString &root);

} // namespace TWC::Platform::Processes
