#pragma once

#include <QSize>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>
#include <QWidget>

class QGridLayout;
class QHBoxLayout;
class QProgressBar;
class QVBoxLayout;
class QWebEngineCertificateError;
class QWebEngineProfile;
class QWebEngineView;

namespace TWC {

// What the server hands over at the end of a web login, in the path of a "qm" URL.
struct CaughtLogin
{
    QString user;
    QString password;
    QString server;
};

// Reads "server:…&user:…&password:…" (any order; a later part wins) from the encoded path of
// the URL. User and password are form-encoded ("+" a space); a server without scheme gets "https://".
CaughtLogin parseLoginPath(const QUrl &url);

// Sends every navigation of a page meant to open a new window to the system browser; it never loads one itself.
class ExternalWebEnginePage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit ExternalWebEnginePage(QWebEngineProfile *profile, QObject *parent = nullptr);

protected:
    bool acceptNavigationRequest(const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame) override;
};

// The login page: no link away from HTTPS once the login runs over HTTPS, new windows to the browser.
class WebEnginePage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit WebEnginePage(QWebEngineProfile *profile, QObject *parent = nullptr);
    void setEnforceHttps(bool enforce) { _enforceHttps = enforce; }

protected:
    QWebEnginePage *createWindow(QWebEnginePage::WebWindowType type) override;
    bool acceptNavigationRequest(const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame) override;

private:
    bool _enforceHttps = false;
};

class WebViewPageUrlRequestInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    explicit WebViewPageUrlRequestInterceptor(QObject *parent = nullptr);
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;
};

class WebViewPageUrlSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    explicit WebViewPageUrlSchemeHandler(QObject *parent = nullptr);
    void requestStarted(QWebEngineUrlRequestJob *request) override;

signals:
    void urlCatched(const QString &user, const QString &pass, const QString &host);
};

// The embedded browser of the web login: a private profile, the "qm" scheme that ends the
// login, and the certificate question.
class WebView : public QWidget {
    Q_OBJECT
public:
    explicit WebView(QWidget *parent = nullptr);
    ~WebView() override;

    // The "qm" scheme must be known before the application object exists.
    static void registerScheme();
    // The Accept-Language of a locale name such as "de_DE" or "C".
    static QString acceptLanguage(const QString &localeName);

    void setUrl(const QUrl &url);
    QUrl url() const;
    QSize minimumSizeHint() const override;

    QWebEngineView *view() const { return _webview; }
    QWebEnginePage *page() const;

signals:
    void urlCatched(const QString &user, const QString &pass, const QString &host);

private slots:
    void slotResizeToContents(const QSizeF &size);

private:
    void onCertificateError(const QWebEngineCertificateError &certificateError);

    QGridLayout *_gridLayout;
    QVBoxLayout *_verticalLayout;
    QProgressBar *_progressBar;
    QHBoxLayout *_resultLayout;
    QSize _size;
    QWebEngineView *_webview;
    QWebEngineProfile *_profile;
    WebEnginePage *_page;
    WebViewPageUrlRequestInterceptor *_interceptor;
    WebViewPageUrlSchemeHandler *_schemeHandler;
};

} // namespace TWC
