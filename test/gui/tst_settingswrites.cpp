// What the settings window, the account registry and the folder registry change reaches the settings
// file (or the folder's journal) when it is made: a copy of this test program makes one change and is
// killed one second later, as by a crash or a power cut, and what it changed is read back from disk.

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "creds/webflowcredentials.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "platform/registry.h"
#include "settings/generalsettings.h"
#include "settings/networksettings.h"
#include "syncjournaldb.h"
#include "testkeychain.h"
#include "theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <functional>

using namespace TWC;
using namespace TWC::Platform;

namespace {

// Carries the temporary directory from testKilledAfterChange to the copy. It is also the switch
// between the two parts: when it is unset, as in a plain run of the whole program, changeThenWait
// skips itself.
const char dirVariable[] = "VELDORA_SETTINGSWRITES_DIR";
// Starts the one line the copy prints once its change is made. The parent looks for it to know
// when to start the last second, and again to find the line with the paths.
const char changedMarker[] = "changed";
const QString user = QStringLiteral("alice");

// The copy's part: what it has set up, and the objects the changes go through.
struct Client {
    // Stays owned by the test object it is created under in changeThenWait; the struct only
    // carries the pointer.
    FolderMan *folderMan = nullptr;
    AccountPtr account;
    AccountState *state = nullptr;
    // Null when the row starts from scratch and again after "account removed" has removed it.
    // Whoever uses it after the change has to test it first.
    Folder *folder = nullptr;
    QString root;
};

// An account that is never contacted: signed out, on a port nothing listens on.
AccountState *quietAccount(const QString &id)
{
    AccountPtr account = AccountManager::createAccount();
    // The fixed id decides the settings keys: with "0" the checks find the account under
    // Accounts/0.
    account->setId(id);
    account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:9")));
    account->setCredentials(new WebFlowCredentials(user, QStringLiteral("app-password")));
    account->setDavUser(user);
    AccountState *state = AccountManager::instance()->addAccount(account);
    state->setState(AccountState::SignedOut);
    return state;
}

// Set up as a start leaves things: the account with its login written, one folder.
void setUpClient(Client &client)
{
    client.state = quietAccount(QStringLiteral("0"));
    client.account = client.state->account();
    // The spy is set up before persist() so that a signal sent during the call is counted. wait()
    // sees only later signals, so without the isEmpty() test an immediate one would end in a
    // timeout.
    QSignalSpy persisted(client.account->credentials(), &AbstractCredentials::persisted);
    client.account->credentials()->persist();
    QVERIFY(!persisted.isEmpty() || persisted.wait());
    // Saved only after the login is persisted, so this is the state on disk before the change
    // under test.
    AccountManager::instance()->save();
    FolderDefinition definition;
    definition.alias = QStringLiteral("0");
    // A failing QVERIFY returns from this function only, not from the test. changeThenWait
    // therefore asks currentTestFailed() after the call.
    QVERIFY(QDir().mkpath(client.root + QStringLiteral("/Sync")));
    definition.localPath = FolderDefinition::prepareLocalPath(client.root + QStringLiteral("/Sync"));
    definition.targetPath = QStringLiteral("/");
    definition.journalPath = definition.defaultJournalPath(client.account);
    client.folder = client.folderMan->addFolder(client.state, definition);
    QVERIFY(client.folder);
}

// Finds a widget at any depth of the page by its object name and type. A wrong name or type gives
// null, and the warning tells which one it was.
template <typename T>
T *child(QWidget &page, const char *name)
{
    auto *w = page.findChild<T *>(QLatin1String(name));
    if (!w)
        qWarning() << "no" << name;
    return w;
}

using Change = std::function<void(Client &)>;
// Reads back from the settings file and the folder's journal; an empty text when all is there.
using Check = std::function<QString(QSettings &, const QString &journal)>;

// Compares as text because an INI file gives its values back as strings: 97000 matches "97000" and
// true matches "true". A missing key reads as an empty text and so counts as a mismatch. The
// result is empty on a match, so callers can join several checks with + and get every mismatch in
// one message.
QString expectValue(QSettings &settings, const QString &key, const QVariant &expected)
{
    const QVariant value = settings.value(key);
    if (value.toString() == expected.toString())
        return {};
    return QStringLiteral("%1 is \"%2\", not \"%3\"").arg(key, value.toString(), expected.toString());
}

} // namespace

// Lets the two function types be used as columns of the test data and be fetched by QFETCH.
Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(Check)

class TestSettingsWrites : public QObject {
    Q_OBJECT

    static void addRows()
    {
        // Both test functions build their rows here, each in its own process, so the tag the
        // parent passes on names the same row in the copy. The copy runs only the change and the
        // parent only the check; nothing captured or altered in one is visible to the other. With
        // fromScratch set, setUpClient is left out.
        QTest::addColumn<bool>("fromScratch");
        QTest::addColumn<Change>("change");
        QTest::addColumn<Check>("check");

        // The hand-off: the account saved first, its login name put on it when the login is written.
        QTest::newRow("new account's login") << true << Change([](Client &client) {
            AccountManager *manager = AccountManager::instance();
            AccountPtr account = AccountManager::createAccount();
            account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:9")));
            account->setCredentials(new WebFlowCredentials(user, QStringLiteral("app-password")));
            // No id is set on this account, unlike in quietAccount. The check expects it under 0,
            // as the first account of an empty configuration.
            client.state = manager->addAccount(account);
            client.state->setState(AccountState::SignedOut);
            manager->saveAccount(account);
            QSignalSpy persisted(account->credentials(), &AbstractCredentials::persisted);
            // No explicit save follows, so the check on webflow_user shows whether persisting the
            // login also brings the login name into the file.
            account->credentials()->persist();
            QVERIFY(!persisted.isEmpty() || persisted.wait());
        }) << Check([](QSettings &settings, const QString &) {
            return expectValue(settings, QStringLiteral("Accounts/0/webflow_user"), user)
                + expectValue(settings, QStringLiteral("Accounts/0/authType"), QStringLiteral("webflow"));
        });
        QTest::newRow("general: monochrome icons") << false << Change([](Client &) {
            GeneralSettings page;
            // One click toggles the box, so the expected true relies on it being unticked in a
            // fresh configuration. The page is gone when the change returns, before the marker is
            // printed.
            child<QAbstractButton>(page, "monoIconsCheckBox")->click();
        }) << Check([](QSettings &settings, const QString &) {
            return expectValue(settings, QStringLiteral("monoIcons"), true);
        });
        QTest::newRow("general: poll interval") << false << Change([](Client &) {
            GeneralSettings page;
            // The box counts seconds and the file milliseconds: 97 is read back as 97000.
            child<QSpinBox>(page, "remotePollIntervalSpinBox")->setValue(97);
        }) << Check([](QSettings &settings, const QString &) {
            return expectValue(settings, Theme::instance()->appName() + QStringLiteral("/remotePollInterval"), 97000);
        });
        QTest::newRow("network: upload limit") << false << Change([](Client &client) {
            NetworkSettings page(client.account);
            // Two settings are changed: the choice of the button, read back as 1, and the number
            // in the box, read back unscaled as 55.
            child<QAbstractButton>(page, "uploadLimitRadioButton")->click();
            child<QSpinBox>(page, "uploadSpinBox")->setValue(55);
        }) << Check([](QSettings &settings, const QString &) {
            return expectValue(settings, QStringLiteral("Accounts/0/networkUploadLimitSetting"), 1)
                + expectValue(settings, QStringLiteral("Accounts/0/networkUploadLimit"), 55);
        });
        QTest::newRow("folder paused") << false << Change([](Client &client) {
            client.folder->setSyncPaused(true);
        }) << Check([](QSettings &settings, const QString &) {
            // The key is made of the account id and the folder alias, both "0" from the set-up.
            return expectValue(settings, QStringLiteral("Accounts/0/Folders/0/paused"), true);
        });
        QTest::newRow("selective sync") << false << Change([](Client &client) {
            QVERIFY(client.folder->journalDb().setSelectiveSyncList(
                SyncJournalDb::SelectiveSyncBlackList, { QStringLiteral("Photos/") }));
        }) << Check([](QSettings &, const QString &journal) {
            // This list is kept in the journal, not in the settings file, so the check opens the
            // database the killed copy left behind and ignores the settings.
            SyncJournalDb db(journal);
            bool ok = false;
            const QStringList list = db.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
            // A failed read and a wrong list are both reported. Even with an empty list the text
            // "black list: " is not empty, so it cannot pass for success.
            return ok && list == QStringList { QStringLiteral("Photos/") } ? QString()
                                                                            : QStringLiteral("black list: ") + list.join(QLatin1Char(','));
        });
        QTest::newRow("account removed") << false << Change([](Client &client) {
            // The folder goes before the account it belongs to. The pointer is cleared because
            // changeThenWait looks at it afterwards for the journal path.
            client.folderMan->removeFolder(client.folder);
            client.folder = nullptr;
            AccountManager::instance()->deleteAccount(client.state);
        }) << Check([](QSettings &settings, const QString &) {
            settings.beginGroup(QStringLiteral("Accounts"));
            // A single key left below Accounts/0, for instance one of its folder's, would still
            // make the group "0" show up here. Plain keys directly in Accounts are not groups and
            // do not count.
            const QStringList left = settings.childGroups();
            settings.endGroup();
            return left.isEmpty() ? QString() : QStringLiteral("accounts left: ") + left.join(QLatin1Char(','));
        });
    }

private slots:
    void testKilledAfterChange_data() { addRows(); }

    // One change in a copy of this program, killed a second after it.
    void testKilledAfterChange()
    {
        QFETCH(Check, check);
        // Each row gets a directory of its own, so no row reads what another has written.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Declared after the directory and so destroyed before it: if a check below fails early,
        // the QProcess destructor kills the copy before its files are removed.
        QProcess copy;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(dirVariable), dir.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        copy.setProcessEnvironment(env);
        // Errors of the copy appear directly in this program's error output, while its standard
        // output stays readable here for the marker.
        copy.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // QtTest runs a single row when given function:tag, for instance "changeThenWait:folder
        // paused". As one element of the argument list, a tag with spaces needs no quoting.
        copy.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("changeThenWait:") + QString::fromUtf8(QTest::currentDataTag()) });
        QVERIFY(copy.waitForStarted());
        QByteArray out;
        const QDeadlineTimer deadline(30000);
        // Output is collected because it can arrive in pieces. The loop also ends when the copy
        // exits early or 30 seconds are over; the marker is then missing and the next check prints
        // what the copy wrote.
        while (!out.contains(changedMarker) && copy.state() == QProcess::Running && !deadline.hasExpired()) {
            copy.waitForReadyRead(100);
            out += copy.readAllStandardOutput();
        }
        QVERIFY2(out.contains(changedMarker), out.constData());
        // The time a delayed write has to reach the disk. The copy's event loop keeps running
        // meanwhile, and SIGKILL then leaves it no chance to write anything on its way out.
        QTest::qWait(1000);
        ::kill(pid_t(copy.processId()), SIGKILL);
        QVERIFY(copy.waitForFinished());
        // Proves that the signal ended the copy. A normal exit could have saved the change late
        // and hidden the loss.
        QCOMPARE(copy.exitStatus(), QProcess::CrashExit);

        // QtTest writes its log to the same output, so the line with the paths has to be picked
        // out by its start.
        const QList<QByteArray> lines = out.split('\n');
        QByteArray paths;
        for (const QByteArray &line : lines) {
            if (line.startsWith(changedMarker))
                paths = line;
        }
        const QList<QByteArray> fields = paths.split('\t');
        // The count is three even without a folder: the line then ends in a tab, and split() gives
        // an empty last field.
        QCOMPARE(fields.size(), 3);
        QSettings settings(QString::fromUtf8(fields.at(1)), QSettings::IniFormat);
        const QString missing = check(settings, QString::fromUtf8(fields.at(2)));
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
    }

    void changeThenWait_data() { addRows(); }

    // The copy: makes the change, says so, and waits for its end.
    void changeThenWait()
    {
        const QString root = qEnvironmentVariable(dirVariable);
        if (root.isEmpty())
            QSKIP("the part of the copy that testKilledAfterChange starts");
        QFETCH(bool, fromScratch);
        QFETCH(Change, change);

        // The configuration directory, the registry roots and the keychain are redirected before
        // the first client object is made, so those objects find the temporary directory and not
        // the user's own settings.
        QVERIFY(ConfigFile::setConfDir(root + QStringLiteral("/conf")));
        Registry::setRoot(Registry::Hive::CurrentUser, root + QStringLiteral("/registry/user"));
        Registry::setRoot(Registry::Hive::LocalMachine, root + QStringLiteral("/registry/machine"));
        TestKeychain keychain;
        keychain.install();
        Client client;
        client.root = root;
        client.folderMan = new FolderMan(this);
        if (!fromScratch)
            setUpClient(client);
        // Returning without the marker makes the parent fail for this row, instead of checking a
        // change that was never made.
        if (QTest::currentTestFailed())
            return;
        change(client);
        if (QTest::currentTestFailed())
            return;
        const QString journal = client.folder ? client.folder->journalDb().databaseFilePath() : QString();
        std::printf("%s\t%s\t%s\n", changedMarker, qPrintable(ConfigFile().configFile()), qPrintable(journal));
        // Output to a pipe is buffered. Without the flush the line could stay in this process
        // until the parent's 30 seconds are over.
        std::fflush(stdout);
        // Runs the event loop, which delayed writes may need, and outlasts the parent's longest
        // wait of 30 seconds plus one, so the copy is still alive when it is killed.
        QTest::qWait(60000);
    }
};

QTEST_MAIN(TestSettingsWrites)
#include "tst_settingswrites.moc"
