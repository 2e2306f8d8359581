/*
 * Turns typed text into a list of possible recipients. A change of the text empties the list and
 * starts a timer; when it fires, fetch sends a numbered request, applyReply drops answers that no
 * longer fit, and shareesFetched replaces the rows and adds the global search row at the end.
 * searchGlobally takes the same path without the timer. The lookup mode steers both the request
 * and the text of the last row, so it may go back to local only after the rows are built.
 */
#include "shareemodel.h"

#include "accountstate.h"
#include "ocsshareejob.h"
#include "theme.h"

#include <QJsonArray>
#include <QJsonObject>

namespace TWC {

Q_LOGGING_CATEGORY(lcShareeModel, "com.quillmere.shareemodel", QtInfoMsg)

namespace {

    // Two sharees count as the same when type and shareWith both match, so a user and a group that
    // are both called staff do not block each other. Null entries in the list are skipped, but the
    // sharee to test must not be null.
    bool blocked(const ShareePtr &sharee, const QList<ShareePtr> &blocklist)
    {
        return std::any_of(blocklist.cbegin(), blocklist.cend(), [&sharee](const ShareePtr &entry) {
            return entry && entry->type() == sharee->type() && entry->shareWith() == sharee->shareWith();
        });
    }

    ShareePtr shareeOf(const QJsonObject &entry)
    {
        const QJsonObject value = entry.value(QLatin1String("value")).toObject();
        QString displayName = entry.value(QLatin1String("label")).toString();
        const QString additionalInfo = value.value(QLatin1String("shareWithAdditionalInfo")).toString();
        // A label of Sales with the additional info Berlin is shown as Sales (Berlin), which tells
        // apart people or groups with equal names.
        if (!additionalInfo.isEmpty())
            displayName = ShareeModel::tr("%1 (%2)", "sharee (shareWithAdditionalInfo)").arg(displayName, additionalInfo);
        // A missing or non-numeric type reads as 0, which is Sharee::User.
        return ShareePtr::create(value.value(QLatin1String("shareWith")).toString(), displayName,
            Sharee::Type(value.value(QLatin1String("shareType")).toInt(0)));
    }

    // Replies and bodies stay out of the info output; the debug output shows the start.
    QByteArray replyForLog(const QJsonDocument &reply)
    {
        // Counts bytes of the compact JSON, not characters: a reply of 1500 bytes is logged as its
        // first 1024 and an ellipsis.
        constexpr qsizetype limit = 1024;
        const QByteArray json = reply.toJson(QJsonDocument::Compact);
        return json.size() > limit ? json.left(limit) + "…" : json;
    }

} // namespace

ShareeModel::ShareeModel(QObject *parent)
    : QAbstractListModel(parent)
{
    // Each start() begins the interval anew, so letters typed less than 500 ms apart lead to a
    // single fetch after the last one.
    _searchDelayTimer.setSingleShot(true);
    _searchDelayTimer.setInterval(500);
    connect(&_searchDelayTimer, &QTimer::timeout, this, &ShareeModel::fetch);

    // This one object serves as the last row for the model's whole life. Other methods recognise
    // it by pointer, not by content, since its name and type change with the lookup mode.
    _searchGloballyPlaceholder
        = ShareePtr::create(QString(), tr("Search globally"), Sharee::LookupServerSearch, QStringLiteral("magnifying-glass.svg"));
    _searchGloballyPlaceholder->setUpdateBasedOnDarkMode(true);

    connect(Theme::instance(), &Theme::darkModeChanged, this, &ShareeModel::slotDarkModeChanged);
}

int ShareeModel::rowCount(const QModelIndex &parent) const
{
    // Without an account state the model reports no rows even if the list still holds some. Code
    // that removes single rows must therefore announce the removal only while the state is set, as
    // filterSharees does.
    if (parent.isValid() || !_accountState)
        return 0;
    return int(_sharees.size());
}

QVariant ShareeModel::data(const QModelIndex &index, int role) const
{
    if (index.row() < 0 || index.row() >= _sharees.size())
        return {};
    const ShareePtr &sharee = _sharees.at(index.row());
    if (!sharee)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return sharee->format();
    case ShareeRole:
        return QVariant::fromValue(sharee);
    case AutoCompleterStringMatchRole:
        // Joins name and id, for example Kim (kim01), so that a completer can match what the user
        // types against either.
        return QString(sharee->displayName() + QStringLiteral(" (") + sharee->shareWith() + QLatin1Char(')'));
    case TypeRole:
        return int(sharee->type());
    case IconRole:
        return sharee->iconUrlColoured();
    default:
        qCWarning(lcShareeModel) << "Got unknown role" << role << "returning null value.";
        return {};
    }
}

QHash<int, QByteArray> ShareeModel::roleNames() const
{
    QHash<int, QByteArray> roles = QAbstractListModel::roleNames();
    roles.insert(ShareeRole, "sharee");
    roles.insert(AutoCompleterStringMatchRole, "autoCompleterStringMatch");
    roles.insert(TypeRole, "type");
    roles.insert(IconRole, "icon");
    return roles;
}

QVariantList ShareeModel::shareeBlocklist() const
{
    QVariantList list;
    for (const ShareePtr &sharee : _shareeBlocklist)
        list.append(QVariant::fromValue(sharee));
    return list;
}

void ShareeModel::setAccountState(AccountState *accountState)
{
    if (accountState == _accountState)
        return;
    // The row count depends on the account state.
    beginResetModel();
    _accountState = accountState;
    endResetModel();
    Q_EMIT accountStateChanged();
}

void ShareeModel::setShareItemIsFolder(bool shareItemIsFolder)
{
    if (shareItemIsFolder == _shareItemIsFolder)
        return;
    _shareItemIsFolder = shareItemIsFolder;
    Q_EMIT shareItemIsFolderChanged();
}

void ShareeModel::setSearchString(const QString &searchString)
{
    if (searchString == _searchString)
        return;
    // The old rows go at once, so the list stays empty during the delay and the request instead of
    // showing matches for the previous text.
    clearRows();
    _searchString = searchString;
    Q_EMIT searchStringChanged();
    _searchDelayTimer.start();
}

void ShareeModel::setLookupMode(LookupMode lookupMode)
{
    if (lookupMode == _lookupMode)
        return;
    _lookupMode = lookupMode;
    Q_EMIT lookupModeChanged();
}

void ShareeModel::setShareeBlocklist(const QVariantList &shareeBlocklist)
{
    _shareeBlocklist.clear();
    for (const QVariant &entry : shareeBlocklist) {
        // Values that hold no ShareePtr, or a null one, are left out, so the property may read
        // back shorter than it was written.
        if (const auto sharee = entry.value<ShareePtr>())
            _shareeBlocklist.append(sharee);
    }
    Q_EMIT shareeBlocklistChanged();
    // Applies the list to the rows already present. A sharee taken off the block list comes back
    // only with the next fetch.
    filterSharees();
}

void ShareeModel::searchGlobally()
{
    // The mode has to be set before fetch, which reads it when it sends the request.
    setLookupMode(LookupMode::GlobalSearch);
    clearRows();
    fetch();
}

void ShareeModel::fetch()
{
    if (!_accountState || !_accountState->account() || _searchString.isEmpty()) {
        qCInfo(lcShareeModel) << "Not fetching sharees for searchString: " << _searchString;
        return;
    }
    setFetchOngoing(true);
    const QString itemType = _shareItemIsFolder ? QStringLiteral("folder") : QStringLiteral("file");
    // The lambdas below keep copies of the number and the text, because both members may have
    // moved on by the time the answer arrives.
    const quint64 request = ++_latestRequest;
    const QString searchString = _searchString;
    auto *job = new OcsShareeJob(_accountState->account());
    connect(job, &OcsShareeJob::shareeJobFinished, this, [this, request, searchString](const QJsonDocument &reply) {
        applyReply(reply, request, searchString);
    });
    connect(job, &OcsJob::ocsError, this, [this, request](int statusCode, const QString &message) {
        // The error of an overtaken request says nothing about the current one, so neither the
        // busy flag nor the user hears of it.
        if (request != _latestRequest)
            return;
        setFetchOngoing(false);
        Q_EMIT displayErrorMessage(statusCode, message);
    });
    job->getSharees(_searchString, itemType, 1, 50, _lookupMode == LookupMode::GlobalSearch);
}

void ShareeModel::applyReply(const QJsonDocument &reply, quint64 request, const QString &searchString)
{
    if (request != _latestRequest || searchString != _searchString) {
        qCDebug(lcShareeModel) << "Dropping the sharees of an earlier search";
        // With the number still the latest, the user has typed on but no newer request has
        // started, so the busy flag must be cleared here. Otherwise the flag belongs to the newer
        // request and stays set.
        if (request == _latestRequest)
            setFetchOngoing(false);
        return;
    }
    shareesFetched(reply);
}

QList<ShareePtr> ShareeModel::parseSharees(const QJsonDocument &reply, const QList<ShareePtr> &blocklist)
{
    // The order of these keys is the order of the rows, first for the general matches and then for
    // the exact ones.
    static const char *const keys[] = {"users", "groups", "emails", "remotes", "circles", "rooms", "lookup"};
    // A missing or mistyped level turns into an empty object, so a malformed reply gives an empty
    // list and not an error.
    const QJsonObject data = reply.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
    const QJsonObject exact = data.value(QLatin1String("exact")).toObject();
    QList<ShareePtr> sharees;
    for (const QJsonObject &source : {data, exact}) {
        for (const char *key : keys) {
            for (const QJsonValue &entry : source.value(QLatin1String(key)).toArray()) {
                if (!entry.isObject())
                    continue;
                const ShareePtr sharee = shareeOf(entry.toObject());
                if (!blocked(sharee, blocklist))
                    sharees.append(sharee);
            }
        }
    }
    return sharees;
}

void ShareeModel::shareesFetched(const QJsonDocument &reply)
{
    setFetchOngoing(false);
    qCDebug(lcShareeModel) << "Reply: " << replyForLog(reply);
    const QList<ShareePtr> newSharees = parseSharees(reply, _shareeBlocklist);
    beginResetModel();
    _sharees = newSharees;
    // Has to run before the mode is set back below. It gets the fetched list separately because
    // _sharees also holds the extra row by the time the text is chosen.
    insertSearchGloballyItem(newSharees);
    endResetModel();
    Q_EMIT shareesReady();
    // A global search lasts for one reply; the next text typed is searched locally again.
    setLookupMode(LookupMode::LocalSearch);
}

void ShareeModel::insertSearchGloballyItem(const QList<ShareePtr> &newShareesFetched)
{
    // Removing before appending keeps the row single and last.
    _sharees.removeAll(_searchGloballyPlaceholder);
    _sharees.append(_searchGloballyPlaceholder);
    if (_lookupMode == LookupMode::GlobalSearch) {
        _searchGloballyPlaceholder->setDisplayName(newShareesFetched.isEmpty() ? tr("No results found") : tr("Global search results"));
        _searchGloballyPlaceholder->setType(Sharee::LookupServerSearchResults);
    } else {
        _searchGloballyPlaceholder->setDisplayName(tr("Search globally"));
        _searchGloballyPlaceholder->setType(Sharee::LookupServerSearch);
    }
}

void ShareeModel::filterSharees()
{
    // After a removal the next sharee moves into the same row, so the index advances only when
    // nothing was removed. With three rows of which the first two are blocked, row stays 0 for two
    // rounds and reaches 1 after the third sharee.
    for (int row = 0; row < _sharees.size();) {
        const ShareePtr &sharee = _sharees.at(row);
        if (sharee && sharee != _searchGloballyPlaceholder && blocked(sharee, _shareeBlocklist)) {
            const bool visible = _accountState != nullptr;
            if (visible)
                beginRemoveRows(QModelIndex(), row, row);
            _sharees.removeAt(row);
            if (visible)
                endRemoveRows();
        } else {
            ++row;
        }
    }
    Q_EMIT shareesReady();
}

void ShareeModel::slotDarkModeChanged()
{
    for (int row = 0; row < _sharees.size(); ++row) {
        // Sharees from a reply are built without an icon and answer false here, so in effect only
        // the global search row is announced.
        if (_sharees.at(row) && _sharees.at(row)->updateIconUrl()) {
            const QModelIndex changed = index(row);
            Q_EMIT dataChanged(changed, changed, {IconRole});
        }
    }
}

void ShareeModel::clearRows()
{
    beginResetModel();
    _sharees.clear();
    endResetModel();
    Q_EMIT shareesReady();
}

void ShareeModel::setFetchOngoing(bool ongoing)
{
    _fetchOngoing = ongoing;
    Q_EMIT fetchOngoingChanged();
}

} // namespace TWC
