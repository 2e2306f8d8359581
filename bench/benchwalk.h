// The client's local directory reader walked over a whole tree, as discovery reads it.
#pragma once

#include "trelm_vio_local.h"

#include <QString>

inline long walkReader(const QString &dir)
{
    long count = 0;
    auto handle = trelm_vio_local_opendir(dir);
    if (!handle)
        return 0;
    while (auto entry = trelm_vio_local_readdir(handle, nullptr)) {
        ++count;
        if (entry->type == ItemTypeDirectory)
            count += walkReader(dir + QLatin1Char('/') + QString::fromUtf8(entry->path));
    }
    trelm_vio_local_closedir(handle);
    return count;
}
