#pragma once

#include "creds/flow2auth.h"

#include <QDialog>
#include <QUrl>

class QLabel;
class QVBoxLayout;

namespace TWC {

class Account;
class Flow2AuthWidget;
class WebView;

// The window in which the user logs in again after the server rejected the app
// password: login flow v2 or the web view, an information line above it and an
// error line below. It reports the new login and its closing; storing is the
// credentials' business.
class WebFlowCredentialsDialog : public QDialog {
    Q_OBJECT
public:
    WebFlowCredentialsDialog(Account *account, bool useFlow2, QWidget *parent = nullptr);

    void setInfo(const QString &msg);
    void setUrl(const QUrl &url);

    Flow2AuthWidget *flow2AuthWidget() const { return _flow2AuthWidget; }
    WebView *webView() const { return _webView; }

signals:
    void urlCatched(const QString &user, const QString &password, const QString &host);
    void styleChanged();
    void onActivate();
    void onClose();

public slots:
    void slotFlow2AuthResult(
        TWC::Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword);
    void slotShowSettingsDialog();

protected:
    void closeEvent(QCloseEvent *e) override;
    void changeEvent(QEvent *e) override;

private:
    bool _useFlow2;
    Flow2AuthWidget *_flow2AuthWidget = nullptr;
    WebView *_webView = nullptr;
    QLabel *_errorLabel;
    QLabel *_infoLabel;
    QVBoxLayout *_layout;
    QVBoxLayout *_containerLayout;
};

} // namespace TWC
