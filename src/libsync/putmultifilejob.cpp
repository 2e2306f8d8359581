#include "putmultifilejob.h"

#include "account.h"

#include <QHttpPart>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace TWC {

Q_LOGGING_CATEGORY(lcPutMultiFileJob, "quillmere.sync.networkjob.put.multi", QtInfoMsg)

PutMultiFileJob::PutMultiFileJob(AccountPtr account, const QUrl &url, std::vector<SingleUploadFileData> devices, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _devices(std::move(devices))
    , _url(url)
{
    _body.setContentType(QHttpMultiPart::RelatedType);
    for (const auto &oneDevice : _devices) {
        if (oneDevice._device)
            oneDevice._device->setParent(this);
    }
}

PutMultiFileJob::~PutMultiFileJob()
{
    // The reply reads the body held here: it must stop before the body goes.
    QNetworkReply *running = reply();
    setReply(nullptr);
    if (running && running->isRunning())
        running->abort();
}

void PutMultiFileJob::start()
{
    QNetworkRequest request;

    for (auto &oneDevice : _devices) {
        UploadDevice *device = oneDevice._device.get();
        if (!device)
            continue;
        // The whole file is read at once below: no bandwidth limit may hold that read back.
        device->setChoked(false);
        device->setBandwidthLimited(false);

        QHttpPart part;
        if (device->size() > 0)
            part.setBody(device->readAll());
        if (device->isOpen())
            device->close();

        // The map is ordered, so a part's headers go out in ascending byte order of their names.
        // An empty value still goes out: the network library drops a header whose value is null.
        for (auto it = oneDevice._headers.cbegin(); it != oneDevice._headers.cend(); ++it)
            part.setRawHeader(it.key(), it.value().isNull() ? QByteArray("") : it.value());

        request.setPriority(QNetworkRequest::LowPriority);
        _body.append(part);
    }

    sendRequest("POST", _url, request, &_body);

    const QByteArray requestId = reply()->request().rawHeader("X-Request-ID");
    if (reply()->error() != QNetworkReply::NoError)
        qCWarning(lcPutMultiFileJob) << " Network error: " << reply()->errorString();

    connect(reply(), &QNetworkReply::uploadProgress, this, &PutMultiFileJob::uploadProgress);
    connect(reply(), &QNetworkReply::uploadProgress, this, [requestId](qint64 sent, qint64 total) {
        qCDebug(lcPutMultiFileJob) << requestId << "upload progress" << sent << total;
    });
    connect(this, &AbstractNetworkJob::networkActivity, account().data(), &Account::propagatorNetworkActivity);
    _requestTimer.start();
    AbstractNetworkJob::start();
}

bool PutMultiFileJob::finished()
{
    qCInfo(lcPutMultiFileJob) << "POST of" << reply()->request().url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)
                              << path() << "FINISHED WITH STATUS" << replyStatusString()
                              << reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute)
                              << reply()->attribute(QNetworkRequest::HttpReasonPhraseAttribute);

    for (const auto &oneDevice : _devices) {
        UploadDevice *device = oneDevice._device.get();
        if (!device || !device->isOpen())
            continue;
        if (!device->errorString().isEmpty())
            qCWarning(lcPutMultiFileJob) << "oneDevice has error:" << device->errorString();
        device->close();
    }

    Q_EMIT finishedSignal();
    return true;
}

QString PutMultiFileJob::errorString() const
{
    return _errorString.isEmpty() ? AbstractNetworkJob::errorString() : _errorString;
}

} // namespace TWC
