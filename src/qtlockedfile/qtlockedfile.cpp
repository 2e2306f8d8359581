#include "qtlockedfile.h"

#include "platform/localipc.h"

#include <cerrno>
#include <cstring>

namespace SharedTools {

Q_LOGGING_CATEGORY(lcLockedFile, "quillmere.gui.lockedfile", QtInfoMsg)

using namespace TWC::Platform;

QtLockedFile::QtLockedFile() = default;

QtLockedFile::QtLockedFile(const QString &name)
    : QFile(name)
{
}

QtLockedFile::~QtLockedFile()
{
    if (isOpen())
        unlock();
}

QString QtLockedFile::errorText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

bool QtLockedFile::lock(LockMode mode, bool block)
{
    if (!isOpen()) {
        qCWarning(lcLockedFile) << "QtLockedFile::lock(): file is not opened";
        return false;
    }
    if (mode == NoLock)
        return unlock();
    if (mode == _lockMode)
        return true;
    if (_lockMode != NoLock)
        unlock();

    // A holder removes the file before it lets go, so a lock we were given may
    // be on a file that no longer has this name: open the name anew and retry.
    for (;;) {
        int error = 0;
        if (!LocalIpc::lockRecord(handle(), mode == WriteLock, block, &error)) {
            if (block || (error != EAGAIN && error != EACCES))
                qCWarning(lcLockedFile) << "QtLockedFile::lock():" << errorText(error);
            return false;
        }
        if (LocalIpc::isSameFile(handle(), fileName()))
            break;
        const OpenMode openMode = this->openMode();
        close();
        if (!open(openMode)) {
            qCWarning(lcLockedFile) << "QtLockedFile::lock(): cannot reopen" << fileName() << errorString();
            return false;
        }
    }
    _lockMode = mode;
    return true;
}

bool QtLockedFile::unlock()
{
    if (!isOpen()) {
        qCWarning(lcLockedFile) << "QtLockedFile::unlock(): file is not opened";
        return false;
    }
    if (!isLocked())
        return true;
    // Removed while still held, so that no one can take a lock on the old file
    // while a newcomer locks a new one under the same name. Other readers may
    // still hold a shared lock: only the writer, alone by definition, removes.
    if (_lockMode == WriteLock)
        QFile::remove(fileName());
    if (!LocalIpc::unlockRecord(handle())) {
        qCWarning(lcLockedFile) << "QtLockedFile::unlock():" << errorText(errno);
        return false;
    }
    _lockMode = NoLock;
    return true;
}

} // namespace SharedTools
