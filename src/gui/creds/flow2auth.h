#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class QNetworkReply;

namespace TWC {

class Account;

// Login flow v2: asks the server for a login page and a poll token, opens the page
// in the browser (or copies its address), then polls until the user has logged in
// there and the server hands out the login name and an app password.
class Flow2Auth : public QObject {
    Q_OBJECT
public:
    enum Result { NotSupported, LoggedIn, Error };
    Q_ENUM(Result)
    enum TokenAction { OpenBrowser = 1, CopyLinkToClipboard };
    Q_ENUM(TokenAction)
    enum PollStatus { WaitingForPoll = 1, PollingNow, FetchingToken, CopiedLinkToClipboard };
    Q_ENUM(PollStatus)

    Flow2Auth(Account *account, QObject *parent);

    void openBrowser();
    void copyLinkToClipboard();
    void fetchNewToken(TokenAction action);
    // The login page of the current attempt, with the prefilled user where the server takes one.
    QUrl loginUrl() const { return _loginUrl; }

signals:
    void result(TWC::Flow2Auth::Result result, const QString &errorString = QString(), const QString &user = QString(),
        const QString &appPassword = QString());
    void statusChanged(TWC::Flow2Auth::PollStatus status, int secondsLeft);

public slots:
    void slotPollNow();
    void slotPollTimerTimeout();

private:
    // The answer's JSON object, empty when it gave nothing usable (an error result is then emitted).
    QJsonObject handleResponse(QNetworkReply *reply);

    // The login can outlive its account (a re-login window still open when the account goes).
    QPointer<Account> _account;
    QUrl _loginUrl;
    QString _pollToken;
    QString _pollEndpoint;
    QTimer _pollTimer { this };
    qint64 _secondsLeft = 0;
    qint64 _secondsInterval = 0;
    bool _isBusy = false;
    bool _hasToken = false;
    bool _enforceHttps = false;
};

} // namespace TWC
