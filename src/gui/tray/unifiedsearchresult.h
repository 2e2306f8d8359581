#pragma once

#include <QString>
#include <QUrl>

#include <limits>

namespace TWC {

// A search provider of the server, as the model knows it.
struct UnifiedSearchProvider
{
    QString id;
    QString name;
    int cursor = -1; // offset of the next page, from the last answer
    int pageSize = -1; // the cursor of the first answer
    bool isPaginated = false;
    int order = std::numeric_limits<int>::max();
};

// One row of the search list: a result, or the load-more row of a provider.
struct UnifiedSearchResult
{
    enum Type : quint8 {
        Default,
        FetchMoreTrigger,
    };

    QString title;
    QString subline;
    QString providerId;
    QString providerName;
    bool isRounded = false;
    int order = std::numeric_limits<int>::max();
    Type type = Default;
    // The locations as the server wrote them.
    QString resourceUrlText;
    QString thumbnailUrl;
    QString icon;

    // Resolved from those on the server URL at the row's first use: a view asks only for the rows
    // it shows, and most rows of a long answer are never shown.
    bool resolved = false;
    QUrl resourceUrl;
    QString darkIcons;
    QString lightIcons;
    bool darkIconsIsThumbnail = false;
    bool lightIconsIsThumbnail = false;

    static QString typeText(Type type);
};

} // namespace TWC

// Only implicitly shared members: a list of rows moves them as memory when rows go in before them.
Q_DECLARE_TYPEINFO(TWC::UnifiedSearchResult, Q_RELOCATABLE_TYPE);
