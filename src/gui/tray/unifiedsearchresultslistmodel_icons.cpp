// Where a result's images come from: the server's thumbnail and icon paths, or the theme's images.
#include "unifiedsearchresultslistmodel.h"

#include <QFile>
#include <QHash>
#include <QLoggingCategory>

namespace TWC {

// Turns the thumbnail and icon texts of a search result into one location string, and a flag that
// says whether a thumbnail is in it. A text that is a path on the server is made absolute; other
// icon texts are matched to a theme image for dark or light mode. Both icon methods resolve the
// thumbnail, resolve the icon and join the two with a semicolon, thumbnail first. Theme lookups
// share a memo kept per thread. The provider placeholder stands apart and matches words in an id.
Q_DECLARE_LOGGING_CATEGORY(lcUnifiedSearch)

namespace {

    QString themeDirectory(bool darkMode)
    {
        return darkMode ? QStringLiteral(":/client/theme/white/") : QStringLiteral(":/client/theme/black/");
    }

    bool isServerPath(const QString &text)
    {
        // A leading backslash counts too, since onServer() turns backslashes into slashes.
        return text.startsWith(QLatin1Char('/')) || text.startsWith(QLatin1Char('\\'));
    }

    // A server path, with or without a query, made absolute on the server URL.
    QString onServer(const QString &text, const QUrl &serverUrl, Qt::SplitBehavior emptyParts)
    {
        // The query is cut off first because setPath() would encode a question mark as part of the
        // path. For "/a?" SkipEmptyParts gives one part and the mark goes, while KeepEmptyParts
        // gives an empty second part and "/a?" stays.
        const QStringList parts = text.contains(QLatin1Char('?')) ? text.split(QLatin1Char('?'), emptyParts) : QStringList{ text };
        // setPath() replaces the server URL's own path: a server under /cloud and the text
        // /img/a.png give /img/a.png, not /cloud/img/a.png.
        QUrl url = serverUrl;
        // A path written with backslashes is still a path from the server's root.
        url.setPath(QString(parts.value(0)).replace(QLatin1Char('\\'), QLatin1Char('/')));
        QString result = url.toString();
        // Appended as text after toString(), so the query keeps the encoding it came with.
        if (parts.size() >= 2)
            result += QLatin1Char('?') + parts.at(1);
        return result;
    }

    QString absoluteThumbnailUrl(const QString &thumbnailUrl, const QUrl &serverUrl)
    {
        return isServerPath(thumbnailUrl) ? onServer(thumbnailUrl, serverUrl, Qt::SkipEmptyParts) : thumbnailUrl;
    }

    QString themeIconForKeyword(const QString &name, bool darkMode)
    {
        // The order counts, as the first word found anywhere in the name wins: "icon-mail-folder"
        // gives folder.svg here, not email.svg.
        static const QList<QPair<QStringList, QString>> keywords = {
            { { QStringLiteral("message"), QStringLiteral("parlo") }, QStringLiteral("wizard-parlo.svg") },
            { { QStringLiteral("folder") }, QStringLiteral("folder.svg") },
            { { QStringLiteral("brevan") }, QStringLiteral("brevan.svg") },
            { { QStringLiteral("contacts") }, QStringLiteral("wizard-groupware.svg") },
            { { QStringLiteral("calendar") }, QStringLiteral("calendar.svg") },
            { { QStringLiteral("mail") }, QStringLiteral("email.svg") },
        };
        for (const auto &[words, image] : keywords) {
            for (const QString &word : words) {
                if (name.contains(word, Qt::CaseInsensitive))
                    return themeDirectory(darkMode) + image;
            }
        }
        return themeDirectory(darkMode) + QStringLiteral("change.svg");
    }

    QString themeIconForName(const QString &name, bool darkMode)
    {
        const QUrl url(name);
        if (url.isValid() && !url.scheme().isEmpty())
            return name;
        if (!name.startsWith(QLatin1String("icon-")))
            return themeDirectory(darkMode) + QStringLiteral("change.svg");
        const QStringList parts = name.split(QLatin1Char('-'));
        if (parts.size() >= 2) {
            // Only the second part counts: "icon-folder-dark" looks for folder.svg in the mode's
            // directory, then in the theme's root, and leaves the rest to the keywords.
            const QString inDirectory = themeDirectory(darkMode) + parts.at(1) + QStringLiteral(".svg");
            if (QFile::exists(inDirectory))
                return inDirectory;
            const QString base = QStringLiteral(":/client/theme/") + parts.at(1) + QStringLiteral(".svg");
            if (QFile::exists(base))
                return base;
        }
        return themeIconForKeyword(name, darkMode);
    }

    // The theme's images are built in, so each name's image is looked up once per thread; the names
    // come from the server, so the memo is emptied when it grows large.
    QString memoizedThemeIconForName(const QString &name, bool darkMode)
    {
        thread_local QHash<QString, QString> memo[2];
        // One memo per mode, because the same name can lead to a different directory in each.
        QHash<QString, QString> &known = memo[darkMode ? 1 : 0];
        const auto found = known.constFind(name);
        if (found != known.cend())
            return *found;
        // Emptied before the insert, so a memo holds at most 256 names.
        if (known.size() >= 256)
            known.clear();
        const QString location = themeIconForName(name, darkMode);
        known.insert(name, location);
        return location;
    }

    QString fallbackIconLocation(const QString &fallbackIcon, const QUrl &serverUrl, bool darkMode)
    {
        if (isServerPath(fallbackIcon))
            return onServer(fallbackIcon, serverUrl, Qt::KeepEmptyParts);
        // Caught before the theme lookup, which would answer an empty name with change.svg and
        // make joinedIcons() see an icon where there is none.
        if (fallbackIcon.isEmpty())
            return {};
        const QString themed = memoizedThemeIconForName(fallbackIcon, darkMode);
        return themed.isEmpty() ? fallbackIcon : themed;
    }

} // namespace

namespace {

    QPair<QString, bool> joinedIcons(const QString &thumbnail, const QString &icon)
    {
        qCDebug(lcUnifiedSearch) << "SEARCH" << thumbnail << icon;
        if (thumbnail.isEmpty() && !icon.isEmpty())
            return { icon, false };
        if (!thumbnail.isEmpty() && icon.isEmpty())
            return { thumbnail, true };
        // One test is enough here: the two cases above leave only both empty or both set.
        if (thumbnail.isEmpty())
            return { QString(), false };
        return { thumbnail + QLatin1Char(';') + icon, true };
    }

} // namespace

QPair<QString, bool> UnifiedSearchResultsListModel::iconsFromThumbnailAndFallbackIcon(const QString &thumbnailUrl,
    const QString &fallbackIcon, const QUrl &serverUrl, bool darkMode)
{
    // Comes before the server check, whose join would turn two empty texts into a lone semicolon.
    if (thumbnailUrl.isEmpty() && fallbackIcon.isEmpty())
        return { QString(), false };
    if (serverUrl.isEmpty())
        return { QStringList{ thumbnailUrl, fallbackIcon }.join(QLatin1Char(';')), false };
    return joinedIcons(absoluteThumbnailUrl(thumbnailUrl, serverUrl), fallbackIconLocation(fallbackIcon, serverUrl, darkMode));
}

// Index 0 is dark mode, index 1 light mode.
std::array<QPair<QString, bool>, 2> UnifiedSearchResultsListModel::iconsForBothModes(const QString &thumbnailUrl,
    const QString &fallbackIcon, const QUrl &serverUrl)
{
    if ((thumbnailUrl.isEmpty() && fallbackIcon.isEmpty()) || serverUrl.isEmpty()) {
        // Neither case reaches the theme lookup, so the mode passed here makes no difference.
        const auto same = iconsFromThumbnailAndFallbackIcon(thumbnailUrl, fallbackIcon, serverUrl, true);
        return { same, same };
    }
    // The thumbnail does not depend on the mode: resolved once for both.
    const QString thumbnail = absoluteThumbnailUrl(thumbnailUrl, serverUrl);
    return { joinedIcons(thumbnail, fallbackIconLocation(fallbackIcon, serverUrl, true)),
        joinedIcons(thumbnail, fallbackIconLocation(fallbackIcon, serverUrl, false)) };
}

QString UnifiedSearchResultsListModel::placeholderIconForProvider(const QString &providerId, bool darkMode)
{
    // The first match wins here too: an id such as "mail-comments" gives email.svg. An id that
    // matches nothing gets change.svg.
    static const QList<QPair<QStringList, QString>> keywords = {
        { { QStringLiteral("message"), QStringLiteral("parlo") }, QStringLiteral("wizard-parlo.svg") },
        { { QStringLiteral("file") }, QStringLiteral("edit.svg") },
        { { QStringLiteral("brevan") }, QStringLiteral("brevan.svg") },
        { { QStringLiteral("calendar") }, QStringLiteral("calendar.svg") },
        { { QStringLiteral("mail") }, QStringLiteral("email.svg") },
        { { QStringLiteral("comment") }, QStringLiteral("comment.svg") },
    };
    for (const auto &[words, image] : keywords) {
        for (const QString &word : words) {
            if (providerId.contains(word, Qt::CaseInsensitive))
                return themeDirectory(darkMode) + image;
        }
    }
    return themeDirectory(darkMode) + QStringLiteral("change.svg");
}

} // namespace TWC
