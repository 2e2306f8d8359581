/*
 * Lets the user type a name and password and has them tested against the server before the wizard
 * moves on. validatePage starts the test by emitting connectToTWUrl and returns false; the answer
 * comes back through setConnected or setErrorString. After a success the next validatePage call
 * lets the page go. _testing and _connected carry this state between the calls, and
 * completeChanged makes the wizard look at isComplete again. getCredentials then builds the
 * credentials from what the fields hold.
 */
#include "wizard/tarnwickhttpcredspage.h"

#include "account.h"
#include "creds/httpcredentialsgui.h"
#include "guiutility.h"
#include "theme.h"
#include "wizard/qprogressindicator.h"
#include "wizard/tarnwickwizard.h"
#include "wizard/wizardcommon.h"

#include <QApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace TWC {

using namespace WizardCommon;

// The parent should be the wizard itself: with any other parent the cast gives null, and the
// methods below then do without account, address and client certificate.
TarnwickHttpCredsPage::TarnwickHttpCredsPage(QWidget *parent)
    : AbstractCredentialsWizardPage(parent)
    , _topLabel(new QLabel(QStringLiteral("TextLabel"), this))
    , _tokenLabel(new QLabel(QStringLiteral("TextLabel"), this))
    , _usernameLabel(new QLabel(tr("&Username"), this))
    , _leUsername(new QLineEdit(this))
    , _lePassword(new QLineEdit(this))
    , _errorLabel(new QLabel(QStringLiteral("Error Label"), this))
    , _resultLayout(new QHBoxLayout)
    , _bottomLabel(new QLabel(QStringLiteral("TextLabel"), this))
    , _progressIndicator(new QProgressIndicator(this))
    , _tarnwickWizard(qobject_cast<TarnwickWizard *>(parent))
{
    setObjectName(QStringLiteral("TarnwickHttpCredsPage"));
    setWindowTitle(QStringLiteral("Form"));
    resize(350, 248);

    _topLabel->setObjectName(QStringLiteral("topLabel"));
    _topLabel->setTextFormat(Qt::RichText);
    _topLabel->setAlignment(Qt::AlignCenter);
    _topLabel->setWordWrap(true);
    _tokenLabel->setObjectName(QStringLiteral("tokenLabel"));
    _tokenLabel->setTextFormat(Qt::RichText);
    _tokenLabel->setWordWrap(true);
    // The link goes through the one recorded opener of the program.
    connect(_tokenLabel, &QLabel::linkActivated, this, [this](const QString &link) { Utility::openBrowser(QUrl(link), this); });
    _usernameLabel->setObjectName(QStringLiteral("usernameLabel"));
    _usernameLabel->setBuddy(_leUsername);
    _leUsername->setObjectName(QStringLiteral("leUsername"));
    auto *passwordLabel = new QLabel(tr("&Password"), this);
    passwordLabel->setObjectName(QStringLiteral("passwordLabel"));
    passwordLabel->setBuddy(_lePassword);
    _lePassword->setObjectName(QStringLiteral("lePassword"));
    _lePassword->setEchoMode(QLineEdit::Password);
    _errorLabel->setObjectName(QStringLiteral("errorLabel"));
    _errorLabel->setTextFormat(Qt::RichText);
    connect(_errorLabel, &QLabel::linkActivated, this, [this](const QString &link) { Utility::openBrowser(QUrl(link), this); });
    _resultLayout->setObjectName(QStringLiteral("resultLayout"));
    _bottomLabel->setObjectName(QStringLiteral("bottomLabel"));
    _bottomLabel->setTextFormat(Qt::RichText);

    auto *formLayout = new QFormLayout;
    formLayout->setObjectName(QStringLiteral("formLayout"));
    formLayout->addRow(_usernameLabel, _leUsername);
    formLayout->addRow(passwordLabel, _lePassword);
    formLayout->addRow(_errorLabel);

    auto *grid = new QGridLayout(this);
    grid->addWidget(_topLabel, 0, 0, 1, 3);
    grid->addWidget(_tokenLabel, 1, 1);
    grid->addItem(new QSpacerItem(48, 20, QSizePolicy::Fixed, QSizePolicy::Minimum), 3, 0);
    grid->addLayout(formLayout, 3, 1);
    grid->addItem(new QSpacerItem(48, 20, QSizePolicy::Fixed, QSizePolicy::Minimum), 3, 2);
    grid->addItem(new QSpacerItem(20, 68, QSizePolicy::Minimum, QSizePolicy::Expanding), 4, 1);
    grid->addLayout(_resultLayout, 5, 1);
    grid->addWidget(_bottomLabel, 6, 0, 1, 3);

    // The "*" makes a field mandatory: the base isComplete() stays false until its value differs
    // from the one it had here, which is empty. The placeholder set further down does not count as
    // a value.
    registerField(QStringLiteral("TWUser*"), _leUsername);
    registerField(QStringLiteral("TWPasswd*"), _lePassword);

    const Theme *theme = Theme::instance();
    // The label was created with the user name text, so only the other two kinds of ID replace it.
    switch (theme->userIDType()) {
    case Theme::UserIDEmail:
        _usernameLabel->setText(tr("&Email"));
        break;
    case Theme::UserIDCustom:
        _usernameLabel->setText(theme->customUserID());
        break;
    case Theme::UserIDUserName:
        break;
    }
    _leUsername->setPlaceholderText(theme->userIDHint());

    setTitle(titleTemplate().arg(tr("Connect to %1").arg(theme->appNameGUI())));
    setSubTitle(subTitleTemplate().arg(tr("Enter user credentials")));

    _resultLayout->addWidget(_progressIndicator);
    _resultLayout->setEnabled(false);
    _progressIndicator->hide();
    _progressIndicator->stopAnimation();

    setupCustomization();
}

void TarnwickHttpCredsPage::setupCustomization()
{
    WizardCommon::setupTopAndBottomMedia(_topLabel, _bottomLabel);
}

// Fills in what is already known, without overwriting a field with an empty value. Existing HTTP
// credentials supply the user name only; otherwise both name and password may come from the URL.
void TarnwickHttpCredsPage::initializePage()
{
    initErrorLabel(_errorLabel);
    _testing = false;

    AccountPtr account = _tarnwickWizard ? _tarnwickWizard->account() : AccountPtr();
    if (!account)
        return;
    if (auto *httpCreds = qobject_cast<HttpCredentials *>(account->credentials())) {
        const QString user = httpCreds->fetchUser();
        if (!user.isEmpty())
            _leUsername->setText(user);
    } else {
        QUrl url = account->url();
        // The account's URL comes first; the address held by the wizard is used only when the
        // former carries no user name.
        if (url.userName().isEmpty())
            url = QUrl(_tarnwickWizard->twUrl());
        // The fields need the plain characters: "a%40b" in the URL becomes "a@b".
        const QString user = url.userName(QUrl::FullyDecoded);
        const QString password = url.password(QUrl::FullyDecoded);
        if (!user.isEmpty())
            _leUsername->setText(user);
        if (!password.isEmpty())
            _lePassword->setText(password);
    }
    const QString linkText = HttpCredentialsGui::requestAppPasswordText(account.data());
    _tokenLabel->setText(linkText);
    // An empty text means there is no hint to give, so the label is hidden and does not leave a
    // blank row.
    _tokenLabel->setVisible(!linkText.isEmpty());
    _leUsername->setFocus(Qt::OtherFocusReason);
}

// QWizard calls this when the user goes back. The typed name and password are dropped, and the
// page is no longer held in the testing state.
void TarnwickHttpCredsPage::cleanupPage()
{
    _leUsername->clear();
    _lePassword->clear();
    _testing = false;
    stopSpinner();
}

bool TarnwickHttpCredsPage::isComplete() const
{
    // A running test makes the page incomplete, which disables the button whatever the fields
    // hold.
    return !_testing && AbstractCredentialsWizardPage::isComplete();
}

// Called once to start the test and again to leave the page after a success. Empty fields stop
// either pass.
bool TarnwickHttpCredsPage::validatePage()
{
    if (_leUsername->text().isEmpty() || _lePassword->text().isEmpty())
        return false;

    // Has to come before the _testing check: setConnected leaves _testing set, so the other order
    // would refuse to leave the page after a success. The flag is used up here, so coming back to
    // the page means a new test.
    if (_connected) {
        _connected = false;
        _testing = false;
        emit completeChanged();
        stopSpinner();
        return true;
    }
    // One test at a time: a second one on the same account could finish the wizard behind the first.
    if (_testing)
        return false;

    _errorLabel->setVisible(false);
    startSpinner();
    // The test starts without cookies from an earlier attempt, so it does not run on a session
    // that is already open.
    if (_tarnwickWizard && _tarnwickWizard->account())
        _tarnwickWizard->account()->clearCookieJar();
    // Set before both signals: the wizard reads isComplete() on the first, and an answer may
    // arrive while the second is still being emitted.
    _testing = true;
    emit completeChanged();
    emit connectToTWUrl(_tarnwickWizard ? _tarnwickWizard->twUrl() : QString());
    return false;
}

int TarnwickHttpCredsPage::nextId() const
{
    // The terms page comes in between only if the wizard still needs them accepted; without a
    // wizard the advanced page follows.
    return _tarnwickWizard && _tarnwickWizard->needsToAcceptTermsOfService() ? Page_TermsOfService : Page_AdvancedSetup;
}

// Only records the success; the page is left by the next validatePage call. _testing stays set
// until then, so the button remains disabled in between.
void TarnwickHttpCredsPage::setConnected()
{
    _connected = true;
    stopSpinner();
}

// Ends the running test whether or not there is a text; an empty one just hides the label. The
// fields keep their content, so the user can correct them and try again.
void TarnwickHttpCredsPage::setErrorString(const QString &err)
{
    if (err.isEmpty()) {
        _errorLabel->setVisible(false);
    } else {
        _errorLabel->setVisible(true);
        _errorLabel->setText(err);
    }
    _testing = false;
    emit completeChanged();
    stopSpinner();
}

// Makes a new object on each call from the present field contents, and the caller has to delete
// it. Without a wizard the certificate bundle and its password stay empty.
AbstractCredentials *TarnwickHttpCredsPage::getCredentials() const
{
    QByteArray bundle;
    QByteArray bundlePassword;
    if (_tarnwickWizard) {
        bundle = _tarnwickWizard->_clientCertBundle;
        bundlePassword = _tarnwickWizard->_clientCertPassword;
    }
    return new HttpCredentialsGui(_leUsername->text(), _lePassword->text(), bundle, bundlePassword);
}

// Takes the colour from the application palette at the time of the call, so call it again after
// each palette change.
void TarnwickHttpCredsPage::slotStyleChanged()
{
    if (_progressIndicator)
        _progressIndicator->setColor(QApplication::palette().color(QPalette::Text));
}

void TarnwickHttpCredsPage::startSpinner()
{
    _resultLayout->setEnabled(true);
    _progressIndicator->setVisible(true);
    _progressIndicator->startAnimation();
}

void TarnwickHttpCredsPage::stopSpinner()
{
    _resultLayout->setEnabled(false);
    _progressIndicator->setVisible(false);
    _progressIndicator->stopAnimation();
}

} // namespace TWC
