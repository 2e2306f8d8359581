#pragma once

#include "pinstate.h"
#include "platform/cloudfiles/cfapi.h"
#include "result.h"
#include "vfs.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

// The Cloud Files calls of the Cloud Files plug-in: sync roots with their
// registry entries, and placeholders with their pin states.
namespace TWC::CfApiWrapper {

// Owns one open handle and the function that releases it.
class FileHandle {
public:
    using Deleter = void (*)(void *);

    FileHandle();
    FileHandle(void *data, Deleter deleter);
    FileHandle(FileHandle &&other) noexcept;
    FileHandle &operator=(FileHandle &&other) noexcept;
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    ~FileHandle();

    void *get() const { return _data; }
    explicit operator bool() const { return _data != nullptr; }

private:
    void *_data = nullptr;
    Deleter _deleter;
};

// A snapshot of the placeholder information of a path; empty when the path
// is no placeholder.
class PlaceHolderInfo {
public:
    PlaceHolderInfo() = default;
    explicit PlaceHolderInfo(std::vector<char> &&buffer);

    explicit operator bool() const { return !_data.empty(); }
    const Platform::CloudFiles::CF_PLACEHOLDER_BASIC_INFO *get() const;
    const Platform::CloudFiles::CF_PLACEHOLDER_BASIC_INFO *operator->() const { return get(); }
    size_t size() const { return _data.size(); }
    Optional<PinState> pinState() const;

private:
    std::vector<char> _data;
};

enum SetPinRecurseMode {
    NoRecurse = 0,
    Recurse = 1,
    ChildrenOnly = 2,
};

// Sync roots.
Result<void, QString> registerSyncRoot(const QString &path, const QString &providerName, const QString &providerVersion,
    const QString &folderAlias, const QString &navigationPaneClsid, const QString &displayName,
    const QString &accountDisplayName);
Result<void, QString> unregisterSyncRoot(
    const QString &path, const QString &providerName, const QString &accountDisplayName);
// Connects with the flags the hydration needs: process information, full
// paths, and no implicit hydration by the client itself.
Result<Platform::CloudFiles::CF_CONNECTION_KEY, QString> connectSyncRoot(
    const QString &path, const Platform::CloudFiles::CF_CALLBACK_REGISTRATION *callbackTable, void *context);
Result<void, QString> disconnectSyncRoot(Platform::CloudFiles::CF_CONNECTION_KEY &&key);
bool isAnySyncRoot(const QString &providerName, const QString &accountDisplayName);
// The registry key of a folder's sync root below HKEY_LOCAL_MACHINE.
QString syncRootKey(const QString &providerName, const QString &accountDisplayName, const QString &folderAlias);

// Placeholders.
FileHandle handleForPath(const QString &path);
PlaceHolderInfo findPlaceholderInfo(const QString &path);
Result<void, QString> createPlaceholderInfo(const QString &path, qint64 modtime, qint64 size, const QByteArray &fileId);
Result<Vfs::ConvertToPlaceholderResult, QString> convertToPlaceholder(
    const QString &path, qint64 modtime, qint64 size, const QByteArray &fileId, const QString &replacesPath);
Result<Vfs::ConvertToPlaceholderResult, QString> updatePlaceholderInfo(const QString &path, qint64 modtime, qint64 size,
    const QByteArray &fileId, const QString &replacesPath = QString());
Result<Vfs::ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(
    const QString &path, const QByteArray &fileId, const QString &replacesPath = QString());
// Frees the data only while the file still has the given size and time and
// nothing has written to it since it was marked in sync.
Result<Vfs::ConvertToPlaceholderResult, QString> dehydratePlaceholder(
    const QString &path, qint64 modtime, qint64 size, const QByteArray &fileId);
Result<Vfs::ConvertToPlaceholderResult, QString> setPinState(
    const QString &path, PinState state, SetPinRecurseMode mode);
bool isPlaceHolderInSync(const QString &path);
// False also when the path's state cannot be read.
bool isSparseFile(const QString &path);

// Data of a fetch. One TRANSFER_DATA piece of [offset, offset + length); a
// failure status with no buffer fails the pending read instead. Failures are
// logged only. Progress is reported unless the piece ends the file.
void sendTransferInfo(Platform::CloudFiles::CF_CONNECTION_KEY connectionKey,
    Platform::CloudFiles::CF_TRANSFER_KEY transferKey, Platform::CloudFiles::NTSTATUS status, const void *buffer,
    qint64 offset, qint64 length, qint64 totalSize);

// Passes a byte stream on in pieces whose offset and length are multiples of
// the transfer alignment: whatever does not fill a whole page is held back
// until more arrives, or until finish() sends it as the piece that ends the
// file. The piece that would complete a file of `totalSize` bytes is held
// back too: the last byte makes the file hydrated, so it waits for the
// verdict on the download.
class TransferAligner {
public:
    using Send = std::function<void(const QByteArray &piece, qint64 offset)>;
    TransferAligner(qint64 totalSize, Send send);

    void take(const QByteArray &bytes);
    void finish();
    // Every byte taken so far, sent or held back.
    qint64 received() const { return _offset + _heldBack.size(); }
    qint64 heldBack() const { return _heldBack.size(); }

private:
    qint64 _totalSize;
    Send _send;
    QByteArray _heldBack;
    qint64 _offset = 0;
};

} // namespace TWC::CfApiWrapper
