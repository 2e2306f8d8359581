#pragma once

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>

namespace TWC::TestLog {

namespace Detail {
    inline QLoggingCategory::CategoryFilter previousFilter = nullptr;
    inline QList<QByteArray> debugCategories;
    inline void filter(QLoggingCategory *category)
    {
        if (previousFilter)
            previousFilter(category);
        if (debugCategories.contains(category->categoryName()))
            category->setEnabled(QtDebugMsg, true);
    }
}

// Lets the debug lines of one category through for the rest of the test program,
// whatever the logging rules (QT_LOGGING_RULES of the suite included) say. Called again, for
// one more category.
inline void enableDebugLines(const char *category)
{
    const bool installed = !Detail::debugCategories.isEmpty();
    Detail::debugCategories.append(category);
    // Installing again runs the filter over every category; only the first keeps what it replaced.
    QLoggingCategory::CategoryFilter previous = QLoggingCategory::installFilter(Detail::filter);
    if (!installed)
        Detail::previousFilter = previous;
}

} // namespace TWC::TestLog
