#pragma once

#include "veldorasynclib.h"

#include <QLoggingCategory>
#include <QObject>
#include <QStringList>

class QNetworkAccessManager;
class QNetworkReply;

namespace TWC {

VELDORASYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcCredentials)

class AbstractNetworkJob;
class Account;

/** What an account knows about its login; the account owns one at a time. */
class VELDORASYNC_EXPORT AbstractCredentials : public QObject
{
    Q_OBJECT
public:
    AbstractCredentials();

    // A credentials object belongs to one account, bound once.
    virtual void setAccount(Account *account);
    virtual QString authType() const = 0;
    virtual QString user() const = 0;
    virtual QString password() const = 0;
    virtual QNetworkAccessManager *createQNAM() const = 0;
    virtual bool ready() const = 0;
    virtual void fetchFromKeychain(const QString &appName = QString()) = 0;
    virtual void askFromUser() = 0;
    virtual bool stillValid(QNetworkReply *reply) = 0;
    virtual void persist() = 0;
    virtual void invalidateToken() = 0;
    virtual void forgetSensitiveData() = 0;
    virtual bool retryIfNeeded(AbstractNetworkJob *job);
    // Every keychain entry this login may keep, deleted with the account.
    virtual QStringList keychainKeys() const;

    bool wasFetched() const { return _wasFetched; }

    static QString keychainKey(const QString &url, const QString &user, const QString &accountId,
        const QString &appName = QString());

Q_SIGNALS:
    void fetched();
    void asked();
    // The end of a persist(): whether everything was written, and the first failure. The
    // account is saved again on it, so that its credential settings reach the settings file.
    void persisted(bool written, const QString &error);

protected:
    Account *_account = nullptr;
    bool _wasFetched = false;
};

} // namespace TWC
