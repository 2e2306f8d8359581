#include "wizard/flow2authwidget.h"

#include "theme.h"
#include "wizard/qprogressindicator.h"
#include "wizard/wizardcommon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace TWC {

Flow2AuthWidget::Flow2AuthWidget(QWidget *parent)
    : QWidget(parent)
    , _logoLabel(new QLabel(QStringLiteral("Logo"), this))
    , _statusLabel(new QLabel(QStringLiteral("Status"), this))
    , _errorLabel(new QLabel(tr("An error occurred while connecting. Please try again."), this))
    , _progressLayout(new QHBoxLayout)
    , _copyLinkButton(WizardCommon::linkButton(QStringLiteral("copyLinkButton"), this))
    , _openLinkButton(WizardCommon::linkButton(QStringLiteral("openLinkButton"), this))
    , _progressIndicator(new QProgressIndicator(this))
{
    setObjectName(QStringLiteral("Flow2AuthWidget"));
    setWindowTitle(tr("Browser Authentication"));
    resize(597, 387);
    setMinimumSize(500, 280);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::MinimumExpanding);

    auto *label = new QLabel(tr("Switch to your browser to connect your account"), this);
    label->setObjectName(QStringLiteral("label"));
    QFont font = label->font();
    font.setPointSize(12);
    font.setWeight(QFont::Bold);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    _logoLabel->setObjectName(QStringLiteral("logoLabel"));
    _logoLabel->setAlignment(Qt::AlignCenter);
    _statusLabel->setObjectName(QStringLiteral("statusLabel"));
    _statusLabel->setAlignment(Qt::AlignCenter);
    _statusLabel->setMargin(0);
    _errorLabel->setObjectName(QStringLiteral("errorLabel"));
    _errorLabel->setAlignment(Qt::AlignCenter);
    _progressLayout->setObjectName(QStringLiteral("progressLayout"));

    auto *layout = new QVBoxLayout(this);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(_logoLabel);
    layout->addItem(new QSpacerItem(20, 32, QSizePolicy::Minimum, QSizePolicy::Fixed));
    layout->addWidget(label);
    layout->addItem(new QSpacerItem(20, 8, QSizePolicy::Minimum, QSizePolicy::Fixed));
    layout->addWidget(_statusLabel);
    layout->addItem(new QSpacerItem(20, 32, QSizePolicy::Minimum, QSizePolicy::Fixed));
    layout->addLayout(_progressLayout);
    layout->addItem(new QSpacerItem(20, 64, QSizePolicy::Minimum, QSizePolicy::Fixed));
    auto *outerButtons = new QHBoxLayout;
    outerButtons->setObjectName(QStringLiteral("horizontalLayout_2"));
    outerButtons->addStretch();
    auto *buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    buttons->addWidget(_copyLinkButton);
    buttons->addWidget(_openLinkButton);
    outerButtons->addLayout(buttons);
    outerButtons->addStretch();
    layout->addLayout(outerButtons);
    layout->addWidget(_errorLabel);
    layout->addItem(new QSpacerItem(20, 60, QSizePolicy::Minimum, QSizePolicy::Expanding));

    WizardCommon::initErrorLabel(_errorLabel);
    _errorLabel->setTextFormat(Qt::RichText);

    connect(_openLinkButton, &QPushButton::clicked, this, &Flow2AuthWidget::slotOpenBrowser);
    connect(_copyLinkButton, &QPushButton::clicked, this, &Flow2AuthWidget::slotCopyLinkToClipboard);

    QSizePolicy indicatorPolicy = _progressIndicator->sizePolicy();
    indicatorPolicy.setRetainSizeWhenHidden(true);
    _progressIndicator->setSizePolicy(indicatorPolicy);
    _progressLayout->addWidget(_progressIndicator);
    _progressLayout->setEnabled(false);
    _statusLabel->hide();
    _progressIndicator->hide();
    _progressIndicator->stopAnimation();

    const bool enabled = _statusUpdateSkipCount == 0;
    _openLinkButton->setEnabled(enabled);
    _copyLinkButton->setEnabled(enabled);

    customizeStyle();
}

Flow2AuthWidget::~Flow2AuthWidget() = default;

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
    stopSpinner(false);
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
        stopSpinner(true);
        break;
    case Flow2Auth::PollingNow:
        _statusUpdateSkipCount = 0;
        _statusLabel->setText(tr("Polling for authorization") + QStringLiteral("\u2026"));
        startSpinner();
        break;
    case Flow2Auth::FetchingToken:
        _statusUpdateSkipCount = 0;
        _statusLabel->setText(tr("Starting authorization") + QStringLiteral("\u2026"));
        startSpinner();
        break;
    case Flow2Auth::CopiedLinkToClipboard:
        _statusLabel->setText(tr("Link copied to clipboard."));
        _statusUpdateSkipCount = 3;
        stopSpinner(true);
        break;
    }
}

void Flow2AuthWidget::startSpinner()
{
    _progressLayout->setEnabled(true);
    _statusLabel->setVisible(true);
    _progressIndicator->setVisible(true);
    _progressIndicator->startAnimation();
    _openLinkButton->setEnabled(false);
    _copyLinkButton->setEnabled(false);
}

void Flow2AuthWidget::stopSpinner(bool showStatusLabel)
{
    _progressLayout->setEnabled(false);
    _statusLabel->setVisible(showStatusLabel);
    _progressIndicator->setVisible(false);
    _progressIndicator->stopAnimation();
    const bool enabled = _statusUpdateSkipCount == 0;
    _openLinkButton->setEnabled(enabled);
    _copyLinkButton->setEnabled(enabled);
}

void Flow2AuthWidget::slotStyleChanged()
{
    customizeStyle();
}

void Flow2AuthWidget::customizeStyle()
{
    const QColor backgroundColor = palette().color(QPalette::Window);
    _logoLabel->setPixmap(QPixmap(WizardCommon::externalLogoFileName(backgroundColor)));
    _progressIndicator->setColor(Theme::isDarkColor(backgroundColor) ? Qt::white : Qt::black);
    _openLinkButton->setText(tr("Open Browser"));
    _copyLinkButton->setText(tr("Copy Link"));
    WizardCommon::customizeHintLabel(_statusLabel);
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

} // namespace TWC
