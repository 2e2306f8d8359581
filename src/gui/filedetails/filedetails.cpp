#include "filedetails.h"

#include "account.h"
#include "accountstate.h"
#include "capabilities.h"
#include "filetagmodel.h"
#include "folders/folder.h"
#include "folders/folderman.h"

#include <QLoggingCategory>
#include <QUrl>

namespace TWC {

Q_LOGGING_CATEGORY(lcFileDetails, "quillmere.gui.filedetails", QtInfoMsg)

FileDetails::FileDetails(QObject *parent)
    : QObject(parent)
    , _fileWatcher(this)
    , _lockExpireStringTimer(this)
    , _clock(std::make_unique<DateTimeProvider>())
{
    _lockExpireStringTimer.setObjectName(QStringLiteral("lockExpireStringTimer"));
    _lockExpireStringTimer.setInterval(6000);
    _lockExpireStringTimer.setSingleShot(false);
    connect(&_lockExpireStringTimer, &QTimer::timeout, this, &FileDetails::updateLockExpireString);
    connect(&_fileWatcher, &QFileSystemWatcher::fileChanged, this, &FileDetails::refreshFileDetails, Qt::UniqueConnection);
}

FileDetails::~FileDetails() = default;

void FileDetails::setDateTimeProvider(std::unique_ptr<DateTimeProvider> clock)
{
    _clock = clock ? std::move(clock) : std::make_unique<DateTimeProvider>();
}

void FileDetails::setLocalPath(const QString &localPath)
{
    if (localPath.isEmpty())
        return;
    if (!_localPath.isEmpty())
        _fileWatcher.removePath(_localPath);

    _localPath = localPath;
    emit localPathChanged();
    _fileInfo = QFileInfo(_localPath);
    _fileWatcher.addPath(_localPath);

    FolderMan *folderMan = FolderMan::instance();
    _folder = folderMan ? folderMan->folderForPath(_localPath) : nullptr;
    if (!_folder) {
        qCWarning(lcFileDetails) << "No folder found for path:" << _localPath << "will not load file details.";
        return;
    }

    const QString relativePath = _localPath.mid(_folder->cleanPath().length() + 1);
    _fileRecord = SyncJournalFileRecord();
    if (!_folder->journalDb().getFileRecord(relativePath, &_fileRecord)) {
        qCWarning(lcFileDetails) << "Invalid file record for path:" << _localPath << "will not load file details.";
        _fileRecord = SyncJournalFileRecord();
    }

    _fileLockState = _fileRecord._lockstate;
    updateLockExpireString();

    AccountState *accountState = _folder->accountState();
    if (!accountState) {
        qCWarning(lcFileDetails) << "No account state found for path:" << _localPath << "will not correctly load file details.";
        return;
    }
    const AccountPtr account = accountState->account();
    if (!account) {
        qCWarning(lcFileDetails) << "No account found for path:" << _localPath << "will not correctly load file details.";
        return;
    }

    _sharingAvailable = account->capabilities().shareAPI();
    updateFileTagModel();
    emit fileChanged();
    emit isFolderChanged();
}

void FileDetails::refreshFileDetails()
{
    _fileInfo.refresh();
    // An editor that saves by replacing the file drops it from the watcher.
    if (!_fileWatcher.files().contains(_localPath) && _fileInfo.exists())
        _fileWatcher.addPath(_localPath);
    emit fileChanged();
}

void FileDetails::updateLockExpireString()
{
    if (!_fileLockState._locked) {
        _lockExpireStringTimer.stop();
        _lockExpireString.clear();
        emit lockExpireStringChanged();
        return;
    }
    if (!_lockExpireStringTimer.isActive())
        _lockExpireStringTimer.start();

    const qint64 expiry = _fileLockState._lockTime + _fileLockState._lockTimeout;
    const qint64 seconds = expiry - _clock->currentDateTime().toSecsSinceEpoch();
    const int minutes = seconds > 0 ? int(seconds / 60) : 0;
    _lockExpireString = tr("Locked by %1 - Expires in %n minute(s)", "remaining time before lock expires", minutes)
                            .arg(_fileLockState._lockOwnerDisplayName);
    emit lockExpireStringChanged();
}

void FileDetails::updateFileTagModel()
{
    // Without a journal record the path would name the sync folder itself, whose tags are not the file's.
    if (_fileRecord.path().isEmpty()) {
        if (_fileTagModel) {
            _fileTagModel.reset();
            emit fileTagModelChanged();
        }
        return;
    }
    QString serverPath = _folder->remotePathTrailingSlash() + _fileRecord.path();
    const Vfs &vfs = _folder->vfs();
    const QString suffix = vfs.fileSuffix();
    if (_fileRecord.isVirtualFile() && vfs.mode() == Vfs::WithSuffix && !suffix.isEmpty() && serverPath.endsWith(suffix))
        serverPath.chop(suffix.length());

    _fileTagModel = std::make_unique<FileTagModel>(serverPath, _folder->accountState()->account());
    emit fileTagModelChanged();
}

QString FileDetails::name() const
{
    return _fileInfo.fileName();
}

QString FileDetails::sizeString() const
{
    return _locale.formattedDataSize(_fileInfo.size(), 2, QLocale::DataSizeIecFormat);
}

QString FileDetails::lastChangedString() const
{
    static constexpr qint64 minute = 60;
    static constexpr qint64 hour = 60 * minute;
    static constexpr qint64 day = 24 * hour;
    static constexpr qint64 month = 30 * day;
    static constexpr qint64 year = 360 * day;

    const qint64 seconds = _fileInfo.lastModified().secsTo(_clock->currentDateTime());
    if (seconds < 0) {
        // A time in the future: tr() leaves "%n" alone for a negative count.
        return tr("%n second(s) ago", "seconds elapsed since file last modified", int(seconds))
            .replace(QLatin1String("%n"), QString::number(seconds));
    }
    if (seconds < minute)
        return tr("%n second(s) ago", "seconds elapsed since file last modified", int(seconds));
    if (seconds < hour)
        return tr("%n minute(s) ago", "minutes elapsed since file last modified", int(seconds / minute));
    if (seconds < day)
        return tr("%n hour(s) ago", "hours elapsed since file last modified", int(seconds / hour));
    if (seconds < month)
        return tr("%n day(s) ago", "days elapsed since file last modified", int(seconds / day));
    if (seconds < year)
        return tr("%n month(s) ago", "months elapsed since file last modified", int(seconds / month));
    return tr("%n year(s) ago", "years elapsed since file last modified", int(seconds / year));
}

QString FileDetails::iconUrl() const
{
    // The provider splits its id at ";" and "/": the path goes percent-encoded.
    return QStringLiteral("image://tray-image-provider/")
        + QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral(":/fileicon") + _localPath));
}

bool FileDetails::isFolder() const
{
    return _fileInfo.isDir();
}

} // namespace TWC
