#include "cmdaccount.h"

#include "account.h"
#include "checkserverjob.h"
#include "httpcredentialstext.h"
#include "jsonapijob.h"
#include "netrcparser.h"
#include "simplesslerrorhandler.h"

#include "platform/console.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

#include <cstdio>

namespace TWC {

QUrl hostUrlFromArgument(const QString &serverUrl)
{
    QString text = serverUrl;
    if (text.endsWith(QLatin1Char('/')) || text.endsWith(QLatin1Char('\\')))
        text.chop(1);
    return QUrl::fromUserInput(text);
}

bool isDavUrl(const QUrl &hostUrl)
{
    const QString path = hostUrl.path(QUrl::FullyDecoded);
    return path.contains(QLatin1String("/webdav"), Qt::CaseInsensitive) || path.contains(QLatin1String("/dav"), Qt::CaseInsensitive);
}

QUrl withHttpScheme(QUrl url)
{
    QString scheme = url.scheme();
    if (scheme.contains(QLatin1String("tarnwick"))) {
        scheme.replace(QLatin1String("tarnwick"), QLatin1String("http"));
        url.setScheme(scheme);
    }
    return url;
}

QUrl credentialFreeUrl(QUrl url)
{
    url.setUserName(QString());
    url.setPassword(QString());
    return url;
}

CredentialSources CredentialSources::console()
{
    CredentialSources sources;
    sources.askUserName = [] {
        std::fputs("Please enter username: ", stdout);
        std::fflush(stdout);
        return QString::fromUtf8(Platform::Console::readLine(Platform::Console::standardInput));
    };
    sources.askPassword = [](const QString &user) { return queryPassword(user); };
    sources.environment = [](const char *name) { return qEnvironmentVariable(name); };
    return sources;
}

LoginCredentials resolveCredentials(const QUrl &hostUrl, const CommandOptions &options, const CredentialSources &sources)
{
    LoginCredentials login{hostUrl.userName(QUrl::FullyDecoded), hostUrl.password(QUrl::FullyDecoded)};
    if (!options.userName.isEmpty())
        login.user = options.userName;
    if (!options.password.isEmpty())
        login.password = options.password;

    if (options.useNetrc) {
        NetrcParser parser(sources.netrcFile);
        if (parser.parse()) {
            // Also the default entry or the empty pair: the file has the last word.
            const NetrcCredentials entry = parser.entryForMachine(hostUrl.host());
            login.user = entry.first;
            login.password = entry.second;
        }
    }

    if (options.interactive) {
        if (login.user.isEmpty() && sources.askUserName)
            login.user = sources.askUserName();
        if (login.password.isEmpty() && sources.askPassword)
            login.password = sources.askPassword(login.user);
    } else if (sources.environment) {
        if (login.user.isEmpty())
            login.user = sources.environment("QM_USER");
        if (login.password.isEmpty())
            login.password = sources.environment("QM_PASSWORD");
    }
    return login;
}

std::optional<QNetworkProxy> parseProxy(const QString &value)
{
    const QStringList parts = value.split(QLatin1Char(':'));
    if (parts.size() != 3)
        return std::nullopt;
    QString host = parts.at(1);
    if (host.startsWith(QLatin1String("//")))
        host.remove(0, 2);
    bool ok = false;
    const uint port = parts.at(2).toUInt(&ok, 10);
    return QNetworkProxy(QNetworkProxy::HttpProxy, host, quint16(ok ? port : 0));
}

void setUpAccount(const AccountPtr &account, const QUrl &url, const LoginCredentials &login, bool trustSsl)
{
    auto *sslErrorHandler = new SimpleSslErrorHandler;
    auto *credentials = new HttpCredentialsText(login.user, login.password);
    account->setCredentials(credentials);
    if (trustSsl)
        credentials->setTrustSsl(true);
    account->setUrl(url);
    account->setSslErrorHandler(sslErrorHandler);
    account->setTrustCertificates(trustSsl);
}

namespace {
    // Runs a loop of its own until the job reports; a job that goes away
    // without a word ends it too.
    template <typename Job, typename Connect>
    void runProbe(Job *job, Connect connectResult)
    {
        QEventLoop loop;
        connectResult(job, loop);
        QObject::connect(job, &QObject::destroyed, &loop, &QEventLoop::quit);
        job->start();
        loop.exec();
    }

    QJsonObject objectAt(const QJsonObject &root, std::initializer_list<const char *> keys)
    {
        QJsonObject object = root;
        for (const char *key : keys)
            object = object.value(QLatin1String(key)).toObject();
        return object;
    }
} // namespace

ProbeResult probeServer(const AccountPtr &account)
{
    bool statusFailed = false;
    runProbe(new CheckServerJob(account), [&](CheckServerJob *job, QEventLoop &loop) {
        job->setIgnoreCredentialFailure(true);
        QObject::connect(job, &CheckServerJob::instanceFound, &loop, [&](const QUrl &, const QJsonObject &info) {
            const QString version = CheckServerJob::version(info);
            if (!version.isEmpty())
                account->setServerVersion(version);
            loop.quit();
        });
        QObject::connect(job, &CheckServerJob::instanceNotFound, &loop, [&](QNetworkReply *reply) {
            statusFailed = reply && reply->error() != QNetworkReply::NoError;
            loop.quit();
        });
        // A status request that times out is still running: the capabilities decide.
        QObject::connect(job, &CheckServerJob::timeout, &loop, &QEventLoop::quit);
    });
    if (statusFailed) {
        std::fputs("Error connecting to server for status\n", stdout);
        std::fflush(stdout);
        return ProbeResult::StatusFailed;
    }

    bool capabilitiesFailed = false;
    runProbe(new JsonApiJob(account, QStringLiteral("ocs/v1.php/cloud/capabilities")), [&](JsonApiJob *job, QEventLoop &loop) {
        QObject::connect(job, &JsonApiJob::jsonReceived, &loop, [&, job](const QJsonDocument &json, int) {
            capabilitiesFailed = job->reply() && job->reply()->error() != QNetworkReply::NoError;
            const QJsonObject capabilities = objectAt(json.object(), {"ocs", "data", "capabilities"});
            qCDebug(lcCmd) << "Server capabilities" << capabilities;
            account->setCapabilities(capabilities.toVariantMap());
            const QString version = objectAt(capabilities, {"core", "status"}).value(QLatin1String("version")).toString();
            if (!version.isEmpty())
                account->setServerVersion(version);
            loop.quit();
        });
    });
    if (capabilitiesFailed) {
        std::fputs("Error connecting to server\n", stdout);
        std::fflush(stdout);
        return ProbeResult::CapabilitiesFailed;
    }

    runProbe(new JsonApiJob(account, QStringLiteral("ocs/v1.php/cloud/user")), [&](JsonApiJob *job, QEventLoop &loop) {
        QObject::connect(job, &JsonApiJob::jsonReceived, &loop, [&](const QJsonDocument &json, int) {
            const QJsonObject data = objectAt(json.object(), {"ocs", "data"});
            account->setDavUser(data.value(QLatin1String("id")).toString());
            account->setDavDisplayName(data.value(QLatin1String("display-name")).toString());
            loop.quit();
        });
    });
    return ProbeResult::Ok;
}

} // namespace TWC
