#include "wizard/flow2authwidget.h"

#include "wizard/wizardcommon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace TWC {

Flow2AuthWidget::Flow2AuthWidget(QWidget *parent)
    : QWidget(parent)
    , _logoLabel(new QLabel(this))
    , _statusLabel(new QLabel(this))
    , _errorLabel(new QLabel(tr("An error occurred while connecting. Please try again."), this))
    , _copyLinkButton(new QPushButton(this))
    , _openLinkButton(new QPushButton(this))
{
    setObjectName(QStringLiteral("Flow2AuthWidget"));
    setWindowTitle(tr("Browser Authentication"));
    setMinimumSize(500, 280);

    auto *label = new QLabel(tr("Switch to your browser to connect your account"), this);
    QFont font = label->font();
    font.setPointSize(12);
    font.setBold(true);
    label->setFont(font);
    label->setWordWrap(true);

    auto *layout = new QVBoxLayout(this);
    layout->addStretch();
    for (QLabel *centred : { _logoLabel, label, _statusLabel, _errorLabel }) {
        centred->setAlignment(Qt::AlignCenter);
        layout->addWidget(centred);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(_copyLinkButton);
    buttons->addWidget(_openLinkButton);
    buttons->addStretch();
    layout->insertLayout(layout->indexOf(_errorLabel), buttons);
    layout->addStretch();

    WizardCommon::initErrorLabel(_errorLabel);
    _errorLabel->setTextFormat(Qt::RichText);

    connect(_openLinkButton, &QPushButton::clicked, this, &Flow2AuthWidget::slotOpenBrowser);
    connect(_copyLinkButton, &QPushButton::clicked, this, &Flow2AuthWidget::slotCopyLinkToClipboard);

    _statusLabel->hide();
    setBusy(false, false);
    slotStyleChanged();
}

void Flow2AuthWidget::startAuth(Account *account)
{
    if (Flow2Auth *oldAuth = _asyncAuth) {
        _asyncAuth = nullptr;
        oldAuth->deleteLater();
    }
    _statusUpdateSkipCount = 0;
    if (!account)
        return;

    _account = account;
    _asyncAuth = new Flow2Auth(_account, this);
    connect(_asyncAuth, &Flow2Auth::result, this, &Flow2AuthWidget::slotAuthResult, Qt::QueuedConnection);
    connect(_asyncAuth, &Flow2Auth::statusChanged, this, &Flow2AuthWidget::slotStatusChanged);
    connect(this, &Flow2AuthWidget::pollNow, _asyncAuth, &Flow2Auth::slotPollNow);
    _asyncAuth->openBrowser();
}

void Flow2AuthWidget::resetAuth(Account *account)
{
    startAuth(account);
}

void Flow2AuthWidget::slotAuthResult(
    Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword)
{
    setBusy(false, false);
    switch (result) {
    case Flow2Auth::NotSupported:
        _errorLabel->setText(tr("Unable to open the Browser, please copy the link to your Browser."));
        _errorLabel->show();
        break;
    case Flow2Auth::LoggedIn:
        _errorLabel->hide();
        break;
    case Flow2Auth::Error:
        _errorLabel->setText(errorString);
        _errorLabel->show();
        break;
    }
    emit authResult(result, errorString, user, appPassword);
}

void Flow2AuthWidget::slotPollNow()
{
    emit pollNow();
}

void Flow2AuthWidget::slotStatusChanged(Flow2Auth::PollStatus status, int secondsLeft)
{
    switch (status) {
    case Flow2Auth::WaitingForPoll:
        if (_statusUpdateSkipCount > 0) {
            --_statusUpdateSkipCount;
            break;
        }
        _statusLabel->setText(tr("Waiting for authorization") + QStringLiteral("\u2026 (%1)").arg(secondsLeft));
        setBusy(false);
        break;
    case Flow2Auth::PollingNow:
        _statusUpdateSkipCount = 0;
        _statusLabel->setText(tr("Polling for authorization") + QStringLiteral("\u2026"));
        setBusy(true);
        break;
    case Flow2Auth::FetchingToken:
        _statusUpdateSkipCount = 0;
        _statusLabel->setText(tr("Starting authorization") + QStringLiteral("\u2026"));
        setBusy(true);
        break;
    case Flow2Auth::CopiedLinkToClipboard:
        _statusLabel->setText(tr("Link copied to clipboard."));
        _statusUpdateSkipCount = 3;
        setBusy(false);
        break;
    }
}

void Flow2AuthWidget::slotStyleChanged()
{
    _logoLabel->setPixmap(style()->standardIcon(QStyle::SP_DesktopIcon).pixmap(64, 64));
    _openLinkButton->setText(tr("Open Browser"));
    _copyLinkButton->setText(tr("Copy Link"));
}

void Flow2AuthWidget::slotOpenBrowser()
{
    _errorLabel->hide();
    if (_asyncAuth)
        _asyncAuth->openBrowser();
}

void Flow2AuthWidget::slotCopyLinkToClipboard()
{
    _errorLabel->hide();
    if (_asyncAuth)
        _asyncAuth->copyLinkToClipboard();
}

// While a request runs the buttons wait; after the link was copied they wait for the skip count too.
void Flow2AuthWidget::setBusy(bool busy, bool showStatus)
{
    _statusLabel->setVisible(busy || showStatus);
    const bool enabled = !busy && _statusUpdateSkipCount == 0;
    _copyLinkButton->setEnabled(enabled);
    _openLinkButton->setEnabled(enabled);
}

} // namespace TWC
