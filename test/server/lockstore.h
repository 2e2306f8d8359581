#pragma once

// The server's file locks: one row per locked file in the table "locks" of the
// metadata file, keyed by file id so that a lock follows its file through moves,
// with a copy in memory so that listings ask no more of SQLite than before.

#include "testserver.h"

#include <QHash>

#include <atomic>
#include <mutex>
#include <optional>

struct sqlite3;

namespace TWC {

class LockStore
{
public:
    LockStore() = default;
    ~LockStore();
    LockStore(const LockStore &) = delete;
    LockStore &operator=(const LockStore &) = delete;

    bool open(const QString &root, QString *error);
    void close();

    /** The live lock of the file; an expired one is dropped and reads as none. */
    std::optional<ServerLock> lock(qint64 fileId);
    /** A zero time becomes now. */
    void setLock(qint64 fileId, ServerLock lock);
    void clearLock(qint64 fileId);

    qint64 defaultTimeout() const;
    void setDefaultTimeout(qint64 seconds);

private:
    void removeLocked(qint64 fileId); // the mutex is held

    std::mutex _mutex;
    sqlite3 *_db = nullptr;
    QHash<qint64, ServerLock> _locks;
    std::atomic<qint64> _defaultTimeout{1800};
};

} // namespace TWC
