/*
 * Shows the wait for the terms of service and counts down to the next check, but does not run the
 * check itself. A one-second timer drives the countdown; when it runs out, pollNow goes to the
 * owning page, and _isPolling makes further ticks idle until that page answers with
 * termsNotAcceptedYet() or restarts the wait. showStatus() is the one place that switches label,
 * spinner and buttons together. The owner has to call setUrl() and start() before resume() makes
 * sense, since start() reads the interval.
 */
#include "wizard/termsofservicecheckwidget.h"

#include "configfile.h"
#include "guiutility.h"
#include "theme.h"
#include "wizard/qprogressindicator.h"
#include "wizard/wizardcommon.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

namespace TWC {

Q_LOGGING_CATEGORY(lcTermsOfServiceCheckWidget, "quillmere.gui.wizard.termsofservicecheckwidget", QtInfoMsg)

TermsOfServiceCheckWidget::TermsOfServiceCheckWidget(QWidget *parent)
    : QWidget(parent)
    , _logoLabel(new QLabel(QStringLiteral("Logo"), this))
    , _statusLabel(new QLabel(QStringLiteral("Status"), this))
    , _progressLayout(new QHBoxLayout)
    , _copyLinkButton(WizardCommon::linkButton(QStringLiteral("copyLinkButton"), this))
    , _openLinkButton(WizardCommon::linkButton(QStringLiteral("openLinkButton"), this))
    , _pollTimer(this)
    , _progressIndicator(new QProgressIndicator(this))
{
    _pollTimer.setObjectName(QStringLiteral("pollTimer"));
    // One tick is one second; _secondsLeft counts ticks and relies on this value.
    _pollTimer.setInterval(1000);
    connect(&_pollTimer, &QTimer::timeout, this, &TermsOfServiceCheckWidget::slotPollTimerTimeout);

    setObjectName(QStringLiteral("TermsOfServiceCheckWidget"));
    setWindowTitle(tr("Terms of Service"));
    resize(597, 387);
    setMinimumSize(500, 280);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::MinimumExpanding);

    auto *label = new QLabel(tr("Switch to your browser to accept the terms of service"), this);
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
    layout->addItem(new QSpacerItem(20, 60, QSizePolicy::Minimum, QSizePolicy::Expanding));

    connect(_openLinkButton, &QPushButton::clicked, this, &TermsOfServiceCheckWidget::slotOpenBrowser);
    connect(_copyLinkButton, &QPushButton::clicked, this, &TermsOfServiceCheckWidget::slotCopyLinkToClipboard);

    QSizePolicy indicatorPolicy = _progressIndicator->sizePolicy();
    // The spinner keeps its space while hidden, so the layout does not jump each time a check
    // starts or ends.
    indicatorPolicy.setRetainSizeWhenHidden(true);
    _progressIndicator->setSizePolicy(indicatorPolicy);
    _progressLayout->addWidget(_progressIndicator);
    _progressLayout->setEnabled(false);
    // Stays hidden with its placeholder text until the first showStatus(), which sets a real text
    // and makes it visible.
    _statusLabel->hide();
    _progressIndicator->hide();
    _progressIndicator->stopAnimation();
    _openLinkButton->setEnabled(_statusUpdateSkipCount == 0);
    _copyLinkButton->setEnabled(_statusUpdateSkipCount == 0);

    // Needed here as well as on style changes, because it also sets the logo and the button texts.
    customizeStyle();
}

TermsOfServiceCheckWidget::~TermsOfServiceCheckWidget() = default;

void TermsOfServiceCheckWidget::setUrl(const QUrl &url)
{
    _url = url;
}

void TermsOfServiceCheckWidget::start()
{
    const auto interval = ConfigFile().remotePollInterval();
    qCInfo(lcTermsOfServiceCheckWidget) << "setting remote poll timer interval to" << interval.count() << "msec";
    // Whole seconds, rounded down: 30000 ms gives 30, so the first tick shows 29 and the thirtieth
    // asks for a check. An interval under one second gives 0 and asks on the first tick.
    _secondsInterval = _secondsLeft = interval.count() / 1000;
    // A countdown that reached 0 while the page was away left this set; no check answers that one.
    _isPolling = false;
    _pollTimer.start();
    Utility::openBrowser(_url);
}

// Halts only the timer. The counter and _isPolling keep their values, which is why start() and
// resume() both reset them.
void TermsOfServiceCheckWidget::stop()
{
    _pollTimer.stop();
}

// Uses the interval that start() stored. Unlike start(), it updates the label at once instead of
// waiting for the first tick.
void TermsOfServiceCheckWidget::resume()
{
    _secondsLeft = _secondsInterval;
    _isPolling = false;
    showStatus(Status::Waiting);
    _pollTimer.start();
}

// The timer has kept running during the check, so clearing _isPolling is enough to let the
// countdown go on. A check triggered by window activation ends here too and also restarts the full
// interval.
void TermsOfServiceCheckWidget::termsNotAcceptedYet()
{
    _secondsLeft = _secondsInterval;
    _isPolling = false;
    showStatus(Status::Waiting);
}

void TermsOfServiceCheckWidget::slotPollTimerTimeout()
{
    if (_isPolling)
        return;
    --_secondsLeft;
    // Set before pollNow is emitted, so that an answer arriving during the emit can clear it. Set
    // afterwards, it would overwrite that answer and block all later ticks.
    _isPolling = true;
    if (_secondsLeft <= 0) {
        showStatus(Status::Polling);
        emit pollNow();
        // Returns with _isPolling still set; the answer to the check clears it.
        return;
    }
    showStatus(Status::Waiting);
    _isPolling = false;
}

void TermsOfServiceCheckWidget::showStatus(Status status)
{
    switch (status) {
    case Status::Waiting:
        // Keeps "Link copied" readable: after a copy the count is 3, so three waiting updates are
        // swallowed and the fourth shows the countdown and enables the buttons again.
        if (_statusUpdateSkipCount > 0) {
            --_statusUpdateSkipCount;
            return;
        }
        _statusLabel->setText(tr("Waiting for terms to be accepted") + QStringLiteral("\u2026 (%1)").arg(_secondsLeft));
        stopSpinner();
        break;
    case Status::Polling:
        // A check takes precedence over the copied message. Zeroing the count also lets the next
        // waiting update through, which is what stops the spinner.
        _statusUpdateSkipCount = 0;
        _statusLabel->setText(tr("Polling") + QStringLiteral("\u2026"));
        startSpinner();
        break;
    case Status::LinkCopied:
        // Has to be set before stopSpinner(), which reads it to keep the buttons disabled while
        // the message shows.
        _statusUpdateSkipCount = 3;
        _statusLabel->setText(tr("Link copied to clipboard."));
        stopSpinner();
        break;
    }
}

void TermsOfServiceCheckWidget::startSpinner()
{
    _progressLayout->setEnabled(true);
    _statusLabel->setVisible(true);
    _progressIndicator->setVisible(true);
    _progressIndicator->startAnimation();
    // With both buttons off during a check, a click cannot replace the polling status with the
    // copied message.
    _openLinkButton->setEnabled(false);
    _copyLinkButton->setEnabled(false);
}

void TermsOfServiceCheckWidget::stopSpinner()
{
    _progressLayout->setEnabled(false);
    _statusLabel->setVisible(true);
    _progressIndicator->setVisible(false);
    _progressIndicator->stopAnimation();
    // Not simply true: after a copy the buttons stay off until the skipped updates are used up.
    const bool enabled = _statusUpdateSkipCount == 0;
    _openLinkButton->setEnabled(enabled);
    _copyLinkButton->setEnabled(enabled);
}

void TermsOfServiceCheckWidget::slotStyleChanged()
{
    customizeStyle();
}

// Logo and spinner colour follow the window background, so they stay visible in light and dark
// themes.
void TermsOfServiceCheckWidget::customizeStyle()
{
    const QColor backgroundColor = palette().color(QPalette::Window);
    _logoLabel->setPixmap(QPixmap(WizardCommon::externalLogoFileName(backgroundColor)));
    _progressIndicator->setColor(Theme::isDarkColor(backgroundColor) ? Qt::white : Qt::black);
    _openLinkButton->setText(tr("Open Browser"));
    _copyLinkButton->setText(tr("Copy Link"));
    WizardCommon::customizeHintLabel(_statusLabel);
}

// Opens the page again without touching the countdown, for a user who has closed the browser tab.
void TermsOfServiceCheckWidget::slotOpenBrowser()
{
    Utility::openBrowser(_url);
}

void TermsOfServiceCheckWidget::slotCopyLinkToClipboard()
{
    showStatus(Status::LinkCopied);
    // Fully encoded, so that special characters survive pasting into a browser; a space, for
    // example, becomes %20.
    QGuiApplication::clipboard()->setText(_url.toString(QUrl::FullyEncoded));
}

} // namespace TWC
