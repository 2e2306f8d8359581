/*
 * Checks where ConfigFile keeps its settings, which source wins for a value, and how it treats
 * files that are damaged, unreadable or still to be copied. Most tests plant values directly in
 * the INI file or in registry trees below a temporary folder and read them through the getters;
 * setters are checked the other way round, from the raw file. init() restores the folder, the file
 * and the registry before each test. The file behind settingsWithGroup(), the legacy path and the
 * migration phase last for the whole process, so the order of the tests matters. The first-use
 * copy needs a fresh process and runs in a child, marked by an environment variable.
 */
#include "configfile.h"
#include "childprocess.h"
#include "creds/memorykeychain.h"
#include "platform/registry.h"
#include "testfiles.h"
#include "theme.h"
#include "trelm_exclude.h"
#include "utility.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QHeaderView>
#include <QWidget>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace TWC;
using namespace TWC::TestFiles;
using namespace std::chrono_literals;
namespace Registry = TWC::Platform::Registry;

namespace {

// Values here are defaults that the settings file overrides, whereas those under policyKey
// override the file.
const QString machineKey = QStringLiteral("Software\\Veldora\\Veldora");
const QString policyKey = QStringLiteral("Software\\Policies\\Veldora\\Veldora");

// Gives tests the protected policy lookup and data area.
class TestableConfigFile : public ConfigFile
{
public:
    using ConfigFile::dataExists;
    using ConfigFile::getPolicySetting;
    using ConfigFile::retrieveData;
    using ConfigFile::storeData;
};

} // namespace

// Qt Test runs the slots in the order they are declared, and some rely on it: the damaged-file
// test for settingsWithGroup() works on the file fixed by the test before it, and the migration
// phase has to come last.
class TestConfigFile : public QObject
{
    Q_OBJECT

    QTemporaryDir _root;
    QString _confDir;
    // Takes the place of the system keychain, so no test touches the user's passwords and a test
    // can order a failure.
    MemoryKeychainBackend _keychain;

    // Asks anew each time, because several tests move the settings folder while they run.
    QString configFilePath() const { return ConfigFile().configFile(); }

    // Writes past ConfigFile, as if the value had been there from an earlier run. The QSettings
    // object saves when it is destroyed at the end, so the value is in place when the function
    // returns. Without a group the key lands at the top level.
    void fileSet(const QString &key, const QVariant &value, const QString &group = QString())
    {
        QSettings s(configFilePath(), QSettings::IniFormat);
        if (!group.isEmpty())
            s.beginGroup(group);
        s.setValue(key, value);
    }

    // Reads the raw entry, without the defaults and registry values a getter would mix in; an
    // invalid QVariant therefore means that the key is not in the file.
    QVariant fileGet(const QString &key, const QString &group = QString())
    {
        QSettings s(configFilePath(), QSettings::IniFormat);
        if (!group.isEmpty())
            s.beginGroup(group);
        return s.value(key);
    }

    // Strings become REG_SZ and anything else REG_DWORD, so booleans have to be given as 0 or 1. A
    // failing QVERIFY leaves just this helper, but still marks the test as failed.
    static void regSet(const HKEY &root, const QString &key, const QString &name, const QVariant &value)
    {
        const DWORD type = value.typeId() == QMetaType::QString ? REG_SZ : REG_DWORD;
        QVERIFY(Utility::registrySetKeyValue(root, key, name, type, value));
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        if (qEnvironmentVariableIsSet("VELDORA_COPY_CHILD"))
            return; // the child of testFirstUseCopiesTheConfigFolder resolves the folder itself
        QVERIFY(_root.isValid());
        // Both hives are placed in folders of the temporary directory, which lets the tests write
        // machine-wide values without special rights.
        Registry::setRoot(Registry::Hive::CurrentUser, _root.filePath(QStringLiteral("hkcu")));
        Registry::setRoot(Registry::Hive::LocalMachine, _root.filePath(QStringLiteral("hklm")));
        _confDir = _root.filePath(QStringLiteral("conf"));
        QVERIFY(ConfigFile::setConfDir(_confDir));
        KeychainBackend::setInstance(&_keychain);
    }

    // The backend is a member of this object, so it must be unregistered before the object goes
    // away.
    void cleanupTestCase()
    {
        KeychainBackend::setInstance(nullptr);
    }

    // The folder is set again first, because a test before may have moved it and configFilePath()
    // follows it. Only the settings file is removed; a test that leaves other files in the folder
    // has to clean up itself.
    void init()
    {
        if (qEnvironmentVariableIsSet("VELDORA_COPY_CHILD"))
            return;
        QVERIFY(ConfigFile::setConfDir(_confDir));
        QFile::remove(configFilePath());
        Registry::deleteTree(Registry::Hive::CurrentUser, QStringLiteral("Software"));
        Registry::deleteTree(Registry::Hive::LocalMachine, QStringLiteral("Software"));
        _keychain.clearFaults();
    }

    void testConfigLocation()
    {
        ConfigFile cfg;
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Veldora"));
        QCOMPARE(cfg.configPath(), QDir(_confDir).absolutePath() + QLatin1Char('/'));
        QCOMPARE(cfg.configFile(), cfg.configPath() + QStringLiteral("veldora.cfg"));
        // Asking for the paths creates no file; the first stored setting below does.
        QVERIFY(!cfg.exists());
        cfg.setLanguage(QStringLiteral("de"));
        QVERIFY(cfg.exists());

        // A file is not a folder; a missing folder is created.
        QVERIFY(!ConfigFile::setConfDir(cfg.configFile()));
        // A refused folder must leave the current one in place, and an empty path counts as
        // refused.
        QVERIFY(!ConfigFile::setConfDir(QString()));
        const QString fresh = _root.filePath(QStringLiteral("new/deeper"));
        QVERIFY(ConfigFile::setConfDir(fresh));
        QVERIFY(QFileInfo(fresh).isDir());
        QCOMPARE(ConfigFile().configPath(), fresh + QLatin1Char('/'));
    }

    // The sources are told apart by whether a value is present, not by the value: a stored false
    // beats the registry's 1, and once the key is removed the 1 shows through again.
    void testFileBeatsMachineRegistry()
    {
        ConfigFile cfg;
        QCOMPARE(cfg.moveToTrash(), false);
        regSet(HKEY_LOCAL_MACHINE, machineKey, QStringLiteral("moveToTrash"), 1);
        QCOMPARE(cfg.moveToTrash(), true);
        cfg.setMoveToTrash(false);
        QCOMPARE(cfg.moveToTrash(), false);
        // The temporary object writes the removal to disk when it is destroyed at the end of this
        // statement.
        QSettings(cfg.configFile(), QSettings::IniFormat).remove(QStringLiteral("moveToTrash"));
        QCOMPARE(cfg.moveToTrash(), true);

        // A group is a sub-key: "Proxy/type" is the value "type" of "…\Proxy".
        regSet(HKEY_LOCAL_MACHINE, machineKey + QStringLiteral("\\Proxy"), QStringLiteral("type"), 3);
        regSet(HKEY_LOCAL_MACHINE, machineKey + QStringLiteral("\\Proxy"), QStringLiteral("host"), QStringLiteral("proxy.example"));
        QCOMPARE(cfg.proxyType(), 3);
        QCOMPARE(cfg.proxyHostName(), QStringLiteral("proxy.example"));
        // Nothing is ever written to the registry.
        cfg.setProxyType(2);
        // The registry still says 3 while the getter says 2, so the setter wrote to the file and
        // the file wins.
        QCOMPARE(Utility::registryGetKeyValue(HKEY_LOCAL_MACHINE, machineKey + QStringLiteral("\\Proxy"), QStringLiteral("type")).toInt(), 3);
        QCOMPARE(cfg.proxyType(), 2);
    }

    // An invalid QVariant means the source is not set. From weakest to strongest the order is
    // built-in default, machine default, file, machine policy, user policy. In each row the winner
    // disagrees with the source it beats; in the last one the user policy's 1 stands against 0 and
    // false, so the result is true.
    void testPolicies_data()
    {
        QTest::addColumn<QVariant>("file");
        QTest::addColumn<QVariant>("machineDefault");
        QTest::addColumn<QVariant>("machinePolicy");
        QTest::addColumn<QVariant>("userPolicy");
        QTest::addColumn<bool>("expected");
        const QVariant none;
        QTest::newRow("built-in default") << none << none << none << none << true;
        QTest::newRow("machine default") << none << QVariant(0) << none << none << false;
        QTest::newRow("file over machine default") << QVariant(true) << QVariant(0) << none << none << true;
        QTest::newRow("machine policy over file") << QVariant(true) << none << QVariant(0) << none << false;
        QTest::newRow("user policy over machine policy") << QVariant(false) << none << QVariant(0) << QVariant(1) << true;
    }

    void testPolicies()
    {
        QFETCH(QVariant, file);
        QFETCH(QVariant, machineDefault);
        QFETCH(QVariant, machinePolicy);
        QFETCH(QVariant, userPolicy);
        QFETCH(bool, expected);
        const QString key = QStringLiteral("confirmExternalStorage");
        if (file.isValid())
            fileSet(key, file);
        if (machineDefault.isValid())
            regSet(HKEY_LOCAL_MACHINE, machineKey, key, machineDefault);
        if (machinePolicy.isValid())
            regSet(HKEY_LOCAL_MACHINE, policyKey, key, machinePolicy);
        if (userPolicy.isValid())
            regSet(HKEY_CURRENT_USER, policyKey, key, userPolicy);
        // A ConfigFile made after planting the values, so nothing read earlier can play a part.
        QCOMPARE(ConfigFile().confirmExternalStorage(), expected);
    }

    // The flag has two places in the file: the setter writes into a group, and a top-level key
    // overrides that. A policy beats both, so the result goes true, false, true, false.
    void testUpdateCheckFlags()
    {
        ConfigFile cfg;
        QCOMPARE(cfg.autoUpdateCheck(), true);
        cfg.setAutoUpdateCheck(false, QString());
        QCOMPARE(fileGet(QStringLiteral("autoUpdateCheck"), QStringLiteral("Veldora")).toBool(), false);
        QCOMPARE(cfg.autoUpdateCheck(), false);
        fileSet(QStringLiteral("autoUpdateCheck"), true); // the top level overrides the group
        QCOMPARE(cfg.autoUpdateCheck(), true);
        regSet(HKEY_LOCAL_MACHINE, policyKey, QStringLiteral("autoUpdateCheck"), 0);
        QCOMPARE(cfg.autoUpdateCheck(), false);

        QCOMPARE(cfg.skipUpdateCheck(QStringLiteral("account1")), false);
        cfg.setSkipUpdateCheck(true, QStringLiteral("account1"));
        QCOMPARE(cfg.skipUpdateCheck(QStringLiteral("account1")), true);
        // The flag belongs to one connection; setting it for account1 leaves the default
        // connection alone.
        QCOMPARE(cfg.skipUpdateCheck(), false);
    }

    // Too small a value is handled in two ways. The poll interval falls back to its default, so
    // 4999 becomes 30000 and not 5000, while the others are raised to their minimum. For the
    // forced sync that minimum is the poll interval itself: 10000 becomes 30000. A stored -1 is a
    // marker for text that is no number.
    void testIntervalFloors_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<bool>("warns");
        QTest::newRow("poll below 5 s") << "remotePollInterval" << qint64(4999) << qint64(30000) << true;
        QTest::newRow("poll at 5 s") << "remotePollInterval" << qint64(5000) << qint64(5000) << false;
        QTest::newRow("poll not a number") << "remotePollInterval" << qint64(-1) << qint64(30000) << true;
        QTest::newRow("notifications below 1 min") << "notificationRefreshInterval" << qint64(59999) << qint64(60000) << true;
        QTest::newRow("update check below 5 min") << "updateCheckInterval" << qint64(299999) << qint64(300000) << true;
        QTest::newRow("update check at 5 min") << "updateCheckInterval" << qint64(300000) << qint64(300000) << false;
        QTest::newRow("force sync below the poll interval") << "forceSyncInterval" << qint64(10000) << qint64(30000) << true;
        QTest::newRow("force sync above it") << "forceSyncInterval" << qint64(40000) << qint64(40000) << false;
    }

    void testIntervalFloors()
    {
        QFETCH(QString, key);
        QFETCH(qint64, stored);
        QFETCH(qint64, expected);
        QFETCH(bool, warns);
        const QString connection = QStringLiteral("account1");
        // The marker is not written as a number; the word "fast" goes into the file instead.
        if (stored >= 0)
            fileSet(key, stored, connection);
        else
            fileSet(key, QStringLiteral("fast"), connection);
        // Accepts either spelling, as the wording differs between the getters. A warning that does
        // not come fails the row.
        if (warns)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("interval|Interval")));
        ConfigFile cfg;
        std::chrono::milliseconds value{};
        if (key == QLatin1String("remotePollInterval"))
            value = cfg.remotePollInterval(connection);
        else if (key == QLatin1String("notificationRefreshInterval"))
            value = cfg.notificationRefreshInterval(connection);
        else if (key == QLatin1String("updateCheckInterval"))
            value = cfg.updateCheckInterval(connection);
        else
            value = cfg.forceSyncInterval(connection);
        QCOMPARE(qint64(value.count()), expected);
        // The stored value stays as it was.
        QCOMPARE(fileGet(key, connection).toString(), stored >= 0 ? QString::number(stored) : QStringLiteral("fast"));
    }

    void testSetRemotePollIntervalRefusesShortIntervals()
    {
        ConfigFile cfg;
        cfg.setRemotePollInterval(10s, QStringLiteral("account1"));
        QCOMPARE(cfg.remotePollInterval(QStringLiteral("account1")), 10000ms);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Remote Poll interval of .*4999.* is below five seconds")));
        cfg.setRemotePollInterval(4999ms, QStringLiteral("account1"));
        // The refused 4999 ms left the earlier 10000 in the file; it was neither stored nor raised
        // to the minimum.
        QCOMPARE(fileGet(QStringLiteral("remotePollInterval"), QStringLiteral("account1")).toLongLong(), 10000);
    }

    // A negative limit switches the check off even where the use flag says true, and is handed out
    // as 0. Zero is a real limit, and a limit that is not used keeps its value, so 300 comes back
    // together with false.
    void testBigFolderLimit_data()
    {
        QTest::addColumn<QVariant>("limit");
        QTest::addColumn<QVariant>("use");
        QTest::addColumn<bool>("expectedUse");
        QTest::addColumn<qint64>("expectedLimit");
        QTest::newRow("defaults") << QVariant() << QVariant() << true << qint64(500);
        QTest::newRow("negative switches it off") << QVariant(-1) << QVariant(true) << false << qint64(0);
        QTest::newRow("zero is a limit") << QVariant(0) << QVariant(true) << true << qint64(0);
        QTest::newRow("not used") << QVariant(300) << QVariant(false) << false << qint64(300);
    }

    void testBigFolderLimit()
    {
        QFETCH(QVariant, limit);
        QFETCH(QVariant, use);
        QFETCH(bool, expectedUse);
        QFETCH(qint64, expectedLimit);
        if (limit.isValid())
            fileSet(QStringLiteral("newBigFolderSizeLimit"), limit);
        if (use.isValid())
            fileSet(QStringLiteral("useNewBigFolderSizeLimit"), use);
        const auto result = ConfigFile().newBigFolderSizeLimit();
        QCOMPARE(result.first, expectedUse);
        QCOMPARE(result.second, expectedLimit);
    }

    // Until it is set itself, the stop option takes the value of the notify option, wherever that
    // comes from: first the file, then a policy. An own value of false ends this, although the
    // policy still turns notify on.
    void testStopSyncingFollowsNotify()
    {
        ConfigFile cfg;
        QCOMPARE(cfg.stopSyncingExistingFoldersOverLimit(), false);
        cfg.setNotifyExistingFoldersOverLimit(true);
        QCOMPARE(cfg.stopSyncingExistingFoldersOverLimit(), true);
        cfg.setNotifyExistingFoldersOverLimit(false);
        regSet(HKEY_CURRENT_USER, policyKey, QStringLiteral("notifyExistingFoldersOverLimit"), 1);
        QCOMPARE(cfg.stopSyncingExistingFoldersOverLimit(), true);
        cfg.setStopSyncingExistingFoldersOverLimit(false);
        QCOMPARE(cfg.stopSyncingExistingFoldersOverLimit(), false);
    }

    void testProxyPasswordMovesIntoKeychain()
    {
        const QString password = QStringLiteral("sëcret pass");
        // The older form of storage: the UTF-8 bytes in base64 in the settings file. The non-ASCII
        // letter would come out wrong if any step used another encoding.
        fileSet(QStringLiteral("Proxy/pass"), password.toUtf8().toBase64());
        ConfigFile cfg;

        // The keychain refuses first: the password stays in the file for the next try.
        _keychain.setFault(QStringLiteral("Veldora_proxy-password"), QKeychain::AccessDenied, MemoryKeychainBackend::Write);
        QCOMPARE(cfg.proxyPassword(), password);
        // The entry may leave the file only after the keychain has taken the password; otherwise a
        // refused write would lose it.
        QVERIFY(fileGet(QStringLiteral("Proxy/pass")).isValid());

        _keychain.clearFaults();
        // Expected once: the third call below finds the password in the keychain and has nothing
        // left to move.
        QTest::ignoreMessage(QtInfoMsg, "Migrated proxy password to keychain");
        QCOMPARE(cfg.proxyPassword(), password);
        QVERIFY(!fileGet(QStringLiteral("Proxy/pass")).isValid());
        QCOMPARE(_keychain.value(QStringLiteral("Veldora"), QStringLiteral("Veldora_proxy-password")), password.toUtf8());
        QCOMPARE(cfg.proxyPassword(), password); // now from the keychain
        // Searches the raw bytes, so a copy left under any other key would be found as well.
        QVERIFY(!readFile(cfg.configFile()).contains(password.toUtf8().toBase64()));
    }

    void testSetProxyType()
    {
        ConfigFile cfg;
        cfg.setProxyType(3, QStringLiteral("proxy.example"), 3128, true, QStringLiteral("alice"), QStringLiteral("pw"));
        QCOMPARE(cfg.proxyType(), 3);
        QCOMPARE(cfg.proxyHostName(), QStringLiteral("proxy.example"));
        QCOMPARE(cfg.proxyPort(), 3128);
        QVERIFY(cfg.proxyNeedsAuth());
        QCOMPARE(cfg.proxyUser(), QStringLiteral("alice"));
        QCOMPARE(cfg.proxyPassword(), QStringLiteral("pw"));
        QVERIFY(!readFile(cfg.configFile()).contains("pw\n"));

        // "No proxy" writes only the type.
        cfg.setProxyType(2, QStringLiteral("other.example"), 1, false, QStringLiteral("bob"), QString());
        QCOMPARE(cfg.proxyType(), 2);
        // Host and password of the earlier proxy are kept, so the user can switch back without
        // entering them again.
        QCOMPARE(cfg.proxyHostName(), QStringLiteral("proxy.example"));
        QCOMPARE(cfg.proxyPassword(), QStringLiteral("pw"));

        // An empty password removes the keychain entry.
        cfg.setProxyType(1, QStringLiteral("socks.example"), 1080, false, QString(), QString());
        QCOMPARE(cfg.proxyType(), 1);
        // Looks at all keys, because an empty password must remove the entry and not store an
        // empty one.
        QVERIFY(_keychain.keys(QStringLiteral("Veldora")).isEmpty());
        QCOMPARE(cfg.proxyPassword(), QString());
    }

    // Stored values outside 0 to 99 are replaced by a newly drawn one, and so is a missing value.
    // 99 is kept when stored, but a draw yields at most 98.
    void testUpdateSegment_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("none") << QVariant();
        QTest::newRow("too large") << QVariant(150);
        QTest::newRow("negative") << QVariant(-3);
        QTest::newRow("the largest valid") << QVariant(99);
    }

    void testUpdateSegment()
    {
        QFETCH(QVariant, stored);
        if (stored.isValid())
            fileSet(QStringLiteral("updateSegment"), stored);
        ConfigFile cfg;
        const int segment = cfg.updateSegment();
        if (stored == QVariant(99))
            QCOMPARE(segment, 99);
        else
            QVERIFY(segment >= 0 && segment <= 98);
        // A second call must return the same number, so the draw has to be saved; otherwise an
        // installation would change its segment at each check.
        QCOMPARE(cfg.updateSegment(), segment);
        QCOMPARE(fileGet(QStringLiteral("updateSegment")).toInt(), segment);
    }

    void testDefaults()
    {
        ConfigFile cfg;
        QCOMPARE(cfg.logDir(), cfg.configPath() + QStringLiteral("/logs"));
        // configPath() already ends in a slash, so the default log folder contains two. The path
        // is pinned in just this form.
        QVERIFY(cfg.logDir().contains(QStringLiteral("//logs")));
        QCOMPARE(cfg.timeout(), 300);
        // 104857600 is 100 × 1024 × 1024, and the minimum below is 5 × 1024 × 1024.
        QCOMPARE(cfg.chunkSize(), 104857600);
        QCOMPARE(cfg.minChunkSize(), 5242880);
        QCOMPARE(cfg.targetChunkUploadDuration(), 60000ms);
        QCOMPARE(cfg.fullLocalDiscoveryInterval(), 3600000ms);
        QCOMPARE(cfg.logExpire(), 24);
        QCOMPARE(cfg.uploadLimit(), 10);
        QCOMPARE(cfg.downloadLimit(), 80);
        QCOMPARE(cfg.showInExplorerNavigationPane(), true); // the side bar of GTK file managers
        QCOMPARE(cfg.desktopEnterpriseChannel(), QStringLiteral("stable"));
        QVERIFY(!cfg.exists()); // getters write nothing
    }

    void testGeometry()
    {
        ConfigFile cfg;
        QWidget dialog;
        dialog.setObjectName(QStringLiteral("settingsDialog"));
        dialog.resize(321, 123);
        cfg.saveGeometry(&dialog);
        QVERIFY(!fileGet(QStringLiteral("geometry"), QStringLiteral("settingsDialog")).toByteArray().isEmpty());
        // A different widget with the same object name: the name is the group in the file, so the
        // size is found again without the first widget.
        QWidget again;
        again.setObjectName(QStringLiteral("settingsDialog"));
        cfg.restoreGeometry(&again);
        QCOMPARE(again.size(), QSize(321, 123));

        // Null headers must be accepted without a crash and without an entry in the file.
        cfg.saveGeometryHeader(nullptr);
        cfg.restoreGeometryHeader(nullptr);
        QHeaderView header(Qt::Horizontal);
        // The check for a missing name logs a critical message here and does not end the program,
        // so the save goes on.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("ASSERT: \"!header->objectName\\(\\).isEmpty\\(\\)\"")));
        cfg.saveGeometryHeader(&header); // no name: lands at the top level
        QVERIFY(fileGet(QStringLiteral("geometry")).isValid());
    }

    void testShowVirtualFilesOption()
    {
        // The Cloud Files plug-in beside the program shows the option.
        QVERIFY(Theme::instance()->showVirtualFilesOption());
        // Without it, only the experimental switch does.
        const QStringList libraryPaths = QCoreApplication::libraryPaths();
        // Without library paths the plug-in cannot be found, which makes the program look as if
        // installed without it.
        QCoreApplication::setLibraryPaths({});
        // Results are kept and checked only after the library paths are back: a failing QVERIFY
        // would return at once and leave the later tests without plug-ins.
        const bool withoutPlugin = Theme::instance()->showVirtualFilesOption();
        fileSet(QStringLiteral("showExperimentalOptions"), true);
        const bool experimental = Theme::instance()->showVirtualFilesOption();
        QCoreApplication::setLibraryPaths(libraryPaths);
        QVERIFY(!withoutPlugin);
        QVERIFY(experimental);
    }

    // "Changed" compares the stored version with the running one, "upgrade" and "downgrade"
    // compare the previous version. Migration is tried when the version changed and the previous
    // one was not the same: "previous same" is changed, yet neither upgrade nor downgrade, so
    // nothing is migrated. Missing, shortened and unparsable versions count as older.
    void testVersionTracking_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("previous");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<bool>("upgrade");
        QTest::addColumn<bool>("downgrade");
        QTest::addColumn<bool>("migrate");
        const QString running = Theme::instance()->version();
        QTest::newRow("new installation") << QString() << QString() << true << true << false << true;
        QTest::newRow("fewer segments") << "3.17" << "3.17" << true << true << false << true;
        QTest::newRow("same version") << running << "2.0.0" << false << true << false << false;
        QTest::newRow("previous newer") << "4.0.0" << "4.0.0" << true << false << true << true;
        QTest::newRow("previous same") << "3.16.0" << running << true << false << false << false;
        QTest::newRow("unparsable") << "garbage" << "garbage" << true << true << false << true;
    }

    void testVersionTracking()
    {
        QFETCH(QString, stored);
        QFETCH(QString, previous);
        QFETCH(bool, changed);
        QFETCH(bool, upgrade);
        QFETCH(bool, downgrade);
        QFETCH(bool, migrate);
        ConfigFile cfg;
        // A null string leaves the key out of the file, which is how a new installation looks;
        // storing an empty string would be a different case.
        if (!stored.isNull())
            cfg.setClientVersionString(stored);
        if (!previous.isNull())
            cfg.setClientPreviousVersionString(previous);
        QCOMPARE(cfg.hasVersionChanged(), changed);
        QCOMPARE(cfg.isUpgrade(), upgrade);
        QCOMPARE(cfg.isDowngrade(), downgrade);
        QCOMPARE(cfg.shouldTryToMigrate(), migrate);
    }

    // The setter refuses a channel that is not on the list and leaves the file alone, but the
    // getter does not check: "beta", written directly to the file, is returned as it stands.
    void testUpdateChannels()
    {
        ConfigFile cfg;
        QCOMPARE(cfg.validUpdateChannels(), QList<QString>{QStringLiteral("stable")});
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Default update channel is \"stable\"$")));
        QCOMPARE(cfg.defaultUpdateChannel(), QStringLiteral("stable"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Received invalid update channel: \"enterprise\" can only accept QList\\(\"stable\"\\) . Ignoring.")));
        cfg.setUpdateChannel(QStringLiteral("enterprise"));
        QVERIFY(!fileGet(QStringLiteral("updateChannel")).isValid());
        cfg.setUpdateChannel(QStringLiteral("stable"));
        QCOMPARE(cfg.currentUpdateChannel(), QStringLiteral("stable"));
        fileSet(QStringLiteral("updateChannel"), QStringLiteral("beta")); // returned as stored
        QCOMPARE(cfg.currentUpdateChannel(), QStringLiteral("beta"));

        cfg.setDesktopEnterpriseChannel(QStringLiteral("enterprise"));
        QCOMPARE(cfg.desktopEnterpriseChannel(), QStringLiteral("enterprise"));
        QCOMPARE(cfg.defaultUpdateChannel(), QStringLiteral("stable")); // branded: the server's channel is not used
    }

    // Both clean-ups must remove particular keys and not whole groups, so "other" in the Updater
    // group and the proxy type have to survive.
    void testCleanups()
    {
        ConfigFile cfg;
        fileSet(QStringLiteral("autoUpdateAttempted"), true, QStringLiteral("Updater"));
        fileSet(QStringLiteral("updateAvailable"), true, QStringLiteral("Updater"));
        fileSet(QStringLiteral("other"), 1, QStringLiteral("Updater"));
        cfg.setUseUploadLimit(1);
        cfg.setDownloadLimit(5);
        cfg.setProxyType(2);
        cfg.cleanUpdaterConfiguration();
        cfg.cleanupGlobalNetworkConfiguration();
        QVERIFY(!fileGet(QStringLiteral("autoUpdateAttempted"), QStringLiteral("Updater")).isValid());
        QVERIFY(!fileGet(QStringLiteral("updateAvailable"), QStringLiteral("Updater")).isValid());
        QVERIFY(fileGet(QStringLiteral("other"), QStringLiteral("Updater")).isValid());
        QVERIFY(!fileGet(QStringLiteral("BWLimit/useUploadLimit")).isValid());
        QVERIFY(!fileGet(QStringLiteral("BWLimit/downloadLimit")).isValid());
        QCOMPARE(cfg.proxyType(), 2);
    }

    // An empty connection name stands for the default group, "Veldora", as the raw read shows. The
    // stored 7 is no policy, so the policy lookup passes it by and returns the given default of 3.
    void testDataArea()
    {
        TestableConfigFile cfg;
        QVERIFY(!cfg.retrieveData(QString(), QStringLiteral("k")).isValid());
        QVERIFY(!cfg.dataExists(QString(), QStringLiteral("k")));
        cfg.storeData(QString(), QStringLiteral("k"), 7);
        QCOMPARE(fileGet(QStringLiteral("k"), QStringLiteral("Veldora")).toInt(), 7);
        QVERIFY(cfg.dataExists(QString(), QStringLiteral("k")));
        QCOMPARE(cfg.getPolicySetting(QStringLiteral("k"), 3).toInt(), 3);
    }

    void testBackup()
    {
        ConfigFile cfg;
        cfg.setLanguage(QStringLiteral("fr"));
        const QString first = cfg.backup(QStringLiteral("veldora.cfg"));
        // The name ends in a date of eight digits and a time of six, so backups sort by age.
        QVERIFY(QRegularExpression(QStringLiteral("veldora\\.cfg\\.backup_\\d{8}_\\d{6}$")).match(first).hasMatch());
        QCOMPARE(readFile(first), readFile(cfg.configFile()));

        // Once a version is recorded it is added to the backup's name. That also keeps the second
        // backup apart from the first when both are made within the same second.
        cfg.setClientVersionString(Theme::instance()->version());
        const QString second = cfg.backup(QStringLiteral("veldora.cfg"));
        QVERIFY2(second.endsWith(QStringLiteral("_3.17.5 (build 20260122)")), qPrintable(second));
        QVERIFY(QFile::exists(second));

        // A failed copy is reported as failed, not as a path.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Failed to create a backup of the config file")));
        QVERIFY(cfg.backup(QStringLiteral("missing.cfg")).isEmpty());
    }

    // The missing bracket after "General" makes the file unparsable. Reading then gives defaults
    // and leaves the file alone; the first write has to save the old content before replacing it.
    void testDamagedFileIsBackedUpBeforeWriting()
    {
        const QString dir = _root.filePath(QStringLiteral("damaged"));
        QVERIFY(ConfigFile::setConfDir(dir));
        ConfigFile cfg;
        const QByteArray damaged("[General\nlanguage=nl\ntimeout=5\n");
        QVERIFY(writeFile(cfg.configFile(), damaged));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot be read")));
        // The file says 5, but nothing from a damaged file is used, not even lines that look fine.
        QCOMPARE(cfg.timeout(), 300);
        QCOMPARE(cfg.language(), QString());

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("its content was saved as")));
        cfg.setLogExpire(12);
        const QStringList backups = QDir(dir).entryList({QStringLiteral("veldora.cfg.backup_*")}, QDir::Files);
        QCOMPARE(backups.size(), 1);
        QCOMPARE(readFile(QDir(dir).filePath(backups.first())), damaged);
        // After the backup the new file works normally, so one damaged file does not block saving
        // for good.
        QCOMPARE(cfg.logExpire(), 12);
    }

    void testUnreadableFileIsNeverOverwritten()
    {
        // Permissions do not stop root, so the file would be readable and the test would prove
        // nothing.
        if (geteuid() == 0)
            QSKIP("root reads every file; scripts/test.sh runs the suite unprivileged");
        const QString dir = _root.filePath(QStringLiteral("unreadable"));
        QVERIFY(ConfigFile::setConfDir(dir));
        // Unreadable before this process ever parsed it.
        const QString path = QDir(dir).filePath(QStringLiteral("veldora.cfg"));
        const QByteArray before("[General]\nlogExpire=7\n");
        QVERIFY(writeFile(path, before));
        // Writing stays permitted on purpose: the system would let the file be replaced, so only
        // ConfigFile's own refusal keeps the content.
        QVERIFY(QFile::setPermissions(path, QFile::WriteOwner));
        ConfigFile cfg;

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot be read")));
        // The file holds 7, but it cannot be read, so the default of 24 is returned.
        QCOMPARE(cfg.logExpire(), 24);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Failed to create a backup")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Not writing to the config file")));
        // No backup can be made of a file that cannot be read, and without a backup nothing may be
        // written. The second setter must hold back in the same way.
        cfg.setLogExpire(1);
        cfg.setLanguage(QStringLiteral("it"));

        // Read permission is given back just for the comparison below.
        QVERIFY(QFile::setPermissions(cfg.configFile(), QFile::ReadOwner | QFile::WriteOwner));
        QCOMPARE(readFile(cfg.configFile()), before);
    }

    // For the user scope an existing exclude.lst is preferred; without it the answer is the path
    // of sync-exclude.lst, whether or not that file exists. The first removal takes away a list
    // another test may have left.
    void testExcludeFiles()
    {
        ConfigFile cfg;
        const QDir conf(cfg.configPath());
        QFile::remove(conf.filePath(QStringLiteral("sync-exclude.lst")));
        QCOMPARE(cfg.excludeFile(ConfigFile::UserScope), conf.filePath(QStringLiteral("sync-exclude.lst")));
        QVERIFY(writeFile(conf.filePath(QStringLiteral("exclude.lst")), {}));
        QCOMPARE(cfg.excludeFile(ConfigFile::UserScope), conf.filePath(QStringLiteral("exclude.lst")));
        QFile::remove(conf.filePath(QStringLiteral("exclude.lst")));
        QCOMPARE(cfg.excludeFile(ConfigFile::SystemScope), QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("sync-exclude.lst")));
        // No discovered installation, no legacy list (not one from the current directory).
        QVERIFY(ConfigFile::discoveredLegacyConfigPath().isEmpty());
        QCOMPARE(cfg.excludeFile(ConfigFile::LegacyScope), QString());
    }

    void testSetupDefaultExcludeFilePaths()
    {
        ConfigFile cfg;
        const QString userList = cfg.excludeFile(ConfigFile::UserScope);
        const QString systemList = ConfigFile::excludeFileFromSystem();
        QVERIFY2(QFile::exists(systemList), qPrintable(systemList));
        // Makes sure that the first half starts without a user list, so the copying really
        // happens.
        QFile::remove(userList);

        // Branded, no user list: the system list is copied and registered.
        ExcludedFiles first;
        ConfigFile::setupDefaultExcludeFilePaths(first);
        QCOMPARE(readFile(userList), readFile(systemList));
        // Setting up only registers the lists; their patterns are read by this call.
        first.reloadExcludeFiles();
        const QStringList systemPatterns = first.activeExcludePatterns();
        QVERIFY(!systemPatterns.isEmpty());

        // An existing user list is kept and registered.
        QVERIFY(writeFile(userList, "my-own-pattern\n"));
        ExcludedFiles second;
        ConfigFile::setupDefaultExcludeFilePaths(second);
        second.reloadExcludeFiles();
        QVERIFY(second.activeExcludePatterns().contains(QStringLiteral("my-own-pattern")));
        // init() does not remove this file, so it would otherwise stay for the following tests.
        QFile::remove(userList);
    }

    // The file is fixed when settingsWithGroup() is first used: a later setConfDir() moves
    // ConfigFile, but these objects keep writing to the old place. Accounts and folders thus stay
    // together in one file.
    void testSettingsWithGroupKeepsItsFile()
    {
        auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
        settings->setValue(QStringLiteral("version"), 13);
        settings->sync();
        QCOMPARE(fileGet(QStringLiteral("version"), QStringLiteral("Accounts")).toInt(), 13);
        const QString firstFile = settings->fileName();
        QVERIFY(ConfigFile::setConfDir(_root.filePath(QStringLiteral("elsewhere"))));
        QVERIFY(ConfigFile().configFile() != firstFile);
        QCOMPARE(ConfigFile::settingsWithGroup(QStringLiteral("Accounts"))->fileName(), firstFile);
    }

    void testSettingsWithGroupNeverReplacesADamagedFile()
    {
        if (geteuid() == 0)
            QSKIP("root writes into every folder; scripts/test.sh runs the suite unprivileged");
        // Accounts and folders write through these objects; the file they keep is
        // the first one used above. Damaged, and its folder refuses a backup copy.
        const QString path = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"))->fileName();
        const QString dir = QFileInfo(path).path();
        const QByteArray before("[Accounts\nversion=13\n");
        QVERIFY(writeFile(path, before));
        // Without write permission on the folder no new file can be created in it, so the backup
        // has to fail.
        QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("will not be saved")));
        {
            // Lives in a block of its own because QSettings also writes when it is destroyed; that
            // attempt must be over before the file is compared.
            auto accounts = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
            accounts->setValue(QStringLiteral("0/url"), QStringLiteral("https://example.invalid"));
            accounts->sync();
        }
        // Write permission must return before the end, or the temporary directory could not be
        // cleaned up.
        QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QCOMPARE(readFile(path), before);
    }

    void testFirstUseCopiesTheConfigFolder()
    {
        if (qEnvironmentVariableIsSet("VELDORA_COPY_CHILD"))
            QSKIP("this process is the child");
        QTemporaryDir home;
        // The child runs only copyChild. Its own empty home keeps the copy away from real
        // settings, and the variable tells the init functions to set no custom folder. After 60
        // seconds the child counts as hung.
        const auto child = ChildProcess::runSelf({QStringLiteral("copyChild")},
            {{QStringLiteral("VELDORA_COPY_CHILD"), QStringLiteral("1")}, {QStringLiteral("HOME"), home.path()}}, 60000);
        QVERIFY2(child.passed(), child.log().constData());
    }

    // Runs only in the child of testFirstUseCopiesTheConfigFolder: a fresh
    // process without a custom folder.
    void copyChild()
    {
        // As a slot this also runs in the normal process, where a custom folder is set and there
        // would be nothing to copy; there it is skipped.
        if (!qEnvironmentVariableIsSet("VELDORA_COPY_CHILD"))
            QSKIP("runs as the child of testFirstUseCopiesTheConfigFolder");
        // Must come before the two lookups, because the standard paths contain the application's
        // name.
        QCoreApplication::setApplicationName(QStringLiteral("Veldora"));
        const QString oldDir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QVERIFY(oldDir != dataDir);
        // The copy takes place only when the new folder does not exist yet.
        QVERIFY(QDir(dataDir).removeRecursively());
        // Each file holds its own name as content, so a mixed-up copy would be noticed. They cover
        // the top level, a subfolder and a hidden file, which must stay behind.
        for (const QString &name : {QStringLiteral("veldora.cfg"), QStringLiteral("sub/inner.txt"), QStringLiteral(".hidden")})
            QVERIFY(writeFile(oldDir + QLatin1Char('/') + name, name.toUtf8()));
        ConfigFile cfg;
        QCOMPARE(cfg.configPath(), dataDir + QLatin1Char('/'));
        QCOMPARE(readFile(dataDir + QStringLiteral("/veldora.cfg")), QByteArray("veldora.cfg"));
        QCOMPARE(readFile(dataDir + QStringLiteral("/sub/inner.txt")), QByteArray("sub/inner.txt"));
        QVERIFY(!QFile::exists(dataDir + QStringLiteral("/.hidden")));
        // Once per process.
        QVERIFY(QFile::remove(dataDir + QStringLiteral("/sub/inner.txt")));
        // The source folder still has its files, so only the once-per-process rule can keep the
        // second ConfigFile from copying them again.
        QVERIFY(QDir(dataDir).removeRecursively());
        QCOMPARE(ConfigFile().configPath(), dataDir + QLatin1Char('/'));
        QVERIFY(!QFile::exists(dataDir + QStringLiteral("/veldora.cfg")));
    }

    // Last: the migration phase only moves forward within a process.
    void testMigrationPhase()
    {
        if (qEnvironmentVariableIsSet("VELDORA_COPY_CHILD"))
            QSKIP("this process is the child");
        ConfigFile cfg;
        QCOMPARE(cfg.migrationPhase(), ConfigFile::NotStarted);
        QVERIFY(!cfg.isMigrationInProgress());
        // The two products get opposite values, so the getter's answer shows which registry key it
        // read.
        regSet(HKEY_LOCAL_MACHINE, machineKey, QStringLiteral("forceLoginV2"), 1);
        regSet(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Veldora\\Quillmere"), QStringLiteral("forceLoginV2"), 0);
        QCOMPARE(cfg.forceLoginV2(), true);

        cfg.setMigrationPhase(ConfigFile::SetupFolders);
        // SetupUsers comes before SetupFolders, so this step back is ignored and the phase stays
        // where it was.
        cfg.setMigrationPhase(ConfigFile::SetupUsers);
        QCOMPARE(cfg.migrationPhase(), ConfigFile::SetupFolders);
        QVERIFY(cfg.isMigrationInProgress());
        QVERIFY(cfg.isUnbrandedToBrandedMigrationInProgress());
        // The unbranded product's registry values apply meanwhile.
        QCOMPARE(cfg.forceLoginV2(), false);

        // Being in the migration is not enough; a discovered legacy folder is needed as well,
        // which the next line supplies.
        QVERIFY(!cfg.shouldTryUnbrandedToBrandedMigration());
        ConfigFile::setDiscoveredLegacyConfigPath(_root.filePath(QStringLiteral("legacy")));
        QVERIFY(cfg.shouldTryUnbrandedToBrandedMigration());

        // The end of the migration turns everything back: the legacy path is still set but no
        // longer leads to an attempt, and the branded registry key answers again.
        cfg.setMigrationPhase(ConfigFile::Done);
        QVERIFY(!cfg.isMigrationInProgress());
        QVERIFY(!cfg.shouldTryUnbrandedToBrandedMigration());
        QCOMPARE(cfg.forceLoginV2(), true);
    }
};

// A full QApplication, because testGeometry creates widgets.
QTEST_MAIN(TestConfigFile)
#include "tst_configfile.moc"
