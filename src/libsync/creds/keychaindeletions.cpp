/*
 * Deletes keychain entries through KeychainBackend while a list in the settings remembers what is
 * still to go. deleteEntries() writes that list before it starts a deletion, and the backend's
 * answer either takes the entry off the list or, after a failure, leaves it there for
 * retryPending(). The list is read afresh from the settings whenever it is needed and is not
 * cached here. _running holds the ids of deletions still without an answer, so an entry is neither
 * started twice nor dropped while its deletion is under way.
 */
#include "creds/keychaindeletions.h"

#include "configfile.h"
#include "creds/keychainbackend.h"

#include <QSettings>

namespace TWC {

Q_LOGGING_CATEGORY(lcKeychainDeletions, "quillmere.sync.credentials.deletions", QtInfoMsg)

namespace {
    const QString groupC = QStringLiteral("PendingKeychainDeletes");
    const QString entriesC = QStringLiteral("entries");
    const QString serviceC = QStringLiteral("service");
    const QString keyC = QStringLiteral("key");

    QString runningId(const KeychainDeletions::Entry &entry)
    {
        // The line break keeps the two parts apart: service "ab" with key "c" and service "a" with
        // key "bc" would otherwise share the id "abc".
        return entry.service + QLatin1Char('\n') + entry.key;
    }
} // namespace

KeychainDeletions::KeychainDeletions(QObject *parent)
    : QObject(parent)
{
}

KeychainDeletions *KeychainDeletions::instance()
{
    static KeychainDeletions deletions;
    return &deletions;
}

QList<KeychainDeletions::Entry> KeychainDeletions::pending() const
{
    const auto settings = ConfigFile::settingsWithGroup(groupC);
    QList<Entry> entries;
    const int count = settings->beginReadArray(entriesC);
    for (int i = 0; i < count; ++i) {
        settings->setArrayIndex(i);
        Entry entry{settings->value(serviceC).toString(), settings->value(keyC).toString()};
        // Incomplete and repeated entries are passed over, so callers get a list without
        // duplicates.
        if (!entry.service.isEmpty() && !entry.key.isEmpty() && !entries.contains(entry))
            entries.append(entry);
    }
    settings->endArray();
    return entries;
}

void KeychainDeletions::writePending(const QList<Entry> &entries) const
{
    const auto settings = ConfigFile::settingsWithGroup(groupC);
    // In QSettings an empty key stands for the whole current group. Without this, entries of a
    // longer earlier list would stay in the settings, and an empty list would leave the old one in
    // place.
    settings->remove(QString());
    if (!entries.isEmpty()) {
        settings->beginWriteArray(entriesC, int(entries.size()));
        for (int i = 0; i < entries.size(); ++i) {
            settings->setArrayIndex(i);
            settings->setValue(serviceC, entries.at(i).service);
            settings->setValue(keyC, entries.at(i).key);
        }
        settings->endArray();
    }
    // The write is forced now, so that status() below tells of it and the note does not wait for a
    // later event loop pass.
    settings->sync();
    if (settings->status() != QSettings::NoError)
        qCWarning(lcKeychainDeletions) << "Could not note the keychain entries still to delete in" << settings->fileName();
}

void KeychainDeletions::deleteEntries(const QString &service, const QStringList &keys, const QString &owner)
{
    QList<Entry> noted = pending();
    QList<Entry> added;
    for (const QString &key : keys) {
        const Entry entry{service, key};
        // With "a" already noted, the keys "a", "a.1", "a" and an empty one start two deletions
        // but add only "a.1" to the note.
        if (key.isEmpty() || added.contains(entry))
            continue;
        added.append(entry);
        if (!noted.contains(entry))
            noted.append(entry);
    }
    // Noted before the first deletion starts: the program may end at any time.
    writePending(noted);
    qCInfo(lcKeychainDeletions) << "Deleting" << added.size() << "keychain entries of" << owner;
    for (const Entry &entry : std::as_const(added))
        start(entry, owner);
}

void KeychainDeletions::retryPending()
{
    const QList<Entry> noted = pending();
    int started = 0;
    for (const Entry &entry : noted) {
        if (_running.contains(runningId(entry)))
            continue;
        if (started++ == 0)
            qCInfo(lcKeychainDeletions) << "Deleting keychain entries an earlier run could not delete";
        start(entry, QStringLiteral("an earlier run"));
    }
}

void KeychainDeletions::dropPending(const std::function<bool(const QString &key)> &inUse)
{
    QList<Entry> noted = pending();
    const auto dropped = noted.removeIf([&](const Entry &entry) {
        // An entry under deletion is left alone: its request is already with the backend, and the
        // answer updates the note.
        if (_running.contains(runningId(entry)) || !inUse(entry.key))
            return false;
        qCInfo(lcKeychainDeletions) << "Keeping the keychain entry" << entry.key << ": a configured account holds it";
        return true;
    });
    if (dropped > 0)
        writePending(noted);
}

void KeychainDeletions::start(const Entry &entry, const QString &owner)
{
    const QString id = runningId(entry);
    if (_running.contains(id))
        return;
    // Entered before the backend is called, so the answer finds the id to remove however early it
    // comes.
    _running.insert(id);
    // This object lives as long as the program: no owner's end can cut a deletion short.
    KeychainBackend::instance()->deleteEntry(entry.service, entry.key, this,
        [this, entry, id, owner](const KeychainBackend::Result &result) {
            _running.remove(id);
            // An entry that was not found counts as gone and leaves the note like a deleted one.
            if (result.error != QKeychain::NoError && result.error != QKeychain::EntryNotFound) {
                qCWarning(lcKeychainDeletions) << "Could not delete the keychain entry" << entry.key << "of" << owner
                                               << ", trying again at the next start:" << result.errorString;
                return;
            }
            if (result.error == QKeychain::NoError)
                qCInfo(lcKeychainDeletions) << "Deleted the keychain entry" << entry.key << "of" << owner;
            // Read again here, since other entries may have been noted or settled while this
            // deletion ran.
            QList<Entry> noted = pending();
            noted.removeAll(entry);
            writePending(noted);
        });
}

} // namespace TWC
