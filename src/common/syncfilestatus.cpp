/*
 * Holds the sync state of a path as a tag plus a shared mark, turns the pair into the word for the
 * shell integration, and registers the type with Qt's meta-type system when the library is loaded.
 */
#include "syncfilestatus.h"

namespace TWC {

SyncFileStatus::SyncFileStatus(SyncFileStatusTag tag)
    : _tag(tag)
{
}

void SyncFileStatus::set(SyncFileStatusTag tag)
{
    _tag = tag;
}

SyncFileStatus::SyncFileStatusTag SyncFileStatus::tag() const
{
    return _tag;
}

void SyncFileStatus::setShared(bool isShared)
{
    _shared = isShared;
}

bool SyncFileStatus::shared() const
{
    return _shared;
}

QString SyncFileStatus::toSocketAPIString() const
{
    QString word;
    switch (_tag) {
    case StatusNone:
        // Returns at once, so the shared mark is dropped here, while a shared StatusUpToDate gives
        // "OK+SWM".
        return QStringLiteral("NOP");
    case StatusSync:
        word = QStringLiteral("SYNC");
        break;
    case StatusWarning:
    case StatusExcluded:
        word = QStringLiteral("IGNORE");
        break;
    case StatusUpToDate:
        word = QStringLiteral("OK");
        break;
    case StatusError:
        word = QStringLiteral("ERROR");
        break;
    }
    // A tag this build does not know has no word, but its shared mark still counts.
    if (_shared)
        word += QStringLiteral("+SWM");
    return word;
}

} // namespace TWC

static void registerSyncFileStatus()
{
    qRegisterMetaType<TWC::SyncFileStatus>("TWC::SyncFileStatus");
}
Q_CONSTRUCTOR_FUNCTION(registerSyncFileStatus)
