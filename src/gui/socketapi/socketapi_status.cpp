// Status requests and the pushes of status changes to the clients that asked.

#include "socketapi/socketapi.h"

#include "socketapi/socketlistener.h"

#include "folders/folder.h"
#include "syncengine.h"
#include "syncfilestatustracker.h"

#include <QDir>
#include <QFileInfo>
#include <QtAlgorithms>

namespace TWC {

namespace {
// The text up to the last "/"; a path without one is its own directory.
QStringView directoryOf(QStringView path)
{
    // By hand: a push costs little more than its line, and the slash is near the end.
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        if (path[i] == QLatin1Char('/'))
            return path.left(i);
    }
    return path;
}
} // namespace

void SocketApi::sendStatus(const QString &argument, SocketListener *listener)
{
    const FileData fileData = FileData::forPath(argument);
    QString word = QStringLiteral("NOP");
    if (fileData.folder) {
        markDirectory(listener, directoryOf(fileData.localPath));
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

void SocketApi::markDirectory(SocketListener *listener, QStringView directory)
{
    listener->markDirectory(directory);
    if (listener->filterSlot >= 0) {
        const auto bits = SocketListener::directoryBits(directory);
        const quint64 client = quint64(1) << listener->filterSlot;
        _clientsByFilterBit[size_t(bits.filter.first)] |= client;
        _clientsByFilterBit[size_t(bits.filter.second)] |= client;
        _clientsByConfirmBit[size_t(bits.confirm.first)] |= client;
        _clientsByConfirmBit[size_t(bits.confirm.second)] |= client;
    }
}

void SocketApi::updatePushPrefix(SyncFileStatus status)
{
    const QByteArray prefix = "STATUS:" + status.toSocketAPIString().toUtf8() + ':';
    _pushPrefixStatus = status;
    _pushPrefixSize = prefix.size() <= qsizetype(_pushPrefix.size()) ? prefix.size() : 0;
    std::copy_n(prefix.constData(), _pushPrefixSize, _pushPrefix.data());
}

void SocketApi::broadcastStatusPushMessage(const QString &systemPath, SyncFileStatus fileStatus)
{
    const auto bits = SocketListener::directoryBits(directoryOf(systemPath));
    quint64 clients = _clientsByFilterBit[size_t(bits.filter.first)] & _clientsByFilterBit[size_t(bits.filter.second)]
        & _clientsByConfirmBit[size_t(bits.confirm.first)] & _clientsByConfirmBit[size_t(bits.confirm.second)];
    if (!clients && _clientsWithoutSlot == 0)
        return;
    if (Q_UNLIKELY(_pushPrefixSize == 0 || !(fileStatus == _pushPrefixStatus)))
        updatePushPrefix(fileStatus);
    // Pushes come by the thousand with absolute paths already; a view of the
    // path spares its copy, whose counted reference costs more than the hash.
    QString resolved;
    if (Q_UNLIKELY(systemPath.isEmpty() || systemPath.front() != QLatin1Char('/')))
        resolved = QFileInfo(systemPath).absoluteFilePath();
    const QStringView path = resolved.isNull() ? QStringView(systemPath) : QStringView(resolved);
    // Encoded once, into the queue of the first client that asked, and copied from there.
    QByteArrayView line;
    const auto push = [&](SocketListener *listener) {
        if (!line.isEmpty())
            queueFlush(listener->queueLine(line));
        else if (Q_LIKELY(_pushPrefixSize > 0))
            queueFlush(listener->queueStatusLine(_pushPrefix, _pushPrefixSize, path, &line));
        else
            queueFlush(listener->queueStatusLine(fileStatus.toSocketAPIString(), path, &line));
    };
    for (; clients; clients &= clients - 1)
        push(_clientInSlot[size_t(qCountTrailingZeroBits(clients))]);
    if (_clientsWithoutSlot > 0) {
        for (const auto &listener : std::as_const(_listeners)) {
            if (listener->filterSlot < 0 && listener->hasMarkedBits(bits.filter))
                push(listener.data());
        }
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
