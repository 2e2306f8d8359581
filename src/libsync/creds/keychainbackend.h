#pragma once

#include "veldorasynclib.h"

#include <qt6keychain/keychain.h>

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

namespace TWC {

// Where the keychain jobs keep their entries: the system's credential store
// (QtKeychain over the Secret Service) unless a test installs another store.
class VELDORASYNC_EXPORT KeychainBackend
{
public:
    struct Result
    {
        QKeychain::Error error = QKeychain::NoError;
        QString errorString;
        QByteArray data; // what a read delivered
    };
    using Callback = std::function<void(const Result &)>;

    virtual ~KeychainBackend();

    // Each operation reports exactly once through `done`, later, from the
    // event loop of `context`'s thread; never when `context` is gone first.
    virtual void readEntry(const QString &service, const QString &key, QObject *context, Callback done) = 0;
    virtual void writeEntry(const QString &service, const QString &key, const QByteArray &data, QObject *context,
                            Callback done) = 0;
    virtual void deleteEntry(const QString &service, const QString &key, QObject *context, Callback done) = 0;

    static KeychainBackend *instance();
    // Test control: use `backend` (not owned) in place of the system store; null restores it.
    static void setInstance(KeychainBackend *backend);
};

} // namespace TWC
