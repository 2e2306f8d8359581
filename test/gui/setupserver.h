/*
 * Runs the test server program in a process of its own and talks to it over HTTP. Files are
 * written straight into the user's data folder under the root, while start launches the program
 * and reads its address from the first line it prints. The control requests are built on that
 * address, so start has to succeed before url, base or control are of use. A control call waits
 * for its reply with the event loop running, and the destructor ends the process.
 */
#pragma once

// The test server as a child process (veldora-testserver) with one user and files seeded in its
// folder, steered through its HTTP controls, as a server the client cannot look inside.

#include "testserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTest>

#include <memory>

namespace WizardTest {

class SetupServer {
public:
    SetupServer(const QString &root, const QString &user, const QString &password)
        : _root(root)
        , _user(user)
        , _password(password)
    {
    }
    ~SetupServer()
    {
        // A polite end comes first, a kill after five seconds. The wait after the kill keeps the
        // QProcess from being destroyed while its program still runs.
        if (_process.state() != QProcess::NotRunning) {
            _process.terminate();
            if (!_process.waitForFinished(5000)) {
                _process.kill();
                _process.waitForFinished();
            }
        }
    }

    // A file of the user's, there before the server starts.
    bool seed(const QString &path, const QByteArray &content) const
    {
        const QString file = userFile(path);
        // Opening a file for writing does not create missing parent folders.
        if (!QDir().mkpath(QFileInfo(file).absolutePath()))
            return false;
        QFile f(file);
        return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
    }

    bool start()
    {
        _process.setProgram(QStringLiteral(VELDORA_TESTSERVER_PROGRAM));
        // Port 0 asks for a port to be picked, so the address must be read back from the output.
        _process.setArguments({ QStringLiteral("--root"), _root, QStringLiteral("--port"), QStringLiteral("0"),
            QStringLiteral("--user"), _user, QStringLiteral("--password"), _password });
        _process.start();
        if (!_process.waitForStarted())
            return false;
        const QDeadlineTimer deadline(20000);
        // Checking the process state ends the wait early when the program exits. Without a line
        // the URL stays empty and invalid, and start returns false.
        while (!_process.canReadLine() && !deadline.hasExpired() && _process.state() == QProcess::Running)
            _process.waitForReadyRead(100);
        _url = QUrl(QString::fromUtf8(_process.readLine().trimmed()));
        return _url.isValid() && _url.host() == QLatin1String("127.0.0.1");
    }

    QUrl url() const { return _url; }
    QString base() const { return _url.toString(QUrl::StripTrailingSlash); }
    QString userFile(const QString &path) const { return _root + QStringLiteral("/data/") + _user + QLatin1Char('/') + path; }

    // One control request; the status code, or 0 when none came.
    int control(const QByteArray &verb, const QString &what, const QJsonObject &body = {}, QJsonObject *answer = nullptr)
    {
        QNetworkRequest request(QUrl(base() + QStringLiteral("/__control/") + what));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        std::unique_ptr<QNetworkReply> reply(
            _network.sendCustomRequest(request, verb, QJsonDocument(body).toJson(QJsonDocument::Compact)));
        const QDeadlineTimer deadline(10000);
        while (!reply->isFinished() && !deadline.hasExpired())
            QTest::qWait(10);
        // A body that is not a JSON object leaves an empty object in answer.
        if (answer)
            *answer = QJsonDocument::fromJson(reply->readAll()).object();
        // A reply without a status, such as one still unfinished at the deadline, has no
        // attribute, and toInt makes 0 of that.
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    bool setVersion(const QString &version)
    {
        // Integer division accepts the 2xx range: 204 / 100 is 2, while 0 and 404 fail.
        return control("PUT", QStringLiteral("status"), TWC::TestServer::statusWith(version)) / 100 == 2;
    }
    bool setTerms(int state) { return control("PUT", QStringLiteral("terms"), { { QStringLiteral("state"), state } }) / 100 == 2; }
    // The browser's part of login flow v2: the user logs in; the app password, or empty.
    QString grantLoginFlow()
    {
        QJsonObject answer;
        if (control("POST", QStringLiteral("login-flow"), { { QStringLiteral("user"), _user } }, &answer) != 200)
            return {};
        return answer.value(QStringLiteral("appPassword")).toString();
    }
private:
    QString _root;
    QString _user;
    QString _password;
    QProcess _process;
    QUrl _url;
    QNetworkAccessManager _network;
};

} // namespace WizardTest
