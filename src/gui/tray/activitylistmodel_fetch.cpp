// The server's activities, page by page, the placeholder rows and the account's connectivity.
#include "activitylistmodel.h"

#include "account.h"
#include "accountstate.h"
#include "capabilities.h"
#include "jsonapijob.h"
#include "systray.h"

#include <QJsonObject>

namespace TWC {

namespace {

constexpr int pageSize = 50;
constexpr int activityCap = 100;
constexpr int ageLimitDays = 30;

} // namespace

bool ActivityListModel::canQueryActivities() const
{
    return _accountState && _accountState->isConnected() && _accountState->account()->capabilities().hasActivities();
}

bool ActivityListModel::canFetchMore(const QModelIndex &) const
{
    return _accountState && _accountState->isConnected() && Systray::instance()->isOpen() && !_doneFetching
        && !_currentlyFetching;
}

void ActivityListModel::fetchMore(const QModelIndex &parent)
{
    // Views ask canFetchMore first; other callers do not always.
    if (canFetchMore(parent) && canQueryActivities())
        startFetchJob();
}

void ActivityListModel::startFetchJob()
{
    if (!_accountState || !_accountState->isConnected() || _currentlyFetching)
        return;
    auto *job = new JsonApiJob(_accountState->account(), QStringLiteral("ocs/v2.php/apps/activity/api/v2/activity"), this);
    connect(job, &JsonApiJob::jsonReceived, this, &ActivityListModel::activitiesReceived);
    QUrlQuery params;
    params.addQueryItem(QStringLiteral("previews"), QStringLiteral("true"));
    params.addQueryItem(QStringLiteral("since"), QString::number(_fetchCursor));
    params.addQueryItem(QStringLiteral("limit"), QString::number(pageSize));
    job->addQueryParams(params);
    _currentlyFetching = true;
    insertOrRemoveDummyFetchingActivity();
    qCInfo(lcActivity) << "Start fetching activities for" << _accountState->account()->displayName();
    job->start();
}

void ActivityListModel::activitiesReceived(const QJsonDocument &json, int statusCode)
{
    const QJsonValue data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data"));
    if (!_accountState)
        return;
    QJsonArray activities;
    if (data.isArray()) {
        activities = data.toArray();
    } else if (!data.isUndefined() && !data.isNull()) {
        qCWarning(lcActivity) << "The activity answer's ocs.data is not an array; nothing is read of it";
    }
    if (activities.isEmpty())
        _doneFetching = true;
    if (_currentlyFetching) {
        // The placeholder goes while a fetch still counts as running: a view that asks for more
        // while the row goes would otherwise change the rows inside that removal.
        insertOrRemoveDummyFetchingActivity();
        _currentlyFetching = false;
    }
    ingestActivities(activities);
    emit activityJobStatusCode(statusCode);
}

void ActivityListModel::ingestActivities(const QJsonArray &activities)
{
    const QDateTime ageLimit = QDateTime::currentDateTime().addDays(-ageLimitDays);
    const AccountPtr account = _accountState ? _accountState->account() : AccountPtr();
    ActivityList batch;
    bool advanced = false;
    for (const QJsonValue &value : activities) {
        if (!value.isObject()) {
            qCWarning(lcActivity) << "Skipping an activity that is not a JSON object";
            continue;
        }
        QString fault;
        const Activity activity = Activity::fromJson(value.toObject(), account, &fault);
        if (!fault.isEmpty()) {
            qCWarning(lcActivity) << "Skipping activity" << activity._id << "from the server:" << fault;
            continue;
        }
        // The next page starts below every entry read, seen ones too: else a refresh that finds
        // only seen entries would ask for the same page again and again.
        _fetchCursor = activity._id;
        advanced = true;
        if (_seenActivityIds.contains(activity._id))
            continue;
        batch.append(activity);
        _seenActivityIds.insert(activity._id);
        if (_seenActivityIds.size() >= activityCap || (_hideOldActivities && activity._timestamp.isValid() && activity._timestamp < ageLimit)) {
            _moreActivitiesAvailable = true;
            _doneFetching = true;
            break;
        }
    }
    // A page of which nothing could be read would come again on every scroll.
    if (!activities.isEmpty() && !advanced)
        _doneFetching = true;
    if (batch.isEmpty())
        return;
    addEntriesToActivityList(batch);
    appendMoreActivitiesAvailableEntry();
    _serverActivities.append(batch);
}

void ActivityListModel::appendMoreActivitiesAvailableEntry()
{
    if (!_moreActivitiesAvailable || _displayedEntries.isEmpty()
        || _displayedEntries.constLast()._objectType == QLatin1String("activity_fetch_more_activities"))
        return;
    Activity entry;
    entry._type = Activity::DummyMoreActivitiesAvailableType;
    entry._accountName = _accountState ? _accountState->account()->displayName() : QString();
    entry._id = -1;
    entry._objectType = QStringLiteral("activity_fetch_more_activities");
    entry._subject = tr("For more activities please open the Activity app.");
    entry._timestamp = QDateTime::currentDateTime();
    if (_accountState) {
        if (AccountApp *app = _accountState->findApp(QStringLiteral("activity")))
            entry._linkUrl = app->url();
    }
    addEntriesToActivityList({ entry });
}

void ActivityListModel::insertOrRemoveDummyFetchingActivity()
{
    if (_currentlyFetching && _displayedEntries.isEmpty()) {
        _fetchingEntry = Activity();
        _fetchingEntry._type = Activity::DummyFetchingActivityType;
        _fetchingEntry._accountName = _accountState ? _accountState->account()->displayName() : QString();
        _fetchingEntry._id = -2;
        _fetchingEntry._objectType = QStringLiteral("dummy_fetching_activity");
        _fetchingEntry._subject = tr("Fetching activities …");
        _fetchingEntry._timestamp = QDateTime::currentDateTime();
        _fetchingEntry._iconSource = QStringLiteral("image://svgimage-custom-color/change-bordered.svg/");
        addEntriesToActivityList({ _fetchingEntry });
    } else if (!_displayedEntries.isEmpty()
        && _displayedEntries.constFirst()._objectType == QLatin1String("dummy_fetching_activity")) {
        removeActivityFromActivityList(Activity(_fetchingEntry));
    }
}

void ActivityListModel::setAndRefreshCurrentlyFetching(bool value)
{
    if (_currentlyFetching == value)
        return;
    _currentlyFetching = value;
    insertOrRemoveDummyFetchingActivity();
}

void ActivityListModel::slotRefreshActivity()
{
    _doneFetching = false;
    _fetchCursor = 0;
    _moreActivitiesAvailable = false;
    if (canQueryActivities())
        startFetchJob();
    else
        _doneFetching = true;
}

void ActivityListModel::slotRefreshActivityInitial()
{
    if (!_serverActivities.isEmpty() || _currentlyFetching)
        return;
    slotRefreshActivity();
}

void ActivityListModel::setCurrentItem(qint64 currentItem)
{
    _fetchCursor = currentItem;
}

void ActivityListModel::setDoneFetching(bool value)
{
    _doneFetching = value;
}

void ActivityListModel::setHideOldActivities(bool value)
{
    _hideOldActivities = value;
}

void ActivityListModel::setDisplayActions(bool value)
{
    _displayActions = value;
}

void ActivityListModel::setAccountState(AccountState *state)
{
    if (state == _accountState)
        return;
    if (_accountState)
        disconnect(_accountState, nullptr, this, nullptr);
    _accountState = state;
    refreshOwnAccountName();
    emit accountStateChanged();
    if (state)
        connect(state, &AccountState::stateChanged, this, &ActivityListModel::accountStateHasChanged);
    _accountWasConnected = false;
}

void ActivityListModel::accountStateHasChanged()
{
    refreshOwnAccountName();
    if (!_accountState)
        return;
    const bool connected = _accountState->isConnected();
    if (connected == _accountWasConnected)
        return;
    if (connected)
        _disconnectedTimer.invalidate();
    else
        _disconnectedTimer.start();
    _accountWasConnected = connected;
}

} // namespace TWC
