// Unified search answers: a provider's page through the rows it gives and the image locations of each.
#include "fuzzcommon.h"

#include "tray/unifiedsearchresultslistmodel.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace TWC;

namespace {

// The theme resources the icons are looked up in.
void ensureApplication()
{
    // QCoreApplication keeps a reference to argc and the argv pointer, so all three are static and
    // outlive the call. The application is built for the first input and reused by later ones, as
    // a process may hold only one.
    static int argc = 1;
    static char name[] = "fuzz_unifiedsearch";
    static char *argv[] = { name, nullptr };
    static QCoreApplication application(argc, argv);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ensureApplication();
    const QUrl serverUrl(QStringLiteral("https://cloud.example/sub"));
    const QJsonDocument json = QJsonDocument::fromJson(FuzzInput::bytes(data, size));
    // A missing or mistyped level turns into an empty object or array, so malformed input simply
    // ends with no entries and no rows.
    const QJsonObject page = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
    const QJsonArray entries = page.value(QLatin1String("entries")).toArray();

    UnifiedSearchProvider provider;
    provider.id = QStringLiteral("files");
    provider.name = QStringLiteral("Files");
    QList<UnifiedSearchResult> rows = UnifiedSearchResultsListModel::resultsFromEntries(entries, provider);
    for (UnifiedSearchResult &row : rows)
        UnifiedSearchResultsListModel::resolve(row, serverUrl);

    // Non-objects and empty objects must give no row: entries of [{"title":"a"}, {}, 5] count as
    // 1, so exactly one row is expected.
    qsizetype objects = 0;
    for (const QJsonValue &entry : entries)
        objects += entry.isObject() && !entry.toObject().isEmpty() ? 1 : 0;
    FUZZ_CHECK(rows.size() == objects);
    for (const UnifiedSearchResult &row : rows) {
        FUZZ_CHECK(row.providerId == provider.id && row.type == UnifiedSearchResult::Default);
        // A relative location never leaves the server.
        if (!row.resourceUrl.isEmpty() && row.resourceUrl.scheme() == serverUrl.scheme()
            && row.resourceUrl.host() != serverUrl.host())
            FUZZ_CHECK(!QUrl(row.resourceUrl.toString()).isRelative());
        // A thumbnail flag without an icon location would describe an image that isn't there, so
        // the flag requires a non-empty location, checked separately for light and dark.
        FUZZ_CHECK(!row.lightIconsIsThumbnail || !row.lightIcons.isEmpty());
        FUZZ_CHECK(!row.darkIconsIsThumbnail || !row.darkIcons.isEmpty());
    }
    return 0;
}
