/*
 * Exports the library's symbols while it is built and imports them elsewhere.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(VELDORASYNC_BUILDING_LIB)
#define VELDORASYNC_EXPORT Q_DECL_EXPORT
#else
#define VELDORASYNC_EXPORT Q_DECL_IMPORT
#endif
