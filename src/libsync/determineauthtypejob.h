#pragma once

#include "veldorasynclib.h"

#include "accountfwd.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QObject>

class QJsonDocument;

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcDetermineAuthType)

/**
 * Sends three unauthenticated probes (GET of the server address, PROPFIND of the
 * WebDAV root, the capabilities) and combines their answers with the server
 * version into one authentication type. Emits once, then deletes itself.
 */
class VELDORASYNC_EXPORT DetermineAuthTypeJob : public QObject
{
    Q_OBJECT
public:
    enum AuthType {
        NoAuthType = 0,
        WebViewFlow = 1,
        Basic = 2,
        LoginFlowV2 = 3,
    };
    Q_ENUM(AuthType)

    explicit DetermineAuthTypeJob(AccountPtr account, QObject *parent = nullptr);
    void start();

    /** The verdict of the GET probe. */
    static AuthType getVerdict(QNetworkReply::NetworkError error, const QByteArray &wwwAuthenticate);
    /** The verdict of the capabilities probe. */
    static AuthType capabilitiesVerdict(const QJsonDocument &json, int statusCode, bool loginFlowV2Forced);
    /** The final type from the three verdicts and the server version number. */
    static AuthType combine(AuthType getResult, AuthType propfindResult, AuthType capabilitiesResult,
        int serverVersionInt, bool loginFlowV2Forced);

Q_SIGNALS:
    void authType(TWC::DetermineAuthTypeJob::AuthType);

private:
    void checkAllDone();

    AccountPtr _account;
    AuthType _getResult = NoAuthType;
    AuthType _propfindResult = NoAuthType;
    AuthType _capabilitiesResult = NoAuthType;
    bool _getDone = false;
    bool _propfindDone = false;
    bool _capabilitiesDone = false;
    bool _isLoginFlowV2Forced = false;
};

} // namespace TWC
