#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QSharedPointer>
#include <QString>

namespace TWC {

class SocketListener;

// One "V2/" request. Its one reply is "<COMMAND>_RESULT:" and the JSON object
// {"arguments": …, "id": …}; an error carries {"error": text} as arguments.
class SocketApiJobV2 : public QObject {
    Q_OBJECT
public:
    SocketApiJobV2(const QSharedPointer<SocketListener> &listener, const QByteArray &command, const QJsonObject &request);

    const QByteArray &command() const { return _command; }
    const QString &jobId() const { return _jobId; }
    const QJsonObject &arguments() const { return _arguments; }
    const QSharedPointer<SocketListener> &listener() const { return _listener; }

    void sendResult(const QJsonObject &arguments);
    void finishWithResult(const QJsonObject &arguments) { sendResult(arguments); }
    void finishWithError(const QString &text);

signals:
    void finished();

private:
    QSharedPointer<SocketListener> _listener;
    QByteArray _command;
    QString _jobId;
    QJsonObject _arguments;
};

} // namespace TWC
