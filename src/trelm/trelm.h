#pragma once

#include "trelmlib.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>

// The enumerations the whole engine shares. The journal stores ItemType by number.
namespace TrelmEnums {
Q_NAMESPACE_EXPORT(TRELM_EXPORT)

enum trelm_status_codes_e {
    TRELM_STATUS_OK = 0,
    TRELM_STATUS_ERROR = 1024,
    TRELM_STATUS_UNSUCCESSFUL,
    TRELM_STATUS_STATEDB_LOAD_ERROR,
    TRELM_STATUS_UPDATE_ERROR,
    TRELM_STATUS_TIMEOUT,
    TRELM_STATUS_HTTP_ERROR,
    TRELM_STATUS_PERMISSION_DENIED,
    TRELM_STATUS_NOT_FOUND,
    TRELM_STATUS_FILE_EXISTS,
    TRELM_STATUS_OUT_OF_SPACE,
    TRELM_STATUS_SERVICE_UNAVAILABLE,
    TRELM_STATUS_STORAGE_UNAVAILABLE,
    TRELM_STATUS_FILE_SIZE_ERROR,
    TRELM_STATUS_OPENDIR_ERROR,
    TRELM_STATUS_READDIR_ERROR,
    TRELM_STATUS_OPEN_ERROR,
    TRELM_STATUS_ABORTED,
    TRELM_STATUS_INDIVIDUAL_IS_SYMLINK,
    TRELM_STATUS_INDIVIDUAL_IGNORE_LIST,
    TRELM_STATUS_INDIVIDUAL_IS_INVALID_CHARS,
    TRELM_STATUS_INDIVIDUAL_TRAILING_SPACE,
    TRELM_STATUS_INDIVIDUAL_EXCLUDE_LONG_FILENAME,
    TRELM_STATUS_INDIVIDUAL_EXCLUDE_HIDDEN,
    TRELM_STATUS_INVALID_CHARACTERS,
    TRELM_STATUS_INDIVIDUAL_STAT_FAILED,
    TRELM_STATUS_FORBIDDEN,
    TRELM_STATUS_INDIVIDUAL_TOO_DEEP,
    TRELM_STATUS_INDIVIDUAL_IS_CONFLICT_FILE,
    TRELM_STATUS_INDIVIDUAL_CANNOT_ENCODE,
};
Q_ENUM_NS(trelm_status_codes_e)

// One bit each, so that discovery can combine them.
enum SyncInstructions {
    TRELM_INSTRUCTION_NONE = 0,
    TRELM_INSTRUCTION_EVAL = 1 << 0,
    TRELM_INSTRUCTION_REMOVE = 1 << 1,
    TRELM_INSTRUCTION_RENAME = 1 << 2,
    TRELM_INSTRUCTION_EVAL_RENAME = 1 << 11,
    TRELM_INSTRUCTION_NEW = 1 << 3,
    TRELM_INSTRUCTION_CONFLICT = 1 << 4,
    TRELM_INSTRUCTION_IGNORE = 1 << 5,
    TRELM_INSTRUCTION_SYNC = 1 << 6,
    TRELM_INSTRUCTION_STAT_ERROR = 1 << 7,
    TRELM_INSTRUCTION_ERROR = 1 << 8,
    TRELM_INSTRUCTION_TYPE_CHANGE = 1 << 9,
    TRELM_INSTRUCTION_UPDATE_METADATA = 1 << 10,
    TRELM_INSTRUCTION_CASE_CLASH_CONFLICT = 1 << 12,
    TRELM_INSTRUCTION_UPDATE_VFS_METADATA = 1 << 13,
    TRELM_INSTRUCTION_UPDATE_ENCRYPTION_METADATA = 1 << 14,
};
Q_ENUM_NS(SyncInstructions)

enum ItemType {
    ItemTypeFile = 0,
    ItemTypeSoftLink = 1,
    ItemTypeDirectory = 2,
    ItemTypeSkip = 3,
    ItemTypeVirtualFile = 4,
    ItemTypeVirtualFileDownload = 5,
    ItemTypeVirtualFileDehydration = 6,
};
Q_ENUM_NS(ItemType)
}

using namespace TrelmEnums;

// One local directory entry as read from disk. The special members are
// exported so that every library and plug-in shares this layout.
struct TRELM_EXPORT trelm_file_stat_s
{
    trelm_file_stat_s();
    trelm_file_stat_s(const trelm_file_stat_s &other);
    trelm_file_stat_s(trelm_file_stat_s &&other) noexcept;
    trelm_file_stat_s &operator=(const trelm_file_stat_s &other);
    trelm_file_stat_s &operator=(trelm_file_stat_s &&other) noexcept;
    ~trelm_file_stat_s();

    int64_t modtime; // seconds since 1970-01-01 UTC
    int64_t size;
    uint64_t inode;
    uint64_t device;

    ItemType type : 5;
    bool hidden : 1;
    bool metadata_missing : 1; // set only by the virtual-files plug-in

    QByteArray path; // the entry's own name, UTF-8
};

// Sets the access and modification time of `uri` to `time` (seconds since
// 1970-01-01 UTC), following a link. 0 on success; -1 with errno ENOTDIR
// (the folder is missing), EACCES (not allowed) or ENOENT (anything else).
TRELM_EXPORT int c_utimes(const QString &uri, int64_t time);

// Test control: while non-zero, c_utimes fails as if the system call had
// reported this errno.
TRELM_EXPORT void c_utimes_injectErrno(int posixErrno);
