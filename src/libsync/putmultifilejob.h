#pragma once

#include "veldorasynclib.h"

#include "abstractnetworkjob.h"
#include "propagateupload.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QLoggingCategory>
#include <QMap>
#include <QUrl>

#include <chrono>
#include <memory>
#include <vector>

namespace TWC {

VELDORASYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPutMultiFileJob)

/** One part of a multi-file request: an open device over a whole file and the part's headers. */
struct VELDORASYNC_EXPORT SingleUploadFileData
{
    std::unique_ptr<UploadDevice> _device;
    QMap<QByteArray, QByteArray> _headers;
};

/**
 * Many whole files in one POST of a multipart/related body, one part per file
 * with that file's own headers. The reply is not judged here: the caller reads
 * it when finishedSignal arrives. Deletes itself after its reply.
 */
class VELDORASYNC_EXPORT PutMultiFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    /** Takes the devices over; they must be open. */
    PutMultiFileJob(AccountPtr account, const QUrl &url, std::vector<SingleUploadFileData> devices, QObject *parent = nullptr);
    ~PutMultiFileJob() override;

    void start() override;
    QString errorString() const override;

    std::chrono::milliseconds msSinceStart() const { return std::chrono::milliseconds(_requestTimer.elapsed()); }

Q_SIGNALS:
    void finishedSignal();
    /** Cumulative over the whole multipart body. */
    void uploadProgress(qint64 sent, qint64 total);

protected:
    bool finished() override;

private:
    QHttpMultiPart _body { QHttpMultiPart::RelatedType };
    std::vector<SingleUploadFileData> _devices;
    QString _errorString;
    QUrl _url;
    QElapsedTimer _requestTimer;
};

} // namespace TWC
