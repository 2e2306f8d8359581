// The tray user against the test server: refresh spacing and push, which notifications reach the
// desktop, calls, notification actions, sync entries, group folders and opening a server folder;
// the user and apps models over several accounts; avatars from the server.
#include "account.h"
#include "askhook.h"
#include "accountmanager.h"
#include "configfile.h"
#include "connectionclock.h"
#include "debuglines.h"
#include "folders/folderman.h"
#include "guiutility.h"
#include "logcapture.h"
#include "logger.h"
#include "serverfixture.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "systray.h"
#include "testfiles.h"
#include "tray/activitylistmodel.h"
#include "tray/parloreply.h"
#include "tray/imageprovider.h"
#include "tray/sortedactivitylistmodel.h"
#include "tray/user.h"
#include "tray/usermodel.h"
#include "tray/userstatusselectormodel.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace TWC;

namespace {

// Hand-driven time source. It stands still until a test raises `now`, and both readings come from
// that one number, so adding 10000 moves the elapsed time and the UTC time by the same ten
// seconds. It only counts while installed with `ConnectionClock::setInstance`; `cleanup` takes it
// out again.
class ManualClock : public ConnectionClock {
public:
    qint64 elapsedMsecs() const override { return now; }
    // UTC time is the wall clock at construction plus `now`. With the starting value of 1000000 ms
    // it reads 1000 seconds later than the moment the object was made, so compare it with other
    // readings of this clock, not with the system time.
    QDateTime currentDateTimeUtc() const override { return QDateTime::fromMSecsSinceEpoch(epochMs + now, Qt::UTC); }
    // Tests add to this and do not set it back, so the value carries over from one test to the
    // next. Write expectations as differences from the current value, not as absolute times.
    qint64 now = 1000000;
    qint64 epochMs = QDateTime::currentMSecsSinceEpoch();
};

// Also used as a prefix: a request to a single notification, such as this path followed by "/13",
// counts under it in `requestsOn` too.
const QString notificationsPath = QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications");
const QString actionPath = QStringLiteral("/ocs/v2.php/apps/test/action");

// Builds a notification whose texts follow from its id: id 1 gives the subject "notification 1"
// and the text "message 1", which the expected balloon titles rely on. `account` has to be the
// display name of the account under test, as `accountName()` returns it.
Activity notification(qint64 id, const QString &account, const QString &objectType = QStringLiteral("files"))
{
    Activity a;
    a._type = Activity::NotificationType;
    a._id = id;
    a._accountName = account;
    a._objectType = objectType;
    a._subject = QStringLiteral("notification %1").arg(id);
    a._messageText = QStringLiteral("message %1").arg(id);
    a._timestamp = QDateTime::currentDateTime();
    // Only the label and the verb are filled in. Tests that send an action hand the address to
    // `slotSendNotificationRequest` themselves, and the chat tests clear the links altogether.
    ActivityLink dismiss;
    dismiss._label = QStringLiteral("Dismiss");
    dismiss._verb = "DELETE";
    a._actionLinks = { dismiss };
    return a;
}

// The status text stays "ok" whatever the code is, so a reply built with 400 or 404 can be told
// from a success by its number alone.
QByteArray ocsXml(int code)
{
    return "<?xml version=\"1.0\"?>\n<ocs><meta><status>ok</status><statuscode>" + QByteArray::number(code)
        + "</statuscode></meta><data/></ocs>";
}

// Makes a finished sync item for a plain file with just the fields the tray user's entries are
// checked against. The result is a shared pointer, so a test may still change the item before
// handing it on, as `previews` does with the type.
SyncFileItemPtr item(const QString &file, SyncFileItem::Direction direction, SyncInstructions instruction,
    SyncFileItem::Status status, const QString &error = {})
{
    auto result = SyncFileItemPtr::create();
    result->_file = file;
    result->_type = ItemTypeFile;
    result->_direction = direction;
    result->_instruction = instruction;
    result->_status = status;
    result->_errorString = error;
    return result;
}

} // namespace

// One server, one folder manager and the application's singletons serve the whole run, while
// accounts and folders live for a single test or data row. `init` connects a fresh account and
// `cleanup` undoes whatever a test may have changed, so a test that alters further shared state
// has to add its reset there.
class TestTrayUser : public QObject {
    Q_OBJECT

    ServerFixture<KnownCredentials> _f;
    QTemporaryDir _confDir;
    // Root of the local sync folders. It lasts for the whole run, so the rows of a data-driven
    // test that use the same alias find the same directory and the files an earlier row wrote
    // there.
    QTemporaryDir _local;
    FolderMan *_folderMan = nullptr;
    // The first account of the running test. `init` sets it anew and `cleanup` deletes the account
    // behind it, so it must not be used between the two, nor after a test deletes the account
    // itself without assigning a new one.
    AccountState *_state = nullptr;
    ManualClock _clock;
    // Addresses the code under test wanted to open. The hook set in `initTestCase` appends to it
    // instead of starting a browser, and `cleanup` empties it, so a test can expect exactly its
    // own entry.
    QList<QUrl> _opened;

    // Looked up on each call rather than stored, because the user object goes away with its
    // account. The result is null when the account has no row, which is why `init` checks it once
    // for all tests.
    User *user() const { return UserModel::instance()->findUserForAccount(_state); }
    // Dereferences `user()` without a check, so it may only be called while `_state` has a row in
    // the user model.
    ActivityListModel *model() const { return user()->getActivityModel(); }
    QString accountName() const { return _state->account()->displayName(); }

    // Adds one more account for the same server and login and waits until it is connected. It
    // returns null when that takes longer than 15 seconds; the account then still sits in the
    // account manager, where `cleanup` finds and deletes it.
    AccountState *addAccount()
    {
        auto *credentials = new KnownCredentials(ServerFixture<>::user, ServerFixture<>::password);
        AccountPtr account = makeAccount(_f.server.url(), credentials);
        // Set before the account joins the manager, since joining is what leads to the connection
        // the function waits for.
        account->setDavUser(ServerFixture<>::user);
        AccountState *state = AccountManager::instance()->addAccount(account);
        return waitUntil([state] { return state->isConnected(); }, 15000) ? state : nullptr;
    }

    // Adds a paused sync folder to the test's account, with the alias doubling as the directory
    // name below `_local`. It returns null when the directory cannot be made or the folder manager
    // gives no folder, so callers have to check the result before using it.
    Folder *addFolder(const QString &alias, const QString &remote = QStringLiteral("/"))
    {
        FolderDefinition definition;
        definition.alias = alias;
        // The path ends in a slash, and the tests append file names straight to the folder's path.
        definition.localPath = _local.filePath(alias) + QLatin1Char('/');
        definition.targetPath = remote;
        // `mkpath` also succeeds when the directory already exists, which it does from the second
        // row of a data-driven test on.
        if (!QDir().mkpath(definition.localPath))
            return nullptr;
        Folder *folder = _folderMan->addFolder(_state, definition);
        // Runs of the folder's own would add entries of their own.
        if (folder)
            folder->setSyncPaused(true);
        return folder;
    }

    // Counts the requests since the last `clearRequests` whose target starts with `path`. Queries
    // and deeper paths count too, and the target is compared in its encoded form as received, so
    // give a path exactly as it goes over the wire.
    int requestsOn(const QString &path) const
    {
        int n = 0;
        for (const LoggedRequest &request : _f.server.requests()) {
            if (request.target.startsWith(path.toUtf8()))
                ++n;
        }
        return n;
    }

    // Waits until the user's counter of unanswered notification requests is back at zero. It
    // returns true at once when nothing was sent, so a test that expects no request needs a
    // further wait before it counts.
    bool waitForActions(int timeoutMs = 10000) const
    {
        return waitUntil([this] { return user()->pendingNotificationRequests() == 0; }, timeoutMs);
    }

private slots:
    void initTestCase()
    {
        // Comes first so that the settings read and written by everything below live in the
        // temporary directory and not in the configuration of whoever runs the tests.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        // Stays installed for the whole run. Returning true reports the address as opened, so the
        // code under test does not take the failure path for a missing browser.
        Utility::setBrowserOpenerForTests([this](const QUrl &url) {
            _opened.append(url);
            return true;
        });
        QVERIFY(_f.start());
        // Has to be in place before the first account connects, because the account takes its
        // capabilities from the server. `cleanup` restores the same set after tests that announce
        // more.
        _f.server.setCapabilities(withNotifications(TestServer::defaultCapabilities()));
        _folderMan = new FolderMan(this);
        Systray::instance()->setIsOpen(false);
        // The call creates the model ahead of the first account, so that it is there to hear the
        // account manager announce one.
        UserModel::instance();
        // `refreshIsSpacedOnTheClock` and `calls` decide by log lines of these two categories, so
        // a renamed category has to be changed here and there.
        TestLog::enableDebugLines("quillmere.gui.user");
        TestLog::enableDebugLines("quillmere.gui.systray");
    }

    // Gives each test and each data row a connected account, a user for it, and an empty request
    // log.
    void init()
    {
        _state = addAccount();
        QVERIFY(_state);
        QVERIFY(user());
        // Connecting starts a notification fetch of its own. It has to end before the log is
        // cleared, otherwise its request could still arrive later and be counted as the test's
        // own.
        QVERIFY(waitUntil([this] { return !user()->notificationFetchRunning(); }));
        _f.server.clearRequests();
    }

    // Qt Test runs this after every test function and every data row, also when a check failed
    // halfway. Resets therefore belong here rather than at the end of a test, where a failed check
    // would skip them.
    void cleanup()
    {
        // Folders go before the accounts, because each was added with the state of an account that
        // the next loop deletes.
        _folderMan->unloadAndDeleteAllFolders();
        // Takes all accounts, including the second and third ones some tests add, so that the next
        // test starts with a single row again.
        for (const AccountStatePtr &state : AccountManager::instance()->accounts())
            AccountManager::instance()->deleteAccount(state.data());
        // Some scripted replies are left unused on purpose, as in the rows of `actionVerbs` that
        // send nothing. Left in place they would answer a request of a later test.
        _f.server.clearScriptedReplies();
        _f.server.setNotifications(ServerFixture<>::user, {});
        _f.server.setCapabilities(withNotifications(TestServer::defaultCapabilities()));
        // Takes the hand-driven clock out, whether or not the test had installed it, so that
        // connecting the next account in `init` does not depend on a clock that stands still.
        ConnectionClock::setInstance(nullptr);
        // These settings are stored in the configuration, so the row of `calls` that turns call
        // notifications off would otherwise silence the tests after it.
        ConfigFile().setShowCallNotifications(true);
        ConfigFile().setShowChatNotifications(true);
        _opened.clear();
        // The tray icon is one object for the whole run and keeps a record of its balloons;
        // `chatNotifications` expects to find only its own there.
        Systray::instance()->clearRecord();
    }

    // A connected account fetches its notifications at once; a second tick 10 s later sends nothing,
    // one 15 s after the first fetches again.
    void refreshIsSpacedOnTheClock()
    {
        // Installed only now, after `init` has connected the account on the ordinary clock. The
        // three refreshes below then happen at the times T, T + 10 s and T + 15 s, whatever the
        // real time in between.
        ConnectionClock::setInstance(&_clock);
        LogCapture log(QStringLiteral("quillmere.gui.user"), LogCapture::allDebugRules());
        user()->slotRefresh();
        // Waits for the end of the fetch and not just for its request, so that the next refresh is
        // held back by the spacing and not by a fetch still running.
        QVERIFY(waitUntil([this] { return requestsOn(notificationsPath) == 1 && !user()->notificationFetchRunning(); }));
        _clock.now += 10000;
        user()->slotRefresh();
        // The two blanks before the 10 are right: one ends the logged text and the other is put in
        // by `QDebug` between its arguments.
        QVERIFY(log.contains(QStringLiteral("Do not check as last check is only secs ago:  10")));
        // Gives a request sent by mistake time to reach the server before the count is checked;
        // without the wait the check would pass too early.
        QTest::qWait(100);
        QCOMPARE(requestsOn(notificationsPath), 1);
        // Makes 15 seconds since the fetch. The refresh refused at 10 seconds must not have
        // restarted the spacing, or only 5 seconds would have passed here.
        _clock.now += 5000;
        user()->slotRefresh();
        QVERIFY(waitUntil([this] { return requestsOn(notificationsPath) == 2; }));
    }

    // Connecting again refreshes at once; the unchanged list comes back as 304 and adds nothing.
    void connectingRefreshesAtOnce()
    {
        _f.server.setNotifications(ServerFixture<>::user,
            QJsonArray { QJsonObject { { QStringLiteral("notification_id"), 7 }, { QStringLiteral("object_type"), QStringLiteral("files") },
                { QStringLiteral("subject"), QStringLiteral("Shared with you") } } });
        // Created after `init`, so it sees only balloons of the new connection. The notification
        // was put on the server just before, and the fetch that `init` waited for did not contain
        // it.
        QSignalSpy balloons(Logger::instance(), &Logger::guiLog);
        _state->signOutByUi();
        _state->signIn();
        QVERIFY(waitUntil([this] { return _state->isConnected() && requestsOn(notificationsPath) >= 1; }, 15000));
        // The server logs the request before the client has handled the answer, so the balloon
        // needs a wait of its own.
        QVERIFY(waitUntil([&] { return balloons.size() == 1; }));
        QCOMPARE(balloons.first().at(0).toString(), QStringLiteral("Shared with you"));
        QCOMPARE(model()->activityList().size(), 1);
        // Lets the running fetch finish first, so that the refresh asked for next is a request of
        // its own.
        QVERIFY(waitUntil([this] { return !user()->notificationFetchRunning(); }));
        user()->slotRefreshNotifications();
        // Checks for at least two, because the number of fetches that signing in causes is not
        // fixed by this test; only the balloon and row counts below have to stay at one.
        QVERIFY(waitUntil([this] { return requestsOn(notificationsPath) >= 2 && !user()->notificationFetchRunning(); }));
        QCOMPARE(balloons.size(), 1);
        QCOMPARE(model()->activityList().size(), 1);
    }

    // Push ready stops polling; push gone polls again.
    void pushReplacesPolling()
    {
        // Setting an interval starts the polling timer, which gives the test a running timer that
        // push then has to stop.
        user()->setNotificationRefreshInterval(std::chrono::minutes(1));
        QVERIFY(user()->notificationRefreshTimerActive());
        QJsonObject capabilities = withNotifications(TestServer::defaultCapabilities());
        capabilities.insert(QStringLiteral("notify_push"), _f.server.pushCapability());
        // The server gets the same capabilities as the account below, so that an account asking it
        // again does not lose the push entry in the middle of the test.
        _f.server.setCapabilities(capabilities);
        // The spy has to exist before the capabilities are set, since setting them is what starts
        // the push connection.
        QSignalSpy ready(_state->account().data(), &Account::pushNotificationsReady);
        _state->account()->setCapabilities(capabilities.toVariantMap());
        QVERIFY(ready.wait(10000));
        QVERIFY(!user()->notificationRefreshTimerActive());
        // A pushed notification fetches the list.
        QVERIFY(waitUntil([this] { return !user()->notificationFetchRunning(); }));
        // Cleared once no fetch is running, so the request awaited below can only be put down to
        // the pushed message.
        _f.server.clearRequests();
        _f.server.pushNotify("notify_notification", ServerFixture<>::user);
        QVERIFY(waitUntil([this] { return requestsOn(notificationsPath) >= 1; }));

        QSignalSpy disabled(_state->account().data(), &Account::pushNotificationsDisabled);
        // Refusals are switched on before the connections drop. In the other order the client
        // could connect again at once, and push would not be reported as gone.
        _f.server.setPushRefusals(-1);
        _f.server.dropPushConnections();
        QVERIFY(disabled.wait(15000));
        QVERIFY(user()->notificationRefreshTimerActive());
    }

    // Each row shows the list `first`, moves the clock by `waitMs` and may show a second list. A
    // negative id stands for the positive one with its permission to raise a dialog removed.
    // `balloons` holds the titles over both rounds, `rows` the entries left at the end.
    void notificationDisplay_data()
    {
        QTest::addColumn<QList<qint64>>("first");
        QTest::addColumn<QList<qint64>>("second");
        QTest::addColumn<qint64>("waitMs");
        QTest::addColumn<QStringList>("balloons");
        QTest::addColumn<int>("rows");
        QTest::newRow("one") << QList<qint64> { 1 } << QList<qint64> {} << qint64(0) << QStringList { QStringLiteral("notification 1") } << 1;
        // A single new notification lends its own subject to the balloon; several at once share
        // one balloon that states their number, while each still gets its row.
        QTest::newRow("three new") << QList<qint64> { 1, 2, 3 } << QList<qint64> {} << qint64(0)
                                   << QStringList { QStringLiteral("3 notification(s)") } << 3;
        QTest::newRow("already notified") << QList<qint64> { 1 } << QList<qint64> { 1 } << qint64(0)
                                          << QStringList { QStringLiteral("notification 1") } << 1;
        // 3600001 ms is one millisecond more than an hour (3600 × 1000). The balloon comes back,
        // but the row is not doubled.
        QTest::newRow("again after an hour") << QList<qint64> { 1 } << QList<qint64> { 1 } << qint64(3600001)
                                             << QStringList { QStringLiteral("notification 1"), QStringLiteral("notification 1") } << 1;
        // The second list repeats 1 and 2 and adds 3 and 4. Only the new ones are counted, so both
        // rounds give the title "2 notification(s)". The equal title must not cause the second
        // balloon to be taken for a repeat, and four rows remain.
        QTest::newRow("two batches of the same size") << QList<qint64> { 1, 2 } << QList<qint64> { 1, 2, 3, 4 } << qint64(0)
                                                      << QStringList { QStringLiteral("2 notification(s)"), QStringLiteral("2 notification(s)") } << 4;
        // The notification without permission to raise gets neither a balloon nor a row.
        QTest::newRow("may not raise") << QList<qint64> { -1 } << QList<qint64> {} << qint64(0) << QStringList {} << 0;
    }

    // What a fetched list shows: one balloon per new batch, the batch's rows, nothing twice within the hour.
    void notificationDisplay()
    {
        QFETCH(QList<qint64>, first);
        QFETCH(QList<qint64>, second);
        QFETCH(qint64, waitMs);
        QFETCH(QStringList, balloons);
        QFETCH(int, rows);
        ConnectionClock::setInstance(&_clock);
        QSignalSpy shown(Logger::instance(), &Logger::guiLog);
        // Turns the ids of a data row into notifications: -1 becomes id 1 with
        // `_mayRaiseCallDialog` false, 1 the same notification with it true.
        const auto list = [this](const QList<qint64> &ids) {
            ActivityList result;
            for (const qint64 id : ids) {
                Activity a = notification(qAbs(id), accountName());
                a._mayRaiseCallDialog = id > 0;
                result.append(a);
            }
            return result;
        };
        user()->slotBuildNotificationDisplay(list(first));
        _clock.now += waitMs;
        // The second round runs when the row gives a second list or a wait; with a wait alone the
        // first list is shown again. Rows with neither are judged by a single call.
        if (!second.isEmpty() || waitMs)
            user()->slotBuildNotificationDisplay(list(second.isEmpty() ? first : second));
        QStringList titles;
        for (const QList<QVariant> &arguments : shown) {
            titles.append(arguments.at(0).toString());
            QCOMPARE(arguments.at(1).toString(), QString()); // one account: no account line
        }
        QCOMPARE(titles, balloons);
        QCOMPARE(model()->activityList().size(), rows);
    }

    // With two accounts a balloon names its account.
    void twoAccountsNameTheAccount()
    {
        // A second connected account is enough to change the balloons; it receives no notification
        // itself.
        AccountState *second = addAccount();
        QVERIFY(second);
        QSignalSpy shown(Logger::instance(), &Logger::guiLog);
        user()->slotBuildNotificationDisplay({ notification(5, accountName()) });
        // The ids differ from the 5 used before, so these two count as new. The test thus covers
        // both forms of balloon, the single subject and the one that states a number.
        user()->slotBuildNotificationDisplay({ notification(6, accountName()), notification(7, accountName()) });
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown.at(0).at(1).toString(), accountName());
        QCOMPARE(shown.at(1).at(1).toString(), accountName());
    }

    // Whether a chat notification carries a message id decides its way to the desktop. Without one
    // it is a plain balloon through the logger and leaves no row; with one it goes to the tray
    // icon instead and leaves a row, which a reply can be attached to.
    void chatNotifications_data()
    {
        QTest::addColumn<QString>("messageId");
        QTest::addColumn<bool>("plainBalloon");
        QTest::addColumn<int>("rows");
        QTest::newRow("without message id") << QString() << true << 0;
        QTest::newRow("with message id") << QStringLiteral("42") << false << 1;
    }

    void chatNotifications()
    {
        QFETCH(QString, messageId);
        QFETCH(bool, plainBalloon);
        QFETCH(int, rows);
        QSignalSpy shown(Logger::instance(), &Logger::guiLog);
        Activity chat = notification(9, accountName(), QStringLiteral("chat"));
        chat._actionLinks.clear();
        chat.parloNotificationData.conversationToken = QStringLiteral("tok");
        chat.parloNotificationData.messageId = messageId;
        user()->slotBuildNotificationDisplay({ chat });
        QCOMPARE(shown.size(), plainBalloon ? 1 : 0);
        // The second argument here is the text of the message, not the account line that the
        // balloons of other notifications carry in that place.
        if (plainBalloon)
            QCOMPARE(shown.first(), (QList<QVariant> { chat._subject, chat._messageText }));
        // Checked together with the logger's count, so that a message shown both ways, or not at
        // all, fails.
        QCOMPARE(Systray::instance()->record().balloons.size(), plainBalloon ? 0 : 1);
        QCOMPARE(model()->activityList().size(), rows);
    }

    // A chat reply lands on the row it was sent from, found by its notification when the answer
    // comes, though rows came and went meanwhile; a failed reply frees its job.
    void chatReplyLandsOnItsRow()
    {
        // Token and message id follow from the notification id, 21 giving "tok21" and "m21", so
        // each row has its own chat address on the server and the replies can be told apart by
        // path.
        const auto chatRow = [this](qint64 id) {
            Activity chat = notification(id, accountName(), QStringLiteral("chat"));
            chat._actionLinks.clear();
            chat.parloNotificationData.conversationToken = QStringLiteral("tok%1").arg(id);
            chat.parloNotificationData.messageId = QStringLiteral("m%1").arg(id);
            return chat;
        };
        // The reply text the server sends back. It is the same text the tests send, and it is what
        // a row is expected to show as sent.
        const QByteArray answer = "{\"ocs\":{\"meta\":{\"status\":\"ok\",\"statuscode\":200},\"data\":{\"message\":\"on my way\"}}}";
        ScriptedReply slow = scripted("POST", QStringLiteral("/ocs/v2.php/apps/vossel/api/v1/chat/tok21"), 201, answer,
            { { "Content-Type", "application/json" } });
        // The answer has to stay out long enough for the row above to be removed in between; one
        // second leaves room for that.
        slow.delayMs = 1000;
        _f.server.addScriptedReply(slow);
        _f.server.addScriptedReply(scripted("POST", QStringLiteral("/ocs/v2.php/apps/vossel/api/v1/chat/tok22"), 500, "no"));
        // The rows are 20, 21 and 22 at the positions 0, 1 and 2, which the check of `rowOf(21)`
        // below confirms before anything depends on it.
        model()->addEntriesToActivityList({ chatRow(20), chatRow(21), chatRow(22) });
        const auto rowOf = [this](qint64 id) {
            const ActivityList rows = model()->activityList();
            for (int row = 0; row < rows.size(); ++row) {
                if (rows.at(row)._id == id)
                    return row;
            }
            return -1;
        };
        // Reads the reply text recorded on the row of a notification. A notification without a row
        // gives an empty string, the same as a row without a reply, so the row count has to be
        // checked separately where that matters.
        const auto sentOn = [&](qint64 id) {
            const int row = rowOf(id);
            return row < 0 ? QString() : model()->data(model()->index(row), ActivityListModel::ParloNotificationMessageSentRole).toString();
        };
        QCOMPARE(rowOf(21), 1);
        user()->sendReplyMessage(rowOf(21), QStringLiteral("tok21"), QStringLiteral("on my way"), QStringLiteral("m21"));
        // While the answer is on its way, the row above goes and the row below moves up.
        QVERIFY(waitUntil([this] { return requestsOn(QStringLiteral("/ocs/v2.php/apps/vossel/api/v1/chat/tok21")) == 1; }));
        // Removing position 0 moves 21 from 1 to 0 and 22 from 2 to 1. A reply that kept the
        // position it was sent from would now write its text on 22, which the check of
        // `sentOn(22)` would catch.
        model()->removeActivityFromActivityList(0);
        QCOMPARE(rowOf(21), 0);
        QVERIFY(waitUntil([&] { return sentOn(21) == QLatin1String("on my way"); }, 10000));
        QCOMPARE(sentOn(22), QString());
        // Each reply runs as a child object of the user. None may be left once the answer is in,
        // or the user would collect one per message.
        QVERIFY(waitUntil([this] { return user()->findChildren<ParloReply *>().isEmpty(); }));

        // A failed reply: nothing recorded, and the reply goes.
        user()->sendReplyMessage(rowOf(22), QStringLiteral("tok22"), QStringLiteral("late"), QStringLiteral("m22"));
        // Waits for the request itself first, so that the missing reply object below means that
        // the failure was handled and not that sending had yet to begin.
        QVERIFY(waitUntil([this] { return requestsOn(QStringLiteral("/ocs/v2.php/apps/vossel/api/v1/chat/tok22")) == 1; }));
        QVERIFY(waitUntil([this] { return user()->findChildren<ParloReply *>().isEmpty(); }, 10000));
        QCOMPARE(sentOn(22), QString());
        QCOMPARE(sentOn(21), QStringLiteral("on my way"));

        // A row gone before the answer came: nothing lands elsewhere.
        ScriptedReply late = scripted("POST", QStringLiteral("/ocs/v2.php/apps/vossel/api/v1/chat/tok22"), 201, answer,
            { { "Content-Type", "application/json" } });
        late.delayMs = 800;
        _f.server.addScriptedReply(late);
        user()->sendReplyMessage(rowOf(22), QStringLiteral("tok22"), QStringLiteral("on my way"), QStringLiteral("m22"));
        // The count is two because the failed reply to the same chat is still in the log.
        QVERIFY(waitUntil([this] { return requestsOn(QStringLiteral("/ocs/v2.php/apps/vossel/api/v1/chat/tok22")) == 2; }));
        // With 22 gone only 21 is left, and it already shows a text from the first reply. The late
        // answer must neither bring a row back nor touch that one.
        model()->removeActivityFromActivityList(rowOf(22));
        QVERIFY(waitUntil([this] { return user()->findChildren<ParloReply *>().isEmpty(); }, 10000));
        QCOMPARE(model()->activityList().size(), 1);
        QCOMPARE(sentOn(21), QStringLiteral("on my way"));
    }

    // The number of dialogs is out of two calls given to the user, of which one may not raise a
    // dialog; that is why the plain case expects 1 and not 2.
    void calls_data()
    {
        QTest::addColumn<bool>("doNotDisturb");
        QTest::addColumn<bool>("callNotifications");
        QTest::addColumn<int>("dialogs");
        QTest::newRow("online") << false << true << 1;
        QTest::newRow("do not disturb") << true << true << 0;
        QTest::newRow("call notifications off") << false << false << 0;
    }

    // A call opens its dialog, once per id; never under do-not-disturb or with call notifications off.
    void calls()
    {
        QFETCH(bool, doNotDisturb);
        QFETCH(bool, callNotifications);
        QFETCH(int, dialogs);
        ConfigFile().setShowCallNotifications(callNotifications);
        if (doNotDisturb) {
            QJsonObject capabilities = withNotifications(TestServer::defaultCapabilities());
            capabilities.insert(QStringLiteral("user_status"), QJsonObject { { QStringLiteral("enabled"), true } });
            // The server's state first: the account's new capabilities fetch the status at once.
            _f.server.setUserStatus(ServerFixture<>::user, QJsonObject { { QStringLiteral("status"), QStringLiteral("dnd") } });
            _f.server.setCapabilities(capabilities);
            _state->account()->setCapabilities(capabilities.toVariantMap());
            const auto connector = _state->account()->userStatusConnector();
            // Setting the capabilities already starts a fetch, but it may be over before a spy can
            // listen. A second one is asked for here, so there is a signal the spy is certain to
            // be in time for.
            QSignalSpy fetched(connector.get(), &UserStatusConnector::userStatusFetched);
            connector->fetchUserStatus();
            QVERIFY(fetched.wait());
            // Makes sure the precondition holds. Without it the row could pass with no dialog for
            // some other reason.
            QCOMPARE(connector->userStatus().state(), UserStatus::OnlineStatus::DoNotDisturb);
        }
        LogCapture log(QStringLiteral("quillmere.gui.systray"), LogCapture::allDebugRules());
        Activity call = notification(11, accountName(), QStringLiteral("call"));
        // Has an id of its own, so if its dialog stays away that is due to the missing permission
        // and not to the id having been seen before.
        Activity silent = notification(12, accountName(), QStringLiteral("call"));
        silent._mayRaiseCallDialog = false;
        user()->slotBuildIncomingCallDialogs({ call, silent });
        // Dialogs are counted by the line logged when one starts, so the wording of that line is
        // part of what this test depends on.
        QCOMPARE(log.startingWith(QStringLiteral("Starting a new call dialog")).size(), dialogs);
    }

    // Verbs are compared with case: "GET" is sent and "get" is not. A verb outside the four sends
    // nothing and leaves the entry in the list.
    void actionVerbs_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<bool>("sent");
        for (const char *verb : { "GET", "PUT", "POST", "DELETE" })
            QTest::newRow(verb) << QByteArray(verb) << true;
        QTest::newRow("get") << QByteArray("get") << false;
        QTest::newRow("PATCH") << QByteArray("PATCH") << false;
    }

    void actionVerbs()
    {
        QFETCH(QByteArray, verb);
        QFETCH(bool, sent);
        _f.server.addScriptedReply(scripted(verb, actionPath, 200, ocsXml(100)));
        model()->addNotificationToActivityList(notification(1, accountName()));
        user()->slotSendNotificationRequest(accountName(), _f.at(actionPath).toString(), verb, 0);
        QVERIFY(waitForActions());
        // When nothing was sent the counter was zero from the start and the wait above returned at
        // once. The 200 ms give a request sent by mistake time to show up.
        QTest::qWait(sent ? 0 : 200);
        QCOMPARE(requestsOn(actionPath), sent ? 1 : 0);
        // A sent action answered with code 100 takes its entry away; one that was not sent leaves
        // it.
        QCOMPARE(model()->activityList().size(), sent ? 0 : 1);
    }

    // Success is read from the code inside the reply: 100, 200 and 202 remove the entry. A reply
    // that is fine as HTTP but carries 400 keeps it, as does a plain HTTP 404.
    void actionReplies_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<int>("ocsCode");
        QTest::addColumn<bool>("removed");
        QTest::newRow("100") << 200 << 100 << true;
        QTest::newRow("200") << 200 << 200 << true;
        QTest::newRow("202") << 200 << 202 << true;
        QTest::newRow("OCS 400") << 200 << 400 << false;
        QTest::newRow("HTTP 404") << 404 << 404 << false;
    }

    // The answer removes the entry the action was sent for, also when a row before it went meanwhile.
    void actionReplies()
    {
        QFETCH(int, httpStatus);
        QFETCH(int, ocsCode);
        QFETCH(bool, removed);
        ScriptedReply slow = scripted("POST", actionPath, httpStatus, ocsXml(ocsCode));
        // Holds the answer back while the test checks the counter, tries a fetch and removes a
        // row, all of which must happen with the request still open.
        slow.delayMs = 300;
        _f.server.addScriptedReply(slow);
        for (const qint64 id : { 1, 2, 3 })
            model()->addNotificationToActivityList(notification(id, accountName()));
        const ActivityList before = model()->activityList();
        // Taken from the list instead of assuming which id stands in the middle, so the test does
        // not depend on whether new entries go to the front or the end.
        const Activity target = before.at(1);
        user()->slotSendNotificationRequest(accountName(), _f.at(actionPath).toString(), "POST", 1);
        QCOMPARE(user()->pendingNotificationRequests(), 1);
        // Fetches wait for the answer.
        LogCapture log(QStringLiteral("quillmere.gui.user"));
        // With the counter at one the fetch is put off, and the log line is the evidence for it.
        user()->slotRefreshNotifications();
        QVERIFY(log.contains(QStringLiteral("Notification request counter not zero.")));
        // The target moves from position 1 to 0. Removing by the position given when the action
        // was sent would now take the entry after it, and `after` would still contain the target.
        model()->removeActivityFromActivityList(0);
        QVERIFY(waitForActions());
        const ActivityList after = model()->activityList();
        QCOMPARE(after.contains(target), !removed);
        // Three entries less the one removed by hand leave two, and one when the answer removes
        // the target as well.
        QCOMPARE(after.size(), removed ? 1 : 2);
    }

    // No request for an unknown account or a link that is no web address; the counter stays free.
    void actionsThatSendNothing_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("link");
        QTest::newRow("unknown account") << QStringLiteral("nobody@nowhere") << QString();
        QTest::newRow("empty link") << QString() << QStringLiteral("");
        QTest::newRow("not a web address") << QString() << QStringLiteral("file:///etc/passwd");
        QTest::newRow("no host") << QString() << QStringLiteral("/ocs/v2.php/apps/test/action");
        // The bracket of the IPv6 address is not closed, so `QUrl` cannot make a valid address of
        // it.
        QTest::newRow("broken") << QString() << QStringLiteral("http://[::1");
    }

    void actionsThatSendNothing()
    {
        QFETCH(QString, account);
        QFETCH(QString, link);
        model()->addNotificationToActivityList(notification(1, accountName()));
        user()->slotSendNotificationRequest(account.isEmpty() ? accountName() : account,
            link.isNull() ? _f.at(actionPath).toString() : link, "POST", 0);
        // Checked right after the call: a counter raised for a request that is not sent would have
        // no answer to bring it down again.
        QCOMPARE(user()->pendingNotificationRequests(), 0);
        QTest::qWait(100);
        QCOMPARE(requestsOn(actionPath), 0);
        QCOMPARE(model()->activityList().size(), 1);
        // Shows the consequence that matters. Fetches wait while the counter is above zero, so
        // this one only reaches the server if the refused action left it alone.
        user()->slotRefreshNotifications();
        QVERIFY(waitUntil([this] { return requestsOn(notificationsPath) == 1; }));
    }

    // A link to another server gets the request, but not the account's login; the log keeps no query.
    void actionOnAnotherServer()
    {
        QTemporaryDir dir;
        // A second server with its own address, which makes the link foreign to the account. It
        // gets its own directory and ends with the test.
        TestServer other(dir.filePath(QStringLiteral("other")));
        QVERIFY(other.start());
        other.addScriptedReply(scripted("DELETE", actionPath, 200, ocsXml(200)));
        model()->addNotificationToActivityList(notification(1, accountName()));
        LogCapture log(QStringLiteral("quillmere.gui.user"));
        // The query is there for the log check at the end: it belongs to the request but must not
        // appear in what the user category writes.
        user()->slotSendNotificationRequest(accountName(), urlAt(other, actionPath).toString() + QStringLiteral("?token=s3cret"), "DELETE", 0);
        QVERIFY(waitForActions());
        const QList<LoggedRequest> requests = other.requests();
        QCOMPARE(requests.size(), 1);
        // A missing header comes back as an empty array, so this says that no login was sent
        // along.
        QCOMPARE(requests.first().header("Authorization"), QByteArray());
        QVERIFY(!log.contains(QStringLiteral("s3cret")));
    }

    // Seeded notifications come in sorted, actions first; Dismiss and a POST answered 100 take their rows, a 404 keeps its row.
    void notificationsEndToEnd()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Builds a notification in the server's JSON form. `minutesAgo` sets the date, so the
        // seeds get distinct ages that do not follow the order of their ids.
        const auto seed = [&](qint64 id, const QString &type, qint64 minutesAgo, const QJsonArray &actions) {
            return QJsonObject { { QStringLiteral("notification_id"), double(id) }, { QStringLiteral("object_type"), type },
                { QStringLiteral("object_id"), QStringLiteral("tok/5") }, { QStringLiteral("subject"), QStringLiteral("n%1").arg(id) },
                { QStringLiteral("datetime"), now.addSecs(-60 * minutesAgo).toString(Qt::ISODate) }, { QStringLiteral("actions"), actions } };
        };
        const auto act = [&](const QString &type, const QString &path) {
            return QJsonObject { { QStringLiteral("label"), type }, { QStringLiteral("link"), _f.at(path).toString() }, { QStringLiteral("type"), type } };
        };
        const QString accept = QStringLiteral("/ocs/v2.php/apps/test/accept");
        const QString refuse = QStringLiteral("/ocs/v2.php/apps/test/refuse");
        // The seeds with actions are 11 (five minutes old) and 14 (three); those without are 12
        // (one minute) and 13 (two). The expected order 11, 14, 12, 13 therefore needs the entries
        // with actions placed before newer ones without.
        _f.server.setNotifications(ServerFixture<>::user, QJsonArray {
            seed(11, QStringLiteral("remote_share"), 5, { act(QStringLiteral("POST"), accept), act(QStringLiteral("DELETE"), accept) }),
            seed(12, QStringLiteral("chat"), 1, {}), seed(13, QStringLiteral("files"), 2, {}),
            seed(14, QStringLiteral("files"), 3, { act(QStringLiteral("POST"), refuse) }) });
        _f.server.addScriptedReply(scripted("POST", accept, 200, ocsXml(100)));
        _f.server.addScriptedReply(scripted("POST", refuse, 404, ocsXml(404)));
        SortedActivityListModel sorted;
        sorted.setSourceModel(model());
        user()->slotRefreshNotifications();
        QVERIFY(waitUntil([this] { return model()->activityList().size() == 4; }));
        // Reads the ids through the sorting model, in the order a user would see them, not in the
        // order of the account's own list.
        const auto shown = [&sorted] {
            QList<qint64> ids;
            for (int row = 0; row < sorted.rowCount(); ++row)
                ids.append(sorted.index(row, 0).data(ActivityListModel::ActivityRole).value<Activity>()._id);
            return ids;
        };
        QCOMPARE(shown(), (QList<qint64> { 11, 14, 12, 13 }));
        // Rows act through the entry's index in the account's list.
        const auto sourceRow = [&sorted](int shownRow) { return sorted.index(shownRow, 0).data(ActivityListModel::ActivityIndexRole).toInt(); };
        // Shown row 3 is notification 13. It has no action of its own, and its dismissal goes to
        // the notification's path on the server, which the last check of this test counts.
        model()->slotTriggerDismiss(sourceRow(3));
        QVERIFY(waitForActions());
        QCOMPARE(shown(), (QList<qint64> { 11, 14, 12 }));
        // Shown row 0 is 11, and action 0 its POST to `accept`. The DELETE offered as action 1 has
        // the same path, so the count of one below also shows that only the chosen action was
        // sent.
        model()->slotTriggerAction(sourceRow(0), 0);
        QVERIFY(waitForActions());
        QCOMPARE(shown(), (QList<qint64> { 14, 12 }));
        // With 11 gone, shown row 0 is 14, whose POST is answered with 404, so the list must look
        // the same afterwards.
        model()->slotTriggerAction(sourceRow(0), 0);
        QVERIFY(waitForActions());
        QCOMPARE(shown(), (QList<qint64> { 14, 12 }));
        QCOMPARE(requestsOn(accept), 1);
        QCOMPARE(requestsOn(refuse), 1);
        QCOMPARE(requestsOn(notificationsPath + QStringLiteral("/13")), 1);
    }

    // Direction, instruction and status are kept as plain integers in the table and cast back in
    // the test. `text` is compared with the subject of an error entry but with the message of a
    // file entry, and `verb` with the first action offered, empty for none.
    void syncEntries_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("entry"); // "", "file" or "error"
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<int>("balloons");
        const int up = SyncFileItem::Up;
        const int down = SyncFileItem::Down;
        QTest::newRow("changed on the server") << "a.txt" << down << int(TRELM_INSTRUCTION_SYNC) << int(SyncFileItem::Success) << "" << "" << QByteArray() << 0;
        QTest::newRow("changed here") << "a.txt" << up << int(TRELM_INSTRUCTION_SYNC) << int(SyncFileItem::Success) << "file" << "You changed a.txt" << QByteArray() << 0;
        // The item lies in a subdirectory, but the entry's text gives the file name alone.
        QTest::newRow("created here") << "d/b.txt" << up << int(TRELM_INSTRUCTION_NEW) << int(SyncFileItem::Success) << "file" << "You created b.txt" << QByteArray() << 0;
        QTest::newRow("deleted here") << "a.txt" << up << int(TRELM_INSTRUCTION_REMOVE) << int(SyncFileItem::Success) << "file" << "You deleted a.txt" << QByteArray() << 0;
        QTest::newRow("new from the server") << "a.txt" << down << int(TRELM_INSTRUCTION_NEW) << int(SyncFileItem::Success) << "file" << "Synced a.txt" << QByteArray() << 0;
        QTest::newRow("ignored") << "a.txt" << up << int(TRELM_INSTRUCTION_IGNORE) << int(SyncFileItem::FileIgnored) << "" << "" << QByteArray() << 0;
        // Of the two sides of a conflict only the copy, recognised by its name, makes an entry
        // that offers to resolve it; the row after next has the same instruction and status with
        // the plain name and makes none.
        QTest::newRow("conflict copy") << "a (conflicted copy 2026-01-02 030405).txt" << down << int(TRELM_INSTRUCTION_CONFLICT)
                                       << int(SyncFileItem::Conflict) << "error" << "boom" << QByteArray("FIX_CONFLICT_LOCALLY") << 0;
        QTest::newRow("conflict, not the copy") << "a.txt" << down << int(TRELM_INSTRUCTION_CONFLICT) << int(SyncFileItem::Conflict) << "" << "" << QByteArray() << 0;
        // The only row with a balloon. The test reports each item twice, so the 1 also covers the
        // suppressed repeat.
        QTest::newRow("invalid name") << "a:b.txt" << up << int(TRELM_INSTRUCTION_NEW) << int(SyncFileItem::FileNameInvalid)
                                      << "error" << "boom" << QByteArray("RENAME_LOCAL_FILE") << 1;
        QTest::newRow("error") << "a.txt" << up << int(TRELM_INSTRUCTION_NEW) << int(SyncFileItem::NormalError) << "error" << "boom" << QByteArray() << 0;
    }

    // What a finished item makes: nothing, a file entry with its text, or an error entry with its action.
    void syncEntries()
    {
        QFETCH(QString, file);
        QFETCH(int, direction);
        QFETCH(int, instruction);
        QFETCH(int, status);
        QFETCH(QString, entry);
        QFETCH(QString, text);
        QFETCH(QByteArray, verb);
        QFETCH(int, balloons);
        Folder *folder = addFolder(QStringLiteral("f"));
        QVERIFY(folder);
        QSignalSpy shown(Logger::instance(), &Logger::guiLog);
        // Items that did not succeed carry the error text "boom", which has to turn up as the
        // subject of the error entry.
        const SyncFileItemPtr done = item(file, SyncFileItem::Direction(direction), SyncInstructions(instruction),
            SyncFileItem::Status(status), status == SyncFileItem::Success ? QString() : QStringLiteral("boom"));
        // Goes through the dispatcher with the folder's alias, so the lookup from alias to folder
        // is tested along with the entry itself.
        emit ProgressDispatcher::instance()->itemCompleted(folder->alias(), done, ErrorCategory::NoError);
        // The same invalid name again within the hour shows no second balloon.
        emit ProgressDispatcher::instance()->itemCompleted(folder->alias(), done, ErrorCategory::NoError);
        const ActivityList rows = model()->activityList();
        const ActivityList errors = model()->errorEntries();
        if (entry.isEmpty()) {
            QVERIFY(rows.isEmpty());
        } else {
            QVERIFY(!rows.isEmpty());
            const Activity &made = rows.first();
            QCOMPARE(made._folderAlias, folder->alias());
            // File and error entries keep their text in different fields: "You changed a.txt" is a
            // message, "boom" a subject.
            QCOMPARE(entry == QLatin1String("error") ? made._subject : made._messageText, text);
            QCOMPARE(errors.isEmpty(), entry != QLatin1String("error"));
            QCOMPARE(made._actionLinks.isEmpty() ? QByteArray() : made._actionLinks.first()._verb, verb);
        }
        QCOMPARE(shown.size(), balloons);
    }

    // A local file gets a preview of its type; a placeholder does not.
    void previews_data()
    {
        QTest::addColumn<bool>("virtualFile");
        QTest::newRow("local") << false;
        QTest::newRow("virtual") << true;
    }

    void previews()
    {
        QFETCH(bool, virtualFile);
        Folder *folder = addFolder(QStringLiteral("p"));
        QVERIFY(folder);
        // The file is really written, so the local row describes something that exists on disk.
        QVERIFY(TestFiles::writeFile(folder->path() + QStringLiteral("notes.txt"), "text"));
        SyncFileItemPtr done = item(QStringLiteral("notes.txt"), SyncFileItem::Up, TRELM_INSTRUCTION_NEW, SyncFileItem::Success);
        // Changes the shared item before it is processed. The file on disk stays the same, so the
        // type alone makes the difference.
        if (virtualFile)
            done->_type = ItemTypeVirtualFile;
        user()->processCompletedSyncItem(folder, done);
        const ActivityList rows = model()->activityList();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first()._previewList.size(), virtualFile ? 0 : 1);
        if (!virtualFile) {
            QCOMPARE(rows.first()._previewList.first()._mimeType, QStringLiteral("text/plain"));
            // The preview's address lies on the account's server, not on the local disk.
            QVERIFY(rows.first()._previewList.first()._source.startsWith(_state->account()->url().toString()));
        }
    }

    // Discovery's end drops the errors of files that went; the run's end lists the folder's conflicts.
    void progressCleansAndListsConflicts()
    {
        Folder *folder = addFolder(QStringLiteral("r"));
        QVERIFY(folder);
        // Of the three names in this test only this one exists on disk; neither the failed file
        // nor the conflicted copy is there when discovery's end is reported.
        QVERIFY(TestFiles::writeFile(folder->path() + QStringLiteral("kept.txt"), "x"));
        user()->processCompletedSyncItem(folder, item(QStringLiteral("gone.txt"), SyncFileItem::Up, TRELM_INSTRUCTION_NEW,
                                                     SyncFileItem::NormalError, QStringLiteral("failed once")));
        user()->processCompletedSyncItem(folder, item(QStringLiteral("kept (conflicted copy 2026-01-01 000000).txt"), SyncFileItem::Down,
                                                     TRELM_INSTRUCTION_CONFLICT, SyncFileItem::Conflict, QStringLiteral("conflict")));
        QCOMPARE(model()->errorEntries().size(), 2);

        QSignalSpy conflicts(ProgressDispatcher::instance(), &ProgressDispatcher::folderConflicts);
        ProgressInfo done;
        done._status = ProgressInfo::Done;
        emit ProgressDispatcher::instance()->progressInfo(folder->alias(), done);
        QCOMPARE(conflicts.size(), 1);
        // The list names the conflicted copy alone. The error for the missing file is an error
        // entry too, but no conflict.
        QCOMPARE(conflicts.first().at(1).toStringList(), QStringList { QStringLiteral("kept (conflicted copy 2026-01-01 000000).txt") });

        ProgressInfo reconcile;
        reconcile._status = ProgressInfo::Reconcile;
        emit ProgressDispatcher::instance()->progressInfo(folder->alias(), reconcile);
        // The folder's first discovery reads the file system alone: every stale-able entry goes.
        QVERIFY(model()->errorEntries().isEmpty());
        conflicts.clear();
        emit ProgressDispatcher::instance()->progressInfo(folder->alias(), done);
        QCOMPARE(conflicts.size(), 1);
        // The signal comes again with an empty list and is not left out, so a listener learns that
        // the earlier conflict is gone.
        QCOMPARE(conflicts.first().at(1).toStringList(), QStringList());
    }

    // An item error of the engine lives ten minutes on the clock, with one balloon.
    void itemErrorsExpire()
    {
        ConnectionClock::setInstance(&_clock);
        Folder *folder = addFolder(QStringLiteral("e"));
        QVERIFY(folder);
        QSignalSpy shown(Logger::instance(), &Logger::guiLog);
        // The check runs on a real timer while the age of an entry is read from the test's clock.
        // The short interval lets the test see several checks, and it has to be set before the
        // error arrives and starts the timer.
        user()->expiryCheckInterval = std::chrono::milliseconds(20);
        emit ProgressDispatcher::instance()->addErrorToGui(folder->alias(), SyncFileItem::Conflict, QStringLiteral("clash"),
            QStringLiteral("a.txt"), ErrorCategory::GenericError);
        QCOMPARE(model()->errorEntries().size(), 1);
        QCOMPARE(model()->errorEntries().first()._actionLinks.first()._verb, QByteArray("FIX_CONFLICT_LOCALLY"));
        QCOMPARE(shown.size(), 1);
        QVERIFY(user()->expiryCheckTimerActive());
        // Time for about five checks with the clock standing still: the entry must outlast them,
        // since no time has passed for it.
        QTest::qWait(100);
        QCOMPARE(model()->errorEntries().size(), 1);
        // Moves the clock by exactly the lifetime, so an entry that has just reached that age
        // already counts as expired.
        _clock.now += User::errorEntryLifetimeMs;
        QVERIFY(waitUntil([this] { return model()->errorEntries().isEmpty(); }));
        // With no entry left to watch, the timer has to stop by itself.
        QVERIFY(waitUntil([this] { return !user()->expiryCheckTimerActive(); }));
    }

    // Folders of other accounts and unknown aliases are none of this user's business.
    void otherFoldersAreIgnored()
    {
        // No folder has this alias, so neither the error nor the finished item may leave an entry
        // with the test's user.
        emit ProgressDispatcher::instance()->syncError(QStringLiteral("nope"), QStringLiteral("x"), ErrorCategory::GenericError);
        emit ProgressDispatcher::instance()->itemCompleted(QStringLiteral("nope"),
            item(QStringLiteral("a"), SyncFileItem::Up, TRELM_INSTRUCTION_NEW, SyncFileItem::Success), ErrorCategory::NoError);
        QVERIFY(model()->activityList().isEmpty());
    }

    // A row either lets the server build the reply from `folders` or gives the raw `body` for a
    // broken one. An empty `entries` means that even the local folder's line is absent from the
    // menu.
    void groupFolders_data()
    {
        QTest::addColumn<QByteArray>("body"); // empty: the server's own list of `folders`
        QTest::addColumn<QJsonValue>("folders");
        QTest::addColumn<QStringList>("entries"); // "name|parentPath|fullPath", the local folder as "local"
        QTest::addColumn<bool>("warned");
        const auto mount = [](const QJsonValue &point) { return QJsonObject { { QStringLiteral("mount_point"), point } }; };
        // The server lists "Team/Docs" first, but the menu sorts by full path, so "Archive" comes
        // before it. The last part of the path becomes the name and the rest the parent: "Docs"
        // below "Team".
        QTest::newRow("two") << QByteArray() << QJsonValue(QJsonObject { { QStringLiteral("1"), mount(QStringLiteral("Team/Docs")) }, { QStringLiteral("2"), mount(QStringLiteral("Archive")) } })
                             << QStringList { QStringLiteral("local"), QStringLiteral("Archive||Archive"), QStringLiteral("Docs|Team|Team/Docs") } << false;
        // The empty part between the slashes is dropped, which turns "A//B" into "A/B" with the
        // parent "A".
        QTest::newRow("double slash") << QByteArray() << QJsonValue(QJsonObject { { QStringLiteral("1"), mount(QStringLiteral("A//B")) } })
                                      << QStringList { QStringLiteral("local"), QStringLiteral("B|A|A/B") } << false;
        // An empty array is a valid way to say there are no group folders and gives no warning,
        // whereas the array with content further down does.
        QTest::newRow("none") << QByteArray() << QJsonValue(QJsonArray()) << QStringList() << false;
        QTest::newRow("numeric mount point") << QByteArray() << QJsonValue(QJsonObject { { QStringLiteral("1"), mount(7) } }) << QStringList() << true;
        QTest::newRow("root mount point") << QByteArray() << QJsonValue(QJsonObject { { QStringLiteral("1"), mount(QStringLiteral("/")) } }) << QStringList() << true;
        QTest::newRow("data an array") << QByteArray() << QJsonValue(QJsonArray { mount(QStringLiteral("A")) }) << QStringList() << true;
        QTest::newRow("not JSON") << QByteArray("<html>") << QJsonValue() << QStringList() << true;
        QTest::newRow("no ocs") << QByteArray("{\"data\":{}}") << QJsonValue() << QStringList() << true;
        // 20000 nested arrays are balanced but far deeper than Qt's JSON parser accepts, so the
        // reply fails to parse.
        QTest::newRow("deep") << (QByteArray(20000, '[') + QByteArray(20000, ']')) << QJsonValue() << QStringList() << true;
        // 8 << 20 is 8388608 bytes of padding alone, so the whole reply is larger than 8 MiB. Its
        // JSON is well formed and its data empty, which leaves the size as the only thing to warn
        // about.
        QTest::newRow("8 MiB") << ("{\"ocs\":{\"data\":{},\"pad\":\"" + QByteArray(8 << 20, 'x') + "\"}}") << QJsonValue() << QStringList() << true;
    }

    // The folder menu from the server's list: the local folder first, then the group folders by path.
    // A broken reply leaves an empty menu and one warning.
    void groupFolders()
    {
        QFETCH(QByteArray, body);
        QFETCH(QJsonValue, folders);
        QFETCH(QStringList, entries);
        QFETCH(bool, warned);
        Folder *folder = addFolder(QStringLiteral("g"));
        QVERIFY(folder);
        const QString path = QStringLiteral("/index.php/apps/groupfolders/folders");
        if (body.isEmpty())
            _f.server.setGroupFolders(folders);
        else
            _f.server.addScriptedReply(scripted("GET", path, 200, body, { { "Content-Type", "application/json" } }));
        LogCapture log(QStringLiteral("quillmere.gui.user"));
        QSignalSpy changed(user(), &User::groupFoldersChanged);
        user()->slotFetchGroupFolders();
        // The account's own requests go on meanwhile: only the group folders' count.
        QVERIFY(waitUntil([&] { return !requestsBelow(_f.server, path.toUtf8()).isEmpty(); }));
        // The request is in the server's log before the client has read the reply. The pause
        // covers the rows that end with an empty menu, where no signal can be waited for.
        QTest::qWait(200);
        if (!entries.isEmpty())
            QVERIFY(changed.size() == 1 || changed.wait());
        QStringList got;
        for (const QVariant &value : user()->groupFolders()) {
            // Builds the compact form used in the table. Only group folders are spelled out; the
            // local folder has a path that differs in each run and appears as "local".
            const auto info = value.value<TrayFolderInfo>();
            got.append(info.isGroupFolder() ? info.name + QLatin1Char('|') + info.parentPath + QLatin1Char('|') + info.fullPath
                                            : QStringLiteral("local"));
        }
        QCOMPARE(got, entries);
        const QList<LogLine> lines = log.lines();
        QCOMPARE(std::count_if(lines.cbegin(), lines.cend(), [](const LogLine &line) { return line.type == QtWarningMsg; }),
            warned ? 1 : 0);
        // The last request for this path, so the header and the query are those of the fetch
        // started here.
        const LoggedRequest request = requestsBelow(_f.server, path.toUtf8()).last();
        QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
        QVERIFY(request.target.endsWith("?format=json&applicable=1"));
    }

    // A server that stops announcing group folders empties the menu, with one signal.
    void groupFoldersNoLongerAnnounced()
    {
        // The menu needs a local folder: together with the one group folder it makes the two
        // entries expected below.
        QVERIFY(addFolder(QStringLiteral("g")));
        QJsonObject capabilities = withNotifications(TestServer::defaultCapabilities());
        capabilities.insert(QStringLiteral("groupfolders"), QJsonObject { { QStringLiteral("hasGroupFolders"), true } });
        _f.server.setGroupFolders(QJsonObject { { QStringLiteral("1"), QJsonObject { { QStringLiteral("mount_point"), QStringLiteral("Team") } } } });
        QSignalSpy changed(user(), &User::groupFoldersChanged);
        // No fetch is called for here. Announcing the app is enough to make the user load the
        // list.
        _state->account()->setCapabilities(capabilities.toVariantMap());
        QVERIFY(changed.wait());
        QCOMPARE(user()->groupFolders().size(), 2);
        changed.clear();
        capabilities.remove(QStringLiteral("groupfolders"));
        _state->account()->setCapabilities(capabilities.toVariantMap());
        // Set twice on purpose: the second time the menu is already empty, so there must be no
        // second signal.
        _state->account()->setCapabilities(capabilities.toVariantMap());
        QCOMPARE(changed.size(), 1);
        QVERIFY(user()->groupFolders().isEmpty());
    }

    void openServerFolder_data()
    {
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<bool>("local");
        QTest::newRow("known") << QStringLiteral("/Remote/Sub") << true;
        QTest::newRow("unknown") << QStringLiteral("/Remote/Other") << false;
        QTest::newRow("outside the folder") << QStringLiteral("/Elsewhere/Sub") << false;
    }

    // A folder the journal knows opens here; any other in the browser, on the account's server.
    void openServerFolder()
    {
        QFETCH(QString, remotePath);
        QFETCH(bool, local);
        // Syncs "/Remote" on the server, so "/Remote/Sub" is "Sub" to the journal, and
        // "/Elsewhere/Sub" lies outside although its last part matches.
        Folder *folder = addFolder(QStringLiteral("o"), QStringLiteral("/Remote"));
        QVERIFY(folder);
        SyncJournalFileRecord record;
        // Journal paths are relative to the folder's root, without a leading slash. The directory
        // is not created on disk; the record alone makes it known.
        record._path = "Sub";
        record._type = ItemTypeDirectory;
        record._etag = "e";
        record._fileId = "1";
        record._remotePerm = RemotePermissions::fromDbValue("RGDNVCK");
        QVERIFY(folder->journalDb().setFileRecord(record));
        user()->openFolderLocallyOrInBrowser(remotePath);
        QCOMPARE(_opened.size(), 1);
        if (local) {
            QCOMPARE(_opened.first(), QUrl::fromLocalFile(folder->path() + QStringLiteral("Sub")));
        } else {
            const QUrl url = _opened.first();
            QCOMPARE(url.host(), _state->account()->url().host());
            QCOMPARE(url.path(), QStringLiteral("/index.php/apps/files/"));
            // Reads the value back fully decoded, so the check does not depend on how the slashes
            // are encoded in the address.
            QCOMPARE(QUrlQuery(url).queryItemValue(QStringLiteral("dir"), QUrl::FullyDecoded), remotePath);
        }
    }

    // Row numbers refer to the list before the removal. When the current row goes, the next one
    // takes its place (1 to 2), or the one before it if it was last (2 to 1). When another goes,
    // the same user stays current even if its row number changes.
    void removeAccount_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("removed");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<int>("newCurrent"); // a row of the original three, -1 for none
        QTest::newRow("the current one, in the middle") << 1 << 1 << true << 2;
        QTest::newRow("the current one, last") << 2 << 2 << true << 1;
        QTest::newRow("one before the current one") << 2 << 0 << true << 2;
        QTest::newRow("one after the current one") << 0 << 2 << true << 0;
        QTest::newRow("cancelled") << 1 << 1 << false << 1;
    }

    // Removing through the question; the current row follows the table of the three-user cases.
    void removeAccount()
    {
        QFETCH(int, current);
        QFETCH(int, removed);
        QFETCH(bool, confirm);
        QFETCH(int, newCurrent);
        UserModel *users = UserModel::instance();
        // Checks the model's signals against its contents throughout the test, so a row inserted
        // or removed without proper notice fails here.
        QAbstractItemModelTester tester(users, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(addAccount());
        QVERIFY(addAccount());
        QCOMPARE(users->rowCount(), 3);
        // Keeps the users in their original order, so that `newCurrent` can be looked up after the
        // rows have moved. The removed user's pointer in it must not be dereferenced later.
        QList<User *> before = users->users();
        users->setCurrentUserId(current);
        QString asked;
        // Stands in for the person answering the question. It clicks the button by its text, so a
        // changed label means no button is clicked.
        AskHook::setHandler([&](QDialog &dialog) {
            auto &box = static_cast<QMessageBox &>(dialog);
            asked = box.windowTitle();
            for (QAbstractButton *button : box.buttons()) {
                if (button->text() == (confirm ? QStringLiteral("Remove connection") : QStringLiteral("Cancel")))
                    button->click();
            }
            // The same for both answers; whether the account goes is decided by the button that
            // was clicked.
            return int(QDialog::Accepted);
        });
        // The handler refers to local variables, and a failed check leaves the function early. The
        // guard takes it out in each case before those variables are gone.
        const auto restore = qScopeGuard([] { AskHook::setHandler({}); });
        const QPointer<User> gone = before.at(removed);
        users->removeAccount(removed);
        QCOMPARE(asked, QStringLiteral("Confirm Account Removal"));
        QCOMPARE(users->rowCount(), confirm ? 2 : 3);
        QCOMPARE(users->currentUser(), before.at(newCurrent));
        QVERIFY(users->currentUser()->isCurrentUser());
        int flagged = 0;
        for (User *user : users->users())
            flagged += user->isCurrentUser() ? 1 : 0;
        // Counts over all users, because a change of the current one must also clear the mark on
        // the former one.
        QCOMPARE(flagged, 1);
        if (confirm) {
            QCOMPARE(AccountManager::instance()->accounts().size(), 2);
            // The user object goes only after control has returned to the event loop, hence the
            // wait instead of a direct check.
            QVERIFY(waitUntil([&] { return gone.isNull(); }));
        }
    }

    // An account that goes by any path leaves the list; the only one leaves no current user.
    void accountRemovedDropsTheRow()
    {
        UserModel *users = UserModel::instance();
        QSignalSpy current(users, &UserModel::currentUserChanged);
        // The same account announced again adds nothing.
        emit AccountManager::instance()->accountAdded(_state);
        QCOMPARE(users->rowCount(), 1);
        // Taken before the deletion, as `user()` can no longer find the row afterwards. The
        // pointer turns null when the object is destroyed.
        const QPointer<User> gone = user();
        AccountManager::instance()->deleteAccount(_state);
        QCOMPARE(users->rowCount(), 0);
        QCOMPARE(users->currentUserId(), -1);
        QVERIFY(!users->currentUser());
        QVERIFY(!current.isEmpty());
        QVERIFY(waitUntil([&] { return gone.isNull(); }));
        // A sync event after the user went reaches nobody.
        emit ProgressDispatcher::instance()->syncError(QStringLiteral("x"), QStringLiteral("y"), ErrorCategory::GenericError);
        // `_state` pointed to the deleted account until here. A new account also shows that the
        // first row added to an empty list becomes the current one.
        _state = addAccount();
        QVERIFY(_state);
        QCOMPARE(users->currentUserId(), 0);
    }

    // A status change refreshes that row's four status roles alone, also after an earlier row went.
    void statusChangeRefreshesItsRow()
    {
        UserModel *users = UserModel::instance();
        AccountState *second = addAccount();
        QVERIFY(second);
        AccountState *third = addAccount();
        QVERIFY(third);
        // Moves the third account from row 2 to row 1. A row number remembered when the account
        // was added would now name a row that no longer exists.
        AccountManager::instance()->deleteAccount(second);
        QCOMPARE(users->rowCount(), 2);
        QSignalSpy changed(users, &QAbstractItemModel::dataChanged);
        emit third->account()->userStatusChanged();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);
        QCOMPARE(changed.first().at(1).toModelIndex().row(), 1);
        QCOMPARE(changed.first().at(2).value<QList<int>>(),
            (QList<int> { UserModel::StatusRole, UserModel::StatusIconRole, UserModel::StatusEmojiRole, UserModel::StatusMessageRole }));
        // The id is the present row number and not a fixed one, so after the removal id 1 is valid
        // and id 2 is not.
        QCOMPARE(users->data(users->index(1), UserModel::IdRole).toInt(), 1);
        QVERIFY(!users->data(users->index(2), UserModel::IdRole).isValid());
    }

    void apps_data()
    {
        QTest::addColumn<bool>("assistant");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<bool>("featured");
        QTest::newRow("without the assistant") << false << QStringList { QStringLiteral("Files") } << true;
        QTest::newRow("with the assistant") << true << QStringList { QStringLiteral("Files"), QStringLiteral("Talk") } << true;
    }

    // The chat app is the header's featured app unless the assistant is; then it is a row of the menu.
    void apps()
    {
        QFETCH(bool, assistant);
        QFETCH(QStringList, rows);
        QFETCH(bool, featured);
        const auto app = [this](const QString &id, const QString &name) {
            return QJsonObject { { QStringLiteral("id"), id }, { QStringLiteral("name"), name }, { QStringLiteral("href"), _f.at(QStringLiteral("/apps/") + id + QLatin1Char('/')).toString() },
                { QStringLiteral("icon"), QStringLiteral("/apps/%1/img/app.svg").arg(id) } };
        };
        _f.server.setNavigationApps(QJsonArray { app(QStringLiteral("files"), QStringLiteral("Files")), app(QStringLiteral("vossel"), QStringLiteral("Talk")) },
            assistant ? "\"apps-a\"" : "\"apps-b\"");
        QJsonObject capabilities = withNotifications(TestServer::defaultCapabilities());
        if (assistant)
            capabilities.insert(QStringLiteral("assistant"), QJsonObject { { QStringLiteral("enabled"), true }, { QStringLiteral("version"), QStringLiteral("1.0.9") } });
        _f.server.setCapabilities(capabilities);
        _state->account()->setCapabilities(capabilities.toVariantMap());
        // Created after the capabilities are set, so it waits for the change that comes with
        // signing in again.
        QSignalSpy featuredChanged(user(), &User::featuredAppChanged);
        // Signing out and in makes the account load the app list again; the one it got in `init`
        // is older than the apps set above.
        _state->signOutByUi();
        _state->signIn();
        QVERIFY(waitUntil([&] { return _state->findApp(QStringLiteral("vossel")) && !featuredChanged.isEmpty(); }, 15000));
        UserAppsModel *apps = UserAppsModel::instance();
        QStringList names;
        for (int row = 0; row < apps->rowCount(); ++row)
            names.append(apps->data(apps->index(row), UserAppsModel::NameRole).toString());
        QCOMPARE(names, rows);
        QCOMPARE(user()->isFeaturedAppEnabled(), featured);
        UserModel::instance()->openCurrentAccountFeaturedApp();
        QCOMPARE(_opened.size(), 1);
        // The same call opens different apps: the assistant when the server announces it, the chat
        // app otherwise. In both cases the address is on the account's server.
        QCOMPARE(_opened.first().path(), assistant ? QStringLiteral("/apps/assistant/") : QStringLiteral("/apps/vossel/"));
        QCOMPARE(_opened.first().host(), _state->account()->url().host());
    }

    // "%1" in an id is replaced by the account's name when the test runs; the row for an unknown
    // account has a fixed name instead. Without a requested size the avatar is asked for at 64
    // pixels.
    void avatars_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QByteArray>("body"); // the server's avatar; "html" an HTML page in its place
        QTest::addColumn<QString>("asked"); // the avatar path asked, empty for none
        QTest::addColumn<bool>("image");
        QTest::newRow("default size") << QStringLiteral("user-id=bob/local-account:%1") << QSize() << QByteArray("png")
                                      << QStringLiteral("/remote.php/dav/avatars/bob/64.png") << true;
        QTest::newRow("asked size") << QStringLiteral("user-id=bob/local-account:%1") << QSize(32, 32) << QByteArray("png")
                                    << QStringLiteral("/remote.php/dav/avatars/bob/32.png") << true;
        // The slash belongs to the user id, so it must go out as "%2F"; left as it is, it would
        // split the id into two path segments. Only "bob" has an avatar, so no image comes back.
        QTest::newRow("user id with a slash") << QStringLiteral("user-id=a/b/local-account:%1") << QSize() << QByteArray("png")
                                              << QStringLiteral("/remote.php/dav/avatars/a%2Fb/64.png") << false;
        // The page comes with status 200, so only its content can show that it is no image.
        QTest::newRow("HTML in place of the image") << QStringLiteral("user-id=bob/local-account:%1") << QSize() << QByteArray("html")
                                                    << QStringLiteral("/remote.php/dav/avatars/bob/64.png") << false;
        QTest::newRow("unknown account") << QStringLiteral("user-id=bob/local-account:nobody@nowhere") << QSize() << QByteArray("png")
                                         << QString() << false;
    }

    // A share owner's avatar from the account's server, made round; nothing for what is not an image.
    void avatars()
    {
        QFETCH(QString, id);
        QFETCH(QSize, requested);
        QFETCH(QByteArray, body);
        QFETCH(QString, asked);
        QFETCH(bool, image);
        // Fully opaque and of one colour, so a transparent corner in the answer can only come from
        // the rounding. 40 pixels is neither of the sizes asked for, which shows that the picture
        // keeps its own size.
        QImage square(40, 40, QImage::Format_ARGB32);
        square.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        square.save(&buffer, "PNG");
        _f.server.setAvatar(QStringLiteral("bob"), png);
        if (body == "html")
            _f.server.addScriptedReply(scripted("GET", QStringLiteral("/remote.php/dav/avatars/bob/64.png"), 200, "<html>no</html>",
                { { "Content-Type", "text/html" } }));
        ImageProvider provider;
        // The provider hands out a response that the caller has to delete, so the test takes
        // ownership at once.
        std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id.arg(accountName()), requested));
        QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
        QVERIFY(finished.wait());
        const QImage answer = static_cast<ImageResponse *>(response.get())->image();
        QCOMPARE(!answer.isNull(), image);
        if (image) {
            QCOMPARE(answer.size(), QSize(40, 40));
            QCOMPARE(answer.pixelColor(0, 0).alpha(), 0); // round
            QCOMPARE(answer.pixelColor(20, 20), QColor(Qt::red));
        }
        // The account's own requests (its apps, its notifications) go on meanwhile: only the avatars count.
        QStringList avatarsAsked;
        for (const LoggedRequest &request : requestsBelow(_f.server, "/remote.php/dav/avatars/"))
            avatarsAsked.append(QString::fromUtf8(request.target));
        QCOMPARE(avatarsAsked, asked.isEmpty() ? QStringList() : QStringList { asked });
        // `cleanup` does not reset avatars, so the picture is taken from the server here.
        _f.server.setAvatar(QStringLiteral("bob"), {});
    }

    // The account's own avatar by its id; none without one.
    void accountAvatar()
    {
        QCOMPARE(user()->avatarUrl(), QString());
        QImage square(20, 20, QImage::Format_ARGB32);
        square.fill(Qt::blue);
        QSignalSpy changed(UserModel::instance(), &QAbstractItemModel::dataChanged);
        // Sets the picture on the account directly, without the server. The address checked next
        // then ends in the account's id.
        _state->account()->setAvatar(square);
        QCOMPARE(user()->avatarUrl(), QStringLiteral("image://avatars/") + _state->account()->id());
        ImageProvider provider;
        // A bare account id asks for the account's own picture, unlike the ids in `avatars`, which
        // name another user and the account to ask.
        std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(_state->account()->id(), {}));
        QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
        QVERIFY(finished.wait());
        // The centre is compared because the corners are lost to the rounding.
        QCOMPARE(static_cast<ImageResponse *>(response.get())->image().pixelColor(10, 10), QColor(Qt::blue));
        QVERIFY(!changed.isEmpty());
    }

    // Periods round up to the next whole unit: 3601 seconds is one second over an hour and reads
    // as "2 hour(s)", while 1800 / 60 gives 30 minutes exactly. A kind of -1 stands for a status
    // without a clear time.
    void clearAtTexts_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<qint64>("value"); // seconds of a period, seconds from now of a time
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("text");
        const int period = int(ClearAtKind::AfterSeconds);
        const int endOf = int(ClearAtKind::EndOfPeriod);
        const int at = int(ClearAtKind::AtTime);
        QTest::newRow("none") << -1 << qint64(0) << QString() << "Don't clear";
        QTest::newRow("59 s") << period << qint64(59) << QString() << "Less than a minute";
        QTest::newRow("1800 s") << period << qint64(1800) << QString() << "30 minute(s)";
        QTest::newRow("3601 s") << period << qint64(3601) << QString() << "2 hour(s)";
        QTest::newRow("86400 s") << period << qint64(86400) << QString() << "1 day(s)";
        QTest::newRow("end of day") << endOf << qint64(0) << "day" << "Today";
        QTest::newRow("end of week") << endOf << qint64(0) << "week" << "This week";
        QTest::newRow("end of anything else") << endOf << qint64(0) << "month" << "This week";
        // The time left is negative here and reads the same as a short period.
        QTest::newRow("a time in the past") << at << qint64(-500) << QString() << "Less than a minute";
        // If a second passes before the text is made, 7199 seconds are left, and rounding up still
        // gives two hours, so the row does not depend on timing.
        QTest::newRow("a time in two hours") << at << qint64(7200) << QString() << "2 hour(s)";
    }

    void clearAtTexts()
    {
        QFETCH(int, kind);
        QFETCH(qint64, value);
        QFETCH(QString, word);
        QFETCH(QString, text);
        UserStatusSelectorModel selector;
        UserStatus status;
        // All fields are filled whatever the kind, so a text made from the wrong field would show:
        // a period of 1800 seconds, for example, also carries a point in time and the row's word.
        if (kind >= 0) {
            ClearAt clearAt;
            clearAt._kind = ClearAtKind(kind);
            clearAt._seconds = qint32(value);
            clearAt._atTime = quint64(QDateTime::currentSecsSinceEpoch() + value);
            clearAt._endWord = word;
            status.setClearAt(clearAt);
        }
        QCOMPARE(selector.clearAtReadable(status), text);
    }

    // Stages are numbers in the order of the selector's list. 9 lies beyond its six entries and
    // must behave like the first one instead of leaving the previous choice.
    void setClearAt_data()
    {
        QTest::addColumn<int>("stage");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::newRow("don't clear") << 0 << "Don't clear" << -1;
        QTest::newRow("half an hour") << 1 << "30 minute(s)" << int(ClearAtKind::AfterSeconds);
        QTest::newRow("an hour") << 2 << "1 hour(s)" << int(ClearAtKind::AfterSeconds);
        QTest::newRow("four hours") << 3 << "4 hour(s)" << int(ClearAtKind::AfterSeconds);
        QTest::newRow("today") << 4 << "Today" << int(ClearAtKind::EndOfPeriod);
        QTest::newRow("this week") << 5 << "This week" << int(ClearAtKind::EndOfPeriod);
        QTest::newRow("beyond the list") << 9 << "Don't clear" << -1;
    }

    void setClearAt()
    {
        QFETCH(int, stage);
        QFETCH(QString, text);
        QFETCH(int, kind);
        UserStatusSelectorModel selector;
        QSignalSpy changed(&selector, &UserStatusSelectorModel::clearAtDisplayStringChanged);
        selector.setClearAt(UserStatusSelectorModel::ClearStageType(stage));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(selector.clearAtDisplayString(), text);
        const Optional<ClearAt> clearAt = selector.userStatus().clearAt();
        // An absent clear time is turned into -1, the value the table uses for it.
        QCOMPARE(clearAt ? int(clearAt->_kind) : -1, kind);
        QCOMPARE(selector.clearStageTypes().size(), 6);
        // The list and the display string word the same choice differently: "30 minutes" here, "30
        // minute(s)" above.
        QCOMPARE(selector.clearStageTypes().at(1).toMap().value(QStringLiteral("display")).toString(), QStringLiteral("30 minutes"));
    }

    // The page works on the account's status service: what it fetched, sends, and the errors it shows.
    void statusSelector()
    {
        QJsonObject capabilities = withNotifications(TestServer::defaultCapabilities());
        capabilities.insert(QStringLiteral("user_status"), QJsonObject { { QStringLiteral("enabled"), true }, { QStringLiteral("supports_emoji"), true } });
        // The server's state first: the account's new capabilities fetch the status at once.
        _f.server.setUserStatus(ServerFixture<>::user, QJsonObject { { QStringLiteral("status"), QStringLiteral("away") },
                                                           { QStringLiteral("message"), QStringLiteral("Lunch") } });
        _f.server.setCapabilities(capabilities);
        _state->account()->setCapabilities(capabilities.toVariantMap());
        UserStatusSelectorModel selector;
        QSignalSpy predefined(&selector, &UserStatusSelectorModel::predefinedStatusesChanged);
        QSignalSpy fetched(&selector, &UserStatusSelectorModel::userStatusChanged);
        // Binds the selector to the first account's status service and starts the fetches; before
        // this call it has no account to work on.
        selector.setUserIndex(0);
        // The predefined statuses may already be there when the wait starts, so a missing signal
        // is only an error while the list is empty.
        QVERIFY(predefined.wait() || !selector.predefinedStatuses().isEmpty());
        QVERIFY(waitUntil([&] { return !fetched.isEmpty(); }));
        QCOMPARE(selector.onlineStatus(), UserStatus::OnlineStatus::Away);
        QCOMPARE(selector.userStatusMessage(), QStringLiteral("Lunch"));
        QCOMPARE(selector.predefinedStatuses().size(), 5);

        // The state already set sends nothing; another one goes at once.
        _f.server.clearRequests();
        selector.setOnlineStatus(UserStatus::OnlineStatus::Away);
        QTest::qWait(100);
        QCOMPARE(requestsTo(_f.server, "PUT").size(), 0);
        QSignalSpy stateSent(&selector, &UserStatusSelectorModel::finished);
        selector.setOnlineStatus(UserStatus::OnlineStatus::DoNotDisturb);
        QVERIFY(stateSent.wait());
        // The state goes with the message as it stands: both answers are in before the next send.
        QVERIFY(waitUntil([&] { return requestsTo(_f.server, "PUT").size() == 2 && stateSent.size() == 2; }));
        // The service takes a new send once its answered jobs are gone, which is just after they answer.
        QTest::qWait(50);
        QCOMPARE(_f.server.userStatus(ServerFixture<>::user).value(QStringLiteral("status")).toString(), QStringLiteral("dnd"));

        // A typed message after a predefined one keeps its id.
        const UserStatus chosen = selector.predefinedStatuses().first();
        selector.setPredefinedStatus(chosen);
        QVERIFY(selector.userStatus().messagePredefined());
        // Typing a text ends the predefined state of the message, but the id of the chosen status
        // stays, which the following two checks tell apart.
        selector.setUserStatusMessage(QStringLiteral("Back at three"));
        QVERIFY(!selector.userStatus().messagePredefined());
        QCOMPARE(selector.userStatus().id(), chosen.id());

        const auto serverMessage = [this] { return _f.server.userStatus(ServerFixture<>::user).value(QStringLiteral("message")).toString(); };
        // A fresh spy, because the one above has already counted the signals of the state change.
        QSignalSpy finished(&selector, &UserStatusSelectorModel::finished);
        selector.setUserStatus();
        // Waits for both sides: the text on the server, and the selector's own signal that it is
        // done, which comes later.
        QVERIFY(waitUntil([&] { return serverMessage() == QLatin1String("Back at three") && !finished.isEmpty(); }));
        finished.clear();
        selector.clearUserStatus();
        QVERIFY(waitUntil([&] { return serverMessage().isEmpty() && !finished.isEmpty(); }));
    }

    // Method and path pick the one request that fails with 500. The others are answered normally,
    // so the text shown has to belong to that request.
    void statusSelectorErrors_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        const QString api = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1/");
        QTest::newRow("fetch") << QByteArray("GET") << api + "user_status" << "Could not fetch status. Make sure you are connected to the server.";
        QTest::newRow("predefined") << QByteArray("GET") << api + "predefined_statuses"
                                    << "Could not fetch predefined statuses. Make sure you are connected to the server.";
        QTest::newRow("set") << QByteArray("PUT") << api + "user_status/message/custom" << "Could not set status. Make sure you are connected to the server.";
        QTest::newRow("clear") << QByteArray("DELETE") << api + "user_status/message"
                               << "Could not clear status message. Make sure you are connected to the server.";
    }

    // Each failure shows its own text; the next send empties it.
    void statusSelectorErrors()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, message);
        QJsonObject capabilities = withNotifications(TestServer::defaultCapabilities());
        capabilities.insert(QStringLiteral("user_status"), QJsonObject { { QStringLiteral("enabled"), true }, { QStringLiteral("supports_emoji"), true } });
        // Before the account takes the capabilities: it fetches the status at once, and the request
        // can reach the server before this thread goes on.
        _f.server.addScriptedReply(scripted(method, path, 500));
        _f.server.setCapabilities(capabilities);
        _state->account()->setCapabilities(capabilities.toVariantMap());
        UserStatusSelectorModel selector;
        selector.setUserIndex(0);
        // The two GET rows fail through the fetches started by `setUserIndex`. The other two need
        // an action of their own, and the PUT row a typed text, because its path is the one for
        // custom messages.
        if (method == "PUT") {
            selector.setUserStatusMessage(QStringLiteral("x"));
            selector.setUserStatus();
        } else if (method == "DELETE") {
            selector.clearUserStatus();
        }
        QVERIFY(waitUntil([&] { return !selector.errorMessage().isEmpty(); }));
        QCOMPARE(selector.errorMessage(), message);
        // Created once the error is shown, so the signal seen next is from the new send clearing
        // it.
        QSignalSpy error(&selector, &UserStatusSelectorModel::errorMessageChanged);
        selector.setUserStatus();
        QVERIFY(!error.isEmpty());
        // The send may have been answered already, and with a failure again, so the same text is
        // accepted; any other one is not.
        QVERIFY(selector.errorMessage().isEmpty() || selector.errorMessage() == message);
    }

    // A row that holds no account leaves the page without a service: nothing is sent.
    void statusSelectorWithoutAccount()
    {
        UserStatusSelectorModel selector;
        LogCapture log(QStringLiteral("quillmere.gui.userstatusdialogmodel"));
        // There is one account, so row 5 names none. The log line shows that the selector noticed.
        selector.setUserIndex(5);
        QVERIFY(log.contains(QStringLiteral("No user status connector set")));
        _f.server.clearRequests();
        selector.setOnlineStatus(UserStatus::OnlineStatus::Away);
        selector.setUserStatus();
        selector.clearUserStatus();
        QTest::qWait(100);
        QVERIFY(requestsBelow(_f.server, "/ocs/v2.php/apps/user_status/").isEmpty());
        // A negative index is refused and the old value kept, although that one leads to no
        // account either.
        selector.setUserIndex(-1);
        QCOMPARE(selector.userIndex(), 5);
    }
};

// Makes the application object that the dialogs and images need and runs the test functions in the
// order of their declaration. The generated file has to be included after it because the
// `Q_OBJECT` class is declared in this source file and not in a header.
QTEST_MAIN(TestTrayUser)
#include "tst_trayuser.moc"
