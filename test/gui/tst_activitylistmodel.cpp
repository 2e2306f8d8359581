// The tray's activity list: server activities page by page from the test server, the entries the
// user object hands in, the roles of each kind of row, and what a click or an action does, on a
// real account with real folders and journals.
#include "account.h"
#include "accountmanager.h"
#include "tray/caseclashfilenamedialog.h"
#include "childprocess.h"
#include "configfile.h"
#include "tray/conflictdialog.h"
#include "connectionclock.h"
#include "folders/folderman.h"
#include "guiutility.h"
#include "tray/invalidfilenamedialog.h"
#include "logcapture.h"
#include "screenshot.h"
#include "serverfixture.h"
#include "systray.h"
#include "testfiles.h"
#include "tray/activitylistmodel.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

// A clock whose elapsed time moves only when a test adds to `now`, so minutes of disconnection
// pass without waiting. The wall-clock time stays real. A test keeps its instance on the stack and
// passes its address to ConnectionClock::setInstance(); cleanup() sets that back to null, since
// the object ends with the test.
class ManualClock : public ConnectionClock {
public:
    qint64 elapsedMsecs() const override { return now; }
    QDateTime currentDateTimeUtc() const override { return QDateTime::currentDateTimeUtc(); }
    // In milliseconds, and public so that a test can move it forward itself.
    qint64 now = 1000000;
};

// Server activities "n" down to 1 (the newest has the highest id), `oldFrom` and below older than 30 days.
QJsonArray serverActivities(int n, int oldFrom = 0)
{
    QJsonArray activities;
    for (int id = 1; id <= n; ++id) {
        // For the recent entries the id is also their age in seconds: id 1 is one second old, id
        // 120 two minutes. Sorting by date would therefore give the reverse of sorting by id, and
        // the tests expect the highest id in row 0. With (60, 20), ids 1 to 20 are 40 days old and
        // 21 to 60 are recent.
        const QDateTime when = id <= oldFrom ? QDateTime::currentDateTimeUtc().addDays(-40) : QDateTime::currentDateTimeUtc().addSecs(-id);
        activities.append(QJsonObject{ { QStringLiteral("activity_id"), id }, { QStringLiteral("type"), QStringLiteral("file_changed") },
            { QStringLiteral("subject"), QStringLiteral("activity %1").arg(id) }, { QStringLiteral("object_type"), QStringLiteral("calendar") },
            { QStringLiteral("datetime"), when.toString(Qt::ISODate) } });
    }
    return activities;
}

// Returns the query strings of the activity requests in the order the server logged them, so a
// test can compare the paging parameters as plain text. The log holds the client's other requests
// too, hence the prefix check. A target without a query comes back whole: indexOf() gives -1, and
// mid(0) is the full text.
QStringList activityRequests(const TestServer &server)
{
    QStringList targets;
    for (const LoggedRequest &request : server.requests()) {
        if (request.target.startsWith("/ocs/v2.php/apps/activity/"))
            targets.append(QString::fromUtf8(request.target.mid(request.target.indexOf('?') + 1)));
    }
    return targets;
}

// The base of the rows that tests hand to the model. `account` has to be the display name of the
// account under test, because a model built with an account state answers nothing for a row of
// another account, as rowOfAnotherAccountYieldsNothing() shows. The id goes into the subject, so
// id 5 reads "entry 5".
Activity entry(Activity::Type type, qint64 id, const QString &account)
{
    Activity a;
    a._type = type;
    a._id = id;
    a._accountName = account;
    a._subject = QStringLiteral("entry %1").arg(id);
    a._timestamp = QDateTime::currentDateTime();
    return a;
}

// Builds one action of a row. The defaults fill in what a test does not look at. An empty verb is
// allowed and is a case of its own: retryAllUploads() expects local work from it on a sync result,
// actionVerbs() a server request on a notification.
ActivityLink link(const char *verb, const QString &label = QStringLiteral("Do"), const QString &target = QStringLiteral("https://127.0.0.1/x"))
{
    ActivityLink l;
    l._verb = verb;
    l._label = label;
    l._link = target;
    return l;
}

} // namespace

// The server, the configuration directory and the folder registry last for the whole run, while
// init() and cleanup() give each test its own connected account. What one data row wrote or
// uploaded can still be there for the next, so rows that share a folder name remove old links
// first or pick a file name of their own.
class TestActivityListModel : public QObject {
    Q_OBJECT

    ServerFixture<KnownCredentials> _f;
    // Takes the configuration away from the user's own; initTestCase() sets it before the registry
    // and the accounts are made.
    QTemporaryDir _confDir;
    // The parent of the sync folders that addFolder() creates. It is also where ".." leads from
    // such a folder, which the tests about paths leaving the folder use.
    QTemporaryDir _local;
    // Created once in initTestCase() and owned by this object as its QObject parent; cleanup()
    // empties it after each test.
    FolderMan *_folderMan = nullptr;
    // Belongs to the AccountManager. It is usable only between init(), which adds the account, and
    // cleanup(), which deletes it, so the _data() functions must not touch it: QtTest runs them
    // before init().
    AccountState *_state = nullptr;
    // The URLs that the code under test asked the browser to open, in order. The opener set in
    // initTestCase() fills it and cleanup() empties it, so a test compares it with exactly what
    // its own clicks opened.
    QList<QUrl> _opened;

    QString accountName() const { return _state->account()->displayName(); }

    std::unique_ptr<ActivityListModel> makeModel()
    {
        auto model = std::make_unique<ActivityListModel>(_state);
        // The tester watches the model's signals and turns a broken model rule, such as a wrong
        // row count around an insertion, into a test failure. The model is its parent, so it goes
        // when the model goes. It also calls the model by itself, which fetch() and canFetchMore()
        // have to allow for.
        new QAbstractItemModelTester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest, model.get());
        return model;
    }

    // Runs one fetch and waits for its answer.
    static bool fetch(ActivityListModel &model, bool refresh)
    {
        // The spy has to exist before the request starts, or an early answer would be missed.
        QSignalSpy answered(&model, &ActivityListModel::activityJobStatusCode);
        if (refresh) {
            model.slotRefreshActivity();
        } else {
            // Only while the window is open; closed again so that the tester's own calls fetch nothing.
            Systray::instance()->setIsOpen(true);
            // An invalid index means the list itself, as the model has no tree. This reads the
            // page after the last id seen, whereas slotRefreshActivity() starts again at 0.
            model.fetchMore({});
            Systray::instance()->setIsOpen(false);
        }
        // True says only that an answer came within ten seconds, not that it was a good one:
        // badAnswers() gets true for an HTML error page as well. What the answer did has to be
        // checked on the model.
        return answered.wait(10000);
    }

    static bool canFetchMore(const ActivityListModel &model)
    {
        // The window counts as open just for the question, as in fetch(), and is closed before
        // returning, so that calls from the model tester in between start no request.
        Systray::instance()->setIsOpen(true);
        const bool can = model.canFetchMore({});
        Systray::instance()->setIsOpen(false);
        return can;
    }

    // Creates the local directory and registers a folder that syncs it with the root of the
    // account's files, so "alice/a.txt" on the server is "a.txt" here. The registry keeps the
    // folder and cleanup() unloads it. Null means the directory could not be made, so callers
    // check the result before using it.
    Folder *addFolder(const QString &name)
    {
        FolderDefinition definition;
        definition.alias = name;
        // The closing slash matters to the tests, which build file paths as folder->path() plus a
        // relative name.
        definition.localPath = _local.filePath(name) + QLatin1Char('/');
        definition.targetPath = QStringLiteral("/");
        // mkpath() also succeeds when the directory is there already, so data rows may use the
        // same folder name again.
        if (!QDir().mkpath(definition.localPath))
            return nullptr;
        return _folderMan->addFolder(_state, definition);
    }

    // Forces one full sync run and waits for its end. The result says that the run finished, not
    // that every file got through; a caller that depends on a certain file checks the journal or
    // the disk, or repeats the run as pathRoles() does.
    bool runToEnd(Folder *folder)
    {
        // The run the registry started when the folder came may still be on.
        if (!waitUntil([folder] { return !folder->isBusy(); }, 30000))
            return false;
        // Set up only after the folder is idle, so that the end of the earlier run is not taken
        // for the end of the one forced here.
        QSignalSpy finished(folder, &Folder::syncFinished);
        _folderMan->forceSyncForFolder(folder);
        return finished.wait(30000);
    }

    // A row for one file of `folder`, with `path` relative to the folder's root. The alias is what
    // ties the row to its folder. The message text repeats the path; the case clash tests replace
    // it with the clashing name, and actionVerbs() replaces the type afterwards. Two rows for the
    // same file need different ids.
    Activity fileEntry(Folder *folder, const QString &path, SyncFileItem::Status status, qint64 id = 1)
    {
        Activity a = entry(Activity::SyncFileItemType, id, accountName());
        a._folderAlias = folder->alias();
        a._filePath = path;
        a._objectType = QStringLiteral("files");
        a._itemStatus = status;
        a._messageText = path;
        return a;
    }

private slots:
    void initTestCase()
    {
        // Has to come first, so that nothing made below reads or writes the user's real
        // configuration.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        // Replaces the browser for the whole run. Returning true reports the URL as opened, so the
        // code under test goes on as after a success while nothing leaves the test.
        Utility::setBrowserOpenerForTests([this](const QUrl &url) {
            _opened.append(url);
            return true;
        });
        QVERIFY(_f.start());
        // Adds the activity app to the default capabilities. This is done before init() connects
        // the first account, because a client learns the capabilities while it connects.
        QJsonObject capabilities = TestServer::defaultCapabilities();
        capabilities.insert(QStringLiteral("activity"),
            QJsonObject{ { QStringLiteral("apiv2"), QJsonArray{ QStringLiteral("filters"), QStringLiteral("rich-strings") } } });
        _f.server.setCapabilities(capabilities);
        _folderMan = new FolderMan(this);
        // The tests start with a closed window; fetch() and canFetchMore() open it for the length
        // of one call.
        Systray::instance()->setIsOpen(false);
    }

    void init()
    {
        auto *credentials = new KnownCredentials(ServerFixture<>::user, ServerFixture<>::password);
        AccountPtr account = makeAccount(_f.server.url(), credentials);
        account->setDavUser(ServerFixture<>::user);
        _state = AccountManager::instance()->addAccount(account);
        // The model and the folders work on the connected state, so a test body must not start
        // before it is reached. A failure here stops the test before its body runs.
        QVERIFY(waitUntil([this] { return _state->isConnected(); }, 15000));
        // Drops the requests that connecting made, so that a test sees just its own in the
        // server's log.
        _f.server.clearRequests();
    }

    void cleanup()
    {
        // Folders go first because they were added with the account state that the loop below
        // takes away.
        _folderMan->unloadAndDeleteAllFolders();
        for (const AccountStatePtr &state : AccountManager::instance()->accounts())
            AccountManager::instance()->deleteAccount(state.data());
        _f.server.clearScriptedReplies();
        _f.server.clearActivities();
        ConnectionClock::setInstance(nullptr);
        // Dialogs opened by a click are top-level widgets and outlive the model that opened them.
        // Left open, they would be counted by findDialogs() in the next test.
        for (QWidget *widget : QApplication::topLevelWidgets())
            delete widget;
        _opened.clear();
    }

    // Page one starts at 0, page two from the last id read; the 100th activity ends paging.
    void pagingStopsAtTheCap()
    {
        // With 120 activities and pages of 50, the first page holds ids 120 to 71 and the second
        // 70 to 21. That makes the hundred at which paging stops, with 20 activities still unread
        // on the server.
        _f.server.addActivities(ServerFixture<>::user, serverActivities(120));
        auto model = makeModel();
        QVERIFY(fetch(*model, true));
        QCOMPARE(model->rowCount(), 50);
        QCOMPARE(model->data(model->index(0), ActivityListModel::ActionTextRole).toString(), QStringLiteral("activity 120"));
        QVERIFY(canFetchMore(*model));
        QVERIFY(fetch(*model, false));
        // The hundred activities and one closing row that says there are more.
        QCOMPARE(model->rowCount(), 101);
        const Activity more = model->activityList().constLast();
        QCOMPARE(more._type, Activity::DummyMoreActivitiesAvailableType);
        QCOMPARE(more._id, -1);
        // Row 99 is the hundredth activity: 120 - 99 = 21.
        QCOMPARE(model->activityList().at(99)._id, 21);
        QVERIFY(!canFetchMore(*model));
        // The second request asks from 71, the last id of page one, and not from a row offset such
        // as 50.
        QCOMPARE(activityRequests(_f.server),
            QStringList({ QStringLiteral("previews=true&since=0&limit=50&format=json"), QStringLiteral("previews=true&since=71&limit=50&format=json") }));
        // Once capped the row is not added twice.
        model->appendMoreActivitiesAvailableEntry();
        QCOMPARE(model->rowCount(), 101);
    }

    // Seventy activities make one full page of 50 and one of 20. The short page does not end
    // paging by itself; only an answer with nothing in it does, which takes a third request. No
    // closing row is added then, since nothing was held back.
    void pagingEndsWithAnEmptyPage()
    {
        _f.server.addActivities(ServerFixture<>::user, serverActivities(70));
        auto model = makeModel();
        QVERIFY(fetch(*model, true));
        QVERIFY(fetch(*model, false));
        QCOMPARE(model->rowCount(), 70);
        QVERIFY(canFetchMore(*model));
        QVERIFY(fetch(*model, false)); // the server has nothing older: 304
        QCOMPARE(model->rowCount(), 70);
        QVERIFY(!canFetchMore(*model));
        QCOMPARE(model->activityList().constLast()._type, Activity::ActivityType);
    }

    void oldActivities_data()
    {
        QTest::addColumn<bool>("hide");
        QTest::addColumn<int>("rows");
        QTest::newRow("hidden: the first old one ends paging") << true << 42; // 41 and the more-activities row
        QTest::newRow("shown: only the cap applies") << false << 50;
    }

    // Of the 60 activities the first page brings ids 60 to 11, and ids 20 and below are old. When
    // hiding, the 40 recent ones (60 to 21) are added and then id 20, the first old one, which
    // ends paging: 41 rows plus the closing row make 42. When showing, the page's 50 rows stand
    // and paging can go on.
    void oldActivities()
    {
        QFETCH(bool, hide);
        _f.server.addActivities(ServerFixture<>::user, serverActivities(60, 20)); // ids 20 and below are 40 days old
        auto model = makeModel();
        model->setHideOldActivities(hide);
        QVERIFY(fetch(*model, true));
        // QTEST compares with the column "rows" of the current data row.
        QTEST(int(model->rowCount()), "rows");
        QCOMPARE(model->activityList().constLast()._type, hide ? Activity::DummyMoreActivitiesAvailableType : Activity::ActivityType);
        QCOMPARE(canFetchMore(*model), !hide);
    }

    // A refresh reads from the start again, so its answer may bring activities the model already
    // shows. These are recognised by id and skipped; the one new activity is put after the ten
    // that are there, not above them.
    void refreshAddsOnlyUnseenActivities()
    {
        _f.server.addActivities(ServerFixture<>::user, serverActivities(10));
        auto model = makeModel();
        QVERIFY(fetch(*model, true));
        QCOMPARE(model->rowCount(), 10);
        // No id or date is given, just the subject by which the row is found again below.
        _f.server.addActivities(ServerFixture<>::user, QJsonArray{ QJsonObject{ { QStringLiteral("subject"), QStringLiteral("new") } } });
        QVERIFY(fetch(*model, true));
        QCOMPARE(model->rowCount(), 11);
        QCOMPARE(model->activityList().constLast()._subject, QStringLiteral("new"));
        // The initial refresh does nothing once activities are there.
        model->slotRefreshActivityInitial();
        // A started request would leave the model fetching, so this shows that the call sent
        // nothing.
        QVERIFY(!model->currentlyFetching());
    }

    // A change over WebDAV is an activity of its user, read as the account's own file activity.
    void davChangesAreActivities()
    {
        _f.server.addActivities(ServerFixture<>::user, {});
        // The upload goes through the fixture's own account, while the model reads through the
        // account that init() added. Both belong to the same user, so the change made by one is
        // listed for the other.
        QCOMPARE(fetchStatus(_f.account), 200);
        auto *body = new QBuffer; // the request takes it over
        body->setData("# notes");
        auto *put = _f.account->sendRequest("PUT", _f.at(QStringLiteral("/remote.php/dav/files/alice/notes.md")), QNetworkRequest(), body);
        QSignalSpy done(put, &SimpleNetworkJob::finishedSignal);
        QVERIFY(done.wait(10000));
        auto model = makeModel();
        QVERIFY(fetch(*model, true));
        QCOMPARE(model->rowCount(), 1);
        // Copied out of the list, so the checks below do not depend on the model keeping its
        // storage.
        const Activity a = model->activityList().constFirst();
        QCOMPARE(a._eventType, QStringLiteral("file_changed"));
        QCOMPARE(a._filePath, QStringLiteral("/notes.md"));
        // This decides the wording: the subject text says "You changed", with the file's name
        // rather than its path.
        QVERIFY(a._isCurrentUserFileActivity);
        QCOMPARE(a._subjectText, QStringLiteral("You changed notes.md"));
        QCOMPARE(a._previewList.size(), 1);
        // A Markdown file has no picture of its own here, so the single preview is the theme's
        // icon for text files.
        QVERIFY(a._previewList.constFirst()._isMimeTypeIcon); // text/markdown
        QVERIFY(a._previewList.constFirst()._source.endsWith(QLatin1String("/index.php/apps/theming/img/core/filetypes/text.svg")));
        QCOMPARE(fetchStatus(_f.account), 200);
    }

    void fetchingPlaceholder()
    {
        _f.server.addActivities(ServerFixture<>::user, serverActivities(3));
        // The scripted entry only holds the answer back for half a second: the server's three
        // activities still arrive at the end. Without the delay there would be little time to look
        // at the placeholder row.
        ScriptedReply slow = scripted("GET", QStringLiteral("/ocs/v2.php/apps/activity/api/v2/activity"), 0);
        slow.delayMs = 500;
        _f.server.addScriptedReply(slow);
        auto model = makeModel();
        QSignalSpy answered(model.get(), &ActivityListModel::activityJobStatusCode);
        // Called directly rather than through fetch(), which would return only after the answer,
        // when the placeholder is gone.
        model->slotRefreshActivity();
        QCOMPARE(model->rowCount(), 1);
        const QModelIndex placeholder = model->index(0);
        QCOMPARE(model->data(placeholder, ActivityListModel::ActionTextRole).toString(), QStringLiteral("Fetching activities …"));
        QVERIFY(!model->data(placeholder, ActivityListModel::PointInTimeRole).toString().isEmpty());
        QCOMPARE(model->data(placeholder, ActivityListModel::ActionTextColorRole).toString(), QStringLiteral("#222"));
        // While one request is running, no second one may start, even with the window open.
        QVERIFY(!canFetchMore(*model));
        QVERIFY(answered.wait(10000));
        // The placeholder was taken out again before the three activities went in; otherwise there
        // would be four rows.
        QCOMPARE(model->rowCount(), 3);
        QCOMPARE(model->activityList().constFirst()._id, 3);
    }

    // A failed or unreadable answer ends fetching: nothing is added, nothing opened, and bad entries are named.
    void badAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // How many bytes of the body are sent before the answer breaks off; -1 sends all of it.
        QTest::addColumn<int>("cutAfter");
        // A piece of the log message that must appear. Empty means that the row makes no demand on
        // the log.
        QTest::addColumn<QString>("warning");

        // Wraps the data in a well-formed OCS answer with a good status code, so that the data
        // alone is at fault.
        auto ocs = [](const QByteArray &data) -> QByteArray { return "{\"ocs\":{\"meta\":{\"statuscode\":200},\"data\":" + data + "}}"; };
        QTest::newRow("an HTML 500") << 500 << QByteArray("<html><body>Internal Server Error</body></html>") << -1 << QString();
        QTest::newRow("a body that is not JSON") << 200 << QByteArray("not json") << -1 << QString();
        // The complete body would be a valid empty list, padded with 2000 spaces. Breaking off
        // after 100 bytes makes the transfer fail and not the content.
        QTest::newRow("a cut answer") << 200 << ocs("[" + QByteArray(2000, ' ') + "]") << 100 << QString();
        QTest::newRow("ocs.data as an object") << 200 << ocs("{\"activity_id\":1}") << -1 << QStringLiteral("not an array");
        QTest::newRow("elements that are not objects") << 200 << ocs("[1, \"x\", []]") << -1 << QStringLiteral("not a JSON object");
        // The id must be a JSON number; the string "7" is not converted. The link is there to show
        // that a rejected entry opens nothing.
        QTest::newRow("a string activity id") << 200 << ocs("[{\"activity_id\":\"7\",\"link\":\"https://127.0.0.1/x\"}]") << -1
                                              << QStringLiteral("activity_id");
        QTest::newRow("a bad datetime") << 200 << ocs("[{\"activity_id\":7,\"datetime\":\"soon\"}]") << -1 << QStringLiteral("datetime");
        // "%zz" is no valid percent escape. One bad action label costs the whole activity, as
        // badAnswers() expects no rows at all.
        QTest::newRow("a bad action label") << 200 << ocs("[{\"activity_id\":7,\"actions\":[{\"label\":\"%zz\",\"type\":\"WEB\"}]}]") << -1
                                            << QStringLiteral("label");
    }

    // Sends one bad answer to a fresh model and checks that it ends up empty and idle. Paging ends
    // as well, so an open window does not ask the failing server again and again.
    void badAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, cutAfter);
        QFETCH(QString, warning);
        ScriptedReply reply = scripted("GET", QStringLiteral("/ocs/v2.php/apps/activity/api/v2/activity"), status, body,
            { { "Content-Type", status == 500 ? "text/html" : "application/json" } });
        reply.cutAfterBodyBytes = cutAfter;
        _f.server.addScriptedReply(reply);
        auto model = makeModel();
        QSignalSpy rows(model.get(), &QAbstractItemModel::rowsInserted);
        QSignalSpy requests(model.get(), &ActivityListModel::sendNotificationRequest);
        // Captures the model's log category from before the request, since the warnings are
        // written while the answer is read.
        LogCapture log(QStringLiteral("quillmere.gui.activity"));
        QVERIFY(fetch(*model, true));
        QCOMPARE(model->rowCount(), 0);
        QVERIFY(!model->currentlyFetching());
        QVERIFY(!canFetchMore(*model));
        // One insertion, that of the placeholder. A second would mean that a bad entry was shown
        // for a moment and then removed, which the row count alone would not reveal.
        QCOMPARE(rows.size(), 1); // the placeholder alone, gone again
        QVERIFY(requests.isEmpty());
        QVERIFY(_opened.isEmpty());
        if (!warning.isEmpty())
            QVERIFY2(log.messages().join(QLatin1Char('\n')).contains(warning), qPrintable(log.messages().join(QLatin1Char('\n'))));
    }

    // A notification is known by its id: it gives one row whether it comes twice in one batch or
    // again in a later call. The signal for interactive notifications is separate from the rows.
    // It fires for a notification with actions even if its row exists, and not for one without
    // actions.
    void notificationsAreOneRowPerId()
    {
        auto model = makeModel();
        QSignalSpy interactive(model.get(), &ActivityListModel::interactiveActivityReceived);
        Activity n = entry(Activity::NotificationType, 5, accountName());
        n._actionLinks = { link("GET"), link("POST"), link("WEB") };
        model->addEntriesToActivityList({ n, n });
        QCOMPARE(model->rowCount(), 1);
        model->addNotificationToActivityList(n);
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(interactive.size(), 1); // also when the entry was there
        Activity plain = entry(Activity::NotificationType, 6, accountName());
        model->addNotificationToActivityList(plain);
        QCOMPARE(interactive.size(), 1);
        QCOMPARE(model->rowCount(), 2);

        // The argument is the set of notifications that still exist. Number 5 is missing from it
        // and loses its row, while number 6 stays.
        model->removeOutdatedNotifications({ plain });
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->activityList().constFirst()._id, 6);
        // A removed notification may come back.
        model->addNotificationToActivityList(n);
        QCOMPARE(model->rowCount(), 2);
    }

    // Besides the rows, the model keeps a list of errors. The same error added twice is held once,
    // a newer one goes to the front, and removing the activity takes it out of this list too.
    void errorEntriesHoldAnEntryOnce()
    {
        auto model = makeModel();
        Activity error = entry(Activity::SyncResultType, 9, accountName());
        model->addErrorToActivityList(error, ActivityListModel::SyncError);
        model->addErrorToActivityList(error, ActivityListModel::SyncError);
        QCOMPARE(model->errorEntries().size(), 1);
        Activity other = entry(Activity::SyncResultType, 10, accountName());
        model->addErrorToActivityList(other, ActivityListModel::SyncError);
        QCOMPARE(model->errorEntries().constFirst()._id, 10);
        model->removeActivityFromActivityList(error);
        QCOMPARE(model->errorEntries().size(), 1);
        // A row number beyond the rows changes nothing.
        const int rows = model->rowCount();
        // This overload takes a row number. With n rows the last valid one is n - 1, so `rows` is
        // the first number beyond the end.
        model->removeActivityFromActivityList(rows);
        QCOMPARE(model->rowCount(), rows);
    }

    // The signal fires when the flag changes, not with every row. The first conflict sets it (one
    // signal), an ordinary file entry leaves it alone, and removing the only conflict clears it
    // (second signal).
    void conflictFlag()
    {
        auto model = makeModel();
        QSignalSpy flag(model.get(), &ActivityListModel::hasSyncConflictsChanged);
        Activity conflict = entry(Activity::SyncFileItemType, 3, accountName());
        conflict._itemStatus = SyncFileItem::Conflict;
        model->addSyncFileItemToActivityList(conflict);
        QVERIFY(model->hasSyncConflicts());
        QCOMPARE(model->allConflicts().size(), 1);
        QCOMPARE(flag.size(), 1);
        model->addSyncFileItemToActivityList(entry(Activity::SyncFileItemType, 4, accountName()));
        QCOMPARE(flag.size(), 1);
        model->removeActivityFromActivityList(conflict);
        QVERIFY(!model->hasSyncConflicts());
        QCOMPARE(flag.size(), 2);
    }

    // The user object builds its model with the account state: network errors must still show,
    // after three minutes of a disconnection that was seen.
    void networkErrorAfterThreeMinutes()
    {
        ManualClock clock;
        // Set before the model is made and before the state changes, so that the start of the
        // disconnection is read from this clock.
        ConnectionClock::setInstance(&clock);
        auto model = makeModel();
        const Activity error = entry(Activity::SyncResultType, 11, accountName());
        model->addErrorToActivityList(error, ActivityListModel::NetworkError);
        QCOMPARE(model->rowCount(), 0); // never disconnected
        // The count of three minutes starts here; the error added above came too early to be
        // shown.
        _state->setState(AccountState::Disconnected);
        // 179 seconds, one short of three minutes. The 2 seconds added further down make 181, so
        // the limit is checked closely from both sides.
        clock.now += 179000;
        model->addErrorToActivityList(error, ActivityListModel::NetworkError);
        QCOMPARE(model->rowCount(), 0);
        clock.now += 2000;
        model->addErrorToActivityList(error, ActivityListModel::NetworkError);
        QCOMPARE(model->rowCount(), 1);
        // The row shows a general text in place of the error's own subject, "entry 11".
        QCOMPARE(model->data(model->index(0), ActivityListModel::ActionTextRole).toString(),
            QStringLiteral("Network error occurred: client will retry syncing."));
        QCOMPARE(model->errorEntries().size(), 1);
        // Connected again: the clock stops.
        _state->setState(AccountState::Connected);
        // Takes away the row shown before, so that the count below is about the last error alone.
        model->removeActivityFromActivityList(0);
        // 200 seconds would be well over the limit if the time since the old disconnection still
        // counted.
        clock.now += 200000;
        model->addErrorToActivityList(error, ActivityListModel::NetworkError);
        QCOMPARE(model->rowCount(), 0);
    }

    // Fills the model in three ways: a fetch, a conflict and an error. Removing the account then
    // empties the rows, the conflict flag and the ids already seen, but the list of errors keeps
    // its entry. If the seen ids stayed, the second fetch would skip the five activities as known
    // and leave the list empty.
    void removeAccountClearsRows()
    {
        _f.server.addActivities(ServerFixture<>::user, serverActivities(5));
        auto model = makeModel();
        QVERIFY(fetch(*model, true));
        Activity conflict = entry(Activity::SyncFileItemType, 3, accountName());
        conflict._itemStatus = SyncFileItem::Conflict;
        Activity error = entry(Activity::SyncResultType, 4, accountName());
        model->addSyncFileItemToActivityList(conflict);
        model->addErrorToActivityList(error, ActivityListModel::SyncError);
        model->slotRemoveAccount();
        QCOMPARE(model->rowCount(), 0);
        QVERIFY(!model->hasSyncConflicts());
        QCOMPARE(model->errorEntries().size(), 1);
        QVERIFY(fetch(*model, true)); // the seen ids went too
        QCOMPARE(model->rowCount(), 5);
    }

    void roles_data()
    {
        QTest::addColumn<Activity>("activity");
        // Maps a role name, as QML uses it, to the expected value as text. Three keys are handled
        // specially by roles(): "buttons" and "menu" are joined into one string, and "thumbnail"
        // is the source inside that role's map.
        QTest::addColumn<QVariantMap>("expected");

        // The real name is not available here, because QtTest calls this function before init()
        // has added an account.
        const QString account = QStringLiteral("alice@127.0.0.1"); // replaced by the account's name below
        Activity notification = entry(Activity::NotificationType, 7, account);
        notification._objectType = QStringLiteral("chat");
        notification._messageText = QStringLiteral("hello");
        notification.parloNotificationData = { QStringLiteral("tok"), QStringLiteral("m1"), QString(), QStringLiteral("https://127.0.0.1/a.png") };
        // The menu numbers are positions in this full list: Three is 3 and Four is 4, because WEB
        // at 1 and DELETE at 2 keep their places although they are left out of buttons and menu.
        // The numbers have to fit slotTriggerAction(), which takes an index into the same list.
        notification._actionLinks = { link("REPLY", QStringLiteral("Reply")), link("WEB", QStringLiteral("View")), link("DELETE"),
            link("POST", QStringLiteral("Three")), link("POST", QStringLiteral("Four")) };
        QTest::newRow("chat notification") << notification
                                           << QVariantMap{ { "icon", "image://svgimage-custom-color/parlo-bordered.svg" },
                                                  { "type", "Notification" }, { "message", "hello" },
                                                  { "conversationToken", "tok" }, { "messageId", "m1" }, { "messageSent", "" },
                                                  { "userAvatar", "https://127.0.0.1/a.png" }, { "isDismissable", true },
                                                  { "buttons", "Reply,Three" }, { "menu", "3:Three,4:Four" },
                                                  { "thumbnail", "https://127.0.0.1/a.png" }, { "activityTextTitleColor", "#222" } };

        Activity remoteShare = entry(Activity::NotificationType, 8, account);
        remoteShare._objectType = QStringLiteral("remote_share");
        // For this object type DELETE is the Decline button. In the chat notification above, the
        // DELETE action gets neither a button nor a menu entry.
        remoteShare._actionLinks = { link("POST", QStringLiteral("Accept")), link("DELETE", QStringLiteral("Decline")) };
        QTest::newRow("remote share keeps DELETE") << remoteShare
                                                   << QVariantMap{ { "icon", "image://svgimage-custom-color/activity.svg" },
                                                          { "buttons", "Accept,Decline" }, { "menu", "" }, { "thumbnail", "" } };

        Activity syncResult = entry(Activity::SyncResultType, 9, account);
        syncResult._subject = QStringLiteral("failed");
        QTest::newRow("sync result") << syncResult
                                     << QVariantMap{ { "icon", "image://svgimage-custom-color/state-error.svg" }, { "type", "Sync" },
                                            { "subject", "failed" }, { "isDismissable", false } };

        // Builds a file row from what picks its icon. An error, a conflict or an ignored file is
        // shown by its status, and otherwise the event type decides. Each row carries a conflict
        // action, so the dismissable flag of the conflict and the ignored file is checked with an
        // action present.
        auto file = [&](SyncFileItem::Status status, const QString &event, bool preview) {
            Activity a = entry(Activity::SyncFileItemType, 10, account);
            a._itemStatus = status;
            a._eventType = event;
            if (preview)
                a._previewList.append(PreviewData{ QStringLiteral("https://127.0.0.1/p.png"), {}, QStringLiteral("image/png"), 1, {}, false, {} });
            a._actionLinks = { link("FIX_CONFLICT_LOCALLY") };
            return a;
        };
        QTest::newRow("file error") << file(SyncFileItem::NormalError, {}, false)
                                    << QVariantMap{ { "icon", "image://svgimage-custom-color/state-error.svg" }, { "type", "File" } };
        QTest::newRow("file conflict") << file(SyncFileItem::Conflict, {}, false)
                                       << QVariantMap{ { "icon", "image://svgimage-custom-color/state-warning.svg" }, { "isDismissable", false } };
        QTest::newRow("file ignored") << file(SyncFileItem::FileIgnored, {}, false)
                                      << QVariantMap{ { "icon", "image://svgimage-custom-color/state-info.svg" }, { "isDismissable", true } };
        QTest::newRow("file created") << file(SyncFileItem::Success, QStringLiteral("file_created"), false)
                                      << QVariantMap{ { "icon", "image://svgimage-custom-color/add.svg" } };
        // The preview's whole address is percent-encoded, with ":" as %3A and "/" as %2F, so that
        // it fits behind the image provider's name as a single identifier.
        QTest::newRow("file deleted with a preview")
            << file(SyncFileItem::Success, QStringLiteral("file_deleted"), true)
            << QVariantMap{ { "icon", "image://svgimage-custom-color/delete-bordered.svg" },
                   { "thumbnail", "image://tray-image-provider/https%3A%2F%2F127.0.0.1%2Fp.png" } };
        QTest::newRow("file changed") << file(SyncFileItem::NoStatus, QStringLiteral("file_changed"), false)
                                      << QVariantMap{ { "icon", "image://svgimage-custom-color/change.svg" } };

        Activity server = entry(Activity::ActivityType, 12, account);
        server._iconSource = QStringLiteral("https://127.0.0.1/i.svg");
        // This text wins over the plain subject that entry() set, which would read "entry 12".
        server._subjectText = QStringLiteral("rich");
        server._linkUrl = QUrl(QStringLiteral("https://127.0.0.1/l"));
        QTest::newRow("server activity") << server
                                         << QVariantMap{ { "icon", "image://tray-image-provider/https%3A%2F%2F127.0.0.1%2Fi.svg" },
                                                { "type", "Activity" }, { "subject", "rich" }, { "link", "https://127.0.0.1/l" },
                                                { "isDismissable", false }, { "displayActions", true } };

        // The closing row has a type of its own but reports itself as an activity. Its date stays
        // empty although entry() gave it a timestamp, and its title is grey.
        Activity more = entry(Activity::DummyMoreActivitiesAvailableType, -1, account);
        QTest::newRow("more-activities row") << more
                                             << QVariantMap{ { "type", "Activity" }, { "dateTime", "" },
                                                    { "activityTextTitleColor", "#808080" }, { "link", "" } };
    }

    // Adds one activity and compares the roles that the data row names, as text, so a boolean is
    // compared as "true" or "false". The checks after the loop hold for every data row.
    void roles()
    {
        QFETCH(Activity, activity);
        QFETCH(QVariantMap, expected);
        // Has to happen before the row is added, or the model would treat it as another account's
        // row and answer nothing.
        activity._accountName = accountName();
        auto model = makeModel();
        model->addEntriesToActivityList({ activity });
        const QModelIndex index = model->index(0);
        const QHash<int, QByteArray> names = model->roleNames();
        // Finds the role number by its name, as QML does.
        auto role = [&](const char *name) { return model->data(index, names.key(name)); };
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            const QByteArray name = it.key().toUtf8();
            QString actual;
            if (name == "buttons") {
                QStringList labels;
                for (const QVariant &l : role("linksForActionButtons").toList())
                    labels.append(l.value<ActivityLink>()._label);
                actual = labels.join(QLatin1Char(','));
            } else if (name == "menu") {
                QStringList entries;
                for (const QVariant &e : role("linksContextMenu").toList())
                    entries.append(QStringLiteral("%1:%2").arg(e.toMap().value("actionIndex").toInt()).arg(e.toMap().value("label").toString()));
                actual = entries.join(QLatin1Char(','));
            } else if (name == "thumbnail") {
                actual = role("thumbnail").toMap().value(QStringLiteral("source")).toString();
            } else {
                // QHash::key() returns 0 for a name it does not know, which is a valid role
                // number. Without this check a misspelt role name would read the wrong role
                // instead of being reported.
                QVERIFY2(names.values().contains(name), name.constData());
                actual = role(name).toString();
            }
            QVERIFY2(actual == it.value().toString(), qPrintable(QStringLiteral("%1: %2").arg(it.key(), actual)));
        }
        QCOMPARE(role("activityIndex").toInt(), 0);
        // The row hands out the whole activity, equal to the one that went in.
        QCOMPARE(role("activity").value<Activity>(), activity);
        QCOMPARE(model->data(index, ActivityListModel::AccountRole).toString(), accountName());
        QVERIFY(model->data(index, ActivityListModel::AccountConnectedRole).toBool());
        QVERIFY(!model->data(index, ActivityListModel::ShareableRole).isValid());
        // The list is flat: a row has no rows below it.
        QCOMPARE(model->rowCount(index), 0);
    }

    // link() sets no icon, so the one found here was added by the model for the REPLY verb when
    // the button links were asked for. The hovered state uses the same picture.
    void replyButtonIcon()
    {
        auto model = makeModel();
        Activity chat = entry(Activity::NotificationType, 7, accountName());
        chat._actionLinks = { link("REPLY") };
        model->addEntriesToActivityList({ chat });
        const ActivityLink reply = model->data(model->index(0), ActivityListModel::ActionsLinksForActionButtonsRole).toList().constFirst().value<ActivityLink>();
        QCOMPARE(reply._imageSource, QStringLiteral("image://svgimage-custom-color/reply.svg/"));
        QCOMPARE(reply._imageSourceHovered, reply._imageSource);
    }

    // A model with an account state shows only rows of that account: the row is in the list, but
    // its roles are invalid. A model without any state cannot compare accounts and answers from
    // the activity alone, leaving the path empty because there is no account whose folders could
    // be searched.
    void rowOfAnotherAccountYieldsNothing()
    {
        auto model = makeModel();
        model->addEntriesToActivityList({ entry(Activity::ActivityType, 1, QStringLiteral("nobody")) });
        QVERIFY(!model->data(model->index(0), ActivityListModel::ActionTextRole).isValid());
        // Without any account state the row answers, but its paths stay empty.
        ActivityListModel bare;
        Activity a = entry(Activity::ActivityType, 1, QStringLiteral("nobody"));
        a._filePath = QStringLiteral("a.txt");
        bare.addEntriesToActivityList({ a });
        QCOMPARE(bare.data(bare.index(0), ActivityListModel::ActionTextRole).toString(), QStringLiteral("entry 1"));
        QCOMPARE(bare.data(bare.index(0), ActivityListModel::PathRole).toString(), QString());
    }

    // Paths come from the account's folders and their journals: a rename shows its new file.
    void pathRoles()
    {
        // Three rows cover the cases: a renamed file that exists, a file whose journal record is
        // marked as end-to-end encrypted, and a file that is in neither the folder nor the
        // journal.
        Folder *folder = addFolder(QStringLiteral("docs"));
        QVERIFY(folder);
        QVERIFY(TestFiles::writeFile(folder->path() + QStringLiteral("Sub/old.txt"), "old"));
        QVERIFY(TestFiles::writeFile(folder->path() + QStringLiteral("Sub/new.txt"), "new"));
        QVERIFY(TestFiles::writeFile(folder->path() + QStringLiteral("secret.txt"), "e2e"));
        SyncJournalFileRecord record;
        // A file written a moment ago may count as still changing: it goes up in a later run.
        QVERIFY(waitUntil([&] { return runToEnd(folder) && folder->journalDb().getFileRecord(QStringLiteral("secret.txt"), &record) && record.isValid(); }, 20000));
        QVERIFY(folder->journalDb().getFileRecord(QStringLiteral("secret.txt"), &record) && record.isValid());
        // Makes the synced file look encrypted by giving its record a mangled name. Only the
        // journal changes; the file on disk stays, so the empty path further down comes from the
        // record.
        record._e2eMangledName = "mangled";
        QVERIFY(folder->journalDb().setFileRecord(record));

        auto model = makeModel();
        // `_filePath` holds the old name and `_renamedFilePath` the new one. Paths for opening
        // follow the new name, since that file is there, while the path for display keeps the old
        // one.
        Activity renamed = fileEntry(folder, QStringLiteral("Sub/old.txt"), SyncFileItem::Success, 1);
        renamed._eventType = QStringLiteral("file_renamed");
        renamed._renamedFilePath = QStringLiteral("Sub/new.txt");
        Activity top = fileEntry(folder, QStringLiteral("secret.txt"), SyncFileItem::Success, 2);
        Activity gone = fileEntry(folder, QStringLiteral("nothere.txt"), SyncFileItem::Success, 3);
        model->addEntriesToActivityList({ renamed, top, gone });

        const QModelIndex r = model->index(0);
        QCOMPARE(model->data(r, ActivityListModel::PathRole).toString(), folder->path() + QStringLiteral("Sub/new.txt"));
        QCOMPARE(model->data(r, ActivityListModel::OpenablePathRole).toString(), folder->path() + QStringLiteral("Sub/new.txt"));
        QCOMPARE(model->data(r, ActivityListModel::DisplayPathRole).toString(), QStringLiteral("Sub/old.txt"));
        // The directory part of the display path, without a closing slash. For a file in the
        // folder's root, such as secret.txt, it is empty.
        QCOMPARE(model->data(r, ActivityListModel::DisplayLocationRole).toString(), QStringLiteral("Sub"));
        QVERIFY(model->data(r, ActivityListModel::ShowFileDetailsRole).toBool());
        const QModelIndex e = model->index(1);
        QCOMPARE(model->data(e, ActivityListModel::PathRole).toString(), QString()); // an end-to-end record
        QCOMPARE(model->data(e, ActivityListModel::DisplayPathRole).toString(), QStringLiteral("secret.txt"));
        QCOMPARE(model->data(e, ActivityListModel::DisplayLocationRole).toString(), QString());
        QVERIFY(!model->data(e, ActivityListModel::ShowFileDetailsRole).toBool());
        const QModelIndex g = model->index(2);
        // With neither a file nor a record, the display path is empty too, unlike the encrypted
        // row, which still shows its name.
        QCOMPARE(model->data(g, ActivityListModel::PathRole).toString(), QString());
        QCOMPARE(model->data(g, ActivityListModel::DisplayPathRole).toString(), QString());
        // Switching the actions off hides the file details even for the row that offered them
        // before.
        model->setDisplayActions(false);
        QVERIFY(!model->data(r, ActivityListModel::ShowFileDetailsRole).toBool());
    }

    // --- actions ---

    void defaultAction_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("localFile");
        // "local" stands for the test's own file, whose path is not known here; an empty string
        // means that nothing is opened.
        QTest::addColumn<QString>("opened");
        QTest::addColumn<bool>("settings");

        QTest::newRow("a link without a local file") << int(Activity::ActivityType) << QStringLiteral("https://127.0.0.1/x") << false
                                                     << QStringLiteral("https://127.0.0.1/x") << false;
        QTest::newRow("a local file") << int(Activity::ActivityType) << QStringLiteral("https://127.0.0.1/x") << true
                                      << QStringLiteral("local") << false;
        // The address comes from the server, so its scheme decides: the http links in this table
        // are opened, javascript and file links are not.
        QTest::newRow("a javascript link opens nothing") << int(Activity::ActivityType) << QStringLiteral("javascript:alert(1)") << false
                                                         << QString() << false;
        QTest::newRow("a file link opens nothing") << int(Activity::NotificationType) << QStringLiteral("file:///etc/passwd") << false
                                                   << QString() << false;
        QTest::newRow("the settings, then the link") << int(Activity::OpenSettingsNotificationType) << QStringLiteral("https://127.0.0.1/s")
                                                     << false << QStringLiteral("https://127.0.0.1/s") << true;
    }

    // Clicks one row and compares what the browser got. A local file takes precedence over the
    // link, and a settings notice does both: it asks for the settings dialog and opens its link.
    void defaultAction()
    {
        QFETCH(int, type);
        QFETCH(QString, link);
        QFETCH(bool, localFile);
        QFETCH(QString, opened);
        Folder *folder = addFolder(QStringLiteral("open"));
        QVERIFY(folder);
        // "#" and "?" would start a fragment and a query if the path were read as a URL string.
        // The file opens under its full name only if the path is turned into a URL as a local
        // file.
        QVERIFY(TestFiles::writeFile(folder->path() + QStringLiteral("a #1?.txt"), "a"));
        // The run puts the file into the folder's journal, from which the model's path roles are
        // answered.
        QVERIFY(runToEnd(folder));
        auto model = makeModel();
        Activity a = entry(Activity::Type(type), 1, accountName());
        a._linkUrl = QUrl(link);
        if (localFile) {
            a._folderAlias = folder->alias();
            a._filePath = QStringLiteral("a #1?.txt");
        }
        model->addEntriesToActivityList({ a });
        QSignalSpy settings(model.get(), &ActivityListModel::showSettingsDialog);
        model->slotTriggerDefaultAction(0);
        // Compares the whole list, so a link opened in addition to the file would fail as well.
        const QList<QUrl> expected = opened.isEmpty() ? QList<QUrl>()
            : opened == QLatin1String("local")    ? QList<QUrl>{ QUrl::fromLocalFile(folder->path() + QStringLiteral("a #1?.txt")) }
                                                  : QList<QUrl>{ QUrl(opened) };
        QCOMPARE(_opened, expected);
        QTEST(!settings.isEmpty(), "settings");
    }

    void outOfRangeIndexesOnlyLog_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("warning");
        QTest::newRow("default action") << QStringLiteral("default") << QStringLiteral("Couldn't trigger default action at index 1");
        QTest::newRow("action row") << QStringLiteral("action") << QStringLiteral("Couldn't trigger action on activity at index 1");
        QTest::newRow("action index") << QStringLiteral("actionIndex") << QStringLiteral("Couldn't trigger action at index 5");
        QTest::newRow("dismiss") << QStringLiteral("dismiss") << QStringLiteral("Couldn't trigger action on activity at index 1");
        QTest::newRow("reply at the row count") << QStringLiteral("reply") << QStringLiteral("Couldn't trigger action on activity at index 1");
    }

    // The model has one row with one action. Row 1 is therefore the first one beyond the end,
    // equal to the row count, and action 5 is beyond the actions of a valid row. Each call must
    // leave a warning and nothing else: no request, no changed data, no opened URL and no lost
    // row.
    void outOfRangeIndexesOnlyLog()
    {
        QFETCH(QString, call);
        QFETCH(QString, warning);
        auto model = makeModel();
        Activity a = entry(Activity::NotificationType, 1, accountName());
        a._linkUrl = QUrl(QStringLiteral("https://127.0.0.1/x"));
        a._actionLinks = { link("POST") };
        model->addEntriesToActivityList({ a });
        QSignalSpy requests(model.get(), &ActivityListModel::sendNotificationRequest);
        // Made after the row was added, so that it records only what the call below changes.
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        LogCapture log(QStringLiteral("quillmere.gui.activity"));
        if (call == QLatin1String("default"))
            model->slotTriggerDefaultAction(1);
        else if (call == QLatin1String("action"))
            model->slotTriggerAction(1, 0);
        else if (call == QLatin1String("actionIndex"))
            model->slotTriggerAction(0, 5);
        else if (call == QLatin1String("dismiss"))
            model->slotTriggerDismiss(1);
        else
            model->setReplyMessageSent(1, QStringLiteral("x"));
        QVERIFY2(log.messages().join(QLatin1Char(' ')).contains(warning), qPrintable(log.messages().join(QLatin1Char('\n'))));
        QVERIFY(requests.isEmpty());
        QVERIFY(changed.isEmpty());
        QVERIFY(_opened.isEmpty());
        QCOMPARE(model->rowCount(), 1);
    }

    // Dismissing sends a DELETE for the notification's own address, built from the account's
    // server and the id 42. The row stays, because the signal only asks for the request; its
    // removal belongs to a later step such as removeOutdatedNotifications().
    void dismiss()
    {
        auto model = makeModel();
        model->addEntriesToActivityList({ entry(Activity::NotificationType, 42, accountName()) });
        QSignalSpy requests(model.get(), &ActivityListModel::sendNotificationRequest);
        model->slotTriggerDismiss(0);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0).at(0).toString(), accountName());
        QCOMPARE(requests.at(0).at(1).toString(), _f.at(QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications/42")).toString());
        QCOMPARE(requests.at(0).at(2).toByteArray(), QByteArray("DELETE"));
        QCOMPARE(model->rowCount(), 1);
    }

    void replyMessageSent()
    {
        auto model = makeModel();
        model->addEntriesToActivityList({ entry(Activity::NotificationType, 1, accountName()) });
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        model->setReplyMessageSent(0, QStringLiteral("on my way"));
        QCOMPARE(changed.size(), 1);
        // Names the one role that changed, so that views do not read the whole row again.
        QCOMPARE(changed.at(0).at(2).value<QList<int>>(), QList<int>{ ActivityListModel::ParloNotificationMessageSentRole });
        QCOMPARE(model->data(model->index(0), ActivityListModel::ParloNotificationMessageSentRole).toString(), QStringLiteral("on my way"));
    }

    void actionVerbs_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("filePath");
        // "sent", "opened", "nothing", or "default action" (for a conflict without a recorded base: nothing either)
        QTest::addColumn<QString>("outcome");

        // Kept as plain int because QtTest requires the type of each value to match its column
        // exactly; an enum value would not be accepted for an int column.
        const int notification = Activity::NotificationType;
        const int file = Activity::SyncFileItemType;
        QTest::newRow("WEB opens http") << notification << 0 << QByteArray("WEB") << QStringLiteral("https://127.0.0.1/w") << QString()
                                        << QStringLiteral("opened");
        QTest::newRow("WEB refuses javascript") << notification << 0 << QByteArray("WEB") << QStringLiteral("javascript:alert(1)")
                                                << QString() << QStringLiteral("nothing");
        QTest::newRow("POST goes to the server") << notification << 0 << QByteArray("POST") << QStringLiteral("https://127.0.0.1/p")
                                                 << QString() << QStringLiteral("sent");
        // A verb with a local meaning has it only on a fitting row. On a notification, or on a
        // file without that problem as with RENAME_LOCAL_FILE below, it is an ordinary action of
        // the server and is sent there.
        QTest::newRow("FIX_CONFLICT_LOCALLY on a notification goes to the server")
            << notification << 0 << QByteArray("FIX_CONFLICT_LOCALLY") << QString() << QString() << QStringLiteral("sent");
        QTest::newRow("FIX_CONFLICT_LOCALLY on a conflict opens its dialog")
            << file << int(SyncFileItem::Conflict) << QByteArray("FIX_CONFLICT_LOCALLY") << QString() << QString() << QStringLiteral("default action");
        QTest::newRow("RENAME_LOCAL_FILE on a good file goes to the server")
            << file << int(SyncFileItem::Success) << QByteArray("RENAME_LOCAL_FILE") << QString() << QString() << QStringLiteral("sent");
        QTest::newRow("WHITELIST_FOLDER without a path goes to the server")
            << notification << 0 << QByteArray("WHITELIST_FOLDER") << QString() << QString() << QStringLiteral("sent");
        QTest::newRow("an empty verb on a notification goes to the server")
            << notification << 0 << QByteArray() << QString() << QString() << QStringLiteral("sent");
    }

    // Triggers the second of two actions and checks that exactly one thing happened: a request, an
    // opened URL or nothing at all.
    void actionVerbs()
    {
        QFETCH(int, type);
        QFETCH(int, status);
        QFETCH(QByteArray, verb);
        QFETCH(QString, target);
        QFETCH(QString, filePath);
        QFETCH(QString, outcome);
        Folder *folder = addFolder(QStringLiteral("verbs"));
        QVERIFY(folder);
        QVERIFY(runToEnd(folder));
        auto model = makeModel();
        Activity a = fileEntry(folder, filePath, SyncFileItem::Status(status));
        // Set after fileEntry(), which makes a file row; the folder alias and the status stay.
        a._type = Activity::Type(type);
        // The wanted action is at index 1, behind a POST, so taking the first action by mistake
        // would send the wrong verb and target.
        a._actionLinks = { link("POST", QStringLiteral("first")), link(verb.constData(), QStringLiteral("chosen"), target) };
        model->addEntriesToActivityList({ a });
        QSignalSpy requests(model.get(), &ActivityListModel::sendNotificationRequest);
        model->slotTriggerAction(0, 1);
        QCOMPARE(requests.size(), outcome == QLatin1String("sent") ? 1 : 0);
        if (!requests.isEmpty()) {
            // The request carries the account name, the target, the verb and the row, in this
            // order.
            QCOMPARE(requests.at(0).at(1).toString(), target);
            QCOMPARE(requests.at(0).at(2).toByteArray(), verb);
            QCOMPARE(requests.at(0).at(3).toInt(), 0);
        }
        QCOMPARE(_opened, outcome == QLatin1String("opened") ? QList<QUrl>{ QUrl(target) } : QList<QUrl>());
    }

    // The folder notification about a large new folder: the answer changes the real selective-sync lists.
    void whitelistAndBlacklist_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<int>("list");
        QTest::addColumn<int>("type");
        // Three kinds of rows with two verbs each give six data rows. The settings notice is the
        // client's own; the other two kinds come from the server.
        for (const int type : { int(Activity::OpenSettingsNotificationType), int(Activity::NotificationType), int(Activity::ActivityType) }) {
            const char *kind = type == Activity::OpenSettingsNotificationType ? "the client's notice"
                : type == Activity::NotificationType                          ? "a server notification"
                                                                              : "a server activity";
            QTest::addRow("WHITELIST_FOLDER on %s", kind) << QByteArray("WHITELIST_FOLDER") << int(SyncJournalDb::SelectiveSyncWhiteList) << type;
            QTest::addRow("BLACKLIST_FOLDER on %s", kind) << QByteArray("BLACKLIST_FOLDER") << int(SyncJournalDb::SelectiveSyncBlackList) << type;
        }
    }

    // The verbs change a selective-sync list only on the client's own row (the big-folder notice);
    // a server's notification or activity carrying them changes no list.
    void whitelistAndBlacklist()
    {
        QFETCH(QByteArray, verb);
        QFETCH(int, list);
        QFETCH(int, type);
        const bool clientRow = type == Activity::OpenSettingsNotificationType;
        Folder *folder = addFolder(QStringLiteral("lists"));
        QVERIFY(folder);
        QVERIFY(QDir().mkpath(folder->path() + QStringLiteral("Big")));
        QVERIFY(runToEnd(folder));
        bool ok = false;
        // Read beforehand because a server's row is expected to leave the list exactly as it was,
        // whatever that is.
        const QStringList before = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncListType(list), &ok);
        QVERIFY(ok);
        auto model = makeModel();
        Activity a = entry(Activity::Type(type), 3, accountName());
        // The row holds an absolute path. The journal stores it relative to the folder and with a
        // closing slash, so the expected entry is "Big/".
        a._filePath = folder->path() + QStringLiteral("Big");
        a._actionLinks = { link(verb.constData()) };
        model->addEntriesToActivityList({ a });
        model->slotTriggerAction(0, 0);
        // The client's notice goes away once it is answered, while a server's row stays.
        QCOMPARE(model->rowCount(), clientRow ? 0 : 1);
        const QStringList paths = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncListType(list), &ok);
        QVERIFY(ok);
        QCOMPARE(paths, clientRow ? QStringList { QStringLiteral("Big/") } : before);
        // For a server's row the opposite list is looked at too, so a verb that wrote into the
        // wrong list would show.
        for (const auto other : { SyncJournalDb::SelectiveSyncWhiteList, SyncJournalDb::SelectiveSyncBlackList }) {
            if (other != SyncJournalDb::SelectiveSyncListType(list) && !clientRow)
                QVERIFY(!folder->journalDb().getSelectiveSyncList(other, &ok).contains(QStringLiteral("Big/")));
        }
    }

    void serverPathsStayBelowTheFolder_data()
    {
        QTest::addColumn<QString>("objectName");
        QTest::newRow("..") << QStringLiteral("..");
        QTest::newRow("/../") << QStringLiteral("/../outside-secret.txt");
        QTest::newRow("a/../../b") << QStringLiteral("/a/../../outside-secret.txt");
        QTest::newRow("%2e%2e") << QStringLiteral("/%2e%2e/outside-secret.txt");
        QTest::newRow("%2E%2E and a dot") << QStringLiteral("/./%2E%2E/outside-secret.txt");
        // A placeholder for an absolute path, filled in by the test, because the directory outside
        // does not exist yet when this table is made.
        QTest::newRow("absolute path") << QStringLiteral("%outside");
        // The text of this path stays below the folder. It leaves only when the link is followed,
        // so looking for ".." is not enough to find it.
        QTest::newRow("a link inside that leads out") << QStringLiteral("/link/outside-secret.txt");
        QTest::newRow("a linked file inside") << QStringLiteral("/secret-link.txt");
    }

    // A server path joined to the folder is cleaned and stays below the folder's root, else the
    // row has no local path: a click opens the server's link instead.
    void serverPathsStayBelowTheFolder()
    {
        // Serves two file activities: number 1 names a real file of the folder, number 2 the path
        // under test. The first shows that paths are found at all, so an empty path for the second
        // means refusal and not a broken set-up.
        QFETCH(QString, objectName);
        Folder *folder = addFolder(QStringLiteral("docs"));
        QVERIFY(folder);
        QTemporaryDir outside;
        const QString secret = outside.filePath(QStringLiteral("outside-secret.txt"));
        QVERIFY(TestFiles::writeFile(secret, "secret"));
        // The folder's parent holds a secret too, where ".." leads.
        const QString parentSecret = QDir::cleanPath(folder->path() + QStringLiteral("../outside-secret.txt"));
        QVERIFY(TestFiles::writeFile(parentSecret, "secret"));
        // The data rows share this folder, and QFile::link() fails when the name is already taken.
        QFile::remove(folder->path() + QStringLiteral("link"));
        QFile::remove(folder->path() + QStringLiteral("secret-link.txt"));
        QVERIFY(QFile::link(outside.path(), folder->path() + QStringLiteral("link")));
        QVERIFY(QFile::link(secret, folder->path() + QStringLiteral("secret-link.txt")));
        QVERIFY(TestFiles::writeFile(folder->path() + QStringLiteral("inside.txt"), "fine"));
        objectName.replace(QStringLiteral("%outside"), secret);

        _f.server.clearActivities();
        const auto activity = [](int id, const QString &name) {
            return QJsonObject { { QStringLiteral("activity_id"), id }, { QStringLiteral("type"), QStringLiteral("file_changed") },
                { QStringLiteral("user"), ServerFixture<>::user }, { QStringLiteral("object_type"), QStringLiteral("files") },
                { QStringLiteral("object_name"), name }, { QStringLiteral("subject"), QStringLiteral("changed") },
                { QStringLiteral("link"), QStringLiteral("https://127.0.0.1/f?id=%1").arg(id) },
                { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate) } };
        };
        _f.server.addActivities(ServerFixture<>::user, QJsonArray { activity(1, QStringLiteral("/inside.txt")), activity(2, objectName) });
        auto model = makeModel();
        QVERIFY(fetch(*model, true));
        QCOMPARE(model->rowCount(), 2);
        int hostileRow = -1;
        for (int row = 0; row < model->rowCount(); ++row) {
            const Activity a = model->activityList().at(row);
            const QString path = model->data(model->index(row), ActivityListModel::PathRole).toString();
            const QString openable = model->data(model->index(row), ActivityListModel::OpenablePathRole).toString();
            if (a._id == 1) {
                // The control: a file of the folder is its file.
                QCOMPARE(QFileInfo(path).canonicalFilePath(), QFileInfo(folder->path() + QStringLiteral("inside.txt")).canonicalFilePath());
            } else {
                hostileRow = row;
                QVERIFY2(path.isEmpty(), qPrintable(path));
                QVERIFY2(openable.isEmpty(), qPrintable(openable));
            }
        }
        // Makes sure that the row for number 2 was really seen; otherwise its checks could have
        // been skipped unnoticed.
        QVERIFY(hostileRow >= 0);
        // The registry's own search by server path must find nothing either, not just the model's
        // roles.
        QCOMPARE(FolderMan::instance()->findFileInLocalFolders(objectName, _state->account()), QStringList());
        // Straight into the join, too (an absolute path is a path below the root there, of no file).
        if (objectName != secret)
            QCOMPARE(FolderMan::localPathBelow(folder->path(), objectName), QString());
        // The parent is _local, which later data rows and tests use as well.
        QFile::remove(parentSecret);
    }

    void localPathBelow_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("expected"); // below the root "/r"; empty: none
        QTest::newRow("plain") << "a/b.txt" << "/r/a/b.txt";
        QTest::newRow("leading slash") << "/a/b.txt" << "/r/a/b.txt";
        QTest::newRow("double slashes") << "//a//b.txt" << "/r/a/b.txt";
        QTest::newRow("the root") << "/" << "/r";
        QTest::newRow("..") << ".." << "";
        QTest::newRow("/../") << "/../x" << "";
        // Any ".." segment is refused, even where the result would stay below the root: this one
        // would come out as "/r/b".
        QTest::newRow("a/../b") << "a/../b" << "";
        QTest::newRow("a/../../b") << "a/../../b" << "";
        // The encoded spelling counts as dots as well, in either letter case.
        QTest::newRow("%2e%2e") << "%2e%2e/x" << "";
        QTest::newRow("%2E%2e") << "a/%2E%2e/x" << "";
        QTest::newRow(".") << "./x" << "";
        // Dots are refused only as a whole segment; inside a name they are ordinary characters.
        QTest::newRow("a name with dots") << "a..b/..c" << "/r/a..b/..c";
        // A percent sign that starts no escape is kept as it is in the result.
        QTest::newRow("percent in a name") << "100%.txt" << "/r/100%.txt";
    }

    // The root is given without and with a closing slash; both have to give the same path, without
    // a doubled slash.
    void localPathBelow()
    {
        QFETCH(QString, relative);
        QFETCH(QString, expected);
        QCOMPARE(FolderMan::localPathBelow(QStringLiteral("/r"), relative), expected);
        QCOMPARE(FolderMan::localPathBelow(QStringLiteral("/r/"), relative), expected);
    }

    // "Retry all uploads" has no verb: it clears the folder's error blacklist and queues the folder.
    void retryAllUploads()
    {
        Folder *folder = addFolder(QStringLiteral("retry"));
        QVERIFY(folder);
        QVERIFY(runToEnd(folder));
        // An entry as left by an upload refused just now. Its last try is the current time, so its
        // waiting time is still running and it would not expire by itself during the test.
        SyncJournalErrorBlacklistRecord blacklisted;
        blacklisted._file = QStringLiteral("a.txt");
        blacklisted._errorString = QStringLiteral("refused");
        blacklisted._lastTryTime = QDateTime::currentSecsSinceEpoch();
        blacklisted._ignoreDuration = 3600;
        blacklisted._retryCount = 1;
        folder->journalDb().setErrorBlacklistEntry(blacklisted);
        QCOMPARE(folder->journalDb().errorBlackListEntryCount(), 1);
        auto model = makeModel();
        Activity result = entry(Activity::SyncResultType, 5, accountName());
        result._folderAlias = folder->alias();
        result._actionLinks = { link("", QStringLiteral("Retry all uploads"), QString()) };
        model->addEntriesToActivityList({ result });
        QSignalSpy requests(model.get(), &ActivityListModel::sendNotificationRequest);
        // Has to be set up before the action, since the action itself queues the run.
        QSignalSpy finished(folder, &Folder::syncFinished);
        model->slotTriggerAction(0, 0);
        // The work is done locally. On a notification the same empty verb would go to the server,
        // as actionVerbs() shows.
        QVERIFY(requests.isEmpty());
        QCOMPARE(folder->journalDb().errorBlackListEntryCount(), 0);
        QVERIFY(finished.wait(30000)); // queued, and it ran
    }

    // A real conflict from a real sync: two clicks leave one dialog, the second.
    void conflictDialog()
    {
        Folder *folder = addFolder(QStringLiteral("conflict"));
        QVERIFY(folder);
        // The first run gives both sides the same base. After that each side changes the file
        // before the next run, which is what makes a conflict.
        QVERIFY(TestFiles::writeFile(folder->path() + QStringLiteral("a.txt"), "base"));
        QVERIFY(runToEnd(folder));
        QTest::qWait(1100); // a later modification time than the synced one
        QVERIFY(TestFiles::writeFile(folder->path() + QStringLiteral("a.txt"), "local edit"));
        QVERIFY(_f.writeFile(QStringLiteral("alice/a.txt"), "server edit, longer"));
        QVERIFY(runToEnd(folder));
        // The sync keeps the server's version under the plain name and moves the local one into a
        // copy. The copy's name contains a changing part, so it is searched by pattern, and
        // exactly one is expected.
        const QStringList copies = QDir(folder->path()).entryList({ QStringLiteral("a (conflicted copy*") }, QDir::Files);
        QCOMPARE(copies.size(), 1);

        auto model = makeModel();
        Activity conflict = fileEntry(folder, copies.constFirst(), SyncFileItem::Conflict, 1);
        Activity again = conflict;
        // A different id makes it a second row for the same file.
        again._id = 2;
        model->addSyncFileItemToActivityList(conflict);
        model->addSyncFileItemToActivityList(again);
        model->slotTriggerDefaultAction(0);
        model->slotTriggerDefaultAction(1);
        QApplication::processEvents();
        QTest::qWait(0);
        // The first dialog is replaced by the second and goes through a deferred deletion, which
        // processEvents() does not carry out here. It is therefore sent explicitly before the
        // dialogs are counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QList<ConflictDialog *> dialogs = findDialogs<ConflictDialog>();
        QCOMPARE(dialogs.size(), 1);
        ConflictDialog *dialog = dialogs.constFirst();
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->baseFilename(), QStringLiteral("a.txt"));
        // The local version is the copy and the server's version has the plain name, following
        // from what the sync did above.
        QCOMPARE(dialog->localVersionFilename(), folder->path() + copies.constFirst());
        QCOMPARE(dialog->remoteVersionFilename(), folder->path() + QStringLiteral("a.txt"));
        TestHelpers::saveLightAndDarkScreenshots(*dialog, QStringLiteral("activity/conflict-dialog"));
        // Nothing chosen: nothing happens. Keeping the local version accepts and queues the folder.
        QSignalSpy finished(folder, &Folder::syncFinished);
        // Without a choice accept() does nothing, so the dialog must still be open afterwards.
        dialog->accept();
        QVERIFY(dialog->isVisible());
        dialog->findChild<QCheckBox *>(QStringLiteral("localVersionRadio"))->setChecked(true);
        dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        // Keeping the local version puts the copy's content back under the plain name.
        QCOMPARE(TestFiles::readFile(folder->path() + QStringLiteral("a.txt")), QByteArray("local edit"));
        QVERIFY(finished.wait(30000));
    }

    // The same dialog serves two directions, and the row's status picks which. Either a file on
    // the server has a name that this system refuses, or a file that exists only here has a name
    // that the server refuses.
    void invalidNameDialog_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("origin");
        QTest::addColumn<int>("invalidOn");
        QTest::newRow("refused here") << int(SyncFileItem::FileNameInvalid) << int(InvalidFilenameDialog::FileOrigin::ServerFile)
                                      << int(InvalidFilenameDialog::InvalidOn::InvalidOnSystem);
        QTest::newRow("refused by the server") << int(SyncFileItem::FileNameInvalidOnServer)
                                               << int(InvalidFilenameDialog::FileOrigin::LocalOnlyFile)
                                               << int(InvalidFilenameDialog::InvalidOn::InvalidOnServer);
    }

    // Clicks two rows for the same file, expects one dialog to remain, and then renames the file
    // through it. The dialog's origin and side are compared with the data row.
    void invalidNameDialog()
    {
        QFETCH(int, status);
        Folder *folder = addFolder(QStringLiteral("invalid"));
        QVERIFY(folder);
        QVERIFY(runToEnd(folder));
        auto model = makeModel();
        model->addSyncFileItemToActivityList(fileEntry(folder, QStringLiteral("Sub/bad:name.txt"), SyncFileItem::Status(status), 1));
        model->addSyncFileItemToActivityList(fileEntry(folder, QStringLiteral("Sub/bad:name.txt"), SyncFileItem::Status(status), 2));
        model->slotTriggerDefaultAction(0);
        model->slotTriggerDefaultAction(1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QList<InvalidFilenameDialog *> dialogs = findDialogs<InvalidFilenameDialog>();
        QCOMPARE(dialogs.size(), 1);
        InvalidFilenameDialog *dialog = dialogs.constFirst();
        QCOMPARE(dialog->filePath(), folder->path() + QStringLiteral("Sub/bad:name.txt"));
        QTEST(int(dialog->fileOrigin()), "origin");
        QTEST(int(dialog->invalidOn()), "invalidOn");
        TestHelpers::saveLightAndDarkScreenshots(*dialog, QStringLiteral("activity/invalid-name-dialog-%1").arg(status));
        // Renamed: the file is nowhere on the server, so on disk; accepting queues the folder.
        QVERIFY(TestFiles::writeFile(folder->path() + QStringLiteral("Sub/bad:name.txt"), "content"));
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"));
        // The field is enabled only after the dialog has finished its own check, so typing has to
        // wait for that.
        QVERIFY(waitUntil([field] { return field->isEnabled(); }, 10000));
        // A name of its own: the row before uploaded its new name.
        const QString renamed = QStringLiteral("Sub/good name %1.txt").arg(status);
        // Only the file name is entered; the dialog keeps the directory "Sub".
        field->setText(QFileInfo(renamed).fileName());
        // Both spies are in place before the click, because accepting the dialog also queues the
        // folder.
        QSignalSpy finished(folder, &Folder::syncFinished);
        QSignalSpy accepted(dialog, &QDialog::accepted);
        dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
        QVERIFY(accepted.wait(10000));
        QCOMPARE(TestFiles::readFile(folder->path() + renamed), QByteArray("content"));
        // The old name must be gone: the file was moved, not copied.
        QVERIFY(!QFileInfo::exists(folder->path() + QStringLiteral("Sub/bad:name.txt")));
        QVERIFY(finished.wait(30000));
    }

    // Clicked from the list, the real dialog renames on the server; the solver drops the tagged copy (a record that
    // leaves the folder is refused), and the list only queues the folder: the existing Notes.txt survives.
    void caseClashDialog_data()
    {
        QTest::addColumn<QByteArray>("taggedPath");
        QTest::addColumn<bool>("removed");
        QTest::newRow("the tagged copy") << QByteArray("notes (case clash from server).txt") << true;
        // Seen from the folder, this path leads into _local, next to the folder and not inside it.
        QTest::newRow("a path that leaves the folder") << QByteArray("../outside.txt") << false;
    }

    // Sets up a case clash by hand: a local Notes.txt, the server's notes.txt, and a record that
    // names the tagged copy. caseClashFromARealSync() covers the same dialog with a record written
    // by a sync.
    void caseClashDialog()
    {
        QFETCH(QByteArray, taggedPath);
        QFETCH(bool, removed);
        Folder *folder = addFolder(QStringLiteral("clash"));
        QVERIFY(folder);
        QVERIFY(TestFiles::writeFile(folder->path() + QStringLiteral("Notes.txt"), "local"));
        QVERIFY(runToEnd(folder));
        QVERIFY(TestFiles::writeFile(folder->path() + QString::fromUtf8(taggedPath), "tagged"));
        QVERIFY(_f.writeFile(QStringLiteral("alice/notes.txt"), "tagged"));
        // As a sync run writes it: the server's time, so that the solver sees it unchanged.
        QVERIFY(TestFiles::setModificationTime(folder->path() + QString::fromUtf8(taggedPath),
            QFileInfo(_f.server.localPath(QStringLiteral("alice/notes.txt"))).lastModified()));
        // Ties the tagged copy to the server's name. The dialog gets its path from this record and
        // not from the row, which is why the record decides whether a dialog may open at all.
        ConflictRecord record;
        record.path = taggedPath;
        record.basePath = "notes.txt";
        record.baseFileId = "1";
        folder->journalDb().setCaseConflictRecord(record);

        auto model = makeModel();
        Activity clash = fileEntry(folder, QStringLiteral("notes.txt"), SyncFileItem::FileNameClash, 1);
        clash._messageText = QStringLiteral("Notes.txt"); // the clashing name, which names the existing local file
        model->addSyncFileItemToActivityList(clash);
        model->slotTriggerDefaultAction(0);
        const QList<CaseClashFilenameDialog *> dialogs = findDialogs<CaseClashFilenameDialog>();
        if (!removed) {
            // A recorded path that leaves the folder opens no dialog on it.
            QCOMPARE(dialogs.size(), 0);
            // The file that the record names is still there, so refusing the record did not delete
            // it either.
            QVERIFY(QFileInfo::exists(folder->path() + QString::fromUtf8(taggedPath)));
            return;
        }
        QCOMPARE(dialogs.size(), 1);
        CaseClashFilenameDialog *dialog = dialogs.constFirst();
        QCOMPARE(dialog->conflictFilePath(), folder->path() + QStringLiteral("notes.txt"));
        QCOMPARE(dialog->conflictTaggedPath(), QDir(folder->path()).filePath(QString::fromUtf8(taggedPath)));
        QVERIFY(TestFiles::writeFile(_local.filePath(QStringLiteral("outside.txt")), "outside"));
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"));
        if (!removed) {
            // Refused from the start: nothing is asked, nothing renamed or removed.
            QTest::qWait(300);
            QVERIFY(!field->isEnabled());
            QCOMPARE(TestFiles::readFile(_local.filePath(QStringLiteral("outside.txt"))), QByteArray("outside"));
            QCOMPARE(TestFiles::readFile(_f.server.localPath(QStringLiteral("alice/notes.txt"))), QByteArray("tagged"));
            return;
        }
        // As with invalid names, the field is locked until the dialog's check of the file has
        // ended.
        QVERIFY(waitUntil([field] { return field->isEnabled(); }, 10000));
        TestHelpers::saveLightAndDarkScreenshots(*dialog, QStringLiteral("activity/case-clash-dialog"));
        field->setText(QStringLiteral("notes-renamed.txt"));
        QSignalSpy renamed(dialog, &CaseClashFilenameDialog::successfulRename);
        QSignalSpy finished(folder, &Folder::syncFinished);
        dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
        QVERIFY(renamed.wait(10000));
        // The signal gives the new path from the root of the account's files, with a leading
        // slash.
        QCOMPARE(renamed.at(0).at(0).toString(), QStringLiteral("/notes-renamed.txt"));
        QVERIFY(finished.wait(30000)); // queued, and it ran
        // Notes.txt differs from the server's name only in case, so a mix-up of the two would
        // overwrite or remove it.
        QCOMPARE(TestFiles::readFile(folder->path() + QStringLiteral("Notes.txt")), QByteArray("local"));
        QVERIFY(!QFileInfo::exists(folder->path() + QString::fromUtf8(taggedPath)));
    }

    // On a file system that ignores case, a real sync stores the server's file under a tagged name and records the
    // clash; the row opens the dialog on that record, and a rename drops the tagged copy and its record.
    void caseClashFromARealSync()
    {
        // The setting is passed as an environment variable, which has to be in place when the
        // process starts. The test therefore runs itself again in a child process; the parent
        // returns afterwards and the child goes on below.
        if (!ChildProcess::isChild()) {
            ChildProcess::runCurrentTestInChild({ { QStringLiteral("TARNWICK_TEST_CASE_PRESERVING"), QStringLiteral("1") } });
            return;
        }
        // Confirms that the setting took effect; otherwise a file system that tells cases apart
        // would give no clash.
        QVERIFY(Utility::fsCasePreserving());
        QVERIFY(_f.writeFile(QStringLiteral("alice/notes.txt"), "server"));
        Folder *folder = addFolder(QStringLiteral("clashsync"));
        QVERIFY(folder);
        QVERIFY(TestFiles::writeFile(folder->path() + QStringLiteral("Notes.txt"), "local"));
        // Repeats the run until a clash is recorded, since a file written a moment ago may be left
        // for a later run.
        QVERIFY(waitUntil([folder, this] { return runToEnd(folder) && !folder->journalDb().caseClashConflictRecordPaths().isEmpty(); }, 60000));
        const QByteArray taggedPath = folder->journalDb().caseClashConflictRecordPaths().constFirst();
        const ConflictRecord record = folder->journalDb().caseConflictRecordByPath(QString::fromUtf8(taggedPath));
        QVERIFY(record.isValid());
        QCOMPARE(record.basePath, QByteArray("notes.txt"));
        // The tagged copy holds the server's content, while Notes.txt keeps the local one.
        QCOMPARE(TestFiles::readFile(folder->path() + QString::fromUtf8(taggedPath)), QByteArray("server"));

        auto model = makeModel();
        Activity clash = fileEntry(folder, QStringLiteral("notes.txt"), SyncFileItem::FileNameClash, 1);
        clash._messageText = QStringLiteral("Notes.txt");
        model->addSyncFileItemToActivityList(clash);
        model->slotTriggerDefaultAction(0);
        const QList<CaseClashFilenameDialog *> dialogs = findDialogs<CaseClashFilenameDialog>();
        QCOMPARE(dialogs.size(), 1);
        CaseClashFilenameDialog *dialog = dialogs.constFirst();
        QCOMPARE(dialog->conflictFilePath(), folder->path() + QStringLiteral("notes.txt"));
        QCOMPARE(dialog->conflictTaggedPath(), folder->path() + QString::fromUtf8(taggedPath));
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"));
        QVERIFY(waitUntil([field] { return field->isEnabled(); }, 10000));
        field->setText(QStringLiteral("notes-renamed.txt"));
        QSignalSpy renamed(dialog, &CaseClashFilenameDialog::successfulRename);
        dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
        QVERIFY(renamed.wait(10000));
        QVERIFY(!QFileInfo::exists(folder->path() + QString::fromUtf8(taggedPath)));
        // A record left behind would go on naming a file that no longer exists.
        QVERIFY(!folder->journalDb().caseConflictRecordByPath(QString::fromUtf8(taggedPath)).isValid());
        QCOMPARE(TestFiles::readFile(folder->path() + QStringLiteral("Notes.txt")), QByteArray("local"));
        // The rename took place on the server and kept the content.
        QCOMPARE(TestFiles::readFile(_f.server.localPath(QStringLiteral("alice/notes-renamed.txt"))), QByteArray("server"));
        // The next run brings the renamed file down and keeps Notes.txt.
        QVERIFY(runToEnd(folder));
        QCOMPARE(TestFiles::readFile(folder->path() + QStringLiteral("notes-renamed.txt")), QByteArray("server"));
        QCOMPARE(TestFiles::readFile(folder->path() + QStringLiteral("Notes.txt")), QByteArray("local"));
    }

    // The alias belongs to no registered folder, as for a row that stays in the list after its
    // folder was taken out. The status would normally open the conflict dialog; here the click may
    // only write a log message.
    void rowOfARemovedFolderOpensNothing()
    {
        auto model = makeModel();
        Activity conflict = entry(Activity::SyncFileItemType, 1, accountName());
        conflict._folderAlias = QStringLiteral("gone");
        conflict._filePath = QStringLiteral("a (conflicted copy).txt");
        conflict._itemStatus = SyncFileItem::Conflict;
        model->addSyncFileItemToActivityList(conflict);
        LogCapture log(QStringLiteral("quillmere.gui.activity"));
        model->slotTriggerDefaultAction(0);
        QVERIFY(findDialogs<ConflictDialog>().isEmpty());
        QVERIFY(log.messages().join(QLatin1Char(' ')).contains(QLatin1String("no longer configured")));
    }

private:
    // Returns the visible top-level dialogs of one kind; they are still owned elsewhere, so the
    // pointers must not be deleted. It is declared outside the private slots because QtTest runs
    // those as tests.
    template <typename Dialog>
    static QList<Dialog *> findDialogs()
    {
        // A replaced dialog may still be waiting for its deferred deletion. It is carried out
        // first, so that the dialog is neither counted nor returned.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QList<Dialog *> found;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<Dialog *>(widget); dialog && dialog->isVisible())
                found.append(dialog);
        }
        return found;
    }
};

// Creates the application object and runs the slots above. The moc output is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestActivityListModel)
#include "tst_activitylistmodel.moc"
