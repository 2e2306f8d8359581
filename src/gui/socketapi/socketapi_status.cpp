// Status requests and the pushes of status changes to the clients that asked.

#include "socketapi/socketapi.h"

#include "socketapi/socketlistener.h"

#include "folder.h"
#include "syncengine.h"
#include "syncfilestatustracker.h"

#include <QDir>
#include <QFileInfo>

namespace TWC {

namespace {
// The text up to the last "/"; a path without one is its own directory.
QStringView directoryOf(QStringView path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.left(slash);
}
} // namespace

void SocketApi::sendStatus(const QString &argument, SocketListener *listener)
{
    const FileData fileData = FileData::forPath(argument);
    QString word = QStringLiteral("NOP");
    if (fileData.folder) {
        listener->markDirectory(directoryOf(fileData.localPath));
        word = fileData.folder->syncEngine().syncFileStatusTracker().fileStatus(fileData.relativePath).toSocketAPIString();
    }
    // Encoded straight into the client's queue, which leaves at the end of the read.
    QByteArrayView line;
    queueFlush(listener->queueStatusLine(word, QDir::toNativeSeparators(argument), &line));
}

void SocketApi::command_RETRIEVE_FOLDER_STATUS(const QString &argument, SocketListener *listener)
{
    sendStatus(argument, listener);
}

void SocketApi::command_RETRIEVE_FILE_STATUS(const QString &argument, SocketListener *listener)
{
    sendStatus(argument, listener);
}

void SocketApi::broadcastStatusPushMessage(const QString &systemPath, SyncFileStatus fileStatus)
{
    const auto bits = SocketListener::filterBits(directoryOf(systemPath));
    // Encoded once, into the queue of the first client that asked, and copied from there.
    QByteArrayView line;
    for (const auto &listener : std::as_const(_listeners)) {
        if (!listener->hasMarkedBits(bits))
            continue;
        bool wasEmpty;
        if (line.isEmpty()) {
            // Pushes come by the thousand with absolute paths already.
            const bool absolute = systemPath.startsWith(QLatin1Char('/'));
            wasEmpty = listener->queueStatusLine(fileStatus.toSocketAPIString(),
                absolute ? systemPath : QFileInfo(systemPath).absoluteFilePath(), &line);
        } else {
            wasEmpty = listener->queueLine(line);
        }
        queueFlush(wasEmpty);
    }
}

void SocketApi::queueFlush(bool queueWasEmpty)
{
    if (queueWasEmpty && !_flushQueued) {
        _flushQueued = true;
        QMetaObject::invokeMethod(this, &SocketApi::flushQueuedLines, Qt::QueuedConnection);
    }
}

void SocketApi::flushQueuedLines()
{
    _flushQueued = false;
    for (const auto &listener : std::as_const(_listeners))
        listener->flushQueue();
}

} // namespace TWC
