#include "account.h"
#include "cmd.h"
#include "cmdaccount.h"
#include "cmdsync.h"
#include "platform/sessionend.h"
#include "syncengine.h"

#include <QCoreApplication>
#include <QNetworkProxyFactory>

#include <cstdio>

using namespace TWC;

namespace {
void discardMessage(QtMsgType, const QMessageLogContext &, const QString &) { }
} // namespace

int main(int argc, char **argv)
{
    // The library search path and OPENSSL_CONF stay as the system sets them: a
    // configuration beside the program could load crypto providers of its choosing.
    QCoreApplication app(argc, argv);

    const ParsedCommandLine parsed = parseOptions(app.arguments());
    if (parsed.action != CommandLineAction::Sync)
        return answerWithoutSync(parsed);
    const CommandOptions &options = parsed.options;
    if (options.logDebug)
        startDebugLogging();

    if (options.silent) {
        qInstallMessageHandler(discardMessage);
    } else {
        qSetMessagePattern(QStringLiteral(
            "%{time MM-dd hh:mm:ss:zzz} [ %{type} %{category} ]%{if-debug}\t[ %{function} ]%{endif}:\t%{message}"));
    }
    warnAboutUnsafeOptions(options);

    const AccountPtr account = Account::create();
    if (!account) {
        qCCritical(lcCmd) << "Could not initialize account!";
        return 1;
    }

    QUrl hostUrl = hostUrlFromArgument(options.serverUrl);
    if (isDavUrl(hostUrl)) {
        qCWarning(lcCmd) << "Dav or webdav in server URL.";
        std::fputs("Error! Please specify only the base URL of your host with username and password. Example:\n"
                   "https://username:password@cloud.example.com\n",
            stderr);
        return 1;
    }

    const LoginCredentials login = resolveCredentials(hostUrl, options, CredentialSources::console());
    hostUrl = withHttpScheme(hostUrl);
    const QUrl url = credentialFreeUrl(hostUrl);

    if (options.proxy) {
        const std::optional<QNetworkProxy> proxy = parseProxy(*options.proxy);
        if (!proxy) {
            qCCritical(lcCmd) << "Could not read httpproxy. The proxy should have the format \"http://hostname:port\".";
            return 1;
        }
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        QNetworkProxy::setApplicationProxy(*proxy);
    }

    setUpAccount(account, url, login, options.trustSsl);
    // After the password prompt, whose own handlers end the program with the terminal restored:
    // from here on SIGTERM and SIGINT end the run with its journal consistent.
    Platform::SessionEnd::install();
    if (probeServer(account) != ProbeResult::Ok)
        return 1;

    // Files changed just before the run belong to it.
    SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);
    return runSyncPasses(account, options, url, login.user);
}
