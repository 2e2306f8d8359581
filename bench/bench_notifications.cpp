// The tray's server notifications: the activity list's order under dynamic sort against a proxy
// sorting the same rows by time alone; a notification list read into entries against a bare read
// of the same keys.
#include "benchcompare.h"

#include "account.h"
#include "tray/activitydata.h"
#include "tray/activitylistmodel.h"
#include "tray/servernotificationhandler.h"
#include "tray/sortedactivitylistmodel.h"

#include <QAbstractListModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

using namespace TWC;

namespace {

// The rows as the account's list hands them over: a reset, then single inserts.
class Rows : public QAbstractListModel {
public:
    int rowCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : int(_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        return role == ActivityListModel::ActivityRole ? QVariant::fromValue(_rows.at(index.row())) : QVariant();
    }
    void reset(const ActivityList &rows)
    {
        beginResetModel();
        _rows = rows;
        endResetModel();
    }
    void insert(const Activity &row)
    {
        // The announced position has to match the prepend below, since an attached proxy shifts
        // its row mapping by these numbers. Inserts pile up at the top, the last one at row 0.
        beginInsertRows(QModelIndex(), 0, 0);
        _rows.prepend(row);
        endInsertRows();
    }

private:
    ActivityList _rows;
};

class ByTime : public QSortFilterProxyModel {
public:
    // A proxy sorts only once it has a sort column. With the column set here, before a source is
    // attached, the rows are ordered after the reset and each insert finds its place, as dynamic
    // sorting is the proxy's default.
    ByTime() { sort(0); }
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override
    {
        // The proxy sorts ascending, so the reversed comparison puts the newest row first. Each
        // comparison takes two whole activities out of variants to read one field of each.
        return left.data(ActivityListModel::ActivityRole).value<Activity>()._timestamp
            > right.data(ActivityListModel::ActivityRole).value<Activity>()._timestamp;
    }
};

// All randomness comes from the caller's generator, and a row takes more draws the more links it
// has, so adding or moving one draw changes the rows that follow.
Activity row(QRandomGenerator &random, qint64 id)
{
    static const QList<QByteArray> verbs { "POST", "REPLY", "WEB", "DELETE" };
    Activity a;
    a._id = id;
    a._type = Activity::Type(1 + random.bounded(5));
    // The offset runs from 0 to 2 591 999 seconds, so times fall between 1 December 00:00:00 and
    // 30 December 23:59:59 UTC. Two rows may share a second.
    a._timestamp = QDateTime(QDate(2026, 12, 1), QTime(0, 0), Qt::UTC).addSecs(random.bounded(30 * 86400));
    a._runStatus = SyncResult::Status(random.bounded(9));
    a._itemStatus = random.bounded(4) == 0 ? SyncFileItem::NormalError : SyncFileItem::NoStatus;
    if (random.bounded(3) == 0)
        a._eventType = QStringLiteral("security");
    for (int i = random.bounded(3); i > 0; --i) {
        ActivityLink link;
        link._verb = verbs.at(random.bounded(verbs.size()));
        a._actionLinks.append(link);
    }
    a._subject = QStringLiteral("entry %1").arg(id);
    return a;
}

std::pair<double, double> sortFigure()
{
    // The seed is fixed, and rows and inserts are made once before measuring, so both proxies sort
    // the same data in every round.
    QRandomGenerator random(87);
    ActivityList rows;
    for (int i = 0; i < 10000; ++i)
        rows.append(row(random, i));
    ActivityList inserts;
    for (int i = 0; i < 100; ++i)
        inserts.append(row(random, 10000 + i));
    // The proxy is attached while the source is still empty, so it meets the rows as a reset
    // signal and 100 insert signals rather than as a model already filled.
    const auto run = [&](QSortFilterProxyModel &proxy) {
        Rows source;
        proxy.setSourceModel(&source);
        source.reset(rows);
        for (const Activity &insert : std::as_const(inserts))
            source.insert(insert);
        if (proxy.rowCount() != 10100)
            qFatal("rows lost");
        // The source dies at the end of this call while the proxy lives on in the caller, so the
        // two are parted while both exist.
        proxy.setSourceModel(nullptr);
    };
    return BenchCompare::compare(
        5, [] {}, [&] { SortedActivityListModel ours; run(ours); }, [] {}, [&] { ByTime baseline; run(baseline); });
}

// What a bare reader keeps of a notification.
struct Plain {
    qint64 id = 0;
    QString objectType, objectId, subject, message, link, icon, datetime;
    QStringList actionLinks;
    QStringList userParameter;
    bool shouldNotify = true;
};

std::pair<double, double> readFigure()
{
    QJsonArray list;
    const QString types[] = { QStringLiteral("files"), QStringLiteral("chat"), QStringLiteral("call"), QStringLiteral("remote_share") };
    for (int i = 0; i < 2000; ++i) {
        list.append(QJsonObject {
            { QStringLiteral("notification_id"), i }, { QStringLiteral("object_type"), types[i % 4] },
            { QStringLiteral("object_id"), QStringLiteral("tok%1/%2").arg(i).arg(i * 7) },
            { QStringLiteral("subject"), QStringLiteral("Bob shared file %1 with you").arg(i) }, { QStringLiteral("message"), QStringLiteral("a message") },
            { QStringLiteral("link"), QStringLiteral("/index.php/f/%1").arg(i) }, { QStringLiteral("icon"), QStringLiteral("https://127.0.0.1/img/app.svg") },
            { QStringLiteral("datetime"), QStringLiteral("2026-12-28T12:00:00+00:00") }, { QStringLiteral("shouldNotify"), i % 2 == 0 },
            { QStringLiteral("subjectRichParameters"), QJsonObject { { QStringLiteral("user"), QJsonObject { { QStringLiteral("type"), QStringLiteral("user") }, { QStringLiteral("id"), QStringLiteral("bob") }, { QStringLiteral("name"), QStringLiteral("Bob") } } } } },
            { QStringLiteral("actions"), QJsonArray { QJsonObject { { QStringLiteral("label"), QStringLiteral("Accept") }, { QStringLiteral("link"), QStringLiteral("/ocs/accept") }, { QStringLiteral("type"), QStringLiteral("POST") }, { QStringLiteral("primary"), true } } } },
        });
    }
    // The reply is serialised once, outside the measured work. Both readers then parse these same
    // bytes, so the parsing cost sits on both sides of the ratio.
    const QByteArray bytes = QJsonDocument(QJsonObject { { QStringLiteral("ocs"), QJsonObject { { QStringLiteral("data"), list } } } }).toJson(QJsonDocument::Compact);
    AccountPtr account = Account::create();
    account->setUrl(QUrl(QStringLiteral("https://127.0.0.1:8443/nc")));
    // A fixed time, one minute after the datetime that the entries carry, keeps the result
    // independent of the clock of the machine.
    const QDateTime now = QDateTime(QDate(2026, 12, 28), QTime(12, 1), Qt::UTC);
    qsizetype sink = 0;
    const auto ours = [&] {
        sink += ServerNotificationHandler::notificationsFromJson(QJsonDocument::fromJson(bytes), account, now).notifications.size();
    };
    const auto baseline = [&] {
        const QJsonArray data = QJsonDocument::fromJson(bytes).object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toArray();
        std::vector<Plain> plain;
        for (const QJsonValue &value : data) {
            const QJsonObject o = value.toObject();
            Plain p;
            p.id = o.value(QLatin1String("notification_id")).toInteger();
            p.objectType = o.value(QLatin1String("object_type")).toString();
            p.objectId = o.value(QLatin1String("object_id")).toString();
            p.subject = o.value(QLatin1String("subject")).toString();
            p.message = o.value(QLatin1String("message")).toString();
            p.link = o.value(QLatin1String("link")).toString();
            p.icon = o.value(QLatin1String("icon")).toString();
            p.datetime = o.value(QLatin1String("datetime")).toString();
            p.shouldNotify = o.value(QLatin1String("shouldNotify")).toBool(true);
            // A missing key gives an empty object and then empty strings, so the list below has
            // three elements even for a notification without a user.
            const QJsonObject user = o.value(QLatin1String("subjectRichParameters")).toObject().value(QLatin1String("user")).toObject();
            p.userParameter = QStringList { user.value(QLatin1String("type")).toString(), user.value(QLatin1String("id")).toString(),
                user.value(QLatin1String("name")).toString() };
            for (const QJsonValue &action : o.value(QLatin1String("actions")).toArray())
                p.actionLinks.append(action.toObject().value(QLatin1String("link")).toString());
            plain.push_back(std::move(p));
        }
        sink += qsizetype(plain.size());
    };
    const auto times = BenchCompare::compare(7, [] {}, ours, [] {}, baseline);
    // Each side adds 2 000 per call, so 7 rounds of two sides make 28 000. The check relies on one
    // call per side and round, and its 7 has to change together with the round count above.
    if (sink != 7 * 2 * 2000)
        qFatal("entries lost");
    return times;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    BenchCompare::print("bench_notifications", "10 000 rows, a reset and 100 inserts, dynamic sort vs by time alone", sortFigure(), 3.0);
    BenchCompare::print("bench_notifications", "2 000 notifications into entries vs a bare read of the same keys", readFigure(), 3.0);
    return 0;
}
