#pragma once

#include "creds/keychainbackend.h"

#include <QHash>
#include <QPair>
#include <QStringList>

namespace TWC {

// A keychain in memory, for tests: entries per service and key, and faults
// that make chosen operations on chosen keys fail.
class VELDORASYNC_EXPORT MemoryKeychainBackend : public KeychainBackend
{
public:
    enum Operation {
        Read = 0x1,
        Write = 0x2,
        Delete = 0x4,
        AnyOperation = Read | Write | Delete,
    };

    void readEntry(const QString &service, const QString &key, QObject *context, Callback done) override;
    void writeEntry(const QString &service, const QString &key, const QByteArray &data, QObject *context,
                    Callback done) override;
    void deleteEntry(const QString &service, const QString &key, QObject *context, Callback done) override;

    // Every listed operation on `key` (in any service) fails with `error`.
    void setFault(const QString &key, QKeychain::Error error, int operations = AnyOperation);
    void clearFaults();
    // Once operationCount() reaches `count`, the store acts as if the program had
    // ended there: later operations change nothing and never report. -1: no end.
    void setEndAfter(int count);

    QStringList keys(const QString &service) const; // sorted
    QByteArray value(const QString &service, const QString &key) const;
    void setValue(const QString &service, const QString &key, const QByteArray &data);
    int operationCount() const;

private:
    bool admitOperation(); // counts it; false once the store has ended
    bool faulted(const QString &key, Operation op, Result *result) const;
    static void deliver(QObject *context, Callback done, const Result &result);

    struct Fault
    {
        QKeychain::Error error;
        int operations;
    };
    QHash<QPair<QString, QString>, QByteArray> _entries;
    QHash<QString, Fault> _faults;
    int _operations = 0;
    int _endAfter = -1;
};

} // namespace TWC
