/*
 * Turns a typed term into rows of search results. setSearchTerm() clears the old search and starts
 * a delay; when that ends, the providers are fetched if none are known yet, and then each is asked
 * in a job of its own. A usable answer reaches handleProviderResults(), which updates the
 * provider's paging state and inserts a new block of rows or extends the existing one.
 * _searchJobConnections holds the connections of the running provider jobs and doubles as the
 * in-progress flag, so clearing it abandons a search.
 */
#include "unifiedsearchresultslistmodel.h"

#include "account.h"
#include "accountstate.h"
#include "folders/folderman.h"
#include "guiutility.h"
#include "jsonapijob.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QUrlQuery>

namespace TWC {

Q_LOGGING_CATEGORY(lcUnifiedSearch, "quillmere.gui.unifiedsearch", QtInfoMsg)

namespace {
    const QString providersPath = QStringLiteral("ocs/v2.php/search/providers");

    // A missing level or one of the wrong type reads as an empty object, so callers need to test
    // just the final result for emptiness.
    QJsonObject ocsData(const QJsonDocument &json)
    {
        return json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
    }

    // A provider id goes into the path as exactly one segment; anything else is never asked.
    bool isOneSegment(const QString &id)
    {
        return !id.isEmpty() && !id.contains(QLatin1Char('/')) && id != QLatin1String(".") && id != QLatin1String("..");
    }
}

UnifiedSearchResultsListModel::UnifiedSearchResultsListModel(AccountState *accountState, QObject *parent)
    : QAbstractListModel(parent)
    , _accountState(accountState)
{
}

int UnifiedSearchResultsListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(_results.size());
}

QVariant UnifiedSearchResultsListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || index.row() < 0 || index.row() >= _results.size())
        return {};
    const UnifiedSearchResult &result = _results.at(index.row());
    switch (role) {
    // These roles need the resolved locations and trigger that work on first use; the other roles
    // read the stored text and leave the row unresolved.
    case DarkIconsRole:
    case LightIconsRole:
    case DarkIconsIsThumbnailRole:
    case LightIconsIsThumbnailRole:
    case ResourceUrlRole: {
        const UnifiedSearchResult &resolved = resolvedAt(index.row());
        switch (role) {
        case DarkIconsRole:
            return resolved.darkIcons;
        case LightIconsRole:
            return resolved.lightIcons;
        case DarkIconsIsThumbnailRole:
            return resolved.darkIconsIsThumbnail;
        case LightIconsIsThumbnailRole:
            return resolved.lightIconsIsThumbnail;
        default:
            return resolved.resourceUrl;
        }
    }
    case ProviderNameRole:
        return result.providerName;
    case ProviderIdRole:
        return result.providerId;
    case DarkImagePlaceholderRole:
        return placeholderIconForProvider(result.providerId, true);
    case LightImagePlaceholderRole:
        return placeholderIconForProvider(result.providerId, false);
    case TitleRole:
        return result.title;
    case SublineRole:
        return result.subline;
    case RoundedRole:
        return result.isRounded;
    case TypeRole:
        return int(result.type);
    case TypeAsStringRole:
        return UnifiedSearchResult::typeText(result.type);
    default:
        return {};
    }
}

const UnifiedSearchResult &UnifiedSearchResultsListModel::resolvedAt(int row) const
{
    // Writes through the mutable list although data() is const. No dataChanged is needed: the
    // location roles are read through here, so a view has not seen the unresolved values.
    UnifiedSearchResult &result = _results[row];
    if (!result.resolved)
        resolve(result, serverUrl());
    return result;
}

QHash<int, QByteArray> UnifiedSearchResultsListModel::roleNames() const
{
    // Delegates bind to these strings, so renaming one breaks them without a compile error. The
    // base class's roles stay available beside them.
    QHash<int, QByteArray> roles = QAbstractListModel::roleNames();
    roles.insert({ { ProviderNameRole, "providerName" }, { ProviderIdRole, "providerId" },
        { DarkImagePlaceholderRole, "darkImagePlaceholder" }, { LightImagePlaceholderRole, "lightImagePlaceholder" },
        { DarkIconsRole, "darkIcons" }, { LightIconsRole, "lightIcons" }, { DarkIconsIsThumbnailRole, "darkIconsIsThumbnail" },
        { LightIconsIsThumbnailRole, "lightIconsIsThumbnail" }, { TitleRole, "resultTitle" }, { SublineRole, "subline" },
        { ResourceUrlRole, "resourceUrlRole" }, { RoundedRole, "isRounded" }, { TypeRole, "type" },
        { TypeAsStringRole, "typeAsString" } });
    return roles;
}

QUrl UnifiedSearchResultsListModel::serverUrl() const
{
    // The account state is held by a QPointer, which turns null when the object is destroyed; the
    // result is then an empty URL.
    return _accountState && _accountState->account() ? _accountState->account()->url() : QUrl();
}

void UnifiedSearchResultsListModel::appendError(const QString &line)
{
    // Errors pile up one line at a time, so several failing providers all stay visible until the
    // next term change clears the text.
    _errorString += line + QLatin1Char('\n');
    emit errorStringChanged();
}

void UnifiedSearchResultsListModel::setWaitingForSearchTermEditEnd(bool waiting)
{
    _waitingForSearchTermEditEnd = waiting;
    emit waitingForSearchTermEditEndChanged();
}

void UnifiedSearchResultsListModel::clearFetchMoreInProgress()
{
    // An empty id means that no further page is being loaded, so there is no change to signal.
    if (_currentFetchMoreInProgressProviderId.isEmpty())
        return;
    _currentFetchMoreInProgressProviderId.clear();
    emit currentFetchMoreInProgressProviderIdChanged();
}

void UnifiedSearchResultsListModel::setSearchTerm(const QString &term)
{
    if (term == _searchTerm)
        return;
    _searchTerm = term;
    emit searchTermChanged();

    if (!_errorString.isEmpty()) {
        _errorString.clear();
        emit errorStringChanged();
    }
    // Must come before the rows are cleared: a late answer for the old term would otherwise put
    // its rows into the new list.
    abandonSearchJobs();
    clearFetchMoreInProgress();

    // Removing the old connection first keeps it single; otherwise every edit would add another
    // and the slot would run several times per timeout.
    disconnect(&_unifiedSearchTextEditingFinishedTimer, &QTimer::timeout, this,
        &UnifiedSearchResultsListModel::slotSearchTermEditingFinished);
    if (_unifiedSearchTextEditingFinishedTimer.isActive()) {
        _unifiedSearchTextEditingFinishedTimer.stop();
        setWaitingForSearchTermEditEnd(false);
    }
    // An empty term starts no timer, so it just clears the list. Otherwise each edit restarts the
    // wait: with the default of 800 ms, edits at 0 and 500 ms lead to one search at 1300 ms.
    if (!_searchTerm.isEmpty()) {
        _unifiedSearchTextEditingFinishedTimer.setInterval(_searchTermEditDelay);
        connect(&_unifiedSearchTextEditingFinishedTimer, &QTimer::timeout, this,
            &UnifiedSearchResultsListModel::slotSearchTermEditingFinished);
        _unifiedSearchTextEditingFinishedTimer.start();
        setWaitingForSearchTermEditEnd(true);
    }
    resetRows();
}

void UnifiedSearchResultsListModel::resetRows()
{
    // An already empty list is left alone, which spares views a needless reset.
    if (_results.isEmpty())
        return;
    beginResetModel();
    _results.clear();
    endResetModel();
}

void UnifiedSearchResultsListModel::slotSearchTermEditingFinished()
{
    setWaitingForSearchTermEditEnd(false);
    // Once per burst of edits; the timer itself runs on until the next term change stops it.
    disconnect(&_unifiedSearchTextEditingFinishedTimer, &QTimer::timeout, this,
        &UnifiedSearchResultsListModel::slotSearchTermEditingFinished);
    if (!_accountState || !_accountState->account()) {
        qCCritical(lcUnifiedSearch) << "Account state is invalid. Could not start search!";
        return;
    }
    // Providers stay known after a successful fetch, so later searches skip that round trip. While
    // the map is empty, each new search tries the fetch again.
    if (_providers.isEmpty())
        startFetchProviders();
    else
        searchAllProviders();
}

void UnifiedSearchResultsListModel::startFetchProviders()
{
    // The search itself is started by the answer's slot, once the providers are known.
    auto *job = new JsonApiJob(_accountState->account(), providersPath);
    connect(job, &JsonApiJob::jsonReceived, this, &UnifiedSearchResultsListModel::slotFetchProvidersFinished);
    job->start();
}

void UnifiedSearchResultsListModel::slotFetchProvidersFinished(const QJsonDocument &json, int statusCode)
{
    // The job is found through sender(), so this slot works only when a signal invokes it; a
    // direct call ends in the error branch.
    const auto *job = qobject_cast<JsonApiJob *>(sender());
    if (!job) {
        qCCritical(lcUnifiedSearch) << "Failed to fetch providers.";
        appendError(tr("Failed to fetch providers."));
        return;
    }
    if (statusCode != 200) {
        // The term and the error text are filled in by one arg() call, so a term that contains
        // "%3" is not taken for a placeholder.
        qCCritical(lcUnifiedSearch) << QStringLiteral("%1: Failed to fetch search providers for '%2'. Error: %3")
                                           .arg(statusCode)
                                           .arg(_searchTerm, job->errorString());
        appendError(tr("Failed to fetch search providers for '%1'. Error: %2").arg(_searchTerm, job->errorString()));
        return;
    }
    // Here "data" is an array, unlike in the search answers, which is why ocsData() is not used.
    const QJsonArray providers = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toArray();
    for (const QJsonValue &value : providers) {
        const QJsonObject object = value.toObject();
        UnifiedSearchProvider provider;
        provider.id = object.value(QLatin1String("id")).toString();
        provider.name = object.value(QLatin1String("name")).toString();
        // A provider without an order gets 0, not the struct's default maximum, and so sorts among
        // the first.
        provider.order = object.value(QLatin1String("order")).toInt();
        if (provider.name.isEmpty() || provider.id == QLatin1String("parlo-message-current"))
            continue;
        if (!isOneSegment(provider.id)) {
            qCWarning(lcUnifiedSearch) << "Provider id is not one path segment, not asked:" << provider.id;
            continue;
        }
        // Keyed by id: if the server lists an id twice, the later entry replaces the earlier one.
        _providers.insert(provider.id, provider);
    }
    if (!_providers.isEmpty())
        searchAllProviders();
}

void UnifiedSearchResultsListModel::abandonSearchJobs()
{
    // The jobs run on; their answers no longer reach this model.
    for (const QMetaObject::Connection &connection : std::as_const(_searchJobConnections)) {
        if (connection)
            disconnect(connection);
    }
    // Signals only when jobs were dropped, since otherwise the in-progress state has not changed.
    if (_searchJobConnections.isEmpty())
        return;
    _searchJobConnections.clear();
    emit isSearchInProgressChanged();
}

void UnifiedSearchResultsListModel::searchAllProviders()
{
    // Old jobs go first, because requestProviderResults() stores its connection under the
    // provider's id and would overwrite a running job's entry, which could then no longer be
    // disconnected.
    abandonSearchJobs();
    if (!_accountState || !_accountState->account())
        return;
    resetRows();
    // The jobs run side by side and may answer in any order; insertProviderSection() puts each
    // block in its place. The cursor -1 asks for the first page.
    for (const UnifiedSearchProvider &provider : std::as_const(_providers))
        requestProviderResults(provider.id, -1);
}

void UnifiedSearchResultsListModel::requestProviderResults(const QString &providerId, int cursor)
{
    if (!_accountState || !_accountState->account())
        return;
    auto *job = new JsonApiJob(_accountState->account(), providersPath + QLatin1Char('/') + providerId + QStringLiteral("/search"));
    QUrlQuery query;
    // Encoded beforehand, so that the term a&b goes in as a%26b and its "&" does not start another
    // parameter.
    query.addQueryItem(QStringLiteral("term"), QString::fromLatin1(QUrl::toPercentEncoding(_searchTerm)));
    // A positive cursor asks for a further page. The property travels with the job, so that the
    // shared answer slot knows to extend a block instead of inserting one.
    if (cursor > 0) {
        query.addQueryItem(QStringLiteral("cursor"), QString::number(cursor));
        job->setProperty("appendResults", true);
    }
    job->setProperty("providerId", providerId);
    job->addQueryParams(query);

    // Read before the insert below, so that the signal marks the change from idle to searching and
    // is not repeated for every provider.
    const bool wasSearching = isSearchInProgress();
    _searchJobConnections.insert(providerId,
        connect(job, &JsonApiJob::jsonReceived, this, &UnifiedSearchResultsListModel::slotSearchForProviderFinished));
    if (!wasSearching)
        emit isSearchInProgressChanged();
    // Started last, when the properties, the query and the connection are in place for the answer.
    job->start();
}

void UnifiedSearchResultsListModel::slotSearchForProviderFinished(const QJsonDocument &json, int statusCode)
{
    const auto *job = qobject_cast<JsonApiJob *>(sender());
    if (!job) {
        qCCritical(lcUnifiedSearch) << "Search has failed for" << _searchTerm;
        appendError(tr("Search has failed for '%2'.").arg(_searchTerm));
        return;
    }
    const QString providerId = job->property("providerId").toString();
    if (providerId.isEmpty())
        return;
    // The entry goes before the status is looked at, so a failed job also counts as done and the
    // search ends with the last answer, good or bad.
    if (!_searchJobConnections.isEmpty()) {
        _searchJobConnections.remove(providerId);
        if (_searchJobConnections.isEmpty())
            emit isSearchInProgressChanged();
    }
    // Cleared on failure too; otherwise fetchMoreTriggerClicked() would refuse every further click
    // until the term changes.
    if (providerId == _currentFetchMoreInProgressProviderId)
        clearFetchMoreInProgress();
    if (statusCode != 200) {
        qCCritical(lcUnifiedSearch) << QStringLiteral("%1: Search has failed for '%2'. Error: %3")
                                           .arg(statusCode)
                                           .arg(_searchTerm, job->errorString());
        appendError(tr("Search has failed for '%1'. Error: %2").arg(_searchTerm, job->errorString()));
        return;
    }
    const QJsonObject data = ocsData(json);
    if (data.isEmpty())
        return;
    handleProviderResults(data, providerId, job->property("appendResults").toBool());
}

void UnifiedSearchResultsListModel::handleProviderResults(const QJsonObject &data, const QString &providerId, bool fetchedMore)
{
    const QJsonValue cursorValue = data.value(QLatin1String("cursor"));
    // Only a numeric cursor counts. A missing one or a string gives 0, and insertProviderSection()
    // then adds no load-more row.
    const int cursor = cursorValue.isDouble() ? cursorValue.toInt() : 0;
    const QJsonArray entries = data.value(QLatin1String("entries")).toArray();

    auto found = _providers.find(providerId);
    if (found == _providers.end())
        found = _providers.insert(providerId, UnifiedSearchProvider());
    UnifiedSearchProvider &provider = *found;
    // An empty id marks an entry that was made just above and not by the provider fetch. A further
    // page has no known provider to belong to then, so the entry is taken out again.
    if (provider.id.isEmpty() && fetchedMore) {
        _providers.erase(found);
        return;
    }
    // No entries on a further page mean that the provider is exhausted, so its load-more row goes.
    // On a first page there is no block yet and nothing to remove.
    if (entries.isEmpty()) {
        provider.isPaginated = false;
        if (fetchedMore)
            dropFetchMoreRow(providerId);
        return;
    }
    provider.isPaginated = data.value(QLatin1String("isPaginated")).toBool();
    provider.cursor = cursor;
    // Set once and then kept, also for later terms, while the cursor moves on with each page.
    if (provider.pageSize == -1)
        provider.pageSize = cursor;
    // A short page is taken as the last one, whatever the server says. If the first answer had
    // cursor 5, pageSize is 5; a next page with 3 entries ends the paging, as 3 is less than 5.
    if ((provider.pageSize != -1 && entries.size() < provider.pageSize) || entries.size() < 5)
        provider.isPaginated = false;

    QList<UnifiedSearchResult> rows = resultsFromEntries(entries, provider);
    // The row changes emit model signals, so they work on a copy and not on a reference into
    // _providers.
    const UnifiedSearchProvider snapshot = provider;
    if (fetchedMore)
        appendToProviderSection(std::move(rows), snapshot);
    else
        insertProviderSection(std::move(rows), snapshot);
}

QList<UnifiedSearchResult> UnifiedSearchResultsListModel::resultsFromEntries(const QJsonArray &entries,
    const UnifiedSearchProvider &provider)
{
    QList<UnifiedSearchResult> rows;
    rows.reserve(entries.size());
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        if (entry.isEmpty())
            continue;
        UnifiedSearchResult &result = rows.emplace_back();
        // Each row carries its provider's name and order, which lets insertProviderSection()
        // compare blocks from the rows alone.
        result.providerId = provider.id;
        result.providerName = provider.name;
        result.order = provider.order;
        // One pass over the entry's fields: cheaper than looking each one up. A field of the wrong
        // type reads as empty, as a lookup would give it.
        for (auto field = entry.constBegin(); field != entry.constEnd(); ++field) {
            const QString key = field.key();
            if (key == QLatin1String("title"))
                result.title = field.value().toString();
            else if (key == QLatin1String("subline"))
                result.subline = field.value().toString();
            else if (key == QLatin1String("rounded"))
                result.isRounded = field.value().toBool();
            else if (key == QLatin1String("resourceUrl"))
                result.resourceUrlText = field.value().toString();
            else if (key == QLatin1String("thumbnailUrl"))
                result.thumbnailUrl = field.value().toString();
            else if (key == QLatin1String("icon"))
                result.icon = field.value().toString();
        }
    }
    return rows;
}

void UnifiedSearchResultsListModel::resolve(UnifiedSearchResult &result, const QUrl &serverUrl)
{
    // Set before the type check, so that load-more rows, which have no locations, are also marked
    // as done and not visited again.
    result.resolved = true;
    if (result.type != UnifiedSearchResult::Default)
        return;
    result.resourceUrl = resolvedResourceUrl(result.resourceUrlText, serverUrl);
    const auto icons = iconsForBothModes(result.thumbnailUrl, result.icon, serverUrl);
    std::tie(result.darkIcons, result.darkIconsIsThumbnail) = icons[0];
    std::tie(result.lightIcons, result.lightIconsIsThumbnail) = icons[1];
}

QUrl UnifiedSearchResultsListModel::resolvedResourceUrl(const QString &text, const QUrl &serverUrl)
{
    const QUrl url(text);
    // Empty text is let through although an empty QUrl is invalid too: it counts as relative and
    // resolves to the root path "/" on the server.
    if (!text.isEmpty() && !url.isValid())
        return {}; // a broken address opens nothing
    if (!url.isRelative())
        return url;
    // Path and query of the relative text stay apart, on the server's own scheme, host and port.
    QUrl resolved = serverUrl;
    // The server's own path is replaced, not extended: with a server at /cloud, the text "f/12"
    // gives the path /f/12. A host in text such as "//other/x" is dropped and only /x is used.
    QString path = url.path();
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    resolved.setPath(path);
    // Query and fragment are carried over in encoded form, so that a %26 inside a value does not
    // turn into a separator.
    resolved.setQuery(url.query(QUrl::FullyEncoded), QUrl::StrictMode);
    resolved.setFragment(url.fragment(QUrl::FullyEncoded), QUrl::StrictMode);
    return resolved;
}

void UnifiedSearchResultsListModel::insertProviderSection(QList<UnifiedSearchResult> rows, const UnifiedSearchProvider &provider)
{
    if (rows.isEmpty())
        return;
    // Without a positive cursor the row would be useless, because requestProviderResults() would
    // send no cursor and get the first page again.
    if (provider.cursor > 0 && provider.isPaginated) {
        UnifiedSearchResult trigger;
        trigger.providerId = provider.id;
        trigger.providerName = provider.name;
        trigger.order = provider.order;
        trigger.type = UnifiedSearchResult::FetchMoreTrigger;
        rows.append(trigger);
    }
    // Blocks are sorted by order, then by provider name, and go to the end if no later block
    // exists. With blocks of order 10 and 30 present, order 20 lands before the first row of order
    // 30. Rows of one block share both values, so a block is not split.
    qsizetype at = _results.size();
    for (qsizetype i = 0; i < _results.size(); ++i) {
        const UnifiedSearchResult &row = _results.at(i);
        if (row.order > provider.order || (row.order == provider.order && row.providerName > provider.name)) {
            at = i;
            break;
        }
    }
    // The last index is inclusive: 3 rows at position 5 are announced as 5 to 7. The announcement
    // must come before the list changes.
    beginInsertRows({}, int(at), int(at + rows.size() - 1));
    insertRowsAt(at, std::move(rows));
    endInsertRows();
}

// One shift of the rows behind, then the new rows moved in.
void UnifiedSearchResultsListModel::insertRowsAt(qsizetype at, QList<UnifiedSearchResult> &&rows)
{
    // Both callers wrap this in beginInsertRows() and endInsertRows(); it emits nothing itself.
    if (at == _results.size()) {
        _results.append(std::move(rows));
        return;
    }
    // Opens a gap of exactly as many empty rows as the move below fills.
    _results.insert(at, rows.size(), UnifiedSearchResult());
    std::move(rows.begin(), rows.end(), _results.begin() + at);
}

void UnifiedSearchResultsListModel::appendToProviderSection(QList<UnifiedSearchResult> rows,
    const UnifiedSearchProvider &provider)
{
    if (rows.isEmpty())
        return;
    // Looks for the provider's last real result and skips its load-more row. With results in rows
    // 0 to 4 and that row at 5, new results go in at 5 and the load-more row moves down behind
    // them.
    qsizetype last = -1;
    for (qsizetype i = _results.size() - 1; i >= 0; --i) {
        if (_results.at(i).providerId == provider.id && _results.at(i).type == UnifiedSearchResult::Default) {
            last = i;
            break;
        }
    }
    // The provider has no block in the list, so there is nothing to extend.
    if (last < 0)
        return;
    const qsizetype at = last + 1;
    beginInsertRows({}, int(at), int(at + rows.size() - 1));
    insertRowsAt(at, std::move(rows));
    endInsertRows();
    // The load-more row stays while more pages are expected, and fetchMoreTriggerClicked() then
    // uses the updated cursor.
    if (!provider.isPaginated)
        dropFetchMoreRow(provider.id);
}

void UnifiedSearchResultsListModel::dropFetchMoreRow(const QString &providerId)
{
    // Row 0 can be left out, because insertProviderSection() puts a load-more row behind at least
    // one result. A block has a single such row, so the first match ends the search.
    for (qsizetype i = _results.size() - 1; i > 0; --i) {
        const UnifiedSearchResult &row = _results.at(i);
        if (row.providerId == providerId && row.type == UnifiedSearchResult::FetchMoreTrigger) {
            beginRemoveRows({}, int(i), int(i));
            _results.removeAt(i);
            endRemoveRows();
            return;
        }
    }
}

void UnifiedSearchResultsListModel::fetchMoreTriggerClicked(const QString &providerId)
{
    // One further page at a time, and none while a search runs: a second job for the same provider
    // would overwrite the first one's connection.
    if (isSearchInProgress() || !_currentFetchMoreInProgressProviderId.isEmpty())
        return;
    // An unknown id gives a default provider, whose empty id is turned away below.
    const UnifiedSearchProvider provider = _providers.value(providerId);
    if (provider.id.isEmpty() || provider.id != providerId || !provider.isPaginated)
        return;
    _currentFetchMoreInProgressProviderId = providerId;
    emit currentFetchMoreInProgressProviderIdChanged();
    requestProviderResults(providerId, provider.cursor);
}

void UnifiedSearchResultsListModel::resultClicked(const QString &providerId, const QUrl &resourceUrl) const
{
    const QUrlQuery query(resourceUrl);
    const QString dir = query.queryItemValue(QStringLiteral("dir"), QUrl::FullyDecoded);
    const QString fileName = query.queryItemValue(QStringLiteral("scrollto"), QUrl::FullyDecoded);

    // Local opening needs a provider id that contains "file" in any case, plus both query values;
    // other results go straight to the browser.
    if (providerId.contains(QLatin1String("file"), Qt::CaseInsensitive) && !dir.isEmpty() && !fileName.isEmpty()) {
        if (!_accountState || !_accountState->account())
            return;
        const QString relativePath = dir + QLatin1Char('/') + fileName;
        // What is looked up and opened is the folder, not the file. The dir "/Docs" with "a.txt"
        // gives "/Docs"; the dir "/" gives "//a.txt" and so "/". A file name that contains a slash
        // adds its leading part to the folder.
        const QString directory = relativePath.left(relativePath.lastIndexOf(QLatin1Char('/')));
        // The server names the folder: one that climbs out of the sync folders opens nothing local.
        const QStringList segments = directory.split(QLatin1Char('/'));
        const bool climbs = segments.contains(QStringLiteral("..")) || segments.contains(QStringLiteral("."));
        const QStringList localFiles =
            climbs ? QStringList() : FolderMan::instance()->findFileInLocalFolders(directory, _accountState->account());
        if (!localFiles.isEmpty()) {
            qCInfo(lcUnifiedSearch) << "Opening file:" << localFiles.constFirst();
            Utility::openLocalPath(localFiles.constFirst());
            return;
        }
    }
    // Also reached when the folder has a dot segment or no local counterpart, so the click still
    // opens the result on the web.
    Utility::openBrowser(resourceUrl);
}

} // namespace TWC
