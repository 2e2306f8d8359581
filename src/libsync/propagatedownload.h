#pragma once

#include "veldorasynclib.h"

#include "abstractnetworkjob.h"
#include "bandwidthmanager.h"
#include "checksums.h"
#include "foldermetadata.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "tarnwickpropagator.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QMap>
#include <QPointer>
#include <QUrl>

#include <ctime>
#include <filesystem>
#include <memory>

class QIODevice;

namespace TWC {

namespace EncryptionHelper {
class StreamingDecryptor;
}
class PropagateDownloadEncrypted;

VELDORASYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcGetJob)
VELDORASYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPropagateDownload)


/**
 * Fetches the body of one server file into a device the caller opened, from
 * a byte offset on. The ETag, Content-Length and Content-Range of the answer
 * are checked before a single byte is written; the body is read under the
 * bandwidth manager's quota. Ends with finishedSignal and deletes itself.
 *
 * A direct download link goes out without the account's credentials unless it
 * lies on the account's own origin over https; the link's own cookies (the
 * Cookie entry of the headers) go to the link only.
 */
class VELDORASYNC_EXPORT GETFileJob : public AbstractNetworkJob, public ThrottledDownload
{
    Q_OBJECT
public:
    GETFileJob(AccountPtr account, const QString &path, QIODevice *device, const QMap<QByteArray, QByteArray> &headers,
        const QByteArray &expectedEtagForResume, qint64 resumeStart, QObject *parent = nullptr);
    GETFileJob(AccountPtr account, const QUrl &url, QIODevice *device, const QMap<QByteArray, QByteArray> &headers,
        const QByteArray &expectedEtagForResume, qint64 resumeStart, QObject *parent = nullptr);
    ~GETFileJob() override;

    void start() override;
    /** Aborts a running reply and closes the device. */
    void cancel();

    QByteArray &etag() { return _etag; }
    time_t lastModified() const { return _lastModified; }
    qint64 contentLength() const { return _contentLength; }
    qint64 resumeStart() const { return _resumeStart; }
    qint64 expectedContentLength() const { return _expectedContentLength; }
    void setExpectedContentLength(qint64 size) { _expectedContentLength = size; }

    SyncFileItem::Status errorStatus() const { return _errorStatus; }
    void setErrorStatus(const SyncFileItem::Status &status) { _errorStatus = status; }
    void setErrorString(const QString &text) { _errorString = text; }
    QString errorString() const override;

    qint64 currentDownloadPosition() const override;

    void setBandwidthManager(BandwidthManager *manager);
    /** Every piece written to the device also goes to sum, which the caller keeps. */
    void setBodyChecksum(StreamingChecksum *sum) { _bodyChecksum = sum; }
    void setBandwidthLimited(bool limited) override;
    void setChoked(bool choked) override;
    void giveBandwidthQuota(qint64 bwq) override;

Q_SIGNALS:
    void finishedSignal();
    void downloadProgress(qint64 received, qint64 total);

protected Q_SLOTS:
    void slotReadyRead();
    void slotMetaDataChanged();

protected:
    /** Writes one body chunk; anything but its full size is a failure. */
    virtual qint64 writeToDevice(const QByteArray &data);
    QIODevice *device() const { return _device; }

    void newReplyHook(QNetworkReply *reply) override;
    bool finished() override;
    void onTimedOut() override;

private:
    void failHeaders(const QString &text);
    void finishOnce();
    void unregisterFromBandwidthManager();
    bool isThrottled() const;
    void setReadBufferSize(QNetworkReply *reply);
    void throttlingChanged();
    QString urlForLog() const;

    QIODevice *_device;
    QMap<QByteArray, QByteArray> _headers;
    QString _errorString;
    QByteArray _expectedEtagForResume;
    qint64 _expectedContentLength = -1;
    qint64 _resumeStart;
    SyncFileItem::Status _errorStatus = SyncFileItem::NoStatus;
    QUrl _directDownloadUrl;
    QByteArray _etag;
    bool _bandwidthLimited = false;
    bool _bandwidthChoked = false;
    qint64 _bandwidthQuota = 0;
    QPointer<BandwidthManager> _bandwidthManager;
    QPointer<StreamingChecksum> _bodyChecksum;
    bool _hasEmittedFinishedSignal = false;
    time_t _lastModified = 0;
    bool _saveBodyToFile = false;
    qint64 _contentLength = -1;
    QByteArray _buffer;
};

/**
 * A GET of a file of an end-to-end encrypted folder that hands the device its
 * plaintext while the body arrives. The tag at the end of the body is checked
 * by the last write only, so what the device took before is unauthenticated
 * until finishedSignal reports success; a wrong tag fails that write.
 */
class VELDORASYNC_EXPORT GETEncryptedFileJob : public GETFileJob {
    Q_OBJECT
public:
    GETEncryptedFileJob(AccountPtr account, const QString &path, QIODevice *device,
        const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume, qint64 resumeStart,
        const FolderMetadata::EncryptedFile &encryptedInfo, QObject *parent = nullptr);
    GETEncryptedFileJob(AccountPtr account, const QUrl &url, QIODevice *device,
        const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume, qint64 resumeStart,
        const FolderMetadata::EncryptedFile &encryptedInfo, QObject *parent = nullptr);
    ~GETEncryptedFileJob() override;

protected:
    qint64 writeToDevice(const QByteArray &data) override;

private:
    // The device must take every decrypted byte, as the plain write requires of the body.
    qint64 writeDecrypted(const QByteArray &plain, qint64 consumed);

    std::shared_ptr<EncryptionHelper::StreamingDecryptor> _decryptor;
    FolderMetadata::EncryptedFile _encryptedFileInfo;
    QByteArray _pendingBytes;
    qint64 _processedSoFar = 0;
};

/**
 * Brings one server file to the local disk: into a hidden temporary file next
 * to the target (resumed only when the journal names it and the ETag is the
 * same), validated against the server's checksum, then moved into place with
 * its modification time, a conflict copy where the local file changed, and
 * the journal record written.
 */
class VELDORASYNC_EXPORT PropagateDownloadFile : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateDownloadFile(TarnwickPropagator *propagator, const SyncFileItemPtr &item);

    void start() override;
    bool isLikelyFinishedQuickly() override { return _item->_size < propagator()->smallFileSize(); }
    [[nodiscard]] qint64 committedDiskSpace() const override;
    void setDeleteExistingFolder(bool enabled) { _deleteExisting = enabled; }
    // Whether the place of `item`'s placeholder to write, below `root`, holds something other
    // than discovery saw.
    static bool placeholderPlaceChangedSinceDiscovery(const QString &root, const SyncFileItem &item, const QString &fullPath);

public Q_SLOTS:
    void abort(TWC::PropagatorJob::AbortType abortType) override;

private Q_SLOTS:
    void conflictChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum);
    void startDownload();
    void slotGetFinished();
    void transmissionChecksumValidated(const QByteArray &checksumType, const QByteArray &checksum);
    void contentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum);
    void localFileContentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum);
    void finalizeDownload();
    void downloadFinished();
    void updateMetadata(bool isConflict);
    void slotDownloadProgress(qint64 received, qint64 total);
    void slotChecksumFail(const QString &errMsg, const QByteArray &calculatedChecksumType,
        const QByteArray &calculatedChecksum, TWC::ValidateChecksumHeader::FailureReason reason);
    void processChecksumRecalculate(const QNetworkReply *reply, const QByteArray &originalChecksum, const QString &errorMessage);
    void checksumValidateFailedAbortDownload(const QString &errMsg);

protected:
    void done(SyncFileItem::Status status, const QString &errorString = QString(),
        ErrorCategory category = ErrorCategory::NoError) override;

private:
    void startAfterIsEncryptedIsChecked();
    void makeParentFolderModifiable(const QString &path);
    void deleteExistingFolder();
    // Dehydrated placeholders below folder hold nothing of their own, and the server took the
    // folder away with their files: a conflict copy would keep only placeholders that can never
    // be read. They go, and so do the folders they leave empty; one moved in from a place outside
    // the folder since discovery goes back there.
    void clearPlaceholdersBelow(const QString &folder);
    // Makes the missing folders above `path` below the sync root.
    bool madeFolderOf(const QString &path);
    void restoreParentFolderPermissions();
    // False, the job ended, when the target's folder is no longer reached without a link.
    bool targetFolderReachable();
    // Opens the temporary file for this attempt; false when the job has ended.
    bool prepareTemporaryFile(const SyncJournalDb::DownloadInfo &resume);
    void startGet(const QByteArray &expectedEtag);
    void validateTemporaryFile(const QByteArray &checksumHeader);
    void endWithInvalidModtime();

    qint64 _resumeStart = 0;
    qint64 _downloadProgress = 0;
    QPointer<GETFileJob> _job;
    QFile _tmpFile;
    // The sum of a download written from its first byte, taken as it arrives.
    QPointer<StreamingChecksum> _bodyChecksum;
    bool _deleteExisting = false;
    bool _isEncrypted = false;
    PropagateDownloadEncrypted *_downloadEncryptedHelper = nullptr;
    ConflictRecord _conflictRecord;
    QElapsedTimer _stopwatch;
    std::filesystem::path _parentPath;
    bool _needParentFolderRestorePermissions = false;
    // A complete temporary file from an earlier run is being checked against the discovered checksum.
    bool _validatingLeftover = false;
};

// A fresh name for the temporary file of a download of `previous`: ".name.~hex" in its folder, the
// name cut to whole characters that fit the file system's name limit in bytes.
VELDORASYNC_EXPORT QString createDownloadTmpFileName(const QString &previous);

// A dated copy name for a file listed in a recall file: "_.sys.admin#recall#-" and the UTC time before the extension.
VELDORASYNC_EXPORT QString makeRecallFileName(const QString &fn);
// Makes dated copies of the files a downloaded recall file lists, each of them
// inside the sync folder `folderPath` and known to the journal.
VELDORASYNC_EXPORT void handleRecallFile(const QString &filePath, const QString &folderPath, SyncJournalDb &journal);

} // namespace TWC
