#pragma once

#include <QtCore/qglobal.h>

#if defined(TRELM_BUILDING_LIB)
#define TRELM_EXPORT Q_DECL_EXPORT
#else
#define TRELM_EXPORT Q_DECL_IMPORT
#endif
