#include "filetagmodel.h"

#include "davnamespaces.h"
#include "networkjobs.h"

#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcFileTagModel, "quillmere.gui.filetagmodel", QtInfoMsg)

FileTagModel::FileTagModel(const QString &serverRelativePath, const AccountPtr &account, QObject *parent)
    : QAbstractListModel(parent)
    , _serverRelativePath(serverRelativePath)
    , _account(account)
{
    fetchFileTags();
}

int FileTagModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    const int total = totalTags();
    return _maxTags <= 0 ? total : std::min(total, _maxTags);
}

QVariant FileTagModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole || index.row() < 0 || index.row() >= _tags.size())
        return {};
    return _tags.at(index.row());
}

void FileTagModel::setServerRelativePath(const QString &serverRelativePath)
{
    if (serverRelativePath == _serverRelativePath)
        return;
    _serverRelativePath = serverRelativePath;
    emit serverRelativePathChanged();
    resetForNewFile();
}

void FileTagModel::setAccount(const AccountPtr &account)
{
    if (account == _account)
        return;
    _account = account;
    emit accountChanged();
    resetForNewFile();
}

void FileTagModel::setMaxTags(int maxTags)
{
    if (maxTags == _maxTags)
        return;
    // A reset only where the rows change, also when a higher limit shows more of them.
    const int total = totalTags();
    const int rowsAfter = maxTags <= 0 ? total : std::min(total, maxTags);
    if (rowsAfter != rowCount()) {
        beginResetModel();
        _maxTags = maxTags;
        endResetModel();
    } else {
        _maxTags = maxTags;
    }
    emit maxTagsChanged();
    updateOverflowTagsString();
}

void FileTagModel::updateOverflowTagsString()
{
    // No limit (0 or less) leaves no tag beyond the rows.
    if (_maxTags > 0 && _maxTags < totalTags())
        _overflowTagsString = _tags.mid(std::max(_maxTags, 0)).join(QStringLiteral(", "));
    else
        _overflowTagsString.clear();
    qCDebug(lcFileTagModel) << "Overflow tags string:" << _overflowTagsString;
    emit overflowTagsStringChanged();
}

void FileTagModel::resetForNewFile()
{
    beginResetModel();
    _tags.clear();
    emit totalTagsChanged();
    endResetModel();
    fetchFileTags();
}

void FileTagModel::fetchFileTags()
{
    if (!_account || _serverRelativePath.isEmpty()) {
        qCWarning(lcFileTagModel) << "Cannot fetch filetags as account is null, or server relative path is empty";
        return;
    }
    qCDebug(lcFileTagModel) << "Starting fetch of filetags for file at:" << _serverRelativePath;
    auto *job = new PropfindJob(_account, _serverRelativePath, this);
    job->setProperties({ QByteArrayLiteral(QM_DAV_NAMESPACE ":tags"), QByteArrayLiteral(QM_DAV_NAMESPACE ":system-tags") });
    connect(job, &PropfindJob::result, this, &FileTagModel::processFileTagRequestFinished);
    connect(job, &PropfindJob::finishedWithError, this, &FileTagModel::processFileTagRequestFinishedWithError);
    job->start();
}

void FileTagModel::processFileTagRequestFinished(const QVariantMap &result)
{
    if (result.isEmpty()) {
        qCDebug(lcFileTagModel) << "File tag fetch request finished successfully, but received empty results..." << _serverRelativePath;
        return;
    }
    qCDebug(lcFileTagModel) << "File tag fetch request finished successfully, processing results..." << _serverRelativePath;

    beginResetModel();
    _tags = result.value(QStringLiteral("tags")).toStringList();
    const QVariantList systemTags = result.value(QStringLiteral("system-tags")).toList();
    for (const QVariant &systemTag : systemTags)
        _tags.append(systemTag.toMap().value(QStringLiteral("tag")).toString());
    emit totalTagsChanged();
    updateOverflowTagsString();
    endResetModel();
}

void FileTagModel::processFileTagRequestFinishedWithError()
{
    qCWarning(lcFileTagModel) << "File tag fetch request job ended with error.";
}

} // namespace TWC
