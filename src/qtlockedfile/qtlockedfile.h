#pragma once

#include <QFile>
#include <QLoggingCategory>

namespace SharedTools {

Q_DECLARE_LOGGING_CATEGORY(lcLockedFile)

// A file that doubles as a cross-process lock with a shared (read) and an
// exclusive (write) mode. The lock dies with the process that holds it, so a
// crashed holder never keeps it.
class QtLockedFile : public QFile {
public:
    enum LockMode {
        NoLock = 0,
        ReadLock = 1,
        WriteLock = 2,
    };

    QtLockedFile();
    explicit QtLockedFile(const QString &name);
    ~QtLockedFile() override;

    // `block` waits without limit; otherwise the call does not wait at all.
    bool lock(LockMode mode, bool block = true);
    // Releases the lock; an exclusive holder removes the file first.
    bool unlock();
    bool isLocked() const { return _lockMode != NoLock; }
    LockMode lockMode() const { return _lockMode; }

    // The system's text for an errno value.
    static QString errorText(int code);

private:
    LockMode _lockMode = NoLock;
};

} // namespace SharedTools
