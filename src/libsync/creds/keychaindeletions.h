#pragma once

#include "veldorasynclib.h"

#include <QLoggingCategory>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace TWC {

VELDORASYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcKeychainDeletions)

// Deletes keychain entries whose owner is gone (a removed or wiped account),
// independent of that owner's objects. What is to be deleted is noted in the
// settings first and leaves the note once the keychain confirms it gone, so an
// entry a run could not delete is deleted at a later start.
class VELDORASYNC_EXPORT KeychainDeletions : public QObject
{
    Q_OBJECT
public:
    struct Entry
    {
        QString service;
        QString key;
        bool operator==(const Entry &other) const { return service == other.service && key == other.key; }
    };

    static KeychainDeletions *instance();

    // `owner` names them in the log.
    void deleteEntries(const QString &service, const QStringList &keys, const QString &owner);
    // Deletes what is noted and not being deleted now.
    void retryPending();
    // Forgets noted entries that a configured account holds again.
    void dropPending(const std::function<bool(const QString &key)> &inUse);

    QList<Entry> pending() const;
    // Deletions have been started and not all have answered.
    bool isBusy() const { return !_running.isEmpty(); }

private:
    explicit KeychainDeletions(QObject *parent = nullptr);
    void start(const Entry &entry, const QString &owner);
    void writePending(const QList<Entry> &entries) const;

    QSet<QString> _running; // service + '\n' + key
};

} // namespace TWC
