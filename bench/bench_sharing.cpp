// Sharing: search as you type and share listings.
// 1. The test server answers a sharee search with 100 sharees; each answer is timed from its reply's
//    arrival (the access manager's finished) to the model's shareesReady. The baseline parses the same
//    reply, fetched by the same access manager, into plain rows and resets a bare QAbstractListModel.
// 2. parseShares of a listing of 2 000 shares, against reading the same document into plain structs.
// Medians of 5 rounds after a warm-up; limit 2 for both.
#include "accountstate.h"
#include "benchcompare.h"
#include "benchtree.h"
#include "filedetails/shareemodel.h"
#include "filedetails/sharemanager.h"
#include "serverfixture.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <cstdio>
#include <vector>

using namespace TWC;

namespace {

// Types alternate in the directory built from this count, so 100 sharees are 50 of type 0 and 50
// of type 1. After each search ShareeModel must hold one row more than this and BareModel exactly
// this many, or the run ends with 1.
constexpr int sharees = 100;
constexpr int shares = 2000;
constexpr int rounds = 5;
// Going over this ratio only prints a line; the exit code stays 0, so a script has to read the
// output.
constexpr double limit = 2.0;

struct Row {
    QString label;
    QString shareWith;
    int type = 0;
};

class BareModel : public QAbstractListModel {
public:
    // List rows have no children, so a valid parent gets 0.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : int(_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= _rows.size() || role != Qt::DisplayRole)
            return {};
        return _rows.at(index.row()).label;
    }
    // The list is taken by value and moved in, so the temporary from plainRows is not copied. The
    // swap has to stay between the begin and end calls, which tell attached views to drop their
    // old indexes.
    void reset(QList<Row> rows)
    {
        beginResetModel();
        _rows = std::move(rows);
        endResetModel();
    }

private:
    QList<Row> _rows;
};

// An absent key reads as an empty array and a body that is not JSON as an empty object, so bad
// input gives fewer or no rows instead of an error. The row count check in main catches that.
QList<Row> plainRows(const QByteArray &body)
{
    QList<Row> rows;
    const QJsonObject data = QJsonDocument::fromJson(body).object().value("ocs").toObject().value("data").toObject();
    // Matches can sit directly under "data" or under its "exact" object, with the same keys in
    // both, so the same loop walks the two.
    for (const QJsonObject &source : {data, data.value("exact").toObject()}) {
        for (const char *key : {"users", "groups", "emails", "remotes", "circles", "rooms", "lookup"}) {
            for (const QJsonValue &entry : source.value(QLatin1String(key)).toArray()) {
                const QJsonObject value = entry.toObject().value("value").toObject();
                rows.append({entry.toObject().value("label").toString(), value.value("shareWith").toString(), value.value("shareType").toInt()});
            }
        }
    }
    return rows;
}

// plainShares fills this by position, so the order of the members has to match the order of the
// values there.
struct PlainShare {
    QString id;
    int type = 0;
    QString owner;
    QString path;
    int permissions = 0;
    QString shareWith;
    QString token;
    QDate expiration;
};

QJsonDocument shareListing()
{
    QJsonArray data;
    for (int i = 0; i < shares; ++i) {
        // Cycles through three types: i = 0 gives 3, i = 1 gives 0, i = 2 gives 1, i = 3 gives 3
        // again. Of 2000 shares, 667 have type 3, 667 type 0 and 666 type 1.
        const int type = i % 3 == 0 ? 3 : (i % 3 == 1 ? 0 : 1);
        data.append(QJsonObject{{"id", i}, {"share_type", type}, {"uid_owner", "alice"}, {"uid_file_owner", "alice"},
            {"displayname_owner", "Alice"}, {"path", QStringLiteral("/Documents/file %1.txt").arg(i)}, {"permissions", 19},
            {"share_with", QStringLiteral("user%1").arg(i)}, {"share_with_displayname", QStringLiteral("User %1").arg(i)},
            {"token", QStringLiteral("token%1").arg(i)}, {"url", QStringLiteral("https://example.org/index.php/s/token%1").arg(i)},
            {"expiration", "2030-01-31 00:00:00"}, {"note", "a note"}, {"label", "label"}, {"name", "name"},
            {"hide_download", 0}});
    }
    return QJsonDocument(QJsonObject{{"ocs", QJsonObject{{"meta", QJsonObject{{"statuscode", 200}}}, {"data", data}}}});
}

// Starts from a parsed document, as parseShares does, so the cost of parsing the JSON text is in
// neither time.
QList<PlainShare> plainShares(const QJsonDocument &document)
{
    QList<PlainShare> list;
    for (const QJsonValue &value : document.object().value("ocs").toObject().value("data").toArray()) {
        const QJsonObject o = value.toObject();
        // The id is a JSON number, for which QJsonValue::toString() would return an empty string,
        // hence the way through QVariant. The date is the first ten characters: "2030-01-31
        // 00:00:00" becomes "2030-01-31".
        list.append({o.value("id").toVariant().toString(), o.value("share_type").toInt(), o.value("uid_owner").toString(),
            o.value("path").toString(), o.value("permissions").toInt(), o.value("share_with").toString(),
            o.value("token").toString(), QDate::fromString(o.value("expiration").toString().left(10), QStringLiteral("yyyy-MM-dd"))});
    }
    return list;
}

} // namespace

int main(int argc, char **argv)
{
    // Both variables have to be set before QApplication is constructed, because Qt picks the
    // platform plugin and reads the logging rules while starting up.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false;*.warning=false");
    QApplication app(argc, argv);

    ServerFixture<KnownCredentials> f;
    if (!f.start())
        return 1;
    QJsonArray directory;
    for (int i = 0; i < sharees; ++i)
        directory.append(QJsonObject{{"label", QStringLiteral("Member %1").arg(i)}, {"shareWith", QStringLiteral("member%1").arg(i)},
            {"shareType", i % 2}});
    f.server.setShareeDirectory(directory);
    AccountStatePtr state(new AccountState(f.account));
    state->setState(AccountState::Connected);

    ShareeModel model;
    model.setAccountState(state.data());
    BareModel bare;
    QElapsedTimer clock;
    clock.start();
    // Here and in the two times below, -1 means "not yet"; the waits in the search loop end when a
    // time becomes 0 or more.
    qint64 arrivedAt = -1;
    QByteArray baselineBody;
    bool baselineRequest = false;
    double baselineMs = -1;
    // Runs for every reply of the account's access manager, so other requests are filtered out by
    // path. The lambda captures locals of main by reference, and they have to outlive the event
    // processing.
    QObject::connect(f.account->networkAccessManager(), &QNetworkAccessManager::finished, [&](QNetworkReply *reply) {
        if (!reply->url().path().endsWith(QLatin1String("/sharees")))
            return;
        arrivedAt = clock.nsecsElapsed();
        // Only the baseline's own reply is read here. readAll() consumes the body, so reading the
        // reply to the model's search would take it away from the model's side.
        if (baselineRequest) {
            bare.reset(plainRows(reply->readAll()));
            baselineMs = (clock.nsecsElapsed() - arrivedAt) / 1e6;
        }
    });
    double ourMs = -1;
    QObject::connect(&model, &ShareeModel::shareesReady, [&] {
        // A signal with an empty model, or one that comes before this round's reply, does not
        // count as an answer.
        if (model.rowCount() > 0 && arrivedAt >= 0)
            ourMs = (clock.nsecsElapsed() - arrivedAt) / 1e6;
    });

    std::vector<double> ourTimes;
    std::vector<double> bareTimes;
    const char *texts[] = {"mem", "memb", "membe", "member"};
    // Six passes, the first a warm-up that is not recorded. The texts run mem, memb, membe,
    // member, mem, memb, so each search differs from the one before it.
    for (int round = 0; round <= rounds; ++round) {
        ourMs = -1;
        // Has to be cleared before the search starts, or a signal could be measured from the
        // previous round's reply.
        arrivedAt = -1;
        model.setSearchString(QString::fromLatin1(texts[round % 4]));
        if (!waitUntil([&] { return ourMs >= 0; }, 20000) || model.rowCount() != sharees + 1) {
            std::printf("the search did not bring %d rows (got %d)\n", sharees + 1, model.rowCount());
            return 1;
        }
        baselineMs = -1;
        // Set before the request goes out, since the finished handler uses it to tell the
        // baseline's reply from the model's, and cleared once the reply has been handled.
        baselineRequest = true;
        QUrl url = f.at(QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/sharees"));
        url.setQuery(QStringLiteral("search=%1&itemType=file&page=1&perPage=50&lookup=false&format=json").arg(QLatin1String(texts[round % 4])));
        QNetworkRequest request(url);
        request.setRawHeader("Ocs-APIREQUEST", "true");
        QNetworkReply *reply = f.account->networkAccessManager()->get(request);
        if (!waitUntil([&] { return baselineMs >= 0; }, 20000))
            return 1;
        reply->deleteLater();
        baselineRequest = false;
        if (bare.rowCount() != sharees)
            return 1;
        std::fprintf(stderr, "round %d: %.3f ms, %.3f ms\n", round, ourMs, baselineMs);
        if (round == 0)
            continue;
        ourTimes.push_back(ourMs);
        bareTimes.push_back(baselineMs);
    }
    BenchTree::printFigure("sharee search, 100 rows (limit 2)", BenchCompare::median(ourTimes), BenchCompare::median(bareTimes), "ms");

    const QJsonDocument listing = shareListing();
    ShareManager manager(f.account);
    std::vector<double> parseTimes;
    std::vector<double> plainTimes;
    for (int round = 0; round <= rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        // The count is taken from the returned list within one statement, so a temporary list is
        // also destroyed before the clock is read. The same holds for plainShares below, which
        // keeps the two times comparable.
        const int parsed = int(manager.parseShares(listing).size());
        const double oursParse = timer.nsecsElapsed() / 1e6;
        timer.restart();
        const int plain = int(plainShares(listing).size());
        const double plainParse = timer.nsecsElapsed() / 1e6;
        // A parser that drops entries would look fast, so both counts have to be complete before a
        // time is recorded.
        if (parsed != shares || plain != shares)
            return 1;
        if (round == 0)
            continue;
        parseTimes.push_back(oursParse);
        plainTimes.push_back(plainParse);
    }
    BenchTree::printFigure("parseShares, 2000 shares (limit 2)", BenchCompare::median(parseTimes), BenchCompare::median(plainTimes), "ms");
    if (BenchCompare::median(ourTimes) / BenchCompare::median(bareTimes) > limit || BenchCompare::median(parseTimes) / BenchCompare::median(plainTimes) > limit)
        std::printf("over the limit of %.1f\n", limit);
    return 0;
}
