// The tray's readers of server replies, without a server: notification lists as the tray takes them.
#include "account.h"
#include "tray/servernotificationhandler.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace TWC;

namespace {

// Fixed instead of read from the clock, because it is both the base of the datetimes that
// seconds() writes and the current time handed to the parser. The rows at 119 and 120 seconds
// therefore stay exact however slowly the test runs.
const QDateTime now = QDateTime(QDate(2026, 12, 28), QTime(12, 0), Qt::UTC);

// The port and the /nc path matter to the expected values: avatar addresses keep /nc, while a
// server link that starts with a slash replaces it.
AccountPtr makeAccount()
{
    AccountPtr account = Account::create();
    account->setUrl(QUrl(QStringLiteral("https://127.0.0.1:8443/nc")));
    account->setDavUser(QStringLiteral("alice"));
    return account;
}

// One notification, written with single quotes, inside an OCS list.
QJsonDocument list(QByteArray element)
{
    // The element is taken by value, so the replacement leaves the row's data alone. Every single
    // quote is turned, so a text inside an element cannot contain an apostrophe.
    element.replace('\'', '"');
    const QByteArray json = "{\"ocs\":{\"data\":[" + element + "]}}";
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // A typing error in a row must stop the run here. Otherwise fromJson would give a null
    // document, and the mistake would look like a parser that returned no entries.
    if (error.error != QJsonParseError::NoError)
        qFatal("test JSON does not parse: %s", qPrintable(error.errorString()));
    return document;
}

// Counts back from the fixed time, so a positive argument lies in the past: seconds(119) gives
// 11:58:01 on that day, with the Z suffix of UTC.
QString seconds(qint64 ago)
{
    return now.addSecs(-ago).toString(Qt::ISODate);
}

} // namespace

// Qt Test runs a slot ending in _data first and then calls the slot of the same name once per row,
// so the columns there and the QFETCH lines here must agree in name and type.
class TestTrayReplies : public QObject {
    Q_OBJECT

private slots:
    void notifications_data()
    {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<qint64>("id");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("messageId");
        QTest::addColumn<QString>("avatar");
        QTest::addColumn<QStringList>("actions"); // verb and primary ("*") in order
        QTest::addColumn<bool>("rings");
        // Starts with a comma because it is appended after the last member of an object that is
        // still open. The slash in the id is there to show that the avatar address has to encode
        // it as %2F.
        const QByteArray user = ", 'subjectRichParameters': {'user': {'type': 'user', 'id': 'bob/x', 'name': 'Bob'}}";
        const QByteArray answer = ", 'actions': [{'label': 'Answer', 'link': '/call/t', 'type': 'WEB', 'primary': true}]";
        const QString bobAvatar = QStringLiteral("https://127.0.0.1:8443/nc/index.php/avatar/bob%2Fx/128");
        QTest::newRow("file") << QByteArray("{'notification_id': 7, 'object_type': 'files', 'object_id': '42'}")
                              << qint64(7) << QString() << QString() << QString() << QStringList { "DELETE*" } << false;
        QTest::newRow("remote share") << QByteArray("{'notification_id': 8, 'object_type': 'remote_share'}")
                                      << qint64(8) << QString() << QString() << QString() << QStringList {} << false;
        // The object_id is expected to split at the slash: tok/117 gives the token "tok" and the
        // message id "117".
        QTest::newRow("chat") << QByteArray("{'notification_id': 9, 'object_type': 'chat', 'object_id': 'tok/117'" + user + "}")
                              << qint64(9) << QStringLiteral("tok") << QStringLiteral("117") << bobAvatar << QStringList { "REPLY*" } << false;
        QTest::newRow("chat without message id") << QByteArray("{'notification_id': 9, 'object_type': 'chat', 'object_id': 'tok'}")
                                                 << qint64(9) << QStringLiteral("tok") << QString() << QString() << QStringList { "REPLY*" } << false;
        // For a room the part after the slash is not a message id: r/5 gives the token "r" and an
        // empty messageId.
        QTest::newRow("room") << QByteArray("{'notification_id': 10, 'object_type': 'room', 'object_id': 'r/5'}")
                              << qint64(10) << QStringLiteral("r") << QString() << QString() << QStringList { "REPLY*" } << false;
        // The last whole second at which a call is expected to ring. The server's own action is
        // already primary, so the added Reply comes second and without the star.
        QTest::newRow("call 119 s ago") << QByteArray("{'notification_id': 11, 'object_type': 'call', 'object_id': 't', 'datetime': '"
                                               + seconds(119).toUtf8() + "'" + user + answer + "}")
                                        << qint64(11) << QStringLiteral("t") << QString() << bobAvatar << QStringList { "WEB*", "REPLY" } << true;
        // At exactly 120 seconds the call is expected to be listed but not to ring. With no action
        // from the server, Reply is the primary one.
        QTest::newRow("call 120 s ago") << QByteArray("{'notification_id': 12, 'object_type': 'call', 'object_id': 't', 'datetime': '"
                                               + seconds(120).toUtf8() + "'}")
                                        << qint64(12) << QStringLiteral("t") << QString() << QString() << QStringList { "REPLY*" } << false;
        // From here on the id is missing or unusable. The entry must still appear, with id 0, and
        // not be dropped.
        QTest::newRow("no id") << QByteArray("{'object_type': 'files'}") << qint64(0) << QString() << QString() << QString()
                               << QStringList { "DELETE*" } << false;
        // JSON numbers are read as doubles, and this one is far above the largest qint64, about
        // 9.2e18. Converting such a value directly is undefined in C++, so 0 is expected.
        QTest::newRow("id beyond 64 bits") << QByteArray("{'notification_id': 1e300, 'object_type': 'files'}") << qint64(0) << QString()
                                           << QString() << QString() << QStringList { "DELETE*" } << false;
        // Expects 0 and not 2: a fraction is refused, not cut off.
        QTest::newRow("fractional id") << QByteArray("{'notification_id': 2.5, 'object_type': 'files'}") << qint64(0) << QString()
                                       << QString() << QString() << QStringList { "DELETE*" } << false;
        QTest::newRow("id as text") << QByteArray("{'notification_id': '13', 'object_type': 'files'}") << qint64(0) << QString()
                                    << QString() << QString() << QStringList { "DELETE*" } << false;
        // A bare number in the list still counts as an entry, with empty fields and the same
        // Delete action as a file notification.
        QTest::newRow("not an object") << QByteArray("7") << qint64(0) << QString() << QString() << QString()
                                       << QStringList { "DELETE*" } << false;
    }

    // One entry per element: its id, chat data, the tray's actions, and whether the call still rings.
    void notifications()
    {
        QFETCH(QByteArray, element);
        QFETCH(qint64, id);
        QFETCH(QString, token);
        QFETCH(QString, messageId);
        QFETCH(QString, avatar);
        QFETCH(QStringList, actions);
        QFETCH(bool, rings);
        const ServerNotifications got = ServerNotificationHandler::notificationsFromJson(list(element), makeAccount(), now);
        // QCOMPARE leaves the function when it fails, so this must come before constFirst(), which
        // needs a list that is not empty.
        QCOMPARE(got.notifications.size(), 1);
        const Activity &entry = got.notifications.constFirst();
        QCOMPARE(entry._type, Activity::NotificationType);
        QCOMPARE(entry._id, id);
        // A null and an empty QString compare equal, so QString() in a row only asks for no text.
        QCOMPARE(entry.parloNotificationData.conversationToken, token);
        QCOMPARE(entry.parloNotificationData.messageId, messageId);
        QCOMPARE(entry.parloNotificationData.userAvatar, avatar);
        // Flattens each action to its verb plus a star if primary, so one comparison covers the
        // verbs, their order and the primary flag. The call at 119 seconds gives "WEB*", "REPLY".
        QStringList verbs;
        for (const ActivityLink &link : entry._actionLinks)
            verbs.append(link.verbName() + (link._primary ? QStringLiteral("*") : QString()));
        QCOMPARE(verbs, actions);
        QCOMPARE(got.calls.size(), rings ? 1 : 0);
        // The ringing copy is taken before the tray's Reply is added.
        if (rings)
            QCOMPARE(got.calls.constFirst()._actionLinks.size(), entry._actionLinks.size() - 1);
    }

    void entryDetails_data()
    {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<bool>("mayNotify");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("richUser"); // "type/id/name" of the "user" parameter
        QTest::addColumn<int>("subjectSize");
        QTest::newRow("shouldNotify absent") << QByteArray("{'object_type': 'call'}") << true << QString() << QString() << QString() << 0;
        QTest::newRow("shouldNotify false") << QByteArray("{'object_type': 'call', 'shouldNotify': false}") << false << QString() << QString()
                                            << QString() << 0;
        // A text is not a boolean, so it is expected to count like a missing field and leave the
        // entry allowed to ring.
        QTest::newRow("shouldNotify 'no'") << QByteArray("{'object_type': 'call', 'shouldNotify': 'no'}") << true << QString() << QString()
                                           << QString() << 0;
        // The user carries a link that the entry must not keep, and 'call' is a number where an
        // object belongs. Both are checked at the end of entryDetails().
        QTest::newRow("rich parameters") << QByteArray("{'object_type': 'call', 'subjectRichParameters': {'user': {'type': 'user', 'id': 'bob', 'name': 'Bob', 'link': 'https://x/'}, 'call': 5}}")
                                         << true << QString() << QString() << QStringLiteral("user/bob/Bob") << 0;
        // Resolved as a URL reference against the account: the leading slash replaces the whole
        // path, so scheme, host and port stay but /nc goes.
        QTest::newRow("a path-only link") << QByteArray("{'object_type': 'files', 'link': '/index.php/f/3'}") << true
                                          << QStringLiteral("https://127.0.0.1:8443/index.php/f/3") << QString() << QString() << 0;
        // Only the link is expected to be dropped here and in the next row; the entry itself stays
        // in the list.
        QTest::newRow("javascript link") << QByteArray("{'object_type': 'files', 'link': 'javascript:x'}") << true << QString() << QString()
                                         << QString() << 0;
        QTest::newRow("file link") << QByteArray("{'object_type': 'files', 'link': 'file:///etc/passwd'}") << true << QString() << QString()
                                   << QString() << 0;
        // Two leading slashes name a host, so only the scheme comes from the account.
        QTest::newRow("scheme-relative link") << QByteArray("{'object_type': 'files', 'link': '//other.host/x'}") << true
                                              << QStringLiteral("https://other.host/x") << QString() << QString() << 0;
        // The token is just the text before the first slash, here "..", and it is expected to be
        // kept as it stands.
        QTest::newRow("object_id climbing") << QByteArray("{'object_type': 'chat', 'object_id': '../../x/1'}") << true << QString()
                                            << QStringLiteral("..") << QString() << 0;
        QTest::newRow("a bad datetime") << QByteArray("{'object_type': 'call', 'datetime': 'yesterday'}") << true << QString() << QString()
                                        << QString() << 0;
        // Long enough to show that the subject is not shortened on the way.
        QTest::newRow("a long subject") << QByteArray("{'object_type': 'files', 'subject': '" + QByteArray(10000, 'x') + "'}") << true
                                        << QString() << QString() << QString() << 10000;
    }

    // What the entry keeps of the fields that are not actions: whether it may ring, its link, its chat data.
    void entryDetails()
    {
        QFETCH(QByteArray, element);
        QFETCH(bool, mayNotify);
        QFETCH(QString, link);
        QFETCH(QString, token);
        QFETCH(QString, richUser);
        QFETCH(int, subjectSize);
        const ServerNotifications got = ServerNotificationHandler::notificationsFromJson(list(element), makeAccount(), now);
        QCOMPARE(got.notifications.size(), 1);
        const Activity &entry = got.notifications.constFirst();
        QCOMPARE(entry._mayRaiseCallDialog, mayNotify);
        QCOMPARE(entry._linkUrl.toString(), link);
        QCOMPARE(entry.parloNotificationData.conversationToken, token);
        QCOMPARE(entry._subject.size(), subjectSize);
        // No row here has a datetime that can be read, so even the entries of type call must not
        // ring.
        QVERIFY(got.calls.isEmpty());
        if (!richUser.isEmpty()) {
            // For a missing key, value() gives an invalid QVariant and so a default-built
            // parameter, which then fails the comparison below.
            const auto parameter = entry.subjectRichParameters.value(QStringLiteral("user")).value<Activity::RichSubjectParameter>();
            QCOMPARE(QStringList({ parameter.type, parameter.id, parameter.name }).join(QLatin1Char('/')), richUser);
            QVERIFY(parameter.path.isEmpty() && parameter.link.isEmpty());
            // Only the key is checked: a parameter whose value is not an object must not vanish
            // from the map.
            QVERIFY(entry.subjectRichParameters.contains(QStringLiteral("call")));
            QCOMPARE(entry.parloNotificationData.userAvatar, QStringLiteral("https://127.0.0.1:8443/nc/index.php/avatar/bob/128"));
        }
    }

    // No list, or no document at all, gives no entries.
    void noList()
    {
        // Three ways of having no list: empty input, which parses to a null document; an array
        // where the outer object belongs; and a "data" that is an object instead of an array.
        for (const QByteArray &json : { QByteArray(), QByteArray("[]"), QByteArray("{\"ocs\":{\"data\":{}}}") }) {
            const ServerNotifications got = ServerNotificationHandler::notificationsFromJson(QJsonDocument::fromJson(json), makeAccount(), now);
            QVERIFY(got.notifications.isEmpty() && got.calls.isEmpty());
        }
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestTrayReplies)
#include "tst_trayreplies.moc"
