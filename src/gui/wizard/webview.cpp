#include "wizard/webview.h"

#include "askhook.h"
#include "guiutility.h"
#include "utility.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineView>

#include <cmath>

namespace TWC {

Q_LOGGING_CATEGORY(lcWizardWebiew, "quillmere.gui.wizard.webview", QtInfoMsg)

namespace {

const QByteArray loginScheme = QByteArrayLiteral("qm");

QString formDecoded(QString value)
{
    value.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QUrl::fromPercentEncoding(value.toUtf8());
}

} // namespace

CaughtLogin parseLoginPath(const QUrl &url)
{
    // Split while still encoded: an escaped "&" or "+" belongs to its value.
    const QString path = url.path(QUrl::FullyEncoded).mid(1);
    CaughtLogin login;
    const QStringList parts = path.split(QLatin1Char('&'));
    for (const QString &part : parts) {
        if (part.startsWith(QLatin1String("server:")))
            login.server = QUrl::fromPercentEncoding(part.mid(7).toUtf8());
        else if (part.startsWith(QLatin1String("user:")))
            login.user = part.mid(5);
        else if (part.startsWith(QLatin1String("password:")))
            login.password = part.mid(9);
    }
    qCDebug(lcWizardWebiew) << "Got raw user from request path: " << login.user;
    login.user = formDecoded(login.user);
    login.password = formDecoded(login.password);
    if (!login.server.startsWith(QLatin1String("http://")) && !login.server.startsWith(QLatin1String("https://")))
        login.server.prepend(QStringLiteral("https://"));
    return login;
}

ExternalWebEnginePage::ExternalWebEnginePage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
}

bool ExternalWebEnginePage::acceptNavigationRequest(const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame)
{
    Q_UNUSED(type)
    Q_UNUSED(isMainFrame)
    Utility::openBrowser(url);
    // Its one job is done; the view that asked for it holds no pointer to it.
    deleteLater();
    return false;
}

WebEnginePage::WebEnginePage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
}

QWebEnginePage *WebEnginePage::createWindow(QWebEnginePage::WebWindowType type)
{
    Q_UNUSED(type)
    return new ExternalWebEnginePage(profile());
}

bool WebEnginePage::acceptNavigationRequest(const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame)
{
    Q_UNUSED(type)
    // The login's end counts only from the page itself, never from a frame it embeds.
    if (url.scheme() == QLatin1String(loginScheme) && !isMainFrame)
        return false;
    if (!_enforceHttps)
        return true;
    if (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String(loginScheme))
        return true;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Security warning"),
        QStringLiteral("Can not follow non https link on a https website. This might be a security issue. Please contact your administrator"),
        QMessageBox::Ok);
    AskHook::exec(box);
    return false;
}

WebViewPageUrlRequestInterceptor::WebViewPageUrlRequestInterceptor(QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent)
{
}

void WebViewPageUrlRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    // A sub-frame or a resource of the page must not end the login.
    if (info.requestUrl().scheme() == QLatin1String(loginScheme)
        && info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeMainFrame) {
        info.block(true);
        return;
    }
    if (info.initiator().isEmpty()) {
        info.setHttpHeader("OCS-APIREQUEST", "true");
        qCDebug(lcWizardWebiew) << info.requestMethod() << "add extra header" << "OCS-APIREQUEST";
    }
}

WebViewPageUrlSchemeHandler::WebViewPageUrlSchemeHandler(QObject *parent)
    : QWebEngineUrlSchemeHandler(parent)
{
}

void WebViewPageUrlSchemeHandler::requestStarted(QWebEngineUrlRequestJob *request)
{
    const CaughtLogin login = parseLoginPath(request->requestUrl());
    qCInfo(lcWizardWebiew) << "Got user: " << login.user << ", server: " << login.server;
    emit urlCatched(login.user, login.password, login.server);
}

void WebView::registerScheme()
{
    if (!QWebEngineUrlScheme::schemeByName(loginScheme).name().isEmpty())
        return;
    QWebEngineUrlScheme scheme(loginScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QString WebView::acceptLanguage(const QString &localeName)
{
    QString name = localeName;
    name.replace(QLatin1Char('_'), QLatin1Char('-'));
    if (name == QLatin1String("C"))
        return QStringLiteral("en,*");
    if (name.startsWith(QLatin1String("en-")))
        return name + QStringLiteral(",*");
    return name + QStringLiteral(",en,*");
}

WebView::WebView(QWidget *parent)
    : QWidget(parent)
    , _gridLayout(new QGridLayout(this))
    , _verticalLayout(new QVBoxLayout)
    , _progressBar(new QProgressBar(this))
    , _resultLayout(new QHBoxLayout)
{
    setObjectName(QStringLiteral("WebView"));
    setWindowTitle(QStringLiteral("Form"));
    resize(800, 700);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setMinimumSize(0, 0);
    _gridLayout->setContentsMargins(0, 0, 0, 0);
    _verticalLayout->setSpacing(0);
    _progressBar->setObjectName(QStringLiteral("progressBar"));
    _progressBar->setMaximumHeight(5);
    _progressBar->setValue(0);
    _progressBar->setTextVisible(false);
    _progressBar->setStyleSheet(QStringLiteral("QProgressBar::chunk {\n    background-color: rgba(0, 130, 201, 255);\n}"));
    _resultLayout->setSpacing(0);
    _verticalLayout->addWidget(_progressBar);
    _verticalLayout->addLayout(_resultLayout);
    _gridLayout->addLayout(_verticalLayout, 1, 0);

    registerScheme();

    _webview = new QWebEngineView(this);
    _profile = new QWebEngineProfile(this);
    _page = new WebEnginePage(_profile);
    connect(_page, &QWebEnginePage::certificateError, this, &WebView::onCertificateError);
    _interceptor = new WebViewPageUrlRequestInterceptor(this);
    _schemeHandler = new WebViewPageUrlSchemeHandler(this);

    const QString userAgent = QString::fromUtf8(Utility::userAgentString());
    _profile->setHttpUserAgent(userAgent);
    QWebEngineProfile::defaultProfile()->setHttpUserAgent(userAgent);
    _profile->setUrlRequestInterceptor(_interceptor);
    _profile->installUrlSchemeHandler(loginScheme, _schemeHandler);
    _profile->setHttpAcceptLanguage(acceptLanguage(QLocale::system().name()));

    _webview->setPage(_page);
    _verticalLayout->addWidget(_webview, 1);

    connect(_webview, &QWebEngineView::loadProgress, _progressBar, &QProgressBar::setValue);
    connect(_schemeHandler, &WebViewPageUrlSchemeHandler::urlCatched, this, &WebView::urlCatched);
    connect(_page, &QWebEnginePage::contentsSizeChanged, this, &WebView::slotResizeToContents);
}

WebView::~WebView()
{
    // The page first: it must not outlive the profile it was made on.
    delete _page;
}

void WebView::setUrl(const QUrl &url)
{
    _page->setUrl(url);
    _page->setEnforceHttps(url.scheme() == QLatin1String("https"));
}

QUrl WebView::url() const
{
    return _page->requestedUrl();
}

QWebEnginePage *WebView::page() const
{
    return _page;
}

QSize WebView::minimumSizeHint() const
{
    return _size;
}

void WebView::slotResizeToContents(const QSizeF &size)
{
    _size = QSize(int(std::lround(size.width())), int(std::lround(size.height())) + _progressBar->height());
    updateGeometry();
    // Only the first contents size counts.
    disconnect(_page, &QWebEnginePage::contentsSizeChanged, this, &WebView::slotResizeToContents);
}

void WebView::onCertificateError(const QWebEngineCertificateError &certificateError)
{
    QWebEngineCertificateError error = certificateError;
    error.defer();
    QMessageBox messageBox(QMessageBox::Warning, QString(), tr("Invalid certificate detected"),
        QMessageBox::Yes | QMessageBox::No, this);
    messageBox.setInformativeText(tr("The host \"%1\" provided an invalid certificate. Continue?")
                                      .arg(error.url().host(QUrl::FullyDecoded)));
    messageBox.setDefaultButton(QMessageBox::No);
    if (AskHook::exec(messageBox) == QMessageBox::Yes)
        error.acceptCertificate();
    else
        error.rejectCertificate();
}

} // namespace TWC
