#pragma once

// Whole runs of the real veldoracmd against the real test server: the server, a
// local folder, a second WebDAV client on the same server, and tree comparisons.

#include "cmdrun.h"
#include "serverfixture.h"
#include "testfiles.h"
#include "testserver.h"

#include <QDirIterator>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <memory>

namespace TWC::CmdSync {

const QString user = QStringLiteral("alice");
const QString password = QStringLiteral("s3cret");
using Tree = QMap<QString, QByteArray>; // relative path → content; folders end in "/" with no content

inline bool isConflictCopy(const QString &path)
{
    return path.contains(QLatin1String("(conflicted copy"));
}

// Every file and folder below root; the journal and its companions left out.
inline Tree readTree(const QString &root)
{
    Tree tree;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        // The journal, and partial downloads a killed run left behind: excluded, never synced.
        static const QRegularExpression partialDownload(QStringLiteral("(^|/)\\.[^/]+\\.~[0-9a-f]+$"));
        if (relative.startsWith(QLatin1String(".sync_")) || partialDownload.match(relative).hasMatch())
            continue;
        if (it.fileInfo().isDir())
            tree.insert(relative + QLatin1Char('/'), {});
        else
            tree.insert(relative, TestFiles::readFile(path));
    }
    return tree;
}

inline QString describe(const Tree &tree)
{
    QStringList lines;
    for (auto it = tree.begin(); it != tree.end(); ++it)
        lines << it.key() + QLatin1Char('=') + QString::fromUtf8(it.value().left(20));
    return lines.join(QLatin1String(", "));
}

inline QByteArray bigContent(int size, char seed)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = char(x >> 24);
    }
    return data;
}

class Fixture : public QObject
{
protected:
    QTemporaryDir _home;
    std::unique_ptr<QTemporaryDir> _serverRoot;
    std::unique_ptr<TestServer> _server;
    QNetworkAccessManager _nam;
    QString _obscuredPassword;
    // The synced server folder below the account's root, as "a/b" (passed as --path "/a/b"); empty: the root.
    QString _remoteFolder;

    QString local(const QString &path = {}) const { return _home.filePath(QStringLiteral("local/") + path); }
    QString accountRoot() const { return _server->localPath(user); }
    QString serverRoot() const
    {
        return _server->localPath(_remoteFolder.isEmpty() ? user : user + QLatin1Char('/') + _remoteFolder);
    }
    Tree localTree() const { return readTree(local()); }
    Tree serverTree() const { return readTree(serverRoot()); }

    CmdRun::Result sync(QStringList options = {}, const QMap<QString, QString> &env = {})
    {
        QMap<QString, QString> environment{{"QM_USER", user}, {"QM_PASSWORD", password}};
        environment.insert(env);
        if (!_remoteFolder.isEmpty())
            options << QStringLiteral("--path") << QLatin1Char('/') + _remoteFolder;
        options << QStringLiteral("--non-interactive") << local() << _server->url().toString();
        return CmdRun::run(options, CmdRun::environment(_home.path(), environment));
    }

    // Runs again after an item failed: a failed item waits out its first back-off (25 s) before
    // it is tried again, so a rerun at once would leave it out.
    CmdRun::Result rerunAfterBackOff(const QMap<QString, QString> &env = {})
    {
        QTest::qSleep(26000);
        return sync({}, env);
    }

    // One WebDAV request as another client would send it, paths relative to the synced folder;
    // the status code, 0 on a network failure.
    int dav(const QByteArray &method, const QString &path, const QByteArray &body = {}, const QString &destination = {})
    {
        QUrl root = _server->davUrl(user);
        if (!_remoteFolder.isEmpty())
            root = root.resolved(QUrl(_remoteFolder + QLatin1Char('/')));
        QNetworkRequest request(root.resolved(QUrl(path)));
        request.setRawHeader("Authorization", "Basic " + (user + ":" + password).toUtf8().toBase64());
        if (!destination.isEmpty())
            request.setRawHeader("Destination", root.resolved(QUrl(destination)).toEncoded());
        QNetworkReply *reply = _nam.sendCustomRequest(request, method, body);
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        return status;
    }
    bool put(const QString &path, const QByteArray &content) { return dav("PUT", path, content) / 100 == 2; }
    bool mkcol(const QString &path)
    {
        const int status = dav("MKCOL", path);
        if (status / 100 != 2)
            qWarning() << "MKCOL" << path << status;
        return status / 100 == 2;
    }

    bool writeLocal(const Tree &files)
    {
        for (auto it = files.begin(); it != files.end(); ++it) {
            const bool ok = it.key().endsWith(QLatin1Char('/')) ? QDir().mkpath(local(it.key()))
                                                                : TestFiles::writeFile(local(it.key()), it.value());
            if (!ok)
                return false;
        }
        return true;
    }
    bool writeServer(const Tree &files)
    {
        for (auto it = files.begin(); it != files.end(); ++it) {
            QString path = it.key();
            // Folders above first, as a WebDAV client must.
            const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
            QString folder;
            for (int i = 0; i + 1 < parts.size() || (path.endsWith(QLatin1Char('/')) && i < parts.size()); ++i) {
                folder += parts.at(i) + QLatin1Char('/');
                if (!QFileInfo(serverRoot() + QLatin1Char('/') + folder.chopped(1)).isDir() && !mkcol(folder))
                    return false;
            }
            if (!path.endsWith(QLatin1Char('/')) && !put(path, it.value())) {
                qWarning() << "PUT failed" << path;
                return false;
            }
        }
        return true;
    }

    int countRequests(const QByteArray &method, const QString &path = {}) const
    {
        int n = 0;
        for (const LoggedRequest &r : _server->requests()) {
            const QString target = QUrl::fromPercentEncoding(r.target);
            n += r.method == method && target.startsWith(QLatin1String("/remote.php/dav/files/"))
                && (path.isEmpty() || target.endsWith(path));
        }
        return n;
    }

// The run once, its exit code checked, its output shown on a failure.
#define QVERIFY_RUN(run, code) \
    do { \
        const CmdRun::Result result_ = (run); \
        if (!result_.finished || result_.exitCode != (code)) \
            qWarning().noquote() << result_.log(); \
        QVERIFY2(result_.finished && result_.exitCode == (code), \
            QByteArray("exit code " + QByteArray::number(result_.exitCode)).constData()); \
    } while (false)
#define QCOMPARE_TREES() \
    QVERIFY2(localTree() == serverTree(), qPrintable("local: " + describe(localTree()) + "\nserver: " + describe(serverTree())))

    bool startServer()
    {
        if (!_home.isValid())
            return false;
        QStandardPaths::setTestModeEnabled(true);
        _serverRoot = std::make_unique<QTemporaryDir>();
        _server = std::make_unique<TestServer>(_serverRoot->path());
        _server->addUser(user, password);
        if (!_server->start() || dav("PROPFIND", QString()) != 207)
            return false;
        QDir(local()).removeRecursively();
        return QDir().mkpath(local());
    }

    void stopServer()
    {
        _server->stop();
        _server.reset();
    }
};

} // namespace TWC::CmdSync
