#include "creds/webflowcredentialsdialog.h"

#include "application.h"
#include "tarnwickgui.h"
#include "wizard/flow2authwidget.h"
#include "wizard/webview.h"
#include "wizard/wizardcommon.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace TWC {

WebFlowCredentialsDialog::WebFlowCredentialsDialog(Account *account, bool useFlow2, QWidget *parent)
    : QDialog(parent)
    , _useFlow2(useFlow2)
    , _errorLabel(new QLabel(this))
    , _infoLabel(new QLabel(this))
    , _layout(new QVBoxLayout(this))
    , _containerLayout(new QVBoxLayout)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // The login surface reaches the window's edges; the labels keep the usual spacing.
    _containerLayout->setSpacing(_layout->spacing());
    _containerLayout->setContentsMargins(_layout->contentsMargins());
    _layout->setSpacing(0);
    _layout->setContentsMargins(0, 0, 0, 0);

    _infoLabel->setTextFormat(Qt::PlainText);
    _infoLabel->setAlignment(Qt::AlignCenter);
    _containerLayout->addWidget(_infoLabel);

    if (_useFlow2) {
        _flow2AuthWidget = new Flow2AuthWidget;
        _containerLayout->addWidget(_flow2AuthWidget);
        connect(_flow2AuthWidget, &Flow2AuthWidget::authResult, this, &WebFlowCredentialsDialog::slotFlow2AuthResult);
        connect(this, &WebFlowCredentialsDialog::styleChanged, _flow2AuthWidget, &Flow2AuthWidget::slotStyleChanged);
        connect(this, &WebFlowCredentialsDialog::onActivate, _flow2AuthWidget, &Flow2AuthWidget::slotPollNow);
        _flow2AuthWidget->startAuth(account);
    } else {
        _webView = new WebView;
        _containerLayout->addWidget(_webView, 1);
        connect(_webView, &WebView::urlCatched, this, &WebFlowCredentialsDialog::urlCatched);
    }

    // The dialog comes back to the front whenever the settings window is brought up.
    if (auto *app = qobject_cast<Application *>(qApp))
        connect(app, &Application::isShowingSettingsDialog, this, &WebFlowCredentialsDialog::slotShowSettingsDialog);

    _errorLabel->setTextFormat(Qt::PlainText);
    _containerLayout->addWidget(_errorLabel);
    WizardCommon::initErrorLabel(_errorLabel);

    _layout->addLayout(_containerLayout);
}

void WebFlowCredentialsDialog::setInfo(const QString &msg)
{
    _infoLabel->setText(msg);
}

void WebFlowCredentialsDialog::setUrl(const QUrl &url)
{
    if (_webView)
        _webView->setUrl(url);
}

void WebFlowCredentialsDialog::closeEvent(QCloseEvent *e)
{
    Q_UNUSED(e)
    if (_webView) {
        _webView->deleteLater();
        _webView = nullptr;
    }
    if (_flow2AuthWidget) {
        // No poll may follow the close.
        _flow2AuthWidget->resetAuth();
        _flow2AuthWidget->deleteLater();
        _flow2AuthWidget = nullptr;
    }
    emit onClose();
}

void WebFlowCredentialsDialog::changeEvent(QEvent *e)
{
    switch (e->type()) {
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::ThemeChange:
        emit styleChanged();
        break;
    case QEvent::ActivationChange:
        // Back from the browser: the login may be done by now.
        if (isActiveWindow())
            emit onActivate();
        break;
    default:
        break;
    }
    QDialog::changeEvent(e);
}

void WebFlowCredentialsDialog::slotFlow2AuthResult(
    Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword)
{
    Q_UNUSED(errorString)
    if (result == Flow2Auth::LoggedIn) {
        emit urlCatched(user, appPassword, QString());
        return;
    }
    // The widget shows the error, or asks to copy the link into the browser.
    slotShowSettingsDialog();
}

void WebFlowCredentialsDialog::slotShowSettingsDialog()
{
    QTimer::singleShot(100, this, [this] { tarnWickGui::raiseDialog(this); });
}

} // namespace TWC
