#pragma once

#include "veldorasynclib.h"

#include <QByteArray>
#include <QSet>
#include <QString>

namespace TWC {

/**
 * Which folder tops an encrypted subtree, and that folder's metadata keys and
 * key checksums when they are known already, so that a nested folder can read
 * its metadata without fetching the top-level folder's first.
 */
struct VELDORASYNC_EXPORT RootEncryptedFolderInfo
{
    RootEncryptedFolderInfo();
    explicit RootEncryptedFolderInfo(const QString &path, const QByteArray &keyForEncryption = {},
        const QByteArray &keyForDecryption = {}, const QSet<QByteArray> &keyChecksums = {}, quint64 counter = 0);

    /** "/" (the folder is its own top-level folder), no keys, no checksums, counter 0. */
    static RootEncryptedFolderInfo makeDefault();
    /** "/" when both paths name the same folder (one leading "/" aside), else the top-level path as given. */
    static QString createRootPath(const QString &currentPath, const QString &topLevelPath);

    bool keysSet() const;

    QString path;
    QByteArray keyForEncryption;
    QByteArray keyForDecryption;
    QSet<QByteArray> keyChecksums;
    quint64 counter = 0;
};

} // namespace TWC
