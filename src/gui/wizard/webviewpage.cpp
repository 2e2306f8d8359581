#include "wizard/webviewpage.h"

#include "account.h"
#include "creds/webflowcredentials.h"
#include "theme.h"
#include "utility.h"
#include "wizard/tarnwickwizard.h"
#include "wizard/webview.h"
#include "wizard/wizardcommon.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLoggingCategory>
#include <QScreen>
#include <QVBoxLayout>

namespace TWC {

Q_LOGGING_CATEGORY(lcWizardWebiewPage, "quillmere.gui.wizard.webviewpage", QtInfoMsg)

using namespace WizardCommon;

WebViewPage::WebViewPage(QWidget *parent)
    : AbstractCredentialsWizardPage(parent)
    , _tarnwickWizard(qobject_cast<TarnwickWizard *>(parent))
    , _errorLabel(new QLabel(this))
{
    setObjectName(QStringLiteral("webViewPage"));
    setTitle(titleTemplate().arg(tr("Connect to %1").arg(Theme::instance()->appNameGUI())));
    setSubTitle(subTitleTemplate().arg(tr("Login in the browser window")));
    _errorLabel->setObjectName(QStringLiteral("errorLabel"));
    _errorLabel->setTextFormat(Qt::PlainText);
    initErrorLabel(_errorLabel);

    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->addWidget(_errorLabel);
}

void WebViewPage::ensureWebView()
{
    if (_webView)
        return;
    // Made on the first visit: the web engine's start would otherwise hold up every wizard's first show.
    qCInfo(lcWizardWebiewPage) << "Time for a webview!";
    _webView = new WebView(this);
    _layout->addWidget(_webView, 1);
    connect(_webView, &WebView::urlCatched, this, &WebViewPage::urlCatched);
}

WebViewPage::~WebViewPage() = default;

void WebViewPage::initializePage()
{
    if (!_tarnwickWizard)
        return;
    ensureWebView();
    _testing = false;
    _errorLabel->hide();
    const QString url = Utility::trailingSlashPath(_tarnwickWizard->twUrl()) + QStringLiteral("index.php/login/flow");
    qCInfo(lcWizardWebiewPage) << "Url to auth at: " << url;
    _loginUrl = QUrl(url, QUrl::TolerantMode);
    _webView->setUrl(_loginUrl);

    _originalWizardSize = _tarnwickWizard->size();
    resizeWizard();
}

std::optional<QSize> WebViewPage::enlargedSize(const QSize &before, const QRect &screenGeometry)
{
    const auto fits = [&screenGeometry](const QSize &size) {
        return size.width() < screenGeometry.width() && size.height() < screenGeometry.height();
    };
    const QSize twice(before.width() * 2, before.height() * 2);
    if (fits(twice))
        return twice;
    const QSize oneAndAHalf(int(before.width() * 1.5), int(before.height() * 1.5));
    if (fits(oneAndAHalf))
        return oneAndAHalf;
    return std::nullopt;
}

bool WebViewPage::acceptsCaughtServer(const QUrl &loginUrl, const QString &server)
{
    const QUrl url(server, QUrl::TolerantMode);
    const auto portOf = [](const QUrl &u) { return u.port(u.scheme() == QLatin1String("https") ? 443 : 80); };
    const bool sameHost = url.isValid() && !url.host().isEmpty() && url.userInfo().isEmpty()
        && url.host().compare(loginUrl.host(), Qt::CaseInsensitive) == 0;
    const bool sameScheme = url.scheme().compare(loginUrl.scheme(), Qt::CaseInsensitive) == 0;
    return sameHost && sameScheme && portOf(url) == portOf(loginUrl);
}

void WebViewPage::resizeWizard()
{
    QScreen *screen = QGuiApplication::screenAt(_tarnwickWizard->pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    if (const std::optional<QSize> size = enlargedSize(_originalWizardSize, screen->geometry())) {
        _tarnwickWizard->resize(*size);
        TarnwickWizard::centerWindow(_tarnwickWizard);
    }
}

void WebViewPage::cleanupPage()
{
    _testing = false;
    if (!_tarnwickWizard)
        return;
    _tarnwickWizard->resize(_originalWizardSize);
    TarnwickWizard::centerWindow(_tarnwickWizard);
}

bool WebViewPage::isComplete() const
{
    return false;
}

int WebViewPage::nextId() const
{
    return _tarnwickWizard && _tarnwickWizard->needsToAcceptTermsOfService() ? Page_TermsOfService : Page_AdvancedSetup;
}

AbstractCredentials *WebViewPage::getCredentials() const
{
    if (!_tarnwickWizard)
        return new WebFlowCredentials(_user, _pass);
    return new WebFlowCredentials(_user, _pass, _tarnwickWizard->_clientSslCertificate, _tarnwickWizard->_clientSslKey, {});
}

void WebViewPage::connectionTestFailed()
{
    _testing = false;
}

void WebViewPage::setConnected()
{
    qCInfo(lcWizardWebiewPage) << "YAY! we are connected!";
}

void WebViewPage::urlCatched(const QString &user, const QString &pass, const QString &host)
{
    qCInfo(lcWizardWebiewPage) << "Got user: " << user << ", server: " << host;
    // A second answer while the first is tested would start a second test on the same account.
    if (_testing) {
        qCWarning(lcWizardWebiewPage) << "A login is being tested already; this answer is ignored";
        return;
    }
    // The app password goes only to the server the login ran on, and never in clear after a secure login.
    const QUrl server(host, QUrl::TolerantMode);
    if (!acceptsCaughtServer(_loginUrl, host)) {
        qCWarning(lcWizardWebiewPage) << "The login named another server:" << server.toString(QUrl::RemoveUserInfo)
                                      << "login at" << _loginUrl.toString(QUrl::RemoveUserInfo);
        _errorLabel->setText(tr("The server answered the login with another address (%1). The login was not used.")
                                 .arg(server.toDisplayString(QUrl::RemoveUserInfo)));
        _errorLabel->show();
        return;
    }
    _errorLabel->hide();
    _user = user;
    _pass = pass;
    if (_tarnwickWizard && _tarnwickWizard->account())
        _tarnwickWizard->account()->setUrl(server);
    qCInfo(lcWizardWebiewPage) << "URL: " << (_tarnwickWizard ? _tarnwickWizard->twUrl() : QString());
    _testing = true;
    emit connectToTWUrl(host);
}

} // namespace TWC
