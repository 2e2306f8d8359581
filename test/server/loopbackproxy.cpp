/*
 * Runs tinyproxy as a child process and finds a host name that leads to loopback. start() picks a
 * port, writes the configuration into the object's temporary folder, launches the proxy and
 * returns once the port accepts a connection. stop(), which the destructor also calls, ends the
 * process, and log() reads the log file from the same folder.
 */
#include "loopbackproxy.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>

namespace TWC {

LoopbackProxy::~LoopbackProxy()
{
    stop();
}

bool LoopbackProxy::start(const QByteArray &user, const QByteArray &password)
{
    QTcpServer probe;
    if (!_dir.isValid() || !probe.listen(QHostAddress::LocalHost))
        return false;
    _port = probe.serverPort();
    // The port must be released before tinyproxy can bind it.
    probe.close();
    QByteArray conf = "Port " + QByteArray::number(_port) + "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 60\n"
        + "LogLevel Info\nMaxClients 20\nLogFile \"" + QFile::encodeName(_dir.filePath(QStringLiteral("proxy.log")))
        + "\"\nPidFile \"" + QFile::encodeName(_dir.filePath(QStringLiteral("proxy.pid"))) + "\"\n";
    if (!user.isEmpty())
        conf += "BasicAuth " + user + ' ' + password + '\n';
    QFile confFile(_dir.filePath(QStringLiteral("proxy.conf")));
    if (!confFile.open(QIODevice::WriteOnly) || confFile.write(conf) != conf.size())
        return false;
    // Closing flushes the file, so tinyproxy reads a complete configuration.
    confFile.close();

    _process.setProcessChannelMode(QProcess::MergedChannels);
    // "-d" keeps tinyproxy in the foreground; as a daemon it would leave the process that _process
    // watches and stop() ends.
    _process.start(QStringLiteral("tinyproxy"), { QStringLiteral("-d"), QStringLiteral("-c"), confFile.fileName() });
    if (!_process.waitForStarted(5000))
        return false;
    const QDeadlineTimer deadline(5000);
    // Gives up early if tinyproxy exits, for example over a bad configuration.
    while (!deadline.hasExpired() && _process.state() == QProcess::Running) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, _port);
        if (socket.waitForConnected(100))
            return true;
        QThread::msleep(50);
    }
    return false;
}

void LoopbackProxy::stop()
{
    if (_process.state() == QProcess::NotRunning)
        return;
    _process.terminate();
    if (!_process.waitForFinished(3000)) {
        _process.kill();
        _process.waitForFinished(3000);
    }
}

QByteArray LoopbackProxy::log() const
{
    QFile file(_dir.filePath(QStringLiteral("proxy.log")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString LoopbackProxy::loopbackHostName()
{
    const QString name = QHostInfo::localHostName();
    if (name.isEmpty() || name == QLatin1String("localhost") || name.startsWith(QLatin1String("localhost."))
        || !QHostAddress(name).isNull())
        return {};
    const QList<QHostAddress> addresses = QHostInfo::fromName(name).addresses();
    // The empty check is needed because all_of is true for an empty list, which is what a failed
    // look-up gives.
    const bool loopbackOnly = !addresses.isEmpty()
        && std::all_of(addresses.cbegin(), addresses.cend(), [](const QHostAddress &a) { return a.isLoopback(); });
    return loopbackOnly ? name : QString();
}

} // namespace TWC
