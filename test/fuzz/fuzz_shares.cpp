// Share listings through ShareManager::parseShares: every share has an id and a kind that fits its class,
// permissions within the five bits, and a link only for link shares.
#include "fuzzcommon.h"

#include "account.h"
#include "filedetails/sharemanager.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace TWC;

// One ShareManager, kept for all runs, parses the listing, and the shares it returns are checked
// against the class they were built as. Application, account and manager are statics set up in
// that order on the first run, as the manager takes the account.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_shares";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    static AccountPtr account = [] {
        AccountPtr a = Account::create();
        a->setUrl(QUrl(QStringLiteral("https://127.0.0.1:8443/cloud")));
        a->setServerVersion(QStringLiteral("30.0.4"));
        return a;
    }();
    static ShareManager manager(account);

    const QJsonDocument json = QJsonDocument::fromJson(FuzzInput::bytes(data, size));
    const QList<SharePtr> shares = manager.parseShares(json);
    const QJsonValue entries = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data"));
    // The parser may return fewer shares than there are entries, but none when data is not an
    // array.
    FUZZ_CHECK(shares.size() <= (entries.isArray() ? entries.toArray().size() : 0));
    for (const SharePtr &share : shares) {
        FUZZ_CHECK(share && !share->getId().isEmpty());
        FUZZ_CHECK((share->getPermissions().toInt() & ~int(Share::PermissionDefault)) == 0);
        const bool link = share->getShareType() == Share::TypeLink;
        FUZZ_CHECK(link == !share.dynamicCast<LinkShare>().isNull());
        FUZZ_CHECK(Share::isUserGroupLikeShareType(share->getShareType()) == !share.dynamicCast<UserGroupShare>().isNull());
        // The test is for null, not empty: a link share has a null sharee, and the other kinds
        // must have one.
        FUZZ_CHECK(link == share->getShareWith().isNull());
    }
    return 0;
}
