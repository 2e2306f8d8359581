#pragma once

#include <QtGlobal>

// Soft assertion: log the violated condition and let the caller go on to its failure value.
#define TWC_ASSERT(cond)                                                                  \
    do {                                                                                  \
        if (Q_UNLIKELY(!(cond)))                                                          \
            qCritical("ASSERT: \"%s\" in file %s, line %d", #cond, __FILE__, __LINE__);   \
    } while (false)

// Soft assertion with an early exit.
#define TWC_ASSERT_RETURN(cond, ret)                                                      \
    do {                                                                                  \
        if (Q_UNLIKELY(!(cond))) {                                                        \
            qCritical("ASSERT: \"%s\" in file %s, line %d", #cond, __FILE__, __LINE__);   \
            return ret;                                                                   \
        }                                                                                 \
    } while (false)

// Fatal check for programming errors only.
#define TWC_ENFORCE(cond)                                                                 \
    do {                                                                                  \
        if (Q_UNLIKELY(!(cond)))                                                          \
            qFatal("ENFORCE: \"%s\" in file %s, line %d", #cond, __FILE__, __LINE__);     \
    } while (false)
