#pragma once

#include <QByteArray>
#include <QLoggingCategory>

namespace TWC::TestLog {

namespace Detail {
    inline QLoggingCategory::CategoryFilter previousFilter = nullptr;
    inline QByteArray debugCategory;
    inline void filter(QLoggingCategory *category)
    {
        if (previousFilter)
            previousFilter(category);
        if (debugCategory == category->categoryName())
            category->setEnabled(QtDebugMsg, true);
    }
}

// Lets the debug lines of one category through for the rest of the test program,
// whatever the logging rules (QT_LOGGING_RULES of the suite included) say.
inline void enableDebugLines(const char *category)
{
    Detail::debugCategory = category;
    Detail::previousFilter = QLoggingCategory::installFilter(Detail::filter);
}

} // namespace TWC::TestLog
