/*
 * Answers the callbacks of the Windows Cloud Files API for placeholder files. A data fetch posts a
 * request to the VfsCfApi object, waits in a local event loop for its reply, then reads the bytes
 * from the hydration job's local socket and passes them to the system. A cancel is posted to the
 * same object under the same request id, and the remaining callbacks just log. Signals, sockets
 * and flags of one fetch meet in that local loop, so its handlers run on the callback's own
 * thread.
 */
#include "cfapicallbacks.h"

#include "cfapiwrapper.h"
#include "hydrationjob.h"
#include "vfs_cfapi.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLocalSocket>
#include <QLoggingCategory>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcCfApiWrapper)

namespace CfApiWrapper {

using namespace Platform::CloudFiles;

namespace {
// Limits each single wait, not the whole transfer: a sender that delivers something every 20
// seconds never runs into it.
constexpr int socketTimeoutMs = 30000;

QString pathOf(const CF_CALLBACK_INFO *info)
{
    // The volume part has no trailing separator and the normalized path starts with one: "C:" and
    // "\Sync\a.txt" give "C:\Sync\a.txt".
    return info->VolumeDosName + info->NormalizedPath;
}

// Writes the transfer key in hexadecimal, so 255 becomes "ff". Fetch and cancel must both build
// the id here, because it is what ties a cancel to its job and names the job's sockets.
QString requestIdOf(const CF_CALLBACK_INFO *info)
{
    return QString::number(info->TransferKey, 16);
}

void logRequester(const CF_CALLBACK_INFO *info, const char *pidText, const char *appText)
{
    qCInfo(lcCfApiWrapper) << "Desktop client process id:" << QCoreApplication::applicationPid();
    // Process details can be absent; logging then ends with the client's own id.
    if (!info->ProcessInfo)
        return;
    qCInfo(lcCfApiWrapper) << pidText << info->ProcessInfo->ProcessId;
    qCInfo(lcCfApiWrapper) << appText << info->ProcessInfo->ApplicationId;
}

void logOnly(const CF_CALLBACK_INFO *info, const char *label, const char *pidText, const char *appText)
{
    qCDebug(lcCfApiWrapper) << label << pathOf(info) << requestIdOf(info);
    logRequester(info, pidText, appText);
}

void cfApiNotifyFileOpenCompletion(const CF_CALLBACK_INFO *info, const CF_CALLBACK_PARAMETERS *)
{
    logOnly(
        info, "Open file completion:", "Open file completed by process id:", "Open file completed by application id:");
}

void cfApiNotifyFileCloseCompletion(const CF_CALLBACK_INFO *info, const CF_CALLBACK_PARAMETERS *)
{
    logOnly(info,
        "Close file completion:", "Close file completion by process id:", "Close file completion by application id:");
}

void cfApiValidateData(const CF_CALLBACK_INFO *info, const CF_CALLBACK_PARAMETERS *)
{
    logOnly(
        info, "Validate data:", "Validate data requested by process id:", "Validate data requested by application id:");
}

void cfApiCancelFetchPlaceHolders(const CF_CALLBACK_INFO *info, const CF_CALLBACK_PARAMETERS *)
{
    logOnly(info, "Cancel fetch placeholder:", "Cancel fetch placeholder requested by process id:",
        "Cancel fetch placeholder requested by application id:");
}

void cfApiCancelFetchData(const CF_CALLBACK_INFO *info, const CF_CALLBACK_PARAMETERS *)
{
    const QString path = pathOf(info);
    const QString requestId = requestIdOf(info);
    qCInfo(lcCfApiWrapper) << "Cancel fetch data of" << path;
    logRequester(info, "Cancel fetch data requested by process id:", "Cancel fetch data requested by application id:");
    // The context has to be the VfsCfApi pointer given when the sync root was connected; the cast
    // checks nothing.
    auto *vfs = static_cast<VfsCfApi *>(info->CallbackContext);
    // The lambda runs later on the object's thread, so it holds copies of id and path rather than
    // references into this call. A true result means that the call was posted, not that the job
    // has stopped.
    const bool queued = QMetaObject::invokeMethod(
        vfs, [vfs, requestId, path] { vfs->cancelHydration(requestId, path); }, Qt::QueuedConnection);
    if (!queued)
        qCCritical(lcCfApiWrapper) << "Failed to cancel hydration for" << path << requestId;
}

// One fetch: ask the plug-in for a hydration job, take the file's bytes
// from the job's data server and hand them on in aligned pieces.
void cfApiFetchDataCallback(const CF_CALLBACK_INFO *info, const CF_CALLBACK_PARAMETERS *params)
{
    qCDebug(lcCfApiWrapper) << "Fetch data callback called. File size:" << info->FileSize;
    qCInfo(lcCfApiWrapper) << "Desktop client process id:" << QCoreApplication::applicationPid();
    const QString path = pathOf(info);
    const QString requestId = requestIdOf(info);
    const CF_CONNECTION_KEY connectionKey = info->ConnectionKey;
    const CF_TRANSFER_KEY transferKey = info->TransferKey;
    const qint64 fileSize = info->FileSize;
    // Fails the range the system asked for, without a buffer. It captures by reference and reads
    // params, so it may be called only while this callback is running.
    const auto sendTransferError = [&] {
        sendTransferInfo(connectionKey, transferKey, STATUS_UNSUCCESSFUL, nullptr, params->FetchData.RequiredFileOffset,
            params->FetchData.RequiredLength, fileSize);
    };

    if (!info->ProcessInfo) {
        qCCritical(lcCfApiWrapper) << "Callback parameters did not contain required process info required for "
                                      "the implicit hydration check, aborting"
                                   << path << requestId;
        sendTransferError();
        return;
    }
    qCInfo(lcCfApiWrapper) << "Fetch data requested by process id:" << info->ProcessInfo->ProcessId;
    qCInfo(lcCfApiWrapper) << "Fetch data requested by application id:" << info->ProcessInfo->ApplicationId;
    // A read by the client itself would block on data that the same process has to deliver, so it
    // is refused before a job is requested.
    if (qint64(info->ProcessInfo->ProcessId) == QCoreApplication::applicationPid()) {
        qCCritical(lcCfApiWrapper) << "implicit hydration triggered by the client itself. Will lead to a deadlock. "
                                      "Cancel"
                                   << path << requestId;
        sendTransferError();
        return;
    }

    auto *vfs = static_cast<VfsCfApi *>(info->CallbackContext);
    // Serves as the context object of the connections below: their handlers run on this thread,
    // which lets them change the captured flags without a lock.
    QEventLoop loop;
    bool accepted = false;
    // The job may end before its sockets are connected here: its end is
    // heard from the start, so that the transfer loop never waits for it.
    bool jobFinished = false;
    QObject::connect(vfs, &VfsCfApi::hydrationRequestReady, &loop, [&](const QString &id) {
        // The signals are shared by all requests of this object, so another fetch running at the
        // same time must not end this wait.
        if (id != requestId)
            return;
        accepted = true;
        qCDebug(lcCfApiWrapper) << "Hydration request ready for" << path << requestId;
        loop.quit();
    });
    QObject::connect(vfs, &VfsCfApi::hydrationRequestFailed, &loop, [&](const QString &id) {
        if (id != requestId)
            return;
        accepted = false;
        qCWarning(lcCfApiWrapper) << "Hydration request failed for" << path << requestId;
        loop.quit();
    });
    QObject::connect(vfs, &VfsCfApi::hydrationRequestFinished, &loop, [&](const QString &id) {
        if (id != requestId)
            return;
        qCDebug(lcCfApiWrapper) << "Hydration finished for request" << id;
        jobFinished = true;
        // Quitting before acceptance would leave accepted false and report a finished download as
        // refused. The ready handler ends the first loop instead.
        if (accepted)
            loop.quit();
    });

    qCDebug(lcCfApiWrapper) << "Request hydration for" << path << requestId;
    // Posted only after the three connections exist, so that even an immediate reply is heard.
    const bool requested = QMetaObject::invokeMethod(
        vfs, [vfs, requestId, path] { vfs->requestHydration(requestId, path); }, Qt::QueuedConnection);
    if (!requested) {
        qCCritical(lcCfApiWrapper) << "Failed to trigger hydration for" << path << requestId;
        QObject::disconnect(vfs, nullptr, &loop, nullptr);
        sendTransferError();
        return;
    }
    qCDebug(lcCfApiWrapper) << "Successfully triggered hydration for" << path << requestId;
    qCDebug(lcCfApiWrapper) << "Starting event loop 1";
    // Has no timeout: each request must be answered with either the ready or the failed signal for
    // its id.
    loop.exec();
    qCInfo(lcCfApiWrapper) << "VFS replied for hydration of" << path << requestId << "status was:" << accepted;
    if (!accepted) {
        QObject::disconnect(vfs, nullptr, &loop, nullptr);
        qCCritical(lcCfApiWrapper) << "Failed to trigger hydration for" << path << requestId;
        sendTransferError();
        return;
    }

    // From here on a job exists: every way out finalizes it, and one that
    // is given up is cancelled first, so that none is left behind.
    const auto endJob = [&](bool cancel) {
        QObject::disconnect(vfs, nullptr, &loop, nullptr);
        if (cancel) {
            QMetaObject::invokeMethod(
                vfs, [vfs, requestId, path] { vfs->cancelHydration(requestId, path); }, Qt::QueuedConnection);
        }
        int status = HydrationJob::Error;
        // Waits for the object's thread, so this callback must run on a different one. A cancel
        // posted just above is handled first, since posted calls to one object keep their order.
        const bool finalized = QMetaObject::invokeMethod(
            vfs, [vfs, requestId] { return vfs->finalizeHydrationJob(requestId); }, Qt::BlockingQueuedConnection,
            &status);
        if (!finalized) {
            qCCritical(lcCfApiWrapper) << "Failed to finalize hydration job for" << path << requestId;
            status = HydrationJob::Error;
        }
        return status;
    };

    // Both server names derive from the request id, and the job must be listening on them once it
    // is reported ready.
    QLocalSocket dataSocket;
    dataSocket.connectToServer(HydrationJob::serverName(requestId), QIODevice::ReadWrite);
    if (!dataSocket.waitForConnected(socketTimeoutMs)) {
        qCWarning(lcCfApiWrapper) << "Couldn't connect the socket" << requestId << dataSocket.error()
                                  << dataSocket.errorString();
        sendTransferError();
        endJob(true);
        return;
    }
    QLocalSocket signalSocket;
    const QString signalName = HydrationJob::cancellationServerName(requestId);
    signalSocket.connectToServer(signalName, QIODevice::ReadWrite);
    if (!signalSocket.waitForConnected(socketTimeoutMs)) {
        qCWarning(lcCfApiWrapper) << "Couldn't connect the socket" << signalName << signalSocket.error()
                                  << signalSocket.errorString();
        sendTransferError();
        endJob(true);
        return;
    }

    bool cancelled = false;
    bool failed = false;
    // Any arrival on this socket means cancelled; the bytes themselves are not read. The loop
    // keeps running until the job's finished signal.
    QObject::connect(&signalSocket, &QLocalSocket::readyRead, &loop, [&] {
        cancelled = true;
        qCCritical(lcCfApiWrapper) << "Hydration canceled for " << path << requestId;
    });

    // Cloud Files takes data in 4096-byte units, except for a piece that reaches the end of the
    // file. A 10000-byte file thus has 8192 aligned bytes and a tail of 1808.
    TransferAligner aligner(fileSize, [&](const QByteArray &piece, qint64 offset) {
        sendTransferInfo(connectionKey, transferKey, STATUS_SUCCESS, piece.constData(), offset, piece.size(), fileSize);
    });
    QObject::connect(&dataSocket, &QLocalSocket::readyRead, &loop, [&] {
        if (cancelled) {
            qCDebug(lcCfApiWrapper) << "Don't transfer data because request" << requestId << "was cancelled";
            return;
        }
        const QByteArray data = dataSocket.readAll();
        if (data.isEmpty()) {
            qCWarning(lcCfApiWrapper) << "Unexpected empty data received" << requestId;
            failed = true;
            loop.quit();
            return;
        }
        aligner.take(data);
    });

    // If the finished signal was already handled in the first loop, nothing would end a second
    // one.
    if (!jobFinished) {
        qCDebug(lcCfApiWrapper) << "Starting event loop 2";
        loop.exec();
    }
    // The waits below emit readyRead themselves. A handler still attached would drain the socket
    // before the explicit reads do.
    QObject::disconnect(&dataSocket, nullptr, &loop, nullptr);

    if (!cancelled && !failed) {
        // The job ends once its last byte is on the way: what is still
        // buffered here belongs to the file.
        aligner.take(dataSocket.readAll());
        // Runs until the job closes the connection or stays silent for one timeout. The read after
        // it collects bytes that came in together with the disconnect.
        while (dataSocket.state() == QLocalSocket::ConnectedState && dataSocket.waitForReadyRead(socketTimeoutMs))
            aligner.take(dataSocket.readAll());
        aligner.take(dataSocket.readAll());
        // The end of the file goes only for a download the job found whole.
        int jobStatus = HydrationJob::Error;
        // If the call cannot be made, the status keeps its preset Error and the fetch fails.
        QMetaObject::invokeMethod(
            vfs, [vfs, requestId] { return vfs->hydrationJobStatus(requestId); }, Qt::BlockingQueuedConnection,
            &jobStatus);
        // Checked before the tail goes out: with 9000 of 10000 bytes received, the held-back rest
        // is not sent and the fetch is answered with an error.
        if (aligner.received() != fileSize) {
            qCWarning(lcCfApiWrapper) << "Hydration of" << path << "delivered" << aligner.received()
                                      << "bytes instead of" << fileSize;
            failed = true;
        } else if (jobStatus != HydrationJob::Success) {
            failed = true;
        } else if (aligner.heldBack() > 0) {
            qCDebug(lcCfApiWrapper) << "Send remaining protruding data. Size:" << aligner.heldBack();
            aligner.finish();
        }
    }

    // A read that fails is answered before its job ends: ending a failed job
    // re-creates the placeholder, and behind the mount that waits for the very
    // reader that waits for this answer.
    const bool answered = failed || cancelled;
    if (answered)
        sendTransferError();
    // Only a failure asks for a cancel here; a fetch cancelled through the signal socket is just
    // finalized.
    const int status = endJob(failed);
    // Covers a job that looked successful above but is finalized with another status. The answered
    // flag keeps a fetch from getting the error twice.
    if (!answered && status != HydrationJob::Success)
        sendTransferError();
}

// The system is given no length and reads up to the CF_CALLBACK_TYPE_NONE entry, so new callbacks
// belong before it.
const CF_CALLBACK_REGISTRATION callbacks[] = {
    { CF_CALLBACK_TYPE_FETCH_DATA, cfApiFetchDataCallback },
    { CF_CALLBACK_TYPE_CANCEL_FETCH_DATA, cfApiCancelFetchData },
    { CF_CALLBACK_TYPE_NOTIFY_FILE_OPEN_COMPLETION, cfApiNotifyFileOpenCompletion },
    { CF_CALLBACK_TYPE_NOTIFY_FILE_CLOSE_COMPLETION, cfApiNotifyFileCloseCompletion },
    { CF_CALLBACK_TYPE_VALIDATE_DATA, cfApiValidateData },
    { CF_CALLBACK_TYPE_CANCEL_FETCH_PLACEHOLDERS, cfApiCancelFetchPlaceHolders },
    { CF_CALLBACK_TYPE_NONE, nullptr },
};
} // namespace

// The table has static storage, so the pointer stays valid for the life of the module and the
// caller must not free it.
const CF_CALLBACK_REGISTRATION *callbackTable()
{
    return callbacks;
}

} // namespace CfApiWrapper

} // namespace TWC
