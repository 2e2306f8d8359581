/*
 * Reads the system's local date and time afresh on each call, keeping no state.
 */
#include "datetimeprovider.h"

namespace TWC {

DateTimeProvider::~DateTimeProvider() = default;

QDateTime DateTimeProvider::currentDateTime() const
{
    return QDateTime::currentDateTime();
}

QDate DateTimeProvider::currentDate() const
{
    return QDate::currentDate();
}

} // namespace TWC
