/*
 * Works out how a user has to log in to a server from three probes that run in parallel. start()
 * sends them, each handler stores its verdict and sets a done flag, and checkAllDone() lets
 * whichever handler comes last run combine() and emit the result. The verdict functions are static
 * and depend on their arguments alone, so they can be called without a job or a network.
 */
#include "determineauthtypejob.h"

#include "account.h"
#include "configfile.h"
#include "creds/httpcredentials.h"
#include "jsonapijob.h"
#include "networkjobs.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace TWC {

Q_LOGGING_CATEGORY(lcDetermineAuthType, "quillmere.sync.networkjob.determineauthtype", QtInfoMsg)

namespace {
    constexpr int probeTimeoutMsec = 30 * 1000;
}

// The forced-flow setting is read once here, so a later change to the configuration does not
// affect a running job.
DetermineAuthTypeJob::DetermineAuthTypeJob(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    , _isLoginFlowV2Forced(ConfigFile().forceLoginV2())
{
}

DetermineAuthTypeJob::AuthType DetermineAuthTypeJob::getVerdict(QNetworkReply::NetworkError error,
    const QByteArray &wwwAuthenticate)
{
    // Both conditions must hold: a 401 with a "Negotiate" challenge, a timeout or a plain success
    // all end in LoginFlowV2.
    if (error == QNetworkReply::AuthenticationRequiredError
        && (wwwAuthenticate.startsWith("Basic") || wwwAuthenticate.startsWith("Bearer"))) {
        return Basic;
    }
    return LoginFlowV2;
}

DetermineAuthTypeJob::AuthType DetermineAuthTypeJob::capabilitiesVerdict(const QJsonDocument &json, int statusCode,
    bool loginFlowV2Forced)
{
    // combine() acts on this verdict only when it is WebViewFlow, so Basic here leaves the
    // decision to the other inputs.
    if (statusCode != 200)
        return Basic;

    // A missing or wrongly typed level turns into an empty object, so a malformed answer falls
    // through to LoginFlowV2 without further checks.
    const QJsonObject capabilities = json.object()
                                         .value(QLatin1String("ocs"))
                                         .toObject()
                                         .value(QLatin1String("data"))
                                         .toObject()
                                         .value(QLatin1String("capabilities"))
                                         .toObject();
    const QJsonValue globalScale = capabilities.value(QLatin1String("globalscale"));
    if (!globalScale.isUndefined()) {
        const QJsonValue desktopLogin = globalScale.toObject().value(QLatin1String("desktoplogin"));
        // Only a JSON number 1 counts: toInt() gives 0 for true or the string "1".
        if (!desktopLogin.isUndefined() && desktopLogin.toInt() == 1) {
            if (!loginFlowV2Forced)
                return WebViewFlow;
            qCWarning(lcDetermineAuthType) << "Server only supports flow1, but this client was configured to only use flow2";
        }
    }
    return LoginFlowV2;
}

DetermineAuthTypeJob::AuthType DetermineAuthTypeJob::combine(AuthType getResult, AuthType propfindResult,
    AuthType capabilitiesResult, int serverVersionInt, bool loginFlowV2Forced)
{
    // Later rules override earlier ones, so their order matters. The PROPFIND verdict can stand
    // only below 12.0.0. For version 17.0.0 with a WebViewFlow capability and nothing forced, type
    // goes to WebViewFlow, then LoginFlowV2, then back to WebViewFlow.
    AuthType type = propfindResult;
    if (serverVersionInt >= Account::makeServerVersion(12, 0, 0))
        type = loginFlowV2Forced ? LoginFlowV2 : WebViewFlow;
    if (serverVersionInt >= Account::makeServerVersion(16, 0, 0))
        type = LoginFlowV2;
    if (capabilitiesResult == WebViewFlow)
        type = loginFlowV2Forced ? LoginFlowV2 : WebViewFlow;
    // Being last, a Basic verdict from the GET wins even when flow 2 is forced.
    if (getResult == Basic)
        type = Basic;
    return type;
}

void DetermineAuthTypeJob::start()
{
    qCInfo(lcDetermineAuthType) << "Determining auth type for" << _account->davUrl();

    QNetworkRequest req;
    // No credentials on the probes, and no cached authentication either.
    req.setAttribute(HttpCredentials::DontAddCredentialsAttribute, true);
    req.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);

    auto *getJob = _account->sendRequest("GET", _account->url(), req);
    auto *propfind = _account->sendRequest("PROPFIND", _account->davUrl(), req);
    auto *capabilitiesJob = new JsonApiJob(_account, QStringLiteral("/ocs/v2.php/cloud/capabilities"), this);
    // The list type is spelled out because the pointers differ in type and could not be deduced to
    // a common one.
    for (AbstractNetworkJob *job : std::initializer_list<AbstractNetworkJob *>{getJob, propfind, capabilitiesJob}) {
        job->setTimeout(probeTimeoutMsec);
        job->setIgnoreCredentialFailure(true);
    }

    connect(getJob, &SimpleNetworkJob::finishedSignal, this, [this](QNetworkReply *reply) {
        _getResult = getVerdict(reply->error(), reply->rawHeader("WWW-Authenticate"));
        _getDone = true;
        checkAllDone();
    });
    connect(propfind, &SimpleNetworkJob::finishedSignal, this, [this](QNetworkReply *reply) {
        const QByteArray challenge = reply->rawHeader("WWW-Authenticate").toLower();
        if (challenge.isEmpty())
            qCWarning(lcDetermineAuthType) << "Did not receive WWW-Authenticate reply to auth-test PROPFIND";
        else
            qCWarning(lcDetermineAuthType) << "Unknown WWW-Authenticate reply to auth-test PROPFIND:" << challenge;
        _propfindResult = Basic;
        _propfindDone = true;
        checkAllDone();
    });
    connect(capabilitiesJob, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        _capabilitiesResult = capabilitiesVerdict(json, statusCode, _isLoginFlowV2Forced);
        _capabilitiesDone = true;
        checkAllDone();
    });
    // Started only after its timeout and handler are in place.
    capabilitiesJob->start();
}

void DetermineAuthTypeJob::checkAllDone()
{
    // The probes may answer in any order; the first two handlers to get here return without
    // effect.
    if (!_getDone || !_propfindDone || !_capabilitiesDone)
        return;

    const AuthType type = combine(_getResult, _propfindResult, _capabilitiesResult, _account->serverVersionInt(),
        _isLoginFlowV2Forced);
    qCInfo(lcDetermineAuthType) << "Auth type for" << _account->davUrl() << "is" << type;
    Q_EMIT authType(type);
    // Deletion is deferred because this runs inside a signal handler of one of the probes, and the
    // capabilities job is a child of this object.
    deleteLater();
}

} // namespace TWC
