/*
 * Gives a row type's name as text; a value outside the enum gives an empty string.
 */
#include "unifiedsearchresult.h"

namespace TWC {

QString UnifiedSearchResult::typeText(Type type)
{
    switch (type) {
    case Default:
        return QStringLiteral("Default");
    case FetchMoreTrigger:
        return QStringLiteral("FetchMoreTrigger");
    }
    return {};
}

} // namespace TWC
