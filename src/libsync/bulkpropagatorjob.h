#pragma once

#include "veldorasynclib.h"

#include "accountfwd.h"
#include "tarnwickpropagator.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QSet>
#include <QString>

#include <deque>
#include <vector>

namespace TWC {

VELDORASYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcBulkPropagatorJob)

class PutMultiFileJob;

/**
 * Uploads a queue of files in batches, each batch in one multipart POST to the
 * server's bulk endpoint, and completes every file itself from the server's
 * per-file answer. It carries many items, so it is a plain job that reports
 * each of them once through its own done().
 *
 * A batch is bounded by bytes and by count, because the request holds every
 * file of it in memory. A file goes out in one request only; a request's reply
 * judges only the files it carried.
 */
class VELDORASYNC_EXPORT BulkPropagatorJob : public PropagatorJob
{
    Q_OBJECT
public:
    /** At most this many bytes of file content per batch, beyond the one file that crosses it. */
    static constexpr qint64 batchByteLimit = 10 * 1000 * 1000;
    /** At most this many files per batch. */
    static constexpr int batchFileLimit = 100;

    struct UploadFileInfo
    {
        QString _file; // relative to the sync folder
        QString _path; // full local path
        qint64 _size = 0;
    };

    struct BulkUploadItem
    {
        AccountPtr _account;
        SyncFileItemPtr _item;
        UploadFileInfo _fileToUpload;
        QString _remotePath; // the file's key in the reply and its X-File-Path
        QString _localPath;
        qint64 _fileSize = 0;
        QMap<QByteArray, QByteArray> _headers;
        // The request that carries the file; null while it waits for one.
        PutMultiFileJob *_request = nullptr;
    };

    BulkPropagatorJob(TarnwickPropagator *propagator, const std::deque<SyncFileItemPtr> &items);
    ~BulkPropagatorJob() override;

    bool scheduleSelfOrChild() override;

    /** The top-level object of a reply body; empty when the body is not a JSON object. */
    static QJsonObject parseReply(const QByteArray &body);
    /** The unquoted etag of one reply entry: "TW-ETag", else "ETag", else "etag". */
    static QByteArray getEtagFromJsonReply(const QJsonObject &reply);

private Q_SLOTS:
    void startUploadFile(TWC::SyncFileItemPtr item, TWC::BulkPropagatorJob::UploadFileInfo fileToUpload);
    void slotComputeTransmissionChecksum(TWC::SyncFileItemPtr item, TWC::BulkPropagatorJob::UploadFileInfo fileToUpload);
    void slotComputeMd5Checksum(TWC::SyncFileItemPtr item, TWC::BulkPropagatorJob::UploadFileInfo fileToUpload,
        const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum);
    void slotStartUpload(TWC::SyncFileItemPtr item, TWC::BulkPropagatorJob::UploadFileInfo fileToUpload,
        const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum, const QByteArray &md5Checksum);
    void slotOnErrorStartFolderUnlock(TWC::SyncFileItemPtr item, TWC::SyncFileItem::Status status,
        const QString &errorString, TWC::ErrorCategory errorCategory);
    void slotPutFinished();
    void slotUploadProgress(TWC::SyncFileItemPtr item, qint64 sent, qint64 total);
    void slotJobDestroyed(QObject *job);

private:
    void scheduleUpload(const SyncFileItemPtr &item);
    void transmissionChecksumComputed(const SyncFileItemPtr &item, const UploadFileInfo &fileToUpload,
        const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum);
    void doStartUpload(const SyncFileItemPtr &item, UploadFileInfo fileToUpload, const QByteArray &transmissionChecksumHeader,
        const QByteArray &md5Checksum);
    [[nodiscard]] QMap<QByteArray, QByteArray> headers(const SyncFileItemPtr &item) const;
    void triggerUpload();

    void slotPutFinishedOneFile(const BulkUploadItem &singleFile, PutMultiFileJob *job, const QJsonObject &fileReply);
    void finalize(const QJsonObject &fullReply, PutMultiFileJob *job);
    [[nodiscard]] bool finalizeOneFile(const BulkUploadItem &oneFile);

    void done(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &errorString, ErrorCategory category);
    void abortWithError(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error);

    bool checkFileStillExists(const SyncFileItemPtr &item, bool finished, const QString &fullFilePath);
    bool checkFileChanged(const SyncFileItemPtr &item, bool finished, const QString &fullFilePath);
    void computeFileId(const SyncFileItemPtr &item, const QJsonObject &fileReply) const;
    void checkResettingErrors(const SyncFileItemPtr &item) const;
    void handleJobDoneErrors(const SyncFileItemPtr &item, SyncFileItem::Status status);
    bool handleBatchSize();
    void checkPropagationIsDone();

    // A file refused before it joined a request leaves the pending set; the
    // batch's request still goes out when it was the last one pending.
    void leavePending(const QString &pendingFile);
    [[nodiscard]] bool hasUnsentFiles() const;
    // Reports the files that will not be sent: the queue, and with `withUnsentBatch` the files
    // that passed their checks but wait for a request that will not be built.
    void reportNotSent(const QString &reason, bool withUnsentBatch);
    void finish();

    std::deque<SyncFileItemPtr> _items;
    QList<PutMultiFileJob *> _jobs;
    QSet<QString> _pendingChecksumFiles;
    std::vector<BulkUploadItem> _filesToUpload;
    qint64 _sentTotal = 0;
    SyncFileItem::Status _finalStatus = SyncFileItem::NoStatus;
    int _currentBatchSize = 0;
    // Every item is completed once; a second completion is refused.
    QSet<const SyncFileItem *> _reported;
};

} // namespace TWC

Q_DECLARE_METATYPE(TWC::BulkPropagatorJob::UploadFileInfo)
