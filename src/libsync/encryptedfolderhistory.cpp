/*
 * Remembers which metadata of encrypted folders was read last and tells when a document falls
 * behind it. isOlderThanSeen() only compares; record() replaces what is stored without judging it,
 * so the comparison has to come first. toSettings() and fromSettings() carry both lists through
 * one line of text.
 */
#include "encryptedfolderhistory.h"

#include <QStringList>

#include <algorithm>

namespace TWC {

bool EncryptedFolderHistory::isOlderThanSeen(const QSet<QByteArray> &keyChecksums, quint64 counter) const
{
    // With counter 7 and checksums {a, b} seen, counter 6 with {a, b} is older, and so is counter
    // 8 with {a}, as b is missing. Counter 7 with {a, b, c} is not. A document sharing no checksum
    // is an unknown folder.
    return std::any_of(_seen.cbegin(), _seen.cend(), [&](const Seen &seen) {
        return seen.keyChecksums.intersects(keyChecksums)
            && (counter < seen.counter || !keyChecksums.contains(seen.keyChecksums));
    });
}

bool EncryptedFolderHistory::record(const QSet<QByteArray> &keyChecksums, quint64 counter)
{
    if (keyChecksums.isEmpty())
        return false;
    const Seen now { counter, keyChecksums };
    if (_seen.contains(now))
        return false;
    // Several stored entries can share a checksum with the new one; all of them give way to it.
    _seen.removeIf([&](const Seen &seen) { return seen.keyChecksums.intersects(keyChecksums); });
    _seen.append(now);
    return true;
}

bool EncryptedFolderHistory::recordVersion2(const QByteArray &folderId)
{
    if (folderId.isEmpty() || _version2Folders.contains(folderId))
        return false;
    _version2Folders.insert(folderId);
    return true;
}

namespace {
const QString version2Prefix = QStringLiteral("v2:");
} // namespace

QString EncryptedFolderHistory::toSettings() const
{
    QStringList entries;
    for (const Seen &seen : _seen) {
        QList<QByteArray> checksums(seen.keyChecksums.cbegin(), seen.keyChecksums.cend());
        // A QSet has no fixed order, so sorting keeps the text the same for the same content.
        std::sort(checksums.begin(), checksums.end());
        entries.append(QString::number(seen.counter) + QLatin1Char(':') + QString::fromLatin1(checksums.join('/')));
    }
    QList<QByteArray> folderIds(_version2Folders.cbegin(), _version2Folders.cend());
    std::sort(folderIds.begin(), folderIds.end());
    // Ids come from the server: encoded, so that no separator of this form can hide in one.
    for (const QByteArray &folderId : std::as_const(folderIds))
        entries.append(version2Prefix + QString::fromLatin1(folderId.toPercentEncoding()));
    return entries.join(QLatin1Char(' '));
}

EncryptedFolderHistory EncryptedFolderHistory::fromSettings(const QString &text)
{
    EncryptedFolderHistory history;
    const QStringList entries = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        if (entry.startsWith(version2Prefix)) {
            history.recordVersion2(QByteArray::fromPercentEncoding(entry.mid(version2Prefix.size()).toLatin1()));
            continue;
        }
        // Without a colon, with an unreadable counter or with no checksum the entry is skipped and
        // the others are still read.
        const int colon = entry.indexOf(QLatin1Char(':'));
        bool ok = false;
        const quint64 counter = entry.left(colon).toULongLong(&ok);
        const QStringList checksums = entry.mid(colon + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (colon < 0 || !ok || checksums.isEmpty())
            continue;
        Seen seen { counter, {} };
        for (const QString &checksum : checksums)
            seen.keyChecksums.insert(checksum.toLatin1());
        history._seen.append(seen);
    }
    return history;
}

bool EncryptedFolderHistory::operator==(const EncryptedFolderHistory &other) const
{
    // The order of _seen counts in this comparison; the order within the sets does not.
    return _seen == other._seen && _version2Folders == other._version2Folders;
}

} // namespace TWC
