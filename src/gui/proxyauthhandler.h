#pragma once

#include "creds/keychainbackend.h"

#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <memory>

class QAuthenticator;
class QSettings;

namespace TWC {

class ConfigFile;
class ProxyAuthDialog;

// Answers the login requests of proxies that the user did not set up by hand (the system's or the
// application-wide one): the credentials already held, then the keychain, then a dialog whose
// answer is kept in the keychain. One dialog serves every account waiting for the same proxy.
class ProxyAuthHandler : public QObject {
    Q_OBJECT
public:
    static ProxyAuthHandler *instance();
    ~ProxyAuthHandler() override;

    // Tests answer it; null once it is gone.
    ProxyAuthDialog *dialog() const;

public slots:
    void handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);

private slots:
    void slotSenderDestroyed(QObject *object);

signals:
    void keychainReadDone();

private:
    ProxyAuthHandler();

    bool getCredsFromKeychain();
    bool getCredsFromDialog();
    void storeCredsInKeychain();
    QString keychainUsernameKey() const;
    QString keychainPasswordKey() const;

    // host:port of the proxy the held credentials are for.
    QString _proxy;
    QString _username;
    QString _password;
    // Requests for this proxy are left unanswered: the dialog was cancelled, or the proxy was set by hand.
    bool _blocked = false;
    // How many calls wait for the open dialog and for the running keychain read.
    int _waitingForDialog = 0;
    int _waitingForKeychain = 0;
    bool _dialogFinished = false;
    bool _readRunning = false;
    KeychainBackend::Result _readResult;
    QPointer<ProxyAuthDialog> _dialog;
    std::unique_ptr<QSettings> _settings;
    std::unique_ptr<ConfigFile> _configFile;
    // The access managers given the credentials for _proxy: one that asks again was refused.
    QSet<QObject *> _gaveCredentialsTo;
};

} // namespace TWC
