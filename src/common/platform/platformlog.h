/*
 * Declares the logging category that the platform code's warnings go to.
 */
#pragma once

#include "trelmlib.h"

#include <QLoggingCategory>

namespace TWC {
TRELM_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
}
