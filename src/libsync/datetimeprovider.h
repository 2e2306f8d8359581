#pragma once

#include "veldorasynclib.h"

#include <QDate>
#include <QDateTime>

namespace TWC {

/** The clock of the user-status selector, so that its times can be tested. */
class VELDORASYNC_EXPORT DateTimeProvider
{
public:
    virtual ~DateTimeProvider();
    virtual QDateTime currentDateTime() const;
    virtual QDate currentDate() const;
};

} // namespace TWC
