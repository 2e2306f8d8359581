#pragma once

#include <QLoggingCategory>

namespace TWC {
Q_DECLARE_LOGGING_CATEGORY(lcFolderStatus)
}
