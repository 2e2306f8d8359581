#pragma once

#include <QLoggingCategory>

namespace TWC {

// One category for every file of the folder object.
Q_DECLARE_LOGGING_CATEGORY(lcFolder)

} // namespace TWC
