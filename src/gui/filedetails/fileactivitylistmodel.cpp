#include "fileactivitylistmodel.h"

#include "account.h"
#include "accountstate.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "jsonapijob.h"

#include <QLoggingCategory>
#include <QUrlQuery>

#include <limits>

namespace TWC {

Q_LOGGING_CATEGORY(lcFileActivityListModel, "quillmere.gui.fileactivitylistmodel", QtInfoMsg)

FileActivityListModel::FileActivityListModel(QObject *parent)
    : ActivityListModel(nullptr, parent)
{
    setDisplayActions(false);
    connect(this, &ActivityListModel::accountStateChanged, this, &FileActivityListModel::load);
}

FileActivityListModel::~FileActivityListModel() = default;

int FileActivityListModel::objectIdOf(const QByteArray &numericFileId)
{
    qint64 value = 0;
    qsizetype digits = 0;
    for (const char c : numericFileId) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<int>::max())
            return -1;
        ++digits;
    }
    return digits > 0 ? int(value) : -1;
}

void FileActivityListModel::setLocalPath(const QString &localPath)
{
    if (localPath == _localPath)
        return;
    _localPath = localPath;
    emit localPathChanged();
    load();
}

void FileActivityListModel::load()
{
    if (!accountState())
        return;
    if (_localPath.isEmpty() || currentlyFetching())
        return;
    FolderMan *folderMan = FolderMan::instance();
    Folder *folder = folderMan ? folderMan->folderForPath(_localPath) : nullptr;
    if (!folder) {
        qCWarning(lcFileActivityListModel) << "Invalid folder for localPath:" << _localPath << "will not load activity list model.";
        return;
    }
    const QString relativePath = _localPath.mid(folder->cleanPath().length() + 1);
    SyncJournalFileRecord record;
    if (!folder->journalDb().getFileRecord(relativePath, &record) || !record.isValid()) {
        qCWarning(lcFileActivityListModel) << "Invalid file record for path:" << _localPath << "will not load activity list model.";
        return;
    }
    // A file id without leading digits, or one beyond int, names no object the server could filter by.
    const int objectId = objectIdOf(record.numericFileId());
    if (objectId < 0) {
        qCWarning(lcFileActivityListModel) << "No usable file id for path:" << _localPath << "will not load activity list model.";
        return;
    }
    _fileId = objectId;
    slotRefreshActivity();
}

void FileActivityListModel::startFetchJob()
{
    AccountState *state = accountState();
    if (!state || !state->isConnected() || _fileId == -1)
        return;
    setAndRefreshCurrentlyFetching(true);

    auto *job = new JsonApiJob(state->account(), QStringLiteral("ocs/v2.php/apps/activity/api/v2/activity/filter"), this);
    connect(job, &JsonApiJob::jsonReceived, this, &ActivityListModel::activitiesReceived);
    QUrlQuery params;
    params.addQueryItem(QStringLiteral("sort"), QStringLiteral("asc"));
    params.addQueryItem(QStringLiteral("object_type"), QStringLiteral("files"));
    params.addQueryItem(QStringLiteral("object_id"), QString::number(_fileId));
    job->addQueryParams(params);

    setDoneFetching(true);
    setHideOldActivities(true);
    qCInfo(lcFileActivityListModel) << "Start fetching activities of" << _localPath;
    job->start();
}

} // namespace TWC
