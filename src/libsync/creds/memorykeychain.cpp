/*
 * Keeps keychain entries in a hash and answers reads, writes and deletions through the event loop.
 * An operation is first counted by admitOperation(), then checked against the faults, and only
 * then touches the entries; deliver() sends its result. setValue(), value() and keys() go to the
 * entries directly, so they are neither counted nor stopped by a fault.
 */
#include "creds/memorykeychain.h"

#include <QMetaObject>

#include <algorithm>

namespace TWC {

void MemoryKeychainBackend::deliver(QObject *context, Callback done, const Result &result)
{
    // Queued, so the callback does not run inside the call that asked for it, and is dropped if
    // the context is destroyed first. The entries have already changed by then.
    QMetaObject::invokeMethod(
        context, [done = std::move(done), result] { done(result); }, Qt::QueuedConnection);
}

bool MemoryKeychainBackend::admitOperation()
{
    // With an end after 2, the first two operations pass and the third is refused, leaving the
    // count at 2. Operations that meet a fault count too.
    if (_endAfter >= 0 && _operations >= _endAfter)
        return false;
    ++_operations;
    return true;
}

bool MemoryKeychainBackend::faulted(const QString &key, Operation op, Result *result) const
{
    const auto it = _faults.constFind(key);
    // The fault's operations are a bit mask: Write | Delete is 0x6, which lets Read (0x1) through.
    // Without a match the result stays untouched.
    if (it == _faults.constEnd() || !(it->operations & op))
        return false;
    result->error = it->error;
    result->errorString = QStringLiteral("Injected keychain fault");
    return true;
}

void MemoryKeychainBackend::readEntry(const QString &service, const QString &key, QObject *context, Callback done)
{
    if (!admitOperation())
        return;
    Result result;
    if (!faulted(key, Read, &result)) {
        const auto it = _entries.constFind({service, key});
        if (it == _entries.constEnd()) {
            result.error = QKeychain::EntryNotFound;
            result.errorString = QStringLiteral("Entry not found");
        } else {
            result.data = *it;
        }
    }
    deliver(context, std::move(done), result);
}

void MemoryKeychainBackend::writeEntry(const QString &service, const QString &key, const QByteArray &data,
                                       QObject *context, Callback done)
{
    if (!admitOperation())
        return;
    Result result;
    if (!faulted(key, Write, &result))
        _entries.insert({service, key}, data);
    deliver(context, std::move(done), result);
}

void MemoryKeychainBackend::deleteEntry(const QString &service, const QString &key, QObject *context, Callback done)
{
    if (!admitOperation())
        return;
    Result result;
    // A fault ends the condition early, so the entry stays in the store.
    if (!faulted(key, Delete, &result) && !_entries.remove({service, key})) {
        result.error = QKeychain::EntryNotFound;
        result.errorString = QStringLiteral("Entry not found");
    }
    deliver(context, std::move(done), result);
}

void MemoryKeychainBackend::setFault(const QString &key, QKeychain::Error error, int operations)
{
    // A key holds one fault; setting another replaces it.
    _faults.insert(key, {error, operations});
}

void MemoryKeychainBackend::clearFaults()
{
    _faults.clear();
}

void MemoryKeychainBackend::setEndAfter(int count)
{
    _endAfter = count;
}

QStringList MemoryKeychainBackend::keys(const QString &service) const
{
    QStringList result;
    for (auto it = _entries.constBegin(); it != _entries.constEnd(); ++it) {
        if (it.key().first == service)
            result.append(it.key().second);
    }
    // The hash has no fixed order.
    std::sort(result.begin(), result.end());
    return result;
}

QByteArray MemoryKeychainBackend::value(const QString &service, const QString &key) const
{
    // A missing entry gives an empty array, just like one stored with empty data.
    return _entries.value({service, key});
}

void MemoryKeychainBackend::setValue(const QString &service, const QString &key, const QByteArray &data)
{
    _entries.insert({service, key}, data);
}

int MemoryKeychainBackend::operationCount() const
{
    return _operations;
}

} // namespace TWC
