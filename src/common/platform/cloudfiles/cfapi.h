#pragma once

#include "trelmlib.h"

#include <QString>

#include <cstdint>

// The Cloud Files API as the Cloud Files plug-in calls it, emulated on Linux:
// sync roots, placeholders with pin and in-sync states, dehydrated files as
// sparse files, and fetch callbacks made by one of two operating-system sides
// (simulatedside.h for tests, a FUSE mount for real programs). Only the names
// the plug-in uses are declared; see README.md beside this file.
namespace TWC::Platform::CloudFiles {

using HRESULT = std::int32_t;
using NTSTATUS = std::int32_t;
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using LARGE_INTEGER = std::int64_t;
using USN = std::int64_t;
// An open file or folder of the emulation (a file descriptor and its path).
using HANDLE = void *;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(std::intptr_t(-1));

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000Eu);
constexpr bool SUCCEEDED(HRESULT hr)
{
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr)
{
    return hr < 0;
}
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error)
{
    return HRESULT(error) <= 0 ? HRESULT(error) : HRESULT((error & 0x0000FFFFu) | 0x80070000u);
}

// The Win32 error numbers the emulation reports.
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING = 362;
constexpr DWORD ERROR_NOT_A_CLOUD_FILE = 376;
constexpr DWORD ERROR_CLOUD_FILE_NOT_IN_SYNC = 377;
constexpr DWORD ERROR_CLOUD_FILE_ALREADY_CONNECTED = 378;
constexpr DWORD ERROR_CLOUD_FILE_INVALID_REQUEST = 380;
constexpr DWORD ERROR_CLOUD_FILE_IN_USE = 391;
constexpr DWORD ERROR_CLOUD_FILE_REQUEST_CANCELED = 398;
constexpr DWORD ERROR_NOT_FOUND = 1168;

constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_UNSUCCESSFUL = NTSTATUS(0xC0000001u);

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_SPARSE_FILE = 0x200;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD FILE_ATTRIBUTE_PINNED = 0x80000;
constexpr DWORD FILE_ATTRIBUTE_UNPINNED = 0x100000;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD IO_REPARSE_TAG_CLOUD = 0x9000001Au;
constexpr DWORD IO_REPARSE_TAG_CLOUD_MASK = 0x0000F000u;

// Keys are positive and never reused in a process; 0 is "none".
using CF_CONNECTION_KEY = std::int64_t;
using CF_TRANSFER_KEY = std::int64_t;

enum CF_PIN_STATE : std::int32_t {
    CF_PIN_STATE_UNSPECIFIED = 0,
    CF_PIN_STATE_PINNED = 1,
    CF_PIN_STATE_UNPINNED = 2,
    CF_PIN_STATE_EXCLUDED = 3,
    CF_PIN_STATE_INHERIT = 4,
};

enum CF_IN_SYNC_STATE : std::int32_t {
    CF_IN_SYNC_STATE_NOT_IN_SYNC = 0,
    CF_IN_SYNC_STATE_IN_SYNC = 1,
};

enum CF_SET_PIN_FLAGS : std::uint32_t {
    CF_SET_PIN_FLAG_NONE = 0,
    CF_SET_PIN_FLAG_RECURSE = 1,
    CF_SET_PIN_FLAG_RECURSE_ONLY = 2,
};

enum CF_CONVERT_FLAGS : std::uint32_t {
    CF_CONVERT_FLAG_NONE = 0,
    CF_CONVERT_FLAG_MARK_IN_SYNC = 1,
    CF_CONVERT_FLAG_DEHYDRATE = 2,
};

enum CF_UPDATE_FLAGS : std::uint32_t {
    CF_UPDATE_FLAG_NONE = 0,
    // Refuse the update unless the placeholder is in sync.
    CF_UPDATE_FLAG_VERIFY_IN_SYNC = 1,
    CF_UPDATE_FLAG_MARK_IN_SYNC = 2,
    CF_UPDATE_FLAG_DEHYDRATE = 4,
};

enum CF_CREATE_FLAGS : std::uint32_t {
    CF_CREATE_FLAG_NONE = 0,
};

enum CF_PLACEHOLDER_CREATE_FLAGS : std::uint32_t {
    CF_PLACEHOLDER_CREATE_FLAG_NONE = 0,
    CF_PLACEHOLDER_CREATE_FLAG_DISABLE_ON_DEMAND_POPULATION = 1,
    CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC = 2,
};

enum CF_OPEN_FILE_FLAGS : std::uint32_t {
    CF_OPEN_FILE_FLAG_NONE = 0,
};

enum CF_REGISTER_FLAGS : std::uint32_t {
    CF_REGISTER_FLAG_NONE = 0,
    CF_REGISTER_FLAG_UPDATE = 1,
};

enum CF_CONNECT_FLAGS : std::uint32_t {
    CF_CONNECT_FLAG_NONE = 0,
    CF_CONNECT_FLAG_REQUIRE_PROCESS_INFO = 2,
    CF_CONNECT_FLAG_REQUIRE_FULL_FILE_PATH = 4,
    CF_CONNECT_FLAG_BLOCK_SELF_IMPLICIT_HYDRATION = 8,
};

enum CF_PLACEHOLDER_INFO_CLASS : std::int32_t {
    CF_PLACEHOLDER_INFO_BASIC = 0,
};

enum CF_OPERATION_TYPE : std::int32_t {
    CF_OPERATION_TYPE_TRANSFER_DATA = 0,
};

enum CF_CALLBACK_TYPE : std::int32_t {
    CF_CALLBACK_TYPE_FETCH_DATA = 0,
    CF_CALLBACK_TYPE_VALIDATE_DATA = 1,
    CF_CALLBACK_TYPE_CANCEL_FETCH_DATA = 2,
    CF_CALLBACK_TYPE_FETCH_PLACEHOLDERS = 3,
    CF_CALLBACK_TYPE_CANCEL_FETCH_PLACEHOLDERS = 4,
    CF_CALLBACK_TYPE_NOTIFY_FILE_OPEN_COMPLETION = 5,
    CF_CALLBACK_TYPE_NOTIFY_FILE_CLOSE_COMPLETION = 6,
    CF_CALLBACK_TYPE_NONE = -1,
};

enum CF_HYDRATION_POLICY_PRIMARY : std::uint16_t {
    CF_HYDRATION_POLICY_FULL = 2,
};
enum CF_POPULATION_POLICY_PRIMARY : std::uint16_t {
    CF_POPULATION_POLICY_ALWAYS_FULL = 3,
};
enum CF_INSYNC_POLICY : std::uint32_t {
    CF_INSYNC_POLICY_PRESERVE_INSYNC_FOR_SYNC_ENGINE = 0x80000000u,
};
enum CF_HARDLINK_POLICY : std::uint32_t {
    CF_HARDLINK_POLICY_NONE = 0,
};
enum CF_PLACEHOLDER_MANAGEMENT_POLICY : std::uint32_t {
    CF_PLACEHOLDER_MANAGEMENT_POLICY_DEFAULT = 0,
};

constexpr ULONG CF_PLACEHOLDER_MAX_FILE_IDENTITY_LENGTH = 4096;
// Transfers move whole pages but for the piece that ends the file.
constexpr std::int64_t CF_TRANSFER_ALIGNMENT = 4096;

struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};
};

struct CF_SYNC_REGISTRATION {
    ULONG StructSize = sizeof(CF_SYNC_REGISTRATION);
    QString ProviderName;
    QString ProviderVersion;
    const void *SyncRootIdentity = nullptr;
    DWORD SyncRootIdentityLength = 0;
    const void *FileIdentity = nullptr;
    DWORD FileIdentityLength = 0;
    GUID ProviderId;
};

struct CF_SYNC_POLICIES {
    ULONG StructSize = sizeof(CF_SYNC_POLICIES);
    CF_HYDRATION_POLICY_PRIMARY HydrationPrimary = CF_HYDRATION_POLICY_FULL;
    std::uint16_t HydrationModifier = 0;
    CF_POPULATION_POLICY_PRIMARY PopulationPrimary = CF_POPULATION_POLICY_ALWAYS_FULL;
    std::uint16_t PopulationModifier = 0;
    std::uint32_t InSync = CF_INSYNC_POLICY_PRESERVE_INSYNC_FOR_SYNC_ENGINE;
    std::uint32_t HardLink = CF_HARDLINK_POLICY_NONE;
    std::uint32_t PlaceholderManagement = CF_PLACEHOLDER_MANAGEMENT_POLICY_DEFAULT;
};

struct CF_PROCESS_INFO {
    ULONG StructSize = sizeof(CF_PROCESS_INFO);
    ULONG ProcessId = 0;
    // The program's path, as far as it could be read.
    QString ApplicationId;
};

struct CF_CALLBACK_INFO {
    ULONG StructSize = sizeof(CF_CALLBACK_INFO);
    CF_CONNECTION_KEY ConnectionKey = 0;
    void *CallbackContext = nullptr;
    // Always empty: there are no drive letters.
    QString VolumeDosName;
    // The absolute POSIX path of the file below the sync root.
    QString NormalizedPath;
    CF_TRANSFER_KEY TransferKey = 0;
    LARGE_INTEGER FileSize = 0;
    const void *FileIdentity = nullptr;
    DWORD FileIdentityLength = 0;
    // Set when the connection asked for process information.
    const CF_PROCESS_INFO *ProcessInfo = nullptr;
};

struct CF_CALLBACK_PARAMETERS {
    ULONG ParamSize = sizeof(CF_CALLBACK_PARAMETERS);
    struct {
        DWORD Flags = 0;
        LARGE_INTEGER RequiredFileOffset = 0;
        LARGE_INTEGER RequiredLength = 0;
    } FetchData;
};

using CF_CALLBACK = void (*)(const CF_CALLBACK_INFO *info, const CF_CALLBACK_PARAMETERS *parameters);

struct CF_CALLBACK_REGISTRATION {
    CF_CALLBACK_TYPE Type;
    CF_CALLBACK Callback;
};

struct CF_OPERATION_INFO {
    ULONG StructSize = sizeof(CF_OPERATION_INFO);
    CF_OPERATION_TYPE Type = CF_OPERATION_TYPE_TRANSFER_DATA;
    CF_CONNECTION_KEY ConnectionKey = 0;
    CF_TRANSFER_KEY TransferKey = 0;
    const void *CorrelationVector = nullptr;
    const void *SyncStatus = nullptr;
    LARGE_INTEGER RequestKey = 0;
};

struct CF_OPERATION_PARAMETERS {
    ULONG ParamSize = sizeof(CF_OPERATION_PARAMETERS);
    struct {
        DWORD Flags = 0;
        NTSTATUS CompletionStatus = STATUS_SUCCESS;
        const void *Buffer = nullptr;
        LARGE_INTEGER Offset = 0;
        LARGE_INTEGER Length = 0;
    } TransferData;
};

struct CF_FS_BASIC_INFO {
    // Windows file times (100 ns since 1601); 0 leaves a time unchanged.
    LARGE_INTEGER CreationTime = 0;
    LARGE_INTEGER LastAccessTime = 0;
    LARGE_INTEGER LastWriteTime = 0;
    LARGE_INTEGER ChangeTime = 0;
    DWORD FileAttributes = 0;
};

struct CF_FS_METADATA {
    CF_FS_BASIC_INFO BasicInfo;
    LARGE_INTEGER FileSize = 0;
};

struct CF_PLACEHOLDER_CREATE_INFO {
    QString RelativeFileName;
    CF_FS_METADATA FsMetadata;
    const void *FileIdentity = nullptr;
    DWORD FileIdentityLength = 0;
    DWORD Flags = CF_PLACEHOLDER_CREATE_FLAG_NONE;
    HRESULT Result = S_OK;
    USN CreateUsn = 0;
};

struct CF_FILE_RANGE {
    LARGE_INTEGER StartingOffset = 0;
    LARGE_INTEGER Length = 0;
};

struct CF_PLACEHOLDER_BASIC_INFO {
    CF_PIN_STATE PinState;
    CF_IN_SYNC_STATE InSyncState;
    LARGE_INTEGER FileId; // the inode
    LARGE_INTEGER SyncRootFileId; // the sync root's inode
    ULONG FileIdentityLength;
    std::uint8_t FileIdentity[1];
};

struct OVERLAPPED;

// Sync roots. The registrations are kept in the current user's hive of the
// emulated registry (an unprivileged user registers sync roots too).
TRELM_EXPORT HRESULT CfRegisterSyncRoot(const QString &syncRootPath, const CF_SYNC_REGISTRATION *registration,
    const CF_SYNC_POLICIES *policies, DWORD registerFlags);
TRELM_EXPORT HRESULT CfUnregisterSyncRoot(const QString &syncRootPath);
// Serves the root: through FUSE where it can be mounted, and always to the
// simulated side. The table ends with CF_CALLBACK_TYPE_NONE.
TRELM_EXPORT HRESULT CfConnectSyncRoot(const QString &syncRootPath, const CF_CALLBACK_REGISTRATION *callbackTable,
    void *callbackContext, DWORD connectFlags, CF_CONNECTION_KEY *connectionKey);
// Cancels the fetches in flight, waits for their callbacks and unmounts.
TRELM_EXPORT HRESULT CfDisconnectSyncRoot(CF_CONNECTION_KEY connectionKey);

// Placeholders.
TRELM_EXPORT HRESULT CfCreatePlaceholders(const QString &baseDirectoryPath,
    CF_PLACEHOLDER_CREATE_INFO *placeholderArray, DWORD placeholderCount, DWORD createFlags, DWORD *entriesProcessed);
TRELM_EXPORT HRESULT CfOpenFileWithOplock(const QString &filePath, DWORD flags, HANDLE *protectedHandle);
TRELM_EXPORT void CfCloseHandle(HANDLE fileHandle);
TRELM_EXPORT HRESULT CfConvertToPlaceholder(HANDLE fileHandle, const void *fileIdentity, DWORD fileIdentityLength,
    DWORD convertFlags, USN *convertUsn, OVERLAPPED *overlapped);
// With CF_UPDATE_FLAG_DEHYDRATE the placeholder must be in sync, and when
// metadata is given its size and modification time must equal the file's:
// data that was written since is never freed.
TRELM_EXPORT HRESULT CfUpdatePlaceholder(HANDLE fileHandle, const CF_FS_METADATA *fsMetadata, const void *fileIdentity,
    DWORD fileIdentityLength, const CF_FILE_RANGE *dehydrateRangeArray, DWORD dehydrateRangeCount, DWORD updateFlags,
    USN *updateUsn, OVERLAPPED *overlapped);
TRELM_EXPORT HRESULT CfGetPlaceholderInfo(HANDLE fileHandle, CF_PLACEHOLDER_INFO_CLASS infoClass, void *infoBuffer,
    DWORD infoBufferLength, DWORD *returnedLength);
TRELM_EXPORT HRESULT CfSetPinState(HANDLE fileHandle, CF_PIN_STATE pinState, DWORD pinFlags, OVERLAPPED *overlapped);

// Data transfer.
TRELM_EXPORT HRESULT CfExecute(const CF_OPERATION_INFO *opInfo, CF_OPERATION_PARAMETERS *opParams);
TRELM_EXPORT HRESULT CfReportProviderProgress(CF_CONNECTION_KEY connectionKey, CF_TRANSFER_KEY transferKey,
    LARGE_INTEGER providerProgressTotal, LARGE_INTEGER providerProgressCompleted);

// The Win32 calls next to it: a plain handle for a file (desired access 0:
// for metadata only), and attributes with the cloud bits from the state.
TRELM_EXPORT HANDLE CreateFileW(const QString &path);
TRELM_EXPORT void CloseHandle(HANDLE handle);
TRELM_EXPORT DWORD GetFileAttributesW(const QString &path);
// The error of the last failed CreateFileW or GetFileAttributesW of this thread.
TRELM_EXPORT DWORD GetLastError();
// The security identifier of the user, "S-1-22-1-<uid>"; empty under the
// test switch below.
TRELM_EXPORT QString currentUserSidString();

// The message table: the system text of an HRESULT, without a line break;
// empty for a code it does not know.
TRELM_EXPORT QString systemMessage(HRESULT hr);

} // namespace TWC::Platform::CloudFiles
