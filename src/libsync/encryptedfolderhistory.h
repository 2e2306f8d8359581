#pragma once

#include "veldorasynclib.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

namespace TWC {

/**
 * What an account last read of each top-level encrypted folder: the counter and the key checksums of the
 * newest metadata document. A folder is known by its key checksums (each key is random and belongs to one
 * folder), so no folder id is needed. A document below what was seen (a lower counter, or a checksum seen
 * before missing) is an older one served again. Folders read at version 2.0 are known by their file id
 * as well: an older, unsigned version of their metadata is a downgrade.
 */
class VELDORASYNC_EXPORT EncryptedFolderHistory {
public:
    bool isOlderThanSeen(const QSet<QByteArray> &keyChecksums, quint64 counter) const;
    /** Records a document read; what was seen of the same folder goes. False when nothing changed. */
    bool record(const QSet<QByteArray> &keyChecksums, quint64 counter);
    /** Records that the folder's metadata was read at version 2.0. False when that was known. */
    bool recordVersion2(const QByteArray &folderId);
    bool knowsVersion2(const QByteArray &folderId) const { return _version2Folders.contains(folderId); }
    bool isEmpty() const { return _seen.isEmpty() && _version2Folders.isEmpty(); }

    /** "counter:checksum/checksum counter:checksum v2:fileid", the form kept in the account's settings. */
    QString toSettings() const;
    static EncryptedFolderHistory fromSettings(const QString &text);

    bool operator==(const EncryptedFolderHistory &other) const;

private:
    struct Seen {
        quint64 counter = 0;
        QSet<QByteArray> keyChecksums;
        bool operator==(const Seen &other) const
        {
            return counter == other.counter && keyChecksums == other.keyChecksums;
        }
    };
    QList<Seen> _seen;
    QSet<QByteArray> _version2Folders;
};

} // namespace TWC
