/*
 * A repeating timer drives the work: a tick checks that no job is pending and that the last report
 * is old enough, turns the database records into a map of four categories and sends it as JSON
 * with PUT. The answer arrives in a lambda that checks the transport, the HTTP status and the
 * status inside the JSON before the records are deleted and the send time is stored. A failure
 * before that point leaves the database untouched, so a later tick tries again.
 */
#include "clientstatusreportingnetwork.h"

#include "account.h"
#include "clientstatusreportingdatabase.h"
#include "jsonapijob.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace TWC {

Q_LOGGING_CATEGORY(lcClientStatusReportingNetwork, "quillmere.sync.clientstatusreportingnetwork", QtInfoMsg)

namespace {
    // These keys must equal the strings classifyStatus() returns, because prepareReport() compares
    // the two to pick a category.
    const QString syncConflictsKey = QStringLiteral("sync_conflicts");
    const QString problemsKey = QStringLiteral("problems");
    const QString virusDetectedKey = QStringLiteral("virus_detected");
    const QString e2eeErrorsKey = QStringLiteral("e2ee_errors");

    quint64 nowMs()
    {
        return quint64(QDateTime::currentDateTimeUtc().toMSecsSinceEpoch());
    }

    // Narrower than the 2xx range tested on the HTTP status: a code of 202 passes there but fails
    // here, and the records stay.
    bool isSuccessCode(int code)
    {
        return code == 200 || code == 201 || code == 204;
    }
}

ClientStatusReportingNetwork::ClientStatusReportingNetwork(Account *account,
    const QSharedPointer<ClientStatusReportingDatabase> database, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _database(database)
{
    init();
}

ClientStatusReportingNetwork::~ClientStatusReportingNetwork() = default;

void ClientStatusReportingNetwork::init()
{
    // A second pass would connect the timer again and run sendReportToServer() twice per tick.
    if (_isInitialized)
        return;
    // 1000 * 60 * 2 = 120000 ms, so the first attempt comes two minutes after construction, not at
    // once.
    _sendTimer.setInterval(clientStatusReportingTrySendTimerInterval);
    connect(&_sendTimer, &QTimer::timeout, this, &ClientStatusReportingNetwork::sendReportToServer);
    _sendTimer.start();
    _isInitialized = true;
}

void ClientStatusReportingNetwork::sendReportToServer()
{
    if (!_isInitialized) {
        qCWarning(lcClientStatusReportingNetwork) << "Could not send report to server. Status reporting is not initialized";
        return;
    }
    // The QPointer turns null by itself when the job object is deleted, which lets the next report
    // through.
    if (_reportJob)
        return;

    // Unsigned on purpose: a last-sent time in the future (the clock went back) makes the report due.
    const quint64 lastSent = _database->getLastSentReportTimestamp();
    // With a last-sent time 1000 ms ahead of now, the difference wraps to 2^64 - 1000, far above
    // the limit of 86400000 ms, so the report goes out.
    if (nowMs() - lastSent < repordSendIntervalMs)
        return;

    const QVariantMap report = prepareReport();
    if (report.isEmpty() || !_account)
        return;

    auto job = new JsonApiJob(_account->sharedFromThis(), QStringLiteral("ocs/v2.php/apps/security_guard/diagnostics"));
    job->setVerb(SimpleApiJob::Verb::Put);
    job->setBody(QJsonDocument::fromVariant(report));
    // Direct delivery runs the handler inside the signal's emission, while the job and its reply
    // can still be read.
    connect(job, &JsonApiJob::jsonReceived, this, [this, job](const QJsonDocument &json, int statusCode) {
        // Only an answer the server gave counts: a failed request also reports status 0
        // with an empty document, and its records must wait for the next attempt.
        const QNetworkReply *reply = job->reply();
        // A reply without the attribute gives an invalid QVariant, which converts to 0.
        const int httpStatus = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
        const bool answered = reply && reply->error() == QNetworkReply::NoError && httpStatus >= 200 && httpStatus < 300;
        if (!answered) {
            if (httpStatus == 0)
                qCWarning(lcClientStatusReportingNetwork) << "Could not send the client report: the server did not answer";
            return;
        }
        if (!isSuccessCode(statusCode))
            return;
        // A missing or mistyped level gives an empty object and finally 0, which is no success
        // code, so a malformed answer keeps the records.
        const int codeFromJson =
            json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("meta")).toObject().value(QLatin1String("statuscode")).toInt();
        if (isSuccessCode(codeFromJson)) {
            reportToServerSentSuccessfully();
        } else {
            qCWarning(lcClientStatusReportingNetwork) << "Received error when sending client report statusCode:" << statusCode
                                                      << "codeFromJson:" << codeFromJson;
        }
    }, Qt::DirectConnection);
    _reportJob = job;
    job->start();
}

QVariantMap ClientStatusReportingNetwork::prepareReport() const
{
    const QList<ClientStatusReportingRecord> records = _database->getClientStatusReportingRecords();
    if (records.isEmpty())
        return {};

    QVariantMap report;
    // The four categories are present even when nothing falls into them; the unused ones go out as
    // empty objects.
    report[syncConflictsKey] = QVariantMap();
    report[problemsKey] = QVariantMap();
    report[virusDetectedKey] = QVariantMap();
    report[e2eeErrorsKey] = QVariantMap();

    QVariantMap syncConflicts;
    QVariantMap problems;
    QVariantMap virusDetected;
    QVariantMap e2eeErrors;

    for (const ClientStatusReportingRecord &record : records) {
        const QString category = QString::fromLatin1(classifyStatus(static_cast<ClientStatusReportingStatus>(record._status)));
        if (category.isEmpty()) {
            qCWarning(lcClientStatusReportingNetwork) << "Could not classify status:";
            continue;
        }
        // Problems keep one entry per record name, while the other categories are summed into a
        // single entry.
        if (category == problemsKey) {
            problems[QString::fromUtf8(record._name)] =
                QVariantMap{{QStringLiteral("count"), record._count}, {QStringLiteral("oldest"), record._lastOccurrence}};
            report[problemsKey] = problems;
            continue;
        }
        // Virus detections are what remains after the other tests, so a new category needs its own
        // branch here.
        QVariantMap &summed = category == e2eeErrorsKey ? e2eeErrors : category == syncConflictsKey ? syncConflicts : virusDetected;
        // A missing count reads as 0: two records with counts 3 and 2 give 0 + 3 = 3, then 3 + 2 =
        // 5.
        summed[QStringLiteral("count")] = summed.value(QStringLiteral("count")).toULongLong() + record._count;
        summed[QStringLiteral("oldest")] = record._lastOccurrence;
        // The report holds a copy of the map, so it is stored again after each change.
        report[category] = summed;
    }
    return report;
}

void ClientStatusReportingNetwork::reportToServerSentSuccessfully()
{
    qCInfo(lcClientStatusReportingNetwork) << "Report sent successfully";
    if (!_database->deleteClientStatusReportingRecords())
        qCWarning(lcClientStatusReportingNetwork) << "Could not delete records after sending the report";
    // Stored even when the deletion failed, so the remaining records wait a full interval before
    // they are sent again.
    _database->setLastSentReportTimestamp(nowMs());
}

QByteArray ClientStatusReportingNetwork::classifyStatus(const ClientStatusReportingStatus status)
{
    switch (status) {
    case ClientStatusReportingStatus::DownloadCaseClash:
    case ClientStatusReportingStatus::DownloadInvalidCharacters:
        return QByteArrayLiteral("sync_conflicts");
    case ClientStatusReportingStatus::DownloadServerError:
    case ClientStatusReportingStatus::HydrationFailure:
    case ClientStatusReportingStatus::UploadServerError:
        return QByteArrayLiteral("problems");
    case ClientStatusReportingStatus::EncryptionError:
        return QByteArrayLiteral("e2ee_errors");
    case ClientStatusReportingStatus::UploadVirusDetected:
        return QByteArrayLiteral("virus_detected");
    case ClientStatusReportingStatus::Count:
        break;
    }
    qCWarning(lcClientStatusReportingNetwork) << "Invalid status:" << static_cast<qint32>(status);
    return {};
}

} // namespace TWC
