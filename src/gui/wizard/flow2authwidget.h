#pragma once

#include "creds/flow2auth.h"

#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QProgressIndicator;
class QPushButton;

namespace TWC {

class Account;

// The login-flow-v2 surface of the wizard and the re-login dialog: a status line
// with the countdown, "Open Browser" and "Copy Link" buttons, a spinner and an error line.
class Flow2AuthWidget : public QWidget {
    Q_OBJECT
public:
    explicit Flow2AuthWidget(QWidget *parent = nullptr);
    ~Flow2AuthWidget() override;

    // Starts a new login for the account; with none, only stops the running one.
    void startAuth(Account *account);
    void resetAuth(Account *account = nullptr);

    // The running login, if any.
    Flow2Auth *flow() const { return _asyncAuth; }

signals:
    void authResult(
        TWC::Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword);
    void pollNow();

public slots:
    void slotAuthResult(
        TWC::Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword);
    void slotPollNow();
    void slotStatusChanged(TWC::Flow2Auth::PollStatus status, int secondsLeft);
    void slotStyleChanged();

protected slots:
    void slotOpenBrowser();
    void slotCopyLinkToClipboard();

private:
    void startSpinner();
    void stopSpinner(bool showStatusLabel);
    void customizeStyle();

    Account *_account = nullptr;
    QPointer<Flow2Auth> _asyncAuth;
    QLabel *_logoLabel;
    QLabel *_statusLabel;
    QLabel *_errorLabel;
    QHBoxLayout *_progressLayout;
    QPushButton *_copyLinkButton;
    QPushButton *_openLinkButton;
    QProgressIndicator *_progressIndicator;
    // Countdown updates still to pass over, so that "Link copied" stays readable.
    int _statusUpdateSkipCount = 0;
};

} // namespace TWC
