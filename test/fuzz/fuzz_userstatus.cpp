// User status answers: the status of a user-status reply, the predefined statuses,
// and the clear-at time each of them would send.
#include "fuzzcommon.h"

#include "ocsuserstatusconnector.h"

#include <QJsonDocument>

using namespace TWC;

namespace {

void checkClearAt(const Optional<ClearAt> &clearAt)
{
    if (!clearAt)
        return;
    // A fixed present keeps the result for an input from changing with the clock, so a failing
    // input can be replayed.
    static const QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000);
    const qint64 at = OcsUserStatusConnector::clearAtTime(*clearAt, now);
    // An absolute time must come back unchanged, whatever the present is.
    if (clearAt->_kind == ClearAtKind::AtTime)
        FUZZ_CHECK(at == qint64(clearAt->_atTime));
    // Only "day" and "week" must end later than now; other end words reach clearAtTime too, but
    // their result isn't checked.
    if (clearAt->_kind == ClearAtKind::EndOfPeriod && (clearAt->_endWord == QLatin1String("day") || clearAt->_endWord == QLatin1String("week")))
        FUZZ_CHECK(at > now.toSecsSinceEpoch());
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonDocument json = QJsonDocument::fromJson(FuzzInput::bytes(data, size));

    const UserStatus status = OcsUserStatusConnector::readUserStatus(json);
    FUZZ_CHECK(status.message() == status.message().trimmed() && status.icon() == status.icon().trimmed());
    FUZZ_CHECK(static_cast<int>(status.state()) <= static_cast<int>(UserStatus::OnlineStatus::Invisible));
    checkClearAt(status.clearAt());

    // The same document goes through both readers, so one input exercises either shape; an empty
    // Optional skips the list checks.
    const Optional<QList<UserStatus>> predefined = OcsUserStatusConnector::readPredefinedStatuses(json);
    if (predefined) {
        for (const UserStatus &entry : *predefined) {
            FUZZ_CHECK(entry.messagePredefined() && entry.state() == UserStatus::OnlineStatus::Online);
            // A predefined status may carry a relative clear-at only, since a fixed moment would
            // not suit a reusable entry.
            if (entry.clearAt())
                FUZZ_CHECK(entry.clearAt()->_kind != ClearAtKind::AtTime);
            checkClearAt(entry.clearAt());
        }
    }
    return 0;
}
