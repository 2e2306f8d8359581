#pragma once

// A GUI benchmark's own home: offscreen, with HOME and the XDG folders in a temporary folder, so that
// settings, logs and caches of a run never touch the user's. Made before the application, which
// reads them as it starts.

#include <QTemporaryDir>

struct BenchHome : QTemporaryDir
{
    BenchHome()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        for (const char *name : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
            qputenv(name, filePath(QString::fromLatin1(name)).toUtf8());
    }
};
