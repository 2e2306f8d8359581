// The folder wizard against the test server: the lazy server tree, typed paths, new folders and the
// names refused for them, encrypted folders, overlap warnings, listings with hostile entries, the
// local page's checks and the virtual-files box.
#include "wizard/folderwizard.h"

#include "accountstate.h"
#include "askhook.h"
#include "configfile.h"
#include "folders/folderman.h"
#include "logcapture.h"
#include "screenshot.h"
#include "serverfixture.h"
#include "serverhelpers.h"
#include "theme.h"
#include "vfs.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFrame>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QTest>
#include <QTreeWidget>

using namespace TWC;

namespace {

// The closing slash matters: cutting this prefix from a request target leaves a path such as
// "Photos/2024", and leaves an empty string for a listing of the root itself.
const QString davRoot = QStringLiteral("/remote.php/dav/files/alice/");

// Reaches the page's protected parts, as the wizard does.
class WarningsProbe : public FormatWarningsWizardPage
{
public:
    using FormatWarningsWizardPage::formatWarnings;
};

// A null item gives an empty list, the same answer as an item without children, so a test that
// cares about the difference looks the item up first.
QStringList childNames(const QTreeWidgetItem *item)
{
    QStringList names;
    for (int i = 0; item && i < item->childCount(); ++i)
        names.append(item->child(i)->text(0));
    return names;
}

// The comparison is exact and covers direct children only. A null parent gives null, which lets a
// path be walked name by name without a check at each step.
QTreeWidgetItem *childNamed(QTreeWidgetItem *item, const QString &name)
{
    for (int i = 0; item && i < item->childCount(); ++i) {
        if (item->child(i)->text(0) == name)
            return item->child(i);
    }
    return nullptr;
}

// A depth-1 listing of folders as the server writes it.
QByteArray multistatus(const QStringList &hrefs)
{
    // The hrefs go into the XML as they are, neither escaped nor encoded, so a caller passes them
    // already percent-encoded and "%2F" or "%2E%2E" arrives at the page unchanged.
    QByteArray xml = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:qm=\"http://quillmere.org/ns\">\n";
    for (const QString &href : hrefs) {
        xml += "<d:response><d:href>" + href.toUtf8()
            + "</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype></d:prop>"
              "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>\n";
    }
    return xml + "</d:multistatus>\n";
}

} // namespace

// One server, account state and folder manager serve all the tests, and Qt Test runs the slots in
// the order they are declared. What a test creates on the server stays there: createFolder()
// leaves "Photos/New" behind, so the exact child list of Photos in lazyTreeOverThreeLevels() holds
// because that test comes earlier. Overrides that affect the whole process are taken back in
// cleanup().
class TestFolderWizard : public QObject
{
    Q_OBJECT

    ServerFixture<KnownCredentials> _f;
    // Holds the configuration for the run, so the tests work apart from the settings of the user
    // who starts them.
    QTemporaryDir _confDir;
    // Parent of the local folders used here: sync folders, the file in the way and the picker's
    // choice.
    QTemporaryDir _local;
    // Owned through its QObject parent, this test object, so no test deletes it.
    FolderMan *_folderMan = nullptr;
    AccountStatePtr _state;

    // Folders on the server below alice's root.
    void seed(const QStringList &folders)
    {
        // The folders are made straight on the server's disk, which adds nothing to the request
        // log, and mkpath() also succeeds for a folder that exists. A failing QVERIFY marks the
        // test as failed but returns from this helper only, not from its caller.
        for (const QString &folder : folders)
            QVERIFY(QDir().mkpath(_f.server.localPath(QStringLiteral("alice/") + folder)));
    }

    // The PROPFINDs the server saw whose target begins with alice's root and then `below`.
    QStringList listingsBelow(const QString &below) const
    {
        // Targets are decoded before they are compared, so expectations are written with plain
        // names. `below` is a text prefix and not a path: "Secret" also matches "SecretTwo", and
        // "Photos" also matches "Photos/2024". Tests clear the log at the right moment to keep
        // such neighbours out.
        QStringList targets;
        for (const LoggedRequest &request : _f.server.requests()) {
            const QString target = QUrl::fromPercentEncoding(request.target);
            if (request.method == "PROPFIND" && target.startsWith(davRoot + below))
                targets.append(target.mid(davRoot.size()));
        }
        return targets;
    }

    // The remote page with its widgets found once by object name. The raw pointers belong to the
    // wizard and live as long as `wizard` does; moving the struct keeps them valid because the
    // wizard itself stays where it is on the heap.
    struct Remote {
        std::unique_ptr<FolderWizard> wizard;
        FolderWizardRemotePath *page = nullptr;
        QTreeWidget *tree = nullptr;
        QLineEdit *entry = nullptr;
        QFrame *warnFrame = nullptr;
        QLabel *warnLabel = nullptr;
        QLabel *infoLabel = nullptr;
        QPushButton *addButton = nullptr;

        // Null while the tree is still empty, which open() has to allow for.
        QTreeWidgetItem *root() const { return tree->topLevelItem(0); }
        // Walks from the root on each call, so a wait that calls it again sees items that arrived
        // meanwhile. Empty parts are skipped: "" and "/" both give the root, "Photos/2024" takes
        // two steps, and a missing name at any step ends in null.
        QTreeWidgetItem *at(const QString &path) const
        {
            QTreeWidgetItem *item = root();
            for (const QString &name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
                item = childNamed(item, name);
            return item;
        }
        bool complete() const { return page->isComplete(); }
        // The warning frame's visible text, empty while it is hidden.
        QString shown() const
        {
            // isHidden() tells whether the widget itself was hidden. isVisible() would be false
            // throughout most of these tests, since they never show the wizard and a child of an
            // unshown window is not visible.
            if (warnFrame->isHidden())
                return {};
            // The prefix records which of the two labels is in use, so a test tells a warning from
            // a mere notice by comparing one string.
            return warnLabel->isHidden() ? QStringLiteral("info: ") + infoLabel->text() : QStringLiteral("warn: ") + warnLabel->text();
        }
    };

    // Builds a fresh wizard for each call, so selection, typed text and listed folders never carry
    // over from another test. The page is fetched by its id and is neither shown nor initialized
    // yet.
    Remote remotePage()
    {
        Remote r;
        r.wizard = std::make_unique<FolderWizard>(_f.account);
        r.page = qobject_cast<FolderWizardRemotePath *>(r.wizard->page(FolderWizard::Page_Target));
        r.tree = r.page->findChild<QTreeWidget *>(QStringLiteral("folderTreeWidget"));
        r.entry = r.page->findChild<QLineEdit *>(QStringLiteral("folderEntry"));
        r.warnFrame = r.page->findChild<QFrame *>(QStringLiteral("warnFrame"));
        r.warnLabel = r.page->findChild<QLabel *>(QStringLiteral("warnLabel"));
        r.infoLabel = r.page->findChild<QLabel *>(QStringLiteral("infoLabel"));
        r.addButton = r.page->findChild<QPushButton *>(QStringLiteral("addFolderButton"));
        return r;
    }

    // The page opened and its root listing shown.
    bool open(Remote &r)
    {
        // Calls directly what QWizard calls on entering a page. The listing arrives later through
        // the event loop, hence the wait for a first child and not merely for the root item; false
        // means none came in time.
        r.page->initializePage();
        return waitUntil([&] { return r.root() && r.root()->childCount() > 0; }, 10000);
    }

    // Opens the folder at `path` and waits until `child` is below it. If the child was there from
    // an earlier listing, this returns at once, possibly before the new listing has been answered.
    bool expand(Remote &r, const QString &path, const QString &child)
    {
        QTreeWidgetItem *item = r.at(path);
        if (!item)
            return false;
        // QTreeWidget reports an expansion only when the state changes, so an item that is already
        // open must be closed first or it would not be listed again.
        r.tree->collapseItem(item);
        r.tree->expandItem(item);
        return waitUntil([&] { return childNamed(r.at(path), child) != nullptr; }, 10000);
    }

    // The alias doubles as the name of the local folder: "photos" gives "photos/" below the local
    // test folder, made before the folder is added. The caller removes the folder again, which
    // lets the next data row use the same alias.
    Folder *addSyncFolder(const QString &alias, const QString &remote)
    {
        FolderDefinition definition;
        definition.alias = alias;
        definition.localPath = _local.filePath(alias) + QLatin1Char('/');
        definition.targetPath = remote;
        QDir().mkpath(definition.localPath);
        return _folderMan->addFolder(_state.data(), definition);
    }

private slots:
    void initTestCase()
    {
        // A fixed style keeps the screenshots from following the look of the platform's own style.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        // Set before the folder manager and the account state are created, so that they start with
        // the temporary configuration already in place.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        QVERIFY(_f.start());
        _folderMan = new FolderMan(this);
        // The tests count requests, and a sync run started for an added folder would put its own
        // into the log.
        _folderMan->setSyncEnabled(false);
        _state = AccountStatePtr(new AccountState(_f.account));
        // The check answers asynchronously; the tests below need an account that is connected, so
        // setup waits for it.
        _state->checkConnectivity();
        QTRY_VERIFY_WITH_TIMEOUT(_state->isConnected(), 10000);
        // The names are chosen for later checks: "Pho" is a text prefix of "Photos" but not its
        // parent, and Album has exactly two subfolders, a number the selective-sync tests wait
        // for.
        seed({ QStringLiteral("Photos/2024/Summer"), QStringLiteral("Photos/2023"), QStringLiteral("Pho"),
            QStringLiteral("Docs"), QStringLiteral("Album/A"), QStringLiteral("Album/B") });
    }

    // Runs after each test and each data row, failed ones included. The dialog handlers capture
    // locals of the test by reference, so one left installed would point at dead variables; a
    // leftover scripted reply would answer the next test's listing of Photos.
    void cleanup()
    {
        AskHook::setHandler({});
        Theme::setVirtualFilesBrandingForTests(std::nullopt);
        setVfsModesAvailableForTests(std::nullopt);
        _f.server.clearScriptedReplies();
    }

    // Three shapes by count: none gives an empty string, one gives the bare text, two give a list.
    // The text is escaped, so "<b>" in a folder name shows as typed instead of turning into
    // markup.
    void formatWarnings()
    {
        QCOMPARE(WarningsProbe::formatWarnings({}), QString());
        QCOMPARE(WarningsProbe::formatWarnings({ QStringLiteral("one <b>") }), QStringLiteral("one &lt;b&gt;"));
        QCOMPARE(WarningsProbe::formatWarnings({ QStringLiteral("a"), QStringLiteral("b") }), QStringLiteral("<ul><li>a</li><li>b</li></ul>"));
    }

    // The tree is listed a level at a time as folders open; each item holds its server path.
    void lazyTreeOverThreeLevels()
    {
        Remote r = remotePage();
        // Cleared after the wizard is built and before the page is entered, so the log holds just
        // what entering the page causes.
        _f.server.clearRequests();
        QVERIFY(open(r));
        QCOMPARE(r.root()->text(0), Theme::instance()->appNameGUI());
        // Two path forms are in use: the root's item holds "/", while items below hold a path
        // without a leading slash, such as "Photos/2024/Summer". The wizard's targetPath and the
        // text field put the slash in front.
        QCOMPARE(r.root()->data(0, Qt::UserRole).toString(), QStringLiteral("/"));
        QCOMPARE(r.root()->toolTip(0), QStringLiteral("Choose this to sync the entire account"));
        QVERIFY(r.root()->isExpanded());
        QVERIFY(childNames(r.root()).contains(QStringLiteral("Photos")));
        // Only the root was listed, once, and nothing below it yet.
        QCOMPARE(listingsBelow(QString()), QStringList({ QString() }));
        QCOMPARE(childNames(r.at(QStringLiteral("Photos"))), QStringList());
        // An unlisted folder has no children, and without this policy it would show no arrow to
        // open it with.
        QCOMPARE(r.at(QStringLiteral("Photos"))->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);

        QVERIFY(expand(r, QStringLiteral("Photos"), QStringLiteral("2024")));
        // An exact comparison, which needs Photos to hold just the two seeded folders at this
        // point of the run.
        QCOMPARE(childNames(r.at(QStringLiteral("Photos"))), QStringList({ "2023", "2024" }));
        QVERIFY(expand(r, QStringLiteral("Photos/2024"), QStringLiteral("Summer")));
        QTreeWidgetItem *summer = r.at(QStringLiteral("Photos/2024/Summer"));
        QCOMPARE(summer->data(0, Qt::UserRole).toString(), QStringLiteral("Photos/2024/Summer"));
        QCOMPARE(summer->toolTip(0), QStringLiteral("Photos/2024/Summer"));
        // Listed again on each opening, without doubles.
        QVERIFY(expand(r, QStringLiteral("Photos"), QStringLiteral("2024")));
        // The three are Photos, Photos/2024 and Photos again. The second opening finds "2024"
        // already in place and does not wait, so its request may reach the log only after expand()
        // has returned.
        QTRY_COMPARE(listingsBelow(QStringLiteral("Photos")).size(), 3);
        QCOMPARE(childNames(r.at(QStringLiteral("Photos"))), QStringList({ "2023", "2024" }));

        // Opening folders selects nothing, and without a selection the page cannot be left.
        QVERIFY(!r.complete());
        r.tree->setCurrentItem(r.root());
        QVERIFY(r.complete());
        QCOMPARE(r.wizard->property("targetPath").toString(), QStringLiteral("/"));
        QCOMPARE(r.entry->text(), QStringLiteral("/"));
        r.tree->setCurrentItem(summer);
        QCOMPARE(r.wizard->property("targetPath").toString(), QStringLiteral("/Photos/2024/Summer"));
        QCOMPARE(r.entry->text(), QStringLiteral("/Photos/2024/Summer"));
    }

    // A typed path already in the tree is selected at once; one that is not is listed once the
    // typing pauses for 500 ms, one listing per pause.
    void typedPath()
    {
        Remote r = remotePage();
        QVERIFY(open(r));
        // Typing has to start from an empty field, whatever the page put there when it opened.
        r.entry->clear();
        _f.server.clearRequests();

        // keyClicks() sends one key at a time, so each prefix passes through the field. "/Photos"
        // ends on an item the tree already holds, and no wait is needed before the check.
        QTest::keyClicks(r.entry, QStringLiteral("/Photos"));
        QCOMPARE(r.tree->currentItem(), r.at(QStringLiteral("Photos")));
        QTest::keyClicks(r.entry, QStringLiteral("/2024/Summer"));
        // "2024" has not been listed yet, so the longer path matches no item and the earlier
        // selection of Photos must be gone, or the page would stay complete with the wrong target.
        QVERIFY(!r.tree->currentItem());
        QVERIFY(!r.complete());
        // Well inside the 500 ms pause: a listing seen here would mean that keystrokes are not
        // being collected.
        QTest::qWait(200);
        QCOMPARE(listingsBelow(QStringLiteral("Photos")), QStringList());
        // Two null pointers are equal as well, so the last part is needed: without it the wait
        // would end at once, with nothing selected and the folder not yet in the tree.
        QTRY_VERIFY_WITH_TIMEOUT(r.tree->currentItem() == r.at(QStringLiteral("Photos/2024/Summer")) && r.tree->currentItem(), 5000);
        // The typed path once; the folders that opened to show it are listed as they open.
        QCOMPARE(listingsBelow(QStringLiteral("Photos")).count(QStringLiteral("Photos/2024/Summer")), 1);
        // The typed path is asked for before its parents, so the tree is opened towards it only
        // after that request.
        QCOMPARE(listingsBelow(QStringLiteral("Photos")).first(), QStringLiteral("Photos/2024/Summer"));
        QVERIFY(r.complete());
        QCOMPARE(r.wizard->property("targetPath").toString(), QStringLiteral("/Photos/2024/Summer"));

        // Two pauses on a path that does not exist: two listings, no message, nothing selected.
        _f.server.clearRequests();
        r.entry->clear();
        QTest::keyClicks(r.entry, QStringLiteral("/Docs/Miss"));
        // Waiting for the first listing proves that one pause has ended before the typing goes on;
        // otherwise both pieces would count as one and give a single listing.
        QTRY_COMPARE_WITH_TIMEOUT(listingsBelow(QStringLiteral("Docs")).size(), 1, 5000);
        QTest::keyClicks(r.entry, QStringLiteral("ing"));
        QTRY_COMPARE_WITH_TIMEOUT(listingsBelow(QStringLiteral("Docs")), QStringList({ "Docs/Miss", "Docs/Missing" }), 5000);
        // Longer than the 500 ms pause, so a further listing still pending would have started by
        // now.
        QTest::qWait(700);
        QCOMPARE(listingsBelow(QStringLiteral("Docs")).size(), 2);
        QVERIFY(!r.tree->currentItem());
        QCOMPARE(r.shown(), QString());
    }

    void createFolder_data()
    {
        QTest::addColumn<QString>("selected"); // "-": nothing
        QTest::addColumn<QString>("created");
        QTest::newRow("nothing selected") << "-" << "New1";
        QTest::newRow("the root") << "/" << "New2";
        QTest::newRow("below Photos") << "Photos" << "Photos/New";
    }

    // "Create folder" asks for a name, makes the folder below the selection, then lists and selects it.
    void createFolder()
    {
        QFETCH(QString, selected);
        QFETCH(QString, created);
        Remote r = remotePage();
        QVERIFY(open(r));
        // For "-" neither branch runs and the tree keeps no current item, which is the case where
        // the new folder goes below the root.
        if (selected == QLatin1String("/"))
            r.tree->setCurrentItem(r.root());
        else if (selected != QLatin1String("-"))
            r.tree->setCurrentItem(r.at(selected));
        // The last part of the path is what the user types: "Photos/New" gives "New", and "New1"
        // stays as it is.
        const QString name = created.section(QLatin1Char('/'), -1);
        QString label;
        // Stands in for the user: it notes what the dialog asks, fills in the name and returns the
        // dialog's result. It runs inside click(), which is why `label` can be compared right
        // after the click.
        AskHook::setHandler([&](QDialog &dialog) {
            auto *input = qobject_cast<QInputDialog *>(&dialog);
            label = input->windowTitle() + QLatin1Char('|') + input->labelText();
            input->setTextValue(name);
            return int(QDialog::Accepted);
        });
        _f.server.clearRequests();
        r.addButton->click();
        // With nothing selected the question names the root as "/"; for a selected folder it shows
        // the item's path without a leading slash, "Photos".
        const QString parent = selected == QLatin1String("-") ? QStringLiteral("/") : selected;
        QCOMPARE(label, QStringLiteral("Create Remote Folder|Enter the name of the new folder to be created below \"%1\":").arg(parent));
        // Creating and listing both need answers from the server. The null check comes first
        // because the current item and the looked-up item could both be null while those are
        // pending.
        QTRY_VERIFY_WITH_TIMEOUT(r.tree->currentItem() && r.tree->currentItem() == r.at(created), 10000);
        QVERIFY(QFileInfo(_f.server.localPath(QStringLiteral("alice/") + created)).isDir());
        // The log must hold a single MKCOL for the whole path, so a second attempt or a folder
        // made at another level fails here even when the wanted folder exists.
        QStringList mkcols;
        for (const LoggedRequest &request : _f.server.requests()) {
            if (request.method == "MKCOL")
                mkcols.append(QUrl::fromPercentEncoding(request.target));
        }
        QCOMPARE(mkcols, QStringList({ davRoot + created }));
        QCOMPARE(r.shown(), QStringLiteral("warn: Folder was successfully created on %1.").arg(Theme::instance()->appNameGUI()));
        QCOMPARE(r.wizard->property("targetPath").toString(), QLatin1Char('/') + created);
    }

    void refusedNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("slash") << "a/b";
        QTest::newRow("backslash") << "a\\b";
        QTest::newRow("dot") << ".";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("climbing") << "../Docs";
    }

    // A name is one folder below the selection: nothing else reaches the server.
    void refusedNames()
    {
        QFETCH(QString, name);
        Remote r = remotePage();
        QVERIFY(open(r));
        r.tree->setCurrentItem(r.at(QStringLiteral("Photos")));
        AskHook::setHandler([&](QDialog &dialog) {
            qobject_cast<QInputDialog *>(&dialog)->setTextValue(name);
            return int(QDialog::Accepted);
        });
        _f.server.clearRequests();
        r.addButton->click();
        // A request would be sent from the event loop, so it gets time to reach the log before its
        // absence is checked.
        QTest::qWait(100);
        QCOMPARE(r.shown(), QStringLiteral("warn: The folder name \"%1\" cannot be used: it must not contain \"/\" or \"\\\", "
                                           "and must not be \".\" or \"..\".").arg(name.toHtmlEscaped()));
        for (const LoggedRequest &request : _f.server.requests())
            QVERIFY2(request.method != "MKCOL", request.target.constData());
        QVERIFY(!QFileInfo::exists(_f.server.localPath(QStringLiteral("alice/Photos/b"))));
    }

    // An encrypted folder shows, its content does not, and nothing can be created in it; a folder
    // whose name merely begins with the same text is listed as usual.
    void encryptedFoldersHidden()
    {
        // "Secret" is a text prefix of "SecretTwo", so hiding by comparing bare prefixes would
        // wrongly empty the second folder.
        seed({ QStringLiteral("Secret/inner"), QStringLiteral("SecretTwo/inner") });
        QVERIFY(_f.server.setEncrypted(QStringLiteral("alice/Secret"), true));
        Remote r = remotePage();
        QVERIFY(open(r));
        QVERIFY(r.at(QStringLiteral("Secret")));
        // Opened before the log is cleared, because listingsBelow("Secret") would count the
        // listings of SecretTwo too.
        QVERIFY(expand(r, QStringLiteral("SecretTwo"), QStringLiteral("inner")));
        _f.server.clearRequests();
        r.tree->expandItem(r.at(QStringLiteral("Secret")));
        QTRY_COMPARE(listingsBelow(QStringLiteral("Secret")), QStringList({ "Secret" }));
        // The request being logged does not mean its answer has been handled; the pause lets
        // children appear if they were going to.
        QTest::qWait(100);
        QCOMPARE(childNames(r.at(QStringLiteral("Secret"))), QStringList());
        // The property was asked for in its own namespace.
        QVERIFY(_f.server.requests().constLast().body.contains("http://quillmere.org/ns"));

        // The button follows the current item, so it has to change on each selection, off for the
        // encrypted folder and on again for its neighbour.
        r.tree->setCurrentItem(r.at(QStringLiteral("Secret")));
        QVERIFY(!r.addButton->isEnabled());
        r.tree->setCurrentItem(r.at(QStringLiteral("SecretTwo")));
        QVERIFY(r.addButton->isEnabled());
        // cleanup() does not touch this flag, and the server is shared with the tests that follow.
        QVERIFY(_f.server.setEncrypted(QStringLiteral("alice/Secret"), false));
    }

    void overlapWarnings_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("shown");
        // "%1" stays open here because the local path is known only once the folder has been
        // added; overlapWarnings() fills it in.
        const QString busy = QStringLiteral("warn: Please choose a different location. /Photos/ is already being synced to %1.");
        QTest::newRow("a name that begins like the folder") << "Pho" << QString();
        QTest::newRow("the folder itself") << "Photos" << busy;
        QTest::newRow("a folder below it") << "Photos/2024" << QStringLiteral("info: You are already syncing the subfolder /Photos/2024 at %1.");
        // The root contains /Photos, so it gives the same warning as choosing Photos itself, and
        // the message names the folder in use and not the one selected.
        QTest::newRow("the root above it") << "/" << busy;
        QTest::newRow("an unrelated folder") << "Docs" << QString();
    }

    // An existing sync folder of the account: the page warns or informs, and never blocks.
    void overlapWarnings()
    {
        QFETCH(QString, selected);
        QFETCH(QString, shown);
        Folder *folder = addSyncFolder(QStringLiteral("photos"), QStringLiteral("/Photos"));
        QVERIFY(folder);
        Remote r = remotePage();
        QVERIFY(open(r));
        // Below the first level an item exists only after its parent was listed. "/" contains a
        // slash too but is the root item, so it is left out.
        if (selected.contains(QLatin1Char('/')) && selected != QLatin1String("/"))
            QVERIFY(expand(r, QStringLiteral("Photos"), QStringLiteral("2024")));
        r.tree->setCurrentItem(selected == QLatin1String("/") ? r.root() : r.at(selected));
        QVERIFY(r.complete());
        // arg() is used only where there is a "%1" to replace, since QString prints a warning for
        // a text without one.
        QCOMPARE(r.shown(), shown.contains(QLatin1String("%1")) ? shown.arg(folder->cleanPath()) : shown);
        // One picture is enough, so a single row shows the window; the checks above work on the
        // unshown page.
        if (selected == QLatin1String("Photos")) {
            r.wizard->resize(640, 480);
            r.wizard->show();
            QVERIFY(QTest::qWaitForWindowExposed(r.page));
            TestHelpers::saveScreenshot(*r.page, QStringLiteral("folderwizard-remote-warning"));
        }
        // Removed here so that the next row can add its folder under the same alias.
        _folderMan->removeFolder(folder);
    }

    // The rows fall into two kinds. With `failed` true one bad entry rejects the whole listing, so
    // even the good folder "keep" is missing. With `failed` false the listing stands, and only an
    // entry that cannot be a single name is dropped.
    void hostileHrefs_data()
    {
        QTest::addColumn<QString>("href"); // after alice's WebDAV root
        QTest::addColumn<QStringList>("children"); // of Photos afterwards
        QTest::addColumn<bool>("failed");
        const QString davHost = QStringLiteral("http://evil.example") + davRoot;
        QTest::newRow("outside the folder") << davRoot + "Docs/x/" << QStringList() << true;
        // Resolved step by step, the path leaves Photos, then alice, and ends in bob's files; the
        // next row does the same with the dots percent-encoded.
        QTest::newRow("climbing with ..") << davRoot + "Photos/../../bob/x/" << QStringList() << true;
        QTest::newRow("climbing with encoded dots") << davRoot + "Photos/%2E%2E/%2E%2E/bob/" << QStringList() << true;
        // Decoded, the name would be "a/b", which is no single folder name; this entry is left out
        // while "keep" stays.
        QTest::newRow("an encoded slash") << davRoot + "Photos/a%2Fb/" << QStringList({ "keep" }) << false;
        QTest::newRow("a foreign host") << davHost + "Photos/x/" << QStringList() << true;
        QTest::newRow("markup stays a name") << davRoot + "Photos/%3Cb%3Ebold/" << QStringList({ "<b>bold", "keep" }) << false;
    }

    // Entries a depth-1 listing of Photos cannot hold never become folders of the tree.
    void hostileHrefs()
    {
        QFETCH(QString, href);
        QFETCH(QStringList, children);
        QFETCH(bool, failed);
        Remote r = remotePage();
        QVERIFY(open(r));
        ScriptedReply reply = scripted("PROPFIND", davRoot + QStringLiteral("Photos"), 0);
        // The folder's own entry comes first, as in a real depth-1 listing, then a good child,
        // then the row's entry.
        reply.replaceBody = multistatus({ davRoot + QStringLiteral("Photos/"), davRoot + QStringLiteral("Photos/keep/"), href });
        _f.server.addScriptedReply(reply);
        _f.server.clearRequests();
        // Expanded directly and not through expand(), which waits for a child that never comes in
        // the failing rows.
        r.tree->expandItem(r.at(QStringLiteral("Photos")));
        QTRY_COMPARE(listingsBelow(QStringLiteral("Photos")).size(), 1);
        if (failed)
            QTRY_VERIFY(r.shown().startsWith(QLatin1String("warn: Failed to list a folder. Error: ")));
        else
            QTRY_VERIFY(childNamed(r.at(QStringLiteral("Photos")), QStringLiteral("keep")));
        QTest::qWait(50);
        QCOMPARE(childNames(r.at(QStringLiteral("Photos"))), children);
        // Nothing landed elsewhere in the tree either.
        QVERIFY(!r.at(QStringLiteral("bob")));
        QVERIFY(!childNamed(r.at(QStringLiteral("Docs")), QStringLiteral("x")));
        // Had "a%2Fb" been decoded and split at the slash, a folder "a" would stand here.
        QVERIFY(!childNamed(r.at(QStringLiteral("Photos")), QStringLiteral("a")));
    }

    void localPageWarnings_data()
    {
        QTest::addColumn<QString>("path"); // below the local test folder; "@sync" stands for the sync folder
        QTest::addColumn<QString>("warning"); // a part of it; empty: the page is complete
        // Neither "fresh" nor "Sync" exists, and the page still accepts the path: the local folder
        // need not be there yet.
        QTest::newRow("a new folder") << "fresh/Sync" << QString();
        QTest::newRow("the sync folder itself") << "@sync" << "is already being used as a sync folder";
        QTest::newRow("inside the sync folder") << "@sync/inner" << "is already contained in a folder used as a sync folder";
        QTest::newRow("a file in the way") << "file.txt" << "isn't a folder";
    }

    // The local folder is checked as it is entered; a refusal shows in the warning label and holds Next.
    void localPageWarnings()
    {
        QFETCH(QString, path);
        QFETCH(QString, warning);
        Folder *folder = addSyncFolder(QStringLiteral("synced"), QStringLiteral("/Docs"));
        QVERIFY(folder);
        QVERIFY(TestFiles::writeFile(_local.filePath(QStringLiteral("file.txt")), "x"));
        QDir().mkpath(_local.filePath(QStringLiteral("synced/inner")));
        FolderWizard wizard(_f.account);
        auto *page = wizard.page(FolderWizard::Page_Source);
        auto *edit = page->findChild<QLineEdit *>(QStringLiteral("localFolderLineEdit"));
        auto *label = page->findChild<QLabel *>(QStringLiteral("warnLabel"));
        // The proposal: a free folder in the home folder.
        QVERIFY(!edit->text().isEmpty());
        wizard.resize(640, 420);
        wizard.show();
        // The label is checked with isVisible() below, which is true only once the window is
        // shown.
        QVERIFY(QTest::qWaitForWindowExposed(&wizard));
        // replace() changes `path` in place, and `full` is the result: "@sync/inner" becomes
        // "synced/inner".
        const QString full = path.replace(QLatin1String("@sync"), QStringLiteral("synced"));
        edit->setText(QDir::toNativeSeparators(_local.filePath(full)));
        QCOMPARE(wizard.field(QStringLiteral("sourceFolder")).toString(), QDir::toNativeSeparators(_local.filePath(full)));
        // No wait stands between setText() and these checks: the page judges the path while the
        // text changes, and the Next button follows at once.
        QCOMPARE(page->isComplete(), warning.isEmpty());
        QCOMPARE(wizard.button(QWizard::NextButton)->isEnabled(), warning.isEmpty());
        QCOMPARE(label->isVisible(), !warning.isEmpty());
        if (!warning.isEmpty()) {
            // Only part of the message is compared, so the surrounding wording is left open; on a
            // mismatch the full text is printed.
            QVERIFY2(label->text().contains(warning), qPrintable(label->text()));
            if (full == QLatin1String("synced"))
                TestHelpers::saveScreenshot(wizard, QStringLiteral("folderwizard-local-warning"));
        }
        _folderMan->removeFolder(folder);
    }

    // "Choose …" asks through the hook, from the first folder in the home folder; a cancelled
    // question keeps the path.
    void chooseLocalFolder()
    {
        const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
        // The picker starts in the first folder found in the home folder, and this name is meant
        // to sort ahead of the others there.
        QVERIFY(QDir().mkpath(home + QStringLiteral("/aaa-first")));
        FolderWizard wizard(_f.account);
        QWizardPage *page = wizard.page(FolderWizard::Page_Source);
        auto *edit = page->findChild<QLineEdit *>(QStringLiteral("localFolderLineEdit"));
        const QString chosen = _local.filePath(QStringLiteral("chosen"));
        QVERIFY(QDir().mkpath(chosen));
        QString asked;
        // Captured by reference, so setting it to false further down turns the same handler into
        // one that cancels.
        bool accept = true;
        AskHook::setHandler([&](QDialog &dialog) {
            auto *picker = qobject_cast<QFileDialog *>(&dialog);
            asked = picker->windowTitle() + QLatin1Char('|') + picker->directory().dirName();
            if (!accept)
                return int(QDialog::Rejected);
            picker->selectFile(chosen);
            return int(QDialog::Accepted);
        });
        QSignalSpy complete(page, &QWizardPage::completeChanged);
        page->findChild<QPushButton *>(QStringLiteral("localFolderChooseBtn"))->click();
        QCOMPARE(asked, QStringLiteral("Select the source folder|aaa-first"));
        QCOMPARE(edit->text(), QDir::toNativeSeparators(chosen));
        // At least one: the changed text and the finished choice may each announce it, so the
        // exact number is not fixed here.
        QVERIFY(complete.count() >= 1);
        accept = false;
        complete.clear();
        page->findChild<QPushButton *>(QStringLiteral("localFolderChooseBtn"))->click();
        QCOMPARE(edit->text(), QDir::toNativeSeparators(chosen));
        // Cancelling leaves the path alone, yet completeChanged is still emitted, and exactly
        // once.
        QCOMPARE(complete.count(), 1);
    }

    // The last page with the branding that offers virtual files: declining the question unchecks the
    // box again; with the suffix mode the box has no effect on the result.
    void virtualFilesBox()
    {
        // The mode and the branding are set before the wizard is built, because the check box is
        // looked for right after construction.
        setVfsModesAvailableForTests(QList<Vfs::Mode>({ Vfs::WithSuffix }));
        QCOMPARE(bestAvailableVfsMode(), Vfs::WithSuffix);
        Theme::setVirtualFilesBrandingForTests(Theme::VirtualFilesBranding { false, false, true });
        FolderWizard wizard(_f.account);
        // The field and the property stand for the results of the first two pages, so the last
        // page can be tested without walking through them.
        wizard.setField(QStringLiteral("sourceFolder"), _local.filePath(QStringLiteral("vfs")));
        wizard.setProperty("targetPath", QStringLiteral("/Album"));
        auto *page = qobject_cast<FolderWizardSelectiveSync *>(wizard.page(FolderWizard::Page_SelectiveSync));
        auto *box = page->findChild<QCheckBox *>();
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Use virtual files instead of downloading content immediately (experimental)"));
        QVERIFY(!box->isChecked());
        auto *tree = page->findChild<QTreeWidget *>();
        page->initializePage();
        QTRY_VERIFY_WITH_TIMEOUT(tree->topLevelItem(0) && tree->topLevelItem(0)->childCount() == 2, 10000);
        // The top item carries the last part of the target, "Album", and not the application's
        // name as it does for the root.
        QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("Album"));

        QStringList asked;
        // Answers by pressing the button with the given text, so the message box sets its own
        // result. Without such a button it falls back to a refusal, and `asked` still tells that
        // the question came.
        AskHook::setHandler([&](QDialog &dialog) {
            auto *question = qobject_cast<QMessageBox *>(&dialog);
            asked.append(question->windowTitle());
            for (QAbstractButton *button : question->buttons()) {
                if (button->text() == QLatin1String("Stay safe")) {
                    button->click();
                    return question->result();
                }
            }
            return int(QDialog::Rejected);
        });
        box->click();
        QCOMPARE(asked, QStringList({ "Enable experimental feature?" }));
        QVERIFY(!box->isChecked());
        // After the refusal the tree must be usable again, as if the box had never been clicked.
        QVERIFY(tree->isEnabled());

        // Accepted this time: the box stays checked and the tree is off, yet the suffix mode is no
        // virtual-files choice here, so the block list is what the tree says.
        AskHook::setHandler([&](QDialog &dialog) {
            auto *question = qobject_cast<QMessageBox *>(&dialog);
            for (QAbstractButton *button : question->buttons()) {
                if (button->text() == QLatin1String("Enable experimental placeholder mode")) {
                    button->click();
                    return question->result();
                }
            }
            return int(QDialog::Rejected);
        });
        box->click();
        QVERIFY(box->isChecked());
        QVERIFY(!tree->isEnabled());
        wizard.resize(640, 480);
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard));
        TestHelpers::saveScreenshot(*page, QStringLiteral("folderwizard-selectivesync-vfs"));
        // Unchecked again so that the tree accepts changes before the page is validated.
        box->click();
        QVERIFY(tree->isEnabled());
        childNamed(tree->topLevelItem(0), QStringLiteral("A"))->setCheckState(0, Qt::Unchecked);
        QVERIFY(page->validatePage());
        QCOMPARE(wizard.property("useVirtualFiles").toBool(), false);
        // Entries are relative to the chosen target and end in a slash: "A/", not "Album/A/".
        QCOMPARE(wizard.property("selectiveSyncBlackList").toStringList(), QStringList({ "A/" }));

        // A drive root as the local folder: no virtual files.
        wizard.setField(QStringLiteral("sourceFolder"), QStringLiteral("C:/"));
        page->initializePage();
        QVERIFY(!box->isEnabled());
        QVERIFY(!box->isChecked());
        QVERIFY(box->text().startsWith(QLatin1String("Virtual files are not supported for Windows partition roots")));
    }

    // With the Cloud Files mode the box starts checked with the tree off, no question is asked, and
    // the folder uses virtual files without a block list.
    void cloudFilesBox()
    {
        setVfsModesAvailableForTests(QList<Vfs::Mode>({ Vfs::WindowsCfApi, Vfs::WithSuffix }));
        // The forced list names two modes, but the best one is reported only if its plug-in can be
        // loaded, so the test is skipped where that fails.
        if (bestAvailableVfsMode() != Vfs::WindowsCfApi)
            QSKIP("the Cloud Files plug-in does not load here");
        Theme::setVirtualFilesBrandingForTests(Theme::VirtualFilesBranding { false, false, true });
        FolderWizard wizard(_f.account);
        const QString local = _local.filePath(QStringLiteral("cloud"));
        QVERIFY(QDir().mkpath(local));
        wizard.setField(QStringLiteral("sourceFolder"), local);
        wizard.setProperty("targetPath", QStringLiteral("/Photos"));
        auto *page = qobject_cast<FolderWizardSelectiveSync *>(wizard.page(FolderWizard::Page_SelectiveSync));
        auto *box = page->findChild<QCheckBox *>();
        auto *tree = page->findChild<QTreeWidget *>();
        QVERIFY(box);
        page->initializePage();
        // The text ends in a space because the "(experimental)" of the suffix mode is not appended
        // in this mode.
        QCOMPARE(box->text(), QStringLiteral("Use virtual files instead of downloading content immediately "));
        QVERIFY(box->isChecked());
        QVERIFY(!tree->isEnabled());
        // Counts questions and would refuse them, so an unexpected one shows up both in the number
        // and in a box left unchecked.
        int asked = 0;
        AskHook::setHandler([&](QDialog &) {
            ++asked;
            return int(QDialog::Rejected);
        });
        box->click();
        QVERIFY(tree->isEnabled());
        box->click();
        QVERIFY(box->isChecked());
        QCOMPARE(asked, 0);
        QVERIFY(page->validatePage());
        QCOMPARE(wizard.property("useVirtualFiles").toBool(), true);
        // An invalid property means the block list was never set, which differs from a list set to
        // empty. Read as a string list it is empty all the same, so a caller need not tell the two
        // apart.
        QVERIFY(!wizard.property("selectiveSyncBlackList").isValid());
        QCOMPARE(wizard.property("selectiveSyncBlackList").toStringList(), QStringList());
    }

    // Our branding hides the option: only the tree, and never virtual files. The root as target
    // gives the tree the application's name.
    void withoutVirtualFilesOption()
    {
        // No branding override is set here, and cleanup() has withdrawn those of earlier tests.
        FolderWizard wizard(_f.account);
        wizard.setProperty("targetPath", QStringLiteral("/"));
        auto *page = qobject_cast<FolderWizardSelectiveSync *>(wizard.page(FolderWizard::Page_SelectiveSync));
        QVERIFY(!page->findChild<QCheckBox *>());
        auto *tree = page->findChild<QTreeWidget *>();
        page->initializePage();
        QTRY_VERIFY_WITH_TIMEOUT(tree->topLevelItem(0), 10000);
        // The last page takes the name from appName(), while the root of the remote page takes it
        // from appNameGUI().
        QCOMPARE(tree->topLevelItem(0)->text(0), Theme::instance()->appName());
        QVERIFY(page->validatePage());
        QCOMPARE(wizard.property("useVirtualFiles").toBool(), false);
        QCOMPARE(wizard.property("selectiveSyncBlackList").toStringList(), QStringList());
    }

    // The frame: its pages, title, buttons; through the three pages to the values the caller reads.
    void throughTheWizard()
    {
        FolderWizard wizard(_f.account);
        QCOMPARE(wizard.windowTitle(), QStringLiteral("Add Folder Sync Connection"));
        QCOMPARE(wizard.pageIds(), QList<int>({ 0, 1, 2 }));
        QCOMPARE(wizard.options(), QWizard::WizardOptions(QWizard::CancelButtonOnLeft));
        QCOMPARE(wizard.buttonText(QWizard::FinishButton), QStringLiteral("Add Sync Connection"));
        wizard.resize(640, 480);
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard));
        const QString local = _local.filePath(QStringLiteral("through"));
        // The folder does not exist at this point; the path alone is enough for next() to move on.
        wizard.currentPage()->findChild<QLineEdit *>(QStringLiteral("localFolderLineEdit"))->setText(local);
        TestHelpers::saveScreenshot(wizard, QStringLiteral("folderwizard-local"));
        wizard.next();
        QCOMPARE(wizard.currentId(), 1);
        auto *tree = wizard.currentPage()->findChild<QTreeWidget *>(QStringLiteral("folderTreeWidget"));
        QTRY_VERIFY_WITH_TIMEOUT(tree->topLevelItem(0) && childNamed(tree->topLevelItem(0), QStringLiteral("Photos")), 10000);
        // The listing has arrived, but nothing is selected, so Next stays off until the line below
        // picks a folder.
        QVERIFY(!wizard.button(QWizard::NextButton)->isEnabled());
        tree->setCurrentItem(childNamed(tree->topLevelItem(0), QStringLiteral("Album")));
        QVERIFY(wizard.button(QWizard::NextButton)->isEnabled());
        TestHelpers::saveScreenshot(wizard, QStringLiteral("folderwizard-remote"));
        wizard.next();
        QCOMPARE(wizard.currentId(), 2);
        // The same pointer is used again after going back and forth, as the wizard keeps its pages
        // while the user moves between them.
        auto *sync = wizard.currentPage()->findChild<QTreeWidget *>();
        QTRY_VERIFY_WITH_TIMEOUT(sync->topLevelItem(0) && sync->topLevelItem(0)->childCount() == 2, 10000);
        TestHelpers::saveScreenshot(wizard, QStringLiteral("folderwizard-selectivesync"));
        // Back and forth: the tree is listed anew.
        wizard.back();
        wizard.next();
        QTRY_VERIFY_WITH_TIMEOUT(sync->topLevelItem(0) && sync->topLevelItem(0)->childCount() == 2, 10000);
        // Created before the click, since a spy records only what is emitted after it is
        // connected.
        QSignalSpy accepted(&wizard, &QDialog::accepted);
        wizard.button(QWizard::FinishButton)->click();
        QCOMPARE(accepted.count(), 1);
        // The path was entered as `local` and is read back with native separators, which makes a
        // difference on Windows only.
        QCOMPARE(wizard.field(QStringLiteral("sourceFolder")).toString(), QDir::toNativeSeparators(local));
        QCOMPARE(wizard.property("targetPath").toString(), QStringLiteral("/Album"));
        QCOMPARE(wizard.property("useVirtualFiles").toBool(), false);
        QCOMPARE(wizard.property("selectiveSyncBlackList").toStringList(), QStringList());
    }

    // Without an account the wizard still opens; nothing is asked of any server.
    void withoutAccount()
    {
        // A null account must not stop the pages from being built; the remote page is not entered,
        // so no listing is tried.
        FolderWizard wizard(AccountPtr {});
        QCOMPARE(wizard.pageIds(), QList<int>({ 0, 1, 2 }));
    }
};

// Creates the QApplication the widgets need and runs the slots. The class with Q_OBJECT is defined
// in a source file, so its moc output has to be included at the end, after the class.
QTEST_MAIN(TestFolderWizard)
#include "tst_folderwizard.moc"
