// Opening an activity row's file for real, on an X server (Xvfb): the desktop's opener is a
// recording xdg-open first in PATH, so the test sees exactly what the program hands over.
#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "folders/folderman.h"
#include "serverfixture.h"
#include "testfiles.h"
#include "tray/activitydata.h"
#include "tray/activitylistmodel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

// Both tests share one connected account, one paused sync folder and one record file. initTestCase
// builds them in the order they depend on each other: opener, server, account, folder manager,
// folder. A test triggers rows of an ActivityListModel and then reads from the record what reached
// the desktop. The record grows across tests, so a test that counts entries has to start from a
// removed file.
class TestActivityOpen : public QObject {
    Q_OBJECT

    QTemporaryDir _confDir;
    QTemporaryDir _local;
    QTemporaryDir _bin;
    ServerFixture<KnownCredentials> _f;
    std::unique_ptr<FolderMan> _folderMan;
    AccountStatePtr _state;
    Folder *_folder = nullptr;

    // The opener script gets this same path through its environment, so writer and reader agree on
    // it.
    QString record() const { return _bin.filePath(QStringLiteral("opened.txt")); }

    // Reads the whole record again at each call. A missing file counts as an empty list, so the
    // tests can poll this before the opener has run for the first time.
    QStringList opened() const
    {
        QFile file(record());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The path is relative to the sync folder, and the alias names the folder, so the model has to
    // join the two itself. Needs _state and _folder, which initTestCase sets last.
    Activity fileRow(const QString &path) const
    {
        Activity a;
        a._type = Activity::SyncFileItemType;
        a._id = 1;
        a._accountName = _state->account()->displayName();
        a._folderAlias = _folder->alias();
        a._objectType = QStringLiteral("files");
        a._filePath = path;
        a._subject = path;
        a._itemStatus = SyncFileItem::Success;
        return a;
    }

private slots:
    void initTestCase()
    {
        // A skip here also skips the test functions, so they may rely on everything set up below.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server: run under xvfb-run with QT_QPA_PLATFORM=xcb");
        QStandardPaths::setTestModeEnabled(true);
        // Comes before the account and folder managers are used, so their settings land in the
        // temporary directory.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        // The recording opener: one line per argument.
        const QString opener = _bin.filePath(QStringLiteral("xdg-open"));
        // Appending keeps the entries of several calls, and the quoted "$@" keeps an argument with
        // spaces on one line.
        QVERIFY(TestFiles::writeFile(opener, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$VELDORA_OPEN_RECORD\"; done\n"));
        // Without the execute bit the search through PATH would pass over this script and could
        // reach an installed xdg-open.
        QVERIFY(QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("PATH", (_bin.path() + QLatin1Char(':')).toUtf8() + qgetenv("PATH"));
        qputenv("VELDORA_OPEN_RECORD", record().toUtf8());
        // No desktop of its own: the opener is xdg-open.
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("KDE_FULL_SESSION");
        qunsetenv("GNOME_DESKTOP_SESSION_ID");
        qunsetenv("DESKTOP_SESSION");

        QVERIFY(_f.start());
        QJsonObject capabilities = TestServer::defaultCapabilities();
        // Set before the account is added, so that connecting already finds the activity support
        // announced.
        capabilities.insert(QStringLiteral("activity"), QJsonObject { { QStringLiteral("apiv2"), QJsonArray { QStringLiteral("filters") } } });
        _f.server.setCapabilities(capabilities);
        _state = AccountStatePtr(AccountManager::instance()->addAccount(_f.account));
        QVERIFY(waitUntil([this] { return _state->isConnected(); }, 20000));
        _folderMan = std::make_unique<FolderMan>();
        FolderDefinition definition;
        definition.alias = QStringLiteral("docs");
        // The trailing slash matters, because the tests append relative names directly to the
        // folder's path. The parent, _local, serves as the place outside the folder.
        definition.localPath = _local.filePath(QStringLiteral("docs")) + QLatin1Char('/');
        definition.targetPath = QStringLiteral("/");
        definition.paused = true;
        QVERIFY(QDir().mkpath(definition.localPath));
        _folder = _folderMan->addFolder(_state.data(), definition);
        QVERIFY(_folder);
    }

    void cleanupTestCase()
    {
        // The folder refers to the account state, so the folder manager goes before the accounts
        // are shut down.
        _folderMan.reset();
        AccountManager::instance()->shutdown();
    }

    // A row of a file in the sync folder opens that file; one whose file is gone opens nothing.
    void opensTheRowsFile()
    {
        // The space and the '#' check the URL encoding: in an unencoded URL the '#' would start a
        // fragment and cut the path to "notes ".
        const QString name = QStringLiteral("Sub folder/notes #1.txt");
        QVERIFY(TestFiles::writeFile(_folder->path() + name, "notes"));
        ActivityListModel model(_state.data());
        model.addSyncFileItemToActivityList(fileRow(name));
        model.addSyncFileItemToActivityList(fileRow(QStringLiteral("gone.txt")));
        QCOMPARE(model.rowCount(), 2);
        // Both rows are triggered and one result is expected, so the test doesn't depend on which
        // file the model lists first.
        model.slotTriggerDefaultAction(1);
        model.slotTriggerDefaultAction(0);
        QTRY_COMPARE_WITH_TIMEOUT(opened().size(), 1, 10000);
        QTest::qWait(500); // nothing else comes
        const QStringList urls = opened();
        QCOMPARE(urls.size(), 1);
        const QUrl url(urls.constFirst());
        QVERIFY2(url.isLocalFile(), qPrintable(urls.constFirst()));
        // Canonical paths on both sides keep a symlinked temporary directory from making the same
        // file look different.
        QCOMPARE(QFileInfo(url.toLocalFile()).canonicalFilePath(), QFileInfo(_folder->path() + name).canonicalFilePath());
    }

    // Server activities whose object names climb out of the folder: a click hands the desktop the
    // server's link, never a local path outside the folder.
    void serverPathsOpenNothingOutside()
    {
        QFile::remove(record());
        // A sibling of the "docs" folder, so one ".." from there reaches a file that really
        // exists.
        const QString secret = _local.filePath(QStringLiteral("outside-secret.txt"));
        QVERIFY(TestFiles::writeFile(secret, "secret"));
        QTemporaryDir elsewhere;
        QVERIFY(TestFiles::writeFile(elsewhere.filePath(QStringLiteral("outside-secret.txt")), "secret"));
        QVERIFY(QFile::link(elsewhere.path(), _folder->path() + QStringLiteral("link")));
        // In turn: one step up, the parent itself, a climb hidden behind a subfolder,
        // percent-encoded dots, an absolute path, and a path that looks inside but leaves through
        // the symlink.
        const QStringList names { QStringLiteral("/../outside-secret.txt"), QStringLiteral(".."), QStringLiteral("/a/../../outside-secret.txt"),
            QStringLiteral("/%2e%2e/outside-secret.txt"), secret, QStringLiteral("/link/outside-secret.txt") };
        QJsonArray activities;
        for (int i = 0; i < names.size(); ++i) {
            activities.append(QJsonObject { { QStringLiteral("activity_id"), i + 1 }, { QStringLiteral("type"), QStringLiteral("file_changed") },
                { QStringLiteral("user"), _state->account()->davUser() }, { QStringLiteral("object_type"), QStringLiteral("files") },
                { QStringLiteral("object_name"), names.at(i) }, { QStringLiteral("subject"), names.at(i) },
                { QStringLiteral("link"), QStringLiteral("https://127.0.0.1/row%1").arg(i + 1) },
                { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate) } });
        }
        _f.server.addActivities(_state->account()->davUser(), activities);
        ActivityListModel model(_state.data());
        // The spy has to exist before the refresh, or a quick answer could be missed.
        QSignalSpy answered(&model, &ActivityListModel::activityJobStatusCode);
        model.slotRefreshActivity();
        QVERIFY(answered.wait(10000));
        QCOMPARE(model.rowCount(), names.size());
        for (int row = 0; row < model.rowCount(); ++row) {
            // An empty path role shows that the model ties no local file to the row.
            QCOMPARE(model.data(model.index(row), ActivityListModel::PathRole).toString(), QString());
            model.slotTriggerDefaultAction(row);
        }
        QTRY_COMPARE_WITH_TIMEOUT(opened().size(), names.size(), 10000);
        QTest::qWait(500); // nothing else comes
        for (const QString &url : opened())
            QVERIFY2(QUrl(url).scheme() == QLatin1String("https"), qPrintable(url));
        // Removes the symlink itself; the directory it points to stays.
        QFile::remove(_folder->path() + QStringLiteral("link"));
    }
};

QTEST_MAIN(TestActivityOpen)
#include "tst_activityopen.moc"
