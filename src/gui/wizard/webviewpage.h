#pragma once

#include "wizard/abstractcredswizardpage.h"

#include <QRect>
#include <QSize>
#include <QUrl>

#include <optional>

class QLabel;
class QVBoxLayout;

namespace TWC {

class TarnwickWizard;
class WebView;

// Login in the embedded browser: the server's login page, until it hands over a login name
// and an app password through the "qm" scheme; the wizard then tests them.
class WebViewPage : public AbstractCredentialsWizardPage {
    Q_OBJECT
public:
    explicit WebViewPage(QWidget *parent = nullptr);
    ~WebViewPage() override;

    void initializePage() override;
    void cleanupPage() override;
    bool isComplete() const override;
    int nextId() const override;
    AbstractCredentials *getCredentials() const override;

    void setConnected();
    // The wizard's connection test with the caught login failed: a new catch may be tested.
    void connectionTestFailed();

    // The wizard's size on a screen of the given geometry: twice as large, else one and a half
    // times, when that fits; nothing when neither does.
    static std::optional<QSize> enlargedSize(const QSize &before, const QRect &screenGeometry);
    // Whether the server a login answer names may have its app password: the login's own
    // scheme, host and port (so never http after an https login).
    static bool acceptsCaughtServer(const QUrl &loginUrl, const QString &server);

    // Null until the page is first shown.
    WebView *webView() const { return _webView; }

signals:
    void connectToTWUrl(const QString &url);

private slots:
    void urlCatched(const QString &user, const QString &pass, const QString &host);

private:
    void resizeWizard();
    void ensureWebView();

    TarnwickWizard *_tarnwickWizard;
    QLabel *_errorLabel;
    QVBoxLayout *_layout;
    WebView *_webView = nullptr;
    QString _user;
    QString _pass;
    QUrl _loginUrl;
    QSize _originalWizardSize;
    // A caught login is under test: one test at a time, a second catch is ignored.
    bool _testing = false;
};

} // namespace TWC
