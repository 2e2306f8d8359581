// Activity answers: every object of an activity list through Activity::fromJson.
#include "fuzzcommon.h"

#include "account.h"
#include "tray/activitydata.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace TWC;

namespace {

// Unpacks the ocs.data array of a JSON reply and checks each activity parsed from it for link
// schemes and subject length. The parser needs an account, so one is built on first use and shared
// by all later inputs. Input that is not JSON, or lacks those members, gives an empty array and
// the loop does nothing.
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

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_activity";
    static char *argv[] = {name, nullptr};
    // Static because Qt allows one application object per process while this function runs once
    // per input; it keeps a reference to argc, so that is static too.
    static QCoreApplication application(argc, argv);

    const QJsonDocument json = QJsonDocument::fromJson(FuzzInput::bytes(data, size));
    const QJsonArray activities = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toArray();
    for (const QJsonValue &value : activities) {
        QString fault;
        const Activity activity = Activity::fromJson(value.toObject(), fuzzAccount(), &fault);
        // Whatever the server sends, links lead only to the web.
        const QUrl &url = activity._linkUrl;
        FUZZ_CHECK(url.isEmpty() || url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
        for (const QVariant &parameter : activity.subjectRichParameters) {
            const QUrl link = parameter.value<Activity::RichSubjectParameter>().link;
            FUZZ_CHECK(link.isEmpty() || link.scheme() == QLatin1String("http") || link.scheme() == QLatin1String("https"));
        }
        // The bound is 65,601,536 characters, counted in UTF-16 units.
        FUZZ_CHECK(activity._subjectText.size() <= 64 * 1024 * 1001);
    }
    return 0;
}
