/*
 * Holds the path, keys, checksums and counter of the folder that tops an encrypted subtree. A
 * default-constructed value delegates to makeDefault, so both give the same result.
 */
#include "rootencryptedfolderinfo.h"

namespace TWC {

namespace {
    QString withoutLeadingSlash(const QString &path)
    {
        return path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
    }
}

RootEncryptedFolderInfo::RootEncryptedFolderInfo()
    : RootEncryptedFolderInfo(makeDefault())
{
}

RootEncryptedFolderInfo::RootEncryptedFolderInfo(const QString &path, const QByteArray &keyForEncryption,
    const QByteArray &keyForDecryption, const QSet<QByteArray> &keyChecksums, quint64 counter)
    : path(path)
    , keyForEncryption(keyForEncryption)
    , keyForDecryption(keyForDecryption)
    , keyChecksums(keyChecksums)
    , counter(counter)
{
}

RootEncryptedFolderInfo RootEncryptedFolderInfo::makeDefault()
{
    return RootEncryptedFolderInfo(QStringLiteral("/"));
}

// "/a/b" and "a/b" count as the same folder and give "/". A slash at the end is not evened out, so
// "a/b/" and "a/b" differ.
QString RootEncryptedFolderInfo::createRootPath(const QString &currentPath, const QString &topLevelPath)
{
    if (withoutLeadingSlash(currentPath) == withoutLeadingSlash(topLevelPath))
        return QStringLiteral("/");
    return topLevelPath;
}

// One empty member is enough for false: both keys and at least one checksum are needed.
bool RootEncryptedFolderInfo::keysSet() const
{
    return !keyForEncryption.isEmpty() && !keyForDecryption.isEmpty() && !keyChecksums.isEmpty();
}

} // namespace TWC
