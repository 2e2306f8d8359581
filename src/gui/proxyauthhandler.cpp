/*
 * Fills in the authenticator before the slot returns, so waiting for the keychain or the dialog
 * happens in nested event loops. Further requests can enter the same slot meanwhile; the two
 * counters, _readRunning and _dialogFinished let them share one read and one dialog. The name, the
 * password and the blocked flag belong to the proxy in _proxy and are reset when another one asks.
 * The user name is kept in the settings file, the password in the keychain.
 */
#include "proxyauthhandler.h"

#include "account.h"
#include "askhook.h"
#include "configfile.h"
#include "proxyauthdialog.h"
#include "theme.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QSettings>

namespace TWC {

Q_LOGGING_CATEGORY(lcProxy, "quillmere.gui.credentials.proxy", QtInfoMsg)

namespace {
// True for the HTTP and SOCKS5 types only; DefaultProxy and NoProxy, for example, give false.
bool setByHand(int proxyType)
{
    return proxyType == QNetworkProxy::HttpProxy || proxyType == QNetworkProxy::Socks5Proxy;
}
} // namespace

ProxyAuthHandler *ProxyAuthHandler::instance()
{
    static ProxyAuthHandler handler;
    return &handler;
}

ProxyAuthHandler::ProxyAuthHandler()
    : _dialog(new ProxyAuthDialog)
    , _configFile(std::make_unique<ConfigFile>())
{
    // Created in the body because _settings is declared before _configFile and needs its path.
    _settings = std::make_unique<QSettings>(_configFile->configFile(), QSettings::IniFormat);
    // Both groups stay open, so each key used later lands under Proxy/Credentials.
    _settings->beginGroup(QStringLiteral("Proxy"));
    _settings->beginGroup(QStringLiteral("Credentials"));
    connect(_dialog, &QDialog::finished, this, [this] { _dialogFinished = true; });
    // A widget must go before the application object; this handler outlives it.
    qAddPostRoutine([] { delete instance()->_dialog; });
}

ProxyAuthHandler::~ProxyAuthHandler()
{
    // The pointer is already null when the post routine has deleted the dialog, and this does
    // nothing then.
    delete _dialog;
}

ProxyAuthDialog *ProxyAuthHandler::dialog() const
{
    return _dialog;
}

void ProxyAuthHandler::handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator)
{
    if (!_dialog)
        return;

    // Null when the signal did not come from an Account; then only the application-wide proxy type
    // is checked.
    auto *account = qobject_cast<Account *>(sender());
    const QString key = proxy.hostName() + QLatin1Char(':') + QString::number(proxy.port());
    if (key != _proxy) {
        _proxy = key;
        _username.clear();
        _password.clear();
        _blocked = false;
        _gaveCredentialsTo.clear();
        // A proxy set by hand carries its own login; asking for another one here would only hide that it failed.
        if ((account && setByHand(account->proxyType())) || setByHand(_configFile->proxyType()))
            _blocked = true;
    }
    if (_blocked)
        return;

    const QSharedPointer<QNetworkAccessManager> sending
        = account ? account->sharedNetworkAccessManager() : QSharedPointer<QNetworkAccessManager>();
    if (!sending)
        qCWarning(lcProxy) << "Could not get the sending QNAM for" << sender();
    qCInfo(lcProxy) << "Proxy auth required for" << key << proxy.type();

    // The same manager asking again, or an authenticator that comes back with a user: the answer was refused.
    bool invalidated = false;
    // While another call is still waiting, a repeated request says nothing about a refusal, so the
    // held credentials are left alone.
    if (_waitingForDialog == 0 && _waitingForKeychain == 0
        && (!authenticator->user().isEmpty() || (sending && _gaveCredentialsTo.contains(sending.data())))) {
        qCInfo(lcProxy) << "invalidating old creds" << key;
        _username.clear();
        _password.clear();
        invalidated = true;
        _gaveCredentialsTo.clear();
    }

    // During a keychain read the name is already set but the password is not, so a set name alone
    // is not enough to go on. After a refusal the keychain is passed over, as it may hold the same
    // answer.
    if (_username.isEmpty() || _waitingForKeychain > 0) {
        if (invalidated || !getCredsFromKeychain()) {
            if (!getCredsFromDialog()) {
                _blocked = true;
                return;
            }
            storeCredsInKeychain();
        }
    }

    qCInfo(lcProxy) << "got creds for" << _proxy;
    authenticator->setUser(_username);
    authenticator->setPassword(_password);
    if (sending) {
        _gaveCredentialsTo.insert(sending.data());
        connect(
            sending.data(), &QObject::destroyed, this, &ProxyAuthHandler::slotSenderDestroyed, Qt::UniqueConnection);
    }
}

void ProxyAuthHandler::slotSenderDestroyed(QObject *object)
{
    // A new manager could get the same address and would then be taken for one that was refused.
    _gaveCredentialsTo.remove(object);
}

bool ProxyAuthHandler::getCredsFromKeychain()
{
    // With the dialog open, the caller goes straight on to wait for its answer.
    if (_waitingForDialog > 0)
        return false;
    qCDebug(lcProxy) << "trying to load" << _proxy;

    if (!_readRunning) {
        _username = _settings->value(keychainUsernameKey()).toString();
        if (_username.isEmpty())
            return false;
        // Set before the read starts: if the callback runs before readEntry() returns, the flag is
        // down again and the wait below is skipped.
        _readRunning = true;
        KeychainBackend::instance()->readEntry(
            Theme::instance()->appName(), keychainPasswordKey(), this, [this](const KeychainBackend::Result &result) {
                _readResult = result;
                _readRunning = false;
                emit keychainReadDone();
            });
    }

    // A call that comes in meanwhile waits for the same read.
    ++_waitingForKeychain;
    if (_readRunning) {
        QEventLoop loop;
        connect(this, &ProxyAuthHandler::keychainReadDone, &loop, &QEventLoop::quit);
        loop.exec();
    }
    --_waitingForKeychain;

    if (_readResult.error == QKeychain::NoError) {
        qCInfo(lcProxy) << "got creds for" << _proxy << "from keychain";
        _password = QString::fromUtf8(_readResult.data);
        return true;
    }
    // A name left without its password would pass for held credentials at the next request.
    _username.clear();
    if (_readResult.error != QKeychain::EntryNotFound)
        qCWarning(lcProxy) << "ReadPasswordJob failed with" << _readResult.errorString;
    return false;
}

bool ProxyAuthHandler::getCredsFromDialog()
{
    // A call that comes in while the dialog is open waits for the same answer.
    if (_waitingForDialog++ == 0) {
        _dialog->reset();
        _dialog->setProxyAddress(_proxy);
        // Cleared before opening, so that a dialog finished at once is noticed and no loop waits
        // for it.
        _dialogFinished = false;
        AskHook::open(*_dialog);
    }
    if (_dialog && !_dialogFinished) {
        QEventLoop loop;
        connect(_dialog, &QDialog::finished, &loop, &QEventLoop::quit);
        connect(_dialog, &QObject::destroyed, &loop, &QEventLoop::quit);
        // Socket events are held back while the dialog is open and delivered afterwards.
        loop.exec(QEventLoop::ExcludeSocketNotifiers);
    }
    --_waitingForDialog;

    if (!_dialog || _dialog->result() != QDialog::Accepted)
        return false;
    qCInfo(lcProxy) << "got creds for" << _proxy << "from dialog";
    _username = _dialog->username();
    _password = _dialog->password();
    return true;
}

void ProxyAuthHandler::storeCredsInKeychain()
{
    if (_waitingForKeychain > 0)
        return;
    qCInfo(lcProxy) << "storing" << _proxy;
    _settings->setValue(keychainUsernameKey(), _username);
    _settings->sync();

    // Covers a callback that runs before writeEntry() returns: quit() has no effect on a loop not
    // yet started, and exec() would then wait for an answer already given.
    bool done = false;
    QEventLoop loop;
    ++_waitingForKeychain;
    KeychainBackend::instance()->writeEntry(Theme::instance()->appName(), keychainPasswordKey(), _password.toUtf8(),
        &loop, [&done, &loop](const KeychainBackend::Result &result) {
            // A failed write is only logged; the credentials in memory are still used for this
            // request.
            if (result.error != QKeychain::NoError)
                qCWarning(lcProxy) << "WritePasswordJob failed with" << result.errorString;
            done = true;
            loop.quit();
        });
    if (!done)
        loop.exec();
    --_waitingForKeychain;
}

QString ProxyAuthHandler::keychainUsernameKey() const
{
    return QStringLiteral("%1/username").arg(_proxy);
}

QString ProxyAuthHandler::keychainPasswordKey() const
{
    return QStringLiteral("%1/password").arg(_proxy);
}

} // namespace TWC
