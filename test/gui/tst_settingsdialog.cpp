// The settings window with real accounts of the test server, and the tray hub's settings slots.
#include "settings/settingsdialog.h"

#include "account.h"
#include "accountmanager.h"
#include "settings/accountsettings.h"
#include "clientsideencryption.h"
#include "configfile.h"
#include "e2etesthelpers.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "settings/generalsettings.h"
#include "settings/logbrowser.h"
#include "settings/messagebar.h"
#include "screenshot.h"
#include "serverfixture.h"
#include "serverhelpers.h"
#include "syncjournaldb.h"
#include "systray.h"
#include "tarnwickgui.h"
#include "theme.h"
#include "userinfo.h"

#include <QApplication>
#include <QBuffer>
#include <QSettings>
#include <QStackedWidget>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

using namespace TWC;

namespace {

// Sets just the roles a dark look needs; the other roles keep their defaults. Base matters beyond
// the look: avatarNameAndPalette searches the tool bar's style sheet for its colour name,
// "#2b2d30".
QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x20, 0x22, 0x25));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, QColor(0x2b, 0x2d, 0x30));
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Button, QColor(0x35, 0x37, 0x3a));
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Dark, QColor(0x10, 0x10, 0x10));
    p.setColor(QPalette::Highlight, QColor(0x29, 0xab, 0xe2));
    p.setColor(QPalette::HighlightedText, Qt::black);
    return p;
}

// PNG keeps colours exactly, so the pixel at (16, 16) still equals Qt::red once the avatar has
// been to the server and back. The image has the 32 x 32 size at which the test reads the icon.
QByteArray redPng()
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// Runs the settings window against one test server, one FolderMan and one hub, all set up once and
// shared by every test. Accounts live in the AccountManager singleton, so each test adds its own
// and cleanup() takes them out again. Tests mostly put their dialog on the stack, which lets them
// still query it after it has closed.
class TestSettingsDialog : public QObject {
    Q_OBJECT

    ServerFixture<> _f;
    QTemporaryDir _confDir;
    FolderMan *_folderMan = nullptr;
    tarnWickGui *_gui = nullptr;

    // An empty `url` means the test server itself. Passing another path on that server gives the
    // same user a second, separate account. The manager keeps the account, and callers use the
    // returned pointer only until deleteAccount() or cleanup() removes it.
    AccountState *addAccount(const QString &user, const QUrl &url = {})
    {
        auto *credentials = new KnownCredentials(user, ServerFixture<>::password);
        AccountPtr account = makeAccount(url.isEmpty() ? _f.server.url() : url, credentials);
        account->setDavUser(user);
        return AccountManager::instance()->addAccount(account);
    }

    // The tool bar's entries, left to right: account texts, "|" for the spacer, "General".
    static QStringList toolBarTexts(SettingsDialog &dialog)
    {
        QStringList texts;
        const auto actions = dialog.findChild<QToolBar *>()->actions();
        // The spacer is recognised as a widget action that is not a ToolButtonAction; any other
        // action gives its text.
        for (QAction *action : actions)
            texts.append(qobject_cast<QWidgetAction *>(action) && !qobject_cast<ToolButtonAction *>(action) ? QStringLiteral("|") : action->text());
        return texts;
    }

    // An account of alice, connected, whose server offers end-to-end encryption.
    AccountState *addEncryptionAccount()
    {
        AccountState *state = addAccount(QStringLiteral("alice"));
        // The capabilities are in place before the state changes, so whatever reacts to Connected
        // already finds encryption on offer.
        state->account()->setCapabilities(capabilitiesWith({ { QStringLiteral("end-to-end-encryption"), TestServer::e2eCapability(QStringLiteral("2.0")) } }));
        state->setState(AccountState::Connected);
        return state;
    }

    // Matches by display name and takes the leftmost hit, so it suits tests whose accounts have
    // different names. Returns null when no entry matches.
    static QAction *entryOf(SettingsDialog &dialog, AccountState *state)
    {
        const auto actions = dialog.findChild<QToolBar *>()->actions();
        for (QAction *action : actions)
            if (action->text() == state->account()->displayName())
                return action;
        return nullptr;
    }

    // Null when the current page is not an account page, as with General.
    static AccountState *shownAccount(SettingsDialog &dialog)
    {
        auto *page = qobject_cast<AccountSettings *>(dialog.currentPage());
        return page ? page->accountState() : nullptr;
    }

private slots:
    void initTestCase()
    {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        // The configuration directory is redirected before FolderMan and the hub exist, so both
        // start out with the temporary one.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        _f.server.addUser(QStringLiteral("bob"), ServerFixture<>::password, QStringLiteral("Bob"));
        QVERIFY(_f.start());
        _folderMan = new FolderMan(this);
        _gui = new tarnWickGui(nullptr);
    }

    void cleanupTestCase()
    {
        // The hub has no parent and must be deleted by hand. FolderMan is a child of the test
        // object and is still there at this point.
        delete _gui;
    }

    // Runs after every test function and every data row, so neither accounts nor window settings
    // carry over.
    void cleanup()
    {
        for (const AccountStatePtr &state : AccountManager::instance()->accounts())
            AccountManager::instance()->deleteAccount(state.data());
        // This group holds "Settings/geometry". Left in place, the size stored by one test would
        // set the window size in the next.
        QSettings(ConfigFile().configFile(), QSettings::IniFormat).remove(QStringLiteral("Settings"));
    }

    // Newest account leftmost, then the older one, the spacer and General; the newest is shown first.
    void toolBarFollowsTheAccounts()
    {
        // alice is added before bob, so bob is the newest and his entry is expected leftmost.
        AccountState *alice = addAccount(QStringLiteral("alice"));
        AccountState *bob = addAccount(QStringLiteral("bob"));
        SettingsDialog dialog(_gui);
        dialog.show();
        const QString aliceName = alice->account()->displayName();
        const QString bobName = bob->account()->displayName();
        QCOMPARE(toolBarTexts(dialog), QStringList({ bobName, aliceName, "|", "General" }));
        // Polled, because the first page may only appear once the event loop runs.
        QTRY_COMPARE(shownAccount(dialog), bob);
        QVERIFY(dialog.findChild<QToolButton *>("settingsdialog_toolbutton_" + bobName));
        TestHelpers::saveScreenshot(dialog, QStringLiteral("settings/window-two-accounts-light"));

        // Added while open: leftmost and shown at once.
        AccountState *third = addAccount(QStringLiteral("alice"), _f.at(QStringLiteral("/other")));
        // Same user under another path: a third account, told apart below by its AccountState
        // pointer.
        QCOMPARE(toolBarTexts(dialog).first(), third->account()->displayName());
        QCOMPARE(shownAccount(dialog), third);

        // Removing the shown one switches to the first remaining entry.
        AccountManager::instance()->deleteAccount(third);
        QCOMPARE(shownAccount(dialog), bob);
        QCOMPARE(toolBarTexts(dialog), QStringList({ bobName, aliceName, "|", "General" }));

        // Removing one that is not shown keeps the page.
        AccountManager::instance()->deleteAccount(alice);
        QCOMPARE(shownAccount(dialog), bob);

        AccountManager::instance()->deleteAccount(bob);
        // With the last account gone the window hides itself and falls back to General, and the
        // spacer stays in the tool bar.
        QVERIFY(!dialog.isVisible());
        QTRY_VERIFY(qobject_cast<GeneralSettings *>(dialog.currentPage()));
        QCOMPARE(toolBarTexts(dialog), QStringList({ "|", "General" }));
    }

    // The general page, first shown after the window opened, gets the room it needs.
    void generalPageShownLater()
    {
        addAccount(QStringLiteral("alice"));
        SettingsDialog dialog(_gui);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // General is the last entry and the account the first, so the ends of the list are enough
        // to switch between them.
        const auto actions = dialog.findChild<QToolBar *>()->actions();
        actions.last()->trigger();
        auto *general = qobject_cast<GeneralSettings *>(dialog.currentPage());
        QVERIFY(general);
        QVERIFY(general->isVisible());
        // The window may grow only after layout events have run, so the size is polled until both
        // dimensions reach the page's minimum.
        QTRY_VERIFY(general->width() >= general->minimumSizeHint().width() && general->height() >= general->minimumSizeHint().height());
        TestHelpers::saveScreenshot(dialog, QStringLiteral("settings/window-general"));
        actions.first()->trigger();
        QVERIFY(qobject_cast<AccountSettings *>(dialog.currentPage()));
    }

    // A page not shown at first is built when first shown; its account's encryption set-up starts when
    // the window opens all the same, once, and the page shows how it ended.
    void hiddenPageEncryption()
    {
        // Added before bob, so bob's page is the one shown first and alice's stays hidden.
        AccountState *alice = addEncryptionAccount();
        ClientSideEncryption *e2e = alice->account()->e2e();
        // The spy exists before the window does, so a set-up that ends during show() is counted
        // too.
        QSignalSpy finished(e2e, &ClientSideEncryption::initializationFinished);
        addAccount(QStringLiteral("bob"));
        SettingsDialog dialog(_gui);
        dialog.show();
        QVERIFY(!shownAccount(dialog) || shownAccount(dialog) != alice);
        // wait() notices only signals that arrive while it runs. If the set-up ended earlier, the
        // second half of the condition accepts it.
        QVERIFY(finished.wait(20000) || !finished.isEmpty());
        QVERIFY(!alice->account()->e2eEncryptionKeysGenerationAllowed());
        // The baseline for the last check of this test. It has to be above zero, or comparing it
        // later would also pass if no set-up had ever reached the server.
        const auto requests = requestsBelow(_f.server, "/ocs/v2.php/apps/end_to_end_encryption").size();
        QVERIFY(requests > 0);

        entryOf(dialog, alice)->trigger();
        QCOMPARE(shownAccount(dialog), alice);
        auto *bar = dialog.currentPage()->findChild<MessageBar *>(QStringLiteral("encryptionMessage"));
        QCOMPARE(bar->text(), QStringLiteral("This account supports end-to-end encryption, but it needs to be set up first."));
        QTRY_VERIFY(bar->isVisible());
        QCOMPARE(bar->actions().size(), 1);
        QCOMPARE(bar->actions().first()->property("id").toString(), QStringLiteral("setup_encryption"));
        // Built later, the page starts no second set-up.
        QTest::qWait(300);
        // The pause gives a second set-up time to show itself, either as another signal or as more
        // requests than the baseline.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(requestsBelow(_f.server, "/ocs/v2.php/apps/end_to_end_encryption").size(), requests);
    }

    // Keys found while the account's page was never shown: its folders waiting for them leave the black list.
    void hiddenPageUnblacklists()
    {
        AccountState *alice = addEncryptionAccount();
        QTemporaryDir local;
        FolderDefinition definition;
        definition.alias = QStringLiteral("one");
        definition.localPath = local.path() + QLatin1Char('/');
        definition.targetPath = QStringLiteral("/");
        _folderMan->setSyncEnabled(false);
        Folder *folder = _folderMan->addFolder(alice, definition);
        QVERIFY(folder);
        // Both folders are blocked but only "E/" waits for keys, so the result must be exactly
        // "Keep/": one entry leaves and the other is untouched.
        QVERIFY(folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { "E/", "Keep/" }));
        QVERIFY(folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, { "E/" }));
        addAccount(QStringLiteral("bob"));
        {
            SettingsDialog dialog(_gui);
            dialog.show();
            ClientSideEncryption *e2e = alice->account()->e2e();
            // The set-up started by the window has to end first, or its outcome could get in the
            // way of the keys put in below.
            QTRY_VERIFY_WITH_TIMEOUT(!e2e->isInitializing(), 20000);
            E2eTest::makeReady(*e2e, E2eTest::makeUsers({ QStringLiteral("alice") }).first());
            // Emitted by hand to stand for the end of a set-up, now with alice's keys in place.
            // The journal is read straight afterwards without waiting, so the lists must be
            // updated within this emit.
            emit e2e->initializationFinished(false);
            bool ok = false;
            QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList { "Keep/" });
            QVERIFY(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, &ok).isEmpty());
            QVERIFY(_folderMan->scheduleQueue().contains(folder));
            // The page shows the keys when shown.
            entryOf(dialog, alice)->trigger();
            // Looked up only after the entry was triggered, since a page that was never shown has
            // not been built.
            auto *bar = dialog.currentPage()->findChild<MessageBar *>(QStringLiteral("encryptionMessage"));
            QCOMPARE(bar->messageType(), MessageBar::Positive);
        }
        // Removed after the dialog is gone but before `local` goes out of scope and deletes the
        // directory the folder points to.
        _folderMan->removeFolder(folder);
    }

    // A port shows only if it is not the scheme's default: 8443 stays, while 443 on https and 80
    // on http are dropped just like a missing port.
    void iconText_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("secondLine");
        QTest::newRow("8443") << "https://cloud.example.org:8443/" << "cloud.example.org:8443";
        QTest::newRow("443") << "https://cloud.example.org:443/" << "cloud.example.org";
        QTest::newRow("80") << "http://cloud.example.org:80/" << "cloud.example.org";
        QTest::newRow("no port") << "https://cloud.example.org/" << "cloud.example.org";
    }

    void iconText()
    {
        QFETCH(QString, url);
        QFETCH(QString, secondLine);
        AccountPtr account = Account::create();
        account->setUrl(QUrl(url));
        account->setDavUser(QStringLiteral("carol"));
        // A width of 0 leaves both lines at full length.
        QCOMPARE(SettingsDialog::accountIconText(account.data(), 0), "carol\n" + secondLine);
        // Elided, each line fits the width.
        const QString elided = SettingsDialog::accountIconText(account.data(), 30);
        // The two lines are measured one by one, because each has to fit the 30 pixels by itself.
        const QFontMetrics metrics(QApplication::font());
        for (const QString &line : elided.split('\n'))
            QVERIFY2(metrics.horizontalAdvance(line) <= 30, qPrintable(line));
    }

    // The avatar of the server reaches the entry; a palette change rebuilds it from "iconPath"; a name change keeps the tool tip.
    void avatarNameAndPalette()
    {
        // Set before the window opens, since the avatar is fetched soon after that.
        _f.server.setAvatar(QStringLiteral("alice"), redPng());
        AccountState *alice = addAccount(QStringLiteral("alice"));
        SettingsDialog dialog(_gui);
        dialog.show();
        QAction *entry = dialog.findChild<QToolBar *>()->actions().first();
        // Until the avatar arrives the entry shows the built-in drawing.
        QCOMPARE(entry->property("iconPath").toString(), QStringLiteral(":/client/theme/account.svg"));
        const QString toolTip = entry->toolTip();
        auto red = [entry] {
            const QImage image = entry->icon().pixmap(32, 32).toImage();
            return !image.isNull() && image.pixelColor(16, 16) == QColor(Qt::red);
        };
        QVERIFY(waitUntil(red, 10000));

        dialog.setPalette(darkPalette());
        // Checked without waiting, so the icon must already be replaced when setPalette() returns.
        QVERIFY(!red());
        // The account drawing, light on the dark tool bar.
        const QImage drawn = entry->icon().pixmap(32, 32).toImage();
        // One pixel both mostly opaque and light is enough. White has a grey value of 255 and
        // passes; a drawing as dark as the tool bar's #2b2d30, about 44, would not.
        bool ink = false;
        for (int y = 0; y < drawn.height() && !ink; ++y)
            for (int x = 0; x < drawn.width() && !ink; ++x)
                ink = qAlpha(drawn.pixel(x, y)) > 128 && qGray(drawn.pixel(x, y)) > 128;
        QVERIFY(ink);
        QVERIFY(dialog.findChild<QToolBar *>()->styleSheet().contains(darkPalette().color(QPalette::Base).name()));

        alice->account()->setDavDisplayName(QStringLiteral("Alice Renamed"));
        QVERIFY(entry->iconText().startsWith(QStringLiteral("Alice Renamed\n")));
        QCOMPARE(entry->toolTip(), toolTip);
        TestHelpers::saveScreenshot(dialog, QStringLiteral("settings/window-one-account-dark"));
        // The server outlives this test, so alice's avatar is cleared for those that follow.
        _f.server.setAvatar(QStringLiteral("alice"), {});
    }

    // Each account's name and avatar are fetched once the window has opened; an account removed before
    // then is not asked for, and its removal leaves nothing behind that still refers to it.
    void userInfoAfterOpening()
    {
        AccountState *alice = addAccount(QStringLiteral("alice"));
        addAccount(QStringLiteral("bob"));
        SettingsDialog dialog(_gui);
        dialog.show();
        auto fetches = [&dialog] { return dialog.findChildren<UserInfo *>(Qt::FindDirectChildrenOnly).size(); };
        // Still zero right after show(), because the fetches wait for the event loop. That leaves
        // room to remove alice before hers starts.
        QCOMPARE(fetches(), 0);
        AccountManager::instance()->deleteAccount(alice);
        QCoreApplication::processEvents();
        // Only bob's fetch remains; the account added next brings the count to 2.
        QCOMPARE(fetches(), 1);

        AccountState *carol = addAccount(QStringLiteral("alice"), _f.at(QStringLiteral("/other")));
        QCOMPARE(shownAccount(dialog), carol);
        QCoreApplication::processEvents();
        QCOMPARE(fetches(), 2);
    }

    void closingStoresGeometry_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Ctrl+W") << "ctrlw";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("title bar") << "close";
    }

    void closingStoresGeometry()
    {
        QFETCH(QString, how);
        addAccount(QStringLiteral("alice"));
        QSize closedSize;
        {
            SettingsDialog dialog(_gui);
            dialog.show();
            // An uneven amount, so the size compared at the end cannot pass for the window's
            // default.
            dialog.resize(dialog.size() + QSize(123, 45));
            closedSize = dialog.size();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            dialog.activateWindow();
            if (how == "ctrlw")
                QTest::keyClick(&dialog, Qt::Key_W, Qt::ControlModifier);
            else if (how == "escape")
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else
                QVERIFY(dialog.close());
            QVERIFY(!dialog.isVisible());
        }
        QVERIFY(QSettings(ConfigFile().configFile(), QSettings::IniFormat).contains(QStringLiteral("Settings/geometry")));
        // This window is never shown, so the stored size must be restored in the constructor.
        SettingsDialog next(_gui);
        QCOMPARE(next.size(), closedSize);
    }

    void logWindowShortcuts()
    {
        addAccount(QStringLiteral("alice"));
        SettingsDialog dialog(_gui);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto logShown = [] {
            // The log window is searched among the application's top-level widgets, and one that
            // exists but is hidden does not count.
            const auto widgets = QApplication::topLevelWidgets();
            return std::any_of(widgets.begin(), widgets.end(), [](QWidget *w) { return qobject_cast<LogBrowser *>(w) && w->isVisible(); });
        };
        for (const QKeySequence &key : { QKeySequence(Qt::Key_F12), QKeySequence(Qt::CTRL | Qt::Key_L) }) {
            const bool before = logShown();
            // An opened log window may have taken the focus, so the dialog is activated again
            // before each shortcut.
            dialog.activateWindow();
            QTest::keySequence(&dialog, key);
            QCOMPARE(logShown(), !before);
        }
        // Two shortcuts mean two toggles: F12 shows the log and Ctrl+L hides it again.
        QVERIFY(!logShown());
    }

    // The hub keeps one window: asking again raises it, the tray's hide closes it, closing deletes it.
    void hubOpensOneWindow()
    {
        addAccount(QStringLiteral("alice"));
        QSignalSpy activated(_gui, &tarnWickGui::isShowingSettingsDialog);
        _gui->slotShowSettings();
        auto windows = [] {
            QList<SettingsDialog *> found;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<SettingsDialog *>(w))
                    found.append(d);
            return found;
        };
        QCOMPARE(windows().size(), 1);
        // QPointer turns null when the window is destroyed, which lets the checks below tell
        // deletion from mere hiding. They poll because deletion on close is deferred to the event
        // loop.
        QPointer<SettingsDialog> window = windows().first();
        QVERIFY(window->isVisible());
        QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));
        _gui->slotShowSettings();
        QCOMPARE(windows().size(), 1);
        // Needed for the next step: slotOpenSettingsDialog() closes the window only if it is
        // active.
        QVERIFY(QTest::qWaitForWindowActive(window));
        QVERIFY(activated.count() >= 1);

        // The settings command closes the window when it is the active one.
        _gui->slotOpenSettingsDialog();
        QTRY_VERIFY(!window);

        // With no window left, the same slot opens a new one.
        _gui->slotOpenSettingsDialog();
        QCOMPARE(windows().size(), 1);
        window = windows().first();
        emit Systray::instance()->hideSettingsDialog();
        QTRY_VERIFY(!window);
    }
};

// Creates the QApplication and runs the private slots in order. The moc file is included after it
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
