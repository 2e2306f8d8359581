// The account wizard's last page against the test server, reached through the real setup driver:
// the local folder's state and checks, free space against the remote size, the avatar, the sync
// choices and their dialogs, and "Connect" with the driver's answers.

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "askhook.h"
#include "avatarjob.h"
#include "configfile.h"
#include "settings/elidedlabel.h"
#include "folders/folderman.h"
#include "screenshot.h"
#include "settings/selectivesyncdialog.h"
#include "serverfixture.h"
#include "serverhelpers.h"
#include "testkeychain.h"
#include "theme.h"
#include "utility.h"
#include "vfs.h"
#include "webenginemain.h"
#include "wizard/qprogressindicator.h"
#include "wizard/tarnwickadvancedsetuppage.h"
#include "wizard/tarnwicksetupwizard.h"
#include "wizard/tarnwickwizard.h"
#include "wizard/wizardcommon.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

using namespace TWC;
using namespace TWC::WizardCommon;

namespace {

const QString user = QStringLiteral("alice");
const QString password = QStringLiteral("secret-pw");
const QString notEnoughSpace = QStringLiteral("There isn't enough free space in the local folder!");
// Spells out the login held in `user`. The seeded folders, the avatar path and the scripted
// PROPFIND path spell it too, so they all have to change together.
const QString davRoot = QStringLiteral("/remote.php/dav/files/alice/");
const QString notEmpty = QStringLiteral("Warning: The local folder is not empty. Pick a resolution!");

// Builds a PROPFIND answer with one response whose size property is the given number, so 1000
// becomes <tw:size>1000</tw:size>. The href goes in without XML escaping and must not contain
// characters such as '&' or '<'.
QByteArray sizeMultistatus(const QString &href, qint64 size)
{
    return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" "
           "xmlns:tw=\"http://tarnwick.org/ns\"><d:response><d:href>"
        + href.toUtf8() + "</d:href><d:propstat><d:prop><tw:size>" + QByteArray::number(size)
        + "</tw:size></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
}

// A small red square, so that the avatar shows in the icon's centre.
QByteArray redPng()
{
    // Encoded in memory through the buffer, without a file. The plain fill makes the centre pixel
    // exactly red, which avatar() looks for after the page has scaled and cut the picture.
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Stands in for the object that starts the wizard. The slot is connected by its name, so it needs
// Q_OBJECT and exactly this signature. Results go into a list, so a wizard that reported its end
// twice would show up as two entries.
class Receiver : public QObject {
    Q_OBJECT
public:
    QList<int> results;
public slots:
    void done(int result) { results.append(result); }
};

// The wizard of one run, on a test server of its own, brought to the advanced page.
struct PageRun {
    // Declared first because the server takes its path from it. Members are destroyed in reverse
    // order, so the directory is still there while the server goes down.
    QTemporaryDir dir;
    TestServer server { dir.filePath(QStringLiteral("server")) };
    Receiver receiver;
    // Borrowed from the setup driver and null until the wizard has been started. It may dangle
    // once the wizard has ended, which is why the destructor asks the driver for the running
    // wizard instead.
    TarnwickWizard *wizard = nullptr;

    // Also runs when a failed QVERIFY leaves a test early, so the next run doesn't meet an open
    // wizard. The wizard goes away through the event loop, hence the wait. The body runs before
    // the members are destroyed, so server and receiver still exist while it closes.
    ~PageRun()
    {
        if (TarnwickWizard *running = TarnwickSetupWizard::runningWizardForTests()) {
            running->reject();
            waitUntil([] { return !TarnwickSetupWizard::runningWizardForTests(); });
        }
        AskHook::setHandler({});
    }

    QString local(const QString &name) const { return dir.filePath(QStringLiteral("local/") + name); }

    // Gives the account exactly two empty folders and one file, and the tests count on that. The
    // selective sync dialogs wait for two children below the root, and the size tests expect the
    // bytes of the file.
    bool startServer()
    {
        server.addUser(user, password, QStringLiteral("Alice"));
        if (!server.start())
            return false;
        server.setStatus(TestServer::statusWith(QStringLiteral("11.0.0.0")));
        // Something to size, and folders to choose from.
        for (const QString &folder : { QStringLiteral("Photos"), QStringLiteral("Docs") })
            QDir().mkpath(server.localPath(QStringLiteral("alice/") + folder));
        // These 5000 bytes are the account's whole content, as both folders are empty.
        // selectiveSyncSize() expects the same number.
        QFile seed(server.localPath(QStringLiteral("alice/readme.txt")));
        if (!seed.open(QIODevice::WriteOnly) || seed.write(QByteArray(5000, 'x')) != 5000)
            return false;
        // Creates the parent of the local folders and nothing in it, so a name from local() stands
        // for a folder that doesn't exist yet but can be created.
        return QDir().mkpath(dir.filePath(QStringLiteral("local")));
    }

    // Through the server address and the password page to the advanced page.
    bool reachPage(const QString &remoteFolder = QString())
    {
        // From here on the driver does the real work of address check and login. Each next()
        // starts requests to the server, so the function polls the page id and gives up with false
        // when a page isn't reached.
        TarnwickSetupWizard::runWizard(&receiver, SLOT(done(int)));
        wizard = TarnwickSetupWizard::runningWizardForTests();
        if (!wizard)
            return false;
        // Has to be set before the advanced page is entered, since the page words its texts by the
        // remote folder when it is initialised.
        if (!remoteFolder.isEmpty())
            wizard->setRemoteFolder(remoteFolder);
        wizard->setTWUrl(server.url().toString(QUrl::StripTrailingSlash));
        wizard->next();
        if (!waitUntil([this] { return wizard->currentId() == Page_HttpCreds; }))
            return false;
        wizard->setField(QStringLiteral("TWUser"), user);
        wizard->setField(QStringLiteral("TWPasswd"), password);
        wizard->next();
        if (!waitUntil([this] { return wizard->currentId() == Page_AdvancedSetup; }))
            return false;
        // The page's own part: the test plays the driver's answers to "Connect".
        QObject::disconnect(wizard, &TarnwickWizard::createLocalAndRemoteFolders, nullptr, nullptr);
        return true;
    }

    // Needs `wizard` to be set, but not that the page is the current one: proposal() uses it
    // without a login.
    TarnwickAdvancedSetupPage *page() const
    {
        return qobject_cast<TarnwickAdvancedSetupPage *>(wizard->page(Page_AdvancedSetup));
    }
    // Looks a widget up by object name and type and gives null when either differs, so renaming a
    // widget in the page breaks the tests that use the name.
    template <typename T> T *child(const QString &name) const { return page()->findChild<T *>(name); }
    QLabel *label(const QString &name) const { return child<QLabel>(name); }
    QRadioButton *radio(const QString &name) const { return child<QRadioButton>(name); }
    // A hidden label counts as no error, whatever text it still holds. isHidden() looks at the
    // label's own flag, so the result doesn't depend on whether the window around it is on screen.
    QString shownError() const
    {
        QLabel *error = label(QStringLiteral("errorLabel"));
        return error->isHidden() ? QString() : error->text();
    }
    QString statusText() const
    {
        QLabel *status = label(QStringLiteral("syncModeLabel"));
        return status->isHidden() ? QString() : status->text();
    }
    bool connectEnabled() const { return wizard->button(QWizard::FinishButton)->isEnabled(); }
    // A negative size means that none is known. Tests wait for this before checking messages, so
    // that a late quota answer can't change the page between two checks.
    bool quotaAnswered() const { return page()->remoteSize() >= 0; }

    // "Choose different folder", answered with `path` (or cancelled for an empty one).
    void chooseFolder(const QString &path)
    {
        // Answers in place of the user while click() is still running, so callers can check the
        // page right after chooseFolder() returns. A dialog of another type is rejected. The int()
        // casts give the lambda a single return type.
        AskHook::setHandler([path](QDialog &dialog) {
            auto *picker = qobject_cast<QFileDialog *>(&dialog);
            if (!picker || path.isEmpty())
                return int(QDialog::Rejected);
            picker->selectFile(path);
            return int(QDialog::Accepted);
        });
        child<QPushButton>(QStringLiteral("pbSelectLocalFolder"))->click();
        // Also drops a handler the caller had set before, so a test that needs its own handler has
        // to install it after choosing the folder.
        AskHook::setHandler({});
    }

    // Answers the quota request of the next page visit as scripted, and waits for it.
    bool requota(const ScriptedReply &reply, qint64 expectedSize)
    {
        // Queued before the page is initialised, because initializePage() sends the request this
        // reply is meant for. For a failing reply the expected size is -1.
        server.addScriptedReply(reply);
        page()->initializePage();
        return waitUntil([&] { return page()->remoteSize() == expectedSize; });
    }
};

// A registry folder of an account at `url` with `login`, whose journal makes its folder a sync folder.
struct OtherFolder {
    AccountStatePtr state;
    Folder *folder = nullptr;

    // Registers a local folder with the global folder manager for an account of its own, which
    // needs no login on the server. Returns false if the directory can't be made or the folder is
    // refused. With keepJournal false the journal files are deleted again, so that the folder is
    // known from the registry alone.
    bool add(const QUrl &url, const QString &login, const QString &localPath, bool keepJournal)
    {
        AccountPtr account = makeAccount(url, new KnownCredentials(login, password));
        account->setDavUser(login);
        state = AccountStatePtr(new AccountState(account));
        FolderDefinition definition;
        // The login doubles as the alias, so folders of two different users don't clash in the
        // folder manager.
        definition.alias = login;
        definition.localPath = localPath + QLatin1Char('/');
        definition.targetPath = QStringLiteral("/");
        if (!QDir().mkpath(localPath))
            return false;
        folder = FolderMan::instance()->addFolder(state.data(), definition);
        if (!folder)
            return false;
        if (!keepJournal) {
            // The journal's name starts with a dot, so the listing finds it only with
            // QDir::Hidden.
            for (const QString &name :
                QDir(localPath).entryList({ QStringLiteral(".sync_*") }, QDir::Files | QDir::Hidden))
                QFile::remove(localPath + QLatin1Char('/') + name);
        }
        return true;
    }

    // The folder manager is shared by the whole test program, so a folder left behind would make
    // later tests see their folder as taken. The body runs before `state` is released, so the
    // folder goes while its account state still exists.
    ~OtherFolder()
    {
        if (folder)
            FolderMan::instance()->removeFolder(folder);
    }
};

} // namespace

// Each test builds its own PageRun, and with it a server and a wizard, so tests share nothing but
// process-wide state: the folder manager, the keychain, the theme and the settings in _confDir.
// init() and cleanup() put the last three back between tests and data rows. Most tests bring the
// wizard to the page, act as the user through its widgets and then play the driver by calling
// displayError() or successfulStep().
class TestAdvancedSetupPage : public QObject {
    Q_OBJECT

    QTemporaryDir _confDir;
    TestKeychain _keychain;
    std::unique_ptr<FolderMan> _folderMan;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_confDir.isValid());
        ConfigFile::setConfDir(_confDir.path());
        // Created after the settings directory is set, so that it doesn't read the folders of a
        // real configuration. OtherFolder reaches this object through FolderMan::instance().
        _folderMan = std::make_unique<FolderMan>();
        Theme::instance()->setForceOverrideServerUrl(false);
    }

    void init()
    {
        // Installed anew for each test and each data row, so that the login of one run isn't there
        // for the next.
        _keychain.install();
        ConfigFile().setOverrideLocalDir(QString());
    }

    // Runs after each data row too, also after a failed one. It resets the hooks and overrides
    // that a test left early may not have undone; nullopt gives the mode and the branding back to
    // the program's own choice.
    void cleanup()
    {
        AskHook::setHandler({});
        TarnwickWizard::setBestVfsModeForTests(std::nullopt);
        Theme::setVirtualFilesBrandingForTests(std::nullopt);
        Theme::instance()->setForceOverrideServerUrl(false);
        ConfigFile config;
        config.setOverrideLocalDir(QString());
        config.setOverrideServerUrl(QString());
    }

    void cleanupTestCase()
    {
        // Folders refer to account states, so the folder manager goes first.
        _folderMan.reset();
        AccountManager::instance()->shutdown();
    }

    // The chosen folder's state: what the page says about it and whether "Connect" can be pressed.
    void folderState_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("error"); // %1: the folder
        // Whether "Connect" can be pressed. It is a column of its own because an error text and a
        // disabled button don't always go together: the last row shows an error and stays enabled.
        QTest::addColumn<bool>("enabled");

        QTest::newRow("missing") << "missing"
                                 << ""
                                 << "" << true;
        QTest::newRow("empty") << "empty"
                               << ""
                               << "" << true;
        // Hidden entries don't make a folder count as filled, so no resolution is asked for.
        QTest::newRow("only hidden entries") << "hidden"
                                             << ""
                                             << "" << true;
        QTest::newRow("not empty") << "non-empty" << notEmpty << "" << true;
        QTest::newRow("a file in the way")
            << "file"
            << ""
            << "Please choose a different location. The path %1 isn't a folder." << false;
        QTest::newRow("another account's folder")
            << "other account"
            << ""
            << "Please choose a different location. %1 is already being used as a sync folder." << false;
        // Shown, but the same account may take its folder again.
        QTest::newRow("this account's folder")
            << "same account"
            << ""
            << "Please choose a different location. %1 is already being used as a sync folder for %2." << true;
    }

    // Brings the folder into the named state, picks it through the file dialog and compares
    // everything the page shows. "missing" has no branch below, because the folder doesn't exist
    // until a branch creates it.
    void folderState()
    {
        QFETCH(QString, state);
        QFETCH(QString, status);
        QFETCH(QString, error);
        QFETCH(bool, enabled);

        PageRun run;
        QVERIFY(run.startServer());
        QVERIFY(run.reachPage());
        QVERIFY(waitUntil([&] { return run.quotaAnswered(); }));
        const QString folder = run.local(QStringLiteral("Sync"));
        // Declared after `run`, so it is destroyed first and takes its folder out of the folder
        // manager while the server is still up.
        OtherFolder other;
        QUrl serverUrl(run.wizard->twUrl());
        if (state == QLatin1String("empty")) {
            QVERIFY(QDir().mkpath(folder));
        } else if (state == QLatin1String("hidden")) {
            QVERIFY(QDir().mkpath(folder + QStringLiteral("/.cache")));
            QFile hidden(folder + QStringLiteral("/.directory"));
            // Opening for writing is enough to create the empty file; it is closed when the block
            // ends.
            QVERIFY(hidden.open(QIODevice::WriteOnly));
        } else if (state == QLatin1String("non-empty")) {
            QFile file(folder + QStringLiteral("/notes.txt"));
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (state == QLatin1String("file")) {
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (state == QLatin1String("other account")) {
            // The journal stays here, so the folder is recognisable as a sync folder by its
            // content. The message names no account.
            QVERIFY(other.add(serverUrl, QStringLiteral("bob"), folder, true));
        } else if (state == QLatin1String("same account")) {
            // Without the journal the page has to find the folder in the registry, where it can
            // tell whose it is. That gives the message with the account's address and leaves
            // "Connect" enabled.
            QVERIFY(other.add(serverUrl, user, folder, false));
        }

        run.chooseFolder(folder);
        QCOMPARE(run.wizard->property("localFolder").toString(), folder);
        QCOMPARE(run.page()->localFolder(), folder);
        QCOMPARE(
            run.child<ElidedLabel>(QStringLiteral("localFolderPathLabel"))->text(), QDir::toNativeSeparators(folder));
        QCOMPARE(run.statusText(), status);
        // The two resolution radios belong to the "not empty" warning, so they have to appear and
        // vanish together with it.
        const bool resolution = !status.isEmpty();
        QCOMPARE(run.radio(QStringLiteral("rKeepLocal"))->isVisible(), resolution);
        QCOMPARE(run.radio(QStringLiteral("cbSyncFromScratch"))->isVisible(), resolution);
        serverUrl.setUserName(user);
        QCOMPARE(run.shownError(),
            error.isEmpty() ? QString() : error.arg(QDir::toNativeSeparators(folder), serverUrl.toString()));
        QCOMPARE(run.connectEnabled(), enabled);
        // The button follows isComplete(), so a difference here would mean that the page didn't
        // announce its change.
        QCOMPARE(run.page()->isComplete(), enabled);
        // The free space is shown for a refused folder too, since it belongs to the volume and not
        // to the folder.
        QVERIFY(run.label(QStringLiteral("lFreeSpace"))->text().endsWith(QStringLiteral(" free space")));

        if (state == QLatin1String("empty"))
            TestHelpers::saveScreenshot(*run.wizard, QStringLiteral("advancedsetup/empty"));
        if (state == QLatin1String("non-empty")) {
            TestHelpers::saveScreenshot(*run.wizard, QStringLiteral("advancedsetup/non-empty"));
            // "Keep local data" is the default; the other choice is the wizard's field.
            QVERIFY(run.radio(QStringLiteral("rKeepLocal"))->isChecked());
            QCOMPARE(run.wizard->field(QStringLiteral("TWSyncFromScratch")).toBool(), false);
            // The radios exclude each other, so one click changes both the field and the default
            // choice.
            run.radio(QStringLiteral("cbSyncFromScratch"))->click();
            QCOMPARE(run.wizard->field(QStringLiteral("TWSyncFromScratch")).toBool(), true);
            QVERIFY(!run.radio(QStringLiteral("rKeepLocal"))->isChecked());
        }
        if (!enabled) {
            // A cancelled dialog and "Synchronize everything" keep the reason shown.
            run.chooseFolder(QString());
            // Neither action changes the folder, so the reason it was refused still holds.
            QVERIFY(!run.shownError().isEmpty());
            run.radio(QStringLiteral("rSyncEverything"))->click();
            QVERIFY(!run.shownError().isEmpty());
            QVERIFY(!run.connectEnabled());
        }
    }

    // The remote size against the free space of the folder's volume.
    void remoteSize_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("huge");
        QTest::addColumn<qint64>("expectedSize");
        QTest::addColumn<QString>("error");

        // An expected size of 0 stands for twice the free space.
        QTest::newRow("fits") << 207 << false << qint64(1000) << QString();
        QTest::newRow("more than the free space") << 207 << true << qint64(0) << notEnoughSpace;
        // Without an answer the size is unknown. That gives neither a size text nor a warning, and
        // the user can still connect.
        QTest::newRow("quota error") << 500 << false << qint64(-1) << QString();
    }

    // The first quota answer, the real one from the server, is awaited before the scripted one is
    // queued, so the two can't be mixed up. The page is then initialised again and has to take
    // over the new size.
    void remoteSize()
    {
        QFETCH(int, status);
        QFETCH(bool, huge);
        QFETCH(qint64, expectedSize);
        QFETCH(QString, error);

        PageRun run;
        QVERIFY(run.startServer());
        QVERIFY(run.reachPage());
        QVERIFY(waitUntil([&] { return run.quotaAnswered(); }));
        const QString folder = run.local(QStringLiteral("Sync"));
        run.chooseFolder(folder);
        QCOMPARE(run.shownError(), QString());

        // Measured in the run's temporary directory, which also holds the chosen folder, so both
        // are on the same volume.
        const qint64 free = QStorageInfo(run.dir.path()).bytesAvailable();
        QVERIFY(free > 0);
        // Twice the free space leaves room for other programs that free disk space between this
        // line and the page's own check. With 10 GB free the server claims 20 GB and one byte.
        if (huge)
            expectedSize = free * 2 + 1;
        ScriptedReply reply;
        reply.method = "PROPFIND";
        reply.path = QStringLiteral("/remote.php/dav/files/alice*");
        reply.status = status;
        reply.headers = { { "Content-Type", "application/xml; charset=utf-8" } };
        reply.body = status == 207 ? sizeMultistatus(davRoot, expectedSize) : QByteArray("<d:error xmlns:d=\"DAV:\"/>");
        QVERIFY(run.requota(reply, expectedSize));

        QCOMPARE(run.label(QStringLiteral("lSyncEverythingSizeLabel"))->text(),
            status == 207 ? QStringLiteral("(%1)").arg(Utility::octetsToString(expectedSize)) : QString());
        QCOMPARE(run.shownError(), error);
        // Short of space is a warning; the page can still complete.
        QVERIFY(run.connectEnabled());
        if (huge) {
            TestHelpers::saveScreenshot(*run.wizard, QStringLiteral("advancedsetup/low-space"));
            // Clicking "everything" again keeps the warning.
            run.radio(QStringLiteral("rSyncEverything"))->click();
            QCOMPARE(run.shownError(), notEnoughSpace);
        }
    }

    // The user's picture in place of the application icon, cut to a circle; the icon stays without one.
    void avatar_data()
    {
        QTest::addColumn<bool>("hasAvatar");
        QTest::newRow("avatar") << true;
        QTest::newRow("404") << false;
    }

    // The request for the picture is awaited first in both rows. In the 404 row this proves that
    // the icon stayed because there was no picture, and not because the page hadn't asked yet.
    void avatar()
    {
        QFETCH(bool, hasAvatar);
        PageRun run;
        QVERIFY(run.startServer());
        if (hasAvatar)
            run.server.setAvatar(user, redPng());
        QVERIFY(run.reachPage());
        QLabel *icon = run.label(QStringLiteral("lServerIcon"));
        // A missing pixmap gives an invalid colour, which equals no real one, so this can be
        // polled before the page has set an icon.
        const auto centre = [icon] {
            const QImage image = icon->pixmap().toImage();
            return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
        };
        const auto corner = [icon] { return icon->pixmap().toImage().pixelColor(0, 0); };
        const auto avatarRequested = [&] {
            // Matches by prefix, so the test doesn't depend on the picture size that may follow
            // the user name.
            for (const LoggedRequest &r : run.server.requests())
                if (r.target.startsWith("/remote.php/dav/avatars/alice/"))
                    return true;
            return false;
        };
        QVERIFY(waitUntil(avatarRequested));
        if (hasAvatar) {
            // The server logs the request before the picture has arrived, so the icon has to be
            // polled as well.
            QVERIFY(waitUntil([&] { return centre() == QColor(Qt::red); }));
            // Outside the circle the picture is transparent.
            QCOMPARE(corner().alpha(), 0);
        } else {
            // Nothing signals that an icon was left alone, so a short fixed wait gives a wrong
            // change time to show.
            QTest::qWait(200);
            QVERIFY(centre() != QColor(Qt::red));
        }
        QCOMPARE(run.label(QStringLiteral("userNameLabel"))->text(), QStringLiteral("Alice"));
        const QString address = run.server.url().toString(QUrl::StripTrailingSlash);
        QVERIFY2(address.endsWith(run.label(QStringLiteral("serverAddressLabel"))->text()), qPrintable(address));
        QVERIFY(!run.label(QStringLiteral("serverAddressLabel"))->text().startsWith(QStringLiteral("http")));
    }

    // The proposal: the default folder when free, a free name beside it when taken; the override folder as it stands.
    void proposal()
    {
        {
            // Each half has its own scope, so the first wizard is closed by ~PageRun before the
            // second one starts.
            PageRun run;
            QVERIFY(run.startServer());
            const QString taken = run.local(QStringLiteral("Taken"));
            QVERIFY(QDir().mkpath(taken));
            TarnwickSetupWizard::runWizard(&run.receiver, SLOT(done(int)));
            run.wizard = TarnwickSetupWizard::runningWizardForTests();
            // The property is where the page finds its default folder. The directory exists
            // already, so the page has to move on from "Taken" to "Taken2".
            run.wizard->setProperty("localFolder", taken);
            // The page only: its proposal does not depend on the login.
            run.page()->initializePage();
            QCOMPARE(run.page()->localFolder(), taken + QStringLiteral("2"));
        }
        {
            PageRun run;
            QVERIFY(run.startServer());
            const QString forced = run.local(QStringLiteral("Forced"));
            // Exists beforehand like "Taken" above, yet no number may be added: an override folder
            // is used exactly as configured.
            QVERIFY(QDir().mkpath(forced));
            ConfigFile().setOverrideLocalDir(forced);
            QVERIFY(run.reachPage());
            QCOMPARE(run.page()->localFolder(), forced);
            // The wizard is not accepted without a forced server address.
            QTest::qWait(50);
            // The wait gives an automatic "Connect" time to happen, so staying on the page is a
            // real result. The second check shows that the override has not been used up either.
            QCOMPARE(run.wizard->currentId(), int(Page_AdvancedSetup));
            QCOMPARE(ConfigFile().overrideLocalDir(), forced);
        }
    }

    // A remote folder below the root is named in the status, and on the "everything" choice.
    void remoteFolderText_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<bool>("described");
        QTest::newRow("root") << "/" << false;
        QTest::newRow("sub-folder") << "/Photos" << true;
    }

    // Uses a real folder of the seeded account as the sub-folder. The folder is chosen after the
    // page is reached, because the status names the local folder too.
    void remoteFolderText()
    {
        QFETCH(QString, remote);
        QFETCH(bool, described);
        PageRun run;
        QVERIFY(run.startServer());
        QVERIFY(run.reachPage(remote));
        // The name looks like markup on purpose. Put into the label unescaped, "<b>" would be
        // taken as a tag and disappear from the shown path.
        const QString folder = run.local(QStringLiteral("A<b>"));
        QVERIFY(QDir().mkpath(folder));
        run.chooseFolder(folder);
        const QString expected = described
            ? Utility::escape(QStringLiteral("%1 folder \"%2\" is synced to local folder \"%3\"")
                                  .arg(Theme::instance()->appName(), remote, QDir::toNativeSeparators(folder)))
            : QString();
        // Reads the text itself instead of statusText(), so that a leftover text in a hidden label
        // would fail the "root" row.
        QCOMPARE(run.label(QStringLiteral("syncModeLabel"))->text(), expected);
        QCOMPARE(run.radio(QStringLiteral("rSyncEverything"))->text(),
            described ? QStringLiteral("Sync the folder \"%1\"").arg(remote)
                      : QStringLiteral("Synchronize everything from server"));
    }

    // "Choose what to sync": the dialog's block list, the radio it selects and the size it shows.
    void selectiveSync_data()
    {
        QTest::addColumn<QString>("uncheck"); // a top folder, or empty
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QStringList>("blacklist");
        QTest::addColumn<QString>("checked");

        // Entries of the block list end with a slash, so "Photos" in the tree becomes "Photos/".
        QTest::newRow("one folder left out") << "Photos" << true << QStringList { "Photos/" } << "rSelectiveSync";
        QTest::newRow("nothing left out") << "" << true << QStringList() << "rSyncEverything";
        // The folder is unchecked in the dialog before it is cancelled, so the row shows that the
        // change is thrown away.
        QTest::newRow("cancelled") << "Photos" << false << QStringList() << "rSyncEverything";
    }

    // The dialog runs inside click(), so the handler does all the user's work there and the checks
    // can follow at once. The block list is compared on the page and on the wizard, since the
    // driver takes it from the wizard.
    void selectiveSync()
    {
        QFETCH(QString, uncheck);
        QFETCH(bool, accept);
        QFETCH(QStringList, blacklist);
        QFETCH(QString, checked);

        PageRun run;
        QVERIFY(run.startServer());
        QVERIFY(run.reachPage());
        QVERIFY(waitUntil([&] { return run.quotaAnswered(); }));
        bool shown = false;
        AskHook::setHandler([&](QDialog &dialog) {
            auto *selective = qobject_cast<SelectiveSyncDialog *>(&dialog);
            if (!selective)
                return int(QDialog::Rejected);
            // Proves that the right dialog came up. Without it the "cancelled" row would also pass
            // if no dialog had been opened.
            shown = true;
            auto *tree = selective->findChild<QTreeWidget *>();
            // The tree is filled from the server after the dialog opens. One root with two
            // children, "Photos" and "Docs", means that it is complete and its items can be
            // changed.
            if (!waitUntil(
                    [tree] { return tree->topLevelItemCount() == 1 && tree->topLevelItem(0)->childCount() == 2; }))
                return int(QDialog::Rejected);
            QTreeWidgetItem *root = tree->topLevelItem(0);
            for (int i = 0; i < root->childCount(); ++i) {
                // An empty name matches no item, so the row "nothing left out" accepts the tree as
                // it is.
                if (root->child(i)->text(0) == uncheck)
                    root->child(i)->setCheckState(0, Qt::Unchecked);
            }
            TestHelpers::saveScreenshot(dialog, QStringLiteral("advancedsetup/selective-dialog"));
            return int(accept ? QDialog::Accepted : QDialog::Rejected);
        });
        run.child<QPushButton>(QStringLiteral("bSelectiveSync"))->click();
        QVERIFY(shown);
        QCOMPARE(run.page()->selectiveSyncBlacklist(), blacklist);
        QVERIFY(run.radio(checked)->isChecked());
        QCOMPARE(run.wizard->selectiveSyncBlacklist(), blacklist);
        const QString sizeText = run.label(QStringLiteral("lSelectiveSyncSizeLabel"))->text();
        if (checked == QLatin1String("rSelectiveSync")) {
            // What is left to download: the empty "Docs".
            QVERIFY(!run.page()->isConfirmBigFolderChecked());
            TestHelpers::saveScreenshot(*run.wizard, QStringLiteral("advancedsetup/selective-size"));
            // Back to everything: the list goes, the plain click selects it.
            run.radio(QStringLiteral("rSyncEverything"))->click();
            // Switching back drops the selection itself and not just its radio, otherwise folders
            // would be left out although everything is shown as chosen.
            QCOMPARE(run.page()->selectiveSyncBlacklist(), QStringList());
            QVERIFY(!run.radio(QStringLiteral("rSelectiveSync"))->isChecked());
            QCOMPARE(run.label(QStringLiteral("lSelectiveSyncSizeLabel"))->text(), QString());
        } else {
            // No size may stand next to a choice that isn't selected.
            QCOMPARE(sizeText, QString());
        }
    }

    // Its size: what the selection downloads, next to the choice.
    void selectiveSyncSize()
    {
        PageRun run;
        QVERIFY(run.startServer());
        QVERIFY(run.reachPage());
        // Finds the tree in whatever dialog appears and rejects if there is none; the block list
        // check below then fails.
        AskHook::setHandler([&](QDialog &dialog) {
            auto *tree = dialog.findChild<QTreeWidget *>();
            if (!tree || !waitUntil([tree] {
                    return tree->topLevelItemCount() == 1 && tree->topLevelItem(0)->childCount() == 2;
                }))
                return int(QDialog::Rejected);
            QTreeWidgetItem *root = tree->topLevelItem(0);
            for (int i = 0; i < root->childCount(); ++i) {
                // Leaves out the empty "Docs". What remains is the readme of 5000 bytes and the
                // empty "Photos", so the size must be that of the readme alone.
                if (root->child(i)->text(0) == QLatin1String("Docs"))
                    root->child(i)->setCheckState(0, Qt::Unchecked);
            }
            return int(QDialog::Accepted);
        });
        run.child<QPushButton>(QStringLiteral("bSelectiveSync"))->click();
        QCOMPARE(run.page()->selectiveSyncBlacklist(), QStringList { QStringLiteral("Docs/") });
        QCOMPARE(run.label(QStringLiteral("lSelectiveSyncSizeLabel"))->text(),
            QStringLiteral("(%1)").arg(Utility::octetsToString(5000)));
    }

    // The virtual-files choice: asked first, shown only where a mode exists and the branding offers it.
    void virtualFiles_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("chosen");

        QTest::newRow("suffix, enabled") << int(Vfs::WithSuffix) << true << "Enable experimental placeholder mode"
                                         << true;
        QTest::newRow("suffix, stay safe") << int(Vfs::WithSuffix) << true << "Stay safe" << false;
        // No answer is given in the last two rows, because the choice is hidden and the question
        // can't come up.
        QTest::newRow("no mode") << int(Vfs::Off) << true << "" << false;
        QTest::newRow("branding hides it") << int(Vfs::WithSuffix) << false << "" << false;
    }

    // The question comes from a message box inside click(). Its answer decides whether the radio
    // gets selected, so the test counts the questions and compares the page, the wizard and the
    // other radio after each click.
    void virtualFiles()
    {
        QFETCH(int, mode);
        QFETCH(bool, offered);
        QFETCH(QString, answer);
        QFETCH(bool, chosen);

        // Mode and branding are replaced before the wizard is built, so the page sees them from
        // its first initialisation. cleanup() takes both back.
        TarnwickWizard::setBestVfsModeForTests(Vfs::Mode(mode));
        Theme::VirtualFilesBranding branding;
        branding.disableForSyncFolder = !offered;
        branding.showOption = true;
        Theme::setVirtualFilesBrandingForTests(branding);

        PageRun run;
        QVERIFY(run.startServer());
        QVERIFY(run.reachPage());
        QRadioButton *vfs = run.radio(QStringLiteral("rVirtualFileSync"));
        // Both conditions are needed: a mode must exist and the branding must not hide it. With
        // either missing there is nothing to click, so the test ends below.
        const bool visible = offered && mode != int(Vfs::Off);
        QCOMPARE(vfs->isVisible(), visible);
        if (!visible)
            return;
        QCOMPARE(vfs->text(),
            QStringLiteral("Use &virtual files instead of downloading content immediately (experimental)"));

        // A plain click on it does not select it before the question is answered.
        int asked = 0;
        AskHook::setHandler([&](QDialog &dialog) {
            ++asked;
            auto *box = qobject_cast<QMessageBox *>(&dialog);
            for (QAbstractButton *b : box->buttons()) {
                // Picks the button by its text, so a changed wording makes the answer fall through
                // to a rejection. The click ends the box, and its own result is handed back as if
                // the user had pressed the button.
                if (b->text() == answer) {
                    b->click();
                    return box->result();
                }
            }
            return int(QDialog::Rejected);
        });
        // Selected folders first: choosing virtual files drops them.
        vfs->click();
        QCOMPARE(asked, 1);
        QCOMPARE(vfs->isChecked(), chosen);
        QCOMPARE(run.page()->useVirtualFileSync(), chosen);
        QCOMPARE(run.wizard->useVirtualFileSync(), chosen);
        // After a refusal the former choice has to be selected again, as one of the radios must
        // hold.
        QCOMPARE(run.radio(QStringLiteral("rSyncEverything"))->isChecked(), !chosen);
        // Once chosen, another click asks nothing.
        vfs->click();
        // A chosen radio asks nothing more and the count stays 1. A refused one is still
        // unselected, so the second click asks again and the count is 2.
        QCOMPARE(asked, chosen ? 1 : 2);

        if (chosen) {
            // "Synchronize everything" unselects it again.
            run.radio(QStringLiteral("rSyncEverything"))->click();
            QVERIFY(!vfs->isChecked());
            QVERIFY(!run.page()->useVirtualFileSync());
        }
    }

    // A partition root leaves only "everything": virtual files are refused with the reason on the choice.
    void partitionRoot()
    {
        // Replaces the mode so that virtual files are on offer on any platform, including those
        // without drive letters. The path "C:/" is then judged by its form alone.
        TarnwickWizard::setBestVfsModeForTests(Vfs::WithSuffix);
        Theme::setVirtualFilesBrandingForTests(Theme::VirtualFilesBranding { false, false, true });
        PageRun run;
        QVERIFY(run.startServer());
        QVERIFY(run.reachPage());
        QRadioButton *vfs = run.radio(QStringLiteral("rVirtualFileSync"));
        // A file dialog here resolves every name to a local path; the chosen folder is handed on as typed.
        QVERIFY(QMetaObject::invokeMethod(run.page(), "slotLocalFolderChosen", Q_ARG(QString, QStringLiteral("C:/"))));
        QCOMPARE(vfs->text(),
            QStringLiteral("Virtual files are not supported for Windows partition roots as local folder. "
                           "Please choose a valid subfolder under drive letter."));
        // The choice stays visible but disabled, so that its text can tell the reason.
        QVERIFY(!vfs->isEnabled());
        QVERIFY(run.radio(QStringLiteral("rSyncEverything"))->isChecked());

        run.chooseFolder(run.local(QStringLiteral("Sync")));
        // The refusal belongs to the folder, so an ordinary folder has to bring back both the
        // choice and its normal text.
        QVERIFY(vfs->isEnabled());
        QCOMPARE(vfs->text(),
            QStringLiteral("Use &virtual files instead of downloading content immediately (experimental)"));
        QCOMPARE(run.shownError(), QString());
    }

    // Cloud Files: chosen from the start without a question, but not when the branding hides the choice.
    void cloudFiles_data()
    {
        QTest::addColumn<bool>("offered");
        QTest::newRow("offered") << true;
        QTest::newRow("hidden") << false;
    }

    // Checks the page's decisions with the mode replaced, so it doesn't need the real Cloud Files
    // interface. The first part covers the preselection, the second a location that can't hold
    // virtual files, the third one that can.
    void cloudFiles()
    {
        QFETCH(bool, offered);
        TarnwickWizard::setBestVfsModeForTests(Vfs::WindowsCfApi);
        Theme::setVirtualFilesBrandingForTests(Theme::VirtualFilesBranding { !offered, false, true });
        PageRun run;
        QVERIFY(run.startServer());
        QVERIFY(run.reachPage());
        QRadioButton *vfs = run.radio(QStringLiteral("rVirtualFileSync"));
        QCOMPARE(vfs->isVisible(), offered);
        QCOMPARE(vfs->isChecked(), offered);
        // The wizard must agree with the radio from the start, since the driver would otherwise
        // set up a folder with other settings than those shown.
        QCOMPARE(run.wizard->useVirtualFileSync(), offered);
        QCOMPARE(run.radio(QStringLiteral("rSyncEverything"))->isChecked(), !offered);
        if (!offered)
            return;
        QCOMPARE(vfs->text(), QStringLiteral("Use &virtual files instead of downloading content immediately "));

        // A volume root refuses Cloud Files: "Connect" warns and stays.
        run.chooseFolder(QStringLiteral("/"));
        // Picking an unsuitable location doesn't change the choice; the refusal comes with
        // "Connect".
        QVERIFY(vfs->isChecked());
        // validatePage() returns false both when it refuses and when it has asked for the folders
        // and waits. The number of signals is what tells the two cases apart.
        QSignalSpy create(run.page(), &TarnwickAdvancedSetupPage::createLocalAndRemoteFolders);
        QString title;
        QString text;
        // Installed after chooseFolder(), which clears the handler when it is done.
        AskHook::setHandler([&](QDialog &dialog) {
            title = dialog.windowTitle();
            text = qobject_cast<QMessageBox *>(&dialog)->text();
            TestHelpers::saveScreenshot(dialog, QStringLiteral("advancedsetup/vfs-unsupported"));
            return int(QMessageBox::Ok);
        });
        QVERIFY(!run.page()->validatePage());
        QCOMPARE(title, QStringLiteral("Virtual files are not supported at the selected location"));
        QCOMPARE(text,
            QStringLiteral("Please choose a different location. / is a drive. It doesn't support virtual files."));
        QCOMPARE(create.count(), 0);
        AskHook::setHandler({});

        // A folder on a volume that has them: the folders are asked for, with virtual files.
        const QString folder = run.local(QStringLiteral("Sync"));
        run.chooseFolder(folder);
        // False again, but this time because the page waits for the driver, as the one signal
        // below shows.
        QVERIFY(!run.page()->validatePage());
        QCOMPARE(create.count(), 1);
        QCOMPARE(create.first().first().toString(), folder);
        QVERIFY(run.wizard->useVirtualFileSync());
        // Plays a failing driver to end the waiting, so that the choices can be used again.
        run.wizard->displayError(QStringLiteral("stop"), false);

        run.radio(QStringLiteral("rSyncEverything"))->click();
        QVERIFY(!vfs->isChecked());
    }

    // "Connect": the folders asked of the driver, waiting with the spinner, its error or its success.
    void connect()
    {
        // Follows one "Connect" through its states: waiting, an error that allows another try,
        // waiting again, and success. reachPage() has cut the driver off, so each answer comes
        // from this test at a known moment.
        PageRun run;
        QVERIFY(run.startServer());
        QVERIFY(run.reachPage());
        QVERIFY(waitUntil([&] { return run.quotaAnswered(); }));
        const QString folder = run.local(QStringLiteral("Sync"));
        run.chooseFolder(folder);
        run.child<QCheckBox>(QStringLiteral("confCheckBoxSize"))->setChecked(true);
        // An arbitrary value that differs from the other tests' limits, so finding it in the
        // settings proves that the page saved it.
        run.child<QSpinBox>(QStringLiteral("confSpinBox"))->setValue(321);
        run.child<QCheckBox>(QStringLiteral("confCheckBoxExternal"))->setChecked(true);
        QVERIFY(run.wizard->isConfirmBigFolderChecked());

        QSignalSpy create(run.wizard, &TarnwickWizard::createLocalAndRemoteFolders);
        auto *spinner = run.page()->findChild<QProgressIndicator *>();
        QVERIFY(spinner);
        QVERIFY(!spinner->isVisible());
        run.wizard->button(QWizard::FinishButton)->click();
        QCOMPARE(create.count(), 1);
        // The local folder goes out as chosen and the remote one is the root, because reachPage()
        // was called without a remote folder.
        QCOMPARE(create.first(), (QVariantList { folder, QStringLiteral("/") }));
        QVERIFY(spinner->isVisible());
        QVERIFY(spinner->isAnimated());
        // While the driver works the page counts as incomplete. This keeps the button disabled, so
        // that a second press can't ask for the folders twice.
        QVERIFY(!run.page()->isComplete());
        QVERIFY(!run.connectEnabled());
        // The limits are written when "Connect" is pressed, before the driver has answered.
        QCOMPARE(ConfigFile().newBigFolderSizeLimit(), std::make_pair(true, qint64(321)));
        QVERIFY(ConfigFile().confirmExternalStorage());
        TestHelpers::saveScreenshot(*run.wizard, QStringLiteral("advancedsetup/checking"));
        // A quota answer arriving now, however large, neither shows an error nor ends the checking.
        QVERIFY(QMetaObject::invokeMethod(run.page(), "slotQuotaRetrieved",
            Q_ARG(QVariantMap, (QVariantMap { { QStringLiteral("size"), 1e18 } }))));
        QCOMPARE(run.shownError(), QString());
        QVERIFY(spinner->isAnimated());
        QVERIFY(!run.connectEnabled());

        // The driver's error: shown, and "Connect" again.
        run.wizard->displayError(QStringLiteral("The remote folder could not be created."), false);
        QCOMPARE(run.shownError(), QStringLiteral("The remote folder could not be created."));
        QVERIFY(run.connectEnabled());
        TestHelpers::saveScreenshot(*run.wizard, QStringLiteral("advancedsetup/error"));
        run.wizard->button(QWizard::FinishButton)->click();
        QCOMPARE(create.count(), 2);
        // The old error must go as soon as a new try starts, or it would stand next to the running
        // spinner.
        QCOMPARE(run.shownError(), QString());

        // Success ends the wizard once; a further "Connect" asks nothing more.
        run.wizard->successfulStep();
        QVERIFY(!spinner->isVisible());
        // 1 is QDialog::Accepted. The wizard may finish through the event loop, so the list is
        // polled, and comparing the whole list also catches a second report.
        QTRY_COMPARE(run.receiver.results, QList<int> { 1 });
        // After success the page lets the wizard finish: validatePage() returns true and asks for
        // no folders.
        QVERIFY(run.page()->validatePage());
        QCOMPARE(create.count(), 2);
    }

    // The size limits are the "everything" choice's: another choice leaves them as they were.
    void connectWithSelectionKeepsLimits()
    {
        // Stored before the wizard starts, so the page has to load these values into its widgets.
        // The same pair is expected at the end.
        ConfigFile().setNewBigFolderSizeLimit(false, 77);
        PageRun run;
        QVERIFY(run.startServer());
        QVERIFY(run.reachPage());
        QCOMPARE(run.child<QSpinBox>(QStringLiteral("confSpinBox"))->value(), 77);
        QVERIFY(!run.child<QCheckBox>(QStringLiteral("confCheckBoxSize"))->isChecked());
        AskHook::setHandler([&](QDialog &dialog) {
            auto *tree = dialog.findChild<QTreeWidget *>();
            if (!tree || !waitUntil([tree] {
                    return tree->topLevelItemCount() == 1 && tree->topLevelItem(0)->childCount() == 2;
                }))
                return int(QDialog::Rejected);
            // It doesn't matter which folder this is, as leaving out any one of them selects the
            // selective choice.
            tree->topLevelItem(0)->child(0)->setCheckState(0, Qt::Unchecked);
            return int(QDialog::Accepted);
        });
        run.child<QPushButton>(QStringLiteral("bSelectiveSync"))->click();
        AskHook::setHandler({});
        QVERIFY(run.radio(QStringLiteral("rSelectiveSync"))->isChecked());
        QVERIFY(!run.child<QCheckBox>(QStringLiteral("confCheckBoxSize"))->isEnabled());
        // setChecked() and setValue() also work on disabled widgets. The widgets therefore differ
        // from the settings now, and saving them by mistake would show below.
        run.child<QCheckBox>(QStringLiteral("confCheckBoxSize"))->setChecked(true);
        run.child<QSpinBox>(QStringLiteral("confSpinBox"))->setValue(5);
        QSignalSpy create(run.page(), &TarnwickAdvancedSetupPage::createLocalAndRemoteFolders);
        // False means that the page waits for the driver. The signal count confirms that it got as
        // far as the point where limits could be saved.
        QVERIFY(!run.page()->validatePage());
        QCOMPARE(create.count(), 1);
        QCOMPARE(ConfigFile().newBigFolderSizeLimit(), std::make_pair(false, qint64(77)));
    }

    // A forced server with an override folder: the page goes the "Connect" way by itself, and the
    // overrides are cleared once the wizard is accepted.
    void forcedOverride_data()
    {
        QTest::addColumn<QString>("override"); // "folder", "unusable" (below a read-only folder) or none
        QTest::newRow("override folder") << "folder";
        QTest::newRow("no override folder") << "";
        // The path error is shown and waits for the user; nothing is created.
        QTest::newRow("unusable override folder") << "unusable";
    }

    // The forced server address is set after the page is reached and the page is then initialised
    // a second time. What happens by itself is collected in `created`; the rows that wait for the
    // user are finished by hand, so that all three end with an accepted wizard.
    void forcedOverride()
    {
        QFETCH(QString, override);
        PageRun run;
        QVERIFY(run.startServer());
        const QString readOnly = run.local(QStringLiteral("ro"));
        const QString forced = override == QLatin1String("unusable") ? readOnly + QStringLiteral("/Forced")
                                                                     : run.local(QStringLiteral("Forced"));
        QVERIFY(QDir().mkpath(readOnly));
        // Without write permission "Forced" can't be created below this directory. Permission bits
        // don't hold back root, so this row needs an ordinary user.
        if (override == QLatin1String("unusable"))
            QVERIFY(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner));
        // Gives write permission back on each way out, also after a failed check. Declared after
        // `run`, it does so before the run's directory is deleted.
        const auto restore = qScopeGuard(
            [&] { QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
        ConfigFile config;
        if (!override.isEmpty())
            config.setOverrideLocalDir(forced);
        QVERIFY(run.reachPage());
        // Named before the start, the address would be forced by the driver at once, and the page
        // would go the "Connect" way while the driver still answers it: here the page plays alone.
        const QString address = run.server.url().toString(QUrl::StripTrailingSlash);
        config.setOverrideServerUrl(address);
        QStringList created;
        // Written with QObject:: because this class has a test named connect, which hides the
        // inherited function.
        QObject::connect(run.wizard, &TarnwickWizard::createLocalAndRemoteFolders, run.wizard,
            [&created](const QString &local, const QString &) { created.append(local); });
        Theme::instance()->setForceOverrideServerUrl(true);
        run.page()->initializePage();
        QTest::qWait(50);
        // With a usable override the request goes out once and without a click. An unusable one or
        // none must leave the list empty.
        QCOMPARE(created, override == QLatin1String("folder") ? QStringList { forced } : QStringList());
        // Not yet accepted: the overrides stay until the driver reports success.
        QCOMPARE(ConfigFile().overrideServerUrl(), address);
        if (override == QLatin1String("unusable")) {
            QCOMPARE(run.page()->localFolder(), forced);
            QVERIFY(!run.shownError().isEmpty());
            QVERIFY(!run.connectEnabled());
            // Another folder clears the path error, so a bad override doesn't lock the user in.
            run.chooseFolder(run.local(QStringLiteral("Chosen")));
            QVERIFY(run.connectEnabled());
        }
        // The "folder" row is already waiting for the driver. The others have to press "Connect"
        // first, so that the success reported next answers a real request.
        if (override != QLatin1String("folder"))
            run.wizard->button(QWizard::FinishButton)->click();
        run.wizard->successfulStep();
        // Both overrides are gone after success, even in the row where the user chose another
        // folder, so a later wizard starts without them.
        QCOMPARE(ConfigFile().overrideServerUrl(), QString());
        QCOMPARE(ConfigFile().overrideLocalDir(), QString());
        QTRY_COMPARE(run.receiver.results, QList<int> { 1 });
    }
};

VELDORA_WEBENGINE_TEST_MAIN(TestAdvancedSetupPage)
#include "tst_advancedsetuppage.moc"
