#pragma once

#include "veldorasynclib.h"

#include "abstractnetworkjob.h"
#include "bandwidthmanager.h"
#include "syncfileitem.h"
#include "tarnwickpropagator.h"

#include <QElapsedTimer>
#include <QFile>
#include <QIODevice>
#include <QLoggingCategory>
#include <QMap>
#include <QPointer>
#include <QUrl>

#include <functional>

namespace TWC {

class PropagateUploadEncrypted;

VELDORASYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPutJob)
VELDORASYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPollJob)
VELDORASYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPropagateUpload)
VELDORASYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPropagateUploadV1)
VELDORASYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPropagateUploadNG)

class SyncJournalDb;

/**
 * The body of an upload: a read-only, seekable view of one slice of a local
 * file, read as the network stack asks for it, under the bandwidth manager.
 * Others may go on writing, renaming and deleting the file meanwhile; a file
 * that shrank before the device opened is sent up to its end then, one that
 * shrinks while it is read fails the read (sourceEndedEarly()).
 */
class VELDORASYNC_EXPORT UploadDevice : public QIODevice, public ThrottledUpload
{
    Q_OBJECT
public:
    UploadDevice(const QString &fileName, qint64 offset, qint64 length, BandwidthManager *bandwidthManager);
    ~UploadDevice() override;

    bool isSequential() const override { return false; }
    bool open(QIODevice::OpenMode mode) override;
    void close() override;
    qint64 size() const override { return _length; }
    bool seek(qint64 pos) override;
    bool atEnd() const override;
    qint64 bytesAvailable() const override;

    void giveBandwidthQuota(qint64 bwq) override;
    void setBandwidthLimited(bool limited) override;
    void setChoked(bool choked) override;

    qint64 bytesRead() const { return _bytesRead; }
    /** The file ended before the slice did: it shrank while the body was on its way. */
    bool sourceEndedEarly() const { return _sourceEndedEarly; }
    qint64 bytesAcknowledged() const { return _bytesAcknowledged; }
    qint64 bytesHandedOut() const override { return bytesRead(); }
    qint64 bytesReportedSent() const override { return bytesAcknowledged(); }

public Q_SLOTS:
    /** Connected to the PUT job's uploadProgress: what the network stack has sent. */
    void slotJobUploadProgress(qint64 sent, qint64 total);

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    void wakeReader();

    QFile _source;
    qint64 _offset;
    qint64 _length;
    qint64 _bytesRead = 0;
    QPointer<BandwidthManager> _bandwidthManager;
    qint64 _bandwidthQuota = 0;
    qint64 _bytesAcknowledged = 0;
    bool _bandwidthLimited = false;
    bool _bandwidthChoked = false;
    bool _sourceEndedEarly = false;
};

/**
 * One PUT with a device as its body (a whole file or a chunk). It reports the
 * reply through finishedSignal without judging it: the upload jobs do.
 */
class VELDORASYNC_EXPORT PUTFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    /** Takes the device over. */
    PUTFileJob(AccountPtr account, const QString &path, QIODevice *device, const QMap<QByteArray, QByteArray> &headers,
        int chunk = 0, QObject *parent = nullptr);
    PUTFileJob(AccountPtr account, const QUrl &url, QIODevice *device, const QMap<QByteArray, QByteArray> &headers,
        int chunk = 0, QObject *parent = nullptr);
    ~PUTFileJob() override;

    void start() override;

    QIODevice *device() const { return _device; }
    int chunkNumber() const { return _chunkNumber; }
    qint64 elapsedSinceStart() const { return _sendTimer.elapsed(); }
    QString errorString() const override;

Q_SIGNALS:
    void finishedSignal();
    void uploadProgress(qint64 sent, qint64 total);

protected:
    bool finished() override;

private:
    QPointer<QIODevice> _device;
    QMap<QByteArray, QByteArray> _headers;
    QString _errorString;
    QUrl _targetUrl;
    QElapsedTimer _sendTimer;
    int _chunkNumber;
};

/**
 * Asks a job-status location until the server reports that an upload it
 * finishes on its own has ended, writes the outcome into the item and removes
 * the poll record from the journal where the server has given its last word.
 *
 * It asks again 5 s after "init" or "started" and 8 s after a failed
 * connection, at most maxAttempts times and for maxDuration in all; beyond
 * that the item ends with SoftError and the record stays, so that a later sync
 * asks again.
 */
class VELDORASYNC_EXPORT PollJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    static constexpr int defaultMaxAttempts = 120;
    static constexpr qint64 defaultMaxDurationMsec = 10 * 60 * 1000;

    /** pollPath as the server sent it. */
    PollJob(AccountPtr account, const QString &pollPath, const SyncFileItemPtr &item, SyncJournalDb *journal,
        QObject *parent = nullptr);

    void start() override;

    SyncFileItemPtr item() const { return _item; }

    void setRetryIntervals(int stillRunningMsec, int unreachableMsec);
    void setLimits(int maxAttempts, qint64 maxDurationMsec);

Q_SIGNALS:
    /** The outcome is in the item: _status, _errorString, _fileId, _etag, _httpStatusCode. */
    void finishedSignal();

protected:
    bool finished() override;

private:
    /** Polls again after msec; false when the limits do not allow another attempt. */
    bool pollAgainLater(int msec);
    bool giveUp();
    void removePollInfo();

    SyncJournalDb *_journal;
    SyncFileItemPtr _item;
    int _stillRunningRetryMsec = 5000;
    int _unreachableRetryMsec = 8000;
    int _maxAttempts = defaultMaxAttempts;
    qint64 _maxDurationMsec = defaultMaxDurationMsec;
    int _attempts = 0;
    QElapsedTimer _sinceFirstAttempt;
};

/**
 * Uploads one local file: everything that does not depend on how the bytes
 * travel. The checks before the upload, the checksums, the headers every
 * upload sends, the hand-off to a poll job, the write-back into the journal
 * and the handling of server refusals. The subclasses send the bytes.
 */
class VELDORASYNC_EXPORT PropagateUploadFileCommon : public PropagateItemJob
{
    Q_OBJECT
public:
    struct UploadFileInfo
    {
        QString _relativePath; // names the server file, below the sync folder
        QString _sourcePath; // the local bytes
        qint64 _size = 0;
    };

    PropagateUploadFileCommon(TarnwickPropagator *propagator, const SyncFileItemPtr &item);

    void setDeleteExisting(bool enabled) { _deleteExisting = enabled; }
    bool isLikelyFinishedQuickly() override { return _item->_size < TarnwickPropagator::smallFileSize(); }

    void start() override;

    /** The headers every upload request that completes the file carries. */
    QMap<QByteArray, QByteArray> headers();

    void finalize();
    void startPollJob(const QString &path);
    // A 202: the server finishes the upload on its own and names where to ask.
    void startPollFromReply(QNetworkReply *reply);
    void commonErrorHandling(AbstractNetworkJob *job);
    void checkResettingErrors();
    void abortRunningJobs(AbortType abortType, const std::function<bool(AbstractNetworkJob *)> &mayAbortJob);
    void abortWithError(SyncFileItem::Status status, const QString &error);

    /** Three minutes per gigabyte for the server to assemble or store the file, at most 30 minutes. */
    static qint64 timeoutForLastRequest(qint64 fileSize, qint64 currentTimeoutMsec);
    static void extendTimeoutForLastRequest(AbstractNetworkJob *job, qint64 fileSize);

    const UploadFileInfo &fileToUpload() const { return _fileToUpload; }

protected:
    virtual void doStartUpload() = 0;
    /**
     * Whether the bytes may travel while the content checksum is still being
     * computed: only when no request before the last one carries it.
     */
    virtual bool sendsBeforeChecksum() const { return false; }
    /** The checksums of an upload that went ahead of them are in `_uploadChecksumHeader`. */
    virtual void checksumsReady() { }
    void done(SyncFileItem::Status status, const QString &errorString = QString(),
        ErrorCategory category = ErrorCategory::NoError) override;

    void startUploadFile();
    /** The If header that names the item's token lock, or empty when it has none. */
    QByteArray lockTokenIfHeader() const;
    /** The server exception of a failed reply goes into the item before it is reported. */
    void storeServerException(QNetworkReply *reply);

    QList<AbstractNetworkJob *> _networkJobs;
    bool _isFinished = false;
    // An encrypted upload sends a file of its own, which no earlier attempt may be continued with.
    bool _isEncryptedUpload = false;
    bool _deleteExisting = false;
    bool _abortInProgress = false;
    UploadFileInfo _fileToUpload;
    QByteArray _uploadChecksumHeader;
    // The transfer started before the checksums: they follow through checksumsReady().
    bool _checksumsPending = false;

protected Q_SLOTS:
    void slotComputeContentChecksum();
    void slotComputeTransmissionChecksum(const QByteArray &contentChecksumType, const QByteArray &contentChecksum);
    void slotStartUpload(const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum);
    void slotOnErrorStartFolderUnlock(TWC::SyncFileItem::Status status, const QString &errorString);
    void slotJobDestroyed(QObject *job);
    void slotPollFinished();
    void setupEncryptedFile(const QString &path, const QString &filename, quint64 size);
    void slotFolderUnlocked(const QByteArray &folderId, int httpReturnCode);

private:
    // The checks before the transfer, then doStartUpload().
    void startTransfer();
    bool checksumsUnwanted() const;
    void encryptionFailed();
    // Another file stands at the item's name than the one discovery saw there.
    bool replacedSinceDiscovery() const;

    qint64 _prevModtime = 0;
    PropagateUploadEncrypted *_encryptedUploader = nullptr;
    // Set once the encrypted folder's lock is being released, with the result to report afterwards.
    bool _unlockStarted = false;
    SyncFileItem::Status _deferredStatus = SyncFileItem::NoStatus;
    QString _deferredErrorString;
    ErrorCategory _deferredCategory = ErrorCategory::NoError;
    // A transfer that failed while its content checksum was still being computed reports once the checksum is
    // known: the upload info keeps it, and the next run resumes the chunks already on the server.
    bool _reportAfterChecksum = false;
    SyncFileItem::Status _statusAfterChecksum = SyncFileItem::NoStatus;
    QString _errorAfterChecksum;
    ErrorCategory _categoryAfterChecksum = ErrorCategory::NoError;
};

/**
 * One PUT of the whole file, or for a file above the chunk size the older
 * numbered chunks to the file's own path, which the server assembles when the
 * last one has arrived. All chunks but the last may go in parallel.
 */
class VELDORASYNC_EXPORT PropagateUploadFileV1 : public PropagateUploadFileCommon
{
    Q_OBJECT
public:
    using PropagateUploadFileCommon::PropagateUploadFileCommon;

    qint64 chunkSize() const { return propagator()->syncOptions()._initialChunkSize; }

public Q_SLOTS:
    void abort(TWC::PropagatorJob::AbortType abortType) override;

private Q_SLOTS:
    void startNextChunk();
    void slotPutFinished();
    void slotUploadProgress(qint64 sent, qint64 total);

protected:
    void doStartUpload() override;

private:
    // The resume point of this content in the journal; transfer id 0 is never resumed.
    void storeUploadInfo(int chunk, uint transferId);

    int _resumeChunk = 0;
    int _sentChunks = 0;
    int _chunkTotal = 0;
    uint _uploadId = 0;
};

/**
 * Chunks into an upload folder on the server (MKCOL, numbered chunk PUTs, a
 * MOVE of the folder's .file), resumed in a later run from the chunks the
 * folder already holds. The chunk size follows the measured speed.
 */
class VELDORASYNC_EXPORT PropagateUploadFileNG : public PropagateUploadFileCommon
{
    Q_OBJECT
public:
    struct ServerChunk
    {
        qint64 size = 0;
        QString name;
    };

    using PropagateUploadFileCommon::PropagateUploadFileCommon;

    QUrl uploadFolderUrl() const;
    QByteArray destinationHeaderValue() const;
    /** The next chunk size after a chunk of chunkBytes took elapsedMsec (already at least 1). */
    static qint64 adaptedChunkSize(qint64 currentChunkSize, qint64 chunkBytes, qint64 elapsedMsec, qint64 targetMsec,
        qint64 minChunkSize, qint64 maxChunkSize);

public Q_SLOTS:
    void abort(TWC::PropagatorJob::AbortType abortType) override;

private Q_SLOTS:
    void slotPropfindFinished();
    void slotPropfindFinishedWithError();
    void slotPropfindIterate(const QString &name, const QMap<QString, QString> &properties);
    void slotDeleteJobFinished();
    void slotMkColFinished();
    void slotPutFinished();
    void slotMoveJobFinished();
    void slotUploadProgress(qint64 sent, qint64 total);

protected:
    void doStartUpload() override;
    bool sendsBeforeChecksum() const override;
    void checksumsReady() override;

private:
    void startNewUpload();
    void startNextChunk();
    // Assembles once the checksum for the MOVE is known.
    void finishUploadWhenChecksummed();
    void finishUpload();
    void deleteUploadFolderUnfollowed();
    // Ends the item with `error` once the upload folder is gone from the server.
    void abandonUpload(const QString &error);

    QMap<qint64, ServerChunk> _chunksOnServer;
    qint64 _sent = 0;
    uint _uploadId = 0;
    int _nextChunk = 1;
    qint64 _chunkBytes = 0;
    bool _chunkDeleteFailed = false;
    bool _waitingForChecksum = false;
};

} // namespace TWC
