#include "encryptedfolderhistory.h"

#include <QStringList>

#include <algorithm>

namespace TWC {

bool EncryptedFolderHistory::isOlderThanSeen(const QSet<QByteArray> &keyChecksums, quint64 counter) const
{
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
    _seen.removeIf([&](const Seen &seen) { return seen.keyChecksums.intersects(keyChecksums); });
    _seen.append(now);
    return true;
}

QString EncryptedFolderHistory::toSettings() const
{
    QStringList entries;
    for (const Seen &seen : _seen) {
        QList<QByteArray> checksums(seen.keyChecksums.cbegin(), seen.keyChecksums.cend());
        std::sort(checksums.begin(), checksums.end());
        entries.append(QString::number(seen.counter) + QLatin1Char(':') + QString::fromLatin1(checksums.join('/')));
    }
    return entries.join(QLatin1Char(' '));
}

EncryptedFolderHistory EncryptedFolderHistory::fromSettings(const QString &text)
{
    EncryptedFolderHistory history;
    const QStringList entries = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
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
    return _seen == other._seen;
}

} // namespace TWC
