#pragma once

#include <QJsonObject>
#include <QObject>
#include <QSharedPointer>
#include <QString>

namespace TWC {

class SocketListener;

// One "ASYNC_" request: answered with "REJECT|<id>|<text>" when it cannot be served.
class SocketApiJob : public QObject {
    Q_OBJECT
public:
    SocketApiJob(const QString &jobId, const QSharedPointer<SocketListener> &listener, const QJsonObject &arguments);

    const QString &jobId() const { return _jobId; }
    const QJsonObject &arguments() const { return _arguments; }

    void reject(const QString &text);

private:
    QString _jobId;
    QSharedPointer<SocketListener> _listener;
    QJsonObject _arguments;
};

} // namespace TWC
