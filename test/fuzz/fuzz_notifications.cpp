// Notification lists: every entry through ServerNotificationHandler::notificationsFromJson; the same
// bytes as the answer of a notification action and as the participants of a call.
#include "fuzzcommon.h"

#include "account.h"
#include "tray/callstatechecker.h"
#include "tray/notificationconfirmjob.h"
#include "tray/servernotificationhandler.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace TWC;

namespace {

// One input is parsed as JSON and goes to three readers: the reply code of a notification action,
// the call state and the notification list. What they return is compared with what the harness
// reads from the same document itself, so a disagreement trips a check. The account is built on
// first use and shared by later runs, and its URL is the base that avatar links are checked
// against.
AccountPtr fuzzAccount()
{
    static AccountPtr account = [] {
        AccountPtr a = Account::create();
        a->setUrl(QUrl(QStringLiteral("https://127.0.0.1:8443/nc")));
        a->setDavUser(QStringLiteral("alice"));
        return a;
    }();
    return account;
}

bool webOrEmpty(const QUrl &url)
{
    return url.isEmpty() || url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // QCoreApplication keeps references to argc and argv, so they have to live as long as the
    // application does.
    static int argc = 1;
    static char name[] = "fuzz_notifications";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);

    const QByteArray bytes = FuzzInput::bytes(data, size);
    const QJsonDocument json = QJsonDocument::fromJson(bytes);
    FUZZ_CHECK(NotificationConfirmJob::replyCode(QString::fromUtf8(bytes)) >= 0);
    for (const bool v4 : { false, true }) {
        const auto state = CallStateChecker::callStateFromJson(json, QStringLiteral("alice"), v4);
        const QJsonValue participants = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data"));
        // Unknown goes exactly with data that is not an array, and Abandoned with an empty one:
        // {"ocs":{"data":[]}} is Abandoned, while {} is Unknown.
        FUZZ_CHECK((state == CallStateChecker::CallState::Unknown) == !participants.isArray());
        FUZZ_CHECK((state == CallStateChecker::CallState::Abandoned) == (participants.isArray() && participants.toArray().isEmpty()));
    }
    // Call ages are measured against this fixed time instead of the clock, so an input gives the
    // same result when it is replayed.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1798416000, Qt::UTC);
    const ServerNotifications list = ServerNotificationHandler::notificationsFromJson(json, fuzzAccount(), now);

    const QJsonArray elements = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toArray();
    // Entries and elements must match one to one, since the loop below pairs them by index. An
    // element that is not an object still counts and reads as an empty object.
    FUZZ_CHECK(list.notifications.size() == elements.size());
    FUZZ_CHECK(list.calls.size() <= list.notifications.size());
    for (qsizetype i = 0; i < list.notifications.size(); ++i) {
        const Activity &entry = list.notifications.at(i);
        const QJsonObject element = elements.at(i).toObject();
        FUZZ_CHECK(entry._type == Activity::NotificationType);
        const QJsonValue shouldNotify = element.value(QLatin1String("shouldNotify"));
        // Only a boolean false turns the call dialog off; a missing key, null or the string
        // "false" leaves it on.
        FUZZ_CHECK(entry._mayRaiseCallDialog == !(shouldNotify.isBool() && !shouldNotify.toBool()));
        for (const QString &key : element.value(QLatin1String("subjectRichParameters")).toObject().keys())
            FUZZ_CHECK(entry.subjectRichParameters.value(key).canConvert<Activity::RichSubjectParameter>());
        FUZZ_CHECK(webOrEmpty(entry._linkUrl));
        // Only a remote share may be left without an action.
        FUZZ_CHECK(!entry._actionLinks.isEmpty() || entry._objectType == QLatin1String("remote_share"));
        const bool chatLike = entry._objectType == QLatin1String("chat") || entry._objectType == QLatin1String("call")
            || entry._objectType == QLatin1String("room");
        const ParloNotificationData &parlo = entry.parloNotificationData;
        if (chatLike) {
            const QString objectId = element.value(QLatin1String("object_id")).toString();
            // The token is the text before the first slash: "abc/12" gives "abc", and an id
            // without a slash is the token as a whole.
            FUZZ_CHECK(parlo.conversationToken == objectId.section(QLatin1Char('/'), 0, 0));
            FUZZ_CHECK(parlo.messageId.isEmpty() || entry._objectType == QLatin1String("chat"));
        } else {
            FUZZ_CHECK(parlo.conversationToken.isEmpty() && parlo.messageId.isEmpty() && parlo.userAvatar.isEmpty());
        }
        // The caller's id stays one path segment of the account's own server.
        static const QString avatarPrefix = QStringLiteral("https://127.0.0.1:8443/nc/index.php/avatar/");
        // The 4 is the length of "/128". Without the size test, the prefix followed by just "128"
        // would pass, because prefix and suffix would share one slash and no id would stand
        // between them.
        FUZZ_CHECK(parlo.userAvatar.isEmpty()
            || (parlo.userAvatar.size() >= avatarPrefix.size() + 4 && parlo.userAvatar.startsWith(avatarPrefix)
                && parlo.userAvatar.endsWith(QLatin1String("/128"))
                && !parlo.userAvatar.mid(avatarPrefix.size(), parlo.userAvatar.size() - avatarPrefix.size() - 4).contains(QLatin1Char('/'))));
    }
    for (const Activity &call : list.calls) {
        FUZZ_CHECK(call._objectType == QLatin1String("call"));
        // The age must be below the ringing time, so a call exactly that old is already out. A
        // timestamp after now gives a negative age and passes.
        FUZZ_CHECK(call._timestamp.isValid() && call._timestamp.secsTo(now) < ServerNotificationHandler::callRingingSecs);
    }
    return 0;
}
