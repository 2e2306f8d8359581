// The general settings page: what each control stores, the chains between them, the poll row,
// the updater block and the update channel.
#include "settings/generalsettings.h"

#include "account.h"
#include "accountmanager.h"
#include "askhook.h"
#include "configfile.h"
#include "folders/folderman.h"
#include "settings/legalnotice.h"
#include "platform/autostart.h"
#include "platform/registry.h"
#include "screenshot.h"
#include "serverfixture.h"
#include "testfiles.h"
#include "theme.h"
#include "updater/twupdater.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSpinBox>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;
using namespace std::chrono_literals;
namespace Registry = TWC::Platform::Registry;

namespace {

// A settings value by its key, in whichever group the settings file keeps it.
QVariant stored(const QString &key)
{
    // QSettings objects on the same path share their data within a process, so this fresh one also
    // sees values that the page has set but not yet written to disk.
    QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
    const QStringList keys = settings.allKeys();
    // allKeys() lists grouped keys with their path. The slash in the suffix test keeps the match
    // to whole names: "monoIcons" finds "monoIcons" and "Some/monoIcons", but not
    // "Some/xmonoIcons". If two groups hold the same name, the first one listed wins.
    for (const QString &k : keys)
        if (k == key || k.endsWith(QLatin1Char('/') + key))
            return settings.value(k);
    // An invalid QVariant means the key is absent. toBool() would turn it into false just like a
    // stored false, so a check for absence has to use isValid().
    return {};
}

// The page drives any updater of this kind; what a feed leads to is the installer updater's business.
class PageUpdater : public TWUpdater
{
public:
    using TWUpdater::TWUpdater;
    using TWUpdater::setDownloadState;
    bool handleStartup() override { return false; }
    void slotStartInstaller() override { }

protected:
    // Whatever the reply holds, the check ends as up to date, so a reply from the test server
    // leads to no download.
    void versionInfoArrived(const UpdateInfo &) override { setDownloadState(UpToDate); }
};

QPalette darkPalette()
{
    // The one-colour constructor derives the remaining roles from this dark button colour. The
    // setColor() calls below then fix the background of input fields and the text roles, in all
    // colour groups, so disabled text is white too.
    QPalette p(QColor(0x20, 0x22, 0x25));
    p.setColor(QPalette::Base, QColor(0x2b, 0x2d, 0x30));
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::ButtonText, Qt::white);
    return p;
}
} // namespace

// Each test seeds the settings first and builds its own page afterwards, because the page reads
// them while it is constructed. The tests then drive the widgets by object name and read the
// result back through ConfigFile or stored(). Handler, updater, channels, accounts and autostart
// entries are process-wide, so cleanup() has to reset whatever a test may have set.
class TestGeneralSettings : public QObject {
    Q_OBJECT

    ServerFixture<> _f;
    // Holds the settings file for the whole run and is removed with the test object.
    QTemporaryDir _confDir;
    // Serves as the root of both registry hives and of the system-wide autostart folder, each in
    // its own subdirectory.
    QTemporaryDir _registry;

    QString systemAutostartEntry() const
    {
        // The "xdg" part must match the folder given to setSystemFoldersForTest() in
        // initTestCase(), since the entry is looked up in "autostart" below it.
        return _registry.filePath(QStringLiteral("xdg/autostart/") + Theme::instance()->appName() + QStringLiteral(".desktop"));
    }
    // Parented to the test object when it is created, so it lives through all tests and must not
    // be deleted by hand.
    FolderMan *_folderMan = nullptr;

    template <typename T>
    static T *child(GeneralSettings &page, const char *name)
    {
        // findChild() searches the whole widget tree. The warning names the missing widget,
        // because most callers use the result straight away without a null check.
        auto *w = page.findChild<T *>(QLatin1String(name));
        if (!w)
            qWarning() << "no" << name;
        return w;
    }

    void clearSettings()
    {
        // clear() empties all groups of this file, and sync() writes that out at once instead of
        // leaving it to the event loop.
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        settings.clear();
        settings.sync();
    }

private slots:
    void initTestCase()
    {
        // Fusion comes with Qt itself, so sizes and screenshots do not follow the desktop's native
        // style.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        // This has to precede the FolderMan and any page, so that the settings they read or write
        // land in the temporary directory and not in the user's own.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        Registry::setRoot(Registry::Hive::CurrentUser, _registry.filePath(QStringLiteral("user")));
        Registry::setRoot(Registry::Hive::LocalMachine, _registry.filePath(QStringLiteral("machine")));
        // Autostart entries of the real machine would otherwise decide whether the autostart box
        // is checked and enabled.
        Platform::Autostart::setSystemFoldersForTest(QStringList { _registry.filePath(QStringLiteral("xdg")) });
        QVERIFY(_f.start());
        // Created once for all tests, after every path has been redirected.
        _folderMan = new FolderMan(this);
    }

    // QtTest calls this after every test function and every data row, also after a failed one, so
    // nothing here may rely on how far the test got.
    void cleanup()
    {
        AskHook::setHandler({});
        // The updaters are local variables of the tests and are already destroyed at this point,
        // so the global pointer must be dropped before anyone asks for the instance again.
        Updater::setInstance(nullptr);
        ConfigFile::setValidUpdateChannelsForTests({});
        for (const AccountStatePtr &state : AccountManager::instance()->accounts())
            AccountManager::instance()->deleteAccount(state.data());
        // Either entry, the machine-wide or the user's own, would carry over into the next test's
        // autostart state. Most tests create no machine-wide entry, and the failed removal is
        // simply ignored.
        QFile::remove(systemAutostartEntry());
        Platform::Autostart::removeEntry(Theme::instance()->appName());
        // Comes after the accounts are deleted, so that anything written during that step is wiped
        // as well.
        clearSettings();
    }

    void controlStoresItsKey_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("key");
        // Unguarded: these slots write what loading hands them, as the settings' owner intends.
        QTest::addColumn<bool>("writtenWhileLoading");
        QTest::newRow("server notifications") << "serverNotificationsCheckBox" << "optionalServerNotifications" << true;
        QTest::newRow("chat") << "chatNotificationsCheckBox" << "showChatNotifications" << true;
        QTest::newRow("call") << "callNotificationsCheckBox" << "showCallNotifications" << true;
        QTest::newRow("mono icons") << "monoIconsCheckBox" << "monoIcons" << false;
        QTest::newRow("big folder limit") << "newFolderLimitCheckBox" << "useNewBigFolderSizeLimit" << false;
        QTest::newRow("existing folders") << "existingFolderLimitCheckBox" << "notifyExistingFoldersOverLimit" << false;
        QTest::newRow("external storage") << "newExternalStorage" << "confirmExternalStorage" << false;
        QTest::newRow("trash") << "moveFilesToTrashCheckBox" << "moveToTrash" << false;
        QTest::newRow("side bar") << "showInExplorerNavigationPaneCheckBox" << "showInExplorerNavigationPane" << true;
        QTest::newRow("autostart") << "autostartCheckBox" << "launchOnSystemStartup" << true;
        QTest::newRow("auto update check") << "autoCheckForUpdatesCheckBox" << "autoUpdateCheck" << false;
        // The empty control name means there is nothing to click: this row only checks that
        // loading the page leaves the interval unwritten.
        QTest::newRow("poll interval") << "" << "remotePollInterval" << false;
    }

    // One click each: the key holds the box's new state; loading the page wrote none of them.
    void controlStoresItsKey()
    {
        QFETCH(QString, control);
        QFETCH(QString, key);
        QFETCH(bool, writtenWhileLoading);
        // Without an updater instance the page hides its updates block, as updaterHidden() checks,
        // and one of the rows clicks a box that belongs to it.
        PageUpdater updater(_f.at(QStringLiteral("/updates")));
        Updater::setInstance(&updater);
        GeneralSettings page;
        if (!writtenWhileLoading)
            QVERIFY2(!stored(key).isValid(), "written while loading");
        if (control.isEmpty())
            return;
        auto *box = child<QCheckBox>(page, qPrintable(control));
        // click() does nothing on a disabled button, so a disabled box has to fail here rather
        // than be compared without having been toggled.
        QVERIFY(box && box->isEnabled());
        box->click();
        // The boxes do not all start in the same state, so the stored value is compared with the
        // state after the click and not with a fixed value.
        QCOMPARE(stored(key).toBool(), box->isChecked());
        // This setting also acts outside the settings file: the user's autostart entry has to
        // appear or vanish together with the box.
        if (key == QLatin1String("launchOnSystemStartup"))
            QCOMPARE(Utility::hasLaunchOnStartup(Theme::instance()->appName()), box->isChecked());
    }

    void bigFolderChain()
    {
        // All three levels of the chain are switched on before the page loads, so that the single
        // click below has something to reset at each level.
        ConfigFile().setNewBigFolderSizeLimit(true, 321);
        ConfigFile().setNotifyExistingFoldersOverLimit(true);
        ConfigFile().setStopSyncingExistingFoldersOverLimit(true);
        GeneralSettings page;
        auto *limit = child<QCheckBox>(page, "newFolderLimitCheckBox");
        auto *existing = child<QCheckBox>(page, "existingFolderLimitCheckBox");
        auto *stop = child<QCheckBox>(page, "stopExistingFolderNowBigSyncCheckBox");
        QCOMPARE(child<QSpinBox>(page, "newFolderLimitSpinBox")->value(), 321);
        QVERIFY(existing->isChecked() && stop->isChecked() && stop->isEnabled());
        // Switching the limit off disables what depends on it and also stores false for both
        // dependent keys. The number itself survives, so the pair reads (false, 321) and the limit
        // comes back unchanged when it is switched on again.
        limit->click();
        QVERIFY(!child<QSpinBox>(page, "newFolderLimitSpinBox")->isEnabled());
        QVERIFY(!existing->isEnabled());
        QCOMPARE(stored("notifyExistingFoldersOverLimit").toBool(), false);
        QCOMPARE(stored("stopSyncingExistingFoldersOverLimit").toBool(), false);
        QCOMPARE(ConfigFile().newBigFolderSizeLimit(), std::make_pair(false, qint64(321)));
        // setValue() emits its change signal even though the spin box is disabled, so 77 is stored
        // while the limit is still off.
        child<QSpinBox>(page, "newFolderLimitSpinBox")->setValue(77);
        QCOMPARE(stored("newBigFolderSizeLimit").toLongLong(), 77);
    }

    void notificationChain()
    {
        // Chat is stored as false while calls stay on, so the two differ. If switching off the
        // server notifications wrote one common value to both, one of the last two comparisons
        // would fail.
        ConfigFile().setShowChatNotifications(false);
        GeneralSettings page;
        child<QCheckBox>(page, "serverNotificationsCheckBox")->click();
        // The dependent boxes are only disabled. Their own values stay as they were, unlike in the
        // big folder chain, where the dependent keys are reset.
        QVERIFY(!child<QCheckBox>(page, "chatNotificationsCheckBox")->isEnabled());
        QVERIFY(!child<QCheckBox>(page, "callNotificationsCheckBox")->isEnabled());
        QCOMPARE(ConfigFile().showChatNotifications(), false);
        QCOMPARE(ConfigFile().showCallNotifications(), true);
    }

    void machineWideAutostart()
    {
        // The entry is in place before the page is built, since the page decides then whether the
        // box belongs to the user.
        QVERIFY(TestFiles::writeFile(systemAutostartEntry(), "[Desktop Entry]\nType=Application\nExec=/usr/bin/veldora\n"));
        ConfigFile().setLaunchOnSystemStartup(false);
        GeneralSettings page;
        auto *box = child<QCheckBox>(page, "autostartCheckBox");
        // The machine-wide entry wins over the user's stored false: the box is checked, locked,
        // and has a tool tip.
        QVERIFY(box->isChecked());
        QVERIFY(!box->isEnabled());
        QVERIFY(!box->toolTip().isEmpty());
        // setChecked() works on a disabled box and emits its signals, so the slot runs although no
        // user could click here. It must neither change the stored value nor create an entry for
        // the user.
        box->setChecked(false);
        QCOMPARE(stored("launchOnSystemStartup").toBool(), false);
        QVERIFY(!Utility::hasLaunchOnStartup(Theme::instance()->appName()));
    }

    void pollInterval()
    {
        // The setting is kept in milliseconds and the spin box shows seconds: 30000 ms appears as
        // 30, and entering 7 stores 7000 ms.
        ConfigFile().setRemotePollInterval(30000ms);
        GeneralSettings page;
        auto *spin = child<QSpinBox>(page, "remotePollIntervalSpinBox");
        QCOMPARE(spin->value(), 30);
        spin->setValue(7);
        QCOMPARE(ConfigFile().remotePollInterval(), 7000ms);
        const QString link = child<QLabel>(page, "labelInterval")->text();
        QVERIFY(link.contains(Theme::instance()->pushServiceUrl()));
        QVERIFY(link.contains(Theme::instance()->pushServiceName()));
    }

    // Files push hides the poll row; an account added later without it leaves the row hidden.
    void pushHidesPollRow()
    {
        {
            // isHidden() is used because the page is never shown. isVisible() would be false for
            // every widget on it, while isHidden() tells whether the row itself was hidden. The
            // inner scope destroys this page before the account exists.
            GeneralSettings page;
            QVERIFY(!child<QWidget>(page, "horizontalLayoutWidget_remotePollInterval")->isHidden());
        }
        // The push capability must be in place before the account connects, because the server is
        // asked for its capabilities on the way.
        _f.server.setCapabilities(QJsonObject::fromVariantMap(capabilitiesWith({ { QStringLiteral("notify_push"), _f.server.pushCapability() } })));
        auto *credentials = new KnownCredentials(ServerFixture<>::user, ServerFixture<>::password);
        AccountPtr account = makeAccount(_f.server.url(), credentials);
        account->setDavUser(ServerFixture<>::user);
        AccountState *state = AccountManager::instance()->addAccount(account);
        QVERIFY(waitUntil([state] { return state->isConnected(); }, 15000));
        // Only the server's answer changes here. The account has already connected with push, and
        // the page built next still hides the row.
        _f.server.setCapabilities(QJsonObject::fromVariantMap(capabilitiesWith({})));
        GeneralSettings page;
        QVERIFY(child<QWidget>(page, "horizontalLayoutWidget_remotePollInterval")->isHidden());
    }

    void updaterState_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("restartVisible");
        QTest::addColumn<bool>("checkEnabled");
        // Restart is offered only once a download is complete. The check button is off while a
        // check or a download runs, and also when a finished download waits for the restart.
        QTest::newRow("unknown") << int(TWUpdater::NotChecked) << false << true;
        QTest::newRow("checking") << int(TWUpdater::CheckingServer) << false << false;
        QTest::newRow("up to date") << int(TWUpdater::UpToDate) << false << true;
        QTest::newRow("downloading") << int(TWUpdater::Downloading) << false << false;
        QTest::newRow("complete") << int(TWUpdater::DownloadComplete) << true << false;
        QTest::newRow("failed") << int(TWUpdater::DownloadFailed) << false << true;
        QTest::newRow("check failed") << int(TWUpdater::CheckFailed) << false << true;
        QTest::newRow("no download") << int(TWUpdater::NewVersionNoDownload) << false << true;
    }

    void updaterState()
    {
        QFETCH(int, state);
        QFETCH(bool, restartVisible);
        QFETCH(bool, checkEnabled);
        PageUpdater updater(_f.at(QStringLiteral("/updates")));
        Updater::setInstance(&updater);
        GeneralSettings page;
        // isVisible() is true only when all parents are shown too, so the page really has to be on
        // screen for the checks below.
        page.show();
        // The state is set after the page was built, so the page has to follow the change.
        // NotChecked is the state the updater starts in, so that row checks what the page set up
        // on its own.
        updater.setDownloadState(TWUpdater::DownloadState(state));
        // The expected text goes through the same link colouring as the label's text; the
        // replacement changes the string in place.
        QString status = updater.statusString(TWUpdater::Html);
        Theme::replaceLinkColorStringBackgroundAware(status);
        QCOMPARE(child<QLabel>(page, "updateStateLabel")->text(), status);
        QCOMPARE(child<QPushButton>(page, "restartButton")->isVisible(), restartVisible);
        QCOMPARE(child<QPushButton>(page, "updateButton")->isEnabled(), checkEnabled);
        QVERIFY(child<QFrame>(page, "updatesContainer")->isVisible());
        page.resize(page.sizeHint());
        // The row's tag becomes part of the file name, with dashes for spaces: "up to date" is
        // saved as "general-up-to-date".
        TestHelpers::saveScreenshot(page, QStringLiteral("settings/general-") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
        if (state == TWUpdater::DownloadComplete) {
            page.setPalette(darkPalette());
            // emit expands to nothing, so this is a direct call of the page's method, which lets
            // it adapt to the palette just set before the second screenshot.
            emit page.slotStyleChanged();
            TestHelpers::saveScreenshot(page, QStringLiteral("settings/general-complete-dark"));
        }
    }

    void checkNowDisablesItself()
    {
        PageUpdater updater(_f.at(QStringLiteral("/updates")));
        Updater::setInstance(&updater);
        GeneralSettings page;
        auto *button = child<QPushButton>(page, "updateButton");
        QSignalSpy changed(&updater, &TWUpdater::downloadStateChanged);
        // No event loop runs between the click and the two checks, so the server's reply cannot
        // have moved the state on yet.
        button->click();
        QVERIFY(!button->isEnabled());
        QCOMPARE(updater.downloadState(), int(TWUpdater::CheckingServer));
        // Stands for the end of the check; the button has to come back through the state change
        // alone.
        updater.setDownloadState(TWUpdater::UpToDate);
        QVERIFY(button->isEnabled());
    }

    void updaterHidden_data()
    {
        QTest::addColumn<bool>("withUpdater");
        QTest::addColumn<bool>("skip");
        // The updates block is hidden for two separate reasons: there is no updater at all, or
        // there is one but the settings say to skip the check.
        QTest::newRow("no updater") << false << false;
        QTest::newRow("skip update check") << true << true;
    }

    void updaterHidden()
    {
        QFETCH(bool, withUpdater);
        QFETCH(bool, skip);
        PageUpdater updater(_f.at(QStringLiteral("/updates")));
        if (withUpdater)
            Updater::setInstance(&updater);
        if (skip)
            ConfigFile().setSkipUpdateCheck(true, QString());
        GeneralSettings page;
        page.show();
        QVERIFY(!child<QFrame>(page, "updatesContainer")->isVisible());
        // click() also works on a button that is not visible. With the skip setting, the unchanged
        // state shows that no check began. Without an updater the local object was never
        // installed, so there the click only has to pass without harm.
        child<QPushButton>(page, "updateButton")->click();
        QCOMPARE(updater.downloadState(), int(TWUpdater::NotChecked));
    }

    // The channels of this edition: the current one does nothing, the default restores without a question.
    void channelWithOneChannel()
    {
        QStringList asked;
        // Any question would leave its title in the list and be answered with a rejection, so an
        // empty list proves that none was asked.
        AskHook::setHandler([&asked](QDialog &d) { asked.append(d.windowTitle()); return int(QDialog::Rejected); });
        const ConfigFile cfg;
        GeneralSettings page;
        auto *combo = child<QComboBox>(page, "updateChannel");
        QCOMPARE(combo->count(), cfg.validUpdateChannels().size());
        QCOMPARE(combo->currentData().toString(), cfg.currentUpdateChannel());
        QVERIFY(!child<QPushButton>(page, "restoreUpdateChannelButton")->isEnabled());
        // Setting the combo box to the index it already has emits nothing, so the signal is sent
        // by hand to run the page's slot with the current channel.
        emit combo->currentIndexChanged(combo->currentIndex());
        QVERIFY(asked.isEmpty());
        QVERIFY(!stored("updateChannel").isValid());
    }

    void unknownStoredChannel()
    {
        {
            // The inner scope ends this QSettings, which writes the value out before the page
            // reads it.
            QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("updateChannel"), QStringLiteral("daily"));
        }
        GeneralSettings page;
        // A stored name that is not among the valid channels falls back to the first entry of the
        // box, yet the restore button is enabled.
        QCOMPARE(child<QComboBox>(page, "updateChannel")->currentIndex(), 0);
        QVERIFY(child<QPushButton>(page, "restoreUpdateChannelButton")->isEnabled());
    }

    // A second channel, as an enterprise server offers: asked by identifier; Cancel restores, accept stores and checks.
    void channelQuestion_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("cancel") << false;
        QTest::newRow("change") << true;
    }

    void channelQuestion()
    {
        QFETCH(bool, accept);
        // The list must be replaced before the page is built, because the page fills its combo box
        // from it.
        ConfigFile::setValidUpdateChannelsForTests({ QStringLiteral("stable"), QStringLiteral("enterprise") });
        const ConfigFile cfg;
        const QString def = cfg.defaultUpdateChannel();
        QCOMPARE(def, QStringLiteral("stable"));
        const QString other = QStringLiteral("enterprise");
        // The page asks for the address afresh, which then carries the new channel.
        qputenv("TWC_UPDATE_URL", _f.at(QStringLiteral("/updates")).toString().toUtf8());
        // The variable belongs to the whole process, and a failing QVERIFY or QCOMPARE returns
        // from the function early. The guard removes it on those paths too.
        const auto unsetAddress = qScopeGuard([] { qunsetenv("TWC_UPDATE_URL"); });
        PageUpdater updater(_f.at(QStringLiteral("/updates")));
        Updater::setInstance(&updater);
        QString questionText;
        AskHook::setHandler([&](QDialog &d) {
            auto &box = static_cast<QMessageBox &>(d);
            questionText = box.text();
            TestHelpers::saveScreenshot(box, QStringLiteral("settings/channel-question"));
            // The button is found by its role and not by its label, so the wording of the buttons
            // can change without touching the test.
            for (QAbstractButton *b : box.buttons())
                if (box.buttonRole(b) == (accept ? QMessageBox::AcceptRole : QMessageBox::RejectRole))
                    b->click();
            return box.result();
        });
        GeneralSettings page;
        auto *combo = child<QComboBox>(page, "updateChannel");
        const QString before = combo->currentData().toString();
        combo->setCurrentIndex(combo->findData(other));
        QVERIFY(questionText.startsWith(QStringLiteral("The channel determines")));
        // No event loop runs here, so objects handed to deleteLater() are destroyed explicitly
        // before the checks go on.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (accept) {
            QCOMPARE(ConfigFile().currentUpdateChannel(), other);
            QCOMPARE(updater.downloadState(), int(TWUpdater::CheckingServer));
            QVERIFY(updater.checkUrl().query().contains(other));
            QVERIFY(child<QPushButton>(page, "restoreUpdateChannelButton")->isEnabled());
            // The default, chosen in the box or with the restore button, comes back without a question.
            questionText.clear();
            combo->setCurrentIndex(combo->findData(def));
            QVERIFY(questionText.isEmpty());
            QCOMPARE(ConfigFile().currentUpdateChannel(), def);
            QVERIFY(!child<QPushButton>(page, "restoreUpdateChannelButton")->isEnabled());
            // The handler still accepts, so this returns to the second channel for the restore
            // button's turn. That question fills the text again, which is why it is cleared before
            // the click.
            combo->setCurrentIndex(combo->findData(other));
            QCOMPARE(ConfigFile().currentUpdateChannel(), other);
            questionText.clear();
            child<QPushButton>(page, "restoreUpdateChannelButton")->click();
            QVERIFY(questionText.isEmpty());
            QCOMPARE(ConfigFile().currentUpdateChannel(), def);
            QCOMPARE(combo->currentData().toString(), def);
        } else {
            // After Cancel, the box and the stored channel must both be back at the earlier one,
            // so that they cannot disagree.
            QCOMPARE(combo->currentData().toString(), before);
            QCOMPARE(ConfigFile().currentUpdateChannel(), before);
        }
    }

    void legalNotice()
    {
        QList<QString> texts;
        AskHook::setHandler([&texts](QDialog &d) {
            auto *notice = d.findChild<QLabel *>(QStringLiteral("notice"));
            texts.append(notice->text());
            TestHelpers::saveScreenshot(d, QStringLiteral("settings/legal-notice-light"));
            // setPalette() delivers the palette change to the dialog directly, so the label
            // already holds its new text when it is read on the next line.
            d.setPalette(darkPalette());
            texts.append(notice->text());
            TestHelpers::saveScreenshot(d, QStringLiteral("settings/legal-notice-dark"));
            d.findChild<QPushButton *>(QStringLiteral("closeButton"))->click();
            return d.result();
        });
        GeneralSettings page;
        child<QPushButton>(page, "legalNoticeButton")->click();
        // One text for each palette: two entries mean that the notice opened exactly once.
        QCOMPARE(texts.size(), 2);
        QVERIFY(texts.at(0).contains(Theme::instance()->aboutDetails().left(20)));
        // Links are re-coloured for the dark background.
        QVERIFY(texts.at(0) != texts.at(1) || !texts.at(0).contains(QStringLiteral("<a ")));
    }
};

// The macro creates a QApplication, which widgets need. The class is declared in a source file, so
// its moc output has to be included after it.
QTEST_MAIN(TestGeneralSettings)
#include "tst_generalsettings.moc"
