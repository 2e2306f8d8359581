/*
 * Runs the add-account window as a chain of wizard pages, with the network work left to whoever is
 * connected to its signals. The setup page asks for the authentication type, setAuthType() stores
 * the matching page in _credentialsPage and moves on, and later answers come back through
 * successfulStep() or displayError(), which both act on the page that is current at that moment.
 * After the last page, basicSetupFinished reports the result. Style and activation changes of the
 * window are passed on to the pages as signals. The virtual-files helpers at the end are static
 * and need no wizard.
 */
#include "wizard/tarnwickwizard.h"

#include "account.h"
#include "askhook.h"
#include "configfile.h"
#include "tarnwickgui.h"
#include "theme.h"
#include "vfs.h"
#include "wizard/flow2authcredspage.h"
#include "wizard/tarnwickadvancedsetuppage.h"
#include "wizard/tarnwickhttpcredspage.h"
#include "wizard/tarnwicksetuppage.h"
#include "wizard/termsofservicewizardpage.h"
#include "wizard/webviewpage.h"
#include "wizard/wizardcommon.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace TWC {

Q_LOGGING_CATEGORY(lcWizard, "quillmere.gui.wizard", QtInfoMsg)

namespace {
// Empty means that the real detection is used. It is shared by the whole process, so a value set
// by one test stays until it is cleared.
std::optional<Vfs::Mode> bestVfsModeForTests;
}

using namespace WizardCommon;

// Two of the pages are created without a parent; setPage() below hands them to the wizard. The
// pages have to exist before the connections are made, and the size is computed last, once all of
// them are registered.
TarnwickWizard::TarnwickWizard(QWidget *parent)
    : QWizard(parent)
    , _setupPage(new TarnwickSetupPage(this))
    , _httpCredsPage(new TarnwickHttpCredsPage(this))
    , _flow2CredsPage(new Flow2AuthCredsPage)
    , _termsOfServicePage(new TermsOfServiceWizardPage)
    , _advancedSetupPage(new TarnwickAdvancedSetupPage(this))
    , _webViewPage(new WebViewPage(this))
{
    // Read once here, because it decides below whether the web view page is registered at all and
    // later which page setAuthType() may choose.
    _isForceLoginV2 = ConfigFile().forceLoginV2();

    setObjectName(QStringLiteral("tarnwickWizard"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setPage(Page_ServerSetup, _setupPage);
    setPage(Page_HttpCreds, _httpCredsPage);
    setPage(Page_Flow2AuthCreds, _flow2CredsPage);
    if (_isForceLoginV2) {
        // Never registered, so not owned by the wizard either.
        delete _webViewPage;
        // The null pointer marks the page as absent; the code below and the later switches test it
        // before they use the page.
        _webViewPage = nullptr;
    } else {
        setPage(Page_WebView, _webViewPage);
    }
    setPage(Page_TermsOfService, _termsOfServicePage);
    setPage(Page_AdvancedSetup, _advancedSetupPage);

    // However the dialog ends, its result goes out as basicSetupFinished. successfulStep() cuts
    // this connection before it reports success itself.
    connect(this, &QDialog::finished, this, &TarnwickWizard::basicSetupFinished);
    connect(this, &QWizard::currentIdChanged, this, &TarnwickWizard::slotCurrentPageChanged);
    connect(_setupPage, &TarnwickSetupPage::determineAuthType, this, &TarnwickWizard::determineAuthType);
    connect(_httpCredsPage, &TarnwickHttpCredsPage::connectToTWUrl, this, &TarnwickWizard::connectToTWUrl);
    connect(_flow2CredsPage, &Flow2AuthCredsPage::connectToTWUrl, this, &TarnwickWizard::connectToTWUrl);
    if (_webViewPage)
        connect(_webViewPage, &WebViewPage::connectToTWUrl, this, &TarnwickWizard::connectToTWUrl);
    connect(_advancedSetupPage, &TarnwickAdvancedSetupPage::createLocalAndRemoteFolders, this,
        &TarnwickWizard::createLocalAndRemoteFolders);
    connect(this, &QWizard::customButtonClicked, this, &TarnwickWizard::slotCustomButtonClicked);

    setWindowTitle(tr("Add %1 account").arg(Theme::instance()->appNameGUI()));
    setWizardStyle(QWizard::ModernStyle);
    setOption(QWizard::NoBackButtonOnStartPage);
    // Cancel is offered through CustomButton2 instead, since here it restarts the wizard rather
    // than closing it.
    setOption(QWizard::NoCancelButton);
    setButtonText(QWizard::CustomButton1, tr("Skip folders configuration"));
    setButtonText(QWizard::CustomButton2, tr("Cancel"));
    setButtonText(QWizard::CustomButton3, tr("Proxy Settings", "Proxy Settings button text in new account wizard"));
    setButtonText(QWizard::NextButton, tr("Next", "Next button text in new account wizard"));
    setButtonText(QWizard::BackButton, tr("Back", "Next button text in new account wizard"));
    // Next keeps its space while hidden, so the other buttons do not shift when it comes and goes.
    if (QAbstractButton *next = button(QWizard::NextButton)) {
        QSizePolicy policy = next->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        next->setSizePolicy(policy);
    }
    // The header carries the branding's logo on its colour, under which the titles are legible.
    setPixmap(QWizard::LogoPixmap, Theme::instance()->wizardHeaderLogo());
    setPixmap(QWizard::BannerPixmap, Theme::instance()->wizardHeaderBanner());
    // Wide enough that a wrapped error message on a page keeps its lines.
    setMinimumSize(600, 420);

    connect(this, &TarnwickWizard::styleChanged, _setupPage, &TarnwickSetupPage::slotStyleChanged);
    connect(this, &TarnwickWizard::styleChanged, _httpCredsPage, &TarnwickHttpCredsPage::slotStyleChanged);
    connect(this, &TarnwickWizard::styleChanged, _advancedSetupPage, &TarnwickAdvancedSetupPage::slotStyleChanged);
    connect(this, &TarnwickWizard::styleChanged, _flow2CredsPage, &Flow2AuthCredsPage::slotStyleChanged);
    connect(this, &TarnwickWizard::styleChanged, _termsOfServicePage, &TermsOfServiceWizardPage::styleChanged);
    customizeStyle();
    // When the user returns from the browser, the login is polled at once. The terms page makes
    // its own connection to this signal while it is shown.
    connect(this, &TarnwickWizard::onActivate, _flow2CredsPage, &Flow2AuthCredsPage::slotPollNow);

    // No page is current yet, so this takes the largest page size. Centring comes afterwards
    // because it reads the window's final geometry.
    adjustWizardSize();
    centerWindow(this);
}

TarnwickWizard::~TarnwickWizard() = default;

// Has to be called before the terms page is entered: that page takes the account for its checker
// and the address for the browser from account() at that moment, and a null account gives an empty
// URL.
void TarnwickWizard::setAccount(AccountPtr account)
{
    _account = std::move(account);
}

QString TarnwickWizard::twUrl() const
{
    // Reads the wizard field that a page registers under this name. simplified() strips outer
    // whitespace and folds inner runs to one space, so a pasted address with stray blanks still
    // works.
    return field(QStringLiteral("TWUrl")).toString().simplified();
}

void TarnwickWizard::setTWUrl(const QString &url)
{
    _setupPage->setServerUrl(url);
}

AbstractCredentials *TarnwickWizard::getCredentials() const
{
    // Null until setAuthType() has chosen a page, so callers have to check.
    return _credentialsPage ? _credentialsPage->getCredentials() : nullptr;
}

// This and the getters below ask the advanced page at the time of the call; the wizard keeps no
// copy, so the answer can change while the user edits the page.
QString TarnwickWizard::localFolder() const
{
    return _advancedSetupPage->localFolder();
}

QStringList TarnwickWizard::selectiveSyncBlacklist() const
{
    return _advancedSetupPage->selectiveSyncBlacklist();
}

bool TarnwickWizard::useVirtualFileSync() const
{
    return _advancedSetupPage->useVirtualFileSync();
}

bool TarnwickWizard::isConfirmBigFolderChecked() const
{
    return _advancedSetupPage->isConfirmBigFolderChecked();
}

void TarnwickWizard::setRemoteFolder(const QString &remoteFolder)
{
    _advancedSetupPage->setRemoteFolder(remoteFolder);
}

void TarnwickWizard::appendToConfigurationLog(const QString &msg)
{
    // The category's default threshold is Info, so these messages appear only when logging rules
    // enable debug output for it.
    qCDebug(lcWizard) << "Setup-Log: " << msg;
}

void TarnwickWizard::slotCurrentPageChanged(int id)
{
    qCDebug(lcWizard) << "Current Wizard page changed to " << id;

    // button() returns the abstract base, while being the default button is a QPushButton
    // property; the cast also copes with a null button.
    const auto setDefault = [this](QWizard::WizardButton which) {
        if (auto *push = qobject_cast<QPushButton *>(button(which)))
            push->setDefault(true);
    };

    switch (id) {
    case Page_ServerSetup:
        // The commit button stands in for Next when the edition's server is checked on entry.
        setButtonLayout({ QWizard::BackButton, QWizard::Stretch, QWizard::CustomButton3, QWizard::NextButton, QWizard::CommitButton });
        setDefault(QWizard::NextButton);
        // Sent on each arrival here, so also after Back or restart(), when requests for the
        // previously entered server may still be under way.
        emit clearPendingRequests();
        break;
    case Page_Flow2AuthCreds:
    case Page_WebView:
    case Page_TermsOfService:
        // These pages have no Next button because the user does not advance them: they move on
        // through successfulStep() once the server has confirmed the step.
        setButtonLayout({ QWizard::BackButton, QWizard::Stretch });
        break;
    case Page_AdvancedSetup:
        setButtonLayout({ QWizard::CustomButton2, QWizard::Stretch, QWizard::CustomButton1, QWizard::FinishButton });
        setDefault(QWizard::NextButton);
        if (_credentialsPage == _flow2CredsPage)
            button(QWizard::BackButton)->setEnabled(false);
        break;
    default:
        // Page_HttpCreds has no case of its own and gets this plain pair of buttons.
        setButtonLayout({ QWizard::BackButton, QWizard::Stretch, QWizard::NextButton });
        setDefault(QWizard::NextButton);
        break;
    }
}

void TarnwickWizard::slotCustomButtonClicked(int which)
{
    if (which == QWizard::CustomButton1) {
        emit skipFolderConfiguration();
    } else if (which == QWizard::CustomButton2) {
        // Cancel leads back to the first page and leaves the window open. The flag belongs to the
        // wizard and not to a page, so restart() does not reset it; left set, it would carry over
        // to the next server.
        restart();
        _needsToAcceptTermsOfService = false;
    }
}

// The answer to determineAuthType. The page is stored before next(), so that code running during
// the page change already sees the new choice. A type other than the two login flows falls back to
// the HTTP credentials page.
void TarnwickWizard::setAuthType(DetermineAuthTypeJob::AuthType type)
{
    _setupPage->setAuthType(type);
    if (type == DetermineAuthTypeJob::LoginFlowV2) {
        _credentialsPage = _flow2CredsPage;
    } else if (type == DetermineAuthTypeJob::WebViewFlow) {
        // With login flow v2 forced, _webViewPage is null, so a server that reports WebViewFlow is
        // sent to the Flow2 page as well.
        if (_isForceLoginV2)
            _credentialsPage = _flow2CredsPage;
        else
            _credentialsPage = _webViewPage;
    } else {
        _credentialsPage = _httpCredsPage;
    }
    next();
}

// Called when the step of the current page has succeeded: the page is told first, then the wizard
// advances or finishes. The terms page needs no case, as it makes this call itself after its check
// has passed.
void TarnwickWizard::successfulStep()
{
    switch (currentId()) {
    case Page_ServerSetup:
        qCWarning(lcWizard) << "Should not happen at this stage.";
        break;
    case Page_HttpCreds:
        _httpCredsPage->setConnected();
        break;
    case Page_Flow2AuthCreds:
        _flow2CredsPage->setConnected();
        break;
    case Page_WebView:
        if (_webViewPage)
            _webViewPage->setConnected();
        break;
    case Page_AdvancedSetup:
        _advancedSetupPage->directoriesCreated();
        break;
    default:
        break;
    }

    bringToTop();
    // QWizard uses -1 for "no further page".
    if (currentPage() && currentPage()->nextId() != -1) {
        next();
    } else {
        // Closing the window later must not report a second result.
        disconnect(this, &QDialog::finished, this, &TarnwickWizard::basicSetupFinished);
        // Emitted directly, without closing the dialog. The disconnect has to come first, since a
        // receiver may close the window from inside this signal.
        emit basicSetupFinished(QDialog::Accepted);
    }
}

// The error goes to the page shown now. Only the server page uses retryHTTPonly, and the two
// browser-based login pages are told just that the connection failed, without the text. Pages
// without a case, such as the terms page, ignore it.
void TarnwickWizard::displayError(const QString &message, bool retryHTTPonly)
{
    switch (currentId()) {
    case Page_ServerSetup:
        _setupPage->setErrorString(message, retryHTTPonly);
        break;
    case Page_HttpCreds:
        _httpCredsPage->setErrorString(message);
        break;
    case Page_AdvancedSetup:
        _advancedSetupPage->setErrorString(message);
        break;
    case Page_Flow2AuthCreds:
        _flow2CredsPage->connectionTestFailed();
        break;
    case Page_WebView:
        if (_webViewPage)
            _webViewPage->connectionTestFailed();
        break;
    default:
        break;
    }
}

void TarnwickWizard::bringToTop()
{
    tarnWickGui::raiseDialog(this);
}

// Covers registered pages only, so page(id) is not null and a dropped web view page does not
// count. It also has a side effect: each page is adjusted to its content.
QList<QSize> TarnwickWizard::pageSizes() const
{
    QList<QSize> sizes;
    const QList<int> ids = pageIds();
    for (int id : ids) {
        QWizardPage *p = page(id);
        p->adjustSize();
        sizes.append(p->sizeHint());
    }
    return sizes;
}

void TarnwickWizard::adjustWizardSize()
{
    // Called before the branch because both paths rely on the pages having been adjusted, even
    // though the first does not use the list.
    const QList<QSize> sizes = pageSizes();
    if (QWizardPage *current = currentPage()) {
        resize(current->sizeHint().expandedTo(minimumSizeHint()));
        return;
    }
    // Starts as the invalid size -1 x -1, which any real size replaces. Width and height grow
    // separately: 400x300 and 350x500 give 400x500.
    QSize largest;
    for (const QSize &size : sizes)
        largest = largest.expandedTo(size);
    resize(largest.expandedTo(minimumSizeHint()));
}

void TarnwickWizard::centerWindow(QWidget *widget)
{
    QWidget *window = widget->window();
    // Null when the window's corner lies outside every screen; then the primary screen is used,
    // and without any screen the window stays where it is.
    QScreen *screen = QGuiApplication::screenAt(window->pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect screenGeometry = screen->geometry();
    const QRect windowGeometry = window->geometry();
    // For a 1920x1080 screen at the origin the centre is (959, 539), so a 600x420 window moves to
    // (659, 329).
    window->move(screenGeometry.center() - QPoint(windowGeometry.width() / 2, windowGeometry.height() / 2));
}

// Gives Base and Mid the window colour, so page areas and separator lines blend into the
// background. setPalette() triggers PaletteChange and so leads back here through changeEvent();
// the second pass sets the same colours, which ends the loop.
void TarnwickWizard::customizeStyle()
{
    QPalette pal = palette();
    const QColor windowColor = pal.color(QPalette::Window);
    pal.setBrush(QPalette::Base, windowColor);
    pal.setBrush(QPalette::Mid, windowColor);
    setPalette(pal);
}

void TarnwickWizard::closeEvent(QCloseEvent *event)
{
    // Goes out before the base class acts, which rejects a visible dialog; listeners thus hear
    // wizardClosed before a rejected basicSetupFinished.
    emit wizardClosed();
    QWizard::closeEvent(event);
}

void TarnwickWizard::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        // The wizard's palette is renewed before the signal, because pages derive their own
        // colours from the palette when they restyle.
        customizeStyle();
        emit styleChanged();
        break;
    case QEvent::ActivationChange:
        // The event comes both when the window gains and when it loses activation; only gaining it
        // should trigger the polls.
        if (isActiveWindow())
            emit onActivate();
        break;
    default:
        break;
    }
    QWizard::changeEvent(event);
}

// Depending on the mode, the callback runs either before this returns or later, when the user has
// answered, so callers must cope with both.
void TarnwickWizard::askExperimentalVirtualFilesFeature(QWidget *receiver, const std::function<void(bool enable)> &callback)
{
    const Vfs::Mode mode = TarnwickWizard::bestVfsMode();
    if (mode == Vfs::WindowsCfApi) {
        callback(true);
        return;
    }
    if (mode != Vfs::WithSuffix) {
        // Callers offer the option only where one of the two modes exists.
        qCWarning(lcWizard) << "No virtual files mode to switch on";
        callback(false);
        return;
    }

    auto *msgBox = new QMessageBox(QMessageBox::Warning, tr("Enable experimental feature?"),
        tr("When the \"virtual files\" mode is enabled no files will be downloaded initially. "
           "Instead, a tiny \"%1\" file will be created for each file that exists on the server. "
           "The contents can be downloaded by running these files or by using their context menu."
           "\n\n"
           "The virtual files mode is mutually exclusive with selective sync. "
           "Currently unselected folders will be translated to online-only folders "
           "and your selective sync settings will be reset."
           "\n\n"
           "Switching to this mode will abort any currently running synchronization."
           "\n\n"
           "This is a new, experimental mode. If you decide to use it, please report any "
           "issues that come up.")
            .arg(QStringLiteral(".Veldora_virtual")),
        QMessageBox::NoButton, receiver);
    auto *acceptButton = msgBox->addButton(tr("Enable experimental placeholder mode"), QMessageBox::AcceptRole);
    msgBox->addButton(tr("Stay safe"), QMessageBox::RejectRole);
    // Once, however often the box reports that it finished.
    connect(
        msgBox, &QMessageBox::finished, msgBox,
        [callback, msgBox, acceptButton] {
            // The callback is captured by copy because this function has long returned by now.
            // Closing the box without the accept button counts as a refusal.
            callback(msgBox->clickedButton() == acceptButton);
            msgBox->deleteLater();
        },
        Qt::SingleShotConnection);
    // Opened last, so that the connection that delivers the answer is already in place.
    AskHook::open(*msgBox);
}

Vfs::Mode TarnwickWizard::bestVfsMode()
{
    // Tests whether a value was set, not which one, so a test can also force a mode that offers no
    // virtual files.
    return bestVfsModeForTests ? *bestVfsModeForTests : bestAvailableVfsMode();
}

void TarnwickWizard::setBestVfsModeForTests(std::optional<Vfs::Mode> mode)
{
    bestVfsModeForTests = mode;
}

} // namespace TWC
