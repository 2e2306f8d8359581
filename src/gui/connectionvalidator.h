#pragma once

#include "accountfwd.h"

#include <QExplicitlySharedDataPointer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>

class QNetworkReply;

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcConnectionValidator)

class AccountState;
class UserInfo;

// Asks the server whether the user still has to accept its terms of service.
class TermsOfServiceChecker : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool needToSign READ needToSign NOTIFY needToSignChanged)
public:
    explicit TermsOfServiceChecker(const AccountPtr &account, QObject *parent = nullptr);
    explicit TermsOfServiceChecker(QObject *parent = nullptr);

    bool needToSign() const { return _needToSign; }
    // The last check got no terms-of-service answer (a network error, an error page); it
    // says nothing about whether the terms were signed.
    bool checkFailed() const { return _checkFailed; }

public slots:
    void start();

signals:
    void needToSignChanged();
    void done();

private slots:
    void slotServerTermsOfServiceRecieved(const QJsonDocument &reply);

private:
    void checkServerTermsOfService();
    void setNeedToSign(bool needToSign);

    AccountPtr _account;
    bool _needToSign = false;
    bool _checkFailed = false;
};

// One connection check of one account: reports a single status with the
// user-readable errors, then deletes itself.
class ConnectionValidator : public QObject {
    Q_OBJECT
public:
    enum Status {
        Undefined = 0,
        Connected,
        NotConfigured,
        ServerVersionMismatch,
        CredentialsNotReady,
        CredentialsWrong,
        SslError,
        StatusNotFound,
        StatusRedirect,
        ServiceUnavailable,
        MaintenanceMode,
        Timeout,
        NeedToSignTermsOfService,
    };
    Q_ENUM(Status)

    // Every request of a check gives up after this long; the user step too.
    static constexpr int timeoutMsecs = 57000;

    ConnectionValidator(const QExplicitlySharedDataPointer<AccountState> &accountState,
        const QStringList &previousErrors, QObject *parent = nullptr);
    ~ConnectionValidator() override;

public slots:
    void checkServerAndAuth();
    void checkAuthentication();

signals:
    void connectionResult(TWC::ConnectionValidator::Status status, const QStringList &errors);

private slots:
    void systemProxyLookupDone(const QNetworkProxy &proxy);
    void slotCheckRedirectCostFreeUrl();
    void slotCheckRedirectCostFreeUrlFinished(int statusCode);
    void slotCheckServerAndAuth();
    void slotStatusFound(const QUrl &url, const QJsonObject &info);
    void slotNoStatusFound(QNetworkReply *reply);
    void slotJobTimeout(const QUrl &url);
    void slotAuthFailed(QNetworkReply *reply);
    void slotAuthSuccess();
    void slotCapabilitiesRecieved(const QJsonDocument &json);
    void slotUserFetched(TWC::UserInfo *userInfo);
    void termsOfServiceCheckDone();

private:
    bool setAndCheckServerVersion(const QString &version);
    void reportResult(Status status);

    QStringList _previousErrors;
    QStringList _errors;
    QExplicitlySharedDataPointer<AccountState> _accountState;
    AccountPtr _account;
    TermsOfServiceChecker _termsOfServiceChecker;
    bool _isCheckingServerAndAuth = false;
    bool _reported = false;
    // Bounds the user step: a user info that never answers must not keep the
    // account from being checked again.
    QTimer *_userStepTimer;
};

} // namespace TWC
