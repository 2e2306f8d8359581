#pragma once

#include <QTimer>
#include <QUrl>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QProgressIndicator;
class QPushButton;

namespace TWC {

// The terms-of-service wait: the terms open in the browser, a countdown to the next check,
// "Open Browser" and "Copy Link", and a spinner while a check runs.
class TermsOfServiceCheckWidget : public QWidget {
    Q_OBJECT
public:
    explicit TermsOfServiceCheckWidget(QWidget *parent = nullptr);
    ~TermsOfServiceCheckWidget() override;

    void setUrl(const QUrl &url);
    // Opens the terms in the browser and starts the countdown.
    void start();
    // Stops the countdown; the page was left.
    void stop();
    // The page is shown again: the countdown starts afresh, the browser is not opened again.
    void resume();
    // A check found the terms still unsigned: the countdown starts again.
    void termsNotAcceptedYet();

signals:
    void pollNow();

public slots:
    void slotStyleChanged();

private slots:
    void slotPollTimerTimeout();
    void slotOpenBrowser();
    void slotCopyLinkToClipboard();

private:
    enum class Status { Waiting, Polling, LinkCopied };
    void showStatus(Status status);
    void startSpinner();
    void stopSpinner();
    void customizeStyle();

    QLabel *_logoLabel;
    QLabel *_statusLabel;
    QHBoxLayout *_progressLayout;
    QPushButton *_copyLinkButton;
    QPushButton *_openLinkButton;
    QTimer _pollTimer;
    QProgressIndicator *_progressIndicator;
    int _statusUpdateSkipCount = 0;
    qint64 _secondsLeft = 0;
    qint64 _secondsInterval = 0;
    bool _isPolling = false;
    QUrl _url;
};

} // namespace TWC
