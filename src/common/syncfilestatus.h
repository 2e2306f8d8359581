#pragma once

#include "trelmlib.h"

#include <QMetaType>
#include <QString>

namespace TWC {

// The status of one local path as the desktop integration shows it.
class TRELM_EXPORT SyncFileStatus
{
public:
    // 32 bits wide: a stored or sent value outside the list stays representable.
    enum SyncFileStatusTag : qint32 {
        StatusNone,
        StatusSync,
        StatusWarning,
        StatusUpToDate,
        StatusError,
        StatusExcluded,
    };

    SyncFileStatus() = default;
    SyncFileStatus(SyncFileStatusTag tag);

    void set(SyncFileStatusTag tag);
    [[nodiscard]] SyncFileStatusTag tag() const;
    void setShared(bool isShared);
    [[nodiscard]] bool shared() const;

    // The word of the shell-integration socket protocol.
    [[nodiscard]] QString toSocketAPIString() const;

    friend bool operator==(const SyncFileStatus &a, const SyncFileStatus &b)
    {
        return a._tag == b._tag && a._shared == b._shared;
    }
    friend bool operator!=(const SyncFileStatus &a, const SyncFileStatus &b) { return !(a == b); }

private:
    SyncFileStatusTag _tag = StatusNone;
    bool _shared = false;
};

} // namespace TWC

Q_DECLARE_METATYPE(TWC::SyncFileStatus)
