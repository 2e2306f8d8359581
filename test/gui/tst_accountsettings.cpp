// An account's settings page over real folders of an account on the test server: the connection
// label in every state the account reaches, the quota line, the big-folder notice and its links,
// the selective-sync bar, clicks and the cursor over the tree, both context menus and what their
// actions do to the journal, the disk and the server, and the encryption bar with the server's API.
#include "accountpage.h"

#include "askhook.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "configfile.h"
#include "e2edevice.h"
#include "e2etesthelpers.h"
#include "encryptfolderjob.h"
#include "settings/folderstatusdelegate.h"
#include "guiutility.h"
#include "settings/ignorelisttablewidget.h"
#include "logcapture.h"
#include "testfiles.h"
#include "settings/messagebar.h"
#include "settings/networksettings.h"
#include "screenshot.h"
#include "serverhelpers.h"
#include "syncjournaldb.h"
#include "systray.h"
#include "syncjournalfilerecord.h"
#include "theme.h"
#include "utility.h"
#include "wizard/folderwizard.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QRegularExpression>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QToolTip>

using namespace TWC;

namespace {

// The connection label's style sheet is compared with this text as a whole, so spacing counts too,
// such as the missing space before "padding" and the one after "1px". A changed colour or blank in
// the page's own style must be repeated here, or the two rows of connectionLabel() that expect the
// error style fail.
const char errorStyle[] = "color:#ffffff; background-color:#bb4d4d;padding:5px;border-width: 1px; border-style: solid; "
                          "border-color: #aaaaaa;border-radius:5px;";

// The list is sorted because the tests state which entries are stored, not their order in the
// journal. Entries keep the form they have there, such as "Photos/" with its slash, so expected
// values must be written that way.
QStringList selectiveList(Folder *folder, SyncJournalDb::SelectiveSyncListType type)
{
    bool ok = false;
    QStringList list = folder->journalDb().getSelectiveSyncList(type, &ok);
    list.sort();
    return list;
}

// A menu's entries as "text", "text (off)" for a disabled one, "menu > text" inside a submenu.
QStringList entries(const QMenu &menu, const QString &prefix = {})
{
    QStringList texts;
    for (QAction *action : menu.actions()) {
        // Separators are left out, so the expected lists name entries alone and a moved separator
        // fails no test.
        if (action->isSeparator())
            continue;
        // A submenu adds its contents but no entry of its own: "Availability" shows up as
        // "Availability > Free up local space" and the like. An empty submenu would therefore
        // leave no trace in the list, and neither would a disabled one whose entries are enabled.
        if (QMenu *sub = action->menu()) {
            texts += entries(*sub, prefix + action->text() + QStringLiteral(" > "));
            continue;
        }
        texts.append(prefix + action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)")));
    }
    return texts;
}

// Searches depth first in menu order and returns the first action whose text matches exactly, or
// null. A submenu's own entry is compared before its contents. The action still belongs to its
// menu, so the menu has to live until the action has been triggered.
QAction *findAction(const QMenu &menu, const QString &text)
{
    for (QAction *action : menu.actions()) {
        if (action->text() == text)
            return action;
        if (QMenu *sub = action->menu()) {
            if (QAction *found = findAction(*sub, text))
                return found;
        }
    }
    return nullptr;
}

// Answers every box with the button of `role`, noting each box's text.
AskHook::Handler clickRole(QMessageBox::ButtonRole role, QStringList *texts = nullptr, const QString &screenshot = {})
{
    // The capture copies the pointer to the list, not the list itself: the caller's list has to
    // live as long as a dialog may still be answered by this handler.
    return [=](QDialog &dialog) {
        auto *box = qobject_cast<QMessageBox *>(&dialog);
        // A dialog that is no message box is rejected without a note in the list, so a test that
        // expects one question sees a wrong count instead of a crash on a null box.
        if (!box)
            return int(QDialog::Rejected);
        if (texts)
            texts->append(box->text());
        // The picture has to be taken before the click below, which ends the box.
        if (!screenshot.isEmpty())
            TestHelpers::saveScreenshot(*box, screenshot);
        // The first button with the role is really clicked, rather than a code being returned for
        // it. That way the box itself knows the clicked button, for callers that ask for it
        // instead of reading the result.
        for (QAbstractButton *button : box->buttons()) {
            if (box->buttonRole(button) == role) {
                button->click();
                return box->result();
            }
        }
        // No button has this role, so the box counts as rejected and the effect the test waits for
        // does not come.
        return int(QDialog::Rejected);
    };
}

// A folder's pin state of a path, -1 when it has none.
int pin(Folder *folder, const QString &path)
{
    const auto state = folder->vfs().pinState(path);
    return state.isValid() ? int(*state) : -1;
}

// Ends one run of the folder with an error, so that its row shows the error list.
bool failOnce(AccountPage &p, Folder *folder)
{
    // The scripted error is aimed at the folder's own listing: with the remote path "/a" the
    // request is "/remote.php/dav/files/alice/a". Another folder of the same test, such as "/b",
    // is not matched and stays free of errors.
    p.f.server.addScriptedReply(scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice") + folder->remotePath(), 500));
    // The spy is made before the start, so that the end of a very short run is not missed.
    QSignalSpy finished(folder, &Folder::syncFinished);
    folder->startSync();
    // True needs both an end of the run within 20 seconds and an error text in its result. Without
    // the text the row would have no error area, and the clicks and hovers aimed at it would test
    // nothing.
    return finished.wait(20000) && !folder->syncResult().errorStrings().isEmpty();
}

// The settings file's switch for experimental options, which only the file sets.
void setExperimentalOptions(bool on)
{
    // Leaving the function destroys the QSettings object, which writes the value out, so code that
    // opens the settings file afterwards finds it there.
    QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("showExperimentalOptions"), on);
}

} // namespace

// The tests share one pattern. An AccountPage starts the test server and the account, folders and
// server contents are added, and open() then shows the page. Journal lists, quota and branding are
// set before open() where the page has to find them at once. Rows below a folder have an index
// only after they were listed, hence list() before indexOfPath(). Dialogs and context menus are
// answered by hooks, which cleanup() takes away again.
class TestAccountSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Test mode moves the standard locations to separate directories, so that settings written
        // here do not mix with those of the user who runs the tests.
        QStandardPaths::setTestModeEnabled(true);
        // One fixed style makes the row geometry and the screenshots independent of the desktop
        // the tests run on.
        QApplication::setStyle(QStringLiteral("Fusion"));
        // Links are noted instead of opened. The true tells the caller that opening worked, so the
        // code under test goes on as it would with a real browser or file manager.
        Utility::setBrowserOpenerForTests([this](const QUrl &url) {
            _opened.append(url);
            return true;
        });
    }

    // QtTest runs this after each data row, including a failed one. Many handlers capture locals
    // of their test by reference, so none may stay installed when the next row begins. The
    // branding goes back to none for the same reason: it is global and would change the menus of
    // later rows.
    void cleanup()
    {
        AskHook::setHandler({});
        MenuHook::setHandler({});
        Theme::setVirtualFilesBrandingForTests(std::nullopt);
        _opened.clear();
    }

    // ----- connection -----

    void connectionLabel_data()
    {
        // "how" picks what is changed on the server or in the account. In "message" the %1 stands
        // for the link to the server, and a row without %1 expects no link. "errorStyled" says
        // whether the label must have the red box.
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("errorStyled");
        QTest::newRow("signed out") << "sign-out" << int(AccountState::SignedOut) << "Signed out from %1 as Alice." << false;
        QTest::newRow("503") << "503" << int(AccountState::ServiceUnavailable) << "Server %1 is temporarily unavailable." << false;
        QTest::newRow("maintenance") << "maintenance" << int(AccountState::MaintenanceMode)
                                     << "Server %1 is currently in maintenance mode." << false;
        QTest::newRow("redirect") << "redirect" << int(AccountState::RedirectDetected)
                                  << "Server %1 is currently being redirected, or your connection is behind a captive portal." << false;
        // With the server stopped the text names no address, so this row passes the link check
        // without a coloured link.
        QTest::newRow("server stopped") << "stop" << int(AccountState::NetworkError) << "Unable to connect to Veldora." << true;
        QTest::newRow("terms") << "terms" << int(AccountState::NeedToSignTermsOfService)
                               << "You need to accept the terms of service at %1." << false;
        // The one row that ends Connected and yet has the error style: the account works, but a
        // warning about the server's version is added below the usual text.
        QTest::newRow("version 17") << "version" << int(AccountState::Connected) << "Connected to %1 as Alice." << true;
    }

    // Brings the account into the state that "how" names, then compares the label's text, style
    // and tooltip with the row and looks at what became of the folder tree. The tree is expanded
    // first, so that finding it collapsed at the end proves something.
    void connectionLabel()
    {
        QFETCH(QString, how);
        QFETCH(int, expected);
        QFETCH(QString, message);
        QFETCH(bool, errorStyled);

        AccountPage p;
        QVERIFY(p.start());
        // The messages name the display name "Alice", not the login "alice". The two differ in
        // case, so a label that used the login would fail.
        p.f.account->setDavDisplayName(QStringLiteral("Alice"));
        Folder *folder = p.add(QStringLiteral("one"));
        QVERIFY(p.mkdir(QStringLiteral("Photos")));
        AccountSettings &page = p.open();
        QVERIFY(p.list(folder));
        p.view()->expand(p.top(folder));
        QVERIFY(p.view()->isExpanded(p.top(folder)));

        if (how == QLatin1String("sign-out")) {
            // Signing out happens on the client alone. The server stays as it is, and the loop of
            // connection checks below is skipped for this row.
            p.state->signOutByUi();
        } else {
            if (how == QLatin1String("503"))
                p.f.server.addScriptedReply(scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice*"), 503,
                    "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\"><s:exception>"
                    "Sabre\\DAV\\Exception\\ServiceUnavailable</s:exception></d:error>"));
            else if (how == QLatin1String("maintenance"))
                p.f.server.setStatus(TestServer::statusWith(QStringLiteral("28.0.4.1"), true));
            else if (how == QLatin1String("redirect"))
                p.f.server.addRedirectChain("GET", QStringLiteral("/index.php/204"), { 307 }, urlAt(p.f.server, QStringLiteral("/index.php/204")));
            else if (how == QLatin1String("stop"))
                p.f.server.stop();
            else if (how == QLatin1String("terms"))
                p.f.server.setTermsOfService(0);
            else if (how == QLatin1String("version")) {
                // The version has to be old in two places, the status reply and the capabilities.
                // Changed in one alone, the account could end up with the version of the other.
                p.f.server.setStatus(TestServer::statusWith(QStringLiteral("17.0.2"), false));
                // The capabilities name the version as well, and they have the last word.
                QJsonObject capabilities = TestServer::defaultCapabilities();
                // value() returns a copy of the nested object. The changed "core" must therefore
                // be inserted again below, or the new version would never reach the capabilities.
                QJsonObject core = capabilities.value(QStringLiteral("core")).toObject();
                core.insert(QStringLiteral("status"), QJsonObject { { QStringLiteral("version"), QStringLiteral("17.0.2") } });
                capabilities.insert(QStringLiteral("core"), core);
                p.f.server.setCapabilities(capabilities);
            }
        }
        // A full check, status.php first, as after an outage; once more should a check that began
        // before the server changed have taken its place.
        for (int attempt = 0; attempt < 3 && how != QLatin1String("sign-out"); ++attempt) {
            // An attempt waits up to ten seconds, so a state that never comes takes half a minute
            // until the comparison after the loop reports it. A state that is reached leaves the
            // loop at once.
            p.state->setState(AccountState::Disconnected);
            p.state->checkConnectivity();
            // For the old server the check must be one that read its version.
            if (waitUntil([&] { return int(p.state->state()) == expected && (how != QLatin1String("version") || p.f.account->serverVersionUnsupported()); }, 10000))
                break;
        }
        QCOMPARE(int(p.state->state()), expected);

        auto *label = p.child<QLabel>("connectLabel");
        const QString url = p.f.account->url().toString().toHtmlEscaped();
        const QString server = QStringLiteral("<a href=\"%1\">%1</a>").arg(url);
        // Link colours are the label's own business; compare the text without them.
        QString text = label->text();
        // Before the colour is cut out, this makes sure that there was one: a row whose message
        // contains %1 must have a link with a colour of its own.
        QVERIFY2(text.contains(QStringLiteral(" style='color:")) || !message.contains(QLatin1String("%1")), qPrintable(text));
        // Cuts the style attribute together with the blank in front of it, so that <a
        // style='color:#123456' href="x"> becomes <a href="x">, the form the expected text is
        // built in.
        text.remove(QRegularExpression(QStringLiteral(" style='[^']*'")));
        const QString expectedMessage = message.arg(server);
        // Only the beginning is compared, because the row with the old version has a further line
        // after the sentence. That line is checked on its own below.
        QVERIFY2(text.startsWith(expectedMessage), qPrintable(text));
        // Comparing two booleans checks both directions: the red style must be there for the rows
        // that ask for it and must be absent for the others.
        QCOMPARE(label->styleSheet() == QLatin1String(errorStyle), errorStyled);
        QCOMPARE(label->toolTip(), QString());
        if (how == QLatin1String("version"))
            QVERIFY(text.endsWith(QStringLiteral("<br>The server version 17.0.2 is unsupported! Proceed at your own risk.")));
        QVERIFY(p.child("accountStatus")->isVisible());

        // Every way here left Connected for a while, which collapsed the folders.
        const bool connected = expected == AccountState::Connected;
        // Folders can be opened only while the account is connected. Of all the rows, "version 17"
        // alone expects true here.
        QCOMPARE(p.view()->itemsExpandable(), connected);
        QVERIFY(!p.view()->isExpanded(p.top(folder)));
        if (how == QLatin1String("sign-out"))
            TestHelpers::saveScreenshot(page, QStringLiteral("settings/account-signed-out"));
    }

    // A page without an account state must still come up: it says that no connection is
    // configured, keeps the tree closed and has its two tabs and its usual size. The null pointer
    // is the case under test, so code in the page that reads the state has to allow for it.
    void noAccountState()
    {
        QTemporaryDir dir;
        // Declared before the page and so destroyed after it: the page has a folder manager for
        // its whole life.
        FolderMan folderMan;
        AccountSettings page(nullptr);
        auto *label = page.findChild<QLabel *>(QStringLiteral("connectLabel"));
        QCOMPARE(label->text(), QStringLiteral("No Veldora connection configured."));
        QVERIFY(!page.findChild<QTreeView *>(QStringLiteral("_folderList"))->itemsExpandable());
        QCOMPARE(page.sizeHint(), QSize(800, 500));
        QCOMPARE(page.findChild<QTabWidget *>(QStringLiteral("tabWidget"))->count(), 2);
    }

    // The connection tab holds the account's network form, once, when shown; the page's size does not
    // move when it appears.
    void connectionTab()
    {
        AccountPage p;
        QVERIFY(p.start());
        AccountSettings &page = p.open();
        auto *tabs = p.child<QTabWidget>("tabWidget");
        QWidget *tab = p.child<QWidget>("connectionSettingsTab");
        // Both sizes are taken while the first tab is shown and compared after the form has been
        // made. A form that forced the page wider or higher would show as a difference.
        const QSize minimum = page.minimumSizeHint();
        const QSize size = page.size();
        tabs->setCurrentWidget(tab);
        const auto forms = tab->findChildren<NetworkSettings *>();
        QCOMPARE(forms.size(), 1);
        QVERIFY(forms.first()->isVisible());
        QVERIFY(forms.first()->isEnabled());
        // Leaving the tab and coming back must find the form already there. Making it again on
        // each visit would give a count of two below.
        tabs->setCurrentIndex(0);
        tabs->setCurrentWidget(tab);
        QCOMPARE(tab->findChildren<NetworkSettings *>().size(), 1);
        QCOMPARE(page.minimumSizeHint(), minimum);
        QCOMPARE(page.size(), size);
        TestHelpers::saveScreenshot(page, QStringLiteral("settings/account-connection-tab"));
    }

    void tokenDiscoveryWindow()
    {
        AccountPage p;
        QVERIFY(p.start());
        p.open();
        // The tray object is a singleton whose record outlasts a test. Without clearing it,
        // windows noted by an earlier test would be part of the list compared here.
        Systray::instance()->clearRecord();
        // The two signals are emitted by hand, so no USB token is needed. The record must then
        // hold exactly one opening followed by one closing, in that order.
        emit p.f.account->e2e()->startingDiscoveryEncryptionUsbToken();
        emit p.f.account->e2e()->finishedDiscoveryEncryptionUsbToken();
        QCOMPARE(Systray::instance()->record().tokenDiscovery, QStringList({ "shown", "closed" }));
    }

    void signInToggle()
    {
        AccountPage p;
        QVERIFY(p.start());
        AccountSettings &page = p.open();
        // The same slot goes both ways, depending on the state it finds. After the second call the
        // test asks just that the account is no longer signed out, since how far the new
        // connection has got by then is a matter of timing.
        page.slotToggleSignInState();
        QCOMPARE(p.state->state(), AccountState::SignedOut);
        page.slotToggleSignInState();
        QVERIFY(p.state->state() != AccountState::SignedOut);
    }

    // ----- quota -----

    void quota_data()
    {
        // "value" is what the bar shows, a whole number up to 100, while "percent" is the text in
        // the tooltip, which keeps fractions and may exceed 100. Rows without a bar leave both
        // without meaning.
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("used");
        QTest::addColumn<bool>("bar");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("percent");
        // 1500 of 1000 bytes are 150 percent: the bar stops at 100, but the tooltip still says
        // 150.
        QTest::newRow("over the quota") << qint64(1000) << qint64(1500) << true << 100 << "150";
        // One byte of eight is 12.5 percent. The bar takes whole numbers and must show 13, where
        // cutting off or rounding half to even would give 12. The tooltip keeps 12.5.
        QTest::newRow("half rounds away from zero") << qint64(8) << qint64(1) << true << 13 << "12.5";
        QTest::newRow("none used") << qint64(4096) << qint64(0) << true << 0 << "0";
        // A total of zero leaves nothing to divide by, so it is treated like an unknown one: no
        // bar and the text that no information is available.
        QTest::newRow("total 0") << qint64(0) << qint64(10) << false << 0 << "";
        QTest::newRow("total -1") << qint64(-1) << qint64(10) << false << 0 << "";
        // Unlike -1, a total of -2 still shows the used amount, without "of" and without a
        // percentage.
        QTest::newRow("total -2") << qint64(-2) << qint64(10 * 1000 * 1000) << false << 0 << "";
    }

    void quota()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, used);
        QFETCH(bool, bar);
        QFETCH(int, value);
        QFETCH(QString, percent);

        AccountPage p;
        QVERIFY(p.start());
        // The quota is set before the page opens, so that the first answer the page gets already
        // has the figures of this row.
        p.f.server.setUserQuota(QStringLiteral("alice"), total, used);
        AccountSettings &page = p.open();
        auto *label = p.child<QLabel>("quotaInfoLabel");
        auto *progress = p.child<QProgressBar>("quotaProgressBar");
        // Until the server has answered, the label has a placeholder. Checking before it is
        // replaced would compare the initial state of the page in all rows.
        QTRY_VERIFY_WITH_TIMEOUT(label->text() != QStringLiteral("Storage space: …"), 10000);

        const QString usedText = Utility::octetsToString(used);
        QCOMPARE(progress->isVisible(), bar);
        if (bar) {
            QVERIFY(progress->isEnabled());
            QCOMPARE(progress->value(), value);
            QCOMPARE(label->text(), QStringLiteral("%1 of %2 in use").arg(usedText, Utility::octetsToString(total)));
            // The three texts are filled in by one call, in a single pass, so %1 and %2 can be
            // followed by %3 inside the brackets. For the row over the quota the bracket reads
            // "(150%)".
            QCOMPARE(label->toolTip(), QStringLiteral("%1 (%3%) of %2 in use. Some folders, including network mounted or shared folders, might have different limits.")
                                           .arg(usedText, Utility::octetsToString(total), percent));
            QCOMPARE(progress->toolTip(), label->toolTip());
        } else if (total == -2) {
            QCOMPARE(label->text(), QStringLiteral("%1 in use").arg(usedText));
            QCOMPARE(label->toolTip(), QString());
        } else {
            QCOMPARE(label->text(), QStringLiteral("Currently there is no storage usage information available."));
            QCOMPARE(label->toolTip(), QString());
        }
        Q_UNUSED(page);
    }

    // ----- big-folder notice and its links -----

    void notice_data()
    {
        // "undecided" and "blackList" are written into the journal as they stand. An undecided
        // entry that is covered by the black list counts as not synchronized, any other one as
        // grown. For the first kind, "external" and "sizeLimit" choose among three wordings: too
        // big, external storage, or both.
        QTest::addColumn<QStringList>("undecided");
        QTest::addColumn<QStringList>("blackList");
        QTest::addColumn<bool>("external");
        QTest::addColumn<bool>("sizeLimit");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("photosListed"); // the sub-folders of Photos listed too

        const QString big = QStringLiteral("There are folders that were not synchronized because they are too big: ");
        const QString bigOrExternal = QStringLiteral("There are folders that were not synchronized because they are too big or external storages: ");
        const QString external = QStringLiteral("There are folders that were not synchronized because they are external storages: ");
        const QString grown = QStringLiteral("There are folders that have grown in size beyond 500MB: ");
        // The link has the form path, "?folder=", alias. The 2 is the alias under which notice()
        // adds its folder. noticeLink() feeds links of this form back into the page.
        const QString photos = QStringLiteral("<a href=\"Photos?folder=2\">Photos</a>");
        // Both settings are on, but without undecided entries there is nothing to report and the
        // whole notice stays hidden.
        QTest::newRow("none") << QStringList() << QStringList() << true << true << QString() << false;
        QTest::newRow("not synced, too big") << QStringList { "Photos/" } << QStringList { "Photos/" } << false << true << big + photos << false;
        QTest::newRow("not synced, both") << QStringList { "Photos/" } << QStringList { "Photos/" } << true << true << bigOrExternal + photos << false;
        QTest::newRow("not synced, external") << QStringList { "Photos/" } << QStringList { "Photos/" } << true << false << external + photos << false;
        // "Photos/2020/" is not on the black list itself, but its parent is, and that makes it
        // count as not synchronized. It appears as plain text because the rows below Photos are
        // not listed in this row, so there is no index to link to.
        QTest::newRow("parent black-listed") << QStringList { "Photos/2020/" } << QStringList { "Photos/" } << false << true << big + "Photos/2020" << false;
        QTest::newRow("grown") << QStringList { "Photos/" } << QStringList() << false << true << grown + photos << false;
        // Both kinds at once give two sentences separated by a line break, with the folders that
        // are not synchronized first, although Music comes second in the undecided list.
        QTest::newRow("both sentences") << QStringList { "Photos/", "Music/" } << QStringList { "Music/" } << false << true
                                        << big + "<a href=\"Music?folder=2\">Music</a>\n" + grown + photos << false;
        // A name with markup must show up as text. The test does not list the folder for this row,
        // so the name gets no link and just its escaped form is compared.
        QTest::newRow("markup without index escaped") << QStringList { "<b>x</b>/" } << QStringList() << false << true
                                                      << grown + "&lt;b&gt;x&lt;/b&gt;" << false;
        // The entry "/" covers the whole folder, so Photos counts as black-listed without being
        // named.
        QTest::newRow("whole folder black-listed") << QStringList { "Photos/" } << QStringList { "/" } << false << true << big + photos << false;
        // Names that merely resemble Photos must not cover it: "Photo/" is a prefix of the name,
        // and "Photos 2/" and "Photos2/" begin with it. A comparison of bare text beginnings that
        // ignored the slash would go wrong here.
        QTest::newRow("black-listed neighbours only") << QStringList { "Photos/" } << QStringList { "Photo/", "Photos 2/", "Photos2/" } << false << true
                                                      << grown + photos << false;
        // A missing slash at the end makes no difference: text and link are the same as in the row
        // "grown".
        QTest::newRow("entry without slash") << QStringList { "Photos" } << QStringList() << false << true << grown + photos << false;
        // Here the rows below Photos are listed, so nested folders get links too. Black-listing
        // one of the two siblings must not affect the other: 2021 counts as not synchronized, 2020
        // as grown.
        QTest::newRow("nested, parent listed") << QStringList { "Photos/2020/", "Photos/2021/" } << QStringList { "Photos/2021/" } << false << true
                                               << big + "<a href=\"Photos/2021?folder=2\">Photos/2021</a>\n" + grown + "<a href=\"Photos/2020?folder=2\">Photos/2020</a>" << true;
        // One slash is taken off the end, not all of them: "Photos//" becomes "Photos/" in both
        // the text and the link.
        QTest::newRow("empty segment") << QStringList { "Photos//" } << QStringList() << false << true << grown + "<a href=\"Photos/?folder=2\">Photos/</a>" << false;
    }

    void notice()
    {
        QFETCH(QStringList, undecided);
        QFETCH(QStringList, blackList);
        QFETCH(bool, external);
        QFETCH(bool, sizeLimit);
        QFETCH(QString, notice);
        QFETCH(bool, photosListed);

        AccountPage p;
        QVERIFY(p.start());
        // These settings are global, not part of the account, so each row sets both of them. The
        // limit of 500 is the number found in the sentence about grown folders.
        ConfigFile cfg;
        cfg.setConfirmExternalStorage(external);
        cfg.setNewBigFolderSizeLimit(sizeLimit, 500);
        // 3 of 10 gigabytes are in use, which gives the page a quota bar with something in it for
        // the screenshot of the row "both sentences".
        p.f.server.setUserQuota(QStringLiteral("alice"), qint64(10) << 30, qint64(3) << 30);
        Folder *folder = p.add(QStringLiteral("2"));
        QVERIFY(p.mkdir(QStringLiteral("Photos/2020")) && p.mkdir(QStringLiteral("Photos/2021")) && p.mkdir(QStringLiteral("Music")));
        // The lists go straight into the journal, without a sync that would find big folders. The
        // folders made on the server are there to be listed, not to be measured.
        QVERIFY(folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, undecided));
        QVERIFY(folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList));
        AccountSettings &page = p.open();
        // The page expands a lone folder and the model the rows holding undecided entries, so the view
        // would list "Photos" itself, at a moment of its own: only the rows that ask for it get it.
        p.view()->collapse(p.top(folder));
        // Without a listing no entry has an index, and none is linked.
        if (!undecided.join(QString()).contains(QLatin1Char('<')))
            QVERIFY(p.list(folder));
        // Reaching a nested folder takes a second listing, of Photos itself. It ends some time
        // after fetchMore() returns, so the test waits for it before the notice is built.
        if (photosListed) {
            const QModelIndex photos = p.model()->indexOfPath(folder, QStringLiteral("Photos"));
            p.model()->fetchMore(photos);
            QVERIFY(p.listed(photos));
        }
        // Links depend on what is listed at this moment, so the notice is built anew after the
        // listings. The text from opening the page could still lack them.
        page.refreshSelectiveSyncStatus();
        QCOMPARE(p.child<QLabel>("selectiveSyncNotification")->text(), notice);
        QCOMPARE(p.child("bigFolderUi")->isVisible(), !notice.isEmpty());
        if (!notice.isEmpty()) // in red, however late its first text came
            QCOMPARE(p.child<QLabel>("selectiveSyncNotification")->styleSheet(), QStringLiteral("color: red"));
        if (QTest::currentDataTag() == QLatin1String("both sentences")) {
            p.view()->expand(p.top(folder));
            // The quota arrives on its own schedule, and a picture taken earlier would show the
            // bar switched off.
            QTRY_VERIFY(p.child<QProgressBar>("quotaProgressBar")->isEnabled());
            TestHelpers::saveScreenshot(page, QStringLiteral("settings/account-connected-quota-notice"));
        }
    }

    void noticeLink_data()
    {
        // "selected" is the path that must be the current row after the click, without its slash
        // at the end. An empty one means that the link must change nothing.
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("selected");
        QTest::newRow("sub-folder") << "Photos/?folder=2" << "Photos";
        QTest::newRow("without slash") << "Photos?folder=2" << "Photos";
        QTest::newRow("nested") << "Photos/2020?folder=2" << "Photos/2020";
        // Without "?folder=" the link names no folder connection, so there is nowhere to look up
        // the path.
        QTest::newRow("no separator") << "Photos/" << "";
        // A second separator and what follows it are ignored: the first two parts, "Photos" and
        // "2", are enough.
        QTest::newRow("two separators") << "Photos?folder=2?folder=2" << "Photos";
        QTest::newRow("unknown alias") << "Photos?folder=9" << "";
        QTest::newRow("markup") << "<b>Photos</b>?folder=2" << "";
        // The path is looked up as it stands and ".." is not resolved, so this does not lead to
        // Photos although a folder of that name exists.
        QTest::newRow("parent step") << "../Photos?folder=2" << "";
    }

    void noticeLink()
    {
        QFETCH(QString, link);
        QFETCH(QString, selected);

        AccountPage p;
        QVERIFY(p.start());
        Folder *folder = p.add(QStringLiteral("2"));
        QVERIFY(p.mkdir(QStringLiteral("Photos/2020")));
        AccountSettings &page = p.open();
        QVERIFY(p.list(folder));
        const QModelIndex photos = p.model()->indexOfPath(folder, QStringLiteral("Photos"));
        QVERIFY(photos.isValid());
        // Only the nested row needs the level below Photos. Without its listing, "Photos/2020"
        // would have no row to select.
        if (selected.contains(QLatin1Char('/'))) {
            p.model()->fetchMore(photos);
            QVERIFY(p.listed(photos));
        }
        // Collapsing the folder and clearing the current row first means that an expanded folder
        // and a selected row afterwards are the work of the link, not left over from opening the
        // page.
        p.view()->collapse(p.top(folder));
        p.view()->setCurrentIndex({});

        page.slotLinkActivated(link);
        const QModelIndex current = p.view()->currentIndex();
        if (selected.isEmpty()) {
            QVERIFY(!current.isValid());
        } else {
            QVERIFY(current.isValid());
            // The model's paths end in a slash, the expected ones do not: "Photos/2020" is
            // compared as "Photos/2020/".
            QCOMPARE(p.model()->recordForIndex(current)->_relativePath, selected + QLatin1Char('/'));
            QVERIFY(p.view()->isExpanded(p.top(folder)));
            QCOMPARE(p.view()->selectionMode(), QAbstractItemView::SingleSelection);
        }
    }

    // ----- selective-sync bar -----

    void selectiveSyncBar()
    {
        // Goes twice through the bar below the tree: a folder is unchecked and the change applied,
        // then it is checked again and the change cancelled. The journal is read after both, since
        // it is what decides about the next sync, not the check marks.
        AccountPage p;
        QVERIFY(p.start());
        Folder *folder = p.add(QStringLiteral("one"));
        QVERIFY(p.mkdir(QStringLiteral("Photos")) && p.mkdir(QStringLiteral("Music")));
        AccountSettings &page = p.open();
        QVERIFY(p.list(folder));
        auto *bar = p.child("selectiveSyncStatus");
        auto *label = p.child("selectiveSyncLabel");
        auto *apply = p.child<QPushButton>("selectiveSyncApply");
        QVERIFY(!bar->isVisible());

        QModelIndex photos = p.model()->indexOfPath(folder, QStringLiteral("Photos"));
        // Setting the check state through the model does what a click on the box does, without
        // having to hit the box on the screen.
        QVERIFY(p.model()->setData(photos, Qt::Unchecked, Qt::CheckStateRole));
        QVERIFY(bar->isVisible());
        QVERIFY(label->isVisible());
        QVERIFY(apply->isEnabled());
        // The bar grows step by step, and its maximum height is lifted once it has its full size.
        // Waiting for that keeps a half-open bar out of the screenshot.
        QTRY_COMPARE(bar->maximumHeight(), QWIDGETSIZE_MAX); // grown in full
        TestHelpers::saveScreenshot(page, QStringLiteral("settings/account-selective-sync-bar"));

        apply->click();
        QCOMPARE(selectiveList(folder, SyncJournalDb::SelectiveSyncBlackList), QStringList { "Photos/" });
        QVERIFY(!bar->isVisible());
        QVERIFY(!label->isVisible());

        // After applying, the rows are listed again and the index is looked up anew, because an
        // index from before must not be used once the model has replaced its rows.
        QVERIFY(p.list(folder));
        photos = p.model()->indexOfPath(folder, QStringLiteral("Photos"));
        QVERIFY(p.model()->setData(photos, Qt::Checked, Qt::CheckStateRole));
        QVERIFY(bar->isVisible());
        // The label belongs to folders being unchecked. When a folder is checked again, nothing is
        // taken away, so the bar comes without it.
        QVERIFY(!label->isVisible());

        p.child<QPushButton>("selectiveSyncCancel")->click();
        QVERIFY(!bar->isVisible());
        // Cancelling has to drop the change in the model as well as hide the bar. The journal
        // still has the entry from the first half, which shows that checking Photos again was
        // never stored.
        QVERIFY(!p.model()->isDirty());
        QCOMPARE(selectiveList(folder, SyncJournalDb::SelectiveSyncBlackList), QStringList { "Photos/" });
    }

    // ----- show, clicks and hover -----

    void expandOnShow_data()
    {
        QTest::addColumn<int>("folders");
        QTest::newRow("one folder") << 1;
        QTest::newRow("two folders") << 2;
    }

    void expandOnShow()
    {
        QFETCH(int, folders);
        AccountPage p;
        QVERIFY(p.start());
        QList<Folder *> added;
        for (int i = 0; i < folders; ++i)
            added.append(p.add(QString::number(i), QStringLiteral("/f%1").arg(i)));
        p.open();
        // A lone folder is opened when the page is shown, several are left closed. Tests that need
        // a collapsed row at the start therefore add a second folder.
        QCOMPARE(p.view()->isExpanded(p.top(added.first())), folders == 1);
    }

    void clickAddButton_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::newRow("enabled") << true;
        QTest::newRow("disabled") << false;
    }

    void clickAddButton()
    {
        QFETCH(bool, connected);
        AccountPage p;
        QVERIFY(p.start(connected));
        p.add(QStringLiteral("one"));
        AccountSettings &page = p.open();
        QStringList shown;
        // The handler turns the wizard down at once and notes its class, so the test sees which
        // dialog came up without filling it in.
        AskHook::setHandler([&](QDialog &dialog) {
            shown.append(dialog.metaObject()->className());
            return int(QDialog::Rejected);
        });
        // The row with the button for adding a folder connection comes last, after the folders.
        // The role is checked next, so that a change of that order fails here and not somewhere
        // below.
        const QModelIndex addRow = p.model()->index(p.model()->rowCount() - 1, 0);
        QVERIFY(addRow.data(FolderStatusModel::AddButtonRole).toBool());
        const QRect rect = p.view()->visualRect(addRow);
        // The slot is given the row but not the spot within it, and reads that from the cursor.
        // The cursor therefore has to be moved before the call. Four pixels in from the corner lie
        // on the button.
        QCursor::setPos(p.view()->mapToGlobal(rect.topLeft() + QPoint(4, 4)));
        page.slotFolderListClicked(addRow);
        if (connected) {
            QCOMPARE(shown, QStringList { "TWC::FolderWizard" });
            QVERIFY(p.folderMan->isSyncEnabled()); // the rejected wizard switched it on again
        } else {
            QVERIFY(shown.isEmpty());
            QTRY_VERIFY(QToolTip::isVisible());
            // When the account is not connected, the click explains itself instead of opening the
            // wizard: the tooltip shows the text the model has for this row.
            QCOMPARE(QToolTip::text(), addRow.data(Qt::ToolTipRole).toString());
        }
        // Beside the button, elsewhere on its row, nothing happens.
        shown.clear();
        // The call names the base class to get the whole row. The view's own visualRect(), used
        // above, gives the button alone for this row, so the right end of the full row lies
        // outside the button.
        const QRect row = p.view()->QTreeView::visualRect(addRow);
        QCursor::setPos(p.view()->mapToGlobal(row.bottomRight() - QPoint(4, 4)));
        page.slotFolderListClicked(addRow);
        QVERIFY(shown.isEmpty());
    }

    void clickRootRow()
    {
        AccountPage p;
        QVERIFY(p.start());
        Folder *first = p.add(QStringLiteral("one"), QStringLiteral("/a"));
        p.add(QStringLiteral("two"), QStringLiteral("/b"));
        // The failed run comes before the page is opened, so the row already has its error area
        // and the rectangles below are computed for a row of that height.
        QVERIFY(failOnce(p, first));
        AccountSettings &page = p.open();
        QTreeView *view = p.view();
        const QModelIndex row = p.top(first);
        const QRect rect = view->visualRect(row);
        QSignalSpy issues(&page, &AccountSettings::showIssuesList);

        // Options button: the folder's menu pops up.
        const QRect options = FolderStatusDelegate::optionsButtonRect(rect, page.layoutDirection());
        // The three clicks below go through the same slot with the same row. The position of the
        // cursor alone decides between menu, error list and opening the folder.
        QCursor::setPos(view->mapToGlobal(options.center()));
        page.slotFolderListClicked(row);
        // The menu is a child of the view and pops up without blocking the slot, which is why it
        // can be found, checked and closed from here.
        QTRY_VERIFY(view->findChild<QMenu *>());
        QMenu *menu = view->findChild<QMenu *>();
        QCOMPARE(entries(*menu).first(), QStringLiteral("Open folder"));
        menu->close();

        // Error area.
        const QRect errors = FolderStatusDelegate::errorsListRect(rect);
        QCursor::setPos(view->mapToGlobal(errors.center()));
        page.slotFolderListClicked(row);
        QCOMPARE(issues.count(), 1);
        // The signal must carry this page's account, since the receiver has to know whose errors
        // to show.
        QCOMPARE(issues.first().first().value<AccountState *>(), p.state.data());

        // Elsewhere: the row toggles.
        QCursor::setPos(view->mapToGlobal(QPoint(rect.left() + 40, rect.top() + 4)));
        // Two clicks at the same spot, first opening the row and then closing it. The row starts
        // closed because there are two folders.
        page.slotFolderListClicked(row);
        QVERIFY(view->isExpanded(row));
        page.slotFolderListClicked(row);
        QVERIFY(!view->isExpanded(row));
    }

    void cursorOverOptions()
    {
        AccountPage p;
        QVERIFY(p.start());
        Folder *folder = p.add(QStringLiteral("one"), QStringLiteral("/a"));
        p.add(QStringLiteral("two"), QStringLiteral("/b"));
        QVERIFY(failOnce(p, folder));
        p.open();
        QTreeView *view = p.view();
        const QRect rect = view->visualRect(p.top(folder));
        // Moves the real cursor and also sends the hover event by hand, so the result does not
        // wait for the window system to report a movement. What counts is the shape the view has
        // set once the event was handled.
        const auto hoverAt = [&](const QPoint &pos) {
            QCursor::setPos(view->mapToGlobal(pos));
            QHoverEvent hover(QEvent::HoverMove, pos, view->mapToGlobal(pos), pos);
            QApplication::sendEvent(view, &hover);
            return view->cursor().shape();
        };
        QCOMPARE(hoverAt(FolderStatusDelegate::optionsButtonRect(rect, view->layoutDirection()).center()), Qt::PointingHandCursor);
        // The plain part of the row is tried between the two active areas, so the arrow has to be
        // restored after the hand and not just be there from the start.
        QCOMPARE(hoverAt(QPoint(rect.left() + 40, rect.top() + 4)), Qt::ArrowCursor);
        QCOMPARE(hoverAt(FolderStatusDelegate::errorsListRect(rect).center()), Qt::PointingHandCursor);
    }

    // ----- menus -----

    void folderMenu_data()
    {
        // "state" names what folderMenu() prepares. The expected lists are complete and in order,
        // with " (off)" after a disabled entry, so an entry that is added, moved or switched off
        // has to be entered here.
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("expected");
        const QString open = QStringLiteral("Open folder");
        const QString ignored = QStringLiteral("Edit Ignored Files");
        const QString create = QStringLiteral("Create new folder");
        const QString choose = QStringLiteral("Choose what to sync");
        const QString force = QStringLiteral("Force sync now");
        const QString pause = QStringLiteral("Pause sync");
        const QString remove = QStringLiteral("Remove folder sync connection");
        QTest::newRow("idle") << "idle" << QStringList { open, ignored, create, choose, force, pause, remove };
        // While paused there is nothing to force, so that entry is gone, and "Resume sync" takes
        // the place of "Pause sync".
        QTest::newRow("paused") << "paused" << QStringList { open, ignored, create, choose, "Resume sync", remove };
        // During a run "Force sync now" becomes "Restart sync" in the same place.
        QTest::newRow("busy") << "busy" << QStringList { open, ignored, create, choose, "Restart sync", pause, remove };
        // With the folder open its tree already offers the choice, so "Choose what to sync" is
        // left out.
        QTest::newRow("expanded") << "expanded" << QStringList { open, ignored, create, force, pause, remove };
        // The two entries that need the server stay visible but disabled. What works on local data
        // remains usable.
        QTest::newRow("disconnected") << "disconnected"
                                      << QStringList { open, ignored, create, choose + " (off)", force + " (off)", pause, remove };
        // Without the local folder no new one can be made inside it, so that single entry is
        // disabled.
        QTest::newRow("local folder gone") << "gone" << QStringList { open, ignored, create + " (off)", choose, force, pause, remove };
        // With virtual files there is no "Choose what to sync". What stays on the disk is set
        // through the two availability entries instead.
        QTest::newRow("virtual files on")
            << "vfs" << QStringList { open, ignored, create, force, pause, remove, "Availability > Make always available locally",
                   "Availability > Free up local space", "Disable virtual file support …" };
        // When the branding enforces virtual files, two entries are disabled: keeping everything
        // local and turning the support off. Freeing up space stays possible.
        QTest::newRow("virtual files enforced")
            << "vfs enforced" << QStringList { open, ignored, create, force, pause, remove, "Availability > Make always available locally (off)",
                   "Availability > Free up local space", "Disable virtual file support … (off)" };
        // The text names the mode the plug-ins offer: Cloud Files plain, any other experimental.
        QTest::newRow("branding offers virtual files")
            << "offer" << QStringList { open, ignored, create, choose, force, pause, remove,
                   bestAvailableVfsMode() == Vfs::WindowsCfApi ? QStringLiteral("Enable virtual file support  …")
                                                               : QStringLiteral("Enable virtual file support (experimental) …") };
    }

    void folderMenu()
    {
        QFETCH(QString, state);
        QFETCH(QStringList, expected);

        AccountPage p;
        QVERIFY(p.start(state != QLatin1String("disconnected")));
        // Set in each row, to false as well, because the settings file outlasts a row and one that
        // failed earlier may have left the switch on.
        setExperimentalOptions(state == QLatin1String("offer"));
        // The branding is in place before the folder is added and the page is opened, so that both
        // see it from the beginning.
        if (state == QLatin1String("vfs enforced"))
            Theme::setVirtualFilesBrandingForTests(Theme::VirtualFilesBranding { true, true, false });
        if (state == QLatin1String("offer"))
            Theme::setVirtualFilesBrandingForTests(Theme::VirtualFilesBranding { false, false, true });
        const bool vfs = state.startsWith(QLatin1String("vfs"));
        Folder *folder = p.add(QStringLiteral("one"), QStringLiteral("/a"), vfs ? Vfs::WithSuffix : Vfs::Off);
        QVERIFY(folder);
        p.add(QStringLiteral("two"), QStringLiteral("/b"));
        if (state == QLatin1String("paused"))
            folder->setSyncPaused(true);
        if (state == QLatin1String("gone"))
            QVERIFY(QDir(folder->path()).removeRecursively());
        if (state == QLatin1String("busy")) {
            // The reply to the folder's first listing is held back for three seconds. The run
            // stays busy meanwhile, which is long enough to open the page and build the menu.
            p.f.server.addScriptedReply([] {
                ScriptedReply r = scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/a"), 207);
                r.status = 0;
                r.delayMs = 3000;
                return r;
            }());
            folder->startSync();
            QTRY_VERIFY(folder->isBusy());
        }
        AccountSettings &page = p.open();
        if (state == QLatin1String("expanded")) {
            QVERIFY(p.list(folder));
            p.view()->expand(p.top(folder));
        }
        // The menu is built directly, without a click, and compared in full. It is shown just for
        // the two rows that take a picture.
        QMenu *menu = page.createFolderMenu(p.top(folder));
        QVERIFY(menu);
        QCOMPARE(entries(*menu), expected);
        if (state == QLatin1String("idle") || state == QLatin1String("vfs")) {
            menu->popup(page.mapToGlobal(QPoint(20, 20)));
            TestHelpers::saveScreenshot(*menu, QStringLiteral("settings/account-menu-%1").arg(state));
        }
        menu->close();
        if (state == QLatin1String("busy"))
            folder->slotTerminateSync();
        setExperimentalOptions(false);
    }

    void subfolderMenu_data()
    {
        QTest::addColumn<bool>("e2e");
        QTest::addColumn<bool>("vfs");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("plain") << false << false << "Photos" << QStringList { "Open folder", "Edit Ignored Files", "Create new folder" };
        // Music exists on the server but not on the disk, so opening it and making a folder in it
        // are disabled.
        QTest::newRow("local missing") << false << false << "Music"
                                       << QStringList { "Open folder (off)", "Edit Ignored Files", "Create new folder (off)" };
        // "Encrypt" depends on the server's end-to-end encryption capability. This is the one row
        // that sets it, and the others must not have the entry.
        QTest::newRow("encryption offered") << true << false << "Photos"
                                            << QStringList { "Open folder", "Encrypt", "Edit Ignored Files", "Create new folder" };
        QTest::newRow("virtual files") << false << true << "Photos"
                                       << QStringList { "Open folder", "Edit Ignored Files", "Create new folder",
                                              "Availability > Make always available locally", "Availability > Free up local space" };
    }

    void subfolderMenu()
    {
        QFETCH(bool, e2e);
        QFETCH(bool, vfs);
        QFETCH(QString, row);
        QFETCH(QStringList, expected);

        AccountPage p;
        QVERIFY(p.start());
        if (e2e)
            p.f.account->setCapabilities(capabilitiesWith({ { QStringLiteral("end-to-end-encryption"), TestServer::e2eCapability(QStringLiteral("2.0")) } }));
        Folder *folder = p.add(QStringLiteral("one"), QStringLiteral("/"), vfs ? Vfs::WithSuffix : Vfs::Off);
        QVERIFY(p.mkdir(QStringLiteral("Photos/2020")) && p.mkdir(QStringLiteral("Music")));
        // Only Photos gets a local folder. That is the whole difference between the rows "plain"
        // and "local missing".
        QVERIFY(QDir().mkpath(folder->path() + QStringLiteral("Photos")));
        AccountSettings &page = p.open();
        QVERIFY(p.list(folder));
        if (row.contains(QLatin1Char('/'))) {
            const QModelIndex photos = p.model()->indexOfPath(folder, QStringLiteral("Photos"));
            p.model()->fetchMore(photos);
            QVERIFY(p.listed(photos));
        }
        const QModelIndex index = p.model()->indexOfPath(folder, row);
        QVERIFY(index.isValid());
        // The caller owns this menu and has to delete it, hence the smart pointer.
        std::unique_ptr<QMenu> menu(page.createSubfolderMenu(index));
        QCOMPARE(entries(*menu), expected);

        // The menu runs through the hook at the cursor.
        QStringList seen;
        // The second half takes the way of a real right click. The hook gets the finished menu in
        // place of the user, and the null it returns means that no entry was chosen, so no action
        // runs.
        MenuHook::setHandler([&](QMenu &shown, const QPoint &) {
            seen = entries(shown);
            if (QTest::currentDataTag() == QLatin1String("encryption offered")) {
                shown.popup(page.mapToGlobal(QPoint(20, 20)));
                TestHelpers::saveScreenshot(shown, QStringLiteral("settings/account-subfolder-menu"));
            }
            return nullptr;
        });
        const QRect rect = p.view()->visualRect(index);
        p.view()->setCurrentIndex(index);
        // The slot finds the row from the position, so the middle of the row's rectangle must lead
        // to the same menu as the direct call above.
        page.slotCustomContextMenuRequested(rect.center());
        QCOMPARE(seen, expected);
    }

    // ----- actions -----

    void addFolder_data()
    {
        QTest::addColumn<bool>("creatable");
        QTest::newRow("new local folder") << true;
        QTest::newRow("mkdir fails") << false;
    }

    void addFolder()
    {
        QFETCH(bool, creatable);
        AccountPage p;
        QVERIFY(p.start());
        QVERIFY(p.mkdir(QStringLiteral("Docs/Old")));
        // Sync has to be on beforehand. Otherwise finding it off while the wizard is open would
        // prove nothing.
        p.folderMan->setSyncEnabled(true);
        AccountSettings &page = p.open();
        QSignalSpy changed(&page, &AccountSettings::folderChanged);

        const QString readOnly = p.local.filePath(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(readOnly));
        // A directory that may be read and entered but not written to makes creating "locked/Docs"
        // fail, which is the second row's case.
        QVERIFY(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner));
        const QString localPath = creatable ? p.local.filePath(QStringLiteral("new/Docs")) : readOnly + QStringLiteral("/Docs");
        QStringList warnings;
        bool syncOffWhileAsked = false;
        AskHook::setHandler([&](QDialog &dialog) {
            // The handler stands in for the wizard's pages: it fills in the source field and the
            // two properties that the page reads after an accepted wizard. Being called at all
            // also shows whether sync was switched off for the time of the dialog.
            if (auto *wizard = qobject_cast<FolderWizard *>(&dialog)) {
                syncOffWhileAsked = !p.folderMan->isSyncEnabled();
                wizard->setField(QStringLiteral("sourceFolder"), localPath);
                wizard->setProperty("targetPath", QStringLiteral("/Docs"));
                wizard->setProperty("selectiveSyncBlackList", QStringList { QStringLiteral("Old/") });
                return int(QDialog::Accepted);
            }
            // The wizard has been dealt with above, so the one other dialog expected here is the
            // warning. Its title and text are kept in one string, parted by a bar, to be compared
            // at once.
            auto &box = static_cast<QMessageBox &>(dialog);
            warnings.append(box.windowTitle() + QLatin1Char('|') + box.text());
            TestHelpers::saveScreenshot(box, QStringLiteral("settings/account-folder-creation-failed"));
            return int(QMessageBox::Ok);
        });
        page.slotAddFolder();
        QVERIFY(syncOffWhileAsked);
        QVERIFY(p.folderMan->isSyncEnabled());
        // Write permission is given back before the checks, so that a failing one does not leave a
        // directory behind that cannot be cleared away.
        QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        if (!creatable) {
            // The path in the message ends with a slash although the wizard's path had none, and
            // uses the separators of the platform.
            QCOMPARE(warnings, QStringList { QStringLiteral("Folder creation failed|<p>Could not create local folder <i>%1</i>.</p>")
                                                 .arg(QDir::toNativeSeparators(localPath + QLatin1Char('/'))) });
            QVERIFY(p.folderMan->map().isEmpty());
            QCOMPARE(changed.count(), 0);
            return;
        }
        QVERIFY(warnings.isEmpty());
        QCOMPARE(p.folderMan->map().size(), 1);
        Folder *folder = p.folderMan->map().first();
        QCOMPARE(folder->remotePath(), QStringLiteral("/Docs"));
        // Neither "new" nor "new/Docs" existed before, so the missing parent has to be created as
        // well.
        QVERIFY(QFileInfo(localPath).isDir());
        QCOMPARE(QFileInfo(localPath).permissions() & QFile::WriteOwner, QFile::WriteOwner);
        QCOMPARE(selectiveList(folder, SyncJournalDb::SelectiveSyncBlackList), QStringList { "Old/" });
        // Alongside the black list from the wizard, the white list gets "/" for the whole folder,
        // so what is not black-listed counts as decided.
        QCOMPARE(selectiveList(folder, SyncJournalDb::SelectiveSyncWhiteList), QStringList { "/" });
        QCOMPARE(changed.count(), 1);
    }

    void removeFolder()
    {
        AccountPage p;
        QVERIFY(p.start());
        Folder *folder = p.add(QStringLiteral("one"), QStringLiteral("/a"));
        p.add(QStringLiteral("two"), QStringLiteral("/b"));
        const QString kept = folder->path() + QStringLiteral("kept.txt");
        // A file in the folder shows that removing the connection leaves local data alone, as the
        // question promises to the user.
        QVERIFY(TestFiles::writeFile(kept, "data"));
        AccountSettings &page = p.open();
        const int rows = p.model()->rowCount();
        p.view()->setCurrentIndex(p.top(folder));
        QStringList asked;
        AskHook::setHandler(clickRole(QMessageBox::YesRole, &asked, QStringLiteral("settings/account-remove-question")));
        page.slotRemoveCurrentFolder();
        QCOMPARE(asked.size(), 1);
        QVERIFY(asked.first().contains(QStringLiteral("<b>not</b> delete any files")));
        QVERIFY(!p.folderMan->folder(QStringLiteral("one")));
        // The row must vanish from the open page too, without the page being opened again.
        QCOMPARE(p.model()->rowCount(), rows - 1);
        QVERIFY(QFile::exists(kept));
    }

    void pauseBusyFolder_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }

    // Pausing in the middle of a run asks first. Yes pauses the folder and ends the run. No leaves
    // both as they were, so the folder must still be busy afterwards.
    void pauseBusyFolder()
    {
        QFETCH(bool, yes);
        AccountPage p;
        QVERIFY(p.start());
        Folder *folder = p.add(QStringLiteral("one"), QStringLiteral("/a"));
        p.add(QStringLiteral("two"), QStringLiteral("/b"));
        ScriptedReply slow = scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/a"), 0);
        // The delay keeps the run going while the page is opened and the question answered. With a
        // quick reply the folder could be idle again and no question would be asked.
        slow.delayMs = 3000;
        p.f.server.addScriptedReply(slow);
        AccountSettings &page = p.open();
        folder->startSync();
        QTRY_VERIFY(folder->isBusy());
        p.view()->setCurrentIndex(p.top(folder));
        QStringList asked;
        AskHook::setHandler([&](QDialog &dialog) {
            auto &box = static_cast<QMessageBox &>(dialog);
            asked.append(box.windowTitle());
            TestHelpers::saveScreenshot(box, QStringLiteral("settings/account-sync-running"));
            box.button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
            return box.result();
        });
        page.slotEnableCurrentFolder();
        QCOMPARE(asked, QStringList { "Sync Running" });
        QCOMPARE(folder->syncPaused(), yes);
        if (yes)
            QTRY_VERIFY(!folder->isBusy());
        else
            QVERIFY(folder->isBusy());
        // Ends the run that the answer No left going, so that it does not reach into the end of
        // the test.
        folder->slotTerminateSync();
    }

    void forceRemoteDiscovery()
    {
        AccountPage p;
        QVERIFY(p.start());
        Folder *folder = p.add(QStringLiteral("one"));
        QVERIFY(p.mkdir(QStringLiteral("A")));
        QSignalSpy finished(folder, &Folder::syncFinished);
        folder->startSync();
        QVERIFY(finished.wait(20000));
        SyncJournalFileRecord record;
        QVERIFY(folder->journalDb().getFileRecord(QStringLiteral("A"), &record) && record.isValid());
        // After a normal run the record has the etag the server gave. Checked first, so that the
        // marker found later must come from the shortcut.
        QVERIFY(record._etag != "_invalid_");

        AccountSettings &page = p.open();
        p.view()->setCurrentIndex(p.top(folder));
        QAction *shortcut = nullptr;
        // The action is looked up by its keys, because Ctrl+F6 is the way a user reaches it.
        // Another shortcut for it would be noticed here.
        for (QAction *action : page.actions()) {
            if (action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_F6))
                shortcut = action;
        }
        QVERIFY(shortcut);
        shortcut->trigger();
        QVERIFY(folder->journalDb().getFileRecord(QStringLiteral("A"), &record));
        // The stored etag is replaced by a marker that does not match the server's, so the next
        // run sees the folder as changed and reads it again. The last check makes sure that this
        // run is scheduled too.
        QCOMPARE(record._etag, QByteArray("_invalid_"));
        QVERIFY(p.folderMan->scheduleQueue().contains(folder));
    }

    void virtualFilesOnWhileBusy()
    {
        AccountPage p;
        QVERIFY(p.start());
        Folder *folder = p.add(QStringLiteral("one"));
        QVERIFY(p.mkdir(QStringLiteral("Photos")) && p.mkdir(QStringLiteral("Music")));
        // Both entries stand for folders left out of the sync. Virtual files need no such list, so
        // the switch has to empty it and keep the folders' contents off the disk in another way.
        QVERIFY(folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { "Music/", "Photos/" }));
        ScriptedReply slow = scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice"), 0);
        slow.delayMs = 3000;
        p.f.server.addScriptedReply(slow);
        AccountSettings &page = p.open();
        folder->startSync();
        QTRY_VERIFY(folder->isBusy());
        p.view()->setCurrentIndex(p.top(folder));
        AskHook::setHandler(clickRole(QMessageBox::AcceptRole));
        LogCapture log(QStringLiteral("quillmere.gui.account.settings"));
        QSignalSpy finished(folder, &Folder::syncFinished);

        page.slotEnableVfsCurrentFolder();
        // The switch has to wait for the running sync to end. Either it is still pending here or
        // the run has already finished, and both are in order.
        QVERIFY(folder->isVfsSwitchPending() || !finished.isEmpty());
        // wait() reports only a signal that arrives while it is waiting. The second half covers a
        // run that had ended before the call.
        QVERIFY(finished.wait(20000) || !finished.isEmpty());
        QVERIFY(folder->virtualFilesEnabled());
        QVERIFY(!folder->isVfsSwitchPending());
        QVERIFY(selectiveList(folder, SyncJournalDb::SelectiveSyncBlackList).isEmpty());
        // Each former entry is pinned online-only, or (a plug-in that pins only files on disk) the failure is logged.
        for (const QString &entry : { QStringLiteral("Photos"), QStringLiteral("Music") }) {
            QVERIFY2(pin(folder, entry) == int(PinState::OnlineOnly)
                    || log.contains(QStringLiteral("Could not set pin state of \"%1/\" to online only").arg(entry)),
                qPrintable(log.formatted().join(QLatin1Char('\n'))));
        }
        QCOMPARE(log.startingWith(QStringLiteral("Enabling vfs support for folder")).size(), 1);

        // A later run does not switch again.
        emit folder->syncFinished(SyncResult());
        // Still one line: the action tied to the end of the run is good for one run. Had it stayed
        // connected, the signal emitted by hand would have switched the folder a second time.
        QCOMPARE(log.startingWith(QStringLiteral("Enabling vfs support for folder")).size(), 1);
    }

    void virtualFilesOff()
    {
        AccountPage p;
        QVERIFY(p.start());
        Folder *folder = p.add(QStringLiteral("one"), QStringLiteral("/"), Vfs::WithSuffix);
        QVERIFY(folder->virtualFilesEnabled());
        AccountSettings &page = p.open();
        p.view()->setCurrentIndex(p.top(folder));
        QStringList asked;
        AskHook::setHandler(clickRole(QMessageBox::AcceptRole, &asked, QStringLiteral("settings/account-disable-vfs")));
        page.slotDisableVfsCurrentFolder();
        QCOMPARE(asked.size(), 1);
        QVERIFY(!folder->virtualFilesEnabled());
        // The empty path is the root of the folder. Pinning it as always local makes the following
        // run fetch the contents of what was a placeholder until now, and that run must be
        // scheduled.
        QCOMPARE(pin(folder, QString()), int(PinState::AlwaysLocal));
        QVERIFY(p.folderMan->scheduleQueue().contains(folder));
    }

    void availability()
    {
        AccountPage p;
        QVERIFY(p.start());
        Folder *folder = p.add(QStringLiteral("one"), QStringLiteral("/"), Vfs::WithSuffix);
        AccountSettings &page = p.open();
        p.view()->setCurrentIndex(p.top(folder));
        page.slotSetCurrentFolderAvailability(PinState::OnlineOnly);
        QCOMPARE(pin(folder, QString()), int(PinState::OnlineOnly));

        // An encrypted folder's menu entry names its plain path, from the journal's mangled name.
        SyncJournalFileRecord record;
        // Writes the journal entry of an encrypted folder by hand: "Secret" is its readable path,
        // "c0ffee" the name the server knows. The server gets a folder of the second name, so the
        // listing shows a row that has to be traced back through the journal.
        record._path = "Secret";
        record._e2eMangledName = "c0ffee";
        record._type = ItemTypeDirectory;
        record._fileId = "1";
        record._etag = "e";
        record._remotePerm = RemotePermissions::fromDbValue("WDNVCK");
        QVERIFY(folder->journalDb().setFileRecord(record));
        QVERIFY(p.mkdir(QStringLiteral("c0ffee")));
        QVERIFY(p.list(folder));
        // The server holds one folder, so the first row below the connection is the encrypted one.
        const QModelIndex mangled = p.model()->index(0, 0, p.top(folder));
        QVERIFY(mangled.isValid());
        std::unique_ptr<QMenu> menu(page.createSubfolderMenu(mangled));
        QAction *local = findAction(*menu, Utility::vfsPinActionText());
        QVERIFY(local);
        local->trigger();
        // The pin must be set on "Secret". Local files go by the readable name, and a pin on
        // "c0ffee" would reach none of them.
        QCOMPARE(pin(folder, QStringLiteral("Secret")), int(PinState::AlwaysLocal));
    }

    void secondBlackListRewriteRefused()
    {
        AccountPage p;
        QVERIFY(p.start());
        Folder *folder = p.add(QStringLiteral("one"));
        ScriptedReply slow = scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice"), 0);
        slow.delayMs = 3000;
        p.f.server.addScriptedReply(slow);
        AccountSettings &page = p.open();
        folder->startSync();
        QTRY_VERIFY(folder->isBusy());
        LogCapture log(QStringLiteral("quillmere.gui.account.settings"));
        QSignalSpy finished(folder, &Folder::syncFinished);
        // The first request stops the running sync and stores its lists once the run has ended.
        // The second arrives in between and must be refused, or two rewrites would wait for the
        // same end and the later list could replace the first.
        page.folderTerminateSyncAndUpdateBlackList({ "A/" }, folder, { "B/" });
        page.folderTerminateSyncAndUpdateBlackList({ "C/" }, folder, {});
        QVERIFY(log.contains(QStringLiteral("is already terminating the sync.")));
        QVERIFY(finished.wait(20000) || !finished.isEmpty());
        // "A/" comes from the first request, which shows that the refused one left nothing behind.
        QCOMPARE(selectiveList(folder, SyncJournalDb::SelectiveSyncBlackList), QStringList { "A/" });
        // The rewrite is done; the next request is taken.
        page.folderTerminateSyncAndUpdateBlackList({ "C/" }, folder, {});
        // The one line is the refusal from before. A second one would mean that the folder still
        // counts as terminating after the rewrite and takes no more requests.
        QCOMPARE(log.startingWith(QStringLiteral("Folder ")).size(), 1);
    }

    void openAndIgnoreList()
    {
        AccountPage p;
        QVERIFY(p.start());
        Folder *folder = p.add(QStringLiteral("one"));
        QVERIFY(p.mkdir(QStringLiteral("Photos")));
        QVERIFY(QDir().mkpath(folder->path() + QStringLiteral("Photos")));
        AccountSettings &page = p.open();
        QSignalSpy open(&page, &AccountSettings::openFolderAlias);
        p.view()->setCurrentIndex(p.top(folder));
        page.slotOpenCurrentFolder();
        QCOMPARE(open.count(), 1);
        QCOMPARE(open.first().first().toString(), QStringLiteral("one"));

        // Stands in for the user in the dialog for ignored files: adds a pattern and presses OK.
        // The click is needed, since returning a code alone would not make the dialog store its
        // table.
        AskHook::setHandler([](QDialog &dialog) {
            auto *box = dialog.findChild<QDialogButtonBox *>();
            auto *table = dialog.findChild<IgnoreListTableWidget *>();
            if (table)
                table->addPatternRow(QStringLiteral("*.tmp"));
            box->button(QDialogButtonBox::Ok)->click();
            return int(QDialog::Accepted);
        });
        page.slotEditCurrentIgnoredFiles();
        // The list is kept in the folder itself, and the file on the disk is read because that is
        // what a sync goes by.
        QFile exclude(folder->path() + QStringLiteral(".sync-exclude.lst"));
        QVERIFY(exclude.open(QIODevice::ReadOnly));
        QVERIFY(exclude.readAll().contains("*.tmp"));

        QVERIFY(p.list(folder));
        p.view()->setCurrentIndex(p.model()->indexOfPath(folder, QStringLiteral("Photos")));
        page.slotOpenCurrentLocalSubFolder();
        // A folder below the connection is opened through the browser opener, whose calls are
        // noted in _opened. The connection itself was opened by a signal above, so exactly one
        // address is expected.
        QCOMPARE(_opened, QList<QUrl> { QUrl::fromLocalFile(folder->path() + QStringLiteral("Photos/")) });
    }

    // ----- encryption -----

    void encryptionBar()
    {
        AccountPage p;
        QVERIFY(p.start());
        // The capability is set before the page opens, since the offer to set up encryption
        // depends on it.
        p.f.account->setCapabilities(capabilitiesWith({ { QStringLiteral("end-to-end-encryption"), TestServer::e2eCapability(QStringLiteral("2.0")) } }));
        E2eTest::ScriptedPrompt prompt;
        p.f.account->e2e()->setPrompt(&prompt);
        AskHook::setHandler([&](QDialog &dialog) {
            TestHelpers::saveScreenshot(dialog, QStringLiteral("settings/account-mnemonic"));
            return int(QDialog::Accepted);
        });
        AccountSettings &page = p.open();
        auto *bar = p.child<MessageBar>("encryptionMessage");
        // The actions are told apart by their "id" property, not by their text, so a new wording
        // does not touch this test. The order in the bar is compared as well.
        const auto ids = [bar] {
            QStringList list;
            for (QAction *action : bar->actions())
                list.append(action->property("id").toString());
            return list;
        };
        // Opening the page starts a look for existing keys. The offer to set them up is final only
        // when that has ended without finding one.
        QTRY_VERIFY_WITH_TIMEOUT(!p.f.account->e2e()->isInitializing(), 20000);
        QCOMPARE(ids(), QStringList { "setup_encryption" });
        QCOMPARE(bar->messageType(), MessageBar::Information);
        QVERIFY(bar->isVisible());
        QVERIFY(!bar->isCloseButtonVisible());
        TestHelpers::saveScreenshot(page, QStringLiteral("settings/account-connected"));

        // A new set-up generates the mnemonic and shows it.
        QSignalSpy wants(p.f.account.data(), &Account::wantsFoldersSynced);
        QStringList shown;
        AskHook::setHandler([&](QDialog &dialog) {
            if (auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("lineEdit")))
                shown.append(edit->text());
            TestHelpers::saveScreenshot(dialog, QStringLiteral("settings/account-mnemonic"));
            return int(QDialog::Accepted);
        });
        bar->actions().first()->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(p.f.account->e2e()->isInitialized(), 60000);
        QTRY_COMPARE(shown.size(), 1);
        // The dialog must show the words that belong to the new keys: they are what restores the
        // keys on another device.
        QCOMPARE(shown.first(), p.f.account->e2e()->getMnemonic());
        QCOMPARE(wants.count(), 1);
        QCOMPARE(bar->messageType(), MessageBar::Positive);
        QCOMPARE(ids(), QStringList({ "forget_encryption", "display_mnemonic" }));
        // The request to ask for the mnemonic is used up by the set-up. Left on, it would make a
        // later start ask again.
        QVERIFY(!p.f.account->askUserForMnemonic());
        // Offering the same action again adds nothing.
        page.slotE2eEncryptionMnemonicReady();
        page.slotE2eEncryptionCertificateNeedMigration();
        page.slotE2eEncryptionCertificateNeedMigration();
        // Three calls and one new entry: the mnemonic was on offer already, and the second
        // migration request finds the first one's action.
        QCOMPARE(ids(), QStringList({ "forget_encryption", "display_mnemonic", "migrate_certificate" }));
        page.removeActionFromEncryptionMessage(QStringLiteral("migrate_certificate"));
        TestHelpers::saveScreenshot(page, QStringLiteral("settings/account-encryption-set-up"));

        // Forgetting takes the bar back to set-up.
        QStringList asked;
        AskHook::setHandler(clickRole(QMessageBox::AcceptRole, &asked, QStringLiteral("settings/account-forget-encryption")));
        page.forgetEncryptionOnDeviceForAccount(p.f.account);
        QCOMPARE(asked.size(), 1);
        // Forgetting ends after the slot has returned, so both the lost keys and the bar's new
        // offer are waited for.
        QTRY_VERIFY(!p.f.account->e2e()->isInitialized());
        QTRY_COMPARE(ids(), QStringList { "setup_encryption" });
        QCOMPARE(bar->messageType(), MessageBar::Information);
        // The prompt is a local declared after the page and is destroyed before it. It has to be
        // taken away first, or the account would keep a pointer to a dead object.
        p.f.account->e2e()->setPrompt(nullptr);
    }

    // Keys set up on another device: restoring them with the mnemonic shows no mnemonic.
    void encryptionRestored()
    {
        AccountPage p;
        QVERIFY(p.start());
        const QJsonObject capability = TestServer::e2eCapability(QStringLiteral("2.0"));
        QString mnemonic;
        {
            // The other device lives in a block of its own. It puts keys on the server and is gone
            // afterwards, and the mnemonic is all that remains, as for a user who wrote it down.
            E2eTest::Device other(p.f.server, QStringLiteral("alice"), QStringLiteral("secret-pw"), QStringLiteral("otherdevice"));
            QCOMPARE(other.initialize(), QList<bool> { true });
            mnemonic = other.e2e()->getMnemonic();
        }
        QVERIFY(!mnemonic.isEmpty());
        p.f.account->setCapabilities(capabilitiesWith({ { QStringLiteral("end-to-end-encryption"), capability } }));
        E2eTest::ScriptedPrompt prompt;
        // The prompt hands out its answers in place of the user. That the list is empty at the end
        // shows that the mnemonic was really asked for.
        prompt.answers = { mnemonic };
        p.f.account->e2e()->setPrompt(&prompt);
        QStringList shown;
        AskHook::setHandler([&](QDialog &dialog) {
            shown.append(dialog.windowTitle());
            return int(QDialog::Accepted);
        });
        p.open();
        auto *bar = p.child<MessageBar>("encryptionMessage");
        QTRY_VERIFY_WITH_TIMEOUT(!p.f.account->e2e()->isInitializing(), 20000);
        // Keys on the server are not taken over without the mnemonic: the account stays without
        // encryption until the single action offered is triggered.
        QVERIFY(!p.f.account->e2e()->isInitialized());
        QCOMPARE(bar->actions().size(), 1);

        // The key opens before the keychain holds it: the page answers the end of the set-up, after the writes.
        QSignalSpy finished(p.f.account->e2e(), &ClientSideEncryption::initializationFinished);
        bar->actions().first()->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 60000);
        QVERIFY(p.f.account->e2e()->isInitialized());
        // No dialog may come up here. The user has just typed the mnemonic, so showing it again is
        // for new keys only.
        QVERIFY(shown.isEmpty());
        QCOMPARE(bar->messageType(), MessageBar::Positive);
        QVERIFY(prompt.answers.isEmpty());
        p.f.account->e2e()->setPrompt(nullptr);
    }

    void encryptChecks_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("text");
        QTest::newRow("problem") << "problem" << "The folder has a minor sync problem. Encryption of this folder will be possible once it has synced successfully";
        QTest::newRow("not synced yet") << "unsynced" << "Please wait for the folder to sync before trying to encrypt it.";
        QTest::newRow("not set up") << "no keys" << "You cannot encrypt this folder because the end-to-end encryption is not set-up yet on this device.\nWould you like to do this now?";
        QTest::newRow("holds an empty folder") << "content" << "You cannot encrypt a folder with contents, please remove the files.\nWait for the new sync, then encrypt it.";
    }

    // Runs the slot behind "Encrypt" in four situations in which it must refuse. For each it
    // compares the one message shown and makes sure that nothing was encrypted on the server.
    void encryptChecks()
    {
        QFETCH(QString, state);
        QFETCH(QString, text);
        AccountPage p;
        QVERIFY(p.start(false));
        Folder *folder = p.add(QStringLiteral("one"));
        QVERIFY(p.mkdir(QStringLiteral("Secret")));
        if (state == QLatin1String("problem")) {
            // One upload the server refuses: the run ends with a problem.
            QVERIFY(TestFiles::writeFile(folder->path() + QStringLiteral("refused.txt")));
            p.f.server.addScriptedReply(scripted("PUT", QStringLiteral("/remote.php/dav/files/alice/refused.txt"), 403));
        }
        if (state != QLatin1String("unsynced")) {
            QSignalSpy finished(folder, &Folder::syncFinished);
            folder->startSync();
            QVERIFY(finished.wait(20000));
            // Makes sure that the run ended the way the row needs. Without a real problem or a
            // real success the message would come from another of the checks.
            QCOMPARE(folder->syncResult().status(), state == QLatin1String("problem") ? SyncResult::Problem : SyncResult::Success);
        }
        if (state == QLatin1String("content"))
            QVERIFY(QDir().mkpath(folder->path() + QStringLiteral("Secret/Empty")));
        AccountSettings &page = p.open();
        if (state != QLatin1String("no keys"))
            E2eTest::makeReady(*p.f.account->e2e(), E2eTest::makeUsers({ QStringLiteral("alice") }).first());
        // The slot takes a record of a listed folder. One filled in by hand saves the listing, and
        // since it lives in this function it must be used up by the time the slot returns.
        FolderStatusModel::SubFolderInfo info;
        info._syncFolder = folder;
        info._relativePath = QStringLiteral("Secret/");
        QStringList asked;
        // Every box answered OK: the set-up question's OK starts the set-up, and still nothing is encrypted.
        AskHook::setHandler(clickRole(QMessageBox::AcceptRole, &asked));
        // Counted before the call, because getting ready may already have sent requests of this
        // kind. What matters is that the refusal adds none.
        const auto requestsBefore = requestsBelow(p.f.server, "/ocs/v2.php/apps/end_to_end_encryption").size();
        page.slotMarkSubfolderEncrypted(&info);
        QCOMPARE(asked, QStringList { text });
        // Agreeing to set up encryption allows new keys to be made. In the other rows the OK
        // merely closes a message and must not grant that.
        QCOMPARE(p.f.account->e2eEncryptionKeysGenerationAllowed(), state == QLatin1String("no keys"));
        QCOMPARE(requestsBelow(p.f.server, "/ocs/v2.php/apps/end_to_end_encryption").size(), requestsBefore);
        QVERIFY(!p.f.server.e2eFolder(QStringLiteral("alice/Secret")).encrypted);
    }

    void encryptSubFolder_data()
    {
        QTest::addColumn<bool>("relisted");
        QTest::newRow("menu over the listed rows") << false;
        // A sync's start or a change of the folder list lists the rows anew while the menu is open.
        QTest::newRow("rows listed anew while the menu is open") << true;
    }

    // Encrypts an empty folder from its menu entry to the finished state on the server. For the
    // second row the rows of the model are thrown away between building the menu and choosing the
    // entry.
    void encryptSubFolder()
    {
        QFETCH(bool, relisted);
        AccountPage p;
        QVERIFY(p.start());
        p.f.account->setCapabilities(capabilitiesWith({ { QStringLiteral("end-to-end-encryption"), TestServer::e2eCapability(QStringLiteral("2.0")) } }));
        E2eTest::ScriptedPrompt prompt;
        p.f.account->e2e()->setPrompt(&prompt);
        Folder *folder = p.add(QStringLiteral("one"));
        QVERIFY(p.mkdir(QStringLiteral("Secret")));
        QSignalSpy finished(folder, &Folder::syncFinished);
        folder->startSync();
        QVERIFY(finished.wait(20000));
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);

        AskHook::setHandler([](QDialog &) { return int(QDialog::Accepted); }); // the new mnemonic shown
        AccountSettings &page = p.open();
        QTRY_VERIFY_WITH_TIMEOUT(!p.f.account->e2e()->isInitializing(), 20000);
        // The spy has to exist before the keys are asked for. It marks the real end of the set-up,
        // which the state of the keys alone does not show.
        QSignalSpy initialized(p.f.account->e2e(), &ClientSideEncryption::initializationFinished);
        page.slotE2eEncryptionGenerateKeys();
        // The keys are usable before the keychain holds them; the set-up ends after the writes.
        QTRY_VERIFY_WITH_TIMEOUT(!initialized.isEmpty(), 60000);
        QVERIFY(p.f.account->e2e()->isInitialized());
        // Its end asks for a sync of the folders; let it end well first.
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isBusy(), 20000);
        // The sync that the set-up asked for may have met changes in progress and ended without
        // success. One more run gives it a second chance, because a folder that has not synced
        // well is refused, as encryptChecks() shows.
        if (folder->syncResult().status() != SyncResult::Success) {
            finished.clear();
            folder->startSync();
            QVERIFY(finished.wait(20000));
        }
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);

        QVERIFY(p.list(folder));
        const QModelIndex secret = p.model()->indexOfPath(folder, QStringLiteral("Secret"));
        QVERIFY(secret.isValid());
        std::unique_ptr<QMenu> menu(page.createSubfolderMenu(secret));
        QAction *encrypt = findAction(*menu, QStringLiteral("Encrypt"));
        QVERIFY(encrypt);
        if (relisted) {
            // After this reset the index the menu was built from is no longer valid. The entry
            // must find its folder in another way than through that index or the old row's record.
            p.model()->resetFolders();
            QVERIFY(p.list(folder));
        }
        QStringList asked;
        AskHook::setHandler(clickRole(QMessageBox::AcceptRole, &asked, QStringLiteral("settings/account-encrypt-question")));
        encrypt->trigger();
        // Exactly one box, the question, and no message of failure after it.
        QCOMPARE(asked, QStringList { "End-to-end Encryption" });
        QTRY_VERIFY_WITH_TIMEOUT(p.f.server.e2eFolder(QStringLiteral("alice/Secret")).encrypted, 20000);
        // The listing is reloaded and shows the folder encrypted.
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            // The index is looked up again in each round, since the reload replaces the rows while
            // this is waiting.
            const QModelIndex again = p.model()->indexOfPath(folder, QStringLiteral("Secret"));
            return again.isValid() && p.model()->recordForIndex(again)->_encrypted;
        }(), 20000);
        // The job is a child of the page and has to remove itself when it is done. It may take a
        // few turns of the event loop more, so the test waits if it is still there.
        QVERIFY(page.findChildren<EncryptFolderJob *>().isEmpty() || QTest::qWaitFor([&] { return page.findChildren<EncryptFolderJob *>().isEmpty(); }));
        p.f.account->e2e()->setPrompt(nullptr);
    }

    // When keys become available, the folders that were black-listed for lack of them come back.
    // Two connections are used, one in the middle of a run and one idle, because the first has to
    // be stopped before its list may change and must not hold up the second.
    void unblacklistEncryptedFolders()
    {
        AccountPage p;
        QVERIFY(p.start());
        Folder *busy = p.add(QStringLiteral("one"), QStringLiteral("/a"));
        Folder *idle = p.add(QStringLiteral("two"), QStringLiteral("/b"));
        for (Folder *folder : { busy, idle }) {
            // "E/" is in both lists and has to go. "Keep/" is on the black list alone, as the
            // user's own choice, and has to stay.
            QVERIFY(folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { "E/", "Keep/" }));
            QVERIFY(folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, { "E/" }));
        }
        ScriptedReply slow = scripted("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/a"), 0);
        slow.delayMs = 3000;
        p.f.server.addScriptedReply(slow);
        AccountSettings &page = p.open();
        busy->startSync();
        QTRY_VERIFY(busy->isBusy());
        QSignalSpy finished(busy, &Folder::syncFinished);
        // Makes the keys usable without a set-up on the server, so that the slot finds encryption
        // ready.
        E2eTest::makeReady(*p.f.account->e2e(), E2eTest::makeUsers({ QStringLiteral("alice") }).first());
        page.slotPossiblyUnblacklistE2EeFoldersAndRestartSync();

        // The idle folder goes on at once though the first is still busy.
        QCOMPARE(selectiveList(idle, SyncJournalDb::SelectiveSyncBlackList), QStringList { "Keep/" });
        // The list of folders to bring back is emptied too. Left filled, it would undo a later
        // decision of the user to leave the same folder out.
        QVERIFY(selectiveList(idle, SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist).isEmpty());
        QVERIFY(p.folderMan->scheduleQueue().contains(idle));
        QVERIFY(finished.wait(20000) || !finished.isEmpty());
        // The busy folder's list is rewritten in answer to the end of its run. The test sees the
        // same signal and may be a moment earlier, hence the repeated check.
        QTRY_COMPARE(selectiveList(busy, SyncJournalDb::SelectiveSyncBlackList), QStringList { "Keep/" });
        QVERIFY(selectiveList(busy, SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist).isEmpty());
    }

private:
    // Addresses handed to the opener from initTestCase(), in the order they came. The opener stays
    // installed for the whole run, while cleanup() empties the list after each row.
    QList<QUrl> _opened;
};

// The tests need widgets, so the main function made here runs them under a QApplication. The moc
// file is included below because the class with Q_OBJECT is defined in a source file and not in a
// header.
QTEST_MAIN(TestAccountSettings)
#include "tst_accountsettings.moc"
