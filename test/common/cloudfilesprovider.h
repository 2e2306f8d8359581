/*
 * Backs the tests with one process-wide provider whose static callbacks are handed to
 * CfConnectSyncRoot as a table. Each callback logs its call in the shared instance, and a fetch
 * then copies the current settings and answers through send, which logs the result of each
 * CfExecute. The mutex guards the logs and settings, since callbacks may run while a test thread
 * reads them, and the condition variable wakes stalled fetches. A test calls reset first, then
 * fills contents and mode before it requests a read, and calls release before disconnecting so
 * that no stalled fetch is left waiting.
 */
#pragma once

// A provider for the Cloud Files emulation in tests: it serves file contents
// from a table through CfExecute, in pieces, or fails, or stalls, as told.
#include "platform/cloudfiles/cfapi.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace CloudFilesTest {

using namespace TWC::Platform::CloudFiles;

struct Provider {
    enum Mode {
        Serve, // every piece, then return
        FailStatus, // answer with STATUS_UNSUCCESSFUL
        Stall, // send nothing until cancelled or released
        HalfThenStall, // the first half, then stall
    };

    std::mutex mutex;
    std::condition_variable changed;
    QHash<QString, QByteArray> contents; // by absolute path
    Mode mode = Serve;
    // Must stay above zero, as fetch advances by it. Other than at the end of a file, a piece that
    // is no multiple of 4096 is refused by CfExecute.
    qint64 pieceSize = 65536; // a multiple of 4096
    int pieceDelayMs = 0;
    bool released = false;
    struct Call {
        CF_CALLBACK_TYPE type;
        QString path;
        CF_TRANSFER_KEY key;
        qint64 offset;
        qint64 length;
        bool hasProcess;
        quint32 pid;
        QString appId;
        void *context;
    };
    QList<Call> calls;
    QList<CF_TRANSFER_KEY> cancelled;
    QList<HRESULT> executeResults;

    static Provider &instance()
    {
        // Created on first use and shared by all tests of the process, which is why reset has to
        // clear what an earlier test left.
        static Provider p;
        return p;
    }

    void reset()
    {
        std::lock_guard<std::mutex> lock(mutex);
        contents.clear();
        mode = Serve;
        pieceSize = 65536;
        pieceDelayMs = 0;
        released = false;
        calls.clear();
        cancelled.clear();
        executeResults.clear();
    }

    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The flag stays set until reset, so a fetch that begins to stall after this returns at
        // once.
        released = true;
        changed.notify_all();
    }

    int count(CF_CALLBACK_TYPE type)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return int(std::count_if(calls.cbegin(), calls.cend(), [&](const Call &c) { return c.type == type; }));
    }

    static void record(CF_CALLBACK_TYPE type, const CF_CALLBACK_INFO *info, const CF_CALLBACK_PARAMETERS *p)
    {
        auto &self = instance();
        std::lock_guard<std::mutex> lock(self.mutex);
        // Without process information the pid is logged as 0 and the application as an empty
        // string; hasProcess tells that case from a real reader.
        self.calls.append({ type, info->VolumeDosName + info->NormalizedPath, info->TransferKey,
            p->FetchData.RequiredFileOffset, p->FetchData.RequiredLength, info->ProcessInfo != nullptr,
            info->ProcessInfo ? info->ProcessInfo->ProcessId : 0,
            info->ProcessInfo ? info->ProcessInfo->ApplicationId : QString(), info->CallbackContext });
        self.changed.notify_all();
    }

    static HRESULT send(const CF_CALLBACK_INFO *info, NTSTATUS status, const char *data, qint64 offset, qint64 length)
    {
        CF_OPERATION_INFO op;
        op.ConnectionKey = info->ConnectionKey;
        op.TransferKey = info->TransferKey;
        CF_OPERATION_PARAMETERS params;
        params.TransferData.CompletionStatus = status;
        params.TransferData.Buffer = data;
        params.TransferData.Offset = offset;
        params.TransferData.Length = length;
        // The mutex is taken only after CfExecute has returned, so a slow transfer does not block
        // count, release or a cancel callback.
        const HRESULT hr = CfExecute(&op, &params);
        auto &self = instance();
        std::lock_guard<std::mutex> lock(self.mutex);
        self.executeResults.append(hr);
        return hr;
    }

    bool waitReleased(CF_TRANSFER_KEY key)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Waiting gives up the mutex, which lets cancelFetch and release get in. A cancel wakes
        // only the fetch with that transfer key, while release wakes them all. After 20 seconds it
        // returns false, so a forgotten release cannot hang a test for good.
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return released || cancelled.contains(key); });
    }

    static void fetch(const CF_CALLBACK_INFO *info, const CF_CALLBACK_PARAMETERS *p)
    {
        record(CF_CALLBACK_TYPE_FETCH_DATA, info, p);
        auto &self = instance();
        QByteArray content;
        Mode mode;
        qint64 piece;
        int delay;
        {
            // The settings are copied once under the lock and the pieces are sent without it, so a
            // test may change mode or contents while a fetch is running.
            std::lock_guard<std::mutex> lock(self.mutex);
            content = self.contents.value(info->NormalizedPath);
            mode = self.mode;
            piece = self.pieceSize;
            delay = self.pieceDelayMs;
        }
        const qint64 from = p->FetchData.RequiredFileOffset;
        const qint64 to = from + p->FetchData.RequiredLength;
        if (mode == FailStatus) {
            send(info, STATUS_UNSUCCESSFUL, nullptr, from, to - from);
            return;
        }
        if (mode == Stall) {
            self.waitReleased(info->TransferKey);
            return;
        }
        // Half the range is rounded down to whole pages: for 100000 bytes from 0, 50000 / 4096
        // gives 12 pages, so sending stops at 49152. A range below 8192 bytes sends nothing before
        // the stall.
        const qint64 stop = mode == HalfThenStall ? from + ((to - from) / 2 / 4096) * 4096 : to;
        for (qint64 at = from; at < stop; at += piece) {
            // The last piece is cut to what remains: 10000 bytes in pieces of 4096 go out as 4096,
            // 4096 and 1808.
            const qint64 length = std::min(piece, stop - at);
            if (FAILED(send(info, STATUS_SUCCESS, content.constData() + at, at, length)))
                return;
            if (delay)
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        }
        if (mode == HalfThenStall)
            self.waitReleased(info->TransferKey);
    }

    static void cancelFetch(const CF_CALLBACK_INFO *info, const CF_CALLBACK_PARAMETERS *p)
    {
        record(CF_CALLBACK_TYPE_CANCEL_FETCH_DATA, info, p);
        auto &self = instance();
        std::lock_guard<std::mutex> lock(self.mutex);
        // Logged under the same mutex that waitReleased tests its condition with, so the wake-up
        // cannot fall between that test and the wait.
        self.cancelled.append(info->TransferKey);
        self.changed.notify_all();
    }

    static void openCompletion(const CF_CALLBACK_INFO *info, const CF_CALLBACK_PARAMETERS *p)
    {
        record(CF_CALLBACK_TYPE_NOTIFY_FILE_OPEN_COMPLETION, info, p);
    }
    static void closeCompletion(const CF_CALLBACK_INFO *info, const CF_CALLBACK_PARAMETERS *p)
    {
        record(CF_CALLBACK_TYPE_NOTIFY_FILE_CLOSE_COMPLETION, info, p);
    }
    static void validateData(const CF_CALLBACK_INFO *info, const CF_CALLBACK_PARAMETERS *p)
    {
        record(CF_CALLBACK_TYPE_VALIDATE_DATA, info, p);
    }

    static const CF_CALLBACK_REGISTRATION *table()
    {
        // Static, so the pointer stays valid for as long as a connection may use it. The entry of
        // type NONE ends the list.
        static const CF_CALLBACK_REGISTRATION callbacks[] = {
            { CF_CALLBACK_TYPE_FETCH_DATA, fetch },
            { CF_CALLBACK_TYPE_CANCEL_FETCH_DATA, cancelFetch },
            { CF_CALLBACK_TYPE_NOTIFY_FILE_OPEN_COMPLETION, openCompletion },
            { CF_CALLBACK_TYPE_NOTIFY_FILE_CLOSE_COMPLETION, closeCompletion },
            { CF_CALLBACK_TYPE_VALIDATE_DATA, validateData },
            { CF_CALLBACK_TYPE_NONE, nullptr },
        };
        return callbacks;
    }
};

// Creates a dehydrated placeholder `name` in `folder` with the given size.
inline HRESULT createPlaceholder(const QString &folder, const QString &name, qint64 size,
    const QByteArray &identity = "id", qint64 mtime = 1700000000)
{
    CF_PLACEHOLDER_CREATE_INFO info;
    info.RelativeFileName = name;
    info.FsMetadata.FileSize = size;
    // Unix seconds become 100-nanosecond ticks since 1601: 1700000000 turns into
    // 133444736000000000.
    info.FsMetadata.BasicInfo.LastWriteTime = mtime * 10000000 + 116444736000000000LL;
    // Only a pointer is stored, so identity has to live until CfCreatePlaceholders returns; a
    // default argument does, as it lasts to the end of the caller's full expression.
    info.FileIdentity = identity.constData();
    info.FileIdentityLength = DWORD(identity.size());
    info.Flags = CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC;
    return CfCreatePlaceholders(folder, &info, 1, CF_CREATE_FLAG_NONE, nullptr);
}

inline HRESULT registerRoot(const QString &root)
{
    CF_SYNC_REGISTRATION registration;
    registration.ProviderName = QStringLiteral("Veldora");
    registration.ProviderVersion = QStringLiteral("1");
    CF_SYNC_POLICIES policies;
    // The update flag lets a root that is already registered be registered again instead of
    // failing with ERROR_FILE_EXISTS.
    return CfRegisterSyncRoot(root, &registration, &policies, CF_REGISTER_FLAG_UPDATE);
}

} // namespace CloudFilesTest
