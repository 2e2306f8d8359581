/*
 * Gives the journal's record types their longer functions: a time conversion, the numeric start of
 * a file id, and tests for equality and completeness.
 */
#include "syncjournalfilerecord.h"

#include "utility.h"

namespace TWC {

QDateTime SyncJournalFileRecord::modDateTime() const
{
    return Utility::qDateTimeFromTime_t(_modtime);
}

QByteArray SyncJournalFileRecord::numericFileId() const
{
    qsizetype digits = 0;
    // "00123abc" gives "00123" with its zeros kept; an id that does not start with a digit gives
    // an empty array.
    while (digits < _fileId.size() && _fileId.at(digits) >= '0' && _fileId.at(digits) <= '9')
        ++digits;
    return _fileId.left(digits);
}

// Encryption, lock, share, live photo and quota fields are not compared, so records differing only
// there are equal.
bool operator==(const SyncJournalFileRecord &lhs, const SyncJournalFileRecord &rhs)
{
    return lhs._path == rhs._path
        && lhs._inode == rhs._inode
        && lhs._modtime == rhs._modtime
        && lhs._type == rhs._type
        && lhs._etag == rhs._etag
        && lhs._fileId == rhs._fileId
        && lhs._fileSize == rhs._fileSize
        && lhs._remotePerm == rhs._remotePerm
        && lhs._ignoredChildrenRemote == rhs._ignoredChildrenRemote
        && lhs._checksumHeader == rhs._checksumHeader;
}

bool SyncJournalErrorBlacklistRecord::isValid() const
{
    // Needs a file, an etag or modification time to compare with, and the time of the last try.
    return !_file.isEmpty()
        && (!_lastTryEtag.isEmpty() || _lastTryModtime != 0)
        && _lastTryTime > 0;
}

} // namespace TWC
